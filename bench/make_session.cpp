// Writes a repeatable session of well-formed passes for the benchmarks: make_session PASSES SEED.
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

namespace {

// A non-zero number in plain, decimal or exponent form, with either sign.
std::string number(std::mt19937_64& rng) {
    // The longest text is nine characters, such as "-9.999e-4", so nothing is cut off.
    char text[64];
    const char* sign = rng() % 4 == 0 ? "-" : "";
    const auto whole = static_cast<unsigned>(rng() % 999 + 1);
    switch (rng() % 3) {
        case 0:
            std::snprintf(text, sizeof text, "%s%u", sign, whole);
            break;
        case 1:
            std::snprintf(text, sizeof text, "%s%u.%02u", sign, whole % 100,
                          static_cast<unsigned>(rng() % 100));
            break;
        default:
            // The exponent runs from -4 to 4: a draw of 0 gives e-4, a draw of 8 gives e4.
            std::snprintf(text, sizeof text, "%s%u.%ue%d", sign, whole % 10,
                          static_cast<unsigned>(rng() % 1000), static_cast<int>(rng() % 9) - 4);
            break;
    }
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_session PASSES SEED\n");
        return 2;
    }
    const long passes = std::strtol(argv[1], nullptr, 10);
    // The standard fixes this engine's sequence, so a seed gives the same draws with any library.
    std::mt19937_64 rng(std::strtoull(argv[2], nullptr, 10));
    std::string out;
    for (long i = 0; i < passes; ++i) {
        // Of ten equally likely kinds, 0 to 4 choose part 1, 5 to 8 part 2, and 9 another part.
        const auto kind = rng() % 10;
        if (kind < 5) {
            out += "1\n" + number(rng) + "\n" + number(rng) + "\n";
        } else if (kind < 9) {
            out += "2\n" + number(rng) + "\n" + number(rng) + "\n" + number(rng) + "\n";
        } else {
            // The dialogue asks for no quantities after these parts, so the answer must follow
            // directly.
            static const char* const kOtherParts[] = {"0\n", "3\n", "-1\n", "7\n", "12\n"};
            out += kOtherParts[rng() % 5];
        }
        // Only the last pass answers n, because that ends the dialogue.
        out += i + 1 < passes ? "y\n" : "n\n";
        // Writing out past 1 MiB keeps memory bounded however many passes are asked for.
        if (out.size() > (1 << 20)) {
            std::fwrite(out.data(), 1, out.size(), stdout);
            out.clear();
        }
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}
