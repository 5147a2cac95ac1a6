// The editor without a window:
// - pixels to design units, independent in x and y;
// - the hit-test as a table of points and expected actions, with the edge points (x 990 on the
//   history and A/B rows, x 285 in the top row, rows at and after count, the knob's strict radius);
// - clicks end to end against a recording host: context, analysis requests and their counter,
//   switches, the page, the reference browser and the folder it starts in; right-button presses;
//   a release ending a drag;
// - the knob drag arithmetic and its single gesture, a press that changes nothing leaving no
//   undo step; the idle poll; host parameter changes;
// - frames asked for only when the page changes: by the idle poll (each kind of change, nothing
//   when nothing changed), by clicks, drags, the file browser and the host;
// - view texts and geometry: labels, reference line rule, statistics and meter lines, bars, and
//   the reference line leaving out the bands no transform bin reaches.
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "diagnosis/RecordingSink.hpp"
#include "ui/EditorModel.hpp"

using namespace kelvane;

namespace {

class RecordingHost : public EditorHost {
public:
    void beginGesture(uint32_t index) override { sink.beginGesture(index); }
    void setValue(uint32_t index, float value) override { sink.setValue(index, value); }
    void endGesture(uint32_t index) override { sink.endGesture(index); }
    void repaint() override { sink.repaint(); }
    void sendState(const char* key, const char* value) override { states.emplace_back(key, value); }
    bool openReferenceBrowser() override
    {
        ++browserOpenings;
        return browserOpens;
    }

    int repaints() const
    {
        int n = 0;
        for (const auto& e : sink.events)
            n += e.kind == RecordingSink::Repaint;
        return n;
    }

