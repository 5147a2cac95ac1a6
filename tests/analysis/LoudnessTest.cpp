// Integrated loudness measured against outside references:
// - the EBU Tech 3341 conformance signals 1 to 5 at 48 kHz and 44.1 kHz (within 0.1 LU);
// - the BS.1770 anchors: a full-scale 997 Hz sine in both channels reads 0.0 LUFS, in one
//   channel or in mono -3.01;
// - libebur128 as reference meter on program-like signals at 44.1, 48 and 96 kHz (within 0.1 LU);
// - the gates: under 400 ms nothing is measured, blocks above +10 LUFS land in the top bin, a
//   block that is no number lands in none, and a passage just above the relative gate counts;
// - the meter fed a block of frames at once is the meter fed frame by frame, to the bit.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <ebur128.h>
#include <gtest/gtest.h>

#include "analysis/AnalysisFixture.hpp"

using namespace kelvane;

namespace {

struct Segment {
    double dbfs;
    double seconds;
};

struct Tech3341Case {
    int number;
    std::vector<Segment> segments;
    double expectedLufs;
};

const Tech3341Case kTech3341[] = {
    {1, {{-23, 20}}, -23.0},
    {2, {{-33, 20}}, -33.0},
    {3, {{-36, 10}, {-23, 60}, {-36, 10}}, -23.0},
    {4, {{-72, 10}, {-36, 10}, {-23, 60}, {-36, 10}, {-72, 10}}, -23.0},
    {5, {{-26, 20}, {-20, 20.1}, {-26, 20}}, -23.0},
};

TEST(Loudness, Tech3341ConformanceSignals)
{
    for (double rate : {48000.0, 44100.0}) {
        for (const Tech3341Case& c : kTech3341) {
            auto acc = makeAccumulator(rate);
            uint64_t n = 0;
            for (const Segment& s : c.segments)
                n = pushSine(*acc, 1000.0, dbToAmplitude(s.dbfs), s.seconds, n);
            const float lufs = integratedLoudness(acc->meter);
            EXPECT_NEAR(lufs, c.expectedLufs, 0.1) << "case " << c.number << " at " << rate;
            std::printf("[ measure  ] Tech 3341 case %d at %.0f Hz: %.3f LUFS (error %+.3f LU)\n", c.number, rate, lufs,
                        lufs - c.expectedLufs);
        }
    }
}

TEST(Loudness, Bs1770Anchors)
{
    struct Case {
        const char* what;
        bool rightToo;
        uint32_t channels;
        double expected;
    };
    const Case cases[] = {
        {"both channels", true, 2, 0.0},
        {"left channel only", false, 2, -3.01},
        {"mono", true, 1, -3.01},
    };
    for (const Case& c : cases) {
        auto acc = makeAccumulator(48000.0);
        pushFor(
            *acc, 10.0,
            [&](uint64_t n, float& l, float& r) {
                l = static_cast<float>(std::sin(kTau * 997.0 * static_cast<double>(n) / 48000.0));
                r = c.rightToo ? l : 0.0f;
            },
            c.channels);
        EXPECT_NEAR(integratedLoudness(acc->meter), c.expected, 0.01) << c.what;
    }
}

// A passage just above the relative gate counts, as BS.1770 gates block by block: 10 s at
// -10 dBFS then 10 s at -22.73 dBFS put the gate at -22.78 LUFS, 0.05 LU under the quiet half, and
// the loudness at -12.78 LUFS (worked out by hand from the two levels). Gating whole 0.1 LU bins
// left the quiet half out and read -10.06.
TEST(Loudness, APassageJustAboveTheRelativeGateCounts)
{
    auto acc = makeAccumulator(48000.0);
    pushSine(*acc, 1000.0, dbToAmplitude(-10.0), 10.0);
    pushSine(*acc, 1000.0, dbToAmplitude(-22.73), 10.0);
    const double loud = std::pow(10.0, -1.0), quiet = std::pow(10.0, -2.273);
    EXPECT_NEAR(integratedLoudness(acc->meter), 10.0 * std::log10(0.5 * (loud + quiet)), 0.02);
}

TEST(Loudness, GatesAtTheEdges)
{
    auto shortOne = makeAccumulator(48000.0);
    pushSine(*shortOne, 1000.0, 0.5, 0.39);
    EXPECT_EQ(integratedLoudness(shortOne->meter), -90.0f);
    pushSine(*shortOne, 1000.0, 0.5, 0.02);
    EXPECT_GT(integratedLoudness(shortOne->meter), -20.0f); // the first gating block ended at 400 ms

    auto loud = makeAccumulator(48000.0);
    pushSine(*loud, 1000.0, 4.0, 1.0); // about +12 LUFS
    EXPECT_GT(loud->meter.binCount[kLoudnessBins - 1], 0u);
    EXPECT_NEAR(integratedLoudness(loud->meter), 12.04, 0.05);

    auto quiet = makeAccumulator(48000.0);
    pushSine(*quiet, 1000.0, dbToAmplitude(-75.0), 2.0); // below the absolute gate
    EXPECT_EQ(integratedLoudness(quiet->meter), -90.0f);
}

// At 1 kHz the K-weighting's shelf lies past half the rate and its filters run away, to infinities
// and then to values that are no numbers: such blocks count in no bin (none is ever chosen by a
// value that is no number).
TEST(Loudness, ABlockThatIsNoNumberCountsNowhere)
{
    auto runaway = makeAccumulator(1000.0);
    pushSine(*runaway, 100.0, 0.5, 3.0);
    for (uint32_t j = 0; j < kLoudnessBins; ++j)
        EXPECT_TRUE(std::isfinite(runaway->meter.binEnergy[j])) << "bin " << j;
    EXPECT_TRUE(std::isfinite(integratedLoudness(runaway->meter)));
}

// Program-like material: noise bursts, level steps, a modulated tone and silent gaps.
float programSample(uint64_t n, double rate, int channel, uint32_t& noise)
{
    const double t = static_cast<double>(n) / rate;
    noise = noise * 1664525u + 1013904223u;
    const double white = static_cast<double>(noise) / 4294967296.0 - 0.5;
    const int section = static_cast<int>(t / 2.5) % 6;
    double v = 0.0;
    switch (section) {
    case 0: v = 0.4 * white; break;                                                        // noise
    case 1: v = 0.3 * std::sin(kTau * 220.0 * t) * (0.6 + 0.4 * std::sin(kTau * 3.0 * t)); break; // modulated tone
    case 2: v = 0.0; break;                                                                 // silence
    case 3: v = (std::fmod(t, 0.5) < 0.1 ? 0.8 : 0.05) * white; break;                      // bursts
    case 4: v = 0.05 * std::sin(kTau * (1000.0 + 500.0 * channel) * t); break;              // a quiet step
    default: v = 0.25 * std::sin(kTau * 80.0 * t) + 0.1 * white; break;                     // loud low end
    }
    return static_cast<float>(v);
}

TEST(Loudness, AgreesWithLibebur128)
{
    for (double rate : {44100.0, 48000.0, 96000.0}) {
        for (double seconds : {9.0, 31.0}) {
            auto acc = makeAccumulator(rate);
            ebur128_state* reference = ebur128_init(2, static_cast<unsigned long>(rate), EBUR128_MODE_I);
            ASSERT_NE(reference, nullptr);
            const uint64_t frames = static_cast<uint64_t>(seconds * rate);
            std::vector<float> interleaved;
            interleaved.reserve(8192);
            uint32_t noiseL = 1, noiseR = 99;
            for (uint64_t n = 0; n < frames; ++n) {
                const float l = programSample(n, rate, 0, noiseL);
                const float r = programSample(n, rate, 1, noiseR);
                pushFrame(*acc, l, r, 2);
                interleaved.push_back(l);
                interleaved.push_back(r);
                if (interleaved.size() == 8192 || n + 1 == frames) {
                    ebur128_add_frames_float(reference, interleaved.data(), interleaved.size() / 2);
                    interleaved.clear();
                }
            }
            double expected = 0.0;
            ASSERT_EQ(ebur128_loudness_global(reference, &expected), EBUR128_SUCCESS);
            ebur128_destroy(&reference);
            const float ours = integratedLoudness(acc->meter);
            EXPECT_NEAR(ours, expected, 0.1) << rate << " Hz, " << seconds << " s";
            std::printf("[ measure  ] %.0f Hz, %.0f s program: ours %.3f, libebur128 %.3f LUFS (%+.3f LU)\n", rate,
                        seconds, ours, expected, ours - expected);
        }
    }
}

// Both channels, a mono file, and levels that run into the filters' flush of tiny values; blocks of
// every size, ending anywhere in the 100 ms sub-blocks.
TEST(Loudness, FramesAtOnceAreFramesOneByOne)
{
    std::vector<float> stereo;
    uint32_t noise = 9;
    for (uint32_t n = 0; n < 48000 * 3; ++n) {
        const double t = n / 48000.0;
        const double level = t < 1.0 ? 0.3 : (t < 2.0 ? 1e-24 : 0.0); // loud, then tiny, then silent
        for (int c = 0; c < 2; ++c) {
            noise = noise * 1664525u + 1013904223u;
            stereo.push_back(static_cast<float>(level * (std::sin(6.283185307179586 * (440.0 + 300.0 * c) * t) +
                                                         static_cast<double>(noise) / 4294967296.0 - 0.5)));
        }
    }
    const uint64_t frames = stereo.size() / 2;
    for (const uint32_t channels : {2u, 1u}) {
        std::unique_ptr<LoudnessMeter> one(new LoudnessMeter), block(new LoudnessMeter);
        meterReset(*one, 48000.0);
        meterReset(*block, 48000.0);
        for (uint64_t n = 0; n < frames; ++n)
            meterPush(*one, stereo[2 * n], stereo[2 * n + 1], channels);
        uint64_t size = 1;
        for (uint64_t at = 0; at < frames; at += size, size = size * 3 + 7)
            meterPushFrames(*block, stereo.data() + 2 * at, std::min(size, frames - at), channels);
        EXPECT_EQ(std::memcmp(one.get(), block.get(), sizeof(LoudnessMeter)), 0) << channels << " channels";
        EXPECT_EQ(integratedLoudness(*one), integratedLoudness(*block));
    }
}

} // namespace
