// What an audio file carries besides its samples: the chunks of a RIFF or AIFF file that describe
// the recording (broadcast extension, texts, cue points and their labels, iXML, axml, cart, ...)
// and, for containers without chunks, their text fields. A render carries all of it into its
// output; the chunks that describe the samples themselves are written anew instead.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kelvanetool {

struct Chunk {
    std::string id; // four printable characters
    std::vector<uint8_t> data;
    bool afterSamples = false; // the input has it after its samples, and an output keeps it there
};

// A FLAC metadata block carried as it is (a picture, a cue sheet, an application's data).
struct FlacBlock {
    uint8_t type = 0;
    std::vector<uint8_t> data;
};

struct FileMetadata {
    std::vector<Chunk> chunks;                        // in the order of the file
    std::vector<std::pair<int, std::string>> strings; // libsndfile's text fields, for other containers without chunks
    std::vector<std::string> comments;                // a FLAC or Ogg Vorbis file's comments, "NAME=value", every one
    std::vector<FlacBlock> flacBlocks;                // a FLAC file's other blocks that describe the recording
    std::vector<std::string> leftOut;                 // what no output carries: chunks whose ids are no text
};

// Names a FLAC block type for messages ("PICTURE").
std::string flacBlockName(uint8_t type);

// Chunks that describe the samples (layout, length, peaks, the samples themselves, padding) or
// the container: never carried, since the writer writes its own.
bool isAudioChunk(const std::string& id);

// The broadcast extension ("bext"): 602 bytes of fixed fields, then the coding history.
constexpr size_t kBextFixedSize = 602;
constexpr size_t kBextVersionOffset = 346;
constexpr size_t kBextLoudnessOffset = 412; // five 16-bit values, hundredths of LU, LUFS or dB

// One line of a coding history (EBU R 98 style: "A=PCM,F=48000,W=24,M=stereo,T=...\r\n"); commas in
// the free text are replaced, as the format reserves them.
std::string codingHistoryLine(uint32_t sampleRate, uint32_t bits, bool isFloat, uint32_t channels, const std::string& text);

// The same chunk with `line` appended to its coding history (after any padding the history held,
// and a line break if the last line lacked one). A chunk too short to be a bext is left as it is.
std::vector<uint8_t> withCodingHistoryLine(const std::vector<uint8_t>& bext, const std::string& line);

// A new chunk for an output whose input had none: every field empty, version 1, and the line.
std::vector<uint8_t> newBroadcastExtension(const std::string& line);

} // namespace kelvanetool