    RecordingSink sink;
    std::vector<std::pair<std::string, std::string>> states;
    int browserOpenings = 0;
    bool browserOpens = true;
};

struct Editor {
    EditorModel model;
    RecordingHost host;
    Editor() { initEditorModel(model); }
    bool press(float x, float y, int button = 1) { return mouseButton(model, host, button, true, {x, y}); }
    bool release(float x, float y, int button = 1) { return mouseButton(model, host, button, false, {x, y}); }
};

// Three findings: an actionable one with a marker, an actionable one without, an informative one.
void withFindings(EditorModel& m)
{
    m.brain.diagnosis = emptyDiagnosis();
    m.brain.diagnosis.findings[0] = {titles::kLowEnd, "a", 130.0f, 1, true, 1, {kLow, 0}};
    m.brain.diagnosis.findings[1] = {titles::kPeaks, "b", 0.0f, 2, true, 1, {kOutput, 0}};
    m.brain.diagnosis.findings[2] = {titles::kStereo, "c", 0.0f, 2, false, 0, {0, 0}};
    m.brain.diagnosis.count = 3;
    m.brain.diagnosis.hasEvidence = true;
}

TEST(EditorModel, PixelsToDesignUnits)
{
    DesignPoint p = toDesign(240, 100, 960, 700);
    EXPECT_FLOAT_EQ(p.x, 300.0f);
    EXPECT_FLOAT_EQ(p.y, 125.0f);
    EXPECT_EQ(hitTest(EditorModel{}, p).action, Action::Analysis);
    p = toDesign(800, 583, 800, 583);
    EXPECT_FLOAT_EQ(p.x, 1200.0f);
    EXPECT_FLOAT_EQ(p.y, 875.0f);
    p = toDesign(600, 300, 1200, 600); // stretched: x scale 1, y scale 875/600
    EXPECT_FLOAT_EQ(p.x, 600.0f);
    EXPECT_FLOAT_EQ(p.y, 437.5f);
}

TEST(EditorModel, HitTestTable)
{
    EditorModel m;
    initEditorModel(m);
    withFindings(m);
    struct Case {
        float x, y;
        Action action;
        uint32_t slot;
    };
    const Case cases[] = {
        {950, 158, Action::Reference, 0},  {1155, 190, Action::Reference, 0}, {1156, 170, Action::Nothing, 0},
        {30, 108, Action::Context, 0},     {280, 140, Action::Context, 0},    {285, 120, Action::TopRowGap, 0},
        {20, 120, Action::TopRowGap, 0},   {290, 120, Action::Analysis, 0},   {500, 120, Action::Suggest, 0},
        {720, 120, Action::Apply, 0},      {1170, 120, Action::AutoFix, 0},   {1180, 120, Action::TopRowGap, 0},
        {100, 365, Action::FindingSelect, 0}, {700, 370, Action::FindingListen, 0}, {690, 370, Action::FindingSelect, 0},
        {700, 395, Action::FindingSelect, 1}, {300, 420, Action::FindingIgnored, 2}, {300, 440, Action::FindingIgnored, 3},
        {300, 564.9f, Action::FindingIgnored, 7}, {300, 565, Action::Nothing, 0},
        {825, 317, Action::Fusion, 0},     {1155, 349, Action::Fusion, 0},    {900, 354, Action::PanelGap, 0},
        {990, 375, Action::Undo, 0},       {993, 375, Action::Undo, 0},       {994, 375, Action::Redo, 0},
        {900, 420, Action::Reset, 0},      {990, 460, Action::ToggleMatch, 0}, {982, 460, Action::ToggleBefore, 0},
        {983, 460, Action::ToggleMatch, 0}, {900, 480, Action::PanelGap, 0},  {900, 517, Action::ToggleBypass, 0},
        {940, 800, Action::Listen, 0},     {1170, 832, Action::Listen, 0},    {30, 816, Action::Page, 0},
        {165, 630, Action::Knob, 0},       {1035, 732, Action::Knob, 7},      {165 + 39.9f, 630, Action::Knob, 0},
        {165 + 40, 630, Action::Nothing, 0}, {455, 732 - 39, Action::Knob, 5}, {600, 680, Action::Nothing, 0},
    };
    for (const Case& c : cases) {
        const Hit hit = hitTest(m, {c.x, c.y});
        EXPECT_EQ(hit.action, c.action) << c.x << ", " << c.y;
        if (c.action == Action::Knob || c.action == Action::FindingSelect || c.action == Action::FindingListen) {
            EXPECT_EQ(hit.slot, c.slot) << c.x << ", " << c.y;
        }
    }
}

TEST(EditorModel, ContextStepsWithOneGestureAndWraps)
{
    Editor e;
    const char* names[] = {"MEZCLA", "VOZ PRINCIPAL", "COROS / BACKING", "INSTRUMENTAL", "DRUMS", "PREMASTER", "MEZCLA"};
    for (int step = 0; step < 6; ++step) {
        EXPECT_STREQ(contextName(e.model), names[step]);
        e.host.sink.clear();
        EXPECT_TRUE(e.press(100, 120));
        std::string problem;
        const auto writes = e.host.sink.writes(&problem);
        ASSERT_EQ(writes.size(), 1u) << problem;
        EXPECT_EQ(writes[0], std::make_pair(static_cast<uint32_t>(kRole), static_cast<float>((step + 1) % 6)));
    }
    EXPECT_STREQ(contextName(e.model), names[6]);
    EXPECT_EQ(e.model.brain.undoStack.size(), 6u);
}

TEST(EditorModel, AnalysisRequestsCarryACounter)
{
    Editor e;
    e.model.brain.live.evidence = true;
    suggestFixes(e.model.brain);
    EXPECT_TRUE(e.press(300, 120));
    EXPECT_TRUE(e.press(300, 120)); // twice within one idle period: both "analyze"
    ASSERT_EQ(e.host.states.size(), 2u);
    EXPECT_EQ(e.host.states[0], std::make_pair(std::string("analyze"), std::string("1")));
    EXPECT_EQ(e.host.states[1], std::make_pair(std::string("analyze"), std::string("2")));
    EXPECT_EQ(e.model.brain.diagnosis.count, 0u);
    EXPECT_EQ(e.model.brain.status, "Reproduce 12 segundos representativos en el DAW. Minimo para propuestas: 6 segundos.");
    e.model.analysing = true;
    EXPECT_STREQ(analysisButtonLabel(e.model), "DETENER ANALISIS");
    e.press(300, 120);
    EXPECT_EQ(e.host.states[2], std::make_pair(std::string("cancel"), std::string("3")));
    EXPECT_TRUE(e.model.analysing); // the flag follows the instance at the next poll, not the click
}

TEST(EditorModel, SwitchesToggleWithOneGestureAndRecordNothing)
{
    struct Case {
        float x, y;
        uint32_t index;
    };
    for (const Case c : {Case{900, 460, kBefore}, Case{1000, 460, kMatch}, Case{900, 500, kBypass}, Case{1000, 816, kListen}}) {
        Editor e;
        const float before = e.model.brain.parameters[c.index];
        EXPECT_TRUE(e.press(c.x, c.y));
        const auto writes = e.host.sink.writes();
        ASSERT_EQ(writes.size(), 1u) << c.index;
        EXPECT_EQ(writes[0].first, c.index);
        EXPECT_EQ(writes[0].second, 1.0f - before);
        EXPECT_TRUE(e.model.brain.undoStack.empty());
    }
}

TEST(EditorModel, FindingsSelectListenAndIgnore)
{
    Editor e;
    withFindings(e.model);
    e.press(100, 370); // select the first (it has a marker, but x <= 690)
    EXPECT_TRUE(e.model.brain.selected[0]);
    e.press(700, 395); // no marker at x > 690: selection
    EXPECT_TRUE(e.model.brain.selected[1]);
    e.press(700, 420); // informative: ignored, still consumed
    EXPECT_FALSE(e.model.brain.selected[2]);
    EXPECT_TRUE(e.press(300, 500)); // below the last finding
    EXPECT_TRUE(e.host.sink.events.size() == static_cast<size_t>(e.host.repaints()));
    e.host.sink.clear();
    e.press(700, 370); // "OIR"
    const auto writes = e.host.sink.writes();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0], std::make_pair(static_cast<uint32_t>(kListenHz), 130.0f));
    EXPECT_EQ(writes[1], std::make_pair(static_cast<uint32_t>(kListen), 1.0f));
}

