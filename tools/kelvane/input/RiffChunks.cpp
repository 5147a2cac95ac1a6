#include "input/RiffChunks.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace kelvanetool {

namespace {

uint32_t readLe32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

uint64_t readLe64(const uint8_t* p)
{
    return static_cast<uint64_t>(readLe32(p)) | (static_cast<uint64_t>(readLe32(p + 4)) << 32);
}

uint32_t readBe32(const uint8_t* p)
{
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) | (static_cast<uint32_t>(p[2]) << 8) |
           static_cast<uint32_t>(p[3]);
}

uint16_t readLe16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// More chunks than any real file has: a file of nothing but empty chunks would otherwise cost far
// more memory to list than it takes on disk.
constexpr size_t kMostChunks = 4096;

// RF64's 64-bit sizes (its ds64 chunk): the samples' size and a table for other large chunks.
struct LargeSizes {
    uint64_t data = 0;
    std::vector<std::pair<std::string, uint64_t>> table;
};

LargeSizes readDs64(InputFile& file, const ChunkEntry& ds64)
{
    LargeSizes sizes;
    if (ds64.size < 28)
        return sizes;
    uint8_t fixed[28];
    if (!file.readAt(ds64.offset, fixed, sizeof(fixed)))
        return sizes;
    sizes.data = readLe64(fixed + 8);
    const uint32_t entries = readLe32(fixed + 24);
    for (uint64_t i = 0; i < entries && 28 + (i + 1) * 12 <= ds64.size && i < kMostChunks; ++i) {
        uint8_t entry[12];
        if (!file.readAt(ds64.offset + 28 + i * 12, entry, sizeof(entry)))
            break;
        sizes.table.emplace_back(std::string(reinterpret_cast<const char*>(entry), 4), readLe64(entry + 4));
    }
    return sizes;
}

// The bytes of a LIST chunk that are its type and whole subchunks (each padded to an even size,
// the last one's padding allowed to be missing): a copy carries no more, since readers that parse
// the subchunks lose their way in what follows them.
uint64_t wholeSubchunks(InputFile& file, const ChunkEntry& list, bool bigEndian, bool& sizeWraps)
{
    if (list.size < 4)
        return 0;
    uint64_t at = 4;
    for (size_t count = 0; at + 8 <= list.size && count < kMostChunks; ++count) {
        uint8_t h[8];
        if (!file.readAt(list.offset + at, h, 8))
            break;
        const uint64_t size = bigEndian ? readBe32(h + 4) : readLe32(h + 4);
        // A few bytes of slack: a parser that counts in 32 bits wraps a little before 4 GiB, with
        // the subchunk's header and padding.
        if (at + 16 + size > 0xFFFFFFFFu)
            sizeWraps = true;
        if (size > list.size - at - 8)
            break;
        at = std::min(list.size, at + 8 + size + size % 2);
    }
    return at;
}

void readWaveFormat(InputFile& file, const ChunkEntry& fmt, WaveFormatFields& w)
{
    uint8_t f[40];
    const size_t wanted = fmt.size >= 40 ? 40 : 16;
    if (fmt.size < 16 || !file.readAt(fmt.offset, f, wanted))
        return;
    w.present = true;
    w.tag = readLe16(f);
    w.channels = readLe16(f + 2);
    w.sampleRate = readLe32(f + 4);
    w.bits = readLe16(f + 14);
    if (w.tag == 0xFFFE && wanted == 40 && readLe16(f + 16) >= 22) {
        w.extensible = true;
        w.validBits = readLe16(f + 18);
        w.channelMask = readLe32(f + 20);
        w.subFormat = readLe16(f + 24);
    }
}

} // namespace

bool isPrintableId(const std::string& id)
{
    return id.size() == 4 && std::all_of(id.begin(), id.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
}

std::string printableId(const std::string& id)
{
    std::string out;
    for (const char c : id) {
        if (c >= 0x20 && c <= 0x7E && c != '\\') {
            out += c;
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof(escaped), "\\x%02X", static_cast<unsigned>(static_cast<unsigned char>(c)));
            out += escaped;
        }
    }
    return out;
}

ContainerLayout walkContainer(InputFile& file)
{
    ContainerLayout layout;
    uint8_t header[12];
    if (!file.readAt(0, header, sizeof(header)))
        return layout;
    const bool wave = std::memcmp(header + 8, "WAVE", 4) == 0;
    if (wave && std::memcmp(header, "RIFF", 4) == 0)
        layout.kind = ContainerKind::Riff;
    else if (wave && (std::memcmp(header, "RF64", 4) == 0 || std::memcmp(header, "BW64", 4) == 0))
        layout.kind = ContainerKind::Rf64;
    else if (std::memcmp(header, "FORM", 4) == 0 && (std::memcmp(header + 8, "AIFF", 4) == 0 || std::memcmp(header + 8, "AIFC", 4) == 0))
        layout.kind = ContainerKind::Aiff;
    else
        return layout;
    const bool bigEndian = layout.kind == ContainerKind::Aiff;
    const char* samplesId = bigEndian ? "SSND" : "data";
    const uint64_t size = file.size();
    // Where the container says it ends; what follows is not its chunks unless it looks like them
    // (writers that never finished leave this size wrong).
    const uint32_t containerSize = bigEndian ? readBe32(header + 4) : readLe32(header + 4);
    const uint64_t containerEnd = 8 + static_cast<uint64_t>(containerSize);
    LargeSizes large;
    bool afterSamples = false;

    for (uint64_t at = 12; at < size;) {
        const uint64_t left = size - at;
        uint8_t h[8];
        if (left < 8) {
            // The file ends inside a chunk's header: named when its id is there at all.
            if (left >= 4 && file.readAt(at, h, 4) && isPrintableId(std::string(reinterpret_cast<const char*>(h), 4)))
                layout.damaged.push_back(printableId(std::string(reinterpret_cast<const char*>(h), 4)));
            break;
        }
        if (!file.readAt(at, h, 8))
            break;
        ChunkEntry c;
        c.id.assign(reinterpret_cast<const char*>(h), 4);
        if (at >= containerEnd && !isPrintableId(c.id))
            break; // bytes after the container's end that are no chunk
        uint64_t declared = bigEndian ? readBe32(h + 4) : readLe32(h + 4);
        if (layout.kind == ContainerKind::Rf64 && declared == 0xFFFFFFFFu) {
            if (c.id == "data")
                declared = large.data;
            else
                for (const auto& entry : large.table)
                    if (entry.first == c.id)
                        declared = entry.second;
        }
        c.offset = at + 8;
        c.declared = declared;
        c.size = std::min(declared, size - c.offset);
        c.whole = c.id == "LIST" ? wholeSubchunks(file, c, bigEndian, layout.listSizeWraps) : c.size;
        c.afterSamples = afterSamples;
        const bool samples = c.id == samplesId;
        if ((c.size < c.declared || c.whole < c.size) && !samples)
            layout.damaged.push_back(printableId(c.id));
        if (layout.chunks.size() == kMostChunks) {
            layout.tooManyChunks = true;
            break;
        }
        layout.chunks.push_back(c);
        if (layout.kind == ContainerKind::Rf64 && c.id == "ds64" && layout.chunks.size() == 1)
            large = readDs64(file, c);
        if (!bigEndian && c.id == "fmt " && !layout.wave.present)
            readWaveFormat(file, c, layout.wave);
        if (samples)
            afterSamples = true;
        if (c.size < c.declared)
            break; // it runs to the end of the file
        at = c.offset + c.size + (c.size % 2); // chunks are padded to even sizes
    }
    return layout;
}

} // namespace kelvanetool
