// "kelvane render": a file through the plug-in's block processing, at the file's own rate, in
// the 512-frame blocks of a host, with the given settings; read and written a block at a time,
// with everything the input carries besides its samples, and the output measured as written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "input/AudioReader.hpp"
#include "output/AudioWriter.hpp"
#include "measure/Album.hpp"
#include "measure/Loudness.hpp"
#include "cli/Progress.hpp"

namespace kelvanetool {

constexpr uint32_t kRenderBlock = 512;

struct RenderSettings {
    int program = -1;                                  // loaded first when 0..5
    std::vector<std::pair<uint32_t, float>> values;    // parameter index, value (limited by the plug-in)
    bool autoFix = false;                              // the proposals AUTO-FIX would apply
    double analysedSeconds = 0.0;                      // what auto-fix analyses first: 0 the whole file
    SampleEncoding encoding = SampleEncoding::Same;
    bool dither = true;
    bool removeDc = false;                             // a high-pass at 5 Hz before the chain
    bool haveTarget = false;                           // bring the output to this loudness
    double targetLufs = 0.0;
    double ceilingDbtp = kDefaultCeilingDbtp;          // the output's highest true peak then
    std::optional<double> albumGainDb;                 // with a target: the album's one gain, instead of the file's own
};

// What a loudness target did: the gain, and whether (and how much) the limiter worked.
struct TargetOutcome {
    bool set = false;
    double lufs = 0.0;
    double ceilingDbtp = 0.0;
    double inputLufs = 0.0;       // of the chain's output before the gain
    double gainDb = 0.0;
    bool limited = false;
    int passes = 0;               // runs over the file to measure before the one that writes
    uint64_t limitedFrames = 0;
    double largestReductionDb = 0.0;
    bool reached = true;          // the output's loudness within 0.1 LU of the target
    double overCeilingDb = 0.0;   // how far the written file's true peak lies over the ceiling
};

struct RenderResult {
    std::string input, output;
    std::vector<std::pair<uint32_t, float>> applied; // what auto-fix set
    InputDamage damage;
    uint32_t sampleRate = 0;
    double seconds = 0.0;         // rendered (what the input holds)
    double declaredSeconds = 0.0; // what the input's header declares
    WriteReport written;
    Loudness measured;            // of the output as written
    TargetOutcome target;
    GatedBlocks outputBlocks;     // the output's gated blocks, for an album's loudness
};

// Why render does not take a file of `layout` ("" when it does): the plug-in's chain is stereo,
// and a file of more channels has no stereo form to render without losing what it is.
std::string renderRefusal(const ChannelLayout& layout);

// Parses SYMBOL=VALUE for an input parameter; throws ToolError naming the symbol and its range.
std::pair<uint32_t, float> parseSetting(const std::string& text);

// Renders `input` into `output` through a temporary file beside it. Never writes over the input
// itself (whatever path or link names it), and over another existing file only when `replace`.
// Throws ToolError (or another exception), leaving `output` as it was.
RenderResult renderFile(const std::string& input, const std::string& output, const RenderSettings& settings,
                        bool replace, ProgressBoard::Line* line, uint64_t blockFrames = kBlockFrames);

// The gated blocks of a file's chain output, as render would run it, for an album's loudness.
GatedBlocks measureChainOutput(const std::string& input, const RenderSettings& settings, uint64_t blockFrames = kBlockFrames);

// The line the bext coding history gains: the tool, its version and the settings.
std::string renderHistoryText(const RenderSettings& settings, const std::vector<std::pair<uint32_t, float>>& applied);


} // namespace kelvanetool
