// A file's loudness, measured once: the one record every output of the tool reads (text, JSON,
// CSV, JUnit, HTML, a WAV's bext loudness fields, the delivery verdicts). A figure that could
// not be measured is absent, never a stand-in number.
#pragma once

#include <optional>
#include <vector>

namespace kelvanetool {

// The absolute gate of BS.1770's gated loudness: 400 ms blocks below it do not count.
constexpr double kAbsoluteGateLufs = -70.0;
// The highest true peak of an output when nobody says otherwise.
constexpr double kDefaultCeilingDbtp = -1.0;

// The loudest sliding window, and where that window ends in the file.
struct WindowPeak {
    double lufs = 0.0;
    double endSeconds = 0.0;
};

struct Loudness {
    std::optional<double> integratedLufs;   // BS.1770 gated loudness; absent when no block passes the gates
    std::optional<double> loudnessRangeLu;  // EBU Tech 3342; absent when no short-term window passes its gates
    std::optional<double> truePeakDbtp;     // 4x oversampled, the largest over the channels, never below the sample peak; absent for digital silence
    std::optional<double> samplePeakDbfs;   // absent for digital silence
    std::optional<WindowPeak> maxMomentary; // 400 ms windows ending every 10 ms; absent when the span is shorter or all silent
    std::optional<WindowPeak> maxShortTerm; // 3 s windows ending every 10 ms; absent when the span is shorter or all silent
    std::optional<double> dcOffsetDbfs;     // the larger channel mean, dBFS; absent for digital silence
    double seconds = 0.0;                   // the span measured
    bool silent = false;                    // every sample of it zero: digital silence
};

// The length of BS.1770's gating block and of the short-term window: a span shorter than one
// has no loudness of that kind.
constexpr double kGatingBlockSeconds = 0.4;
constexpr double kShortTermSeconds = 3.0;

// An offset above this (1 % of full scale) is flagged: it takes that much headroom from the peaks,
// and a limiter would spend its work on it.
constexpr double kDcOffsetLimitDbfs = -40.0;

inline bool dcOffsetOverLimit(const Loudness& loudness)
{
    return loudness.dcOffsetDbfs && *loudness.dcOffsetDbfs > kDcOffsetLimitDbfs;
}

// The loudness over time, one value per 100 ms of the file: the momentary (400 ms) and short-term
// (3 s) windows ending there (NaN until the window is full, -inf for silence), and the true peak of
// those 100 ms (dBTP, the largest over the channels, -inf for silence).
struct LoudnessCurves {
    static constexpr double kStepSeconds = 0.1;
    std::vector<float> momentary, shortTerm, truePeak;
};

// The gain that brings an integrated loudness to a target.
inline double gainToTarget(double integratedLufs, double targetLufs)
{
    return targetLufs - integratedLufs;
}

} // namespace kelvanetool
