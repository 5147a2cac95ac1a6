/*
 * Writes the processed audio to a temporary output file in the input's container and format, then
 * reads that file back and checks it before it can be committed. The constructor picks one sink:
 * the tool's own RIFF writer for WAV and RF64, a Vorbis writer for Ogg Vorbis, or libsndfile for
 * the rest. It also records in an ExpectedFile what the finished file must hold. write() quantises
 * or limits each block, hands it to the sink and puts the values as stored back into the caller's
 * buffer. finish() closes the sink, rewrites a copy with carried chunks and FLAC metadata where
 * libsndfile cannot place them, and compares the result with the expectation; commit() runs
 * finish() and then commits the output.
 */
#include "output/AudioWriter.hpp"
#include "output/Language.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <vector>

#include "input/FlacBlocks.hpp"
#include "input/RiffChunks.hpp"
#include "input/SampleFormats.hpp"
#include "output/WavWriter.hpp"

#ifdef KELVANE_HAVE_SNDFILE
#include <sndfile.h>
#include <unistd.h>
#include <vorbis/vorbisfile.h>

#include "output/VorbisWriter.hpp"
#endif

namespace kelvanetool {

namespace {

// What a read back must find in the finished file.
struct ExpectedFile {
    // The frames the writer was handed, set by finish() from its running count; every read back
    // must find exactly this many.
    uint64_t frames = 0;
    uint32_t channels = 0, sampleRate = 0;
    bool chunked = false;                // a RIFF, RF64 or AIFF file, whose chunks are compared
    // For own WAV files, the chunks the RiffSink reports. For libsndfile files, first the chunks
    // to carry, then those the rewritten copy holds, in file order. Either way they are compared
    // position by position.
    std::vector<Chunk> chunks;
    bool flac = false, vorbis = false;   // whose comments (and FLAC blocks) are compared
    std::vector<std::string> comments;
    // The input's FLAC blocks small enough for the 24-bit size field of a block header, in their
    // order.
    std::vector<FlacBlock> flacBlocks;
};

// Every failed check ends here, and the throw stops commit() before it commits, so a mismatching
// file never replaces the target.
[[noreturn]] void notAsWritten(const std::string& path, const std::string& what)
{
    throw OutputError(say("{1}: the written file does not read back as written ({2}); it was not put in place", {path, what}));
}

// The carried chunks of a RIFF, RF64 or AIFF file as the tool's own walk finds them.
std::vector<Chunk> chunksOf(InputFile& file, const ContainerLayout& layout)
{
    std::vector<Chunk> chunks;
    // Audio chunks are skipped so that the list lines up with what was carried; the tool's walk
    // supplies the order.
    for (const ChunkEntry& e : layout.chunks) {
        if (isAudioChunk(e.id))
            continue;
        Chunk c{e.id, std::vector<uint8_t>(static_cast<size_t>(e.size)), e.afterSamples};
        // An unreadable chunk is kept with empty data, so it fails the byte comparison unless it
        // was meant to be empty.
        if (e.size != 0 && !file.readAt(e.offset, c.data.data(), c.data.size()))
            c.data.clear();
        chunks.push_back(std::move(c));
    }
    return chunks;
}

void checkChunks(const std::string& path, const std::string& written, const ExpectedFile& e)
{
    InputFile file(written);
    const ContainerLayout layout = walkContainer(file);
    if (layout.kind == ContainerKind::Other)
        notAsWritten(path, "no RIFF, RF64 or AIFF container");
    if (!layout.damaged.empty())
        notAsWritten(path, say("its {1} chunk is damaged", {layout.damaged[0]}));
    const std::vector<Chunk> found = chunksOf(file, layout);
    // Walks both lists to the longer length, so a chunk missing on either side fails as well as
    // one that differs. Order counts: chunk i is compared only with expected chunk i.
    for (size_t i = 0; i < std::max(found.size(), e.chunks.size()); ++i) {
        if (i >= found.size())
            notAsWritten(path, say("its {1} chunk is missing", {printableId(e.chunks[i].id)}));
        if (i >= e.chunks.size())
            notAsWritten(path, say("it holds a {1} chunk never written", {printableId(found[i].id)}));
        const Chunk& a = found[i];
        const Chunk& b = e.chunks[i];
        if (a.id != b.id || a.data != b.data)
            notAsWritten(path, say("its {1} chunk differs", {printableId(b.id)}));
        if (a.afterSamples != b.afterSamples)
            notAsWritten(path, say("its {1} chunk is on the wrong side of the samples", {printableId(b.id)}));
    }
}

// The tool's own reading of a WAV or RF64 file it wrote: the format and the samples' length.
void checkOwnWav(const std::string& path, const std::string& written, const ExpectedFile& e, uint32_t storedBits, bool rf64)
{
    InputFile file(written);
    const ContainerLayout layout = walkContainer(file);
    if (layout.kind != (rf64 ? ContainerKind::Rf64 : ContainerKind::Riff))
        notAsWritten(path, rf64 ? "no RF64 container" : "no RIFF container");
    const WaveFormatFields& w = layout.wave;
    if (!w.present || w.channels != e.channels || w.sampleRate != e.sampleRate || w.bits != storedBits)
        notAsWritten(path, "its fmt chunk");
    const auto data = std::find_if(layout.chunks.begin(), layout.chunks.end(), [](const ChunkEntry& c) { return c.id == "data"; });
    // The data chunk must be as long as it declares and hold exactly frames × channels × bytes per
    // sample: 1000 stereo frames at 24 bits give 1000 × 2 × 3 = 6000 bytes.
    if (data == layout.chunks.end() || data->size != data->declared || data->size != e.frames * e.channels * (storedBits / 8))
        notAsWritten(path, "its samples");
}

#ifdef KELVANE_HAVE_SNDFILE
void checkComments(const std::string& path, const std::vector<std::string>& found, const ExpectedFile& e)
{
    // Count first, then each comment in order; a failure names only the comment's key, the text
    // before its first '='.
    if (found.size() != e.comments.size())
        notAsWritten(path, say("{1} comments of {2}", {std::to_string(found.size()), std::to_string(e.comments.size())}));
    for (size_t i = 0; i < found.size(); ++i)
        if (found[i] != e.comments[i])
            notAsWritten(path, say("its comment '{1}'", {e.comments[i].substr(0, e.comments[i].find('='))}));
}
#endif

} // namespace

uint32_t quantisedBits(const AudioFormat& like, SampleEncoding encoding)
{
    // An explicit 16 or 24 wins and float gives 0 (no quantising). Same keeps the input's width,
    // or its valid bits when fewer: 32 stored with 24 valid gives 24, and validBits 0 gives 32.
    switch (encoding) {
    case SampleEncoding::Pcm16: return 16;
    case SampleEncoding::Pcm24: return 24;
    case SampleEncoding::Float: return 0;
    case SampleEncoding::Same: break;
    }
    return like.validBits != 0 && like.validBits < like.bits ? like.validBits : like.bits;
}

#ifdef KELVANE_HAVE_SNDFILE

bool writesLossy(const AudioFormat& like)
{
    // Looks only at the input's format code.
    return isLossyEncoding(like.format);
}

namespace {

// Containers other than WAV and RF64 (AIFF, FLAC, MP3, Opus, ...) are written by libsndfile.
struct SndfileSink {
    // Owned libsndfile handle; the destructor closes it only while it is still set, and finish()
    // clears it.
    SNDFILE* file = nullptr;
    std::string path;
    ~SndfileSink()
    {
        if (file != nullptr)
            sf_close(file);
    }
    void write(const int32_t* integers, const float* floats, uint64_t frames)
    {
        // The integers are written when given, otherwise the floats; a short count is a failure
        // carrying libsndfile's message.
        const sf_count_t written = integers != nullptr ? sf_writef_int(file, integers, static_cast<sf_count_t>(frames))
                                                       : sf_writef_float(file, floats, static_cast<sf_count_t>(frames));
        if (written != static_cast<sf_count_t>(frames))
            throw OutputError(say("{1}: writing failed: {2}", {path, sf_strerror(file)}));
    }
    void finish()
    {
        // Closing can fail, so its result is checked; the pointer is cleared before any throw so
        // that the destructor does not close it a second time.
        const int closed = sf_close(file);
        file = nullptr;
        if (closed != 0)
            throw OutputError(say("{1}: writing failed", {path}));
    }
};

int encodingFor(int inputFormat, SampleEncoding encoding)
{
    // Keeps the input's container bits and swaps in the chosen sample subtype: a 24-bit FLAC input
    // asked for Pcm16 becomes 16-bit FLAC. Same returns the input's whole code.
    const int container = inputFormat & SF_FORMAT_TYPEMASK;
    switch (encoding) {
    case SampleEncoding::Pcm16: return container | SF_FORMAT_PCM_16;
    case SampleEncoding::Pcm24: return container | SF_FORMAT_PCM_24;
    case SampleEncoding::Float: return container | SF_FORMAT_FLOAT;
    case SampleEncoding::Same: break;
    }
    return inputFormat;
}

// The lossy encoders' settings in libsndfile that keep the input's bitrate (bits per second):
// Opus's compression level spans 6 to 256 kb/s per channel, an MP3's bitrate 32 to 320
// kb/s (MPEG-1), 8 to 160 (MPEG-2) or 8 to 64 (MPEG-2.5) at a constant rate. -1 where there is
// nothing to keep.
double keptCompressionLevel(int format, double bitsPerSecond, uint32_t rate, uint32_t channels)
{
    // The negated test also catches NaN, so an unknown, zero or negative bitrate leaves the
    // encoder's default alone.
    if (!(bitsPerSecond > 0.0))
        return -1.0;
    const int sub = format & SF_FORMAT_SUBMASK;
    double level = -1.0;
    if (sub == SF_FORMAT_OPUS) {
        // The per-channel rate maps linearly from 6 kb/s (level 1) downward: 128 kb/s stereo is
        // 64000 per channel, and (64000 − 6000) / 250000 = 0.232 gives level 0.768.
        level = 1.0 - (bitsPerSecond / channels - 6000.0) / 250000.0;
    } else if (sub == SF_FORMAT_MPEG_LAYER_III) {
        // The range follows the sample rate: at 44100 Hz a 192 kb/s input gives (320 − 192) / (320
        // − 32) ≈ 0.444. A lower level means a higher bitrate.
        const double top = rate >= 32000 ? 320.0 : rate >= 16000 ? 160.0 : 64.0;
        const double bottom = rate >= 32000 ? 32.0 : 8.0;
        level = (top - bitsPerSecond / 1000.0) / (top - bottom);
    } else {
        return -1.0;
    }
    // Rates outside the encoder's range are clamped to its nearest end.
    return std::max(0.0, std::min(1.0, level));
}

// Copies `bytes` bytes of `from` at `offset` to `to`.
void copyBytes(InputFile& from, uint64_t offset, uint64_t bytes, std::FILE* to, const std::string& path)
{
    // The buffer is at most 1 MiB and never larger than the copy; zero bytes leave the loop unrun.
    std::vector<uint8_t> buffer(static_cast<size_t>(std::min<uint64_t>(bytes, 1 << 20)));
    while (bytes > 0) {
        const size_t piece = static_cast<size_t>(std::min<uint64_t>(bytes, buffer.size()));
        // A short read or a short write fails the whole copy.
        if (!from.readAt(offset, buffer.data(), piece) || std::fwrite(buffer.data(), 1, piece, to) != piece)
            throw OutputError(say("{1}: writing failed", {path}));
        offset += piece;
        bytes -= piece;
    }
}

void closeOrFail(std::FILE* stream, const std::string& path)
{
    // fclose flushes buffered data, so its failure is a write failure too.
    if (std::fclose(stream) != 0)
        throw OutputError(say("{1}: writing failed", {path}));
}

void putSize(uint8_t* p, uint64_t v, int bytes, bool bigEndian)
{
    // Writes the low `bytes` bytes of v, least significant first, or reversed for big-endian:
    // 0x12345678 in 4 big-endian bytes gives 12 34 56 78.
    for (int i = 0; i < bytes; ++i)
        p[bigEndian ? bytes - 1 - i : i] = static_cast<uint8_t>(v >> (8 * i));
}

// A copy of a RIFF, RF64 or AIFF file with the carried chunks put in by the tool: those the input
// had before its samples just before them, the others just after, each byte for byte and padded
// to an even size. libsndfile's own chunk writing pads a chunk to four bytes and counts that in its
// size, and leaves out without a word a chunk that takes its header past 100 kB. With `bare`, the
// chunks that were there already are left out but for those of the samples. Gives the chunks of
// the copy, in its order (libsndfile's own among them).
std::unique_ptr<OutputFile> withCarriedChunks(const std::string& path, bool replace, const std::string& written,
                                              const std::vector<Chunk>& carried, std::vector<Chunk>& result, bool bare = false)
{
    InputFile from(written);
    const ContainerLayout layout = walkContainer(from);
    if (layout.kind == ContainerKind::Other)
        notAsWritten(path, "no RIFF, RF64 or AIFF container");
    const bool bigEndian = layout.kind == ContainerKind::Aiff;
    std::unique_ptr<OutputFile> out(new OutputFile(path, replace));
    std::FILE* to = out->takeStream();
    if (to == nullptr)
        throw OutputError(say("{1}: cannot write: {2}", {path, std::strerror(errno)}));
    try {
        // `at` is the copy's length so far, starting after the 12-byte container header (id, size,
        // form type) that is copied first.
        uint64_t at = 12;
        // Writes the carried chunks for one side of the samples in their given order. Each is
        // followed by one zero pad byte when its length is odd, while its size field holds the
        // unpadded length.
        auto put = [&](bool after) {
            for (const Chunk& c : carried) {
                if (c.afterSamples != after)
                    continue;
                uint8_t h[8];
                std::memcpy(h, c.id.data(), 4);
                putSize(h + 4, c.data.size(), 4, bigEndian);
                const uint8_t pad = 0;
                if (std::fwrite(h, 1, 8, to) != 8 || std::fwrite(c.data.data(), 1, c.data.size(), to) != c.data.size() ||
                    (c.data.size() % 2 != 0 && std::fwrite(&pad, 1, 1, to) != 1))
                    throw OutputError(say("{1}: writing failed", {path}));
                // A 5-byte chunk adds 8 + 5 + 1 = 14 bytes.
                at += 8 + c.data.size() + c.data.size() % 2;
                result.push_back(c);
            }
        };
        uint64_t ds64 = 0; // where an RF64 file's 64-bit sizes are in the copy
        copyBytes(from, 0, 12, to, path);
        for (const ChunkEntry& c : layout.chunks) {
            // The sample chunk is SSND in AIFF and data in RIFF and RF64; the carried chunks are
            // placed on either side of it.
            const bool samples = c.id == (bigEndian ? "SSND" : "data");
            // In bare mode only the audio chunks are copied, so libsndfile's own extra chunks go
            // as well; the bare call passes no carried chunks, so put() writes nothing.
            if (bare && !isAudioChunk(c.id))
                continue;
            if (samples)
                put(false);
            // The ds64 data starts 8 bytes past its header, and its first field is the RF64
            // container's 64-bit size.
            if (c.id == "ds64")
                ds64 = at + 8;
            // Each kept chunk is copied with its 8-byte header and its pad byte when the size is
            // odd, so the offsets in `at` stay even.
            copyBytes(from, c.offset - 8, 8 + c.size + (c.size % 2), to, path);
            at += 8 + c.size + (c.size % 2);
            if (!isAudioChunk(c.id)) { // one of libsndfile's own
                Chunk own{c.id, std::vector<uint8_t>(static_cast<size_t>(c.size)), c.afterSamples};
                if (c.size != 0 && !from.readAt(c.offset, own.data.data(), own.data.size()))
                    throw OutputError(say("{1}: writing failed", {path}));
                // Recorded so that the result lists every non-audio chunk in the copy's order, as
                // checkChunks will find it.
                result.push_back(std::move(own));
            }
            if (samples)
                put(true);
        }
        // The container's size, where the container keeps it.
        uint8_t size[8];
        bool placed = true;
        if (layout.kind == ContainerKind::Rf64) {
            if (ds64 != 0) {
                // The size leaves out the container id and size field: a 12-byte header plus one
                // 14-byte chunk gives at = 26 and a size of 18. Without a ds64 chunk nothing is
                // patched.
                putSize(size, at - 8, 8, false);
                placed = fseeko(to, static_cast<off_t>(ds64), SEEK_SET) == 0 && std::fwrite(size, 1, 8, to) == 8;
            }
        } else {
            // RIFF and AIFF keep a 32-bit size, so a longer copy fails instead of storing a
            // wrapped value.
            if (at - 8 > 0xFFFFFFFFull)
                throw OutputError(say("{1}: too long for its container with the chunks it carries", {path}));
            putSize(size, at - 8, 4, bigEndian);
            // The 32-bit size sits at byte 4, right after the container id, in the container's
            // byte order.
            placed = std::fseek(to, 4, SEEK_SET) == 0 && std::fwrite(size, 1, 4, to) == 4;
        }
        if (!placed)
            throw OutputError(say("{1}: writing failed", {path}));
    } catch (...) {
        // The stream taken from the OutputFile is closed on any failure before the error goes on.
        std::fclose(to);
        throw;
    }
    closeOrFail(to, path);
    return out;
}

// libsndfile's reading of a finished file: its format, and every frame there.
void checkWithSndfile(const std::string& path, const std::string& written, const ExpectedFile& e)
{
    SF_INFO info;
    // The structure is zeroed before the open for reading, as libsndfile expects.
    std::memset(&info, 0, sizeof(info));
    SNDFILE* file = sf_open(written.c_str(), SFM_READ, &info);
    if (file == nullptr)
        notAsWritten(path, sf_strerror(nullptr));
    // Only the header facts in `info` are needed, so the file is closed before they are compared.
    sf_close(file);
    if (static_cast<uint32_t>(info.channels) != e.channels || static_cast<uint32_t>(info.samplerate) != e.sampleRate)
        notAsWritten(path, "its channels or rate");
    // libsndfile's frame count must equal the frames handed to write(), neither more nor fewer.
    if (info.frames != static_cast<sf_count_t>(e.frames))
        notAsWritten(path, say("{1} frames of {2}", {std::to_string(info.frames), std::to_string(e.frames)}));
}

// A copy of a FLAC file libsndfile wrote, its comment block replaced by one with every comment
// of the input (and libFLAC's vendor text), and the input's pictures, cue sheet and application
// blocks after it; the audio frames as they are.
std::unique_ptr<OutputFile> withFlacMetadata(const std::string& path, bool replace, const std::string& written,
                                             const std::vector<std::string>& comments, const std::vector<FlacBlock>& blocks)
{
    InputFile from(written);
    const FlacLayout layout = walkFlac(from);
    if (!layout.valid)
        notAsWritten(path, "no FLAC stream");
    std::vector<FlacBlock> out;
    std::string vendor;
    // Of the blocks libsndfile wrote, STREAMINFO and the seek table are kept and its comment block
    // yields only the vendor text; every other block, padding included, is dropped.
    for (const FlacBlockEntry& b : layout.blocks) {
        std::vector<uint8_t> data(b.size);
        if (b.size != 0 && !from.readAt(b.offset, data.data(), data.size()))
            notAsWritten(path, "its metadata");
        std::vector<std::string> none;
        if (b.type == kFlacVorbisComment)
            parseVorbisComment(data, vendor, none);
        else if (b.type == kFlacStreamInfo || b.type == kFlacSeekTable)
            out.push_back(FlacBlock{b.type, std::move(data)});
    }
    // The new comment block comes right after the kept blocks, then the input's carried blocks, in
    // that order.
    out.push_back(FlacBlock{kFlacVorbisComment, vorbisCommentData(vendor, comments)});
    out.insert(out.end(), blocks.begin(), blocks.end());

    std::unique_ptr<OutputFile> file(new OutputFile(path, replace));
    std::FILE* to = file->takeStream();
    if (to == nullptr)
        throw OutputError(say("{1}: cannot write: {2}", {path, std::strerror(errno)}));
    try {
        bool ok = std::fwrite("fLaC", 1, 4, to) == 4;
        for (size_t i = 0; i < out.size() && ok; ++i) {
            const uint32_t size = static_cast<uint32_t>(out[i].data.size());
            // A block header is the type byte, with 0x80 set only on the final block as the
            // last-block flag, followed by the size in three big-endian bytes. That size field is
            // why the constructor carries only blocks under 2^24 bytes.
            const uint8_t h[4] = {static_cast<uint8_t>(out[i].type | (i + 1 == out.size() ? 0x80 : 0)), static_cast<uint8_t>(size >> 16),
                                  static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size)};
            ok = std::fwrite(h, 1, 4, to) == 4 && std::fwrite(out[i].data.data(), 1, size, to) == size;
        }
        if (!ok)
            throw OutputError(say("{1}: writing failed", {path}));
        // The audio frames are copied unchanged from the end of libsndfile's metadata to the end
        // of the file.
        copyBytes(from, layout.framesOffset, from.size() - layout.framesOffset, to, path);
    } catch (...) {
        std::fclose(to);
        throw;
    }
    closeOrFail(to, path);
    return file;
}

} // namespace

