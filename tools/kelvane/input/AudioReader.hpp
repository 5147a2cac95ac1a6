// Reading audio files a block at a time: nothing holds a whole file, so files of any length take
// the same memory. With libsndfile (Linux): WAV, FLAC, AIFF, OGG and what else it reads. Without
// it (the Windows build): WAV files through the plug-in's own reader.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "files/Files.hpp"
#include "input/ChannelLayout.hpp"
#include "input/Metadata.hpp"
#include "input/RiffChunks.hpp"

namespace kelvanetool {

struct AudioFormat {
    uint32_t sampleRate = 0;
    uint32_t channels = 0;       // 1 to kMostChannels
    ChannelLayout layout;        // where each channel plays
    uint64_t frames = 0;         // the frames there are to read
    uint64_t declaredFrames = 0; // what the header declares: more than `frames` in a file cut short
    int format = 0;              // the container and encoding, to write the same kind back
    std::string formatName;      // for messages, e.g. "WAV PCM 24"
    uint32_t bits = 0;           // of an integer PCM encoding; 0 for float and compressed ones
    bool isFloat = false;
    // A WAV file with a WAVE_FORMAT_EXTENSIBLE header, written again as one: its speakers, and the
    // bits of each sample that carry the signal when fewer than it stores (0: all of them).
    bool extensible = false;
    uint32_t channelMask = 0;
    uint32_t validBits = 0;
    // A lossy file's bitrate in bits per second, to encode a copy alike: the nominal one where the
    // stream states it (Vorbis), else its size over its length; 0 for other encodings.
    double bitrate = 0.0;
};

// The rates every command handles. BS.1770's K-weighting shelf sits near 1.7 kHz, and below a few
// kHz its filters are no longer stable; the render's true-peak limiter is built up to 384 kHz.
constexpr uint32_t kLowestRate = 8000;
constexpr uint32_t kHighestRate = 384000;

// What was wrong with a file: frames its header declares that are not there, values that are no
// numbers (NaN, infinities), which are read as silence, and damaged chunks, by id (printableId):
// cut short by the end of the file, or a LIST whose contents are not whole subchunks (each
// carried only as far as its bytes, and whole subchunks, go).
struct InputDamage {
    uint64_t missingFrames = 0;
    uint64_t nonFiniteSamples = 0;
    std::vector<std::string> damagedChunks;
    bool any() const { return missingFrames != 0 || nonFiniteSamples != 0 || !damagedChunks.empty(); }
};

// Frames read in one go unless a caller asks for other blocks.
constexpr uint64_t kBlockFrames = 65536;

class AudioReader {
public:
    // Opens and checks the file; throws ToolError with one clear line on any failure (a rate
    // outside kLowestRate .. kHighestRate among them, and channels it cannot place).
    explicit AudioReader(const std::string& path);
    ~AudioReader();
    AudioReader(const AudioReader&) = delete;
    AudioReader& operator=(const AudioReader&) = delete;

    const AudioFormat& format() const { return fFormat; }
    const std::string& path() const { return fPath; }

    // The next frames, at most `maxFrames`, as interleaved stereo (a mono value in both places;
    // a file of more channels downmixed, as its layout's speakers give them to each side); gives
    // how many, 0 at the end. With `everyChannel`, every channel's value as well, `channels` to a
    // frame. A file whose samples end before its header says ends there, and damage() tells how
    // much is missing; values that are no numbers are counted, and read as silence.
    uint64_t read(float* stereo, uint64_t maxFrames, float* everyChannel = nullptr);
    const InputDamage& damage() const { return fDamage; }
    // Back to the first frame (the damage found so far is kept).
    void rewind();

    // The chunks and text fields a rendered copy carries.
    FileMetadata metadata();

private:
    // The frames just read, every channel's values in `native`: values that are no numbers
    // silenced and counted (once, however often the file is read again), handed out as `read`
    // gives them, the position moved on. Gives `frames`.
    uint64_t passed(float* native, uint64_t frames, float* stereo, float* everyChannel);
    // Where each channel plays, from what the file says of it (its channel mask, its container's
    // map, else the usual order); throws when channels cannot be placed.
    void placeChannels(const ChannelLayout* fromContainer);

    struct Source;
    std::string fPath;
    AudioFormat fFormat;
    std::unique_ptr<Source> fSource;
    ContainerLayout fLayout; // a RIFF, RF64 or AIFF file's chunks
    uint64_t fFramesRead = 0;
    uint64_t fFurthestFrame = 0; // non-finite values are counted once, on the first pass
    InputDamage fDamage;
    float fToLeft[kMostChannels] = {}, fToRight[kMostChannels] = {}; // the downmix
};

bool canReadOtherFormats(); // FLAC, AIFF, OGG

} // namespace kelvanetool