TEST(EditorModel, PageAndRightButtonAndOutside)
{
    Editor e;
    EXPECT_TRUE(e.press(100, 816));
    EXPECT_EQ(e.model.knobPage, 1);
    EXPECT_EQ(kKnobPages[e.model.knobPage][0].index, kResHz);
    EXPECT_TRUE(e.press(100, 816));
    EXPECT_EQ(e.model.knobPage, 0);
    EXPECT_FALSE(e.press(100, 816, 3)); // right button
    EXPECT_EQ(e.model.knobPage, 0);
    EXPECT_FALSE(e.press(600, 680)); // nowhere
    EXPECT_FALSE(e.release(600, 680));
}

TEST(EditorModel, KnobDragIsOneGestureFromPressToRelease)
{
    Editor e;
    EXPECT_TRUE(e.press(1035, 732)); // width knob, main page
    EXPECT_EQ(e.model.dragIndex, static_cast<int32_t>(kWidth));
    EXPECT_EQ(e.host.repaints(), 0);
    EXPECT_TRUE(mouseMotion(e.model, e.host, 732 - 45));
    EXPECT_TRUE(mouseMotion(e.model, e.host, 732 - 90)); // up by 90: 175 before limiting
    EXPECT_EQ(e.model.brain.parameters[kWidth], 150.0f);
    EXPECT_TRUE(e.release(0, 0, 3)); // any button's release ends it
    EXPECT_EQ(e.model.dragIndex, -1);
    EXPECT_FALSE(mouseMotion(e.model, e.host, 500));
    const auto& ev = e.host.sink.events;
    ASSERT_GE(ev.size(), 4u);
    EXPECT_EQ(ev.front().kind, RecordingSink::Begin);
    EXPECT_EQ(ev.back().kind, RecordingSink::End);
    int begins = 0, ends = 0;
    for (const auto& x : ev) {
        begins += x.kind == RecordingSink::Begin;
        ends += x.kind == RecordingSink::End;
    }
    EXPECT_EQ(begins, 1);
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(ev[ev.size() - 3].value, 150.0f); // the last value sent, before its repaint and the end

    // One undo step holding the value from before the drag.
    ASSERT_EQ(e.model.brain.undoStack.size(), 1u);
    EXPECT_EQ(e.model.brain.undoStack.back().values[kWidth], 100.0f);
    stepHistory(e.model.brain, e.host, false);
    EXPECT_EQ(e.model.brain.parameters[kWidth], 100.0f);
}

