// The kelvane program, run as a user runs it:
// - analyze --json against the accumulator's own figures for the same samples; a 997 Hz
//   full-scale sine reads 0.0 LUFS; several files at once give what each gives alone;
// - render, what the built CLAP module gives in a host with the same settings and 512-frame blocks
//   once both stand at them, with the settings in place from the first sample; an auto-fixed
//   clipping mix peaks at or below -1 dBFS from its start;
// - the whole file is measured by default, --seconds 12 is the plug-in's capture; bands no bin
//   reaches have no level in the text and are named in the JSON;
// - render never replaces a file without --force, never its own input (also through links), and
//   renders several inputs into a folder in parallel, reporting the ones that fail;
// - a loudness target's gain and true peak, and the loudest 400 ms and 3 s windows;
// - progress on a terminal only;
// - plot writes the spectrum panel with its level and frequency labels, as SVG (Python's XML parser
//   reads it, Chromium draws it) and as PNG, the two alike;
// - wrong command lines and unreadable files: one line on stderr, exit status 2 or 1, nothing written.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "analysis/AnalysisRecords.hpp"
#include "parameters/ParameterTable.hpp"
#include "format/ClapTestHost.hpp"
#include "tools/ChartImages.hpp"
#include "tools/ToolRun.hpp"
#include "wav/WavBuilder.hpp"
#include "wav/WavReader.hpp"

using namespace kelvane;
using namespace tooltest;

