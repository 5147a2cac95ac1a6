// A chart as SVG, written by the tool itself: shapes and polylines with coordinates to a tenth of a
// unit, texts as <text> (a reader can select and search them), numbers with a full stop whatever
// the locale.
#pragma once

#include <string>

#include "output/Canvas.hpp"

namespace kelvanetool {

// The chart's <svg> element, kChartScale pixels to a unit at its natural size. `idPrefix` makes its
// ids unique on a page that holds several charts. As a file of its own (`standalone`) it declares
// its XML and namespace; inline in HTML it needs neither.
std::string chartSvg(const Chart& chart, const std::string& idPrefix, bool standalone);

} // namespace kelvanetool
