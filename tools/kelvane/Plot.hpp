// "kelvane plot": the 32-band spectrum as the editor draws it, as a PNG image.
#pragma once

#include <string>

#include "FileAnalysis.hpp"

namespace kelvanetool {

bool canPlot();

// Draws the editor's spectrum panel at twice the design scale; throws ToolError on failure.
void plotSpectrum(const FileReport& report, const ReferenceReport& reference, const std::string& pngPath);

} // namespace kelvanetool
