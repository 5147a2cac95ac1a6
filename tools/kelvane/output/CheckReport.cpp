/*
 * Turns the results of a delivery check into the tool's report formats: aligned plain text, a JSON
 * document, CSV rows and a JUnit XML suite, plus a listing of the known delivery standards and
 * streaming services. Each FileFacts is either an error (ok false, where only its path and error
 * are used) or carries a DeliveryVerdict whose measures become one row, object, line or test case
 * each. A damaged file adds an error entry ahead of its measures. An optional AlbumVerdict adds
 * one album-wide integrated-loudness entry before the files. checkStatus folds the files into one
 * exit status through worseStatus, apart from the writers.
 */
#include "output/CheckReport.hpp"
#include "output/Text.hpp"
#include "output/AnalyzeReport.hpp"
#include "output/Json.hpp"
#include "output/Language.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "cli/Commands.hpp"

namespace kelvanetool {

namespace {

// Padded to `width` characters (UTF-8: an accented letter is one column, not two bytes); a text
// that fills its column still gets one space, so that it never runs into the next.
std::string padded(const std::string& text, size_t width)
{
    // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), so "né" (3 bytes) is 2
    // columns and padding it to 5 adds 3 spaces; a text of 5 columns or more gets just one space.
    size_t columns = 0;
    for (const char c : text)
        columns += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    return columns >= width ? text + " " : text + std::string(width - columns, ' ');
}

std::string valueText(const MeasureVerdict& m)
{
    // A measure with no value shows the verdict's reason text in its place, so a column is never
    // blank.
    return m.value ? measureText(*m.row, m.value) : m.reason;
}

const char* resultText(bool pass)
{
    return pass ? tr("PASS") : tr("FAIL");
}

std::string csvField(const std::string& text)
{
    // Only a comma, a quote or a line break needs quoting; then the field is wrapped in quotes
    // with each inner quote doubled, so a"b,c becomes "a""b,c".
    if (text.find_first_of(",\"\n\r") == std::string::npos)
        return text;
    std::string out = "\"";
    for (const char c : text)
        out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

// Lines joined into one, for a CSV field or an XML attribute.
std::string oneLine(std::string text)
{
    // Trailing newlines go first, so that a text ending in one does not end in a space once the
    // inner newlines become spaces.
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

std::string limitOrNone(double v, const char* unit)
{
    // NaN stands for a limit the standard does not set and is shown as "-".
    return std::isnan(v) ? std::string("-") : decimal("%.1f", v) + " " + unit;
}

} // namespace

std::string specListText()
{
    // The header's column widths (17, 22, 14, 16, 16) match those of each standard's row below, so
    // the columns line up.
    std::string out = padded(tr("standard"), 17) + padded(tr("integrated loudness"), 22) + padded(tr("true peak"), 14) +
                      padded(tr("loudness range"), 16) + padded(tr("short-term max"), 16) + tr("title") + "\n";
    for (const DeliveryStandard& s : deliveryStandards()) {
        // Each standard is one row of its figures, then its source and, only when it has one, its
        // note, indented 17 spaces to sit under the second column.
        out += padded(s.name, 17) + padded(decimal("%.1f", s.lufs) + " +-" + decimal("%.1f", s.tolerance) + " LUFS", 22) +
               padded(std::isnan(s.maxTruePeak) ? "-" : "<= " + decimal("%.1f", s.maxTruePeak) + " dBTP", 14) +
               padded(std::isnan(s.maxLra) ? "-" : "<= " + limitOrNone(s.maxLra, "LU"), 16) +
               padded(std::isnan(s.maxShortTerm) ? "-" : "<= " + limitOrNone(s.maxShortTerm, "LUFS"), 16) + tr(s.title) + "\n" +
               std::string(17, ' ') + say("source: {1}", {tr(s.source)}) + "\n" +
               (s.note.empty() ? "" : std::string(17, ' ') + say("note: {1}", {tr(s.note)}) + "\n");
    }
    out += std::string("\n") + tr("The streaming services publish a level, not a tolerance: +-1 LU is this tool's. The streaming view of a check\n"
                                  "shows the gain each service's normalisation applies to a file:") + "\n";
    for (const StreamingService& s : streamingServices()) {
        // The three Raising cases map to three descriptions; any value other than Never and
        // ToTruePeakLimit takes the limiter wording.
        const char* raising = s.raising == Raising::Never ? tr("lowers louder files only")
                              : s.raising == Raising::ToTruePeakLimit ? tr("raises quieter files as far as -1 dBTP allows")
                                                                        : tr("raises quieter files, with a limiter of its own");
        out += "  " + padded(s.name, 16) + padded(decimal("%.0f", s.lufs) + " LUFS", 10) + padded(raising, 48) + "(" + tr(s.source) + ")\n";
    }
    return out;
}

std::string checkText(const FileFacts& f)
{
    // An unreadable file is reported in a single ERROR line, with no measures.
    if (!f.ok)
        return "== " + say("{1}: ERROR: {2}", {f.path, f.error}) + "\n";
    const DeliveryVerdict& v = f.verdict;
    // Damage outranks the verdict in the heading: a damaged file reads DAMAGED FILE even when
    // every measure passes.
    std::string out = "== " + say("{1}: {2} {3}", {f.path, f.damage.any() ? tr("DAMAGED FILE") : resultText(v.pass), tr(v.spec.title)}) + "\n";
    if (!v.spec.note.empty())
        out += "  (" + tr(v.spec.note) + ")\n";
    if (f.downmixed)
        out += "  " + say("{1}: loudness with BS.1770's weights (surrounds +1.5 dB, LFE left out); true peak of every channel", {channelsText(f)}) + "\n";
    out += dcOffsetText(f.loudness);
    out += damageText(f);
    // Columns of 32, 14, 28 and 10: label, value (or reason), limit and result, then the measure's
    // own fix text if it has one.
    for (const MeasureVerdict& m : v.measures) {
        out += "  " + padded(tr(m.row->label), 32) + padded(valueText(m), 14) + padded(say("limit {1}", {limitText(m)}), 28) +
               padded(resultText(m.pass), 10);
        if (!m.fix.empty())
            out += "  " + m.fix;
        out += "\n";
    }
    // A render command is shown whenever there is one; the refusal reason is shown only for a
    // failing file without a command, so a passing file shows neither.
    if (!v.renderCommand.empty())
        out += "  " + say("fix: {1}", {v.renderCommand}) + "\n";
    else if (!v.pass && !v.renderRefused.empty())
        out += "  " + say("no fix from kelvane: {1}", {v.renderRefused}) + "\n";
    // Gains are signed with one decimal and joined by commas, e.g. "A +2.0 dB, B -1.5 dB".
    if (!v.streaming.empty()) {
        std::string gains;
        for (size_t i = 0; i < v.streaming.size(); ++i)
            gains += std::string(i == 0 ? "" : ", ") + v.streaming[i].service + " " + decimal("%+.1f", v.streaming[i].gainDb) + " dB";
        out += "  " + say("the services' normalisation: {1}", {gains}) + "\n";
    }
    return out;
}

namespace {

nlohmann::json specJson(const DeliveryStandard& s)
{
    // A limit the standard leaves unset (NaN) becomes JSON null rather than a number.
    auto limit = [](double v) { return std::isnan(v) ? nlohmann::json() : nlohmann::json(v); };
    return {{"name", s.name},
            {"title", tr(s.title)},
            {"lufs", s.lufs},
            {"tolerance", s.tolerance},
            {"maxTruePeak", limit(s.maxTruePeak)},
            {"maxLoudnessRange", limit(s.maxLra)},
            {"maxShortTerm", limit(s.maxShortTerm)},
            {"source", tr(s.source)},
            {"note", s.note.empty() ? nlohmann::json() : nlohmann::json(tr(s.note))}};
}

nlohmann::json fileJson(const FileFacts& f)
{
    nlohmann::json j;
    j["file"] = f.path;
    // An unreadable file's object holds only file, pass (false) and error.
    if (!f.ok) {
        j["pass"] = false;
        j["error"] = f.error;
        return j;
    }
    const DeliveryVerdict& v = f.verdict;
    j["pass"] = v.pass;
    // readWhole is true exactly when no damage was found.
    j["readWhole"] = !f.damage.any();
    addLayoutJson(j, f);
    nlohmann::json measures = nlohmann::json::array();
    for (const MeasureVerdict& m : v.measures) {
        nlohmann::json jm;
        jm["measure"] = m.row->key;
        jm["label"] = tr(m.row->label);
        jm["unit"] = m.row->unit;
        jm["value"] = orNull(m.value);
        // An infinite low bound means no lower limit and becomes null; the high bound is written
        // as it is.
        jm["min"] = std::isinf(m.low) ? nlohmann::json() : nlohmann::json(m.low);
        jm["max"] = m.high;
        jm["pass"] = m.pass;
        jm["fix"] = m.fix.empty() ? nlohmann::json() : nlohmann::json(m.fix);
        measures.push_back(jm);
    }
    j["measures"] = measures;
    // The gain to target is null when the verdict could not measure the file.
    j["gainToTargetDb"] = v.measurable ? nlohmann::json(v.gainDb) : nlohmann::json();
    j["truePeakAfterGainDbtp"] = orNull(v.truePeakAfterGainDbtp);
    j["gainBreaksTruePeak"] = v.gainBreaksTruePeak;
    j["render"] = v.renderCommand.empty() ? nlohmann::json() : nlohmann::json(v.renderCommand);
    j["renderRefused"] = v.renderRefused.empty() ? nlohmann::json() : nlohmann::json(v.renderRefused);
    nlohmann::json streaming = nlohmann::json::array();
    for (const StreamingGain& s : v.streaming)
        streaming.push_back({{"service", s.service}, {"gainDb", s.gainDb}});
    j["streaming"] = streaming;
    // damage is null unless something was found; the DC offset object is always present, with its
    // limit and whether it was exceeded.
    j["damage"] = f.damage.any() ? damageJson(f.damage, f.sampleRate, f.fileSeconds) : nlohmann::json();
    j["dcOffset"] = {{"dbfs", orNull(f.loudness.dcOffsetDbfs)}, {"limitDbfs", kDcOffsetLimitDbfs}, {"overLimit", dcOffsetOverLimit(f.loudness)}};
    return j;
}

} // namespace

std::string albumText(const AlbumVerdict& a, const DeliveryStandard& spec, size_t tracks)
{
    // Only the album's integrated loudness is judged, in the same columns as a file's measure
    // rows.
    std::string out = "== " + say("album ({1} tracks): {2} {3}", {std::to_string(tracks), resultText(a.pass), tr(spec.title)}) + "\n";
    out += "  " + padded(tr(a.integrated.row->label), 32) + padded(valueText(a.integrated), 14) +
           padded(say("limit {1}", {limitText(a.integrated)}), 28) +
           padded(resultText(a.integrated.pass), 10);
    if (!a.integrated.fix.empty())
        out += "  " + a.integrated.fix;
    out += "\n";
    if (!a.renderCommand.empty())
        out += "  " + say("fix: {1}", {a.renderCommand}) + "\n";
    return out;
}

nlohmann::json checkJson(const std::vector<FileFacts>& files, const DeliveryStandard& spec, int status, const AlbumVerdict* album)
{
    nlohmann::json list = nlohmann::json::array();
    // The overall pass is true only when every file was read and passed and, if given, the album
    // passed; no files and no album give true.
    bool pass = true;
    for (const FileFacts& f : files) {
        list.push_back(fileJson(f));
        pass = pass && f.ok && f.verdict.pass;
    }
    nlohmann::json albumDocument;
    if (album != nullptr) {
        pass = pass && album->pass;
        albumDocument = {{"integratedLufs", orNull(album->integratedLufs)},
                         {"min", album->integrated.low},
                         {"max", album->integrated.high},
                         {"pass", album->pass},
                         {"gainDb", album->integratedLufs ? nlohmann::json(album->gainDb) : nlohmann::json()},
                         {"fix", album->integrated.fix.empty() ? nlohmann::json() : nlohmann::json(album->integrated.fix)},
                         {"render", album->renderCommand.empty() ? nlohmann::json() : nlohmann::json(album->renderCommand)}};
    }
    // album is null when no AlbumVerdict was passed.
    return {{"spec", specJson(spec)}, {"pass", pass}, {"status", status}, {"album", albumDocument}, {"files", list}};
}

nlohmann::json specListJson()
{
    nlohmann::json standards = nlohmann::json::array();
    for (const DeliveryStandard& s : deliveryStandards())
        standards.push_back(specJson(s));
    nlohmann::json services = nlohmann::json::array();
    for (const StreamingService& s : streamingServices())
        services.push_back({{"name", s.name},
                            {"lufs", s.lufs},
                            {"raises", s.raising == Raising::Never ? "never" : s.raising == Raising::ToTruePeakLimit ? "toTruePeakLimit" : "withLimiter"},
                            {"source", tr(s.source)}});
    return {{"standards", standards}, {"streamingServices", services}};
}

std::string checkCsv(const std::vector<FileFacts>& files, const AlbumVerdict* album)
{
    // The header names the eight columns that every row below fills, empty where a value does not
    // apply.
    std::string out = "file,spec,measure,value,unit,limit,result,fix\n";
    if (album != nullptr) {
        const MeasureVerdict& m = album->integrated;
        // files.front() needs at least one file whenever an album is given; the album row takes
        // that file's spec name. Values have two decimals, and a missing value leaves its field
        // empty.
        out += std::string("(album),") + files.front().verdict.spec.name + "," + m.row->key + "," +
               (m.value ? decimal("%.2f", *m.value) : "") + "," + m.row->unit + "," + csvField(limitText(m)) + "," +
               (m.pass ? "pass" : "fail") + "," + csvField(m.fix) + "\n";
    }
    for (const FileFacts& f : files) {
        if (!f.ok) {
            // An unreadable file is one row with measure "read" and result "error", its message in
            // the fix column.
            out += csvField(f.path) + ",,read,,,,error," + csvField(f.error) + "\n";
            continue;
        }
        if (f.damage.any())
            out += csvField(f.path) + "," + f.verdict.spec.name + ",input,,,,error," + csvField(oneLine(damageText(f))) + "\n";
        for (const MeasureVerdict& m : f.verdict.measures)
            out += csvField(f.path) + "," + f.verdict.spec.name + "," + m.row->key + "," + (m.value ? decimal("%.2f", *m.value) : "") + "," +
                   m.row->unit + "," + csvField(limitText(m)) + "," + (m.pass ? "pass" : "fail") + "," + csvField(m.fix) + "\n";
    }
    return out;
}

// A JUnit class name CI systems do not split: they read the text after the last dot as the class,
// so the file name's dots become underscores.
std::string junitClassName(const std::string& path)
{
    // For example take.01.wav becomes take_01_wav.
    std::string name = path;
    std::replace(name.begin(), name.end(), '.', '_');
    return name;
}

std::string checkJUnit(const std::vector<FileFacts>& files, const DeliveryStandard& spec, const AlbumVerdict* album)
{
    // The counts are gathered while the cases are built, because they go into the opening tags
    // written after them.
    size_t tests = 0, failures = 0, errors = 0;
    std::string cases;
    if (album != nullptr) {
        const MeasureVerdict& m = album->integrated;
        ++tests;
        // The album's case is named after its measure key under the class "album", and fails when
        // that measure fails.
        cases += "    <testcase classname=\"album\" name=\"" + std::string(m.row->key) + "\">\n";
        if (!m.pass) {
            ++failures;
            cases += "      <failure message=\"" + markupEscaped(say("{1}: {2}, limit {3}", {tr(m.row->label), valueText(m), limitText(m)})) +
                     "\" type=\"" + m.row->key + "\">" +
                     markupEscaped(m.fix + (album->renderCommand.empty() ? "" : "\n" + say("fix: {1}", {album->renderCommand}))) +
                     "</failure>\n";
        }
        cases += "    </testcase>\n";
    }
    // Each error case counts as one test and one error, named "input" under the file's class name.
    auto errorCase = [&](const FileFacts& f, const std::string& message) {
        ++tests;
        ++errors;
        cases += "    <testcase classname=\"" + markupEscaped(junitClassName(f.path)) + "\" name=\"input\">\n      <error message=\"" +
                 markupEscaped(message) + "\" type=\"input\"/>\n    </testcase>\n";
    };
    for (const FileFacts& f : files) {
        if (!f.ok) {
            errorCase(f, f.error);
            continue;
        }
        // A damaged file gets both an error case and its measure cases, so tests counts both.
        if (f.damage.any())
            errorCase(f, oneLine(damageText(f)));
        for (const MeasureVerdict& m : f.verdict.measures) {
            ++tests;
            cases += "    <testcase classname=\"" + markupEscaped(junitClassName(f.path)) + "\" name=\"" + markupEscaped(m.row->key) + "\">\n";
            if (!m.pass) {
                ++failures;
                const std::string message = say("{1}: {2}, limit {3}", {tr(m.row->label), valueText(m), limitText(m)});
                std::string body = m.fix;
                // The file's render command follows the measure's fix, after a newline only when a
                // fix text is there.
                if (!f.verdict.renderCommand.empty())
                    body += (body.empty() ? "" : "\n") + say("fix: {1}", {f.verdict.renderCommand});
                cases += "      <failure message=\"" + markupEscaped(message) + "\" type=\"" + markupEscaped(m.row->key) + "\">" +
                         markupEscaped(body) + "</failure>\n";
            }
            // Every measure, passing or not, records its label and value in system-out.
            cases += "      <system-out>" + markupEscaped(say("{1}: {2}", {tr(m.row->label), valueText(m)})) + "</system-out>\n    </testcase>\n";
        }
    }
    // The same counts go on both the testsuites and the single testsuite element.
    const std::string counts = " tests=\"" + std::to_string(tests) + "\" failures=\"" + std::to_string(failures) + "\" errors=\"" +
                               std::to_string(errors) + "\"";
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"kelvane check\"" + counts + ">\n  <testsuite name=\"" +
           markupEscaped(spec.name) + "\"" + counts + ">\n" + cases + "  </testsuite>\n</testsuites>\n";
}

int checkStatus(const std::vector<FileFacts>& files)
{
    // Starts from kExitDone; an unreadable or damaged file contributes kExitUnreadable, and a
    // failing verdict kExitFails only when haveVerdict is set, each folded in with worseStatus. A
    // readable file without a verdict leaves the status as it was.
    int status = kExitDone;
    for (const FileFacts& f : files) {
        if (!f.ok || f.damage.any())
            status = worseStatus(status, kExitUnreadable);
        else if (f.haveVerdict && !f.verdict.pass)
            status = worseStatus(status, kExitFails);
    }
    return status;
}

} // namespace kelvanetool
