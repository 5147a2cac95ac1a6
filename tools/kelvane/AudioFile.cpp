#include "AudioFile.hpp"

#include <cstdio>
#include <cstring>

#ifdef KELVANE_HAVE_SNDFILE
#include <sndfile.h>
#else
#include "wav/WavReader.hpp"
#endif

namespace kelvanetool {

namespace {

std::string temporaryNameFor(const std::string& path)
{
    return path + ".part";
}

} // namespace

#ifdef KELVANE_HAVE_SNDFILE

bool canReadOtherFormats()
{
    return true;
}

uint64_t probeFrames(const std::string& path, uint32_t& sampleRate)
{
    SF_INFO info;
    std::memset(&info, 0, sizeof(info));
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr)
        return 0;
    sf_close(file);
    sampleRate = static_cast<uint32_t>(info.samplerate);
    return info.frames > 0 ? static_cast<uint64_t>(info.frames) : 0;
}

namespace {

void checkChannels(uint32_t channels, const std::string& path)
{
    if (channels != 1 && channels != 2)
        throw ToolError(path + ": " + std::to_string(channels) + " channels; only mono and stereo files are supported");
}

std::string describe(int format)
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

} // namespace

AudioFile readAudio(const std::string& path)
{
    SF_INFO info;
    std::memset(&info, 0, sizeof(info));
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr)
        throw ToolError(path + ": cannot read: " + sf_strerror(nullptr));
    AudioFile audio;
    audio.sampleRate = static_cast<uint32_t>(info.samplerate);
    audio.channels = static_cast<uint32_t>(info.channels);
    audio.format = info.format;
    audio.formatName = describe(info.format);
    try {
        checkChannels(audio.channels, path);
        if (info.samplerate <= 0)
            throw ToolError(path + ": no sample rate");
        std::vector<float> native(static_cast<size_t>(info.frames) * audio.channels);
        const sf_count_t got = sf_readf_float(file, native.data(), info.frames);
        if (got != info.frames)
            throw ToolError(path + ": the file ends early");
        audio.frames = static_cast<uint64_t>(info.frames);
        audio.stereo.resize(audio.frames * 2);
        for (uint64_t n = 0; n < audio.frames; ++n) {
            audio.stereo[2 * n] = native[n * audio.channels];
            audio.stereo[2 * n + 1] = native[n * audio.channels + (audio.channels == 2 ? 1 : 0)];
        }
    } catch (...) {
        sf_close(file);
        throw;
    }
    sf_close(file);
    return audio;
}

void writeAudio(const std::string& path, const AudioFile& like, const std::vector<float>& stereo)
{
    SF_INFO info;
    std::memset(&info, 0, sizeof(info));
    info.samplerate = static_cast<int>(like.sampleRate);
    info.channels = static_cast<int>(like.channels);
    info.format = like.format;
    const std::string temporary = temporaryNameFor(path);
    SNDFILE* file = sf_open(temporary.c_str(), SFM_WRITE, &info);
    if (file == nullptr)
        throw ToolError(path + ": cannot write: " + sf_strerror(nullptr));
    sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE); // integer formats clip instead of wrapping
    const uint64_t frames = stereo.size() / 2;
    std::vector<float> native(frames * like.channels);
    for (uint64_t n = 0; n < frames; ++n) {
        native[n * like.channels] = stereo[2 * n];
        if (like.channels == 2)
            native[n * 2 + 1] = stereo[2 * n + 1];
    }
    const sf_count_t written = sf_writef_float(file, native.data(), static_cast<sf_count_t>(frames));
    const int closed = sf_close(file);
    if (written != static_cast<sf_count_t>(frames) || closed != 0) {
        std::remove(temporary.c_str());
        throw ToolError(path + ": writing failed");
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        throw ToolError(path + ": cannot replace the file");
    }
}

#else // WAV only, through the plug-in's reader

bool canReadOtherFormats()
{
    return false;
}

uint64_t probeFrames(const std::string&, uint32_t& sampleRate)
{
    sampleRate = 0;
    return 0;
}

