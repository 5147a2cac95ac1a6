// The tool never harms a user's file and never hides trouble:
// - plot replaces an existing image only with --force, never an input (by any path or link),
//   writes beside the target and leaves nothing behind, and takes only a .svg or .png name;
// - a file cut short and samples that are no numbers are named with their length and count by
//   analyze and render (text and JSON); render still writes a clean file from what is there;
// - a thread that cannot be started, or a write that fails, is that file's trouble alone: the
//   others are done, nothing temporary stays behind.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tools/ToolRun.hpp"
#include "wav/WavReader.hpp"

using namespace tooltest;

namespace {

class ToolSafety : public ToolFiles {};

// The tool under a resource limit (a shell's ulimit). Its messages come through a pipe, which a
// file-size limit does not touch (a file would), with its standard output and its exit status.
ToolRun runLimited(const std::string& limit, const std::string& arguments)
{
    const ToolRun run = runShell("( ulimit " + limit + "; " + toolCommand() + " " + arguments + "; echo \"exit $?\" ) 2>&1 | cat");
    ToolRun result{-1, run.out, ""};
    const size_t at = run.out.rfind("exit ");
    if (at != std::string::npos) {
        result.status = std::stoi(run.out.substr(at + 5));
        result.out = run.out.substr(0, at);
    }
    return result;
}

TEST_F(ToolSafety, PlotKeepsTheUsersFiles)
{
    if (testingWindowsTool())
        GTEST_SKIP() << "PNG needs cairo; the file rules are the same code, and windows-tool.sh tries them on kelvane.exe";
    const std::string mix = write("mix.wav", variedFloatFile(48000, 7.0));
    const std::string ref = write("ref.wav", variedFloatFile(48000, 7.0, 0.4));
    const std::string mixBefore = contentsOf(mix), refBefore = contentsOf(ref);
    const std::string picture = file("picture.png");
    {
        std::ofstream(picture) << "a picture of the user's";
    }
    ASSERT_EQ(symlink(mix.c_str(), file("mix-link.png").c_str()), 0);
    ASSERT_EQ(symlink(ref.c_str(), file("ref-link.png").c_str()), 0);
    const struct {
        std::string arguments;
        int status;
        const char* message;
    } refused[] = {
        {"-o '" + picture + "'", 4, "exists (use --force to replace it)"},
        {"-o '" + file("mix-link.png") + "' --force", 4, "is the input itself"},
        {"-o '" + file("ref-link.png") + "' --force --reference '" + ref + "'", 4, "is the input itself"},
        {"-o '" + mix + "' --force", 2, "ends in .svg or .png"},
        {"-o '" + file("spectrum.jpg") + "'", 2, "ends in .svg or .png"},
        {"-o '" + file("spectrum.svgz") + "'", 2, "ends in .svg or .png"},
        {"-o '" + file("spectrum") + "'", 2, "ends in .svg or .png"},
    };
    for (const auto& c : refused) {
        const ToolRun run = runToolInEnglish("plot '" + mix + "' " + c.arguments);
        EXPECT_EQ(run.status, c.status) << c.arguments;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << c.arguments << ": " << run.err;
    }
    EXPECT_EQ(contentsOf(picture), "a picture of the user's");
    EXPECT_EQ(contentsOf(mix), mixBefore);
    EXPECT_EQ(contentsOf(ref), refBefore);
    for (const char* refused : {"spectrum.jpg", "spectrum.svgz", "spectrum"})
        EXPECT_FALSE(fs::exists(file(refused))) << refused;

    // Two plots at once into the same folder, one replacing the user's picture, the other an SVG
    // image named in capitals: both complete.
    const ToolRun both = runShell(toolCommand() + " plot '" + mix + "' -o '" + picture + "' --force & " +
                                  toolCommand() + " plot '" + mix + "' --reference '" + ref + "' -o '" + file("OTHER.SVG") +
                                  "' ; wait");
    EXPECT_EQ(both.err, "");
    EXPECT_EQ(contentsOf(picture).substr(0, 8), "\x89PNG\r\n\x1a\n");
    EXPECT_EQ(contentsOf(file("OTHER.SVG")).substr(0, 5), "<?xml");
    expectNoTemporaryFiles();
}

// A copy cut short: its header declares 3 s, the file holds 0.3 s.
TEST_F(ToolSafety, AFileCutShortIsNamed)
{
    const wavtest::Bytes whole = variedFloatFile(48000, 3.0);
    const size_t header = whole.size() - 3 * 48000 * 8;
    const std::string cut = write("cut.wav", wavtest::Bytes(whole.begin(), whole.begin() + header + 14400 * 8));

    const ToolRun text = runTool("analyze '" + cut + "'");
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find("AVISO: el archivo termina antes de lo que declara su cabecera: faltan 2.700 s (tiene 0.300 s de 3.000 s)."),
              std::string::npos)
        << text.out;
    const nlohmann::json j = nlohmann::json::parse(runTool("analyze '" + cut + "' --json --quiet").out);
    EXPECT_EQ(j.at("damage").at("missingFrames").get<uint64_t>(), 3u * 48000 - 14400);
    EXPECT_NEAR(j.at("damage").at("declaredSeconds").get<double>(), 3.0, 1e-9);
    EXPECT_NEAR(j.at("fileSeconds").get<double>(), 0.3, 1e-9);
    EXPECT_TRUE(nlohmann::json::parse(runTool("analyze '" + write("whole.wav", whole) + "' --json --quiet").out).at("damage").is_null());

