// Analysis records: the snapshot that crosses threads, and the working state of one analysis.
// Plain data of fixed size; used by the worker thread, the reference job, tests and tools.
#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>

namespace kelvane {

constexpr uint32_t kBandCount = 32;
constexpr uint32_t kFftSize = 2048;
constexpr uint32_t kFftHop = 1024;
// The relative gate counts gating blocks in steps of 0.01 LU from the absolute gate (-70 LUFS) to
// +10 LUFS, a whole step at a time: only a block within 0.01 LU of the gate can fall on the wrong
// side of it (0.1 LU steps left out whole passages lying up to 0.1 LU above it).
constexpr uint32_t kLoudnessBins = 8001;
constexpr double kLoudnessBinLu = 0.01;
constexpr double kLoudnessBinFloorLufs = -70.0;

// Where a reference analysis stands.
enum ReferenceStatus : uint32_t {
    kReferenceNone = 0,     // no reference
    kReferenceLoading = 1,  // path set, the job pending or running
    kReferenceReady = 2,    // analysed, with evidence
    kReferenceTooShort = 3, // analysed, without evidence
    kReferenceFailed = 4,   // reading or analysing failed
};

// One analysis result; always copied whole.
struct AnalysisSnapshot {
    float seconds;
    float rmsDb;
    float loudnessLufs;
    float peakDb;
    float crestDb;
    float correlation;
    float balanceDb;
    float bandDb[kBandCount];
    float resonanceHz;
    float resonanceDb;
    float lowShare;
    float highShare;
    float sampleRate;
    uint32_t spectrumFrames;
    bool evidence;
};

AnalysisSnapshot emptySnapshot();

// Enough analysed audio for a judgement: 12 spectrum frames, RMS above -55 dBFS, 6 s.
bool hasEvidence(const AnalysisSnapshot& snapshot);

struct Biquad {
    double b0, b1, b2, a1, a2;
    double z1, z2;
};

// States this small are set to zero, so that silence after sound leaves exact zeros.
constexpr double kMeterFlush = 1e-25;

// One step of a K-weighting stage: transposed direct form II, states flushed. The tool's
// multichannel meter takes the same step, so both agree to the bit.
inline double stepMeterBiquad(Biquad& f, double x)
{
    const double y = f.b0 * x + f.z1;
    f.z1 = f.b1 * x - f.a1 * y + f.z2;
    f.z2 = f.b2 * x - f.a2 * y;
    if (std::fabs(f.z1) < kMeterFlush)
        f.z1 = 0.0;
    if (std::fabs(f.z2) < kMeterFlush)
        f.z2 = 0.0;
    return y;
}

// BS.1770 integrated loudness with a histogram-based relative gate.
struct LoudnessMeter {
    Biquad filters[4]; // channel 0 stage 1, channel 0 stage 2, channel 1 stage 1, channel 1 stage 2
    double blockEnergy[4];
    double subBlockSum;
    uint64_t subBlockCount;
    uint64_t subBlockLength;
    uint64_t subBlocksDone;
    uint32_t blockIndex;
    double binEnergy[kLoudnessBins];
    uint64_t binCount[kLoudnessBins];
};

struct ComplexValue {
    double re;
    double im;
};

struct AnalysisAccumulator {
    double sampleRate;
    double sumLeftSq;
    double sumRightSq;
    double sumCross;
    double sumMeanSq;
    double peak;
    uint64_t frames;
    uint32_t ringPos;
    uint32_t hopCount;
    uint32_t spectrumFrames;
    float ringLeft[kFftSize];
    float ringRight[kFftSize];
    float window[kFftSize];
    // The spectrum frame's transform, real and imaginary parts apart: both channels at once, the
    // left one real, the right one imaginary.
    double fftRe[kFftSize];
    double fftIm[kFftSize];
    double bandPower[kBandCount];
    LoudnessMeter meter;
    // Band of each transform bin for this sample rate, -1 when the bin is not used.
    // Depends only on the rate, so it is worked out once per reset.
    int8_t binBand[kFftSize / 2];
};

// Band layout: 32 logarithmic bands from 30 Hz to min(0.45 x rate, 16000) Hz.
double bandTopHz(double sampleRate);
double bandCentreHz(double sampleRate, uint32_t band);
// The band of each of the transform's first 1024 bins at `sampleRate`, -1 for a bin not used.
void mapBinsToBands(double sampleRate, int8_t* binBand);
// Bit b set when at least one bin falls in band b. A band no bin reaches reads -150 dB in every
// snapshot at that rate (bands 0, 1 and 3 at 48 kHz): a fact of the transform, not of the audio,
// so the resonance passes over such bands.
uint32_t reachedBands(double sampleRate);

void resetAccumulator(AnalysisAccumulator& acc, double sampleRate);
void pushFrame(AnalysisAccumulator& acc, float left, float right, uint32_t channels);
AnalysisSnapshot buildSnapshot(const AnalysisAccumulator& acc);

// Analyses interleaved stereo frames of a file (a mono file has its value in both places) the way
// the reference job does: `channels` tells the loudness meter whether the right channel counts.
// Stops early when `stop` becomes true; returns the number of frames pushed.
uint64_t analyseFrames(AnalysisAccumulator& acc, const float* stereo, uint64_t frames, uint32_t channels,
                       const std::atomic<bool>* stop = nullptr);

// analyseFrames without the loudness meter, for a caller that feeds `acc.meter` itself: the same
// frames (made finite) through meterPushFrames into a meter reset with the accumulator, put into
// `acc.meter` before the snapshot is built, give the same snapshot.
uint64_t analyseFramesButLoudness(AnalysisAccumulator& acc, const float* stereo, uint64_t frames);

// A whole analysis of such frames at `sampleRate` with a fresh accumulator (held on the heap: it
// is large, so this may throw std::bad_alloc). Stops early when `stop` becomes true; adds the
// frames analysed so far to `analysed` every 65,536 frames, for progress reports.
AnalysisSnapshot analyseRecording(const float* stereo, uint64_t frames, uint32_t channels, double sampleRate,
                                  const std::atomic<bool>* stop = nullptr, std::atomic<uint64_t>* analysed = nullptr);

// One spectrum frame from the ring: both channels windowed and transformed together, each bin's
// power (left plus right) added to its band. The same powers as one transform per channel (the
// plain form) to within rounding.
void computeSpectrumFrame(AnalysisAccumulator& acc);
// 2048 points, X[k] = sum x[n] e^(-2 pi i k n / 2048): the plain radix-2 form, and the same on
// split arrays with tabulated twiddles (the fast form the accumulator uses). The fast form takes
// its input in bit-reversed order (bitReversed2048).
void fftInPlace(ComplexValue* buffer);
void fftSplitBitReversedInput(double* re, double* im);
uint32_t bitReversed2048(uint32_t i);

void meterReset(LoudnessMeter& meter, double sampleRate);
void meterPush(LoudnessMeter& meter, float left, float right, uint32_t channels);
// meterPush for each of `frames` interleaved stereo frames in turn, to the bit, in less time: the
// filters' state held in locals and both channels stepped together.
void meterPushFrames(LoudnessMeter& meter, const float* stereo, uint64_t frames, uint32_t channels);
// The 100 ms blocks and gating of meterPush for frames whose K-weighted energy, summed over
// their channels, is worked out by the caller (a file of more than two channels, each weighted
// by its position; the meter's own filters are not used): a frame whose energy is the sum
// meterPush forms gives the same blocks to the bit.
void meterPushEnergies(LoudnessMeter& meter, const double* energies, uint64_t frames);
float integratedLoudness(const LoudnessMeter& meter);

} // namespace kelvane
