#include "output/Plot.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "input/AudioReader.hpp"
#include "output/AudioWriter.hpp"
#include "output/Text.hpp"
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

namespace {

cairo_status_t appendToString(void* closure, const unsigned char* data, unsigned int length)
{
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

// A surface as PNG bytes; the surface is destroyed.
std::string pngOf(cairo_surface_t* surface)
{
    std::string png;
    const cairo_status_t status = cairo_surface_write_to_png_stream(surface, appendToString, &png);
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS)
        throw OutputError(std::string("cannot make the image: ") + cairo_status_to_string(status));
    return png;
}

cairo_surface_t* drawSpectrum(const FileFacts& report, const ReferenceReport& reference);
cairo_surface_t* drawLoudness(const FileFacts& report, const DeliveryStandard* spec);

} // namespace

// Beside the target under a hidden name, moved into place once complete.
void writeImage(const std::string& png, const std::string& pngPath, bool replace)
{
    try {
        writeNewFile(pngPath, png, replace);
    } catch (const ToolError& e) {
        const std::string message = e.what();
        if (message.find(": writing failed") != std::string::npos)
            throw OutputError(pngPath + ": cannot write the image");
        throw;
    }
}

std::string spectrumPng(const FileFacts& report, const ReferenceReport& reference)
{
    return pngOf(drawSpectrum(report, reference));
}

std::string loudnessPng(const FileFacts& report, const DeliveryStandard* spec)
{
    return pngOf(drawLoudness(report, spec));
}

void plotSpectrum(const FileFacts& report, const ReferenceReport& reference, const std::string& pngPath, bool replace)
{
    writeImage(spectrumPng(report, reference), pngPath, replace);
}

void plotLoudness(const FileFacts& report, const DeliveryStandard* spec, const std::string& pngPath, bool replace)
{
    writeImage(loudnessPng(report, spec), pngPath, replace);
}

namespace {

cairo_surface_t* drawSpectrum(const FileFacts& report, const ReferenceReport& reference)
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
        const ReferenceLine line = referenceLine(reference.snapshot, referenceOffsetDb(report.snapshot, reference.snapshot));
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
    return surface;
}

