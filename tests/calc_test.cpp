// Tests of the rate calculations and of the printing of a rate.
#include "calc.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string>

namespace ratecalc {
namespace {

std::string printed(Quantity r) {
    char buffer[kRateTextMax];
    return std::string(format_rate(r, buffer));
}

std::uint32_t bits(Quantity x) {
    return std::bit_cast<std::uint32_t>(x);
}
Quantity from_bits(std::uint32_t b) {
    return std::bit_cast<Quantity>(b);
}

constexpr Quantity kInf = std::numeric_limits<Quantity>::infinity();

struct Part1Case {
    Quantity c, t;
    const char* text;
};

TEST(RatePart1, PrintsTheSinglePrecisionQuotient) {
    const Part1Case cases[] = {
        {10, 4, "2.50"},       {1, 3, "0.33"},
        {0.05F, 10, "0.00"},  // R lies just below 0.005; the exact quotient just above
        {0.35F, 10, "0.04"},  // R lies just above 0.035; the exact quotient just below
        {0.5F, 4, "0.12"},    // exactly 0.125: ties go to even
        {0.5F, -4, "-0.12"},   {-1, 1e30F, "-0.00"},
        {3e38F, 1e-3F, "inf"},  // overflows single precision
        {1, 0, "inf"},         {1, -0.0F, "-inf"},
        {-1, 0, "-inf"},       {0, 0, "-nan"},
        {kInf, kInf, "-nan"},  {-0.0F, 5, "-0.00"},
        {1e-45F, 2, "0.00"},   {3.4028235e38F, 1, "340282346638528859811704183484516925440.00"},
    };
    for (const Part1Case& k : cases) {
        EXPECT_EQ(printed(rate_part1(k.c, k.t)), k.text) << k.c << " / " << k.t;
    }
}

struct Part2Case {
    Quantity nx, c, t;
    const char* text;
};

TEST(RatePart2, PrintsTheRoundedExtendedQuotient) {
    const Part2Case cases[] = {
        {2, -0.5F, 10, "0.03"},  // 0.025 in single precision lies slightly above 0.025
        {1, 3, 2, "-1.50"},
        {0.4F, 0.27F, 3, "-0.23"},       // -0.22 if the product were rounded to single first
        {1e20F, 3e38F, 1e19F, "-0.30"},  // the product lies beyond single range
        {8.15F, 6.61e3F, 0.0369F, "-21979.49"},  // a double quotient ends in .48
        {1, 0, 1, "-0.00"},
        {-1, 0, 1, "0.00"},
        {0, 1, 1, "-inf"},
        {-0.0F, 1, 1, "inf"},
        {1, 1, -0.0F, "inf"},
        {0, 0, 1, "-nan"},
        {0, 1, kInf, "-nan"},
        {1, kInf, kInf, "-nan"},
        {1, kInf, 1, "-inf"},
        {1, 1, kInf, "-0.00"},
        {1e-30F, 3e38F, 1e-30F, "-inf"},
    };
    for (const Part2Case& k : cases) {
        EXPECT_EQ(printed(rate_part2(k.c, k.t, k.nx)), k.text)
            << "nx=" << k.nx << " c=" << k.c << " t=" << k.t;
        EXPECT_EQ(printed(rate_part2_exact(k.c, k.t, k.nx)), k.text)
            << "nx=" << k.nx << " c=" << k.c << " t=" << k.t;
    }
}

struct BitsCase {
    std::uint32_t c, t, nx, r;
};

// Results at the edges of the binary32 range, in bits, on the portable path.
TEST(RatePart2, RoundsIntoSubnormalsAndOverflowBitExactly) {
    const BitsCase cases[] = {
        {0x3F800000, 0x7E800000, 0x40000000, 0x80400000},  // -2^-127, a subnormal
        {0x00000001, 0x3F800000, 0x40000000, 0x80000000},  // -2^-150: a tie, to even zero
        {0x00000003, 0x3F800000, 0x40000000, 0x80000002},  // -1.5 * 2^-149: a tie, to even 2
        {0x00000001, 0x3F800000, 0x3F000000, 0x80000002},  // -2^-148 exactly
        {0x7F7FFFFF, 0x3F000000, 0x3F800000, 0xFF800000},  // -2^129: overflows
        {0x7F7FFFFF, 0x3F800000, 0x3F800000, 0xFF7FFFFF},  // -FLT_MAX stays finite
        {0x807FFFFF, 0x3F800000, 0x3F800000, 0x007FFFFF},  // a subnormal passes unchanged
    };
    for (const BitsCase& k : cases) {
        const Quantity c = from_bits(k.c);
        const Quantity t = from_bits(k.t);
        const Quantity nx = from_bits(k.nx);
        EXPECT_EQ(bits(rate_part2_exact(c, t, nx)), k.r) << std::hex << k.c;
        EXPECT_EQ(bits(rate_part2(c, t, nx)), k.r) << std::hex << k.c;
    }
}

// A random finite or infinite single; a quarter of them of ordinary size, the rest anywhere.
Quantity random_quantity(std::mt19937_64& rng) {
    for (;;) {
        std::uint32_t b = static_cast<std::uint32_t>(rng());
        if ((b & 3U) == 0) {
            // Exponent field within 2^-20..2^20.
            b = (b & 0x807FFFFFU) | ((107U + (static_cast<std::uint32_t>(rng()) % 41U)) << 23);
        }
        const Quantity q = from_bits(b);
        if (!std::isnan(q)) {
            return q;
        }
    }
}

TEST(RatePart2, ExtendedAndExactPathsAgreeOnRandomTriples) {
    if constexpr (!kHasExtendedLongDouble) {
        GTEST_SKIP() << "long double has no 64-bit significand here; the exact path is used";
    }
    std::mt19937_64 rng(20261215);
    for (int i = 0; i < 1'000'000; ++i) {
        const Quantity c = random_quantity(rng);
        const Quantity t = random_quantity(rng);
        const Quantity nx = random_quantity(rng);
        ASSERT_EQ(bits(rate_part2_exact(c, t, nx)), bits(rate_part2_extended(c, t, nx)))
            << std::hexfloat << "c=" << c << " t=" << t << " nx=" << nx;
    }
}

// Quotients p/q within 2^-40 of a single-precision midpoint m/2^25, from the convergents of m's
// continued fraction, scaled across the whole range, subnormal results included.
TEST(RatePart2, ExtendedAndExactPathsAgreeNearMidpoints) {
    if constexpr (!kHasExtendedLongDouble) {
        GTEST_SKIP() << "long double has no 64-bit significand here; the exact path is used";
    }
    std::mt19937_64 rng(7);
    int near_ties = 0;
    for (int i = 0; i < 200'000; ++i) {
        const std::uint64_t midpoint = (std::uint64_t{1} << 24) | (rng() & 0xFFFFFFU) | 1U;
        // Convergents h/k of midpoint / 2^25, kept while both fit in 24 bits.
        std::uint64_t num = midpoint;
        std::uint64_t den = std::uint64_t{1} << 25;
        std::uint64_t h0 = 0, h1 = 1, k0 = 1, k1 = 0;
        std::uint64_t best_h = 0, best_k = 0;
        while (den != 0) {
            const std::uint64_t a = num / den;
            const std::uint64_t h2 = a * h1 + h0;
            const std::uint64_t k2 = a * k1 + k0;
            if (h2 >= (1U << 24) || k2 >= (1U << 24)) {
                break;
            }
            best_h = h2;
            best_k = k2;
            h0 = h1, h1 = h2, k0 = k1, k1 = k2;
            const std::uint64_t r = num % den;
            num = den;
            den = r;
        }
        const double gap = std::fabs(static_cast<double>(best_h) * 0x1p25 -
                                     static_cast<double>(midpoint) * static_cast<double>(best_k));
        if (best_k == 0 || gap * 0x1p40 > static_cast<double>(midpoint * best_k)) {
            continue;
        }
        ++near_ties;
        // Split the denominator between t and nx, and move the result through the range.
        const int shift = static_cast<int>(rng() % 300) - 150;
        const Quantity c = std::ldexp(static_cast<Quantity>(best_h), shift / 2) *
                           ((rng() & 1U) != 0 ? -1.0F : 1.0F);
        const Quantity t = std::ldexp(static_cast<Quantity>(best_k), -(shift - shift / 2) - 40);
        const Quantity nx = std::ldexp(1.0F, static_cast<int>(rng() % 20) + 20);
        ASSERT_EQ(bits(rate_part2_exact(c, t, nx)), bits(rate_part2_extended(c, t, nx)))
            << std::hexfloat << "c=" << c << " t=" << t << " nx=" << nx;
    }
    EXPECT_GT(near_ties, 10'000);
}

// The printing agrees with glibc's printf("%.2f") on the widened single, ties included.
TEST(FormatRate, MatchesPrintfOnRandomSingles) {
    std::mt19937_64 rng(99);
    char expected[512];
    for (int i = 0; i < 300'000; ++i) {
        Quantity r = from_bits(static_cast<std::uint32_t>(rng()));
        if (i % 2 == 0) {
            // Small magnitudes, where the two decimals carry the information: integers over
            // powers of two, many of them exact hundredth ties such as 0.125.
            r = std::ldexp(static_cast<Quantity>(rng() % (1U << 24)),
                           -static_cast<int>(rng() % 30));
        }
        if (std::isnan(r)) {
            continue;
        }
        std::snprintf(expected, sizeof expected, "%.2f", static_cast<double>(r));
        ASSERT_EQ(printed(r), expected) << std::hexfloat << r;
    }
}

TEST(FormatRate, PrintsBoundaryValues) {
    const struct {
        Quantity r;
        const char* text;
    } cases[] = {
        {0.125F, "0.12"},          {0.375F, "0.38"},
        {-0.0F, "-0.00"},          {0.0F, "0.00"},
        {0.005F, "0.00"},  // 0.005 in single lies below the decimal half
        {0.025F, "0.03"},  // and 0.025 above it
        {-kInf, "-inf"},           {kInf, "inf"},
        {canonical_nan(), "-nan"}, {-canonical_nan(), "nan"},
        {1e-45F, "0.00"},          {-3.4028235e38F, "-340282346638528859811704183484516925440.00"},
    };
    for (const auto& k : cases) {
        EXPECT_EQ(printed(k.r), k.text);
    }
}

}  // namespace
}  // namespace ratecalc
