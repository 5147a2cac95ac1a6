#include "output/SvgCanvas.hpp"

#include <cmath>
#include <cstdio>

#include "output/Text.hpp"

namespace kelvanetool {

namespace {

// A coordinate or length to a tenth of a unit (a fifth of a pixel at the natural size), without a
// trailing ".0".
std::string number(double value)
{
    const double tenths = std::round(value * 10.0);
    if (tenths == 0.0)
        return "0";
    std::string text = decimal("%.1f", tenths / 10.0);
    if (text.size() > 2 && text.compare(text.size() - 2, 2, ".0") == 0)
        text.resize(text.size() - 2);
    return text;
}

std::string colour(kelvane::page::Rgb rgb)
{
    char text[8];
    std::snprintf(text, sizeof(text), "#%02x%02x%02x", rgb.r, rgb.g, rgb.b);
    return text;
}

class SvgCanvas : public Canvas {
public:
    explicit SvgCanvas(const std::string& idPrefix) : fIdPrefix(idPrefix) {}

    void fillRect(double x, double y, double width, double height, Paint paint) override
    {
        fBody += "<rect x=\"" + number(x) + "\" y=\"" + number(y) + "\" width=\"" + number(width) + "\" height=\"" +
                 number(height) + "\"" + fill(paint) + "/>\n";
    }

    void fillRoundedRect(double x, double y, double width, double height, double radius, Paint paint) override
    {
        fBody += "<rect x=\"" + number(x) + "\" y=\"" + number(y) + "\" width=\"" + number(width) + "\" height=\"" +
                 number(height) + "\" rx=\"" + number(radius) + "\"" + fill(paint) + "/>\n";
    }

    void polyline(const std::vector<Point>& points, const Stroke& stroke) override
    {
        if (points.size() < 2)
            return;
        fBody += "<polyline points=\"";
        for (size_t i = 0; i < points.size(); ++i) {
            if (i > 0)
                fBody += ' ';
            fBody += number(points[i].x);
            fBody += ',';
            fBody += number(points[i].y);
        }
        fBody += "\" stroke=\"" + colour(stroke.paint.rgb) + "\" stroke-width=\"" + number(stroke.width) + "\"";
        if (stroke.paint.alpha < 1.0)
            fBody += " stroke-opacity=\"" + decimal("%.2f", stroke.paint.alpha) + "\"";
        if (stroke.dash > 0.0)
            fBody += " stroke-dasharray=\"" + number(stroke.dash) + " " + number(stroke.gap) + "\"";
        fBody += "/>\n";
    }

    void text(double x, double y, double size, Anchor anchor, Paint paint, const std::string& text) override
    {
        fBody += "<text x=\"" + number(x) + "\" y=\"" + number(y + kTextCentreToBaseline * size) + "\" font-size=\"" +
                 number(size) + "\"" + fill(paint);
        if (anchor != Anchor::Start)
            fBody += anchor == Anchor::Middle ? " text-anchor=\"middle\"" : " text-anchor=\"end\"";
        fBody += ">" + markupEscaped(text) + "</text>\n";
    }

    void pushClip(double x, double y, double width, double height) override
    {
        const std::string id = fIdPrefix + "clip" + std::to_string(++fClips);
        fBody += "<clipPath id=\"" + id + "\"><rect x=\"" + number(x) + "\" y=\"" + number(y) + "\" width=\"" + number(width) +
                 "\" height=\"" + number(height) + "\"/></clipPath>\n<g clip-path=\"url(#" + id + ")\">\n";
    }

    void popClip() override { fBody += "</g>\n"; }

    const std::string& body() const { return fBody; }

private:
    static std::string fill(Paint paint)
    {
        std::string out = " fill=\"" + colour(paint.rgb) + "\"";
        if (paint.alpha < 1.0)
            out += " fill-opacity=\"" + decimal("%.2f", paint.alpha) + "\"";
        return out;
    }

    std::string fIdPrefix;
    std::string fBody;
    int fClips = 0;
};

} // namespace

std::string chartSvg(const Chart& chart, const std::string& idPrefix, bool standalone)
{
    SvgCanvas canvas(idPrefix);
    chart.draw(canvas);
    const std::string title = markupEscaped(chart.title);
    std::string out = standalone ? "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\"" : "<svg";
    // Nothing is filled unless it says so (lines need no fill="none"); joins round, as Stroke says.
    out += " width=\"" + number(chart.width * kChartScale) + "\" height=\"" + number(chart.height * kChartScale) + "\" viewBox=\"" +
           number(chart.left) + " " + number(chart.top) + " " + number(chart.width) + " " + number(chart.height) +
           "\" role=\"img\" aria-label=\"" + title +
           "\" font-family=\"DejaVu Sans, Verdana, sans-serif\" fill=\"none\" stroke-linejoin=\"round\">\n<title>" + title +
           "</title>\n";
    return out + canvas.body() + "</svg>\n";
}

} // namespace kelvanetool
