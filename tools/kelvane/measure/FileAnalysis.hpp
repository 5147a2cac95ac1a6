// "kelvane analyze": one file through the plug-in's analysis accumulator and diagnosis, read a
// block at a time, with the tool's loudness scan beside it on a thread of its own; an optional
// reference compared at equal RMS, an optional loudness target, and the report as text or JSON.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "input/AudioReader.hpp"
#include "output/AudioWriter.hpp"
#include "verdicts/Delivery.hpp"
#include "measure/Album.hpp"
#include "measure/Loudness.hpp"
#include "cli/Progress.hpp"
#include "analysis/AnalysisRecords.hpp"
#include "diagnosis/Diagnosis.hpp"
#include "findings/ExtendedFindings.hpp"

namespace kelvanetool {

struct ReferenceReport {
    bool requested = false;
    std::string path;
    uint32_t status = 0; // the plug-in's reference codes: 2 ready, 3 too short, 4 failed
    std::string error;
    kelvane::AnalysisSnapshot snapshot = kelvane::emptySnapshot();
};

struct FileFacts {
    std::string path;
    bool ok = false;
    std::string error;
    std::string formatName;
    uint32_t sampleRate = 0;
    uint32_t channels = 0;
    ChannelLayout layout;
    // More than two channels: the plug-in's analysis (snapshot, statistics, findings) and the
    // extended diagnosis are of a stereo downmix; the loudness record is of every channel.
    bool downmixed = false;
    double fileSeconds = 0.0;     // what the file holds
    double declaredSeconds = 0.0; // what its header declares (more in a file cut short)
    double analysedSeconds = 0.0;
    InputDamage damage;
    uint32_t role = 0;
    kelvane::AnalysisSnapshot snapshot = kelvane::emptySnapshot();
    kelvane::DiagnosisResult diagnosis = kelvane::emptyDiagnosis();
    // The loudness figures over the same span as the snapshot; the integrated loudness is the
    // snapshot's own (the plug-in's meter; of a downmixed file, the meter's gating of every
    // channel's weighted energy).
    Loudness loudness;
    GatedBlocks gatedBlocks; // for an album's loudness
    // The loudness over time (when asked for: reports and loudness plots).
    bool haveCurves = false;
    LoudnessCurves curves;
    // The extended diagnosis: the scan's measures and its findings (with --reference, the
    // comparison's too).
    bool haveExtended = false;
    ExtendedMeasures extended;
    DynamicsMeasures dynamics;
    std::vector<ExtendedFinding> extendedFindings;
    // The verdict against a delivery standard (check and report).
    bool haveVerdict = false;
    DeliveryVerdict verdict;
};

// The loudness figures the extended diagnosis reads (the curves when they were kept).
DynamicsFigures dynamicsFigures(const FileFacts& facts);

// Adds the extended diagnosis's comparison with a reference analysed as a file of its own.
void compareWithReference(FileFacts& facts, const FileFacts& reference);


// Analyses the first `seconds` of a file (0: all of it), reading `blockFrames` frames at a time;
// `line` (may be null) shows the progress.
FileFacts analyseFile(const std::string& path, uint32_t role, double seconds, ProgressBoard::Line* line,
                      uint64_t blockFrames = kBlockFrames, bool keepCurves = false, bool extended = true);

// A reference as the plug-in treats one: its first 60 s, Ready with evidence, else TooShort.
ReferenceReport analyseReference(const std::string& path, uint64_t blockFrames = kBlockFrames);

// The first `seconds` of an open file through a fresh accumulator (the reader is left after them).
kelvane::AnalysisSnapshot analyseOpening(AudioReader& reader, double seconds, uint64_t blockFrames = kBlockFrames);



// The role names accepted by --role, in context order.
extern const char* const kRoleNames[6];

} // namespace kelvanetool
