// Small helpers for chain tests: a chain on the heap (it is large), targets set as `run` would
// set them, and blocks of test signals.
#pragma once

#include <cmath>
#include <memory>
#include <vector>

#include "dsp/CorrectionChain.hpp"

namespace kelvane {

constexpr double kTestRate = 48000.0;
constexpr double kTwoPi = 6.283185307179586;

inline std::unique_ptr<CorrectionChain> makeChain(double sampleRate = kTestRate)
{
    std::unique_ptr<CorrectionChain> chain(new CorrectionChain());
    initChain(*chain, sampleRate);
    return chain;
}

// Sets a target as the block's parameter snapshot would, and jumps the smoothed value to it,
// so that a test starts from settled controls.
inline void setSettled(CorrectionChain& chain, uint32_t index, float value)
{
    chain.target[index] = limitParameter(index, value);
    chain.smoothed[index] = chain.target[index];
}

inline void setTarget(CorrectionChain& chain, uint32_t index, float value)
{
    chain.target[index] = limitParameter(index, value);
}

inline void runBlock(CorrectionChain& chain, const std::vector<float>& inL, const std::vector<float>& inR,
                     std::vector<float>& outL, std::vector<float>& outR, uint32_t channels = 2)
{
    const float* ins[2] = {inL.data(), inR.data()};
    float* outs[2] = {outL.data(), outR.data()};
    resetBlockMeters(chain);
    processChain(chain, ins, outs, static_cast<uint32_t>(inL.size()), channels);
}

inline std::vector<float> makeSine(double hz, double amplitude, size_t frames, double rate = kTestRate)
{
    std::vector<float> s(frames);
    for (size_t i = 0; i < frames; ++i)
        s[i] = static_cast<float>(amplitude * std::sin(kTwoPi * hz * static_cast<double>(i) / rate));
    return s;
}

inline std::vector<float> makeConstant(float value, size_t frames)
{
    return std::vector<float>(frames, value);
}

inline double rmsOf(const std::vector<float>& s, size_t from, size_t to)
{
    double sum = 0.0;
    for (size_t i = from; i < to; ++i)
        sum += static_cast<double>(s[i]) * s[i];
    return std::sqrt(sum / static_cast<double>(to - from));
}

} // namespace kelvane
