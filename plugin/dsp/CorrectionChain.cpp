#include "CorrectionChain.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace kelvane {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kTwoPiTimes130 = 816.8140899333462;
constexpr double kFlushThreshold = 1e-25;

inline double onePoleCoefficient(double seconds, double fs)
{
    return 1.0 - std::exp(-1.0 / (fs * seconds));
}

// s follows v: attack coefficient when v rises strictly above s, release otherwise. The choice is
// a table lookup rather than a branch: peak envelopes change direction all the time.
inline double follow(double s, double v, double attack, double release)
{
    const double k[2] = {release, attack};
    return (v - s) * k[v > s] + s;
}

inline double follow(double s, double v, double k)
{
    return (v - s) * k + s;
}

// Recursive states that decay towards zero are cleared once negligible, so that
// silence leaves exact zeros instead of slow denormal numbers.
inline void flushTiny(double& state)
{
    if (std::fabs(state) < kFlushThreshold)
        state = 0.0;
}

inline void flushTiny(float& state)
{
    if (std::fabs(state) < static_cast<float>(kFlushThreshold))
        state = 0.0f;
}

inline float clampf(float v, float lo, float hi)
{
    return std::min(std::max(v, lo), hi);
}

inline float levelDb(float amplitude)
{
    return 20.0f * std::log10(std::max(amplitude, kMeterFloorAmplitude));
}

inline float sanitiseInput(float x)
{
    if (!std::isfinite(x))
        return 0.0f;
    return clampf(x, -32.0f, 32.0f);
}

void designBell(BellSection& section, double gainDb, double centreHz, double q, double fs)
{
    const double a = std::pow(10.0, gainDb / 40.0);
    double fc = std::min(centreHz, 0.42 * fs);
    fc = std::max(fc, 20.0);
    const double g = std::tan(kPi * fc / fs);
    section.k = 1.0 / (a * q);
    section.a1 = 1.0 / ((g + section.k) * g + 1.0);
    section.a2 = section.a1 * g;
    section.a3 = section.a2 * g;
    section.m1 = (a * a - 1.0) * section.k;
}

void copyCoefficients(BellSection& to, const BellSection& from)
{
    to.a1 = from.a1;
    to.a2 = from.a2;
    to.a3 = from.a3;
    to.k = from.k;
    to.m1 = from.m1;
}

void makeIdentity(BellSection& section)
{
    section.a1 = 1.0;
    section.a2 = 0.0;
    section.a3 = 0.0;
    section.k = 1.0;
    section.m1 = 0.0;
    section.ic1eq = 0.0;
    section.ic2eq = 0.0;
}

RateCoefficients rateCoefficients(double fs)
{
    RateCoefficients c;
    c.k20 = 1.0 - std::exp(-1.0 / (0.02 * fs));
    c.k120 = 1.0 - std::exp(-1.0 / (0.12 * fs));
    c.kLow = 1.0 - std::exp(-kTwoPiTimes130 / fs);
    c.kHigh = 1.0 - std::exp(-kTwoPi * std::min(0.3 * fs, 5200.0) / fs);
    c.k5 = onePoleCoefficient(0.005, fs);
    c.k700 = onePoleCoefficient(0.7, fs);
    c.lowAttack = onePoleCoefficient(0.025, fs);
    c.lowRelease = onePoleCoefficient(0.2, fs);
    c.sibAttack = onePoleCoefficient(0.001, fs);
    c.sibRelease = onePoleCoefficient(0.07, fs);
    c.level40 = onePoleCoefficient(0.04, fs);
    c.essAttack = onePoleCoefficient(0.002, fs);
    c.essRelease = onePoleCoefficient(0.09, fs);
    c.glueAttack = onePoleCoefficient(0.025, fs);
    c.glueRelease = onePoleCoefficient(0.16, fs);
    c.glue10 = onePoleCoefficient(0.01, fs);
    c.punch3 = onePoleCoefficient(0.003, fs);
    c.punch60 = onePoleCoefficient(0.06, fs);
    return c;
}

} // namespace

void initChain(CorrectionChain& chain, double sampleRate)
{
    defaultInputValues(chain.target);
    resetChain(chain, sampleRate);
}

