// Level and stereo statistics of a snapshot, and the evidence rule at its edges:
// silence, square waves, one-channel signals, identical and inverted channels.
#include <cmath>

#include <gtest/gtest.h>

#include "analysis/AnalysisFixture.hpp"

using namespace kelvane;

namespace {

struct LevelCase {
    const char* what;
    float (*left)(uint64_t);
    float (*right)(uint64_t);
    float rmsDb, peakDb, crestDb, correlation;
    bool balancePositiveLarge;
    float balanceDb;
};

float silence(uint64_t) { return 0.0f; }
float square(uint64_t n) { return (n / 100) % 2 ? 1.0f : -1.0f; }
float negSquare(uint64_t n) { return -square(n); }
float sine(uint64_t n) { return static_cast<float>(0.5 * std::sin(kTau * 440.0 * n / 48000.0)); }
float negSine(uint64_t n) { return -sine(n); }

TEST(Levels, StatisticsOfSimpleSignals)
{
    const LevelCase cases[] = {
        {"silence", silence, silence, -90.0f, -90.0f, 0.0f, 1.0f, false, 0.0f},
        {"square in both", square, square, 0.0f, 0.0f, 0.0f, 1.0f, false, 0.0f},
        {"square in the left only", square, silence, -3.0103f, 0.0f, 3.0103f, 0.0f, true, 0.0f},
        {"inverted polarity", sine, negSine, -9.0309f, -6.0206f, 3.0103f, -1.0f, false, 0.0f},
        {"identical sines", sine, sine, -9.0309f, -6.0206f, 3.0103f, 1.0f, false, 0.0f},
        {"square against its inverse", square, negSquare, 0.0f, 0.0f, 0.0f, -1.0f, false, 0.0f},
    };
    for (const LevelCase& c : cases) {
        auto acc = makeAccumulator(48000.0);
        pushFor(*acc, 2.0, [&](uint64_t n, float& l, float& r) {
            l = c.left(n);
            r = c.right(n);
        });
        const AnalysisSnapshot s = buildSnapshot(*acc);
        EXPECT_NEAR(s.rmsDb, c.rmsDb, 0.001) << c.what;
        EXPECT_NEAR(s.peakDb, c.peakDb, 0.01) << c.what;
        EXPECT_NEAR(s.crestDb, c.crestDb, 0.01) << c.what;
        EXPECT_NEAR(s.correlation, c.correlation, 1e-6) << c.what;
        if (c.balancePositiveLarge)
            EXPECT_GT(s.balanceDb, 100.0f) << c.what;
        else
            EXPECT_NEAR(s.balanceDb, c.balanceDb, 1e-4) << c.what;
    }
}

TEST(Levels, NonFiniteSamplesCountAsZero)
{
    auto acc = makeAccumulator(48000.0);
    pushFrame(*acc, std::nanf(""), 0.5f, 2);
    pushFrame(*acc, INFINITY, -INFINITY, 2);
    const AnalysisSnapshot s = buildSnapshot(*acc);
    EXPECT_NEAR(s.peakDb, -6.0206f, 1e-3);
    EXPECT_TRUE(std::isfinite(s.rmsDb));
}

TEST(Levels, EvidenceRuleAtItsEdges)
{
    struct Case {
        double seconds;
        double dbfs;
        bool evidence;
    };
    for (const Case c : {Case{6.0, -20.0, true}, Case{5.99, -20.0, false}, Case{8.0, -58.0, false}, Case{8.0, -50.0, true}}) {
        auto acc = makeAccumulator(48000.0);
        pushSine(*acc, 300.0, dbToAmplitude(c.dbfs + 3.0103), c.seconds); // sine RMS = dbfs
        EXPECT_EQ(buildSnapshot(*acc).evidence, c.evidence) << c.seconds << " s at " << c.dbfs;
    }
    // The rule itself on constructed snapshots: all three conditions, strict on the RMS.
    AnalysisSnapshot s = emptySnapshot();
    s.spectrumFrames = 12;
    s.rmsDb = -54.9f;
    s.seconds = 6.0f;
    EXPECT_TRUE(hasEvidence(s));
    s.rmsDb = -55.0f;
    EXPECT_FALSE(hasEvidence(s));
    s.rmsDb = -20.0f;
    s.spectrumFrames = 11;
    EXPECT_FALSE(hasEvidence(s));
    s.spectrumFrames = 12;
    s.seconds = 5.99f;
    EXPECT_FALSE(hasEvidence(s));
}

} // namespace
