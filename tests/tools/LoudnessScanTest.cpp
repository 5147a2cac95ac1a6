// The tool's loudness scan, measured as a meter:
// - the EBU loudness meter test signals it can take (stereo 1 kHz tones at stated levels, the
//   momentary and short-term cases for file-based meters, the true-peak cases), generated here
//   and read within the tolerances given with them, at 44.1, 48 and 96 kHz; the loudness range
//   cases made of tones likewise;
// - the true peak is the interpolator's: the largest point of its four phases over every frame,
//   computed here plainly from the 48 taps written out, whatever the blocks it comes in; the
//   sample peak is the largest sample;
// - what cannot be measured is absent (silence, spans shorter than a window, below the gates) and
//   the curves hold one point per 100 ms, NaN until their window is full, -inf for silence;
// - it agrees with two independent meters, libebur128 and ffmpeg's ebur128 filter, on music-like
//   material (integrated 0.02 LU, loudness range 0.1 LU, true peak 0.05 dB), except the true peak
//   of a hard-clipped broadband master, where every interpolator reads its own value;
// - scanning allocates nothing and takes no lock, curves kept;
// - the multichannel form: on two channels weighted 1 it gives the stereo form's every figure and
//   curve to the bit (the same gating, windows and peaks); EBU Tech 3341's five-channel case
//   (surrounds weighted +1.5 dB) reads -23.0 LUFS, with or without a silent LFE channel; it
//   allocates nothing either.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include <ebur128.h>
#include <gtest/gtest.h>

#include "measure/LoudnessScan.hpp"
#include "support/AllocationCounter.hpp"
#include "tools/ToolRun.hpp"

using namespace kelvanetool;
using tooltest::kTau;

