// Suggesting, applying and undoing, as the editor's buttons do, with a recorder in place of the
// host: every write must be one complete gesture, in the documented order.
// - "SUGGEST FIXES": preselection of "PICOS" only, its two status texts;
// - "APPLY SELECTED" / "AUTO-FIX": nothing without evidence, an undo entry otherwise, the order
//   res_hz before resonance, limits;
// - "SMART FUSION / VOCAL", "RESET / SIN PROCESOS", "OIR";
// - the 64-entry history: 65 operations then 64 undos and a refusal; undo then redo restores all
//   20 values; a recorded operation discards the redo branch.
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "diagnosis/RecordingSink.hpp"

using namespace kelvane;

namespace {

using Writes = std::vector<std::pair<uint32_t, float>>;

// Only the five arguments and a few fixed calm fields are set. Any field not written here keeps
// what emptySnapshot gives. Crest 10 and correlation 0.5 stay on the quiet side of their
// thresholds.
AnalysisSnapshot mixWith(float lowShare, float resonanceDb, float resonanceHz, float peakDb, float highShare)
{
    AnalysisSnapshot s = emptySnapshot();
    s.seconds = 12.0f;
    s.rmsDb = -16.0f;
    s.peakDb = peakDb;
    s.crestDb = 10.0f;
    s.correlation = 0.5f;
    s.lowShare = lowShare;
    s.resonanceDb = resonanceDb;
    s.resonanceHz = resonanceHz;
    s.highShare = highShare;
    s.spectrumFrames = 560;
    s.evidence = true;
    return s;
}

// Pairs the editor's state with a recording sink that stands in for the host, and the constructor
// starts the state as the editor does.
struct Editor {
    EditorState state;
    RecordingSink sink;
    Editor() { initEditorState(state); }

    // Flattens the recorded events into index/value pairs. The sink reports any write that breaks
    // the gesture rules through problem, and the test fails unless problem comes back empty.
    Writes writes()
    {
        std::string problem;
        Writes w = sink.writes(&problem);
        EXPECT_EQ(problem, "");
        return w;
    }
};

TEST(EditorOperations, FreshEditor)
{
    Editor e;
    EXPECT_EQ(e.state.status, "Analiza una seccion representativa antes de solicitar correcciones.");
    EXPECT_EQ(e.state.diagnosis.count, 0u);
    // 1000 is listen_hz's table default. -90 is the starting reading of the in_peak meter.
    EXPECT_EQ(e.state.parameters[kListenHz], 1000.0f);
    EXPECT_EQ(e.state.parameters[kInPeak], -90.0f);
    EXPECT_TRUE(e.state.undoStack.empty());
}

TEST(EditorOperations, SuggestFixesPreselectsOnlyPeaks)
{
    Editor e;
    // With no analysis the live snapshot has no evidence, so the only finding is the unselectable
    // "ANALISIS" notice.
    suggestFixes(e.state); // before any analysis
    ASSERT_EQ(e.state.diagnosis.count, 1u);
    EXPECT_STREQ(e.state.diagnosis.findings[0].title, "ANALISIS");
    EXPECT_FALSE(e.state.selected[0]);
    EXPECT_EQ(e.state.status, "Falta audio representativo; analiza al menos 6 segundos.");

    e.state.parameters[kRole] = 2.0f;
    // Role 2 with low 0.7, a 12 dB peak at 400 Hz, peak +0.5 dBFS and high share 0.5 gives four
    // findings. Only "PICOS", at index 2, is preselected; in DiagnosisTest it is the one
    // actionable finding with confidence 2.
    e.state.live = mixWith(0.7f, 12.0f, 400.0f, 0.5f, 0.5f);
    suggestFixes(e.state);
    ASSERT_EQ(e.state.diagnosis.count, 4u);
    const char* expected[] = {"LOW END", "RESONANCIAS", "PICOS", "VOCAL"};
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_STREQ(e.state.diagnosis.findings[i].title, expected[i]);
        EXPECT_EQ(e.state.selected[i], i == 2) << expected[i];
    }
    for (uint32_t i = 4; i < kMaxFindings; ++i)
        EXPECT_FALSE(e.state.selected[i]);
    EXPECT_EQ(e.state.status, "Solo se preseleccionan ajustes de alta confianza. Escucha y elige los demas.");
    EXPECT_NEAR(e.state.diagnosis.proposed[kLow], 19.5f, 1e-4f);
    EXPECT_NEAR(e.state.diagnosis.proposed[kOutput], -1.5f, 1e-6f);
    // Suggesting only computes the diagnosis: no host writes and no history entry.
    EXPECT_TRUE(e.sink.events.empty()); // suggesting changes nothing
    EXPECT_TRUE(e.state.undoStack.empty());
}

