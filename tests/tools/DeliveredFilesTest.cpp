// What render writes is what a user asked for, and its summary describes the file as written,
// checked with decoders and meters we did not write (ffmpeg, ffprobe, mediainfo):
// - --set bypass=1 in the input's own format writes the input's samples bit for bit (16- and
//   24-bit WAV and FLAC, 8-bit WAV); digital silence after processing stays digital silence;
// - a lossy output (Ogg Vorbis, MP3) is measured as decoded, keeps the input's bitrate, and takes
//   no --target (refused, nothing written);
// - every FLAC and Ogg Vorbis comment is carried (ISRC and a field of the user's own), and a FLAC
//   file's picture;
// - a WAVE_FORMAT_EXTENSIBLE input is written as one, with its channel mask and valid bits;
// - an 8-bit output reaches its target under the ceiling as written, or says by how much not.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tools/ToolRun.hpp"

using namespace tooltest;
using wavtest::Bytes;

namespace {

class DeliveredFiles : public ToolFiles {};

#define SKIP_ON_THE_WINDOWS_TOOL(what)                                                \
    if (testingWindowsTool())                                                         \
    GTEST_SKIP() << what << " are the Linux tool's"

// Every sample as ffmpeg decodes it, as 32-bit integers (exact for any integer width).
std::string decoded(const std::string& path)
{
    return runShell("ffmpeg -v error -i '" + path + "' -f s32le -").out;
}

// A figure of ffmpeg's ebur128 summary: "I:" after "Integrated loudness:", "Peak:" after "True peak:" or "Sample peak:".
double ffmpegFigure(const std::string& path, const std::string& section, const std::string& label)
{
    const ToolRun meter = runShell("ffmpeg -nostats -i '" + path + "' -af ebur128=peak=true+sample -f null - 2>&1");
    const size_t at = meter.out.rfind(section);
    EXPECT_NE(at, std::string::npos) << meter.out;
    if (at == std::string::npos)
        return NAN;
    return std::stod(meter.out.substr(meter.out.find(label, at) + label.size()));
}

std::string oneDecimal(double v)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%.1f", v);
    return text;
}

double bitrateOf(const std::string& path)
{
    return std::stod(ffprobe(path)["format"]["bit_rate"].get<std::string>());
}

// Tags as ffprobe finds them in the container or the first stream (where Ogg keeps them), by
// lower-case name, without the encoder's.
std::map<std::string, std::string> tagsOf(const std::string& path)
{
    std::map<std::string, std::string> tags;
    const nlohmann::json j = ffprobe(path);
    for (const nlohmann::json* where : {&j["format"], &j["streams"][0]}) {
        if (!where->contains("tags"))
            continue;
        for (const auto& t : (*where)["tags"].items()) {
            std::string key = t.key();
            std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            tags[key] = t.value().get<std::string>();
        }
    }
    tags.erase("encoder");
    return tags;
}

// The fields of a WAV file's fmt chunk: tag, bits, and for an extensible one its valid bits,
// channel mask and sub-format tag.
struct FmtFields {
    uint16_t tag = 0, bits = 0, validBits = 0, subFormat = 0;
    uint32_t mask = 0;
};

FmtFields fmtOf(const std::string& path)
{
    FmtFields f;
    for (const auto& c : riffChunks(path)) {
        if (c.first != "fmt " || c.second.size() < 16)
            continue;
        auto u16 = [&](size_t at) { return static_cast<uint16_t>(static_cast<uint8_t>(c.second[at]) | static_cast<uint8_t>(c.second[at + 1]) << 8); };
        f.tag = u16(0);
        f.bits = u16(14);
        if (c.second.size() >= 40) {
            f.validBits = u16(18);
            f.mask = static_cast<uint32_t>(u16(20)) | static_cast<uint32_t>(u16(22)) << 16;
            f.subFormat = u16(24);
        }
    }
    return f;
}

