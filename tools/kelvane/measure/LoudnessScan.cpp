#include "measure/LoudnessScan.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace kelvanetool {

using namespace kelvane;

namespace {

constexpr uint32_t kPieceRing = kShortTermBlocks * kScanPieces;
constexpr uint32_t kMomentaryPieces = kMomentaryBlocks * kScanPieces;
constexpr uint32_t kHistory = kInterpolatorTaps - 1;
constexpr double kLoudnessOffset = -0.691; // K-weighted mean square to LUFS
constexpr double kRangeRelativeGateLu = -20.0;
constexpr double kRangeLowPercentile = 0.10;
constexpr double kRangeHighPercentile = 0.95;

constexpr uint32_t kHalfTaps = kInterpolatorTaps / 2;

// Four neighbouring frames of one channel, interpolated at once.
typedef float FourFrames __attribute__((vector_size(16)));
typedef int32_t FourMasks __attribute__((vector_size(16)));

inline FourFrames loadFour(const float* at)
{
    FourFrames v;
    std::memcpy(&v, at, sizeof(v));
    return v;
}
inline FourFrames splat(float v) { return FourFrames{v, v, v, v}; }
inline FourFrames magnitudes(FourFrames v) { return v < 0.0f ? -v : v; }
inline FourFrames larger(FourFrames a, FourFrames b) { return a > b ? a : b; }
inline float largestOf(FourFrames v) { return std::max(std::max(v[0], v[1]), std::max(v[2], v[3])); }

// With y_p the point of phase p and the two mirrored phase pairs (0, 3) and (1, 2), the sums and
// differences of mirrored frames give y0 + y3, y0 - y3, y1 + y2 and y1 - y2 with half the products;
// and max(|a|, |b|) = (|a + b| + |a - b|) / 2 needs no point apart.
struct PairTaps {
    float sum[kHalfTaps], difference[kHalfTaps];
};

constexpr PairTaps pairTaps(const float (&phase)[kInterpolatorTaps])
{
    PairTaps t{};
    for (uint32_t k = 0; k < kHalfTaps; ++k) {
        t.sum[k] = phase[k] + phase[kInterpolatorTaps - 1 - k];
        t.difference[k] = phase[k] - phase[kInterpolatorTaps - 1 - k];
    }
    return t;
}
constexpr PairTaps kOuterPair = pairTaps(kInterpolatorPhase0); // phases 0 and 3
constexpr PairTaps kInnerPair = pairTaps(kInterpolatorPhase1); // phases 1 and 2

// The largest magnitude a point can have for input within +-1: the largest sum of a phase's
// absolute taps.
double interpolatorGain()
{
    double outer = 0.0, inner = 0.0;
    for (uint32_t k = 0; k < kInterpolatorTaps; ++k) {
        outer += std::fabs(static_cast<double>(kInterpolatorPhase0[k]));
        inner += std::fabs(static_cast<double>(kInterpolatorPhase1[k]));
    }
    return std::max(outer, inner);
}

// The largest interpolated point after each of `frames` frames of one channel: `x` holds the
// channel's kHistory frames before them, the frames, and three more floats of any value. Every
// point is computed the same way wherever it falls in a run.
float interpolatedPeak(const float* x, uint32_t frames)
{
    const FourMasks lane = {0, 1, 2, 3};
    FourFrames best = {};
    for (uint32_t i = 0; i < frames; i += 4) {
        // Frame i + k of the window, for four neighbouring points at once (oldest first).
        FourFrames w[kInterpolatorTaps];
        for (uint32_t k = 0; k < kInterpolatorTaps; ++k)
            w[k] = loadFour(x + i + k);
        FourFrames outerSum = {}, outerDifference = {}, innerSum = {}, innerDifference = {};
        for (uint32_t k = 0; k < kHalfTaps; ++k) {
            // Tap k reads the newest frame minus k: w[11 - k]; its mirror w[k].
            const FourFrames sum = w[kInterpolatorTaps - 1 - k] + w[k];
            const FourFrames difference = w[kInterpolatorTaps - 1 - k] - w[k];
            outerSum += splat(kOuterPair.sum[k]) * sum;
            outerDifference += splat(kOuterPair.difference[k]) * difference;
            innerSum += splat(kInnerPair.sum[k]) * sum;
            innerDifference += splat(kInnerPair.difference[k]) * difference;
        }
        FourFrames twice = larger(magnitudes(outerSum) + magnitudes(outerDifference),
                                  magnitudes(innerSum) + magnitudes(innerDifference));
        // Points after the run's last frame are not there.
        const FourMasks present = (lane + static_cast<int32_t>(i)) < static_cast<int32_t>(frames);
        twice = present ? twice : FourFrames{};
        best = larger(best, twice);
    }
    return 0.5f * largestOf(best);
}

inline double loudnessOf(double meanSquare)
{
    return 10.0 * std::log10(meanSquare) + kLoudnessOffset;
}

// The mean square of the window of the last `count` entries of a ring of `size` that holds
// `done` entries, divided by `length` (frames in the window).
inline double windowOf(const double* ring, uint32_t size, uint64_t done, uint32_t count, double length)
{
    double sum = 0.0;
    for (uint64_t i = done - count; i < done; ++i)
        sum += ring[i % size];
    return sum / length;
}

void keepLoudest(double energy, uint64_t end, double& loudest, uint64_t& loudestEnd)
{
    if (energy > loudest) {
        loudest = energy;
        loudestEnd = end;
    }
}

// The 100 ms block the meter has just closed: the curves' and the loudness range's windows end here.
void endBlock(LoudnessScan& s)
{
    const LoudnessMeter& m = s.meter;
    s.blockEnergy[s.blocks % kShortTermBlocks] = m.blockEnergy[(m.blockIndex + 3) % 4];
    ++s.blocks;
    double momentary = std::numeric_limits<double>::quiet_NaN();
    double shortTerm = momentary;
    if (s.blocks >= kMomentaryBlocks) {
        // The 400 ms gating block exactly as the meter forms it.
        momentary = loudnessOf(0.25 * m.blockEnergy[0] + 0.25 * m.blockEnergy[1] + 0.25 * m.blockEnergy[2] +
                               0.25 * m.blockEnergy[3]);
    }
    if (s.blocks >= kShortTermBlocks) {
        const double energy = windowOf(s.blockEnergy, kShortTermBlocks, s.blocks, kShortTermBlocks, kShortTermBlocks);
        shortTerm = loudnessOf(energy);
        if (shortTerm >= kAbsoluteGateLufs) {
            const double step = std::floor((shortTerm - kAbsoluteGateLufs) / kRangeStepLu);
            s.rangeCount[static_cast<uint32_t>(std::min(step, static_cast<double>(kRangeSteps - 1)))] += 1;
            s.rangeEnergy += energy;
            s.rangeWindows += 1;
        }
    }
    if (s.keepsCurves) {
        s.curves.momentary.push_back(static_cast<float>(momentary));
        s.curves.shortTerm.push_back(static_cast<float>(shortTerm));
        s.curves.truePeak.push_back(static_cast<float>(20.0 * std::log10(static_cast<double>(s.blockPeak))));
    }
    s.blockPeak = 0.0f;
}

// A piece has ended: its energy, and the maxima's windows that end with it.
void endPiece(LoudnessScan& s)
{
    const LoudnessMeter& m = s.meter;
    const double length = static_cast<double>(m.subBlockLength);
    const bool blockEnds = s.piece == kScanPieces - 1;
    double energy;
    if (blockEnds) {
        // The meter has closed the block and started its sum again.
        energy = m.blockEnergy[(m.blockIndex + 3) % 4] * length - s.pieceStartSum;
        s.pieceStartSum = 0.0;
    } else {
        energy = m.subBlockSum - s.pieceStartSum;
        s.pieceStartSum = m.subBlockSum;
    }
    s.pieceEnergy[s.pieces % kPieceRing] = std::max(energy, 0.0);
    ++s.pieces;
    if (s.pieces >= kMomentaryPieces)
        keepLoudest(windowOf(s.pieceEnergy, kPieceRing, s.pieces, kMomentaryPieces, kMomentaryBlocks * length), s.frames,
                    s.loudestMomentary, s.loudestMomentaryEnd);
    if (s.pieces >= kPieceRing)
        keepLoudest(windowOf(s.pieceEnergy, kPieceRing, s.pieces, kPieceRing, kShortTermBlocks * length), s.frames,
                    s.loudestShortTerm, s.loudestShortTermEnd);
    s.piece = blockEnds ? 0 : s.piece + 1;
    if (blockEnds)
        endBlock(s);
}

// The sample peak and, where a point could pass the largest so far (always, with curves), the
// interpolated points of a run of frames, `stride` values to a frame; each channel's last frames
// kept for the next run.
void measurePeaks(LoudnessScan& s, const float* values, uint32_t frames, uint32_t stride)
{
    float x[kHistory + kScanRun + 4];
    float runSamplePeak = 0.0f, runPointPeak = 0.0f;
    for (uint32_t c = 0; c < s.channels; ++c) {
        std::memcpy(x, s.history[c], sizeof(s.history[c]));
        float samplePeak = 0.0f;
        double sum = 0.0;
        for (uint32_t i = 0; i < frames; ++i) {
            const float v = values[stride * i + c];
            x[kHistory + i] = v;
            samplePeak = std::max(samplePeak, std::fabs(v));
            sum += v;
        }
        s.channelSum[c] += sum;
        std::memset(x + kHistory + frames, 0, 4 * sizeof(float));
        runSamplePeak = std::max(runSamplePeak, samplePeak);
        if (s.measuresTruePeak) {
            float historyPeak = 0.0f;
            for (const float v : s.history[c])
                historyPeak = std::max(historyPeak, std::fabs(v));
            // A point is a weighted sum of kInterpolatorTaps frames: it is no larger than the
            // largest of them times the largest gain, and one no larger than a peak already found
            // changes nothing.
            const float found = std::max(std::max(s.truePeak, s.samplePeak), runSamplePeak);
            if (s.keepsCurves || std::max(samplePeak, historyPeak) * s.skipBound > found) {
                const float points = interpolatedPeak(x, frames);
                s.truePeak = std::max(s.truePeak, points);
                runPointPeak = std::max(runPointPeak, points);
            }
        }
        std::memcpy(s.history[c], x + frames, sizeof(s.history[c]));
    }
    s.samplePeak = std::max(s.samplePeak, runSamplePeak);
    s.blockPeak = std::max(s.blockPeak, std::max(runSamplePeak, runPointPeak));
}

// The multichannel form's loudness of a run: each channel K-weighted, its energy weighted by its
// position and summed per frame, the sums into the meter's blocks.
void pushWeightedRun(LoudnessScan& s, const float* interleaved, uint32_t frames)
{
    double energy[kScanRun];
    std::fill(energy, energy + frames, 0.0);
    for (uint32_t c = 0; c < s.channels; ++c) {
        const double weight = s.weight[c];
        if (weight == 0.0)
            continue;
        Biquad shelf = s.kWeighting[c][0], highPass = s.kWeighting[c][1];
        for (uint32_t i = 0; i < frames; ++i) {
            const double y = kelvane::stepMeterBiquad(highPass, kelvane::stepMeterBiquad(shelf, static_cast<double>(interleaved[s.channels * i + c])));
            energy[i] += weight * (y * y);
        }
        s.kWeighting[c][0] = shelf;
        s.kWeighting[c][1] = highPass;
    }
    meterPushEnergies(s.meter, energy, frames);
}

// Either form's frames, `stride` values to a frame, in runs that end where a piece ends, so that
// the pieces and blocks close between runs.
void scanRuns(LoudnessScan& s, const float* values, uint64_t frames, uint32_t stride)
{
    while (frames > 0) {
        const uint64_t inBlock = s.meter.subBlockCount;
        const uint64_t untilPiece = s.pieceEnd[s.piece] - inBlock;
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(std::min<uint64_t>(frames, untilPiece), kScanRun));
        if (s.weighted)
            pushWeightedRun(s, values, n);
        else
            meterPushFrames(s.meter, values, n, s.channels);
        measurePeaks(s, values, n, stride);
        s.frames += n;
        values += static_cast<uint64_t>(stride) * n;
        frames -= n;
        if (n == untilPiece)
            endPiece(s);
    }
}

} // namespace

