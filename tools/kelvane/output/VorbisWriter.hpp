// Ogg Vorbis written through libvorbis and libogg (Linux): libsndfile's writer keeps only the
// comments it has names for, and cannot be told the quality of the file it re-encodes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace kelvanetool {

// libvorbis's quality (0 to 1, the range libsndfile offers too) whose nominal bitrate for this
// rate and layout lies closest to `bitsPerSecond`; `fallback` when that is unknown (0).
float vorbisQualityFor(double bitsPerSecond, uint32_t rate, uint32_t channels, float fallback);

class VorbisSink {
public:
    // Writes the stream's three headers (with every comment, "NAME=value") into `file`, which it
    // then owns. Throws OutputError.
    VorbisSink(std::FILE* file, const std::string& path, uint32_t rate, uint32_t channels, float quality,
               const std::vector<std::string>& comments);
    ~VorbisSink();
    VorbisSink(const VorbisSink&) = delete;
    VorbisSink& operator=(const VorbisSink&) = delete;

    // Interleaved samples of the file's channels.
    void write(const float* samples, uint64_t frames);
    // Ends the stream and closes the file.
    void finish();

private:
    void drain();
    struct Codec;
    std::unique_ptr<Codec> fCodec;
    std::FILE* fFile;
    std::string fPath;
    uint32_t fChannels;
};

} // namespace kelvanetool
