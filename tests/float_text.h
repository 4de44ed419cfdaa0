// Texts of binary32 values for the rounding checks: 9 significant digits, and exact midpoints.
#pragma once

#include <bit>
#include <charconv>
#include <cstdint>
#include <string>
#include <vector>

namespace ratecalc::testing {

// `bits` (finite) with 9 significant digits: enough for every single to read back exactly.
inline std::string nine_digits(std::uint32_t bits) {
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, std::bit_cast<float>(bits),
                                   std::chars_format::scientific, 8)
                         .ptr;
    return {text, end};
}

// The exact decimal expansion of the midpoint between the finite non-negative single `bits`
// and the next one up: (2m + 1) * 2^(e - 1) written as an integer times a power of ten.
class MidpointText {
public:
    MidpointText() {
        // scale_[k + 150] is 5^-k for k < 0 and 2^k for k >= 0, in base 10^9 limbs.
        std::vector<std::uint32_t> power{1};
        for (int k = -1; k >= -150; --k) {
            power = times(power, 5);
            scale_[static_cast<std::size_t>(k + 150)] = power;
        }
        power = {1};
        for (int k = 0; k <= 104; ++k) {
            scale_[static_cast<std::size_t>(k + 150)] = power;
            power = times(power, 2);
        }
    }

    std::string operator()(std::uint32_t bits, bool negative = false) const {
        const std::uint32_t field = (bits >> 23) & 0xFFU;
        const std::uint32_t fraction = bits & 0x7FFFFFU;
        const std::uint64_t m = field == 0 ? fraction : (fraction | 0x800000U);
        const int e = field == 0 ? -149 : static_cast<int>(field) - 150;
        const int k = e - 1;
        const auto digits = times(scale_[static_cast<std::size_t>(k + 150)], 2 * m + 1);
        std::string text;
        if (negative) {
            text.push_back('-');
        }
        text.append(std::to_string(digits.back()));
        for (std::size_t i = digits.size() - 1; i-- > 0;) {
            const std::string limb = std::to_string(digits[i]);
            text.append(9 - limb.size(), '0');
            text.append(limb);
        }
        if (k < 0) {
            text.push_back('e');
            text.append(std::to_string(k));
        }
        return text;
    }

private:
    static std::vector<std::uint32_t> times(const std::vector<std::uint32_t>& value,
                                            std::uint64_t factor) {
        std::vector<std::uint32_t> product;
        product.reserve(value.size() + 2);
        std::uint64_t carry = 0;
        for (const std::uint32_t limb : value) {
            const std::uint64_t t = limb * factor + carry;
            product.push_back(static_cast<std::uint32_t>(t % 1'000'000'000U));
            carry = t / 1'000'000'000U;
        }
        while (carry != 0) {
            product.push_back(static_cast<std::uint32_t>(carry % 1'000'000'000U));
            carry /= 1'000'000'000U;
        }
        return product;
    }

    std::vector<std::uint32_t> scale_[255];
};

}  // namespace ratecalc::testing