    const ToolRun render = runToolInEnglish("render '" + cut + "' '" + file("out.wav") + "' --json");
    ASSERT_EQ(render.status, 0) << render.err;
    EXPECT_NE(render.err.find("the file ends 2.700 s before its header says (0.300 s of 3.000 s); rendered what is there"),
              std::string::npos)
        << render.err;
    EXPECT_EQ(nlohmann::json::parse(render.out).at("damage").at("missingFrames").get<uint64_t>(), 3u * 48000 - 14400);
    EXPECT_NEAR(std::stod(ffprobe(file("out.wav"))["format"]["duration"].get<std::string>()), 0.3, 1e-3);
}

// Values that are no numbers, spread through a float file, are counted and read as silence.
TEST_F(ToolSafety, SamplesThatAreNoNumbersAreCounted)
{
    std::vector<float> v = variedSamples(48000, 8.0);
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const size_t places[] = {11, 48000, 100001, 200000, 250000, 300013, 400000, 500000, 600001, 700000};
    const float values[] = {nan, nan, nan, nan, nan, inf, inf, inf, -inf, -inf};
    for (size_t i = 0; i < 10; ++i)
        v[places[i]] = values[i];
    const std::string path = write("nan.wav", floatWav(v, 48000));

    const ToolRun text = runTool("analyze '" + path + "'");
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find("AVISO: 10 muestras no son números (NaN o infinito); se leen como silencio."), std::string::npos) << text.out;
    const nlohmann::json j = nlohmann::json::parse(runTool("analyze '" + path + "' --json --quiet").out);
    EXPECT_EQ(j.at("damage").at("nonFiniteSamples").get<uint64_t>(), 10u);
    EXPECT_EQ(j.at("damage").at("missingFrames").get<uint64_t>(), 0u);
    EXPECT_TRUE(std::isfinite(j.at("extra").at("truePeakDbtp").get<double>()));

    const ToolRun render = runToolInEnglish("render '" + path + "' '" + file("out.wav") + "' --set glue=30 --quiet");
    ASSERT_EQ(render.status, 0) << render.err;
    EXPECT_NE(render.err.find("10 samples are no numbers (NaN or infinity); rendered as silence"), std::string::npos) << render.err;
    const kelvane::WavAudio out = kelvane::readWav(file("out.wav")); // the plug-in's reader refuses such values
    EXPECT_EQ(out.samples.size(), v.size());
}

// With a stack limit so large that no thread can be given one, every file is still worked on (on
// the one thread there is), with the same results.
TEST_F(ToolSafety, NoThreadToStartIsNoFailure)
{
    if (testingWindowsTool())
        GTEST_SKIP() << "a process limit reaches Wine's own threads before the tool's";
    const std::string limit = "-s 1073741824";
    const ToolRun probe = runShell("ulimit " + limit + "; " + KELVANE_THREAD_PROBE_PATH);
    ASSERT_EQ(probe.status, 0) << probe.err;
    if (probe.out != "no thread\n")
        GTEST_SKIP() << "this machine starts threads even so: " << probe.out;

    const std::string a = write("a.wav", variedFloatFile(48000, 3.0));
    const std::string b = write("b.wav", variedFloatFile(44100, 3.0, 0.5));
    const std::string files = " '" + a + "' '" + b + "'";
    const ToolRun alone = runLimited(limit, "analyze" + files + " --json --quiet");
    EXPECT_EQ(alone.status, 0) << alone.out;
    EXPECT_EQ(alone.out, runTool("analyze" + files + " --json --quiet").out);

    fs::create_directories(dir / "out");
    const ToolRun rendered = runLimited(limit, "render" + files + " -o '" + file("out") + "' --set glue=20 --quiet");
    EXPECT_EQ(rendered.status, 0) << rendered.out;
    ASSERT_EQ(runTool("render '" + a + "' '" + file("a-alone.wav") + "' --set glue=20 --quiet").status, 0);
    EXPECT_EQ(contentsOf(file("out/a.wav")), contentsOf(file("a-alone.wav")));
}

// A write that fails (the file size limit reached) is that file's error: the smaller file is
// still written, the program says which failed, and no temporary file stays behind, also when the
// very first write fails.
TEST_F(ToolSafety, AFailedWriteIsThatFilesError)
{
    if (testingWindowsTool())
        GTEST_SKIP() << "windows-tool.sh makes the first write fail under Wine, whose services must start before the limit";
    const std::string small = write("small.wav", wavtest::simplePcm16(48000, 2, 4800, 300)); // 19 kB
    const std::string large = write("large.wav", variedFloatFile(48000, 3.0));               // 1.1 MB
    fs::create_directories(dir / "out");
    const ToolRun batch = runLimited("-f 100", "--lang en render '" + small + "' '" + large + "' -o '" + file("out") + "' --quiet");
    EXPECT_EQ(batch.status, 4) << batch.out;
    EXPECT_NE(batch.out.find("large.wav: writing failed"), std::string::npos) << batch.out;
    EXPECT_TRUE(fs::exists(file("out/small.wav")));
    EXPECT_FALSE(fs::exists(file("out/large.wav")));

    const ToolRun first = runLimited("-f 0", "render '" + small + "' '" + file("none.wav") + "'");
    EXPECT_EQ(first.status, 4) << first.out;
    EXPECT_NE(first.out.find("none.wav"), std::string::npos) << first.out;
    EXPECT_FALSE(fs::exists(file("none.wav")));
    const ToolRun plot = runLimited("-f 0", "--lang en plot '" + large + "' -o '" + file("none.png") + "'");
    EXPECT_EQ(plot.status, 4) << plot.out;
    EXPECT_NE(plot.out.find("none.png: cannot write the image"), std::string::npos) << plot.out;
    expectNoTemporaryFiles();
}

} // namespace