// A knob pressed and released without changing its value (a click, a double-click, a sideways or
// up-and-back movement) sends an empty gesture and leaves the history exactly as it was.
TEST(EditorModel, KnobPressWithoutChangeLeavesNoUndoStep)
{
    Editor e;
    e.press(100, 124); // the context button records an undo step; "UNDO" turns it into a redo step
    e.press(900, 375);
    ASSERT_EQ(e.model.brain.undoStack.size(), 0u);
    ASSERT_EQ(e.model.brain.redoStack.size(), 1u);
    e.host.sink.clear();

    const std::vector<std::vector<float>> moves = {{}, {630}, {630 - 20, 630}};
    for (const auto& ys : moves) {
        for (int click = 0; click < 2; ++click) { // a double-click is two presses
            EXPECT_TRUE(e.press(165, 630));
            for (float y : ys)
                mouseMotion(e.model, e.host, y);
            EXPECT_TRUE(e.release(165, 630));
        }
        EXPECT_EQ(e.model.brain.undoStack.size(), 0u) << ys.size() << " moves";
        EXPECT_EQ(e.model.brain.redoStack.size(), 1u) << ys.size() << " moves";
        EXPECT_EQ(e.model.brain.parameters[kIntensity], 65.0f);
    }
    ASSERT_GE(e.host.sink.events.size(), 2u);
    EXPECT_EQ(e.host.sink.events.front().kind, RecordingSink::Begin);
    EXPECT_EQ(e.host.sink.events.back().kind, RecordingSink::End);
}

TEST(EditorModel, DragArithmetic)
{
    EXPECT_EQ(dragValue(kWidth, 100, 500, 410), 150.0f);
    EXPECT_EQ(dragValue(kResHz, 600, 500, 530), 60.0f);    // down 30: 0 before limiting
    EXPECT_EQ(dragValue(kResHz, 600, 500, 490), 800.0f);   // 20 Hz per unit
    EXPECT_NEAR(dragValue(kResonance, 1, 500, 450), 2.5f, 1e-5f); // 0.03 dB per unit
    EXPECT_NEAR(dragValue(kPunch, 0, 500, 455), 50.0f, 1e-4f);    // a full sweep takes 180 units
    EXPECT_NEAR(dragValue(kIntensity, 65, 500, 499.5f), 65.0f + 100.0f / 360.0f, 1e-4f); // never quantised
}

// An instance as the editor polls it, every field settable; it starts as a newly opened editor's
// copies are.
class FakeInstance : public InstanceReader {
public:
    FakeInstance()
    {
        for (uint32_t i = 0; i < kParameterCount; ++i)
            parameters[i] = kParameterTable[i].defaultValue;
    }
    AnalysisSnapshot liveSnapshot() const override
    {
        ++calls;
        return live;
    }
    float parameter(uint32_t index) const override { return parameters[index]; }
    bool analysing() const override { return analysingNow; }
    uint32_t lostFrames() const override { return lost; }
    AnalysisSnapshot referenceSnapshot() const override { return reference; }
    uint32_t referenceStatus() const override { return status; }
    AnalysisSnapshot live = emptySnapshot(), reference = emptySnapshot();
    float parameters[kParameterCount];
    bool analysingNow = false;
    uint32_t status = 0;
    uint32_t lost = 0;
    mutable int calls = 0;
};

