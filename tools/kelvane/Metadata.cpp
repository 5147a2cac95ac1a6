#include "Metadata.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "AudioFile.hpp"

namespace kelvanetool {

bool isAudioChunk(const std::string& id)
{
    static const char* const kWrittenAnew[] = {
        "RIFF", "RIFX", "RF64", "WAVE", "fmt ", "data", "fact", "PEAK", "ds64", // RIFF family
        "JUNK", "junk", "PAD ", "FLLR", "    ",                                  // padding
        "FORM", "AIFF", "AIFC", "COMM", "SSND", "FVER",                          // AIFF
    };
    for (const char* audio : kWrittenAnew)
        if (id == audio)
            return true;
    return false;
}

std::string codingHistoryLine(uint32_t sampleRate, uint32_t bits, bool isFloat, uint32_t channels, const std::string& text)
{
    std::string free = text;
    std::replace(free.begin(), free.end(), ',', ';');
    std::replace(free.begin(), free.end(), '\r', ' ');
    std::replace(free.begin(), free.end(), '\n', ' ');
    const std::string mode = channels == 1 ? "mono" : channels == 2 ? "stereo" : std::to_string(channels) + "chn";
    return "A=PCM,F=" + std::to_string(sampleRate) + ",W=" + std::to_string(bits) + ",M=" + mode + ",T=" + free +
           (isFloat ? "; float samples" : "") + "\r\n";
}

std::vector<uint8_t> withCodingHistoryLine(const std::vector<uint8_t>& bext, const std::string& line)
{
    if (bext.size() < kBextFixedSize)
        return bext;
    std::vector<uint8_t> out(bext.begin(), bext.begin() + kBextFixedSize);
    std::string history(bext.begin() + kBextFixedSize, bext.end());
    // The history is text; what follows its end (a terminating zero, padding) is not.
    history = history.substr(0, std::min(history.size(), history.find('\0')));
    if (!history.empty() && history.back() != '\n')
        history += "\r\n";
    history += line;
    out.insert(out.end(), history.begin(), history.end());
    if (out.size() % 2 != 0)
        out.push_back(0); // an even length, as many readers expect of a bext
    return out;
}

std::vector<uint8_t> newBroadcastExtension(const std::string& line)
{
    std::vector<uint8_t> bext(kBextFixedSize + line.size() + line.size() % 2, 0);
    bext[kBextVersionOffset] = 1;
    std::copy(line.begin(), line.end(), bext.begin() + kBextFixedSize);
    return bext;
}

// ---------------------------------------------------------------------------------------------
// A RIFF file's chunks, read by the tool itself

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
                throw ToolError(path + ": cannot read its " + id + " chunk");
            chunks.push_back(std::move(c));
        }
        at = body + length + (length % 2);
    }
    return chunks;
}

} // namespace kelvanetool
