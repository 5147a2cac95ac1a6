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

// The largest file and the longest duration accepted. `keepDamaged` reads what a damaged file
// holds instead of refusing it (for the command-line tool, which reports the damage): samples cut
// short by the end of the file are not there (declaredFrames() says how many should be), and
// values that are no numbers or beyond any real level are given as they are. The other fields
// are a reference's rates, channels, encodings and shortest length; the tool reads more.
struct WavLimits {
    uint64_t maximumSize;
    uint64_t maximumSeconds;
    bool keepDamaged = false;
    uint32_t lowestRate = 16000;
    uint32_t highestRate = 96000;
    uint32_t mostChannels = 2;
    bool eightBit = false;  // 8-bit unsigned PCM
    bool anyLength = false; // shorter than 0.1 s, down to no samples at all
};
constexpr WavLimits kReferenceLimits{kWavMaximumSize, 600};

// A WAV file read in pieces: opening checks everything up to the samples (size, container,
// chunks, encoding, duration); `read` then decodes the next frames and fails on the first
// invalid value. Reading every frame of a stream accepts and rejects exactly the files that
// readWav does, with the same messages, and gives the same values.
class WavStream {
public:
    // Opens `utf8Path` (through its UTF-16 form on Windows); only a regular file is read.
    explicit WavStream(const std::string& utf8Path, const WavLimits& limits = kReferenceLimits);
    // A whole file already in memory, which must outlive the stream.
    WavStream(const uint8_t* bytes, size_t size, const WavLimits& limits = kReferenceLimits);
    ~WavStream();
    WavStream(const WavStream&) = delete;
    WavStream& operator=(const WavStream&) = delete;

    uint32_t sampleRate() const { return fSampleRate; }
    uint32_t channels() const { return fChannels; }
    uint64_t frames() const { return fFrames; }
    uint64_t declaredFrames() const { return fDeclaredFrames; }
    uint64_t framesLeft() const { return fFrames - fFramesRead; }
    uint32_t bitsPerSample() const { return fBitsPerSample; }
    bool isFloat() const { return fFloat; }

    // Decodes up to `maxFrames` next frames into `stereo` (two values per frame, a mono value in
    // both places; of more channels, the first two); gives how many, 0 once every frame was read.
    uint64_t read(float* stereo, uint64_t maxFrames);
    // The same frames with every channel's value, channels() to a frame.
    uint64_t readChannels(float* frames, uint64_t maxFrames);

private:
    const uint8_t* bytesAt(uint64_t offset, size_t size);
    void checkHeader(const WavLimits& limits);
    // The raw bytes of the next `frames` frames (`frames` no more than a piece).
    const uint8_t* nextBytes(uint64_t frames);

    struct FileData;
    FileData* fFile = nullptr;        // null for a stream over memory
    const uint8_t* fMemory = nullptr; // the whole file, for a stream over memory
    uint64_t fSize = 0;
    uint64_t fDataOffset = 0;
    uint32_t fSampleRate = 0;
    uint32_t fChannels = 0;
    uint32_t fBlockAlign = 0;
    uint32_t fBitsPerSample = 0;
    bool fFloat = false;
    uint64_t fFrames = 0;
    uint64_t fDeclaredFrames = 0;
    uint64_t fFramesRead = 0;
    bool fKeepDamaged = false;
};

// Opens `utf8Path` (through its UTF-16 form on Windows), reads it whole and decodes it.
WavAudio readWav(const std::string& utf8Path);

// Decodes a whole file already in memory; `size` must lie within the size limits,
// otherwise it fails with the size message.
WavAudio readWavBytes(const uint8_t* bytes, size_t size);

} // namespace kelvane
