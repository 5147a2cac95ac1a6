#include "Plot.hpp"

#include <cstdio>

#include "AudioFile.hpp"
#include "ui/EditorModel.hpp"

#ifdef KELVANE_HAVE_CAIRO
#include <cairo.h>
#endif

namespace kelvanetool {

using namespace kelvane;

#ifdef KELVANE_HAVE_CAIRO

bool canPlot()
{
    return true;
}

namespace {

void colour(cairo_t* cr, int r, int g, int b)
{
    cairo_set_source_rgb(cr, r / 255.0, g / 255.0, b / 255.0);
}

void roundedRect(cairo_t* cr, double x, double y, double w, double h, double r)
{
    r = std::min(r, std::min(w, h) * 0.5);
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -1.5707963, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, 1.5707963);
    cairo_arc(cr, x + r, y + h - r, r, 1.5707963, 3.1415927);
    cairo_arc(cr, x + r, y + r, r, 3.1415927, 4.712389);
    cairo_close_path(cr);
}

enum class Align { Left, Right };

void text(cairo_t* cr, double x, double y, double size, Align align, const char* s)
{
    cairo_set_font_size(cr, size);
    cairo_text_extents_t e;
    cairo_text_extents(cr, s, &e);
    const double left = align == Align::Left ? x : x - e.x_advance;
    cairo_move_to(cr, left, y - (e.height / 2 + e.y_bearing)); // vertically centred, as the editor's texts are
    cairo_show_text(cr, s);
}

} // namespace

void plotSpectrum(const FileReport& report, const ReferenceReport& reference, const std::string& pngPath)
{
    // The spectrum panel of the editor: design units (30..1170, 154..289), drawn at twice the scale.
    const double scale = 2.0;
    const int width = static_cast<int>(1140 * scale), height = static_cast<int>(135 * scale);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    cairo_t* cr = cairo_create(surface);
    cairo_scale(cr, scale, scale);
    cairo_translate(cr, -30, -154);
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);

    colour(cr, 15, 17, 25);
    cairo_paint(cr);
    colour(cr, 25, 29, 41);
    roundedRect(cr, 30, 154, 1140, 135, 8);
    cairo_fill(cr);
    colour(cr, 152, 159, 181);
    text(cr, 45, 172, 10, Align::Left, "ESPECTRO ACUMULADO / REF: LINEA BLANCA A IGUAL RMS");

    EditorModel model;
    initEditorModel(model);
    model.brain.live = report.snapshot;
    model.reference = reference.snapshot;
    model.referenceStatus = reference.requested ? reference.status : 0;

    colour(cr, 178, 148, 255);
    for (uint32_t i = 0; i < kBandCount; ++i) {
        const double h = barHeight(report.snapshot.bandDb[i]);
        if (h <= 0.0)
            continue;
        roundedRect(cr, 45 + static_cast<float>(i) * 34.8f, 273 - h, 25, h, 2);
        cairo_fill(cr);
    }
    if (referenceCurveShown(model)) {
        const float offset = report.snapshot.rmsDb - reference.snapshot.rmsDb;
        colour(cr, 235, 236, 244);
        cairo_set_line_width(cr, 1.5);
        for (uint32_t i = 0; i + 1 < kBandCount; ++i) {
            cairo_move_to(cr, 57 + static_cast<float>(i) * 34.8f, referencePointY(reference.snapshot.bandDb[i], offset));
            cairo_line_to(cr, 57 + static_cast<float>(i + 1) * 34.8f, referencePointY(reference.snapshot.bandDb[i + 1], offset));
            cairo_stroke(cr);
        }
    }
    colour(cr, 152, 159, 181);
    text(cr, 45, 282, 9, Align::Left, "30 Hz");
    text(cr, 1150, 282, 9, Align::Right, "hasta 16 kHz segun sample rate");
    if (reference.requested) {
        text(cr, 1150, 172, 10, Align::Right, referenceLineText(model));
    }

    cairo_destroy(cr);
    const std::string temporary = pngPath + ".part";
    const cairo_status_t status = cairo_surface_write_to_png(surface, temporary.c_str());
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS || std::rename(temporary.c_str(), pngPath.c_str()) != 0) {
        std::remove(temporary.c_str());
        throw ToolError(pngPath + ": cannot write the image");
    }
}

#else

bool canPlot()
{
    return false;
}

void plotSpectrum(const FileReport&, const ReferenceReport&, const std::string&)
{
    throw ToolError("plot is not available in this build (no cairo)");
}

#endif

} // namespace kelvanetool
