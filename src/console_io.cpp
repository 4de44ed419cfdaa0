// The buffered console: a token reader over raw input and a writer that holds output back.
#include "console_io.h"

#include <bit>
#include <cstring>

#include "decimal.h"

namespace ratecalc {

namespace {

// The C locale's white space; the program never sets another locale, and neither does this.
constexpr bool is_space(int c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}
constexpr bool is_digit(int c) {
    return c >= '0' && c <= '9';
}
constexpr bool is_sign(int c) {
    return c == '+' || c == '-';
}

}  // namespace

void Writer::put_slow(std::string_view text) {
    if (!flush()) {
        return;
    }
    if (text.size() > kCapacity) {
        error_ = out_.write(text.data(), text.size());
        return;
    }
    std::memcpy(buffer_ + used_, text.data(), text.size());
    used_ += text.size();
}

bool Writer::flush() {
    if (error_ != 0) {
        used_ = 0;
        return false;
    }
    if (used_ > 0) {
        error_ = out_.write(buffer_, used_);
        used_ = 0;
    }
    return error_ == 0;
}

bool Reader::fill() {
    // This read may block: whatever the user should see before typing goes out first.
    if (!writer_.flush()) {
        return false;
    }
    const std::ptrdiff_t n = in_.read(buffer_ + end_, kCapacity - end_);
    if (n > 0) {
        end_ += static_cast<std::size_t>(n);
    } else if (n == 0) {
        at_end_ = true;
    } else {
        error_ = static_cast<int>(-n);
    }
    return n > 0;
}

int Reader::peek_slow(std::size_t ahead) {
    while (pos_ + ahead >= end_) {
        if (at_end_ || failed()) {
            return kEnd;
        }
        if (pos_ > 0) {
            // Keep the few bytes of look-ahead and make room behind them.
            std::memmove(buffer_, buffer_ + pos_, end_ - pos_);
            end_ -= pos_;
            pos_ = 0;
        }
        fill();
    }
    return static_cast<unsigned char>(buffer_[pos_ + ahead]);
}

bool Reader::skip_space() {
    for (;;) {
        std::size_t pos = pos_;
        const std::size_t end = end_;
        while (pos < end && is_space(buffer_[pos])) {
            ++pos;
        }
        pos_ = pos;
        if (pos < end) {
            return true;
        }
        if (peek() == kEnd) {
            return false;
        }
    }
}

void Reader::discard_token() {
    for (;;) {
        std::size_t pos = pos_;
        const std::size_t end = end_;
        while (pos < end && !is_space(buffer_[pos])) {
            ++pos;
        }
        pos_ = pos;
        if (pos < end || peek() == kEnd) {
            return;
        }
    }
}

IntRead Reader::read_int() {
    if (!skip_space()) {
        return {stop_status(), false, 0};
    }
    bool negative = false;
    if (is_sign(peek())) {
        negative = peek() == '-';
        advance();
    }
    if (!is_digit(peek())) {
        discard_token();
        return {failed() ? ReadStatus::failed : ReadStatus::unreadable, false, 0};
    }
    // Eleven significant digits already exceed the 32-bit range; more are only counted.
    std::uint64_t magnitude = 0;
    int significant = 0;
    for (int c = peek(); is_digit(c); c = peek()) {
        advance();
        if (significant == 0 && c == '0') {
            continue;
        }
        if (significant < 11) {
            magnitude = magnitude * 10 + static_cast<unsigned>(c - '0');
            ++significant;
        }
    }
    const std::uint64_t limit = negative ? 2147483648U : 2147483647U;
    if (magnitude > limit) {
        return {ReadStatus::ok, false, 0};
    }
    const auto value = static_cast<std::int64_t>(magnitude);
    return {ReadStatus::ok, true, static_cast<std::int32_t>(negative ? -value : value)};
}

namespace {

// Eight bytes at a time: little-endian loads with '0' subtracted, so a digit byte holds its
// value. Bytes past the digits are garbage and are masked or shifted away.
std::uint64_t load_eight(const char* p) {
    std::uint64_t bytes = 0;
    std::memcpy(&bytes, p, sizeof bytes);
    return bytes ^ 0x3030303030303030U;
}

// How many of the eight bytes, from the first, are digits.
int leading_digits(std::uint64_t bytes) {
    // A digit byte is 0..9 after the xor: adding 0x76 to its low seven bits leaves the top bit
    // clear, and no byte can carry into the next.
    const std::uint64_t high = 0x8080808080808080U;
    const std::uint64_t over_nine = ((bytes & 0x7F7F7F7F7F7F7F7FU) + 0x7676767676767676U) | bytes;
    const std::uint64_t flags = over_nine & high;
    return flags == 0 ? 8 : std::countr_zero(flags) / 8;
}

// The value of the first `count` (0..7) digit bytes.
std::uint32_t digits_value(std::uint64_t bytes, int count) {
    // Shifting the digits to the top leaves zero bytes below them: leading zeros of an
    // eight-digit number, combined pairwise, then in fours, then whole. Two shifts, so that
    // no digits (a shift by 64 in all) needs no branch.
    std::uint64_t v = (bytes << (8 * (8 - count) - 1)) << 1;
    v = (v * 10) + (v >> 8);
    v = (((v & 0x000000FF000000FFU) * 0x000F424000000064U) +
         (((v >> 16) & 0x000000FF000000FFU) * 0x0000271000000001U)) >>
        32;
    return static_cast<std::uint32_t>(v);
}

constexpr std::uint32_t kPowersOfTen[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};

}  // namespace

// The common case in one pass over the buffer: a token that ends well inside it, with at most
// seven digits on either side of the point and an exact value. Anything else is left untouched
// for the general path.
bool Reader::read_short_real(Quantity& value) {
    if constexpr (std::endian::native != std::endian::little) {
        return false;
    }
    const char* p = buffer_ + pos_;
    const char* const end = buffer_ + end_;
    // Room for both eight-byte loads and the exponent's look-ahead.
    if (end - p < 24) {
        return false;
    }
    // Token shapes vary at random in a class's sessions, so the sign and the point are
    // stepped over without branches: where there is no point, the byte under p is not a digit
    // and the second load counts no digits.
    const bool negative = *p == '-';
    p += is_sign(*p) ? 1 : 0;
    std::uint64_t bytes = load_eight(p);
    const int whole = leading_digits(bytes);
    if (whole == 8) {
        return false;
    }
    std::uint64_t digits = digits_value(bytes, whole);
    p += whole;
    p += *p == '.' ? 1 : 0;
    bytes = load_eight(p);
    const int fraction = leading_digits(bytes);
    if (fraction == 8 || whole + fraction == 0) {
        return false;
    }
    digits = digits * kPowersOfTen[fraction] + digits_value(bytes, fraction);
    p += fraction;
    int exponent = 0;
    if (*p == 'e' || *p == 'E') {
        const char* q = p + 1;
        const bool exponent_negative = *q == '-';
        if (is_sign(*q)) {
            ++q;
        }
        if (is_digit(*q)) {
            for (p = q; p != end && is_digit(*p) && exponent < 1000; ++p) {
                exponent = exponent * 10 + (*p - '0');
            }
            if (p == end || is_digit(*p)) {
                return false;
            }
            exponent = exponent_negative ? -exponent : exponent;
        }
    }
    if (!Decimal::exact_quantity(digits, exponent - fraction, negative, value)) {
        return false;
    }
    pos_ = static_cast<std::size_t>(p - buffer_);
    return true;
}

RealRead Reader::read_real() {
    if (!skip_space()) {
        return {stop_status(), 0};
    }
    Quantity quick = 0;
    if (read_short_real(quick)) {
        return {ReadStatus::ok, quick};
    }
    Decimal number;
    if (is_sign(peek())) {
        if (peek() == '-') {
            number.set_negative();
        }
        advance();
    }
    bool any_digit = false;
    for (int c = peek(); is_digit(c); c = peek()) {
        advance();
        number.add_integer_digit(static_cast<char>(c));
        any_digit = true;
    }
    if (peek() == '.') {
        advance();
        for (int c = peek(); is_digit(c); c = peek()) {
            advance();
            number.add_fraction_digit(static_cast<char>(c));
            any_digit = true;
        }
    }
    if (!any_digit) {
        discard_token();
        return {failed() ? ReadStatus::failed : ReadStatus::unreadable, 0};
    }
    // An exponent counts only with a digit: "1e" and "1e+" read as 1 and leave the rest.
    if (peek() == 'e' || peek() == 'E') {
        const int next = peek(1);
        if (is_digit(next) || (is_sign(next) && is_digit(peek(2)))) {
            advance();
            if (next == '-') {
                number.set_exponent_negative();
            }
            if (is_sign(next)) {
                advance();
            }
            for (int c = peek(); is_digit(c); c = peek()) {
                advance();
                number.add_exponent_digit(static_cast<char>(c));
            }
        }
    }
    return {ReadStatus::ok, number.to_quantity()};
}

WordRead Reader::read_word() {
    if (!skip_space()) {
        return {stop_status(), 0};
    }
    const char first = buffer_[pos_];
    advance();
    discard_token();
    return {ReadStatus::ok, first};
}

}  // namespace ratecalc
