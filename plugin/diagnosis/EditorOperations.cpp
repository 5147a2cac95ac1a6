/*
 * Carries out the editor's button actions on an EditorState. Each change goes to the editor's own
 * copy of the parameters and to the sink as begin, value, end and a repaint. Applying proposals,
 * fusion and reset first push the current inputs onto the undo stack. That push drops the oldest
 * entry past 64 and empties redo. suggestFixes rebuilds the diagnosis from the live copy and
 * preselects findings; applySelected writes only the parameters each selected finding lists.
 * stepHistory moves sets between the two stacks in either direction.
 */
#include "EditorOperations.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kelvane {

namespace status_texts {
const char* const kInitial = "Analiza una seccion representativa antes de solicitar correcciones.";
const char* const kAnalysisRequested =
    "Reproduce 12 segundos representativos en el DAW. Minimo para propuestas: 6 segundos.";
const char* const kListening = "Escucha de region: pulsa SALIR DE ESCUCHA para volver a la mezcla.";
const char* const kReset = "Procesamiento reiniciado; diagnostico conservado para comparar.";
const char* const kReferenceChosen = "Analizando referencia WAV (hasta 60 s). No modifica tu audio.";
const char* const kLostSamples = "El analisis perdio muestras. Repite con menos carga de CPU; no apliques propuestas.";
const char* const kProposalsReady = "Solo se preseleccionan ajustes de alta confianza. Escucha y elige los demas.";
const char* const kNeedAudio = "Falta audio representativo; analiza al menos 6 segundos.";
const char* const kApplied = "Propuestas seleccionadas aplicadas. Compara al mismo nivel.";
const char* const kAnalyseFirst = "Primero analiza y solicita propuestas.";
const char* const kFusion = "FUSION es un punto de partida creativo; ajustalo escuchando. No separa voces.";
const char* const kNoMoreChanges = "No hay mas cambios en esa direccion.";
} // namespace status_texts

ParameterSet currentInputs(const EditorState& state)
{
    ParameterSet set;
    // Copies only the leading input parameters; the meters that follow them in `parameters` are
    // left out.
    std::memcpy(set.values, state.parameters, sizeof(set.values));
    return set;
}

namespace {

// A proposal target, limited to its parameter's range when applied (no rounding: none of the
// proposal parameters is an integer).
void applyProposal(EditorState& state, ParameterSink& sink, uint32_t index)
{
    setParameterFromEditor(state, sink, index, state.diagnosis.proposed[index], false);
}

} // namespace

void initEditorState(EditorState& state)
{
    // Meters are reset to their defaults too, not only the inputs.
    for (uint32_t i = 0; i < kParameterCount; ++i)
        state.parameters[i] = kParameterTable[i].defaultValue;
    state.live = emptySnapshot();
    state.diagnosis = emptyDiagnosis();
    for (bool& s : state.selected)
        s = false;
    state.undoStack.clear();
    state.redoStack.clear();
    state.status = status_texts::kInitial;
}

uint32_t currentContext(const EditorState& state)
{
    // Examples: 2.7 gives context 2; −0.5 truncates to −0, which is not above zero, so it gives 0;
    // 7.3 is held at 5; a NaN role fails the test and gives 0.
    const float role = std::trunc(state.parameters[kRole]);
    return role > 0.0f ? static_cast<uint32_t>(std::min(role, 5.0f)) : 0u;
}

void setParameterFromEditor(EditorState& state, ParameterSink& sink, uint32_t index, float value, bool round)
{
    // The copy stores exactly the value sent, so the editor and the host agree after the gesture.
    value = round ? limitParameter(index, value) : clampToRange(index, value);
    state.parameters[index] = value;
    sink.beginGesture(index);
    sink.setValue(index, value);
    sink.endGesture(index);
    sink.repaint();
}

void recordUndo(EditorState& state)
{
    recordUndo(state, currentInputs(state));
}

void recordUndo(EditorState& state, const ParameterSet& inputs)
{
    state.undoStack.push_back(inputs);
    // Pushing a 65th entry erases the front (oldest), leaving 64. Redo is emptied because a new
    // change starts a new branch.
    if (state.undoStack.size() > kHistoryLimit)
        state.undoStack.erase(state.undoStack.begin());
    state.redoStack.clear();
}