std::string clockLabel(double seconds)
{
    const long s = std::lround(seconds);
    char text[32];
    if (s >= 3600)
        std::snprintf(text, sizeof(text), "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(text, sizeof(text), "%ld:%02ld", s / 60, s % 60);
    return text;
}

// A tick step for `span` seconds that gives about six labels: 1, 2, 5, 10, 15, 30 s, 1, 2, 5, 10,
// 15, 30 min, 1 h ...
double timeStep(double span)
{
    static const double steps[] = {1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600, 7200};
    for (const double step : steps)
        if (span / step <= 8.0)
            return step;
    return 14400;
}

// The loudness over time: the short-term (3 s) and momentary (400 ms) curves, the integrated
// loudness, the target's band and where the true peak passes its limit, with a time axis and a
// loudness scale. Drawn in the page's colours at twice the scale, as the spectrum is.
cairo_surface_t* drawLoudness(const FileFacts& report, const DeliveryStandard* spec)
{
    using namespace page;
    const double scale = 2.0;
    const double W = 860.0, H = 300.0;
    const double left = 56.0, right = 14.0, top = 36.0, bottom = 40.0;
    const double plotW = W - left - right, plotH = H - top - bottom;
    const double lowest = -60.0, highest = 0.0;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(W * scale), static_cast<int>(H * scale));
    cairo_t* cr = cairo_create(surface);
    cairo_scale(cr, scale, scale);
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    colour(cr, kBackground);
    cairo_paint(cr);
    colour(cr, kPanel);
    roundedRect(cr, left - 6, top - 6, plotW + 12, plotH + 12, kPanelRadius);
    cairo_fill(cr);

    const LoudnessCurves& c = report.curves;
    const size_t points = std::max(c.shortTerm.size(), c.momentary.size());
    const double span = std::max(points * LoudnessCurves::kStepSeconds, 1.0);
    auto x = [&](double seconds) { return left + plotW * seconds / span; };
    auto y = [&](double lufs) {
        const double v = std::min(std::max(lufs, lowest), highest);
        return top + plotH * (highest - v) / (highest - lowest);
    };

    // The target's band, under everything else.
    if (spec != nullptr) {
        cairo_set_source_rgba(cr, 0.35, 0.75, 0.45, 0.3);
        cairo_rectangle(cr, left, y(spec->lufs + spec->tolerance), plotW, y(spec->lufs - spec->tolerance) - y(spec->lufs + spec->tolerance));
        cairo_fill(cr);
    }
    // The loudness scale, every 10 LU, and the time axis.
    cairo_set_line_width(cr, 0.5);
    for (int lufs = -60; lufs <= 0; lufs += 10) {
        colour(cr, kKnobTrack);
        cairo_move_to(cr, left, y(lufs));
        cairo_line_to(cr, left + plotW, y(lufs));
        cairo_stroke(cr);
        colour(cr, kDimText);
        text(cr, left - 6, y(lufs), 8, Align::Right, (std::to_string(lufs) + " LUFS").c_str());
    }
    const double step = timeStep(span);
    for (double t = 0.0; t <= span + 1e-9; t += step) {
        colour(cr, kKnobTrack);
        cairo_move_to(cr, x(t), top);
        cairo_line_to(cr, x(t), top + plotH);
        cairo_stroke(cr);
        colour(cr, kDimText);
        centredText(cr, x(t), top + plotH + 12, 8, clockLabel(t));
    }
    centredText(cr, left + plotW / 2, top + plotH + 27, 8, "tiempo; sonoridad en LUFS (ventanas que terminan en cada punto)");

    auto curve = [&](const std::vector<float>& values, double width, double r, double g, double b, double alpha) {
        cairo_set_source_rgba(cr, r, g, b, alpha);
        cairo_set_line_width(cr, width);
        bool drawing = false;
        for (size_t i = 0; i < values.size(); ++i) {
            const double v = values[i];
            if (!std::isfinite(v) || v < lowest) {
                drawing = false;
                continue;
            }
            const double px = x((i + 1) * LoudnessCurves::kStepSeconds), py = y(v);
            if (drawing)
                cairo_line_to(cr, px, py);
            else
                cairo_move_to(cr, px, py);
            drawing = true;
        }
        cairo_stroke(cr);
    };
    curve(c.momentary, 0.6, kDimText.r / 255.0, kDimText.g / 255.0, kDimText.b / 255.0, 0.8);
    curve(c.shortTerm, 1.6, kAccent.r / 255.0, kAccent.g / 255.0, kAccent.b / 255.0, 1.0);

    // The integrated loudness, dashed across the whole time.
    const double integrated = report.snapshot.loudnessLufs;
    if (integrated > -70.0) {
        colour(cr, kText);
        cairo_set_line_width(cr, 1.0);
        const double dashes[] = {5.0, 3.0};
        cairo_set_dash(cr, dashes, 2, 0.0);
        cairo_move_to(cr, left, y(integrated));
        cairo_line_to(cr, left + plotW, y(integrated));
        cairo_stroke(cr);
        cairo_set_dash(cr, nullptr, 0, 0.0);
    }
    // Where the true peak passes its limit: a red mark at the top for each 100 ms over it.
    const double peakLimit = spec != nullptr && std::isfinite(spec->maxTruePeak) ? spec->maxTruePeak : -1.0;
    cairo_set_source_rgb(cr, 0.93, 0.30, 0.30);
    size_t overs = 0;
    for (size_t i = 0; i < c.truePeak.size(); ++i) {
        if (c.truePeak[i] <= peakLimit)
            continue;
        ++overs;
        const double px = x(i * LoudnessCurves::kStepSeconds);
        cairo_rectangle(cr, px, top - 4, std::max(1.0, x((i + 1) * LoudnessCurves::kStepSeconds) - px), 8);
        cairo_fill(cr);
    }

    // The legend along the top.
    double lx = left;
    const double ly = 14;
    auto legend = [&](double r, double g, double b, double a, double width, const std::string& label, bool box) {
        cairo_set_source_rgba(cr, r, g, b, a);
        if (box) {
            cairo_rectangle(cr, lx, ly - 4, 12, 8);
            cairo_fill(cr);
        } else {
            cairo_set_line_width(cr, width);
            cairo_move_to(cr, lx, ly);
            cairo_line_to(cr, lx + 14, ly);
            cairo_stroke(cr);
        }
        colour(cr, kDimText);
        text(cr, lx + 18, ly, 8, Align::Left, label.c_str());
        cairo_text_extents_t e;
        cairo_set_font_size(cr, 8);
        cairo_text_extents(cr, label.c_str(), &e);
        lx += 18 + e.x_advance + 14;
    };
    legend(kAccent.r / 255.0, kAccent.g / 255.0, kAccent.b / 255.0, 1.0, 1.6, "corto plazo (3 s)", false);
    legend(kDimText.r / 255.0, kDimText.g / 255.0, kDimText.b / 255.0, 0.8, 0.6, "momentanea (0.4 s)", false);
    legend(kText.r / 255.0, kText.g / 255.0, kText.b / 255.0, 1.0, 1.0, "integrada " + decimal("%.1f", integrated) + " LUFS", false);
    if (spec != nullptr)
        legend(0.35, 0.75, 0.45, 0.5, 0,
               "objetivo " + spec->title + " " + decimal("%.1f", spec->lufs) + " +-" + decimal("%.1f", spec->tolerance), true);
    legend(0.93, 0.30, 0.30, 1.0, 0,
           "true peak sobre " + decimal("%.1f", peakLimit) + " dBTP (" + std::to_string(overs) + " x 100 ms)", true);

    cairo_destroy(cr);
    return surface;
}

} // namespace

#else

bool canPlot()
{
    return false;
}

void plotSpectrum(const FileFacts&, const ReferenceReport&, const std::string&, bool)
{
    throw ToolError("plot is not available in this build (no cairo)");
}

void plotLoudness(const FileFacts&, const DeliveryStandard*, const std::string&, bool)
{
    throw ToolError("plot is not available in this build (no cairo)");
}

std::string spectrumPng(const FileFacts&, const ReferenceReport&)
{
    throw ToolError("images are not available in this build (no cairo)");
}

std::string loudnessPng(const FileFacts&, const DeliveryStandard*)
{
    throw ToolError("images are not available in this build (no cairo)");
}

#endif

} // namespace kelvanetool
