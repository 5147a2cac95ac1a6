#include "WavReader.hpp"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#ifdef __linux__
#include <sys/mman.h>
#endif

namespace kelvane {

namespace wav_messages {
const char* const kCannotOpen = "No se pudo abrir el WAV. Localiza el archivo de nuevo.";
const char* const kSize = "WAV vacio o mayor de 512 MB.";
const char* const kNotWav = "Importa un archivo WAV PCM o float; no MP3.";
const char* const kTruncated = "WAV incompleto o danado.";
const char* const kUnsupported = "WAV no admitido: mono/estereo, 16-96 kHz, PCM 16/24/32 o float.";
const char* const kDuration = "Importa una mezcla entre 0.1 y 600 segundos.";
const char* const kInvalidValues = "El WAV contiene valores invalidos o nivel extremo.";
} // namespace wav_messages

namespace {

constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatFloat = 3;
constexpr uint16_t kFormatExtensible = 0xFFFE;

inline uint16_t readU16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

inline uint32_t readU32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// Opens a regular file for reading, or gives nothing. The path comes with a host's project and
// may name anything: a named pipe would block the open or the read for good, a device would never
// end. So the open never waits, and only a regular file is read; files on network shares are
// regular files too.
FileHandle openForReading(const std::string& utf8Path)
{
#ifdef _WIN32
    const int wideLength = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8Path.c_str(), -1, nullptr, 0);
    if (wideLength <= 0)
        return nullptr;
    std::wstring widePath(static_cast<size_t>(wideLength), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8Path.c_str(), -1, &widePath[0], wideLength);
    const HANDLE handle = CreateFileW(widePath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return nullptr;
    // Consoles, NUL, serial ports and pipes are character or pipe handles, not disk files.
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        CloseHandle(handle);
        return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
        return nullptr;
    }
    std::FILE* file = _fdopen(fd, "rb");
    if (file == nullptr)
        _close(fd);
    return FileHandle(file);
#else
    const int fd = open(utf8Path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return nullptr;
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return nullptr;
    }
    std::FILE* file = fdopen(fd, "rb");
    if (file == nullptr)
        close(fd);
    return FileHandle(file);
#endif
}

// Size of an open file, or -1 when the platform cannot report it.
int64_t fileSize(std::FILE* f)
{
#ifdef _WIN32
    if (_fseeki64(f, 0, SEEK_END) != 0)
        return -1;
    const int64_t size = _ftelli64(f);
    if (_fseeki64(f, 0, SEEK_SET) != 0)
        return -1;
#else
    if (fseeko(f, 0, SEEK_END) != 0)
        return -1;
    const int64_t size = ftello(f);
    if (fseeko(f, 0, SEEK_SET) != 0)
        return -1;
#endif
    return size;
}

// Sizes a large buffer, asking the system for huge pages first where it offers them: a whole
// reference file and its samples are hundreds of megabytes, and touching them page by page
// costs more than decoding them.
template <class T>
void sizeLargeBuffer(std::vector<T>& buffer, size_t count)
{
    buffer.reserve(count);
#ifdef __linux__
    const size_t bytes = count * sizeof(T);
    if (bytes >= (size_t(8) << 20)) {
        const uintptr_t page = 2u << 20;
        const uintptr_t begin = (reinterpret_cast<uintptr_t>(buffer.data()) + page - 1) & ~(page - 1);
        const uintptr_t end = (reinterpret_cast<uintptr_t>(buffer.data()) + bytes) & ~(page - 1);
        if (end > begin)
            madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    }
#endif
    buffer.resize(count);
}

struct WavFormat {
    uint16_t formatTag = 0;
    uint16_t channels = 0;
    uint32_t sampleRate = 0;
    uint16_t blockAlign = 0;
    uint16_t bitsPerSample = 0;
    bool haveData = false;
    uint64_t dataOffset = 0;
    uint32_t dataSize = 0;
};

bool isSupportedEncoding(const WavFormat& f)
{
    if (f.formatTag == kFormatPcm)
        return f.bitsPerSample == 16 || f.bitsPerSample == 24 || f.bitsPerSample == 32;
    if (f.formatTag == kFormatFloat)
        return f.bitsPerSample == 32 || f.bitsPerSample == 64;
    return false;
}

WavFormat walkChunks(const uint8_t* bytes, uint64_t size)
{
    WavFormat format;
    uint64_t header = 12;
    for (;;) {
        const uint8_t* h = bytes + header;
        const uint32_t chunkSize = readU32(h + 4);
        const uint64_t body = header + 8;
        if (size - body < chunkSize)
            throw WavError(wav_messages::kTruncated);

        if (std::memcmp(h, "fmt ", 4) == 0 && chunkSize >= 16) {
            const uint8_t* f = bytes + body;
            format.formatTag = readU16(f + 0);
            format.channels = readU16(f + 2);
            format.sampleRate = readU32(f + 4);
            format.blockAlign = readU16(f + 12);
            format.bitsPerSample = readU16(f + 14);
            if (chunkSize >= 40 && format.formatTag == kFormatExtensible)
                format.formatTag = readU16(f + 24); // first two bytes of the sub-format identifier
        } else if (std::memcmp(h, "data", 4) == 0) {
            format.haveData = true;
            format.dataOffset = body;
            format.dataSize = chunkSize;
        }

        const uint64_t next = body + chunkSize + (chunkSize % 2); // chunks are padded to even sizes
        if (next + 8 > size)
            break;
        header = next;
    }
    return format;
}

inline double decodePcm16(const uint8_t* p)
{
    return static_cast<int16_t>(readU16(p)) * (1.0 / 32768.0);
}

inline double decodePcm24(const uint8_t* p)
{
    int32_t v = static_cast<int32_t>(p[0] | (p[1] << 8) | (p[2] << 16));
    if (v & 0x800000)
        v -= 0x1000000; // the top bit of the third byte is the sign
    return v * (1.0 / 8388608.0);
}

inline double decodePcm32(const uint8_t* p)
{
    return static_cast<int32_t>(readU32(p)) * (1.0 / 2147483648.0);
}

inline double decodeFloat32(const uint8_t* p)
{
    float v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}

inline double decodeFloat64(const uint8_t* p)
{
    double v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}

inline float checkedValue(double v)
{
    if (!std::isfinite(v) || std::fabs(v) > 8.0)
        throw WavError(wav_messages::kInvalidValues);
    return static_cast<float>(v);
}

// Frame by frame, left value decoded, tested and stored before the right one. One loop per
// encoding keeps the per-value work to the decoding itself.
template <double (*Decode)(const uint8_t*)>
void decodeFrames(const uint8_t* frame, uint64_t frames, uint32_t blockAlign, uint32_t rightOffset, float* out)
{
    for (uint64_t n = 0; n < frames; ++n, frame += blockAlign, out += 2) {
        out[0] = checkedValue(Decode(frame));
        out[1] = checkedValue(Decode(frame + rightOffset));
    }
}

// Integer PCM decodes to -1.0 .. 1.0 and can never fail the value test.
template <double (*Decode)(const uint8_t*)>
void decodePcmFrames(const uint8_t* frame, uint64_t frames, uint32_t blockAlign, uint32_t rightOffset, float* out)
{
    for (uint64_t n = 0; n < frames; ++n, frame += blockAlign, out += 2) {
        out[0] = static_cast<float>(Decode(frame));
        out[1] = static_cast<float>(Decode(frame + rightOffset));
    }
}

} // namespace

