// A decimal number gathered digit by digit in fixed memory, and its correctly rounded binary32
// value.
#include "decimal.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace ratecalc {

namespace {

// Far beyond any power of ten that can reach binary32 from a kept digit, yet far from overflow
// when added to a scale bounded by the count of digits read.
constexpr std::int64_t kExponentLimit = 1'000'000'000'000LL;

// An unsigned integer of up to 640 bits, little-endian in 32-bit limbs: enough for every
// operand of Decimal::round_exactly, whose largest is under 470 bits. Only the limbs in use
// are worked on, so the common short numbers cost a few limbs, not twenty.
class Wide {
  public:
    static constexpr int kLimbs = 20;

    explicit Wide(std::uint32_t value = 0) : size_(value != 0 ? 1 : 0) { limbs_[0] = value; }

    // *this = *this * factor + addend, for a non-zero factor.
    void multiply_add(std::uint32_t factor, std::uint32_t addend) {
        std::uint64_t carry = addend;
        for (int i = 0; i < size_; ++i) {
            const std::uint64_t product = std::uint64_t{limbs_[i]} * factor + carry;
            limbs_[i] = static_cast<std::uint32_t>(product);
            carry = product >> 32;
        }
        if (carry != 0) {
            limbs_[size_++] = static_cast<std::uint32_t>(carry);
        }
    }

    void multiply_by_power_of_five(std::int64_t power) {
        // 5^13 is the largest power of five in 32 bits.
        for (; power >= 13; power -= 13) {
            multiply_add(1'220'703'125U, 0);
        }
        std::uint32_t rest = 1;
        for (; power > 0; --power) {
            rest *= 5;
        }
        multiply_add(rest, 0);
    }

    void shift_left(std::int64_t bits) {
        if (size_ == 0) {
            return;
        }
        const auto limbs = static_cast<int>(bits / 32);
        const auto within = static_cast<int>(bits % 32);
        // Downwards, so that each limb is read before it is overwritten.
        const int size = size_ + limbs + 1;
        for (int i = size - 1; i >= 0; --i) {
            const int from = i - limbs;
            const std::uint64_t high = from >= 0 && from < size_ ? limbs_[from] : 0;
            const std::uint64_t low = from >= 1 && from <= size_ ? limbs_[from - 1] : 0;
            limbs_[i] = static_cast<std::uint32_t>(((high << 32 | low) << within) >> 32);
        }
        size_ = size;
        trim();
    }

    // Exact where the lowest bit is zero, as it is for every use here.
    void halve() {
        for (int i = 0; i < size_; ++i) {
            const std::uint32_t next = i + 1 < size_ ? limbs_[i + 1] : 0;
            limbs_[i] = (limbs_[i] >> 1) | (next << 31);
        }
        trim();
    }

    int bit_length() const {
        return size_ == 0 ? 0
                          : 32 * (size_ - 1) + static_cast<int>(std::bit_width(limbs_[size_ - 1]));
    }

    // Negative, zero or positive as *this is below, equal to or above `other`.
    int compare(const Wide& other) const {
        if (size_ != other.size_) {
            return size_ < other.size_ ? -1 : 1;
        }
        for (int i = size_ - 1; i >= 0; --i) {
            if (limbs_[i] != other.limbs_[i]) {
                return limbs_[i] < other.limbs_[i] ? -1 : 1;
            }
        }
        return 0;
    }

    // *this -= other; only where *this >= other.
    void subtract(const Wide& other) {
        std::uint32_t borrow = 0;
        for (int i = 0; i < size_; ++i) {
            const std::uint64_t taken =
                (i < other.size_ ? std::uint64_t{other.limbs_[i]} : 0) + borrow;
            borrow = limbs_[i] < taken ? 1 : 0;
            limbs_[i] = static_cast<std::uint32_t>(limbs_[i] - taken);
        }
        trim();
    }

  private:
    // The most significant limb in use is never zero.
    void trim() {
        while (size_ > 0 && limbs_[size_ - 1] == 0) {
            --size_;
        }
    }

    std::uint32_t limbs_[kLimbs] = {};
    int size_;
};

// The quotient of `dividend` / `divisor` when it is below 2^25, leaving the remainder in
// `dividend`: one bit at a time, from the divisor times 2^24 down.
std::uint32_t divide(Wide& dividend, Wide divisor) {
    divisor.shift_left(24);
    std::uint32_t quotient = 0;
    for (int bit = 24;; --bit) {
        if (dividend.compare(divisor) >= 0) {
            dividend.subtract(divisor);
            quotient |= 1U << bit;
        }
        if (bit == 0) {
            return quotient;
        }
        divisor.halve();
    }
}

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

    return round_exactly(power);
}

Quantity Decimal::round_exactly(std::int64_t power) const {
    // The kept digits as an integer, and a last digit 1 standing for any dropped non-zero
    // digit: it lies past every midpoint's last digit, so it only breaks ties the right way.
    Wide numerator;
    for (int i = 0; i < kept_; i += 9) {
        std::uint32_t chunk = 0;
        std::uint32_t scale = 1;
        for (int j = i; j < std::min(i + 9, kept_); ++j) {
            chunk = chunk * 10 + static_cast<std::uint32_t>(digits_[j] - '0');
            scale *= 10;
        }
        numerator.multiply_add(scale, chunk);
    }
    if (sticky_) {
        numerator.multiply_add(10, 1);
        --power;
    }

    // The value is numerator / denominator * 2^power. With the leading digit's power of ten
    // in [-47, 39] and at most 129 digits, the numerator is under 2^430 (and under 10^40
    // when power >= 0), the denominator under 5^175 < 2^407.
    Wide denominator(1);
    if (power >= 0) {
        numerator.multiply_by_power_of_five(power);
    } else {
        denominator.multiply_by_power_of_five(-power);
    }

    // The binary32 value is significand * 2^exponent, with a 24-bit significand, or a smaller
    // one at the bottom of the subnormal range, where 2^-149 is the unit. The quotient's
    // bit length is known to within one from the operands' bit lengths.
    std::int64_t exponent = std::max<std::int64_t>(
        numerator.bit_length() - denominator.bit_length() + power - 24, -149);
    std::uint32_t significand = 0;
    Wide remainder;
    Wide divisor;
    for (;;) {
        remainder = numerator;
        divisor = denominator;
        const std::int64_t shift = power - exponent;
        if (shift >= 0) {
            remainder.shift_left(shift);
        } else {
            divisor.shift_left(-shift);
        }
        significand = divide(remainder, divisor);
        if (significand < (1U << 24)) {
            break;
        }
        ++exponent;
    }

    // To nearest, ties to even: compare twice the remainder with the divisor.
    remainder.shift_left(1);
    const int half = remainder.compare(divisor);
    if (half > 0 || (half == 0 && (significand & 1U) != 0)) {
        ++significand;
    }
    // The biased exponent field follows from the exponent, and a significand rounded up to
    // 2^24 carries into it, as a subnormal rounded up to 2^23 becomes the least normal.
    const std::uint64_t bits = (static_cast<std::uint64_t>(exponent + 149) << 23) + significand;
    const std::uint32_t sign = negative_ ? 0x80000000U : 0U;
    return std::bit_cast<Quantity>(
        static_cast<std::uint32_t>(std::min<std::uint64_t>(bits, 0x7F800000U)) | sign);
}

}  // namespace ratecalc
