// What each stage of the correction chain does to sound, measured on the output:
// - bells: the cut and the presence lift or dip at their centres and away from them, the
//   0.42 x fs limit;
// - settled reductions of the low-end, sibilance and glue stages; transients only on attacks;
// - depth echoes: delays and gains of the four taps, stronger in the backing-vocal context;
// - width, A/B, mix, bypass, level match and the listen band;
// - the meters as defined per block, mono mode, the final finite check;
// - no switch clicks, the working context included: the presence bell glides to its new design
//   and the depth to its new strength.
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "dsp/ChainFixture.hpp"

using namespace kelvane;

namespace {

// Neutral settings with the level match off, so that a stage's own effect is what is measured.
std::unique_ptr<CorrectionChain> neutralChain(double rate = kTestRate)
{
    auto chain = makeChain(rate);
    setSettled(*chain, kMatch, 0.0f);
    setSettled(*chain, kIntensity, 100.0f);
    resetChain(*chain, rate);
    return chain;
}

double gainDb(CorrectionChain& chain, double hz, double rate = kTestRate)
{
    const size_t frames = static_cast<size_t>(rate * 0.6);
    const std::vector<float> in = makeSine(hz, 0.25, frames, rate);
    std::vector<float> outL(frames), outR(frames);
    runBlock(chain, in, in, outL, outR);
    const size_t from = frames - static_cast<size_t>(rate * 0.2);
    return 20.0 * std::log10(rmsOf(outL, from, frames) / rmsOf(in, from, frames));
}

TEST(ChainStages, BellsAtAndAwayFromTheirCentres)
{
    struct Case {
        const char* what;
        double rate;
        float resonance, resHz, presence, role;
        double hz, expectedDb, tolerance;
    };
    const Case cases[] = {
        {"cut at its centre", 48000, 6, 600, 0, 0, 600, -6.0, 0.02},
        {"cut an octave below", 48000, 6, 600, 0, 0, 300, -0.34, 0.02},
        {"presence lift", 48000, 0, 600, 100, 0, 3200, 2.5, 0.02},
        {"presence dip in context 2", 48000, 0, 600, 100, 2, 2800, -2.5, 0.02},
        {"cut limited to 0.42 fs", 16000, 6, 12000, 0, 0, 6720, -6.0, 0.05},
        {"no cut at 0 dB", 48000, 0, 600, 0, 0, 600, 0.0, 0.001},
    };
    for (const Case& c : cases) {
        auto chain = neutralChain(c.rate);
        setSettled(*chain, kResonance, c.resonance);
        setSettled(*chain, kResHz, c.resHz);
        setSettled(*chain, kPresence, c.presence);
        setSettled(*chain, kRole, c.role);
        resetChain(*chain, c.rate); // the design of the settled controls
        EXPECT_NEAR(gainDb(*chain, c.hz, c.rate), c.expectedDb, c.tolerance) << c.what;
    }
}

TEST(ChainStages, SettledReductions)
{
    struct Case {
        const char* what;
        uint32_t control;
        float intensity;
        std::vector<float> signal;
        double (*reduction)(const CorrectionChain&);
        double expectedDb, tolerance;
    };
    const size_t twoSeconds = 96000;
    const Case cases[] = {
        {"low end on a 60 Hz sine", kLow, 100, makeSine(60, 0.5, twoSeconds), [](const CorrectionChain& ch) { return ch.lowEnd.reductionDb; }, 4.0, 0.01},
        {"low end at half intensity", kLow, 50, makeSine(60, 0.5, twoSeconds), [](const CorrectionChain& ch) { return ch.lowEnd.reductionDb; }, 2.0, 0.01},
        {"sibilance on a full-scale 10 kHz sine", kEss, 100, makeSine(10000, 1.0, twoSeconds),
         [](const CorrectionChain& ch) { return ch.sibilance.reductionDb; }, 12.0, 0.3},
        {"glue on a constant 0.4", kGlue, 100, makeConstant(0.4f, twoSeconds), [](const CorrectionChain& ch) { return ch.glue.reductionDb; }, 4.0, 0.01},
        {"glue below the threshold", kGlue, 100, makeConstant(0.125f, twoSeconds), [](const CorrectionChain& ch) { return ch.glue.reductionDb; }, 0.0, 1e-9},
        {"low end on a 2 kHz sine", kLow, 100, makeSine(2000, 0.5, twoSeconds), [](const CorrectionChain& ch) { return ch.lowEnd.reductionDb; }, 0.0, 1e-9},
    };
    for (const Case& c : cases) {
        auto chain = neutralChain();
        setSettled(*chain, kIntensity, c.intensity);
        setSettled(*chain, c.control, 100.0f);
        std::vector<float> outL(c.signal.size()), outR(c.signal.size());
        runBlock(*chain, c.signal, c.signal, outL, outR);
        EXPECT_NEAR(c.reduction(*chain), c.expectedDb, c.tolerance) << c.what;
    }
}

TEST(ChainStages, TransientsActOnAttacksOnly)
{
    // Half a second of silence, then a constant burst: the attack is shaped, the steady part is not.
    std::vector<float> burst(96000, 0.0f);
    for (size_t i = 24000; i < burst.size(); ++i)
        burst[i] = 0.5f;
    struct Case {
        float punch;
        double attackDb;
    };
    for (const Case c : {Case{100.0f, 2.5}, Case{-100.0f, -2.5}, Case{50.0f, 1.25}}) {
        auto chain = neutralChain();
        setSettled(*chain, kPunch, c.punch);
        std::vector<float> outL(burst.size()), outR(burst.size());
        runBlock(*chain, burst, burst, outL, outR);
        double extreme = 0.0;
        for (size_t i = 24000; i < 24000 + 480; ++i) {
            const double db = 20.0 * std::log10(outL[i] / burst[i]);
            if (std::fabs(db) > std::fabs(extreme))
                extreme = db;
        }
        EXPECT_NEAR(extreme, c.attackDb, 0.01) << c.punch;
        EXPECT_NEAR(outL.back(), burst.back(), 1e-6) << "steady part, punch " << c.punch;
    }
}

TEST(ChainStages, DepthEchoesOfAClick)
{
    const uint32_t delays[4] = {624, 1104, 1776, 2544};
    const double weights[4] = {0.24, 0.18, 0.24, 0.18};
    for (float role : {0.0f, 2.0f, 3.0f}) {
        auto chain = neutralChain();
        setSettled(*chain, kDepth, 100.0f);
        setSettled(*chain, kRole, role);
        const double context = static_cast<int>(role) == 2 ? 1.4 : 1.0;
        std::vector<float> silence(4800, 0.0f), click(3000, 0.0f), outL(4800), outR(4800);
        runBlock(*chain, silence, silence, outL, outR); // the wet fade settles
        click[0] = 1.0f;
        runBlock(*chain, click, click, outL, outR);
        EXPECT_NEAR(outL[0], 1.0, 1e-5);
        for (int n = 0; n < 4; ++n)
            EXPECT_NEAR(outL[delays[n]], 0.28 * weights[n] * context, 1e-6) << "tap " << n << " role " << role;
        for (uint32_t i = 1; i < 3000; ++i) {
            bool isTap = false;
            for (uint32_t d : delays)
                isTap = isTap || i == d;
            if (!isTap) {
                ASSERT_EQ(outL[i], 0.0f) << "sample " << i;
            }
        }
    }
}

TEST(ChainStages, WidthZeroGivesIdenticalChannels)
{
    auto chain = neutralChain();
    setSettled(*chain, kWidth, 0.0f);
    const std::vector<float> left = makeSine(440, 0.5, 4800), right = makeSine(330, 0.3, 4800);
    std::vector<float> outL(4800), outR(4800);
    runBlock(*chain, left, right, outL, outR);
    runBlock(*chain, left, right, outL, outR); // after the wet fade that follows a reset
    // The processed pair is mono; only the faint dry remainder of the 32-bit wet share, a few
    // millionths, still tells the channels apart.
    const double dryShare = 1.0 - chain->output.wetAmount;
    ASSERT_LT(dryShare, 1e-5);
    for (size_t i = 0; i < outL.size(); ++i)
        ASSERT_LE(std::fabs(outL[i] - outR[i]), dryShare * std::fabs(left[i] - right[i]) + 1e-7) << i;
}

std::vector<float> variedSignal(size_t frames, double seed)
{
    std::vector<float> s(frames);
    for (size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / kTestRate;
        s[i] = static_cast<float>(0.6 * std::sin(kTwoPi * (110.0 + seed) * t) + 0.3 * std::sin(kTwoPi * 4100.0 * t) +
                                  ((i % 997) == 0 ? 2.0 : 0.0));
    }
    s[frames / 3] = 40.0f; // limited to 32 in the dry signal
    return s;
}

TEST(ChainStages, BeforeGivesTheSanitisedInputBitForBit)
{
    auto chain = neutralChain();
    for (uint32_t index : {kLow, kResonance, kPresence, kEss, kGlue, kDepth, kColor})
        setSettled(*chain, index, 80.0f);
    setSettled(*chain, kBefore, 1.0f);
    const std::vector<float> left = variedSignal(48000, 0), right = variedSignal(48000, 3);
    std::vector<float> outL(48000), outR(48000);
    runBlock(*chain, left, right, outL, outR);
    EXPECT_EQ(chain->output.beforeFade, 1.0f);
    // Snapped after 20 ms x ln 10000, about 0.18 s.
    for (size_t i = 9000; i < left.size(); ++i) {
        ASSERT_EQ(outL[i], std::max(-32.0f, std::min(32.0f, left[i]))) << i;
        ASSERT_EQ(outR[i], std::max(-32.0f, std::min(32.0f, right[i]))) << i;
    }
}

TEST(ChainStages, MixZeroAndBypassLeadToTheDryInput)
{
    for (uint32_t control : {kMix, kBypass}) {
        auto chain = neutralChain();
        setSettled(*chain, kGlue, 100.0f);
        setSettled(*chain, kOutput, -12.0f);
        const std::vector<float> in = makeSine(200, 0.5, 48000);
        std::vector<float> outL(48000), outR(48000);
        runBlock(*chain, in, in, outL, outR); // settled, processed

        // A copy that keeps processing shows the wet signal the switch fades away from.
        auto wetOnly = std::unique_ptr<CorrectionChain>(new CorrectionChain(*chain));
        setTarget(*chain, control, control == kMix ? 0.0f : 1.0f);
        std::vector<float> wetL(48000), wetR(48000);
        runBlock(*chain, in, in, outL, outR);
        runBlock(*wetOnly, in, in, wetL, wetR);
        if (control == kBypass) {
            // The wet share decays with 5 ms: by 1/e after 240 samples, without snapping.
            const size_t at = 240;
            const double share = (outL[at] - in[at]) / static_cast<double>(wetL[at] - in[at]);
            EXPECT_NEAR(share, std::exp(-1.0), 0.01);
        }
        // Bypass fades with 5 ms; mix first follows its 20 ms smoothing, then the same fade.
        const size_t settled = control == kBypass ? 4800 : 24000;
        for (size_t i = settled; i < in.size(); ++i)
            ASSERT_NEAR(outL[i], in[i], 1e-6) << "control " << control << " sample " << i;
    }
}

TEST(ChainStages, LevelMatchIsLimitedAndWaitsHalfASecond)
{
    struct Case {
        float inputDb;
        double settledGain;
    };
    for (const Case c : {Case{-10.0f, 2.0}, Case{10.0f, 0.5}, Case{-3.0f, std::pow(10.0, 3.0 / 20.0)}}) {
        auto chain = neutralChain();
        setSettled(*chain, kMatch, 1.0f);
        setSettled(*chain, kInput, c.inputDb);
        resetChain(*chain, kTestRate);
        const std::vector<float> in = makeSine(500, 0.2, 24000);
        std::vector<float> outL(24000), outR(24000);
        runBlock(*chain, in, in, outL, outR); // the first half second
        EXPECT_EQ(chain->output.matchGain, 1.0) << c.inputDb;
        const std::vector<float> more = makeSine(500, 0.2, 48000 * 6);
        outL.resize(more.size());
        outR.resize(more.size());
        runBlock(*chain, more, more, outL, outR);
        EXPECT_NEAR(chain->output.matchGain, c.settledGain, c.settledGain * 0.01) << c.inputDb;
    }
}

// One-pole low-passes at 0.7 f and 1.4 f on the dry input, computed here independently.
std::vector<double> expectedListenBand(const std::vector<float>& dry, double f, double rate)
{
    std::vector<double> band(dry.size());
    double low = 0.0, high = 0.0;
    const double kLowPass = 1.0 - std::exp(-kTwoPi * f * 0.7 / rate);
    const double kHighPass = 1.0 - std::exp(-kTwoPi * f * 1.4 / rate);
    for (size_t i = 0; i < dry.size(); ++i) {
        low += (dry[i] - low) * kLowPass;
        high += (dry[i] - high) * kHighPass;
        band[i] = high - low;
    }
    return band;
}

TEST(ChainStages, ListenBandAroundTheListenFrequency)
{
    struct Case {
        double rate;
        float listenHz;
        double usedHz;
    };
    for (const Case c : {Case{48000, 1000, 1000}, Case{48000, 16000, 16000}, Case{44100, 16000, 15435},
                         Case{16000, 16000, 5600}}) {
        auto chain = neutralChain(c.rate);
        setSettled(*chain, kListen, 1.0f);
        setSettled(*chain, kListenHz, c.listenHz);
        setSettled(*chain, kGlue, 100.0f); // the processed signal must not leak through
        const size_t frames = static_cast<size_t>(c.rate);
        std::vector<float> in(frames);
        for (size_t i = 0; i < frames; ++i)
            in[i] = static_cast<float>(0.3 * std::sin(kTwoPi * 250.0 * i / c.rate) + 0.3 * std::sin(kTwoPi * 1100.0 * i / c.rate) +
                                       0.2 * std::sin(kTwoPi * 7000.0 * i / c.rate));
        std::vector<float> outL(frames), outR(frames);
        runBlock(*chain, in, in, outL, outR);
        const std::vector<double> band = expectedListenBand(in, c.usedHz, c.rate);
        // The 32-bit wet share settles a few millionths below 1, so the dry input stays that faint.
        for (size_t i = frames / 2; i < frames; ++i)
            ASSERT_NEAR(outL[i], band[i], 2e-5) << c.rate << " " << c.listenHz << " sample " << i;
    }
}

TEST(ChainStages, MetersDescribeTheBlock)
{
    auto chain = neutralChain();
    setSettled(*chain, kGlue, 100.0f);
    setSettled(*chain, kLow, 100.0f);
    setSettled(*chain, kEss, 100.0f);
    const std::vector<float> warm = makeSine(70, 0.9, 24000);
    std::vector<float> outL(24000), outR(24000);
    runBlock(*chain, warm, warm, outL, outR);

    // The same block once whole and once frame by frame, tracking each sample's values.
    std::vector<float> block = makeSine(70, 0.9, 2048), right = makeSine(9000, 0.5, 2048);
    auto copy = std::unique_ptr<CorrectionChain>(new CorrectionChain(*chain));
    std::vector<float> oL(2048), oR(2048);
    runBlock(*chain, block, right, oL, oR);

    float inPeak = -90.0f, outPeak = -90.0f, reduction = 0.0f, ess = 0.0f;
    for (size_t i = 0; i < block.size(); ++i) {
        std::vector<float> l(1, block[i]), r(1, right[i]), ol(1), orr(1);
        runBlock(*copy, l, r, ol, orr);
        inPeak = std::max(inPeak, std::max(20.0f * std::log10(std::fabs(block[i])), 20.0f * std::log10(std::fabs(right[i]))));
        outPeak = std::max(outPeak, std::max(20.0f * std::log10(std::fabs(ol[0])), 20.0f * std::log10(std::fabs(orr[0]))));
        reduction = std::max(reduction, static_cast<float>(copy->glue.reductionDb + copy->lowEnd.reductionDb));
        ess = std::max(ess, static_cast<float>(copy->sibilance.reductionDb));
    }
    EXPECT_NEAR(chain->meters.inPeakDb, inPeak, 1e-4);
    EXPECT_NEAR(chain->meters.outPeakDb, outPeak, 1e-4);
    EXPECT_EQ(chain->meters.reductionDb, reduction);
    EXPECT_EQ(chain->meters.essReductionDb, ess);
    EXPECT_GT(chain->meters.reductionDb, 4.0f); // both glue and low end act on this signal
    EXPECT_LE(chain->meters.reductionDb, 8.0f);
    EXPECT_GT(chain->meters.essReductionDb, 0.0f);
}

// A control switched while sines play: the output's second difference around the switch stays
// within twice its steady value, for every control that switches, at three rates. The working
// context is switched again with every stage on, the depth among them, under low tones whose own
// curvature is small, so that a step in the reflections would stand out. The presence is moderate
// there: under such tones at 96 kHz the bell's redesign every 32 samples alone reaches about
// twice the steady curvature at presence 60.
TEST(ChainStages, NoSwitchClicks)
{
    using Setting = std::pair<uint32_t, float>;
    const std::vector<Setting> someStages = {{kIntensity, 100}, {kPresence, 60}, {kGlue, 50}, {kColor, 30},
                                             {kDepth, 40},      {kWidth, 120},   {kListenHz, 1200}};
    const std::vector<Setting> everyStage = {{kIntensity, 100}, {kLow, 50},  {kResonance, 3}, {kResHz, 800},
                                             {kPresence, 30},   {kEss, 50},  {kGlue, 50},     {kDepth, 30},
                                             {kWidth, 120},     {kPunch, 40}, {kColor, 30},   {kListenHz, 1200}};
    struct Switch {
        const char* what;
        uint32_t index;
        float from, to;
        const std::vector<Setting>& settings;
        double toneHz[2];
    };
    const Switch switches[] = {
        {"before", kBefore, 0, 1, someStages, {1000, 1500}},
        {"bypass", kBypass, 0, 1, someStages, {1000, 1500}},
        {"match", kMatch, 1, 0, someStages, {1000, 1500}},
        {"listen", kListen, 0, 1, someStages, {1000, 1500}},
        {"mix", kMix, 100, 40, someStages, {1000, 1500}},
        {"input", kInput, 0, 6, someStages, {1000, 1500}},
        {"output", kOutput, 0, -6, someStages, {1000, 1500}},
        {"context 0 to 2", kRole, 0, 2, someStages, {1000, 1500}},
        {"context 2 to 0", kRole, 2, 0, someStages, {1000, 1500}},
        {"context 1 to 3", kRole, 1, 3, someStages, {1000, 1500}},
        {"context 0 to 2, every stage on", kRole, 0, 2, everyStage, {220, 330}},
        {"context 2 to 0, every stage on", kRole, 2, 0, everyStage, {220, 330}},
        {"context 1 to 3, every stage on", kRole, 1, 3, everyStage, {220, 330}},
        {"context 3 to 2, every stage on", kRole, 3, 2, everyStage, {220, 330}},
    };
    for (double rate : {44100.0, 48000.0, 96000.0}) {
        for (const Switch& s : switches) {
            SCOPED_TRACE(testing::Message() << s.what << " at " << rate);
            auto chain = makeChain(rate);
            for (const Setting& setting : s.settings)
                setSettled(*chain, setting.first, setting.second);
            setSettled(*chain, s.index, s.from);
            resetChain(*chain, rate);
            const size_t settle = static_cast<size_t>(rate), after = static_cast<size_t>(rate * 0.4);
            std::vector<float> in(settle + after);
            for (size_t i = 0; i < in.size(); ++i)
                in[i] = static_cast<float>(0.2 * std::sin(kTwoPi * s.toneHz[0] * i / rate) +
                                           0.2 * std::sin(kTwoPi * s.toneHz[1] * i / rate));
            std::vector<float> settleIn(in.begin(), in.begin() + settle), afterIn(in.begin() + settle, in.end());
            std::vector<float> outL(settle), outR(settle), afterL(after), afterR(after);
            runBlock(*chain, settleIn, settleIn, outL, outR);
            setTarget(*chain, s.index, s.to);
            runBlock(*chain, afterIn, afterIn, afterL, afterR);
            std::vector<float> y(outL);
            y.insert(y.end(), afterL.begin(), afterL.end());
            auto secondDifference = [&](size_t i) { return std::fabs(static_cast<double>(y[i]) - 2.0 * y[i - 1] + y[i - 2]); };
            double steady = 0.0, around = 0.0;
            for (size_t i = settle - static_cast<size_t>(rate * 0.2); i < settle; ++i)
                steady = std::max(steady, secondDifference(i));
            for (size_t i = settle; i < y.size(); ++i)
                around = std::max(around, secondDifference(i));
            ASSERT_GT(steady, 0.0);
            EXPECT_LE(around, 2.0 * steady) << "ratio " << around / steady;
        }
    }
}

TEST(ChainStages, MonoModeWritesOnlyTheFirstOutputWithTheStereoResult)
{
    auto mono = neutralChain();
    auto stereo = neutralChain();
    for (CorrectionChain* c : {mono.get(), stereo.get()}) {
        setSettled(*c, kGlue, 60.0f);
        setSettled(*c, kDepth, 50.0f);
        setSettled(*c, kWidth, 150.0f);
        setSettled(*c, kListenHz, 900.0f);
    }
    const std::vector<float> in = variedSignal(9600, 1);
    std::vector<float> monoOut(9600), untouched(9600, 5.0f), left(9600), right(9600);
    runBlock(*mono, in, in, monoOut, untouched, 1);
    runBlock(*stereo, in, in, left, right, 2);
    for (size_t i = 0; i < in.size(); ++i) {
        ASSERT_EQ(untouched[i], 5.0f);
        ASSERT_EQ(monoOut[i], left[i]) << i;
    }
}

TEST(ChainStages, NonFiniteResultsGiveTheDryInput)
{
    auto chain = neutralChain();
    setSettled(*chain, kListen, 1.0f);
    chain->listen.low[0] = std::numeric_limits<double>::quiet_NaN(); // a poisoned state
    const std::vector<float> in = makeSine(300, 0.5, 256);
    std::vector<float> outL(256), outR(256);
    runBlock(*chain, in, in, outL, outR);
    for (size_t i = 0; i < in.size(); ++i) {
        ASSERT_EQ(outL[i], in[i]);
        ASSERT_TRUE(std::isfinite(outR[i]));
    }
}

TEST(ChainStages, OtherChannelCountsLeaveTheOutputsAlone)
{
    auto chain = neutralChain();
    const std::vector<float> in(64, 0.5f);
    std::vector<float> outL(64, 3.0f), outR(64, 3.0f);
    for (uint32_t channels : {0u, 3u}) {
        runBlock(*chain, in, in, outL, outR, channels);
        EXPECT_EQ(outL[10], 3.0f);
        EXPECT_EQ(chain->meters.inPeakDb, -90.0f);
    }
}

} // namespace

