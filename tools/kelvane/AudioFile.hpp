// Reading and writing audio files for the command-line tool, a block at a time: nothing holds a
// whole file, so files of any length take the same memory.
// With libsndfile (Linux): WAV, FLAC, AIFF, OGG and what else it reads. Without it (the Windows
// build): WAV files through the plug-in's own reader, written back as WAV by the tool itself.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Measurements.hpp"
#include "Metadata.hpp"
#include "Quantiser.hpp"

namespace kelvanetool {

class ToolError : public std::runtime_error {
public:
    explicit ToolError(const std::string& message) : std::runtime_error(message) {}
};

struct AudioFormat {
    uint32_t sampleRate = 0;
    uint32_t channels = 0;       // 1 or 2
    uint64_t frames = 0;         // the frames there are to read
    uint64_t declaredFrames = 0; // what the header declares: more than `frames` in a file cut short
    int format = 0;              // the container and encoding, to write the same kind back
    std::string formatName;      // for messages, e.g. "WAV PCM 24"
    uint32_t bits = 0;           // of an integer PCM encoding; 0 for float and compressed ones
    bool isFloat = false;
};

// What was wrong with a file's samples: frames its header declares that are not there, and
// values that are no numbers (NaN, infinities), which are read as silence.
struct InputDamage {
    uint64_t missingFrames = 0;
    uint64_t nonFiniteSamples = 0;
    bool any() const { return missingFrames != 0 || nonFiniteSamples != 0; }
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
    // gives how many, 0 at the end. A file whose samples end before its header says ends there,
    // and damage() tells how much is missing; values that are no numbers are counted.
    uint64_t read(float* stereo, uint64_t maxFrames);
    const InputDamage& damage() const { return fDamage; }
    // Back to the first frame (the damage found so far is kept).
    void rewind();

    // The chunks and text fields a rendered copy carries.
    FileMetadata metadata();

private:
    // The frames just read: values that are no numbers silenced and counted (once, however often
    // the file is read again), the position moved on. Gives `frames`.
    uint64_t passed(float* stereo, uint64_t frames);

    struct Source;
    std::string fPath;
    AudioFormat fFormat;
    std::unique_ptr<Source> fSource;
    uint64_t fFramesRead = 0;
    uint64_t fFurthestFrame = 0; // non-finite values are counted once, on the first pass
    InputDamage fDamage;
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

enum class SampleEncoding { Same, Pcm16, Pcm24, Float };

struct WriteSettings {
    SampleEncoding encoding = SampleEncoding::Same;
    bool dither = true;      // TPDF for integer outputs of 16 bits or fewer
    std::string historyText; // the free text of the bext coding-history line naming the render; empty: none added
    bool addBext = false;    // a WAV output gets a bext even when the input had none
};

// What a writer did beyond writing the samples.
struct WriteReport {
    std::string formatName;      // of the output
    uint32_t bits = 0;           // integer PCM bits; 0 for float and compressed encodings
    bool isFloat = false;
    bool dithered = false;
    uint64_t clipped = 0;        // samples beyond full scale, limited to it
    float largestClipped = 0.0f; // the largest of them, 1.0 = full scale
    std::vector<std::string> carried; // chunk ids (and "texts") written into the output
    std::vector<std::string> leftOut; // chunk ids the output could not take
};

class AudioWriter {
public:
    // Writes `like`'s container, with `settings`'s encoding, into a new temporary file beside
    // `path`, carrying `metadata`; commit() puts it in place. Until then `path` is untouched.
    AudioWriter(const std::string& path, const AudioFormat& like, const WriteSettings& settings,
                const FileMetadata& metadata, bool replaceExisting);
    ~AudioWriter();
    AudioWriter(const AudioWriter&) = delete;
    AudioWriter& operator=(const AudioWriter&) = delete;

    // Interleaved stereo frames; only the first channel is written to a mono file. The values are
    // turned in place into what the file holds (the integers of a PCM file, as floats), so that
    // the caller can measure the output as written.
    void write(float* stereo, uint64_t frames);
    // What the output measures, for a WAV file's bext loudness fields (written at commit).
    void setLoudness(const OutputFigures& figures);
    // Finishes the temporary file and moves it to the target.
    void commit();
    const WriteReport& report() const { return fReport; }

private:
    struct Sink;
    std::string fPath;
    AudioFormat fFormat;
    OutputFile fOutput;
    std::unique_ptr<Sink> fSink;
    Quantiser fQuantiser;
    bool fQuantise = false;
    WriteReport fReport;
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

// Writes `bytes` as a new file at `path` through an OutputFile (replacing an existing file only
// when `replace`); throws ToolError, leaving `path` as it was.
void writeNewFile(const std::string& path, const std::string& bytes, bool replace);

bool canReadOtherFormats(); // FLAC, AIFF, OGG

// Opens a path for writing as a whole new file (the Windows tool through the UTF-16 form).
std::FILE* openUtf8(const std::string& path, const char* mode);

// Whether a file exists at `path` (following links), and whether two paths name the same file
// (the same file system object: through links, other spellings or hard links). A path that names
// no file is no file's twin.
bool fileExists(const std::string& path);
bool isFolder(const std::string& path);
bool sameFile(const std::string& a, const std::string& b);

} // namespace kelvanetool