void resetScan(LoudnessScan& s, double sampleRate, uint32_t channels, const ScanSettings& settings)
{
    s.sampleRate = sampleRate;
    s.channels = std::min<uint32_t>(std::max<uint32_t>(channels, 1), 2);
    s.weighted = false;
    std::fill(std::begin(s.weight), std::end(s.weight), 0.0);
    s.measuresTruePeak = settings.truePeak;
    s.keepsCurves = settings.curves;
    meterReset(s.meter, sampleRate);
    const uint64_t length = s.meter.subBlockLength;
    // Rounded down, so that only the last piece ends where the meter closes its block.
    for (uint32_t k = 0; k < kScanPieces; ++k)
        s.pieceEnd[k] = static_cast<uint32_t>((k + 1) * length / kScanPieces);
    s.skipBound = static_cast<float>(interpolatorGain() * 1.0001);
    s.frames = 0;
    s.piece = 0;
    s.pieceStartSum = 0.0;
    std::fill(std::begin(s.pieceEnergy), std::end(s.pieceEnergy), 0.0);
    s.pieces = 0;
    std::fill(std::begin(s.blockEnergy), std::end(s.blockEnergy), 0.0);
    s.blocks = 0;
    s.loudestMomentary = s.loudestShortTerm = 0.0;
    s.loudestMomentaryEnd = s.loudestShortTermEnd = 0;
    std::fill(std::begin(s.rangeCount), std::end(s.rangeCount), 0u);
    s.rangeEnergy = 0.0;
    s.rangeWindows = 0;
    std::memset(s.history, 0, sizeof(s.history));
    s.truePeak = s.samplePeak = s.blockPeak = 0.0f;
    std::fill(std::begin(s.channelSum), std::end(s.channelSum), 0.0);
    s.curves = LoudnessCurves();
    if (s.keepsCurves) {
        const size_t points = static_cast<size_t>(settings.expectedFrames / length + 1);
        s.curves.momentary.reserve(points);
        s.curves.shortTerm.reserve(points);
        s.curves.truePeak.reserve(points);
    }
}

