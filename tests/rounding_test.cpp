// Correct rounding of decimal text to binary32, on random samples of the exhaustive checks.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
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

}  // namespace
}  // namespace ratecalc
