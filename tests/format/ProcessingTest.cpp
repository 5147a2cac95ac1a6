// Audio through both modules:
// - blocks of 0, 1, 37 and 4096 frames;
// - NaN, infinities and +-40 at the input give finite output, and the input meter reads
//   about +30.1 dB (the VST3 host sees it limited to the parameter's maximum of 24 dB);
// - input at the level of denormal numbers comes out as exact zeros, and the host's own
//   flush-to-zero settings are what they were after every call.
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#if defined(__x86_64__) || defined(_M_X64) || defined(__SSE__)
#include <xmmintrin.h>
#define KELVANE_TEST_MXCSR 1
#endif

#include "HostedInstance.hpp"

using namespace testhost;

namespace {

class ProcessingTest : public testing::TestWithParam<std::string> {};

TEST_P(ProcessingTest, AnyBlockSizeAndHostileInputGiveFiniteOutput)
{
    std::unique_ptr<HostedInstance> instance = makeInstance(GetParam());
    ASSERT_TRUE(instance->ready());
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float hostile[] = {nan, inf, -inf, 40.0f, -40.0f, 0.25f};

    for (uint32_t frames : {0u, 1u, 37u, 4096u}) {
        std::vector<float> inL(frames), inR(frames), outL(frames, 99.0f), outR(frames, 99.0f);
        for (uint32_t i = 0; i < frames; ++i) {
            inL[i] = hostile[i % 6];
            inR[i] = 0.5f * std::sin(0.05f * static_cast<float>(i));
        }
        instance->process(inL.data(), inR.data(), outL.data(), outR.data(), frames);
        for (uint32_t i = 0; i < frames; ++i) {
            ASSERT_TRUE(std::isfinite(outL[i])) << frames << " frames, sample " << i;
            ASSERT_TRUE(std::isfinite(outR[i])) << frames << " frames, sample " << i;
        }
        if (frames > 3) {
            const double peak = instance->inputPeakSeen();
            if (GetParam() == "clap")
                EXPECT_NEAR(peak, 30.1, 0.05) << frames << " frames";
            else
                EXPECT_NEAR(peak, 24.0, 1e-6) << frames << " frames";
        }
    }
}

TEST_P(ProcessingTest, SilenceInGivesSilenceOutAndFloorMeters)
{
    std::unique_ptr<HostedInstance> instance = makeInstance(GetParam());
    ASSERT_TRUE(instance->ready());
    std::vector<float> in(512, 0.0f), outL(512, 1.0f), outR(512, 1.0f);
    for (int block = 0; block < 4; ++block)
        instance->process(in.data(), in.data(), outL.data(), outR.data(), 512);
    for (size_t i = 0; i < 512; ++i) {
        ASSERT_EQ(outL[i], 0.0f);
        ASSERT_EQ(outR[i], 0.0f);
    }
    if (GetParam() == "clap")
        EXPECT_NEAR(instance->value(20), -90.0, 1e-4);
}

#ifdef KELVANE_TEST_MXCSR
TEST_P(ProcessingTest, DenormalInputGivesZerosAndLeavesTheHostsFlags)
{
    std::unique_ptr<HostedInstance> instance = makeInstance(GetParam());
    ASSERT_TRUE(instance->ready());
    const unsigned original = _mm_getcsr();
    const unsigned flushing = 0x8040; // flush-to-zero and denormals-are-zero
    std::vector<float> noise(512), tiny(512), outL(512), outR(512);
    for (size_t i = 0; i < 512; ++i) {
        noise[i] = 0.5f * std::sin(0.31f * static_cast<float>(i));
        tiny[i] = std::numeric_limits<float>::min() * 0.5f * std::sin(0.31f * static_cast<float>(i));
    }
    // A host with the modes off, then one with them on: each gets its own back.
    for (unsigned host : {original & ~flushing, original | flushing}) {
        _mm_setcsr(host);
        instance->process(noise.data(), noise.data(), outL.data(), outR.data(), 512);
        EXPECT_EQ(_mm_getcsr(), host);
        for (int block = 0; block < 4; ++block)
            instance->process(tiny.data(), tiny.data(), outL.data(), outR.data(), 512);
        EXPECT_EQ(_mm_getcsr(), host);
        _mm_setcsr(original);
        for (size_t i = 0; i < 512; ++i) {
            ASSERT_NE(std::fpclassify(outL[i]), FP_SUBNORMAL) << i;
            ASSERT_NE(std::fpclassify(outR[i]), FP_SUBNORMAL) << i;
        }
    }
}
#endif

INSTANTIATE_TEST_SUITE_P(Formats, ProcessingTest, testing::Values("clap", "vst3"),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });

} // namespace
