// Micro-benchmarks: numbers read per second and rates formatted per second.
#include <benchmark/benchmark.h>

#include <cstring>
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

void read_reals(benchmark::State& state) {
    LoopInput in("12.5\n-0.0369\n6.61e3\n250\n.75\n8.15\n1e-3\n-42\n");
    NullOutput out;
    static ratecalc::Writer writer(out);
    static ratecalc::Reader reader(in, writer);
    for (auto _ : state) {
        benchmark::DoNotOptimize(reader.read_real().value);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(read_reals);

void read_ints(benchmark::State& state) {
    LoopInput in("1\n2\n3\n-1\n2\n1\n");
    NullOutput out;
    static ratecalc::Writer writer(out);
    static ratecalc::Reader reader(in, writer);
    for (auto _ : state) {
        benchmark::DoNotOptimize(reader.read_int().value);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(read_ints);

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

void rate_part2(benchmark::State& state) {
    float c = 6.61e3F;
    float t = 0.0369F;
    float nx = 8.15F;
    for (auto _ : state) {
        benchmark::DoNotOptimize(c);
        benchmark::DoNotOptimize(ratecalc::rate_part2(c, t, nx));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(rate_part2);

void rate_part2_exact(benchmark::State& state) {
    float c = 6.61e3F;
    float t = 0.0369F;
    float nx = 8.15F;
    for (auto _ : state) {
        benchmark::DoNotOptimize(c);
        benchmark::DoNotOptimize(ratecalc::rate_part2_exact(c, t, nx));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(rate_part2_exact);

}  // namespace

BENCHMARK_MAIN();
