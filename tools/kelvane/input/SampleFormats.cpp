#include "input/SampleFormats.hpp"

#include <cstring>

#ifdef KELVANE_HAVE_SNDFILE
#include <sndfile.h>
#endif

namespace kelvanetool {

#ifdef KELVANE_HAVE_SNDFILE

std::string describeFormat(int format)
{
    SF_FORMAT_INFO info;
    std::memset(&info, 0, sizeof(info));
    info.format = format & SF_FORMAT_TYPEMASK;
    std::string name = sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof(info)) == 0 ? info.name : "audio";
    info.format = format & SF_FORMAT_SUBMASK;
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof(info)) == 0)
        name += std::string(", ") + info.name;
    return name;
}

uint32_t pcmBits(int format)
{
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8: return 8;
    case SF_FORMAT_PCM_16: return 16;
    case SF_FORMAT_PCM_24: return 24;
    case SF_FORMAT_PCM_32: return 32;
    default: return 0;
    }
}

bool isFloatEncoding(int format)
{
    const int sub = format & SF_FORMAT_SUBMASK;
    return sub == SF_FORMAT_FLOAT || sub == SF_FORMAT_DOUBLE;
}

uint32_t storedBits(int format)
{
    if ((format & SF_FORMAT_SUBMASK) == SF_FORMAT_DOUBLE)
        return 64;
    return isFloatEncoding(format) ? 32 : pcmBits(format);
}

bool ownWav(int format)
{
    const int container = format & SF_FORMAT_TYPEMASK;
    return (container == SF_FORMAT_WAV || container == SF_FORMAT_WAVEX || container == SF_FORMAT_RF64) && storedBits(format) != 0 &&
           (format & SF_FORMAT_SUBMASK) != SF_FORMAT_PCM_S8;
}

bool isLossyEncoding(int format)
{
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_VORBIS:
    case SF_FORMAT_OPUS:
    case SF_FORMAT_MPEG_LAYER_I:
    case SF_FORMAT_MPEG_LAYER_II:
    case SF_FORMAT_MPEG_LAYER_III: return true;
    default: return false;
    }
}

std::string encodingName(int format)
{
    const std::string full = describeFormat(format);
    const size_t comma = full.find(", ");
    return comma == std::string::npos ? full : full.substr(comma + 2);
}

#else

int encodingCode(bool isFloat, uint32_t bits)
{
    return (isFloat ? 1000 : 0) + static_cast<int>(bits);
}

std::string encodingName(int code)
{
    return std::string("WAV ") + (code >= 1000 ? "float " : "PCM ") + std::to_string(code % 1000);
}

#endif

} // namespace kelvanetool
