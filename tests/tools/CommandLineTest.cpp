// The tool's command line, from its one table of commands and options:
// - every command answers --help and -h; render's lists each parameter symbol with the range and
//   default of the plug-in's parameter table;
// - an option a command does not take, an unknown one, a missing or doubled value: exit status 2
//   and a line saying so, then the command's usage;
// - --name=value is --name value;
// - every value is checked against its option's row (range, choices, what it needs), and help
//   prints each row's values and default;
// - --quiet prints nothing but errors and what must never go unsaid (clipping, a damaged input).
#include <limits>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/CommandLine.hpp"
#include "output/Text.hpp"
#include "parameters/ParameterTable.hpp"
#include "tools/ToolRun.hpp"

using namespace tooltest;

namespace {

TEST(CommandLine, EveryCommandHasHelp)
{
    for (size_t c = 0; c < kelvanetool::kCommandCount; ++c) {
        const std::string command = kelvanetool::kCommands[c].name;
        for (const char* flag : {"--help", "-h"}) {
            const ToolRun run = runToolInEnglish(command + " " + flag);
            EXPECT_EQ(run.status, 0) << command << " " << flag << ": " << run.err;
            EXPECT_EQ(run.out.rfind("usage: kelvane " + command + " ", 0), 0u) << run.out;
            EXPECT_NE(run.out.find("options:"), std::string::npos) << run.out;
        }
        // Also after other words, as a user adds it to a line that went wrong.
        EXPECT_EQ(runTool(command + " some.wav --help").status, 0) << command;
    }
    const ToolRun overview = runTool("--help");
    EXPECT_EQ(overview.status, 0);
    for (size_t c = 0; c < kelvanetool::kCommandCount; ++c)
        EXPECT_NE(overview.out.find(std::string("  ") + kelvanetool::kCommands[c].name + " "), std::string::npos) << overview.out;
}

TEST(CommandLine, RenderHelpListsTheParameters)
{
    const ToolRun run = runToolInEnglish("render --help");
    ASSERT_EQ(run.status, 0);
    for (uint32_t i = 0; i < kelvane::kInputParameterCount; ++i) {
        const kelvane::ParameterRow& p = kelvane::kParameterTable[i];
        char range[64], fallback[32];
        if (p.boolean)
            std::snprintf(range, sizeof(range), "0 or 1");
        else
            std::snprintf(range, sizeof(range), "%g to %g%s%s", static_cast<double>(p.minimum), static_cast<double>(p.maximum),
                          p.unit[0] != '\0' ? " " : "", p.unit);
        std::snprintf(fallback, sizeof(fallback), "%g", static_cast<double>(p.defaultValue));
        const size_t line = run.out.find(std::string("\n  ") + p.symbol + " ");
        ASSERT_NE(line, std::string::npos) << p.symbol;
        const std::string text = run.out.substr(line + 1, run.out.find('\n', line + 1) - line - 1);
        EXPECT_NE(text.find(range), std::string::npos) << text;
        EXPECT_NE(text.find(std::string(" ") + fallback), std::string::npos) << text;
        EXPECT_NE(text.find(p.name), std::string::npos) << text;
    }
    EXPECT_EQ(run.out.find("in_peak"), std::string::npos); // meters cannot be set
}

TEST(CommandLine, WrongLinesAreRefused)
{
    const struct {
        std::string arguments;
        const char* message;
    } cases[] = {
        {"render a.wav b.wav --reference r.wav", "render does not take --reference (see kelvane render --help)"},
        {"analyze a.wav --set glue=3", "analyze does not take --set"},
        {"plot a.wav -o a.png --json", "plot does not take --json"},
        {"analyze a.wav --frobnicate", "unknown option '--frobnicate'"},
        {"analyze a.wav --seconds", "--seconds needs N"},
        {"analyze a.wav --seconds 3 --seconds 4", "--seconds is given twice"},
        {"analyze a.wav --json=yes", "--json takes no value"},
        {"render a.wav b.wav --format mp3", "--format is same, pcm16, pcm24 or float"},
        {"render a.wav b.wav --dither rectangular", "--dither is tpdf or none"},
        {"render a.wav b.wav --seconds 12", "--seconds limits what --auto-fix analyses; give it with --auto-fix"},
    };
    for (const auto& c : cases) {
        const ToolRun run = runToolInEnglish(c.arguments);
        EXPECT_EQ(run.status, 2) << c.arguments;
        EXPECT_EQ(run.err.rfind(std::string("kelvane: ") + c.message, 0), 0u) << c.arguments << "\n" << run.err;
        const std::string command = c.arguments.substr(0, c.arguments.find(' '));
        EXPECT_NE(run.err.find("usage: kelvane " + command), std::string::npos) << run.err;
    }
}

TEST(CommandLine, ValuesAfterAnEqualsSign)
{
    using kelvanetool::parseCommandLine;
    const kelvanetool::ParsedCommandLine a = parseCommandLine({"analyze", "x.wav", "--seconds=7", "--role", "voz"});
    const kelvanetool::ParsedCommandLine b = parseCommandLine({"analyze", "x.wav", "--seconds", "7", "--role=voz"});
    EXPECT_EQ(a.value("--seconds"), "7");
    EXPECT_EQ(b.value("--seconds"), "7");
    EXPECT_EQ(a.value("--role"), b.value("--role"));
    const kelvanetool::ParsedCommandLine c = parseCommandLine({"render", "-o", "out", "--set", "glue=1", "--set=width=90", "--", "-in.wav"});
    EXPECT_EQ(c.values("--set"), (std::vector<std::string>{"glue=1", "width=90"}));
    EXPECT_EQ(c.operands, (std::vector<std::string>{"-in.wav"}));
}

TEST(CommandLine, ValuesOutsideTheirRowsAreRefused)
{
    const struct {
        std::string arguments;
        const char* message;
    } cases[] = {
        {"analyze a.wav --target 1", "--target needs -70 to 0 LUFS; got '1'"},
        {"analyze a.wav --target -14,5", "--target needs -70 to 0 LUFS; got '-14,5'"},
        {"analyze a.wav --seconds nan", "--seconds needs 0 s or more; got 'nan'"},
        {"render a.wav b.wav --target -14 --ceiling 0.5", "--ceiling needs -20 to 0 dBTP; got '0.5'"},
        {"render a.wav b.wav --program 2.5", "--program needs a whole number, 0 to 5; got '2.5'"},
        {"render a.wav b.wav --ceiling -2", "--ceiling is the true-peak limit of a --target render; give it with --target"},
        {"check a.wav --spec ebu", "--spec is ebu-r128, ebu-r128-live, ebu-r128-s1, atsc-a85, op-59, arib-tr-b32, aes-td1004, "
                                   "apple-podcasts, spotify, apple-music, youtube, amazon-music, tidal or deezer; got 'ebu'"},
        {"check a.wav --max-lra 5", "--max-lra needs --spec or --lufs"},
        {"check a.wav --spec spotify --tolerance 30", "--tolerance needs 0 to 20 LU; got '30'"},
        {"plot a.wav -o a.png --role karaoke", "--role is mezcla, voz, coros, instrumental, drums or premaster; got 'karaoke'"},
    };
    for (const auto& c : cases) {
        const ToolRun run = runToolInEnglish(c.arguments);
        EXPECT_EQ(run.status, 2) << c.arguments;
        EXPECT_EQ(run.err.rfind(std::string("kelvane: ") + c.message + "\n", 0), 0u) << c.arguments << "\n" << run.err;
    }
    // The edges of a range are in it, and a full stop is the decimal mark whatever the locale.
    const ToolRun edges = runShell("LC_ALL=es_ES.UTF-8 " + toolCommand() +
                                   " render missing.wav out.wav --target -70 --ceiling 0 --program 5 --set glue=1.5");
    EXPECT_EQ(edges.status, 3) << edges.err; // past the command line: the missing file
    EXPECT_NE(edges.err.find("missing.wav"), std::string::npos) << edges.err;
}

// Help text with its wrapping undone: every run of spaces and line breaks as one space.
std::string unwrapped(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        const bool space = c == ' ' || c == '\n';
        if (!space || (!out.empty() && out.back() != ' '))
            out += space ? ' ' : c;
    }
    return out;
}

