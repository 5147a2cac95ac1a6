// "kelvane analyze": one file through the plug-in's analysis accumulator and diagnosis, with an
// optional reference compared at equal RMS, and the report as text or JSON.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "analysis/AnalysisRecords.hpp"
#include "diagnosis/Diagnosis.hpp"

namespace kelvanetool {

struct ReferenceReport {
    bool requested = false;
    std::string path;
    uint32_t status = 0; // the plug-in's reference codes: 2 ready, 3 too short, 4 failed
    std::string error;
    kelvane::AnalysisSnapshot snapshot = kelvane::emptySnapshot();
};

struct FileReport {
    std::string path;
    bool ok = false;
    std::string error;
    std::string formatName;
    uint32_t sampleRate = 0;
    uint32_t channels = 0;
    double fileSeconds = 0.0;
    uint32_t role = 0;
    kelvane::AnalysisSnapshot snapshot = kelvane::emptySnapshot();
    kelvane::DiagnosisResult diagnosis = kelvane::emptyDiagnosis();
    bool haveExtra = false;
    double truePeakDbtp = 0.0;
    double loudnessRangeLu = 0.0;
};

// Analyses the first `seconds` of a file (0: all of it); `progress` counts analysed frames.
FileReport analyseFile(const std::string& path, uint32_t role, double seconds, std::atomic<uint64_t>* progress);

// A reference as the plug-in treats one: its first 60 s, Ready with evidence, else TooShort.
ReferenceReport analyseReference(const std::string& path);

uint64_t framesToAnalyse(const std::string& path, double seconds); // for progress totals; 0 if unknown

std::string reportText(const FileReport& report, const ReferenceReport& reference);
nlohmann::json reportJson(const FileReport& report, const ReferenceReport& reference);

// The role names accepted by --role, in context order.
extern const char* const kRoleNames[6];

} // namespace kelvanetool