void resetScan(LoudnessScan& s, double sampleRate, uint32_t channels, const double* weights, const ScanSettings& settings)
{
    resetScan(s, sampleRate, 1, settings);
    s.channels = std::min<uint32_t>(std::max<uint32_t>(channels, 1), kMostChannels);
    s.weighted = true;
    for (uint32_t c = 0; c < s.channels; ++c) {
        s.weight[c] = weights[c];
        s.kWeighting[c][0] = s.meter.filters[0]; // the meter's shelf and high-pass, their state at rest
        s.kWeighting[c][1] = s.meter.filters[1];
    }
}

void scanFrames(LoudnessScan& s, const float* stereo, uint64_t frames)
{
    scanRuns(s, stereo, frames, 2);
}

void scanChannels(LoudnessScan& s, const float* interleaved, uint64_t frames)
{
    scanRuns(s, interleaved, frames, s.channels);
}

Loudness scanResult(const LoudnessScan& s)
{
    Loudness r;
    const double integrated = integratedLoudness(s.meter);
    if (integrated >= kAbsoluteGateLufs)
        r.integratedLufs = integrated;

    if (s.rangeWindows > 0) {
        // The relative gate, then the percentiles of the windows above it, each read at the
        // middle of its step.
        const double gate = loudnessOf(s.rangeEnergy / static_cast<double>(s.rangeWindows)) + kRangeRelativeGateLu;
        auto middle = [](uint32_t step) { return kAbsoluteGateLufs + (step + 0.5) * kRangeStepLu; };
        uint32_t first = 0;
        while (first < kRangeSteps && middle(first) < gate)
            ++first;
        uint64_t counted = 0;
        for (uint32_t j = first; j < kRangeSteps; ++j)
            counted += s.rangeCount[j];
        if (counted > 0) {
            auto percentile = [&](double fraction) {
                const uint64_t index = static_cast<uint64_t>(std::floor((counted - 1) * fraction + 0.5));
                uint64_t below = 0;
                for (uint32_t j = first; j < kRangeSteps; ++j) {
                    below += s.rangeCount[j];
                    if (below > index)
                        return middle(j);
                }
                return middle(kRangeSteps - 1);
            };
            r.loudnessRangeLu = percentile(kRangeHighPercentile) - percentile(kRangeLowPercentile);
        }
    }

    r.seconds = static_cast<double>(s.frames) / s.sampleRate;
    r.silent = s.samplePeak == 0.0f;
    if (s.samplePeak > 0.0f) {
        r.samplePeakDbfs = 20.0 * std::log10(static_cast<double>(s.samplePeak));
        double largest = 0.0;
        for (uint32_t c = 0; c < s.channels; ++c)
            largest = std::max(largest, std::fabs(s.channelSum[c]));
        const double offset = largest / static_cast<double>(s.frames);
        r.dcOffsetDbfs = 20.0 * std::log10(std::max(offset, 1e-12));
    }
    const float truePeak = std::max(s.truePeak, s.samplePeak);
    if (s.measuresTruePeak && truePeak > 0.0f)
        r.truePeakDbtp = 20.0 * std::log10(static_cast<double>(truePeak));

    if (s.loudestMomentaryEnd > 0)
        r.maxMomentary = WindowPeak{loudnessOf(s.loudestMomentary), static_cast<double>(s.loudestMomentaryEnd) / s.sampleRate};
    if (s.loudestShortTermEnd > 0)
        r.maxShortTerm = WindowPeak{loudnessOf(s.loudestShortTerm), static_cast<double>(s.loudestShortTermEnd) / s.sampleRate};
    return r;
}

LoudnessCurves takeCurves(LoudnessScan& s)
{
    LoudnessCurves curves = std::move(s.curves);
    s.curves = LoudnessCurves();
    return curves;
}

} // namespace kelvanetool
