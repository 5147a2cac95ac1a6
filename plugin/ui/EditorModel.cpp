#include "EditorModel.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace kelvane {

namespace {

inline bool within(float v, float lo, float hi)
{
    return v >= lo && v <= hi;
}

void toggle(EditorModel& model, EditorHost& host, uint32_t index)
{
    setParameterFromEditor(model.brain, host, index, 1.0f - model.brain.parameters[index]);
}

// The undo point is taken at the press but kept only when the drag changed the value: a click or
// a double-click on a knob leaves the history as it was, redo steps included.
void startDrag(EditorModel& model, EditorHost& host, uint32_t slot, float y)
{
    const uint32_t index = kKnobPages[model.knobPage][slot].index;
    model.dragUndoPoint = currentInputs(model.brain);
    model.dragIndex = static_cast<int32_t>(index);
    model.dragStartY = y;
    model.dragStartValue = model.brain.parameters[index];
    model.dragLastValue = model.dragStartValue;
    host.beginGesture(index);
}

void endDrag(EditorModel& model, EditorHost& host)
{
    const uint32_t index = static_cast<uint32_t>(model.dragIndex);
    if (model.dragLastValue != model.dragStartValue)
        recordUndo(model.brain, model.dragUndoPoint);
    host.endGesture(index);
    model.dragIndex = -1;
}

// Copies are compared bit for bit: a value that stays NaN is no change, and -0 is one (it may
// be printed differently from 0).
bool sameBits(const void* a, const void* b, size_t size)
{
    return std::memcmp(a, b, size) == 0;
}

// Every field before `evidence` is a 4-byte word: the range has no padding to compare.
static_assert(offsetof(AnalysisSnapshot, evidence) == sizeof(float) * (12 + kBandCount) + sizeof(uint32_t),
              "AnalysisSnapshot's words before `evidence` are compared as bytes");

// Each stores `now` in `kept` when it differs, and says whether it did.
bool keep(AnalysisSnapshot& kept, const AnalysisSnapshot& now)
{
    if (sameBits(&kept, &now, offsetof(AnalysisSnapshot, evidence)) && kept.evidence == now.evidence)
        return false;
    kept = now;
    return true;
}

bool keep(float* kept, const float* now, size_t count)
{
    if (sameBits(kept, now, count * sizeof(float)))
        return false;
    std::memcpy(kept, now, count * sizeof(float));
    return true;
}

template <typename T>
bool keep(T& kept, T now)
{
    if (kept == now)
        return false;
    kept = now;
    return true;
}

void pressAnalysis(EditorModel& model, EditorHost& host)
{
    const char* key = model.analysing ? "cancel" : "analyze";
    model.requestCounter += 1;
    char value[16];
    std::snprintf(value, sizeof(value), "%d", model.requestCounter);
    host.sendState(key, value);
    clearDiagnosis(model.brain);
    model.brain.status = status_texts::kAnalysisRequested;
}

} // namespace

DesignPoint toDesign(double pixelX, double pixelY, double windowWidth, double windowHeight)
{
    const float x = static_cast<float>(pixelX) * kDesignWidth / static_cast<float>(windowWidth);
    const float y = static_cast<float>(pixelY) * kDesignHeight / static_cast<float>(windowHeight);
    return {x, y};
}

void initEditorModel(EditorModel& model)
{
    initEditorState(model.brain);
    model.reference = emptySnapshot();
    model.referenceStatus = 0;
    model.referencePending = false;
    model.dragIndex = -1;
    model.dragStartY = 0.0f;
    model.dragStartValue = 0.0f;
    model.dragLastValue = 0.0f;
    model.dragUndoPoint = ParameterSet{};
    model.knobPage = 0;
    model.analysing = false;
    model.requestCounter = 0;
}

