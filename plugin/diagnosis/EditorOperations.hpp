// The editor's brain: its copy of the parameters and the live analysis, the last diagnosis and
// the user's choice of proposals, the undo/redo history and the status line, with the operations
// that the editor's buttons start. Everything here runs on the editor's thread.
//
// Parameter changes reach the plug-in only through a ParameterSink, which the editor implements
// with the framework's edit calls (and tests with a recorder): every change is one complete host
// gesture, begin, value, end.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "analysis/AnalysisRecords.hpp"
#include "parameters/ParameterTable.hpp"
#include "diagnosis/Diagnosis.hpp"

namespace kelvane {

constexpr size_t kHistoryLimit = 64;

struct ParameterSet {
    float values[kInputParameterCount];
};

class ParameterSink {
public:
    virtual ~ParameterSink() = default;
    virtual void beginGesture(uint32_t index) = 0;
    virtual void setValue(uint32_t index, float value) = 0;
    virtual void endGesture(uint32_t index) = 0;
    virtual void repaint() = 0;
};

namespace status_texts {
extern const char* const kInitial;
extern const char* const kAnalysisRequested;
extern const char* const kListening;
extern const char* const kReset;
extern const char* const kReferenceChosen;
extern const char* const kLostSamples;
extern const char* const kProposalsReady;
extern const char* const kNeedAudio;
extern const char* const kApplied;
extern const char* const kAnalyseFirst;
extern const char* const kFusion;
extern const char* const kNoMoreChanges;
} // namespace status_texts

struct EditorState {
    float parameters[kParameterCount]; // the editor's view of all 24 parameters
    AnalysisSnapshot live;             // the editor's latest copy of the live analysis
    DiagnosisResult diagnosis;
    bool selected[kMaxFindings];
    std::vector<ParameterSet> undoStack; // newest last
    std::vector<ParameterSet> redoStack; // newest last
    std::string status;
};

// The state of a newly opened editor.
void initEditorState(EditorState& state);

// Limits (and for role and the switches rounds, unless `round` is false) a value, stores it in
// the copy and sends it as one complete gesture, then asks for a repaint.
void setParameterFromEditor(EditorState& state, ParameterSink& sink, uint32_t index, float value, bool round = true);

// Pushes the current inputs (or `inputs`, taken earlier) as an undo point and empties the redo history.
void recordUndo(EditorState& state);
void recordUndo(EditorState& state, const ParameterSet& inputs);
ParameterSet currentInputs(const EditorState& state);

// "SUGGEST FIXES": diagnose the live copy in the current context, preselect what is sure.
void suggestFixes(EditorState& state);
// A click on a listed finding's selection: only actionable findings toggle.
void toggleSelection(EditorState& state, uint32_t slot);
// Starting or stopping an analysis clears the diagnosis (the selection flags stay).
void clearDiagnosis(EditorState& state);

void applySelected(EditorState& state, ParameterSink& sink);
void autoFix(EditorState& state, ParameterSink& sink);
void smartFusion(EditorState& state, ParameterSink& sink);
void stepHistory(EditorState& state, ParameterSink& sink, bool forward);
void resetProcessing(EditorState& state, ParameterSink& sink);
void listenToFinding(EditorState& state, ParameterSink& sink, uint32_t slot);

// The truncated working context of the editor's role value, 0..5.
uint32_t currentContext(const EditorState& state);

} // namespace kelvane
