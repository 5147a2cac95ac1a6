#include "Plot.hpp"

#include <cstdio>
#include <string>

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

// A band centre as a short label: "49 Hz", "1.2 kHz", "12 kHz".
std::string frequencyLabel(double hz)
{
    char text[32];
    if (hz < 1000.0)
        std::snprintf(text, sizeof(text), "%.0f Hz", hz);
    else if (hz < 10000.0)
        std::snprintf(text, sizeof(text), "%.1f kHz", hz / 1000.0);
    else
        std::snprintf(text, sizeof(text), "%.0f kHz", hz / 1000.0);
    for (char* c = text; *c != '\0'; ++c)
        if (*c == ',')
            *c = '.';
    return text;
}

void centredText(cairo_t* cr, double x, double y, double size, const std::string& s)
{
    cairo_set_font_size(cr, size);
    cairo_text_extents_t e;
    cairo_text_extents(cr, s.c_str(), &e);
    cairo_move_to(cr, x - e.x_advance / 2, y - (e.height / 2 + e.y_bearing));
    cairo_show_text(cr, s.c_str());
}

} // namespace

void plotSpectrum(const FileReport& report, const ReferenceReport& reference, const std::string& pngPath, bool replace)
{
    // The spectrum panel of the editor, in its design units, drawn at twice the scale, with a
    // level scale at its left, the band centres below it and a legend, so the image reads alone.
    using namespace page;
    const double scale = 2.0;
    const double left = 40.0, below = 24.0; // room for the level labels and the band centres
    const double originX = kSpectrumPanel.x - left, originY = kSpectrumPanel.y;
    const int width = static_cast<int>((kSpectrumPanel.width + left + 10.0) * scale);
    const int height = static_cast<int>((kSpectrumPanel.height + below) * scale);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    cairo_t* cr = cairo_create(surface);
    cairo_scale(cr, scale, scale);
    cairo_translate(cr, -originX, -originY);
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);

    colour(cr, kBackground);
    cairo_paint(cr);
    colour(cr, kPanel);
    roundedRect(cr, kSpectrumPanel.x, kSpectrumPanel.y, kSpectrumPanel.width, kSpectrumPanel.height, kPanelRadius);
    cairo_fill(cr);
    colour(cr, kDimText);
    text(cr, kSpectrumTitle, Align::Left, kSpectrumTitleText);

    // The level scale: a line every 20 dB from -90 (the baseline) to -10 (a full bar), labelled left.
    cairo_set_line_width(cr, 0.5);
    for (int db = -90; db <= -10; db += 20) {
        const double y = kBarBaseline - barHeight(static_cast<float>(db));
        cairo_set_source_rgb(cr, kKnobTrack.r / 255.0, kKnobTrack.g / 255.0, kKnobTrack.b / 255.0);
        cairo_move_to(cr, kBarsLeft - 4, y);
        cairo_line_to(cr, kSpectrumPanel.right() - 12, y);
        cairo_stroke(cr);
        colour(cr, kDimText);
        text(cr, kSpectrumPanel.x - 4, y, 8, Align::Right, (std::to_string(db) + " dB").c_str());
    }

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
    const bool curve = referenceCurveShown(referenceStatus, reference.snapshot, report.snapshot);
    if (curve) {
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

    // Band centres below the panel, about every fourth band (the next one where a band has no level).
    for (uint32_t b = 2; b < kBandCount; b += 4) {
        const uint32_t labelled = (measured >> b & 1u) != 0 ? b : b + 1;
        centredText(cr, referencePointX(labelled), kSpectrumPanel.bottom() + 9, 8,
                    frequencyLabel(bandCentreHz(report.snapshot.sampleRate, labelled)));
    }
    centredText(cr, kSpectrumPanel.x + kSpectrumPanel.width / 2, kSpectrumPanel.bottom() + 19, 8,
                "centro de banda; nivel en dB por trama de espectro");

    // The legend, right of the title: what the bars and the line are.
    const double legendY = kSpectrumTitle.y;
    double x = 620;
    colour(cr, kAccent);
    roundedRect(cr, x, legendY - 4, 8, 8, 1);
    cairo_fill(cr);
    colour(cr, kDimText);
    text(cr, x + 12, legendY, kSpectrumTitle.size, Align::Left, "mezcla");
    if (curve) {
        x += 70;
        colour(cr, kText);
        cairo_set_line_width(cr, kReferenceLineWidth);
        cairo_move_to(cr, x, legendY);
        cairo_line_to(cr, x + 14, legendY);
        cairo_stroke(cr);
        colour(cr, kDimText);
        text(cr, x + 18, legendY, kSpectrumTitle.size, Align::Left, "referencia a igual RMS");
    }
    if (reference.requested) {
        // The line the editor shows below its action buttons, at the right of the title.
        text(cr, kAxisHigh.x, kSpectrumTitle.y, kSpectrumTitle.size, Align::Right,
             referenceLineText(referenceStatus, reference.snapshot, report.snapshot));
    }

    cairo_destroy(cr);
    // Beside the target under a hidden name, moved into place once complete.
    OutputFile file(pngPath, replace);
    std::FILE* stream = file.takeStream();
    cairo_status_t status = CAIRO_STATUS_WRITE_ERROR;
    if (stream != nullptr) {
        status = cairo_surface_write_to_png_stream(
            surface,
            [](void* closure, const unsigned char* data, unsigned int length) {
                return std::fwrite(data, 1, length, static_cast<std::FILE*>(closure)) == length ? CAIRO_STATUS_SUCCESS
                                                                                              : CAIRO_STATUS_WRITE_ERROR;
            },
            stream);
        if (std::fclose(stream) != 0)
            status = CAIRO_STATUS_WRITE_ERROR;
    }
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS)
        throw ToolError(pngPath + ": cannot write the image");
    file.commit();
}

#else

bool canPlot()
{
    return false;
}

void plotSpectrum(const FileReport&, const ReferenceReport&, const std::string&, bool)
{
    throw ToolError("plot is not available in this build (no cairo)");
}

#endif

} // namespace kelvanetool
