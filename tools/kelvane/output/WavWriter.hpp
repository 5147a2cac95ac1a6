// The tool's own WAV writer: a RIFF (or RF64) header, a fmt chunk (WAVE_FORMAT_EXTENSIBLE's when
// the input had one), the carried chunks byte for byte (each padded to an even size, as RIFF
// wants), the samples, then the chunks the input had after its samples. libsndfile's chunk
// writing pads a chunk to four bytes and counts the padding in its size, which leaves a LIST chunk
// that its own reader can no longer parse; so WAV files are written here, on every system.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "input/Metadata.hpp"
#include "measure/Loudness.hpp"

namespace kelvanetool {

struct WriteReport;

struct RiffSink {
    std::FILE* file = nullptr;
    std::string path;
    uint32_t sampleRate = 0, channels = 0;
    bool isFloat = false;
    uint32_t bits = 0;        // of a sample as stored: 8 to 32 for PCM, 32 or 64 for float
    bool rf64 = false;        // an RF64 file: its sizes in a ds64 chunk, so that it may pass 4 GiB
    bool extensible = false;  // a WAVE_FORMAT_EXTENSIBLE fmt chunk, with these two fields:
    uint32_t channelMask = 0;
    uint32_t validBits = 0;   // 0: all the bits stored
    std::vector<uint8_t> header;  // everything before the samples
    std::vector<uint8_t> trailer; // the chunks after them
    size_t factOffset = 0;    // where a float file's frame count goes; 0: no fact chunk
    bool haveLoudness = false;
    Loudness loudness;
    uint64_t dataBytes = 0;
    std::vector<uint8_t> buffer;

    ~RiffSink();
    // The header with the carried chunks; `historyLine` joins the bext's coding history.
    void start(std::vector<Chunk> chunks, const std::string& historyLine, bool addBext, WriteReport& report);
    // Samples already in their final form: left-justified 32-bit integers, or floats.
    void write(const int32_t* integers, const float* floats, uint64_t values);
    // The header's sizes (and the bext's loudness) filled in, the chunks after the samples
    // written, and the file closed.
    void finish();
    // The carried chunks as the finished file holds them, in its order.
    std::vector<Chunk> writtenChunks() const;

private:
    struct Placed {
        std::string id;
        bool after;     // in the trailer, else in the header
        size_t offset;  // of the contents, in the header or trailer
        size_t size;
    };
    std::vector<Placed> fPlaced;
};

} // namespace kelvanetool