namespace {

class KelvaneTool : public ToolFiles {};

TEST_F(KelvaneTool, AnalyzeJsonMatchesTheAccumulator)
{
    const std::string path = write("mix.wav", variedFloatFile(48000, 9.0));
    const ToolRun run = runTool("analyze " + path + " --json --seconds 0 --quiet");
    ASSERT_EQ(run.status, 0) << run.err;
    const nlohmann::json j = nlohmann::json::parse(run.out);

    const WavAudio audio = readWav(path);
    std::unique_ptr<AnalysisAccumulator> acc(new AnalysisAccumulator());
    resetAccumulator(*acc, audio.sampleRate);
    analyseFrames(*acc, audio.samples.data(), audio.samples.size() / 2, audio.channels);
    const AnalysisSnapshot s = buildSnapshot(*acc);

    const nlohmann::json& js = j.at("snapshot");
    EXPECT_EQ(js.at("seconds").get<float>(), s.seconds);
    EXPECT_EQ(js.at("rmsDb").get<float>(), s.rmsDb);
    EXPECT_EQ(js.at("loudnessLufs").get<float>(), s.loudnessLufs);
    EXPECT_EQ(js.at("peakDb").get<float>(), s.peakDb);
    EXPECT_EQ(js.at("crestDb").get<float>(), s.crestDb);
    EXPECT_EQ(js.at("correlation").get<float>(), s.correlation);
    EXPECT_EQ(js.at("balanceDb").get<float>(), s.balanceDb);
    EXPECT_EQ(js.at("resonanceHz").get<float>(), s.resonanceHz);
    EXPECT_EQ(js.at("resonanceDb").get<float>(), s.resonanceDb);
    EXPECT_EQ(js.at("lowShare").get<float>(), s.lowShare);
    EXPECT_EQ(js.at("highShare").get<float>(), s.highShare);
    EXPECT_EQ(js.at("spectrumFrames").get<uint32_t>(), s.spectrumFrames);
    EXPECT_EQ(js.at("evidence").get<bool>(), s.evidence);
    const std::vector<float> bands = js.at("bandDb").get<std::vector<float>>();
    ASSERT_EQ(bands.size(), 32u);
    for (uint32_t b = 0; b < 32; ++b)
        EXPECT_EQ(bands[b], s.bandDb[b]) << b;
    EXPECT_EQ(j.at("proposed").at("intensity").get<float>(), 65.0f);
    EXPECT_TRUE(j.at("reference").is_null());
    EXPECT_TRUE(j.contains("extra"));
    EXPECT_EQ(j.at("extra").at("source"), "kelvane");
    EXPECT_FALSE(j.at("findings").empty());
}

TEST_F(KelvaneTool, FullScale997HzSineReadsZeroLufs)
{
    std::vector<float> v(48000 * 10 * 2);
    for (size_t n = 0; n < v.size() / 2; ++n)
        v[2 * n] = v[2 * n + 1] = static_cast<float>(std::sin(kTau * 997.0 * static_cast<double>(n) / 48000.0));
    wavtest::Format f;
    f.tag = 3;
    f.bits = 32;
    const std::string path = write("sine.wav", wavtest::riff({wavtest::fmtChunk(f), wavtest::chunk("data", wavtest::float32(v))}));
    const ToolRun run = runTool("analyze " + path + " --json --quiet");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NEAR(nlohmann::json::parse(run.out).at("snapshot").at("loudnessLufs").get<double>(), 0.0, 0.01);
}

TEST_F(KelvaneTool, SeveralFilesAtOnceGiveWhatEachGivesAlone)
{
    const std::string a = write("a.wav", variedFloatFile(44100, 7.0));
    const std::string b = write("b.wav", variedFloatFile(48000, 8.0, 0.5));
    const std::string c = write("c.wav", wavtest::simplePcm16(22050, 1, 22050 * 7, 3000));
    const ToolRun batch = runTool("analyze " + a + " " + b + " " + c + " --json --quiet");
    ASSERT_EQ(batch.status, 0) << batch.err;
    const nlohmann::json all = nlohmann::json::parse(batch.out);
    ASSERT_TRUE(all.is_array());
    ASSERT_EQ(all.size(), 3u);
    const std::string files[] = {a, b, c};
    for (int i = 0; i < 3; ++i) {
        const ToolRun alone = runTool("analyze " + files[i] + " --json --quiet");
        ASSERT_EQ(alone.status, 0);
        EXPECT_EQ(all[i], nlohmann::json::parse(alone.out)) << files[i];
    }
    const ToolRun text = runTool("analyze " + a + " " + b);
    EXPECT_LT(text.out.find("== " + a), text.out.find("== " + b)); // in the given order
}

// A render starts with its settings in place; a plug-in in a host starts from where it stood and
// glides (20 ms) to the settings it is given. After a second of silence both stand at the same
// settings with nothing in their filters, and from there the render is what the CLAP module plays.
TEST_F(KelvaneTool, RenderEqualsTheClapModuleInAHost)
{
    const wavtest::Bytes music = variedFloatFile(48000, 3.0);
    std::vector<float> samples(48000 * 2, 0.0f); // the second of silence
    {
        const std::string scratch = write("music.wav", music);
        const WavAudio a = readWav(scratch);
        samples.insert(samples.end(), a.samples.begin(), a.samples.end());
    }
    wavtest::Format f;
    f.tag = 3;
    f.bits = 32;
    const std::string in = write("in.wav", wavtest::riff({wavtest::fmtChunk(f), wavtest::chunk("data", wavtest::float32(samples))}));
    const std::string out = file("out.wav");
    const std::vector<std::pair<std::string, double>> settings = {
        {"role", 2}, {"glue", 60}, {"width", 130}, {"depth", 40}, {"ess", 70}, {"low", 55}, {"resonance", 4},
        {"res_hz", 900}, {"presence", 80}, {"punch", -30}, {"color", 25}, {"output", -1.5}, {"intensity", 90}};
    std::string arguments = "render " + in + " " + out + " --quiet";
    for (const auto& s : settings)
        arguments += " --set " + s.first + "=" + std::to_string(s.second);
    const ToolRun run = runTool(arguments);
    ASSERT_EQ(run.status, 0) << run.err;
    const WavAudio rendered = readWav(out);
    const WavAudio input = readWav(in);
    ASSERT_EQ(rendered.samples.size(), input.samples.size());
    size_t changed = 0;
    for (size_t i = 48000 * 2; i < input.samples.size(); ++i)
        changed += rendered.samples[i] != input.samples[i];
    EXPECT_GT(changed, (input.samples.size() - 48000 * 2) * 9 / 10); // the settings really process the sound

    // The CLAP module in our host: the same settings as events in the first block, then blocks of 512.
    testhost::ClapModule module(KELVANE_CLAP_PATH);
    ASSERT_TRUE(module.loaded()) << module.error();
    testhost::ClapPlugin plugin(module);
    ASSERT_TRUE(plugin.activate(48000.0, 512));
    std::vector<testhost::ClapEvent> events;
    for (const auto& s : settings) {
        for (uint32_t i = 0; i < 20; ++i)
            if (s.first == kParameterTable[i].symbol)
                events.push_back(testhost::clapParamValue(i, static_cast<float>(s.second)));
    }
    const size_t frames = input.samples.size() / 2;
    std::vector<float> inL(512), inR(512), outL(512), outR(512);
    double largest = 0.0, largestDifference = 0.0;
    for (size_t start = 0; start < frames; start += 512) {
        const uint32_t n = static_cast<uint32_t>(std::min<size_t>(512, frames - start));
        for (uint32_t i = 0; i < n; ++i) {
            inL[i] = input.samples[2 * (start + i)];
            inR[i] = input.samples[2 * (start + i) + 1];
        }
        plugin.process(inL.data(), inR.data(), outL.data(), outR.data(), n, start == 0 ? events : std::vector<testhost::ClapEvent>());
        for (uint32_t i = 0; i < n && start + i >= 48000; ++i) {
            for (const auto& pair : {std::make_pair(outL[i], rendered.samples[2 * (start + i)]),
                                     std::make_pair(outR[i], rendered.samples[2 * (start + i) + 1])}) {
                largest = std::max(largest, std::fabs(static_cast<double>(pair.second)));
                largestDifference = std::max(largestDifference, std::fabs(static_cast<double>(pair.first) - pair.second));
            }
        }
    }
    EXPECT_GT(largest, 0.3);
    // What is left is where the module's glides stop: a glide step smaller than half a float step
    // changes nothing, so they rest up to a few hundred float steps (about 3e-5 of the value) short
    // of their targets, where the render's controls stand on them.
    EXPECT_LT(largestDifference, 2e-4);
}

// The render's first sample is processed with the settings: no fade from the dry input and no
// glide from the defaults. With the correction stages at rest and the level match off, the output
// is the input brought down by the output gain from the first frame on.
TEST_F(KelvaneTool, RenderStartsWithTheSettingsInPlace)
{
    const std::string in = write("in.wav", variedFloatFile(48000, 1.0, 2.0));
    const ToolRun run = runTool("render " + in + " " + file("out.wav") + " --quiet --set intensity=0 --set match=0 --set output=-12");
    ASSERT_EQ(run.status, 0) << run.err;
    const WavAudio input = readWav(in), output = readWav(file("out.wav"));
    ASSERT_EQ(output.samples.size(), input.samples.size());
    const double gain = std::pow(10.0, -12.0 / 20.0);
    for (size_t i = 0; i < input.samples.size(); ++i)
        ASSERT_NEAR(output.samples[i], input.samples[i] * gain, 1e-6) << "sample " << i;
}

// A mix that clips from its first frame: AUTO-FIX brings the output gain down by the peak plus
// 1 dB, and the rendered file peaks at or below -1 dBFS from its first sample on.
TEST_F(KelvaneTool, AutoFixedClippingMixPeaksBelowMinusOneFromTheStart)
{
    const std::string in = write("hot.wav", variedFloatFile(48000, 12.0, 2.2, false)); // peaks near +2 dBFS throughout
    const ToolRun fixed = runTool("render " + in + " " + file("fixed.wav") + " --auto-fix");
    ASSERT_EQ(fixed.status, 0) << fixed.err;
    EXPECT_NE(fixed.err.find("auto-fix: output = "), std::string::npos) << fixed.err;
    const WavAudio input = readWav(in), output = readWav(file("fixed.wav"));
    float inputPeak = 0.0f, openingPeak = 0.0f, outputPeak = 0.0f;
    for (size_t i = 0; i < input.samples.size(); ++i) {
        inputPeak = std::max(inputPeak, std::fabs(input.samples[i]));
        outputPeak = std::max(outputPeak, std::fabs(output.samples[i]));
        if (i < 2 * 2400)
            openingPeak = std::max(openingPeak, std::fabs(input.samples[i]));
    }
    EXPECT_GT(openingPeak, 1.0f); // the first 50 ms already clip
    EXPECT_GT(inputPeak, 1.2f);
    EXPECT_LE(20.0 * std::log10(outputPeak), -1.0);
}

// The whole file is measured unless --seconds limits it; --seconds 12 is the plug-in's capture.
// A peak after 12 s is found by default, and AUTO-FIX brings it down.
TEST_F(KelvaneTool, TheWholeFileIsMeasuredByDefault)
{
    const uint32_t rate = 48000;
    std::vector<float> v(static_cast<size_t>(rate) * 20 * 2);
    uint32_t noise = 11;
    for (size_t n = 0; n < v.size() / 2; ++n) {
        noise = noise * 1664525u + 1013904223u;
        const double t = static_cast<double>(n) / rate;
        const double white = static_cast<double>(noise) / 4294967296.0 - 0.5;
        const double level = t >= 16.0 && t < 16.5 ? 1.4 : 0.25; // a clipping half second at 16 s
        v[2 * n] = static_cast<float>(level * (0.6 * std::sin(kTau * 220.0 * t) + 0.3 * white));
        v[2 * n + 1] = static_cast<float>(level * (0.5 * std::sin(kTau * 330.0 * t) + 0.3 * white));
    }
    wavtest::Format f;
    f.tag = 3;
    f.bits = 32;
    const std::string path = write("late.wav", wavtest::riff({wavtest::fmtChunk(f), wavtest::chunk("data", wavtest::float32(v))}));

    const nlohmann::json whole = nlohmann::json::parse(runTool("analyze " + path + " --json --quiet").out);
    EXPECT_EQ(whole.at("analysedSeconds").get<double>(), 20.0);
    EXPECT_GT(whole.at("snapshot").at("peakDb").get<double>(), 0.0);
    EXPECT_LT(whole.at("proposed").at("output").get<double>(), -1.0);

    const nlohmann::json opening = nlohmann::json::parse(runTool("analyze " + path + " --seconds 12 --json --quiet").out);
    EXPECT_EQ(opening.at("analysedSeconds").get<double>(), 12.0);
    const AnalysisSnapshot first12 = analyseRecording(v.data(), 12 * rate, 2, rate);
    EXPECT_EQ(opening.at("snapshot").at("seconds").get<float>(), 12.0f);
    EXPECT_EQ(opening.at("snapshot").at("peakDb").get<float>(), first12.peakDb);
    EXPECT_EQ(opening.at("snapshot").at("loudnessLufs").get<float>(), first12.loudnessLufs);
    EXPECT_EQ(opening.at("snapshot").at("bandDb").get<std::vector<float>>(),
              std::vector<float>(first12.bandDb, first12.bandDb + kBandCount));
    EXPECT_EQ(opening.at("proposed").at("output").get<double>(), 0.0);

    // AUTO-FIX over the whole file lowers the late peak; over the first 12 s it sees none.
    ASSERT_EQ(runTool("render " + path + " " + file("whole.wav") + " --auto-fix --quiet").status, 0);
    ASSERT_EQ(runTool("render " + path + " " + file("opening.wav") + " --auto-fix --seconds 12 --quiet").status, 0);
    auto peakDb = [](const std::string& p) {
        float peak = 0.0f;
        for (const float x : readWav(p).samples)
            peak = std::max(peak, std::fabs(x));
        return 20.0 * std::log10(peak);
    };
    EXPECT_LE(peakDb(file("whole.wav")), -1.0);
    EXPECT_GT(peakDb(file("opening.wav")), 0.0);
}

// Bands that no transform bin reaches at the file's rate: no level in the text, and the JSON
// says which bands were reached beside its 32 levels.
TEST_F(KelvaneTool, BandsThatNoBinReaches)
{
    for (const uint32_t rate : {44100u, 48000u, 96000u}) {
        const std::string path = write("mix-" + std::to_string(rate) + ".wav", variedFloatFile(rate, 8.0));
        const uint32_t reached = reachedBands(rate);
        ASSERT_NE(reached, 0xFFFFFFFFu) << rate; // some bands are empty at each of these rates
        const nlohmann::json j = nlohmann::json::parse(runTool("analyze " + path + " --json --quiet").out);
        const std::vector<bool> flags = j.at("snapshot").at("bandReached").get<std::vector<bool>>();
        ASSERT_EQ(flags.size(), 32u);
        EXPECT_EQ(j.at("snapshot").at("bandDb").size(), 32u);
        const std::string text = runTool("analyze " + path + " ").out;
        for (uint32_t b = 0; b < 32; ++b) {
            EXPECT_EQ(flags[b], (reached >> b & 1u) != 0) << rate << " band " << b;
            char centre[32];
            std::snprintf(centre, sizeof(centre), "%8.1f Hz  ", bandCentreHz(rate, b));
            const size_t row = text.find(centre);
            ASSERT_NE(row, std::string::npos) << rate << " band " << b << "\n" << text;
            const std::string level = text.substr(row + std::strlen(centre), 7);
            if (flags[b])
                EXPECT_NE(level.find('.'), std::string::npos) << rate << " band " << b << ": '" << level << "'";
            else
                EXPECT_EQ(level, "     --") << rate << " band " << b;
        }
        EXPECT_NE(text.find("--: ninguna frecuencia de la transformada cae en la banda a " + std::to_string(rate) + " Hz"),
                  std::string::npos);
    }
}

// The same panel as SVG and as PNG: the SVG parsed by Python's XML parser (texts as text, a title
// that names the file) and drawn by Chromium, the PNG drawn by cairo; both read alone (level
// labels left of the panel, band centres below it) and hold the same bars.
TEST_F(KelvaneTool, PlotWritesTheSpectrumPanel)
{
    if (testingWindowsTool())
        GTEST_SKIP() << "PNG needs cairo; windows-tool.sh compares the Windows SVG with the Linux one";
    const std::string mix = write("mix.wav", variedFloatFile(48000, 8.0));
    const std::string ref = write("ref.wav", variedFloatFile(48000, 8.0, 0.3));
    for (const char* image : {"spectrum.svg", "spectrum.png"}) {
        const ToolRun run = runTool("plot " + mix + " --reference " + ref + " -o " + file(image));
        ASSERT_EQ(run.status, 0) << image << ": " << run.err;
    }
    std::ifstream png(file("spectrum.png"), std::ios::binary);
    char signature[8] = {};
    png.read(signature, 8);
    EXPECT_EQ(std::memcmp(signature, "\x89PNG\r\n\x1a\n", 8), 0);
    const Pixels cairoImage(file("spectrum.png"));
    ASSERT_GT(cairoImage.width, 0);
    EXPECT_EQ(cairoImage.height, 2 * (135 + 24));

    const nlohmann::json svg = svgSummary(file("spectrum.svg"));
    ASSERT_TRUE(svg.is_object());
    EXPECT_EQ(svg.at("root"), "svg");
    EXPECT_TRUE(svg.at("inSvgNamespace").get<bool>());
    EXPECT_EQ(svg.at("width"), std::to_string(cairoImage.width));
    EXPECT_EQ(svg.at("height"), std::to_string(cairoImage.height));
    EXPECT_EQ(svg.at("title"), "espectro de mix.wav");
    EXPECT_EQ(svg.at("ariaLabel"), "espectro de mix.wav");
    for (const char* label : {"-10 dB", "-50 dB", "-90 dB", "mezcla", "referencia a igual RMS", "12 kHz"})
        EXPECT_TRUE(hasText(svg, label)) << label;
    // The reference line has a point for each band the analysis reached, besides the legend's sample.
    const nlohmann::json reached = nlohmann::json::parse(runTool("analyze " + ref + " --json --quiet").out).at("snapshot").at("bandReached");
    const size_t bands = static_cast<size_t>(std::count(reached.begin(), reached.end(), true));
    EXPECT_GT(bands, 28u);
    EXPECT_EQ(strokedPoints(svg, "#ebecf4").size(), 2u + bands);

    ASSERT_EQ(screenshot(file("profile"), file("spectrum.svg"), cairoImage.width, cairoImage.height, file("chromium.png")).status, 0);
    const Pixels chromiumImage(file("chromium.png"));
    ASSERT_EQ(chromiumImage.width, cairoImage.width);
    ASSERT_EQ(chromiumImage.height, cairoImage.height);
    const size_t cairoBars = cairoImage.count(near(kAccentColour));
    for (const Pixels* image : {&cairoImage, &chromiumImage}) {
        const char* by = image == &cairoImage ? "cairo" : "chromium";
        EXPECT_GT(image->count(light, 0, 0, 2 * 38, image->height), 100u) << by;         // "-10 dB" ... "-90 dB"
        EXPECT_GT(image->count(light, 2 * 40, 2 * 137, image->width, image->height), 200u) << by; // band centres and the axis title
        EXPECT_GT(image->count(near(kAccentColour)), 20000u) << by;                        // the bars
        EXPECT_NEAR(static_cast<double>(image->count(near(kAccentColour))), static_cast<double>(cairoBars), 0.01 * cairoBars) << by;
    }
}

TEST_F(KelvaneTool, WrongCommandLinesAndFiles)
{
    const std::string good = write("good.wav", variedFloatFile(48000, 2.0));
    struct Case {
        std::string arguments;
        int status;
        const char* message;
        const char* mustNotExist;
    };
    const std::string out = file("out.wav");
    const Case cases[] = {
        {"", 2, "usage:", nullptr},
        {"frobnicate x", 2, "unknown command 'frobnicate'", nullptr},
        {"analyze", 2, "needs at least one file", nullptr},
        {"analyze " + good + " --role opera", 2, "--role is mezcla, voz, coros, instrumental, drums or premaster", nullptr},
        {"analyze " + good + " --seconds -3", 2, "--seconds needs", nullptr},
        {"analyze " + file("missing.wav"), 3, "cannot read", nullptr},
        {"render " + good + " " + out + " --set foo=1", 2, "unknown parameter 'foo'", "out.wav"},
        {"render " + good + " " + out + " --set width=abc", 2, "bad value 'abc' for width is 0 to 150 %", "out.wav"},
        {"render " + good + " " + out + " --set width", 2, "--set needs SYMBOL=VALUE", "out.wav"},
        {"render " + good + " " + out + " --set in_peak=3", 2, "in_peak is a meter", "out.wav"},
        {"render " + good + " " + out + " --program 9", 2, "--program needs a whole number, 0 to 5", "out.wav"},
        {"render " + good, 2, "needs an input and an output", nullptr},
        {"render " + file("missing.wav") + " " + out, 3, "cannot read", "out.wav"},
        {"render " + good + " " + file("no/such/folder/out.wav"), 4, "cannot write", nullptr},
        {"plot " + good, 2, "needs -o", nullptr},
    };
    for (const Case& c : cases) {
        const ToolRun run = runToolInEnglish(c.arguments);
        EXPECT_EQ(run.status, c.status) << c.arguments;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << c.arguments << "\n" << run.err;
        EXPECT_EQ(run.err.find("kelvane: "), run.status == 2 && c.arguments.empty() ? std::string::npos : 0u) << c.arguments;
        if (c.mustNotExist != nullptr) {
            EXPECT_FALSE(fs::exists(file(c.mustNotExist))) << c.arguments;
        }
    }
    // A clean run writes the whole file and leaves no temporary behind.
    ASSERT_EQ(runTool("render " + good + " " + out + " --quiet").status, 0);
    EXPECT_TRUE(fs::exists(out));
    for (const auto& entry : fs::directory_iterator(dir))
        EXPECT_EQ(entry.path().string().find(".part"), std::string::npos) << entry.path();
}

// render keeps the user's files: no existing file is replaced without --force, the input never
// (by its own name, another spelling, a symbolic or a hard link), and nothing is left behind.
TEST_F(KelvaneTool, RenderKeepsTheUsersFiles)
{
    const std::string mix = write("mix.wav", variedFloatFile(48000, 2.0));
    const std::string other = write("other.wav", wavtest::simplePcm16(48000, 2, 48000, 500));
    const std::string mixBefore = contentsOf(mix), otherBefore = contentsOf(other);
    ASSERT_EQ(symlink(mix.c_str(), file("link.wav").c_str()), 0);
    fs::create_hard_link(mix, file("hard.wav"));
    const struct {
        std::string output;
        bool force;
        const char* message;
    } refused[] = {
        {mix, false, "is the input itself"},
        {mix, true, "is the input itself"},
        {(dir / "." / "mix.wav").string(), true, "is the input itself"},
        {file("link.wav"), true, "is the input itself"},
        {file("hard.wav"), true, "is the input itself"},
        {other, false, "exists (use --force to replace it)"},
    };
    for (const auto& c : refused) {
        const ToolRun run = runToolInEnglish("render " + mix + " " + c.output + " --quiet --set glue=50" + (c.force ? " --force" : ""));
        EXPECT_EQ(run.status, 4) << c.output; // an output the file rules do not let it write
        EXPECT_NE(run.err.find(c.message), std::string::npos) << c.output << ": " << run.err;
    }
    EXPECT_EQ(contentsOf(mix), mixBefore);
    EXPECT_EQ(contentsOf(other), otherBefore);

    ASSERT_EQ(runTool("render " + mix + " " + other + " --quiet --set glue=50 --force").status, 0);
    EXPECT_NE(contentsOf(other), otherBefore);
    EXPECT_EQ(readWav(other).samples.size(), readWav(mix).samples.size());
    EXPECT_EQ(contentsOf(mix), mixBefore);
    for (const auto& entry : fs::directory_iterator(dir))
        EXPECT_EQ(entry.path().string().find(".part"), std::string::npos) << entry.path();
}

// Several inputs into a folder, in parallel, each under its own name, each as it renders alone;
// a file that fails is reported and the others are still written.
TEST_F(KelvaneTool, BatchRenderIntoAFolder)
{
    fs::create_directories(dir / "in");
    fs::create_directories(dir / "out");
    const std::string a = write("in/a.wav", variedFloatFile(48000, 2.0));
    const std::string b = write("in/b.wav", variedFloatFile(44100, 3.0, 0.5));
    const std::string broken = write("in/broken.wav", wavtest::Bytes(100, 7));
    const ToolRun batch = runTool("render " + a + " " + broken + " " + b + " -o " + file("out") + " --set width=140 --quiet");
    EXPECT_EQ(batch.status, 3); // an input that could not be read
    EXPECT_NE(batch.err.find("broken.wav"), std::string::npos) << batch.err;
    EXPECT_FALSE(fs::exists(dir / "out" / "broken.wav"));
    for (const std::string& in : {a, b}) {
        const std::string name = fs::path(in).filename().string();
        const std::string alone = file("alone-" + name);
        ASSERT_EQ(runTool("render " + in + " " + alone + " --set width=140 --quiet").status, 0);
        EXPECT_EQ(readWav((dir / "out" / name).string()).samples, readWav(alone).samples) << name;
    }
    // Run again: the outputs exist now, and only --force replaces them.
    EXPECT_EQ(runTool("render " + a + " -o " + file("out") + " --quiet").status, 4); // an output not written
    EXPECT_EQ(runTool("render " + a + " -o " + file("out") + " --quiet --force").status, 0);

    const ToolRun twice = runToolInEnglish("render " + a + " " + a + " -o " + file("out"));
    EXPECT_EQ(twice.status, 2);
    EXPECT_NE(twice.err.find("two inputs would be written to"), std::string::npos) << twice.err;
    EXPECT_EQ(runTool("render " + a + " -o " + file("nowhere")).status, 2);
    const ToolRun intoItself = runToolInEnglish("render " + a + " -o " + file("in") + " --force --quiet");
    EXPECT_EQ(intoItself.status, 4);
    EXPECT_NE(intoItself.err.find("is the input itself"), std::string::npos) << intoItself.err;
}

// A 997 Hz stereo sine at -20 dBFS (-20 LUFS) with a second at -8 dBFS in the middle (LUFS-I -16): the gain to
// a target, the true peak after it and its warning; the loudest 400 ms and 3 s windows and where
// they end.
TEST_F(KelvaneTool, LoudnessTargetAndLoudestWindows)
{
    std::vector<float> v(48000 * 10 * 2);
    for (size_t n = 0; n < v.size() / 2; ++n) {
        const double t = static_cast<double>(n) / 48000.0;
        const double db = t >= 5.0 && t < 6.0 ? -8.0 : -20.0;
        v[2 * n] = v[2 * n + 1] = static_cast<float>(std::pow(10.0, db / 20.0) * std::sin(kTau * 997.0 * t));
    }
    wavtest::Format f;
    f.tag = 3;
    f.bits = 32;
    const std::string path = write("burst.wav", wavtest::riff({wavtest::fmtChunk(f), wavtest::chunk("data", wavtest::float32(v))}));

    const ToolRun run = runTool("analyze " + path + " --seconds 0 --target -14 --json --quiet");
    ASSERT_EQ(run.status, 0) << run.err;
    const nlohmann::json j = nlohmann::json::parse(run.out);
    const double measured = j.at("snapshot").at("loudnessLufs").get<double>();
    const nlohmann::json& target = j.at("target");
    EXPECT_EQ(target.at("lufs").get<double>(), -14.0);
    EXPECT_NEAR(target.at("gainDb").get<double>(), -14.0 - measured, 1e-6);
    const double truePeak = j.at("extra").at("truePeakDbtp").get<double>();
    EXPECT_NEAR(truePeak, -8.0, 0.1);
    EXPECT_NEAR(target.at("truePeakAfterDbtp").get<double>(), truePeak - 14.0 - measured, 1e-6);
    EXPECT_FALSE(target.at("overMinus1Dbtp").get<bool>()); // -8 dBTP raised by 2 dB
    const nlohmann::json& extra = j.at("extra");
    EXPECT_NEAR(extra.at("maxMomentaryLufs").get<double>(), -8.0, 0.05);
    const double momentaryEnd = extra.at("maxMomentaryEndSeconds").get<double>();
    EXPECT_GE(momentaryEnd, 5.4);
    EXPECT_LE(momentaryEnd, 6.0);
    const double shortTermEnd = extra.at("maxShortTermEndSeconds").get<double>();
    EXPECT_GE(shortTermEnd, 6.0);
    EXPECT_LE(shortTermEnd, 8.0);
    EXPECT_LT(extra.at("maxShortTermLufs").get<double>(), extra.at("maxMomentaryLufs").get<double>());

    const ToolRun text = runTool("analyze " + path + " --seconds 0 --target -23 ");
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find("Objetivo -23.0 LUFS: ganancia "), std::string::npos) << text.out;
    EXPECT_EQ(text.out.find("AVISO"), std::string::npos) << text.out; // -8 dBTP brought down stays under -1
    EXPECT_NE(text.out.find("sonoridad momentánea máxima -8.0 LUFS (ventana de 0.4 s que termina en 0:0"), std::string::npos)
        << text.out;
    const ToolRun loud = runTool("analyze " + path + " --seconds 0 --target -8 --json --quiet");
    EXPECT_TRUE(nlohmann::json::parse(loud.out).at("target").at("overMinus1Dbtp").get<bool>()); // -8 dBTP raised by 8 dB
    EXPECT_NE(runTool("analyze " + path + " --seconds 0 --target -8 ").out.find("AVISO: supera -1 dBTP"), std::string::npos);
    // The whole file by default; the first 4 s are not all of it, and the text says so.
    EXPECT_EQ(runTool("analyze " + path + " --target -14 ").out.find("medido sobre los primeros"), std::string::npos);
    EXPECT_NE(runTool("analyze " + path + " --seconds 4 --target -14 ").out.find("medido sobre los primeros 4.0 s"),
              std::string::npos);
    EXPECT_EQ(runTool("analyze " + path + " --target 5").status, 2);
}