TEST_F(DeliveredFiles, BypassWritesTheInputBitForBit)
{
    const struct {
        const char* name;
        std::string make;
    } inputs[] = {
        {"s16.wav", "-c:a pcm_s16le"},
        {"s24.wav", "-c:a pcm_s24le"},
        {"u8.wav", "-c:a pcm_u8"},
        {"s16.flac", "-c:a flac -sample_fmt s16"},
        {"s24.flac", "-c:a flac -sample_fmt s32 -bits_per_raw_sample 24"},
    };
    for (const auto& i : inputs) {
        // The Windows tool reads WAV files only.
        if (testingWindowsTool() && std::string(i.name).find(".wav") == std::string::npos)
            continue;
        const std::string in = file(i.name);
        ASSERT_EQ(runShell("ffmpeg -v error -f lavfi -i 'anoisesrc=d=3:c=pink:r=44100:a=0.4' -ac 2 " + i.make + " '" + in + "'").status, 0);
        const std::string out = file(std::string("out-") + i.name);
        const ToolRun run = runTool("render '" + in + "' '" + out + "' --set bypass=1 --quiet");
        ASSERT_EQ(run.status, 0) << i.name << ": " << run.err;
        const std::string before = decoded(in), after = decoded(out);
        ASSERT_EQ(before.size(), 3u * 44100 * 2 * 4) << i.name;
        EXPECT_TRUE(before == after) << i.name << ": the samples differ";
    }
}

// A tone, then digital silence, processed and written to 16 bits: the silence stays silent.
TEST_F(DeliveredFiles, DigitalSilenceStaysSilent)
{
    const std::string tone = file("tone.wav"), silence = file("silence.wav"), in = file("in.wav");
    ASSERT_EQ(runShell("sox -D -n -r 48000 -c 2 -b 16 '" + tone + "' synth 1 sine 440 vol 0.5 && sox -D -n -r 48000 -c 2 -b 16 '" +
                       silence + "' trim 0 2 && sox -D '" + tone + "' '" + silence + "' '" + in + "'")
                  .status,
              0);
    const ToolRun run = runTool("render '" + in + "' '" + file("out.wav") + "' --set glue=30 --set width=120 --quiet");
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string samples = runShell("ffmpeg -v error -i '" + file("out.wav") + "' -f s16le -").out;
    ASSERT_EQ(samples.size(), 3u * 48000 * 4);
    // The chain rings out within the first second of silence; the last second is silence.
    const std::string last(samples.end() - 48000 * 4, samples.end());
    EXPECT_EQ(static_cast<size_t>(std::count(last.begin(), last.end(), '\0')), last.size());
}

TEST_F(DeliveredFiles, LossyOutputsAreMeasuredAsWrittenAndKeepTheirBitrate)
{
    SKIP_ON_THE_WINDOWS_TOOL("Ogg and MP3 files");
    // High-passed white noise near full scale: an encoder moves its peaks by decibels.
    const std::string source = "-f lavfi -i 'anoisesrc=d=6:c=white:r=44100:a=0.9' -af highpass=f=2000 -ac 2";
    const std::string ogg = file("hot.ogg"), mp3 = file("hot.mp3");
    ASSERT_EQ(runShell("ffmpeg -v error " + source + " -c:a libvorbis -q:a 6 '" + ogg + "'").status, 0);
    ASSERT_EQ(runShell("ffmpeg -v error " + source + " -c:a libmp3lame -b:a 192k '" + mp3 + "'").status, 0);
    for (const std::string& in : {ogg, mp3}) {
        const std::string out = in.substr(0, in.size() - 4) + "-out" + in.substr(in.size() - 4);
        const ToolRun run = runTool("render '" + in + "' '" + out + "' --set bypass=1 --json");
        ASSERT_EQ(run.status, 0) << in << ": " << run.err;
        const nlohmann::json j = nlohmann::json::parse(run.out);
        EXPECT_NEAR(j.at("samplePeakDbfs").get<double>(), ffmpegFigure(out, "Sample peak:", "Peak:"), 0.1) << out;
        EXPECT_NEAR(j.at("integratedLufs").get<double>(), ffmpegFigure(out, "Integrated loudness:", "I:"), 0.1) << out;
        EXPECT_NEAR(j.at("truePeakDbtp").get<double>(), ffmpegFigure(out, "True peak:", "Peak:"), 1.0) << out;
        EXPECT_NEAR(bitrateOf(out) / bitrateOf(in), 1.0, 0.1) << out << ": " << bitrateOf(out) << " b/s from " << bitrateOf(in);

        const std::string target = in.substr(0, in.size() - 4) + "-target" + in.substr(in.size() - 4);
        const ToolRun refused = runToolInEnglish("render '" + in + "' '" + target + "' --target -16");
        EXPECT_NE(refused.status, 0) << in;
        EXPECT_NE(refused.err.find("--target writes no lossy file"), std::string::npos) << refused.err;
        EXPECT_FALSE(fs::exists(target)) << target;
    }
}