Hit hitTest(const EditorModel& model, DesignPoint p)
{
    using namespace page;
    const float x = p.x;
    const float y = p.y;
    if (kReferenceButton.contains(x, y))
        return {Action::Reference, 0};

    // The row of analysis actions: any press in its band is taken, between the buttons too.
    if (within(y, kContextButton.y, kContextButton.bottom())) {
        const struct {
            const Box& box;
            Action action;
        } row[] = {{kContextButton, Action::Context},
                   {kAnalysisButton, Action::Analysis},
                   {kSuggestButton, Action::Suggest},
                   {kApplyButton, Action::Apply},
                   {kAutoFixButton, Action::AutoFix}};
        for (const auto& b : row)
            if (within(x, b.box.x, b.box.right()))
                return {b.action, 0};
        return {Action::TopRowGap, 0};
    }

    // The findings rows: from the tick boxes to the panel's right edge, each row one pitch high.
    const float rowsTop = kFindingsTop - kTickAbove;
    if (within(x, kTickX, kHealthPanel.right()) && y >= rowsTop && y < rowsTop + kFindingRows * kFindingPitch) {
        const uint32_t row = static_cast<uint32_t>((y - rowsTop) / kFindingPitch);
        if (row >= model.brain.diagnosis.count)
            return {Action::FindingIgnored, row};
        const Finding& f = model.brain.diagnosis.findings[row];
        if (x > kFindingListenFromX && f.markerHz > 0.0f)
            return {Action::FindingListen, row};
        if (f.actionable)
            return {Action::FindingSelect, row};
        return {Action::FindingIgnored, row};
    }

    // The action panel's buttons, band by band; the gaps between the bands are taken too.
    if (within(x, kFusionButton.x, kFusionButton.right()) && within(y, kFusionButton.y, kBypassButton.bottom())) {
        if (y <= kFusionButton.bottom())
            return {Action::Fusion, 0};
        if (within(y, kUndoButton.y, kUndoButton.bottom()))
            return {x <= kRedoButton.x ? Action::Undo : Action::Redo, 0};
        if (within(y, kResetButton.y, kResetButton.bottom()))
            return {Action::Reset, 0};
        if (within(y, kBeforeButton.y, kBeforeButton.bottom()))
            return {x < kBeforeButton.right() ? Action::ToggleBefore : Action::ToggleMatch, 0};
        if (y >= kBypassButton.y)
            return {Action::ToggleBypass, 0};
        return {Action::PanelGap, 0};
    }

    if (kListenButton.contains(x, y))
        return {Action::Listen, 0};
    if (kPageButton.contains(x, y))
        return {Action::Page, 0};

    for (uint32_t slot = 0; slot < 8; ++slot) {
        const float dx = x - knobCentreX(slot);
        const float dy = y - knobCentreY(slot);
        if (dx * dx + dy * dy < kKnobHitRadius * kKnobHitRadius) // strictly inside
            return {Action::Knob, slot};
    }
    return {Action::Nothing, 0};
}

bool mouseButton(EditorModel& model, EditorHost& host, int button, bool press, DesignPoint p)
{
    if (!press) {
        // Any button's release ends a drag; nothing else happens on release.
        if (model.dragIndex < 0)
            return false;
        endDrag(model, host);
        return true;
    }
    if (button != 1)
        return false;

    EditorState& brain = model.brain;
    const Hit hit = hitTest(model, p);
    switch (hit.action) {
    case Action::Nothing:
        return false;
    case Action::Reference:
        model.referencePending = true;
        if (!host.openReferenceBrowser())
            model.referencePending = false;
        return true;
    case Action::Context: {
        recordUndo(brain);
        const float next = std::fmod(std::trunc(brain.parameters[kRole] + 1.0f), 6.0f);
        setParameterFromEditor(brain, host, kRole, next);
        break;
    }
    case Action::Analysis:
        pressAnalysis(model, host);
        break;
    case Action::Suggest:
        suggestFixes(brain);
        break;
    case Action::Apply:
        applySelected(brain, host);
        break;
    case Action::AutoFix:
        autoFix(brain, host);
        break;
    case Action::FindingSelect:
        toggleSelection(brain, hit.slot);
        break;
    case Action::FindingListen:
        listenToFinding(brain, host, hit.slot);
        break;
    case Action::Fusion:
        smartFusion(brain, host);
        break;
    case Action::Undo:
        stepHistory(brain, host, false);
        break;
    case Action::Redo:
        stepHistory(brain, host, true);
        break;
    case Action::Reset:
        resetProcessing(brain, host);
        break;
    case Action::ToggleBefore:
        toggle(model, host, kBefore);
        break;
    case Action::ToggleMatch:
        toggle(model, host, kMatch);
        break;
    case Action::ToggleBypass:
        toggle(model, host, kBypass);
        break;
    case Action::Listen:
        toggle(model, host, kListen);
        return true; // repainted by the parameter write
    case Action::Page:
        model.knobPage = model.knobPage == 0 ? 1 : 0;
        break;
    case Action::Knob:
        startDrag(model, host, hit.slot, p.y);
        return true; // no repaint until it moves
    case Action::TopRowGap:
    case Action::FindingIgnored:
    case Action::PanelGap:
        break;
    }
    host.repaint();
    return true;
}

