// kelvane: the plug-in's analysis, diagnosis and correction chain on files, without a host.
//
//   kelvane analyze MIX [MIX...] [--role ROLE] [--reference REF] [--target LUFS] [--json] [--seconds N] [--quiet]
//   kelvane render IN OUT [--set SYMBOL=VALUE]... [--program N] [--auto-fix] [--force] [--quiet]
//   kelvane render IN... -o DIR [same options]
//   kelvane plot MIX [--reference REF] [--role ROLE] [--seconds N] -o IMAGE.png
//
// Files are read and written a block at a time; several files are worked on in parallel.
// Exit status: 0 done, 1 a file could not be read or written, 2 the command line is wrong.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>


#include "AudioFile.hpp"
#include "FileAnalysis.hpp"
#include "Plot.hpp"
#include "Progress.hpp"
#include "KelvaneVersion.hpp"
#include "Render.hpp"
#include "parameters/ParameterTable.hpp"

using namespace kelvanetool;

namespace {

constexpr int kExitDone = 0;
constexpr int kExitFiles = 1;
constexpr int kExitUsage = 2;

const char* const kUsage =
    "usage:\n"
    "  kelvane analyze MIX [MIX...] [--role mezcla|voz|coros|instrumental|drums|premaster]\n"
    "                  [--reference REF] [--target LUFS] [--json] [--seconds N] [--quiet]\n"
    "  kelvane render IN OUT [--set SYMBOL=VALUE]... [--program N] [--auto-fix] [--seconds N] [--force] [--quiet]\n"
    "  kelvane render IN... -o DIR [--set SYMBOL=VALUE]... [--program N] [--auto-fix] [--seconds N] [--force] [--quiet]\n"
    "  kelvane plot MIX [--reference REF] [--role ROLE] [--seconds N] -o IMAGE.png\n"
    "  kelvane --version\n";

class UsageError : public std::runtime_error {
public:
    explicit UsageError(const std::string& message) : std::runtime_error(message) {}
};

struct Options {
    std::vector<std::string> positional;
    std::string reference;
    std::string output;
    uint32_t role = 0;
    double seconds = 0.0; // the whole file
    bool json = false;
    bool quiet = false;
    bool autoFix = false;
    bool force = false;
    bool haveTarget = false;
    double target = 0.0;
    int program = -1;
    std::vector<std::string> settings;
};

double parseSeconds(const std::string& text)
{
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || !(v >= 0.0) || v > 1e7)
        throw UsageError("--seconds needs a number of seconds, 0 for the whole file; got '" + text + "'");
    return v;
}

double parseTarget(const std::string& text)
{
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || !(v >= -70.0 && v <= 0.0))
        throw UsageError("--target needs a loudness in LUFS between -70 and 0 (e.g. -14 or -23); got '" + text + "'");
    return v;
}

uint32_t parseRole(const std::string& text)
{
    for (uint32_t i = 0; i < 6; ++i)
        if (text == kRoleNames[i])
            return i;
    throw UsageError("--role is one of mezcla, voz, coros, instrumental, drums, premaster; got '" + text + "'");
}

Options parseOptions(int argc, char** argv, int first)
{
    Options o;
    auto value = [&](int& i, const char* name) -> std::string {
        if (i + 1 >= argc)
            throw UsageError(std::string(name) + " needs a value");
        return argv[++i];
    };
    for (int i = first; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--reference")
            o.reference = value(i, "--reference");
        else if (a == "-o" || a == "--output")
            o.output = value(i, "-o");
        else if (a == "--role")
            o.role = parseRole(value(i, "--role"));
        else if (a == "--seconds")
            o.seconds = parseSeconds(value(i, "--seconds"));
        else if (a == "--json")
            o.json = true;
        else if (a == "--quiet")
            o.quiet = true;
        else if (a == "--auto-fix")
            o.autoFix = true;
        else if (a == "--force")
            o.force = true;
        else if (a == "--target") {
            o.target = parseTarget(value(i, "--target"));
            o.haveTarget = true;
        }
        else if (a == "--set")
            o.settings.push_back(value(i, "--set"));
        else if (a == "--program") {
            const std::string p = value(i, "--program");
            if (p.size() != 1 || p[0] < '0' || p[0] > '5')
                throw UsageError("--program is 0 to 5 (MEZCLA to PREMASTER); got '" + p + "'");
            o.program = p[0] - '0';
        } else if (a.size() > 1 && a[0] == '-')
            throw UsageError("unknown option '" + a + "'");
        else
            o.positional.push_back(a);
    }
    return o;
}

// Runs `work(i)` for i = 0 .. count - 1 on as many threads as there are cores (and files).
void forEachFile(size_t count, const std::function<void(size_t)>& work)
{
    std::atomic<size_t> next{0};
    const size_t workers = std::max<size_t>(1, std::min<size_t>(count, std::thread::hardware_concurrency()));
    std::vector<std::thread> threads;
    for (size_t w = 0; w < workers; ++w) {
        threads.emplace_back([&] {
            for (size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1))
                work(i);
        });
    }
    for (std::thread& t : threads)
        t.join();
}

