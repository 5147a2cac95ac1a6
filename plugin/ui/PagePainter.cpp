#include "PagePainter.hpp"

#include <cmath>

START_NAMESPACE_DGL

using namespace kelvane;

namespace {
constexpr int kAlignLeft = NanoVG::ALIGN_LEFT | NanoVG::ALIGN_MIDDLE;     // 17
constexpr int kAlignCentre = NanoVG::ALIGN_CENTER | NanoVG::ALIGN_MIDDLE; // 18
constexpr int kAlignRight = NanoVG::ALIGN_RIGHT | NanoVG::ALIGN_MIDDLE;   // 20
} // namespace

PagePainter::PagePainter(NanoVG& vg)
    : fVg(vg),
      fBackground(15, 17, 25),
      fPanel(25, 29, 41),
      fText(235, 236, 244),
      fDim(152, 159, 181),
      fAccent(178, 148, 255)
{
}

void PagePainter::paint(const EditorModel& model, float width, float height)
{
    fVg.save();
    fVg.scale(width / kDesignWidth, height / kDesignHeight);
    fVg.fontFace(NANOVG_DEJAVU_SANS_TTF);

    fillBackground();
    drawEmblem(32, 15);
    drawText(90, 33, 14, fAccent, kAlignLeft, "VINTREL.sound");
    drawText(90, 71, 32, fText, kAlignLeft, "KELVANE");
    drawText(1170, 34, 10, fDim, kAlignRight, "0.1.2 / DESARROLLO");

    drawButton(30, 108, 250, contextName(model), true);
    drawButton(290, 108, 200, analysisButtonLabel(model), model.analysing);
    drawButton(500, 108, 210, "SUGGEST FIXES", false);
    drawButton(720, 108, 210, "APPLY SELECTED", false);
    drawButton(940, 108, 230, "AUTO-FIX", false);

    fillRectangle(30, 154, 1140, 135, 8, fPanel);
    drawText(45, 172, 10, fDim, kAlignLeft, "ESPECTRO ACUMULADO / REF: LINEA BLANCA A IGUAL RMS");
    drawButton(950, 158, 205, referenceButtonLabel(model), false);
    drawSpectrum(model);
    drawText(45, 282, 9, fDim, kAlignLeft, "30 Hz");
    drawText(1150, 282, 9, fDim, kAlignRight, "hasta 16 kHz segun sample rate");

    fillRectangle(30, 302, 760, 270, 8, fPanel);
    drawText(45, 323, 15, fText, kAlignLeft, "MIX HEALTH");
    char statistics[180];
    formatStatistics(model.brain.live, statistics, sizeof(statistics));
    drawText(45, 348, 10, fDim, kAlignLeft, statistics);
    drawFindings(model);

    fillRectangle(810, 302, 360, 270, 8, fPanel);
    drawButton(825, 317, 330, "SMART FUSION / VOCAL", false);
    drawButton(825, 359, 158, "UNDO", false);
    drawButton(993, 359, 162, "REDO", false);
    drawButton(825, 401, 330, "RESET / SIN PROCESOS", false);
    const bool before = switchOn(model, kBefore);
    drawButton(825, 443, 158, before ? "ANTES" : "DESPUES", before);
    const bool match = switchOn(model, kMatch);
    drawButton(993, 443, 162, match ? "LEVEL MATCH: SI" : "LEVEL MATCH: NO", match);
    const bool bypass = switchOn(model, kBypass);
    drawButton(825, 485, 330, bypass ? "BYPASS / ORIGINAL" : "PROCESAMIENTO ACTIVO", !bypass);
    drawText(825, 543, 10, fDim, kAlignLeft, referenceLineText(model));

    for (uint32_t slot = 0; slot < 8; ++slot)
        drawKnob(model, knobCentreX(slot), knobCentreY(slot), kKnobPages[model.knobPage][slot]);

    drawButton(30, 800, 230, model.knobPage == 0 ? "CONTROLES AVANZADOS" : "CONTROLES PRINCIPALES", false);
    char meters[160];
    formatMeters(model.brain.parameters, meters, sizeof(meters));
    drawText(290, 816, 11, fText, kAlignLeft, meters);
    const bool listen = switchOn(model, kListen);
    drawButton(940, 800, 230, listen ? "SALIR DE ESCUCHA" : "ESCUCHAR REGION", listen);
    drawText(30, 856, 10, fDim, kAlignLeft, model.brain.status.c_str());

    fVg.restore();
}


// The background shows only around the three panels, which are opaque: it is filled as six
// overlapping bands that reach 10 units into every panel (past its rounded corners and their
// antialiased edges), so the software renderers do not shade the panels' pixels twice. A band's
// edge lies either inside a panel, which covers it, or inside another band of the same colour.
void PagePainter::fillBackground()
{
    static const float bands[][4] = {
        {0, 0, 1200, 164},    // title, top row of buttons, down into the spectrum panel
        {0, 0, 40, 875},      // left margin
        {1160, 0, 40, 875},   // right margin
        {0, 279, 1200, 33},   // between the spectrum panel and the two below it
        {780, 279, 40, 596},  // between the health and action panels
        {0, 562, 1200, 313},  // knobs, bottom row and status line
    };
    for (const auto& b : bands)
        fillRectangle(b[0], b[1], b[2], b[3], 0, fBackground);
}