void resetChain(CorrectionChain& chain, double sampleRate)
{
    chain.sampleRate = sampleRate;
    chain.rate = rateCoefficients(sampleRate);
    for (int c = 0; c < 2; ++c) {
        makeIdentity(chain.resonanceBell[c]);
        makeIdentity(chain.presenceBell[c]);
    }
    std::memset(chain.depthLine, 0, sizeof(chain.depthLine));
    for (int c = 0; c < 2; ++c) {
        chain.lowBand[c] = 0.0;
        chain.highSplit[c] = 0.0;
        chain.listenLow[c] = 0.0;
        chain.listenHigh[c] = 0.0;
    }
    chain.fullPower = 0.0;
    chain.lowPower = 0.0;
    std::memcpy(chain.smoothed, chain.target, sizeof(chain.smoothed));
    chain.depthPos = 0;
    chain.designCounter = 0;
    chain.listenFade = 0.0f;
    chain.sibilanceEnv = 0.0;
    chain.levelEnv = 0.0;
    chain.glueEnv = 0.0;
    chain.punchFast = 0.0;
    chain.punchSlow = 0.0;
    chain.glueReductionDb = 0.0;
    chain.sibilanceReductionDb = 0.0;
    chain.lowReductionDb = 0.0;
    chain.inputPower = 0.0;
    chain.outputPower = 0.0;
    chain.matchGain = 1.0;
    chain.samplesSinceReset = 0;
    chain.wetAmount = 0.0f;
    chain.beforeFade = 0.0f;
    chain.tapDelay[0] = static_cast<uint32_t>(sampleRate * 0.013);
    chain.tapDelay[1] = static_cast<uint32_t>(sampleRate * 0.023);
    chain.tapDelay[2] = static_cast<uint32_t>(sampleRate * 0.037);
    chain.tapDelay[3] = static_cast<uint32_t>(sampleRate * 0.053);
    designBells(chain);
    resetBlockMeters(chain);
}

void designBells(CorrectionChain& chain)
{
    const double fs = chain.sampleRate;
    const double b = chain.smoothed[kIntensity] * 0.01;

    const double resonanceDb = static_cast<double>(-chain.smoothed[kResonance]) * b;
    designBell(chain.resonanceBell[0], resonanceDb, chain.smoothed[kResHz], 2.8, fs);

    const float role = chain.smoothed[kRole];
    const bool backing = role > 1.5f && role < 2.5f;
    const float presence = backing ? -chain.smoothed[kPresence] : chain.smoothed[kPresence];
    const double presenceDb = presence * 0.025 * b;
    designBell(chain.presenceBell[0], presenceDb, backing ? 2800.0 : 3200.0, 0.75, fs);

    copyCoefficients(chain.resonanceBell[1], chain.resonanceBell[0]);
    copyCoefficients(chain.presenceBell[1], chain.presenceBell[0]);
}

double stepBell(BellSection& s, double x)
{
    const double d = x - s.ic2eq;
    const double bp = s.a1 * s.ic1eq + s.a2 * d;
    const double lp = s.a3 * d + (s.a2 * s.ic1eq + s.ic2eq);
    s.ic1eq = 2.0 * bp - s.ic1eq;
    s.ic2eq = 2.0 * lp - s.ic2eq;
    if (std::fabs(s.ic1eq) < kFlushThreshold)
        s.ic1eq = 0.0;
    if (std::fabs(s.ic2eq) < kFlushThreshold)
        s.ic2eq = 0.0;
    return x + s.m1 * bp;
}

void resetBlockMeters(CorrectionChain& chain)
{
    chain.inPeakDb = kMeterFloorDb;
    chain.outPeakDb = kMeterFloorDb;
    chain.reductionDb = 0.0f;
    chain.essReductionDb = 0.0f;
}

namespace {

// A value computed from one argument, recomputed only when the argument changes. Within a block
// the chain's smoothed controls and reductions often stand still, so this saves the transcendental
// calls without changing a single result.
struct Memo {
    float argument = std::numeric_limits<float>::quiet_NaN();
    float value = 0.0f;

    template <class F>
    float get(float arg, F compute)
    {
        if (!(arg == argument)) {
            argument = arg;
            value = compute(arg);
        }
        return value;
    }
};

inline float pow10Over20(float db)
{
    return std::pow(10.0f, db / 20.0f);
}

inline float pow10OverMinus20(float db)
{
    return std::pow(10.0f, db / -20.0f);
}

} // namespace

