// "kelvane render": a whole file through the plug-in's block processing, at the file's own
// rate, in the 512-frame blocks of a host, with the given settings.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "AudioFile.hpp"

namespace kelvanetool {

constexpr uint32_t kRenderBlock = 512;

struct RenderSettings {
    int program = -1;                                  // loaded first when 0..5
    std::vector<std::pair<uint32_t, float>> values;    // parameter index, value (limited by the plug-in)
    bool autoFix = false;                              // the proposals AUTO-FIX would apply
};

struct RenderResult {
    std::vector<float> stereo;                          // two values per frame
    std::vector<std::pair<uint32_t, float>> applied;   // what auto-fix set
};

// Parses SYMBOL=VALUE for an input parameter; throws ToolError naming the symbol and its range.
std::pair<uint32_t, float> parseSetting(const std::string& text);

RenderResult renderAudio(const AudioFile& audio, const RenderSettings& settings, std::atomic<uint64_t>* progress);

} // namespace kelvanetool