TEST(EditorOperations, SelectionTogglesOnlyActionableFindings)
{
    Editor e;
    e.state.live = mixWith(0.7f, 3.0f, 400.0f, -3.0f, 0.1f);
    e.state.live.correlation = -0.4f;
    // LOW END is actionable and ESTEREO is not. The toggle is expected to ignore ESTEREO and index
    // 5, which lies past count, and a second toggle of index 0 clears it again.
    suggestFixes(e.state); // LOW END, ESTEREO
    ASSERT_EQ(e.state.diagnosis.count, 2u);
    toggleSelection(e.state, 0);
    toggleSelection(e.state, 1);
    toggleSelection(e.state, 5);
    EXPECT_TRUE(e.state.selected[0]);
    EXPECT_FALSE(e.state.selected[1]);
    EXPECT_FALSE(e.state.selected[5]);
    toggleSelection(e.state, 0);
    EXPECT_FALSE(e.state.selected[0]);
}

TEST(EditorOperations, ApplySelectedWithAndWithoutEvidence)
{
    Editor e;
    // With no diagnosis, apply refuses and records nothing. An undo on the empty history gets the
    // direction refusal.
    applySelected(e.state, e.sink);
    EXPECT_EQ(e.state.status, "Primero analiza y solicita propuestas.");
    EXPECT_TRUE(e.state.undoStack.empty());
    EXPECT_TRUE(e.sink.events.empty());
    stepHistory(e.state, e.sink, false);
    EXPECT_EQ(e.state.status, "No hay mas cambios en esa direccion.");

    // Evidence, nothing selected: an undo entry, no change.
    e.state.live = mixWith(0.7f, 12.0f, 400.0f, -3.0f, 0.1f);
    // Peak -3 keeps "PICOS" silent, so nothing is preselected. The apply still records an undo
    // entry and reports success, but writes nothing.
    suggestFixes(e.state);
    applySelected(e.state, e.sink);
    EXPECT_EQ(e.state.undoStack.size(), 1u);
    EXPECT_TRUE(e.sink.events.empty());
    EXPECT_EQ(e.state.status, "Propuestas seleccionadas aplicadas. Compara al mismo nivel.");

    // Everything selected: absolute values, res_hz before resonance.
    e.state.selected[0] = e.state.selected[1] = true;
    // Values are the absolute proposals rather than offsets: low 19.5, res_hz the measured 400 Hz,
    // then resonance 1.0, which is (12 − 7) × 0.2.
    applySelected(e.state, e.sink);
    const Writes w = e.writes();
    ASSERT_EQ(w.size(), 3u);
    EXPECT_EQ(w[0].first, kLow);
    EXPECT_NEAR(w[0].second, 19.5f, 1e-4f);
    EXPECT_EQ(w[1], std::make_pair(static_cast<uint32_t>(kResHz), 400.0f));
    EXPECT_EQ(w[2].first, kResonance);
    EXPECT_NEAR(w[2].second, 1.0f, 1e-6f);
    EXPECT_EQ(e.state.parameters[kResHz], 400.0f);
    // Findings and the selection stay on screen for comparison.
    EXPECT_EQ(e.state.diagnosis.count, 2u);
    EXPECT_TRUE(e.state.selected[1]);
}

TEST(EditorOperations, AutoFixAppliesOnlyWhatIsSure)
{
    Editor e;
    e.state.live = mixWith(0.7f, 12.0f, 400.0f, -3.0f, 0.1f); // LOW END and RESONANCIAS only
    // LOW END and RESONANCIAS carry confidence 1, so auto-fix writes neither, yet it still records
    // an undo entry.
    autoFix(e.state, e.sink);
    EXPECT_TRUE(e.sink.events.empty());
    EXPECT_EQ(e.state.undoStack.size(), 1u);

    Editor p;
    // A -0.05 dBFS peak fires "PICOS" with high confidence, so auto-fix writes output −1 − (−0.05)
    // = −0.95.
    p.state.live = mixWith(0.3f, 3.0f, 400.0f, -0.05f, 0.1f); // PICOS at -0.05 dBFS
    autoFix(p.state, p.sink);
    const Writes w = p.writes();
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0].first, kOutput);
    EXPECT_NEAR(w[0].second, -0.95f, 1e-6f);
    EXPECT_EQ(p.state.status, "Propuestas seleccionadas aplicadas. Compara al mismo nivel.");

    Editor none;
    autoFix(none.state, none.sink); // no analysis
    EXPECT_EQ(none.state.status, "Primero analiza y solicita propuestas.");
    EXPECT_TRUE(none.state.undoStack.empty());
}

