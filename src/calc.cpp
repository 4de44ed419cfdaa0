// The two rate calculations and the printing of a rate.
#include "calc.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace ratecalc {

// Single-precision arithmetic must happen in single precision: an x87 build that evaluates
// float expressions in a wider format would round twice.
static_assert(FLT_EVAL_METHOD == 0, "float arithmetic must not be carried out in a wider format");
static_assert(std::numeric_limits<float>::is_iec559, "quantities are IEEE 754 binary32");

namespace {

constexpr std::uint32_t kSignBit = 0x80000000U;
constexpr std::uint32_t kInfinityBits = 0x7F800000U;

// A finite non-zero magnitude as significand * 2^exponent.
struct Scaled {
    std::uint64_t significand;
    int exponent;
};

Scaled unpack(Quantity x) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(x) & ~kSignBit;
    const std::uint32_t field = bits >> 23;
    const std::uint32_t fraction = bits & 0x7FFFFFU;
    if (field == 0) {
        return {fraction, -149};
    }
    return {fraction | 0x800000U, static_cast<int>(field) - 150};
}

// value >> shift, rounded to nearest with ties to even; shift is 1..64. Bit arithmetic
// rather than branches: whether a result rounds up is as good as random.
std::uint64_t shift_round(std::uint64_t value, int shift) {
    if (shift == 64) {
        // Only above half rounds up: a tie goes to the even zero.
        return value > (std::uint64_t{1} << 63) ? 1 : 0;
    }
    const std::uint64_t kept = value >> shift;
    const std::uint64_t round_bit = (value >> (shift - 1)) & 1U;
    const std::uint64_t below = value & ((std::uint64_t{1} << (shift - 1)) - 1);
    const std::uint64_t odd_or_inexact = (kept | (below != 0 ? 1U : 0U)) & 1U;
    return kept + (round_bit & odd_or_inexact);
}

// Rounds a positive value significand * 2^exponent (significand in [2^63, 2^64)) to binary32
// bits without sign, gradual underflow and overflow to infinity included.
std::uint32_t round_to_single(std::uint64_t significand, int exponent) {
    const int top = exponent + 63;
    if (top > 127) {
        return kInfinityBits;
    }
    if (top >= -126) {
        // The carry of a rounded-up 2^24 ripples into the exponent field, and from 254 into
        // infinity, which is the rounding IEEE asks for.
        const std::uint64_t kept = shift_round(significand, 40);
        return (static_cast<std::uint32_t>(top + 126) << 23) + static_cast<std::uint32_t>(kept);
    }
    const int shift = -149 - exponent;
    if (shift > 64) {
        // Below 2^-150, strictly under half the smallest subnormal.
        return 0;
    }
    return static_cast<std::uint32_t>(shift_round(significand, shift));
}

Quantity with_sign(std::uint32_t magnitude_bits, bool negative) {
    return std::bit_cast<Quantity>(magnitude_bits | (negative ? kSignBit : 0U));
}

