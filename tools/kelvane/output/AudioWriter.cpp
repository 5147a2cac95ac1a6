#include "output/AudioWriter.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <vector>

#include "input/SampleFormats.hpp"
#include "output/WavWriter.hpp"

#ifdef KELVANE_HAVE_SNDFILE
#include <sndfile.h>
#include <unistd.h>
#endif

namespace kelvanetool {

#ifdef KELVANE_HAVE_SNDFILE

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
            throw OutputError(path + ": writing failed: " + sf_strerror(file));
    }
    void finish()
    {
        const int closed = sf_close(file);
        file = nullptr;
        if (closed != 0)
            throw OutputError(path + ": writing failed");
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
        throw OutputError(path + ": " + describeFormat(like.format).substr(0, describeFormat(like.format).find(", ")) +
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
            throw OutputError(path + ": cannot write: " + std::strerror(errno));
        riff->path = path;
        riff->sampleRate = like.sampleRate;
        riff->channels = like.channels;
        riff->isFloat = fFormat.isFloat;
        riff->bits = bits;
        fReport.formatName = describeFormat(SF_FORMAT_WAV | (info.format & SF_FORMAT_SUBMASK));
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
            throw OutputError(path + ": cannot write: " + reason);
        }
        fReport.formatName = describeFormat(info.format);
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
        throw OutputError(path + ": cannot write");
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

void AudioWriter::setLoudness(const Loudness& loudness)
{
    if (fSink->riff) {
        fSink->riff->haveLoudness = true;
        fSink->riff->loudness = loudness;
    }
}

void AudioWriter::write(float* stereo, uint64_t frames)
{
    const uint32_t channels = fFormat.channels;
    const size_t values = static_cast<size_t>(frames) * channels;
    std::vector<int32_t>& integers = fSink->integers;
    std::vector<float>& floats = fSink->floats;
    // Integer outputs are written from the integers alone; the floats are for the others.
    if (!fQuantise && floats.size() < values)
        floats.resize(values);
    if (fQuantise && integers.size() < values)
        integers.resize(values);
    // Integers go left-justified in 32 bits: exact for every width, as libsndfile takes them.
    const int shift = 32 - static_cast<int>(fFormat.bits);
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
    if (fQuantise && !quantiser.dither && channels == 2 && quantiser.bits <= 24) {
        for (; n < frames; ++n) {
            const TwoIntegers q = quantiseFrame(quantiser, stereo[2 * n], stereo[2 * n + 1]);
            for (int c = 0; c < 2; ++c) {
                toIntegers[2 * n + c] = static_cast<int32_t>(static_cast<uint32_t>(q[c]) << shift);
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
                if (!std::isfinite(v))
                    v = 0.0f;
                if (limited && std::fabs(v) > 1.0f) {
                    clipped += 1;
                    largestClipped = std::max(largestClipped, std::fabs(v));
                    v = v > 0.0f ? 1.0f : -1.0f;
                }
                toFloats[n * channels + c] = v;
            }
            stereo[2 * n + c] = v;
        }
        if (channels == 1)
            stereo[2 * n + 1] = stereo[2 * n];
    }
    fQuantiser = quantiser;
    fReport.clipped = clipped;
    fReport.largestClipped = largestClipped;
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
