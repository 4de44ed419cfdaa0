// A decimal number gathered digit by digit in fixed memory, and its correctly rounded binary32
// value.
#pragma once

#include <cstdint>

#include "calc.h"

namespace ratecalc {

// Accepts the digits of a number of any length in constant memory. Binary32 needs at most 113
// significant digits to round correctly; past kKeptDigits only whether a non-zero digit was
// dropped matters, and exponents saturate far outside the binary32 range.
class Decimal {
  public:
    static constexpr int kKeptDigits = 128;

    // One digit '0'..'9', before or after the decimal point.
    void add_integer_digit(char digit);
    void add_fraction_digit(char digit);
    // One digit of the explicit exponent, and its sign (call before its digits).
    void add_exponent_digit(char digit);
    void set_exponent_negative() { exponent_negative_ = true; }
    void set_negative() { negative_ = true; }

    // The value rounded to nearest binary32, ties to even, as strtof rounds it but without a
    // locale: beyond the range it is a signed infinity, below it a signed zero.
    Quantity to_quantity() const;

    // The value of `digits` * 10^power when both are exact in binary32 (digits <= 2^24,
    // |power| <= 10), where one IEEE operation rounds it correctly; false otherwise.
    static bool exact_quantity(std::uint64_t digits, std::int64_t power, bool negative,
                               Quantity& value);

  private:
    void keep(char digit);
    // The kept digits (and the sticky digit) times 10^power, correctly rounded by exact
    // integer arithmetic. Only for a leading digit's power of ten in [-47, 39].
    Quantity round_exactly(std::int64_t power) const;

    // Only the first kept_ are ever read, so they need no clearing.
    // cppcheck-suppress uninitMemberVarPrivate
    char digits_[kKeptDigits];
    // The first kept digits as an integer, while there are at most 19 of them.
    std::uint64_t leading_ = 0;
    int kept_ = 0;
    bool sticky_ = false;
    bool negative_ = false;
    bool exponent_negative_ = false;
    // Power of ten of the last kept digit, from the digits' positions alone.
    std::int64_t scale_ = 0;
    std::int64_t exponent_ = 0;
};

}  // namespace ratecalc