// Two ASCII digits for each of 0..99.
constexpr auto kDigitPairs = [] {
    std::array<char, 200> pairs{};
    for (std::size_t i = 0; i < 100; ++i) {
        pairs[2 * i] = static_cast<char>('0' + i / 10);
        pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
    return pairs;
}();

void put_pair(char* out, std::uint64_t pair) {
    std::memcpy(out, kDigitPairs.data() + 2 * pair, 2);
}

// The two digits of `pair` as a little-endian 16-bit value.
std::uint64_t pair_bits(std::uint64_t pair) {
    std::uint16_t bits = 0;
    std::memcpy(&bits, kDigitPairs.data() + 2 * pair, 2);
    return bits;
}

// "[-]D.DD" from a count of hundredths, with at least one digit before the point; returns
// the end of the text.
char* write_fixed_two_decimals(std::uint64_t hundredths, bool negative, char* out) {
    // No branch on the sign or on the count of digits: both vary from result to result.
    *out = '-';
    out += negative ? 1 : 0;
    std::uint64_t whole = hundredths / 100;
    if (std::endian::native == std::endian::little && whole < 100'000'000) {
        static constexpr std::uint64_t kTens[] = {1,     10,     100,     1000,
                                                  10000, 100000, 1000000, 10000000};
        int digits = 1;
        for (int i = 1; i < 8; ++i) {
            digits += whole >= kTens[i] ? 1 : 0;
        }
        // Eight digits with their leading zeros in one register, first digit in the lowest
        // byte; shifting the zeros out and storing all eight bytes beats a stored copy read
        // back at an offset, which the processor cannot forward. The bytes past the digits are
        // zeros in room that callers leave (kRateTextMax).
        const std::uint64_t high = whole / 10000;
        const std::uint64_t low = whole % 10000;
        const std::uint64_t eight = pair_bits(high / 100) | (pair_bits(high % 100) << 16) |
                                    (pair_bits(low / 100) << 32) | (pair_bits(low % 100) << 48);
        const std::uint64_t significant = eight >> (8 * (8 - digits));
        std::memcpy(out, &significant, sizeof significant);
        out += digits;
    } else {
        char reversed[24];
        int count = 0;
        do {
            reversed[count++] = static_cast<char>('0' + whole % 10);
            whole /= 10;
        } while (whole != 0);
        while (count > 0) {
            *out++ = reversed[--count];
        }
    }
    *out++ = '.';
    put_pair(out, hundredths % 100);
    return out + 2;
}

// "[-]D...D.00" for significand * 2^exponent, an integer below 2^128. Its exact digits come
// from base-10^9 limbs doubled in place: no table of powers, which the general conversion
// would bring into every build (a tenth of a megabyte in the page).
char* write_large_integer(Scaled value, bool negative, char* out) {
    constexpr std::uint64_t kLimb = 1'000'000'000;
    // The significand is below 2^24, one limb; the top limb stays non-zero throughout.
    std::uint64_t limbs[5] = {value.significand};
    int used = 1;
    for (int left = value.exponent; left > 0;) {
        // A limb below 10^9 times 2^31, plus a carry, stays below 2^64.
        const int step = left < 31 ? left : 31;
        left -= step;
        std::uint64_t carry = 0;
        for (int i = 0; i < used; ++i) {
            const std::uint64_t wide = (limbs[i] << step) + carry;
            limbs[i] = wide % kLimb;
            carry = wide / kLimb;
        }
        while (carry != 0) {
            limbs[used++] = carry % kLimb;
            carry /= kLimb;
        }
    }
    *out = '-';
    out += negative ? 1 : 0;
    char* const first = out;
    for (int i = used - 1; i >= 0; --i) {
        // The top limb without its leading zeros, every other one as nine digits.
        for (std::uint64_t tens = kLimb / 10, limb = limbs[i]; tens != 0; tens /= 10) {
            const auto digit = static_cast<char>('0' + limb / tens % 10);
            if (out != first || digit != '0') {
                *out++ = digit;
            }
        }
    }
    // An integer: its hundredths are zeros.
    for (const char c : {'.', '0', '0'}) {
        *out++ = c;
    }
    return out;
}

}  // namespace

Quantity canonical_nan() {
    return std::bit_cast<Quantity>(0xFFC00000U);
}

Quantity rate_part1(Quantity c, Quantity t) {
    const Quantity r = c / t;
    return std::isnan(r) ? canonical_nan() : r;
}

Quantity rate_part2_extended(Quantity c, Quantity t, Quantity nx) {
    // The product of two 24-bit significands has at most 48 bits, so it is exact here.
    const long double product = static_cast<long double>(t) * static_cast<long double>(nx);
    const auto r = static_cast<Quantity>(-static_cast<long double>(c) / product);
    return std::isnan(r) ? canonical_nan() : r;
}

