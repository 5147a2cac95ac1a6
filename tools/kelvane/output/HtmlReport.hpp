// "kelvane report": one self-contained HTML page a client can read: for several files a summary
// table first, then per file its numbers and verdict, the plug-in's findings and proposals, the
// tool's extended diagnosis with its evidence, the spectrum with the reference line and the
// loudness over time, the extended findings marked on both at their frequencies and times. The charts are inline SVG (sharp at any zoom,
// their texts selectable); nothing is fetched from a network and nothing needs a script.
#pragma once

#include <string>
#include <vector>

#include "measure/FileAnalysis.hpp"

namespace kelvanetool {

// `spec` may be null (no verdicts); the facts must hold their loudness curves.
std::string htmlReport(const std::vector<FileFacts>& files, const ReferenceReport& reference, const DeliveryStandard* spec);

} // namespace kelvanetool