TEST(EditorModel, IdlePollCopiesTheInstance)
{
    Editor e;
    FakeInstance instance;
    instance.live.seconds = 3.5f;
    instance.reference.rmsDb = -14.0f;
    instance.status = 2;
    instance.analysingNow = true;
    instance.parameters[kGlue] = 42.0f;
    idleSync(e.model, &instance, e.host);
    EXPECT_EQ(e.model.brain.live.seconds, 3.5f);
    EXPECT_EQ(e.model.reference.rmsDb, -14.0f);
    EXPECT_EQ(e.model.referenceStatus, 2u);
    EXPECT_TRUE(e.model.analysing);
    EXPECT_EQ(e.model.brain.parameters[kGlue], 42.0f);
    EXPECT_EQ(e.host.repaints(), 1);
    EXPECT_EQ(e.model.brain.status, status_texts::kInitial);

    instance.lost = 7;
    e.model.brain.status = "otra cosa";
    idleSync(e.model, &instance, e.host);
    EXPECT_EQ(e.model.brain.status, "El analisis perdio muestras. Repite con menos carga de CPU; no apliques propuestas.");

    Editor none;
    none.model.brain.parameters[kGlue] = 3.0f;
    idleSync(none.model, nullptr, none.host);
    EXPECT_EQ(none.model.brain.parameters[kGlue], 3.0f);
    EXPECT_EQ(none.host.repaints(), 0);
}

// The poll asks for a frame only when something the page shows has changed: polls that find the
// instance as it was ask for none (a value that stays NaN included), and each kind of change asks
// for exactly one, at the poll that finds it.
TEST(EditorModel, IdlePollRepaintsOnlyForAChange)
{
    const struct {
        const char* what;
        void (*change)(FakeInstance&);
    } cases[] = {
        {"live duration", [](FakeInstance& i) { i.live.seconds += 0.01f; }},
        {"live band", [](FakeInstance& i) { i.live.bandDb[31] = -40.0f; }},
        {"live spectrum frames", [](FakeInstance& i) { i.live.spectrumFrames += 1; }},
        {"live evidence", [](FakeInstance& i) { i.live.evidence = true; }},
        {"live NaN becoming a number", [](FakeInstance& i) { i.live.balanceDb = 0.0f; }},
        {"reference snapshot", [](FakeInstance& i) { i.reference.resonanceHz = 612.0f; }},
        {"reference status", [](FakeInstance& i) { i.status = 1; }},
        {"analysing flag", [](FakeInstance& i) { i.analysingNow = true; }},
        {"input parameter", [](FakeInstance& i) { i.parameters[kWidth] = 120.0f; }},
        {"meter", [](FakeInstance& i) { i.parameters[kOutPeak] = -12.5f; }},
        {"meter to minus zero", [](FakeInstance& i) { i.parameters[kReduction] = -0.0f; }},
        {"lost frames", [](FakeInstance& i) { i.lost = 3; }},
    };
    for (const auto& c : cases) {
        Editor e;
        FakeInstance instance;
        instance.live.balanceDb = NAN;
        idleSync(e.model, &instance, e.host); // the NaN is new
        ASSERT_EQ(e.host.repaints(), 1) << c.what;
        e.host.sink.clear();
        for (int tick = 0; tick < 3; ++tick)
            idleSync(e.model, &instance, e.host);
        EXPECT_EQ(e.host.repaints(), 0) << c.what << ": nothing changed";
        c.change(instance);
        idleSync(e.model, &instance, e.host);
        EXPECT_EQ(e.host.repaints(), 1) << c.what;
        for (int tick = 0; tick < 3; ++tick)
            idleSync(e.model, &instance, e.host);
        EXPECT_EQ(e.host.repaints(), 1) << c.what << ": polled again after the change";
    }

    // Lost frames keep their status line: another text put there is replaced, and redrawn, at once.
    Editor e;
    FakeInstance instance;
    instance.lost = 1;
    idleSync(e.model, &instance, e.host);
    e.model.brain.status = status_texts::kApplied;
    e.host.sink.clear();
    idleSync(e.model, &instance, e.host);
    EXPECT_EQ(e.model.brain.status, status_texts::kLostSamples);
    EXPECT_EQ(e.host.repaints(), 1);
}

