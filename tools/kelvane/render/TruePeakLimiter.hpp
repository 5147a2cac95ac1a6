// A true-peak limiter for rendered files: look-ahead, one gain for both channels, no clipper.
// Peaks are looked for on the signal oversampled 8 times (a polyphase interpolator, then a
// parabola through every local maximum) and at the points the tool's loudness meter reads; the gain has reached the reduction a peak needs before
// the peak arrives, holds it across the peak, and recovers smoothly. Where no peak needs
// reduction the gain is exactly 1 and the output is the input, bit for bit, `latency` frames late.
//
// A plain record: set up once per file (nothing is allocated, ever), then blocks of interleaved
// stereo frames are limited in place; the first `latency` frames out are silence to drop, and
// drainTruePeakLimiter() gives the file's last `latency` frames. About 40 kB: keep it on the heap.
#pragma once

#include <cstdint>

namespace kelvanetool {

constexpr double kLimiterMaxRate = 384000.0;
constexpr uint32_t kLimiterPoints = 8;       // oversampled points per frame where peaks are looked for
constexpr uint32_t kLimiterTaps = 48;        // frames the longest interpolator reads for each point
constexpr uint32_t kLimiterGuard = 8;        // frames each side of a peak held at the peak's gain
constexpr double kLimiterAttackSeconds = 0.0015; // the gain's way down, two averages of half this
constexpr double kLimiterReleaseSeconds = 0.05;  // time constant of the way back up
// The gain aims this far below the ceiling. True-peak meters interpolate differently from this
// detector (other filters, other points between the samples) and the gain's own movement widens a
// peak's spectrum a little; the margin covers what meters read above this detector on hard
// material (see the limiter's tests), with room to spare.
constexpr double kLimiterMarginDb = 0.05;
constexpr uint32_t kLimiterRing = 1024;      // frames; more than the longest look-ahead (at 384 kHz)
constexpr uint32_t kLimiterRun = 64;         // frames worked through stage by stage

// One interpolator: the value at point p (of kLimiterPoints) after the middle frame of a window of
// `Taps` frames is the window against kernel[.][p]; point 0 is the middle frame itself.
template <uint32_t Taps>
struct LimiterInterpolator {
    float kernel[Taps][kLimiterPoints];
};

struct TruePeakLimiter {
    // Settings, from setup.
    double ceiling;       // linear, the margin included
    uint32_t ramp;        // frames of each of the two averages that shape the gain's way down
    uint32_t hold;        // frames over which the smallest needed gain is held
    uint32_t latency;     // frames from a frame in to the same frame out
    double release;       // one-pole coefficient per frame

    // The detector: the last kLimiterTaps frames twice over (a window is always contiguous), read
    // by three interpolators. Before the file's first frame it sees silence, as a player does;
    // over the file's opening frames it also looks at the file mirrored before its start, as a
    // resampler primed with them does.
    struct Detector {
        // Accurate: a Kaiser-windowed sinc, flat within 0.005 dB up to 0.45 of the rate.
        LimiterInterpolator<kLimiterTaps> kaiser;
        // Short Hann-windowed sincs, the kind meters use: they let part of the images of content
        // near the Nyquist frequency through and read it up to 0.4 dB higher than the accurate one.
        LimiterInterpolator<24> hann24;
        LimiterInterpolator<12> hann12;
        // The tool's loudness meter's interpolator (its points at the odd eighths, the others 0):
        // what the limiter holds under the ceiling, the meter that checks the render reads there.
        LimiterInterpolator<12> meter;
        float left[2 * kLimiterTaps], right[2 * kLimiterTaps];
        uint32_t at;
        float last[3][2][2];         // per interpolator and channel, the previous frame's last two points
        float quiet;                 // frames all below this cannot read above the ceiling
        float opening[kLimiterTaps][2]; // the file's first frames
        float mirroredLast[3][2][2]; // the same as `last` over the mirrored opening
    } detector;

    // The gain: the smallest needed gain over the hold (an ascending queue of candidates), the
    // release, then two running averages of the reduction in fixed point (exact: a window with no
    // reduction in it sums to zero, so the gain is exactly 1).
    struct Gain {
        struct Candidate {
            uint64_t frame;
            double gain;
        } queue[kLimiterRing];
        uint32_t queueHead, queueSize;
        double released;
        uint32_t reduction[kLimiterRing];     // 1 - released, in units of 2^-30
        uint64_t firstSum[kLimiterRing];      // sums of `ramp` reductions
        uint64_t firstTotal, secondTotal;
    } gain;

    // The frames waiting for their gain.
    float delay[kLimiterRing][2];

    uint64_t framesIn; // since setup, the drained silence included

    // What the limiter did to the file's frames (the silence before them not counted).
    uint64_t reducedFrames; // frames whose gain was below 1
    double smallestGain;    // 1 when nothing was reduced
};

// Prepares the limiter for a file at `sampleRate` (up to 384 kHz) whose true peak is to stay at or
// below `ceilingDbtp`. False, with nothing prepared, for a rate or ceiling it cannot take.
bool setupTruePeakLimiter(TruePeakLimiter& limiter, double sampleRate, double ceilingDbtp);

// Limits `frames` interleaved stereo frames in place: each frame out is the one `latency` frames
// earlier, times the gain. A value that is not finite is taken as silence (0), in the output too,
// and a finite one beyond +-1e18 (no audio comes near) as +-1e18.
void computeTruePeakLimiter(TruePeakLimiter& limiter, float* stereo, uint64_t frames);

// After the file's last frame: writes the last `latency` frames (room for that many needed) and
// gives their count. Set the limiter up again before another file.
uint32_t drainTruePeakLimiter(TruePeakLimiter& limiter, float* stereo);

// The largest reduction applied to any frame of the file, in dB (0 when none).
double largestReductionDb(const TruePeakLimiter& limiter);

} // namespace kelvanetool
