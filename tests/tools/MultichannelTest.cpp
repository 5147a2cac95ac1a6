// Files of more than two channels, made by ffmpeg and sox or by hand as the EBU test set has them,
// measured by the tool as a user runs it:
// - a 5.1 programme (a WAVEX with its channel mask, written by ffmpeg) reads the integrated
//   loudness and true peak of libebur128, told each channel's position (ebur128_set_channel), and
//   of ffmpeg's ebur128 filter, which takes the file's mask; a 7.1 programme those of ffmpeg, which
//   weighs the side and back pairs +1.5 dB as the tool does;
// - EBU Tech 3341's case 6 reads -23.0 +-0.1 LUFS in both forms of the test set: a plain WAV of
//   five channels (no mask: L R C Ls Rs by the usual order) and a WAVEX with a silent LFE;
// - the LFE channel counts in no loudness: a loud LFE alone reads none (its true peak it does),
//   the same signal in L reads one;
// - the layout is said in JSON (channels, channelLayout, channelMask, speakers, where they came
//   from) for masks from ffmpeg and sox, a plain WAV in the usual order, FLAC, and Ogg Vorbis with
//   its own order; channels that cannot be placed are refused (status 3);
// - the plug-in's analysis is of the stereo downmix: the same snapshot as the downmix that
//   ffmpeg's pan filter makes of the file, analysed as a stereo file;
// - render refuses such a file (status 1, its message, nothing written), check proposes no
//   render and says why, nor does report (whose loudness is ffmpeg's), plot --loudness draws it.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <ebur128.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tools/ToolRun.hpp"

using namespace tooltest;
using wavtest::Bytes;

