// Writing audio files a block at a time, in the input's container: WAV and RF64 files by the tool's
// own writer on every system, Ogg Vorbis through libvorbis and other containers through libsndfile
// (Linux). Every output is read back before it is moved into place.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "files/Files.hpp"
#include "input/AudioReader.hpp"
#include "input/Metadata.hpp"
#include "measure/Loudness.hpp"
#include "output/Quantiser.hpp"

namespace kelvanetool {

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
    std::vector<std::string> carried; // chunk ids (and "texts", FLAC block names) written into the output
    std::vector<std::string> leftOut; // chunk ids the output could not take, or that no output takes
    double quality = -1.0;       // a lossy encoder's setting (libvorbis's quality, MP3's or Opus's
                                 // libsndfile compression level), kept from the input's bitrate; -1: none
};

// The bits of the integer steps a render writes for `like` (the valid bits of an extensible
// file's samples), 0 for float and for compressed or companded encodings.
uint32_t quantisedBits(const AudioFormat& like, SampleEncoding encoding);
// Whether the output for `like` is lossy (Ogg Vorbis or Opus, MP3): what it holds is not what
// was written into it.
bool writesLossy(const AudioFormat& like);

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
    // What the output measures, for a WAV file's bext loudness fields (written at finish).
    void setLoudness(const Loudness& loudness);
    // Finishes the temporary file and reads it back: its frames, chunks and comments must be those
    // written, or it throws OutputError (and the target stays as it was).
    void finish();
    // The finished file before it is moved into place (to measure what a lossy encoder made).
    const std::string& finishedPath() const;
    // Finishes the file if that is not done, and moves it to the target.
    void commit();
    const WriteReport& report() const { return fReport; }

private:
    struct Sink;
    struct Expected;
    std::string fPath;
    bool fReplace;
    AudioFormat fFormat;
    std::unique_ptr<OutputFile> fOutput;
    std::unique_ptr<Sink> fSink;
    std::unique_ptr<Expected> fExpected;
    Quantiser fQuantiser;
    bool fQuantise = false;
    uint32_t fQuantisedBits = 0;
    uint64_t fFrames = 0;
    bool fFinished = false;
    WriteReport fReport;
};

} // namespace kelvanetool
