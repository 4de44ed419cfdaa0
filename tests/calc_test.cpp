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
#include <utility>
#include <vector>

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

// Each row's R from the portable path and from the one the program takes.
template <std::size_t N>
void expect_both_paths(const BitsCase (&cases)[N]) {
    for (const BitsCase& k : cases) {
        const Quantity c = from_bits(k.c);
        const Quantity t = from_bits(k.t);
        const Quantity nx = from_bits(k.nx);
        EXPECT_EQ(bits(rate_part2_exact(c, t, nx)), k.r) << std::hex << k.c;
        EXPECT_EQ(bits(rate_part2(c, t, nx)), k.r) << std::hex << k.c;
    }
}

// Results at the edges of the binary32 range, in bits.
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
    expect_both_paths(cases);
}

// Quotients within 2^-64 of a single-precision midpoint, where the rounding to a 64-bit
// significand decides R: rounded, they land on the midpoint and go to the even neighbour;
// truncated, or rounded straight to single, they would not.
TEST(RatePart2, RoundsTheQuotientTo64BitsFirstAtMidpoints) {
    const BitsCase cases[] = {
        // Below the midpoint, normal results.
        {0x4F7FFFF3, 0x477FFFFC, 0x477FFFF4, 0xBF800002},
        {0xCF7FFFF3, 0x477FFFFC, 0x477FFFF4, 0x3F800002},
        {0x52BAAADD, 0x437A8611, 0x436C372E, 0xCACEB962},
        // Above it.
        {0x4E5E7DB0, 0xC71B958A, 0x4687959E, 0x3FACCE2B},
        {0x58189201, 0x3E2DB5B7, 0x3E43017B, 0xDA939646},
        // Subnormal results with 23, 20 and 17 bits, below and above.
        {0x39161EBE, 0x5C16BF9E, 0x5BCB57B2, 0x80503CCE},
        {0x3A0259A7, 0x5C684417, 0xDC2C732F, 0x006AA364},
        {0x392E373B, 0x5C894677, 0x5CDFF834, 0x800B9AD2},
        {0x398D36FE, 0x5CC34D33, 0x5CC51C73, 0x800F067A},
        {0x39047C0A, 0x5D770BBB, 0x5D338489, 0x8001878E},
    };
    expect_both_paths(cases);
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

// Significands whose quotient m / (a b) lies within about 2^-64 of a midpoint M / 2^j, built,
// not searched for: with X = 2^24, a = X/2^u - al and b = X/2^v - be,
//   (X + g) a b = m 2^j + g al be,  j = 48 - u - v,
// whenever 2^(u+v) al be = g (2^u al + 2^v be), because the terms in X cancel. Kept are those
// whose remainder g al be puts the quotient within 2^-64 (relative) of the midpoint.
struct NearTie {
    std::uint32_t m, a, b;
    int j;
};

#ifdef __SIZEOF_INT128__
std::vector<NearTie> near_ties() {
    __extension__ using Wide = unsigned __int128;
    constexpr std::int64_t kX = std::int64_t{1} << 24;
    std::vector<NearTie> ties;
    for (int u = 0; u < 4; ++u) {
        for (int v = 0; v < 4; ++v) {
            for (std::int64_t g = 1; g < 64; ++g) {
                for (std::int64_t al = 1; al < 400; ++al) {
                    const std::int64_t den = (al << (u + v)) - (g << v);
                    const std::int64_t num = (g * al) << u;
                    if (den <= 0 || num % den != 0) {
                        continue;
                    }
                    const std::int64_t be = num / den;
                    const std::int64_t a = (kX >> u) - al;
                    const std::int64_t b = (kX >> v) - be;
                    if (b <= 0) {
                        continue;
                    }
                    const int j = 48 - u - v;
                    const Wide product = Wide(kX + g) * Wide(a) * Wide(b);
                    const auto m = static_cast<std::int64_t>(product >> j);
                    if (m < kX && (Wide(g * al * be) << 64) < product) {
                        ties.push_back({static_cast<std::uint32_t>(m),
                                        static_cast<std::uint32_t>(a),
                                        static_cast<std::uint32_t>(b), j});
                    }
                }
            }
        }
    }
    return ties;
}
#else
// 32-bit targets have no 128-bit integer, and no x87 long double either: the test below skips
// there before it asks for cases.
std::vector<NearTie> near_ties() {
    return {};
}
#endif

TEST(RatePart2, ExtendedAndExactPathsAgreeWithin64BitsOfMidpoints) {
    if constexpr (!kHasExtendedLongDouble) {
        GTEST_SKIP() << "long double has no 64-bit significand here; the exact path is used";
    }
    const std::vector<NearTie> ties = near_ties();
    ASSERT_GE(ties.size(), 30U);
    std::mt19937_64 rng(64);
    int checked = 0;
    for (const NearTie& tie : ties) {
        for (int i = 0; i < 150; ++i) {
            // R near 2^e, across the normal and the subnormal range, each sign, t and nx
            // either way round.
            const int e = static_cast<int>(rng() % 280) - 150;
            const int shift = tie.j - 24 + e;
            const int ec = static_cast<int>(rng() % 120) - 60;
            const int et = (ec - shift) / 2 + static_cast<int>(rng() % 9) - 4;
            const int eb = ec - shift - et;
            const auto sign = [&rng] { return (rng() & 1U) != 0 ? -1.0F : 1.0F; };
            const Quantity c = sign() * std::ldexp(static_cast<Quantity>(tie.m), ec);
            Quantity t = sign() * std::ldexp(static_cast<Quantity>(tie.a), et);
            Quantity nx = sign() * std::ldexp(static_cast<Quantity>(tie.b), eb);
            if ((rng() & 1U) != 0) {
                std::swap(t, nx);
            }
            ASSERT_EQ(bits(rate_part2_exact(c, t, nx)), bits(rate_part2_extended(c, t, nx)))
                << std::hexfloat << "c=" << c << " t=" << t << " nx=" << nx;
            ++checked;
        }
    }
    EXPECT_GE(checked, 4000);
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
