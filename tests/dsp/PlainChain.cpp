// The correction chain in its plainest form, written from the formulas alone and sharing no code
// with the production chain: one sample at a time through every stage, every coefficient and
// logarithm computed where it is used, the bells designed and stepped here, redesigned every 32
// samples whatever changed. It works on the production record, so that tests can hold the two to
// the same bits, state and output alike.
#include "PlainChain.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kelvane {

namespace {

constexpr double kPlainPi = 3.141592653589793;
constexpr double kPlainTwoPi = 6.283185307179586;
constexpr double kTiny = 1e-25;
constexpr float kFloorAmplitude = 3.16228e-5f; // -90 dB

double onePole(double seconds, double fs)
{
    return 1.0 - std::exp(-1.0 / (fs * seconds));
}

double track(double s, double v, double attack, double release)
{
    return (v - s) * (v > s ? attack : release) + s;
}

double track(double s, double v, double k)
{
    return (v - s) * k + s;
}

void clear(double& state)
{
    if (std::fabs(state) < kTiny)
        state = 0.0;
}

void clear(float& state)
{
    if (std::fabs(state) < static_cast<float>(kTiny))
        state = 0.0f;
}

float limited(float v, float lo, float hi)
{
    return std::min(std::max(v, lo), hi);
}

float decibels(float amplitude)
{
    return 20.0f * std::log10(std::max(amplitude, kFloorAmplitude));
}

// A peaking bell, from its gain, centre and quality.
void designSection(BellSection& s, double gainDb, double centreHz, double q, double fs)
{
    const double a = std::pow(10.0, gainDb / 40.0);
    const double fc = std::max(std::min(centreHz, 0.42 * fs), 20.0);
    const double g = std::tan(kPlainPi * fc / fs);
    s.k = 1.0 / (a * q);
    s.a1 = 1.0 / ((g + s.k) * g + 1.0);
    s.a2 = s.a1 * g;
    s.a3 = s.a2 * g;
    s.m1 = (a * a - 1.0) * s.k;
}

double stepSection(BellSection& s, double x)
{
    const double d = x - s.ic2eq;
    const double bp = s.a1 * s.ic1eq + s.a2 * d;
    const double lp = s.a3 * d + (s.a2 * s.ic1eq + s.ic2eq);
    s.ic1eq = 2.0 * bp - s.ic1eq;
    s.ic2eq = 2.0 * lp - s.ic2eq;
    clear(s.ic1eq);
    clear(s.ic2eq);
    return x + s.m1 * bp;
}

void designPlainBells(ToneBells& bells, const float* sm, float blend, double fs)
{
    const double b = sm[kIntensity] * 0.01;
    for (int c = 0; c < 2; ++c) {
        designSection(bells.resonance[c], static_cast<double>(-sm[kResonance]) * b, sm[kResHz], 2.8, fs);
        // Lift at 3200 Hz outside the backing context, dip at 2800 Hz inside, gliding between.
        const float sign = 1.0f - 2.0f * blend;
        designSection(bells.presence[c], (sm[kPresence] * sign) * 0.025 * b, 3200.0 - 400.0 * blend, 0.75, fs);
    }
}

float sanitise(float x)
{
    if (!std::isfinite(x))
        return 0.0f;
    return limited(x, -32.0f, 32.0f);
}

} // namespace

float plainSibilanceLevelDb(float envelope)
{
    return limited(decibels(envelope) + 32.0f, 0.0f, 12.0f);
}

double plainGlueOverDb(float envelope)
{
    const double over = static_cast<double>(decibels(envelope)) + 18.0;
    return std::min(std::max(over, 0.0) * 0.4, 4.0);
}

float plainContextBlendStep(float blend, float smoothedRole, double k20)
{
    const float target = smoothedRole > 1.5f && smoothedRole < 2.5f ? 1.0f : 0.0f;
    float v = static_cast<float>(static_cast<double>(blend) + static_cast<double>(target - blend) * k20);
    clear(v);
    return std::fabs(target - v) < 1e-4f ? target : v;
}

