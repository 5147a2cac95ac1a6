/*
 * Opens WAV containers from a file or from memory, checks them and decodes their samples to float.
 * A WavStream constructor runs checkHeader, which reads the RIFF header through bytesAt and walks
 * the chunks into a WavFormat. It then checks that format against WavLimits and keeps the data
 * offset and encoding. After that, read or readChannels decode the frames in pieces through
 * nextBytes, advancing fFramesRead. readWav and readWavBytes build a stream with the reference
 * limits and read it whole into interleaved stereo.
 */
#include "WavReader.hpp"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <algorithm>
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
// User-facing texts carried by WavError; each failure below throws one of them.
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
// walkChunks replaces this tag with the first two bytes of the sub-format, so later checks see
// only 1 or 3.
constexpr uint16_t kFormatExtensible = 0xFFFE;

// Little-endian: bytes 34 12 read as 0x1234.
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
    // The first call, with no buffer, returns the wide length including the terminator.
    // MB_ERR_INVALID_CHARS makes malformed UTF-8 return 0, which is refused here.
    const int wideLength = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8Path.c_str(), -1, nullptr, 0);
    if (wideLength <= 0)
        return nullptr;
    std::wstring widePath(static_cast<size_t>(wideLength), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8Path.c_str(), -1, &widePath[0], wideLength);
    // OPEN_EXISTING never creates a file, and the share flags let other programs keep writing,
    // renaming or deleting it while it is read.
    const HANDLE handle = CreateFileW(widePath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return nullptr;
    // Consoles, NUL, serial ports and pipes are character or pipe handles, not disk files.
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        CloseHandle(handle);
        return nullptr;
    }
    // On success the descriptor owns the handle, so from here on only the descriptor (or the FILE
    // built on it) is closed.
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
    // O_NONBLOCK keeps a FIFO from stalling the open while it waits for a writer; for a regular
    // file it does not change reads.
    const int fd = open(utf8Path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return nullptr;
    struct stat info;
    // fstat checks the descriptor already opened, not the path again.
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
    // Seeks to the end, takes the position as the size and rewinds. The 64-bit calls keep files
    // over 2 GiB from overflowing.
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
    // Reserving first fixes data() at the final allocation before madvise; the resize that follows
    // then touches the pages after the advice is given.
    buffer.reserve(count);
#ifdef __linux__
    const size_t bytes = count * sizeof(T);
    if (bytes >= (size_t(8) << 20)) {
        const uintptr_t page = 2u << 20;
        // Rounds the start up and the end down to 2 MiB, so only whole huge pages inside the
        // buffer are advised. For example, data at 3 MiB with 10 MiB of bytes gives 4 MiB to 12
        // MiB.
        const uintptr_t begin = (reinterpret_cast<uintptr_t>(buffer.data()) + page - 1) & ~(page - 1);
        const uintptr_t end = (reinterpret_cast<uintptr_t>(buffer.data()) + bytes) & ~(page - 1);
        if (end > begin)
            madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    }
#endif
    buffer.resize(count);
}

// A zero blockAlign or a false haveData means the chunk was never seen; checkHeader refuses both.
struct WavFormat {
    uint16_t formatTag = 0;
    uint16_t channels = 0;
    uint32_t sampleRate = 0;
    uint16_t blockAlign = 0;
    uint16_t bitsPerSample = 0;
    bool haveData = false;
    uint64_t dataOffset = 0;
    uint32_t dataSize = 0;
    uint32_t declaredDataSize = 0; // more than dataSize in a file cut short (when that is kept)
};

// 8-bit PCM passes only when the limits allow it; float passes at 32 or 64 bits.
bool isSupportedEncoding(const WavFormat& f, bool eightBit)
{
    if (f.formatTag == kFormatPcm)
        return f.bitsPerSample == 16 || f.bitsPerSample == 24 || f.bitsPerSample == 32 || (eightBit && f.bitsPerSample == 8);
    if (f.formatTag == kFormatFloat)
        return f.bitsPerSample == 32 || f.bitsPerSample == 64;
    return false;
}

