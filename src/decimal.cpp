// A decimal number gathered digit by digit in fixed memory, and its correctly rounded binary32
// value.
#include "decimal.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace ratecalc {

namespace {

// Far beyond any power of ten that can reach binary32 from a kept digit, yet far from overflow
// when added to a scale bounded by the count of digits read.
constexpr std::int64_t kExponentLimit = 1'000'000'000'000LL;

}  // namespace

void Decimal::keep(char digit) {
    if (kept_ < kKeptDigits) {
        if (kept_ < 19) {
            leading_ = leading_ * 10 + static_cast<unsigned>(digit - '0');
        }
        digits_[kept_++] = digit;
    } else if (digit != '0') {
        sticky_ = true;
    }
}

void Decimal::add_integer_digit(char digit) {
    if (kept_ == 0 && digit == '0') {
        return;
    }
    if (kept_ == kKeptDigits) {
        // A dropped integer digit still shifts every kept digit up one place.
        ++scale_;
    }
    keep(digit);
}

void Decimal::add_fraction_digit(char digit) {
    if (kept_ == kKeptDigits) {
        keep(digit);
        return;
    }
    --scale_;
    if (kept_ == 0 && digit == '0') {
        return;
    }
    keep(digit);
}

void Decimal::add_exponent_digit(char digit) {
    if (exponent_ < kExponentLimit) {
        exponent_ = exponent_ * 10 + (digit - '0');
    }
}

bool Decimal::exact_quantity(std::uint64_t digits, std::int64_t power, bool negative,
                             Quantity& value) {
    // 2^24 and 5^10 fit in 24 bits, so both operands are exact and the one multiplication or
    // division rounds the exact value once, correctly.
    static constexpr Quantity kExactPowers[] = {1e0F, 1e1F, 1e2F, 1e3F, 1e4F, 1e5F,
                                                1e6F, 1e7F, 1e8F, 1e9F, 1e10F};
    if (digits > (std::uint64_t{1} << 24) || power < -10 || power > 10) {
        return false;
    }
    // Through int32: digits fit, and the unsigned 64-bit conversion is a slow sequence on x86.
    const auto whole = static_cast<Quantity>(static_cast<std::int32_t>(digits));
    const Quantity magnitude =
        power < 0 ? whole / kExactPowers[-power] : whole * kExactPowers[power];
    value = std::bit_cast<Quantity>(std::bit_cast<std::uint32_t>(magnitude) |
                                    (negative ? 0x80000000U : 0U));
    return true;
}

Quantity Decimal::to_quantity() const {
    const Quantity zero = negative_ ? -0.0F : 0.0F;
    if (kept_ == 0) {
        return zero;
    }
    const std::int64_t power = scale_ + (exponent_negative_ ? -exponent_ : exponent_);
    // The leading digit's power of ten: the value lies in [10^leading, 10^(leading + 1)).
    const std::int64_t leading = power + kept_ - 1;
    const Quantity infinity = negative_ ? -std::numeric_limits<Quantity>::infinity()
                                        : std::numeric_limits<Quantity>::infinity();
    if (leading > 39) {
        return infinity;
    }
    if (leading < -47) {
        return zero;
    }

    Quantity exact = 0;
    if (!sticky_ && kept_ <= 19 && exact_quantity(leading_, power, negative_, exact)) {
        return exact;
    }

    // The kept digits, a '1' standing for any dropped non-zero digit (it lies past every
    // midpoint's last digit, so it only breaks ties the right way), and the exponent.
    char text[kKeptDigits + 32];
    int length = 0;
    for (int i = 0; i < kept_; ++i) {
        text[length++] = digits_[i];
    }
    std::int64_t text_power = power;
    if (sticky_) {
        text[length++] = '1';
        --text_power;
    }
    text[length++] = 'e';
    const char* const exponent_end =
        std::to_chars(text + length, text + sizeof text, text_power).ptr;

    Quantity value = 0;
    const auto result = std::from_chars(text, exponent_end, value, std::chars_format::scientific);
    if (result.ec == std::errc::result_out_of_range) {
        return leading >= 0 ? infinity : zero;
    }
    return negative_ ? -value : value;
}

}  // namespace ratecalc
