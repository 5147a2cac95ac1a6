// The extended diagnosis's transform alone, at the sizes the rates give it (16384 at 44.1 and
// 48 kHz, 32768 at 96 kHz) and the ends of its range, on noise copied in before each transform
// as the scan windows a frame into its arrays.
#include <algorithm>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "findings/Fft.hpp"

namespace {

void BM_ExtendedFft(benchmark::State& state)
{
    const uint32_t n = static_cast<uint32_t>(state.range(0));
    const kelvanetool::Fft fft(n);
    std::mt19937 random(7);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    std::vector<float> sourceRe(n), sourceIm(n), re(n), im(n);
    for (uint32_t i = 0; i < n; ++i) {
        sourceRe[i] = uniform(random);
        sourceIm[i] = uniform(random);
    }
    for (auto _ : state) {
        std::copy(sourceRe.begin(), sourceRe.end(), re.begin());
        std::copy(sourceIm.begin(), sourceIm.end(), im.begin());
        fft.forwardToReversed(re.data(), im.data());
        benchmark::DoNotOptimize(re.data());
        benchmark::DoNotOptimize(im.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * n);
}
BENCHMARK(BM_ExtendedFft)->Arg(4096)->Arg(16384)->Arg(32768)->Arg(131072);

} // namespace

BENCHMARK_MAIN();
