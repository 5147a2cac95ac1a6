// The resonance of the accumulated spectrum at the usual sample rates, where some low bands
// receive no transform bin:
// - white and pink noise show no resonance that the diagnosis would report, at 44.1 to 192 kHz;
// - a steady sine, and pink noise lifted by a narrow bell, give the same resonance band at 44.1,
//   48 and 96 kHz: the band that holds the frequency;
// - where a band's two neighbours on each side all receive bins, its prominence is the plain
//   formula over bands c-2, c-1, c+1, c+2 bit for bit: for every band at 16 kHz, where all are
//   reached, and for the winner at the higher rates.
#include <cmath>
#include <cstring>
#include <functional>

#include <gtest/gtest.h>

#include "analysis/AnalysisFixture.hpp"
#include "diagnosis/Diagnosis.hpp"

using namespace kelvane;

namespace {

constexpr double kSeconds = 6.5; // enough for the diagnosis to judge
constexpr uint32_t kEveryBand = 0xffffffffu;

// Uniform white noise in -0.5..0.5, the same sequence every run.
struct WhiteNoise {
    uint32_t state = 12345;
    float operator()()
    {
        state = state * 1664525u + 1013904223u;
        return static_cast<float>(state) / 4294967296.0f - 0.5f;
    }
};

// Pink noise: white noise through a sum of one-pole filters that falls 3 dB per octave.
struct PinkNoise {
    WhiteNoise white;
    double b[7] = {};
    float operator()()
    {
        const double w = white();
        b[0] = 0.99886 * b[0] + w * 0.0555179;
        b[1] = 0.99332 * b[1] + w * 0.0750759;
        b[2] = 0.96900 * b[2] + w * 0.1538520;
        b[3] = 0.86650 * b[3] + w * 0.3104856;
        b[4] = 0.55000 * b[4] + w * 0.5329522;
        b[5] = -0.7616 * b[5] - w * 0.0168980;
        const double pink = b[0] + b[1] + b[2] + b[3] + b[4] + b[5] + b[6] + w * 0.5362;
        b[6] = w * 0.115926;
        return static_cast<float>(pink * 0.11);
    }
};

// A peaking bell (direct form I biquad).
struct PeakingBell {
    double b0, b1, b2, a1, a2;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    PeakingBell(double hz, double gainDb, double q, double rate)
    {
        const double a = std::pow(10.0, gainDb / 40.0);
        const double w = kTau * hz / rate;
        const double alpha = std::sin(w) / (2.0 * q);
        const double a0 = 1.0 + alpha / a;
        b0 = (1.0 + alpha * a) / a0;
        b1 = -2.0 * std::cos(w) / a0;
        b2 = (1.0 - alpha * a) / a0;
        a1 = b1;
        a2 = (1.0 - alpha / a) / a0;
    }
    float operator()(double x)
    {
        const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return static_cast<float>(y);
    }
};

using Source = std::function<std::function<float()>(double rate)>;

Source white()
{
    return [](double) { return std::function<float()>(WhiteNoise()); };
}

Source pink()
{
    return [](double) { return std::function<float()>(PinkNoise()); };
}

Source sine(double hz)
{
    return [hz](double rate) {
        uint64_t n = 0;
        return std::function<float()>([=]() mutable { return static_cast<float>(0.25 * std::sin(kTau * hz * static_cast<double>(n++) / rate)); });
    };
}

Source boostedPink(double hz)
{
    return [hz](double rate) {
        PinkNoise noise;
        PeakingBell bell(hz, 12.0, 4.0, rate);
        return std::function<float()>([=]() mutable { return bell(noise()); });
    };
}

AnalysisSnapshot analyse(const Source& source, double rate, double seconds = kSeconds)
{
    auto acc = makeAccumulator(rate);
    std::function<float()> next = source(rate);
    pushFor(*acc, seconds, [&](uint64_t, float& l, float& r) { l = r = next(); });
    return buildSnapshot(*acc);
}

// The band that holds frequency `hz` at `rate`.
uint32_t bandOf(double hz, double rate)
{
    const double band = std::trunc(std::log(hz / 30.0) * 32.0 / std::log(bandTopHz(rate) / 30.0));
    return static_cast<uint32_t>(band);
}

bool reportsResonance(const AnalysisSnapshot& s)
{
    const DiagnosisResult d = buildDiagnosis(s, 0);
    for (uint32_t i = 0; i < d.count; ++i)
        if (std::strcmp(d.findings[i].title, titles::kResonances) == 0)
            return true;
    return false;
}

TEST(Resonance, NoiseShowsNoneThatTheDiagnosisReports)
{
    struct Case {
        const char* what;
        Source source;
    };
    const Case cases[] = {{"white noise", white()}, {"pink noise", pink()}};
    for (const Case& c : cases) {
        for (const double rate : {44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0}) {
            const AnalysisSnapshot s = analyse(c.source, rate);
            ASSERT_TRUE(s.evidence) << c.what << " at " << rate;
            EXPECT_FALSE(reportsResonance(s)) << c.what << " at " << rate << ": " << s.resonanceDb << " dB at "
                                              << s.resonanceHz << " Hz";
            EXPECT_LT(s.resonanceDb, 7.0f) << c.what << " at " << rate; // the finding's threshold
        }
    }
}

// The sines sit well inside their bands: one near a band's edge lands in the band below or above
// depending on where the bins fall at each rate (250 Hz, 9 Hz below the edge at 259 Hz, gives
// band 11 at 96 kHz, where bands 10 and 11 hold one bin each, at 234.4 and 281.25 Hz). The bell
// on noise, though narrower than a band, is found in its band at each rate.
TEST(Resonance, ThePeakIsFoundInTheSameBandAtEveryRate)
{
    struct Case {
        const char* what;
        double hz;
        Source source;
        float leastDb; // how far it stands out at the least
    };
    const Case cases[] = {
        {"sine", 240.0, sine(240.0), 7.0f},
        {"sine", 900.0, sine(900.0), 7.0f},
        {"sine", 3000.0, sine(3000.0), 7.0f},
        {"pink noise, +12 dB bell of Q 4", 250.0, boostedPink(250.0), 2.0f},
        {"pink noise, +12 dB bell of Q 4", 900.0, boostedPink(900.0), 2.0f},
        {"pink noise, +12 dB bell of Q 4", 3000.0, boostedPink(3000.0), 2.0f},
    };
    for (const Case& c : cases) {
        for (const double rate : {44100.0, 48000.0, 96000.0}) {
            SCOPED_TRACE(testing::Message() << c.what << " at " << c.hz << " Hz, " << rate << " Hz rate");
            const AnalysisSnapshot s = analyse(c.source, rate, 3.0);
            EXPECT_EQ(s.resonanceHz, static_cast<float>(bandCentreHz(rate, bandOf(c.hz, rate)))) << s.resonanceDb << " dB";
            EXPECT_GT(s.resonanceDb, c.leastDb);
        }
    }
}

// The resonance as measured against the adjacent bands, whether they are reached or not.
struct Adjacent {
    float hz = 0.0f, db = 0.0f;
};

float adjacentProminence(const AnalysisSnapshot& s, uint32_t c)
{
    return s.bandDb[c] - 0.25f * (((s.bandDb[c - 2] + s.bandDb[c - 1]) + s.bandDb[c + 1]) + s.bandDb[c + 2]);
}

bool qualifies(const AnalysisAccumulator& acc, uint32_t c)
{
    double m = 0.0;
    for (uint32_t b = 0; b < kBandCount; ++b)
        m += acc.bandPower[b];
    return bandCentreHz(acc.sampleRate, c) >= 100.0 && acc.bandPower[c] / m > 0.04;
}

Adjacent adjacentResonance(const AnalysisAccumulator& acc, const AnalysisSnapshot& s)
{
    Adjacent best;
    for (uint32_t c = 2; c <= 29; ++c) {
        const float prominence = adjacentProminence(s, c);
        if (prominence > best.db && qualifies(acc, c)) {
            best.db = prominence;
            best.hz = static_cast<float>(bandCentreHz(acc.sampleRate, c));
        }
    }
    return best;
}

bool adjacentReached(uint32_t reached, uint32_t c)
{
    return c >= 2 && c + 2 < kBandCount && ((reached >> (c - 2)) & 0x1fu) == 0x1fu;
}

TEST(Resonance, WithTheAdjacentBandsReachedTheFormulaIsUnchanged)
{
    const Source sources[] = {pink(), white(), sine(1000.0), boostedPink(700.0), boostedPink(2000.0)};
    for (const Source& source : sources) {
        for (const double rate : {16000.0, 44100.0, 48000.0, 96000.0, 192000.0}) {
            SCOPED_TRACE(testing::Message() << rate << " Hz");
            auto acc = makeAccumulator(rate);
            std::function<float()> next = source(rate);
            pushFor(*acc, 3.0, [&](uint64_t, float& l, float& r) { l = r = next(); });
            const AnalysisSnapshot s = buildSnapshot(*acc);
            const uint32_t reached = reachedBands(rate);
            if (rate == 16000.0) {
                ASSERT_EQ(reached, kEveryBand);
                const Adjacent old = adjacentResonance(*acc, s);
                EXPECT_EQ(std::memcmp(&s.resonanceHz, &old.hz, sizeof(float)), 0);
                EXPECT_EQ(std::memcmp(&s.resonanceDb, &old.db, sizeof(float)), 0);
                continue;
            }
            ASSERT_NE(reached, kEveryBand);
            for (uint32_t c = 2; c <= 29; ++c) {
                if (!adjacentReached(reached, c))
                    continue;
                const float prominence = adjacentProminence(s, c);
                if (s.resonanceHz == static_cast<float>(bandCentreHz(rate, c))) {
                    EXPECT_EQ(std::memcmp(&s.resonanceDb, &prominence, sizeof(float)), 0) << "band " << c;
                } else if (qualifies(*acc, c)) {
                    EXPECT_LE(prominence, s.resonanceDb) << "band " << c; // it competed and lost
                }
            }
        }
    }
}

// Near the low end the nearest reached bands are further away: at 96 kHz band 7 lies between
// the unreached bands 6 and 8, and is measured against bands 2, 5, 9 and 10.
TEST(Resonance, NeighboursSkipTheBandsNoBinReaches)
{
    const uint32_t reached = reachedBands(96000.0);
    ASSERT_EQ(reached & 0x7ffu, 0x7ffu & ~((1u << 0) | (1u << 1) | (1u << 3) | (1u << 4) | (1u << 6) | (1u << 8)));
    // A band of pink noise lifted at band 7's centre stands out against those four.
    const double hz = bandCentreHz(96000.0, 7);
    const AnalysisSnapshot s = analyse(boostedPink(hz), 96000.0, 3.0);
    const float prominence = s.bandDb[7] - 0.25f * (((s.bandDb[2] + s.bandDb[5]) + s.bandDb[9]) + s.bandDb[10]);
    EXPECT_EQ(s.resonanceHz, static_cast<float>(hz));
    EXPECT_EQ(std::memcmp(&s.resonanceDb, &prominence, sizeof(float)), 0) << s.resonanceDb << " against " << prominence;
}

} // namespace
