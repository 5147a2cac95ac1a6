#include "cli/CommandLine.hpp"

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli/Commands.hpp"
#include "measure/FileAnalysis.hpp"
#include "parameters/ParameterTable.hpp"
#include "verdicts/Delivery.hpp"

namespace kelvanetool {

namespace {
constexpr uint32_t kAllCommands = kAnalyzeCommand | kRenderCommand | kPlotCommand | kCheckCommand | kReportCommand;
constexpr uint32_t kLimitCommands = kCheckCommand | kReportCommand | kPlotCommand;
constexpr double kNoLimit = HUGE_VAL;

std::vector<std::string> standardNames()
{
    std::vector<std::string> names;
    for (const DeliveryStandard& d : deliveryStandards())
        names.push_back(d.name);
    return names;
}

std::vector<std::string> roleNames()
{
    return std::vector<std::string>(kRoleNames, kRoleNames + 6);
}

std::vector<std::string> formatNames()
{
    return {"same", "pcm16", "pcm24", "float"};
}

std::vector<std::string> languageNames()
{
    return {"es", "en"};
}

std::vector<std::string> ditherNames()
{
    return {"tpdf", "none"};
}

// Rows of the usual shapes.
constexpr OptionRow flag(const char* name, uint32_t commands, const char* meaning)
{
    return {name, nullptr, OptionKind::Flag, nullptr, "", 0.0, 0.0, nullptr, nullptr, nullptr, commands, false, nullptr, nullptr, meaning};
}

constexpr OptionRow number(const char* name, const char* value, const char* unit, double lowest, double highest,
                           uint32_t commands, const char* meaning, const char* defaultValue = nullptr,
                           const char* defaultText = nullptr, const char* needs = nullptr, const char* needsMessage = nullptr)
{
    return {name, nullptr, OptionKind::Number, value, unit, lowest, highest, nullptr, defaultValue, defaultText,
            commands, false, needs, needsMessage, meaning};
}

OptionRow choice(const char* name, const char* value, std::vector<std::string> (*choices)(), uint32_t commands,
                 const char* meaning, const char* defaultValue = nullptr)
{
    return {name, nullptr, OptionKind::Choice, value, "", 0.0, 0.0, choices, defaultValue, nullptr, commands, false, nullptr, nullptr, meaning};
}

constexpr OptionRow path(const char* name, const char* shortName, const char* value, uint32_t commands, const char* meaning)
{
    return {name, shortName, OptionKind::Path, value, "", 0.0, 0.0, nullptr, nullptr, nullptr, commands, false, nullptr, nullptr, meaning};
}

} // namespace

const CommandRow kCommands[] = {
    {"analyze", kAnalyzeCommand, {"MIX [MIX...]", nullptr},
     N_("measure, diagnose and compare mixes"), kExitStatusText,
     N_("Analyses each file with the plug-in's own analysis and prints the editor's statistics line, the 32 "
     "band levels (a band that no transform bin reaches at the file's rate shows -- instead of a level), "
     "the plug-in's findings with their proposals, the comparison with a reference at equal RMS, and "
     "the tool's own measurements the plug-in does not make: true peak, loudness range, and the largest "
     "momentary (400 ms) and short-term (3 s) loudness with the time where that window ends. Beside the "
     "plug-in's findings, the tool's own extended diagnosis (resonances, sibilance, tonal balance, "
     "over-compression, stereo image, clipping, overs, DC, silences, dropouts, hum, bit depth, band limit; "
     "with --reference, the differences from the reference at equal loudness), each finding with where, how "
     "much against which threshold, how sure, and a render line to try. A damaged "
     "file (shorter than its header declares, or holding samples that are not numbers) is named as such. "
     "A file of more than two channels (5.1, 7.1 and every layout a channel mask names) is measured with "
     "BS.1770's channel weights, its LFE channel left out of the loudness; the plug-in's analysis and the "
     "extended diagnosis are then of its stereo downmix."),
     runAnalyze},
    {"render", kRenderCommand, {"IN OUT", "IN... -o FOLDER"},
     N_("run the plug-in's correction chain over files"), kExitStatusText,
     N_("Runs the correction chain over each whole file at its own sample rate, in the 512-frame blocks of a "
     "host, with the settings in place from the first sample (as in a host that restored a project before "
     "playing; only the level match starts as a freshly activated plug-in's does), and writes the input's "
     "own container and, unless --format says otherwise, its own encoding. Everything else the input "
     "carries goes into the output: its broadcast extension (bext, whose coding history gains a line naming "
     "the render and its settings), its LIST/INFO texts, its cue points with their labels and every other "
     "chunk (iXML, axml, cart, ...). The output is written into a hidden temporary file beside the target "
     "and moved into place only when complete; an existing file is replaced only with --force, and the "
     "input itself never, whatever path or link names it. For each file a line gives the output's sample "
     "peak, true peak, integrated loudness and clipped samples; clipping in an integer output is always "
     "reported, with the largest overshoot. Mono and stereo files only: a file of more channels is refused."),
     runRender},
    {"plot", kPlotCommand, {"MIX -o IMAGE.svg", "MIX -o IMAGE.png"},
     N_("draw the spectrum panel or the loudness over time as an SVG or PNG image"), kExitStatusText,
     N_("Draws the plug-in editor's spectrum panel for the file (bars, and the reference line at equal RMS) "
     "with a level scale, the band centres and a legend; with --loudness, the loudness over time instead: "
     "the short-term and momentary loudness, the integrated loudness, the target's band and where the true "
     "peak passes its limit. An SVG image stays sharp at any size and its texts can be selected; PNG "
     "images need cairo, which the Linux tool has and kelvane.exe has not. The image is written into a "
     "hidden temporary file beside the target and moved into place only when complete; an existing file "
     "is replaced only with --force, and an input never."),
     runPlot},
    {"check", kCheckCommand, {"FILE... --spec NAME", "--list"},
     N_("check files against a delivery loudness standard"),
     kExitStatusText,
     N_("Measures each whole file (integrated loudness, true peak, loudness range, the loudest short-term "
     "window) and gives, for each measure the standard limits, its value, the limit, pass or fail "
     "and what would make it pass: the gain to the target, whether that gain alone would take the true "
     "peak over its limit, and the render command that delivers the file. A streaming view gives the gain "
     "each music streaming service's normalisation would apply. A file of more than two channels is "
     "measured with BS.1770's channel weights (surrounds +1.5 dB, LFE left out); render takes no such "
     "file, so none is proposed for it."),
     runCheck},
    {"report", kReportCommand, {"FILE... -o REPORT.html", nullptr},
     N_("write one self-contained HTML report of files"), kExitStatusText,
     N_("Writes one HTML page that needs nothing else (charts inline as SVG, no network, no scripts): for several "
     "files a summary table first, then per file its numbers and verdict, the findings and proposals, "
     "the spectrum with the reference line and the loudness over time. Written as render and plot write: "
     "an existing file is replaced only with --force."),
     runReport},
};
const size_t kCommandCount = sizeof(kCommands) / sizeof(kCommands[0]);

const OptionRow kOptions[] = {
    choice("--spec", "NAME", standardNames, kLimitCommands,
           N_("A delivery standard (kelvane check --list gives their values and sources).")),
    flag("--list", kCheckCommand, N_("Lists the standards with their values and sources.")),
    number("--lufs", "LUFS", "LUFS", -70.0, 0.0, kLimitCommands,
           N_("The integrated loudness aimed at: with --spec, instead of the standard's; without, a standard of one's own.")),
    number("--tolerance", "LU", "LU", 0.0, 20.0, kLimitCommands, N_("How far from it the integrated loudness may lie."), nullptr,
           N_("the standard's, else 1 LU"), "--spec|--lufs", N_("--tolerance needs --spec or --lufs")),
    number("--max-true-peak", "DBTP", "dBTP", -30.0, 6.0, kLimitCommands, N_("The highest true peak allowed."), nullptr,
           N_("the standard's, else -1 dBTP"), "--spec|--lufs", N_("--max-true-peak needs --spec or --lufs")),
    number("--max-lra", "LU", "LU", 0.0, 60.0, kLimitCommands, N_("The largest loudness range allowed."), nullptr,
           N_("the standard's, else none"), "--spec|--lufs", N_("--max-lra needs --spec or --lufs")),
    number("--max-short-term", "LUFS", "LUFS", -70.0, 0.0, kLimitCommands, N_("The largest short-term (3 s) loudness allowed."),
           nullptr, N_("the standard's, else none"), "--spec|--lufs", N_("--max-short-term needs --spec or --lufs")),
    choice("--role", "ROLE", roleNames, kAnalyzeCommand | kPlotCommand | kReportCommand, N_("The working context of the diagnosis."),
           "mezcla"),
    path("--reference", nullptr, "REF", kAnalyzeCommand,
         N_("A reference file, compared with each mix at equal RMS (its first 60 seconds, as the plug-in reads one), and "
         "whole by the extended diagnosis at equal loudness, region by region, in loudness, peak to loudness and width.")),
    path("--reference", nullptr, "REF", kPlotCommand | kReportCommand,
         N_("A reference file, compared with each mix at equal RMS (its first 60 seconds, as the plug-in reads one).")),
    {"--set", nullptr, OptionKind::Setting, "SYMBOL=VALUE", "", 0.0, 0.0, nullptr, nullptr, nullptr, kRenderCommand, true,
     nullptr, nullptr,
     N_("Sets a plug-in parameter by its symbol (see the list below), limited to its range as the plug-in limits it. May be "
     "given several times.")},
    {"--program", nullptr, OptionKind::Integer, "N", "", 0.0, 5.0, nullptr, nullptr, nullptr, kRenderCommand, false, nullptr,
     nullptr,
     N_("Selects a working context first (MEZCLA, VOZ PRINCIPAL, COROS / BACKING, INSTRUMENTAL, DRUMS, PREMASTER), with every "
     "control at its default.")},
    flag("--auto-fix", kRenderCommand, N_("Applies what the editor's AUTO-FIX would, after analysing each file for itself.")),
    number("--seconds", "N", "s", 0.0, kNoLimit, kAnalyzeCommand | kPlotCommand,
           N_("Analyses only the first N seconds of each file; 12 is exactly the plug-in's capture."), "0",
           N_("the whole file (also with 0)")),
    number("--seconds", "N", "s", 0.0, kNoLimit, kRenderCommand,
           N_("With --auto-fix: analyses only the first N seconds of each file before deciding."), "0",
           N_("the whole file (also with 0)"), "--auto-fix", N_("--seconds limits what --auto-fix analyses; give it with --auto-fix")),
    number("--target", "LUFS", "LUFS", -70.0, 0.0, kAnalyzeCommand,
           N_("Also gives the gain that brings the integrated loudness to this target, and the true peak after that gain, "
           "warning when it would pass -1 dBTP. About -14 for streaming, -23 for EBU R 128.")),
    number("--target", "LUFS", "LUFS", -70.0, 0.0, kRenderCommand,
           N_("After the chain, the gain that brings the output's integrated loudness to this target, and, only where that "
           "gain would take the true peak above the ceiling, a true-peak limiter (look-ahead, peaks found four times "
           "oversampled, both channels alike, no clipping). With --set bypass=1 it normalises without correcting.")),
    number("--ceiling", "DBTP", "dBTP", -20.0, 0.0, kRenderCommand, N_("With --target: the highest true peak of the output."),
           "-1", nullptr, "--target", N_("--ceiling is the true-peak limit of a --target render; give it with --target")),
    choice("--format", "FORMAT", formatNames, kRenderCommand,
           N_("The output's sample format: the input's (same), 16- or 24-bit PCM, or 32-bit float. An integer format cannot "
           "hold samples above full scale: they are clipped, and reported."),
           "same"),
    choice("--dither", "DITHER", ditherNames, kRenderCommand,
           N_("TPDF dither from a fixed seed for outputs of 16 bits or fewer, so that a render is reproducible bit for bit, "
           "and only on samples that lie between two steps of the output: a sample it holds exactly (an unchanged "
           "input's, digital silence) is written as it is. 24-bit and float outputs are never dithered."),
           "tpdf"),
    flag("--remove-dc", kRenderCommand,
         N_("Takes a constant offset (DC) out before the chain: a second-order high-pass at 5 Hz, which loses under 0.02 dB at "
         "20 Hz.")),
    flag("--album", kCheckCommand,
         N_("Also checks the files as one album: its loudness from all their gated blocks together, in the standard's "
         "window, judges each track's loudness; the other limits stay each track's.")),
    {"--album", nullptr, OptionKind::Flag, nullptr, "", 0.0, 0.0, nullptr, nullptr, nullptr, kRenderCommand, false, "--target",
     N_("--album renders to a --target; give it with --target"),
     N_("With --target: one gain for every input, which brings the album (all their gated blocks together) to the target and "
     "keeps the tracks' levels to one another; the ceiling is held in each track.")},
    flag("--loudness", kPlotCommand, N_("Draws the loudness over time instead of the spectrum.")),
    flag("--json", kAnalyzeCommand, N_("Prints one JSON document with every figure (an array for several files, in the given order).")),
    flag("--json", kCheckCommand, N_("Prints the verdicts as one JSON document (an array for several files) instead of text.")),
    flag("--json", kRenderCommand,
         N_("Prints what each output measures (and what auto-fix set) as one JSON document instead of a line per file.")),
    path("--csv", nullptr, "FILE", kCheckCommand, N_("Also writes the verdicts as CSV, a row per file and measure.")),
    path("--junit", nullptr, "FILE", kCheckCommand,
         N_("Also writes the verdicts as JUnit XML, a test case per file and measure, for CI systems to show.")),
    path("--output", "-o", "FOLDER", kRenderCommand, N_("Writes every input into this folder under its own name, in parallel.")),
    path("--output", "-o", "IMAGE", kPlotCommand,
         N_("The image to write: SVG when its name ends in .svg, PNG (where the build has cairo) when it ends in .png.")),
    path("--output", "-o", "REPORT.html", kReportCommand, N_("The page to write; its name ends in .html or .htm.")),
    flag("--force", kRenderCommand | kPlotCommand | kCheckCommand | kReportCommand,
         N_("Lets an existing output file be replaced (never an input).")),
    flag("--quiet", kAllCommands,
         N_("Prints nothing but errors and what must never go unsaid (clipping, a damaged input): no progress lines and no "
         "text for people; documents asked for (--json, --csv, --junit, -o) are still written. Progress is only ever "
         "shown on a terminal.")),
    {"--lang", nullptr, OptionKind::Choice, "LANG", "", 0.0, 0.0, languageNames, nullptr, N_("es, or en where the locale is English"),
     kAllCommands, false, nullptr, nullptr,
     N_("The language of the texts for people: Spanish (es) or English (en). Keys in JSON, CSV and JUnit are the same in both.")},
    {"--help", "-h", OptionKind::Flag, nullptr, "", 0.0, 0.0, nullptr, nullptr, nullptr, kAllCommands, false, nullptr, nullptr,
     N_("Shows this help.")},
};
const size_t kOptionCount = sizeof(kOptions) / sizeof(kOptions[0]);

const CommandRow* findCommand(const std::string& name)
{
    for (const CommandRow& c : kCommands)
        if (name == c.name)
            return &c;
    return nullptr;
}

namespace {

bool names(const OptionRow& row, const std::string& word)
{
    return word == row.name || (row.shortName != nullptr && word == row.shortName);
}

const OptionRow* findOption(const std::string& word, uint32_t command)
{
    for (const OptionRow& row : kOptions)
        if ((row.commands & command) != 0 && names(row, word))
            return &row;
    return nullptr;
}

bool anyCommandTakes(const std::string& word)
{
    for (const OptionRow& row : kOptions)
        if (names(row, word))
            return true;
    return false;
}

std::string numberText(double v)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%g", v);
    for (char* c = text; *c != '\0'; ++c)
        if (*c == ',')
            *c = '.';
    return text;
}

// A number as the user wrote it, with a full stop whatever the locale; the whole text must be it.
bool parseNumber(const std::string& text, double& value)
{
    if (text.empty() || text.find(',') != std::string::npos)
        return false;
    std::string local = text;
    // strtod reads the locale's decimal mark: give it that mark in place of the full stop.
    const char mark = *std::localeconv()->decimal_point;
    std::replace(local.begin(), local.end(), '.', mark);
    char* end = nullptr;
    value = std::strtod(local.c_str(), &end);
    return *end == '\0' && std::isfinite(value);
}

// The range of a number option in words: "-70 to 0 LUFS", "0 s or more".
std::string rangeText(const OptionRow& row)
{
    const std::string unit = row.unit[0] != '\0' ? std::string(" ") + row.unit : "";
    if (std::isinf(row.highest))
        return say("{1} or more", {numberText(row.lowest) + unit});
    return say("{1} to {2}", {numberText(row.lowest), numberText(row.highest) + unit});
}

// Checks one value against its row; throws UsageError saying what the row allows.
void checkValue(const OptionRow& row, const std::string& value, const CommandRow& command)
{
    switch (row.kind) {
    case OptionKind::Number:
    case OptionKind::Integer: {
        double v = 0.0;
        const bool parsed = parseNumber(value, v);
        const bool whole = row.kind == OptionKind::Number || v == std::floor(v);
        if (!parsed || !whole || v < row.lowest || v > row.highest)
            throw UsageError(row.kind == OptionKind::Integer ? say("{1} needs a whole number, {2}; got '{3}'", {row.name, rangeText(row), value})
                                                              : say("{1} needs {2}; got '{3}'", {row.name, rangeText(row), value}),
                             command.name);
        break;
    }
    case OptionKind::Choice: {
        const std::vector<std::string> all = row.choices();
        if (std::find(all.begin(), all.end(), value) == all.end())
            throw UsageError(say("{1} is {2}; got '{3}'", {row.name, choiceList(row), value}), command.name);
        break;
    }
    case OptionKind::Setting:
        if (value.find('=') == std::string::npos)
            throw UsageError(say("{1} needs {2}; got '{3}'", {row.name, row.value, value}), command.name);
        break;
    case OptionKind::Path:
        if (value.empty())
            throw UsageError(say("{1} needs {2}", {row.name, row.value}), command.name);
        break;
    case OptionKind::Flag: break;
    }
}

} // namespace