// What the user does asks for a frame when it changes the page, and only then.
TEST(EditorModel, UserActionsRepaintWhatTheyChange)
{
    const struct {
        const char* what;
        void (*act)(Editor&);
        bool repaints;
    } cases[] = {
        {"context", [](Editor& e) { e.press(100, 120); }, true},
        {"analysis", [](Editor& e) { e.press(300, 120); }, true},
        {"suggest", [](Editor& e) { e.press(600, 120); }, true},
        {"apply", [](Editor& e) { e.press(800, 120); }, true},
        {"auto-fix", [](Editor& e) { e.press(1000, 120); }, true},
        {"finding selected", [](Editor& e) { e.press(100, 370); }, true},
        {"finding heard", [](Editor& e) { e.press(700, 370); }, true},
        {"fusion", [](Editor& e) { e.press(900, 330); }, true},
        {"undo", [](Editor& e) { e.press(900, 375); }, true},
        {"redo", [](Editor& e) { e.press(1000, 375); }, true},
        {"reset", [](Editor& e) { e.press(900, 420); }, true},
        {"before", [](Editor& e) { e.press(900, 460); }, true},
        {"level match", [](Editor& e) { e.press(1000, 460); }, true},
        {"bypass", [](Editor& e) { e.press(900, 500); }, true},
        {"listen", [](Editor& e) { e.press(1000, 816); }, true},
        {"knob page", [](Editor& e) { e.press(100, 816); }, true},
        {"knob dragged", [](Editor& e) { e.press(1035, 732); mouseMotion(e.model, e.host, 700); }, true},
        {"reference chosen", [](Editor& e) { e.press(1000, 170); fileChosen(e.model, e.host, "/x/r.wav"); }, true},
        {"parameter from the host", [](Editor& e) { parameterFromHost(e.model, e.host, kWidth, 80.0f); }, true},
        {"reference browser opened", [](Editor& e) { e.press(1000, 170); }, false},
        {"browser cancelled", [](Editor& e) { e.press(1000, 170); fileChosen(e.model, e.host, nullptr); }, false},
        {"knob pressed", [](Editor& e) { e.press(1035, 732); }, false},
        {"knob moved sideways", [](Editor& e) { e.press(1035, 732); mouseMotion(e.model, e.host, 732); }, false},
        {"knob released", [](Editor& e) { e.press(1035, 732); e.release(1035, 732); }, false},
        {"pointer moved", [](Editor& e) { mouseMotion(e.model, e.host, 300); }, false},
        {"press outside", [](Editor& e) { e.press(600, 680); }, false},
        {"right button", [](Editor& e) { e.press(100, 120, 3); }, false},
        {"host sends the value shown", [](Editor& e) { parameterFromHost(e.model, e.host, kWidth, 100.0f); }, false},
        {"host sends a value out of range", [](Editor& e) { parameterFromHost(e.model, e.host, kWidth, 500.0f); }, true},
        {"host sends NaN", [](Editor& e) { parameterFromHost(e.model, e.host, kWidth, NAN); }, false},
    };
    for (const auto& c : cases) {
        Editor e;
        withFindings(e.model);
        e.press(100, 120); // one step to undo
        e.press(900, 375); // and one to redo
        e.host.sink.clear();
        c.act(e);
        EXPECT_EQ(e.host.repaints() > 0, c.repaints) << c.what;
    }
}

