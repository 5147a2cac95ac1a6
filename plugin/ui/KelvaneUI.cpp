// The editor window: draws the EditorModel with NanoVG in the 1200 x 875 design space and passes
// the framework's events to it. Parameter edits and requests go back through the framework;
// results are read from the instance through KelvaneAccess every 16 ms.
#include "DistrhoUI.hpp"

#include <cmath>
#include <cstdio>

#include "core/KelvaneAccess.hpp"
#include "ui/EditorModel.hpp"

START_NAMESPACE_DISTRHO

using namespace kelvane;

namespace {

// The instance's read operations, as the model polls them.
class AccessReader : public InstanceReader {
public:
    explicit AccessReader(const KelvaneAccess& access) : fAccess(access) {}
    AnalysisSnapshot liveSnapshot() const override { return fAccess.getLiveSnapshot(); }
    float parameter(uint32_t index) const override { return fAccess.readParameter(index); }
    bool analysing() const override { return fAccess.isAnalysing(); }
    uint32_t lostFrames() const override { return fAccess.getLostFrames(); }
    AnalysisSnapshot referenceSnapshot() const override { return fAccess.getReferenceSnapshot(); }
    uint32_t referenceStatus() const override { return fAccess.getReferenceStatus(); }

private:
    const KelvaneAccess& fAccess;
};

constexpr int kAlignLeft = NanoVG::ALIGN_LEFT | NanoVG::ALIGN_MIDDLE;     // 17
constexpr int kAlignCentre = NanoVG::ALIGN_CENTER | NanoVG::ALIGN_MIDDLE; // 18
constexpr int kAlignRight = NanoVG::ALIGN_RIGHT | NanoVG::ALIGN_MIDDLE;   // 20

} // namespace

class KelvaneUI : public UI {
public:
    KelvaneUI()
        : UI(960, 700, false),
          fHost(*this),
          fBackground(15, 17, 25),
          fPanel(25, 29, 41),
          fText(235, 236, 244),
          fDim(152, 159, 181),
          fAccent(178, 148, 255)
    {
        initEditorModel(fModel);
        loadSharedResources();
        const double scale = getScaleFactor();
        setGeometryConstraints(static_cast<uint>(800 * scale), static_cast<uint>(583 * scale), true, false, false);
    }

protected:
    // ------------------------------------------------------------------------------------------
    // Events

    bool onMouse(const MouseEvent& ev) override
    {
        const DesignPoint p = toDesign(ev.pos.getX(), ev.pos.getY(), getWidth(), getHeight());
        return mouseButton(fModel, fHost, static_cast<int>(ev.button), ev.press, p);
    }

    bool onMotion(const MotionEvent& ev) override
    {
        const float y = static_cast<float>(ev.pos.getY()) * kDesignHeight / static_cast<float>(getHeight());
        return mouseMotion(fModel, fHost, y);
    }

    void parameterChanged(uint32_t index, float value) override { parameterFromHost(fModel, fHost, index, value); }
    void programLoaded(uint32_t) override {}
    void stateChanged(const char*, const char*) override {}

    void uiIdle() override
    {
        const KelvaneAccess* access = instance();
        if (access == nullptr) {
            idleSync(fModel, nullptr, fHost);
            return;
        }
        const AccessReader reader(*access);
        idleSync(fModel, &reader, fHost);
    }

    void uiFileBrowserSelected(const char* filename) override { fileChosen(fModel, fHost, filename); }

    // ------------------------------------------------------------------------------------------
    // Drawing: the whole page every frame, text formatted into fixed buffers

