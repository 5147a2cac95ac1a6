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
// a bit mask, neither a branch (peak envelopes change direction all the time) nor a table lookup
// (a store and a load on the recursion's path).
inline double follow(double s, double v, double attack, double release)
{
    uint64_t attackBits, releaseBits;
    std::memcpy(&attackBits, &attack, sizeof(attack));
    std::memcpy(&releaseBits, &release, sizeof(release));
    const uint64_t rising = 0 - static_cast<uint64_t>(v > s);
    const uint64_t chosen = (attackBits & rising) | (releaseBits & ~rising);
    double k;
    std::memcpy(&k, &chosen, sizeof(k));
    return (v - s) * k + s;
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

} // namespace

// Both levels are limited, so most envelope values land on a limit. Well outside the range the limit
// is taken without the logarithm: a margin of 1 % in amplitude (0.09 dB) is far beyond the few ulps
// of the logarithm's error, so the result is the limit the full expression gives.
float sibilanceLevelDb(float envelope)
{
    if (envelope >= 0.101f) // -20 dB and above: 12
        return 12.0f;
    if (envelope <= 0.0248f) // -32 dB and below: 0
        return 0.0f;
    return clampf(levelDb(envelope) + 32.0f, 0.0f, 12.0f);
}

double glueOverDb(float envelope)
{
    if (envelope >= 0.4021f) // -8 dB and above: 4
        return 4.0;
    if (envelope <= 0.1246f) // -18 dB and below: 0
        return 0.0;
    const double over = static_cast<double>(levelDb(envelope)) + 18.0;
    return std::min(std::max(over, 0.0) * 0.4, 4.0);
}

