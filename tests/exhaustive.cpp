// Exhaustive rounding checks, opt-in (make exhaustive): every finite single printed with 9
// significant digits reads back exactly, and every midpoint between adjacent finite singles,
// written out in full, reads as the even neighbour. Both signs, split across the cores.
#include <atomic>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "console_io.h"
#include "float_text.h"
#include "memory_streams.h"

namespace {

using ratecalc::testing::MidpointText;

constexpr std::uint64_t kBatch = 1 << 16;

std::atomic<std::uint64_t> failures{0};

void report(const std::string& text, std::uint32_t expected, std::uint32_t got) {
    if (failures.fetch_add(1) < 10) {
        std::printf("FAIL: %s read as %08x, expected %08x\n", text.c_str(), got, expected);
    }
}

// Reads back a batch of texts, one per expected value, and compares bit for bit. `describe`
// writes the text of entry i again for a report.
template <class Describe>
void check_batch(const std::string& input, const std::vector<std::uint32_t>& bits,
                 Describe describe) {
    ratecalc::testing::StringOutput out;
    ratecalc::Writer writer(out);
    ratecalc::testing::ChunkedInput in(input);
    ratecalc::Reader reader(in, writer);
    for (std::size_t i = 0; i < bits.size(); ++i) {
        const ratecalc::RealRead read = reader.read_real();
        const auto got = std::bit_cast<std::uint32_t>(read.value);
        if (read.status != ratecalc::ReadStatus::ok || got != bits[i]) {
            report(describe(i), bits[i], got);
        }
    }
}

// Runs `work(first, last)` over [0, count) in batches on every core.
template <class Work>
double across_cores(std::uint64_t count, Work work) {
    const auto start = std::chrono::steady_clock::now();
    std::atomic<std::uint64_t> next{0};
    std::vector<std::thread> threads;
    const unsigned cores = std::max(1U, std::thread::hardware_concurrency());
    for (unsigned t = 0; t < cores; ++t) {
        threads.emplace_back([&] {
            for (std::uint64_t first; (first = next.fetch_add(kBatch)) < count;) {
                work(first, std::min(count, first + kBatch));
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void round_trip() {
    const double seconds =
        across_cores(std::uint64_t{1} << 32, [](std::uint64_t first, std::uint64_t last) {
            std::string input(kBatch * 32, ' ');
            char* p = input.data();
            std::vector<std::uint32_t> bits;
            for (std::uint64_t b = first; b < last; ++b) {
                const auto value = static_cast<std::uint32_t>(b);
                if ((value & 0x7F800000U) != 0x7F800000U) {
                    p = ratecalc::testing::write_nine_digits(value, p);
                    *p++ = ' ';
                    bits.push_back(value);
                }
            }
            input.resize(static_cast<std::size_t>(p - input.data()));
            check_batch(input, bits,
                        [&](std::size_t i) { return ratecalc::testing::nine_digits(bits[i]); });
        });
    std::printf("9-digit round trip of every finite single: %.0f s, %llu failures\n", seconds,
                static_cast<unsigned long long>(failures.load()));
    // Each check takes many minutes: show its line as soon as it is done.
    std::fflush(stdout);
}

void midpoints() {
    const MidpointText midpoint;
    const std::uint64_t failed_before = failures.load();
    // Pairs from (0, smallest subnormal) up to (below FLT_MAX, FLT_MAX), each sign.
    const std::uint64_t pairs = 0x7F7FFFFFU;
    const double seconds = across_cores(2 * pairs, [&](std::uint64_t first, std::uint64_t last) {
        std::string input(kBatch * MidpointText::kMaxText, ' ');
        char* p = input.data();
        std::vector<std::uint32_t> bits;
        for (std::uint64_t i = first; i < last; ++i) {
            const bool negative = i >= pairs;
            const auto below = static_cast<std::uint32_t>(negative ? i - pairs : i);
            p = midpoint.write(below, negative, p);
            *p++ = ' ';
            bits.push_back(((below & 1U) == 0 ? below : below + 1) | (negative ? 0x80000000U : 0U));
        }
        input.resize(static_cast<std::size_t>(p - input.data()));
        check_batch(input, bits, [&](std::size_t i) {
            const std::uint64_t pair = first + i;
            return pair >= pairs ? midpoint(static_cast<std::uint32_t>(pair - pairs), true)
                                 : midpoint(static_cast<std::uint32_t>(pair), false);
        });
    });
    std::printf("exact midpoints of every adjacent pair, both signs: %.0f s, %llu failures\n",
                seconds, static_cast<unsigned long long>(failures.load() - failed_before));
    std::fflush(stdout);
}

}  // namespace

// With no argument both checks run; "round-trip" or "midpoints" runs one.
int main(int argc, char** argv) {
    const std::string only = argc > 1 ? argv[1] : "";
    if (only.empty() || only == "round-trip") {
        round_trip();
    }
    if (only.empty() || only == "midpoints") {
        midpoints();
    }
    const bool passed = failures.load() == 0;
    std::printf("%d passed, %d failed\n", passed ? 1 : 0, passed ? 0 : 1);
    return passed ? 0 : 1;
}