TEST(EditorOperations, SmartFusionByContext)
{
    struct Case {
        float role;
        Writes expected;
    };
    // Role 2 gets presence 18, depth 18 and width 110. Roles 0 and 1 share presence 22, depth 5
    // and width 100. Every role gets ess 30 and glue 25, written in the order presence, ess, glue,
    // depth, width, and each run records one entry.
    const Case cases[] = {
        {2.0f, {{kPresence, 18}, {kEss, 30}, {kGlue, 25}, {kDepth, 18}, {kWidth, 110}}},
        {0.0f, {{kPresence, 22}, {kEss, 30}, {kGlue, 25}, {kDepth, 5}, {kWidth, 100}}},
        {1.0f, {{kPresence, 22}, {kEss, 30}, {kGlue, 25}, {kDepth, 5}, {kWidth, 100}}},
    };
    for (const Case& c : cases) {
        Editor e;
        e.state.parameters[kRole] = c.role;
        smartFusion(e.state, e.sink);
        EXPECT_EQ(e.writes(), c.expected) << c.role;
        EXPECT_EQ(e.state.undoStack.size(), 1u);
        EXPECT_EQ(e.state.status, "FUSION es un punto de partida creativo; ajustalo escuchando. No separa voces.");
    }
}

TEST(EditorOperations, ResetKeepsTheContextAndTheFindings)
{
    Editor e;
    e.state.parameters[kRole] = 3.0f;
    // Every parameter except role is driven to its maximum, so each reset write differs from the
    // current value.
    for (uint32_t i = 1; i < kInputParameterCount; ++i)
        e.state.parameters[i] = kParameterTable[i].maximum;
    e.state.live = mixWith(0.9f, 3.0f, 400.0f, -3.0f, 0.1f);
    suggestFixes(e.state);
    resetProcessing(e.state, e.sink);
    const Writes w = e.writes();
    ASSERT_EQ(w.size(), 19u);
    for (uint32_t i = 0; i < 19; ++i)
        EXPECT_EQ(w[i], std::make_pair(i + 1, kParameterTable[i + 1].defaultValue));
    EXPECT_EQ(e.state.parameters[kRole], 3.0f);
    EXPECT_EQ(e.state.diagnosis.count, 1u);
    EXPECT_EQ(e.state.status, "Procesamiento reiniciado; diagnostico conservado para comparar.");
    stepHistory(e.state, e.sink, false);
    // 150 is the width maximum set above, so the undo returns the pre-reset state.
    EXPECT_EQ(e.state.parameters[kWidth], 150.0f); // undone
}

TEST(EditorOperations, ListenToAFinding)
{
    Editor e;
    e.state.live = mixWith(0.9f, 9.0f, 14000.0f, -3.0f, 0.1f);
    suggestFixes(e.state);
    ASSERT_EQ(e.state.diagnosis.count, 2u);
    const std::string before = e.state.status;
    // Listening writes listen_hz first and then turns listen on. LOW END's marker is 130 Hz.
    listenToFinding(e.state, e.sink, 0); // LOW END
    EXPECT_EQ(e.writes(), (Writes{{kListenHz, 130.0f}, {kListen, 1.0f}}));
    EXPECT_EQ(e.state.status, "Escucha de region: pulsa SALIR DE ESCUCHA para volver a la mezcla.");
    e.sink.clear();
    listenToFinding(e.state, e.sink, 1); // RESONANCIAS at 14 kHz
    // 14000 Hz is passed through unchanged, since it lies under listen_hz's 16000 limit.
    EXPECT_EQ(e.writes(), (Writes{{kListenHz, 14000.0f}, {kListen, 1.0f}}));
    EXPECT_TRUE(e.state.undoStack.empty()); // listening records nothing
}

TEST(EditorOperations, HistoryHolds64AndRefusesBeyond)
{
    Editor e;
    // 65 entries are recorded with glue 0 to 64. The 64-entry cap drops the oldest, so glue 0 is
    // lost.
    for (int op = 0; op < 65; ++op) {
        e.state.parameters[kGlue] = static_cast<float>(op);
        recordUndo(e.state);
    }
    EXPECT_EQ(e.state.undoStack.size(), 64u);
    for (int step = 0; step < 64; ++step) {
        e.state.status = "";
        stepHistory(e.state, e.sink, false);
        EXPECT_EQ(e.state.status, "") << step; // a successful step leaves the status as it was
    }
    // After 64 undos the state is the oldest kept snapshot, glue 1.
    EXPECT_EQ(e.state.parameters[kGlue], 1.0f); // the oldest kept entry; entry 0 was dropped
    stepHistory(e.state, e.sink, false);
    EXPECT_EQ(e.state.status, "No hay mas cambios en esa direccion.");
    // The refused step loses nothing: all 64 entries now sit on the two stacks combined.
    EXPECT_EQ(e.state.undoStack.size() + e.state.redoStack.size(), 64u);
}

