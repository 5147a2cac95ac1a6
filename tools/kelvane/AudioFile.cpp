#include "AudioFile.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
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

} // namespace

// ---------------------------------------------------------------------------------------------
// Files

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

namespace {

// Moves a finished temporary file to its target, or says why it could not.
void placeOrFail(const std::string& temporary, const std::string& path, bool replace)
{
    if (placeFile(temporary, path, replace))
        return;
    if (!replace && fileExists(path))
        throw ToolError(path + ": exists (use --force to replace it)");
    throw ToolError(path + ": cannot replace the file");
}

} // namespace

#ifdef KELVANE_HAVE_SNDFILE

// ---------------------------------------------------------------------------------------------
// libsndfile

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
    checkChannels(fFormat.channels, path);
    if (fFormat.sampleRate == 0)
        throw ToolError(path + ": no sample rate");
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
    const sf_count_t got = sf_readf_float(fSource->file, native.data(), static_cast<sf_count_t>(want));
    if (got != static_cast<sf_count_t>(want))
        throw ToolError(fPath + ": the file ends early");
    for (uint64_t n = 0; n < want; ++n) {
        stereo[2 * n] = native[n * channels];
        stereo[2 * n + 1] = native[n * channels + (channels == 2 ? 1 : 0)];
    }
    fFramesRead += want;
    return want;
}

void AudioReader::rewind()
{
    if (sf_seek(fSource->file, 0, SEEK_SET) != 0)
        throw ToolError(fPath + ": cannot read it again from the start");
    fFramesRead = 0;
}

struct AudioWriter::Sink {
    SNDFILE* file = nullptr;
    std::vector<float> native;
};

AudioWriter::AudioWriter(const std::string& path, const AudioFormat& like, bool replaceExisting)
    : fPath(path), fFormat(like), fReplace(replaceExisting), fSink(new Sink)
{
    int fd = -1;
    for (unsigned attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        fTemporary = temporaryNameFor(path, attempt);
        fd = createNew(fTemporary);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        throw ToolError(path + ": cannot write: " + std::strerror(errno));
    SF_INFO info;
    std::memset(&info, 0, sizeof(info));
    info.samplerate = static_cast<int>(like.sampleRate);
    info.channels = static_cast<int>(like.channels);
    info.format = like.format;
    fSink->file = sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE);
    if (fSink->file == nullptr) {
        const std::string reason = sf_strerror(nullptr);
        close(fd);
        removeFile(fTemporary);
        throw ToolError(path + ": cannot write: " + reason);
    }
    sf_command(fSink->file, SFC_SET_CLIPPING, nullptr, SF_TRUE); // integer formats clip instead of wrapping
}

AudioWriter::~AudioWriter()
{
    if (fSink->file != nullptr)
        sf_close(fSink->file);
    if (!fCommitted)
        removeFile(fTemporary);
}

void AudioWriter::write(const float* stereo, uint64_t frames)
{
    const uint32_t channels = fFormat.channels;
    std::vector<float>& native = fSink->native;
    if (native.size() < frames * channels)
        native.resize(frames * channels);
    for (uint64_t n = 0; n < frames; ++n) {
        native[n * channels] = stereo[2 * n];
        if (channels == 2)
            native[n * 2 + 1] = stereo[2 * n + 1];
    }
    if (sf_writef_float(fSink->file, native.data(), static_cast<sf_count_t>(frames)) != static_cast<sf_count_t>(frames))
        throw ToolError(fPath + ": writing failed: " + sf_strerror(fSink->file));
}

void AudioWriter::commit()
{
    const int closed = sf_close(fSink->file);
    fSink->file = nullptr;
    if (closed != 0)
        throw ToolError(fPath + ": writing failed");
    placeOrFail(fTemporary, fPath, fReplace);
    fCommitted = true;
}

#else

// ---------------------------------------------------------------------------------------------
// WAV only, through the plug-in's reader

bool canReadOtherFormats()
{
    return false;
}

