#include "render/TruePeakLimiter.hpp"

#include "measure/LoudnessScan.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "dsp/DenormalGuard.hpp"

namespace kelvanetool {

namespace {

constexpr uint32_t kMask = kLimiterRing - 1;
static_assert((kLimiterRing & kMask) == 0, "the rings are indexed by masking");
constexpr double kPi = 3.141592653589793;
constexpr double kKaiserBeta = 7.0;
constexpr double kReductionUnit = 1073741824.0; // 2^30: the averages' fixed point
// The release aims this far above the held gain, so that it arrives there in finite time
// (a frame whose gain is 1 is then a frame the limiter left alone).
constexpr double kReleaseOvershoot = 0.001;
// No audio comes near this: with input limited to it, nothing in the detector overflows (the
// parabolas square differences of points).
constexpr float kLargestSample = 1e18f;
// Input below this is silence to the detector: no subnormal products in the interpolators.
constexpr float kDetectorFloor = 1e-30f;
constexpr uint32_t kMiddle = kLimiterTaps / 2 - 1; // the detector window's frame at point 0

// Modified Bessel function of the first kind, order 0 (Kaiser window); the series converges fast
// for the arguments used here.
double besselI0(double x)
{
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 60; ++k) {
        const double half = x / (2.0 * k);
        term *= half * half;
        sum += term;
    }
    return sum;
}

double kaiserWindow(double u) { return besselI0(kKaiserBeta * std::sqrt(1.0 - u * u)) / besselI0(kKaiserBeta); }
double hannWindow(double u) { return 0.5 + 0.5 * std::cos(kPi * u); }

// A windowed sinc cut at the file's Nyquist frequency, `Taps` frames wide; `window` over -1..1.
// Each point's taps sum to 1, and point 0 is the middle frame itself, exactly.
template <uint32_t Taps>
void buildKernel(float (&kernel)[Taps][kLimiterPoints], double (*window)(double), double& largestTapSum)
{
    constexpr int middle = Taps / 2 - 1;
    constexpr double halfWidth = Taps / 2;
    for (uint32_t p = 0; p < kLimiterPoints; ++p) {
        double taps[Taps];
        double sum = 0.0;
        for (uint32_t j = 0; j < Taps; ++j) {
            const double t = static_cast<double>(p) / kLimiterPoints - (static_cast<int>(j) - middle);
            const double u = t / halfWidth;
            if (p == 0)
                taps[j] = static_cast<int>(j) == middle ? 1.0 : 0.0;
            else
                taps[j] = std::fabs(u) < 1.0 ? std::sin(kPi * t) / (kPi * t) * window(u) : 0.0;
            sum += taps[j];
        }
        double tapSum = 0.0;
        for (uint32_t j = 0; j < Taps; ++j) {
            kernel[j][p] = static_cast<float>(taps[j] / sum);
            tapSum += std::fabs(static_cast<double>(kernel[j][p]));
        }
        largestTapSum = std::max(largestTapSum, tapSum);
    }
}

// Non-finite values become silence and absurd ones the largest value taken, here and in the output.
void sanitise(float* stereo, uint32_t frames)
{
    for (uint32_t i = 0; i < 2 * frames; ++i) {
        float& v = stereo[i];
        if (!std::isfinite(v))
            v = 0.0f;
        else if (std::fabs(v) > kLargestSample)
            v = std::copysign(kLargestSample, v);
    }
}

// Four neighbouring points of one channel, worked on at once: a frame's points are two of them.
typedef float FourPoints __attribute__((vector_size(16)));
typedef int32_t FourMasks __attribute__((vector_size(16)));
static_assert(kLimiterPoints == 8, "a frame's points are two vectors");

struct Points {
    FourPoints low, high; // points 0 to 3, 4 to 7
};

inline FourPoints magnitudes(FourPoints v) { return v < 0.0f ? -v : v; }
inline FourPoints larger(FourPoints a, FourPoints b) { return a > b ? a : b; }
inline float largestOf(FourPoints v) { return std::max(std::max(v[0], v[1]), std::max(v[2], v[3])); }

// A parabola's top lies at most an eighth above the highest of the three points it goes through.
constexpr double kParabolaRise = 1.125;

// Points b with neighbours a and c (magnitudes): where b is a local maximum, the top of the
// parabola through the three (what lies between two points); elsewhere b itself.
inline FourPoints parabolaTops(FourPoints a, FourPoints b, FourPoints c)
{
    const FourPoints curvature = 2.0f * b - a - c;
    const FourMasks peak = (b >= a) & (b >= c) & (curvature > 0.0f);
    const FourPoints divisor = peak ? curvature : FourPoints{1.0f, 1.0f, 1.0f, 1.0f};
    return peak ? b + (a - c) * (a - c) / (8.0f * divisor) : b;
}

// The largest of one channel's point magnitudes of a frame, each local maximum raised to its
// parabola's top. The points looked at run one behind (-1 to 6): the previous frame's last
// point needs this frame's first as its neighbour; `last` holds the previous frame's points 6, 7.
inline float refinedPeak(const float (&last)[2], const Points& p)
{
    const FourPoints before = {last[0], last[1], 0.0f, 0.0f};
    const FourPoints first = parabolaTops(__builtin_shufflevector(before, p.low, 0, 1, 4, 5),
                                          __builtin_shufflevector(before, p.low, 1, 4, 5, 6), p.low);
    const FourPoints second = parabolaTops(__builtin_shufflevector(p.low, p.high, 2, 3, 4, 5),
                                           __builtin_shufflevector(p.low, p.high, 3, 4, 5, 6), p.high);
    return largestOf(larger(first, second));
}

// One interpolator's points of the frame in the middle of a detector window (kLimiterTaps frames,
// oldest first; a shorter interpolator reads the middle of it), per channel, as magnitudes.
template <uint32_t Taps>
void interpolate(const LimiterInterpolator<Taps>& it, const float* left, const float* right, Points (&points)[2])
{
    constexpr uint32_t offset = kMiddle - (Taps / 2 - 1);
    left += offset;
    right += offset;
    FourPoints leftLow = {}, leftHigh = {}, rightLow = {}, rightHigh = {};
    for (uint32_t j = 0; j < Taps; ++j) {
        FourPoints low, high;
        std::memcpy(&low, it.kernel[j], sizeof(low));
        std::memcpy(&high, it.kernel[j] + 4, sizeof(high));
        const float l = left[j], r = right[j];
        leftLow += low * l;
        leftHigh += high * l;
        rightLow += low * r;
        rightHigh += high * r;
    }
    points[0] = {magnitudes(leftLow), magnitudes(leftHigh)};
    points[1] = {magnitudes(rightLow), magnitudes(rightHigh)};
}

// The true peak of the frame in the middle of a detector window: the largest of the three
// interpolators' readings and the meter's points. `last` carries each one's previous points per channel; at the first
// frame of the mirrored opening they are this frame's, mirrored.
float windowPeak(const TruePeakLimiter::Detector& d, const float* left, const float* right, float (&last)[3][2][2],
                 bool mirroredStart, double ceiling)
{
    Points points[3][2];
    interpolate(d.kaiser, left, right, points[0]);
    interpolate(d.hann24, left, right, points[1]);
    interpolate(d.hann12, left, right, points[2]);
    // The meter reads its points as they are: no parabola between them.
    Points meterPoints[2];
    interpolate(d.meter, left, right, meterPoints);
    FourPoints highest = larger(larger(meterPoints[0].low, meterPoints[0].high), larger(meterPoints[1].low, meterPoints[1].high));
    float peak = 0.0f;
    for (int i = 0; i < 3; ++i) {
        for (int c = 0; c < 2; ++c) {
            if (mirroredStart) {
                last[i][c][0] = points[i][c].low[2];
                last[i][c][1] = points[i][c].low[1];
            }
            highest = larger(highest, larger(points[i][c].low, points[i][c].high));
            peak = std::max(peak, last[i][c][1]);
        }
    }
    peak = std::max(peak, largestOf(highest));
    // Well below the ceiling the parabolas cannot change what the frame needs.
    const bool refine = peak * kParabolaRise > ceiling;
    for (int i = 0; i < 3; ++i) {
        for (int c = 0; c < 2; ++c) {
            if (refine)
                peak = std::max(peak, refinedPeak(last[i][c], points[i][c]));
            last[i][c][0] = points[i][c].high[2];
            last[i][c][1] = points[i][c].high[3];
        }
    }
    return peak;
}

// The same for an opening frame (`centre` < kMiddle) with the file mirrored before its first frame.
float mirroredOpeningPeak(TruePeakLimiter::Detector& d, uint32_t centre, double ceiling)
{
    float left[kLimiterTaps], right[kLimiterTaps];
    for (uint32_t j = 0; j < kLimiterTaps; ++j) {
        const uint32_t frame = static_cast<uint32_t>(std::abs(static_cast<int>(centre + j) - static_cast<int>(kMiddle)));
        left[j] = d.opening[frame][0];
        right[j] = d.opening[frame][1];
    }
    return windowPeak(d, left, right, d.mirroredLast, centre == 0, ceiling);
}

// The largest magnitude in the detector's window and in the run of frames about to enter it.
float loudestAround(const TruePeakLimiter::Detector& d, const float* stereo, uint32_t frames)
{
    static_assert(kLimiterTaps % 4 == 0 && kLimiterRun % 2 == 0, "whole vectors");
    FourPoints loudest = {};
    // The first half of each doubled window holds every frame of it once.
    for (uint32_t j = 0; j < kLimiterTaps; j += 4) {
        FourPoints left, right;
        std::memcpy(&left, d.left + j, sizeof(left));
        std::memcpy(&right, d.right + j, sizeof(right));
        loudest = larger(loudest, larger(magnitudes(left), magnitudes(right)));
    }
    uint32_t i = 0;
    for (; i + 4 <= 2 * frames; i += 4) {
        FourPoints v;
        std::memcpy(&v, stereo + i, sizeof(v));
        loudest = larger(loudest, magnitudes(v));
    }
    float largest = largestOf(loudest);
    for (; i < 2 * frames; ++i)
        largest = std::max(largest, std::fabs(stereo[i]));
    return largest;
}

// Stage 1: the true peak around each frame, kLimiterTaps / 2 frames late. A run that stays quiet
// (no point any interpolator reads from it can reach the ceiling) is only taken into the window:
// its peaks read 0, and the points carried to the next frame are forgotten (a parabola through a
// forgotten point rises by at most an eighth of the quiet frame's own point, still no reduction).
void detectPeaks(TruePeakLimiter::Detector& d, uint64_t firstFrame, double ceiling, const float* stereo, uint32_t frames,
                 float* peak)
{
    const bool quiet = loudestAround(d, stereo, frames) <= d.quiet;
    if (quiet) {
        std::memset(d.last, 0, sizeof(d.last));
        std::memset(d.mirroredLast, 0, sizeof(d.mirroredLast));
    }
    uint32_t at = d.at;
    for (uint32_t i = 0; i < frames; ++i) {
        float left = stereo[2 * i], right = stereo[2 * i + 1];
        left = std::fabs(left) < kDetectorFloor ? 0.0f : left;
        right = std::fabs(right) < kDetectorFloor ? 0.0f : right;
        d.left[at] = d.left[at + kLimiterTaps] = left;
        d.right[at] = d.right[at + kLimiterTaps] = right;
        at = at + 1 == kLimiterTaps ? 0 : at + 1;
        const uint64_t frame = firstFrame + i;
        if (frame < kLimiterTaps) {
            d.opening[frame][0] = left;
            d.opening[frame][1] = right;
        }
        if (quiet) {
            peak[i] = 0.0f;
            continue;
        }
        peak[i] = windowPeak(d, d.left + at, d.right + at, d.last, false, ceiling);
        if (frame >= kLimiterTaps / 2 && frame < kLimiterTaps / 2 + kMiddle)
            peak[i] = std::max(peak[i], mirroredOpeningPeak(d, static_cast<uint32_t>(frame - kLimiterTaps / 2), ceiling));
    }
    d.at = at;
}

// Stage 2: the gain for each frame. The gain a peak needs, held as the smallest over `hold`
// frames, released, then averaged twice over `ramp` frames: the gain is down to what the peak
// needs `guard` frames before it arrives (at the delay's output) and stays there until `guard`
// frames after it.
void followGain(TruePeakLimiter& l, const float* peak, uint32_t frames, double* gain)
{
    TruePeakLimiter::Gain& g = l.gain;
    const double ceiling = l.ceiling, release = l.release;
    const uint32_t hold = l.hold, ramp = l.ramp;
    const double unitOfSecond = 1.0 / (kReductionUnit * static_cast<double>(ramp) * ramp);
    uint32_t head = g.queueHead, size = g.queueSize;
    double released = g.released;
    uint64_t firstTotal = g.firstTotal, secondTotal = g.secondTotal;
    for (uint32_t i = 0; i < frames; ++i) {
        const uint64_t frame = l.framesIn + i;

        // What this frame's peak needs; a reading that is not a number would need silence.
        double need = 1.0;
        if (!(peak[i] <= ceiling)) {
            need = ceiling / peak[i];
            if (!(need >= 0.0))
                need = 0.0;
        }

        // The smallest need of the last `hold` frames: the queue's front.
        while (size > 0 && g.queue[(head + size - 1) & kMask].gain >= need)
            --size;
        g.queue[(head + size) & kMask] = {frame, need};
        ++size;
        if (g.queue[head].frame + hold <= frame) {
            head = (head + 1) & kMask;
            --size;
        }
        const double held = g.queue[head].gain;

        released = held <= released ? held : std::min(held, released + (held + kReleaseOvershoot - released) * release);

        // Two running averages of the reduction, in exact fixed point.
        const uint32_t reduction = static_cast<uint32_t>(std::lround((1.0 - released) * kReductionUnit));
        const uint32_t slot = static_cast<uint32_t>(frame) & kMask;
        const uint32_t leaving = static_cast<uint32_t>(frame - ramp) & kMask;
        firstTotal = firstTotal + reduction - g.reduction[leaving];
        g.reduction[slot] = reduction;
        secondTotal = secondTotal + firstTotal - g.firstSum[leaving];
        g.firstSum[slot] = firstTotal;
        gain[i] = secondTotal == 0 ? 1.0 : 1.0 - static_cast<double>(secondTotal) * unitOfSecond;
    }
    g.queueHead = head;
    g.queueSize = size;
    g.released = released;
    g.firstTotal = firstTotal;
    g.secondTotal = secondTotal;
}

// Stage 3: each frame into the delay, and the frame `latency` earlier out, times its gain.
void delayAndApply(TruePeakLimiter& l, float* stereo, uint32_t frames, const double* gain)
{
    const uint32_t latency = l.latency;
    uint64_t reduced = l.reducedFrames;
    double smallest = l.smallestGain;
    for (uint32_t i = 0; i < frames; ++i) {
        const uint64_t frame = l.framesIn + i;
        const uint32_t in = static_cast<uint32_t>(frame) & kMask;
        const uint32_t out = static_cast<uint32_t>(frame - latency) & kMask;
        const double left = l.delay[out][0], right = l.delay[out][1];
        l.delay[in][0] = stereo[2 * i];
        l.delay[in][1] = stereo[2 * i + 1];
        stereo[2 * i] = static_cast<float>(left * gain[i]);
        stereo[2 * i + 1] = static_cast<float>(right * gain[i]);
        // The first `latency` frames out are the delay's initial silence, not the file's.
        if (gain[i] < 1.0 && frame >= latency) {
            ++reduced;
            smallest = std::min(smallest, gain[i]);
        }
    }
    l.reducedFrames = reduced;
    l.smallestGain = smallest;
}

} // namespace

