// kelvane: the plug-in's analysis, diagnosis and correction chain on files, without a host.
//
//   kelvane analyze MIX [MIX...] [--role ROLE] [--reference REF] [--json] [--seconds N] [--quiet]
//   kelvane render IN OUT [--set SYMBOL=VALUE]... [--program N] [--auto-fix] [--quiet]
//   kelvane plot MIX [--reference REF] [--role ROLE] [--seconds N] -o IMAGE.png
//
// Exit status: 0 done, 1 a file could not be read or written, 2 the command line is wrong.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <io.h>
#define KELVANE_ISATTY(fd) _isatty(fd)
#define KELVANE_FILENO(f) _fileno(f)
#else
#include <unistd.h>
#define KELVANE_ISATTY(fd) isatty(fd)
#define KELVANE_FILENO(f) fileno(f)
#endif

#include "AudioFile.hpp"
#include "FileAnalysis.hpp"
#include "Plot.hpp"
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
    "                  [--reference REF] [--json] [--seconds N] [--quiet]\n"
    "  kelvane render IN OUT [--set SYMBOL=VALUE]... [--program N] [--auto-fix] [--quiet]\n"
    "  kelvane plot MIX [--reference REF] [--role ROLE] [--seconds N] -o IMAGE.png\n";

class UsageError : public std::runtime_error {
public:
    explicit UsageError(const std::string& message) : std::runtime_error(message) {}
};

// A progress bar on stderr while work runs, only when stderr is a terminal.
class Progress {
public:
    Progress(bool enabled, uint64_t total) : fEnabled(enabled && total > 0 && KELVANE_ISATTY(KELVANE_FILENO(stderr))), fTotal(total)
    {
        if (fEnabled)
            fThread = std::thread([this] { run(); });
    }
    ~Progress()
    {
        fDone.store(true);
        if (fThread.joinable())
            fThread.join();
    }
    std::atomic<uint64_t> done{0};

private:
    void run()
    {
        while (!fDone.load()) {
            draw();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        std::fprintf(stderr, "\r%60s\r", "");
    }
    void draw()
    {
        const double fraction = std::min(1.0, static_cast<double>(done.load()) / static_cast<double>(fTotal));
        const int filled = static_cast<int>(fraction * 30);
        std::fprintf(stderr, "\r[%.*s%.*s] %3d%%", filled, "##############################", 30 - filled,
                     "                              ", static_cast<int>(fraction * 100));
        std::fflush(stderr);
    }

    bool fEnabled;
    uint64_t fTotal;
    std::atomic<bool> fDone{false};
    std::thread fThread;
};

struct Options {
    std::vector<std::string> positional;
    std::string reference;
    std::string output;
    uint32_t role = 0;
    double seconds = 12.0;
    bool json = false;
    bool quiet = false;
    bool autoFix = false;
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

int analyze(const Options& o)
{
    if (o.positional.empty())
        throw UsageError("analyze needs at least one file");
    if (!o.output.empty() || !o.settings.empty() || o.autoFix || o.program >= 0)
        throw UsageError("analyze takes --role, --reference, --json, --seconds and --quiet");

    uint64_t total = 0;
    for (const std::string& path : o.positional)
        total += framesToAnalyse(path, o.seconds);
    std::vector<FileReport> reports(o.positional.size());
    ReferenceReport reference;
    {
        Progress progress(!o.quiet, total);
        if (!o.reference.empty())
            reference = analyseReference(o.reference);
        std::atomic<size_t> next{0};
        const size_t workers = std::max<size_t>(1, std::min<size_t>(o.positional.size(), std::thread::hardware_concurrency()));
        std::vector<std::thread> threads;
        for (size_t w = 0; w < workers; ++w) {
            threads.emplace_back([&] {
                for (size_t i = next.fetch_add(1); i < reports.size(); i = next.fetch_add(1))
                    reports[i] = analyseFile(o.positional[i], o.role, o.seconds, &progress.done);
            });
        }
        for (std::thread& t : threads)
            t.join();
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
            out = reportJson(reports[0], reference);
        } else {
            out = nlohmann::json::array();
            for (const FileReport& r : reports)
                out.push_back(reportJson(r, reference));
        }
        std::printf("%s\n", out.dump(2).c_str());
    } else {
        for (size_t i = 0; i < reports.size(); ++i)
            std::printf("%s%s", i > 0 ? "\n" : "", reportText(reports[i], reference).c_str());
    }
    return status;
}

int render(const Options& o)
{
    if (o.positional.size() != 2)
        throw UsageError("render needs an input and an output file");
    if (o.json || !o.reference.empty() || !o.output.empty())
        throw UsageError("render takes --set, --program, --auto-fix and --quiet");
    RenderSettings settings;
    settings.program = o.program;
    settings.autoFix = o.autoFix;
    for (const std::string& s : o.settings) {
        try {
            settings.values.push_back(parseSetting(s));
        } catch (const ToolError& e) {
            throw UsageError(e.what());
        }
    }
    const AudioFile audio = readAudio(o.positional[0]);
    RenderResult result;
    {
        Progress progress(!o.quiet, audio.frames);
        result = renderAudio(audio, settings, &progress.done);
    }
    writeAudio(o.positional[1], audio, result.stereo);
    if (!o.quiet) {
        for (const auto& v : result.applied)
            std::fprintf(stderr, "auto-fix: %s = %g\n", kelvane::kParameterTable[v.first].symbol, static_cast<double>(v.second));
    }
    return kExitDone;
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