std::string choiceList(const OptionRow& row)
{
    const std::vector<std::string> all = row.choices != nullptr ? row.choices() : std::vector<std::string>();
    std::string text;
    for (size_t i = 0; i + 1 < all.size(); ++i)
        text += (i == 0 ? "" : ", ") + all[i];
    return all.size() < 2 ? (all.empty() ? "" : all[0]) : say("{1} or {2}", {text, all.back()});
}

const OptionRow* ParsedCommandLine::row(const char* name) const
{
    return command != nullptr ? findOption(name, command->bit) : nullptr;
}

bool ParsedCommandLine::has(const char* name) const
{
    for (const auto& o : options)
        if (std::strcmp(o.first->name, name) == 0)
            return true;
    return false;
}

std::string ParsedCommandLine::value(const char* name, const std::string& fallback) const
{
    for (const auto& o : options)
        if (std::strcmp(o.first->name, name) == 0)
            return o.second;
    const OptionRow* r = row(name);
    return r != nullptr && r->defaultValue != nullptr ? r->defaultValue : fallback;
}

std::vector<std::string> ParsedCommandLine::values(const char* name) const
{
    std::vector<std::string> all;
    for (const auto& o : options)
        if (std::strcmp(o.first->name, name) == 0)
            all.push_back(o.second);
    return all;
}

