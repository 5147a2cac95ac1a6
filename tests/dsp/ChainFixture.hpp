// Small helpers for chain tests: a chain on the heap (it is large), targets set as `run` would
// set them, and blocks of test signals.
#pragma once

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dsp/CorrectionChain.hpp"

namespace kelvane {

constexpr double kTestRate = 48000.0;

inline std::unique_ptr<CorrectionChain> makeChain(double sampleRate = kTestRate)
{
    std::unique_ptr<CorrectionChain> chain(new CorrectionChain());
    initChain(*chain, sampleRate);
    return chain;
}

// Sets a target as the block's parameter snapshot would, and jumps the smoothed value to it,
// so that a test starts from settled controls (the context blend with the context).
inline void setSettled(CorrectionChain& chain, uint32_t index, float value)
{
    chain.controls.target[index] = limitParameter(index, value);
    chain.controls.smoothed[index] = chain.controls.target[index];
    if (index == kRole)
        chain.controls.contextBlend = contextBlendTarget(chain.controls.smoothed[kRole]);
}

inline void setTarget(CorrectionChain& chain, uint32_t index, float value)
{
    chain.controls.target[index] = limitParameter(index, value);
}

inline void runBlock(CorrectionChain& chain, const std::vector<float>& inL, const std::vector<float>& inR,
                     std::vector<float>& outL, std::vector<float>& outR, uint32_t channels = 2)
{
    const float* ins[2] = {inL.data(), inR.data()};
    float* outs[2] = {outL.data(), outR.data()};
    resetBlockMeters(chain);
    processChain(chain, ins, outs, static_cast<uint32_t>(inL.size()), channels);
}

// The first state field in which two chains differ, bit for bit, or "" when they agree. Field by
// field: the records have padding, whose bytes mean nothing. The run's scratch is no state.
inline std::string stateDifference(const CorrectionChain& a, const CorrectionChain& b)
{
#define KELVANE_SAME(field)                                                                                  \
    if (std::memcmp(&a.field, &b.field, sizeof(a.field)) != 0)                                              \
        return #field;
    KELVANE_SAME(sampleRate)
    KELVANE_SAME(controls.target)
    KELVANE_SAME(controls.smoothed)
    KELVANE_SAME(controls.contextBlend)
    KELVANE_SAME(controls.k20)
    KELVANE_SAME(lowEnd.band)
    KELVANE_SAME(lowEnd.fullPower)
    KELVANE_SAME(lowEnd.lowPower)
    KELVANE_SAME(lowEnd.reductionDb)
    KELVANE_SAME(lowEnd.k)
    KELVANE_SAME(sibilance.split)
    KELVANE_SAME(sibilance.envelope)
    KELVANE_SAME(sibilance.levelEnvelope)
    KELVANE_SAME(sibilance.reductionDb)
    KELVANE_SAME(sibilance.k)
    KELVANE_SAME(glue.envelope)
    KELVANE_SAME(glue.reductionDb)
    KELVANE_SAME(glue.k)
    KELVANE_SAME(punch.fast)
    KELVANE_SAME(punch.slow)
    KELVANE_SAME(punch.k)
    KELVANE_SAME(bells.resonance)
    KELVANE_SAME(bells.presence)
    KELVANE_SAME(bells.designCounter)
    KELVANE_SAME(bells.sampleRate)
    KELVANE_SAME(depth.line)
    KELVANE_SAME(depth.position)
    KELVANE_SAME(depth.tapDelay)
    KELVANE_SAME(output.inputPower)
    KELVANE_SAME(output.outputPower)
    KELVANE_SAME(output.matchGain)
    KELVANE_SAME(output.samplesSinceReset)
    KELVANE_SAME(output.wetAmount)
    KELVANE_SAME(output.beforeFade)
    KELVANE_SAME(output.k)
    KELVANE_SAME(listen.low)
    KELVANE_SAME(listen.high)
    KELVANE_SAME(listen.fade)
    KELVANE_SAME(listen.sampleRate)
    KELVANE_SAME(listen.fadeCoefficient)
    KELVANE_SAME(meters.inPeakDb)
    KELVANE_SAME(meters.outPeakDb)
    KELVANE_SAME(meters.reductionDb)
    KELVANE_SAME(meters.essReductionDb)
#undef KELVANE_SAME
    return "";
}

inline void expectSameState(const CorrectionChain& a, const CorrectionChain& b)
{
    EXPECT_EQ(stateDifference(a, b), "") << "the chains differ in this field";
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
