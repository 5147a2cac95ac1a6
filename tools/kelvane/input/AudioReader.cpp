#include "input/AudioReader.hpp"
#include "output/Language.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "input/SampleFormats.hpp"

#ifdef KELVANE_HAVE_SNDFILE
#include <sndfile.h>
#include <vorbis/vorbisfile.h>

#include "input/FlacBlocks.hpp"
#else
#include "wav/WavReader.hpp"
#endif

namespace kelvanetool {

namespace {

// Values that are no numbers are read as silence, as the plug-in's analysis and chain take them;
// gives how many there were.
uint64_t silenceNonFinite(float* values, uint64_t count)
{
    uint64_t found = 0;
    for (uint64_t i = 0; i < count; ++i) {
        if (!std::isfinite(values[i])) {
            values[i] = 0.0f;
            ++found;
        }
    }
    return found;
}

void checkRate(uint32_t rate, const std::string& path)
{
    if (rate < kLowestRate || rate > kHighestRate)
        throw InputError(say("{1}: a sample rate of {2} Hz; the tool reads files from {3} to {4} Hz",
                             {path, std::to_string(rate), std::to_string(kLowestRate), std::to_string(kHighestRate)}));
}

// What the tool's own walk over a RIFF, RF64 or AIFF file adds to what the reader says.
void applyLayout(const ContainerLayout& layout, AudioFormat& format, InputDamage& damage)
{
    damage.damagedChunks = layout.damaged;
    const WaveFormatFields& w = layout.wave;
    if (w.present && w.extensible) {
        format.extensible = true;
        format.channelMask = w.channelMask;
        format.validBits = w.validBits != 0 && w.validBits < w.bits ? w.validBits : 0;
    }
}

// The chunks a copy carries, read as far as the file holds them (a LIST as far as its whole
// subchunks go); ids that are no text are named instead, as the chunks no output takes.
void readLayoutChunks(const std::string& path, const ContainerLayout& layout, FileMetadata& m)
{
    InputFile file(path);
    for (const ChunkEntry& entry : layout.chunks) {
        if (!isPrintableId(entry.id)) {
            m.leftOut.push_back(printableId(entry.id));
            continue;
        }
        // A LIST with no whole subchunk carries nothing.
        if (isAudioChunk(entry.id) || entry.whole == 0 || (entry.id == "LIST" && entry.whole <= 4))
            continue;
        Chunk c;
        c.id = entry.id;
        c.afterSamples = entry.afterSamples;
        c.data.resize(static_cast<size_t>(entry.whole));
        if (!file.readAt(entry.offset, c.data.data(), c.data.size()))
            throw InputError(say("{1}: cannot read its {2} chunk", {path, entry.id}));
        m.chunks.push_back(std::move(c));
    }
    if (layout.tooManyChunks)
        m.leftOut.push_back("chunks past the " + std::to_string(layout.chunks.size()) + "th");
}

} // namespace

uint64_t AudioReader::passed(float* native, uint64_t frames, float* stereo, float* everyChannel)
{
    const uint32_t channels = fFormat.channels;
    const uint64_t nonFinite = silenceNonFinite(native, frames * channels);
    if (fFramesRead + frames > fFurthestFrame) {
        if (fFramesRead >= fFurthestFrame)
            fDamage.nonFiniteSamples += nonFinite;
        fFurthestFrame = fFramesRead + frames;
    }
    if (everyChannel != nullptr)
        std::copy(native, native + frames * channels, everyChannel);
    if (channels == 1) {
        for (uint64_t n = 0; n < frames; ++n)
            stereo[2 * n] = stereo[2 * n + 1] = native[n];
    } else if (channels == 2) {
        std::copy(native, native + 2 * frames, stereo);
    } else {
        for (uint64_t n = 0; n < frames; ++n) {
            const float* frame = native + n * channels;
            float left = 0.0f, right = 0.0f;
            for (uint32_t c = 0; c < channels; ++c) {
                left += fToLeft[c] * frame[c];
                right += fToRight[c] * frame[c];
            }
            stereo[2 * n] = left;
            stereo[2 * n + 1] = right;
        }
    }
    fFramesRead += frames;
    return frames;
}

void AudioReader::placeChannels(const ChannelLayout* fromContainer)
{
    const uint32_t channels = fFormat.channels;
    const WaveFormatFields& w = fLayout.wave;
    ChannelLayout& layout = fFormat.layout;
    bool placed = false;
    if (w.present && w.extensible && w.channelMask != 0)
        placed = layoutFromMask(channels, w.channelMask, layout);
    else if (fromContainer != nullptr)
        placed = (layout = *fromContainer, true);
    else
        placed = defaultLayout(channels, LayoutSource::DefaultOrder, layout);
    // A mono or stereo file is read as one whatever its mask says.
    if (!placed && channels <= 2)
        placed = defaultLayout(channels, LayoutSource::DefaultOrder, layout);
    if (!placed)
        throw InputError(w.extensible && w.channelMask != 0
                             ? say("{1}: {2} channels, more than its channel mask places; the tool measures channels it can place: "
                                   "as many as a channel mask names, or up to 8 in the usual order",
                                   {fPath, std::to_string(channels)})
                             : say("{1}: {2} channels with no channel mask; the tool measures channels it can place: as many as a "
                                   "channel mask names, or up to 8 in the usual order",
                                   {fPath, std::to_string(channels)}));
    for (uint32_t c = 0; c < channels; ++c) {
        fToLeft[c] = speakerRow(layout.speaker[c]).toLeft;
        fToRight[c] = speakerRow(layout.speaker[c]).toRight;
    }
}

#ifdef KELVANE_HAVE_SNDFILE

// ---------------------------------------------------------------------------------------------
// Reading with libsndfile

bool canReadOtherFormats()
{
    return true;
}

namespace {

// A position of libsndfile's channel maps as the speaker it names; false for any other value
// (ambisonic components, or none).
bool speakerOf(int position, Speaker& speaker)
{
    switch (position) {
    case SF_CHANNEL_MAP_MONO:
    case SF_CHANNEL_MAP_CENTER:
    case SF_CHANNEL_MAP_FRONT_CENTER: speaker = Speaker::FrontCentre; return true;
    case SF_CHANNEL_MAP_LEFT:
    case SF_CHANNEL_MAP_FRONT_LEFT: speaker = Speaker::FrontLeft; return true;
    case SF_CHANNEL_MAP_RIGHT:
    case SF_CHANNEL_MAP_FRONT_RIGHT: speaker = Speaker::FrontRight; return true;
    case SF_CHANNEL_MAP_REAR_CENTER: speaker = Speaker::BackCentre; return true;
    case SF_CHANNEL_MAP_REAR_LEFT: speaker = Speaker::BackLeft; return true;
    case SF_CHANNEL_MAP_REAR_RIGHT: speaker = Speaker::BackRight; return true;
    case SF_CHANNEL_MAP_LFE: speaker = Speaker::LowFrequency; return true;
    case SF_CHANNEL_MAP_FRONT_LEFT_OF_CENTER: speaker = Speaker::FrontLeftOfCentre; return true;
    case SF_CHANNEL_MAP_FRONT_RIGHT_OF_CENTER: speaker = Speaker::FrontRightOfCentre; return true;
    case SF_CHANNEL_MAP_SIDE_LEFT: speaker = Speaker::SideLeft; return true;
    case SF_CHANNEL_MAP_SIDE_RIGHT: speaker = Speaker::SideRight; return true;
    case SF_CHANNEL_MAP_TOP_CENTER: speaker = Speaker::TopCentre; return true;
    case SF_CHANNEL_MAP_TOP_FRONT_LEFT: speaker = Speaker::TopFrontLeft; return true;
    case SF_CHANNEL_MAP_TOP_FRONT_RIGHT: speaker = Speaker::TopFrontRight; return true;
    case SF_CHANNEL_MAP_TOP_FRONT_CENTER: speaker = Speaker::TopFrontCentre; return true;
    case SF_CHANNEL_MAP_TOP_REAR_LEFT: speaker = Speaker::TopBackLeft; return true;
    case SF_CHANNEL_MAP_TOP_REAR_RIGHT: speaker = Speaker::TopBackRight; return true;
    case SF_CHANNEL_MAP_TOP_REAR_CENTER: speaker = Speaker::TopBackCentre; return true;
    default: return false;
    }
}

// Where a container other than WAV places its channels: its own map as libsndfile reports it
// (CAF, AIFF with a channel chunk), else the order of Ogg's Vorbis and Opus streams, which
// libsndfile hands on as the stream has it. False where neither says.
bool containerLayout(SNDFILE* file, int format, uint32_t channels, ChannelLayout& layout)
{
    int map[kMostChannels];
    if (channels <= kMostChannels &&
        sf_command(file, SFC_GET_CHANNEL_MAP_INFO, map, static_cast<int>(sizeof(int) * channels)) == SF_TRUE) {
        ChannelLayout l;
        l.channels = channels;
        l.source = LayoutSource::ChannelMap;
        bool known = true;
        for (uint32_t c = 0; c < channels && known; ++c)
            known = speakerOf(map[c], l.speaker[c]);
        // Some AIFF files get a map of values that are no positions: no map, then.
        if (known) {
            layout = l;
            return true;
        }
    }
    if ((format & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG)
        return vorbisLayout(channels, layout);
    return false;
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

// A FLAC file's comments, every one (libsndfile keeps only those it has names for), and the
// blocks that describe the recording besides: pictures, a cue sheet, applications' data.
void readFlacMetadata(const std::string& path, FileMetadata& m)
{
    InputFile file(path);
    const FlacLayout layout = walkFlac(file);
    for (const FlacBlockEntry& b : layout.blocks) {
        if (b.type != kFlacVorbisComment && b.type != 2 && b.type != 5 && b.type != 6)
            continue;
        std::vector<uint8_t> data(b.size);
        if (b.size != 0 && !file.readAt(b.offset, data.data(), data.size()))
            throw InputError(say("{1}: cannot read its metadata", {path}));
        std::string vendor;
        if (b.type != kFlacVorbisComment)
            m.flacBlocks.push_back(FlacBlock{b.type, std::move(data)});
        else if (!parseVorbisComment(data, vendor, m.comments))
            m.leftOut.push_back("VORBIS_COMMENT"); // damaged: its texts cannot be told apart
    }
}

// An Ogg Vorbis file's comments, every one, through libvorbisfile.
void readVorbisComments(const std::string& path, FileMetadata& m)
{
    OggVorbis_File vf;
    if (ov_fopen(path.c_str(), &vf) != 0)
        return;
    if (const vorbis_comment* vc = ov_comment(&vf, -1))
        for (int i = 0; i < vc->comments; ++i)
            m.comments.emplace_back(vc->user_comments[i], static_cast<size_t>(vc->comment_lengths[i]));
    ov_clear(&vf);
}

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
    // The tool walks a RIFF or AIFF file's chunks itself before libsndfile sees it, so that a
    // file libsndfile would never finish opening is refused instead.
    ContainerLayout walked;
    try {
        InputFile file(path);
        walked = walkContainer(file);
    } catch (const ToolError&) {
        // Not readable as a plain file: libsndfile says why below.
    }
    if (walked.listSizeWraps)
        throw InputError(say("{1}: cannot read: {2}", {path, tr(N_("a LIST chunk holds a subchunk whose size runs past 4 GiB"))}));
    SF_INFO info;
    std::memset(&info, 0, sizeof(info));
    fSource->file = sf_open(path.c_str(), SFM_READ, &info);
    if (fSource->file == nullptr)
        throw InputError(say("{1}: cannot read: {2}", {path, sf_strerror(nullptr)}));
    fFormat.sampleRate = static_cast<uint32_t>(info.samplerate > 0 ? info.samplerate : 0);
    fFormat.channels = static_cast<uint32_t>(info.channels);
    fFormat.frames = info.frames > 0 ? static_cast<uint64_t>(info.frames) : 0;
    fFormat.format = info.format;
    fFormat.formatName = describeFormat(info.format);
    fFormat.bits = pcmBits(info.format);
    fFormat.isFloat = isFloatEncoding(info.format);
    checkRate(fFormat.sampleRate, path);
    fFormat.declaredFrames = std::max(fFormat.frames, declaredFrames(fSource->file, info.format, fFormat.channels));
    fDamage.missingFrames = fFormat.declaredFrames - fFormat.frames;
    // The chunks of the containers that have them, walked by the tool itself: libsndfile's list
    // gives a chunk cut short by the file's end its declared length, and no place before or
    // after the samples.
    const int container = info.format & SF_FORMAT_TYPEMASK;
    if (isLossyEncoding(info.format) && fFormat.frames != 0) {
        InputFile file(path);
        fFormat.bitrate = 8.0 * static_cast<double>(file.size()) * fFormat.sampleRate / static_cast<double>(fFormat.frames);
        OggVorbis_File vf;
        if ((info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_VORBIS && ov_fopen(path.c_str(), &vf) == 0) {
            const vorbis_info* vi = ov_info(&vf, -1);
            if (vi != nullptr && vi->bitrate_nominal > 0)
                fFormat.bitrate = static_cast<double>(vi->bitrate_nominal);
            ov_clear(&vf);
        }
    }
    if (container == SF_FORMAT_WAV || container == SF_FORMAT_WAVEX || container == SF_FORMAT_RF64 || container == SF_FORMAT_AIFF) {
        fLayout = std::move(walked);
        applyLayout(fLayout, fFormat, fDamage);
    }
    ChannelLayout fromContainer;
    const bool riff = fLayout.kind == ContainerKind::Riff || fLayout.kind == ContainerKind::Rf64;
    placeChannels(!riff && containerLayout(fSource->file, info.format, fFormat.channels, fromContainer) ? &fromContainer : nullptr);
}

AudioReader::~AudioReader() = default;

uint64_t AudioReader::read(float* stereo, uint64_t maxFrames, float* everyChannel)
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
    return passed(native.data(), got, stereo, everyChannel);
}

void AudioReader::rewind()
{
    // Nothing read yet: already at the start (a damaged stream may read but not seek).
    if (fFramesRead == 0)
        return;
    if (sf_seek(fSource->file, 0, SEEK_SET) != 0)
        throw InputError(say("{1}: cannot read it again from the start", {fPath}));
    fFramesRead = 0;
}

FileMetadata AudioReader::metadata()
{
    FileMetadata m;
    if (fLayout.kind != ContainerKind::Other) {
        readLayoutChunks(fPath, fLayout, m);
        return m;
    }
    const int container = fFormat.format & SF_FORMAT_TYPEMASK;
    if (container == SF_FORMAT_FLAC) {
        readFlacMetadata(fPath, m);
        return m;
    }
    if (container == SF_FORMAT_OGG && (fFormat.format & SF_FORMAT_SUBMASK) == SF_FORMAT_VORBIS) {
        readVorbisComments(fPath, m);
        return m;
    }
    // Other containers keep their texts in fields of their own, as far as libsndfile knows them.
    for (int field = SF_STR_FIRST; field <= SF_STR_LAST; ++field) {
        const char* text = sf_get_string(fSource->file, field);
        if (text != nullptr && text[0] != '\0')
            m.strings.emplace_back(field, text);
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

// The tool reads what the Linux tool reads of a WAV file, more than a plug-in's reference: files of
// any length (however short), at every rate the meters take, of up to kMostChannels channels,
// 8-bit ones too; and what a damaged one holds instead of refusing it.
constexpr kelvane::WavLimits kToolLimits{~uint64_t(0), uint64_t(1) << 32, true, kLowestRate, kHighestRate, kMostChannels, true, true};

} // namespace

struct AudioReader::Source {
    std::unique_ptr<kelvane::WavStream> stream;
    std::vector<float> native;
};

AudioReader::AudioReader(const std::string& path) : fPath(path), fSource(new Source)
{
    // A file that cannot be opened at all is said in the system's words, as on Linux; the
    // plug-in's reader speaks only of what it finds inside a file.
    {
        InputFile file(path);
        fLayout = walkContainer(file);
    }
    // A rate the meters cannot take is refused here in the Linux tool's words, before the
    // plug-in's reader refuses it in its own.
    if (fLayout.wave.present)
        checkRate(fLayout.wave.sampleRate, path);
    try {
        fSource->stream.reset(new kelvane::WavStream(path, kToolLimits));
    } catch (const kelvane::WavError& e) {
        throw InputError(say("{1}: {2}", {path, e.what()}));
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
    applyLayout(fLayout, fFormat, fDamage);
    placeChannels(nullptr);
}

AudioReader::~AudioReader() = default;

uint64_t AudioReader::read(float* stereo, uint64_t maxFrames, float* everyChannel)
{
    const uint64_t want = std::min(maxFrames, fSource->stream->framesLeft());
    std::vector<float>& native = fSource->native;
    if (native.size() < want * fFormat.channels)
        native.resize(want * fFormat.channels);
    uint64_t got = 0;
    try {
        got = fSource->stream->readChannels(native.data(), want);
    } catch (const kelvane::WavError& e) {
        throw InputError(say("{1}: {2}", {fPath, e.what()}));
    }
    return passed(native.data(), got, stereo, everyChannel);
}

void AudioReader::rewind()
{
    try {
        fSource->stream.reset(new kelvane::WavStream(fPath, kToolLimits));
    } catch (const kelvane::WavError& e) {
        throw InputError(say("{1}: {2}", {fPath, e.what()}));
    }
    fFramesRead = 0;
}

FileMetadata AudioReader::metadata()
{
    FileMetadata m;
    readLayoutChunks(fPath, fLayout, m);
    return m;
}

#endif

} // namespace kelvanetool
