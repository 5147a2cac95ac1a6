// Reading and writing audio files for the command-line tool, a block at a time: nothing holds a
// whole file, so files of any length take the same memory.
// With libsndfile (Linux): WAV, FLAC, AIFF, OGG and what else it reads. Without it (the Windows
// build): WAV files through the plug-in's own reader, written back as WAV.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace kelvanetool {

class ToolError : public std::runtime_error {
public:
    explicit ToolError(const std::string& message) : std::runtime_error(message) {}
};

struct AudioFormat {
    uint32_t sampleRate = 0;
    uint32_t channels = 0;   // 1 or 2
    uint64_t frames = 0;
    int format = 0;          // the container and encoding, to write the same kind back
    std::string formatName;  // for messages, e.g. "WAV PCM 24"
};

// Frames read in one go unless a caller asks for other blocks.
constexpr uint64_t kBlockFrames = 65536;

class AudioReader {
public:
    // Opens and checks the file; throws ToolError with one clear line on any failure.
    explicit AudioReader(const std::string& path);
    ~AudioReader();
    AudioReader(const AudioReader&) = delete;
    AudioReader& operator=(const AudioReader&) = delete;

    const AudioFormat& format() const { return fFormat; }
    const std::string& path() const { return fPath; }

    // The next frames, at most `maxFrames`, as interleaved stereo (a mono value in both places);
    // gives how many, 0 at the end. Throws ToolError when the file ends early or is damaged.
    uint64_t read(float* stereo, uint64_t maxFrames);
    // Back to the first frame.
    void rewind();

private:
    struct Source;
    std::string fPath;
    AudioFormat fFormat;
    std::unique_ptr<Source> fSource;
    uint64_t fFramesRead = 0;
};

class AudioWriter {
public:
    // Writes `like`'s container and encoding into a new temporary file beside `path`; commit()
    // puts it in place. Until then `path` is untouched, and a writer that is not committed
    // leaves nothing behind.
    AudioWriter(const std::string& path, const AudioFormat& like, bool replaceExisting);
    ~AudioWriter();
    AudioWriter(const AudioWriter&) = delete;
    AudioWriter& operator=(const AudioWriter&) = delete;

    // Interleaved stereo frames; only the first channel is written to a mono file.
    void write(const float* stereo, uint64_t frames);
    // Finishes the temporary file and renames it to the target: replacing an existing file only
    // when the writer was made to, and failing (leaving it as it is) otherwise.
    void commit();

private:
    struct Sink;
    std::string fPath;
    std::string fTemporary;
    AudioFormat fFormat;
    bool fReplace;
    std::unique_ptr<Sink> fSink;
    bool fCommitted = false;
};

bool canReadOtherFormats(); // FLAC, AIFF, OGG

// Whether a file exists at `path` (following links), and whether two paths name the same file
// (the same file system object: through links, other spellings or hard links). A path that names
// no file is no file's twin.
bool fileExists(const std::string& path);
bool isFolder(const std::string& path);
bool sameFile(const std::string& a, const std::string& b);

} // namespace kelvanetool
