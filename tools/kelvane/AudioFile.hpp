// Reading and writing whole audio files for the command-line tool.
// With libsndfile (Linux): WAV, FLAC, AIFF, OGG and what else it reads. Without it (the Windows
// build): WAV files through the plug-in's own reader, written back as WAV.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelvanetool {

struct AudioFile {
    uint32_t sampleRate = 0;
    uint32_t channels = 0;      // 1 or 2
    uint64_t frames = 0;
    std::vector<float> stereo;  // interleaved, two values per frame (mono: the value twice)
    int format = 0;             // the container and encoding, to write the same kind back
    std::string formatName;     // for messages, e.g. "WAV PCM 24"
};

class ToolError : public std::runtime_error {
public:
    explicit ToolError(const std::string& message) : std::runtime_error(message) {}
};

// Reads the whole file; throws ToolError with one clear line on any failure.
AudioFile readAudio(const std::string& path);

// Writes `stereo` (interleaved, two values per frame; channel 0 only for a mono file) in the
// format of `like`, to a temporary file renamed to `path` once complete; nothing is left on failure.
void writeAudio(const std::string& path, const AudioFile& like, const std::vector<float>& stereo);

bool canReadOtherFormats(); // FLAC, AIFF, OGG

// The file's length in frames and its rate from its header, 0 when unknown (for progress).
uint64_t probeFrames(const std::string& path, uint32_t& sampleRate);

} // namespace kelvanetool