TEST(EditorModel, ReferenceBrowserAndChoice)
{
    Editor e;
    e.host.browserOpens = false;
    EXPECT_TRUE(e.press(1000, 170));
    EXPECT_FALSE(e.model.referencePending);
    EXPECT_EQ(e.host.repaints(), 0);
    fileChosen(e.model, e.host, "/x/late.wav"); // no click before it: nothing is sent
    EXPECT_TRUE(e.host.states.empty());

    e.host.browserOpens = true;
    e.press(1000, 170);
    EXPECT_TRUE(e.model.referencePending);
    fileChosen(e.model, e.host, nullptr); // cancelled
    EXPECT_FALSE(e.model.referencePending);
    fileChosen(e.model, e.host, "/x/a.wav");
    EXPECT_TRUE(e.host.states.empty());

    e.press(1000, 170);
    fileChosen(e.model, e.host, "/x/mezcla_canci\xc3\xb3n.wav");
    ASSERT_EQ(e.host.states.size(), 1u);
    EXPECT_EQ(e.host.states[0], std::make_pair(std::string("reference"), std::string("/x/mezcla_canci\xc3\xb3n.wav")));
    EXPECT_EQ(e.model.brain.status, "Analizando referencia WAV (hasta 60 s). No modifica tu audio.");
    EXPECT_EQ(e.host.browserOpenings, 3);
}

// The browser starts in the current reference's folder while that folder exists.
TEST(EditorModel, BrowserStartsInTheReferenceFolder)
{
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "kelvane-browser-m\xc3\xbasica";
    std::filesystem::create_directories(folder);
    const std::string inside = (folder / "ref.wav").u8string();
    EXPECT_EQ(browserStartFolder(inside), folder.u8string()); // the file itself need not exist
    EXPECT_EQ(browserStartFolder((folder / "gone" / "ref.wav").u8string()), "");
    EXPECT_EQ(browserStartFolder("ref.wav"), ""); // no folder named
    EXPECT_EQ(browserStartFolder(""), "");
    std::filesystem::remove_all(folder);
    EXPECT_EQ(browserStartFolder(inside), "");
}

TEST(EditorModel, ParametersFromTheHost)
{
    Editor e;
    parameterFromHost(e.model, e.host, kWidth, 500.0f);
    EXPECT_EQ(e.model.brain.parameters[kWidth], 150.0f);
    parameterFromHost(e.model, e.host, 24, 1.0f);
    parameterFromHost(e.model, e.host, kGlue, INFINITY);
    EXPECT_EQ(e.model.brain.parameters[kGlue], 0.0f);
    EXPECT_EQ(e.host.repaints(), 1); // only the change is drawn
}

TEST(EditorModel, ViewTexts)
{
    EditorModel m;
    initEditorModel(m);
    struct Case {
        uint32_t status;
        float referenceRate;
        const char* button;
        const char* line;
    };
    const Case cases[] = {
        {0, 48000, "CARGAR REF WAV", "Confianza: indicios; no juicio artistico."},
        {1, 48000, "LEYENDO WAV", "Confianza: indicios; no juicio artistico."},
        {2, 48000, "CAMBIAR REF WAV", "Referencia lista: espectro a igual RMS."},
        {2, 48000.9f, "CAMBIAR REF WAV", "Referencia lista: espectro a igual RMS."},
        {2, 44100, "CAMBIAR REF WAV", "Referencia lista. Usa el mismo sample rate."},
        {3, 48000, "CARGAR REF WAV", "Referencia: necesita al menos 6 s con audio."},
        {4, 48000, "CARGAR REF WAV", "Referencia: WAV no admitido / no encontrado."},
    };
    for (const Case& c : cases) {
        m.referenceStatus = c.status;
        m.reference.sampleRate = c.referenceRate;
        EXPECT_STREQ(referenceButtonLabel(m), c.button);
        EXPECT_STREQ(referenceLineText(m), c.line);
    }
    m.referenceStatus = 2;
    m.reference.sampleRate = 48000.0f;
    m.brain.live.evidence = false;
    EXPECT_FALSE(referenceCurveShown(m));
    m.brain.live.evidence = true;
    EXPECT_TRUE(referenceCurveShown(m));
    m.reference.sampleRate = 44100.0f;
    EXPECT_FALSE(referenceCurveShown(m));

    m.brain.parameters[kBypass] = 0.5f;
    EXPECT_FALSE(switchOn(m, kBypass)); // exactly 0.5 is off
}

