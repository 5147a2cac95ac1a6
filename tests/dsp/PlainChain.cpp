// The correction chain in its plainest form: every coefficient and logarithm computed per sample,
// the bells redesigned every 32 samples whatever changed. Tests hold the optimised production
// chain to this form bit for bit.
#include "PlainChain.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kelvane {

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kTwoPiTimes130 = 816.8140899333462;
constexpr double kFlushThreshold = 1e-25;

inline double onePoleCoefficient(double seconds, double fs)
{
    return 1.0 - std::exp(-1.0 / (fs * seconds));
}

// s follows v: attack coefficient when v rises strictly above s, release otherwise.
inline double follow(double s, double v, double attack, double release)
{
    return (v - s) * (v > s ? attack : release) + s;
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

// The sample-rate coefficients, computed again wherever they are used.
RateCoefficients blockConstants(double fs)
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

float plainSibilanceLevelDb(float envelope)
{
    return clampf(levelDb(envelope) + 32.0f, 0.0f, 12.0f);
}

double plainGlueOverDb(float envelope)
{
    const double over = static_cast<double>(levelDb(envelope)) + 18.0;
    return std::min(std::max(over, 0.0) * 0.4, 4.0);
}

void processChainPlain(CorrectionChain& chain, const float* const* inputs, float* const* outputs,
                  uint32_t frames, uint32_t channels)
{
    if (channels != 1 && channels != 2)
        return;

    const double fs = chain.sampleRate;
    if (frames == 0)
        return;

    // Switches and the depth context follow the block's targets, not the smoothed values.
    const bool beforeOn = chain.target[kBefore] > 0.5f;
    const bool matchOn = chain.target[kMatch] > 0.5f;
    const bool bypassOn = chain.target[kBypass] > 0.5f;
    const bool listenOn = chain.target[kListen] > 0.5f;
    const double depthContext = static_cast<int>(chain.target[kRole]) == 2 ? 1.4 : 1.0;
    const float* in0 = inputs[0];
    const float* in1 = channels == 2 ? inputs[1] : inputs[0];

    for (uint32_t i = 0; i < frames; ++i) {
        const RateCoefficients k = blockConstants(fs); // every coefficient recomputed every sample
        // Smoothing: difference in 32-bit, product and sum in 64-bit.
        for (uint32_t j = 0; j < kInputParameterCount; ++j) {
            const float s = chain.smoothed[j];
            const float diff = chain.target[j] - s;
            chain.smoothed[j] = static_cast<float>(static_cast<double>(s) + static_cast<double>(diff) * k.k20);
            flushTiny(chain.smoothed[j]);
        }
        const float* sm = chain.smoothed;

        const uint32_t counter = chain.designCounter;
        chain.designCounter = counter + 1;
        if (counter % 32 == 0)
            designBells(chain);

        const float xL = sanitiseInput(in0[i]);
        const float xR = sanitiseInput(in1[i]);

        const float gIn = std::pow(10.0f, sm[kInput] / 20.0f);
        const double u[2] = {static_cast<double>(gIn * xL), static_cast<double>(gIn * xR)};

        chain.inPeakDb = std::max(chain.inPeakDb, levelDb(std::fabs(xL)));
        chain.inPeakDb = std::max(chain.inPeakDb, levelDb(std::fabs(xR)));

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
        const float sibLevel = plainSibilanceLevelDb(static_cast<float>(chain.sibilanceEnv));
        const float sibShare =
            clampf(static_cast<float>((chain.sibilanceEnv / (chain.levelEnv + 1e-8) - 0.18) / 0.45), 0.0f, 1.0f);
        const double essTarget = static_cast<double>((sibShare * sibLevel) * sm[kEss]) * 0.01 * b;
        chain.sibilanceReductionDb = follow(chain.sibilanceReductionDb, essTarget, k.essAttack, k.essRelease);
        flushTiny(chain.sibilanceReductionDb);

        chain.glueEnv = follow(chain.glueEnv, peakFull, k.glueAttack, k.glueRelease);
        flushTiny(chain.glueEnv);
        const double over = plainGlueOverDb(static_cast<float>(chain.glueEnv));
        const double glueTarget = sm[kGlue] * over * 0.01 * b;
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

        // Per-channel stages.
        const float gLow = std::pow(10.0f, static_cast<float>(chain.lowReductionDb) / -20.0f);
        const float gEss = std::pow(10.0f, static_cast<float>(chain.sibilanceReductionDb) / -20.0f);
        const double lowFactor = gLow - 1.0f;
        const double essFactor = gEss - 1.0f;
        const float dynamicGain = std::pow(10.0f, static_cast<float>(punchDb - chain.glueReductionDb) / 20.0f);
        const double colorAmount = sm[kColor] * 0.002 * b;

        double y4[2];
        for (int c = 0; c < 2; ++c) {
            const double x = (hi[c] * essFactor + chain.lowBand[c] * lowFactor) + u[c];
            const double y1 = stepBell(chain.presenceBell[c], stepBell(chain.resonanceBell[c], x));
            const double y2 = static_cast<double>(dynamicGain) * y1;
            const double y3 = std::tanh(1.5 * y2) * colorAmount / 1.5 + (1.0 - colorAmount) * y2;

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
        const double outputGain = static_cast<double>(std::pow(10.0f, sm[kOutput] / 20.0f)) * chain.matchGain;
        const double listenHz = std::min(0.35 * fs, static_cast<double>(sm[kListenHz]));
        const double w = -kTwoPi * listenHz;
        const double kListenLow = 1.0 - std::exp(w * 0.7 / fs);
        const double kListenHigh = 1.0 - std::exp(w * 1.4 / fs);
        const double share = static_cast<double>((1.0f - chain.beforeFade) * chain.wetAmount);
        const float dry[2] = {xL, xR};

        for (uint32_t j = 0; j < channels; ++j) {
            const double y = channels == 1 ? mono : (j == 0 ? left : right);
            const double wet = outputGain * y;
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
            chain.outPeakDb = std::max(chain.outPeakDb, levelDb(std::fabs(sample)));
        }

        chain.reductionDb = std::max(chain.reductionDb, static_cast<float>(chain.glueReductionDb + chain.lowReductionDb));
        chain.essReductionDb = std::max(chain.essReductionDb, static_cast<float>(chain.sibilanceReductionDb));
    }
}

} // namespace kelvane