namespace {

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

namespace {

void designBellsFor(CorrectionChain& chain, const float* controls)
{
    const double fs = chain.sampleRate;
    const double b = controls[kIntensity] * 0.01;

    const double resonanceDb = static_cast<double>(-controls[kResonance]) * b;
    designBell(chain.resonanceBell[0], resonanceDb, controls[kResHz], 2.8, fs);

    const float role = controls[kRole];
    const bool backing = role > 1.5f && role < 2.5f;
    const float presence = backing ? -controls[kPresence] : controls[kPresence];
    const double presenceDb = presence * 0.025 * b;
    designBell(chain.presenceBell[0], presenceDb, backing ? 2800.0 : 3200.0, 0.75, fs);

    copyCoefficients(chain.resonanceBell[1], chain.resonanceBell[0]);
    copyCoefficients(chain.presenceBell[1], chain.presenceBell[0]);
}

} // namespace

void designBells(CorrectionChain& chain)
{
    designBellsFor(chain, chain.smoothed);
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

// The block is processed in runs of at most 128 frames. Within a run every stage is its own loop
// over the frames: the recursive states stay short loops, and the logarithms, powers and tanh calls
// that only read them become independent from frame to frame, so the processor overlaps them. Each
// value goes through exactly the operations of the per-sample form, in the same order. The bells
// are redesigned on every 32nd sample from that sample's smoothed controls, inside their loop.
constexpr uint32_t kRunLength = 128;
constexpr uint32_t kRedesignInterval = 32;

// Two doubles, one per channel. Arithmetic on them is lane by lane with the same IEEE operations as
// on two scalars, so the stereo stages run both channels in one instruction without changing a bit.
typedef double Pair __attribute__((vector_size(16)));
typedef int64_t PairBits __attribute__((vector_size(16)));

// flushTiny for both lanes: a lane whose magnitude is below the threshold becomes +0.
inline Pair flushTiny(Pair v)
{
    // Casts between vectors of the same size reinterpret the bits.
    const PairBits bits = (PairBits)v;
    const Pair magnitude = (Pair)(bits & PairBits{INT64_MAX, INT64_MAX});
    const PairBits tiny = magnitude < Pair{kFlushThreshold, kFlushThreshold};
    return (Pair)(bits & ~tiny);
}

// follow for both lanes, each choosing its own attack or release coefficient.
inline Pair follow(Pair s, Pair v, Pair attack, Pair release)
{
    const PairBits rising = v > s;
    const Pair k = (Pair)(((PairBits)attack & rising) | ((PairBits)release & ~rising));
    return (v - s) * k + s;
}

// The left and right sections of one bell: same coefficients, own states.
struct BellPair {
    Pair a1, a2, a3, m1;
    Pair ic1eq, ic2eq;
};

BellPair loadBells(const BellSection (&sections)[2])
{
    BellPair p;
    p.a1 = Pair{sections[0].a1, sections[1].a1};
    p.a2 = Pair{sections[0].a2, sections[1].a2};
    p.a3 = Pair{sections[0].a3, sections[1].a3};
    p.m1 = Pair{sections[0].m1, sections[1].m1};
    p.ic1eq = Pair{sections[0].ic1eq, sections[1].ic1eq};
    p.ic2eq = Pair{sections[0].ic2eq, sections[1].ic2eq};
    return p;
}

// New coefficients, the states carried on.
BellPair loadBells(const BellSection (&sections)[2], const BellPair& states)
{
    BellPair p = loadBells(sections);
    p.ic1eq = states.ic1eq;
    p.ic2eq = states.ic2eq;
    return p;
}

void storeBells(const BellPair& p, BellSection (&sections)[2])
{
    for (int c = 0; c < 2; ++c) {
        sections[c].ic1eq = p.ic1eq[c];
        sections[c].ic2eq = p.ic2eq[c];
    }
}

// stepBell on both channels.
inline Pair stepBells(BellPair& s, Pair x)
{
    const Pair d = x - s.ic2eq;
    const Pair bp = s.a1 * s.ic1eq + s.a2 * d;
    const Pair lp = s.a3 * d + (s.a2 * s.ic1eq + s.ic2eq);
    s.ic1eq = flushTiny(2.0 * bp - s.ic1eq);
    s.ic2eq = flushTiny(2.0 * lp - s.ic2eq);
    return x + s.m1 * bp;
}

// One run's per-frame values, passed from one stage loop to the next.
struct Run {
    uint32_t frames;
    uint32_t designCounter; // the chain's sample counter at the run's first frame
    // Every frame's smoothed controls.
    float control[kRunLength][kInputParameterCount + 1]; // and a spare column
    // Sanitised input, the input after its gain, and the detector bands.
    float dry[2][kRunLength];
    Pair in[kRunLength];
    Pair lowBand[kRunLength];
    Pair high[kRunLength];
    // Detector envelopes and the reductions they lead to.
    double sibilanceEnv[kRunLength], levelEnv[kRunLength], glueEnv[kRunLength];
    float rise[kRunLength];
    double lowReduction[kRunLength];
    double lowFactor[kRunLength], essFactor[kRunLength];
    float dynamicGain[kRunLength];
    // The corrected signal before width.
    Pair corrected[kRunLength];
};

// Gains and coefficients reused across the runs of one block while their arguments stand still.
struct BlockMemos {
    Memo inputGain, outputGain, lowGain, essGain, dynamicGain;
    float designedFor[5] = {std::numeric_limits<float>::quiet_NaN()};
    float listenHzUsed = std::numeric_limits<float>::quiet_NaN();
    double kListenLow = 0.0, kListenHigh = 0.0;
    float largestIn = 0.0f, largestOut = 0.0f;
};

// One smoothing step: difference in 32-bit, product and sum in 64-bit; negligible values cleared.
inline float smoothStep(float s, float target, double k20)
{
    const float v = static_cast<float>(static_cast<double>(s) + static_cast<double>(target - s) * k20);
    return std::fabs(v) < static_cast<float>(kFlushThreshold) ? 0.0f : v;
}

// Four controls side by side: the same steps lane by lane (the conversions between float and
// double are exact or round to nearest, as the scalar casts do).
typedef float Quad __attribute__((vector_size(16)));
typedef int32_t QuadBits __attribute__((vector_size(16)));
typedef double WideQuad __attribute__((vector_size(32)));

template <bool flush>
inline Quad smoothStep(Quad s, Quad target, double k20)
{
    const WideQuad stepped =
        __builtin_convertvector(s, WideQuad) + __builtin_convertvector(target - s, WideQuad) * k20;
    const Quad v = __builtin_convertvector(stepped, Quad);
    if (!flush)
        return v;
    const QuadBits bits = (QuadBits)v;
    const Quad magnitude = (Quad)(bits & INT32_MAX);
    const QuadBits tiny = magnitude < static_cast<float>(kFlushThreshold);
    return (Quad)(bits & ~tiny);
}

// Whether no lane can meet the flush within `frames` steps. With a factor well below one (any
// real sample rate) a step lands between the value and its target, so a value and target beyond
// the threshold on one side never meet it. A value heading for zero keeps at least
// 1 - k20 - 2^-23 of itself per step (the product and the two roundings), so over n steps at
// least 1 - n (k20 + 2^-23) of itself. Lanes at +0 heading for +0 stay +0 either way.
inline bool neverFlushed(const float* value, const float* target, uint32_t lanes, uint32_t frames, double k20)
{
    if (!(k20 <= 0.5))
        return false;
    const float threshold = static_cast<float>(kFlushThreshold);
    const double kept = 1.0 - frames * (k20 + 0x1p-23);
    for (uint32_t q = 0; q < lanes; ++q) {
        const float s = value[q], t = target[q];
        const bool resting = s == 0.0f && t == 0.0f && !std::signbit(s) && !std::signbit(t);
        const bool above = s >= threshold && t >= threshold;
        const bool below = s <= -threshold && t <= -threshold;
        const bool decaying = t == 0.0f && kept > 0.0 && std::fabs(s) * kept >= 2.0 * threshold;
        if (!(resting || above || below || decaying))
            return false;
    }
    return true;
}

// The controls that move during a run (a control whose step gives back its own bits stays put
// for the whole run, as its target does not change within a block), packed side by side in
// groups of eight, two vectors of four. Padding lanes step zero towards zero into a spare column.
struct MovingControls {
    uint32_t count;
    uint32_t column[kInputParameterCount + 4];
    float value[kInputParameterCount + 4];
    float target[kInputParameterCount + 4];
};

// Finds the moving controls and fills every row of the run with the ones that stay put.
void prepareControls(const CorrectionChain& chain, Run& run, MovingControls& moving)
{
    static_assert(kInputParameterCount % 4 == 0, "controls pad to groups of eight with four spare");
    uint32_t count = 0;
    for (uint32_t j = 0; j < kInputParameterCount; ++j) {
        const float s = chain.smoothed[j];
        const float v = smoothStep(s, chain.target[j], chain.rate.k20);
        if (std::memcmp(&v, &s, sizeof(v)) != 0) {
            moving.column[count] = j;
            moving.value[count] = s;
            moving.target[count] = chain.target[j];
            ++count;
        }
    }
    while (count % 8 != 0) {
        moving.column[count] = kInputParameterCount;
        moving.value[count] = 0.0f;
        moving.target[count] = 0.0f;
        ++count;
    }
    moving.count = count;
    for (uint32_t f = 0; f < run.frames; ++f)
        std::memcpy(run.control[f], chain.smoothed, sizeof(chain.smoothed));
}

// One group of eight moving controls, stepped frame by frame into the rows; its two vectors stay
// in registers inside whichever loop steps them.
template <bool flush>
struct GroupSteps {
    Quad a, b, targetA, targetB;
    const uint32_t* column;
    double k20;

    GroupSteps(const MovingControls& moving, uint32_t first, double k)
    {
        std::memcpy(&a, moving.value + first, sizeof(a));
        std::memcpy(&b, moving.value + first + 4, sizeof(b));
        std::memcpy(&targetA, moving.target + first, sizeof(targetA));
        std::memcpy(&targetB, moving.target + first + 4, sizeof(targetB));
        column = moving.column + first;
        k20 = k;
    }

    void operator()(float* row)
    {
        a = smoothStep<flush>(a, targetA, k20);
        b = smoothStep<flush>(b, targetB, k20);
        for (uint32_t q = 0; q < 4; ++q) {
            row[column[q]] = a[q];
            row[column[q + 4]] = b[q];
        }
    }
};

// For a loop whose rows are complete before it starts.
struct NoSteps {
    void operator()(float*) {}
};

// Hands `use` the steps of the group at `first`, without the clearing check when no lane needs it.
template <class Use>
void withGroupSteps(const Run& run, const MovingControls& moving, uint32_t first, double k20, Use use)
{
    if (neverFlushed(moving.value + first, moving.target + first, 8, run.frames, k20))
        use(GroupSteps<false>(moving, first, k20));
    else
        use(GroupSteps<true>(moving, first, k20));
}

// Groups from `first` on, each in a loop of its own over the run's frames.
void smoothGroups(Run& run, const MovingControls& moving, uint32_t first, double k20)
{
    for (uint32_t i = first; i < moving.count; i += 8) {
        withGroupSteps(run, moving, i, k20, [&run](auto steps) {
            for (uint32_t f = 0; f < run.frames; ++f)
                steps(run.control[f]);
        });
    }
}

// Input gain, band splits and the stereo-linked detectors: one value per frame for both channels.
// `steps` completes each frame's row of controls before the detectors read it.
template <class Steps>
void detectRun(CorrectionChain& chain, Run& run, BlockMemos& memo, const float* in0, const float* in1, Steps steps)
{
    const RateCoefficients k = chain.rate;
    // The recursive states live in locals for the loop, so that stores to the run's arrays
    // cannot make the compiler reload them.
    Pair lowBand = {chain.lowBand[0], chain.lowBand[1]};
    Pair highSplit = {chain.highSplit[0], chain.highSplit[1]};
    Pair powers = {chain.fullPower, chain.lowPower};
    Pair peakEnvs = {chain.sibilanceEnv, chain.glueEnv};
    const Pair peakAttack = {k.sibAttack, k.glueAttack}, peakRelease = {k.sibRelease, k.glueRelease};
    Pair levelAndFast = {chain.levelEnv, chain.punchFast};
    const Pair levelAndFastK = {k.level40, k.punch3};
    double lowReductionDb = chain.lowReductionDb, punchSlow = chain.punchSlow;
    float largestIn = memo.largestIn;
    // The input and its gain first, then the recursions on it.
    for (uint32_t f = 0; f < run.frames; ++f) {
        const float xL = sanitiseInput(in0[f]);
        const float xR = sanitiseInput(in1[f]);
        run.dry[0][f] = xL;
        run.dry[1][f] = xR;
        const float gIn = memo.inputGain.get(run.control[f][kInput], pow10Over20);
        run.in[f] = Pair{static_cast<double>(gIn * xL), static_cast<double>(gIn * xR)};
        largestIn = std::max(largestIn, std::max(std::fabs(xL), std::fabs(xR)));
    }
    for (uint32_t f = 0; f < run.frames; ++f) {
        steps(run.control[f]);
        const Pair u = run.in[f];
        const double b = run.control[f][kIntensity] * 0.01;
        lowBand = flushTiny((u - lowBand) * k.kLow + lowBand);
        highSplit = flushTiny((u - highSplit) * k.kHigh + highSplit);
        const Pair hi = u - highSplit;
        run.lowBand[f] = lowBand;
        run.high[f] = hi;
        const double peakHigh = std::max(std::fabs(hi[0]), std::fabs(hi[1]));
        const double peakFull = std::max(std::fabs(u[0]), std::fabs(u[1]));
        // Followers side by side in pairs: {full, low} power, {sibilance, glue} peak envelopes with
        // their attack and release, {level, fast punch} envelopes.
        const Pair uSquares = u * u * 0.5;
        const Pair lowSquares = lowBand * lowBand * 0.5;
        const Pair powerInputs = {uSquares[0] + uSquares[1], lowSquares[0] + lowSquares[1]};
        powers = flushTiny((powerInputs - powers) * k.k120 + powers);
        const double fullPower = powers[0], lowPower = powers[1];

        double lowTarget = 0.0;
        if (fullPower > 1e-10) {
            const float excess = clampf(static_cast<float>((lowPower / fullPower - 0.38) * 12.0), 0.0f, 4.0f);
            lowTarget = static_cast<double>(excess * run.control[f][kLow]) * 0.01 * b;
        }
        lowReductionDb = follow(lowReductionDb, lowTarget, k.lowAttack, k.lowRelease);
        flushTiny(lowReductionDb);
        run.lowReduction[f] = lowReductionDb;

        const Pair peaks = {peakHigh, peakFull};
        peakEnvs = flushTiny(follow(peakEnvs, peaks, peakAttack, peakRelease));
        levelAndFast = flushTiny((Pair{peakFull, peakFull} - levelAndFast) * levelAndFastK + levelAndFast);
        punchSlow = follow(punchSlow, peakFull, k.punch60);
        flushTiny(punchSlow);
        run.sibilanceEnv[f] = peakEnvs[0];
        run.levelEnv[f] = levelAndFast[0];
        run.glueEnv[f] = peakEnvs[1];
        const double punchFast = levelAndFast[1];
        run.rise[f] =
            clampf(static_cast<float>((punchFast - punchSlow) / (punchSlow + 0.01)), 0.0f, 1.0f);
    }
    chain.lowBand[0] = lowBand[0];
    chain.lowBand[1] = lowBand[1];
    chain.highSplit[0] = highSplit[0];
    chain.highSplit[1] = highSplit[1];
    chain.fullPower = powers[0];
    chain.lowPower = powers[1];
    chain.lowReductionDb = lowReductionDb;
    chain.sibilanceEnv = peakEnvs[0];
    chain.glueEnv = peakEnvs[1];
    chain.levelEnv = levelAndFast[0];
    chain.punchFast = levelAndFast[1];
    chain.punchSlow = punchSlow;
    memo.largestIn = largestIn;
}

// The run's controls and detectors. The smoothing is a short recursion that leaves the processor
// mostly idle; when the input gain stands still (the first detector loop reads it), the first
// group of moving controls is stepped inside the detectors' loop, so that the two overlap.
void smoothAndDetectRun(CorrectionChain& chain, Run& run, BlockMemos& memo, const float* in0, const float* in1)
{
    const double k20 = chain.rate.k20;
    MovingControls moving;
    prepareControls(chain, run, moving);
    bool inputMoves = false;
    for (uint32_t i = 0; i < moving.count; ++i)
        inputMoves = inputMoves || moving.column[i] == kInput;
    if (moving.count == 0 || inputMoves) {
        smoothGroups(run, moving, 0, k20);
        detectRun(chain, run, memo, in0, in1, NoSteps());
    } else {
        smoothGroups(run, moving, 8, k20);
        withGroupSteps(run, moving, 0, k20,
                       [&](auto steps) { detectRun(chain, run, memo, in0, in1, steps); });
    }
    std::memcpy(chain.smoothed, run.control[run.frames - 1], sizeof(chain.smoothed));
    run.designCounter = chain.designCounter;
    chain.designCounter += run.frames;
}

// Sibilance and glue targets from their envelopes' levels: no state, at most one logarithm each.
inline Pair reductionTargets(const Run& run, uint32_t f)
{
    const double b = run.control[f][kIntensity] * 0.01;
    // With the control at zero the target is zero whatever the level (level and share are finite).
    double essTarget = 0.0;
    if (run.control[f][kEss] != 0.0f) {
        const float sibLevel = sibilanceLevelDb(static_cast<float>(run.sibilanceEnv[f]));
        const float sibShare =
            clampf(static_cast<float>((run.sibilanceEnv[f] / (run.levelEnv[f] + 1e-8) - 0.18) / 0.45), 0.0f, 1.0f);
        essTarget = static_cast<double>((sibShare * sibLevel) * run.control[f][kEss]) * 0.01 * b;
    }
    double glueTarget = 0.0;
    if (run.control[f][kGlue] != 0.0f) {
        const double over = glueOverDb(static_cast<float>(run.glueEnv[f]));
        glueTarget = run.control[f][kGlue] * over * 0.01 * b;
    }
    return Pair{essTarget, glueTarget};
}

// The sibilance and glue reductions follow their targets, worked out in the same loop; then
// every reduction becomes a gain.
void reduceRun(CorrectionChain& chain, Run& run, BlockMemos& memo)
{
    const RateCoefficients& k = chain.rate;
    double sibilanceReduction[kRunLength], dynamicDb[kRunLength];
    // {sibilance, glue} reductions side by side; glue has one coefficient both ways.
    Pair reductions = {chain.sibilanceReductionDb, chain.glueReductionDb};
    const Pair attack = {k.essAttack, k.glue10}, release = {k.essRelease, k.glue10};
    float reductionDb = chain.reductionDb, essReductionDb = chain.essReductionDb;
    for (uint32_t f = 0; f < run.frames; ++f) {
        reductions = flushTiny(follow(reductions, reductionTargets(run, f), attack, release));
        const double sibilanceReductionDb = reductions[0], glueReductionDb = reductions[1];

        const double b = run.control[f][kIntensity] * 0.01;
        const double punchDb = static_cast<double>(run.rise[f] * run.control[f][kPunch]) * 0.025 * b;
        sibilanceReduction[f] = sibilanceReductionDb;
        dynamicDb[f] = punchDb - glueReductionDb;

        reductionDb =
            std::max(reductionDb, static_cast<float>(glueReductionDb + run.lowReduction[f]));
        essReductionDb = std::max(essReductionDb, static_cast<float>(sibilanceReductionDb));
    }
    chain.sibilanceReductionDb = reductions[0];
    chain.glueReductionDb = reductions[1];
    chain.reductionDb = reductionDb;
    chain.essReductionDb = essReductionDb;
    for (uint32_t f = 0; f < run.frames; ++f) {
        const float gLow = memo.lowGain.get(static_cast<float>(run.lowReduction[f]), pow10OverMinus20);
        const float gEss = memo.essGain.get(static_cast<float>(sibilanceReduction[f]), pow10OverMinus20);
        run.lowFactor[f] = gLow - 1.0f;
        run.essFactor[f] = gEss - 1.0f;
        run.dynamicGain[f] = memo.dynamicGain.get(static_cast<float>(dynamicDb[f]), pow10Over20);
    }
}

// Both channels at once: low and sibilance reduction, the bells, glue and punch gain, colour and depth.
void correctRun(CorrectionChain& chain, Run& run, BlockMemos& memo, double depthContext)
{
    BellPair resonance = loadBells(chain.resonanceBell);
    BellPair presence = loadBells(chain.presenceBell);
    float* lineL = chain.depthLine[0];
    float* lineR = chain.depthLine[1];
    uint32_t tap[4];
    for (int t = 0; t < 4; ++t)
        tap[t] = chain.tapDelay[t];
    uint32_t pos = chain.depthPos;
    // The bells' recursion, the colour's tanh calls and the depth line each in their own loop.
    Pair shaped[kRunLength];
    uint32_t f = 0;
    while (f < run.frames) {
        const uint32_t phase = (run.designCounter + f) % kRedesignInterval;
        if (phase == 0) {
            // Designing is deterministic: unchanged inputs would give the same coefficients.
            const float* controls = run.control[f];
            const float inputsNow[5] = {controls[kIntensity], controls[kResonance], controls[kResHz],
                                        controls[kPresence], controls[kRole]};
            if (std::memcmp(inputsNow, memo.designedFor, sizeof(inputsNow)) != 0) {
                designBellsFor(chain, controls);
                std::memcpy(memo.designedFor, inputsNow, sizeof(inputsNow));
                resonance = loadBells(chain.resonanceBell, resonance);
                presence = loadBells(chain.presenceBell, presence);
            }
        }
        const uint32_t end = std::min(run.frames, f + (kRedesignInterval - phase));
        for (; f < end; ++f) {
            const Pair x = (run.high[f] * run.essFactor[f] + run.lowBand[f] * run.lowFactor[f]) + run.in[f];
            const Pair y1 = stepBells(presence, stepBells(resonance, x));
            shaped[f] = static_cast<double>(run.dynamicGain[f]) * y1;
        }
    }
    for (f = 0; f < run.frames; ++f) {
        const double b = run.control[f][kIntensity] * 0.01;
        const Pair y2 = shaped[f];
        // With no colour the blend is exactly y2, including the sign of a zero.
        const double colorAmount = run.control[f][kColor] * 0.002 * b;
        if (colorAmount != 0.0) {
            const Pair saturated = {std::tanh(1.5 * y2[0]), std::tanh(1.5 * y2[1])};
            shaped[f] = saturated * colorAmount / 1.5 + (1.0 - colorAmount) * y2;
        }
    }
    for (f = 0; f < run.frames; ++f) {
        const double b = run.control[f][kIntensity] * 0.01;
        const Pair y3 = shaped[f];
        const uint32_t at[4] = {(pos - tap[0]) & (kDepthLineLength - 1), (pos - tap[1]) & (kDepthLineLength - 1),
                                (pos - tap[2]) & (kDepthLineLength - 1), (pos - tap[3]) & (kDepthLineLength - 1)};
        const Pair t1 = {lineL[at[0]], lineR[at[0]]};
        const Pair t2 = {lineL[at[1]], lineR[at[1]]};
        const Pair t3 = {lineL[at[2]], lineR[at[2]]};
        const Pair t4 = {lineL[at[3]], lineR[at[3]]};
        const Pair sum = (((0.24 * t1 + 0.0) + 0.18 * t2) + 0.24 * t3) + 0.18 * t4;
        lineL[pos] = static_cast<float>(y3[0]);
        lineR[pos] = static_cast<float>(y3[1]);
        const double depthAmount = run.control[f][kDepth] * 0.01 * b * depthContext * 0.28;
        run.corrected[f] = sum * depthAmount + y3;
        pos = (pos + 1) & (kDepthLineLength - 1);
    }
    storeBells(resonance, chain.resonanceBell);
    storeBells(presence, chain.presenceBell);
    chain.depthPos = pos;
}

struct Switches {
    bool before, match, bypass, listen;
};

// Width, level match, the fades, the listen band and the final check, written to the outputs.
// Written once for mono and once for stereo: in stereo both channels share one vector.
template <uint32_t channels>
void finishRun(CorrectionChain& chain, Run& run, BlockMemos& memo, const Switches& on, float* const* outputs,
               uint32_t offset)
{
    const double fs = chain.sampleRate;
    const RateCoefficients k = chain.rate;
    Pair powers = {chain.inputPower, chain.outputPower}; // dry input and corrected output
    double matchGain = chain.matchGain;
    uint64_t samplesSinceReset = chain.samplesSinceReset;
    float wetAmount = chain.wetAmount, beforeFade = chain.beforeFade, listenFade = chain.listenFade;
    Pair listenLow = {chain.listenLow[0], chain.listenLow[1]};
    Pair listenHigh = {chain.listenHigh[0], chain.listenHigh[1]};
    double kListenLow = memo.kListenLow, kListenHigh = memo.kListenHigh;
    float listenHzUsed = memo.listenHzUsed;
    float largestOut = memo.largestOut;
    float* const written[2] = {outputs[0] + offset, outputs[channels - 1] + offset};

    // The output gain and the listen band's coefficients first: their powers and exponentials
    // do not wait for the recursions below, nor do the recursions wait for them.
    float outputGain[kRunLength];
    Pair listenK[kRunLength];
    for (uint32_t f = 0; f < run.frames; ++f) {
        outputGain[f] = memo.outputGain.get(run.control[f][kOutput], pow10Over20);
        if (!(run.control[f][kListenHz] == listenHzUsed)) {
            listenHzUsed = run.control[f][kListenHz];
            const double listenHz = std::min(0.35 * fs, static_cast<double>(listenHzUsed));
            const double w = -kTwoPi * listenHz;
            kListenLow = 1.0 - std::exp(w * 0.7 / fs);
            kListenHigh = 1.0 - std::exp(w * 1.4 / fs);
        }
        listenK[f] = Pair{kListenLow, kListenHigh};
    }

    for (uint32_t f = 0; f < run.frames; ++f) {
        // Width on mid/side; not scaled by intensity.
        const double mid = (run.corrected[f][0] + run.corrected[f][1]) * 0.5;
        const double side = (run.corrected[f][0] - run.corrected[f][1]) * 0.5;
        const double sideScaled = run.control[f][kWidth] * side * 0.01;
        const double left = mid + sideScaled;
        const double right = mid - sideScaled;

        // Level match against the dry input, +-6.02 dB, after the first half second.
        const double dryL = run.dry[0][f];
        const double dryR = run.dry[1][f];
        const Pair rightSide = {dryR, right}, leftSide = {dryL, left};
        powers = flushTiny(((rightSide * rightSide + leftSide * leftSide) * 0.5 - powers) * k.k700 + powers);
        const double inputPower = powers[0], outputPower = powers[1];
        samplesSinceReset += 1;
        double matchTarget = 1.0;
        if (on.match && static_cast<double>(samplesSinceReset) > 0.5 * fs && inputPower > 1e-8 &&
            outputPower > 1e-8) {
            matchTarget = std::sqrt(inputPower / outputPower);
            matchTarget = std::max(std::min(matchTarget, 2.0), 0.5);
        }
        matchGain = (matchTarget - matchGain) * k.k20 + matchGain;

        // Fades: every switch acts through one, so none of them clicks.
        const double wetTarget = on.bypass ? 0.0 : run.control[f][kMix] * 0.01;
        wetAmount = wetAmount + static_cast<float>((wetTarget - wetAmount) * k.k5);
        flushTiny(wetAmount);

        const float beforeTarget = on.before ? 1.0f : 0.0f;
        beforeFade =
            beforeFade + static_cast<float>(static_cast<double>(beforeTarget - beforeFade) * k.k20);
        if (on.before && beforeFade > 0.9999f)
            beforeFade = 1.0f;
        if (!on.before && beforeFade < 1e-5f)
            beforeFade = 0.0f;

        const float listenTarget = on.listen ? 1.0f : 0.0f;
        listenFade =
            listenFade + static_cast<float>(static_cast<double>(listenTarget - listenFade) * k.k20);
        flushTiny(listenFade);

        const double mono = (left + right) * 0.5;
        const double wetGain = static_cast<double>(outputGain[f]) * matchGain;
        const double share = static_cast<double>((1.0f - beforeFade) * wetAmount);

        if constexpr (channels == 2) {
            const Pair dry = {dryL, dryR};
            const Pair wet = wetGain * Pair{left, right};
            listenLow = flushTiny((dry - listenLow) * listenK[f][0] + listenLow);
            listenHigh = flushTiny((dry - listenHigh) * listenK[f][1] + listenHigh);
            const Pair band = listenHigh - listenLow;
            const Pair monitor = (band - wet) * static_cast<double>(listenFade) + wet;
            const Pair out = (monitor - dry) * share + dry;
            for (uint32_t j = 0; j < 2; ++j) {
                const float sample = std::isfinite(out[j]) ? static_cast<float>(out[j]) : run.dry[j][f];
                written[j][f] = sample;
                largestOut = std::max(largestOut, std::fabs(sample));
            }
        } else {
            const double wet = wetGain * mono;
            const double x = dryL;
            double low = (x - listenLow[0]) * listenK[f][0] + listenLow[0];
            double high = (x - listenHigh[0]) * listenK[f][1] + listenHigh[0];
            flushTiny(low);
            flushTiny(high);
            listenLow[0] = low;
            listenHigh[0] = high;
            const double band = high - low;
            const double monitor = (band - wet) * listenFade + wet;
            const double out = (monitor - x) * share + x;
            const float sample = std::isfinite(out) ? static_cast<float>(out) : run.dry[0][f];
            written[0][f] = sample;
            largestOut = std::max(largestOut, std::fabs(sample));
        }
    }
    chain.inputPower = powers[0];
    chain.outputPower = powers[1];
    chain.matchGain = matchGain;
    chain.samplesSinceReset = samplesSinceReset;
    chain.wetAmount = wetAmount;
    chain.beforeFade = beforeFade;
    chain.listenFade = listenFade;
    for (int c = 0; c < 2; ++c) {
        chain.listenLow[c] = listenLow[c];
        chain.listenHigh[c] = listenHigh[c];
    }
    memo.kListenLow = kListenLow;
    memo.kListenHigh = kListenHigh;
    memo.listenHzUsed = listenHzUsed;
    memo.largestOut = largestOut;
}

} // namespace

void processChain(CorrectionChain& chain, const float* const* inputs, float* const* outputs, uint32_t frames,
                  uint32_t channels)
{
    if (channels != 1 && channels != 2)
        return;
    if (frames == 0)
        return;

    // Switches and the depth context follow the block's targets, not the smoothed values.
    const Switches on = {chain.target[kBefore] > 0.5f, chain.target[kMatch] > 0.5f, chain.target[kBypass] > 0.5f,
                         chain.target[kListen] > 0.5f};
    const double depthContext = static_cast<int>(chain.target[kRole]) == 2 ? 1.4 : 1.0;
    const float* in0 = inputs[0];
    const float* in1 = channels == 2 ? inputs[1] : inputs[0];

    BlockMemos memo;
    Run run;
    uint32_t done = 0;
    while (done < frames) {
        run.frames = std::min(frames - done, kRunLength);
        smoothAndDetectRun(chain, run, memo, in0 + done, in1 + done);
        reduceRun(chain, run, memo);
        correctRun(chain, run, memo, depthContext);
        if (channels == 2)
            finishRun<2>(chain, run, memo, on, outputs, done);
        else
            finishRun<1>(chain, run, memo, on, outputs, done);
        done += run.frames;
    }

    // The meters' logarithm is monotonic: the block's largest level is the level of its largest sample.
    chain.inPeakDb = std::max(chain.inPeakDb, levelDb(memo.largestIn));
    chain.outPeakDb = std::max(chain.outPeakDb, levelDb(memo.largestOut));
}

} // namespace kelvane
