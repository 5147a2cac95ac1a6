// A FLAC file's metadata blocks, read and written by the tool itself: libsndfile keeps only the
// comments it has names for, and libFLAC's editor takes no block as the bytes it is.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "files/Files.hpp"

namespace kelvanetool {

struct FlacBlockEntry {
    uint8_t type = 0;      // 0 STREAMINFO, 1 PADDING, 2 APPLICATION, 3 SEEKTABLE, 4 VORBIS_COMMENT, 5 CUESHEET, 6 PICTURE
    uint64_t offset = 0;   // of the contents
    uint32_t size = 0;
};

struct FlacLayout {
    bool valid = false;              // "fLaC" and a whole chain of blocks
    uint64_t start = 0;              // where "fLaC" is (after an ID3v2 tag some taggers put first)
    std::vector<FlacBlockEntry> blocks;
    uint64_t framesOffset = 0;       // where the audio frames start
};

constexpr uint8_t kFlacStreamInfo = 0, kFlacPadding = 1, kFlacSeekTable = 3, kFlacVorbisComment = 4;

FlacLayout walkFlac(InputFile& file);

// A VORBIS_COMMENT block's contents (also an Ogg Vorbis comment packet's, after its 7-byte
// packet header): the vendor and every "NAME=value". False when the contents are damaged.
bool parseVorbisComment(const std::vector<uint8_t>& data, std::string& vendor, std::vector<std::string>& comments);
std::vector<uint8_t> vorbisCommentData(const std::string& vendor, const std::vector<std::string>& comments);

} // namespace kelvanetool