WavAudio readWavBytes(const uint8_t* bytes, size_t size)
{
    if (size < kWavMinimumSize || size > kWavMaximumSize)
        throw WavError(wav_messages::kSize);
    if (std::memcmp(bytes, "RIFF", 4) != 0 || std::memcmp(bytes + 8, "WAVE", 4) != 0)
        throw WavError(wav_messages::kNotWav);

    const WavFormat f = walkChunks(bytes, size);

    const bool usable = f.haveData && f.dataSize != 0 && (f.channels == 1 || f.channels == 2) &&
                        f.sampleRate >= 16000 && f.sampleRate <= 96000 && isSupportedEncoding(f) &&
                        f.blockAlign == f.channels * f.bitsPerSample / 8 && f.dataSize % f.blockAlign == 0;
    if (!usable)
        throw WavError(wav_messages::kUnsupported);

    const uint64_t frames = f.dataSize / f.blockAlign;
    if (frames < f.sampleRate / 10 || frames > static_cast<uint64_t>(f.sampleRate) * 600)
        throw WavError(wav_messages::kDuration);

    WavAudio audio;
    audio.sampleRate = f.sampleRate;
    audio.channels = f.channels;
    sizeLargeBuffer(audio.samples, static_cast<size_t>(frames) * 2);

    const uint32_t rightOffset = f.channels == 2 ? f.bitsPerSample / 8u : 0;
    const uint8_t* data = bytes + f.dataOffset;
    float* out = audio.samples.data();
    if (f.formatTag == kFormatFloat) {
        if (f.bitsPerSample == 32)
            decodeFrames<decodeFloat32>(data, frames, f.blockAlign, rightOffset, out);
        else
            decodeFrames<decodeFloat64>(data, frames, f.blockAlign, rightOffset, out);
    } else if (f.bitsPerSample == 16) {
        decodePcmFrames<decodePcm16>(data, frames, f.blockAlign, rightOffset, out);
    } else if (f.bitsPerSample == 24) {
        decodePcmFrames<decodePcm24>(data, frames, f.blockAlign, rightOffset, out);
    } else {
        decodePcmFrames<decodePcm32>(data, frames, f.blockAlign, rightOffset, out);
    }
    return audio;
}

WavAudio readWav(const std::string& utf8Path)
{
    std::vector<uint8_t> bytes;
    {
        FileHandle file = openForReading(utf8Path);
        if (!file)
            throw WavError(wav_messages::kCannotOpen);

        const int64_t size = fileSize(file.get());
        if (size < static_cast<int64_t>(kWavMinimumSize) || size > static_cast<int64_t>(kWavMaximumSize))
            throw WavError(wav_messages::kSize);

        sizeLargeBuffer(bytes, static_cast<size_t>(size)); // zero-filled
        const size_t got = std::fread(bytes.data(), 1, bytes.size(), file.get());
        if (got != bytes.size())
            throw WavError(wav_messages::kNotWav);
    }
    return readWavBytes(bytes.data(), bytes.size());
}

} // namespace kelvane
