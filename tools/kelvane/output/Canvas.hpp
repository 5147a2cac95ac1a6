// What the tool's charts are drawn on: the few shapes they are made of, in the chart's own units
// (origin top left, y downwards). A chart is drawn once, through this interface, by either
// back-end: SVG text written by the tool (SvgCanvas) or, where the build has cairo, a PNG image
// (CairoCanvas).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "page/PageLayout.hpp"

namespace kelvanetool {

struct Paint {
    kelvane::page::Rgb rgb;
    double alpha = 1.0;
};

struct Point {
    double x, y;
};

// A line's width and paint; dashed when `dash` > 0 (dashes and gaps of those lengths). Joins are
// round, so that a curve's sharp turns do not spike.
struct Stroke {
    Paint paint;
    double width = 1.0;
    double dash = 0.0, gap = 0.0;
};

// Where a text stands at its x: its start, its middle or its end.
enum class Anchor { Start, Middle, End };

class Canvas {
public:
    virtual ~Canvas() = default;

    virtual void fillRect(double x, double y, double width, double height, Paint paint) = 0;
    virtual void fillRoundedRect(double x, double y, double width, double height, double radius, Paint paint) = 0;
    // A line through two points or more.
    virtual void polyline(const std::vector<Point>& points, const Stroke& stroke) = 0;
    // One line of text in the charts' font (DejaVu Sans), `size` units high, centred vertically
    // on y as the editor's texts are.
    virtual void text(double x, double y, double size, Anchor anchor, Paint paint, const std::string& text) = 0;
    // Until the matching popClip, only what falls inside the rectangle is drawn.
    virtual void pushClip(double x, double y, double width, double height) = 0;
    virtual void popClip() = 0;

    void line(Point from, Point to, const Stroke& stroke) { polyline({from, to}, stroke); }
};

// A chart: the rectangle of its plane it shows, what it shows (its title, for readers too) and
// its drawing.
struct Chart {
    double left = 0.0, top = 0.0, width = 0.0, height = 0.0;
    std::string title;
    std::function<void(Canvas&)> draw;
};

// An image's pixels to a unit of a chart: the editor's design units at twice its scale.
constexpr double kChartScale = 2.0;

// From a text's centre line to its baseline: half the height of DejaVu Sans's capitals and
// figures (0.73 of the font size), so that both back-ends place a text alike.
constexpr double kTextCentreToBaseline = 0.365;

} // namespace kelvanetool
