#include "input/FlacBlocks.hpp"

#include <cstring>

namespace kelvanetool {

namespace {

uint32_t readLe32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

void putLe32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// More blocks than any real file has (see the chunk walk).
constexpr size_t kMostBlocks = 4096;

} // namespace

FlacLayout walkFlac(InputFile& file)
{
    FlacLayout layout;
    uint8_t head[10];
    if (!file.readAt(0, head, sizeof(head)))
        return layout;
    if (std::memcmp(head, "ID3", 3) == 0) // an ID3v2 tag: its size in four 7-bit bytes, then a 10-byte header
        layout.start = 10 + ((static_cast<uint64_t>(head[6] & 0x7F) << 21) | ((head[7] & 0x7F) << 14) | ((head[8] & 0x7F) << 7) |
                             (head[9] & 0x7F));
    uint8_t magic[4];
    if (!file.readAt(layout.start, magic, 4) || std::memcmp(magic, "fLaC", 4) != 0)
        return layout;
    for (uint64_t at = layout.start + 4; layout.blocks.size() < kMostBlocks;) {
        uint8_t h[4];
        if (!file.readAt(at, h, 4))
            return layout;
        FlacBlockEntry b;
        b.type = h[0] & 0x7F;
        b.size = (static_cast<uint32_t>(h[1]) << 16) | (static_cast<uint32_t>(h[2]) << 8) | h[3];
        b.offset = at + 4;
        if (b.offset + b.size > file.size())
            return layout; // cut short inside its metadata
        layout.blocks.push_back(b);
        at = b.offset + b.size;
        if (h[0] & 0x80) {
            layout.framesOffset = at;
            layout.valid = !layout.blocks.empty() && layout.blocks[0].type == kFlacStreamInfo;
            return layout;
        }
    }
    return layout;
}

bool parseVorbisComment(const std::vector<uint8_t>& data, std::string& vendor, std::vector<std::string>& comments)
{
    size_t at = 0;
    auto text = [&](std::string& out) {
        if (data.size() - at < 4)
            return false;
        const uint32_t length = readLe32(data.data() + at);
        at += 4;
        if (data.size() - at < length)
            return false;
        out.assign(reinterpret_cast<const char*>(data.data() + at), length);
        at += length;
        return true;
    };
    if (!text(vendor) || data.size() - at < 4)
        return false;
    const uint32_t count = readLe32(data.data() + at);
    at += 4;
    comments.clear();
    for (uint32_t i = 0; i < count; ++i) {
        std::string comment;
        if (!text(comment))
            return false;
        comments.push_back(comment);
    }
    return true;
}

std::vector<uint8_t> vorbisCommentData(const std::string& vendor, const std::vector<std::string>& comments)
{
    std::vector<uint8_t> out;
    putLe32(out, static_cast<uint32_t>(vendor.size()));
    out.insert(out.end(), vendor.begin(), vendor.end());
    putLe32(out, static_cast<uint32_t>(comments.size()));
    for (const std::string& c : comments) {
        putLe32(out, static_cast<uint32_t>(c.size()));
        out.insert(out.end(), c.begin(), c.end());
    }
    return out;
}

} // namespace kelvanetool
