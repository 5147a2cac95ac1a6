// The file system as the tool uses it: files read by their UTF-8 paths (through the UTF-16 form
// on Windows), new files written beside their targets and moved into place only when complete, and
// the questions the file rules ask (does it exist, is it a folder, are two paths one file).
#pragma once

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace kelvanetool {

// A failure with one line for the user, naming the file.
class ToolError : public std::runtime_error {
public:
    explicit ToolError(const std::string& message) : std::runtime_error(message) {}
};

// An input that cannot be read, or not read whole.
class InputError : public ToolError {
public:
    explicit InputError(const std::string& message) : ToolError(message) {}
};

// An output (a rendered file, an image, a page, a CSV or JUnit document) that could not be
// written, that the file rules do not let the tool write, or that did not read back as written:
// it is not in place, and whatever the target held before is as it was.
class OutputError : public ToolError {
public:
    explicit OutputError(const std::string& message) : ToolError(message) {}
};

// Reads any part of a file by its UTF-8 path (through its UTF-16 form on Windows).
class InputFile {
public:
    explicit InputFile(const std::string& path); // throws ToolError
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    uint64_t size() const { return fSize; }
    bool readAt(uint64_t offset, void* into, size_t bytes);

private:
    std::FILE* fFile = nullptr;
    uint64_t fSize = 0;
};

// A new file written beside its target under a hidden, unique temporary name and moved into
// place only when complete. An existing target is replaced only when asked; a temporary that is
// not committed is removed, whatever went wrong.
class OutputFile {
public:
    OutputFile(const std::string& path, bool replaceExisting);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // The open temporary file, whose ownership passes to the caller (who closes it before commit).
    std::FILE* takeStream();
#ifndef _WIN32
    int takeDescriptor();
#endif
    // Moves the closed temporary file to the target: an existing file is replaced only when the
    // writer was made to, and refused (left as it is) otherwise.
    void commit();
    const std::string& path() const { return fPath; }
    // The temporary file, to read back before commit.
    const std::string& temporaryPath() const { return fTemporary; }

private:
    std::string fPath;
    std::string fTemporary;
    bool fReplace;
    bool fCommitted = false;
#ifdef _WIN32
    std::FILE* fStream = nullptr;
#else
    int fDescriptor = -1;
#endif
};

// Writes `bytes` as a new file at `path` through an OutputFile (replacing an existing file only
// when `replace`); throws ToolError, leaving `path` as it was.
void writeNewFile(const std::string& path, const std::string& bytes, bool replace);

// Opens a path for writing as a whole new file (the Windows tool through the UTF-16 form).
std::FILE* openUtf8(const std::string& path, const char* mode);

// Whether a file exists at `path` (following links), and whether two paths name the same file
// (the same file system object: through links, other spellings or hard links). A path that names
// no file is no file's twin.
bool fileExists(const std::string& path);
bool isFolder(const std::string& path);
bool sameFile(const std::string& a, const std::string& b);

} // namespace kelvanetool
