// Block processing of the correction chain:
// - an empty block touches nothing but the meters; a freshly built chain equals one reset at 48 kHz;
// - input sanitising (non-finite as 0, limited to +-32) and the input meter;
// - control smoothing: 20 ms one-pole per sample, and how long a context step stays in context 2;
// - after a reset the output starts dry and fades to the processed signal in a few milliseconds.
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "dsp/ChainFixture.hpp"

using namespace kelvane;

namespace {

TEST(CorrectionChain, ConstructionEqualsAResetAt48k)
{
    auto built = makeChain(48000.0);
    auto reset = makeChain(44100.0);
    resetChain(*reset, 48000.0);
    expectSameState(*built, *reset);
    const uint32_t taps[4] = {624, 1104, 1776, 2544};
    for (int n = 0; n < 4; ++n)
        EXPECT_EQ(built->depth.tapDelay[n], taps[n]);
}

TEST(CorrectionChain, EmptyBlockChangesOnlyTheMeters)
{
    auto chain = makeChain(48000.0);
    std::vector<float> in(256, 0.5f), out(256);
    runBlock(*chain, in, in, out, out);
    auto before = std::unique_ptr<CorrectionChain>(new CorrectionChain(*chain));
    resetBlockMeters(*chain);
    const float* ins[2] = {in.data(), in.data()};
    float* outs[2] = {out.data(), out.data()};
    processChain(*chain, ins, outs, 0, 2);
    EXPECT_EQ(chain->meters.inPeakDb, -90.0f);
    EXPECT_EQ(chain->meters.outPeakDb, -90.0f);
    EXPECT_EQ(chain->meters.reductionDb, 0.0f);
    EXPECT_EQ(chain->meters.essReductionDb, 0.0f);
    resetBlockMeters(*before);
    expectSameState(*chain, *before);
}

TEST(CorrectionChain, InputSanitisingAndMeter)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float in;
        float meterDb;
    };
    const Case cases[] = {{nan, -90.0f}, {inf, -90.0f}, {-inf, -90.0f}, {0.0f, -90.0f},
                          {40.0f, 30.103f}, {-40.0f, 30.103f}, {32.0f, 30.103f}, {1.0f, 0.0f}, {1e-6f, -90.0f}};
    for (const Case& c : cases) {
        auto chain = makeChain(48000.0);
        setTarget(*chain, kMix, 0.0f); // dry: the output shows the sanitised input
        std::vector<float> in(64, c.in), out(64);
        runBlock(*chain, in, in, out, out);
        EXPECT_NEAR(chain->meters.inPeakDb, c.meterDb, 0.01f) << c.in;
        const float expected = std::isfinite(c.in) ? std::max(-32.0f, std::min(32.0f, c.in)) : 0.0f;
        EXPECT_EQ(out[63], expected) << c.in;
    }
}

TEST(CorrectionChain, SmoothingFollowsIn20ms)
{
    auto chain = makeChain(48000.0);
    setTarget(*chain, kInput, 18.0f);
    std::vector<float> in(960, 0.0f), out(960);
    runBlock(*chain, in, in, out, out);
    EXPECT_NEAR(chain->controls.smoothed[kInput], 18.0f * (1.0f - std::exp(-1.0f)), 0.01f);
}

TEST(CorrectionChain, ContextStepCrossesContext2For22ms)
{
    auto chain = makeChain(48000.0);
    setTarget(*chain, kRole, 1.0f);
    resetChain(*chain, 48000.0);
    setTarget(*chain, kRole, 3.0f);
    std::vector<float> in(1, 0.0f), out(1);
    int firstInside = -1, lastInside = -1;
    for (int i = 0; i < 48 * 60; ++i) {
        runBlock(*chain, in, in, out, out);
        const float role = chain->controls.smoothed[kRole];
        if (role > 1.5f && role < 2.5f) {
            if (firstInside < 0)
                firstInside = i;
            lastInside = i;
        }
    }
    EXPECT_NEAR(firstInside / 48.0, 5.75, 0.1);  // 20 ms x ln(4/3)
    EXPECT_NEAR(lastInside / 48.0, 27.7, 0.1);   // 20 ms x ln 4
}

TEST(CorrectionChain, OutputStartsDryAndFadesToProcessed)
{
    auto chain = makeChain(48000.0);
    setTarget(*chain, kOutput, -6.0f);
    resetChain(*chain, 48000.0);
    std::vector<float> in(48 * 30, 0.5f), out(in.size());
    runBlock(*chain, in, in, out, out);
    EXPECT_NEAR(out[0], 0.5f, 0.5f * 0.01f);                        // within 1 % of dry
    const float processed = 0.5f * std::pow(10.0f, -6.0f / 20.0f);
    EXPECT_NEAR(out[48 * 30 - 1], processed, 0.002f);                // faded after 30 ms
    EXPECT_LT(out[48 * 10], 0.5f - 0.8f * (0.5f - processed));       // most of the way by 10 ms
}

} // namespace
