// The buffered console: a token reader over raw input and a writer that holds output back.
#include "console_io.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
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

void wait_for(int fd, short events) {
    pollfd request{fd, events, 0};
    ::poll(&request, 1, -1);
}

}  // namespace

std::ptrdiff_t FdInput::read(char* data, std::size_t size) {
    for (;;) {
        const ssize_t n = ::read(fd_, data, size);
        if (n >= 0) {
            return n;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // Input left non-blocking by whoever started us; wait rather than spin or fail.
            wait_for(fd_, POLLIN);
        } else if (errno != EINTR) {
            return -errno;
        }
    }
}

int FdOutput::write(const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd_, data, size);
        if (n > 0) {
            data += n;
            size -= static_cast<std::size_t>(n);
        } else if (n == 0) {
            return EIO;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            wait_for(fd_, POLLOUT);
        } else if (errno != EINTR) {
            return errno;
        }
    }
    return 0;
}

void Writer::put(std::string_view text) {
    if (text.size() > kCapacity - used_) {
        if (!flush()) {
            return;
        }
        if (text.size() > kCapacity) {
            error_ = out_.write(text.data(), text.size());
            return;
        }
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
        while (pos_ < end_ && is_space(static_cast<unsigned char>(buffer_[pos_]))) {
            ++pos_;
        }
        if (pos_ < end_) {
            return true;
        }
        if (peek() == kEnd) {
            return false;
        }
    }
}

void Reader::discard_token() {
    for (;;) {
        while (pos_ < end_ && !is_space(static_cast<unsigned char>(buffer_[pos_]))) {
            ++pos_;
        }
        if (pos_ < end_ || peek() == kEnd) {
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

RealRead Reader::read_real() {
    if (!skip_space()) {
        return {stop_status(), 0};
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
