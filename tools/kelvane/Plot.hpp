// "kelvane plot": the 32-band spectrum as the editor draws it, as a PNG image.
#pragma once

#include <string>

#include "FileAnalysis.hpp"

namespace kelvanetool {

bool canPlot();

// Draws the editor's spectrum panel at twice the design scale into a PNG file, written beside
// it and moved into place when complete (an existing file replaced only when `replace`); throws
// ToolError on failure, leaving the target as it was.
void plotSpectrum(const FileReport& report, const ReferenceReport& reference, const std::string& pngPath, bool replace);

} // namespace kelvanetool
