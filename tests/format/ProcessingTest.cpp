// Audio through both modules:
// - blocks of 0, 1, 37 and 4096 frames;
// - NaN, infinities and +-40 at the input give finite output, and the input meter reads
//   about +30.1 dB (the VST3 host sees it limited to the parameter's maximum of 24 dB).
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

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

INSTANTIATE_TEST_SUITE_P(Formats, ProcessingTest, testing::Values("clap", "vst3"),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });

} // namespace