bool setupTruePeakLimiter(TruePeakLimiter& l, double sampleRate, double ceilingDbtp)
{
    if (!(sampleRate >= 1.0 && sampleRate <= kLimiterMaxRate) || !std::isfinite(ceilingDbtp))
        return false;
    std::memset(&l, 0, sizeof(l));
    l.ceiling = std::pow(10.0, (ceilingDbtp - kLimiterMarginDb) / 20.0);
    l.ramp = std::max<uint32_t>(1, static_cast<uint32_t>(std::lround(0.5 * kLimiterAttackSeconds * sampleRate)));
    l.hold = 2 * l.ramp - 1 + 2 * kLimiterGuard;
    l.latency = kLimiterTaps / 2 + 2 * l.ramp - 2 + kLimiterGuard;
    l.release = 1.0 - std::exp(-1.0 / (kLimiterReleaseSeconds * sampleRate));
    // No point reads more than the largest of its taps' absolute sums times the loudest frame,
    // and a parabola adds at most an eighth (a hair more for the float sums' rounding).
    double largestTapSum = 0.0;
    buildKernel(l.detector.kaiser.kernel, kaiserWindow, largestTapSum);
    buildKernel(l.detector.hann24.kernel, hannWindow, largestTapSum);
    buildKernel(l.detector.hann12.kernel, hannWindow, largestTapSum);
    static_assert(kInterpolatorTaps == 12 && kLimiterPoints == 8, "the meter's four points are every other eighth");
    for (uint32_t p = 0; p < 4; ++p) {
        double tapSum = 0.0;
        for (uint32_t j = 0; j < kInterpolatorTaps; ++j) {
            // Window frame j, oldest first, is the frame 11 - j before the newest.
            const float tap = interpolatorTap(p, kInterpolatorTaps - 1 - j);
            l.detector.meter.kernel[j][2 * p + 1] = tap;
            tapSum += std::fabs(static_cast<double>(tap));
        }
        largestTapSum = std::max(largestTapSum, tapSum);
    }
    l.detector.quiet = static_cast<float>(l.ceiling / (largestTapSum * kParabolaRise * 1.001));
    l.gain.released = 1.0;
    l.smallestGain = 1.0;
    return true;
}

