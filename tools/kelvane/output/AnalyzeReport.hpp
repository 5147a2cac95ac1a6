// What "kelvane analyze" prints: a file's facts as text for people and as JSON for scripts.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "measure/FileAnalysis.hpp"

namespace kelvanetool {

// A delivery loudness: the gain that brings the integrated loudness there.
struct LoudnessTarget {
    bool set = false;
    double lufs = 0.0;
};

std::string reportText(const FileFacts& report, const ReferenceReport& reference, const LoudnessTarget& target);

// What a finding proposes, as the editor would apply it ("low 45.0 %, ...").
std::string proposalText(const kelvane::Finding& finding, const kelvane::DiagnosisResult& diagnosis);

// The reference's status as the editor would show it: none when no reference was asked for.
uint32_t shownStatus(const ReferenceReport& reference);

// The plug-in's statistics line (in an English run, its words in English).
std::string statisticsText(const kelvane::AnalysisSnapshot& snapshot);

// A file's channels as the text names them: "mono", "stereo", or its layout with its speakers
// ("5.1 (6 canales: FL FR FC LFE BL BR)").
std::string channelsText(const FileFacts& report);
// For a file of more than two channels, what the plug-in's analysis was given and what the
// loudness figures are of, as lines; "" for mono and stereo files.
std::string downmixText(const FileFacts& report);
// The layout's keys: channels, channelLayout, channelMask (the positions measured), speakers,
// layoutFrom, and downmix (the two sums, null for mono and stereo files).
void addLayoutJson(nlohmann::json& j, const FileFacts& report);

// The warnings about a damaged file (cut short, values that are no numbers), as lines; "" for a
// sound file.
std::string damageText(const FileFacts& report);
// The warning about an offset over the limit, as a line; "" for a file without one.
std::string dcOffsetText(const Loudness& loudness);
nlohmann::json damageJson(const InputDamage& damage, uint32_t sampleRate, double fileSeconds);
// The extended diagnosis as text (a section), and its findings and measures as JSON.
std::string extendedText(const FileFacts& report);
// A finding's evidence as one line each, shared by the text and the report: how much against the
// threshold and how sure; where in time ("" without times); the mono-sum loss per region ("" for
// a mono file or without a spectrum).
std::string extendedEvidenceLine(const ExtendedFinding& finding);
std::string extendedTimesLine(const ExtendedFinding& finding);
std::string monoLossLine(const ExtendedMeasures& measures);
nlohmann::json extendedFindingJson(const ExtendedFinding& finding, const std::string& path);
nlohmann::json extendedMeasuresJson(const FileFacts& report);

nlohmann::json reportJson(const FileFacts& report, const ReferenceReport& reference, const LoudnessTarget& target);

} // namespace kelvanetool