void processChain(CorrectionChain& chain, const float* const* inputs, float* const* outputs, uint32_t frames,
                  uint32_t channels)
{
    if (channels != 1 && channels != 2)
        return;

    if (frames == 0)
        return;
    const double fs = chain.sampleRate;
    const RateCoefficients& k = chain.rate;

    // Switches and the depth context follow the block's targets, not the smoothed values.
    const bool beforeOn = chain.target[kBefore] > 0.5f;
    const bool matchOn = chain.target[kMatch] > 0.5f;
    const bool bypassOn = chain.target[kBypass] > 0.5f;
    const bool listenOn = chain.target[kListen] > 0.5f;
    const double depthContext = static_cast<int>(chain.target[kRole]) == 2 ? 1.4 : 1.0;
    const float* in0 = inputs[0];
    const float* in1 = channels == 2 ? inputs[1] : inputs[0];

    Memo inputGain, outputGain, lowGain, essGain, dynamicGain;
    float designedFor[5] = {std::numeric_limits<float>::quiet_NaN()};
    float listenHzUsed = std::numeric_limits<float>::quiet_NaN();
    double kListenLow = 0.0, kListenHigh = 0.0;
    // The meters' logarithm is monotonic: the block's largest level is the level of its largest sample.
    float largestIn = 0.0f, largestOut = 0.0f;

    for (uint32_t i = 0; i < frames; ++i) {
        // Smoothing: difference in 32-bit, product and sum in 64-bit; negligible values cleared.
        // Written without branches so that the compiler can do the 20 updates side by side.
        for (uint32_t j = 0; j < kInputParameterCount; ++j) {
            const float s = chain.smoothed[j];
            const float v = static_cast<float>(static_cast<double>(s) + static_cast<double>(chain.target[j] - s) * k.k20);
            chain.smoothed[j] = std::fabs(v) < static_cast<float>(kFlushThreshold) ? 0.0f : v;
        }
        const float* sm = chain.smoothed;

        const uint32_t counter = chain.designCounter;
        chain.designCounter = counter + 1;
        if (counter % 32 == 0) {
            const float inputsNow[5] = {sm[kIntensity], sm[kResonance], sm[kResHz], sm[kPresence], sm[kRole]};
            if (std::memcmp(inputsNow, designedFor, sizeof(inputsNow)) != 0) {
                designBells(chain);
                std::memcpy(designedFor, inputsNow, sizeof(inputsNow));
            }
        }

        const float xL = sanitiseInput(in0[i]);
        const float xR = sanitiseInput(in1[i]);

        const float gIn = inputGain.get(sm[kInput], pow10Over20);
        const double u[2] = {static_cast<double>(gIn * xL), static_cast<double>(gIn * xR)};
        largestIn = std::max(largestIn, std::max(std::fabs(xL), std::fabs(xR)));

        // Detectors, stereo-linked: one value per sample for both channels.
        const double b = sm[kIntensity] * 0.01;
        double hi[2];
        for (int c = 0; c < 2; ++c) {
            chain.lowBand[c] = (u[c] - chain.lowBand[c]) * k.kLow + chain.lowBand[c];
            chain.highSplit[c] = (u[c] - chain.highSplit[c]) * k.kHigh + chain.highSplit[c];
            flushTiny(chain.lowBand[c]);
            flushTiny(chain.highSplit[c]);
            hi[c] = u[c] - chain.highSplit[c];
        }
        const double peakHigh = std::max(std::fabs(hi[0]), std::fabs(hi[1]));
        const double peakFull = std::max(std::fabs(u[0]), std::fabs(u[1]));
        chain.fullPower = follow(chain.fullPower, u[0] * u[0] * 0.5 + u[1] * u[1] * 0.5, k.k120);
        chain.lowPower = follow(chain.lowPower,
                                chain.lowBand[0] * chain.lowBand[0] * 0.5 + chain.lowBand[1] * chain.lowBand[1] * 0.5,
                                k.k120);
        flushTiny(chain.fullPower);
        flushTiny(chain.lowPower);

        double lowTarget = 0.0;
        if (chain.fullPower > 1e-10) {
            const float excess = clampf(static_cast<float>((chain.lowPower / chain.fullPower - 0.38) * 12.0), 0.0f, 4.0f);
            lowTarget = static_cast<double>(excess * sm[kLow]) * 0.01 * b;
        }
        chain.lowReductionDb = follow(chain.lowReductionDb, lowTarget, k.lowAttack, k.lowRelease);
        flushTiny(chain.lowReductionDb);

        chain.sibilanceEnv = follow(chain.sibilanceEnv, peakHigh, k.sibAttack, k.sibRelease);
        chain.levelEnv = follow(chain.levelEnv, peakFull, k.level40);
        flushTiny(chain.sibilanceEnv);
        flushTiny(chain.levelEnv);
        // With the control at zero the target is zero whatever the level (level and share are finite).
        double essTarget = 0.0;
        if (sm[kEss] != 0.0f) {
            const float sibLevel = clampf(levelDb(static_cast<float>(chain.sibilanceEnv)) + 32.0f, 0.0f, 12.0f);
            const float sibShare =
                clampf(static_cast<float>((chain.sibilanceEnv / (chain.levelEnv + 1e-8) - 0.18) / 0.45), 0.0f, 1.0f);
            essTarget = static_cast<double>((sibShare * sibLevel) * sm[kEss]) * 0.01 * b;
        }
        chain.sibilanceReductionDb = follow(chain.sibilanceReductionDb, essTarget, k.essAttack, k.essRelease);
        flushTiny(chain.sibilanceReductionDb);

        chain.glueEnv = follow(chain.glueEnv, peakFull, k.glueAttack, k.glueRelease);
        flushTiny(chain.glueEnv);
        double glueTarget = 0.0;
        if (sm[kGlue] != 0.0f) {
            double over = static_cast<double>(levelDb(static_cast<float>(chain.glueEnv))) + 18.0;
            over = std::min(std::max(over, 0.0) * 0.4, 4.0);
            glueTarget = sm[kGlue] * over * 0.01 * b;
        }
        chain.glueReductionDb = follow(chain.glueReductionDb, glueTarget, k.glue10);
        flushTiny(chain.glueReductionDb);

        chain.punchFast = follow(chain.punchFast, peakFull, k.punch3);
        chain.punchSlow = follow(chain.punchSlow, peakFull, k.punch60);
        flushTiny(chain.punchFast);
        flushTiny(chain.punchSlow);
        const float rise =
            clampf(static_cast<float>((chain.punchFast - chain.punchSlow) / (chain.punchSlow + 0.01)), 0.0f, 1.0f);
        const double punchDb = static_cast<double>(rise * sm[kPunch]) * 0.025 * b;

        const double depthAmount = sm[kDepth] * 0.01 * b * depthContext * 0.28;

        // Per-channel stages; every gain here is the same for both channels.
        const float gLow = lowGain.get(static_cast<float>(chain.lowReductionDb), pow10OverMinus20);
        const float gEss = essGain.get(static_cast<float>(chain.sibilanceReductionDb), pow10OverMinus20);
        const double lowFactor = gLow - 1.0f;
        const double essFactor = gEss - 1.0f;
        const float gDynamic = dynamicGain.get(static_cast<float>(punchDb - chain.glueReductionDb), pow10Over20);
        const double colorAmount = sm[kColor] * 0.002 * b;

        double y4[2];
        for (int c = 0; c < 2; ++c) {
            const double x = (hi[c] * essFactor + chain.lowBand[c] * lowFactor) + u[c];
            const double y1 = stepBell(chain.presenceBell[c], stepBell(chain.resonanceBell[c], x));
            const double y2 = static_cast<double>(gDynamic) * y1;
            // With no colour the blend is exactly y2, including the sign of a zero.
            const double y3 = colorAmount == 0.0 ? y2 : std::tanh(1.5 * y2) * colorAmount / 1.5 + (1.0 - colorAmount) * y2;

            float* line = chain.depthLine[c];
            const uint32_t pos = chain.depthPos;
            const double t1 = line[(pos - chain.tapDelay[0]) & (kDepthLineLength - 1)];
            const double t2 = line[(pos - chain.tapDelay[1]) & (kDepthLineLength - 1)];
            const double t3 = line[(pos - chain.tapDelay[2]) & (kDepthLineLength - 1)];
            const double t4 = line[(pos - chain.tapDelay[3]) & (kDepthLineLength - 1)];
            const double sum = (((0.24 * t1 + 0.0) + 0.18 * t2) + 0.24 * t3) + 0.18 * t4;
            line[pos] = static_cast<float>(y3);
            y4[c] = sum * depthAmount + y3;
        }
        chain.depthPos = (chain.depthPos + 1) & (kDepthLineLength - 1);

        // Width on mid/side; not scaled by intensity.
        const double mid = (y4[0] + y4[1]) * 0.5;
        const double side = (y4[0] - y4[1]) * 0.5;
        const double sideScaled = sm[kWidth] * side * 0.01;
        const double left = mid + sideScaled;
        const double right = mid - sideScaled;

        // Level match against the dry input, +-6.02 dB, after the first half second.
        const double dryL = xL;
        const double dryR = xR;
        chain.inputPower = follow(chain.inputPower, (dryR * dryR + dryL * dryL) * 0.5, k.k700);
        chain.outputPower = follow(chain.outputPower, (right * right + left * left) * 0.5, k.k700);
        flushTiny(chain.inputPower);
        flushTiny(chain.outputPower);
        chain.samplesSinceReset += 1;
        double matchTarget = 1.0;
        if (matchOn && static_cast<double>(chain.samplesSinceReset) > 0.5 * fs && chain.inputPower > 1e-8 &&
            chain.outputPower > 1e-8) {
            matchTarget = std::sqrt(chain.inputPower / chain.outputPower);
            matchTarget = std::max(std::min(matchTarget, 2.0), 0.5);
        }
        chain.matchGain = (matchTarget - chain.matchGain) * k.k20 + chain.matchGain;

        // Fades: every switch acts through one, so none of them clicks.
        const double wetTarget = bypassOn ? 0.0 : sm[kMix] * 0.01;
        chain.wetAmount = chain.wetAmount + static_cast<float>((wetTarget - chain.wetAmount) * k.k5);
        flushTiny(chain.wetAmount);

        const float beforeTarget = beforeOn ? 1.0f : 0.0f;
        chain.beforeFade =
            chain.beforeFade + static_cast<float>(static_cast<double>(beforeTarget - chain.beforeFade) * k.k20);
        if (beforeOn && chain.beforeFade > 0.9999f)
            chain.beforeFade = 1.0f;
        if (!beforeOn && chain.beforeFade < 1e-5f)
            chain.beforeFade = 0.0f;

        const float listenTarget = listenOn ? 1.0f : 0.0f;
        chain.listenFade =
            chain.listenFade + static_cast<float>(static_cast<double>(listenTarget - chain.listenFade) * k.k20);
        flushTiny(chain.listenFade);

        const double mono = (left + right) * 0.5;
        const double wetGain = static_cast<double>(outputGain.get(sm[kOutput], pow10Over20)) * chain.matchGain;
        if (!(sm[kListenHz] == listenHzUsed)) {
            listenHzUsed = sm[kListenHz];
            const double listenHz = std::min(0.35 * fs, static_cast<double>(listenHzUsed));
            const double w = -kTwoPi * listenHz;
            kListenLow = 1.0 - std::exp(w * 0.7 / fs);
            kListenHigh = 1.0 - std::exp(w * 1.4 / fs);
        }
        const double share = static_cast<double>((1.0f - chain.beforeFade) * chain.wetAmount);
        const float dry[2] = {xL, xR};

        for (uint32_t j = 0; j < channels; ++j) {
            const double y = channels == 1 ? mono : (j == 0 ? left : right);
            const double wet = wetGain * y;
            const double x = dry[j];
            chain.listenLow[j] = (x - chain.listenLow[j]) * kListenLow + chain.listenLow[j];
            chain.listenHigh[j] = (x - chain.listenHigh[j]) * kListenHigh + chain.listenHigh[j];
            flushTiny(chain.listenLow[j]);
            flushTiny(chain.listenHigh[j]);
            const double band = chain.listenHigh[j] - chain.listenLow[j];
            const double monitor = (band - wet) * chain.listenFade + wet;
            const double out = (monitor - x) * share + x;
            const float sample = std::isfinite(out) ? static_cast<float>(out) : dry[j];
            outputs[j][i] = sample;
            largestOut = std::max(largestOut, std::fabs(sample));
        }

        chain.reductionDb = std::max(chain.reductionDb, static_cast<float>(chain.glueReductionDb + chain.lowReductionDb));
        chain.essReductionDb = std::max(chain.essReductionDb, static_cast<float>(chain.sibilanceReductionDb));
    }

    chain.inPeakDb = std::max(chain.inPeakDb, levelDb(largestIn));
    chain.outPeakDb = std::max(chain.outPeakDb, levelDb(largestOut));
}

} // namespace kelvane