    void onNanoDisplay() override
    {
        save();
        scale(static_cast<float>(getWidth()) / kDesignWidth, static_cast<float>(getHeight()) / kDesignHeight);
        fontFace(NANOVG_DEJAVU_SANS_TTF);

        fillRectangle(0, 0, 1200, 875, 0, fBackground);
        drawEmblem(32, 15);
        drawText(90, 33, 14, fAccent, kAlignLeft, "VINTREL.sound");
        drawText(90, 71, 32, fText, kAlignLeft, "KELVANE");
        drawText(1170, 34, 10, fDim, kAlignRight, "0.1.2 / DESARROLLO");

        drawButton(30, 108, 250, contextName(fModel), true);
        drawButton(290, 108, 200, analysisButtonLabel(fModel), fModel.analysing);
        drawButton(500, 108, 210, "SUGGEST FIXES", false);
        drawButton(720, 108, 210, "APPLY SELECTED", false);
        drawButton(940, 108, 230, "AUTO-FIX", false);

        fillRectangle(30, 154, 1140, 135, 8, fPanel);
        drawText(45, 172, 10, fDim, kAlignLeft, "ESPECTRO ACUMULADO / REF: LINEA BLANCA A IGUAL RMS");
        drawButton(950, 158, 205, referenceButtonLabel(fModel), false);
        drawSpectrum();
        drawText(45, 282, 9, fDim, kAlignLeft, "30 Hz");
        drawText(1150, 282, 9, fDim, kAlignRight, "hasta 16 kHz segun sample rate");

        fillRectangle(30, 302, 760, 270, 8, fPanel);
        drawText(45, 323, 15, fText, kAlignLeft, "MIX HEALTH");
        char statistics[180];
        formatStatistics(fModel.brain.live, statistics, sizeof(statistics));
        drawText(45, 348, 10, fDim, kAlignLeft, statistics);
        drawFindings();

        fillRectangle(810, 302, 360, 270, 8, fPanel);
        drawButton(825, 317, 330, "SMART FUSION / VOCAL", false);
        drawButton(825, 359, 158, "UNDO", false);
        drawButton(993, 359, 162, "REDO", false);
        drawButton(825, 401, 330, "RESET / SIN PROCESOS", false);
        const bool before = switchOn(fModel, kBefore);
        drawButton(825, 443, 158, before ? "ANTES" : "DESPUES", before);
        const bool match = switchOn(fModel, kMatch);
        drawButton(993, 443, 162, match ? "LEVEL MATCH: SI" : "LEVEL MATCH: NO", match);
        const bool bypass = switchOn(fModel, kBypass);
        drawButton(825, 485, 330, bypass ? "BYPASS / ORIGINAL" : "PROCESAMIENTO ACTIVO", !bypass);
        drawText(825, 543, 10, fDim, kAlignLeft, referenceLineText(fModel));

        for (uint32_t slot = 0; slot < 8; ++slot)
            drawKnob(knobCentreX(slot), knobCentreY(slot), kKnobPages[fModel.knobPage][slot]);

        drawButton(30, 800, 230, fModel.knobPage == 0 ? "CONTROLES AVANZADOS" : "CONTROLES PRINCIPALES", false);
        char meters[160];
        formatMeters(fModel.brain.parameters, meters, sizeof(meters));
        drawText(290, 816, 11, fText, kAlignLeft, meters);
        const bool listen = switchOn(fModel, kListen);
        drawButton(940, 800, 230, listen ? "SALIR DE ESCUCHA" : "ESCUCHAR REGION", listen);
        drawText(30, 856, 10, fDim, kAlignLeft, fModel.brain.status.c_str());

        restore();
    }

private:
    // The framework side of the model's requests.
    class Host : public EditorHost {
    public:
        explicit Host(KelvaneUI& ui) : fUI(ui) {}
        void beginGesture(uint32_t index) override { fUI.editParameter(index, true); }
        void setValue(uint32_t index, float value) override { fUI.setParameterValue(index, value); }
        void endGesture(uint32_t index) override { fUI.editParameter(index, false); }
        void repaint() override { fUI.repaint(); }
        void sendState(const char* key, const char* value) override { fUI.setState(key, value); }
        bool openReferenceBrowser() override
        {
            FileBrowserOptions options;
            options.title = kReferenceBrowserTitle;
            return fUI.openFileBrowser(options);
        }

    private:
        KelvaneUI& fUI;
    };

    const KelvaneAccess* instance() const
    {
        void* pointer = getPluginInstancePointer();
        return pointer != nullptr ? static_cast<const KelvaneAccess*>(static_cast<Plugin*>(pointer)) : nullptr;
    }

    void fillRectangle(float x, float y, float w, float h, float radius, const Color& colour)
    {
        beginPath();
        roundedRect(x, y, w, h, radius);
        fillColor(colour);
        fill();
    }

    void drawText(float x, float y, float size, const Color& colour, int align, const char* text)
    {
        fontSize(size);
        fillColor(colour);
        textAlign(align);
        NanoVG::text(x, y, text, nullptr);
    }

    void drawButton(float x, float y, float width, const char* label, bool highlighted)
    {
        fillRectangle(x, y, width, 32, 8, highlighted ? Color(70, 52, 104) : fPanel);
        drawText(x + width * 0.5f, y + 16, 11, highlighted ? fAccent : fText, kAlignCentre, label);
    }

