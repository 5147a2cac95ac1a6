/*
 * Builds the whole report page as one string. htmlReport writes the head, with inline styles and a
 * content security policy, then a line naming the tool, the file count and any standard, a summary
 * table when there are several files, and one section per file. Each section is numbered from 1,
 * and that number ties together the summary's links, the section's id and the id prefixes handed
 * to chartSvg for its two charts. Text that comes from files, paths, findings and commands is
 * passed through markupEscaped before it is inserted, and labels are translated with tr, say or
 * pluginText.
 */
#include "output/HtmlReport.hpp"
#include "output/Language.hpp"
#include "output/AnalyzeReport.hpp"

#include <cmath>
#include <cstdio>
#include <iterator>

#include "output/Text.hpp"
#include "output/CheckReport.hpp"
#include "KelvaneVersion.hpp"
#include "output/Plot.hpp"
#include "output/SvgCanvas.hpp"
#include "page/PageViews.hpp"
#include "parameters/ParameterTable.hpp"

namespace kelvanetool {

using namespace kelvane;

namespace {

// One verdict cell, by precedence: a file that could not be read shows ERROR, then a damaged file
// shows DAMAGED even if it has a verdict, then a file without a verdict (no standard given) shows
// a dash, and only then PASS or FAIL.
std::string verdictCell(const FileFacts& f)
{
    if (!f.ok)
        return std::string("<td class=\"error\">") + tr("ERROR") + "</td>";
    if (f.damage.any())
        return std::string("<td class=\"error\">") + tr("DAMAGED") + "</td>";
    if (!f.haveVerdict)
        return "<td>-</td>";
    return f.verdict.pass ? std::string("<td class=\"pass\">") + tr("PASS") + "</td>" : std::string("<td class=\"fail\">") + tr("FAIL") + "</td>";
}

// The measures of the summary table, a column each.
constexpr MeasureId kSummaryMeasures[] = {MeasureId::IntegratedLoudness, MeasureId::TruePeak, MeasureId::LoudnessRange,
                                          MeasureId::MaxShortTerm};
// The measures of a file's own table, in this order.
constexpr MeasureId kFileMeasures[] = {MeasureId::IntegratedLoudness, MeasureId::TruePeak,    MeasureId::LoudnessRange,
                                       MeasureId::MaxMomentary,       MeasureId::MaxShortTerm, MeasureId::SamplePeak,
                                       MeasureId::DcOffset};

std::string measureCell(const FileFacts& f, MeasureId id)
{
    // A measured value is formatted by measureNumber; an absent one shows the reason absenceReason
    // gives for it, escaped, so the column never holds an empty cell.
    const MeasureRow& row = measure(id);
    const std::optional<double> value = row.read(f.loudness);
    return "<td class=\"number\">" + (value ? measureNumber(row, value) : markupEscaped(absenceReason(row, f.loudness))) + "</td>";
}

std::string summaryTable(const std::vector<FileFacts>& files)
{
    // The columns are the file, the duration, one per entry of kSummaryMeasures with its unit in
    // brackets, and the verdict.
    std::string out = std::string("<h2>") + tr("Summary") + "</h2>\n<table class=\"summary\">\n<tr><th>" + tr("file") + "</th><th>" +
                      tr("duration") + "</th>";
    for (const MeasureId id : kSummaryMeasures)
        out += "<th>" + markupEscaped(tr(measure(id).label)) + " (" + measure(id).unit + ")</th>";
    out += std::string("<th>") + tr("verdict") + "</th></tr>\n";
    for (size_t i = 0; i < files.size(); ++i) {
        const FileFacts& f = files[i];
        // The link target "#file-N" uses i + 1 because htmlReport numbers the sections from 1, as
        // the id set in fileSection.
        out += "<tr><td><a href=\"#file-" + std::to_string(i + 1) + "\">" + markupEscaped(fileName(f.path)) + "</a></td>";
        if (!f.ok) {
            // An unreadable file has no duration or measures: its error spans the duration column
            // plus every summary measure (1 + 4 = 5 columns), so the verdict cell still lands
            // under its heading.
            out += "<td colspan=\"" + std::to_string(1 + std::size(kSummaryMeasures)) + "\">" + markupEscaped(f.error) + "</td>" +
                   verdictCell(f) + "</tr>\n";
            continue;
        }
        out += "<td class=\"number\">" + decimal("%.1f s", f.fileSeconds) + "</td>";
        for (const MeasureId id : kSummaryMeasures)
            out += measureCell(f, id);
        out += verdictCell(f) + "</tr>\n";
    }
    return out + "</table>\n";
}

// The tool's own diagnosis, apart from the plug-in's: each finding with its evidence (how much
// against which threshold, how sure, where in time) and the render line that tries its remedy.
// Those with a frequency or times are marked on the charts below in the findings' colour.
std::string extendedSection(const FileFacts& f)
{
    // Without the extended diagnosis the section is left out entirely, heading included.
    if (!f.haveExtended)
        return "";
    std::string out = "<h3>" + markupEscaped(extendedText("section")) + "</h3>\n";
    if (!f.extended.spectrum)
        out += "<p class=\"evidence\">" + markupEscaped(extendedText("noSpectrum")) + "</p>\n";
    // The list is opened only when there are findings, and closed by the matching test after the
    // loop; with none, a sentence says so instead.
    if (f.extendedFindings.empty())
        out += "<p>" + markupEscaped(extendedText("nothing")) + "</p>\n";
    else
        out += "<ul class=\"extended\">\n";
    for (const ExtendedFinding& finding : f.extendedFindings) {
        // The same condition the charts use to draw a finding (a single frequency, a complete low
        // and high range, or times), so the square appears exactly for findings that have a mark
        // on the spectrum or loudness chart.
        const bool marked = finding.hz || (finding.hzLow && finding.hzHigh) || !finding.times.empty();
        out += "<li data-kind=\"" + std::string(kindKey(finding.kind)) + "\">" + (marked ? "<span class=\"mark\">&#9632;</span> " : "") +
               "<span class=\"tag\">[" + kindKey(finding.kind) + "]</span> " + markupEscaped(finding.message) +
               "<br><span class=\"evidence\">" + markupEscaped(extendedEvidenceLine(finding)) + "</span>";
        const std::string times = extendedTimesLine(finding);
        if (!times.empty())
            out += "<br><span class=\"evidence\">" + markupEscaped(times) + "</span>";
        const std::string action = actionLine(finding, f.path);
        if (!action.empty())
            out += "<br><span class=\"proposal\">" + markupEscaped(extendedText("action")) + ":</span> <code>" + markupEscaped(action) + "</code>";
        out += "</li>\n";
    }
    if (!f.extendedFindings.empty())
        out += "</ul>\n";
    // The mono loss line comes after the findings and is shown only when monoLossLine returns
    // text.
    const std::string loss = monoLossLine(f.extended);
    if (!loss.empty())
        out += "<p class=\"evidence\">" + markupEscaped(loss) + "</p>\n";
    return out;
}

std::string fileSection(const FileFacts& f, size_t index, const ReferenceReport& reference, const DeliveryStandard* spec)
{
    std::string out = "<section id=\"file-" + std::to_string(index) + "\">\n<h2>" + markupEscaped(fileName(f.path)) + "</h2>\n";
    out += "<p class=\"path\">" + markupEscaped(f.path) + "</p>\n";
    // An unreadable file gets only its name, path and error, and its section is closed here.
    if (!f.ok)
        return out + "<p class=\"error\">" + markupEscaped(say("Could not be read: {1}", {f.error})) + "</p>\n</section>\n";
    const std::string damage = damageText(f);
    if (!damage.empty())
        out += "<p class=\"error damage\">" + markupEscaped(say("DAMAGED FILE: {1}", {damage})) + "</p>\n";
    const std::string offset = dcOffsetText(f.loudness);
    if (!offset.empty())
        out += "<p class=\"warning\">" + markupEscaped(offset) + "</p>\n";
    const std::string statistics = statisticsText(f.snapshot);
    // The plug-in's statistics line stands in numbers for what silence does not have (a loudness
    // floor, a correlation of 1): the page says what the file is instead.
    const std::string shown = f.loudness.silent ? std::string(tr("no signal: digital silence")) : statistics;
    // Two channels are always labelled stereo; any other count is described by channelsText.
    const std::string channels = f.channels == 2 ? std::string(tr("stereo")) : channelsText(f);
    out += "<p>" + markupEscaped(f.formatName) + ", " + std::to_string(f.sampleRate) + " Hz, " + markupEscaped(channels) + ", " +
           decimal("%.1f s", f.fileSeconds) + "</p>\n";
    if (f.downmixed)
        out += "<p class=\"note\">" + markupEscaped(downmixText(f)) + "</p>\n";
    out += "<p class=\"statistics\">" + markupEscaped(shown) + "</p>\n";

    out += std::string("<table class=\"numbers\">\n<tr><th>") + tr("measure") + "</th><th>" + tr("value") + "</th></tr>\n";
    for (const MeasureId id : kFileMeasures) {
        const MeasureRow& row = measure(id);
        out += "<tr><td>" + markupEscaped(tr(row.label)) + "</td><td class=\"number\">" + markupEscaped(measureText(row, f.loudness)) +
               "</td></tr>\n";
    }
    // Silence is tested first, so a silent mono file shows "no signal" rather than "mono"; only a
    // readable stereo-or-wider file with signal shows its correlation to two decimals.
    out += std::string("<tr><td>") + tr("correlation") + "</td><td class=\"number\">" +
           (f.loudness.silent || f.channels == 1 ? std::string(f.loudness.silent ? tr("no signal") : tr("mono")) : decimal("%.2f", f.snapshot.correlation)) +
           "</td></tr>\n</table>\n";

    if (f.haveVerdict) {
        const DeliveryVerdict& v = f.verdict;
        out += "<h3>" + markupEscaped(tr(v.spec.title)) + ": " +
               (v.pass ? std::string("<span class=\"pass\">") + tr("PASS") + "</span>" : std::string("<span class=\"fail\">") + tr("FAIL") + "</span>") +
               "</h3>\n<table class=\"verdict\">\n<tr><th>" + tr("measure") + "</th><th>" + tr("value") + "</th><th>" + tr("limit") + "</th><th>" +
               tr("result") + "</th><th>" + tr("to pass") + "</th></tr>\n";
        // A measure without a value shows its reason in the value column; the limit and the "to
        // pass" advice come from limitText and the verdict's fix text.
        for (const MeasureVerdict& m : v.measures)
            out += "<tr><td>" + markupEscaped(tr(m.row->label)) + "</td><td class=\"number\">" + markupEscaped(m.value ? measureText(*m.row, m.value) : m.reason) +
                   "</td><td>" + markupEscaped(limitText(m)) + "</td>" + (m.pass ? std::string("<td class=\"pass\">") + tr("PASS") + "</td>" : std::string("<td class=\"fail\">") + tr("FAIL") + "</td>") +
                   "<td>" + markupEscaped(m.fix) + "</td></tr>\n";
        out += "</table>\n";
        // The command is escaped and wrapped in code before say inserts it, and the result is not
        // escaped again, so the code element survives; the refusal reason is shown only when there
        // is no command and the file fails.
        if (!v.renderCommand.empty())
            out += "<p>" + say("Fix: {1}", {"<code>" + markupEscaped(v.renderCommand) + "</code>"}) + "</p>\n";
        else if (!v.pass && !v.renderRefused.empty())
            out += "<p>" + markupEscaped(say("No fix from kelvane: {1}", {v.renderRefused})) + "</p>\n";
        // Two rows: the services as headings, then each one's gain with its sign, as in +2.3 dB or
        // -1.0 dB.
        if (!v.streaming.empty()) {
            out += std::string("<p>") + tr("The services' normalisation (the gain each would apply):") + "</p>\n<table class=\"streaming\">\n<tr>";
            for (const StreamingGain& s : v.streaming)
                out += "<th>" + markupEscaped(s.service) + "</th>";
            out += "</tr>\n<tr>";
            for (const StreamingGain& s : v.streaming)
                out += "<td class=\"number\">" + decimal("%+.1f dB", s.gainDb) + "</td>";
            out += "</tr>\n</table>\n";
        }
    }

    // The context name is the plug-in's text for the file's role, used as an index into
    // kProgramNames.
    out += "<h3>" + markupEscaped(say("The plug-in's diagnosis (context {1})", {pluginText(kProgramNames[f.role])})) + "</h3>\n<ul class=\"findings\">\n";
    for (uint32_t i = 0; i < f.diagnosis.count; ++i) {
        const Finding& finding = f.diagnosis.findings[i];
        out += "<li><span class=\"tag\">[" + std::string(pluginText(findingTag(finding))) + "]</span> <b>" + markupEscaped(pluginText(finding.title)) + "</b>: " +
               markupEscaped(pluginText(finding.message));
        // Only actionable findings are asked for a proposal; an empty proposal adds no line.
        const std::string proposal = finding.actionable ? proposalText(finding, f.diagnosis) : "";
        if (!proposal.empty())
            out += "<br><span class=\"proposal\">" + markupEscaped(say("proposal: {1}", {proposal})) + "</span>";
        out += "</li>\n";
    }
    out += "</ul>\n";
    out += extendedSection(f);

    out += std::string("<h3>") + tr("Spectrum") + "</h3>\n";
    // The reference line appears only when a reference was asked for, with its status and how it
    // compares with this file's spectrum.
    if (reference.requested)
        out += "<p>" + markupEscaped(say("Reference: {1}", {reference.path})) + " &mdash; " +
               markupEscaped(pluginText(referenceLineText(shownStatus(reference), reference.snapshot, f.snapshot))) + "</p>\n";
    // The prefix makes each chart's ids unique within the page, for example "file-2-spectrum-" and
    // "file-2-loudness-" for the second file.
    const std::string id = "file-" + std::to_string(index);
    out += chartSvg(spectrumChart(f, reference), id + "-spectrum-", false);
    out += std::string("<h3>") + tr("Loudness over time") + "</h3>\n";
    out += chartSvg(loudnessChart(f, spec), id + "-loudness-", false);
    return out + "</section>\n";
}

} // namespace

std::string htmlReport(const std::vector<FileFacts>& files, const ReferenceReport& reference, const DeliveryStandard* spec)
{
    // The lang attribute follows the run's language; the policy blocks scripts and all fetching,
    // allowing only data images and inline styles, so the page works offline as one file.
    std::string out =
        "<!DOCTYPE html>\n<html lang=\"" + std::string(currentLanguage() == Language::English ? "en" : "es") +
        "\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; img-src data:; style-src 'unsafe-inline'\">\n"
        "<title>" + tr("KELVANE report") + "</title>\n<style>\n"
        "body { background: #0f1119; color: #ebecf4; font-family: 'DejaVu Sans', Verdana, sans-serif; margin: 24px; }\n"
        "h1, h2, h3 { font-weight: normal; } h2 { border-bottom: 1px solid #35394b; padding-bottom: 4px; }\n"
        "table { border-collapse: collapse; margin: 8px 0 16px; } th, td { padding: 4px 10px; border: 1px solid #35394b; }\n"
        "th { color: #989fb5; text-align: left; } td.number { text-align: right; font-variant-numeric: tabular-nums; }\n"
        ".pass { color: #6fd08c; } .fail { color: #ee4d4d; font-weight: bold; } .error { color: #ee4d4d; }\n"
        ".warning { color: #f0c060; white-space: pre-line; } .damage { white-space: pre-line; font-weight: bold; } .path, .statistics { color: #989fb5; }\n"
        ".tag { color: #b294ff; } .proposal, .evidence { color: #989fb5; } a { color: #b294ff; } .mark { color: #ff8c28; }\n"
        "ul.extended li { margin-bottom: 6px; }\n"
        "svg { display: block; max-width: 100%; height: auto; margin: 8px 0 16px; }\n"
        "code { background: #191d29; padding: 2px 4px; }\n"
        "</style>\n</head>\n<body>\n<h1>" + tr("KELVANE report") + "</h1>\n";
    const std::string count = std::to_string(files.size());
    const std::string title = spec != nullptr ? markupEscaped(tr(spec->title)) : "";
    // Singular, plural, with standard and without are four separate catalogue texts, so each
    // language can phrase them its own way; for example 3 files against a standard give "3 files,
    // checked against" followed by its title.
    out += "<p>kelvane " + std::string(KELVANE_VERSION_TEXT) + " &mdash; " +
           (spec == nullptr ? (files.size() == 1 ? say("{1} file", {count}) : say("{1} files", {count}))
                            : (files.size() == 1 ? say("{1} file, checked against {2}", {count, title})
                                                 : say("{1} files, checked against {2}", {count, title}))) +
           "</p>\n";
    if (spec != nullptr)
        out += "<p class=\"path\">" + markupEscaped(tr(spec->title)) + ": " + markupEscaped(tr(spec->source)) + "</p>\n";
    // A single file goes straight to its section; with no files the page holds only the header
    // line.
    if (files.size() > 1)
        out += summaryTable(files);
    for (size_t i = 0; i < files.size(); ++i)
        out += fileSection(files[i], i + 1, reference, spec);
    return out + "</body>\n</html>\n";
}

} // namespace kelvanetool