// Walks the chunks after the 12-byte RIFF header; `bytesAt(offset, size)` gives `size` bytes of
// the file at `offset`, valid until its next call.
template <class BytesAt>
WavFormat walkChunks(BytesAt&& bytesAt, uint64_t size, bool keepDamaged)
{
    WavFormat format;
    uint64_t header = 12;
    for (;;) {
        const uint8_t* h = bytesAt(header, 8);
        char id[4];
        std::memcpy(id, h, 4);
        uint32_t chunkSize = readU32(h + 4);
        const uint64_t body = header + 8;
        // The walk continues only while next + 8 <= size, and the 44-byte minimum covers the first
        // body at 20, so body never exceeds size and this subtraction cannot wrap.
        if (size - body < chunkSize) {
            // A file cut short: its last chunk runs past the end. Kept, the samples that are
            // there are read; any other chunk cut short ends the walk.
            if (!keepDamaged)
                throw WavError(wav_messages::kTruncated);
            if (std::memcmp(id, "data", 4) != 0)
                break;
            format.declaredDataSize = chunkSize;
            // Clipping the chunk to the bytes present keeps every later bytesAt call inside the
            // file.
            chunkSize = static_cast<uint32_t>(size - body);
        }

        if (std::memcmp(id, "fmt ", 4) == 0 && chunkSize >= 16) {
            // A chunk of 40 bytes or more is the extensible form, whose sub-format begins at
            // offset 24.
            const uint8_t* f = bytesAt(body, chunkSize >= 40 ? 40 : 16);
            format.formatTag = readU16(f + 0);
            format.channels = readU16(f + 2);
            format.sampleRate = readU32(f + 4);
            format.blockAlign = readU16(f + 12);
            format.bitsPerSample = readU16(f + 14);
            if (chunkSize >= 40 && format.formatTag == kFormatExtensible)
                format.formatTag = readU16(f + 24); // first two bytes of the sub-format identifier
        } else if (std::memcmp(id, "data", 4) == 0) {
            format.haveData = true;
            format.dataOffset = body;
            format.dataSize = chunkSize;
            // With several data chunks, the last one wins. The max keeps a declared size larger
            // than the clipped one.
            format.declaredDataSize = std::max(format.declaredDataSize, chunkSize);
        }

        // A chunk of 3 bytes is followed by one pad byte, so the next header is at body + 4.
        const uint64_t next = body + chunkSize + (chunkSize % 2); // chunks are padded to even sizes
        // Stops when no full 8-byte header fits; shorter trailing bytes are ignored.
        if (next + 8 > size)
            break;
        header = next;
    }
    return format;
}

// Unsigned, 128 the zero.
inline double decodePcm8(const uint8_t* p)
{
    // Byte 0 gives -1.0 and byte 255 gives 0.9921875.
    return (static_cast<int>(p[0]) - 128) * (1.0 / 128.0);
}

inline double decodePcm16(const uint8_t* p)
{
    // 0x8000 gives -1.0 and 0x7FFF gives just under 1.0.
    return static_cast<int16_t>(readU16(p)) * (1.0 / 32768.0);
}

inline double decodePcm24(const uint8_t* p)
{
    // Bytes FF FF FF give 0xFFFFFF, which becomes -1 after the sign step, that is -1/8388608.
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
    // memcpy reads the value without needing the bytes to be aligned.
    std::memcpy(&v, p, sizeof(v));
    return v;
}

inline double decodeFloat64(const uint8_t* p)
{
    double v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}

template <bool keepDamaged>
inline float checkedValue(double v)
{
    // 8.0 is about 18 dB above full scale. With keepDamaged the value passes unchecked, including
    // NaN and infinity.
    if (!keepDamaged && (!std::isfinite(v) || std::fabs(v) > 8.0))
        throw WavError(wav_messages::kInvalidValues);
    return static_cast<float>(v);
}

