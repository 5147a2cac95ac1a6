// From one analysis snapshot and the working context to findings in Spanish and bounded proposals.
// A pure function over plain records: the same inputs always give the same result, nothing is
// allocated or remembered.
#pragma once

#include <cstdint>

#include "analysis/AnalysisRecords.hpp"
#include "parameters/ParameterTable.hpp"

namespace kelvane {

constexpr uint32_t kMaxFindings = 8;

enum Confidence : uint32_t {
    kConfidenceNone = 0,   // only the not-enough-audio notice
    kConfidenceReview = 1,
    kConfidenceHigh = 2,
};

constexpr uint32_t kMaxProposalParameters = 2;

struct Finding {
    const char* title;   // one of the program's constant texts; "" in a slot not in use
    const char* message; // idem
    float markerHz;      // where the finding points in the spectrum; 0 for none
    uint32_t confidence;
    bool actionable;     // carries a proposal that can be selected and applied
    // The parameters the proposal writes, in the order it writes them; their targets are in the
    // result's `proposed`.
    uint32_t proposalParameterCount;
    uint32_t proposalParameters[kMaxProposalParameters];
};

struct DiagnosisResult {
    Finding findings[kMaxFindings];
    uint32_t count;
    float proposed[kInputParameterCount]; // target value per input parameter
    bool hasEvidence;
};

namespace titles {
extern const char* const kAnalysis;
extern const char* const kMixHealth;
extern const char* const kLowEnd;
extern const char* const kResonances;
extern const char* const kStereo;
extern const char* const kBalance;
extern const char* const kPeaks;
extern const char* const kDynamics;
extern const char* const kVocal;
} // namespace titles

// The cleared state of the editor: no findings, nothing proposed, no evidence.
DiagnosisResult emptyDiagnosis();

// `role` is the working context 0..5 (the editor's role value truncated toward zero).
DiagnosisResult buildDiagnosis(const AnalysisSnapshot& snapshot, uint32_t role);

// The label of a listed finding: "OIR" when it points at a frequency, "ALTA" for high
// confidence, otherwise "REVISAR".
const char* findingTag(const Finding& finding);

} // namespace kelvane