    void drawKnob(float cx, float cy, const KnobEntry& entry)
    {
        const ParameterRow& row = kParameterTable[entry.index];
        const float v = fModel.brain.parameters[entry.index];
        const float n = (v - row.minimum) / (row.maximum - row.minimum);

        beginPath();
        arc(cx, cy, 28, 2.356f, 7.069f, NanoVG::CW);
        strokeWidth(5);
        strokeColor(Color(53, 57, 75));
        stroke();
        if (n > 0.0f) {
            beginPath();
            arc(cx, cy, 28, 2.356f, static_cast<float>(static_cast<double>(n) * 4.713 + 2.356), NanoVG::CW);
            strokeWidth(5);
            strokeColor(fAccent);
            stroke();
        }
        char value[32];
        formatKnobValue(entry.index, v, value, sizeof(value));
        drawText(cx, cy, 15, fText, kAlignCentre, value);
        drawText(cx, cy + 44, 10, fDim, kAlignCentre, entry.label);
    }

    void drawEmblem(float x, float y)
    {
        static const float upper[] = {45, 0,  58, 18,  65, 76,  124, 70, 111, 85, 65, 91,  76, 152,
                                      18, 169, 35, 151, 60, 143, 53, 94, 0,   101, 14, 87, 51, 81};
        static const float lower[] = {0, 127, 43, 114, 31, 131, 10,  139, 9,  173, 38, 166, 24, 183,
                                      8, 188, 7,  217, -5, 204, -4, 191, -15, 194, -5, 178, -3, 140};
        save();
        translate(x, y);
        scale(0.36f, 0.36f);
        drawPolygon(upper, 14, linearGradient(0, 0, 95, 180, Color(249, 250, 251), Color(116, 125, 137)));
        drawPolygon(lower, 14, linearGradient(0, 115, 20, 220, fText, Color(109, 117, 126)));
        restore();
    }

    void drawPolygon(const float* xy, int points, const Paint& paint)
    {
        beginPath();
        moveTo(xy[0], xy[1]);
        for (int i = 1; i < points; ++i)
            lineTo(xy[2 * i], xy[2 * i + 1]);
        closePath();
        fillPaint(paint);
        fill();
    }

    void drawSpectrum()
    {
        for (uint32_t i = 0; i < kBandCount; ++i) {
            const float h = barHeight(fModel.brain.live.bandDb[i]);
            if (h <= 0.0f)
                continue; // no bar: a path of zero height would still leave an antialiased line
            fillRectangle(45 + static_cast<float>(i) * 34.8f, 273 - h, 25, h, 2, fAccent);
        }
        if (!referenceCurveShown(fModel))
            return;
        const float offset = fModel.brain.live.rmsDb - fModel.reference.rmsDb;
        for (uint32_t i = 0; i + 1 < kBandCount; ++i) {
            beginPath();
            moveTo(57 + static_cast<float>(i) * 34.8f, referencePointY(fModel.reference.bandDb[i], offset));
            lineTo(57 + static_cast<float>(i + 1) * 34.8f, referencePointY(fModel.reference.bandDb[i + 1], offset));
            strokeColor(fText);
            strokeWidth(1.5f);
            stroke();
        }
    }

    void drawFindings()
    {
        const DiagnosisResult& d = fModel.brain.diagnosis;
        for (uint32_t i = 0; i < d.count && i < kMaxFindings; ++i) {
            const float b = 373.0f + 25.0f * static_cast<float>(i);
            const Finding& f = d.findings[i];
            fillRectangle(45, b - 8, 12, 12, 2, fModel.brain.selected[i] ? fAccent : Color(66, 70, 87));
            drawText(67, b, 9, fAccent, kAlignLeft, f.title);
            scissor(185, b - 10, 500, 22);
            drawText(185, b, 8.5f, fText, kAlignLeft, f.message);
            resetScissor();
            drawText(775, b, 8, fDim, kAlignRight, findingTag(f));
        }
    }

    EditorModel fModel;
    Host fHost;
    const Color fBackground;
    const Color fPanel;
    const Color fText;
    const Color fDim;
    const Color fAccent;

    DISTRHO_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(KelvaneUI)
};

UI* createUI()
{
    return new KelvaneUI();
}

END_NAMESPACE_DISTRHO