double ParsedCommandLine::number(const char* name) const
{
    double v = 0.0;
    parseNumber(value(name, "0"), v);
    return v;
}

ParsedCommandLine parseCommandLine(const std::vector<std::string>& arguments)
{
    ParsedCommandLine parsed;
    if (arguments.empty())
        throw UsageError(tr("no command given"));
    parsed.command = findCommand(arguments[0]);
    if (parsed.command == nullptr)
        throw UsageError(say("unknown command '{1}'", {arguments[0]}));
    const CommandRow& command = *parsed.command;
    bool optionsEnded = false;
    for (size_t i = 1; i < arguments.size(); ++i) {
        const std::string& a = arguments[i];
        if (optionsEnded || a.size() < 2 || a[0] != '-') {
            parsed.operands.push_back(a);
            continue;
        }
        if (a == "--") {
            optionsEnded = true;
            continue;
        }
        const size_t equals = a.rfind("--", 0) == 0 ? a.find('=') : std::string::npos;
        const std::string word = equals == std::string::npos ? a : a.substr(0, equals);
        const OptionRow* row = findOption(word, command.bit);
        if (row == nullptr) {
            if (anyCommandTakes(word))
                throw UsageError(say("{1} does not take {2} (see kelvane {1} --help)", {command.name, word}), command.name);
            throw UsageError(say("unknown option '{1}' (see kelvane {2} --help)", {word, command.name}), command.name);
        }
        if (std::strcmp(row->name, "--help") == 0) {
            parsed.help = true;
            continue;
        }
        std::string value;
        if (row->value == nullptr) {
            if (equals != std::string::npos)
                throw UsageError(say("{1} takes no value", {word}), command.name);
        } else if (equals != std::string::npos) {
            value = a.substr(equals + 1);
        } else {
            if (i + 1 >= arguments.size())
                throw UsageError(say("{1} needs {2}", {word, row->value}), command.name);
            value = arguments[++i];
        }
        if (!row->repeatable && parsed.has(row->name))
            throw UsageError(say("{1} is given twice", {row->name}), command.name);
        parsed.options.emplace_back(row, value);
    }
    if (parsed.help)
        return parsed;
    // Values are checked once the whole line is read, so that --help anywhere still helps.
    for (const auto& o : parsed.options) {
        checkValue(*o.first, o.second, command);
        if (o.first->needs == nullptr)
            continue;
        bool present = false;
        const std::string needs = o.first->needs;
        for (size_t start = 0; start <= needs.size();) {
            const size_t bar = std::min(needs.find('|', start), needs.size());
            present = present || parsed.has(needs.substr(start, bar - start).c_str());
            start = bar + 1;
        }
        if (!present)
            throw UsageError(tr(o.first->needsMessage), command.name);
    }
    return parsed;
}

