// The chunks of a RIFF WAVE, RF64 (or BW64) and AIFF (or AIFF-C) file, walked by the tool itself
// on every system: where each chunk lies, how much of it the file really holds, and whether it
// comes before or after the samples. Only the headers are read; contents are read on demand.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "files/Files.hpp"

namespace kelvanetool {

enum class ContainerKind { Other, Riff, Rf64, Aiff };

struct ChunkEntry {
    std::string id;              // the four bytes as the file has them
    uint64_t offset = 0;         // of the contents
    uint64_t size = 0;           // bytes of contents the file holds
    uint64_t declared = 0;       // what the chunk's header declares: more than `size` in a file cut short
    uint64_t whole = 0;          // of `size`, the bytes a copy carries: a LIST chunk's whole subchunks
    bool afterSamples = false;   // after the samples' chunk (data, SSND)
};

// What a WAV file's fmt chunk says, WAVE_FORMAT_EXTENSIBLE's fields included.
struct WaveFormatFields {
    bool present = false;
    uint16_t tag = 0;            // 1 PCM, 3 float, 0xFFFE extensible, ...
    uint16_t channels = 0;
    uint32_t sampleRate = 0;
    uint16_t bits = 0;           // of a sample as stored
    bool extensible = false;
    uint16_t validBits = 0;      // of an extensible format: the bits that carry the signal
    uint32_t channelMask = 0;    // of an extensible format: the speakers, one bit each
    uint16_t subFormat = 0;      // of an extensible format: the encoding (1 PCM, 3 float)
};

struct ContainerLayout {
    ContainerKind kind = ContainerKind::Other;
    std::vector<ChunkEntry> chunks;      // every chunk, in the order of the file
    WaveFormatFields wave;
    // Damaged chunks, by printableId: those the end of the file cuts short (the samples' chunk
    // aside, whose loss is counted in frames; also one whose very header the file ends inside),
    // and LIST chunks whose contents are not whole subchunks.
    std::vector<std::string> damaged;
    bool tooManyChunks = false; // the walk stopped at a number of chunks no real file has
    // A LIST chunk holds a subchunk whose size, counted from the start of the LIST, passes 4 GiB:
    // no real file has one, and libsndfile's parser of LIST chunks goes round forever on it.
    bool listSizeWraps = false;
};

// Walks `file` when it is one of the containers above (ContainerKind::Other otherwise). Never
// reads past the end, however large a chunk says it is. Throws ToolError only when the file
// cannot be read at all.
ContainerLayout walkContainer(InputFile& file);

// Whether a chunk id is four printable ASCII characters, the only ids carried into an output.
bool isPrintableId(const std::string& id);
// The id for messages and JSON: printable ASCII as it is, any other byte as \xHH.
std::string printableId(const std::string& id);

} // namespace kelvanetool