namespace {

// The tool reads files of any length, unlike a plug-in's reference.
constexpr kelvane::WavLimits kToolLimits{~uint64_t(0), uint64_t(1) << 32};

void put(uint8_t* b, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        b[i] = static_cast<uint8_t>(v >> (8 * i));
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
    fFormat.format = (s.isFloat() ? 1000 : 0) + static_cast<int>(s.bitsPerSample());
    fFormat.formatName = std::string("WAV ") + (s.isFloat() ? "float " : "PCM ") + std::to_string(s.bitsPerSample());
}

AudioReader::~AudioReader() = default;

uint64_t AudioReader::read(float* stereo, uint64_t maxFrames)
{
    try {
        const uint64_t got = fSource->stream->read(stereo, maxFrames);
        fFramesRead += got;
        return got;
    } catch (const kelvane::WavError& e) {
        throw ToolError(fPath + ": " + e.what());
    }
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

struct AudioWriter::Sink {
    std::FILE* file = nullptr;
    uint64_t dataBytes = 0;
    std::vector<uint8_t> buffer;
};

AudioWriter::AudioWriter(const std::string& path, const AudioFormat& like, bool replaceExisting)
    : fPath(path), fFormat(like), fReplace(replaceExisting), fSink(new Sink)
{
    for (unsigned attempt = 0; attempt < 100 && fSink->file == nullptr; ++attempt) {
        fTemporary = temporaryNameFor(path, attempt);
        fSink->file = createNew(fTemporary);
        if (fSink->file == nullptr && GetLastError() != ERROR_FILE_EXISTS)
            break;
    }
    if (fSink->file == nullptr)
        throw ToolError(path + ": cannot write");
    const uint8_t placeholder[44] = {};
    if (std::fwrite(placeholder, 1, sizeof(placeholder), fSink->file) != sizeof(placeholder))
        throw ToolError(path + ": writing failed");
}

AudioWriter::~AudioWriter()
{
    if (fSink->file != nullptr)
        std::fclose(fSink->file);
    if (!fCommitted)
        removeFile(fTemporary);
}

void AudioWriter::write(const float* stereo, uint64_t frames)
{
    const bool isFloat = fFormat.format >= 1000;
    const uint32_t bits = static_cast<uint32_t>(fFormat.format % 1000);
    const uint32_t bytes = bits / 8;
    std::vector<uint8_t>& out = fSink->buffer;
    out.resize(static_cast<size_t>(frames) * fFormat.channels * bytes);
    uint8_t* p = out.data();
    for (uint64_t n = 0; n < frames; ++n) {
        for (uint32_t c = 0; c < fFormat.channels; ++c, p += bytes) {
            const float v = stereo[2 * n + c];
            if (isFloat && bits == 32) {
                std::memcpy(p, &v, 4);
            } else if (isFloat) {
                const double d = v;
                std::memcpy(p, &d, 8);
            } else {
                const double scale = bits == 16 ? 32768.0 : bits == 24 ? 8388608.0 : 2147483648.0;
                double s = static_cast<double>(v) * scale;
                s = s > scale - 1.0 ? scale - 1.0 : (s < -scale ? -scale : s);
                put(p, static_cast<uint32_t>(static_cast<int64_t>(s >= 0 ? s + 0.5 : s - 0.5)), static_cast<int>(bytes));
            }
        }
    }
    if (std::fwrite(out.data(), 1, out.size(), fSink->file) != out.size())
        throw ToolError(fPath + ": writing failed");
    fSink->dataBytes += out.size();
}

void AudioWriter::commit()
{
    const bool isFloat = fFormat.format >= 1000;
    const uint32_t bits = static_cast<uint32_t>(fFormat.format % 1000);
    const uint32_t blockAlign = fFormat.channels * bits / 8;
    if (fSink->dataBytes > 0xFFFFFFFFull - 38)
        throw ToolError(fPath + ": too long for a WAV file");
    const uint32_t pad = static_cast<uint32_t>(fSink->dataBytes % 2); // chunks are padded to even sizes
    if (pad != 0 && std::fputc(0, fSink->file) == EOF)
        throw ToolError(fPath + ": writing failed");
    uint8_t h[44];
    std::memcpy(h, "RIFF", 4);
    put(h + 4, static_cast<uint32_t>(36 + fSink->dataBytes + pad), 4);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put(h + 16, 16, 4);
    put(h + 20, isFloat ? 3 : 1, 2);
    put(h + 22, fFormat.channels, 2);
    put(h + 24, fFormat.sampleRate, 4);
    put(h + 28, fFormat.sampleRate * blockAlign, 4);
    put(h + 32, blockAlign, 2);
    put(h + 34, bits, 2);
    std::memcpy(h + 36, "data", 4);
    put(h + 40, static_cast<uint32_t>(fSink->dataBytes), 4);
    const bool written = std::fseek(fSink->file, 0, SEEK_SET) == 0 && std::fwrite(h, 1, sizeof(h), fSink->file) == sizeof(h);
    const int closed = std::fclose(fSink->file);
    fSink->file = nullptr;
    if (!written || closed != 0)
        throw ToolError(fPath + ": writing failed");
    placeOrFail(fTemporary, fPath, fReplace);
    fCommitted = true;
}

#endif

} // namespace kelvanetool