// ---------------------------------------------------------------------------------------------
// Texts

namespace {

std::string optionForm(const OptionRow& row)
{
    std::string form = row.shortName != nullptr ? std::string(row.shortName) + ", " + row.name : row.name;
    if (row.value != nullptr)
        form += std::string(" ") + row.value;
    return form;
}

// Columns a UTF-8 text takes on a terminal: an accented letter is one column, not two bytes.
size_t columnsOf(const std::string& text)
{
    size_t columns = 0;
    for (const char c : text)
        columns += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    return columns;
}

// Words wrapped at `width` columns, starting at `column`; every line after the first indented by
// `indent`.
std::string wrap(const std::string& text, size_t width, size_t indent, size_t column = 0)
{
    std::string out;
    bool lineHasWord = false;
    for (size_t start = 0; start <= text.size();) {
        size_t end = text.find(' ', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string word = text.substr(start, end - start);
        start = end + 1;
        if (word.empty())
            continue;
        if (lineHasWord && column + 1 + columnsOf(word) > width) {
            out += "\n" + std::string(indent, ' ');
            column = indent;
            lineHasWord = false;
        }
        if (lineHasWord) {
            out += ' ';
            column += 1;
        }
        out += word;
        column += columnsOf(word);
        lineHasWord = true;
    }
    return out;
}

std::string limitNumber(double v)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%.1f", v);
    return text;
}


std::string usageLines(const CommandRow& c, const char* lead)
{
    std::string out;
    for (const char* form : c.operands) {
        if (form == nullptr)
            continue;
        out += std::string(out.empty() ? lead : std::string(std::strlen(lead), ' ').c_str()) +
               say("kelvane {1} {2} [options]", {c.name, form}) + "\n";
    }
    return out;
}

struct ParameterLine {
    std::string symbol, range, defaultText, name;
};

std::vector<ParameterLine> parameterLines()
{
    std::vector<ParameterLine> lines;
    for (uint32_t i = 0; i < kelvane::kInputParameterCount; ++i) {
        const kelvane::ParameterRow& p = kelvane::kParameterTable[i];
        ParameterLine line;
        line.symbol = p.symbol;
        const std::string unit = p.unit[0] != '\0' ? std::string(" ") + p.unit : "";
        line.range = p.boolean ? say("{1} or {2}", {"0", "1"})
                               : say("{1} to {2}", {numberText(static_cast<double>(p.minimum)), numberText(static_cast<double>(p.maximum)) + unit});
        line.defaultText = numberText(static_cast<double>(p.defaultValue)) + (p.boolean ? "" : unit);
        line.name = p.name;
        lines.push_back(line);
    }
    return lines;
}

std::string roffEscape(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        if (c == '-' || c == '\\')
            out += '\\';
        out += c;
    }
    if (!out.empty() && (out[0] == '.' || out[0] == '\''))
        out = "\\&" + out;
    return out;
}

