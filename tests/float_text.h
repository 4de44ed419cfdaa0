// Texts of binary32 values for the rounding checks: 9 significant digits, and exact midpoints.
#pragma once

#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <string>

namespace ratecalc::testing {

// Writes `bits` (finite) with 9 significant digits, enough for every single to read back
// exactly; returns the end of the text.
inline char* write_nine_digits(std::uint32_t bits, char* out) {
    return std::to_chars(out, out + 32, std::bit_cast<float>(bits), std::chars_format::scientific,
                         8)
        .ptr;
}

inline std::string nine_digits(std::uint32_t bits) {
    char text[32];
    return {text, write_nine_digits(bits, text)};
}

// The exact decimal expansion of the midpoint between the finite non-negative single `bits`
// and the next one up: (2m + 1) * 2^(e - 1), written as an integer times a power of ten.
class MidpointText {
  public:
    // At most 160 bytes: 5^150 * 2^25 has 113 digits.
    static constexpr std::size_t kMaxText = 160;

    MidpointText() {
        // scale_[k + 150] is 5^-k for k < 0 and 2^k for k >= 0.
        Big power{{1}, 1};
        for (int k = -1; k >= -150; --k) {
            power = times(power, 5);
            scale_[static_cast<std::size_t>(k + 150)] = power;
        }
        power = Big{{1}, 1};
        for (int k = 0; k <= 104; ++k) {
            scale_[static_cast<std::size_t>(k + 150)] = power;
            power = times(power, 2);
        }
    }

    // Writes the text at `out` and returns its end.
    char* write(std::uint32_t bits, bool negative, char* out) const {
        const std::uint32_t field = (bits >> 23) & 0xFFU;
        const std::uint32_t fraction = bits & 0x7FFFFFU;
        const std::uint64_t m = field == 0 ? fraction : (fraction | 0x800000U);
        const int e = field == 0 ? -149 : static_cast<int>(field) - 150;
        const int k = e - 1;
        const Big digits = times(scale_[static_cast<std::size_t>(k + 150)], 2 * m + 1);
        if (negative) {
            *out++ = '-';
        }
        out = std::to_chars(out, out + 10, digits.limbs[digits.size - 1]).ptr;
        for (std::size_t i = digits.size - 1; i-- > 0;) {
            std::uint32_t limb = digits.limbs[i];
            for (int d = 8; d >= 0; --d) {
                out[d] = static_cast<char>('0' + limb % 10);
                limb /= 10;
            }
            out += 9;
        }
        if (k < 0) {
            *out++ = 'e';
            out = std::to_chars(out, out + 8, k).ptr;
        }
        return out;
    }

    std::string operator()(std::uint32_t bits, bool negative = false) const {
        char text[kMaxText];
        return {text, write(bits, negative, text)};
    }

  private:
    // Base 10^9 limbs, least significant first.
    struct Big {
        std::array<std::uint32_t, 16> limbs;
        std::size_t size;
    };

    static Big times(const Big& value, std::uint64_t factor) {
        Big product{{}, 0};
        std::uint64_t carry = 0;
        for (std::size_t i = 0; i < value.size; ++i) {
            const std::uint64_t t = value.limbs[i] * factor + carry;
            product.limbs[product.size++] = static_cast<std::uint32_t>(t % 1'000'000'000U);
            carry = t / 1'000'000'000U;
        }
        while (carry != 0) {
            product.limbs[product.size++] = static_cast<std::uint32_t>(carry % 1'000'000'000U);
            carry /= 1'000'000'000U;
        }
        return product;
    }

    std::array<Big, 255> scale_{};
};

}  // namespace ratecalc::testing
