#include "Plot.hpp"

#include <cstdio>

#include "AudioFile.hpp"
#include "page/PageViews.hpp"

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

void colour(cairo_t* cr, page::Rgb c)
{
    cairo_set_source_rgb(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0);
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

void text(cairo_t* cr, const page::TextPlace& place, Align align, const char* s);

void text(cairo_t* cr, double x, double y, double size, Align align, const char* s)
{
    cairo_set_font_size(cr, size);
    cairo_text_extents_t e;
    cairo_text_extents(cr, s, &e);
    const double left = align == Align::Left ? x : x - e.x_advance;
    cairo_move_to(cr, left, y - (e.height / 2 + e.y_bearing)); // vertically centred, as the editor's texts are
    cairo_show_text(cr, s);
}

void text(cairo_t* cr, const page::TextPlace& place, Align align, const char* s)
{
    text(cr, place.x, place.y, place.size, align, s);
}

} // namespace

void plotSpectrum(const FileReport& report, const ReferenceReport& reference, const std::string& pngPath)
{
    // The spectrum panel of the editor, in its design units, drawn at twice the scale.
    using namespace page;
    const double scale = 2.0;
    const int width = static_cast<int>(kSpectrumPanel.width * scale), height = static_cast<int>(kSpectrumPanel.height * scale);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    cairo_t* cr = cairo_create(surface);
    cairo_scale(cr, scale, scale);
    cairo_translate(cr, -kSpectrumPanel.x, -kSpectrumPanel.y);
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);

    colour(cr, kBackground);
    cairo_paint(cr);
    colour(cr, kPanel);
    roundedRect(cr, kSpectrumPanel.x, kSpectrumPanel.y, kSpectrumPanel.width, kSpectrumPanel.height, kPanelRadius);
    cairo_fill(cr);
    colour(cr, kDimText);
    text(cr, kSpectrumTitle, Align::Left, kSpectrumTitleText);

    const uint32_t referenceStatus = reference.requested ? reference.status : kReferenceNone;
    colour(cr, kAccent);
    const uint32_t measured = measuredBands(report.snapshot);
    for (uint32_t i = 0; i < kBandCount; ++i) {
        const double h = barHeight(report.snapshot.bandDb[i]);
        if (h <= 0.0 || (measured >> i & 1u) == 0)
            continue;
        roundedRect(cr, barLeft(i), kBarBaseline - h, kBarWidth, h, kBarRadius);
        cairo_fill(cr);
    }
    if (referenceCurveShown(referenceStatus, reference.snapshot, report.snapshot)) {
        const ReferenceLine line = referenceLine(reference.snapshot, report.snapshot.rmsDb - reference.snapshot.rmsDb);
        colour(cr, kText);
        cairo_set_line_width(cr, kReferenceLineWidth);
        for (uint32_t i = 0; i + 1 < line.count; ++i) {
            cairo_move_to(cr, line.x[i], line.y[i]);
            cairo_line_to(cr, line.x[i + 1], line.y[i + 1]);
            cairo_stroke(cr);
        }
    }
    colour(cr, kDimText);
    text(cr, kAxisLow, Align::Left, kAxisLowText);
    text(cr, kAxisHigh, Align::Right, kAxisHighText);
    if (reference.requested) {
        // The line the editor shows below its action buttons, at the right of the title.
        text(cr, kAxisHigh.x, kSpectrumTitle.y, kSpectrumTitle.size, Align::Right,
             referenceLineText(referenceStatus, reference.snapshot, report.snapshot));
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
