// Drawing the editor's page with NanoVG, from the editor model alone: used by the editor window
// and by the drawing benchmark. Nothing is allocated per frame; lines go through fixed buffers.
#pragma once

#include "NanoVG.hpp"

#include "ui/EditorModel.hpp"
#include "ui/TextMetrics.hpp"

START_NAMESPACE_DGL

class PagePainter {
public:
    explicit PagePainter(NanoVG& vg);

    // The whole page in the 1200 x 875 design space, scaled to a widget of `width` x `height` pixels.
    void paint(const kelvane::EditorModel& model, float width, float height);

private:
    void fillBackground();
    void fillPanel(const kelvane::page::Box& panel);
    void fillRectangle(float x, float y, float w, float h, float radius, const Color& colour);
    void drawText(const kelvane::page::TextPlace& place, const Color& colour, int align, const char* text);
    void drawText(float x, float y, float size, const Color& colour, int align, const char* text);
    void drawButton(const kelvane::page::Box& box, const char* label, bool highlighted);
    void drawKnob(const kelvane::EditorModel& model, float cx, float cy, const kelvane::KnobEntry& entry);
    void drawEmblem(float x, float y);
    void drawPolygon(const float* xy, int points, const NanoVG::Paint& paint);
    void drawSpectrum(const kelvane::EditorModel& model);
    void drawFindings(const kelvane::EditorModel& model);

    NanoVG& fVg;
    kelvane::TextMetrics fMetrics;
    const Color fBackground;
    const Color fPanel;
    const Color fText;
    const Color fDim;
    const Color fAccent;
};

END_NAMESPACE_DGL