namespace {

class Multichannel : public ToolFiles {};

const std::vector<std::string> k51 = {"FL", "FR", "FC", "LFE", "BL", "BR"};
const std::vector<std::string> k71 = {"FL", "FR", "FC", "LFE", "BL", "BR", "SL", "SR"};

double linearOf(double db)
{
    return std::pow(10.0, db / 20.0);
}

// Noise falling off above a few kHz (four one-pole low-passes), as a recording's does.
struct Noise {
    uint32_t seed;
    double stages[4] = {};
    explicit Noise(uint32_t s) : seed(s) {}
    double next()
    {
        seed = seed * 1664525u + 1013904223u;
        double v = static_cast<double>(seed) / 4294967296.0 - 0.5;
        for (double& s : stages)
            v = s += 0.55 * (v - s);
        return 3.0 * v;
    }
};

// A programme's channel at `position` at time t: the band in front (chords, kick, hats), a voice
// in the centre (four syllables a second, a pause every 2 s), the kick in the LFE channel, an
// ambience of noise in the surrounds that swells and falls, each surround its own.
double programmeSample(const std::string& position, double t, Noise& noise)
{
    const double beat = std::fmod(t, 0.5);
    const double kick = std::exp(-beat * 25.0) * std::sin(kTau * (50.0 + 90.0 * std::exp(-beat * 35.0)) * beat);
    if (position == "LFE")
        return 0.9 * kick;
    if (position == "FC") {
        if (std::fmod(t, 2.0) > 1.5)
            return 0.0;
        const double syllable = std::sin(kTau * 0.5 * std::fmod(t, 0.25) / 0.25);
        const double pitch = 180.0 + 40.0 * std::sin(kTau * 0.7 * t);
        double v = 0.0;
        for (int h = 1; h <= 6; ++h)
            v += std::sin(kTau * pitch * h * t) / h;
        return 0.35 * syllable * syllable * v;
    }
    if (position == "FL" || position == "FR") {
        static const double kChords[4][3] = {{220.0, 277.2, 329.6}, {196.0, 246.9, 293.7}, {174.6, 220.0, 261.6}, {196.0, 246.9, 311.1}};
        const double since = std::fmod(t, 2.0);
        const int which = static_cast<int>(t / 2.0) % 4;
        double v = 0.0;
        for (int k = 0; k < 3; ++k)
            for (int h = 1; h <= 4; ++h)
                v += std::sin(kTau * kChords[which][k] * h * t) / h * std::exp(-since * 0.8) * (position == "FL" ? 1.0 - 0.3 * k : 0.4 + 0.3 * k);
        const double hat = std::exp(-std::fmod(t, 0.25) * 80.0) * noise.next();
        return 0.15 * v + 0.3 * kick + 0.2 * hat;
    }
    return (0.15 + 0.12 * std::sin(kTau * t / 7.0)) * noise.next();
}

// Interleaved frames of a programme with `positions`, its loudest sample at -1 dBFS.
std::vector<float> programme(const std::vector<std::string>& positions, uint32_t rate, double seconds)
{
    std::vector<Noise> noise;
    for (size_t c = 0; c < positions.size(); ++c)
        noise.emplace_back(static_cast<uint32_t>(7 + 31 * c));
    std::vector<float> f;
    double peak = 0.0;
    for (size_t n = 0; n < static_cast<size_t>(rate * seconds); ++n)
        for (size_t c = 0; c < positions.size(); ++c) {
            const double v = programmeSample(positions[c], static_cast<double>(n) / rate, noise[c]);
            peak = std::max(peak, std::fabs(v));
            f.push_back(static_cast<float>(v));
        }
    for (float& v : f)
        v = static_cast<float>(v * linearOf(-1.0) / peak);
    return f;
}

std::string shellQuoted(const std::string& path)
{
    return "'" + path + "'";
}

// Frames handed to ffmpeg as raw floats in `layout` (ffmpeg's name), written as `codec` into `path`.
void ffmpegFile(const std::vector<float>& frames, uint32_t rate, const char* layout, const std::string& codec, const std::string& path)
{
    const std::string raw = path + ".f32";
    std::ofstream(raw, std::ios::binary).write(reinterpret_cast<const char*>(frames.data()), static_cast<std::streamsize>(frames.size() * 4));
    const ToolRun made = runShell("ffmpeg -v error -y -f f32le -ar " + std::to_string(rate) + " -ch_layout '" + layout + "' -i " +
                                  shellQuoted(raw) + " " + codec + " " + shellQuoted(path));
    ASSERT_EQ(made.status, 0) << made.err;
    std::remove(raw.c_str());
}

// A 16-bit WAV made here: plain, or WAVE_FORMAT_EXTENSIBLE with `mask`.
Bytes pcm16Wav(const std::vector<float>& frames, uint16_t channels, uint32_t rate, bool extensible, uint32_t mask)
{
    std::vector<int16_t> v;
    for (const float x : frames)
        v.push_back(static_cast<int16_t>(std::lround(std::max(-1.0f, std::min(1.0f, x)) * 32767.0f)));
    wavtest::Format f;
    f.channels = channels;
    f.rate = rate;
    f.extensible = extensible;
    f.channelMask = mask;
    return wavtest::riff({wavtest::fmtChunk(f), wavtest::chunk("data", wavtest::pcm16(v))});
}

struct Figures {
    double integrated = NAN, range = NAN, truePeak = NAN;
};

// ffmpeg's ebur128 filter: its last figures, with three decimals, from its metadata.
Figures ffmpegFigures(const std::string& path, const std::string& metadata)
{
    const ToolRun run = runShell("ffmpeg -nostdin -nostats -v error -i " + shellQuoted(path) +
                                 " -af ebur128=peak=true:metadata=1,ametadata=mode=print:file=" + shellQuoted(metadata) + " -f null -");
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string printed = contentsOf(metadata);
    auto last = [&](const std::string& key) {
        const size_t at = printed.rfind("lavfi.r128." + key + "=");
        return at == std::string::npos ? NAN : std::stod(printed.substr(at + key.size() + 12));
    };
    return {last("I"), last("LRA"), 20.0 * std::log10(last("true_peak"))};
}

// libebur128 over the file's samples as ffmpeg decodes them, each channel at `positions`.
Figures libebur128Figures(const std::string& path, uint32_t rate, const std::vector<int>& positions)
{
    const std::string raw = runShell("ffmpeg -v error -i " + shellQuoted(path) + " -f f32le -").out;
    const size_t channels = positions.size();
    std::vector<float> samples(raw.size() / 4);
    std::memcpy(samples.data(), raw.data(), samples.size() * 4);
    ebur128_state* s = ebur128_init(static_cast<unsigned>(channels), rate, EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
    for (size_t c = 0; c < channels; ++c)
        ebur128_set_channel(s, static_cast<unsigned>(c), positions[c]);
    ebur128_add_frames_float(s, samples.data(), samples.size() / channels);
    Figures r;
    ebur128_loudness_global(s, &r.integrated);
    double peak = 0.0;
    for (size_t c = 0; c < channels; ++c) {
        double p = 0.0;
        ebur128_true_peak(s, static_cast<unsigned>(c), &p);
        peak = std::max(peak, p);
    }
    r.truePeak = 20.0 * std::log10(peak);
    ebur128_destroy(&s);
    return r;
}

nlohmann::json analysed(const std::string& path)
{
    const ToolRun run = runTool("analyze " + shellQuoted(path) + " --json --quiet --target -23");
    EXPECT_EQ(run.status, 0) << path << ": " << run.err;
    return nlohmann::json::parse(run.out.empty() ? "{}" : run.out);
}

double number(const nlohmann::json& j)
{
    return j.is_number() ? j.get<double>() : NAN;
}

// The tool's figures from analyze's JSON.
Figures toolFigures(const nlohmann::json& j)
{
    return {number(j.at("target").at("measuredLufs")), number(j.at("extra").at("loudnessRangeLu")), number(j.at("extra").at("truePeakDbtp"))};
}

TEST_F(Multichannel, ProgrammesAgreeWithLibebur128AndFfmpeg)
{
    const struct {
        const char* name;
        const char* layout;
        const std::vector<std::string>* positions;
        std::vector<int> libebur128; // the positions told to libebur128; none: not asked
        uint32_t mask;
    } cases[] = {
        {"5.1", "5.1", &k51,
         {EBUR128_LEFT, EBUR128_RIGHT, EBUR128_CENTER, EBUR128_UNUSED, EBUR128_LEFT_SURROUND, EBUR128_RIGHT_SURROUND},
         0x3F},
        // libebur128 weighs a pair at +-135 degrees 1.0, as BS.1770's table of positions has it; ffmpeg,
        // like the tool, weighs every surround pair of a 7.1 file +1.5 dB.
        {"7.1", "7.1", &k71, {}, 0x63F},
    };
    std::printf("[ measure  ] %-5s %8s %8s %8s | %7s %7s | %7s %7s %7s\n", "", "I tool", "libebur", "ffmpeg", "LRA", "ffmpeg", "TP tool",
                "libebur", "ffmpeg");
    for (const auto& c : cases) {
        const std::string path = file(std::string(c.name) + ".wav");
        ffmpegFile(programme(*c.positions, 48000, 20.0), 48000, c.layout, "-c:a pcm_s24le", path);
        const nlohmann::json j = analysed(path);
        EXPECT_EQ(j.at("channels"), c.positions->size()) << c.name;
        EXPECT_EQ(j.at("channelLayout"), c.name);
        EXPECT_EQ(j.at("channelMask"), c.mask) << c.name;
        const Figures tool = toolFigures(j);
        const Figures ff = ffmpegFigures(path, file(std::string(c.name) + ".txt"));
        const Figures lib = c.libebur128.empty() ? Figures() : libebur128Figures(path, 48000, c.libebur128);
        std::printf("[ measure  ] %-5s %8.3f %8.3f %8.3f | %7.2f %7.2f | %+7.3f %+7.3f %+7.3f\n", c.name, tool.integrated, lib.integrated,
                    ff.integrated, tool.range, ff.range, tool.truePeak, lib.truePeak, ff.truePeak);
        EXPECT_NEAR(tool.integrated, ff.integrated, 0.02) << c.name;
        EXPECT_NEAR(tool.range, ff.range, 0.1) << c.name;
        EXPECT_NEAR(tool.truePeak, ff.truePeak, 0.05) << c.name;
        if (!c.libebur128.empty()) {
            EXPECT_NEAR(tool.integrated, lib.integrated, 0.02) << c.name;
            EXPECT_NEAR(tool.truePeak, lib.truePeak, 0.05) << c.name;
        }
    }
}

// EBU Tech 3341's case 6: a 1 kHz sine in five channels for 20 s, L and R at -28 dBFS, C at
// -24 dBFS, Ls and Rs at -30 dBFS, 16-bit; the WAVEX form has a silent LFE after C.
TEST_F(Multichannel, EbuCase6ReadsMinus23InBothForms)
{
    const uint32_t rate = 48000;
    auto frames = [&](bool withLfe) {
        const std::vector<double> levels = withLfe ? std::vector<double>{-28.0, -28.0, -24.0, -200.0, -30.0, -30.0}
                                                   : std::vector<double>{-28.0, -28.0, -24.0, -30.0, -30.0};
        std::vector<float> f;
        for (uint32_t n = 0; n < 20 * rate; ++n)
            for (const double db : levels)
                f.push_back(db < -100.0 ? 0.0f : static_cast<float>(linearOf(db) * std::sin(kTau * 1000.0 * n / rate)));
        return f;
    };
    const struct {
        const char* name;
        Bytes bytes;
        const char* layout;
        const char* from;
    } forms[] = {
        {"seq-3341-6-5channels-16bit.wav", pcm16Wav(frames(false), 5, rate, false, 0), "5.0", "defaultOrder"},
        {"seq-3341-6-6channels-WAVEEX-16bit.wav", pcm16Wav(frames(true), 6, rate, true, 0x3F), "5.1", "channelMask"},
    };
    for (const auto& form : forms) {
        const nlohmann::json j = analysed(write(form.name, form.bytes));
        EXPECT_EQ(j.at("channelLayout"), form.layout) << form.name;
        EXPECT_EQ(j.at("layoutFrom"), form.from) << form.name;
        const double lufs = number(j.at("target").at("measuredLufs"));
        std::printf("[ measure  ] %s: %.3f LUFS (expected -23.0 +-0.1)\n", form.name, lufs);
        EXPECT_NEAR(lufs, -23.0, 0.1) << form.name;
    }
}

TEST_F(Multichannel, LfeCountsInNoLoudness)
{
    // A 60 Hz tone at -1 dBFS, alone in one channel of a 5.1 file made by ffmpeg.
    for (const char* position : {"LFE", "FL"}) {
        const size_t channel = std::find(k51.begin(), k51.end(), position) - k51.begin();
        std::vector<float> f;
        for (uint32_t n = 0; n < 10 * 48000; ++n)
            for (size_t c = 0; c < 6; ++c)
                f.push_back(c == channel ? static_cast<float>(linearOf(-1.0) * std::sin(kTau * 60.0 * n / 48000.0)) : 0.0f);
        const std::string path = file(std::string(position) + ".wav");
        ffmpegFile(f, 48000, "5.1", "-c:a pcm_s24le", path);
        const ToolRun run = runTool("check " + shellQuoted(path) + " --spec ebu-r128 --json");
        const nlohmann::json j = nlohmann::json::parse(run.out.empty() ? "{}" : run.out);
        ASSERT_TRUE(j.contains("files")) << run.err;
        std::optional<double> lufs, truePeak;
        for (const nlohmann::json& m : j["files"][0]["measures"]) {
            if (m["measure"] == "integratedLoudness" && m["value"].is_number())
                lufs = m["value"].get<double>();
            if (m["measure"] == "truePeak" && m["value"].is_number())
                truePeak = m["value"].get<double>();
        }
        ASSERT_TRUE(truePeak.has_value()) << position;
        EXPECT_NEAR(*truePeak, -1.0, 0.05) << position; // the true peak of every channel, LFE included
        if (std::string(position) == "LFE") {
            EXPECT_FALSE(lufs.has_value()) << "an LFE alone read " << *lufs << " LUFS";
            EXPECT_EQ(run.status, 1) << run.err; // no loudness: the file does not pass
        } else {
            ASSERT_TRUE(lufs.has_value());
            EXPECT_GT(*lufs, -10.0);
        }
    }
}

TEST_F(Multichannel, LayoutsAreSaidAndPlaced)
{
    const std::vector<float> six = programme(k51, 44100, 6.0);
    const std::string masked = file("masked.wav");
    ffmpegFile(six, 44100, "5.1", "-c:a pcm_s24le", masked);
    const double maskedLufs = number(analysed(masked).at("target").at("measuredLufs"));
    ASSERT_FALSE(std::isnan(maskedLufs));
    const struct {
        const char* name;
        std::function<std::string()> make;
        bool linuxOnly;
        std::vector<std::string> speakers;
        uint32_t mask;
        const char* from;
        const char* layout;
    } cases[] = {
        {"ffmpeg 7.1", [&] { const std::string p = file("71.wav"); ffmpegFile(programme(k71, 44100, 6.0), 44100, "7.1", "-c:a pcm_s16le", p); return p; },
         false, k71, 0x63F, "channelMask", "7.1"},
        {"ffmpeg 5.1(side)",
         [&] { const std::string p = file("side.wav"); ffmpegFile(six, 44100, "5.1(side)", "-c:a pcm_s16le", p); return p; }, false,
         {"FL", "FR", "FC", "LFE", "SL", "SR"}, 0x60F, "channelMask", "5.1"},
        {"sox 5.1",
         [&] {
             const std::string p = file("sox.wav");
             EXPECT_EQ(runShell("sox -r 44100 -c 6 -e float -b 32 -t raw " + shellQuoted(masked + ".f32") + " -b 24 " + shellQuoted(p)).status, 0);
             return p;
         },
         false, k51, 0x3F, "channelMask", "5.1"},
        {"plain 6-channel WAV", [&] { return write("plain.wav", pcm16Wav(six, 6, 44100, false, 0)); }, false, k51, 0x3F, "defaultOrder", "5.1"},
        {"FLAC 5.1", [&] { const std::string p = file("six.flac"); ffmpegFile(six, 44100, "5.1", "-c:a flac", p); return p; }, true, k51, 0x3F,
         "defaultOrder", "5.1"},
        {"Ogg Vorbis 5.1", [&] { const std::string p = file("six.ogg"); ffmpegFile(six, 44100, "5.1", "-c:a libvorbis -q:a 8", p); return p; },
         true, {"FL", "FC", "FR", "BL", "BR", "LFE"}, 0x3F, "channelMap", "5.1"},
    };
    // sox reads the raw floats the 5.1 file was made from.
    std::ofstream(masked + ".f32", std::ios::binary).write(reinterpret_cast<const char*>(six.data()), static_cast<std::streamsize>(six.size() * 4));
    for (const auto& c : cases) {
        if (c.linuxOnly && testingWindowsTool())
            continue; // the Windows tool reads WAV files only
        const std::string path = c.make();
        const nlohmann::json j = analysed(path);
        ASSERT_TRUE(j.contains("speakers")) << c.name;
        EXPECT_EQ(j.at("speakers").get<std::vector<std::string>>(), c.speakers) << c.name;
        EXPECT_EQ(j.at("channelMask"), c.mask) << c.name;
        EXPECT_EQ(j.at("layoutFrom"), c.from) << c.name;
        EXPECT_EQ(j.at("channelLayout"), c.layout) << c.name;
        // Each file's loudness as ffmpeg reads it, knowing each container's layout.
        const double lufs = number(j.at("target").at("measuredLufs"));
        const Figures ff = ffmpegFigures(path, path + ".txt");
        std::printf("[ measure  ] %-20s %8.3f LUFS, ffmpeg %8.3f\n", c.name, lufs, ff.integrated);
        EXPECT_NEAR(lufs, ff.integrated, 0.03) << c.name;
    }
    // A plain WAV holds the same samples as the masked one, in the usual order: the same loudness.
    EXPECT_NEAR(number(analysed(file("plain.wav")).at("target").at("measuredLufs")), maskedLufs, 0.01);
}

TEST_F(Multichannel, ChannelsThatCannotBePlacedAreRefused)
{
    const std::vector<float> ten(10 * 4800, 0.1f);
    const struct {
        const char* name;
        Bytes bytes;
        const char* message;
    } cases[] = {
        {"ten.wav", pcm16Wav(ten, 10, 48000, false, 0), ": 10 channels with no channel mask; the tool measures channels it can place"},
        {"six-masked-as-two.wav", pcm16Wav(std::vector<float>(6 * 4800, 0.1f), 6, 48000, true, 0x3),
         ": 6 channels, more than its channel mask places; the tool measures channels it can place"},
    };
    for (const auto& c : cases) {
        const std::string path = write(c.name, c.bytes);
        for (const std::string& command : {"analyze " + shellQuoted(path), "check " + shellQuoted(path) + " --spec ebu-r128"}) {
            const ToolRun run = runToolInEnglish(command);
            EXPECT_EQ(run.status, 3) << command << ": " << run.err;
            EXPECT_NE(run.err.find(c.message), std::string::npos) << command << ": " << run.err;
        }
    }
}

TEST_F(Multichannel, PluginAnalysisIsOfTheDownmix)
{
    const std::string surround = file("surround.wav"), downmix = file("downmix.wav");
    ffmpegFile(programme(k51, 48000, 12.0), 48000, "5.1", "-c:a pcm_f32le", surround);
    // ITU-R BS.775's downmix: each side with the centre and its surround at -3 dB, LFE left out.
    ASSERT_EQ(runShell("ffmpeg -v error -i " + shellQuoted(surround) +
                       " -af 'pan=stereo|FL=FL+0.70710678*FC+0.70710678*BL|FR=FR+0.70710678*FC+0.70710678*BR' -c:a pcm_f32le " +
                       shellQuoted(downmix))
                  .status,
              0);
    const nlohmann::json a = analysed(surround), b = analysed(downmix);
    ASSERT_TRUE(a.contains("snapshot") && b.contains("snapshot"));
    const nlohmann::json &s = a["snapshot"], &t = b["snapshot"];
    for (const char* key : {"rmsDb", "peakDb", "crestDb", "correlation", "balanceDb", "resonanceHz", "lowShare", "highShare"})
        EXPECT_NEAR(s.at(key).get<double>(), t.at(key).get<double>(), 0.005) << key;
    for (size_t band = 0; band < s.at("bandDb").size(); ++band)
        EXPECT_NEAR(s["bandDb"][band].get<double>(), t["bandDb"][band].get<double>(), 0.01) << "band " << band;
    auto titles = [](const nlohmann::json& j, const char* list, const char* key) {
        std::vector<std::string> v;
        for (const nlohmann::json& f : j.at(list))
            v.push_back(f.at(key).get<std::string>());
        return v;
    };
    EXPECT_EQ(titles(a, "findings", "title"), titles(b, "findings", "title"));
    EXPECT_EQ(titles(a, "extendedFindings", "kind"), titles(b, "extendedFindings", "kind"));
    // The loudness on the statistics line is of every channel, weighted: not the downmix's.
    EXPECT_NEAR(s.at("loudnessLufs").get<double>(), a.at("target").at("measuredLufs").get<double>(), 1e-4);
    EXPECT_GT(std::fabs(s.at("loudnessLufs").get<double>() - t.at("loudnessLufs").get<double>()), 0.5);
    EXPECT_EQ(a.at("downmix").at("left"), "FL + 0.707 FC + 0.707 BL");
    EXPECT_EQ(a.at("downmix").at("right"), "FR + 0.707 FC + 0.707 BR");
    EXPECT_TRUE(b.at("downmix").is_null());
    const ToolRun text = runTool("analyze " + shellQuoted(surround));
    EXPECT_NE(text.out.find("5.1 (6 canales: FL FR FC LFE BL BR)"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("mezcla estéreo de los 6 canales (izquierda = FL + 0.707 FC + 0.707 BL; derecha = FR + 0.707 FC + 0.707 BR"),
              std::string::npos)
        << text.out;
}

TEST_F(Multichannel, RenderRefusesCheckAndReportSayWhyPlotDraws)
{
    const std::string in = file("in.wav");
    ffmpegFile(programme(k51, 48000, 6.0), 48000, "5.1", "-c:a pcm_s24le", in);
    const std::string refusal = "render works on mono and stereo files; this file has 6 channels (5.1)";
    const std::string refusalInSpanish = "render trabaja con archivos mono y estéreo; este archivo tiene 6 canales (5.1)";
    fs::create_directories(dir / "out");
    for (const std::string& command : {"render " + shellQuoted(in) + " " + shellQuoted(file("out.wav")),
                                       "render " + shellQuoted(in) + " " + shellQuoted(file("out.wav")) + " --target -23 --json",
                                       "render " + shellQuoted(in) + " -o " + shellQuoted(file("out")) + " --target -23 --album"}) {
        const ToolRun run = runToolInEnglish(command);
        EXPECT_EQ(run.status, 1) << command << ": " << run.err;
        EXPECT_NE(run.err.find(in + ": " + refusal), std::string::npos) << command << ": " << run.err;
    }
    EXPECT_FALSE(fs::exists(file("out.wav")));
    EXPECT_TRUE(fs::is_empty(dir / "out"));
    expectNoTemporaryFiles();

    // check fails it (it is far from -16 LUFS) and proposes no render it would refuse.
    const ToolRun checked = runToolInEnglish("check " + shellQuoted(in) + " --spec apple-podcasts --json");
    EXPECT_EQ(checked.status, 1) << checked.err;
    const nlohmann::json j = nlohmann::json::parse(checked.out);
    const nlohmann::json& f = j.at("files").at(0);
    EXPECT_FALSE(f.at("pass").get<bool>());
    EXPECT_TRUE(f.at("render").is_null());
    EXPECT_EQ(f.at("renderRefused"), refusal);
    EXPECT_EQ(f.at("channelLayout"), "5.1");
    const ToolRun text = runTool("check " + shellQuoted(in) + " --spec apple-podcasts");
    EXPECT_NE(text.out.find("sin arreglo de kelvane: " + refusalInSpanish), std::string::npos) << text.out;
    EXPECT_EQ(text.out.find("kelvane render"), std::string::npos) << text.out;

    // report measures it as check does (its loudness that of ffmpeg, which weighs the channels by
    // the file's mask), says what the plug-in's figures are of, and proposes no render either.
    const std::string page = file("report.html");
    const ToolRun reported = runTool("report " + shellQuoted(in) + " --spec apple-podcasts -o " + shellQuoted(page));
    EXPECT_EQ(reported.status, 1) << reported.err;
    const std::string html = contentsOf(page);
    const std::string row = "<td>sonoridad integrada</td><td class=\"number\">";
    const size_t at = html.find(row);
    ASSERT_NE(at, std::string::npos) << html;
    const Figures ff = ffmpegFigures(in, file("in.txt"));
    EXPECT_NEAR(std::stod(html.substr(at + row.size())), ff.integrated, 0.06); // shown to 0.1 LU
    EXPECT_NE(html.find("5.1 (6 canales: FL FR FC LFE BL BR)"), std::string::npos);
    EXPECT_NE(html.find("mezcla estéreo de los 6 canales"), std::string::npos);
    EXPECT_NE(html.find("Sin arreglo de kelvane: " + refusalInSpanish), std::string::npos);
    EXPECT_EQ(html.find("kelvane render"), std::string::npos);

    // plot --loudness only draws the curves.
    const ToolRun plotted = runTool("plot " + shellQuoted(in) + " --loudness -o " + shellQuoted(file("loudness.svg")));
    EXPECT_EQ(plotted.status, 0) << plotted.err;
    EXPECT_GT(contentsOf(file("loudness.svg")).size(), 1000u);
}

} // namespace