int analyze(const Options& o)
{
    if (o.positional.empty())
        throw UsageError("analyze needs at least one file");
    if (!o.output.empty() || !o.settings.empty() || o.autoFix || o.program >= 0 || o.force)
        throw UsageError("analyze takes --role, --reference, --target, --json, --seconds and --quiet");

    std::vector<FileReport> reports(o.positional.size());
    ReferenceReport reference;
    LoudnessTarget target;
    target.set = o.haveTarget;
    target.lufs = o.target;
    {
        ProgressBoard board(!o.quiet);
        std::vector<ProgressBoard::Line*> lines;
        for (const std::string& path : o.positional)
            lines.push_back(board.add(path));
        if (!o.reference.empty())
            reference = analyseReference(o.reference);
        forEachFile(reports.size(), [&](size_t i) { reports[i] = analyseFile(o.positional[i], o.role, o.seconds, lines[i]); });
    }

    int status = kExitDone;
    for (const FileReport& r : reports) {
        if (!r.ok) {
            std::fprintf(stderr, "kelvane: %s\n", r.error.c_str());
            status = kExitFiles;
        }
    }
    if (o.json) {
        nlohmann::json out;
        if (reports.size() == 1) {
            out = reportJson(reports[0], reference, target);
        } else {
            out = nlohmann::json::array();
            for (const FileReport& r : reports)
                out.push_back(reportJson(r, reference, target));
        }
        std::printf("%s\n", out.dump(2).c_str());
    } else {
        for (size_t i = 0; i < reports.size(); ++i)
            std::printf("%s%s", i > 0 ? "\n" : "", reportText(reports[i], reference, target).c_str());
    }
    return status;
}

// The name a file is written under in the output folder: its own.
std::string outputPathFor(const std::string& input, const std::string& folder)
{
    const size_t slash = input.find_last_of("/\\");
    const std::string name = slash == std::string::npos ? input : input.substr(slash + 1);
    const char last = folder.empty() ? '/' : folder.back();
    return folder + (last == '/' || last == '\\' ? "" : "/") + name;
}

int render(const Options& o)
{
    const bool batch = !o.output.empty();
    if (batch ? o.positional.empty() : o.positional.size() != 2)
        throw UsageError("render needs an input and an output file, or inputs and -o FOLDER");
    if (o.json || !o.reference.empty() || o.haveTarget)
        throw UsageError("render takes --set, --program, --auto-fix, --seconds, --force, -o and --quiet");
    RenderSettings settings;
    settings.program = o.program;
    settings.autoFix = o.autoFix;
    settings.analysedSeconds = o.seconds;
    for (const std::string& s : o.settings) {
        try {
            settings.values.push_back(parseSetting(s));
        } catch (const ToolError& e) {
            throw UsageError(e.what());
        }
    }

    std::vector<std::string> inputs, outputs;
    if (batch) {
        if (!isFolder(o.output))
            throw UsageError("-o " + o.output + " is not a folder");
        inputs = o.positional;
        for (const std::string& in : inputs) {
            const std::string out = outputPathFor(in, o.output);
            if (std::find(outputs.begin(), outputs.end(), out) != outputs.end())
                throw UsageError("two inputs would be written to " + out);
            outputs.push_back(out);
        }
    } else {
        inputs = {o.positional[0]};
        outputs = {o.positional[1]};
    }

    std::vector<std::string> errors(inputs.size());
    std::vector<std::vector<std::pair<uint32_t, float>>> applied(inputs.size());
    {
        ProgressBoard board(!o.quiet);
        std::vector<ProgressBoard::Line*> lines;
        for (const std::string& in : inputs)
            lines.push_back(board.add(in));
        forEachFile(inputs.size(), [&](size_t i) {
            try {
                applied[i] = renderFile(inputs[i], outputs[i], settings, o.force, lines[i]);
            } catch (const ToolError& e) {
                errors[i] = e.what();
            } catch (const std::bad_alloc&) {
                errors[i] = inputs[i] + ": out of memory";
            }
            if (lines[i] != nullptr)
                lines[i]->finish(errors[i].empty());
        });
    }

    int status = kExitDone;
    for (size_t i = 0; i < inputs.size(); ++i) {
        if (!errors[i].empty()) {
            std::fprintf(stderr, "kelvane: %s\n", errors[i].c_str());
            status = kExitFiles;
            continue;
        }
        if (o.quiet)
            continue;
        for (const auto& v : applied[i])
            std::fprintf(stderr, "auto-fix: %s%s = %g\n", batch ? (inputs[i] + ": ").c_str() : "",
                         kelvane::kParameterTable[v.first].symbol, static_cast<double>(v.second));
    }
    return status;
}

int plot(const Options& o)
{
    if (o.positional.size() != 1)
        throw UsageError("plot needs one file");
    if (o.output.empty())
        throw UsageError("plot needs -o IMAGE.png");
    if (!canPlot())
        throw ToolError("plot is not available in this build");
    ReferenceReport reference;
    if (!o.reference.empty())
        reference = analyseReference(o.reference);
    const FileReport report = analyseFile(o.positional[0], o.role, o.seconds, nullptr);
    if (!report.ok)
        throw ToolError(report.error);
    plotSpectrum(report, reference, o.output);
    return kExitDone;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("kelvane %s\n", KELVANE_VERSION_TEXT);
        return kExitDone;
    }
    if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "help") == 0) {
        std::fputs(kUsage, argc < 2 ? stderr : stdout);
        return argc < 2 ? kExitUsage : kExitDone;
    }
    const std::string command = argv[1];
    try {
        const Options o = parseOptions(argc, argv, 2);
        if (command == "analyze")
            return analyze(o);
        if (command == "render")
            return render(o);
        if (command == "plot")
            return plot(o);
        throw UsageError("unknown command '" + command + "'");
    } catch (const UsageError& e) {
        std::fprintf(stderr, "kelvane: %s\n%s", e.what(), kUsage);
        return kExitUsage;
    } catch (const ToolError& e) {
        std::fprintf(stderr, "kelvane: %s\n", e.what());
        return kExitFiles;
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "kelvane: out of memory\n");
        return kExitFiles;
    }
}
