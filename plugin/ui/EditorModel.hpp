// Everything the editor knows and decides, without a window: its state, the mapping from pixels
// to the 1200 x 875 design space, the hit-test, the actions of every click, the knob drag, the
// 16 ms synchronisation with the instance, and the texts and geometry of the views.
// KelvaneUI draws this model with NanoVG and forwards the framework's events to it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "analysis/AnalysisRecords.hpp"
#include "diagnosis/EditorOperations.hpp"
#include "page/PageViews.hpp"

namespace kelvane {

constexpr float kDesignWidth = page::kWidth;
constexpr float kDesignHeight = page::kHeight;
constexpr const char* kReferenceBrowserTitle = "Referencia WAV PCM / float";

struct DesignPoint {
    float x;
    float y;
};

// Independent factors for x and y: a window forced to another aspect ratio still maps clicks
// onto what is drawn.
DesignPoint toDesign(double pixelX, double pixelY, double windowWidth, double windowHeight);

struct EditorModel {
    EditorState brain;                // parameters, live analysis, diagnosis, selection, history, status
    AnalysisSnapshot reference;
    uint32_t referenceStatus;
    bool referencePending;            // between the reference button and the browser's answer
    int32_t dragIndex;                // -1 when no knob drag is in progress
    float dragStartY;                 // design units
    float dragStartValue;
    float dragLastValue;              // the last value the drag sent (its start value before any)
    ParameterSet dragUndoPoint;       // the inputs when the drag started
    uint8_t knobPage;                 // 0 main, 1 advanced
    bool analysing;
    int32_t requestCounter;
};

void initEditorModel(EditorModel& model);

// What the editor asks of its host: parameter gestures (ParameterSink), state values and the
// reference file browser.
class EditorHost : public ParameterSink {
public:
    virtual void sendState(const char* key, const char* value) = 0;
    // Opens the browser titled kReferenceBrowserTitle, in the current reference's folder when
    // there is one (browserStartFolder); false when no dialog could be opened.
    virtual bool openReferenceBrowser() = 0;
};

// The folder the reference browser starts in: the one holding `referencePath` (UTF-8) when it
// still exists, otherwise "" (the browser's own default).
std::string browserStartFolder(const std::string& referencePath);

// The instance's six read operations, as the editor polls them.
class InstanceReader {
public:
    virtual ~InstanceReader() = default;
    virtual AnalysisSnapshot liveSnapshot() const = 0;
    virtual float parameter(uint32_t index) const = 0;
    virtual bool analysing() const = 0;
    virtual uint32_t lostFrames() const = 0;
    virtual AnalysisSnapshot referenceSnapshot() const = 0;
    virtual uint32_t referenceStatus() const = 0;
};

enum class Action {
    Nothing,       // outside every region: not consumed
    Reference,
    Context,
    Analysis,
    Suggest,
    Apply,
    AutoFix,
    TopRowGap,     // in the top row, between the buttons
    FindingSelect,
    FindingListen,
    FindingIgnored,
    Fusion,
    Undo,
    Redo,
    Reset,
    ToggleBefore,
    ToggleMatch,
    ToggleBypass,
    PanelGap,
    Listen,
    Page,
    Knob,
};

struct Hit {
    Action action;
    uint32_t slot; // finding row or knob slot
};

// The region a left press at a design point falls in, in the editor's hit-test order.
Hit hitTest(const EditorModel& model, DesignPoint p);

// Mouse events; each returns whether the event was consumed. Button 1 is the left button.
bool mouseButton(EditorModel& model, EditorHost& host, int button, bool press, DesignPoint p);
bool mouseMotion(EditorModel& model, EditorHost& host, float designY);

// The knob drag's value: absolute from the drag's start, limited, never quantised.
float dragValue(uint32_t index, float startValue, float startY, float nowY);

void fileChosen(EditorModel& model, EditorHost& host, const char* path);
// A value the framework reports; repainted only when it differs from the copy.
void parameterFromHost(EditorModel& model, EditorHost& host, uint32_t index, float value);

// The 16 ms poll: the six read operations in order, and a repaint only when a copy changed (an
// open editor with nothing new to show draws nothing). A null reader leaves the copies.
void idleSync(EditorModel& model, const InstanceReader* reader, EditorHost& host);

// ---------------------------------------------------------------------------------------------
// Views of the model (page/PageViews.hpp has the rest)

const char* contextName(const EditorModel& model);
const char* analysisButtonLabel(const EditorModel& model);
const char* referenceButtonLabel(const EditorModel& model);
const char* referenceLineText(const EditorModel& model);
bool referenceCurveShown(const EditorModel& model);
bool switchOn(const EditorModel& model, uint32_t index);


} // namespace kelvane
