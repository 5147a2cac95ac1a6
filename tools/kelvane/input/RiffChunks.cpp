#include "input/RiffChunks.hpp"

#include <cstring>

#include "files/Files.hpp"

namespace kelvanetool {

namespace {

uint32_t readU32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

} // namespace

std::vector<Chunk> readRiffChunks(const std::string& path)
{
    InputFile file(path);
    std::vector<Chunk> chunks;
    uint8_t header[12];
    if (!file.readAt(0, header, 12) || std::memcmp(header, "RIFF", 4) != 0 || std::memcmp(header + 8, "WAVE", 4) != 0)
        return chunks;
    const uint64_t size = file.size();
    for (uint64_t at = 12; at + 8 <= size;) {
        uint8_t h[8];
        if (!file.readAt(at, h, 8))
            break;
        const std::string id(reinterpret_cast<const char*>(h), 4);
        const uint64_t length = readU32(h + 4);
        const uint64_t body = at + 8;
        if (length > size - body) // a chunk that runs past the end: the file is cut short there
            break;
        if (!isAudioChunk(id)) {
            Chunk c;
            c.id = id;
            c.data.resize(static_cast<size_t>(length));
            if (length > 0 && !file.readAt(body, c.data.data(), c.data.size()))
                throw InputError(path + ": cannot read its " + id + " chunk");
            chunks.push_back(std::move(c));
        }
        at = body + length + (length % 2);
    }
    return chunks;
}

} // namespace kelvanetool