Quantity rate_part2_exact(Quantity c, Quantity t, Quantity nx) {
    if (std::isnan(c) || std::isnan(t) || std::isnan(nx)) {
        return canonical_nan();
    }
    const bool negative = !std::signbit(c) != (std::signbit(t) != std::signbit(nx));
    const bool divisor_zero = t == 0 || nx == 0;
    const bool divisor_infinite = std::isinf(t) || std::isinf(nx);
    if ((divisor_zero && divisor_infinite) || (c == 0 && divisor_zero) ||
        (std::isinf(c) && divisor_infinite)) {
        return canonical_nan();
    }
    if (std::isinf(c) || divisor_zero) {
        return with_sign(kInfinityBits, negative);
    }
    if (c == 0 || divisor_infinite) {
        return with_sign(0, negative);
    }

    const Scaled dividend = unpack(c);
    const Scaled a_factor = unpack(t);
    const Scaled b_factor = unpack(nx);
    const std::uint64_t product = a_factor.significand * b_factor.significand;

    // Normalise both to [2^63, 2^64); the quotient of the two then yields exactly 64 bits.
    // Neither is zero here; the | 1 only lets a checker see that no shift reaches 64.
    const int dividend_shift = std::countl_zero(dividend.significand | 1U);
    const int divisor_shift = std::countl_zero(product | 1U);
    const std::uint64_t num = dividend.significand << dividend_shift;
    const std::uint64_t den = product << divisor_shift;

    // Restoring division, one quotient bit per step. The remainder stays below den, and a
    // doubled remainder that overflows 64 bits is certainly >= den, so wrapping is exact.
    std::uint64_t quotient = 0;
    std::uint64_t remainder = num;
    int steps = 64;
    int scale = 64;
    if (num >= den) {
        quotient = 1;
        remainder = num - den;
        steps = 63;
        scale = 63;
    }
    for (int i = 0; i < steps; ++i) {
        const bool carry = (remainder >> 63) != 0;
        remainder <<= 1;
        quotient <<= 1;
        if (carry || remainder >= den) {
            remainder -= den;
            quotient |= 1U;
        }
    }

    // Round the 64-bit quotient on the remainder: above half of den rounds up, exactly half
    // goes to even.
    const std::uint64_t above = den - remainder;
    int exponent = dividend.exponent - dividend_shift - (a_factor.exponent + b_factor.exponent) +
                   divisor_shift - scale;
    if (remainder > above || (remainder == above && (quotient & 1U) != 0)) {
        if (quotient == UINT64_MAX) {
            quotient = std::uint64_t{1} << 63;
            ++exponent;
        } else {
            ++quotient;
        }
    }
    return with_sign(round_to_single(quotient, exponent), negative);
}

Quantity rate_part2(Quantity c, Quantity t, Quantity nx) {
    if constexpr (kHasExtendedLongDouble) {
        return rate_part2_extended(c, t, nx);
    } else {
        return rate_part2_exact(c, t, nx);
    }
}

char* write_rate(Quantity r, char* out) {
    const bool negative = std::signbit(r);
    if (std::isnan(r) || std::isinf(r)) {
        const std::string_view text =
            std::isnan(r) ? (negative ? "-nan" : "nan") : (negative ? "-inf" : "inf");
        std::memcpy(out, text.data(), text.size());
        return out + text.size();
    }
    // R * 100 = significand * 100 * 2^exponent exactly, so below 2^57 the hundredths and the
    // exact remainder come from integer arithmetic and their rounding needs no floating point.
    const Scaled magnitude = r == 0 ? Scaled{0, 0} : unpack(r);
    if (magnitude.exponent <= 33) {
        std::uint64_t hundredths = 0;
        if (magnitude.exponent >= 0) {
            hundredths = (magnitude.significand << magnitude.exponent) * 100;
        } else if (magnitude.exponent > -64) {
            // Past 2^-64 the value is under 2^-33 hundredths and rounds to zero.
            hundredths = shift_round(magnitude.significand * 100, -magnitude.exponent);
        }
        return write_fixed_two_decimals(hundredths, negative, out);
    }
    return write_large_integer(magnitude, negative, out);
}

std::string_view format_rate(Quantity r, char (&buffer)[kRateTextMax]) {
    return {buffer, static_cast<std::size_t>(write_rate(r, buffer) - buffer)};
}

}  // namespace ratecalc