// Progress goes to a terminal only: one line per file, ending at 100 %; nothing through a pipe,
// nothing with --quiet.
TEST_F(KelvaneTool, ProgressOnlyOnATerminal)
{
    if (testingWindowsTool())
        GTEST_SKIP() << "a Windows console is not a terminal that script(1) can stand in for under Wine";
    const std::string a = write("a.wav", variedFloatFile(48000, 3.0));
    const std::string b = write("b.wav", variedFloatFile(48000, 3.0, 0.5));
    const ToolRun piped = runTool("analyze " + a + " " + b);
    ASSERT_EQ(piped.status, 0);
    EXPECT_EQ(piped.err, "");

    // `script` gives the tool a terminal and records what it wrote to it.
    const std::string typescript = file("typescript");
    const std::string tool = toolCommand();
    auto onTerminal = [&](const std::string& arguments) {
        const std::string command = "script -qec '" + tool + " " + arguments + " >/dev/null' " + typescript + " >/dev/null 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return contentsOf(typescript);
    };
    const std::string shown = onTerminal("analyze " + a + " " + b);
    for (const std::string f : {"a.wav", "b.wav"}) { // long paths are shortened from the left
        const size_t line = shown.find(f + "  [");
        ASSERT_NE(line, std::string::npos) << shown;
        EXPECT_NE(shown.find("100%", line), std::string::npos) << shown;
    }
    const std::string quiet = onTerminal("analyze " + a + " --quiet");
    EXPECT_EQ(quiet.find("%"), std::string::npos) << quiet;
    const std::string rendering = onTerminal("render " + a + " " + file("r.wav"));
    EXPECT_NE(rendering.find("a.wav  [##############################] 100%"), std::string::npos) << rendering;
}

} // namespace
