// The tool's charts, for "kelvane plot" and the report: the 32-band spectrum as the editor draws
// it, and the loudness over time. Each is drawn once, through a Canvas, as SVG or (where the build
// has cairo) PNG.
#pragma once

#include <string>

#include "measure/FileAnalysis.hpp"
#include "output/Canvas.hpp"

namespace kelvanetool {

// The editor's spectrum panel in its design units, with a level scale at its left, the band
// centres below it and a legend, so that it reads alone; the extended findings that have a
// frequency marked at it (a span over their region, a line at their frequency, their kind named).
// The chart refers to `facts` and `reference`: draw it while they live.
Chart spectrumChart(const FileFacts& facts, const ReferenceReport& reference);

// The loudness over time (the facts' curves): short-term and momentary loudness, the integrated
// loudness, the band of `spec`'s target (none when null) and the 100 ms where the true peak passes
// its limit (the spec's, else -1 dBTP), and the extended findings' times along its foot, a lane
// each. Refers to `facts` and `spec` as spectrumChart does.
Chart loudnessChart(const FileFacts& facts, const DeliveryStandard* spec);

enum class ImageFormat { Svg, Png };

// Writes a chart as an image file beside the target, moved into place when complete (an existing
// file replaced only when `replace`); throws ToolError on failure, leaving the target as it was.
void writeChart(const Chart& chart, ImageFormat format, const std::string& path, bool replace);

} // namespace kelvanetool
