// Hand-made RIFF/WAVE files for tests: the cases no standard tool writes (bad sizes, missing pad
// bytes, disagreeing fields, exact lengths, extreme values).
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

namespace wavtest {

using Bytes = std::vector<uint8_t>;

inline void putU16(Bytes& b, uint16_t v)
{
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

inline void putU32(Bytes& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

inline void putId(Bytes& b, const char* id)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(id[i]));
}

struct Format {
    uint16_t tag = 1;
    uint16_t channels = 2;
    uint32_t rate = 48000;
    uint16_t bits = 16;
    int blockAlign = -1; // -1: channels x bits / 8
    bool extensible = false;
    uint16_t subFormat = 1;
    uint32_t channelMask = 3; // of an extensible format
};

inline Bytes fmtChunk(const Format& f)
{
    Bytes b;
    putId(b, "fmt ");
    const uint16_t align = static_cast<uint16_t>(f.blockAlign >= 0 ? f.blockAlign : f.channels * f.bits / 8);
    putU32(b, f.extensible ? 40 : 16);
    putU16(b, f.extensible ? 0xFFFE : f.tag);
    putU16(b, f.channels);
    putU32(b, f.rate);
    putU32(b, f.rate * align);
    putU16(b, align);
    putU16(b, f.bits);
    if (f.extensible) {
        putU16(b, 22);     // extension size
        putU16(b, f.bits); // valid bits
        putU32(b, f.channelMask);
        putU16(b, f.subFormat);
        const uint8_t guidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        b.insert(b.end(), guidTail, guidTail + 14);
    }
    return b;
}

inline Bytes chunk(const char* id, const Bytes& body, bool pad = true)
{
    Bytes b;
    putId(b, id);
    putU32(b, static_cast<uint32_t>(body.size()));
    b.insert(b.end(), body.begin(), body.end());
    if (pad && body.size() % 2)
        b.push_back(0);
    return b;
}

inline Bytes riff(const std::vector<Bytes>& chunks)
{
    Bytes b;
    putId(b, "RIFF");
    size_t size = 4;
    for (const Bytes& c : chunks)
        size += c.size();
    putU32(b, static_cast<uint32_t>(size));
    putId(b, "WAVE");
    for (const Bytes& c : chunks)
        b.insert(b.end(), c.begin(), c.end());
    return b;
}

inline Bytes pcm16(const std::vector<int16_t>& values)
{
    Bytes b;
    for (int16_t v : values)
        putU16(b, static_cast<uint16_t>(v));
    return b;
}

inline Bytes float32(const std::vector<float>& values)
{
    Bytes b(values.size() * 4);
    std::memcpy(b.data(), values.data(), b.size());
    return b;
}

inline Bytes float64(const std::vector<double>& values)
{
    Bytes b(values.size() * 8);
    std::memcpy(b.data(), values.data(), b.size());
    return b;
}

// A plain file of `frames` frames of 16-bit silence-free PCM.
inline Bytes simplePcm16(uint32_t rate, uint16_t channels, uint32_t frames, int16_t value = 1000)
{
    Format f;
    f.rate = rate;
    f.channels = channels;
    return riff({fmtChunk(f), chunk("data", pcm16(std::vector<int16_t>(static_cast<size_t>(frames) * channels, value)))});
}

// Writes bytes to a file named by a UTF-8 path (through the wide API on Windows).
inline bool writeFile(const std::string& utf8Path, const Bytes& bytes)
{
#ifdef _WIN32
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8Path.c_str(), -1, nullptr, 0);
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8Path.c_str(), -1, &wide[0], length);
    FILE* f = _wfopen(wide.c_str(), L"wb");
#else
    FILE* f = std::fopen(utf8Path.c_str(), "wb");
#endif
    if (f == nullptr)
        return false;
    const bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

// A long stereo 64-bit float file of white noise (peak `level` / 2), written a second at a time
// straight to disk: large references without holding them in memory.
inline bool writeFloat64Noise(const std::string& path, uint32_t rate, uint32_t seconds, double level, uint32_t seed)
{
    Format f;
    f.tag = 3;
    f.bits = 64;
    f.rate = rate;
    Bytes header = riff({fmtChunk(f), chunk("data", {})});
    const uint32_t dataSize = rate * seconds * 16;
    const uint32_t riffSize = static_cast<uint32_t>(header.size() - 8) + dataSize;
    for (int i = 0; i < 4; ++i) {
        header[header.size() - 4 + i] = static_cast<uint8_t>(dataSize >> (8 * i));
        header[4 + i] = static_cast<uint8_t>(riffSize >> (8 * i));
    }
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr)
        return false;
    bool ok = std::fwrite(header.data(), 1, header.size(), out) == header.size();
    std::vector<double> second(2 * static_cast<size_t>(rate));
    uint32_t noise = seed;
    for (uint32_t s = 0; s < seconds && ok; ++s) {
        for (double& v : second) {
            noise = noise * 1664525u + 1013904223u;
            v = level * (static_cast<double>(noise) / 4294967296.0 - 0.5);
        }
        ok = std::fwrite(second.data(), sizeof(double), second.size(), out) == second.size();
    }
    return std::fclose(out) == 0 && ok;
}

} // namespace wavtest
