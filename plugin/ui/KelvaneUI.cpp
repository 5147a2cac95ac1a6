// The editor window: draws the EditorModel with NanoVG in the 1200 x 875 design space and passes
// the framework's events to it. Parameter edits and requests go back through the framework;
// results are read from the instance through KelvaneAccess every 16 ms.
#include "DistrhoUI.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/KelvaneAccess.hpp"
#include "ui/EditorModel.hpp"
#include "ui/EditorScale.hpp"
#include "ui/PagePainter.hpp"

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

} // namespace

class KelvaneUI : public UI {
public:
    KelvaneUI()
        : UI(kOpeningPixels.width, kOpeningPixels.height, false),
          fHost(*this),
          fPainter(*this),
          fScale(1.0)
    {
        initEditorModel(fModel);
        loadSharedResources();
        // The framework opens the window at the size given above whatever the scale factor (the
        // host's, or the environment's): the editor scales it itself.
        const double scale = getScaleFactor();
        fScale = usableScale(scale) ? scale : 1.0;
        resizeForScale(scaledPixels(kOpeningPixels, fScale));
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

    // A host that sets its scale factor once the window is open (a VST3 host's content scale, a
    // CLAP host's set_scale after set_parent): the window keeps its size in the host's units.
    void uiScaleFactorChanged(double scale) override
    {
        if (!usableScale(scale) || scale == fScale)
            return;
        const double ratio = scale / fScale;
        fScale = scale;
        const EditorPixels minimum = scaledPixels(kMinimumPixels, fScale);
        const EditorPixels wanted{static_cast<uint32_t>(getWidth() * ratio), static_cast<uint32_t>(getHeight() * ratio)};
        resizeForScale({std::max(wanted.width, minimum.width), std::max(wanted.height, minimum.height)});
    }

    // ------------------------------------------------------------------------------------------
    // Drawing: the whole page every frame, text formatted into fixed buffers

    void onNanoDisplay() override { fPainter.paint(fModel, static_cast<float>(getWidth()), static_cast<float>(getHeight())); }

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
            const KelvaneAccess* access = fUI.instance();
            const std::string folder = browserStartFolder(access != nullptr ? access->getReferencePath() : "");
            FileBrowserOptions options;
            options.title = kReferenceBrowserTitle;
            options.startDir = folder.empty() ? nullptr : folder.c_str();
            return fUI.openFileBrowser(options);
        }

    private:
        KelvaneUI& fUI;
    };

    // The minimum of 800 x 583 times the scale, keeping the aspect ratio. The size is set while the
    // ratio is not yet kept: the framework would otherwise round it to the minimum's ratio
    // (800:583, not quite 960:700), and 960 x 700 x 2 would open at 1920 x 1399.
    void resizeForScale(EditorPixels size)
    {
        const EditorPixels minimum = scaledPixels(kMinimumPixels, fScale);
        setGeometryConstraints(minimum.width, minimum.height, false, false, false);
        if (getWidth() != size.width || getHeight() != size.height)
            setSize(size.width, size.height);
        setGeometryConstraints(minimum.width, minimum.height, true, false, false);
    }

    const KelvaneAccess* instance() const
    {
        void* pointer = getPluginInstancePointer();
        return pointer != nullptr ? static_cast<const KelvaneAccess*>(static_cast<Plugin*>(pointer)) : nullptr;
    }

    EditorModel fModel;
    Host fHost;
    PagePainter fPainter;
    double fScale; // the window's, as last set by the host or the environment

    DISTRHO_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(KelvaneUI)
};

UI* createUI()
{
    return new KelvaneUI();
}

END_NAMESPACE_DISTRHO