// The constructor sets exactly one of riff, sndfile or vorbis, and that choice routes write() and
// finish(). The buffers persist between calls and only ever grow.
struct AudioWriter::Sink {
    std::unique_ptr<RiffSink> riff;
    std::unique_ptr<SndfileSink> sndfile;
    std::unique_ptr<VorbisSink> vorbis;
    std::vector<int32_t> integers;
    std::vector<float> floats;
    bool rf64 = false;
    // The stored sample width, used by checkOwnWav both against the fmt chunk and to size the data
    // chunk.
    uint32_t storedBits = 0;
    bool lossy = false;
};

struct AudioWriter::Expected : ExpectedFile {};

AudioWriter::AudioWriter(const std::string& path, const AudioFormat& like, const WriteSettings& settings,
                         const FileMetadata& metadata, bool replaceExisting)
    : fPath(path), fReplace(replaceExisting), fFormat(like), fOutput(new OutputFile(path, replaceExisting)), fSink(new Sink),
      fExpected(new Expected)
{
    // The output format is checked with libsndfile before anything is written. A container that
    // cannot hold the chosen samples fails, naming the container as the part of describeFormat
    // before its first ", ".
    SF_INFO info;
    std::memset(&info, 0, sizeof(info));
    info.samplerate = static_cast<int>(like.sampleRate);
    info.channels = static_cast<int>(like.channels);
    info.format = encodingFor(like.format, settings.encoding);
    if (!sf_format_check(&info))
        throw OutputError(say("{1}: {2} files cannot hold {3} samples",
                              {path, describeFormat(like.format).substr(0, describeFormat(like.format).find(", ")), encodingName(info.format)}));
    // From here fFormat describes the output rather than the input: its code, its PCM width (0 for
    // float or compressed) and whether it is float.
    fFormat.format = info.format;
    fFormat.bits = pcmBits(info.format);
    fFormat.isFloat = isFloatEncoding(info.format);
    // Only integer PCM is quantised; every other encoding leaves fQuantisedBits at 0.
    fQuantisedBits = fFormat.bits != 0 ? quantisedBits(like, settings.encoding) : 0;
    const uint32_t bits = storedBits(info.format);
    const int container = info.format & SF_FORMAT_TYPEMASK;
    // The coding history line falls back to 16 bits when the format stores no PCM width.
    const std::string historyLine = settings.historyText.empty() ? ""
        : codingHistoryLine(like.sampleRate, bits != 0 ? bits : 16, fFormat.isFloat, like.channels, settings.historyText);
    Expected& e = *fExpected;
    e.channels = like.channels;
    e.sampleRate = like.sampleRate;
    fReport.leftOut = metadata.leftOut;
    fSink->lossy = isLossyEncoding(info.format);

    // WAV and RF64 go to the tool's own RIFF writer, which takes over the output's stream and
    // writes the chunks itself when started, reporting into fReport.
    if (ownWav(info.format)) {
        std::unique_ptr<RiffSink> riff(new RiffSink);
        riff->file = fOutput->takeStream();
        if (riff->file == nullptr)
            throw OutputError(say("{1}: cannot write: {2}", {path, std::strerror(errno)}));
        riff->path = path;
        riff->sampleRate = like.sampleRate;
        riff->channels = like.channels;
        riff->isFloat = fFormat.isFloat;
        riff->bits = bits;
        riff->rf64 = container == SF_FORMAT_RF64;
        riff->extensible = like.extensible;
        riff->channelMask = like.channelMask;
        // validBits is set only when fewer bits are quantised than stored, for example 24
        // quantised in 32 stored.
        riff->validBits = fQuantisedBits != bits ? fQuantisedBits : 0;
        // The reported name follows the container actually written (RF64, extensible WAV or plain
        // WAV) with the output's sample subtype.
        fReport.formatName = describeFormat((riff->rf64 ? SF_FORMAT_RF64 : like.extensible ? SF_FORMAT_WAVEX : SF_FORMAT_WAV) |
                                            (info.format & SF_FORMAT_SUBMASK));
        fSink->rf64 = riff->rf64;
        fSink->storedBits = bits;
        fSink->riff = std::move(riff);
        fSink->riff->start(metadata.chunks, historyLine, settings.addBext, fReport);
        e.chunked = true;
    } else if (container == SF_FORMAT_OGG && (info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_VORBIS) {
        std::FILE* stream = fOutput->takeStream();
        if (stream == nullptr)
            throw OutputError(say("{1}: cannot write: {2}", {path, std::strerror(errno)}));
        // The quality comes from vorbisQualityFor, given the input's bitrate, rate and channels.
        const float quality = vorbisQualityFor(like.bitrate, like.sampleRate, like.channels, 0.4f);
        fReport.formatName = describeFormat(info.format);
        fReport.quality = quality;
        for (const std::string& c : metadata.comments)
            e.comments.push_back(c.substr(0, c.find('\0')));
        fSink->vorbis.reset(new VorbisSink(stream, path, like.sampleRate, like.channels, quality, e.comments));
        e.vorbis = true;
        if (!e.comments.empty())
            fReport.carried.push_back("texts");
    } else {
        // The final SF_TRUE lets sf_close close the descriptor; when the open fails, the tool
        // closes it itself.
        const int descriptor = fOutput->takeDescriptor();
        std::unique_ptr<SndfileSink> sndfile(new SndfileSink);
        sndfile->path = path;
        sndfile->file = sf_open_fd(descriptor, SFM_WRITE, &info, SF_TRUE);
        if (sndfile->file == nullptr) {
            const std::string reason = sf_strerror(nullptr);
            close(descriptor);
            throw OutputError(say("{1}: cannot write: {2}", {path, reason}));
        }
        fReport.formatName = describeFormat(info.format);
        // With clipping on, libsndfile clips float samples beyond full scale instead of letting
        // them wrap when it converts them.
        sf_command(sndfile->file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
        // A level is set only when the input's bitrate maps onto one. MP3 is first switched to a
        // constant bitrate, and the report keeps the level only if libsndfile accepts it.
        double level = keptCompressionLevel(info.format, like.bitrate, like.sampleRate, like.channels);
        if (level >= 0.0) {
            if ((info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_MPEG_LAYER_III) {
                int mode = SF_BITRATE_MODE_CONSTANT;
                sf_command(sndfile->file, SFC_SET_BITRATE_MODE, &mode, sizeof(mode));
            }
            if (sf_command(sndfile->file, SFC_SET_COMPRESSION_LEVEL, &level, sizeof(level)) == SF_TRUE)
                fReport.quality = level;
        }
        // Other containers' chunks (AIFF's texts, comments and markers) are put into the finished
        // file by the tool; the bext-like history has no place there.
        e.chunked = container == SF_FORMAT_AIFF || container == SF_FORMAT_WAV || container == SF_FORMAT_WAVEX ||
                    container == SF_FORMAT_RF64;
        // Each chunk is either carried or named as left out, never dropped without a word.
        // Unchunked containers, oversized chunks and odd-sized RF64 chunks are left out.
        for (const Chunk& c : metadata.chunks) {
            // (libsndfile (1.2) reads no RF64 file with an odd-sized chunk: it skips no padding there.)
            if (e.chunked && c.data.size() <= 0xFFFF0000u && !(container == SF_FORMAT_RF64 && c.data.size() % 2 != 0)) {
                fReport.carried.push_back(c.id);
                e.chunks.push_back(c);
            } else {
                fReport.leftOut.push_back(c.id);
            }
        }
        // Each string is offered to libsndfile, and "texts" is added at most once to each list, so
        // it can appear in both when some strings fail.
        for (const auto& s : metadata.strings) {
            const bool ok = sf_set_string(sndfile->file, s.first, s.second.c_str()) == SF_ERR_NO_ERROR;
            std::vector<std::string>& list = ok ? fReport.carried : fReport.leftOut;
            if (std::find(list.begin(), list.end(), "texts") == list.end())
                list.push_back("texts");
        }
        // FLAC metadata is rewritten in finish() only when there are comments or blocks to carry.
        // Blocks too large for the 24-bit size field are named left out.
        if (container == SF_FORMAT_FLAC && (!metadata.comments.empty() || !metadata.flacBlocks.empty())) {
            e.flac = true;
            e.comments = metadata.comments;
            for (const FlacBlock& b : metadata.flacBlocks) {
                if (b.data.size() < (1u << 24)) {
                    e.flacBlocks.push_back(b);
                    fReport.carried.push_back(flacBlockName(b.type));
                } else {
                    fReport.leftOut.push_back(flacBlockName(b.type));
                }
            }
            if (!e.comments.empty())
                fReport.carried.push_back("texts");
        }
        fSink->sndfile = std::move(sndfile);
    }
    fReport.bits = fQuantisedBits;
    fReport.isFloat = fFormat.isFloat;
    // Integer PCM is quantised here (dither, clipping counted); other encodings (compressed or
    // companded) get floats, limited to full scale.
    fQuantise = fFormat.bits != 0;
    // Without quantising, the quantiser is still built at 16 bits so that it is always valid; only
    // its scale() is read then.
    fQuantiser = makeQuantiser(fQuantise ? fQuantisedBits : 16, settings.dither);
    fReport.dithered = fQuantise && fQuantiser.dither;
}

void AudioWriter::finish()
{
    // A second call does nothing, so commit() can follow an explicit finish() safely.
    if (fFinished)
        return;
    Expected& e = *fExpected;
    e.frames = fFrames;
    // `written` tracks the file under check; it changes whenever a rewritten copy replaces
    // fOutput.
    std::string written = fOutput->temporaryPath();
    if (fSink->riff) {
        fSink->riff->finish();
        // The own writer reports the chunks it wrote, and these become the expectation.
        e.chunks = fSink->riff->writtenChunks();
        checkOwnWav(fPath, written, e, fSink->storedBits, fSink->rf64);
    } else if (fSink->vorbis) {
        fSink->vorbis->finish();
    } else {
        fSink->sndfile->finish();
        // Encoders that start their stream with its first samples (FLAC's) write no file without any.
        if (fFrames == 0 && InputFile(written).size() == 0)
            throw OutputError(say("{1}: nothing to write: the input holds no samples", {fPath}));
        // What libsndfile does not do right itself: chunks, and the comments it has no name for.
        if (e.chunked && !e.chunks.empty()) {
            std::vector<Chunk> placed;
            // The copy is a new output file. Once it replaces fOutput, the expected chunks become
            // what the copy holds, libsndfile's own included, in file order.
            std::unique_ptr<OutputFile> carrying = withCarriedChunks(fPath, fReplace, written, e.chunks, placed);
            fOutput = std::move(carrying);
            written = fOutput->temporaryPath();
            e.chunks = std::move(placed);
        }
        if (e.flac) {
            // FLAC metadata is applied after the chunk step, to whichever file is current.
            std::unique_ptr<OutputFile> tagged = withFlacMetadata(fPath, fReplace, written, e.comments, e.flacBlocks);
            fOutput = std::move(tagged);
            written = fOutput->temporaryPath();
        }
    }
    // Chunks are compared for own WAV files and for chunked libsndfile outputs alike.
    if (e.chunked)
        checkChunks(fPath, written, e);

    // libsndfile reads every output back as well.
    try {
        checkWithSndfile(fPath, written, e);
    } catch (const OutputError&) {
        // Only a file that carries chunks gets a second try; any other failure stands.
        if (!e.chunked || e.chunks.empty())
            throw;
        // libsndfile read the input but not the copy with its chunks where the copy has them (one
        // of them damaged in a way its parser trips on there): the copy goes without them, and
        // they are named as left out.
        std::vector<Chunk> kept;
        // The bare copy keeps only the audio chunks of the file that failed, and every carried
        // chunk moves from carried to left out in the report.
        std::unique_ptr<OutputFile> bare = withCarriedChunks(fPath, fReplace, written, {}, kept, true);
        fOutput = std::move(bare);
        written = fOutput->temporaryPath();
        for (const Chunk& c : e.chunks) {
            const auto at = std::find(fReport.carried.begin(), fReport.carried.end(), c.id);
            if (at != fReport.carried.end())
                fReport.carried.erase(at);
            fReport.leftOut.push_back(c.id);
        }
        e.chunks = std::move(kept);
        // The bare copy is checked the same two ways; if it fails again, that error goes to the
        // caller.
        checkChunks(fPath, written, e);
        checkWithSndfile(fPath, written, e);
    }

    // FLAC output is read back block by block. Comments must match in count and order, and the
    // blocks other than STREAMINFO, seek table and padding must match the carried ones by type and
    // bytes.
    if (e.flac) {
        InputFile in(written);
        const FlacLayout layout = walkFlac(in);
        std::string vendor;
        std::vector<std::string> comments;
        std::vector<FlacBlock> blocks;
        for (const FlacBlockEntry& b : layout.blocks) {
            std::vector<uint8_t> data(b.size);
            if (b.size != 0 && !in.readAt(b.offset, data.data(), data.size()))
                notAsWritten(fPath, "its metadata");
            if (b.type == kFlacVorbisComment)
                parseVorbisComment(data, vendor, comments);
            else if (b.type != kFlacStreamInfo && b.type != kFlacSeekTable && b.type != kFlacPadding)
                blocks.push_back(FlacBlock{b.type, std::move(data)});
        }
        checkComments(fPath, comments, e);
        if (blocks.size() != e.flacBlocks.size() ||
            !std::equal(blocks.begin(), blocks.end(), e.flacBlocks.begin(),
                        [](const FlacBlock& a, const FlacBlock& b) { return a.type == b.type && a.data == b.data; }))
            notAsWritten(fPath, "its metadata blocks");
    }
    if (e.vorbis) {
        OggVorbis_File vf;
        if (ov_fopen(written.c_str(), &vf) != 0)
            notAsWritten(fPath, "no Ogg Vorbis stream");
        std::vector<std::string> comments;
        // With link -1, ov_comment gives the comments of the current bitstream, copied with their
        // stored lengths.
        if (const vorbis_comment* vc = ov_comment(&vf, -1))
            for (int i = 0; i < vc->comments; ++i)
                comments.emplace_back(vc->user_comments[i], static_cast<size_t>(vc->comment_lengths[i]));
        ov_clear(&vf);
        checkComments(fPath, comments, e);
    }
    // Set only after every check has passed.
    fFinished = true;
}

#else

// ---------------------------------------------------------------------------------------------
// The Windows tool: WAV files through the tool's own writer

bool writesLossy(const AudioFormat&)
{
    return false;
}

struct AudioWriter::Sink {
    std::unique_ptr<RiffSink> riff;
    std::vector<int32_t> integers;
    std::vector<float> floats;
    uint32_t storedBits = 0;
};

struct AudioWriter::Expected : ExpectedFile {};

AudioWriter::AudioWriter(const std::string& path, const AudioFormat& like, const WriteSettings& settings,
                         const FileMetadata& metadata, bool replaceExisting)
    : fPath(path), fReplace(replaceExisting), fFormat(like), fOutput(new OutputFile(path, replaceExisting)), fSink(new Sink),
      fExpected(new Expected)
{
    // A float input's stored width comes from its format code, and an integer input's from its
    // bits.
    uint32_t stored = like.isFloat ? static_cast<uint32_t>(like.format % 1000) : like.bits;
    // An explicit encoding overrides both the width and whether the output is float; float is
    // always stored in 32 bits.
    switch (settings.encoding) {
    case SampleEncoding::Pcm16: fFormat.isFloat = false; fFormat.bits = stored = 16; break;
    case SampleEncoding::Pcm24: fFormat.isFloat = false; fFormat.bits = stored = 24; break;
    case SampleEncoding::Float: fFormat.isFloat = true; fFormat.bits = 0; stored = 32; break;
    case SampleEncoding::Same: break;
    }
    fQuantisedBits = fFormat.isFloat ? 0 : quantisedBits(like, settings.encoding);
    fFormat.format = encodingCode(fFormat.isFloat, stored);
    fReport.formatName = encodingName(fFormat.format);
    fReport.bits = fQuantisedBits;
    fReport.isFloat = fFormat.isFloat;
    fReport.leftOut = metadata.leftOut;
    fQuantise = !fFormat.isFloat;
    fQuantiser = makeQuantiser(fQuantise ? fQuantisedBits : 16, settings.dither);
    fReport.dithered = fQuantise && fQuantiser.dither;
    fExpected->channels = like.channels;
    fExpected->sampleRate = like.sampleRate;
    // This build writes only RIFF, so the chunks are always compared.
    fExpected->chunked = true;

    std::unique_ptr<RiffSink> riff(new RiffSink);
    riff->file = fOutput->takeStream();
    if (riff->file == nullptr)
        throw OutputError(say("{1}: cannot write", {path}));
    riff->path = path;
    riff->sampleRate = like.sampleRate;
    riff->channels = like.channels;
    riff->isFloat = fFormat.isFloat;
    riff->bits = stored;
    riff->extensible = like.extensible;
    riff->channelMask = like.channelMask;
    // validBits is set only for integer output quantised narrower than it is stored.
    riff->validBits = fQuantisedBits != stored && !fFormat.isFloat ? fQuantisedBits : 0;
    fSink->storedBits = stored;
    fSink->riff = std::move(riff);
    const std::string historyLine = settings.historyText.empty() ? ""
        : codingHistoryLine(like.sampleRate, stored, fFormat.isFloat, like.channels, settings.historyText);
    fSink->riff->start(metadata.chunks, historyLine, settings.addBext, fReport);
}

void AudioWriter::finish()
{
    if (fFinished)
        return;
    Expected& e = *fExpected;
    e.frames = fFrames;
    fSink->riff->finish();
    e.chunks = fSink->riff->writtenChunks();
    // Checked as plain RIFF, never RF64, in this build.
    checkOwnWav(fPath, fOutput->temporaryPath(), e, fSink->storedBits, false);
    checkChunks(fPath, fOutput->temporaryPath(), e);
    fFinished = true;
}

#endif

// ---------------------------------------------------------------------------------------------
// Writing, whichever writer

AudioWriter::~AudioWriter() = default;

void AudioWriter::setLoudness(const Loudness& loudness)
{
    // Only the own RIFF writer takes the loudness; the other outputs ignore the call.
    if (fSink->riff) {
        fSink->riff->haveLoudness = true;
        fSink->riff->loudness = loudness;
    }
}

void AudioWriter::write(float* stereo, uint64_t frames)
{
    const uint32_t channels = fFormat.channels;
    // `stereo` holds two values per frame; `values` counts output samples, frames × output
    // channels.
    const size_t values = static_cast<size_t>(frames) * channels;
    std::vector<int32_t>& integers = fSink->integers;
    std::vector<float>& floats = fSink->floats;
    // Integer outputs are written from the integers alone; the floats are for the others.
    if (!fQuantise && floats.size() < values)
        floats.resize(values);
    if (fQuantise && integers.size() < values)
        integers.resize(values);
    // Integers go left-justified in 32 bits: exact for every width, as libsndfile takes them.
    const int shift = 32 - static_cast<int>(fQuantisedBits);
    // A power of two: multiplying by its inverse is exact, and much quicker than dividing.
    const double step = 1.0 / fQuantiser.scale();
    const bool limited = !fQuantise && !fFormat.isFloat; // compressed or companded encodings
    float* toFloats = floats.data();
    int32_t* toIntegers = integers.data();
    // The quantiser and the clipping count as locals while the loop runs, so that they stay in
    // registers.
    Quantiser quantiser = fQuantiser;
    uint64_t clipped = fReport.clipped;
    float largestClipped = fReport.largestClipped;
    uint64_t n = 0;
    // This path covers every frame of an undithered stereo integer output of up to 24 bits. The
    // general loop below then starts at n = frames and runs no iteration.
    if (fQuantise && !quantiser.dither && channels == 2 && quantiser.bits <= 24) {
        for (; n < frames; ++n) {
            const TwoIntegers q = quantiseFrame(quantiser, stereo[2 * n], stereo[2 * n + 1]);
            for (int c = 0; c < 2; ++c) {
                // Shifting through uint32_t keeps negative values defined: at 24 bits the shift is
                // 8, so −1 becomes 0xFFFFFF00, which is −256 as int32.
                toIntegers[2 * n + c] = static_cast<int32_t>(static_cast<uint32_t>(q[c]) << shift);
                // The caller's buffer gets back the value as stored, q × step, so that later
                // measuring sees the quantised signal.
                stereo[2 * n + c] = static_cast<float>(static_cast<double>(q[c]) * step);
            }
        }
    }
    for (; n < frames; ++n) {
        for (uint32_t c = 0; c < channels; ++c) {
            float v = stereo[2 * n + c];
            if (fQuantise) {
                const int64_t q = quantiser.quantise(v);
                toIntegers[n * channels + c] = static_cast<int32_t>(static_cast<uint32_t>(q) << shift);
                v = static_cast<float>(static_cast<double>(q) * step);
            } else {
                // Non-finite values become silence before they reach a float or compressed
                // encoder.
                if (!std::isfinite(v))
                    v = 0.0f;
                // Only compressed or companded outputs are held to full scale and counted as
                // clipped; float output keeps values beyond ±1.
                if (limited && std::fabs(v) > 1.0f) {
                    clipped += 1;
                    largestClipped = std::max(largestClipped, std::fabs(v));
                    v = v > 0.0f ? 1.0f : -1.0f;
                }
                toFloats[n * channels + c] = v;
            }
            stereo[2 * n + c] = v;
        }
        // For a mono output the one value is copied into the right slot, so the caller's pair
        // reads the same on both sides.
        if (channels == 1)
            stereo[2 * n + 1] = stereo[2 * n];
    }
    // The locals go back into the members once per block.
    fQuantiser = quantiser;
    fReport.clipped = clipped;
    fReport.largestClipped = largestClipped;
    // A null integer pointer tells the sink to write the floats instead.
    const int32_t* asIntegers = fQuantise ? integers.data() : nullptr;
    if (fSink->riff)
        fSink->riff->write(asIntegers, floats.data(), values);
#ifdef KELVANE_HAVE_SNDFILE
    else if (fSink->vorbis)
        fSink->vorbis->write(floats.data(), frames);
    else
        fSink->sndfile->write(asIntegers, floats.data(), frames);
#endif
    fFrames += frames;
    // For integer output the quantiser keeps its own clipping figures, and these replace the
    // locals, which only the limited path changed.
    if (fQuantise) {
        fReport.clipped = fQuantiser.clipped;
        fReport.largestClipped = fQuantiser.largestClipped;
    }
}

const std::string& AudioWriter::finishedPath() const
{
    // After finish() this can name a rewritten copy rather than the first temporary file.
    return fOutput->temporaryPath();
}

void AudioWriter::commit()
{
    // finish() runs every check first; if one throws, the output is never committed.
    finish();
    fOutput->commit();
}

} // namespace kelvanetool
