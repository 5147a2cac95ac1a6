// Reading and validating reference WAV files.
// Either a complete result or a WavError with a message for the user; never part of a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelvane {

struct WavAudio {
    uint32_t sampleRate;
    uint32_t channels;
    std::vector<float> samples; // interleaved stereo; a mono file has its value in both places
};

class WavError : public std::runtime_error {
public:
    explicit WavError(const char* message) : std::runtime_error(message) {}
};

namespace wav_messages {
extern const char* const kCannotOpen;
extern const char* const kSize;
extern const char* const kNotWav;
extern const char* const kTruncated;
extern const char* const kUnsupported;
extern const char* const kDuration;
extern const char* const kInvalidValues;
} // namespace wav_messages

constexpr uint64_t kWavMinimumSize = 44;
constexpr uint64_t kWavMaximumSize = 536870912; // 512 MiB

// Opens `utf8Path` (through its UTF-16 form on Windows), reads it whole and decodes it.
WavAudio readWav(const std::string& utf8Path);

// Decodes a whole file already in memory; `size` must lie within the size limits,
// otherwise it fails with the size message.
WavAudio readWavBytes(const uint8_t* bytes, size_t size);

} // namespace kelvane
