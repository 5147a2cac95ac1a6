#include "cli/Commands.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "KelvaneVersion.hpp"
#include "cli/CommandLine.hpp"
#include "cli/Progress.hpp"
#include "files/Files.hpp"
#include "input/AudioReader.hpp"
#include "measure/FileAnalysis.hpp"
#include "output/AnalyzeReport.hpp"
#include "output/CheckReport.hpp"
#include "output/HtmlReport.hpp"
#include "output/Plot.hpp"
#include "output/RenderReport.hpp"
#include "parameters/ParameterTable.hpp"
#include "render/Render.hpp"

namespace kelvanetool {

namespace {

// The message of whatever a file's work threw, as one line.
std::string failureText(const std::string& path, const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const ToolError& e) {
        return e.what();
    } catch (const std::bad_alloc&) {
        return path + ": out of memory";
    } catch (const std::exception& e) {
        return path + ": " + e.what();
    } catch (...) {
        return path + ": failed";
    }
}

// Runs `work(i)` for i = 0 .. count - 1 on as many threads as there are cores (and files). A
// thread that cannot be started leaves its share to the others, or to this thread.
void forEachFile(size_t count, const std::function<void(size_t)>& work)
{
    std::atomic<size_t> next{0};
    auto worker = [&] {
        for (size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1))
            work(i);
    };
    const size_t wanted = std::max<size_t>(1, std::min<size_t>(count, std::thread::hardware_concurrency()));
    std::vector<std::thread> threads;
    for (size_t w = 1; w < wanted; ++w) {
        try {
            threads.emplace_back(worker);
        } catch (const std::exception&) {
            break;
        }
    }
    worker();
    for (std::thread& t : threads)
        t.join();
}

// The working context --role names (the first, mezcla, by default).
uint32_t roleOption(const ParsedCommandLine& p)
{
    const std::string text = p.value("--role", kRoleNames[0]);
    for (uint32_t i = 0; i < 6; ++i)
        if (text == kRoleNames[i])
            return i;
    return 0;
}

void printWarning(const std::string& text)
{
    std::fprintf(stderr, "kelvane: warning: %s\n", text.c_str());
}

// The standard the limit options describe: --spec's, with --lufs, --tolerance and the maxima
// given instead of its own; or the user's own, from --lufs. False when neither is given.
bool standardOption(const ParsedCommandLine& p, DeliveryStandard& spec)
{
    if (p.has("--spec")) {
        spec = *findDeliveryStandard(p.value("--spec")); // the parser checked the name

    } else if (p.has("--lufs")) {
        spec = DeliveryStandard{"custom", "", 0.0, 1.0, -1.0, std::nan(""), std::nan(""), "the command line's own limits"};
    } else {
        return false;
    }
    if (p.has("--lufs"))
        spec.lufs = p.number("--lufs");
    if (p.has("--tolerance"))
        spec.tolerance = p.number("--tolerance");
    if (p.has("--max-true-peak"))
        spec.maxTruePeak = p.number("--max-true-peak");
    if (p.has("--max-lra"))
        spec.maxLra = p.number("--max-lra");
    if (p.has("--max-short-term"))
        spec.maxShortTerm = p.number("--max-short-term");
    if (spec.name == "custom") {
        char title[96];
        std::snprintf(title, sizeof(title), "limites propios (%.1f +-%.1f LUFS)", spec.lufs, spec.tolerance);
        for (char* c = title; *c != '\0'; ++c)
            if (*c == ',')
                *c = '.';
        spec.title = title;
    } else if (p.has("--lufs") || p.has("--tolerance") || p.has("--max-true-peak") || p.has("--max-lra") ||
               p.has("--max-short-term")) {
        spec.title += " (con limites propios)";
    }
    return true;
}

bool endsWith(const std::string& path, std::initializer_list<const char*> endings)
{
    std::string lower = path;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const char* ending : endings) {
        const size_t n = std::strlen(ending);
        if (lower.size() >= n && lower.compare(lower.size() - n, n, ending) == 0)
            return true;
    }
    return false;
}

// A file the command writes must not be one of its inputs, nor an existing file without --force.
void checkOutputPath(const std::string& output, const std::vector<std::string>& inputs, bool force)
{
    for (const std::string& input : inputs)
        if (!input.empty() && sameFile(input, output))
            throw ToolError(output + ": is the input itself; write into another file");
    if (!force && fileExists(output))
        throw ToolError(output + ": exists (use --force to replace it)");
}

