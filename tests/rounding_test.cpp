// Correct rounding of decimal text to binary32, on random samples of the exhaustive checks.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>

#include "console_io.h"
#include "float_text.h"
#include "memory_streams.h"

namespace ratecalc {
namespace {

// Reads `count` reals from `text`, through the same reader the program uses.
std::vector<std::uint32_t> read_all(const std::string& text, std::size_t count) {
    testing::MemoryConsole console(text);
    Reader& reader = console.reader;
    std::vector<std::uint32_t> bits;
    for (std::size_t i = 0; i < count; ++i) {
        const RealRead read = reader.read_real();
        bits.push_back(read.status == ReadStatus::ok ? std::bit_cast<std::uint32_t>(read.value)
                                                     : 0xFFFFFFFFU);
    }
    return bits;
}

TEST(Rounding, NineDigitsReadBackExactly) {
    std::mt19937 rng(11);
    std::vector<std::uint32_t> expected;
    std::string text;
    while (expected.size() < 1'000'000) {
        const std::uint32_t bits = rng();
        if ((bits & 0x7F800000U) == 0x7F800000U) {
            continue;  // infinities and NaNs have no digits
        }
        expected.push_back(bits);
        text.append(testing::nine_digits(bits)).push_back(' ');
    }
    const auto got = read_all(text, expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        ASSERT_EQ(got[i], expected[i]) << testing::nine_digits(expected[i]);
    }
}

TEST(Rounding, MidpointsGoToTheEvenNeighbour) {
    const testing::MidpointText midpoint;
    std::mt19937 rng(12);
    std::vector<std::uint32_t> expected;
    std::string text;
    while (expected.size() < 1'000'000) {
        const std::uint32_t below = rng() % 0x7F7FFFFFU;  // up to the pair below FLT_MAX
        const bool negative = (rng() & 1U) != 0;
        const std::uint32_t even = (below & 1U) == 0 ? below : below + 1;
        expected.push_back(even | (negative ? 0x80000000U : 0U));
        text.append(midpoint(below, negative)).push_back(' ');
    }
    const auto got = read_all(text, expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        ASSERT_EQ(got[i], expected[i]) << std::hex << expected[i];
    }
}

// Random decimal text aimed at the edges of every conversion path.
class EdgeTokens {
  public:
    explicit EdgeTokens(std::uint32_t seed) : rng_(seed) {}

    std::string next() {
        std::string token = (rng_() % 4 == 0) ? "-" : "";
        std::int64_t exponent = 0;
        switch (rng_() % 4) {
            case 0: {
                // 7 to 9 digits about 2^24 or 2^25 (the exact single-operation limit), the point
                // anywhere among them or after, and a short exponent.
                const std::uint64_t base =
                    (rng_() % 2 == 0 ? 16777216U : 33554432U) * (rng_() % 3 == 0 ? 10U : 1U);
                std::string digits = std::to_string(base - 4096 + rng_() % 8192);
                digits.insert(rng_() % (digits.size() + 1), 1, '.');
                token.append(digits);
                exponent = static_cast<int>(rng_() % 7) - 3;
                break;
            }
            case 1:
                // Up to 8 digits times powers of ten just inside and outside the exact range.
                token.append(digits(1 + rng_() % 8));
                exponent = static_cast<int>(rng_() % 31) - 15;
                break;
            case 2: {
                // 128 to 200 significant digits, about the kept digits' limit.
                std::string many = digits(128 + rng_() % 73);
                many.insert(1 + rng_() % 40, 1, '.');
                token.append(many);
                exponent = static_cast<int>(rng_() % 81) - 40;
                break;
            }
            default:
                // Integer digits past the 128 kept, brought back towards the range.
                const std::size_t count = 129 + rng_() % 120;
                token.append(digits(count));
                exponent = -static_cast<std::int64_t>(count - 1 - rng_() % 60);
                break;
        }
        token.push_back('e');
        token.append(std::to_string(exponent));
        return token;
    }

  private:
    std::string digits(std::size_t count) {
        std::string text(1, static_cast<char>('1' + rng_() % 9));
        while (text.size() < count) {
            // Long runs of zeros and nines reach the ties and near-ties that uniform digits
            // never do.
            const char digit = rng_() % 4 == 0 ? static_cast<char>('0' + rng_() % 10)
                                               : (rng_() % 2 == 0 ? '0' : '9');
            text.append(1 + rng_() % 12, digit);
        }
        text.resize(count);
        return text;
    }

    std::mt19937 rng_;
};

// glibc's strtof is correctly rounded in the C locale, and shares no code with the reader.
TEST(Rounding, AgreesWithStrtofAtEveryPathsEdges) {
#ifndef __GLIBC__
    GTEST_SKIP() << "the reference, strtof, is known correctly rounded only in glibc";
#endif
    EdgeTokens tokens(2026);
    std::vector<std::string> texts;
    std::string text;
    for (int i = 0; i < 100'000; ++i) {
        texts.push_back(tokens.next());
        text.append(texts.back()).push_back(' ');
    }
    const auto got = read_all(text, texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const float expected = std::strtof(texts[i].c_str(), nullptr);
        ASSERT_EQ(got[i], std::bit_cast<std::uint32_t>(expected)) << texts[i];
    }
}

}  // namespace
}  // namespace ratecalc