std::vector<const OptionRow*> optionsOf(const CommandRow& c)
{
    std::vector<const OptionRow*> rows;
    for (const OptionRow& row : kOptions)
        if ((row.commands & c.bit) != 0)
            rows.push_back(&row);
    return rows;
}

// What a row allows and its default, in words, for help texts: "-70 to 0 LUFS", "tpdf or none".
std::string valuesText(const OptionRow& row)
{
    switch (row.kind) {
    case OptionKind::Number:
    case OptionKind::Integer: return rangeText(row);
    case OptionKind::Choice: return choiceList(row);
    default: return "";
    }
}

std::string defaultOf(const OptionRow& row)
{
    if (row.defaultText != nullptr)
        return tr(row.defaultText);
    if (row.defaultValue == nullptr)
        return "";
    const bool numeric = row.kind == OptionKind::Number || row.kind == OptionKind::Integer;
    return row.defaultValue + std::string(numeric && row.unit[0] != '\0' ? std::string(" ") + row.unit : "");
}

// The meaning with what the row allows, its default and what it needs, as help and the man page say it.
std::string fullMeaning(const OptionRow& row)
{
    std::string meaning = tr(row.meaning);
    const std::string values = valuesText(row);
    if (!values.empty())
        meaning += " " + say("Values: {1}.", {values});
    const std::string fallback = defaultOf(row);
    if (!fallback.empty())
        meaning += " " + say("Default: {1}.", {fallback});
    return meaning;
}

} // namespace