// Analyses every file on as many threads as there are cores, each with its own progress line.
std::vector<FileFacts> analyseAll(const std::vector<std::string>& paths, uint32_t role, double seconds, bool quiet, bool curves)
{
    std::vector<FileFacts> facts(paths.size());
    ProgressBoard board(!quiet);
    std::vector<ProgressBoard::Line*> lines;
    for (const std::string& path : paths)
        lines.push_back(board.add(path));
    forEachFile(paths.size(), [&](size_t i) { facts[i] = analyseFile(paths[i], role, seconds, lines[i], kBlockFrames, curves); });
    return facts;
}

// ---------------------------------------------------------------------------------------------
// check

// The name a file is written under in the output folder: its own.
std::string outputPathFor(const std::string& input, const std::string& folder)
{
    const size_t slash = input.find_last_of("/\\");
    const std::string name = slash == std::string::npos ? input : input.substr(slash + 1);
    const char last = folder.empty() ? '/' : folder.back();
    return folder + (last == '/' || last == '\\' ? "" : "/") + name;
}

} // namespace

int runCheck(const ParsedCommandLine& p)
{
    if (p.has("--list")) {
        if (!p.operands.empty())
            throw UsageError("--list takes no files", "check");
        std::fputs(specListText().c_str(), stdout);
        return kExitDone;
    }
    if (p.operands.empty())
        throw UsageError("check needs at least one file", "check");
    DeliveryStandard spec;
    if (!standardOption(p, spec))
        throw UsageError("check needs --spec NAME (kelvane check --list) or --lufs", "check");
    const bool force = p.has("--force");
    for (const char* option : {"--csv", "--junit"})
        if (p.has(option))
            checkOutputPath(p.value(option), p.operands, force);

    std::vector<FileFacts> files = analyseAll(p.operands, 0, 0.0, p.has("--quiet"), false);
    for (FileFacts& f : files) {
        if (!f.ok)
            continue;
        f.verdict = checkDelivery(spec, loudnessFigures(f), f.path);
        f.haveVerdict = true;
    }
    for (const FileFacts& f : files)
        if (!f.ok)
            std::fprintf(stderr, "kelvane: %s\n", f.error.c_str());
    if (p.has("--json")) {
        nlohmann::json out = nlohmann::json::array();
        for (const FileFacts& f : files)
            out.push_back(checkJson(f));
        std::printf("%s\n", (files.size() == 1 ? out[0] : out).dump(2).c_str());
    } else if (!p.has("--quiet")) {
        for (size_t i = 0; i < files.size(); ++i)
            std::printf("%s%s", i > 0 ? "\n" : "", checkText(files[i]).c_str());
    }
    if (p.has("--csv"))
        writeNewFile(p.value("--csv"), checkCsv(files), force);
    if (p.has("--junit"))
        writeNewFile(p.value("--junit"), checkJUnit(files, spec), force);
    return checkStatus(files);
}

// ---------------------------------------------------------------------------------------------
// report

int runReport(const ParsedCommandLine& p)
{
    if (p.operands.empty())
        throw UsageError("report needs at least one file", "report");
    if (!p.has("--output"))
        throw UsageError("report needs -o REPORT.html", "report");
    const std::string output = p.value("--output");
    if (!endsWith(output, {".html", ".htm"}))
        throw UsageError("-o names an HTML page, whose name ends in .html or .htm; got '" + output + "'", "report");
    const uint32_t role = roleOption(p);
    DeliveryStandard spec;
    const bool haveSpec = standardOption(p, spec);
    if (!canPlot() || !canMeasureTruePeak())
        throw ToolError("report is not available in this build: it needs cairo and libebur128");
    std::vector<std::string> inputs = p.operands;
    inputs.push_back(p.value("--reference"));
    checkOutputPath(output, inputs, p.has("--force"));

    ReferenceReport reference;
    if (p.has("--reference"))
        reference = analyseReference(p.value("--reference"));
    std::vector<FileFacts> files = analyseAll(p.operands, role, 0.0, p.has("--quiet"), true);
    int status = kExitDone;
    for (FileFacts& f : files) {
        if (!f.ok) {
            std::fprintf(stderr, "kelvane: %s\n", f.error.c_str());
            status = kExitFiles;
            continue;
        }
        if (haveSpec) {
            f.verdict = checkDelivery(spec, loudnessFigures(f), f.path);
            f.haveVerdict = true;
        }
    }
    writeNewFile(output, htmlReport(files, reference, haveSpec ? &spec : nullptr), p.has("--force"));
    return status;
}

