// The correction chain on 512-frame stereo blocks at 48 kHz:
//   default settings, every stage active with parameters moving, and silence after a loud signal;
//   every stage on with white noise, with input at the level of denormal numbers, and with noise
//   fading to silence, each with flush-to-zero set as the modules set it ("guarded") and without.
// Reported per frame, with the real-time factor (audio seconds processed per second of one core).
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "dsp/CorrectionChain.hpp"
#include "dsp/DenormalGuard.hpp"

using namespace kelvane;

namespace {

constexpr double kRate = 48000.0;
constexpr uint32_t kBlock = 512;

struct Signal {
    std::vector<float> left, right;
    explicit Signal(size_t frames, bool silent) : left(frames), right(frames)
    {
        if (silent)
            return;
        for (size_t i = 0; i < frames; ++i) {
            const double t = static_cast<double>(i) / kRate;
            left[i] = static_cast<float>(0.5 * std::sin(6.283185307179586 * 97.0 * t) + 0.2 * std::sin(6.283185307179586 * 6100.0 * t));
            right[i] = static_cast<float>(0.4 * std::sin(6.283185307179586 * 131.0 * t) + 0.25 * std::sin(6.283185307179586 * 3300.0 * t));
        }
    }
};

void setAll(CorrectionChain& chain, float phase)
{
    chain.controls.target[kIntensity] = 100.0f;
    chain.controls.target[kLow] = 60.0f + 40.0f * std::sin(phase);
    chain.controls.target[kResonance] = 4.0f + 2.0f * std::sin(phase * 1.3f);
    chain.controls.target[kResHz] = 800.0f + 400.0f * std::sin(phase * 0.7f);
    chain.controls.target[kPresence] = 70.0f;
    chain.controls.target[kEss] = 80.0f;
    chain.controls.target[kGlue] = 90.0f;
    chain.controls.target[kDepth] = 50.0f + 30.0f * std::sin(phase);
    chain.controls.target[kWidth] = 120.0f;
    chain.controls.target[kPunch] = 60.0f * std::sin(phase * 2.0f);
    chain.controls.target[kColor] = 40.0f;
    chain.controls.target[kOutput] = -3.0f + 2.0f * std::sin(phase);
    chain.controls.target[kMix] = 90.0f;
    chain.controls.target[kListen] = std::sin(phase * 0.5f) > 0.0f ? 1.0f : 0.0f;
    chain.controls.target[kListenHz] = 1000.0f + 500.0f * std::sin(phase);
}

void runBlocks(benchmark::State& state, CorrectionChain& chain, const Signal& signal, bool moving, bool guarded = false)
{
    std::vector<float> outL(kBlock), outR(kBlock);
    float* outs[2] = {outL.data(), outR.data()};
    size_t pos = 0;
    float phase = 0.0f;
    for (auto _ : state) {
        if (moving) {
            phase += 0.05f;
            setAll(chain, phase);
        }
        const float* ins[2] = {signal.left.data() + pos, signal.right.data() + pos};
        resetBlockMeters(chain);
        if (guarded) {
            const ScopedFlushDenormals flushDenormals;
            processChain(chain, ins, outs, kBlock, 2);
        } else {
            processChain(chain, ins, outs, kBlock, 2);
        }
        benchmark::DoNotOptimize(outL.data());
        pos = (pos + kBlock) % (signal.left.size() - kBlock);
    }
    const double frames = static_cast<double>(state.iterations()) * kBlock;
    state.SetItemsProcessed(static_cast<int64_t>(frames));
    state.counters["ns_per_frame"] = benchmark::Counter(frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["x_realtime"] = benchmark::Counter(frames / kRate, benchmark::Counter::kIsRate);
}

void BM_ChainDefaults(benchmark::State& state)
{
    std::unique_ptr<CorrectionChain> chain(new CorrectionChain());
    initChain(*chain, kRate);
    Signal signal(kRate * 4, false);
    runBlocks(state, *chain, signal, false);
}

void BM_ChainEveryStageMoving(benchmark::State& state)
{
    std::unique_ptr<CorrectionChain> chain(new CorrectionChain());
    initChain(*chain, kRate);
    setAll(*chain, 0.0f);
    Signal signal(kRate * 4, false);
    runBlocks(state, *chain, signal, true);
}

// Every stage active, the controls standing still (a mix bus without automation).
void BM_ChainEveryStageSettled(benchmark::State& state)
{
    std::unique_ptr<CorrectionChain> chain(new CorrectionChain());
    initChain(*chain, kRate);
    setAll(*chain, 0.3f);
    chain->controls.target[kListen] = 0.0f;
    Signal signal(kRate * 4, false);
    runBlocks(state, *chain, signal, false);
}

void BM_ChainSilenceAfterLoud(benchmark::State& state)
{
    std::unique_ptr<CorrectionChain> chain(new CorrectionChain());
    initChain(*chain, kRate);
    setAll(*chain, 0.0f);
    Signal loud(kRate * 2, false);
    std::vector<float> outL(loud.left.size()), outR(loud.left.size());
    const float* ins[2] = {loud.left.data(), loud.right.data()};
    float* outs[2] = {outL.data(), outR.data()};
    processChain(*chain, ins, outs, static_cast<uint32_t>(loud.left.size()), 2);
    Signal silence(kRate * 4, true);
    runBlocks(state, *chain, silence, false);
}

// Noise at three levels, every stage on and settled: ordinary white noise (uniform, +-0.5), noise
// at the level of 32-bit denormal numbers (uniform below the smallest normal number, as a
// plug-in validator feeds it), and white noise fading to silence at 300 dB a second after a
// second at full level (in 32-bit it passes the denormal range and ends in zeros).
enum class Level { Normal, Denormal, Fading };

Signal noise(Level level)
{
    const size_t frames = static_cast<size_t>(kRate * 4);
    Signal s(frames, true);
    uint32_t state = 12345;
    for (size_t i = 0; i < frames; ++i) {
        for (std::vector<float>* channel : {&s.left, &s.right}) {
            state = state * 1664525u + 1013904223u;
            const double u = static_cast<double>(state) / 4294967296.0 - 0.5; // -0.5 to 0.5
            const double t = static_cast<double>(i) / kRate;
            switch (level) {
            case Level::Normal: (*channel)[i] = static_cast<float>(u); break;
            case Level::Denormal: (*channel)[i] = static_cast<float>(2.0 * u * std::numeric_limits<float>::min()); break;
            case Level::Fading: (*channel)[i] = static_cast<float>(u * std::pow(10.0, -300.0 * std::max(t - 1.0, 0.0) / 20.0)); break;
            }
        }
    }
    return s;
}

void BM_ChainNoise(benchmark::State& state, Level level)
{
    std::unique_ptr<CorrectionChain> chain(new CorrectionChain());
    initChain(*chain, kRate);
    setAll(*chain, 0.3f);
    chain->controls.target[kListen] = 0.0f;
    std::memcpy(chain->controls.smoothed, chain->controls.target, sizeof(chain->controls.smoothed));
    const Signal signal = noise(level);
    runBlocks(state, *chain, signal, false, state.range(0) != 0);
}

} // namespace

BENCHMARK(BM_ChainDefaults);
BENCHMARK(BM_ChainEveryStageMoving);
BENCHMARK(BM_ChainEveryStageSettled);
BENCHMARK(BM_ChainSilenceAfterLoud);
BENCHMARK_CAPTURE(BM_ChainNoise, WhiteNoise, Level::Normal)->ArgName("guarded")->Arg(1)->Arg(0);
BENCHMARK_CAPTURE(BM_ChainNoise, DenormalInput, Level::Denormal)->ArgName("guarded")->Arg(1)->Arg(0);
BENCHMARK_CAPTURE(BM_ChainNoise, FadeToSilence, Level::Fading)->ArgName("guarded")->Arg(1)->Arg(0);
BENCHMARK_MAIN();
