// The tool's loudness meter: one pass over a file's blocks gives every loudness figure the tool
// reports (the Loudness record) and, when asked, the curves its charts draw.
//
// - Integrated loudness: the plug-in's own BS.1770 meter, fed every frame, so the figure is the
//   plug-in's LUFS-I to the bit.
// - Windows: built from the K-weighted energy that same meter sums over each 100 ms, read every
//   tenth of those 100 ms. The curves and the loudness range take the momentary (400 ms) and
//   short-term (3 s) windows ending on every 100 ms; the maxima take those ending on every 10 ms,
//   so that a loud event that starts between two 100 ms marks is not read low (a 400 ms one by up
//   to 0.6 LU).
// - Loudness range: the short-term windows through an absolute gate (-70 LUFS) and a relative one
//   (20 LU below their mean), from the 10th to the 95th percentile, counted in 0.01 LU steps.
// - True peak: each channel oversampled four times by a 48-tap interpolating filter (four phases
//   of 12 taps, one per point between two frames), the largest magnitude over the channels, never
//   below the sample peak.
//
// Two forms. The stereo one is fed interleaved stereo blocks (a mono file has its value in both
// places; `channels` says whether the right one counts) and its loudness is the plug-in's meter's
// own. The multichannel one is fed every channel of a file of more: each channel is K-weighted
// here with the meter's filters and counts in the sum by the weight of its position (BS.1770's
// +1.5 dB for surrounds, 0 for LFE), and the sum goes through the meter's gating; windows, range
// and peaks (over every channel) are the stereo form's, the same code.
//
// A plain record: set up once per file. Nothing is allocated per block; the curves' storage is
// sized once from the expected length. About 60 kB: keep it on the heap.
#pragma once

#include <cstdint>

#include "analysis/AnalysisRecords.hpp"
#include "input/ChannelLayout.hpp"
#include "measure/Loudness.hpp"

namespace kelvanetool {

constexpr uint32_t kScanPieces = 10;        // pieces of each 100 ms block; the maxima's windows end on every one
constexpr uint32_t kMomentaryBlocks = 4;    // 100 ms blocks in a momentary window
constexpr uint32_t kShortTermBlocks = 30;   // and in a short-term one
constexpr uint32_t kInterpolatorTaps = 12;  // frames each interpolated point reads
constexpr uint32_t kScanRun = 1024;         // frames worked through stage by stage, at most
constexpr double kRangeStepLu = 0.01;       // the loudness range's counting step, from the absolute gate up
constexpr uint32_t kRangeSteps = 10000;     // up to +30 LUFS; louder windows count in the top step

// The true peak's interpolator: a 48-tap low-pass at a quarter of the oversampled rate, taken
// apart into four phases of 12 taps (multiples of 2^-13). Of the 12 frames a point reads, tap k
// weighs the frame k before the newest, and phase p gives the point (2p + 1)/8 of a frame after
// the one six before the newest. The filter is symmetric: phases 2 and 3 are 1 and 0 reversed.
constexpr float kInterpolatorPhase0[kInterpolatorTaps] = {
    0.0017089843750f, 0.0109863281250f, -0.0196533203125f, 0.0332031250000f, -0.0594482421875f, 0.1373291015625f,
    0.9721679687500f, -0.1022949218750f, 0.0476074218750f, -0.0266113281250f, 0.0148925781250f, -0.0083007812500f,
};
constexpr float kInterpolatorPhase1[kInterpolatorTaps] = {
    -0.0291748046875f, 0.0292968750000f, -0.0517578125000f, 0.0891113281250f, -0.1665039062500f, 0.4650878906250f,
    0.7797851562500f, -0.2003173828125f, 0.1015625000000f, -0.0582275390625f, 0.0330810546875f, -0.0189208984375f,
};

// Tap k of phase p (0 to 3).
constexpr float interpolatorTap(uint32_t phase, uint32_t tap)
{
    return phase == 0 ? kInterpolatorPhase0[tap]
         : phase == 1 ? kInterpolatorPhase1[tap]
         : phase == 2 ? kInterpolatorPhase1[kInterpolatorTaps - 1 - tap]
                      : kInterpolatorPhase0[kInterpolatorTaps - 1 - tap];
}

struct ScanSettings {
    bool truePeak = true;        // false: no true peak (a run that needs the loudness alone)
    bool curves = false;         // keep the curves (then every block is oversampled)
    uint64_t expectedFrames = 0; // sizes the curves' storage
};

struct LoudnessScan {
    // Settings, from resetScan.
    double sampleRate;
    uint32_t channels;
    bool weighted;                 // the multichannel form
    double weight[kMostChannels];  // each channel's in the loudness sum (the multichannel form)
    bool measuresTruePeak;
    bool keepsCurves;
    uint32_t pieceEnd[kScanPieces]; // frames into a 100 ms block where each piece ends
    float skipBound;                // the interpolator's largest gain, with room for rounding

    kelvane::LoudnessMeter meter; // the plug-in's: K-weighting, 100 ms energies, the gated integral
    kelvane::Biquad kWeighting[kMostChannels][2]; // each channel's shelf and high-pass (the multichannel form)
    uint64_t frames;              // scanned so far

    // The pieces: K-weighted energy (summed over frames and channels) of the last 3 s of them.
    uint32_t piece;        // the one being filled
    double pieceStartSum;  // the meter's running 100 ms sum where it began
    double pieceEnergy[kShortTermBlocks * kScanPieces]; // a ring
    uint64_t pieces;

    // The 100 ms blocks: the mean square of the last 3 s of them, as the meter closed them.
    double blockEnergy[kShortTermBlocks]; // a ring
    uint64_t blocks;

    // The loudest windows (mean square; 0 none yet) and the frame where each ends.
    double loudestMomentary, loudestShortTerm;
    uint64_t loudestMomentaryEnd, loudestShortTermEnd;

    // The short-term windows every 100 ms above the absolute gate: how many in each step, and
    // the sum of their mean squares (for the relative gate).
    uint32_t rangeCount[kRangeSteps];
    double rangeEnergy;
    uint64_t rangeWindows;

    // Peaks, linear.
    float history[kMostChannels][kInterpolatorTaps - 1]; // each channel's last frames, oldest first
    float truePeak;   // the largest interpolated point
    float samplePeak;
    float blockPeak;  // the largest point or sample of the 100 ms being scanned (curves)
    double channelSum[kMostChannels]; // of each channel's samples, for the offset (DC)

    LoudnessCurves curves;
};

// Prepares a scan of a file at `sampleRate` with `channels` channels (1 or 2), fed to scanFrames.
void resetScan(LoudnessScan& scan, double sampleRate, uint32_t channels, const ScanSettings& settings = {});
// Prepares the multichannel form: `channels` channels (up to kMostChannels), channel c weighing
// `weights[c]` in the loudness sum, fed to scanChannels.
void resetScan(LoudnessScan& scan, double sampleRate, uint32_t channels, const double* weights,
               const ScanSettings& settings = {});

// Measures `frames` more interleaved stereo frames. Values must be finite (the readers silence
// those that are not).
void scanFrames(LoudnessScan& scan, const float* stereo, uint64_t frames);
// The multichannel form's: `frames` more frames of every channel, interleaved.
void scanChannels(LoudnessScan& scan, const float* interleaved, uint64_t frames);

// The figures of everything scanned so far (a block of less than 100 ms at the end counts in the
// peaks only, as in the plug-in's meter).
Loudness scanResult(const LoudnessScan& scan);

// The curves kept, handed over (empty when not kept).
LoudnessCurves takeCurves(LoudnessScan& scan);

} // namespace kelvanetool