// ---------------------------------------------------------------------------------------------
// analyze

int runAnalyze(const ParsedCommandLine& p)
{
    if (p.operands.empty())
        throw UsageError("analyze needs at least one file", "analyze");
    const uint32_t role = roleOption(p);
    const double seconds = p.number("--seconds");
    LoudnessTarget target;
    target.set = p.has("--target");
    if (target.set)
        target.lufs = p.number("--target");

    ReferenceReport reference;
    if (p.has("--reference"))
        reference = analyseReference(p.value("--reference"));
    std::vector<FileFacts> reports = analyseAll(p.operands, role, seconds, p.has("--quiet"), false);
    if (p.has("--reference")) {
        // The extended comparison reads the whole reference, with every measure a mix gets.
        const FileFacts whole = analyseFile(p.value("--reference"), role, 0.0, nullptr);
        for (FileFacts& r : reports)
            if (r.ok)
                compareWithReference(r, whole);
    }

    int status = kExitDone;
    for (const FileFacts& r : reports) {
        if (!r.ok) {
            std::fprintf(stderr, "kelvane: %s\n", r.error.c_str());
            status = kExitFiles;
        }
    }
    if (p.has("--json")) {
        nlohmann::json out;
        if (reports.size() == 1) {
            out = reportJson(reports[0], reference, target);
        } else {
            out = nlohmann::json::array();
            for (const FileFacts& r : reports)
                out.push_back(reportJson(r, reference, target));
        }
        std::printf("%s\n", out.dump(2).c_str());
    } else if (!p.has("--quiet")) {
        for (size_t i = 0; i < reports.size(); ++i)
            std::printf("%s%s", i > 0 ? "\n" : "", reportText(reports[i], reference, target).c_str());
    } else {
        // Quiet: only what must never go unsaid, a damaged input.
        for (const FileFacts& r : reports)
            if (r.ok && r.damage.any())
                std::fprintf(stderr, "kelvane: %s: %s", r.path.c_str(), damageText(r).c_str());
    }
    return status;
}

// ---------------------------------------------------------------------------------------------
// render

int runRender(const ParsedCommandLine& p)
{
    const bool batch = p.has("--output");
    if (batch ? p.operands.empty() : p.operands.size() != 2)
        throw UsageError("render needs an input and an output file, or inputs and -o FOLDER", "render");
    RenderSettings settings;
    for (const std::string& s : p.values("--set")) {
        try {
            settings.values.push_back(parseSetting(s));
        } catch (const ToolError& e) {
            throw UsageError(e.what(), "render");
        }
    }
    if (p.has("--program"))
        settings.program = static_cast<int>(p.number("--program"));
    settings.autoFix = p.has("--auto-fix");
    settings.analysedSeconds = p.number("--seconds");
    const std::string format = p.value("--format");
    settings.encoding = format == "pcm16" ? SampleEncoding::Pcm16
                        : format == "pcm24" ? SampleEncoding::Pcm24
                        : format == "float" ? SampleEncoding::Float
                                            : SampleEncoding::Same;
    settings.haveTarget = p.has("--target");
    if (settings.haveTarget)
        settings.targetLufs = p.number("--target");
    settings.ceilingDbtp = p.number("--ceiling");
    settings.dither = p.value("--dither") == "tpdf";
    const bool quiet = p.has("--quiet"), json = p.has("--json"), force = p.has("--force");

    std::vector<std::string> inputs, outputs;
    if (batch) {
        const std::string folder = p.value("--output");
        if (!isFolder(folder))
            throw UsageError("-o " + folder + " is not a folder", "render");
        inputs = p.operands;
        for (const std::string& in : inputs) {
            const std::string out = outputPathFor(in, folder);
            if (std::find(outputs.begin(), outputs.end(), out) != outputs.end())
                throw UsageError("two inputs would be written to " + out, "render");
            outputs.push_back(out);
        }
    } else {
        inputs = {p.operands[0]};
        outputs = {p.operands[1]};
    }

    std::vector<std::string> errors(inputs.size());
    std::vector<RenderResult> results(inputs.size());
    {
        ProgressBoard board(!quiet);
        std::vector<ProgressBoard::Line*> lines;
        for (const std::string& in : inputs)
            lines.push_back(board.add(in));
        forEachFile(inputs.size(), [&](size_t i) {
            try {
                results[i] = renderFile(inputs[i], outputs[i], settings, force, lines[i]);
            } catch (...) {
                errors[i] = failureText(inputs[i], std::current_exception());
            }
            if (lines[i] != nullptr)
                lines[i]->finish(errors[i].empty());
        });
    }

    int status = kExitDone;
    nlohmann::json documents = nlohmann::json::array();
    for (size_t i = 0; i < inputs.size(); ++i) {
        if (!errors[i].empty()) {
            std::fprintf(stderr, "kelvane: %s\n", errors[i].c_str());
            status = kExitFiles;
            if (json)
                documents.push_back({{"input", inputs[i]}, {"output", outputs[i]}, {"error", errors[i]}});
            continue;
        }
        // Clipping and damage are said even when quiet.
        for (const std::string& w : renderWarnings(results[i]))
            printWarning(w);
        if (json) {
            documents.push_back(renderJson(results[i]));
            continue;
        }
        if (quiet)
            continue;
        for (const auto& v : results[i].applied)
            std::fprintf(stderr, "auto-fix: %s%s = %g\n", batch ? (inputs[i] + ": ").c_str() : "",
                         kelvane::kParameterTable[v.first].symbol, static_cast<double>(v.second));
        std::printf("%s\n", renderSummaryLine(results[i]).c_str());
    }
    if (json)
        std::printf("%s\n", (documents.size() == 1 && !batch ? documents[0] : documents).dump(2).c_str());
    return status;
}