std::string usageText()
{
    std::string out;
    const std::string indent(std::strlen(tr("usage: ")), ' ');
    for (const CommandRow& c : kCommands)
        out += usageLines(c, out.empty() ? tr("usage: ") : indent.c_str());
    out += indent + "kelvane --version\n" + indent + tr("kelvane COMMAND --help") + "\n";
    return out;
}

std::string commandUsage(const CommandRow& c)
{
    return usageLines(c, tr("usage: "));
}

std::string commandHelp(const CommandRow& c)
{
    std::string out = usageLines(c, tr("usage: "));
    out += "\n" + wrap(tr(c.description), 100, 0) + "\n\n" + tr("options:") + "\n";
    for (const OptionRow* row : optionsOf(c)) {
        std::string line = "  " + optionForm(*row);
        const std::string meaning = fullMeaning(*row);
        if (line.size() < 24)
            line += std::string(24 - line.size(), ' ');
        else
            line += "\n" + std::string(24, ' ');
        out += line + wrap(meaning, 100, 24, 24) + "\n";
    }
    if (c.bit == kRenderCommand) {
        out += std::string("\n") + tr("parameters for --set (symbol, range, default, name in the plug-in):") + "\n";
        for (const ParameterLine& p : parameterLines()) {
            char row[160];
            std::snprintf(row, sizeof(row), "  %-10s %-22s %-10s %s\n", p.symbol.c_str(), p.range.c_str(),
                          p.defaultText.c_str(), p.name.c_str());
            out += row;
        }
    }
    out += "\n" + wrap(say("Exit status: {1}", {tr(c.exitStatus)}), 100, 0) + "\n";
    return out;
}