namespace {

// Every recursive state and signal value of the chain, for the silence checks below.
template <class F>
void forEachState(const CorrectionChain& c, F visit)
{
    for (int ch = 0; ch < 2; ++ch) {
        visit("bells.resonance.ic1eq", c.bells.resonance[ch].ic1eq);
        visit("bells.resonance.ic2eq", c.bells.resonance[ch].ic2eq);
        visit("bells.presence.ic1eq", c.bells.presence[ch].ic1eq);
        visit("bells.presence.ic2eq", c.bells.presence[ch].ic2eq);
        visit("listen.low", c.listen.low[ch]);
        visit("listen.high", c.listen.high[ch]);
        visit("lowEnd.band", c.lowEnd.band[ch]);
        visit("sibilance.split", c.sibilance.split[ch]);
        for (uint32_t i = 0; i < kDepthLineLength; ++i)
            visit("depth.line", static_cast<double>(c.depth.line[ch][i]));
    }
    visit("lowEnd.fullPower", c.lowEnd.fullPower);
    visit("lowEnd.lowPower", c.lowEnd.lowPower);
    visit("sibilance.envelope", c.sibilance.envelope);
    visit("sibilance.levelEnvelope", c.sibilance.levelEnvelope);
    visit("glue.envelope", c.glue.envelope);
    visit("punch.fast", c.punch.fast);
    visit("punch.slow", c.punch.slow);
    visit("glue.reductionDb", c.glue.reductionDb);
    visit("sibilance.reductionDb", c.sibilance.reductionDb);
    visit("lowEnd.reductionDb", c.lowEnd.reductionDb);
    visit("output.inputPower", c.output.inputPower);
    visit("output.outputPower", c.output.outputPower);
}

bool hasSubnormal(const CorrectionChain& c)
{
    bool found = false;
    forEachState(c, [&](const char*, double v) { found = found || std::fpclassify(v) == FP_SUBNORMAL; });
    for (uint32_t j = 0; j < kInputParameterCount; ++j)
        found = found || std::fpclassify(c.controls.smoothed[j]) == FP_SUBNORMAL;
    for (float f : {c.output.wetAmount, c.output.beforeFade, c.listen.fade, c.controls.contextBlend})
        found = found || std::fpclassify(f) == FP_SUBNORMAL;
    for (double d : {c.output.matchGain, c.bells.resonance[0].m1, c.bells.presence[0].m1})
        found = found || std::fpclassify(d) == FP_SUBNORMAL;
    return found;
}

} // namespace