// ---------------------------------------------------------------------------------------------
// plot

int runPlot(const ParsedCommandLine& p)
{
    if (p.operands.size() != 1)
        throw UsageError("plot needs one file", "plot");
    if (!p.has("--output"))
        throw UsageError("plot needs -o IMAGE.png", "plot");
    const std::string output = p.value("--output");
    if (!endsWith(output, {".png"}))
        throw UsageError("-o names a PNG image, whose name ends in .png; got '" + output + "'", "plot");
    const uint32_t role = roleOption(p);
    const double seconds = p.number("--seconds");
    const bool loudness = p.has("--loudness");
    DeliveryStandard spec;
    const bool haveSpec = standardOption(p, spec);
    if (haveSpec && !loudness)
        throw UsageError("--spec and the limits draw into the loudness plot: give them with --loudness", "plot");
    if (loudness && p.has("--reference"))
        throw UsageError("--reference draws into the spectrum, not with --loudness", "plot");
    if (!canPlot() || (loudness && !canMeasureTruePeak()))
        throw ToolError("plot is not available in this build");
    const std::string& mix = p.operands[0];
    checkOutputPath(output, {mix, p.value("--reference")}, p.has("--force"));
    ReferenceReport reference;
    if (p.has("--reference"))
        reference = analyseReference(p.value("--reference"));
    const FileFacts report = analyseFile(mix, role, seconds, nullptr, kBlockFrames, loudness);
    if (!report.ok)
        throw ToolError(report.error);
    const std::string damage = damageText(report);
    if (!damage.empty())
        std::fputs(damage.c_str(), stderr);
    if (loudness)
        plotLoudness(report, haveSpec ? &spec : nullptr, output, p.has("--force"));
    else
        plotSpectrum(report, reference, output, p.has("--force"));
    return kExitDone;
}


int runTool(const std::vector<std::string>& arguments)
{
    if (arguments.empty()) {
        std::fputs(usageText().c_str(), stderr);
        return kExitUsage;
    }
    const std::string& first = arguments[0];
    if (first == "--version" && arguments.size() == 1) {
        std::printf("kelvane %s\n", KELVANE_VERSION_TEXT);
        return kExitDone;
    }
    if (first == "--help" || first == "-h" || first == "help") {
        const CommandRow* command = arguments.size() > 1 ? findCommand(arguments[1]) : nullptr;
        std::fputs((command != nullptr ? commandHelp(*command) : toolHelp()).c_str(), stdout);
        return kExitDone;
    }
    try {
        const ParsedCommandLine p = parseCommandLine(arguments);
        if (p.help) {
            std::fputs(commandHelp(*p.command).c_str(), stdout);
            return kExitDone;
        }
        return p.command->run(p);
    } catch (const UsageError& e) {
        const CommandRow* command = findCommand(e.command);
        std::fprintf(stderr, "kelvane: %s\n%s", e.what(), (command != nullptr ? commandUsage(*command) : usageText()).c_str());
        return kExitUsage;
    } catch (const ToolError& e) {
        std::fprintf(stderr, "kelvane: %s\n", e.what());
        return kExitFiles;
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "kelvane: out of memory\n");
        return kExitFiles;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kelvane: %s\n", e.what());
        return kExitFiles;
    }
}


} // namespace kelvanetool