std::string toolHelp()
{
    std::string out = usageText();
    out += std::string("\n") + tr("The KELVANE plug-in's analysis, diagnosis and correction chain on audio files, without a host.") +
           "\n\n" + tr("commands:") + "\n";
    for (const CommandRow& c : kCommands) {
        char row[160];
        std::snprintf(row, sizeof(row), "  %-9s %s\n", c.name, tr(c.summary));
        out += row;
    }
    out += std::string("\n") + tr("kelvane COMMAND --help says what a command does and which options it takes.") + "\n";
    return out;
}

std::string manPage(const char* version)
{
    std::string out = ".TH KELVANE 1 \"2026\" \"KELVANE " + std::string(version) + "\" \"User Commands\"\n";
    out += ".SH NAME\nkelvane \\- analyse, correct and plot mixes with the KELVANE plug-in's own code\n";
    out += ".SH SYNOPSIS\n";
    for (const CommandRow& c : kCommands) {
        for (const char* form : c.operands) {
            if (form == nullptr)
                continue;
            out += ".B kelvane " + std::string(c.name) + "\n.I " + roffEscape(form) + "\n.RI [ options ]\n.br\n";
        }
    }
    out += ".B kelvane \\-\\-version\n.br\n.B kelvane\n.I COMMAND\n.B \\-\\-help\n";
    out += ".SH DESCRIPTION\n.B kelvane\nruns the analysis, diagnosis and correction chain of the KELVANE "
           "mix-correction plug-in on audio files, without a host. It reads WAV, FLAC, AIFF and OGG files of "
           "any length a block at a time, so long recordings take no more memory than short ones, and works on "
           "several files in parallel.\n";
    out += ".SH COMMANDS\n";
    for (const CommandRow& c : kCommands) {
        out += ".SS " + std::string(c.name) + "\n" + roffEscape(c.description) + "\n";
        for (const OptionRow* row : optionsOf(c)) {
            const std::string names = roffEscape(row->shortName != nullptr ? std::string(row->shortName) + ", " + row->name : row->name);
            if (row->value != nullptr)
                out += ".TP\n.BI \"" + names + "\" \" " + roffEscape(row->value) + "\"";
            else
                out += ".TP\n.B \"" + names + "\"";
            out += "\n" + roffEscape(fullMeaning(*row)) + "\n";
        }
        if (c.bit == kRenderCommand) {
            out += ".PP\nParameters for\n.BR \\-\\-set\n(symbol, range, default, name in the plug-in):\n.PP\n.nf\n";
            for (const ParameterLine& p : parameterLines()) {
                char row[160];
                std::snprintf(row, sizeof(row), "%-10s %-22s %-10s %s", p.symbol.c_str(), p.range.c_str(),
                              p.defaultText.c_str(), p.name.c_str());
                out += roffEscape(row) + "\n";
            }
            out += ".fi\n";
        }
    }
    out += ".SH EXIT STATUS\n";
    for (const CommandRow& c : kCommands)
        out += ".TP\n.B " + std::string(c.name) + "\n" + roffEscape(c.exitStatus) + "\n";
    out += ".SH EXAMPLES\n.nf\n"
           "kelvane analyze mix.wav \\-\\-role voz\n"
           "kelvane analyze *.flac \\-\\-target \\-14 \\-\\-json > report.json\n"
           "kelvane render mix.wav mix\\-fixed.wav \\-\\-set low=45 \\-\\-set glue=30\n"
           "kelvane render takes/*.wav \\-o fixed/ \\-\\-auto\\-fix\n"
           "kelvane plot mix.wav \\-\\-reference reference.wav \\-o spectrum.svg\n"
           ".fi\n";
    out += ".SH SEE ALSO\nThe KELVANE plug-in modules: /usr/lib/clap/Orlith-Kelvane.clap and\n"
           "/usr/lib/vst3/Orlith-Kelvane.vst3.\n";
    return out;
}

