// "kelvane render": a file through the plug-in's block processing, at the file's own rate, in
// the 512-frame blocks of a host, with the given settings; read and written a block at a time.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "AudioFile.hpp"
#include "Progress.hpp"

namespace kelvanetool {

constexpr uint32_t kRenderBlock = 512;

struct RenderSettings {
    int program = -1;                                  // loaded first when 0..5
    std::vector<std::pair<uint32_t, float>> values;    // parameter index, value (limited by the plug-in)
    bool autoFix = false;                              // the proposals AUTO-FIX would apply
    double analysedSeconds = 0.0;                      // what auto-fix analyses first: 0 the whole file
};

// Parses SYMBOL=VALUE for an input parameter; throws ToolError naming the symbol and its range.
std::pair<uint32_t, float> parseSetting(const std::string& text);

// Renders `input` into `output` through a temporary file beside it. Never writes over the input
// itself (whatever path or link names it), and over another existing file only when `replace`.
// Gives what auto-fix set; throws ToolError, leaving `output` as it was.
std::vector<std::pair<uint32_t, float>> renderFile(const std::string& input, const std::string& output,
                                                   const RenderSettings& settings, bool replace,
                                                   ProgressBoard::Line* line, uint64_t blockFrames = kBlockFrames);

} // namespace kelvanetool
