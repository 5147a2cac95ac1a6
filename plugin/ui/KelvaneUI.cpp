#include "DistrhoUI.hpp"

#include "core/ParameterTable.hpp"

START_NAMESPACE_DISTRHO

// The editor page. Draws the background for now; its controls and views come later.
class KelvaneUI : public UI {
public:
    KelvaneUI()
        : UI(960, 700, false)
    {
        for (uint32_t i = 0; i < kelvane::kParameterCount; ++i)
            fParameters[i] = kelvane::kParameterTable[i].defaultValue;
        loadSharedResources();
        const double scale = getScaleFactor();
        setGeometryConstraints(static_cast<uint>(800 * scale), static_cast<uint>(583 * scale), true, false, false);
    }

protected:
    void parameterChanged(uint32_t index, float value) override
    {
        if (index < kelvane::kParameterCount && std::isfinite(value))
            fParameters[index] = value;
        repaint();
    }

    void programLoaded(uint32_t) override {}
    void stateChanged(const char*, const char*) override {}

    void onNanoDisplay() override
    {
        beginPath();
        rect(0, 0, getWidth(), getHeight());
        fillColor(Color(15, 17, 25));
        fill();
    }

private:
    float fParameters[kelvane::kParameterCount];

    DISTRHO_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(KelvaneUI)
};

UI* createUI()
{
    return new KelvaneUI();
}

END_NAMESPACE_DISTRHO
