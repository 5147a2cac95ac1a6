#include "input/Metadata.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>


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

std::string flacBlockName(uint8_t type)
{
    switch (type) {
    case 2: return "APPLICATION";
    case 5: return "CUESHEET";
    case 6: return "PICTURE";
    default: return "FLAC block " + std::to_string(type);
    }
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

} // namespace kelvanetool