// Frame by frame, left value decoded, tested and stored before the right one. One loop per
// encoding keeps the per-value work to the decoding itself.
template <double (*Decode)(const uint8_t*), bool keepDamaged = false>
void decodeFrames(const uint8_t* frame, uint64_t frames, uint32_t blockAlign, uint32_t rightOffset, float* out)
{
    // Stepping by blockAlign skips any channels past the second. A rightOffset of 0 (mono) stores
    // the one value in both places.
    for (uint64_t n = 0; n < frames; ++n, frame += blockAlign, out += 2) {
        out[0] = checkedValue<keepDamaged>(Decode(frame));
        out[1] = checkedValue<keepDamaged>(Decode(frame + rightOffset));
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

// Every value of `frames` frames of `channels` channels, in order.
template <double (*Decode)(const uint8_t*), bool keepDamaged = true>
void decodeValues(const uint8_t* raw, uint64_t values, uint32_t bytes, float* out)
{
    // Values are packed back to back, because checkHeader requires blockAlign to equal channels
    // times bytes per value.
    for (uint64_t i = 0; i < values; ++i, raw += bytes)
        out[i] = checkedValue<keepDamaged>(Decode(raw));
}

} // namespace

// ---------------------------------------------------------------------------------------------
// WavStream

namespace {

// Bounds the reads during the chunk walk. Sample data goes through raw in pieces instead.
constexpr size_t kWindowBytes = 65536;     // chunk headers are read through a window this large
// For example, 24-bit stereo (blockAlign 6) makes a full piece 393216 bytes of raw.
constexpr uint64_t kPieceFrames = 65536;   // samples are read and decoded this many frames at a time

bool seekTo(std::FILE* f, uint64_t offset)
{
#ifdef _WIN32
    return _fseeki64(f, static_cast<int64_t>(offset), SEEK_SET) == 0;
#else
    return fseeko(f, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

} // namespace

// window serves header reads at windowStart; raw holds one piece of sample bytes and only grows.
struct WavStream::FileData {
    FileHandle handle;
    std::vector<uint8_t> window;
    uint64_t windowStart = 0;
    std::vector<uint8_t> raw;
};

WavStream::WavStream(const std::string& utf8Path, const WavLimits& limits)
{
    FileHandle handle = openForReading(utf8Path);
    if (!handle)
        throw WavError(wav_messages::kCannotOpen);
    const int64_t size = fileSize(handle.get());
    // The size is checked before FileData is allocated, so these throws leak nothing.
    if (size < static_cast<int64_t>(kWavMinimumSize) || static_cast<uint64_t>(size) > limits.maximumSize)
        throw WavError(wav_messages::kSize);
    fFile = new FileData;
    fFile->handle = std::move(handle);
    fSize = static_cast<uint64_t>(size);
    // A throwing constructor runs no destructor, so fFile is deleted here before the error is
    // passed on.
    try {
        checkHeader(limits);
    } catch (...) {
        delete fFile;
        throw;
    }
}

// The bytes are not copied; every read points into them.
WavStream::WavStream(const uint8_t* bytes, size_t size, const WavLimits& limits) : fMemory(bytes), fSize(size)
{
    if (size < kWavMinimumSize || size > limits.maximumSize)
        throw WavError(wav_messages::kSize);
    checkHeader(limits);
}

WavStream::~WavStream()
{
    delete fFile;
}

// `size` bytes at `offset`, which lie within the file.
const uint8_t* WavStream::bytesAt(uint64_t offset, size_t size)
{
    if (fMemory != nullptr)
        return fMemory + offset;
    FileData& file = *fFile;
    // Refills only when the request is not wholly inside the current window, reading up to 64 KiB
    // from offset but never past the file's end.
    if (offset < file.windowStart || offset + size > file.windowStart + file.window.size()) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(kWindowBytes, fSize - offset));
        file.window.resize(want);
        file.windowStart = offset;
        if (!seekTo(file.handle.get(), offset) || std::fread(file.window.data(), 1, want, file.handle.get()) != want) {
            // Emptying the window forces a refill on any later call.
            file.window.clear();
            throw WavError(wav_messages::kTruncated); // the file shrank while it was read
        }
    }
    return file.window.data() + (offset - file.windowStart);
}

void WavStream::checkHeader(const WavLimits& limits)
{
    // Bytes 4 to 7, the RIFF size, are not checked; the real size comes from the file.
    const uint8_t* start = bytesAt(0, 12);
    if (std::memcmp(start, "RIFF", 4) != 0 || std::memcmp(start + 8, "WAVE", 4) != 0)
        throw WavError(wav_messages::kNotWav);

    fKeepDamaged = limits.keepDamaged;
    const WavFormat f = walkChunks([this](uint64_t offset, size_t size) { return bytesAt(offset, size); }, fSize,
                                   limits.keepDamaged);

    // The data must hold whole frames unless damage is kept. A partial last frame is then dropped
    // by the division below.
    const bool whole = f.blockAlign != 0 && (f.dataSize % f.blockAlign == 0 || limits.keepDamaged);
    const bool usable = f.haveData && (f.dataSize != 0 || limits.anyLength) && f.channels >= 1 &&
                        f.channels <= limits.mostChannels && f.sampleRate >= limits.lowestRate &&
                        f.sampleRate <= limits.highestRate && isSupportedEncoding(f, limits.eightBit) &&
                        f.blockAlign == f.channels * f.bitsPerSample / 8 && whole;
    if (!usable)
        throw WavError(wav_messages::kUnsupported);

    const uint64_t frames = f.dataSize / f.blockAlign;
    fDeclaredFrames = std::max<uint64_t>(frames, f.declaredDataSize / f.blockAlign);
    // At 48000 Hz this needs at least 4800 frames (0.1 s), and with the reference 600 s at most
    // 28800000.
    if ((!limits.anyLength && frames < f.sampleRate / 10) || frames > static_cast<uint64_t>(f.sampleRate) * limits.maximumSeconds)
        throw WavError(wav_messages::kDuration);

    fDataOffset = f.dataOffset;
    fSampleRate = f.sampleRate;
    fChannels = f.channels;
    fBlockAlign = f.blockAlign;
    fBitsPerSample = f.bitsPerSample;
    fFloat = f.formatTag == kFormatFloat;
    fFrames = frames;
    if (fFile != nullptr)
        fFile->window = std::vector<uint8_t>(); // not needed past the header
}

const uint8_t* WavStream::nextBytes(uint64_t frames)
{
    // The offset comes from the frames already read and each call seeks to it, so no call depends
    // on where the file was left.
    const uint64_t offset = fDataOffset + fFramesRead * fBlockAlign;
    if (fMemory != nullptr)
        return fMemory + offset;
    std::vector<uint8_t>& buffer = fFile->raw;
    const size_t bytes = static_cast<size_t>(frames * fBlockAlign);
    if (buffer.size() < bytes)
        buffer.resize(bytes);
    // A short read means the file shrank after its size was taken.
    if (!seekTo(fFile->handle.get(), offset) || std::fread(buffer.data(), 1, bytes, fFile->handle.get()) != bytes)
        throw WavError(wav_messages::kTruncated);
    return buffer.data();
}

uint64_t WavStream::read(float* stereo, uint64_t maxFrames)
{
    // Asks past the end are clipped, so this gives 0 once every frame is read.
    const uint64_t frames = std::min(maxFrames, framesLeft());
    const uint32_t rightOffset = fChannels >= 2 ? fBitsPerSample / 8u : 0;
    for (uint64_t done = 0; done < frames;) {
        const uint64_t piece = std::min(frames - done, kPieceFrames);
        const uint8_t* raw = nextBytes(piece);
        float* out = stereo + 2 * done;
        // Float is checked only without keepDamaged; integer PCM takes no check at all.
        if (fFloat && fKeepDamaged) {
            if (fBitsPerSample == 32)
                decodeFrames<decodeFloat32, true>(raw, piece, fBlockAlign, rightOffset, out);
            else
                decodeFrames<decodeFloat64, true>(raw, piece, fBlockAlign, rightOffset, out);
        } else if (fFloat) {
            if (fBitsPerSample == 32)
                decodeFrames<decodeFloat32>(raw, piece, fBlockAlign, rightOffset, out);
            else
                decodeFrames<decodeFloat64>(raw, piece, fBlockAlign, rightOffset, out);
        } else if (fBitsPerSample == 8) {
            decodePcmFrames<decodePcm8>(raw, piece, fBlockAlign, rightOffset, out);
        } else if (fBitsPerSample == 16) {
            decodePcmFrames<decodePcm16>(raw, piece, fBlockAlign, rightOffset, out);
        } else if (fBitsPerSample == 24) {
            decodePcmFrames<decodePcm24>(raw, piece, fBlockAlign, rightOffset, out);
        } else {
            decodePcmFrames<decodePcm32>(raw, piece, fBlockAlign, rightOffset, out);
        }
        // Advances only after a piece decodes, so a throw leaves the position at the start of that
        // piece.
        fFramesRead += piece;
        done += piece;
    }
    return frames;
}

uint64_t WavStream::readChannels(float* frames, uint64_t maxFrames)
{
    const uint64_t count = std::min(maxFrames, framesLeft());
    const uint32_t bytes = fBitsPerSample / 8u;
    for (uint64_t done = 0; done < count;) {
        const uint64_t piece = std::min(count - done, kPieceFrames);
        const uint8_t* raw = nextBytes(piece);
        const uint64_t values = piece * fChannels;
        float* out = frames + done * fChannels;
        // The template argument false turns the value check on; the branches that use the default
        // true skip it.
        if (fFloat && !fKeepDamaged) {
            if (fBitsPerSample == 32)
                decodeValues<decodeFloat32, false>(raw, values, bytes, out);
            else
                decodeValues<decodeFloat64, false>(raw, values, bytes, out);
        } else if (fFloat) {
            if (fBitsPerSample == 32)
                decodeValues<decodeFloat32>(raw, values, bytes, out);
            else
                decodeValues<decodeFloat64>(raw, values, bytes, out);
        } else if (fBitsPerSample == 8) {
            decodeValues<decodePcm8>(raw, values, bytes, out);
        } else if (fBitsPerSample == 16) {
            decodeValues<decodePcm16>(raw, values, bytes, out);
        } else if (fBitsPerSample == 24) {
            decodeValues<decodePcm24>(raw, values, bytes, out);
        } else {
            decodeValues<decodePcm32>(raw, values, bytes, out);
        }
        fFramesRead += piece;
        done += piece;
    }
    return count;
}

// ---------------------------------------------------------------------------------------------
// Whole files

namespace {

WavAudio readAll(WavStream& stream)
{
    WavAudio audio;
    audio.sampleRate = stream.sampleRate();
    audio.channels = stream.channels();
    // Two values per frame whatever the channel count, matching what read writes.
    sizeLargeBuffer(audio.samples, static_cast<size_t>(stream.frames()) * 2);
    // One call decodes every frame; read splits the work into pieces itself.
    stream.read(audio.samples.data(), stream.frames());
    return audio;
}

} // namespace

WavAudio readWavBytes(const uint8_t* bytes, size_t size)
{
    WavStream stream(bytes, size);
    return readAll(stream);
}

WavAudio readWav(const std::string& utf8Path)
{
    WavStream stream(utf8Path);
    return readAll(stream);
}

} // namespace kelvane