namespace {

void put(std::vector<uint8_t>& b, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

} // namespace

AudioFile readAudio(const std::string& path)
{
    // Read the header for the encoding, then the samples through the plug-in's reader.
    std::FILE* f = std::fopen(path.c_str(), "rb");
    uint8_t header[64] = {};
    size_t got = 0;
    if (f != nullptr) {
        got = std::fread(header, 1, sizeof(header), f);
        std::fclose(f);
    }
    kelvane::WavAudio wav;
    try {
        wav = kelvane::readWav(path);
    } catch (const kelvane::WavError& e) {
        throw ToolError(path + ": " + e.what());
    }
    AudioFile audio;
    audio.sampleRate = wav.sampleRate;
    audio.channels = wav.channels;
    audio.frames = wav.samples.size() / 2;
    audio.stereo = std::move(wav.samples);
    // Encoding from the first format chunk (format tag 3 or a float sub-format means float).
    uint16_t tag = 1, bits = 16;
    if (got >= 36 && std::memcmp(header + 12, "fmt ", 4) == 0) {
        tag = static_cast<uint16_t>(header[20] | (header[21] << 8));
        bits = static_cast<uint16_t>(header[34] | (header[35] << 8));
        if (tag == 0xFFFE && got >= 46)
            tag = static_cast<uint16_t>(header[44] | (header[45] << 8));
    }
    audio.format = (tag == 3 ? 1000 : 0) + bits;
    audio.formatName = std::string("WAV ") + (tag == 3 ? "float " : "PCM ") + std::to_string(bits);
    return audio;
}

void writeAudio(const std::string& path, const AudioFile& like, const std::vector<float>& stereo)
{
    const bool isFloat = like.format >= 1000;
    const uint32_t bits = static_cast<uint32_t>(like.format % 1000);
    const uint32_t bytes = bits / 8;
    const uint64_t frames = stereo.size() / 2;
    const uint32_t blockAlign = like.channels * bytes;
    std::vector<uint8_t> out;
    out.reserve(44 + frames * blockAlign);
    out.insert(out.end(), {'R', 'I', 'F', 'F'});
    put(out, static_cast<uint32_t>(36 + frames * blockAlign), 4);
    out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put(out, 16, 4);
    put(out, isFloat ? 3 : 1, 2);
    put(out, like.channels, 2);
    put(out, like.sampleRate, 4);
    put(out, like.sampleRate * blockAlign, 4);
    put(out, blockAlign, 2);
    put(out, bits, 2);
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    put(out, static_cast<uint32_t>(frames * blockAlign), 4);
    for (uint64_t n = 0; n < frames; ++n) {
        for (uint32_t c = 0; c < like.channels; ++c) {
            const float v = stereo[2 * n + c];
            if (isFloat && bits == 32) {
                uint32_t u;
                std::memcpy(&u, &v, 4);
                put(out, u, 4);
            } else if (isFloat) {
                const double d = v;
                uint64_t u;
                std::memcpy(&u, &d, 8);
                put(out, static_cast<uint32_t>(u), 4);
                put(out, static_cast<uint32_t>(u >> 32), 4);
            } else {
                const double scale = bits == 16 ? 32768.0 : bits == 24 ? 8388608.0 : 2147483648.0;
                double s = static_cast<double>(v) * scale;
                s = s > scale - 1.0 ? scale - 1.0 : (s < -scale ? -scale : s);
                put(out, static_cast<uint32_t>(static_cast<int64_t>(s >= 0 ? s + 0.5 : s - 0.5)), static_cast<int>(bytes));
            }
        }
    }
    const std::string temporary = temporaryNameFor(path);
    std::FILE* f = std::fopen(temporary.c_str(), "wb");
    if (f == nullptr)
        throw ToolError(path + ": cannot write");
    const bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
    if (std::fclose(f) != 0 || !ok) {
        std::remove(temporary.c_str());
        throw ToolError(path + ": writing failed");
    }
    std::remove(path.c_str());
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        throw ToolError(path + ": cannot replace the file");
    }
}

#endif

} // namespace kelvanetool