TEST_F(DeliveredFiles, EveryCommentIsCarried)
{
    SKIP_ON_THE_WINDOWS_TOOL("FLAC and Ogg files");
    const std::string picture = file("cover.png");
    ASSERT_EQ(runShell("ffmpeg -v error -f lavfi -i color=c=red:s=32x32 -frames:v 1 '" + picture + "'").status, 0);
    const std::string tags = "-metadata title='Tema uno' -metadata ISRC=ESA012600001 -metadata ESTUDIO='Norte, sala 2' "
                             "-metadata REPLAYGAIN_TRACK_GAIN='-3.2 dB'";
    const std::string flac = file("in.flac"), ogg = file("in.ogg");
    ASSERT_EQ(runShell("ffmpeg -v error -f lavfi -i 'sine=frequency=330:duration=3:sample_rate=44100' -i '" + picture +
                       "' -map 0 -map 1 -ac 2 -c:a flac -c:v copy -disposition:v attached_pic " + tags + " '" + flac + "'")
                  .status,
              0);
    ASSERT_EQ(runShell("ffmpeg -v error -f lavfi -i 'sine=frequency=330:duration=3:sample_rate=44100' -ac 2 -c:a libvorbis " + tags +
                       " '" + ogg + "'")
                  .status,
              0);
    for (const auto& files : {std::make_pair(flac, file("out.flac")), std::make_pair(ogg, file("out.ogg"))}) {
        const std::string& in = files.first;
        const std::string& out = files.second;
        const std::map<std::string, std::string> before = tagsOf(in);
        ASSERT_EQ(before.at("isrc"), "ESA012600001") << in;
        ASSERT_EQ(before.at("estudio"), "Norte, sala 2") << in;
        const ToolRun run = runTool("render '" + in + "' '" + out + "' --set glue=20 --quiet");
        ASSERT_EQ(run.status, 0) << in << ": " << run.err;
        EXPECT_EQ(tagsOf(out), before) << out;
    }
    // The FLAC file's picture, as ffprobe sees it: an attached picture of the same size.
    const nlohmann::json pictures = ffprobe(file("out.flac"))["streams"];
    ASSERT_EQ(pictures.size(), 2u) << pictures.dump();
    EXPECT_EQ(pictures[1]["codec_name"], "png");
    EXPECT_EQ(pictures[1]["width"], 32);
}

