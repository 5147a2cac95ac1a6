#include "output/PngCanvas.hpp"
#include "output/Language.hpp"

#include <algorithm>
#include <cmath>

#include "files/Files.hpp"

#ifdef KELVANE_HAVE_CAIRO
#include <cairo.h>
#endif

namespace kelvanetool {

#ifdef KELVANE_HAVE_CAIRO

bool canDrawPng()
{
    return true;
}

namespace {

constexpr double kQuarterTurn = 1.5707963267948966;

class CairoCanvas : public Canvas {
public:
    explicit CairoCanvas(cairo_t* cr) : fCr(cr)
    {
        cairo_select_font_face(fCr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_line_join(fCr, CAIRO_LINE_JOIN_ROUND);
    }

    void fillRect(double x, double y, double width, double height, Paint paint) override
    {
        source(paint);
        cairo_rectangle(fCr, x, y, width, height);
        cairo_fill(fCr);
    }

    void fillRoundedRect(double x, double y, double width, double height, double radius, Paint paint) override
    {
        const double r = std::min(radius, std::min(width, height) * 0.5);
        source(paint);
        cairo_new_sub_path(fCr);
        cairo_arc(fCr, x + width - r, y + r, r, -kQuarterTurn, 0);
        cairo_arc(fCr, x + width - r, y + height - r, r, 0, kQuarterTurn);
        cairo_arc(fCr, x + r, y + height - r, r, kQuarterTurn, 2 * kQuarterTurn);
        cairo_arc(fCr, x + r, y + r, r, 2 * kQuarterTurn, 3 * kQuarterTurn);
        cairo_close_path(fCr);
        cairo_fill(fCr);
    }

    void polyline(const std::vector<Point>& points, const Stroke& stroke) override
    {
        if (points.size() < 2)
            return;
        source(stroke.paint);
        cairo_set_line_width(fCr, stroke.width);
        const double dashes[] = {stroke.dash, stroke.gap};
        cairo_set_dash(fCr, dashes, stroke.dash > 0.0 ? 2 : 0, 0.0);
        cairo_move_to(fCr, points[0].x, points[0].y);
        for (size_t i = 1; i < points.size(); ++i)
            cairo_line_to(fCr, points[i].x, points[i].y);
        cairo_stroke(fCr);
        cairo_set_dash(fCr, nullptr, 0, 0.0);
    }

    void text(double x, double y, double size, Anchor anchor, Paint paint, const std::string& text) override
    {
        source(paint);
        cairo_set_font_size(fCr, size);
        cairo_text_extents_t e;
        cairo_text_extents(fCr, text.c_str(), &e);
        const double start = anchor == Anchor::Start ? x : anchor == Anchor::Middle ? x - e.x_advance / 2 : x - e.x_advance;
        cairo_move_to(fCr, start, y + kTextCentreToBaseline * size);
        cairo_show_text(fCr, text.c_str());
    }

    void pushClip(double x, double y, double width, double height) override
    {
        cairo_save(fCr);
        cairo_rectangle(fCr, x, y, width, height);
        cairo_clip(fCr);
    }

    void popClip() override { cairo_restore(fCr); }

private:
    void source(Paint paint)
    {
        cairo_set_source_rgba(fCr, paint.rgb.r / 255.0, paint.rgb.g / 255.0, paint.rgb.b / 255.0, paint.alpha);
    }

    cairo_t* fCr;
};

cairo_status_t appendToString(void* closure, const unsigned char* data, unsigned int length)
{
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

} // namespace

std::string chartPng(const Chart& chart)
{
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(std::lround(chart.width * kChartScale)),
                                                          static_cast<int>(std::lround(chart.height * kChartScale)));
    cairo_t* cr = cairo_create(surface);
    cairo_scale(cr, kChartScale, kChartScale);
    cairo_translate(cr, -chart.left, -chart.top);
    {
        CairoCanvas canvas(cr);
        chart.draw(canvas);
    }
    cairo_destroy(cr);
    std::string png;
    const cairo_status_t status = cairo_surface_write_to_png_stream(surface, appendToString, &png);
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS)
        throw OutputError(say("cannot make the image: {1}", {cairo_status_to_string(status)}));
    return png;
}

#else

bool canDrawPng()
{
    return false;
}

std::string chartPng(const Chart&)
{
    throw ToolError(tr("PNG images need cairo, which is not in this build"));
}

#endif

} // namespace kelvanetool