TEST(EditorOperations, UndoThenRedoRestoresEveryValue)
{
    Editor e;
    float before[kInputParameterCount];
    for (uint32_t i = 0; i < kInputParameterCount; ++i) {
        const ParameterRow& row = kParameterTable[i];
        // Switches go to their maximum and controls to 37% of their range, so every value differs
        // from what fusion writes and from the 0 written to the switches below.
        e.state.parameters[i] = row.integer ? row.maximum : row.minimum + 0.37f * (row.maximum - row.minimum);
        before[i] = e.state.parameters[i];
    }
    smartFusion(e.state, e.sink); // recorded
    // Switches toggled afterwards record nothing...
    setParameterFromEditor(e.state, e.sink, kBypass, 0.0f);
    setParameterFromEditor(e.state, e.sink, kBefore, 0.0f);
    float afterFusion[kInputParameterCount];
    std::memcpy(afterFusion, e.state.parameters, sizeof(afterFusion));
    EXPECT_EQ(e.state.undoStack.size(), 1u);

    e.sink.clear();
    stepHistory(e.state, e.sink, false);
    const Writes w = e.writes();
    ASSERT_EQ(w.size(), 20u);
    for (uint32_t i = 0; i < kInputParameterCount; ++i) {
        EXPECT_EQ(w[i].first, i);
        // The undo writes all 20 inputs in index order, which returns bypass and before to their
        // pre-fusion values even though their own changes were not recorded.
        EXPECT_EQ(e.state.parameters[i], before[i]) << i; // ...but undo writes bypass back too
    }
    // The redo returns the state captured after the switches moved, so the switch values set to 0
    // come back too.
    stepHistory(e.state, e.sink, true);
    for (uint32_t i = 0; i < kInputParameterCount; ++i)
        EXPECT_EQ(e.state.parameters[i], afterFusion[i]) << i;
}

TEST(EditorOperations, ARecordedOperationDiscardsTheRedoBranch)
{
    Editor e;
    smartFusion(e.state, e.sink);
    stepHistory(e.state, e.sink, false);
    EXPECT_EQ(e.state.redoStack.size(), 1u);
    // Reset records a new entry, which empties the redo stack, so the following redo is refused.
    resetProcessing(e.state, e.sink);
    EXPECT_TRUE(e.state.redoStack.empty());
    stepHistory(e.state, e.sink, true);
    EXPECT_EQ(e.state.status, "No hay mas cambios en esa direccion.");
}

TEST(EditorOperations, EditorWritesAreLimitedAndRounded)
{
    Editor e;
    struct Case {
        uint32_t index;
        float in;
        float out;
    };
    // Editor writes pass through the table's limits before reaching the host: role 6 becomes 5,
    // role 2.5 rounds away from zero to 3, match 0.5 becomes 1, width 175 becomes 150, res_hz 0
    // becomes 60 and listen_hz 20000 becomes 16000. The host and the state see the same limited
    // value.
    for (const Case c : {Case{kRole, 6.0f, 5.0f}, Case{kRole, 2.5f, 3.0f}, Case{kMatch, 0.5f, 1.0f},
                         Case{kWidth, 175.0f, 150.0f}, Case{kResHz, 0.0f, 60.0f}, Case{kListenHz, 20000.0f, 16000.0f}}) {
        e.sink.clear();
        setParameterFromEditor(e.state, e.sink, c.index, c.in);
        EXPECT_EQ(e.writes(), (Writes{{c.index, c.out}}));
        EXPECT_EQ(e.state.parameters[c.index], c.out);
    }
}

TEST(EditorOperations, ClearingKeepsTheSelectionFlags)
{
    Editor e;
    // Peak +0.5 makes "PICOS" the only finding, so it sits at index 0 and is preselected.
    e.state.live = mixWith(0.3f, 3.0f, 400.0f, 0.5f, 0.1f);
    suggestFixes(e.state);
    ASSERT_TRUE(e.state.selected[0]);
    clearDiagnosis(e.state);
    EXPECT_EQ(e.state.diagnosis.count, 0u);
    EXPECT_FALSE(e.state.diagnosis.hasEvidence);
    EXPECT_STREQ(e.state.diagnosis.findings[0].title, "");
    EXPECT_EQ(e.state.diagnosis.proposed[kMix], 0.0f);
    EXPECT_TRUE(e.state.selected[0]);
    // Apply checks the count, now 0, before reading any flag, so the stale selection at index 0 is
    // never acted on.
    applySelected(e.state, e.sink); // stale flags are harmless: nothing below count
    EXPECT_EQ(e.state.status, "Primero analiza y solicita propuestas.");
}

} // namespace
