#include "EditorModel.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace kelvane {

const KnobEntry kKnobPages[2][8] = {
    {{kIntensity, "INTENSIDAD"},
     {kLow, "GRAVES"},
     {kResonance, "RESONANCIA"},
     {kPresence, "VOCAL PRESENCE"},
     {kEss, "SUAVIZAR ESES"},
     {kGlue, "GLUE"},
     {kDepth, "DEPTH"},
     {kWidth, "ANCHURA"}},
    {{kResHz, "RESONANCIA / HZ"},
     {kPunch, "TRANSITORIOS"},
     {kColor, "COLOR"},
     {kInput, "ENTRADA / DB"},
     {kOutput, "SALIDA / DB"},
     {kMix, "MEZCLA / %"},
     {kIntensity, "INTENSIDAD"},
     {kListenHz, "ESCUCHA / HZ"}},
};

namespace {

inline bool within(float v, float lo, float hi)
{
    return v >= lo && v <= hi;
}

// A number in a finished line: the locale's decimal comma, if any, back to a full stop.
void useFullStop(char* buffer)
{
    for (char* c = buffer; *c != '\0'; ++c)
        if (*c == ',')
            *c = '.';
}

void toggle(EditorModel& model, EditorHost& host, uint32_t index)
{
    setParameterFromEditor(model.brain, host, index, 1.0f - model.brain.parameters[index]);
}

void startDrag(EditorModel& model, EditorHost& host, uint32_t slot, float y)
{
    const uint32_t index = kKnobPages[model.knobPage][slot].index;
    recordUndo(model.brain);
    model.dragIndex = static_cast<int32_t>(index);
    model.dragStartY = y;
    model.dragStartValue = model.brain.parameters[index];
    host.beginGesture(index);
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

float knobCentreX(uint32_t slot)
{
    static const float xs[4] = {165.0f, 455.0f, 745.0f, 1035.0f};
    return xs[slot % 4];
}

float knobCentreY(uint32_t slot)
{
    return slot < 4 ? 630.0f : 732.0f;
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
    model.knobPage = 0;
    model.analysing = false;
    model.requestCounter = 0;
}

Hit hitTest(const EditorModel& model, DesignPoint p)
{
    const float x = p.x;
    const float y = p.y;
    if (within(x, 950.0f, 1155.0f) && within(y, 158.0f, 190.0f))
        return {Action::Reference, 0};

    if (within(y, 108.0f, 140.0f)) {
        if (within(x, 30.0f, 280.0f))
            return {Action::Context, 0};
        if (within(x, 290.0f, 490.0f))
            return {Action::Analysis, 0};
        if (within(x, 500.0f, 710.0f))
            return {Action::Suggest, 0};
        if (within(x, 720.0f, 930.0f))
            return {Action::Apply, 0};
        if (within(x, 940.0f, 1170.0f))
            return {Action::AutoFix, 0};
        return {Action::TopRowGap, 0};
    }

    if (within(x, 45.0f, 790.0f) && y >= 365.0f && y < 565.0f) {
        const uint32_t row = static_cast<uint32_t>((y - 365.0f) / 25.0f);
        if (row >= model.brain.diagnosis.count)
            return {Action::FindingIgnored, row};
        const Finding& f = model.brain.diagnosis.findings[row];
        if (x > 690.0f && f.markerHz > 0.0f)
            return {Action::FindingListen, row};
        if (f.actionable)
            return {Action::FindingSelect, row};
        return {Action::FindingIgnored, row};
    }

    if (within(x, 825.0f, 1155.0f) && within(y, 317.0f, 517.0f)) {
        if (y <= 349.0f)
            return {Action::Fusion, 0};
        if (within(y, 359.0f, 391.0f))
            return {x <= 993.0f ? Action::Undo : Action::Redo, 0};
        if (within(y, 401.0f, 433.0f))
            return {Action::Reset, 0};
        if (within(y, 443.0f, 475.0f))
            return {x < 983.0f ? Action::ToggleBefore : Action::ToggleMatch, 0};
        if (y >= 485.0f)
            return {Action::ToggleBypass, 0};
        return {Action::PanelGap, 0};
    }

    if (within(x, 940.0f, 1170.0f) && within(y, 800.0f, 832.0f))
        return {Action::Listen, 0};
    if (within(x, 30.0f, 260.0f) && within(y, 800.0f, 832.0f))
        return {Action::Page, 0};

    for (uint32_t slot = 0; slot < 8; ++slot) {
        const float dx = x - knobCentreX(slot);
        const float dy = y - knobCentreY(slot);
        if (dx * dx + dy * dy < 1600.0f) // strictly inside the 40-unit radius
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
        host.endGesture(static_cast<uint32_t>(model.dragIndex));
        model.dragIndex = -1;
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
    const float value = startValue + (startY - nowY) * step; // moving up increases the value
    return std::max(std::min(value, row.maximum), row.minimum);
}

bool mouseMotion(EditorModel& model, EditorHost& host, float designY)
{
    if (model.dragIndex < 0)
        return false;
    const uint32_t index = static_cast<uint32_t>(model.dragIndex);
    const float value = dragValue(index, model.dragStartValue, model.dragStartY, designY);
    model.brain.parameters[index] = value;
    host.setValue(index, value);
    host.repaint();
    return true;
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
}

void parameterFromHost(EditorModel& model, EditorHost& host, uint32_t index, float value)
{
    if (index < kParameterCount && std::isfinite(value)) {
        const ParameterRow& row = kParameterTable[index];
        model.brain.parameters[index] = std::max(std::min(value, row.maximum), row.minimum);
    }
    host.repaint();
}

void idleSync(EditorModel& model, const InstanceReader* reader, EditorHost& host)
{
    if (reader != nullptr) {
        model.brain.live = reader->liveSnapshot();
        model.reference = reader->referenceSnapshot();
        model.referenceStatus = reader->referenceStatus();
        model.analysing = reader->analysing();
        // Also during a knob drag: every motion computes its value from the drag's start.
        for (uint32_t i = 0; i < kParameterCount; ++i)
            model.brain.parameters[i] = reader->parameter(i);
        if (reader->lostFrames() != 0)
            model.brain.status = status_texts::kLostSamples;
    }
    host.repaint();
}

// ---------------------------------------------------------------------------------------------
// Views

const char* contextName(const EditorModel& model)
{
    return kProgramNames[currentContext(model.brain)];
}

const char* analysisButtonLabel(const EditorModel& model)
{
    return model.analysing ? "DETENER ANALISIS" : "AUTO ANALYZE";
}

const char* referenceButtonLabel(const EditorModel& model)
{
    switch (model.referenceStatus) {
    case kReferenceLoading:
        return "LEYENDO WAV";
    case kReferenceReady:
        return "CAMBIAR REF WAV";
    default:
        return "CARGAR REF WAV";
    }
}

namespace {
bool sameRate(const EditorModel& model)
{
    return std::fabs(model.reference.sampleRate - model.brain.live.sampleRate) < 1.0f;
}
} // namespace

const char* referenceLineText(const EditorModel& model)
{
    switch (model.referenceStatus) {
    case kReferenceReady:
        return sameRate(model) ? "Referencia lista: espectro a igual RMS." : "Referencia lista. Usa el mismo sample rate.";
    case kReferenceTooShort:
        return "Referencia: necesita al menos 6 s con audio.";
    case kReferenceFailed:
        return "Referencia: WAV no admitido / no encontrado.";
    default:
        return "Confianza: indicios; no juicio artistico.";
    }
}

bool referenceCurveShown(const EditorModel& model)
{
    return model.referenceStatus == kReferenceReady && model.brain.live.evidence && sameRate(model);
}

bool switchOn(const EditorModel& model, uint32_t index)
{
    return model.brain.parameters[index] > 0.5f; // exactly 0.5 counts as off
}

float barHeight(float bandDb)
{
    return std::min(std::max((bandDb + 90.0f) / 80.0f, 0.0f), 1.0f) * 82.0f;
}

float referencePointY(float referenceBandDb, float offsetDb)
{
    const float u = std::min((referenceBandDb + offsetDb + 90.0f) / 80.0f, 1.0f);
    return u > 0.0f ? 273.0f - 82.0f * u : 273.0f;
}

void formatStatistics(const AnalysisSnapshot& s, char* buffer, size_t size)
{
    std::snprintf(buffer, size, "%.1f s | RMS %.1f dBFS | LUFS-I %.1f | Pico muestra %.1f dBFS | Corr %.2f",
                  static_cast<double>(s.seconds), static_cast<double>(s.rmsDb), static_cast<double>(s.loudnessLufs),
                  static_cast<double>(s.peakDb), static_cast<double>(s.correlation));
    useFullStop(buffer);
}

void formatMeters(const float* p, char* buffer, size_t size)
{
    std::snprintf(buffer, size, "IN %.1f dBFS   OUT %.1f dBFS   GR %.1f dB   ESES %.1f dB", static_cast<double>(p[kInPeak]),
                  static_cast<double>(p[kOutPeak]), static_cast<double>(p[kReduction]),
                  static_cast<double>(p[kEssReduction]));
    useFullStop(buffer);
}

void formatKnobValue(uint32_t index, float value, char* buffer, size_t size)
{
    std::snprintf(buffer, size, (index == kInput || index == kOutput) ? "%.1f" : "%.0f", static_cast<double>(value));
    useFullStop(buffer);
}

} // namespace kelvane
