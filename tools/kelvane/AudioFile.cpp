#include "AudioFile.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#ifdef KELVANE_HAVE_SNDFILE
#include <sndfile.h>
#else
#include "wav/WavReader.hpp"
#endif

namespace kelvanetool {

namespace {

// A temporary file's name beside `path`: hidden, and unique within the process and the folder.
std::string temporaryNameFor(const std::string& path, unsigned attempt)
{
    static std::atomic<unsigned> counter{0};
    const size_t slash = path.find_last_of("/\\");
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
#ifdef _WIN32
    const unsigned long pid = GetCurrentProcessId();
#else
    const unsigned long pid = static_cast<unsigned long>(getpid());
#endif
    return folder + "." + name + ".kelvane-" + std::to_string(pid) + "-" + std::to_string(counter.fetch_add(1)) + "-" +
           std::to_string(attempt) + ".part";
}

#ifdef _WIN32
std::wstring widen(const std::string& utf8)
{
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
    if (length <= 0)
        return std::wstring();
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, &wide[0], length);
    wide.resize(static_cast<size_t>(length - 1));
    return wide;
}

// A new file that did not exist before, open for writing; null when the name is taken.
std::FILE* createNew(const std::string& path)
{
    const HANDLE handle = CreateFileW(widen(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return nullptr;
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
        return nullptr;
    }
    std::FILE* file = _fdopen(fd, "wb");
    if (file == nullptr)
        _close(fd);
    return file;
}

bool placeFile(const std::string& temporary, const std::string& path, bool replace)
{
    return MoveFileExW(widen(temporary).c_str(), widen(path).c_str(), replace ? MOVEFILE_REPLACE_EXISTING : 0) != 0;
}

void removeFile(const std::string& path)
{
    DeleteFileW(widen(path).c_str());
}
#else
// A new file that did not exist before (mode 0666 less the umask), as a descriptor; -1 when the
// name is taken or the folder cannot take it.
int createNew(const std::string& path)
{
    return open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}

// Puts the finished temporary file at `path`: a rename replaces atomically; without replacing,
// the rename refuses an existing target (or, where the file system cannot say so, a hard link does).
bool placeFile(const std::string& temporary, const std::string& path, bool replace)
{
    if (replace)
        return std::rename(temporary.c_str(), path.c_str()) == 0;
    if (renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    if (link(temporary.c_str(), path.c_str()) != 0)
        return false;
    unlink(temporary.c_str());
    return true;
}

void removeFile(const std::string& path)
{
    std::remove(path.c_str());
}
#endif

// Values that are no numbers are read as silence, as the plug-in's analysis and chain take them;
// gives how many there were (a mono file's copy in the right place not counted).
uint64_t silenceNonFinite(float* stereo, uint64_t frames, uint32_t channels)
{
    uint64_t count = 0;
    for (uint64_t n = 0; n < frames; ++n) {
        for (uint32_t c = 0; c < 2; ++c) {
            float& v = stereo[2 * n + c];
            if (!std::isfinite(v)) {
                count += c < channels;
                v = 0.0f;
            }
        }
    }
    return count;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Files

std::FILE* openUtf8(const std::string& path, const char* mode)
{
#ifdef _WIN32
    return _wfopen(widen(path).c_str(), widen(mode).c_str());
#else
    return std::fopen(path.c_str(), mode);
#endif
}

bool fileExists(const std::string& path)
{
#ifdef _WIN32
    return GetFileAttributesW(widen(path).c_str()) != INVALID_FILE_ATTRIBUTES;
#else
    struct stat info;
    return stat(path.c_str(), &info) == 0;
#endif
}

bool isFolder(const std::string& path)
{
#ifdef _WIN32
    const DWORD attributes = GetFileAttributesW(widen(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
#else
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
#endif
}

bool sameFile(const std::string& a, const std::string& b)
{
#ifdef _WIN32
    BY_HANDLE_FILE_INFORMATION infos[2];
    const std::string* paths[2] = {&a, &b};
    for (int i = 0; i < 2; ++i) {
        const HANDLE h = CreateFileW(widen(*paths[i]).c_str(), FILE_READ_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (h == INVALID_HANDLE_VALUE)
            return false;
        const BOOL ok = GetFileInformationByHandle(h, &infos[i]);
        CloseHandle(h);
        if (!ok)
            return false;
    }
    return infos[0].dwVolumeSerialNumber == infos[1].dwVolumeSerialNumber &&
           infos[0].nFileIndexHigh == infos[1].nFileIndexHigh && infos[0].nFileIndexLow == infos[1].nFileIndexLow;
#else
    struct stat sa, sb;
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
#endif
}

InputFile::InputFile(const std::string& path) : fFile(openUtf8(path, "rb"))
{
    if (fFile == nullptr)
        throw ToolError(path + ": cannot read: " + std::strerror(errno));
#ifdef _WIN32
    if (_fseeki64(fFile, 0, SEEK_END) == 0)
        fSize = static_cast<uint64_t>(_ftelli64(fFile));
#else
    if (fseeko(fFile, 0, SEEK_END) == 0)
        fSize = static_cast<uint64_t>(ftello(fFile));
#endif
}

InputFile::~InputFile()
{
    std::fclose(fFile);
}

bool InputFile::readAt(uint64_t offset, void* into, size_t bytes)
{
    if (offset > fSize || bytes > fSize - offset)
        return false;
#ifdef _WIN32
    if (_fseeki64(fFile, static_cast<int64_t>(offset), SEEK_SET) != 0)
        return false;
#else
    if (fseeko(fFile, static_cast<off_t>(offset), SEEK_SET) != 0)
        return false;
#endif
    return std::fread(into, 1, bytes, fFile) == bytes;
}

uint64_t AudioReader::passed(float* stereo, uint64_t frames)
{
    const uint64_t nonFinite = silenceNonFinite(stereo, frames, fFormat.channels);
    if (fFramesRead + frames > fFurthestFrame) {
        if (fFramesRead >= fFurthestFrame)
            fDamage.nonFiniteSamples += nonFinite;
        fFurthestFrame = fFramesRead + frames;
    }
    fFramesRead += frames;
    return frames;
}

// ---------------------------------------------------------------------------------------------
// The output file

OutputFile::OutputFile(const std::string& path, bool replaceExisting) : fPath(path), fReplace(replaceExisting)
{
    if (!replaceExisting && fileExists(path))
        throw ToolError(path + ": exists (use --force to replace it)");
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        fTemporary = temporaryNameFor(path, attempt);
#ifdef _WIN32
        fStream = createNew(fTemporary);
        if (fStream != nullptr)
            return;
        if (GetLastError() != ERROR_FILE_EXISTS)
            break;
#else
        fDescriptor = createNew(fTemporary);
        if (fDescriptor >= 0)
            return;
        if (errno != EEXIST)
            break;
#endif
    }
    fTemporary.clear();
#ifdef _WIN32
    throw ToolError(path + ": cannot write");
#else
    throw ToolError(path + ": cannot write: " + std::strerror(errno));
#endif
}

OutputFile::~OutputFile()
{
#ifdef _WIN32
    if (fStream != nullptr)
        std::fclose(fStream);
#else
    if (fDescriptor >= 0)
        close(fDescriptor);
#endif
    if (!fCommitted && !fTemporary.empty())
        removeFile(fTemporary);
}

std::FILE* OutputFile::takeStream()
{
#ifdef _WIN32
    std::FILE* stream = fStream;
    fStream = nullptr;
    return stream;
#else
    std::FILE* stream = fdopen(fDescriptor, "wb");
    if (stream != nullptr)
        fDescriptor = -1;
    return stream;
#endif
}

#ifndef _WIN32
int OutputFile::takeDescriptor()
{
    const int descriptor = fDescriptor;
    fDescriptor = -1;
    return descriptor;
}
#endif

void OutputFile::commit()
{
    if (placeFile(fTemporary, fPath, fReplace)) {
        fCommitted = true;
        return;
    }
    if (!fReplace && fileExists(fPath))
        throw ToolError(fPath + ": exists (use --force to replace it)");
    throw ToolError(fPath + ": cannot replace the file");
}

void writeNewFile(const std::string& path, const std::string& bytes, bool replace)
{
    OutputFile file(path, replace);
    std::FILE* stream = file.takeStream();
    bool written = stream != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), stream) == bytes.size();
    if (stream != nullptr && std::fclose(stream) != 0)
        written = false;
    if (!written)
        throw ToolError(path + ": writing failed");
    file.commit();
}

// ---------------------------------------------------------------------------------------------
// The tool's own WAV writer: a RIFF header, a fmt chunk, the carried chunks byte for byte (each
// padded to an even size, as RIFF wants), then the samples. libsndfile's chunk writing pads a
// chunk to four bytes and counts the padding in its size, which leaves a LIST chunk that its own
// reader can no longer parse; so WAV files are written here, on every system.

namespace {

void put(uint8_t* b, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        b[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The loudness fields of a bext (its version 2): integrated loudness, loudness range, maximum
// true peak, maximum momentary and short-term loudness, each in hundredths, as signed 16 bits.
void writeBextLoudness(uint8_t* bext, const OutputFigures& f)
{
    auto hundredths = [](double v) {
        const double h = std::round(v * 100.0);
        return static_cast<uint32_t>(static_cast<int32_t>(std::max(-32767.0, std::min(32767.0, h))));
    };
    const uint32_t version = static_cast<uint32_t>(bext[kBextVersionOffset] | bext[kBextVersionOffset + 1] << 8);
    if (version < 2)
        put(bext + kBextVersionOffset, 2, 2);
    const double loudest = -99.0; // where no window was full
    put(bext + kBextLoudnessOffset, hundredths(f.integratedLufs), 2);
    put(bext + kBextLoudnessOffset + 2, hundredths(f.windows.rangeLu), 2);
    put(bext + kBextLoudnessOffset + 4, hundredths(f.truePeakDbtp), 2);
    put(bext + kBextLoudnessOffset + 6, hundredths(f.windows.maxMomentary.measured ? f.windows.maxMomentary.lufs : loudest), 2);
    put(bext + kBextLoudnessOffset + 8, hundredths(f.windows.maxShortTerm.measured ? f.windows.maxShortTerm.lufs : loudest), 2);
}

struct RiffSink {
    std::FILE* file = nullptr;
    std::string path;
    uint32_t sampleRate = 0, channels = 0;
    bool isFloat = false;
    uint32_t bits = 0;        // of a sample as stored: 8 to 32 for PCM, 32 or 64 for float
    std::vector<uint8_t> header;
    size_t factOffset = 0;    // where a float file's frame count goes; 0: no fact chunk
    size_t bextOffset = 0;    // where the bext's contents start in the header; 0: no bext
    bool haveLoudness = false;
    OutputFigures loudness;
    uint64_t dataBytes = 0;
    std::vector<uint8_t> buffer;

    ~RiffSink()
    {
        if (file != nullptr)
            std::fclose(file);
    }

    void start(std::vector<Chunk> chunks, const std::string& historyLine, bool addBext, WriteReport& report)
    {
        const bool haveBext = std::any_of(chunks.begin(), chunks.end(), [](const Chunk& c) { return c.id == "bext"; });
        if (addBext && !haveBext)
            chunks.insert(chunks.begin(), Chunk{"bext", newBroadcastExtension(historyLine)});
        // The header's place is kept, and filled in once the length is known.
        header.assign(12 + 8 + 16, 0);
        if (isFloat) { // a non-PCM encoding declares its length in frames
            const uint8_t fact[8] = {'f', 'a', 'c', 't', 4, 0, 0, 0};
            header.insert(header.end(), fact, fact + 8);
            factOffset = header.size();
            header.resize(header.size() + 4);
        }
        for (const Chunk& c : chunks) {
            std::vector<uint8_t> data = c.data;
            const bool created = addBext && !haveBext && c.id == "bext";
            if (c.id == "bext" && !historyLine.empty() && !created)
                data = withCodingHistoryLine(c.data, historyLine);
            if (data.size() > 0xFFFF0000u) {
                report.leftOut.push_back(c.id);
                continue;
            }
            uint8_t h[8];
            std::memcpy(h, c.id.data(), 4);
            put(h + 4, static_cast<uint32_t>(data.size()), 4);
            header.insert(header.end(), h, h + 8);
            if (c.id == "bext" && bextOffset == 0 && data.size() >= kBextFixedSize)
                bextOffset = header.size();
            header.insert(header.end(), data.begin(), data.end());
            if (data.size() % 2 != 0)
                header.push_back(0);
            report.carried.push_back(c.id);
        }
        header.resize(header.size() + 8); // the data chunk's own header
        if (std::fwrite(header.data(), 1, header.size(), file) != header.size())
            throw ToolError(path + ": writing failed: " + std::strerror(errno));
    }

    // Samples already in their final form: left-justified 32-bit integers, or floats.
    void write(const int32_t* integers, const float* floats, uint64_t values)
    {
        const uint32_t bytes = bits / 8;
        buffer.resize(static_cast<size_t>(values) * bytes);
        uint8_t* p = buffer.data();
        for (uint64_t i = 0; i < values; ++i, p += bytes) {
            if (isFloat && bits == 32) {
                std::memcpy(p, &floats[i], 4);
            } else if (isFloat) {
                const double d = floats[i];
                std::memcpy(p, &d, 8);
            } else if (bits == 8) {
                p[0] = static_cast<uint8_t>((static_cast<uint32_t>(integers[i]) >> 24) ^ 0x80u); // unsigned in WAV
            } else {
                put(p, static_cast<uint32_t>(integers[i]) >> (32 - bits), static_cast<int>(bytes));
            }
        }
        if (std::fwrite(buffer.data(), 1, buffer.size(), file) != buffer.size())
            throw ToolError(path + ": writing failed: " + std::strerror(errno));
        dataBytes += buffer.size();
    }

    void finish()
    {
        const uint32_t blockAlign = channels * bits / 8;
        const uint64_t riffBytes = header.size() - 8 + dataBytes + dataBytes % 2;
        if (riffBytes > 0xFFFFFFFFull)
            throw ToolError(path + ": too long for a WAV file");
        if (dataBytes % 2 != 0 && std::fputc(0, file) == EOF) // chunks are padded to even sizes
            throw ToolError(path + ": writing failed: " + std::strerror(errno));
        uint8_t* h = header.data();
        std::memcpy(h, "RIFF", 4);
        put(h + 4, static_cast<uint32_t>(riffBytes), 4);
        std::memcpy(h + 8, "WAVEfmt ", 8);
        put(h + 16, 16, 4);
        put(h + 20, isFloat ? 3 : 1, 2);
        put(h + 22, channels, 2);
        put(h + 24, sampleRate, 4);
        put(h + 28, sampleRate * blockAlign, 4);
        put(h + 32, blockAlign, 2);
        put(h + 34, bits, 2);
        if (factOffset != 0)
            put(h + factOffset, static_cast<uint32_t>(dataBytes / blockAlign), 4);
        if (bextOffset != 0 && haveLoudness)
            writeBextLoudness(h + bextOffset, loudness);
        std::memcpy(h + header.size() - 8, "data", 4);
        put(h + header.size() - 4, static_cast<uint32_t>(dataBytes), 4);
        const bool written = std::fseek(file, 0, SEEK_SET) == 0 && std::fwrite(h, 1, header.size(), file) == header.size();
        const int closed = std::fclose(file);
        file = nullptr;
        if (!written || closed != 0)
            throw ToolError(path + ": writing failed");
    }
};

} // namespace

#ifdef KELVANE_HAVE_SNDFILE

// ---------------------------------------------------------------------------------------------
// Reading with libsndfile

bool canReadOtherFormats()
{
    return true;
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

// The width of an integer PCM encoding, 0 for any other.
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

// The bits of a sample as a WAV file stores it: what the tool's own writer writes.
uint32_t storedBits(int format)
{
    if ((format & SF_FORMAT_SUBMASK) == SF_FORMAT_DOUBLE)
        return 64;
    return isFloatEncoding(format) ? 32 : pcmBits(format);
}

// A WAV of an encoding the tool's own writer writes (any PCM width, 32- or 64-bit float).
bool ownWav(int format)
{
    const int container = format & SF_FORMAT_TYPEMASK;
    return (container == SF_FORMAT_WAV || container == SF_FORMAT_WAVEX) && storedBits(format) != 0 &&
           (format & SF_FORMAT_SUBMASK) != SF_FORMAT_PCM_S8;
}

// The frames a WAV or AIFF header declares, from the length of its sample chunk; 0 where it
// cannot say (other containers, or a length left open by a writer that never finished).
uint64_t declaredFrames(SNDFILE* file, int format, uint32_t channels)
{
    const uint32_t bits = storedBits(format);
    const int container = format & SF_FORMAT_TYPEMASK;
    const bool aiff = container == SF_FORMAT_AIFF;
    if (bits == 0 || !(container == SF_FORMAT_WAV || container == SF_FORMAT_WAVEX || aiff))
        return 0;
    SF_CHUNK_INFO wanted;
    std::memset(&wanted, 0, sizeof(wanted));
    std::snprintf(wanted.id, sizeof(wanted.id), "%s", aiff ? "SSND" : "data");
    wanted.id_size = 4;
    SF_CHUNK_ITERATOR* it = sf_get_chunk_iterator(file, &wanted);
    if (it == nullptr)
        return 0;
    SF_CHUNK_INFO info;
    std::memset(&info, 0, sizeof(info));
    const bool sized = sf_get_chunk_size(it, &info) == SF_ERR_NO_ERROR;
    // libsndfile keeps one iterator per file, and a search leaves its chunk name in it: run it to
    // its end, which clears it for the next walk over every chunk.
    while (it != nullptr)
        it = sf_next_chunk_iterator(it);
    if (!sized)
        return 0;
    uint64_t bytes = info.datalen;
    if (bytes == 0xFFFFFFFFu || bytes == 0)
        return 0;
    if (aiff)
        bytes = bytes >= 8 ? bytes - 8 : 0; // its offset and block size come first
    return bytes / (channels * bits / 8);
}

} // namespace

struct AudioReader::Source {
    SNDFILE* file = nullptr;
    std::vector<float> native;
    ~Source()
    {
        if (file != nullptr)
            sf_close(file);
    }
};

AudioReader::AudioReader(const std::string& path) : fPath(path), fSource(new Source)
{
    SF_INFO info;
    std::memset(&info, 0, sizeof(info));
    fSource->file = sf_open(path.c_str(), SFM_READ, &info);
    if (fSource->file == nullptr)
        throw ToolError(path + ": cannot read: " + sf_strerror(nullptr));
    fFormat.sampleRate = static_cast<uint32_t>(info.samplerate > 0 ? info.samplerate : 0);
    fFormat.channels = static_cast<uint32_t>(info.channels);
    fFormat.frames = info.frames > 0 ? static_cast<uint64_t>(info.frames) : 0;
    fFormat.format = info.format;
    fFormat.formatName = describe(info.format);
    fFormat.bits = pcmBits(info.format);
    fFormat.isFloat = isFloatEncoding(info.format);
    checkChannels(fFormat.channels, path);
    if (fFormat.sampleRate == 0)
        throw ToolError(path + ": no sample rate");
    fFormat.declaredFrames = std::max(fFormat.frames, declaredFrames(fSource->file, info.format, fFormat.channels));
    fDamage.missingFrames = fFormat.declaredFrames - fFormat.frames;
}

AudioReader::~AudioReader() = default;

uint64_t AudioReader::read(float* stereo, uint64_t maxFrames)
{
    const uint64_t want = std::min(maxFrames, fFormat.frames - fFramesRead);
    if (want == 0)
        return 0;
    const uint32_t channels = fFormat.channels;
    std::vector<float>& native = fSource->native;
    if (native.size() < want * channels)
        native.resize(want * channels);
    const sf_count_t read = sf_readf_float(fSource->file, native.data(), static_cast<sf_count_t>(want));
    const uint64_t got = read > 0 ? static_cast<uint64_t>(read) : 0;
    if (got < want) {
        // The samples end before the stream said: what is there is all there is.
        fDamage.missingFrames += fFormat.frames - (fFramesRead + got);
        fFormat.frames = fFramesRead + got;
    }
    for (uint64_t n = 0; n < got; ++n) {
        stereo[2 * n] = native[n * channels];
        stereo[2 * n + 1] = native[n * channels + (channels == 2 ? 1 : 0)];
    }
    return passed(stereo, got);
}

void AudioReader::rewind()
{
    if (sf_seek(fSource->file, 0, SEEK_SET) != 0)
        throw ToolError(fPath + ": cannot read it again from the start");
    fFramesRead = 0;
}

FileMetadata AudioReader::metadata()
{
    FileMetadata m;
    SNDFILE* file = fSource->file;
    bool chunked = false;
    for (SF_CHUNK_ITERATOR* it = sf_get_chunk_iterator(file, nullptr); it != nullptr; it = sf_next_chunk_iterator(it)) {
        SF_CHUNK_INFO info;
        std::memset(&info, 0, sizeof(info));
        if (sf_get_chunk_size(it, &info) != SF_ERR_NO_ERROR)
            continue;
        chunked = true;
        // The chunk's name comes with its data only: asked for none of it first.
        SF_CHUNK_INFO named;
        std::memset(&named, 0, sizeof(named));
        uint8_t none = 0;
        named.data = &none;
        if (sf_get_chunk_data(it, &named) != SF_ERR_NO_ERROR)
            continue;
        const std::string id(named.id, std::min<size_t>(named.id_size, 4));
        if (id.size() != 4 || isAudioChunk(id))
            continue;
        Chunk c;
        c.id = id;
        c.data.resize(info.datalen);
        info.data = c.data.data();
        if (info.datalen > 0 && sf_get_chunk_data(it, &info) != SF_ERR_NO_ERROR)
            throw ToolError(fPath + ": cannot read its " + id + " chunk");
        m.chunks.push_back(std::move(c));
    }
    // Containers without chunks keep their texts in fields of their own (FLAC and Ogg comments).
    if (!chunked) {
        for (int field = SF_STR_FIRST; field <= SF_STR_LAST; ++field) {
            const char* text = sf_get_string(file, field);
            if (text != nullptr && text[0] != '\0')
                m.strings.emplace_back(field, text);
        }
    }
    return m;
}

namespace {

// Containers other than WAV (AIFF, FLAC, Ogg, ...) are written by libsndfile.
struct SndfileSink {
    SNDFILE* file = nullptr;
    std::string path;
    ~SndfileSink()
    {
        if (file != nullptr)
            sf_close(file);
    }
    void write(const int32_t* integers, const float* floats, uint64_t frames)
    {
        const sf_count_t written = integers != nullptr ? sf_writef_int(file, integers, static_cast<sf_count_t>(frames))
                                                       : sf_writef_float(file, floats, static_cast<sf_count_t>(frames));
        if (written != static_cast<sf_count_t>(frames))
            throw ToolError(path + ": writing failed: " + sf_strerror(file));
    }
    void finish()
    {
        const int closed = sf_close(file);
        file = nullptr;
        if (closed != 0)
            throw ToolError(path + ": writing failed");
    }
};

} // namespace

struct AudioWriter::Sink {
    std::unique_ptr<RiffSink> riff;
    std::unique_ptr<SndfileSink> sndfile;
    std::vector<int32_t> integers;
    std::vector<float> floats;
};

namespace {

int encodingFor(int inputFormat, SampleEncoding encoding)
{
    const int container = inputFormat & SF_FORMAT_TYPEMASK;
    switch (encoding) {
    case SampleEncoding::Pcm16: return container | SF_FORMAT_PCM_16;
    case SampleEncoding::Pcm24: return container | SF_FORMAT_PCM_24;
    case SampleEncoding::Float: return container | SF_FORMAT_FLOAT;
    case SampleEncoding::Same: break;
    }
    return inputFormat;
}

std::string encodingName(int format)
{
    const std::string full = describe(format);
    const size_t comma = full.find(", ");
    return comma == std::string::npos ? full : full.substr(comma + 2);
}

} // namespace

AudioWriter::AudioWriter(const std::string& path, const AudioFormat& like, const WriteSettings& settings,
                         const FileMetadata& metadata, bool replaceExisting)
    : fPath(path), fFormat(like), fOutput(path, replaceExisting), fSink(new Sink)
{
    SF_INFO info;
    std::memset(&info, 0, sizeof(info));
    info.samplerate = static_cast<int>(like.sampleRate);
    info.channels = static_cast<int>(like.channels);
    info.format = encodingFor(like.format, settings.encoding);
    if (!sf_format_check(&info))
        throw ToolError(path + ": " + describe(like.format).substr(0, describe(like.format).find(", ")) +
                        " files cannot hold " + encodingName(info.format) + " samples");
    fFormat.format = info.format;
    fFormat.bits = pcmBits(info.format);
    fFormat.isFloat = isFloatEncoding(info.format);
    const uint32_t bits = storedBits(info.format);
    const std::string historyLine = settings.historyText.empty() ? ""
        : codingHistoryLine(like.sampleRate, bits != 0 ? bits : 16, fFormat.isFloat, like.channels, settings.historyText);

    if (ownWav(info.format)) {
        std::unique_ptr<RiffSink> riff(new RiffSink);
        riff->file = fOutput.takeStream();
        if (riff->file == nullptr)
            throw ToolError(path + ": cannot write: " + std::strerror(errno));
        riff->path = path;
        riff->sampleRate = like.sampleRate;
        riff->channels = like.channels;
        riff->isFloat = fFormat.isFloat;
        riff->bits = bits;
        fReport.formatName = describe(SF_FORMAT_WAV | (info.format & SF_FORMAT_SUBMASK));
        fSink->riff = std::move(riff);
        fSink->riff->start(metadata.chunks, historyLine, settings.addBext, fReport);
    } else {
        const int descriptor = fOutput.takeDescriptor();
        std::unique_ptr<SndfileSink> sndfile(new SndfileSink);
        sndfile->path = path;
        sndfile->file = sf_open_fd(descriptor, SFM_WRITE, &info, SF_TRUE);
        if (sndfile->file == nullptr) {
            const std::string reason = sf_strerror(nullptr);
            close(descriptor);
            throw ToolError(path + ": cannot write: " + reason);
        }
        fReport.formatName = describe(info.format);
        sf_command(sndfile->file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
        // Other containers' chunks (AIFF's texts, comments and markers) through libsndfile's own
        // chunk interface, the bext-like history having no place there.
        for (const Chunk& c : metadata.chunks) {
            SF_CHUNK_INFO chunk;
            std::memset(&chunk, 0, sizeof(chunk));
            std::snprintf(chunk.id, sizeof(chunk.id), "%s", c.id.c_str());
            chunk.id_size = 4;
            chunk.datalen = static_cast<unsigned>(c.data.size());
            chunk.data = const_cast<uint8_t*>(c.data.data());
            if (sf_set_chunk(sndfile->file, &chunk) == SF_ERR_NO_ERROR)
                fReport.carried.push_back(c.id);
            else
                fReport.leftOut.push_back(c.id);
        }
        for (const auto& s : metadata.strings) {
            const bool ok = sf_set_string(sndfile->file, s.first, s.second.c_str()) == SF_ERR_NO_ERROR;
            std::vector<std::string>& list = ok ? fReport.carried : fReport.leftOut;
            if (std::find(list.begin(), list.end(), "texts") == list.end())
                list.push_back("texts");
        }
        fSink->sndfile = std::move(sndfile);
    }
    fReport.bits = fFormat.bits;
    fReport.isFloat = fFormat.isFloat;
    // Integer PCM is quantised here (dither, clipping counted); other encodings (compressed or
    // companded) get floats, limited to full scale.
    fQuantise = fFormat.bits != 0;
    fQuantiser = makeQuantiser(fQuantise ? fFormat.bits : 16, settings.dither);
    fReport.dithered = fQuantise && fQuantiser.dither;
}

#else

// ---------------------------------------------------------------------------------------------
// Reading WAV files through the plug-in's reader

bool canReadOtherFormats()
{
    return false;
}

namespace {

// The tool reads files of any length, unlike a plug-in's reference, and reads what a damaged one
// holds instead of refusing it.
constexpr kelvane::WavLimits kToolLimits{~uint64_t(0), uint64_t(1) << 32, true};

// The Windows tool's own codes for an encoding: 1000 and over float, else the PCM width.
int encodingCode(bool isFloat, uint32_t bits)
{
    return (isFloat ? 1000 : 0) + static_cast<int>(bits);
}

std::string encodingName(int code)
{
    return std::string("WAV ") + (code >= 1000 ? "float " : "PCM ") + std::to_string(code % 1000);
}

} // namespace

struct AudioReader::Source {
    std::unique_ptr<kelvane::WavStream> stream;
};

AudioReader::AudioReader(const std::string& path) : fPath(path), fSource(new Source)
{
    try {
        fSource->stream.reset(new kelvane::WavStream(path, kToolLimits));
    } catch (const kelvane::WavError& e) {
        throw ToolError(path + ": " + e.what());
    }
    const kelvane::WavStream& s = *fSource->stream;
    fFormat.sampleRate = s.sampleRate();
    fFormat.channels = s.channels();
    fFormat.frames = s.frames();
    fFormat.declaredFrames = s.declaredFrames();
    fFormat.isFloat = s.isFloat();
    fFormat.bits = s.isFloat() ? 0 : s.bitsPerSample();
    fFormat.format = encodingCode(s.isFloat(), s.bitsPerSample());
    fFormat.formatName = encodingName(fFormat.format);
    fDamage.missingFrames = fFormat.declaredFrames - fFormat.frames;
}

AudioReader::~AudioReader() = default;

uint64_t AudioReader::read(float* stereo, uint64_t maxFrames)
{
    uint64_t got = 0;
    try {
        got = fSource->stream->read(stereo, maxFrames);
    } catch (const kelvane::WavError& e) {
        throw ToolError(fPath + ": " + e.what());
    }
    return passed(stereo, got);
}

void AudioReader::rewind()
{
    try {
        fSource->stream.reset(new kelvane::WavStream(fPath, kToolLimits));
    } catch (const kelvane::WavError& e) {
        throw ToolError(fPath + ": " + e.what());
    }
    fFramesRead = 0;
}

FileMetadata AudioReader::metadata()
{
    FileMetadata m;
    m.chunks = readRiffChunks(fPath);
    return m;
}

struct AudioWriter::Sink {
    std::unique_ptr<RiffSink> riff;
    std::vector<int32_t> integers;
    std::vector<float> floats;
};

AudioWriter::AudioWriter(const std::string& path, const AudioFormat& like, const WriteSettings& settings,
                         const FileMetadata& metadata, bool replaceExisting)
    : fPath(path), fFormat(like), fOutput(path, replaceExisting), fSink(new Sink)
{
    uint32_t stored = like.isFloat ? static_cast<uint32_t>(like.format % 1000) : like.bits;
    switch (settings.encoding) {
    case SampleEncoding::Pcm16: fFormat.isFloat = false; fFormat.bits = stored = 16; break;
    case SampleEncoding::Pcm24: fFormat.isFloat = false; fFormat.bits = stored = 24; break;
    case SampleEncoding::Float: fFormat.isFloat = true; fFormat.bits = 0; stored = 32; break;
    case SampleEncoding::Same: break;
    }
    fFormat.format = encodingCode(fFormat.isFloat, stored);
    fReport.formatName = encodingName(fFormat.format);
    fReport.bits = fFormat.bits;
    fReport.isFloat = fFormat.isFloat;
    fQuantise = !fFormat.isFloat;
    fQuantiser = makeQuantiser(fQuantise ? fFormat.bits : 16, settings.dither);
    fReport.dithered = fQuantise && fQuantiser.dither;

    std::unique_ptr<RiffSink> riff(new RiffSink);
    riff->file = fOutput.takeStream();
    if (riff->file == nullptr)
        throw ToolError(path + ": cannot write");
    riff->path = path;
    riff->sampleRate = like.sampleRate;
    riff->channels = like.channels;
    riff->isFloat = fFormat.isFloat;
    riff->bits = stored;
    fSink->riff = std::move(riff);
    const std::string historyLine = settings.historyText.empty() ? ""
        : codingHistoryLine(like.sampleRate, stored, fFormat.isFloat, like.channels, settings.historyText);
    fSink->riff->start(metadata.chunks, historyLine, settings.addBext, fReport);
}

#endif

// ---------------------------------------------------------------------------------------------
// Writing, whichever writer

AudioWriter::~AudioWriter() = default;

void AudioWriter::setLoudness(const OutputFigures& figures)
{
    // Only what is measured is written: without libebur128 the fields stay as the input had them.
    if (fSink->riff && figures.haveTruePeak) {
        fSink->riff->haveLoudness = true;
        fSink->riff->loudness = figures;
    }
}

void AudioWriter::write(float* stereo, uint64_t frames)
{
    const uint32_t channels = fFormat.channels;
    const size_t values = static_cast<size_t>(frames) * channels;
    std::vector<int32_t>& integers = fSink->integers;
    std::vector<float>& floats = fSink->floats;
    if (floats.size() < values)
        floats.resize(values);
    if (fQuantise && integers.size() < values)
        integers.resize(values);
    // Integers go left-justified in 32 bits: exact for every width, as libsndfile takes them.
    const int shift = 32 - static_cast<int>(fFormat.bits);
    const double scale = fQuantiser.scale();
    const bool limited = !fQuantise && !fFormat.isFloat; // compressed or companded encodings
    for (uint64_t n = 0; n < frames; ++n) {
        for (uint32_t c = 0; c < channels; ++c) {
            float v = stereo[2 * n + c];
            if (fQuantise) {
                const int64_t q = fQuantiser.quantise(v);
                integers[n * channels + c] = static_cast<int32_t>(static_cast<uint32_t>(q) << shift);
                v = static_cast<float>(static_cast<double>(q) / scale);
            } else {
                if (!std::isfinite(v))
                    v = 0.0f;
                if (limited && std::fabs(v) > 1.0f) {
                    fReport.clipped += 1;
                    fReport.largestClipped = std::max(fReport.largestClipped, std::fabs(v));
                    v = v > 0.0f ? 1.0f : -1.0f;
                }
            }
            floats[n * channels + c] = v;
            stereo[2 * n + c] = v;
        }
        if (channels == 1)
            stereo[2 * n + 1] = stereo[2 * n];
    }
    const int32_t* asIntegers = fQuantise ? integers.data() : nullptr;
    if (fSink->riff)
        fSink->riff->write(asIntegers, floats.data(), values);
#ifdef KELVANE_HAVE_SNDFILE
    else
        fSink->sndfile->write(asIntegers, floats.data(), frames);
#endif
    if (fQuantise) {
        fReport.clipped = fQuantiser.clipped;
        fReport.largestClipped = fQuantiser.largestClipped;
    }
}

void AudioWriter::commit()
{
    if (fSink->riff)
        fSink->riff->finish();
#ifdef KELVANE_HAVE_SNDFILE
    else
        fSink->sndfile->finish();
#endif
    fOutput.commit();
}

} // namespace kelvanetool
