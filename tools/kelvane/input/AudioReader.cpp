#include "input/AudioReader.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "input/RiffChunks.hpp"
#include "input/SampleFormats.hpp"

#ifdef KELVANE_HAVE_SNDFILE
#include <sndfile.h>
#else
#include "wav/WavReader.hpp"
#endif

namespace kelvanetool {

namespace {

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
        throw InputError(path + ": " + std::to_string(channels) + " channels; only mono and stereo files are supported");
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
        throw InputError(path + ": cannot read: " + sf_strerror(nullptr));
    fFormat.sampleRate = static_cast<uint32_t>(info.samplerate > 0 ? info.samplerate : 0);
    fFormat.channels = static_cast<uint32_t>(info.channels);
    fFormat.frames = info.frames > 0 ? static_cast<uint64_t>(info.frames) : 0;
    fFormat.format = info.format;
    fFormat.formatName = describeFormat(info.format);
    fFormat.bits = pcmBits(info.format);
    fFormat.isFloat = isFloatEncoding(info.format);
    checkChannels(fFormat.channels, path);
    if (fFormat.sampleRate == 0)
        throw InputError(path + ": no sample rate");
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
        throw InputError(fPath + ": cannot read it again from the start");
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
            throw InputError(fPath + ": cannot read its " + id + " chunk");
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

} // namespace

struct AudioReader::Source {
    std::unique_ptr<kelvane::WavStream> stream;
};

AudioReader::AudioReader(const std::string& path) : fPath(path), fSource(new Source)
{
    // A file that cannot be opened at all is said in the system's words, as on Linux; the
    // plug-in's reader speaks only of what it finds inside a file.
    InputFile{path};
    try {
        fSource->stream.reset(new kelvane::WavStream(path, kToolLimits));
    } catch (const kelvane::WavError& e) {
        throw InputError(path + ": " + e.what());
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
        throw InputError(fPath + ": " + e.what());
    }
    return passed(stereo, got);
}

void AudioReader::rewind()
{
    try {
        fSource->stream.reset(new kelvane::WavStream(fPath, kToolLimits));
    } catch (const kelvane::WavError& e) {
        throw InputError(fPath + ": " + e.what());
    }
    fFramesRead = 0;
}

FileMetadata AudioReader::metadata()
{
    FileMetadata m;
    m.chunks = readRiffChunks(fPath);
    return m;
}

#endif

} // namespace kelvanetool
