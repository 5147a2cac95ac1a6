// Helpers for analysis tests: an accumulator on the heap (it is large) and signal builders
// that push straight into it.
#pragma once

#include <cmath>
#include <functional>
#include <memory>

#include "analysis/AnalysisRecords.hpp"

namespace kelvane {

constexpr double kTau = 6.283185307179586;

inline std::unique_ptr<AnalysisAccumulator> makeAccumulator(double rate)
{
    std::unique_ptr<AnalysisAccumulator> acc(new AnalysisAccumulator());
    resetAccumulator(*acc, rate);
    return acc;
}

inline double dbToAmplitude(double db)
{
    return std::pow(10.0, db / 20.0);
}

// Pushes `seconds` of a generated signal; `sample(n)` gives the left and right values of frame n.
inline uint64_t pushFor(AnalysisAccumulator& acc, double seconds, const std::function<void(uint64_t, float&, float&)>& sample,
                        uint32_t channels = 2, uint64_t startFrame = 0)
{
    const uint64_t frames = static_cast<uint64_t>(std::llround(seconds * acc.sampleRate));
    for (uint64_t n = 0; n < frames; ++n) {
        float l, r;
        sample(startFrame + n, l, r);
        pushFrame(acc, l, r, channels);
    }
    return startFrame + frames;
}

// A sine in both channels, phase continuous across calls through `startFrame`.
inline uint64_t pushSine(AnalysisAccumulator& acc, double hz, double amplitude, double seconds, uint64_t startFrame = 0,
                         uint32_t channels = 2)
{
    const double rate = acc.sampleRate;
    return pushFor(
        acc, seconds,
        [&](uint64_t n, float& l, float& r) {
            l = r = static_cast<float>(amplitude * std::sin(kTau * hz * static_cast<double>(n) / rate));
        },
        channels, startFrame);
}

} // namespace kelvane
