#include "files/Files.hpp"
#include "output/Language.hpp"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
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
        throw InputError(say("{1}: cannot read: {2}", {path, std::strerror(errno)}));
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

// ---------------------------------------------------------------------------------------------
// The output file

OutputFile::OutputFile(const std::string& path, bool replaceExisting) : fPath(path), fReplace(replaceExisting)
{
    if (!replaceExisting && fileExists(path))
        throw OutputError(say("{1}: exists (use --force to replace it)", {path}));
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
    throw OutputError(say("{1}: cannot write", {path}));
#else
    throw OutputError(say("{1}: cannot write: {2}", {path, std::strerror(errno)}));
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
        throw OutputError(say("{1}: exists (use --force to replace it)", {fPath}));
    throw OutputError(say("{1}: cannot replace the file", {fPath}));
}

void writeNewFile(const std::string& path, const std::string& bytes, bool replace)
{
    OutputFile file(path, replace);
    std::FILE* stream = file.takeStream();
    bool written = stream != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), stream) == bytes.size();
    if (stream != nullptr && std::fclose(stream) != 0)
        written = false;
    if (!written)
        throw OutputError(say("{1}: writing failed", {path}));
    file.commit();
}
} // namespace kelvanetool