void PagePainter::fillRectangle(float x, float y, float w, float h, float radius, const Color& colour)
{
    fVg.beginPath();
    fVg.roundedRect(x, y, w, h, radius);
    fVg.fillColor(colour);
    fVg.fill();
}

void PagePainter::drawText(float x, float y, float size, const Color& colour, int align, const char* text)
{
    fVg.fontSize(size);
    fVg.fillColor(colour);
    fVg.textAlign(align);
    fVg.text(x, y, text, nullptr);
}

void PagePainter::drawButton(float x, float y, float width, const char* label, bool highlighted)
{
    fillRectangle(x, y, width, 32, 8, highlighted ? Color(70, 52, 104) : fPanel);
    drawText(x + width * 0.5f, y + 16, 11, highlighted ? fAccent : fText, kAlignCentre, label);
}

void PagePainter::drawKnob(const EditorModel& model, float cx, float cy, const KnobEntry& entry)
{
    const ParameterRow& row = kParameterTable[entry.index];
    const float v = model.brain.parameters[entry.index];
    const float n = (v - row.minimum) / (row.maximum - row.minimum);

    fVg.beginPath();
    fVg.arc(cx, cy, 28, 2.356f, 7.069f, NanoVG::CW);
    fVg.strokeWidth(5);
    fVg.strokeColor(Color(53, 57, 75));
    fVg.stroke();
    if (n > 0.0f) {
        fVg.beginPath();
        fVg.arc(cx, cy, 28, 2.356f, static_cast<float>(static_cast<double>(n) * 4.713 + 2.356), NanoVG::CW);
        fVg.strokeWidth(5);
        fVg.strokeColor(fAccent);
        fVg.stroke();
    }
    char value[32];
    formatKnobValue(entry.index, v, value, sizeof(value));
    drawText(cx, cy, 15, fText, kAlignCentre, value);
    drawText(cx, cy + 44, 10, fDim, kAlignCentre, entry.label);
}

void PagePainter::drawEmblem(float x, float y)
{
    static const float upper[] = {45, 0,  58, 18,  65, 76,  124, 70, 111, 85, 65, 91,  76, 152,
                                  18, 169, 35, 151, 60, 143, 53, 94, 0,   101, 14, 87, 51, 81};
    static const float lower[] = {0, 127, 43, 114, 31, 131, 10,  139, 9,  173, 38, 166, 24, 183,
                                  8, 188, 7,  217, -5, 204, -4, 191, -15, 194, -5, 178, -3, 140};
    fVg.save();
    fVg.translate(x, y);
    fVg.scale(0.36f, 0.36f);
    drawPolygon(upper, 14, fVg.linearGradient(0, 0, 95, 180, Color(249, 250, 251), Color(116, 125, 137)));
    drawPolygon(lower, 14, fVg.linearGradient(0, 115, 20, 220, fText, Color(109, 117, 126)));
    fVg.restore();
}

void PagePainter::drawPolygon(const float* xy, int points, const NanoVG::Paint& paint)
{
    fVg.beginPath();
    fVg.moveTo(xy[0], xy[1]);
    for (int i = 1; i < points; ++i)
        fVg.lineTo(xy[2 * i], xy[2 * i + 1]);
    fVg.closePath();
    fVg.fillPaint(paint);
    fVg.fill();
}

void PagePainter::drawSpectrum(const EditorModel& model)
{
    for (uint32_t i = 0; i < kBandCount; ++i) {
        const float h = barHeight(model.brain.live.bandDb[i]);
        if (h <= 0.0f)
            continue; // no bar: a path of zero height would still leave an antialiased line
        fillRectangle(45 + static_cast<float>(i) * 34.8f, 273 - h, 25, h, 2, fAccent);
    }
    if (!referenceCurveShown(model))
        return;
    const float offset = model.brain.live.rmsDb - model.reference.rmsDb;
    for (uint32_t i = 0; i + 1 < kBandCount; ++i) {
        fVg.beginPath();
        fVg.moveTo(57 + static_cast<float>(i) * 34.8f, referencePointY(model.reference.bandDb[i], offset));
        fVg.lineTo(57 + static_cast<float>(i + 1) * 34.8f, referencePointY(model.reference.bandDb[i + 1], offset));
        fVg.strokeColor(fText);
        fVg.strokeWidth(1.5f);
        fVg.stroke();
    }
}

void PagePainter::drawFindings(const EditorModel& model)
{
    const DiagnosisResult& d = model.brain.diagnosis;
    for (uint32_t i = 0; i < d.count && i < kMaxFindings; ++i) {
        const float b = 373.0f + 25.0f * static_cast<float>(i);
        const Finding& f = d.findings[i];
        fillRectangle(45, b - 8, 12, 12, 2, model.brain.selected[i] ? fAccent : Color(66, 70, 87));
        drawText(67, b, 9, fAccent, kAlignLeft, f.title);
        fVg.scissor(185, b - 10, 500, 22);
        drawText(185, b, 8.5f, fText, kAlignLeft, f.message);
        fVg.resetScissor();
        drawText(775, b, 8, fDim, kAlignRight, findingTag(f));
    }
}

END_NAMESPACE_DGL
