// What `kelvane render` writes besides the processed samples, read back by tools we did not write
// (ffprobe, mediainfo, sox, libsndfile):
// - a Broadcast WAV written by ffmpeg keeps every bext field and its LIST/INFO texts, and its
//   coding history gains one line naming the render; FLAC tags (sox, ffmpeg) and an AIFF comment
//   chunk (sox) are kept;
// - cue points with their labels, iXML, axml, cart and an unknown chunk go through unchanged;
// - clipping in an integer output is reported with its count and largest overshoot, even when
//   quiet, and --format float keeps those samples;
// - --format gives the asked encoding; 16-bit output is TPDF-dithered from a fixed seed (the same
//   bytes every time), --dither none rounds, 24-bit and float outputs are never dithered;
// - the summary line and the JSON give the output's peak, true peak and loudness as written.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <sndfile.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "KelvaneVersion.hpp"
#include "tools/ToolRun.hpp"
#include "wav/WavReader.hpp"

using namespace tooltest;

namespace {

// Every sample of a file as floats, through libsndfile (any format).
std::vector<float> samplesOf(const std::string& path, SF_INFO* infoOut = nullptr)
{
    SF_INFO info;
    std::memset(&info, 0, sizeof(info));
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    EXPECT_NE(f, nullptr) << path << ": " << sf_strerror(nullptr);
    if (f == nullptr)
        return {};
    std::vector<float> v(static_cast<size_t>(info.frames * info.channels));
    sf_readf_float(f, v.data(), info.frames);
    sf_close(f);
    if (infoOut != nullptr)
        *infoOut = info;
    return v;
}

// Every sample as the integers of a PCM file (libsndfile's 32-bit form, shifted back).
std::vector<int32_t> integersOf(const std::string& path, int bits)
{
    SF_INFO info;
    std::memset(&info, 0, sizeof(info));
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    EXPECT_NE(f, nullptr) << path;
    if (f == nullptr)
        return {};
    std::vector<int32_t> v(static_cast<size_t>(info.frames * info.channels));
    sf_readf_int(f, v.data(), info.frames);
    sf_close(f);
    for (int32_t& x : v)
        x >>= (32 - bits);
    return v;
}

std::string codecOf(const std::string& path)
{
    return ffprobe(path)["streams"][0]["codec_name"].get<std::string>();
}

class RenderOutput : public ToolFiles {};

// A Broadcast WAV as ffmpeg writes one for a DAW: every bext field ffmpeg sets (description,
// originator and its reference, origination date and time, the time reference that places it on
// a timeline, the UMID, a coding history) and LIST/INFO title and artist.
TEST_F(RenderOutput, BroadcastWaveKeepsItsMetadata)
{
    const std::string in = file("take.wav");
    const ToolRun made = runShell(
        "ffmpeg -v error -f lavfi -i 'sine=frequency=440:duration=3:sample_rate=48000' -ac 2 -c:a pcm_s24le -write_bext 1 "
        "-metadata description='Toma 3, mezcla final' -metadata originator='Estudio Norte' "
        "-metadata originator_reference=ESN0001 -metadata origination_date=2026-12-01 -metadata origination_time=10:20:30 "
        "-metadata time_reference=172800000 "
        "-metadata umid=0x060A2B340101010101010F0013000000000000000000000000000000000000001234567890ABCDEF1234567890ABCDEF "
        "-metadata coding_history='A=PCM,F=48000,W=24,M=stereo,T=original recording' "
        "-metadata title='Cancion de prueba' -metadata artist='Banda' -rf64 never '" + in + "'");
    ASSERT_EQ(made.status, 0) << made.err;
    const std::map<std::string, std::string> before = ffprobeTags(in);
    ASSERT_EQ(before.at("time_reference"), "172800000");
    ASSERT_EQ(before.at("title"), "Cancion de prueba");

    for (const char* format : {"same", "float"}) {
        const std::string out = file(std::string("out-") + format + ".wav");
        const ToolRun run = runTool("render '" + in + "' '" + out + "' --set glue=30 --set width=120 --format " + format + " --quiet");
        ASSERT_EQ(run.status, 0) << run.err;
        std::map<std::string, std::string> after = ffprobeTags(out);
        // The coding history gains exactly one line, naming the render and its settings.
        const std::string width = std::string(format) == "float" ? "32" : "24";
        const std::string line = "A=PCM,F=48000,W=" + width + ",M=stereo,T=kelvane " KELVANE_VERSION_TEXT " render; glue=30 width=120" +
                                 (std::string(format) == "float" ? "; float samples" : "");
        EXPECT_EQ(after.at("coding_history"), before.at("coding_history") + "\r\n" + line + "\r\n") << format;
        after.erase("coding_history");
        std::map<std::string, std::string> expected = before;
        expected.erase("coding_history");
        EXPECT_EQ(after, expected) << format;

        // The bext's fixed fields are the input's, byte for byte (reserved bytes and all), but for
        // what describes the samples, which are new: the loudness fields, measured from the
        // output, and the version that has them (2).
        std::string bextIn, bextOut;
        for (const auto& c : riffChunks(in))
            if (c.first == "bext")
                bextIn = c.second;
        for (const auto& c : riffChunks(out))
            if (c.first == "bext")
                bextOut = c.second;
        ASSERT_GE(bextIn.size(), 602u);
        ASSERT_GE(bextOut.size(), 602u);
        EXPECT_EQ(bextOut.substr(0, 346), bextIn.substr(0, 346)) << format;
        EXPECT_EQ(bextOut.substr(346, 2), std::string("\x02\x00", 2)) << format;
        EXPECT_EQ(bextOut.substr(348, 412 - 348), bextIn.substr(348, 412 - 348)) << format; // UMID
        EXPECT_EQ(bextOut.substr(422, 602 - 422), bextIn.substr(422, 602 - 422)) << format; // reserved
        const int16_t loudness = static_cast<int16_t>(static_cast<uint8_t>(bextOut[412]) | static_cast<uint8_t>(bextOut[413]) << 8);
        const ToolRun meter = runShell("ffmpeg -nostats -i '" + out + "' -af ebur128 -f null - 2>&1");
        const double integrated = std::stod(meter.out.substr(meter.out.find("I:", meter.out.rfind("Integrated loudness:")) + 2));
        EXPECT_NEAR(loudness / 100.0, integrated, 0.1) << format;
    }

    // mediainfo reads the same from the output.
    const ToolRun info = runShell("mediainfo '" + file("out-same.wav") + "'");
    ASSERT_EQ(info.status, 0) << info.err;
    for (const char* text : {"Toma 3, mezcla final", "Estudio Norte", "ESN0001", "Cancion de prueba", "Banda",
                             "T=kelvane " KELVANE_VERSION_TEXT " render; glue=30 width=120"})
        EXPECT_NE(info.out.find(text), std::string::npos) << text << "\n" << info.out;
}

// sox keeps a comment in a FLAC file's own tags and in an AIFF file's COMT chunk; ffmpeg writes
// FLAC tags too. A render carries them.
TEST_F(RenderOutput, FlacTagsAndAiffCommentsAreKept)
{
    if (testingWindowsTool())
        GTEST_SKIP() << "the Windows tool reads and writes WAV files only";
    const std::string soxFlac = file("sox.flac");
    ASSERT_EQ(runShell("sox -n -r 44100 -c 2 -b 16 --comment 'grabado en directo' '" + soxFlac + "' synth 2 pinknoise vol 0.3").status, 0);
    const std::string ffmpegFlac = file("ffmpeg.flac");
    ASSERT_EQ(runShell("ffmpeg -v error -f lavfi -i 'sine=frequency=330:duration=2:sample_rate=44100' -ac 2 -c:a flac "
                       "-metadata title='Tema uno' -metadata artist='Grupo' '" + ffmpegFlac + "'")
                  .status,
              0);
    // FLAC tag names are case-free; ffprobe gives them as the file spells them.
    auto lowerTags = [](const std::string& path) {
        std::map<std::string, std::string> tags;
        for (const auto& t : ffprobeTags(path)) {
            std::string key = t.first;
            std::transform(key.begin(), key.end(), key.begin(), ::tolower);
            tags[key] = t.second;
        }
        tags.erase("encoder");
        return tags;
    };
    for (const std::string& in : {soxFlac, ffmpegFlac}) {
        const std::map<std::string, std::string> before = lowerTags(in);
        ASSERT_FALSE(before.empty()) << in;
        const std::string out = in.substr(0, in.size() - 5) + "-out.flac";
        ASSERT_EQ(runTool("render '" + in + "' '" + out + "' --set glue=20 --quiet").status, 0);
        EXPECT_EQ(lowerTags(out), before) << in;
    }

    const std::string aiff = file("sox.aiff");
    ASSERT_EQ(runShell("sox -n -r 44100 -c 2 -b 16 --comment 'grabado en directo' '" + aiff + "' synth 2 pinknoise vol 0.3").status, 0);
    const std::string aiffOut = file("sox-out.aiff");
    const ToolRun run = runTool("render '" + aiff + "' '" + aiffOut + "' --json");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(nlohmann::json::parse(run.out).at("carried"), nlohmann::json::array({"COMT"}));
    // The COMT chunk, big-endian as AIFF is, byte for byte.
    auto comment = [](const std::string& path) {
        const std::string d = contentsOf(path);
        for (size_t at = 12; at + 8 <= d.size();) {
            const uint32_t n = static_cast<uint32_t>(static_cast<uint8_t>(d[at + 4])) << 24 | static_cast<uint8_t>(d[at + 5]) << 16 |
                               static_cast<uint8_t>(d[at + 6]) << 8 | static_cast<uint8_t>(d[at + 7]);
            if (d.compare(at, 4, "COMT") == 0)
                return d.substr(at + 8, n);
            at += 8 + n + (n & 1);
        }
        return std::string();
    };
    EXPECT_NE(comment(aiff).find("grabado en directo"), std::string::npos);
    EXPECT_EQ(comment(aiffOut), comment(aiff));
}

// Cue points with labels (LIST/adtl), iXML of an odd length, axml, cart and a chunk nobody
// knows: each goes into the output byte for byte, and libsndfile reads the cue points back.
TEST_F(RenderOutput, CuePointsLabelsAndOtherChunksGoThrough)
{
    using wavtest::Bytes;
    Bytes cue;
    wavtest::putU32(cue, 2);
    for (uint32_t id : {1u, 2u}) {
        wavtest::putU32(cue, id);
        wavtest::putU32(cue, id * 24000); // position
        wavtest::putId(cue, "data");
        wavtest::putU32(cue, 0);
        wavtest::putU32(cue, 0);
        wavtest::putU32(cue, id * 24000); // sample offset
    }
    Bytes adtl;
    wavtest::putId(adtl, "adtl");
    for (const auto& label : {std::make_pair(1u, std::string("Estribillo")), std::make_pair(2u, std::string("Puente final"))}) {
        Bytes body;
        wavtest::putU32(body, label.first);
        body.insert(body.end(), label.second.begin(), label.second.end());
        body.push_back(0);
        const Bytes sub = wavtest::chunk("labl", body);
        adtl.insert(adtl.end(), sub.begin(), sub.end());
    }
    const std::string ixml = "<?xml version=\"1.0\"?><BWFXML><PROJECT>Serie 2</PROJECT><SCENE>12A</SCENE></BWFXML>!";
    ASSERT_EQ(ixml.size() % 2, 1u);
    const std::string axml = "<ebucore:ebuCoreMain>prueba</ebucore:ebuCoreMain>";
    Bytes cart(2048, 0);
    std::memcpy(cart.data(), "0101", 4);
    std::memcpy(cart.data() + 4, "Anuncio 30 s", 12);
    const Bytes unknown = {1, 2, 3, 4, 5, 6, 7};
    auto asBytes = [](const std::string& s) { return Bytes(s.begin(), s.end()); };
    const std::string in = write("marked.wav", floatWav(variedSamples(48000, 2.0), 48000, 2,
                                                        {wavtest::chunk("cue ", cue), wavtest::chunk("LIST", adtl),
                                                         wavtest::chunk("iXML", asBytes(ixml)), wavtest::chunk("axml", asBytes(axml)),
                                                         wavtest::chunk("cart", cart), wavtest::chunk("xyzw", unknown)}));
    const std::string out = file("marked-out.wav");
    const ToolRun run = runTool("render '" + in + "' '" + out + "' --set punch=20 --json");
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> carried = nlohmann::json::parse(run.out).at("carried").get<std::vector<std::string>>();
    EXPECT_EQ(carried, (std::vector<std::string>{"cue ", "LIST", "iXML", "axml", "cart", "xyzw"}));

    std::map<std::string, std::string> inputChunks, outputChunks;
    for (const auto& c : riffChunks(in))
        inputChunks[c.first] = c.second;
    for (const auto& c : riffChunks(out))
        outputChunks[c.first] = c.second;
    for (const char* id : {"cue ", "LIST", "iXML", "axml", "cart", "xyzw"}) {
        ASSERT_TRUE(outputChunks.count(id)) << id;
        EXPECT_EQ(outputChunks.at(id), inputChunks.at(id)) << id;
    }

    // libsndfile reads the cue points back from the output.
    SF_INFO info;
    std::memset(&info, 0, sizeof(info));
    SNDFILE* f = sf_open(out.c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr);
    SF_CUES cues;
    std::memset(&cues, 0, sizeof(cues));
    ASSERT_EQ(sf_command(f, SFC_GET_CUE, &cues, sizeof(cues)), SF_TRUE);
    sf_close(f);
    ASSERT_EQ(cues.cue_count, 2u);
    EXPECT_EQ(cues.cue_points[0].sample_offset, 24000u);
    EXPECT_EQ(cues.cue_points[1].sample_offset, 48000u);
}

// Samples above full scale in an integer output are clipped, and the tool says how many and by
// how much, with or without --quiet; --format float keeps them.
TEST_F(RenderOutput, ClippingIsNeverSilent)
{
    const std::string in = write("mix.wav", floatWav(variedSamples(48000, 4.0, 1.6, false), 48000));
    const std::string settings = " --set input=12 --set match=0 --force";
    const ToolRun loud = runToolInEnglish("render '" + in + "' '" + file("loud.wav") + "' --format pcm24 --json" + settings);
    ASSERT_EQ(loud.status, 0) << loud.err;
    const ToolRun quiet = runToolInEnglish("render '" + in + "' '" + file("loud.wav") + "' --format pcm24 --quiet" + settings);
    ASSERT_EQ(quiet.status, 0) << quiet.err;
    ASSERT_EQ(runTool("render '" + in + "' '" + file("kept.wav") + "' --format float --quiet" + settings).status, 0);

    // What clipped, counted from the float render: samples whose 24-bit step lies beyond the range.
    const std::vector<float> kept = samplesOf(file("kept.wav"));
    uint64_t expected = 0;
    float largest = 0.0f;
    for (const float x : kept) {
        const double step = std::floor(static_cast<double>(x) * 8388608.0 + 0.5);
        if (step > 8388607.0 || step < -8388608.0) {
            ++expected;
            largest = std::max(largest, std::fabs(x));
        }
    }
    ASSERT_GT(expected, 1000u);
    const nlohmann::json j = nlohmann::json::parse(loud.out);
    EXPECT_EQ(j.at("clippedSamples").get<uint64_t>(), expected);
    EXPECT_NEAR(j.at("largestClippedDb").get<double>(), 20.0 * std::log10(largest), 1e-6);
    char overshoot[32];
    std::snprintf(overshoot, sizeof(overshoot), "%.2f", 20.0 * std::log10(largest));
    for (const ToolRun* run : {&loud, &quiet}) {
        EXPECT_NE(run->err.find(std::to_string(expected) + " samples clipped at full scale, the largest " + overshoot +
                                " dB over it; --format float keeps them"),
                  std::string::npos)
            << run->err;
    }
    EXPECT_EQ(j.at("samplePeakDbfs").get<double>() > -0.001, true);
    const std::vector<int32_t> written = integersOf(file("loud.wav"), 24);
    EXPECT_EQ(std::count(written.begin(), written.end(), 8388607) + std::count(written.begin(), written.end(), -8388608),
              static_cast<long>(expected));
    // The float render holds what the integer one could not.
    EXPECT_GT(*std::max_element(kept.begin(), kept.end()), 1.0f);
    const ToolRun keptRun = runTool("render '" + in + "' '" + file("kept.wav") + "' --format float" + settings);
    EXPECT_EQ(keptRun.err.find("clipped"), std::string::npos) << keptRun.err;
}

// --format gives the asked encoding. A 16-bit output is TPDF-dithered from a fixed seed: the same
// bytes each time, an error of at most 1.5 steps whose variance is a quarter of a step squared
// (rounding's 1/12 plus the dither's 1/6); --dither none rounds; 24 bits are rounded, never
// dithered.
TEST_F(RenderOutput, FormatsAndDither)
{
    const std::string in = write("mix.wav", floatWav(variedSamples(44100, 3.0, 0.5), 44100));
    const std::string settings = " --set glue=40 --set width=130 --quiet --force";
    ASSERT_EQ(runTool("render '" + in + "' '" + file("float.wav") + "' --format float" + settings).status, 0);
    ASSERT_EQ(runTool("render '" + in + "' '" + file("d1.wav") + "' --format pcm16" + settings).status, 0);
    ASSERT_EQ(runTool("render '" + in + "' '" + file("d2.wav") + "' --format pcm16" + settings).status, 0);
    ASSERT_EQ(runTool("render '" + in + "' '" + file("plain16.wav") + "' --format pcm16 --dither none" + settings).status, 0);
    ASSERT_EQ(runTool("render '" + in + "' '" + file("p24.wav") + "' --format pcm24" + settings).status, 0);
    EXPECT_EQ(codecOf(file("float.wav")), "pcm_f32le");
    EXPECT_EQ(codecOf(file("d1.wav")), "pcm_s16le");
    EXPECT_EQ(codecOf(file("p24.wav")), "pcm_s24le");
    EXPECT_EQ(contentsOf(file("d1.wav")), contentsOf(file("d2.wav")));

    const std::vector<float> exact = samplesOf(file("float.wav"));
    const std::vector<int32_t> dithered = integersOf(file("d1.wav"), 16);
    const std::vector<int32_t> rounded = integersOf(file("plain16.wav"), 16);
    const std::vector<int32_t> rounded24 = integersOf(file("p24.wav"), 24);
    ASSERT_EQ(dithered.size(), exact.size());
    ASSERT_EQ(rounded24.size(), exact.size());
    double sum = 0.0, squares = 0.0, worst = 0.0;
    size_t differing = 0;
    for (size_t i = 0; i < exact.size(); ++i) {
        const double x16 = static_cast<double>(exact[i]) * 32768.0;
        EXPECT_EQ(rounded[i], static_cast<int32_t>(std::floor(x16 + 0.5))) << i;
        EXPECT_EQ(rounded24[i], static_cast<int32_t>(std::floor(static_cast<double>(exact[i]) * 8388608.0 + 0.5))) << i;
        const double error = dithered[i] - x16;
        sum += error;
        squares += error * error;
        worst = std::max(worst, std::fabs(error));
        differing += dithered[i] != rounded[i];
        if (HasFailure())
            break;
    }
    const double n = static_cast<double>(exact.size());
    EXPECT_LE(worst, 1.5);
    EXPECT_NEAR(sum / n, 0.0, 0.01);
    EXPECT_NEAR(squares / n, 0.25, 0.01);
    EXPECT_GT(differing, exact.size() / 4); // the dither moves a good share of the samples
}

// The summary line and the JSON measure the output as written; ffmpeg's own meter agrees.
TEST_F(RenderOutput, SummaryMeasuresTheOutput)
{
    const std::string in = write("mix.wav", floatWav(variedSamples(48000, 6.0, 0.8), 48000));
    const std::string out = file("out.wav");
    const ToolRun text = runToolInEnglish("render '" + in + "' '" + out + "' --set glue=50 --set output=-2");
    ASSERT_EQ(text.status, 0) << text.err;
    const ToolRun json = runTool("render '" + in + "' '" + out + "' --set glue=50 --set output=-2 --json --force");
    ASSERT_EQ(json.status, 0) << json.err;
    const nlohmann::json j = nlohmann::json::parse(json.out);

    const ToolRun meter = runShell("ffmpeg -nostats -v info -i '" + out + "' -af ebur128=peak=true+sample -f null - 2>&1");
    auto figure = [&](const std::string& label, const std::string& after) {
        const size_t at = meter.out.rfind(after);
        const size_t value = meter.out.find(label, at);
        return std::stod(meter.out.substr(value + label.size()));
    };
    const double integrated = figure("I:", "Integrated loudness:");
    const double truePeak = figure("Peak:", "True peak:");
    const double samplePeak = figure("Peak:", "Sample peak:");
    EXPECT_NEAR(j.at("integratedLufs").get<double>(), integrated, 0.1);
    EXPECT_NEAR(j.at("truePeakDbtp").get<double>(), truePeak, 0.2);
    EXPECT_NEAR(j.at("samplePeakDbfs").get<double>(), samplePeak, 0.1);
    EXPECT_EQ(j.at("clippedSamples").get<uint64_t>(), 0u);

    char line[256];
    std::snprintf(line, sizeof(line), "peak %.1f dBFS, true peak %.1f dBTP, %.1f LUFS-I, 0 clipped samples",
                  j.at("samplePeakDbfs").get<double>(), j.at("truePeakDbtp").get<double>(), j.at("integratedLufs").get<double>());
    EXPECT_NE(text.out.find(out + ": "), std::string::npos) << text.out;
    EXPECT_NE(text.out.find(line), std::string::npos) << text.out << "\nwanted: " << line;
    EXPECT_EQ(std::count(text.out.begin(), text.out.end(), '\n'), 1);
    EXPECT_EQ(runTool("render '" + in + "' '" + out + "' --quiet --force").out, "");
}

} // namespace
