// Running the kelvane program and other programs as a user does, and small files to run it on.
#pragma once

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "wav/WavBuilder.hpp"

namespace tooltest {

namespace fs = std::filesystem;

constexpr double kTau = 6.283185307179586;

// The tool takes its language from the locale. The tests read its Spanish (the default) unless
// they ask for English, so every program they start gets a locale that is not English, whatever
// the machine's own is (under Wine too: the Windows tool reads the same variables).
inline const bool kLocaleForTheTool = [] {
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    setenv("LANG", "C.UTF-8", 1);
    return true;
}();

struct ToolRun {
    int status;
    std::string out;
    std::string err;
};

// Runs a shell command line, keeping its standard output and error apart.
inline ToolRun runShell(const std::string& commandLine)
{
    static int calls = 0;
    const fs::path errFile =
        fs::temp_directory_path() / ("kelvane-tool-stderr-" + std::to_string(getpid()) + "-" + std::to_string(++calls) + ".txt");
    const std::string command = "( " + commandLine + " ) 2>" + errFile.string();
    ToolRun run{};
    FILE* pipe = popen(command.c_str(), "r");
    std::array<char, 4096> buffer;
    size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        run.out.append(buffer.data(), n);
    const int raw = pclose(pipe);
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    std::ifstream err(errFile);
    run.err.assign(std::istreambuf_iterator<char>(err), std::istreambuf_iterator<char>());
    fs::remove(errFile);
    return run;
}

// The tool under test as a shell command: the Linux build, or what KELVANE_TOOL_COMMAND names
// (kelvane.exe under Wine, for the Windows run of these tests).
inline std::string toolCommand()
{
    const char* other = std::getenv("KELVANE_TOOL_COMMAND");
    return other != nullptr && other[0] != '\0' ? std::string(other) : std::string(KELVANE_TOOL_PATH);
}

// Whether the tool under test is the Windows build.
inline bool testingWindowsTool()
{
    return toolCommand().find(".exe") != std::string::npos;
}

// A Windows program's text lines end in CR LF: read as the Linux tool's.
inline std::string withUnixLineEnds(std::string text)
{
    for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at))
        text.erase(at, 1);
    return text;
}

// The tool with these arguments (a shell's words: quote paths with spaces).
inline ToolRun runTool(const std::string& arguments)
{
    ToolRun run = runShell(toolCommand() + " " + arguments);
    if (testingWindowsTool()) {
        run.out = withUnixLineEnds(run.out);
        run.err = withUnixLineEnds(run.err);
    }
    return run;
}

// The tool in English (--lang en before the command), for tests that read its English messages;
// runTool runs it in the default language, Spanish.
inline ToolRun runToolInEnglish(const std::string& arguments)
{
    return runTool("--lang en " + arguments);
}

inline std::string contentsOf(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline wavtest::Bytes floatWav(const std::vector<float>& stereo, uint32_t rate, uint16_t channels = 2,
                               std::vector<wavtest::Bytes> extraChunks = {})
{
    wavtest::Format f;
    f.tag = 3;
    f.bits = 32;
    f.rate = rate;
    f.channels = channels;
    std::vector<wavtest::Bytes> chunks = {wavtest::fmtChunk(f)};
    for (wavtest::Bytes& c : extraChunks)
        chunks.push_back(std::move(c));
    chunks.push_back(wavtest::chunk("data", wavtest::float32(stereo)));
    return wavtest::riff(chunks);
}

// Stereo frames of two tones, noise and a level step (none with `levelStep` false).
inline std::vector<float> variedSamples(uint32_t rate, double seconds, double gain = 1.0, bool levelStep = true)
{
    const uint32_t frames = static_cast<uint32_t>(rate * seconds);
    std::vector<float> v(static_cast<size_t>(frames) * 2);
    uint32_t noise = 5;
    for (uint32_t n = 0; n < frames; ++n) {
        noise = noise * 1664525u + 1013904223u;
        const double t = static_cast<double>(n) / rate;
        const double white = static_cast<double>(noise) / 4294967296.0 - 0.5;
        const double step = t > seconds / 2 || !levelStep ? 1.0 : 0.4;
        v[2 * n] = static_cast<float>(gain * step * (0.4 * std::sin(kTau * 110 * t) + 0.1 * std::sin(kTau * 5200 * t) + 0.1 * white));
        v[2 * n + 1] = static_cast<float>(gain * step * (0.3 * std::sin(kTau * 165 * t) + 0.15 * white));
    }
    return v;
}

inline wavtest::Bytes variedFloatFile(uint32_t rate, double seconds, double gain = 1.0, bool levelStep = true)
{
    return floatWav(variedSamples(rate, seconds, gain, levelStep), rate);
}

// The chunks of a RIFF file, in order: id and contents.
inline std::vector<std::pair<std::string, std::string>> riffChunks(const std::string& path)
{
    const std::string d = contentsOf(path);
    std::vector<std::pair<std::string, std::string>> chunks;
    for (size_t at = 12; at + 8 <= d.size();) {
        const uint32_t n = static_cast<uint8_t>(d[at + 4]) | static_cast<uint8_t>(d[at + 5]) << 8 |
                           static_cast<uint8_t>(d[at + 6]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(d[at + 7])) << 24;
        chunks.emplace_back(d.substr(at, 4), d.substr(at + 8, n));
        at += 8 + n + (n & 1);
    }
    return chunks;
}

// What ffprobe says of a file's container and first stream, as JSON.
inline nlohmann::json ffprobe(const std::string& path)
{
    const ToolRun run = runShell("ffprobe -v error -print_format json -show_format -show_streams '" + path + "'");
    EXPECT_EQ(run.status, 0) << run.err;
    return nlohmann::json::parse(run.out.empty() ? "{}" : run.out);
}

inline std::map<std::string, std::string> ffprobeTags(const std::string& path)
{
    std::map<std::string, std::string> tags;
    const nlohmann::json j = ffprobe(path);
    if (j.contains("format") && j["format"].contains("tags"))
        for (const auto& t : j["format"]["tags"].items())
            tags[t.key()] = t.value().get<std::string>();
    return tags;
}

class ToolFiles : public testing::Test {
protected:
    void SetUp() override
    {
        dir = fs::temp_directory_path() / ("kelvane-tool-" + std::to_string(getpid()) + "-" +
                                           testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string file(const std::string& name) const { return (dir / name).string(); }
    std::string write(const std::string& name, const wavtest::Bytes& bytes) const
    {
        EXPECT_TRUE(wavtest::writeFile(file(name), bytes));
        return file(name);
    }
    // Nothing of the tool's own is left in the folder: no temporary file.
    void expectNoTemporaryFiles() const
    {
        for (const auto& entry : fs::recursive_directory_iterator(dir))
            EXPECT_EQ(entry.path().filename().string().find(".kelvane-"), std::string::npos) << entry.path();
    }
    fs::path dir;
};

} // namespace tooltest
