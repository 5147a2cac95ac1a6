// The analysis accumulator: pushFrame throughput on stereo 48 kHz frames (spectrum frames and
// loudness included), buildSnapshot, and libebur128's integrated loudness over the same frames,
// so the two can be read side by side in one run.
#include <cmath>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>
#include <ebur128.h>

#include "analysis/AnalysisRecords.hpp"

using namespace kelvane;

namespace {

constexpr double kRate = 48000.0;
constexpr size_t kFrames = 48000 * 10;

const std::vector<float>& interleavedSignal()
{
    static const std::vector<float> signal = [] {
        std::vector<float> s(kFrames * 2);
        uint32_t noise = 1;
        for (size_t i = 0; i < kFrames; ++i) {
            noise = noise * 1664525u + 1013904223u;
            const double t = static_cast<double>(i) / kRate;
            const double white = static_cast<double>(noise) / 4294967296.0 - 0.5;
            s[2 * i] = static_cast<float>(0.4 * std::sin(6.283185307179586 * 110.0 * t) + 0.2 * white);
            s[2 * i + 1] = static_cast<float>(0.3 * std::sin(6.283185307179586 * 2200.0 * t) + 0.2 * white);
        }
        return s;
    }();
    return signal;
}

void BM_PushFrame(benchmark::State& state)
{
    const std::vector<float>& s = interleavedSignal();
    std::unique_ptr<AnalysisAccumulator> acc(new AnalysisAccumulator());
    for (auto _ : state) {
        resetAccumulator(*acc, kRate);
        for (size_t i = 0; i < kFrames; ++i)
            pushFrame(*acc, s[2 * i], s[2 * i + 1], 2);
        benchmark::DoNotOptimize(acc->bandPower);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kFrames));
    state.counters["seconds_for_60s_audio"] =
        benchmark::Counter(static_cast<double>(state.iterations() * kFrames) / (60.0 * kRate),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_BuildSnapshot(benchmark::State& state)
{
    const std::vector<float>& s = interleavedSignal();
    std::unique_ptr<AnalysisAccumulator> acc(new AnalysisAccumulator());
    resetAccumulator(*acc, kRate);
    for (size_t i = 0; i < kFrames; ++i)
        pushFrame(*acc, s[2 * i], s[2 * i + 1], 2);
    for (auto _ : state)
        benchmark::DoNotOptimize(buildSnapshot(*acc));
}

void BM_Libebur128Integrated(benchmark::State& state)
{
    const std::vector<float>& s = interleavedSignal();
    for (auto _ : state) {
        ebur128_state* meter = ebur128_init(2, static_cast<unsigned long>(kRate), EBUR128_MODE_I);
        ebur128_add_frames_float(meter, s.data(), kFrames);
        double loudness = 0.0;
        ebur128_loudness_global(meter, &loudness);
        benchmark::DoNotOptimize(loudness);
        ebur128_destroy(&meter);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kFrames));
}

} // namespace

BENCHMARK(BM_PushFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildSnapshot)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Libebur128Integrated)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
