// The extended diagnosis: from the scan's measures and the file's loudness to findings a mixing
// or mastering engineer would write down, each with its evidence (where, how much against which
// threshold, how sure) and what to try with KELVANE's controls. Beside the plug-in's seven rules,
// which stay as they are; this one is the tool's alone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "findings/ExtendedScan.hpp"

namespace kelvanetool {

enum class FindingKind {
    Resonance, Sibilance, Harshness, OverCompression, LowEnd, Mud, Dull, Bright, AntiPhase, MonoImage, TooWide,
    Imbalance, Clipping, InterSampleOvers, DcOffset, Silence, Dropout, Hum, BitDepth, BandLimited, Reference,
};

// The stable key scripts read ("resonance", "interSampleOvers", ...); never translated.
const char* kindKey(FindingKind kind);

// The loudness figures the dynamics read: whatever the file's loudness record holds.
struct DynamicsFigures {
    std::optional<double> integratedLufs, truePeakDbtp, loudnessRangeLu;
    // Per 100 ms: the short-term loudness of the 3 s ending there and that 100 ms's true peak (may be empty).
    const std::vector<float>* shortTerm = nullptr;
    const std::vector<float>* truePeak = nullptr;
    const std::vector<float>* momentary = nullptr; // the 400 ms loudness per 100 ms
};

// What the dynamics measure, from the figures and the scan.
struct DynamicsMeasures {
    std::optional<double> integratedLufs;
    std::optional<double> momentarySpreadLu; // the 400 ms loudness's 95th minus its 10th percentile, over the loud part
    std::optional<double> peakToLoudnessDb;      // true peak (else sample peak) minus integrated loudness
    std::optional<double> shortTermPeakToLoudnessDb; // the median over the loud 3 s windows
    std::optional<double> loudnessRangeLu;
    double shareNearPeak = 0.0;
    uint64_t oversCount = 0; // 100 ms steps whose true peak passes 0 dBTP
    EventTimes overs;
    std::optional<double> truePeakDbtp;
};
DynamicsMeasures measureDynamics(const ExtendedMeasures& m, const DynamicsFigures& figures);

// The tonal regions, each against the body (500 Hz - 2 kHz), in dB of mean power per band.
struct TonalRegion {
    FindingKind kind;
    const char* key;   // in the JSON measures
    double lowHz, highHz;
    double lowestDb, highestDb; // the range a clean mix keeps to (see the thresholds' source)
};
constexpr uint32_t kTonalRegions = 4;
extern const TonalRegion kTonalRegion[kTonalRegions];
// NaN when the region is above the Nyquist frequency or there is no spectrum.
double tonalLevelDb(const ExtendedMeasures& m, uint32_t region);
// The level of a region in dB (mean power per grid band), for comparisons between files.
double regionLevelDb(const ExtendedMeasures& m, double lowHz, double highHz);

struct ExtendedFinding {
    FindingKind kind = FindingKind::Resonance;
    std::optional<double> hz, hzLow, hzHigh;
    std::vector<TimeRange> times;
    uint64_t eventCount = 0; // events behind the times (more than the ranges listed)
    double value = 0.0, threshold = 0.0;
    const char* unit = "";
    double confidence = 0.0;                                 // 0..1
    std::vector<std::pair<const char*, double>> settings;    // the controls to set, for the action
    std::string message;                                     // in Spanish
};

// A reference to compare with: its measures and dynamics.
struct ReferenceFigures {
    const ExtendedMeasures* measures = nullptr;
    DynamicsMeasures dynamics;
};

std::vector<ExtendedFinding> judgeExtended(const ExtendedMeasures& m, const DynamicsMeasures& dynamics,
                                           const ReferenceFigures* reference = nullptr);

// The line that applies a finding's settings: "kelvane render 'IN' 'IN-corregido.wav' --set ...",
// the file names quoted for a POSIX shell; "" when the finding sets nothing.
std::string actionLine(const ExtendedFinding& finding, const std::string& inputPath);

// A word for the confidence: "alta", "media", "baja".
const char* confidenceWord(double confidence);

// Texts for people: the section heading and the labels (one table, so that they can be translated).
const char* extendedText(const char* key);

} // namespace kelvanetool