std::string markdownReference()
{
    std::string out;
    for (const CommandRow& c : kCommands) {
        out += "#### kelvane " + std::string(c.name) + "\n\n```text\n" + usageLines(c, "") + "```\n\n" + c.description +
               "\n\nExit status: " + c.exitStatus + "\n\n| option | meaning | values | default |\n|---|---|---|---|\n";
        for (const OptionRow* row : optionsOf(c)) {
            std::string form = "`" + std::string(row->name) + (row->value != nullptr ? std::string(" ") + row->value : "") + "`";
            if (row->shortName != nullptr)
                form = "`" + std::string(row->shortName) + "`, " + form;
            out += "| " + form + " | " + row->meaning + " | " + valuesText(*row) + " | " + defaultOf(*row) + " |\n";
        }
        if (c.bit == kRenderCommand) {
            out += "\nParameters for `--set`:\n\n| symbol | range | default | name in the plug-in |\n|---|---|---|---|\n";
            for (const ParameterLine& p : parameterLines())
                out += "| `" + p.symbol + "` | " + p.range + " | " + p.defaultText + " | " + p.name + " |\n";
        }
        if (c.bit == kCheckCommand) {
            out += "\nStandards for `--spec` (the streaming services publish a level, not a tolerance: the +-1 LU "
                   "is this tool's):\n\n| name | integrated loudness | true peak | short-term max | source |\n|---|---|---|---|---|\n";
            for (const DeliveryStandard& d : deliveryStandards())
                out += "| `" + d.name + "` | " + limitNumber(d.lufs) + " +-" + limitNumber(d.tolerance) + " LUFS | " +
                       (std::isnan(d.maxTruePeak) ? "-" : "<= " + limitNumber(d.maxTruePeak) + " dBTP") + " | " +
                       (std::isnan(d.maxShortTerm) ? "-" : "<= " + limitNumber(d.maxShortTerm) + " LUFS") + " | " + d.source +
                       (d.note.empty() ? "" : " (" + d.note + ")") + " |\n";
            out += "\nThe streaming view gives, per service, the gain its normalisation applies to the file:\n\n"
                   "| service | plays at | quieter files | source |\n|---|---|---|---|\n";
            for (const StreamingService& sv : streamingServices())
                out += "| " + sv.name + " | " + limitNumber(sv.lufs) + " LUFS | " +
                       (sv.raising == Raising::Never ? "not raised" : sv.raising == Raising::ToTruePeakLimit
                                                                          ? "raised as far as -1 dBTP allows"
                                                                          : "raised, with its own limiter") +
                       " | " + sv.source + " |\n";
        }
        out += "\n";
    }
    return out;
}

} // namespace kelvanetool