void processChainPlain(CorrectionChain& chain, const float* const* inputs, float* const* outputs, uint32_t frames,
                       uint32_t channels)
{
    if (channels != 1 && channels != 2)
        return;
    if (frames == 0)
        return;

    const double fs = chain.sampleRate;
    Controls& controls = chain.controls;
    LowEnd& low = chain.lowEnd;
    Sibilance& sib = chain.sibilance;
    Glue& glue = chain.glue;
    Punch& punch = chain.punch;
    ToneBells& bells = chain.bells;
    Depth& depth = chain.depth;
    LevelMatchAndOutput& out = chain.output;
    Listen& listen = chain.listen;
    BlockMeters& meters = chain.meters;

    // Switches follow the block's targets, not the smoothed values.
    const float* target = controls.target;
    const bool beforeOn = target[kBefore] > 0.5f;
    const bool matchOn = target[kMatch] > 0.5f;
    const bool bypassOn = target[kBypass] > 0.5f;
    const bool listenOn = target[kListen] > 0.5f;
    const float* in0 = inputs[0];
    const float* in1 = channels == 2 ? inputs[1] : inputs[0];

    for (uint32_t i = 0; i < frames; ++i) {
        const double k20 = onePole(0.02, fs);
        // Smoothing: the difference in 32-bit, product and sum in 64-bit.
        float* sm = controls.smoothed;
        for (uint32_t j = 0; j < kInputParameterCount; ++j) {
            sm[j] = static_cast<float>(static_cast<double>(sm[j]) + static_cast<double>(target[j] - sm[j]) * k20);
            clear(sm[j]);
        }
        controls.contextBlend = plainContextBlendStep(controls.contextBlend, sm[kRole], k20);

        const uint32_t counter = bells.designCounter;
        bells.designCounter = counter + 1;
        if (counter % 32 == 0)
            designPlainBells(bells, sm, controls.contextBlend, fs);

        const float xL = sanitise(in0[i]);
        const float xR = sanitise(in1[i]);
        const float gIn = std::pow(10.0f, sm[kInput] / 20.0f);
        const double u[2] = {static_cast<double>(gIn * xL), static_cast<double>(gIn * xR)};
        meters.inPeakDb = std::max(meters.inPeakDb, decibels(std::fabs(xL)));
        meters.inPeakDb = std::max(meters.inPeakDb, decibels(std::fabs(xR)));

        // Detectors, stereo-linked: one value per sample for both channels.
        const double b = sm[kIntensity] * 0.01;
        const double kLowSplit = 1.0 - std::exp(-816.8140899333462 / fs);
        const double kHighSplit = 1.0 - std::exp(-kPlainTwoPi * std::min(0.3 * fs, 5200.0) / fs);
        double hi[2];
        for (int c = 0; c < 2; ++c) {
            low.band[c] = (u[c] - low.band[c]) * kLowSplit + low.band[c];
            sib.split[c] = (u[c] - sib.split[c]) * kHighSplit + sib.split[c];
            clear(low.band[c]);
            clear(sib.split[c]);
            hi[c] = u[c] - sib.split[c];
        }
        const double peakHigh = std::max(std::fabs(hi[0]), std::fabs(hi[1]));
        const double peakFull = std::max(std::fabs(u[0]), std::fabs(u[1]));
        const double k120 = onePole(0.12, fs);
        low.fullPower = track(low.fullPower, u[0] * u[0] * 0.5 + u[1] * u[1] * 0.5, k120);
        low.lowPower = track(low.lowPower, low.band[0] * low.band[0] * 0.5 + low.band[1] * low.band[1] * 0.5, k120);
        clear(low.fullPower);
        clear(low.lowPower);

        double lowTarget = 0.0;
        if (low.fullPower > 1e-10) {
            const float excess = limited(static_cast<float>((low.lowPower / low.fullPower - 0.38) * 12.0), 0.0f, 4.0f);
            lowTarget = static_cast<double>(excess * sm[kLow]) * 0.01 * b;
        }
        low.reductionDb = track(low.reductionDb, lowTarget, onePole(0.025, fs), onePole(0.2, fs));
        clear(low.reductionDb);

        sib.envelope = track(sib.envelope, peakHigh, onePole(0.001, fs), onePole(0.07, fs));
        sib.levelEnvelope = track(sib.levelEnvelope, peakFull, onePole(0.04, fs));
        clear(sib.envelope);
        clear(sib.levelEnvelope);
        const float sibLevel = plainSibilanceLevelDb(static_cast<float>(sib.envelope));
        const float sibShare =
            limited(static_cast<float>((sib.envelope / (sib.levelEnvelope + 1e-8) - 0.18) / 0.45), 0.0f, 1.0f);
        const double essTarget = static_cast<double>((sibShare * sibLevel) * sm[kEss]) * 0.01 * b;
        sib.reductionDb = track(sib.reductionDb, essTarget, onePole(0.002, fs), onePole(0.09, fs));
        clear(sib.reductionDb);

        glue.envelope = track(glue.envelope, peakFull, onePole(0.025, fs), onePole(0.16, fs));
        clear(glue.envelope);
        const double glueTarget = sm[kGlue] * plainGlueOverDb(static_cast<float>(glue.envelope)) * 0.01 * b;
        glue.reductionDb = track(glue.reductionDb, glueTarget, onePole(0.01, fs));
        clear(glue.reductionDb);

        punch.fast = track(punch.fast, peakFull, onePole(0.003, fs));
        punch.slow = track(punch.slow, peakFull, onePole(0.06, fs));
        clear(punch.fast);
        clear(punch.slow);
        const float rise = limited(static_cast<float>((punch.fast - punch.slow) / (punch.slow + 0.01)), 0.0f, 1.0f);
        const double punchDb = static_cast<double>(rise * sm[kPunch]) * 0.025 * b;

        // 1.4 times the depth in the backing context, gliding with the blend.
        const double depthContext = 1.0 + 0.4 * controls.contextBlend;
        const double depthAmount = sm[kDepth] * 0.01 * b * depthContext * 0.28;

        // Per-channel stages.
        const float gLow = std::pow(10.0f, static_cast<float>(low.reductionDb) / -20.0f);
        const float gEss = std::pow(10.0f, static_cast<float>(sib.reductionDb) / -20.0f);
        const double lowFactor = gLow - 1.0f;
        const double essFactor = gEss - 1.0f;
        const float dynamicGain = std::pow(10.0f, static_cast<float>(punchDb - glue.reductionDb) / 20.0f);
        const double colorAmount = sm[kColor] * 0.002 * b;

        double y4[2];
        for (int c = 0; c < 2; ++c) {
            const double x = (hi[c] * essFactor + low.band[c] * lowFactor) + u[c];
            const double y1 = stepSection(bells.presence[c], stepSection(bells.resonance[c], x));
            const double y2 = static_cast<double>(dynamicGain) * y1;
            const double y3 = std::tanh(1.5 * y2) * colorAmount / 1.5 + (1.0 - colorAmount) * y2;

            float* line = depth.line[c];
            const uint32_t pos = depth.position;
            const double fsTaps[4] = {fs * 0.013, fs * 0.023, fs * 0.037, fs * 0.053};
            double t[4];
            for (int n = 0; n < 4; ++n)
                t[n] = line[(pos - static_cast<uint32_t>(fsTaps[n])) & (kDepthLineLength - 1)];
            const double sum = (((0.24 * t[0] + 0.0) + 0.18 * t[1]) + 0.24 * t[2]) + 0.18 * t[3];
            line[pos] = static_cast<float>(y3);
            y4[c] = sum * depthAmount + y3;
        }
        depth.position = (depth.position + 1) & (kDepthLineLength - 1);

        // Width on mid/side; not scaled by intensity.
        const double mid = (y4[0] + y4[1]) * 0.5;
        const double side = (y4[0] - y4[1]) * 0.5;
        const double sideScaled = sm[kWidth] * side * 0.01;
        const double left = mid + sideScaled;
        const double right = mid - sideScaled;

        // Level match against the dry input, +-6.02 dB, after the first half second.
        const double dryL = xL;
        const double dryR = xR;
        const double k700 = onePole(0.7, fs);
        out.inputPower = track(out.inputPower, (dryR * dryR + dryL * dryL) * 0.5, k700);
        out.outputPower = track(out.outputPower, (right * right + left * left) * 0.5, k700);
        clear(out.inputPower);
        clear(out.outputPower);
        out.samplesSinceReset += 1;
        double matchTarget = 1.0;
        if (matchOn && static_cast<double>(out.samplesSinceReset) > 0.5 * fs && out.inputPower > 1e-8 &&
            out.outputPower > 1e-8) {
            matchTarget = std::sqrt(out.inputPower / out.outputPower);
            matchTarget = std::max(std::min(matchTarget, 2.0), 0.5);
        }
        out.matchGain = (matchTarget - out.matchGain) * k20 + out.matchGain;

        // Fades: every switch acts through one, so none of them clicks.
        const double wetTarget = bypassOn ? 0.0 : sm[kMix] * 0.01;
        out.wetAmount = out.wetAmount + static_cast<float>((wetTarget - out.wetAmount) * onePole(0.005, fs));
        clear(out.wetAmount);

        const float beforeTarget = beforeOn ? 1.0f : 0.0f;
        out.beforeFade = out.beforeFade + static_cast<float>(static_cast<double>(beforeTarget - out.beforeFade) * k20);
        if (beforeOn && out.beforeFade > 0.9999f)
            out.beforeFade = 1.0f;
        if (!beforeOn && out.beforeFade < 1e-5f)
            out.beforeFade = 0.0f;

        const float listenTarget = listenOn ? 1.0f : 0.0f;
        listen.fade = listen.fade + static_cast<float>(static_cast<double>(listenTarget - listen.fade) * k20);
        clear(listen.fade);

        const double mono = (left + right) * 0.5;
        const double outputGain = static_cast<double>(std::pow(10.0f, sm[kOutput] / 20.0f)) * out.matchGain;
        const double listenHz = std::min(0.35 * fs, static_cast<double>(sm[kListenHz]));
        const double w = -kPlainTwoPi * listenHz;
        const double kListenLow = 1.0 - std::exp(w * 0.7 / fs);
        const double kListenHigh = 1.0 - std::exp(w * 1.4 / fs);
        const double share = static_cast<double>((1.0f - out.beforeFade) * out.wetAmount);
        const float dry[2] = {xL, xR};

        for (uint32_t j = 0; j < channels; ++j) {
            const double y = channels == 1 ? mono : (j == 0 ? left : right);
            const double wet = outputGain * y;
            const double x = dry[j];
            listen.low[j] = (x - listen.low[j]) * kListenLow + listen.low[j];
            listen.high[j] = (x - listen.high[j]) * kListenHigh + listen.high[j];
            clear(listen.low[j]);
            clear(listen.high[j]);
            const double band = listen.high[j] - listen.low[j];
            const double monitor = (band - wet) * listen.fade + wet;
            const double mixed = (monitor - x) * share + x;
            const float sample = std::isfinite(mixed) ? static_cast<float>(mixed) : dry[j];
            outputs[j][i] = sample;
            meters.outPeakDb = std::max(meters.outPeakDb, decibels(std::fabs(sample)));
        }

        meters.reductionDb = std::max(meters.reductionDb, static_cast<float>(glue.reductionDb + low.reductionDb));
        meters.essReductionDb = std::max(meters.essReductionDb, static_cast<float>(sib.reductionDb));
    }
}

} // namespace kelvane