TEST(CommandLine, HelpPrintsEachRowsValuesAndDefault)
{
    const ToolRun render = runToolInEnglish("render --help");
    ASSERT_EQ(render.status, 0);
    const std::string renderHelp = unwrapped(render.out);
    for (const char* text : {"--ceiling DBTP With --target: the highest true peak of the output. Values: -20 to 0 dBTP. Default: -1 dBTP.",
                             "Values: same, pcm16, pcm24 or float. Default: same.", "Values: tpdf or none. Default: tpdf.",
                             "--target LUFS After the chain"})
        EXPECT_NE(renderHelp.find(text), std::string::npos) << text << "\n" << render.out;
    const std::string checkHelp = unwrapped(runToolInEnglish("check --help").out);
    EXPECT_NE(checkHelp.find("Values: 0 to 20 LU. Default: the standard's, else 1 LU."), std::string::npos) << checkHelp;
}

class QuietRuns : public ToolFiles {};

TEST_F(QuietRuns, PrintOnlyWhatMustNeverGoUnsaid)
{
    const std::string mix = write("mix.wav", variedFloatFile(44100, 4.0));
    const ToolRun analyze = runTool("analyze '" + mix + "' --quiet");
    EXPECT_EQ(analyze.status, 0);
    EXPECT_EQ(analyze.out, "");
    EXPECT_EQ(analyze.err, "");
    EXPECT_NE(runTool("analyze '" + mix + "'").out, ""); // the same without --quiet speaks

    // A failing delivery says so by its status alone; asked-for documents are still printed.
    const ToolRun check = runTool("check '" + mix + "' --spec ebu-r128 --quiet");
    EXPECT_EQ(check.status, 1);
    EXPECT_EQ(check.out, "");
    EXPECT_TRUE(nlohmann::json::parse(runTool("check '" + mix + "' --spec ebu-r128 --quiet --json").out).is_object());

    // Clipping in an integer output is said even so.
    const std::string loud = write("loud.wav", variedFloatFile(44100, 2.0, 3.0));
    const ToolRun render = runToolInEnglish("render '" + loud + "' '" + file("out.wav") + "' --format pcm16 --quiet");
    EXPECT_EQ(render.status, 0) << render.err;
    EXPECT_EQ(render.out, "");
    EXPECT_NE(render.err.find("samples clipped at full scale"), std::string::npos) << render.err;

    // So is a damaged input.
    std::vector<float> samples = variedSamples(44100, 2.0);
    samples[100] = std::numeric_limits<float>::quiet_NaN();
    const std::string nan = write("nan.wav", floatWav(samples, 44100));
    const ToolRun damaged = runTool("analyze '" + nan + "' --quiet");
    EXPECT_EQ(damaged.out, "");
    EXPECT_NE(damaged.err.find("1 muestras no son números"), std::string::npos) << damaged.err;
}

// Numbers for people: a full stop whatever the locale, and a zero never signed.
TEST(CommandLine, NumbersAsPeopleReadThem)
{
    const struct {
        const char* format;
        double value;
        const char* text;
    } cases[] = {
        {"%.1f", -0.04, "0.0"},   {"%+.1f", 0.0, "0.0"},    {"%+.1f", -0.01, "0.0"}, {"%7.1f", -0.0, "    0.0"},
        {"%.1f dB", -0.0, "0.0 dB"}, {"%.1f", -1.5, "-1.5"}, {"%+.2f", 0.04, "+0.04"}, {"%.3f", 1234.5, "1234.500"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kelvanetool::decimal(c.format, c.value), c.text) << c.format << " " << c.value;
}

} // namespace