float dragValue(uint32_t index, float startValue, float startY, float nowY)
{
    const ParameterRow& row = kParameterTable[index];
    float step = (row.maximum - row.minimum) / 180.0f;
    if (index == kResHz)
        step = 20.0f;
    else if (index == kResonance)
        step = 0.03f;
    return clampToRange(index, startValue + (startY - nowY) * step); // moving up increases the value
}

bool mouseMotion(EditorModel& model, EditorHost& host, float designY)
{
    if (model.dragIndex < 0)
        return false;
    const uint32_t index = static_cast<uint32_t>(model.dragIndex);
    const float value = dragValue(index, model.dragStartValue, model.dragStartY, designY);
    const bool moved = value != model.brain.parameters[index];
    model.brain.parameters[index] = value;
    model.dragLastValue = value;
    host.setValue(index, value);
    if (moved)
        host.repaint();
    return true;
}

std::string browserStartFolder(const std::string& referencePath)
{
    if (referencePath.empty())
        return "";
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::u8path(referencePath).parent_path();
    if (folder.empty() || !std::filesystem::is_directory(folder, error))
        return "";
    return folder.u8string();
}

void fileChosen(EditorModel& model, EditorHost& host, const char* path)
{
    if (path == nullptr || path[0] == '\0') {
        model.referencePending = false;
        return;
    }
    if (!model.referencePending)
        return; // only a choice that follows a click on the reference button is sent
    model.referencePending = false;
    host.sendState("reference", path);
    model.brain.status = status_texts::kReferenceChosen;
    host.repaint();
}

void parameterFromHost(EditorModel& model, EditorHost& host, uint32_t index, float value)
{
    if (index >= kParameterCount || !std::isfinite(value))
        return;
    const float limited = clampToRange(index, value);
    if (keep(&model.brain.parameters[index], &limited, 1))
        host.repaint();
}

// Runs every 16 ms on the editor's thread: each copy is compared with what the page last showed,
// and only a difference asks for a frame.
void idleSync(EditorModel& model, const InstanceReader* reader, EditorHost& host)
{
    if (reader == nullptr)
        return; // nothing new to show
    bool changed = keep(model.brain.live, reader->liveSnapshot());
    changed |= keep(model.reference, reader->referenceSnapshot());
    changed |= keep(model.referenceStatus, reader->referenceStatus());
    changed |= keep(model.analysing, reader->analysing());
    // Also during a knob drag: every motion computes its value from the drag's start.
    float parameters[kParameterCount];
    for (uint32_t i = 0; i < kParameterCount; ++i)
        parameters[i] = reader->parameter(i);
    changed |= keep(model.brain.parameters, parameters, kParameterCount);
    if (reader->lostFrames() != 0 && model.brain.status != status_texts::kLostSamples) {
        model.brain.status = status_texts::kLostSamples;
        changed = true;
    }
    if (changed)
        host.repaint();
}

// ---------------------------------------------------------------------------------------------
// Views

const char* contextName(const EditorModel& model)
{
    return contextName(model.brain.parameters[kRole]);
}

const char* analysisButtonLabel(const EditorModel& model)
{
    return analysisButtonLabel(model.analysing);
}

const char* referenceButtonLabel(const EditorModel& model)
{
    return referenceButtonLabel(model.referenceStatus);
}

const char* referenceLineText(const EditorModel& model)
{
    return referenceLineText(model.referenceStatus, model.reference, model.brain.live);
}

bool referenceCurveShown(const EditorModel& model)
{
    return referenceCurveShown(model.referenceStatus, model.reference, model.brain.live);
}

bool switchOn(const EditorModel& model, uint32_t index)
{
    return model.brain.parameters[index] > 0.5f; // exactly 0.5 counts as off
}

} // namespace kelvane
