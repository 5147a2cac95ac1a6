// A chart as a PNG image, drawn by cairo: only in builds that have it (the Linux tool).
#pragma once

#include <string>

#include "output/Canvas.hpp"

namespace kelvanetool {

bool canDrawPng();

// The chart's PNG bytes, kChartScale pixels to a unit; throws ToolError in a build without cairo.
std::string chartPng(const Chart& chart);

} // namespace kelvanetool