namespace {

using Frames = std::vector<float>; // interleaved stereo; a mono signal has its value in both places

const double kRates[] = {44100.0, 48000.0, 96000.0};

double dbOf(double linear) { return 20.0 * std::log10(linear); }
double linearOf(double db) { return std::pow(10.0, db / 20.0); }

struct Scanned {
    Loudness loudness;
    LoudnessCurves curves;
};

// The scan of a signal, fed in blocks of an odd size that fall anywhere in the 100 ms blocks.
Scanned scanOf(const Frames& f, double rate, uint32_t channels = 2, uint64_t block = 4097)
{
    std::unique_ptr<LoudnessScan> scan(new LoudnessScan);
    ScanSettings settings;
    settings.curves = true;
    settings.expectedFrames = f.size() / 2;
    resetScan(*scan, rate, channels, settings);
    for (uint64_t at = 0; at < f.size() / 2; at += block)
        scanFrames(*scan, f.data() + 2 * at, std::min<uint64_t>(block, f.size() / 2 - at));
    return {scanResult(*scan), takeCurves(*scan)};
}

// ---------------------------------------------------------------------------------------------
// The EBU test signals

constexpr double kSilence = -std::numeric_limits<double>::infinity();

struct Segment {
    double seconds;
    double dbfs; // per-channel peak level; kSilence for none
};

// A 1 kHz sine in phase in both channels, continuous through the level changes.
Frames tones(double rate, const std::vector<Segment>& segments)
{
    Frames f;
    double end = 0.0;
    uint64_t n = 0;
    for (const Segment& s : segments) {
        end += s.seconds;
        const double amplitude = std::isinf(s.dbfs) ? 0.0 : linearOf(s.dbfs);
        for (const uint64_t last = static_cast<uint64_t>(std::llround(end * rate)); n < last; ++n) {
            const float v = static_cast<float>(amplitude * std::sin(kTau * 1000.0 * static_cast<double>(n) / rate));
            f.push_back(v);
            f.push_back(v);
        }
    }
    return f;
}

std::vector<Frames> oneSignal(Frames f)
{
    std::vector<Frames> all;
    all.push_back(std::move(f));
    return all;
}

// Half-cosine fades of `seconds` at both ends.
void taper(Frames& f, double rate, double seconds)
{
    const size_t frames = f.size() / 2, fade = static_cast<size_t>(seconds * rate);
    for (size_t n = 0; n < fade && n < frames; ++n) {
        const float g = static_cast<float>(0.5 - 0.5 * std::cos(kTau * 0.5 * n / fade));
        for (size_t at : {n, frames - 1 - n})
            for (int c = 0; c < 2; ++c)
                f[2 * at + c] *= g;
    }
}

// A stereo sine at `rate` / `divisor` of `amplitude` (fraction of full scale), starting at `phase`
// degrees, 2 s with 10 ms fades.
Frames fractionSine(double rate, double divisor, double amplitude, double phase)
{
    Frames f;
    for (uint64_t n = 0; n < static_cast<uint64_t>(2.0 * rate); ++n) {
        const float v = static_cast<float>(amplitude * std::sin(kTau * n / divisor + phase * kTau / 360.0));
        f.push_back(v);
        f.push_back(v);
    }
    taper(f, rate, 0.01);
    return f;
}

// A sine at rate/6 of amplitude 0.5 with one period at rate/4 of amplitude 1 in the middle, phase
// continuous, made at four times the rate, low-passed there and kept one point in four from
// `offset`.
Frames burstInSine(double rate, int offset)
{
    const double high = 4.0 * rate;
    const size_t length = static_cast<size_t>(high); // 1 s
    std::vector<double> y(length);
    double phase = 0.0;
    // The burst starts on a whole period of the slower sine, so both meet at a zero crossing.
    const size_t burstStart = length / 2 - (length / 2) % 24, burstEnd = burstStart + 16;
    for (size_t n = 0; n < length; ++n) {
        const bool burst = n >= burstStart && n < burstEnd;
        y[n] = (burst ? 1.0 : 0.5) * std::sin(phase);
        phase += kTau / (burst ? 16.0 : 24.0); // rate/4 and rate/6 at four times the rate
    }
    // A Kaiser-windowed sinc passing up to 0.42 of the rate (the two sines), about 100 dB down
    // from half the rate on.
    constexpr int kHalf = 160;
    auto besselI0 = [](double x) {
        double sum = 1.0, term = 1.0;
        for (int k = 1; k < 50; ++k) {
            term *= (x / (2.0 * k)) * (x / (2.0 * k));
            sum += term;
        }
        return sum;
    };
    const double cutoff = 0.46 / 4.0, beta = 10.0;
    std::vector<double> taps(2 * kHalf + 1);
    double gain = 0.0;
    for (int k = -kHalf; k <= kHalf; ++k) {
        const double x = kTau * cutoff * k;
        const double sinc = k == 0 ? 1.0 : std::sin(x) / x;
        const double u = static_cast<double>(k) / kHalf;
        taps[k + kHalf] = sinc * besselI0(beta * std::sqrt(1.0 - u * u)) / besselI0(beta);
        gain += taps[k + kHalf];
    }
    Frames f;
    for (size_t n = static_cast<size_t>(offset); n < length; n += 4) {
        double v = 0.0;
        for (int k = -kHalf; k <= kHalf; ++k) {
            const long at = static_cast<long>(n) - k;
            if (at >= 0 && at < static_cast<long>(length))
                v += taps[k + kHalf] * y[static_cast<size_t>(at)];
        }
        f.push_back(static_cast<float>(v / gain));
        f.push_back(static_cast<float>(v / gain));
    }
    taper(f, rate, 0.01);
    return f;
}

enum class Figure {
    Integrated,
    MaxMomentary,
    MaxShortTerm,
    EveryMomentary, // every momentary window ending at `from` seconds or later
    EveryShortTerm,
    Range,
    TruePeak,
};

const char* const kFigureNames[] = {"I", "max M", "max S", "every M", "every S", "LRA", "TP"};

struct Expected {
    Figure figure;
    double value, below, above; // accepted from value - below to value + above
    double from = 0.0;
};

struct EbuCase {
    const char* name;
    std::function<std::vector<Frames>(double rate)> signals; // one, or one file per segment
    std::vector<Expected> expected;
};

std::vector<Expected> within(double lufs, std::initializer_list<Figure> figures, double tolerance = 0.1)
{
    std::vector<Expected> e;
    for (const Figure f : figures)
        e.push_back({f, lufs, tolerance, tolerance});
    return e;
}

Expected truePeakOf(double dbtp) { return {Figure::TruePeak, dbtp, 0.4, 0.2}; }

const std::vector<EbuCase>& ebuCases()
{
    static const std::vector<EbuCase> cases = {
        {"3341-1", [](double r) { return oneSignal(tones(r, {{20.0, -23.0}})); },
         {{Figure::Integrated, -23.0, 0.1, 0.1}, {Figure::EveryMomentary, -23.0, 0.1, 0.1, 0.4}, {Figure::EveryShortTerm, -23.0, 0.1, 0.1, 3.0}}},
        {"3341-2", [](double r) { return oneSignal(tones(r, {{20.0, -33.0}})); },
         {{Figure::Integrated, -33.0, 0.1, 0.1}, {Figure::EveryMomentary, -33.0, 0.1, 0.1, 0.4}, {Figure::EveryShortTerm, -33.0, 0.1, 0.1, 3.0}}},
        {"3341-3", [](double r) { return oneSignal(tones(r, {{10.0, -36.0}, {60.0, -23.0}, {10.0, -36.0}})); },
         within(-23.0, {Figure::Integrated})},
        {"3341-4", [](double r) { return oneSignal(tones(r, {{10.0, -72.0}, {10.0, -36.0}, {60.0, -23.0}, {10.0, -36.0}, {10.0, -72.0}})); },
         within(-23.0, {Figure::Integrated})},
        {"3341-5", [](double r) { return oneSignal(tones(r, {{20.0, -26.0}, {20.1, -20.0}, {20.0, -26.0}})); },
         within(-23.0, {Figure::Integrated})},
        {"3341-9",
         [](double r) {
             std::vector<Segment> s;
             for (int i = 0; i < 5; ++i)
                 s.insert(s.end(), {{1.34, -20.0}, {1.66, -30.0}});
             return oneSignal(tones(r, s));
         },
         {{Figure::EveryShortTerm, -23.0, 0.1, 0.1, 3.0}}},
        {"3341-10 (file-based)",
         [](double r) {
             std::vector<Frames> all;
             for (int i = 0; i < 20; ++i)
                 all.push_back(tones(r, {{i * 0.15, kSilence}, {3.0, -23.0}, {1.0, kSilence}}));
             return all;
         },
         within(-23.0, {Figure::MaxShortTerm})},
        {"3341-12",
         [](double r) {
             std::vector<Segment> s;
             for (int i = 0; i < 25; ++i)
                 s.insert(s.end(), {{0.18, -20.0}, {0.22, -30.0}});
             return oneSignal(tones(r, s));
         },
         {{Figure::EveryMomentary, -23.0, 0.1, 0.1, 1.0}}},
        {"3341-13 (file-based)",
         [](double r) {
             std::vector<Frames> all;
             for (int i = 0; i < 20; ++i)
                 all.push_back(tones(r, {{i * 0.02, kSilence}, {0.4, -23.0}, {1.0, kSilence}}));
             return all;
         },
         within(-23.0, {Figure::MaxMomentary})},
        {"3341-15", [](double r) { return oneSignal(fractionSine(r, 4.0, 0.5, 0.0)); }, {truePeakOf(-6.0)}},
        {"3341-16", [](double r) { return oneSignal(fractionSine(r, 4.0, 0.5, 45.0)); }, {truePeakOf(-6.0)}},
        {"3341-17", [](double r) { return oneSignal(fractionSine(r, 6.0, 0.5, 60.0)); }, {truePeakOf(-6.0)}},
        {"3341-18", [](double r) { return oneSignal(fractionSine(r, 8.0, 0.5, 67.5)); }, {truePeakOf(-6.0)}},
        {"3341-19", [](double r) { return oneSignal(fractionSine(r, 4.0, 1.41, 45.0)); }, {truePeakOf(3.0)}},
        {"3341-20", [](double r) { return oneSignal(burstInSine(r, 0)); }, {truePeakOf(0.0)}},
        {"3341-21", [](double r) { return oneSignal(burstInSine(r, 1)); }, {truePeakOf(0.0)}},
        {"3341-22", [](double r) { return oneSignal(burstInSine(r, 2)); }, {truePeakOf(0.0)}},
        {"3341-23", [](double r) { return oneSignal(burstInSine(r, 3)); }, {truePeakOf(0.0)}},
        {"3342-1", [](double r) { return oneSignal(tones(r, {{20.0, -20.0}, {20.0, -30.0}})); }, {{Figure::Range, 10.0, 1.0, 1.0}}},
        {"3342-2", [](double r) { return oneSignal(tones(r, {{20.0, -20.0}, {20.0, -15.0}})); }, {{Figure::Range, 5.0, 1.0, 1.0}}},
        {"3342-3", [](double r) { return oneSignal(tones(r, {{20.0, -40.0}, {20.0, -20.0}})); }, {{Figure::Range, 20.0, 1.0, 1.0}}},
        {"3342-4",
         [](double r) { return oneSignal(tones(r, {{20.0, -50.0}, {20.0, -35.0}, {20.0, -20.0}, {20.0, -35.0}, {20.0, -50.0}})); },
         {{Figure::Range, 15.0, 1.0, 1.0}}},
    };
    return cases;
}

// The values a figure takes in a scan (several for a whole curve); none when it is absent.
std::vector<double> valuesOf(const Expected& e, const Scanned& s)
{
    const Loudness& l = s.loudness;
    std::vector<double> v;
    auto add = [&](const std::optional<double>& value) {
        if (value)
            v.push_back(*value);
    };
    auto every = [&](const std::vector<float>& curve) {
        for (size_t i = 0; i < curve.size(); ++i)
            if ((i + 1) * LoudnessCurves::kStepSeconds >= e.from - 1e-9)
                v.push_back(curve[i]);
    };
    switch (e.figure) {
    case Figure::Integrated: add(l.integratedLufs); break;
    case Figure::MaxMomentary: if (l.maxMomentary) v.push_back(l.maxMomentary->lufs); break;
    case Figure::MaxShortTerm: if (l.maxShortTerm) v.push_back(l.maxShortTerm->lufs); break;
    case Figure::EveryMomentary: every(s.curves.momentary); break;
    case Figure::EveryShortTerm: every(s.curves.shortTerm); break;
    case Figure::Range: add(l.loudnessRangeLu); break;
    case Figure::TruePeak: add(l.truePeakDbtp); break;
    }
    return v;
}

class LoudnessScanEbuSignals : public testing::TestWithParam<double> {};

TEST_P(LoudnessScanEbuSignals, WithinTheirTolerances)
{
    const double rate = GetParam();
    for (const EbuCase& c : ebuCases()) {
        const std::vector<Frames> signals = c.signals(rate);
        for (size_t i = 0; i < signals.size(); ++i) {
            const Scanned s = scanOf(signals[i], rate);
            for (const Expected& e : c.expected) {
                const std::vector<double> values = valuesOf(e, s);
                ASSERT_FALSE(values.empty()) << c.name << " signal " << i;
                const auto range = std::minmax_element(values.begin(), values.end());
                EXPECT_GE(*range.first, e.value - e.below) << c.name << " signal " << i << " at " << rate << " Hz";
                EXPECT_LE(*range.second, e.value + e.above) << c.name << " signal " << i << " at " << rate << " Hz";
                if (i == 0 || i + 1 == signals.size())
                    std::printf("[ measure  ] %6.0f Hz %-21s #%-2zu %-7s expected %+6.1f: %+8.3f to %+8.3f\n", rate, c.name, i,
                                kFigureNames[static_cast<int>(e.figure)], e.value, *range.first, *range.second);
            }
        }
    }
}

// The multichannel form over interleaved frames of `channels` channels, weighted, in blocks of an
// odd size.
Scanned scanChannelsOf(const std::vector<float>& frames, uint32_t channels, const std::vector<double>& weights, double rate,
                       uint64_t block = 4097)
{
    std::unique_ptr<LoudnessScan> scan(new LoudnessScan);
    ScanSettings settings;
    settings.curves = true;
    settings.expectedFrames = frames.size() / channels;
    resetScan(*scan, rate, channels, weights.data(), settings);
    const uint64_t total = frames.size() / channels;
    for (uint64_t at = 0; at < total; at += block)
        scanChannels(*scan, frames.data() + channels * at, std::min<uint64_t>(block, total - at));
    return {scanResult(*scan), takeCurves(*scan)};
}

// EBU Tech 3341's case 6: a 1 kHz sine in phase in five channels (L, R, C, Ls, Rs) for 20 s, L
// and R at -28 dBFS, C at -24 dBFS, Ls and Rs at -30 dBFS; the test set's WAVEX form adds a silent
// LFE channel after C.
std::vector<float> ebuCase6(double rate, bool withLfe)
{
    const std::vector<double> levels = withLfe ? std::vector<double>{-28.0, -28.0, -24.0, kSilence, -30.0, -30.0}
                                               : std::vector<double>{-28.0, -28.0, -24.0, -30.0, -30.0};
    std::vector<float> f;
    for (uint64_t n = 0; n < static_cast<uint64_t>(20.0 * rate); ++n) {
        const double v = std::sin(kTau * 1000.0 * static_cast<double>(n) / rate);
        for (const double db : levels)
            f.push_back(static_cast<float>(std::isinf(db) ? 0.0 : linearOf(db) * v));
    }
    return f;
}

TEST_P(LoudnessScanEbuSignals, FiveChannelCase6)
{
    const double rate = GetParam();
    const struct {
        const char* name;
        bool withLfe;
        std::vector<double> weights; // BS.1770's: 1.41 for the surrounds, 0 for LFE
    } forms[] = {{"5.0", false, {1.0, 1.0, 1.0, 1.41, 1.41}}, {"5.1, silent LFE", true, {1.0, 1.0, 1.0, 0.0, 1.41, 1.41}}};
    for (const auto& form : forms) {
        const Loudness l = scanChannelsOf(ebuCase6(rate, form.withLfe), static_cast<uint32_t>(form.weights.size()), form.weights, rate).loudness;
        ASSERT_TRUE(l.integratedLufs && l.truePeakDbtp) << form.name;
        std::printf("[ measure  ] %6.0f Hz 3341-6 (%s) expected -23.0: I %+8.3f, TP %+8.3f\n", rate, form.name, *l.integratedLufs,
                    *l.truePeakDbtp);
        EXPECT_NEAR(*l.integratedLufs, -23.0, 0.1) << form.name << " at " << rate << " Hz";
        // The loudest channel is C, a -24 dBFS sine.
        EXPECT_NEAR(*l.truePeakDbtp, -24.0, 0.05) << form.name << " at " << rate << " Hz";
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, LoudnessScanEbuSignals, testing::ValuesIn(kRates),
                         [](const testing::TestParamInfo<double>& info) { return std::to_string(static_cast<int>(info.param)) + "Hz"; });

// ---------------------------------------------------------------------------------------------
// The interpolator, written out

// The 48 taps, one row per phase (the point a quarter, a half and three quarters of a frame on).
const double kTaps[4][12] = {
    {0.0017089843750, 0.0109863281250, -0.0196533203125, 0.0332031250000, -0.0594482421875, 0.1373291015625,
     0.9721679687500, -0.1022949218750, 0.0476074218750, -0.0266113281250, 0.0148925781250, -0.0083007812500},
    {-0.0291748046875, 0.0292968750000, -0.0517578125000, 0.0891113281250, -0.1665039062500, 0.4650878906250,
     0.7797851562500, -0.2003173828125, 0.1015625000000, -0.0582275390625, 0.0330810546875, -0.0189208984375},
    {-0.0189208984375, 0.0330810546875, -0.0582275390625, 0.1015625000000, -0.2003173828125, 0.7797851562500,
     0.4650878906250, -0.1665039062500, 0.0891113281250, -0.0517578125000, 0.0292968750000, -0.0291748046875},
    {-0.0083007812500, 0.0148925781250, -0.0266113281250, 0.0476074218750, -0.1022949218750, 0.9721679687500,
     0.1373291015625, -0.0594482421875, 0.0332031250000, -0.0196533203125, 0.0109863281250, 0.0017089843750},
};

// The largest sample of the counted channels, in dBFS.
double plainSamplePeak(const Frames& f, uint32_t channels)
{
    double peak = 0.0;
    for (size_t n = 0; n < f.size() / 2; ++n)
        for (uint32_t c = 0; c < channels; ++c)
            peak = std::max(peak, std::fabs(static_cast<double>(f[2 * n + c])));
    return dbOf(peak);
}

// The true peak of a signal in dBTP, plainly: every phase after every frame of every counted
// channel, silence before the first frame, never below the sample peak.
double plainTruePeak(const Frames& f, uint32_t channels)
{
    double peak = 0.0;
    const size_t frames = f.size() / 2;
    for (uint32_t c = 0; c < channels; ++c) {
        for (size_t n = 0; n < frames; ++n) {
            peak = std::max(peak, std::fabs(static_cast<double>(f[2 * n + c])));
            for (const auto& phase : kTaps) {
                double point = 0.0;
                for (size_t k = 0; k < 12 && k <= n; ++k)
                    point += phase[k] * f[2 * (n - k) + c];
                peak = std::max(peak, std::fabs(point));
            }
        }
    }
    return dbOf(peak);
}

// Noise with a level that jumps, so that blocks are and are not skipped as quieter than the peak.
Frames jumpingNoise(double rate, double seconds, uint32_t seed)
{
    Frames f;
    for (size_t n = 0; n < static_cast<size_t>(rate * seconds); ++n) {
        const double level = (n / 3000) % 5 == 0 ? 0.9 : 0.2 + 0.1 * ((n / 7000) % 3);
        for (int c = 0; c < 2; ++c) {
            seed = seed * 1664525u + 1013904223u;
            f.push_back(static_cast<float>(level * (static_cast<double>(seed) / 4294967296.0 - 0.5)));
        }
    }
    return f;
}

TEST(LoudnessScan, TruePeakIsTheInterpolatorsWrittenOut)
{
    struct Case {
        const char* name;
        Frames signal;
        uint32_t channels;
    };
    const Case cases[] = {
        {"jumping noise", jumpingNoise(48000.0, 3.0, 3), 2},
        {"jumping noise, mono", jumpingNoise(48000.0, 3.0, 8), 1},
        {"fs/4 at 45 degrees", fractionSine(48000.0, 4.0, 0.5, 45.0), 2},
        {"a burst in a sine", burstInSine(48000.0, 2), 2},
    };
    for (const Case& c : cases) {
        const double expected = plainTruePeak(c.signal, c.channels);
        for (const uint64_t block : {uint64_t(1), uint64_t(7), uint64_t(4097), uint64_t(1) << 20}) {
            if (block == 1 && c.signal.size() > 200000)
                continue;
            const Scanned s = scanOf(c.signal, 48000.0, c.channels, block);
            ASSERT_TRUE(s.loudness.truePeakDbtp && s.loudness.samplePeakDbfs) << c.name;
            EXPECT_NEAR(*s.loudness.truePeakDbtp, expected, 1e-4) << c.name << ", blocks of " << block;
            EXPECT_EQ(*s.loudness.samplePeakDbfs, plainSamplePeak(c.signal, c.channels)) << c.name;
        }
        // Without the curves, runs that cannot pass the peak are skipped: the same figure.
        std::unique_ptr<LoudnessScan> scan(new LoudnessScan);
        resetScan(*scan, 48000.0, c.channels);
        scanFrames(*scan, c.signal.data(), c.signal.size() / 2);
        EXPECT_EQ(*scanResult(*scan).truePeakDbtp, *scanOf(c.signal, 48000.0, c.channels, c.signal.size() / 2).loudness.truePeakDbtp)
            << c.name;
    }
}

// ---------------------------------------------------------------------------------------------
// What is absent, and the curves

TEST(LoudnessScan, AbsentWhereNothingCanBeMeasured)
{
    struct Case {
        const char* name;
        Frames signal;
        bool integrated, range, truePeak, momentary, shortTerm;
    };
    const Case cases[] = {
        {"digital silence", tones(48000.0, {{5.0, kSilence}}), false, false, false, false, false},
        {"0.3 s of tone", tones(48000.0, {{0.3, -20.0}}), false, false, true, false, false},
        {"2 s of tone", tones(48000.0, {{2.0, -20.0}}), true, false, true, true, false},
        {"5 s at -80 dBFS", tones(48000.0, {{5.0, -80.0}}), false, false, true, true, true},
        {"5 s of tone", tones(48000.0, {{5.0, -20.0}}), true, true, true, true, true},
    };
    for (const Case& c : cases) {
        const Loudness l = scanOf(c.signal, 48000.0).loudness;
        EXPECT_EQ(l.integratedLufs.has_value(), c.integrated) << c.name;
        EXPECT_EQ(l.loudnessRangeLu.has_value(), c.range) << c.name;
        EXPECT_EQ(l.truePeakDbtp.has_value(), c.truePeak) << c.name;
        EXPECT_EQ(l.samplePeakDbfs.has_value(), c.truePeak) << c.name;
        EXPECT_EQ(l.maxMomentary.has_value(), c.momentary) << c.name;
        EXPECT_EQ(l.maxShortTerm.has_value(), c.shortTerm) << c.name;
    }
}

TEST(LoudnessScan, CurvesHoldOnePointPer100Ms)
{
    // 1 s of silence, then 4.05 s of a -20 dBFS tone: 50 whole 100 ms blocks.
    const Scanned s = scanOf(tones(48000.0, {{1.0, kSilence}, {4.05, -20.0}}), 48000.0);
    const LoudnessCurves& c = s.curves;
    ASSERT_EQ(c.momentary.size(), 50u);
    ASSERT_EQ(c.shortTerm.size(), 50u);
    ASSERT_EQ(c.truePeak.size(), 50u);
    for (size_t i = 0; i < 50; ++i) {
        const double end = (i + 1) * LoudnessCurves::kStepSeconds;
        if (i < 3) {
            EXPECT_TRUE(std::isnan(c.momentary[i])) << i;
        } else if (end <= 1.0 + 1e-9) {
            EXPECT_EQ(c.momentary[i], -HUGE_VALF) << i;
        } else if (end >= 1.4 - 1e-9) {
            EXPECT_NEAR(c.momentary[i], -20.0, 0.05) << i;
        }
        if (i < 29) {
            EXPECT_TRUE(std::isnan(c.shortTerm[i])) << i;
        } else {
            EXPECT_NEAR(c.shortTerm[i], -20.0 + 10.0 * std::log10(std::min(1.0, (end - 1.0) / 3.0)), 0.05) << i;
        }
        if (end <= 1.0 + 1e-9) {
            EXPECT_EQ(c.truePeak[i], -HUGE_VALF) << i;
        } else if (end >= 1.2 - 1e-9) {
            EXPECT_NEAR(c.truePeak[i], -20.0, 0.05) << i;
        }
    }
}

TEST(LoudnessScan, MultichannelScanningAllocatesNothing)
{
    const Frames stereo = jumpingNoise(48000.0, 10.0, 13);
    std::vector<float> six;
    for (size_t n = 0; n < stereo.size() / 2; ++n)
        for (int c = 0; c < 6; ++c)
            six.push_back(stereo[2 * n + c % 2] * (c == 3 ? 0.5f : 1.0f));
    const double weights[6] = {1.0, 1.0, 1.0, 0.0, 1.41, 1.41};
    std::unique_ptr<LoudnessScan> scan(new LoudnessScan);
    ScanSettings settings;
    settings.curves = true;
    settings.expectedFrames = six.size() / 6;
    resetScan(*scan, 48000.0, 6, weights, settings);
    rtcheck::reset();
    rtcheck::watch(true);
    for (uint64_t at = 0; at < six.size() / 6; at += 4096)
        scanChannels(*scan, six.data() + 6 * at, std::min<uint64_t>(4096, six.size() / 6 - at));
    rtcheck::watch(false);
    EXPECT_EQ(rtcheck::allocations(), 0u);
    EXPECT_EQ(rtcheck::locks(), 0u);
    EXPECT_EQ(takeCurves(*scan).momentary.size(), 100u);
}

TEST(LoudnessScan, ScanningAllocatesNothing)
{
    const Frames f = jumpingNoise(48000.0, 10.0, 11);
    std::unique_ptr<LoudnessScan> scan(new LoudnessScan);
    ScanSettings settings;
    settings.curves = true;
    settings.expectedFrames = f.size() / 2;
    resetScan(*scan, 48000.0, 2, settings);
    rtcheck::reset();
    rtcheck::watch(true);
    for (uint64_t at = 0; at < f.size() / 2; at += 4096)
        scanFrames(*scan, f.data() + 2 * at, std::min<uint64_t>(4096, f.size() / 2 - at));
    rtcheck::watch(false);
    EXPECT_EQ(rtcheck::allocations(), 0u);
    EXPECT_EQ(rtcheck::locks(), 0u);
    EXPECT_EQ(takeCurves(*scan).momentary.size(), 100u);
}

// ---------------------------------------------------------------------------------------------
// Agreement with libebur128 and ffmpeg's ebur128 filter

// Music-like material, made of notes, noise and drums. Its noise falls off above 6 kHz (four
// one-pole low-passes), as a recording's does: far above that, each meter's interpolator reads
// peaks its own way (see the clipped master).
struct Voice {
    uint32_t seed = 1;
    double stages[4] = {};
    double white()
    {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<double>(seed) / 4294967296.0 - 0.5;
    }
    double noise()
    {
        double v = white();
        for (double& s : stages)
            v = s += 0.55 * (v - s);
        return 3.0 * v;
    }
};

// A note with five harmonics, its loudness falling from its start.
double note(double hz, double t, double decay)
{
    if (t < 0.0)
        return 0.0;
    double v = 0.0;
    for (int h = 1; h <= 5; ++h)
        v += std::sin(kTau * hz * h * t) / h;
    return v * std::min(1.0, t / 0.01) * std::exp(-t * decay);
}

// Chords of three notes every 2 s, the voices spread between the channels.
double chords(double t, int channel)
{
    static const double kChords[4][3] = {{220.0, 277.2, 329.6}, {196.0, 246.9, 293.7}, {174.6, 220.0, 261.6}, {196.0, 246.9, 311.1}};
    const int which = static_cast<int>(t / 2.0) % 4;
    const double since = std::fmod(t, 2.0);
    double v = 0.0;
    for (int k = 0; k < 3; ++k)
        v += note(kChords[which][k], since, 0.8) * (channel == 0 ? 1.0 - 0.3 * k : 0.4 + 0.3 * k);
    return 0.2 * v;
}

// Kick, snare and hats at 120 beats a minute.
double drums(double t, int channel, Voice& noise)
{
    const double beat = std::fmod(t, 0.5), bar = std::fmod(t, 2.0), eighth = std::fmod(t, 0.25);
    const double kick = std::exp(-beat * 25.0) * std::sin(kTau * (50.0 + 90.0 * std::exp(-beat * 35.0)) * beat);
    const bool snareBeat = bar >= 0.5 && bar < 1.0 ? true : bar >= 1.5;
    const double snare = snareBeat ? std::exp(-beat * 18.0) * (0.6 * noise.noise() + 0.3 * std::sin(kTau * 185.0 * beat)) : 0.0;
    const double hat = std::exp(-eighth * 80.0) * noise.noise() * (channel == 0 ? 0.5 : 0.8);
    return 0.7 * kick + 0.5 * snare + 0.25 * hat;
}

// Where the meters should agree, they agree within kAgreement; a material where they do not says
// why, with its own tolerances.
struct Tolerances {
    double integrated, range, truePeak;
};
constexpr Tolerances kAgreement = {0.02, 0.1, 0.05};

struct Material {
    const char* name;
    uint32_t rate;
    uint16_t channels;
    double seconds;
    std::function<double(double t, int channel, Voice& noise)> sample;
    double peakDbfs; // the material is scaled to this sample peak
    Tolerances tolerances;
    const char* why;
};

const std::vector<Material>& materials()
{
    static const std::vector<Material> all = {
        {"chords", 48000, 2, 12.0, [](double t, int c, Voice&) { return chords(t, c); }, -1.0, kAgreement, ""},
        {"noise bursts", 48000, 2, 20.0,
         [](double t, int c, Voice& n) {
             // Bursts of 0.3 to 1.8 s at levels 24 dB apart, each dying away, with silence between.
             const double period = 2.1, at = std::fmod(t, period);
             const int which = static_cast<int>(t / period);
             const double length = 0.3 + 0.5 * (which % 4);
             const double level = std::pow(10.0, -(which % 5) * 6.0 / 20.0);
             return at < length ? level * std::exp(-at * 2.0) * n.noise() * (c == 0 ? 1.0 : 0.7) : 0.0;
         },
         -1.0, {0.02, 0.4, 0.05},
         "ffmpeg takes both percentiles of the range one rank lower than the documented algorithm does; "
         "between bursts and silence neighbouring ranks lie far apart"},
        {"drums", 44100, 2, 16.0, [](double t, int c, Voice& n) { return drums(t, c, n); }, -1.0, kAgreement, ""},
        {"mono mix", 48000, 1, 10.0, [](double t, int, Voice& n) { return chords(t, 0) + 0.6 * drums(t, 0, n); }, -1.0,
         kAgreement, ""},
        {"master", 48000, 2, 30.0,
         [](double t, int c, Voice& n) {
             // A quiet opening, then the whole band, gently saturated.
             const double level = t < 8.0 ? 0.35 : 1.0;
             return std::tanh(0.9 * level * (chords(t, c) + drums(t, c, n) + 0.3 * std::sin(kTau * 55.0 * t) + 0.05 * n.noise()));
         },
         -0.5, {0.1, 0.1, 0.05},
         "the opening lies about 10 LU under the rest: a few of its 400 ms blocks are louder than the "
         "relative gate by less than 0.1 LU, and the plug-in's meter, which gates whole 0.1 LU steps, "
         "leaves them out (0.04 LU louder than libebur128)"},
        {"clipped master", 48000, 2, 30.0,
         [](double t, int c, Voice& n) {
             const double v = 8.0 * (chords(t, c) + drums(t, c, n) + 0.3 * std::sin(kTau * 55.0 * t) + 0.05 * n.noise());
             return std::max(-1.0, std::min(1.0, v));
         },
         0.0, {0.02, 0.1, 1.0},
         "hard clipping at full scale puts energy up to the Nyquist frequency, where the interpolators "
         "part: this one's 48 taps fall from 20 kHz (at 48 kHz), libebur128's own filter differs, "
         "ffmpeg's resampler to 192 kHz passes almost the whole band"},
    };
    return all;
}

Frames render(const Material& m)
{
    Voice noise;
    Frames f;
    double peak = 0.0;
    for (size_t n = 0; n < static_cast<size_t>(m.seconds * m.rate); ++n) {
        const double t = static_cast<double>(n) / m.rate;
        for (int c = 0; c < 2; ++c) {
            const double v = c < m.channels ? m.sample(t, c, noise) : f.back();
            peak = std::max(peak, std::fabs(v));
            f.push_back(static_cast<float>(v));
        }
    }
    const float gain = static_cast<float>(linearOf(m.peakDbfs) / peak);
    for (float& v : f)
        v = std::max(-1.0f, std::min(1.0f, v * gain));
    return f;
}

struct Figures {
    double integrated = NAN, range = NAN, truePeak = NAN, maxMomentary = NAN, maxShortTerm = NAN;
    double rangeAsDocumented = NAN; // libebur128's short-term windows every 100 ms, the documented algorithm
};

// The loudness range as the EBU documents compute it: the windows' values sorted, no counting steps.
double documentedRange(const std::vector<double>& shortTerm)
{
    std::vector<double> gated;
    double power = 0.0;
    for (const double v : shortTerm)
        if (v >= -70.0) {
            gated.push_back(v);
            power += std::pow(10.0, v / 10.0);
        }
    if (gated.empty())
        return NAN;
    const double gate = 10.0 * std::log10(power / gated.size()) - 20.0;
    std::vector<double> kept;
    for (const double v : gated)
        if (v >= gate)
            kept.push_back(v);
    std::sort(kept.begin(), kept.end());
    const double n = static_cast<double>(kept.size());
    return kept[static_cast<size_t>(std::floor((n - 1) * 0.95 + 0.5))] - kept[static_cast<size_t>(std::floor((n - 1) * 0.10 + 0.5))];
}

Figures libebur128Figures(const Frames& f, uint32_t rate, uint32_t channels)
{
    std::vector<float> native;
    for (size_t n = 0; n < f.size() / 2; ++n)
        for (uint32_t c = 0; c < channels; ++c)
            native.push_back(f[2 * n + c]);
    ebur128_state* s = ebur128_init(channels, rate, EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK |
                                                        EBUR128_MODE_M | EBUR128_MODE_S);
    Figures r;
    r.maxMomentary = r.maxShortTerm = -HUGE_VAL;
    std::vector<double> shortTerm;
    // Asked every 10 ms, as the scan's maxima are.
    const size_t piece = rate / 100, frames = f.size() / 2;
    for (size_t at = 0, count = 1; at + piece <= frames; at += piece, ++count) {
        ebur128_add_frames_float(s, native.data() + at * channels, piece);
        double m = 0.0, st = 0.0;
        if (count >= 40 && ebur128_loudness_momentary(s, &m) == EBUR128_SUCCESS) {
            r.maxMomentary = std::max(r.maxMomentary, m);
        }
        if (count >= 300 && ebur128_loudness_shortterm(s, &st) == EBUR128_SUCCESS) {
            r.maxShortTerm = std::max(r.maxShortTerm, st);
            if (count % 10 == 0)
                shortTerm.push_back(st);
        }
    }
    ebur128_loudness_global(s, &r.integrated);
    ebur128_loudness_range(s, &r.range);
    double peak = 0.0;
    for (uint32_t c = 0; c < channels; ++c) {
        double p = 0.0;
        ebur128_true_peak(s, c, &p);
        peak = std::max(peak, p);
    }
    r.truePeak = dbOf(peak);
    r.rangeAsDocumented = documentedRange(shortTerm);
    ebur128_destroy(&s);
    return r;
}

// ffmpeg's ebur128 filter: integrated loudness, loudness range and true peak from its metadata
// (three decimals; its summary has one), the loudest windows from its log of every 100 ms.
Figures ffmpegFigures(const std::string& path, const std::string& metadata)
{
    const tooltest::ToolRun run = tooltest::runShell("ffmpeg -nostdin -nostats -v verbose -i '" + path +
                                                     "' -af ebur128=peak=true:framelog=verbose:metadata=1,ametadata=mode=print:file='" +
                                                     metadata + "' -f null - 2>&1");
    EXPECT_EQ(run.status, 0) << run.out;
    Figures r;
    r.maxMomentary = r.maxShortTerm = -HUGE_VAL;
    // Its log of every 100 ms is at the verbose level.
    for (size_t at = run.out.find(" M:"); at != std::string::npos; at = run.out.find(" M:", at + 1)) {
        r.maxMomentary = std::max(r.maxMomentary, std::stod(run.out.substr(at + 3)));
        const size_t s = run.out.find(" S:", at);
        r.maxShortTerm = std::max(r.maxShortTerm, std::stod(run.out.substr(s + 3)));
    }
    const std::string printed = tooltest::contentsOf(metadata);
    auto last = [&](const std::string& key) {
        const size_t at = printed.rfind("lavfi.r128." + key + "=");
        return at == std::string::npos ? NAN : std::stod(printed.substr(at + key.size() + 12));
    };
    r.integrated = last("I");
    r.range = last("LRA");
    r.truePeak = dbOf(last("true_peak"));
    return r;
}

class LoudnessScanAgreement : public tooltest::ToolFiles {};

TEST_F(LoudnessScanAgreement, WithLibebur128AndFfmpegOnMusicLikeMaterial)
{
    std::printf("[ measure  ] %-15s %-9s %8s %8s %8s | %6s %6s %6s %6s | %7s %7s %7s | %7s %7s | %7s %7s\n", "material", "",
                "I scan", "libebur", "ffmpeg", "LRA", "doc", "libebur", "ffmpeg", "TP scan", "libebur", "ffmpeg", "M scan", "libebur",
                "S scan", "libebur");
    for (const Material& m : materials()) {
        const Frames f = render(m);
        const std::string path = write(std::string(m.name) + ".wav",
                                       tooltest::floatWav(m.channels == 2 ? f : [&] {
                                           Frames mono;
                                           for (size_t n = 0; n < f.size(); n += 2)
                                               mono.push_back(f[n]);
                                           return mono;
                                       }(), m.rate, m.channels));
        const Loudness scan = scanOf(f, m.rate, m.channels).loudness;
        const Figures lib = libebur128Figures(f, m.rate, m.channels);
        const Figures ff = ffmpegFigures(path, file(std::string(m.name) + ".txt"));
        ASSERT_TRUE(scan.integratedLufs && scan.loudnessRangeLu && scan.truePeakDbtp && scan.maxMomentary && scan.maxShortTerm) << m.name;
        std::printf("[ measure  ] %-15s %5u/%u %8.3f %8.3f %8.3f | %6.2f %6.2f %6.2f %6.2f | %+7.3f %+7.3f %+7.3f | %7.3f %7.3f | %7.3f %7.3f\n",
                    m.name, m.rate, m.channels, *scan.integratedLufs, lib.integrated, ff.integrated, *scan.loudnessRangeLu,
                    lib.rangeAsDocumented, lib.range, ff.range, *scan.truePeakDbtp, lib.truePeak, ff.truePeak,
                    scan.maxMomentary->lufs, lib.maxMomentary, scan.maxShortTerm->lufs, lib.maxShortTerm);

        const Tolerances& t = m.tolerances;
        EXPECT_NEAR(*scan.integratedLufs, lib.integrated, t.integrated) << m.name << ": " << m.why;
        EXPECT_NEAR(*scan.integratedLufs, ff.integrated, t.integrated) << m.name << ": " << m.why;
        // libebur128's own range takes a short-term window every second only; the documented
        // algorithm over its windows every 100 ms is the one to agree with.
        EXPECT_NEAR(*scan.loudnessRangeLu, lib.rangeAsDocumented, kAgreement.range) << m.name;
        EXPECT_NEAR(*scan.loudnessRangeLu, ff.range, t.range) << m.name << ": " << m.why;
        EXPECT_NEAR(*scan.truePeakDbtp, lib.truePeak, t.truePeak) << m.name << ": " << m.why;
        EXPECT_NEAR(*scan.truePeakDbtp, ff.truePeak, t.truePeak) << m.name << ": " << m.why;
        EXPECT_NEAR(scan.maxMomentary->lufs, lib.maxMomentary, 0.02) << m.name;
        EXPECT_NEAR(scan.maxShortTerm->lufs, lib.maxShortTerm, 0.02) << m.name;
        // ffmpeg's windows end every 100 ms only (and its log has one decimal): the scan's, every
        // 10 ms, are at least as loud.
        ASSERT_TRUE(std::isfinite(ff.maxMomentary) && std::isfinite(ff.maxShortTerm)) << m.name;
        EXPECT_GE(scan.maxMomentary->lufs, ff.maxMomentary - 0.05) << m.name;
        EXPECT_GE(scan.maxShortTerm->lufs, ff.maxShortTerm - 0.05) << m.name;
    }
}

// The same bits, NaN and infinities included.
bool sameBits(const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

TEST(LoudnessScan, MultichannelFormOfTwoChannelsIsTheStereoFormToTheBit)
{
    for (const Material& m : materials()) {
        if (m.channels != 2)
            continue;
        const Frames f = render(m);
        for (const uint64_t block : {uint64_t(4097), uint64_t(1) << 20}) {
            const Scanned stereo = scanOf(f, m.rate, 2, block);
            const Scanned weighted = scanChannelsOf(f, 2, {1.0, 1.0}, m.rate, block);
            const Loudness& a = stereo.loudness;
            const Loudness& b = weighted.loudness;
            ASSERT_TRUE(a.integratedLufs && a.maxMomentary && a.maxShortTerm) << m.name;
            EXPECT_EQ(a.integratedLufs, b.integratedLufs) << m.name;
            EXPECT_EQ(a.loudnessRangeLu, b.loudnessRangeLu) << m.name;
            EXPECT_EQ(a.truePeakDbtp, b.truePeakDbtp) << m.name;
            EXPECT_EQ(a.samplePeakDbfs, b.samplePeakDbfs) << m.name;
            EXPECT_EQ(a.dcOffsetDbfs, b.dcOffsetDbfs) << m.name;
            ASSERT_TRUE(b.maxMomentary && b.maxShortTerm) << m.name;
            EXPECT_EQ(a.maxMomentary->lufs, b.maxMomentary->lufs) << m.name;
            EXPECT_EQ(a.maxMomentary->endSeconds, b.maxMomentary->endSeconds) << m.name;
            EXPECT_EQ(a.maxShortTerm->lufs, b.maxShortTerm->lufs) << m.name;
            EXPECT_EQ(a.maxShortTerm->endSeconds, b.maxShortTerm->endSeconds) << m.name;
            EXPECT_TRUE(sameBits(stereo.curves.momentary, weighted.curves.momentary)) << m.name;
            EXPECT_TRUE(sameBits(stereo.curves.shortTerm, weighted.curves.shortTerm)) << m.name;
            EXPECT_TRUE(sameBits(stereo.curves.truePeak, weighted.curves.truePeak)) << m.name;
        }
    }
}

} // namespace
