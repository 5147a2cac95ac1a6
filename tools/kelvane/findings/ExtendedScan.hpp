// The extended diagnosis's measurements: one consumer of a file's blocks (one pass, its working
// memory made once when the file opens, nothing allocated per block). Everything that has a
// frequency is measured in regions defined in Hz on a grid of its own (1/24 octave from 20 Hz),
// from a transform whose size follows the rate, so that the same audio at 44.1, 48 and 96 kHz
// reads the same.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "findings/Fft.hpp"

namespace kelvanetool {

// The diagnosis's frequency grid: 1/24 octave bands from 20 Hz to 20 kHz.
constexpr uint32_t kGridBandsPerOctave = 24;
constexpr uint32_t kGridBands = 240;
double gridCentreHz(double band); // fractional bands too
double gridBandOf(double hz);

// Stereo regions for the image, the balance and the loss in mono.
constexpr uint32_t kStereoRegions = 5;
struct HzRegion {
    double lowHz, highHz;
};
extern const HzRegion kStereoRegionHz[kStereoRegions];

// A time range in a file, in seconds.
struct TimeRange {
    double start = 0.0, end = 0.0;
};

// At most this many ranges are kept per kind of event; the count goes on.
constexpr uint32_t kMaxRanges = 32;
struct EventTimes {
    uint64_t count = 0;          // events counted
    uint32_t ranges = 0;         // ranges kept (events closer than 0.5 s share one)
    std::array<TimeRange, kMaxRanges> range{};
    void add(double start, double end);
};

// What the scan measured, for the judgement and for scripts. Levels in dB; NaN where the file
// gave no figure (too short, silent, mono for the stereo figures).
struct ExtendedMeasures {
    double seconds = 0.0;
    uint32_t sampleRate = 0;
    uint32_t channels = 0;
    uint32_t containerBits = 0; // 0 for float
    bool spectrum = false;      // enough audio for the spectral figures
    uint32_t fftSize = 0;

    // The long-term spectrum on the grid: mean power per band (dB), its prominence against its
    // own smoothed form (the median over the file's stretches of about two seconds, longer in a
    // long file) and how often each band stood out by 3 dB or more.
    std::array<float, kGridBands> levelDb{};
    std::array<float, kGridBands> prominenceDb{};
    std::array<float, kGridBands> persistence{};
    uint32_t gridBandsInUse = 0; // bands below the Nyquist frequency
    uint32_t segmentsUsed = 0;

    // Stereo per region: side over mid (dB), left over right (dB), correlation, loss summed to mono (dB).
    std::array<double, kStereoRegions> sideOverMidDb{}, leftOverRightDb{}, correlation{}, monoLossDb{};
    double sideOverMidAllDb = 0.0, leftOverRightAllDb = 0.0, correlationAll = 0.0;
    bool identicalChannels = false; // every sample of the left the same as the right

    // Sibilance: 5 ms blocks, energy in 4-10 kHz over 1-4 kHz (dB), for blocks within 30 dB of
    // the loud ones; bursts above the burst threshold with their times.
    double sibilanceMedianDb = 0.0, sibilanceP90Db = 0.0, sibilanceP98Db = 0.0;
    double activeMinutes = 0.0;
    EventTimes sibilantBursts;

    // Level and samples.
    double samplePeakDbfs = std::numeric_limits<double>::quiet_NaN(); // NaN: no sample but zero
    double shareNearPeak = 0.0; // of all samples, within 0.5 dB of the peak
    double dcDbfs[2] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN()}; // NaN: a mean of exactly 0
    EventTimes clipRuns;        // three or more equal samples at full scale
    double headSilenceSeconds = 0.0, tailSilenceSeconds = 0.0;
    EventTimes dropouts;        // digital silence inside the file, between sound on both sides
    int effectiveBits = 0;      // 0: not known (silence, or more than the container says)

    // Mains hum: per harmonic (1 to 3) of 50 and 60 Hz, the strongest bin there over the median of
    // the bins within 15 Hz (those within 4 Hz left out), in dB.
    std::array<double, 3> hum50Db{}, hum60Db{};

    // Where the highest content stops (Hz): the band-limit edge; 0 when none was found below 0.95 Nyquist.
    double cutoffHz = 0.0;
};

class ExtendedScan {
public:
    ExtendedScan(uint32_t sampleRate, uint32_t channels, uint32_t containerBits);
    ~ExtendedScan();
    ExtendedScan(const ExtendedScan&) = delete;
    ExtendedScan& operator=(const ExtendedScan&) = delete;

    // Interleaved stereo frames (a mono file's value in both places).
    void add(const float* stereo, uint64_t frames);
    // The measures of everything added.
    ExtendedMeasures finish();

private:
    struct State;
    std::unique_ptr<State> fState;
};

} // namespace kelvanetool