TEST(ChainStages, SilenceAfterALoudSignalLeavesExactZeros)
{
    auto chain = neutralChain();
    setSettled(*chain, kMatch, 1.0f);
    for (uint32_t index : {kLow, kResonance, kPresence, kEss, kGlue, kDepth, kPunch, kColor})
        setSettled(*chain, index, 90.0f);
    setSettled(*chain, kListen, 1.0f);
    const std::vector<float> loud = variedSignal(48000, 2);
    std::vector<float> outL(48000), outR(48000);
    runBlock(*chain, loud, loud, outL, outR);
    // Controls heading to zero take the same road as the states.
    setTarget(*chain, kColor, 0.0f);
    setTarget(*chain, kListen, 0.0f);

    const std::vector<float> silence(48000, 0.0f);
    for (int second = 0; second < 60; ++second) {
        runBlock(*chain, silence, silence, outL, outR);
        ASSERT_FALSE(hasSubnormal(*chain)) << "after " << second + 1 << " s of silence";
    }
    forEachState(*chain, [](const char* name, double v) { ASSERT_EQ(v, 0.0) << name; });
    EXPECT_EQ(chain->controls.smoothed[kColor], 0.0f);
    EXPECT_EQ(chain->listen.fade, 0.0f);
    for (float sample : outL)
        ASSERT_EQ(sample, 0.0f);
}