void suggestFixes(EditorState& state)
{
    state.diagnosis = buildDiagnosis(state.live, currentContext(state));
    // All eight slots are recomputed, so slots past count are cleared. With buildDiagnosis's
    // rules, peaks is the only finding that is both actionable and high confidence.
    for (uint32_t i = 0; i < kMaxFindings; ++i) {
        const Finding& f = state.diagnosis.findings[i];
        state.selected[i] = i < state.diagnosis.count && f.actionable && f.confidence >= kConfidenceHigh;
    }
    state.status = state.diagnosis.hasEvidence ? status_texts::kProposalsReady : status_texts::kNeedAudio;
}

void toggleSelection(EditorState& state, uint32_t slot)
{
    // Unused slots and findings without a proposal ignore the click.
    if (slot < state.diagnosis.count && state.diagnosis.findings[slot].actionable)
        state.selected[slot] = !state.selected[slot];
}

void clearDiagnosis(EditorState& state)
{
    // Stale selection flags are harmless: with count 0 and no evidence, neither toggleSelection
    // nor applySelected looks at them until suggestFixes recomputes them.
    state.diagnosis = emptyDiagnosis();
}

void applySelected(EditorState& state, ParameterSink& sink)
{
    // Without evidence nothing is written and no undo point is recorded.
    if (!state.diagnosis.hasEvidence) {
        state.status = status_texts::kAnalyseFirst;
        return;
    }
    // One undo point covers every proposal applied in this call, even when nothing is selected, so
    // a single undo reverts them all.
    recordUndo(state);
    for (uint32_t i = 0; i < state.diagnosis.count; ++i) {
        if (!state.selected[i])
            continue;
        const Finding& f = state.diagnosis.findings[i];
        // Parameters are written in the finding's listed order; for a resonance the centre goes
        // before the depth.
        for (uint32_t p = 0; p < f.proposalParameterCount; ++p)
            applyProposal(state, sink, f.proposalParameters[p]);
    }
    state.status = status_texts::kApplied;
}

void autoFix(EditorState& state, ParameterSink& sink)
{
    // Applies only what suggestFixes preselected. Without evidence, suggestFixes sets kNeedAudio,
    // and applySelected then replaces it with kAnalyseFirst.
    suggestFixes(state);
    applySelected(state, sink);
}

void smartFusion(EditorState& state, ParameterSink& sink)
{
    recordUndo(state);
    // Only context 2 takes the first value of each pair; every other context takes the second.
    const bool backing = currentContext(state) == 2;
    setParameterFromEditor(state, sink, kPresence, backing ? 18.0f : 22.0f, false);
    setParameterFromEditor(state, sink, kEss, 30.0f, false);
    setParameterFromEditor(state, sink, kGlue, 25.0f, false);
    setParameterFromEditor(state, sink, kDepth, backing ? 18.0f : 5.0f, false);
    setParameterFromEditor(state, sink, kWidth, backing ? 110.0f : 100.0f, false);
    state.status = status_texts::kFusion;
}

void stepHistory(EditorState& state, ParameterSink& sink, bool forward)
{
    std::vector<ParameterSet>& source = forward ? state.redoStack : state.undoStack;
    std::vector<ParameterSet>& target = forward ? state.undoStack : state.redoStack;
    if (source.empty()) {
        state.status = status_texts::kNoMoreChanges;
        return;
    }
    // The push is direct rather than through recordUndo, which would empty redo. The state left
    // behind can therefore be reached again by stepping the other way.
    target.push_back(currentInputs(state));
    const ParameterSet set = source.back();
    source.pop_back();
    for (uint32_t i = 0; i < kInputParameterCount; ++i)
        setParameterFromEditor(state, sink, i, set.values[i]);
}

void resetProcessing(EditorState& state, ParameterSink& sink)
{
    recordUndo(state);
    // Inputs before kIntensity keep their values, and the diagnosis is left for comparison.
    for (uint32_t i = kIntensity; i < kInputParameterCount; ++i) // the context stays
        setParameterFromEditor(state, sink, i, kParameterTable[i].defaultValue);
    state.status = status_texts::kReset;
}

void listenToFinding(EditorState& state, ParameterSink& sink, uint32_t slot)
{
    // The negated test also rejects a NaN marker. Findings without a frequency cannot be listened
    // to.
    if (slot >= state.diagnosis.count || !(state.diagnosis.findings[slot].markerHz > 0.0f))
        return;
    // The marker passes through limitParameter, so a frequency outside kListenHz's range is
    // limited. Listening records no undo point.
    setParameterFromEditor(state, sink, kListenHz, state.diagnosis.findings[slot].markerHz);
    setParameterFromEditor(state, sink, kListen, 1.0f);
    state.status = status_texts::kListening;
}

} // namespace kelvane
