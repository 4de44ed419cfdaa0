// Micro-benchmarks: numbers read per second and rates formatted per second.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "calc.h"
#include "console_io.h"

namespace {

// Serves the same text again and again, without end.
class LoopInput final : public ratecalc::Input {
  public:
    explicit LoopInput(std::string text) : text_(std::move(text)) {}
    std::ptrdiff_t read(char* data, std::size_t size) override {
        const std::size_t n = std::min(size, text_.size() - offset_);
        std::memcpy(data, text_.data() + offset_, n);
        offset_ = (offset_ + n) % text_.size();
        return static_cast<std::ptrdiff_t>(n);
    }

  private:
    std::string text_;
    std::size_t offset_ = 0;
};

class NullOutput final : public ratecalc::Output {
  public:
    int write(const char*, std::size_t) override { return 0; }
};

// Tokens read per second from `text`, repeated. The reader and writer are owned by each call
// (the benchmark runs this more than once) and kept off the stack, 64 KiB buffers each.
template <class Read>
void read_tokens(benchmark::State& state, const char* text, Read read) {
    LoopInput in(text);
    NullOutput out;
    const auto writer = std::make_unique<ratecalc::Writer>(out);
    const auto reader = std::make_unique<ratecalc::Reader>(in, *writer);
    for (auto _ : state) {
        benchmark::DoNotOptimize(read(*reader));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(read_tokens, reals, "12.5\n-0.0369\n6.61e3\n250\n.75\n8.15\n1e-3\n-42\n",
                  [](ratecalc::Reader& reader) { return reader.read_real().value; });
BENCHMARK_CAPTURE(read_tokens, ints, "1\n2\n3\n-1\n2\n1\n",
                  [](ratecalc::Reader& reader) { return reader.read_int().value; });

void format_rates(benchmark::State& state) {
    std::mt19937 rng(1);
    float values[1024];
    for (float& v : values) {
        v = static_cast<float>(rng() % 2000000) / 997.0F - 1000.0F;
    }
    char text[ratecalc::kRateTextMax];
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(ratecalc::format_rate(values[i++ % 1024], text).size());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(format_rates);

// Part 2 on the path the program takes, and on the portable exact path.
void rate_part2(benchmark::State& state,
                ratecalc::Quantity (*rate)(ratecalc::Quantity, ratecalc::Quantity,
                                           ratecalc::Quantity)) {
    float c = 6.61e3F;
    float t = 0.0369F;
    float nx = 8.15F;
    for (auto _ : state) {
        benchmark::DoNotOptimize(c);
        benchmark::DoNotOptimize(rate(c, t, nx));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(rate_part2, program, ratecalc::rate_part2);
BENCHMARK_CAPTURE(rate_part2, exact, ratecalc::rate_part2_exact);

}  // namespace

BENCHMARK_MAIN();