void computeTruePeakLimiter(TruePeakLimiter& l, float* stereo, uint64_t frames)
{
    const kelvane::ScopedFlushDenormals flushDenormals; // the gain's release tail and the filters' near-silence
    while (frames > 0) {
        const uint32_t n = frames < kLimiterRun ? static_cast<uint32_t>(frames) : kLimiterRun;
        float peak[kLimiterRun];
        double gain[kLimiterRun];
        sanitise(stereo, n);
        detectPeaks(l.detector, l.framesIn, l.ceiling, stereo, n, peak);
        followGain(l, peak, n, gain);
        delayAndApply(l, stereo, n, gain);
        l.framesIn += n;
        stereo += 2 * n;
        frames -= n;
    }
}

uint32_t drainTruePeakLimiter(TruePeakLimiter& l, float* stereo)
{
    // Silence after the file's end pushes its last frames out, and the detector sees the way down
    // into it, as a player does.
    std::fill(stereo, stereo + 2 * static_cast<size_t>(l.latency), 0.0f);
    computeTruePeakLimiter(l, stereo, l.latency);
    return l.latency;
}

double largestReductionDb(const TruePeakLimiter& l)
{
    return l.smallestGain < 1.0 ? -20.0 * std::log10(l.smallestGain) : 0.0;
}

} // namespace kelvanetool
