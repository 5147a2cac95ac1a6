// The accumulated spectrum:
// - the transform against a direct DFT;
// - the band layout, its centres and the bands that receive no bin at 44.1, 48 and 96 kHz,
//   which are exactly the bands that read -150 dB under white noise;
// - when spectrum frames are taken (the first at frame 3071);
// - a 1 kHz sine's resonance at 929.9 Hz, identical channels 3.01 dB above one, nothing above
//   the top frequency, and the fresh snapshot.
#include <cmath>
#include <complex>
#include <cstring>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/AnalysisFixture.hpp"

using namespace kelvane;

namespace {

TEST(Spectrum, TransformMatchesADirectDft)
{
    std::vector<ComplexValue> buffer(kFftSize);
    std::vector<std::complex<double>> input(kFftSize);
    uint32_t noise = 7;
    for (uint32_t i = 0; i < kFftSize; ++i) {
        noise = noise * 1664525u + 1013904223u;
        const double re = std::sin(0.37 * i) + static_cast<double>(noise) / 4294967296.0 - 0.5;
        const double im = 0.25 * std::cos(0.011 * i * i);
        buffer[i] = {re, im};
        input[i] = {re, im};
    }
    fftInPlace(buffer.data());
    double worst = 0.0;
    for (uint32_t k = 0; k < kFftSize; k += 7) {
        std::complex<double> sum = 0.0;
        for (uint32_t n = 0; n < kFftSize; ++n)
            sum += input[n] * std::polar(1.0, -kTau * k * n / kFftSize);
        worst = std::max(worst, std::abs(sum - std::complex<double>(buffer[k].re, buffer[k].im)));
    }
    EXPECT_LT(worst, 1e-9);
}

std::set<int> bandsWithoutBins(double rate)
{
    auto acc = makeAccumulator(rate);
    std::set<int> empty;
    for (int b = 0; b < 32; ++b)
        empty.insert(b);
    for (uint32_t k = 1; k < kFftSize / 2; ++k)
        if (acc->binBand[k] >= 0)
            empty.erase(acc->binBand[k]);
    return empty;
}

TEST(Spectrum, BandLayout)
{
    EXPECT_EQ(bandsWithoutBins(48000.0), (std::set<int>{0, 1, 3}));
    EXPECT_EQ(bandsWithoutBins(44100.0), (std::set<int>{0, 2, 4}));
    EXPECT_EQ(bandsWithoutBins(96000.0), (std::set<int>{0, 1, 3, 4, 6, 8}));

    const double centres48[] = {33.1, 40.3, 49.0};
    for (int b = 0; b < 3; ++b)
        EXPECT_NEAR(bandCentreHz(48000.0, b), centres48[b], 0.05);
    EXPECT_NEAR(bandCentreHz(48000.0, 30), 11920.4, 0.05);
    EXPECT_NEAR(bandCentreHz(48000.0, 31), 14504.8, 0.05);
    EXPECT_EQ(bandCentreHz(35556.0, 17), bandCentreHz(96000.0, 17)); // same layout from 35,556 Hz up
    EXPECT_NEAR(bandTopHz(32000.0), 14400.0, 1e-9);
    EXPECT_NE(bandCentreHz(32000.0, 20), bandCentreHz(48000.0, 20));
    // Bands 0..8 are centred below 180 Hz and 26..31 above 4500 Hz when the top is 16 kHz.
    EXPECT_LT(bandCentreHz(48000.0, 8), 180.0);
    EXPECT_GT(bandCentreHz(48000.0, 9), 180.0);
    EXPECT_LT(bandCentreHz(48000.0, 25), 4500.0);
    EXPECT_GT(bandCentreHz(48000.0, 26), 4500.0);
}

// The bands no bin reaches are exactly those that read the -150 dB floor under white noise, which
// puts power in every bin; the views leave them out by this mask.
TEST(Spectrum, ReachedBandsAreTheMeasuredOnes)
{
    for (const double rate : {44100.0, 48000.0, 96000.0}) {
        const uint32_t reached = reachedBands(rate);
        for (int b = 0; b < 32; ++b)
            EXPECT_EQ((reached >> b & 1u) == 0, bandsWithoutBins(rate).count(b) == 1) << rate << " Hz, band " << b;
        auto acc = makeAccumulator(rate);
        uint32_t noise = 3;
        pushFor(*acc, 1.0, [&](uint64_t, float& l, float& r) {
            noise = noise * 1664525u + 1013904223u;
            l = r = static_cast<float>(noise) / 4294967296.0f - 0.5f;
        });
        const AnalysisSnapshot s = buildSnapshot(*acc);
        for (int b = 0; b < 32; ++b)
            EXPECT_EQ(s.bandDb[b] == -150.0f, (reached >> b & 1u) == 0) << rate << " Hz, band " << b;
    }
}

TEST(Spectrum, FramesAreTakenFromFrame3071EveryHop)
{
    auto acc = makeAccumulator(48000.0);
    struct Step {
        uint64_t upTo;
        uint32_t frames;
    };
    uint64_t pushed = 0;
    for (const Step s : {Step{3070, 0}, Step{3071, 1}, Step{4094, 1}, Step{4095, 2}, Step{5119, 3}}) {
        for (; pushed < s.upTo; ++pushed)
            pushFrame(*acc, 0.1f, 0.1f, 2);
        EXPECT_EQ(acc->spectrumFrames, s.frames) << s.upTo;
    }
    auto twelve = makeAccumulator(48000.0);
    pushSine(*twelve, 440.0, 0.3, 12.0);
    EXPECT_EQ(twelve->spectrumFrames, 560u);
}

TEST(Spectrum, SineResonanceAndShares)
{
    auto acc = makeAccumulator(48000.0);
    pushSine(*acc, 1000.0, 0.5, 3.0);
    const AnalysisSnapshot s = buildSnapshot(*acc);
    EXPECT_NEAR(s.resonanceHz, 929.9, 0.05);
    EXPECT_GT(s.resonanceDb, 7.0f);
    EXPECT_LT(s.lowShare, 0.001f);
    EXPECT_LT(s.highShare, 0.001f);
    int loudest = 0;
    for (int b = 1; b < 32; ++b)
        if (s.bandDb[b] > s.bandDb[loudest])
            loudest = b;
    EXPECT_NEAR(bandCentreHz(48000.0, loudest), 929.9, 0.05);
}

TEST(Spectrum, BothChannelsAddTheirPower)
{
    auto both = makeAccumulator(48000.0);
    auto leftOnly = makeAccumulator(48000.0);
    for (uint64_t n = 0; n < 48000 * 2; ++n) {
        const float v = static_cast<float>(0.3 * std::sin(kTau * 300.0 * n / 48000.0) + 0.2 * std::sin(kTau * 2500.0 * n / 48000.0));
        pushFrame(*both, v, v, 2);
        pushFrame(*leftOnly, v, 0.0f, 2);
    }
    const AnalysisSnapshot a = buildSnapshot(*both), b = buildSnapshot(*leftOnly);
    for (int band : {16, 25})
        EXPECT_NEAR(a.bandDb[band] - b.bandDb[band], 3.0103, 0.001) << band;
}

TEST(Spectrum, AboveTheTopFrequencyNothingCounts)
{
    auto acc = makeAccumulator(48000.0);
    pushSine(*acc, 18000.0, 0.5, 2.0);
    const AnalysisSnapshot s = buildSnapshot(*acc);
    for (float band : s.bandDb)
        EXPECT_LT(band, -140.0f);
    EXPECT_EQ(s.lowShare, 0.0f);
    EXPECT_EQ(s.highShare, 0.0f);
    EXPECT_EQ(s.resonanceHz, 0.0f);
    EXPECT_EQ(s.resonanceDb, 0.0f);
}

TEST(Spectrum, FreshAccumulatorSnapshot)
{
    auto acc = makeAccumulator(48000.0);
    const AnalysisSnapshot s = buildSnapshot(*acc);
    EXPECT_EQ(s.seconds, 0.0f);
    EXPECT_NEAR(s.rmsDb, -90.0f, 1e-4);
    EXPECT_NEAR(s.peakDb, -90.0f, 1e-4);
    EXPECT_EQ(s.loudnessLufs, -90.0f);
    EXPECT_EQ(s.correlation, 1.0f);
    EXPECT_EQ(s.balanceDb, 0.0f);
    for (float band : s.bandDb)
        EXPECT_EQ(band, -150.0f);
    EXPECT_EQ(s.resonanceHz, 0.0f);
    EXPECT_EQ(s.lowShare, 0.0f);
    EXPECT_EQ(s.highShare, 0.0f);
    EXPECT_EQ(s.sampleRate, 48000.0f);
    EXPECT_FALSE(s.evidence);
}

} // namespace