TEST(EditorModel, FormattedLines)
{
    char line[180];
    formatStatistics(emptySnapshot(), line, sizeof(line));
    EXPECT_STREQ(line, "0.0 s | RMS -90.0 dBFS | LUFS-I -90.0 | Pico muestra -90.0 dBFS | Corr 1.00");
    char meters[160];
    float p[kParameterCount] = {};
    p[kInPeak] = 30.1f;
    p[kOutPeak] = -3.04f;
    p[kReduction] = 4.0f;
    p[kEssReduction] = 12.0f;
    formatMeters(p, meters, sizeof(meters));
    EXPECT_STREQ(meters, "IN 30.1 dBFS   OUT -3.0 dBFS   GR 4.0 dB   ESES 12.0 dB");
    char knob[32];
    formatKnobValue(kOutput, -12.34f, knob, sizeof(knob));
    EXPECT_STREQ(knob, "-12.3");
    formatKnobValue(kResHz, 612.7f, knob, sizeof(knob));
    EXPECT_STREQ(knob, "613");
    formatKnobValue(kResonance, 2.4f, knob, sizeof(knob));
    EXPECT_STREQ(knob, "2");
}

TEST(EditorModel, BarsAndReferencePoints)
{
    EXPECT_EQ(barHeight(-90.0f), 0.0f);
    EXPECT_EQ(barHeight(-150.0f), 0.0f);
    EXPECT_EQ(barHeight(-5.0f), 82.0f);
    EXPECT_FLOAT_EQ(barHeight(-50.0f), 41.0f);
    // A reference 6 dB louder than the mix is drawn 6 dB (6.15 units) lower than its own level.
    EXPECT_NEAR(referencePointY(-40.0f, -6.0f) - referencePointY(-40.0f, 0.0f), 6.15f, 1e-4f);
    EXPECT_EQ(referencePointY(-100.0f, 0.0f), 273.0f);
    EXPECT_EQ(referencePointY(0.0f, 0.0f), 273.0f - 82.0f);
}

// A band that no transform bin reaches reads -150 dB in the snapshot; the line leaves it out and
// joins its neighbours, at every rate, instead of diving to the floor.
TEST(EditorModel, ReferenceLineSkipsBandsWithoutABin)
{
    const struct {
        float rate;
        std::vector<uint32_t> unreached;
    } cases[] = {{44100.0f, {0, 2, 4}}, {48000.0f, {0, 1, 3}}, {96000.0f, {0, 1, 3, 4, 6, 8}}};
    for (const auto& c : cases) {
        AnalysisSnapshot reference = emptySnapshot();
        reference.sampleRate = c.rate;
        uint32_t unreachedMask = 0;
        for (uint32_t b : c.unreached)
            unreachedMask |= 1u << b;
        std::vector<float> expectedX;
        for (uint32_t b = 0; b < kBandCount; ++b) {
            const bool reached = (unreachedMask >> b & 1u) == 0;
            reference.bandDb[b] = reached ? -40.0f : -150.0f;
            if (reached)
                expectedX.push_back(referencePointX(b));
        }
        EXPECT_EQ(measuredBands(reference), ~unreachedMask) << c.rate;
        const ReferenceLine line = referenceLine(reference, 0.0f);
        EXPECT_EQ(std::vector<float>(line.x, line.x + line.count), expectedX) << c.rate;
        for (uint32_t i = 0; i < line.count; ++i)
            EXPECT_EQ(line.y[i], referencePointY(-40.0f, 0.0f)) << c.rate << " point " << i; // flat, no dive
    }
}

} // namespace
