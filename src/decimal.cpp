// A decimal number gathered digit by digit in fixed memory, and its correctly rounded binary32
// value.
#include "decimal.h"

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
    const auto exponent_end = std::to_chars(text + length, text + sizeof text, text_power).ptr;

    Quantity value = 0;
    const auto result = std::from_chars(text, exponent_end, value, std::chars_format::scientific);
    if (result.ec == std::errc::result_out_of_range) {
        return leading >= 0 ? infinity : zero;
    }
    return negative_ ? -value : value;
}

}  // namespace ratecalc
