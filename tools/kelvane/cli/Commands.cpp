/*
 * Runs the tool's five commands once the command line has been parsed, and holds runTool, the
 * entry point that picks the language, answers --version and --help, parses the arguments and
 * calls the run function of the command's row. Each run function first rejects a wrong command
 * line with UsageError, then has the files analysed or rendered in parallel through forEachFile,
 * with one progress line per file, and finally prints text or JSON and writes any requested
 * documents. A failure inside one file's work is kept as that file's message and status, so the
 * other files still finish. Exit statuses are merged with worseStatus, so the most serious outcome
 * is the one returned. Anything that escapes a run function is turned into an exit status by
 * runTool's handlers.
 */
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
#include "output/Json.hpp"
#include "output/Language.hpp"
#include "output/Text.hpp"
#include "output/Plot.hpp"
#include "output/PngCanvas.hpp"
#include "output/RenderReport.hpp"
#include "parameters/ParameterTable.hpp"
#include "render/Render.hpp"

namespace kelvanetool {

namespace {

// The message of whatever a file's work threw, as one line, and the exit status it calls for.
std::string failureText(const std::string& path, const std::exception_ptr& failure, int& status)
{
    // The status starts as kExitFails, and only input and output errors replace it. Rethrowing is
    // how the exception's type is recovered from the exception_ptr. ToolError messages are
    // returned as they are, while the generic handlers put the path in front.
    status = kExitFails;
    try {
        std::rethrow_exception(failure);
    } catch (const InputError& e) {
        status = kExitUnreadable;
        return e.what();
    } catch (const OutputError& e) {
        status = kExitUnwritable;
        return e.what();
    } catch (const ToolError& e) {
        return e.what();
    } catch (const std::bad_alloc&) {
        return say("{1}: out of memory", {path});
    } catch (const std::exception& e) {
        return say("{1}: {2}", {path, e.what()});
    } catch (...) {
        return say("{1}: failed", {path});
    }
}

// A document asked for with --csv or --junit: into its file, or to standard output for "-".
// Gives the exit status (an output that could not be written is said at once).
int writeDocument(const std::string& target, const std::string& bytes, bool force)
{
    // "-" means standard output. A failed flush is reported as kExitUnwritable, in the same way as
    // a file that could not be written.
    if (target == "-") {
        std::fwrite(bytes.data(), 1, bytes.size(), stdout);
        return std::fflush(stdout) == 0 ? kExitDone : kExitUnwritable;
    }
    try {
        // A failure is printed at once and becomes a status instead of propagating, so runCheck
        // can still write its other document and merge both statuses.
        writeNewFile(target, bytes, force);
        return kExitDone;
    } catch (const ToolError& e) {
        std::fprintf(stderr, "kelvane: %s\n", e.what());
        return kExitUnwritable;
    }
}

// The documents a check prints on standard output: at most one, and then no text for people.
int documentsOnStandardOutput(const ParsedCommandLine& p)
{
    // runCheck refuses a count above one. For example, --json together with --csv - counts 2,
    // because both would share standard output.
    int count = p.has("--json") ? 1 : 0;
    for (const char* option : {"--csv", "--junit"})
        count += p.value(option) == "-" ? 1 : 0;
    return count;
}

// Runs `work(i)` for i = 0 .. count - 1 on as many threads as there are cores (and files). A
// thread that cannot be started leaves its share to the others, or to this thread.
void forEachFile(size_t count, const std::function<void(size_t)>& work)
{
    // Each fetch_add hands out a distinct index, so every i from 0 to count - 1 runs exactly once,
    // whatever the number of threads. Each thread writes only its own slot in the caller's
    // vectors, so those vectors need no lock.
    std::atomic<size_t> next{0};
    auto worker = [&] {
        for (size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1))
            work(i);
    };
    // hardware_concurrency may report 0, and the max with 1 still leaves the calling thread as a
    // worker. With 3 files on 8 cores, wanted is 3: two threads are started and the caller is the
    // third. With 0 files, the caller's loop simply does nothing.
    const size_t wanted = std::max<size_t>(1, std::min<size_t>(count, std::thread::hardware_concurrency()));
    std::vector<std::thread> threads;
    for (size_t w = 1; w < wanted; ++w) {
        try {
            threads.emplace_back(worker);
        } catch (const std::exception&) {
            // Stopping here is enough, because the threads already started and the calling thread
            // keep taking indices until none are left.
            break;
        }
    }
    // The caller works too, and joins every thread before returning, so `worker`, `next` and
    // `work`, all captured by reference, stay alive for as long as any thread uses them.
    worker();
    for (std::thread& t : threads)
        t.join();
}

// The working context --role names (the first, mezcla, by default).
uint32_t roleOption(const ParsedCommandLine& p)
{
    // Only the first six names of kRoleNames are compared. Text that matches none of them gives 0,
    // the same index as the default.
    const std::string text = p.value("--role", kRoleNames[0]);
    for (uint32_t i = 0; i < 6; ++i)
        if (text == kRoleNames[i])
            return i;
    return 0;
}

void printWarning(const std::string& text)
{
    std::fprintf(stderr, "kelvane: %s\n", say("warning: {1}", {text}).c_str());
}

// The standard the limit options describe: --spec's, with --lufs, --tolerance and the maxima
// given instead of its own; or the user's own, from --lufs. False when neither is given.
bool standardOption(const ParsedCommandLine& p, DeliveryStandard& spec)
{
    // A named standard is copied from its table entry, so the overrides below change only this
    // copy.
    if (p.has("--spec")) {
        spec = *findDeliveryStandard(p.value("--spec")); // the parser checked the name

    } else if (p.has("--lufs")) {
        // Tolerance 1.0 and the default ceiling apply unless options replace them. The LRA and
        // short-term maxima stay NaN unless --max-lra or --max-short-term gives them.
        spec = DeliveryStandard{"custom", "", 0.0, 1.0, kDefaultCeilingDbtp, std::nan(""), std::nan(""), tr("the command line's own limits"), ""};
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
    // A custom standard is titled from its own numbers. For example, --lufs -16 without
    // --tolerance gives "own limits (-16.0 +-1.0 LUFS)". A named standard keeps its title, with
    // "(with own limits)" added when any limit option changes it.
    if (spec.name == "custom") {
        spec.title = say("own limits ({1} +-{2} LUFS)", {decimal("%.1f", spec.lufs), decimal("%.1f", spec.tolerance)});
    } else if (p.has("--lufs") || p.has("--tolerance") || p.has("--max-true-peak") || p.has("--max-lra") ||
               p.has("--max-short-term")) {
        spec.title = say("{1} (with own limits)", {spec.title});
    }
    return true;
}

bool endsWith(const std::string& path, std::initializer_list<const char*> endings)
{
    // The comparison ignores case, so "MIX.HTML" ends in ".html". The size test keeps compare's
    // start offset inside the string.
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
    if (output == "-")
        return; // standard output
    // An input may be empty because report and plot pass --reference's value whether or not it was
    // given, and an empty entry is skipped.
    for (const std::string& input : inputs)
        if (!input.empty() && sameFile(input, output))
            throw OutputError(say("{1}: is the input itself; write into another file", {output}));
    // Both tests run before any analysis, so a wrong output path fails before any work is spent on
    // decoding.
    if (!force && fileExists(output))
        throw OutputError(say("{1}: exists (use --force to replace it)", {output}));
}

// A file's verdict against a standard. A file that was not read whole never passes, and no
// render of it is proposed: its damage has to be mended first. Nor is one proposed for a file
// render does not take (more than two channels), which says so instead.
void judge(FileFacts& f, const DeliveryStandard& spec)
{
    // The order matters: the damage test overrides checkDelivery's pass. The refusal is computed
    // even for a file that passes, and it also clears the proposed render command.
    f.verdict = checkDelivery(spec, f.loudness, f.path);
    f.haveVerdict = true;
    if (f.damage.any()) {
        f.verdict.pass = false;
        f.verdict.renderCommand.clear();
    }
    f.verdict.renderRefused = renderRefusal(f.layout);
    if (!f.verdict.renderRefused.empty())
        f.verdict.renderCommand.clear();
}

// Analyses every file on as many threads as there are cores, each with its own progress line.
std::vector<FileFacts> analyseAll(const std::vector<std::string>& paths, uint32_t role, double seconds, bool quiet, bool curves,
                                  bool extended = true)
{
    // The vectors are sized before the threads start, and each worker assigns only facts[i]. The
    // progress lines are all added on this thread before the parallel loop begins.
    std::vector<FileFacts> facts(paths.size());
    ProgressBoard board(!quiet);
    std::vector<ProgressBoard::Line*> lines;
    for (const std::string& path : paths)
        lines.push_back(board.add(path));
    forEachFile(paths.size(), [&](size_t i) {
        facts[i] = analyseFile(paths[i], role, seconds, lines[i], kBlockFrames, curves, extended);
    });
    return facts;
}

// ---------------------------------------------------------------------------------------------
// check

// The name a file is written under in the output folder: its own.
std::string outputPathFor(const std::string& input, const std::string& folder)
{
    // Both slashes and backslashes end the folder part. For example, "a/b.wav" into folder "out"
    // or "out/" gives "out/b.wav". An empty folder gives just "b.wav". Two inputs with the same
    // base name give the same path, which runRender rejects.
    const size_t slash = input.find_last_of("/\\");
    const std::string name = slash == std::string::npos ? input : input.substr(slash + 1);
    const char last = folder.empty() ? '/' : folder.back();
    return folder + (last == '/' || last == '\\' ? "" : "/") + name;
}

} // namespace

int runCheck(const ParsedCommandLine& p)
{
    // --list prints the known standards instead of checking files, as JSON when --json is given.
    if (p.has("--list")) {
        if (!p.operands.empty())
            throw UsageError(tr("--list takes no files"), "check");
        if (p.has("--json"))
            std::printf("%s\n", jsonText(specListJson()).c_str());
        else
            std::fputs(specListText().c_str(), stdout);
        return kExitDone;
    }
    if (p.operands.empty())
        throw UsageError(tr("check needs at least one file"), "check");
    DeliveryStandard spec;
    if (!standardOption(p, spec))
        throw UsageError(tr("check needs --spec NAME (kelvane check --list) or --lufs"), "check");
    // Every usage test comes before the analysis, so a wrong command line reads no audio.
    if (documentsOnStandardOutput(p) > 1)
        throw UsageError(tr("only one of --json, --csv - and --junit - can go to standard output"), "check");
    const bool force = p.has("--force");
    for (const char* option : {"--csv", "--junit"})
        if (p.has(option))
            checkOutputPath(p.value(option), p.operands, force);

    // A delivery check needs the loudness alone: no diagnosis.
    std::vector<FileFacts> files = analyseAll(p.operands, 0, 0.0, p.has("--quiet"), false, false);
    // Only files that were read get a verdict. Unreadable ones keep their error for the messages
    // and the status.
    for (FileFacts& f : files) {
        if (!f.ok)
            continue;
        judge(f, spec);
    }
    for (const FileFacts& f : files) {
        if (!f.ok)
            std::fprintf(stderr, "kelvane: %s\n", f.error.c_str());
        else if (f.damage.any())
            std::fprintf(stderr, "kelvane: %s: %s", f.path.c_str(), damageText(f).c_str());
    }
    // As an album: one loudness for all the tracks read, which judges each track's.
    AlbumVerdict album;
    const bool asAlbum = p.has("--album");
    if (asAlbum) {
        // The album loudness is computed from the gated blocks of every track that was read,
        // pooled together. Unreadable tracks are left out of both the blocks and the per-track
        // list.
        std::vector<GatedBlocks> blocks;
        std::vector<std::pair<std::string, Loudness>> tracks;
        for (const FileFacts& f : files)
            if (f.ok) {
                blocks.push_back(f.gatedBlocks);
                tracks.emplace_back(f.path, f.loudness);
            }
        album = checkAlbum(spec, albumLoudness(blocks), tracks);
        for (FileFacts& f : files) {
            if (f.ok && f.haveVerdict)
                judgeAsAlbumTrack(f.verdict, album);
            // If render refuses any single track, no album render command is proposed, because it
            // could not be run on all of them.
            if (f.ok && !renderRefusal(f.layout).empty())
                album.renderCommand.clear(); // render would refuse that track
        }
    }
    const AlbumVerdict* albumShown = asAlbum ? &album : nullptr;
    // A failed album verdict raises the status to at least kExitFails, even when every track
    // passes alone.
    int status = checkStatus(files);
    if (asAlbum && !album.pass)
        status = worseStatus(status, kExitFails);
    if (p.has("--json")) {
        std::printf("%s\n", jsonText(checkJson(files, spec, status, albumShown)).c_str());
    } else if (!p.has("--quiet") && documentsOnStandardOutput(p) == 0) {
        for (size_t i = 0; i < files.size(); ++i)
            std::printf("%s%s", i > 0 ? "\n" : "", checkText(files[i]).c_str());
        if (asAlbum)
            std::printf("\n%s", albumText(album, spec, files.size()).c_str());
    }
    // Each document write returns its own status, which is merged with the check's status, so an
    // unwritable CSV outranks a failed verdict.
    if (p.has("--csv"))
        status = worseStatus(status, writeDocument(p.value("--csv"), checkCsv(files, albumShown), force));
    if (p.has("--junit"))
        status = worseStatus(status, writeDocument(p.value("--junit"), checkJUnit(files, spec, albumShown), force));
    return status;
}

// ---------------------------------------------------------------------------------------------
// report

int runReport(const ParsedCommandLine& p)
{
    if (p.operands.empty())
        throw UsageError(tr("report needs at least one file"), "report");
    if (!p.has("--output"))
        throw UsageError(tr("report needs -o REPORT.html"), "report");
    const std::string output = p.value("--output");
    // The extension test ignores case, so "REPORT.HTM" is accepted.
    if (!endsWith(output, {".html", ".htm"}))
        throw UsageError(say("-o names an HTML page, whose name ends in .html or .htm; got '{1}'", {output}), "report");
    const uint32_t role = roleOption(p);
    DeliveryStandard spec;
    const bool haveSpec = standardOption(p, spec);
    std::vector<std::string> inputs = p.operands;
    // The reference is checked as an input as well, so -o cannot overwrite it. Its value is empty
    // when --reference is absent, and checkOutputPath skips it then.
    inputs.push_back(p.value("--reference"));
    checkOutputPath(output, inputs, p.has("--force"));

    ReferenceReport reference;
    if (p.has("--reference"))
        reference = analyseReference(p.value("--reference"));
    // The curves are requested here (true) because the HTML page draws them.
    std::vector<FileFacts> files = analyseAll(p.operands, role, 0.0, p.has("--quiet"), true);
    for (FileFacts& f : files) {
        if (!f.ok) {
            std::fprintf(stderr, "kelvane: %s\n", f.error.c_str());
            continue;
        }
        if (f.damage.any())
            std::fprintf(stderr, "kelvane: %s: %s", f.path.c_str(), damageText(f).c_str());
        // Verdicts are added only when a standard or --lufs was given. Without one, the page shows
        // the measurements alone.
        if (haveSpec)
            judge(f, spec);
    }
    // The page is written whatever the files gave: it shows what failed and why.
    const int written = writeDocument(output, htmlReport(files, reference, haveSpec ? &spec : nullptr), p.has("--force"));
    // The status merges the files' outcome with the page's write, so an unreadable file still
    // ranks above an unwritable page.
    return worseStatus(checkStatus(files), written);
}

// ---------------------------------------------------------------------------------------------
// analyze

int runAnalyze(const ParsedCommandLine& p)
{
    if (p.operands.empty())
        throw UsageError(tr("analyze needs at least one file"), "analyze");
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
    // The reference is read twice: analyseReference produces what the report prints, and
    // analyseFile produces the full measures that compareWithReference needs.
    if (p.has("--reference")) {
        // The extended comparison reads the whole reference, with every measure a mix gets.
        const FileFacts whole = analyseFile(p.value("--reference"), role, 0.0, nullptr);
        for (FileFacts& r : reports)
            if (r.ok)
                compareWithReference(r, whole);
    }

    // An unreadable file sets kExitUnreadable, but the loop goes on, so every unreadable file is
    // named and the readable ones are still reported.
    int status = kExitDone;
    for (const FileFacts& r : reports) {
        if (!r.ok) {
            std::fprintf(stderr, "kelvane: %s\n", r.error.c_str());
            status = kExitUnreadable;
        }
    }
    if (p.has("--json")) {
        nlohmann::json out;
        // One file gives a single JSON object and several files give an array, so a script
        // analysing one file gets no extra nesting.
        if (reports.size() == 1) {
            out = reportJson(reports[0], reference, target);
        } else {
            out = nlohmann::json::array();
            for (const FileFacts& r : reports)
                out.push_back(reportJson(r, reference, target));
        }
        std::printf("%s\n", jsonText(out).c_str());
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
    // Without -o, exactly two operands are expected, an input and an output. With -o FOLDER, any
    // number of inputs from one upward is accepted.
    if (batch ? p.operands.empty() : p.operands.size() != 2)
        throw UsageError(tr("render needs an input and an output file, or inputs and -o FOLDER"), "render");
    RenderSettings settings;
    for (const std::string& s : p.values("--set")) {
        try {
            settings.values.push_back(parseSetting(s));
        } catch (const ToolError& e) {
            // A bad --set is reported as a usage error, so runTool prints render's usage lines
            // after the message.
            throw UsageError(e.what(), "render");
        }
    }
    if (p.has("--program"))
        settings.program = static_cast<int>(p.number("--program"));
    settings.autoFix = p.has("--auto-fix");
    settings.analysedSeconds = p.number("--seconds");
    const std::string format = p.value("--format");
    // Any other --format value, including the default, keeps the input's own sample encoding.
    settings.encoding = format == "pcm16" ? SampleEncoding::Pcm16
                        : format == "pcm24" ? SampleEncoding::Pcm24
                        : format == "float" ? SampleEncoding::Float
                                            : SampleEncoding::Same;
    settings.haveTarget = p.has("--target");
    if (settings.haveTarget)
        settings.targetLufs = p.number("--target");
    settings.ceilingDbtp = p.number("--ceiling");
    settings.dither = p.value("--dither") == "tpdf";
    settings.removeDc = p.has("--remove-dc");
    const bool quiet = p.has("--quiet"), json = p.has("--json"), force = p.has("--force");

    std::vector<std::string> inputs, outputs;
    if (batch) {
        const std::string folder = p.value("--output");
        if (!isFolder(folder))
            throw UsageError(say("-o {1} is not a folder", {folder}), "render");
        inputs = p.operands;
        for (const std::string& in : inputs) {
            const std::string out = outputPathFor(in, folder);
            // Two inputs with the same base name, for example "a/x.wav" and "b/x.wav" into "out",
            // would write the same file. The clash is refused before anything is rendered.
            if (std::find(outputs.begin(), outputs.end(), out) != outputs.end())
                throw UsageError(say("two inputs would be written to {1}", {out}), "render");
            outputs.push_back(out);
        }
    } else {
        inputs = {p.operands[0]};
        outputs = {p.operands[1]};
    }

    // errors[i] and failures[i] belong to input i. A non-empty message marks that input as failed,
    // and later passes skip it.
    std::vector<std::string> errors(inputs.size());
    std::vector<int> failures(inputs.size(), kExitDone);

    // An album: every input's chain output measured first, then one gain for all of them.
    const bool album = p.has("--album");
    std::optional<double> albumLufs;
    if (album) {
        std::vector<GatedBlocks> blocks(inputs.size());
        forEachFile(inputs.size(), [&](size_t i) {
            try {
                blocks[i] = measureChainOutput(inputs[i], settings);
            } catch (...) {
                errors[i] = failureText(inputs[i], std::current_exception(), failures[i]);
            }
        });
        // albumLoudness gives no value when no track has blocks that pass the gates. That covers
        // an album where every track failed to measure, and one where every track is silent.
        albumLufs = albumLoudness(blocks);
        if (!albumLufs) {
            // Tracks that could not be measured say why; else the album is silent.
            int status = kExitDone;
            for (size_t i = 0; i < inputs.size(); ++i)
                if (!errors[i].empty()) {
                    std::fprintf(stderr, "kelvane: %s\n", errors[i].c_str());
                    status = worseStatus(status, failures[i]);
                }
            // When measurement failures explain the missing loudness, their worst status is
            // returned. Otherwise the ToolError reaches runTool and becomes kExitFails.
            if (status != kExitDone)
                return status;
            throw ToolError(say("the album has nothing to bring to {1} LUFS: no track passes BS.1770's gates", {decimal("%g", settings.targetLufs)}));
        }
        // Every track is rendered with this one gain, so the tracks keep their loudness relative
        // to each other.
        settings.albumGainDb = gainToTarget(*albumLufs, settings.targetLufs);
    }
    std::vector<RenderResult> results(inputs.size());
    {
        // The braces end the board's lifetime before any result is printed below.
        ProgressBoard board(!quiet);
        std::vector<ProgressBoard::Line*> lines;
        for (const std::string& in : inputs)
            lines.push_back(board.add(in));
        forEachFile(inputs.size(), [&](size_t i) {
            if (!errors[i].empty())
                return; // an album's track that could not be measured
            try {
                results[i] = renderFile(inputs[i], outputs[i], settings, force, lines[i]);
            } catch (...) {
                errors[i] = failureText(inputs[i], std::current_exception(), failures[i]);
            }
            // finish is called only when the board gave this input a line.
            if (lines[i] != nullptr)
                lines[i]->finish(errors[i].empty());
        });
    }

    int status = kExitDone;
    nlohmann::json documents = nlohmann::json::array();
    // Results are printed in input order, after every thread has finished, so the output of
    // different files is never interleaved.
    for (size_t i = 0; i < inputs.size(); ++i) {
        if (!errors[i].empty()) {
            std::fprintf(stderr, "kelvane: %s\n", errors[i].c_str());
            status = worseStatus(status, failures[i]);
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
        // In batch mode each auto-fix line starts with its input's name, because several files
        // share the stream. A single render needs no prefix.
        for (const auto& v : results[i].applied)
            std::fprintf(stderr, "auto-fix: %s%s = %g\n", batch ? (inputs[i] + ": ").c_str() : "",
                         kelvane::kParameterTable[v.first].symbol, static_cast<double>(v.second));
        std::printf("%s\n", renderSummaryLine(results[i]).c_str());
    }
    nlohmann::json albumDocument;
    if (album) {
        // The album is measured again from the files actually written, because the ceiling can
        // keep loud tracks below the common gain.
        std::vector<GatedBlocks> written;
        for (size_t i = 0; i < inputs.size(); ++i)
            if (errors[i].empty())
                written.push_back(results[i].outputBlocks);
        const std::optional<double> reached = albumLoudness(written);
        // Both dereferences are valid here: with --album, the code above either returned, threw,
        // or set albumLufs and albumGainDb.
        albumDocument = {{"chainLufs", *albumLufs}, {"gainDb", *settings.albumGainDb}, {"lufs", orNull(reached)},
                         {"target", settings.targetLufs}};
        if (!reached || std::fabs(*reached - settings.targetLufs) > kRenderAccuracyLu)
            printWarning(reached ? say("the album reached {1} LUFS, not the target {2} LUFS: the ceiling holds the loudest tracks' peaks down",
                                       {decimal("%.1f", *reached), decimal("%.1f", settings.targetLufs)})
                                 : say("the album reached no loudness, not the target {1} LUFS: the ceiling holds the loudest tracks' peaks down",
                                       {decimal("%.1f", settings.targetLufs)}));
        if (!json && !quiet)
            std::printf("%s\n", say("album: {1} tracks, {2} LUFS with one gain of {3} dB (target {4} LUFS)",
                                     {std::to_string(written.size()), reached ? decimal("%.1f", *reached) : "-",
                                      decimal("%+.2f", *settings.albumGainDb), decimal("%.1f", settings.targetLufs)})
                                     .c_str());
    }
    // With --album, the JSON is one object with the album and its files. A single render without
    // -o gives its own object, and anything else gives an array.
    if (json) {
        if (album)
            std::printf("%s\n", jsonText(nlohmann::json{{"album", albumDocument}, {"files", documents}}).c_str());
        else
            std::printf("%s\n", jsonText((documents.size() == 1 && !batch ? documents[0] : documents)).c_str());
    }
    return status;
}

// ---------------------------------------------------------------------------------------------
// plot

int runPlot(const ParsedCommandLine& p)
{
    if (p.operands.size() != 1)
        throw UsageError(tr("plot needs one file"), "plot");
    if (!p.has("--output"))
        throw UsageError(tr("plot needs -o IMAGE.svg or -o IMAGE.png"), "plot");
    const std::string output = p.value("--output");
    // ".png" selects PNG, and any other name must end in ".svg". For example, "plot.jpg" is
    // refused with the usage message.
    const ImageFormat format = endsWith(output, {".png"}) ? ImageFormat::Png : ImageFormat::Svg;
    if (format == ImageFormat::Svg && !endsWith(output, {".svg"}))
        throw UsageError(say("-o names an SVG or PNG image, whose name ends in .svg or .png; got '{1}'", {output}), "plot");
    if (format == ImageFormat::Png && !canDrawPng())
        throw UsageError(tr("PNG images need cairo, which is not in this build: write an SVG image instead (-o NAME.svg)"), "plot");
    const uint32_t role = roleOption(p);
    const double seconds = p.number("--seconds");
    const bool loudness = p.has("--loudness");
    DeliveryStandard spec;
    const bool haveSpec = standardOption(p, spec);
    // The standard can only be drawn into the loudness plot and the reference only into the
    // spectrum, so each is refused with the other kind of plot.
    if (haveSpec && !loudness)
        throw UsageError(tr("--spec and the limits draw into the loudness plot: give them with --loudness"), "plot");
    if (loudness && p.has("--reference"))
        throw UsageError(tr("--reference draws into the spectrum, not with --loudness"), "plot");
    const std::string& mix = p.operands[0];
    // Both the mix and the reference are protected from being overwritten by the image. An absent
    // --reference gives an empty entry, which is skipped.
    checkOutputPath(output, {mix, p.value("--reference")}, p.has("--force"));
    ReferenceReport reference;
    if (p.has("--reference"))
        reference = analyseReference(p.value("--reference"));
    // The loudness flag requests the curves only when the loudness plot needs them.
    const FileFacts report = analyseFile(mix, role, seconds, nullptr, kBlockFrames, loudness);
    // An unreadable mix is raised as InputError, which runTool turns into kExitUnreadable.
    if (!report.ok)
        throw InputError(report.error);
    const std::string damage = damageText(report);
    // Damage is reported, but the plot is still drawn.
    if (!damage.empty())
        std::fputs(damage.c_str(), stderr);
    const Chart chart = loudness ? loudnessChart(report, haveSpec ? &spec : nullptr) : spectrumChart(report, reference);
    writeChart(chart, format, output, p.has("--force"));
    return kExitDone;
}


int worseStatus(int a, int b)
{
    // The ranking is unreadable, then unwritable, then fails, then usage, then anything else. On a
    // tie the first argument is kept. For example, worseStatus(kExitFails, kExitUnwritable) gives
    // kExitUnwritable.
    auto rank = [](int s) { return s == kExitUnreadable ? 4 : s == kExitUnwritable ? 3 : s == kExitFails ? 2 : s == kExitUsage ? 1 : 0; };
    return rank(a) >= rank(b) ? a : b;
}

int runTool(const std::vector<std::string>& given)
{
    // --lang may also come before the command ("kelvane --lang en check ..."): it is read there,
    // and moved behind the command's name, where the command's own options are.
    std::vector<std::string> arguments = given;
    std::vector<std::string> leading;
    // For example, "--lang es check a.wav" gives leading = {"--lang", "es"} and arguments =
    // {"check", "--lang", "es", "a.wav"}. When the first remaining word is not a command, the
    // leading option is removed and not put back.
    if (!arguments.empty() && arguments[0].rfind("--lang=", 0) == 0)
        leading.assign(arguments.begin(), arguments.begin() + 1);
    else if (arguments.size() >= 2 && arguments[0] == "--lang")
        leading.assign(arguments.begin(), arguments.begin() + 2);
    arguments.erase(arguments.begin(), arguments.begin() + static_cast<std::ptrdiff_t>(leading.size()));
    if (!arguments.empty() && findCommand(arguments[0]) != nullptr)
        arguments.insert(arguments.begin() + 1, leading.begin(), leading.end());
    // The language first, so that even a wrong command line is answered in it.
    setLanguage(languageFromEnvironment());
    std::vector<std::string> all = leading;
    all.insert(all.end(), arguments.begin(), arguments.end());
    for (size_t i = 0; i < all.size(); ++i) {
        const std::string& a = all[i];
        const std::string value = a.rfind("--lang=", 0) == 0 ? a.substr(7) : a == "--lang" && i + 1 < all.size() ? all[i + 1] : "";
        if (value == "en")
            setLanguage(Language::English);
        else if (value == "es")
            setLanguage(Language::Spanish);
    }
    // With no arguments, the usage lines go to standard error with kExitUsage.
    if (arguments.empty()) {
        std::fputs(usageText().c_str(), stderr);
        return kExitUsage;
    }
    const std::string& first = arguments[0];
    // --version is accepted only alone. With anything after it, the line goes to the parser like
    // any other.
    if (first == "--version" && arguments.size() == 1) {
        std::printf("kelvane %s\n", KELVANE_VERSION_TEXT);
        return kExitDone;
    }
    if (first == "--help" || first == "-h" || first == "help") {
        // "help check" and "--help check" give that command's help. An unknown or missing name
        // gives the tool's help.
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
        // The error's command selects which usage lines are printed. When findCommand finds no row
        // for it, the whole tool's usage is printed.
        const CommandRow* command = findCommand(e.command);
        std::fprintf(stderr, "kelvane: %s\n%s", e.what(), (command != nullptr ? commandUsage(*command) : usageText()).c_str());
        return kExitUsage;
    } catch (const InputError& e) {
        std::fprintf(stderr, "kelvane: %s\n", e.what());
        return kExitUnreadable;
    } catch (const OutputError& e) {
        std::fprintf(stderr, "kelvane: %s\n", e.what());
        return kExitUnwritable;
    } catch (const ToolError& e) {
        std::fprintf(stderr, "kelvane: %s\n", e.what());
        return kExitFails;
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "kelvane: %s\n", tr("out of memory"));
        return kExitFails;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kelvane: %s\n", e.what());
        return kExitFails;
    }
}


} // namespace kelvanetool
