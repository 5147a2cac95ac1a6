// The accumulated spectrum:
// - the transform, plain and fast, against a direct DFT; both channels in one transform against
//   one transform per channel (band powers within 1e-9 dB, every other figure the same);
// - the band layout, its centres and the bands that receive no bin at 44.1, 48 and 96 kHz,
//   which are exactly the bands that read -150 dB under white noise;
// - when spectrum frames are taken (the first at frame 3071);
// - a 1 kHz sine's resonance at 929.9 Hz, identical channels 3.01 dB above one, nothing above
//   the top frequency, and the fresh snapshot.
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/AnalysisFixture.hpp"
#include "analysis/SnapshotCompare.hpp"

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

// The split-array transform with tabulated twiddles, fed in bit-reversed order, against the same
// direct DFT.
TEST(Spectrum, FastTransformMatchesADirectDft)
{
    std::vector<double> re(kFftSize), im(kFftSize);
    std::vector<std::complex<double>> input(kFftSize);
    uint32_t noise = 17;
    for (uint32_t i = 0; i < kFftSize; ++i) {
        noise = noise * 1664525u + 1013904223u;
        input[i] = {std::cos(0.05 * i) + static_cast<double>(noise) / 4294967296.0 - 0.5, 0.5 * std::sin(0.3 * i)};
        re[bitReversed2048(i)] = input[i].real();
        im[bitReversed2048(i)] = input[i].imag();
    }
    fftSplitBitReversedInput(re.data(), im.data());
    double worst = 0.0;
    for (uint32_t k = 0; k < kFftSize; k += 5) {
        std::complex<double> sum = 0.0;
        for (uint32_t n = 0; n < kFftSize; ++n)
            sum += input[n] * std::polar(1.0, -kTau * k * n / kFftSize);
        worst = std::max(worst, std::abs(sum - std::complex<double>(re[k], im[k])));
    }
    EXPECT_LT(worst, 1e-9);
}

// The plain form of a spectrum frame: one transform per channel, each bin's power added to its
// band. Worked out from the accumulator's ring right after it took a frame.
void addPlainSpectrumFrame(const AnalysisAccumulator& acc, double* bandPower)
{
    std::vector<ComplexValue> buffer(kFftSize);
    for (const float* ring : {acc.ringLeft, acc.ringRight}) {
        for (uint32_t i = 0; i < kFftSize; ++i) {
            const uint32_t pos = (acc.ringPos + i) & (kFftSize - 1);
            buffer[i] = {static_cast<double>(ring[pos]) * static_cast<double>(acc.window[i]), 0.0};
        }
        fftInPlace(buffer.data());
        for (uint32_t k = 1; k < kFftSize / 2; ++k)
            if (acc.binBand[k] >= 0)
                bandPower[acc.binBand[k]] += (buffer[k].re * buffer[k].re + buffer[k].im * buffer[k].im) / 4194304.0;
    }
}

// The accumulator transforms both channels at once; its band powers stay within 1e-9 dB of one
// transform per channel, for stereo, mono, one-sided and partly silent signals at three rates, and
// every figure that does not come from the bands is the same bit for bit.
TEST(Spectrum, BothChannelsInOneTransformMatchThePlainForm)
{
    struct Signal {
        const char* what;
        uint32_t channels;
        std::function<void(uint64_t, double, float&, float&)> sample;
    };
    uint32_t noise = 5;
    auto white = [&noise] {
        noise = noise * 1664525u + 1013904223u;
        return static_cast<float>(noise) / 4294967296.0f - 0.5f;
    };
    const Signal signals[] = {
        {"independent noise and tones", 2,
         [&](uint64_t, double t, float& l, float& r) {
             l = 0.3f * white() + 0.4f * static_cast<float>(std::sin(kTau * 110.0 * t));
             r = 0.2f * white() + 0.3f * static_cast<float>(std::sin(kTau * 2200.0 * t));
         }},
        {"mono", 1, [&](uint64_t, double t, float& l, float& r) { l = r = 0.5f * static_cast<float>(std::sin(kTau * 440.0 * t)) + 0.05f * white(); }},
        {"left only", 2, [&](uint64_t, double, float& l, float& r) { l = 0.4f * white(); r = 0.0f; }},
        {"a tone after silence", 2,
         [&](uint64_t n, double t, float& l, float& r) { l = r = n < 30000 ? 0.0f : 0.25f * static_cast<float>(std::sin(kTau * 1000.0 * t)); }},
    };
    double worstDb = 0.0;
    for (const double rate : {44100.0, 48000.0, 96000.0}) {
        for (const Signal& signal : signals) {
            auto acc = makeAccumulator(rate);
            double plain[kBandCount] = {};
            uint32_t frames = 0;
            for (uint64_t n = 0; n < static_cast<uint64_t>(3.0 * rate); ++n) {
                float l, r;
                signal.sample(n, static_cast<double>(n) / rate, l, r);
                pushFrame(*acc, l, r, signal.channels);
                if (acc->spectrumFrames != frames) {
                    frames = acc->spectrumFrames;
                    addPlainSpectrumFrame(*acc, plain);
                }
            }
            ASSERT_GT(frames, 100u);
            for (uint32_t b = 0; b < kBandCount; ++b) {
                if (plain[b] == 0.0) {
                    EXPECT_EQ(acc->bandPower[b], 0.0) << signal.what << " at " << rate << ", band " << b;
                    continue;
                }
                const double differenceDb = std::fabs(10.0 * std::log10(acc->bandPower[b] / plain[b]));
                worstDb = std::max(worstDb, differenceDb);
                EXPECT_LT(differenceDb, 1e-9) << signal.what << " at " << rate << ", band " << b;
            }
            AnalysisAccumulator& fast = *acc;
            std::unique_ptr<AnalysisAccumulator> slow(new AnalysisAccumulator(fast));
            std::copy(plain, plain + kBandCount, slow->bandPower);
            const AnalysisSnapshot a = buildSnapshot(fast), b = buildSnapshot(*slow);
            AnalysisSnapshot bandsAside = a;
            std::copy(b.bandDb, b.bandDb + kBandCount, bandsAside.bandDb);
            bandsAside.lowShare = b.lowShare;
            bandsAside.highShare = b.highShare;
            bandsAside.resonanceHz = b.resonanceHz;
            bandsAside.resonanceDb = b.resonanceDb;
            EXPECT_EQ(snapshotDifference(bandsAside, b), "") << signal.what << " at " << rate;
            for (uint32_t i = 0; i < kBandCount; ++i)
                EXPECT_NEAR(a.bandDb[i], b.bandDb[i], 1e-5) << signal.what << " at " << rate << ", band " << i; // a float's step
            EXPECT_NEAR(a.lowShare, b.lowShare, 1e-6);
            EXPECT_NEAR(a.highShare, b.highShare, 1e-6);
            EXPECT_EQ(a.resonanceHz, b.resonanceHz) << signal.what << " at " << rate;
            EXPECT_NEAR(a.resonanceDb, b.resonanceDb, 1e-5);
        }
    }
    std::printf("largest band difference: %.3g dB\n", worstDb);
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
