#include "output/VorbisWriter.hpp"
#include "output/Language.hpp"

#include <cmath>
#include <algorithm>
#include <cstring>

#include <vorbis/vorbisenc.h>

#include "files/Files.hpp"

namespace kelvanetool {

namespace {

void writePage(std::FILE* file, const std::string& path, const ogg_page& page)
{
    if (std::fwrite(page.header, 1, static_cast<size_t>(page.header_len), file) != static_cast<size_t>(page.header_len) ||
        std::fwrite(page.body, 1, static_cast<size_t>(page.body_len), file) != static_cast<size_t>(page.body_len))
        throw OutputError(say("{1}: writing failed", {path}));
}

} // namespace

float vorbisQualityFor(double bitsPerSecond, uint32_t rate, uint32_t channels, float fallback)
{
    if (!(bitsPerSecond > 0.0))
        return fallback;
    // libvorbis states the nominal bitrate of each quality for a rate and layout without encoding
    // anything: the quality is found on a grid of hundredths.
    float best = fallback;
    double bestDistance = HUGE_VAL;
    for (int step = 0; step <= 100; ++step) {
        const float quality = static_cast<float>(step) / 100.0f;
        vorbis_info vi;
        vorbis_info_init(&vi);
        if (vorbis_encode_init_vbr(&vi, static_cast<long>(channels), static_cast<long>(rate), quality) == 0) {
            const double distance = std::fabs(static_cast<double>(vi.bitrate_nominal) - bitsPerSecond);
            if (distance < bestDistance) {
                bestDistance = distance;
                best = quality;
            }
        }
        vorbis_info_clear(&vi);
    }
    return best;
}

struct VorbisSink::Codec {
    vorbis_info info;
    vorbis_comment comment;
    vorbis_dsp_state dsp;
    vorbis_block block;
    ogg_stream_state stream;
    bool infoReady = false, encoding = false;
    ~Codec()
    {
        if (encoding) {
            ogg_stream_clear(&stream);
            vorbis_block_clear(&block);
            vorbis_dsp_clear(&dsp);
            vorbis_comment_clear(&comment);
        }
        if (infoReady)
            vorbis_info_clear(&info);
    }
};

VorbisSink::VorbisSink(std::FILE* file, const std::string& path, uint32_t rate, uint32_t channels, float quality,
                       const std::vector<std::string>& comments)
    : fCodec(new Codec), fFile(file), fPath(path), fChannels(channels)
{
    try {
        Codec& c = *fCodec;
        vorbis_info_init(&c.info);
        c.infoReady = true;
        if (vorbis_encode_init_vbr(&c.info, static_cast<long>(channels), static_cast<long>(rate), quality) != 0)
            throw OutputError(say("{1}: cannot encode Ogg Vorbis at {2} Hz", {path, std::to_string(rate)}));
        vorbis_comment_init(&c.comment);
        for (const std::string& text : comments)
            vorbis_comment_add(&c.comment, text.c_str()); // up to a NUL, which no comment may hold
        vorbis_analysis_init(&c.dsp, &c.info);
        vorbis_block_init(&c.dsp, &c.block);
        ogg_stream_init(&c.stream, 0x4B4C5631); // a fixed serial number: the same render, the same bytes
        c.encoding = true;
        ogg_packet identification, commentPacket, codebooks;
        vorbis_analysis_headerout(&c.dsp, &c.comment, &identification, &commentPacket, &codebooks);
        ogg_stream_packetin(&c.stream, &identification);
        ogg_stream_packetin(&c.stream, &commentPacket);
        ogg_stream_packetin(&c.stream, &codebooks);
        // The headers end a page of their own, so that the audio starts on a fresh one.
        ogg_page page;
        while (ogg_stream_flush(&c.stream, &page) != 0)
            writePage(fFile, fPath, page);
    } catch (...) {
        std::fclose(fFile);
        throw;
    }
}

VorbisSink::~VorbisSink()
{
    if (fFile != nullptr)
        std::fclose(fFile);
}

void VorbisSink::drain()
{
    Codec& c = *fCodec;
    ogg_packet packet;
    ogg_page page;
    while (vorbis_analysis_blockout(&c.dsp, &c.block) == 1) {
        vorbis_analysis(&c.block, nullptr);
        vorbis_bitrate_addblock(&c.block);
        while (vorbis_bitrate_flushpacket(&c.dsp, &packet) != 0) {
            ogg_stream_packetin(&c.stream, &packet);
            while (ogg_stream_pageout(&c.stream, &page) != 0)
                writePage(fFile, fPath, page);
        }
    }
}

void VorbisSink::write(const float* samples, uint64_t frames)
{
    Codec& c = *fCodec;
    for (uint64_t done = 0; done < frames;) {
        const int piece = static_cast<int>(std::min<uint64_t>(frames - done, 4096));
        float** buffer = vorbis_analysis_buffer(&c.dsp, piece);
        for (int n = 0; n < piece; ++n)
            for (uint32_t ch = 0; ch < fChannels; ++ch)
                buffer[ch][n] = samples[(done + static_cast<uint64_t>(n)) * fChannels + ch];
        vorbis_analysis_wrote(&c.dsp, piece);
        drain();
        done += static_cast<uint64_t>(piece);
    }
}

void VorbisSink::finish()
{
    vorbis_analysis_wrote(&fCodec->dsp, 0); // the end of the stream
    drain();
    ogg_page page;
    while (ogg_stream_flush(&fCodec->stream, &page) != 0)
        writePage(fFile, fPath, page);
    const int closed = std::fclose(fFile);
    fFile = nullptr;
    if (closed != 0)
        throw OutputError(say("{1}: writing failed", {fPath}));
}

} // namespace kelvanetool
