// The render's true-peak limiter at 48 kHz on music-like content (a bass, a pad, noise and drums)
// in the tool's way, blocks of interleaved stereo frames limited in place:
//   content the limiter is reducing (peaks 4 dB over a -1 dBTP ceiling, most frames reduced), and
//   the same content 6 dB under the ceiling (gain exactly 1 throughout).
// Reported per stereo frame, with the real-time factor; `reduced_share` is the share of frames whose
// gain was below 1. Each block is copied in before it is limited (about 1 % of the time).
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "MusicLikeSignal.hpp"
#include "render/TruePeakLimiter.hpp"

using namespace kelvanetool;

namespace {

constexpr double kRate = 48000.0;
constexpr size_t kBlock = 4096;

// Ten seconds, interleaved stereo, its largest sample at `peak`.
std::vector<float> music(double peak)
{
    return benchsignal::musicLike(10.0, peak);
}

void runBlocks(benchmark::State& state, double peakDb)
{
    const std::vector<float> source = music(std::pow(10.0, peakDb / 20.0));
    std::unique_ptr<TruePeakLimiter> limiter(new TruePeakLimiter);
    setupTruePeakLimiter(*limiter, kRate, -1.0);
    std::vector<float> block(2 * kBlock);
    size_t at = 0;
    for (auto _ : state) {
        std::memcpy(block.data(), source.data() + 2 * at, block.size() * sizeof(float));
        computeTruePeakLimiter(*limiter, block.data(), kBlock);
        benchmark::DoNotOptimize(block.data());
        at = (at + kBlock) % (source.size() / 2 - kBlock);
    }
    const double frames = static_cast<double>(state.iterations()) * kBlock;
    state.SetItemsProcessed(static_cast<int64_t>(frames));
    state.counters["ns_per_frame"] = benchmark::Counter(frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["x_realtime"] = benchmark::Counter(frames / kRate, benchmark::Counter::kIsRate);
    state.counters["reduced_share"] = static_cast<double>(limiter->reducedFrames) / frames;
}

void BM_LimiterReducing(benchmark::State& state) { runBlocks(state, 3.0); }
void BM_LimiterPassing(benchmark::State& state) { runBlocks(state, -7.0); }

} // namespace

BENCHMARK(BM_LimiterReducing);
BENCHMARK(BM_LimiterPassing);
BENCHMARK_MAIN();