TEST_F(DeliveredFiles, AnExtensibleInputStaysExtensible)
{
    // ffmpeg's 24-bit stereo is extensible (front left and right), and a hand-made mono file of
    // 20 valid bits in 24, at front centre.
    const std::string stereo = file("stereo.wav");
    ASSERT_EQ(runShell("ffmpeg -v error -f lavfi -i 'anoisesrc=d=2:c=pink:r=48000:a=0.3' -ac 2 -c:a pcm_s24le '" + stereo + "'").status, 0);
    ASSERT_EQ(fmtOf(stereo).tag, 0xFFFE);
    Bytes fmt;
    wavtest::putId(fmt, "fmt ");
    wavtest::putU32(fmt, 40);
    for (const uint16_t v : {uint16_t(0xFFFE), uint16_t(1)})
        wavtest::putU16(fmt, v);
    wavtest::putU32(fmt, 48000);
    wavtest::putU32(fmt, 48000 * 3);
    for (const uint16_t v : {uint16_t(3), uint16_t(24), uint16_t(22), uint16_t(20)})
        wavtest::putU16(fmt, v);
    wavtest::putU32(fmt, 0x4); // front centre
    const uint8_t pcm[16] = {1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
    fmt.insert(fmt.end(), pcm, pcm + 16);
    Bytes samples;
    for (int n = 0; n < 96000; ++n) {
        const int32_t v = static_cast<int32_t>(std::lround(300000.0 * std::sin(kTau * 440.0 * n / 48000.0))) * 16; // 20 bits
        for (int b = 0; b < 3; ++b)
            samples.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * b)));
    }
    const std::string mono = write("mono20.wav", wavtest::riff({fmt, wavtest::chunk("data", samples)}));

    const struct {
        std::string in;
        const char* format;
        FmtFields wanted;
    } cases[] = {
        {stereo, "same", {0xFFFE, 24, 24, 1, 3}},
        {stereo, "pcm16", {0xFFFE, 16, 16, 1, 3}},
        {stereo, "float", {0xFFFE, 32, 32, 3, 3}},
        {mono, "same", {0xFFFE, 24, 20, 1, 4}},
    };
    for (const auto& c : cases) {
        const std::string out = file(std::string("out-") + c.format + ".wav");
        const ToolRun run = runTool("render '" + c.in + "' '" + out + "' --set glue=30 --format " + c.format + " --force --quiet");
        ASSERT_EQ(run.status, 0) << run.err;
        const FmtFields f = fmtOf(out);
        EXPECT_EQ(f.tag, c.wanted.tag) << out;
        EXPECT_EQ(f.bits, c.wanted.bits) << out;
        EXPECT_EQ(f.validBits, c.wanted.validBits) << out;
        EXPECT_EQ(f.subFormat, c.wanted.subFormat) << out;
        EXPECT_EQ(f.mask, c.wanted.mask) << out;
        EXPECT_NE(runShell("mediainfo '" + out + "'").out.find("WaveFormatExtensible"), std::string::npos) << out;
        if (c.in == mono) {
            // Quantised to its 20 valid bits: the four lowest of 24 are zero in every sample.
            const std::string d = decoded(out);
            size_t low = 0;
            for (size_t at = 0; at + 4 <= d.size(); at += 4)
                low += (static_cast<uint8_t>(d[at + 1]) & 0x0F) != 0 || d[at] != 0;
            EXPECT_EQ(low, 0u) << out;
            EXPECT_EQ(ffprobe(out)["streams"][0]["channel_layout"], "mono") << out;
        }
    }
}

// An 8-bit output's steps are large: quantising after the limiter could take the true peak past
// the ceiling. The written file holds it, or the tool says by how much it does not.
TEST_F(DeliveredFiles, AQuantisedOutputHoldsTheCeiling)
{
    const std::string in = file("u8.wav");
    ASSERT_EQ(runShell("ffmpeg -v error -f lavfi -i 'anoisesrc=d=10:c=pink:r=44100:a=0.5' -ac 2 -c:a pcm_u8 '" + in + "'").status, 0);
    for (const double ceiling : {-1.0, -2.0}) {
        const ToolRun run = runTool("render '" + in + "' '" + file("out.wav") + "' --target -8 --ceiling " + oneDecimal(ceiling) +
                                    " --json --force");
        ASSERT_EQ(run.status, 0) << run.err;
        const nlohmann::json j = nlohmann::json::parse(run.out);
        const double truePeak = j.at("truePeakDbtp").get<double>();
        EXPECT_LE(truePeak, ceiling) << "the limiter leaves room for the 8-bit steps";
        EXPECT_LE(ffmpegFigure(file("out.wav"), "True peak:", "Peak:"), ceiling + 0.05);
        // Whatever the figures, the excess is stated: in the JSON, and in a warning when it shows.
        const double over = j.at("target").value("overCeilingDb", NAN);
        EXPECT_NEAR(over, std::max(0.0, truePeak - ceiling), 1e-9);
        if (over >= 0.005) {
            EXPECT_NE(run.err.find("dB over the " + oneDecimal(ceiling) + " dBTP ceiling"), std::string::npos) << run.err;
        }
    }
}

} // namespace
