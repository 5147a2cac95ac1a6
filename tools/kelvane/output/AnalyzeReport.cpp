#include "output/AnalyzeReport.hpp"
#include "output/Language.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "measure/Measures.hpp"
#include "output/Json.hpp"
#include "output/Text.hpp"
#include "page/PageViews.hpp"
#include "parameters/ParameterTable.hpp"

namespace kelvanetool {

using namespace kelvane;

// What a finding proposes, as the editor would apply it: each parameter it writes, its target and
// unit, with the precision that parameter's knob and proposal call for.
std::string proposalText(const Finding& f, const DiagnosisResult& d)
{
    std::string text;
    for (uint32_t p = 0; p < f.proposalParameterCount; ++p) {
        const uint32_t index = f.proposalParameters[p];
        const ParameterRow& row = kParameterTable[index];
        const char* precision = index == kEss ? "%.0f" : (index == kLow || index == kResHz) ? "%.1f" : "%.2f";
        text += std::string(p > 0 ? ", " : "") + row.symbol + " " + decimal(precision, d.proposed[index]) + " " + row.unit;
    }
    return text;
}

namespace {

nlohmann::json snapshotJson(const AnalysisSnapshot& s)
{
    nlohmann::json j;
    j["seconds"] = s.seconds;
    j["rmsDb"] = s.rmsDb;
    j["loudnessLufs"] = s.loudnessLufs;
    j["peakDb"] = s.peakDb;
    j["crestDb"] = s.crestDb;
    j["correlation"] = s.correlation;
    j["balanceDb"] = s.balanceDb;
    j["bandDb"] = std::vector<float>(s.bandDb, s.bandDb + kBandCount);
    // Bands that no transform bin reaches at the file's rate read the floor; this says which.
    const uint32_t reached = measuredBands(s);
    std::vector<bool> bandReached(kBandCount);
    for (uint32_t b = 0; b < kBandCount; ++b)
        bandReached[b] = (reached >> b & 1u) != 0;
    j["bandReached"] = bandReached;
    j["resonanceHz"] = s.resonanceHz;
    j["resonanceDb"] = s.resonanceDb;
    j["lowShare"] = s.lowShare;
    j["highShare"] = s.highShare;
    j["sampleRate"] = s.sampleRate;
    j["spectrumFrames"] = s.spectrumFrames;
    j["evidence"] = s.evidence;
    return j;
}

} // namespace

std::string statisticsText(const AnalysisSnapshot& snapshot)
{
    char line[180];
    formatStatistics(snapshot, line, sizeof(line));
    std::string text = line;
    // The plug-in's words, in an English run in English; its numbers and units stay as they are.
    const std::string word = "Pico muestra";
    const size_t at = text.find(word);
    if (at != std::string::npos)
        text.replace(at, word.size(), pluginText(word.c_str()));
    return text;
}

std::string damageText(const FileFacts& r)
{
    std::string out;
    if (r.damage.missingFrames != 0)
        out += say("WARNING: the file ends before its header declares: {1} s are missing (it has {2} s of {3} s).",
                   {decimal("%.3f", r.declaredSeconds - r.fileSeconds), decimal("%.3f", r.fileSeconds), decimal("%.3f", r.declaredSeconds)}) +
               "\n";
    if (r.damage.nonFiniteSamples != 0)
        out += say("WARNING: {1} samples are no numbers (NaN or infinity); they are read as silence.",
                   {std::to_string(r.damage.nonFiniteSamples)}) +
               "\n";
    for (const std::string& id : r.damage.damagedChunks)
        out += say("WARNING: the {1} chunk is damaged (cut short or not whole); only what is whole is carried.", {id}) + "\n";
    return out;
}

std::string channelsText(const FileFacts& r)
{
    if (r.channels <= 2)
        return r.channels == 1 ? tr("mono") : tr("stereo");
    return r.layout.source == LayoutSource::DefaultOrder
               ? say("{1} ({2} channels in the usual order: {3})", {layoutName(r.layout), std::to_string(r.channels), speakerNames(r.layout)})
               : say("{1} ({2} channels: {3})", {layoutName(r.layout), std::to_string(r.channels), speakerNames(r.layout)});
}

std::string downmixText(const FileFacts& r)
{
    if (!r.downmixed)
        return "";
    return say("The plug-in's analysis of a stereo downmix of the {1} channels (left = {2}; right = {3}; no LFE): statistics, "
               "bands and diagnosis.",
               {std::to_string(r.channels), downmixFormula(r.layout, true), downmixFormula(r.layout, false)}) +
           "\n" +
           tr("The loudness, the windows and the range are of every channel with BS.1770's weights (surrounds +1.5 dB, LFE left "
              "out); the true peak, of every channel, LFE included.") +
           "\n";
}

void addLayoutJson(nlohmann::json& j, const FileFacts& r)
{
    j["channels"] = r.channels;
    j["channelLayout"] = layoutName(r.layout);
    j["channelMask"] = layoutMask(r.layout);
    nlohmann::json speakers = nlohmann::json::array();
    for (uint32_t c = 0; c < r.layout.channels; ++c)
        speakers.push_back(speakerRow(r.layout.speaker[c]).name);
    j["speakers"] = speakers;
    j["layoutFrom"] = layoutSourceKey(r.layout.source);
    j["downmix"] = r.downmixed ? nlohmann::json{{"left", downmixFormula(r.layout, true)},
                                                {"right", downmixFormula(r.layout, false)},
                                                {"note", tr("the plug-in's analysis of a stereo downmix: snapshot, statistics, findings "
                                                            "and the extended diagnosis; the loudness figures are of every channel")}}
                               : nlohmann::json();
}

std::string dcOffsetText(const Loudness& l)
{
    if (!dcOffsetOverLimit(l))
        return "";
    return say("WARNING: a DC offset of {1} dBFS ({2} % of full scale), over the limit of {3} dBFS: it takes headroom from the "
               "peaks; render --remove-dc takes it out.",
               {decimal("%.1f", *l.dcOffsetDbfs), decimal("%.2f", 100.0 * std::pow(10.0, *l.dcOffsetDbfs / 20.0)),
                decimal("%.0f", kDcOffsetLimitDbfs)}) +
           "\n";
}

nlohmann::json damageJson(const InputDamage& damage, uint32_t sampleRate, double fileSeconds)
{
    nlohmann::json j;
    j["missingFrames"] = damage.missingFrames;
    j["missingSeconds"] = static_cast<double>(damage.missingFrames) / sampleRate;
    j["declaredSeconds"] = fileSeconds + static_cast<double>(damage.missingFrames) / sampleRate;
    j["nonFiniteSamples"] = damage.nonFiniteSamples;
    j["damagedChunks"] = damage.damagedChunks;
    return j;
}

namespace {

// A band level as the text shows it, right-aligned in 7 places: none where no bin reaches the band.
constexpr const char* kNoBinMark = "--";
std::string bandLevelText(float db, uint32_t reached, uint32_t band)
{
    char text[16];
    if ((reached >> band & 1u) == 0)
        std::snprintf(text, sizeof(text), "%7s", kNoBinMark);
    else
        return decimal("%7.1f", db);
    return text;
}

} // namespace

// The reference's status as the editor would show it: none when no reference was asked for.
uint32_t shownStatus(const ReferenceReport& reference)
{
    return reference.requested ? reference.status : kReferenceNone;
}

namespace {

// The time of a point in a file, as m:ss.s (h:mm:ss.s from an hour).
std::string clockText(double seconds)
{
    const long tenths = std::lround(seconds * 10.0);
    char text[32];
    if (tenths >= 36000)
        std::snprintf(text, sizeof(text), "%ld:%02ld:%02ld.%ld", tenths / 36000, tenths / 600 % 60, tenths / 10 % 60, tenths % 10);
    else
        std::snprintf(text, sizeof(text), "%ld:%02ld.%ld", tenths / 600, tenths / 10 % 60, tenths % 10);
    return text;
}

// A loudness target's gain: the plug-in's integrated loudness (LUFS-I of the statistics line)
// over the analysed span brought to the target; the true peak moves by the same gain.
struct TargetGain {
    bool measurable = false; // false when nothing passed the loudness gates
    double gainDb = 0.0;
    std::optional<double> truePeakAfterDbtp;
    bool overCeiling = false; // that true peak above the usual -1 dBTP ceiling
};

TargetGain targetGain(const FileFacts& r, const LoudnessTarget& target)
{
    TargetGain g;
    g.measurable = r.loudness.integratedLufs.has_value();
    if (!g.measurable)
        return g;
    g.gainDb = gainToTarget(*r.loudness.integratedLufs, target.lufs);
    if (r.loudness.truePeakDbtp)
        g.truePeakAfterDbtp = *r.loudness.truePeakDbtp + g.gainDb;
    g.overCeiling = g.truePeakAfterDbtp && *g.truePeakAfterDbtp > kDefaultCeilingDbtp;
    return g;
}

std::string targetText(const FileFacts& r, const LoudnessTarget& target)
{
    const std::string lufs = decimal("%.1f", target.lufs);
    const TargetGain g = targetGain(r, target);
    if (!g.measurable)
        return "\n" + say("Target {1} LUFS: no measurable loudness ({2}).", {lufs, absenceReason(measure(MeasureId::IntegratedLoudness), r.loudness)}) +
               "\n";
    std::string out = "\n";
    if (g.truePeakAfterDbtp)
        out += say("Target {1} LUFS: gain {2} dB over LUFS-I {3}; true peak after the gain {4} dBTP",
                   {lufs, decimal("%+.1f", g.gainDb), decimal("%.1f", *r.loudness.integratedLufs), decimal("%.1f", *g.truePeakAfterDbtp)});
    else
        out += say("Target {1} LUFS: gain {2} dB over LUFS-I {3}", {lufs, decimal("%+.1f", g.gainDb), decimal("%.1f", *r.loudness.integratedLufs)});
    out += "\n";
    if (r.analysedSeconds + 0.05 < r.fileSeconds)
        out += "  " + say("(measured over the first {1} s of {2} s; without --seconds the whole file is measured)",
                          {decimal("%.1f", r.analysedSeconds), decimal("%.1f", r.fileSeconds)}) +
               "\n";
    if (g.overCeiling)
        out += "  " + say("WARNING: over {1} dBTP; use a limiter or a smaller gain.", {decimal("%.0f", kDefaultCeilingDbtp)}) + "\n";
    return out;
}

// The loudest window as the text says it: "-8.0 LUFS (the 0.4 s window ending at 0:03.2)".
std::string windowText(const MeasureRow& row, const WindowPeak& peak, const char* window)
{
    return say("{1} (the {2} window ending at {3})", {measureText(row, peak.lufs), window, clockText(peak.endSeconds)});
}

} // namespace

namespace {

// A time range as m:ss.s–m:ss.s (one point when it is shorter than 0.1 s).
std::string rangeText(const TimeRange& t)
{
    const std::string a = clockText(t.start), b = clockText(t.end);
    return a == b ? a : a + "–" + b;
}

nlohmann::json optionalJson(const std::optional<double>& v)
{
    return v ? nlohmann::json(*v) : nlohmann::json();
}

nlohmann::json finiteJson(double v)
{
    return std::isfinite(v) ? nlohmann::json(v) : nlohmann::json();
}

} // namespace

std::string extendedEvidenceLine(const ExtendedFinding& f)
{
    // Counts are whole numbers; a unit that is a word is said in the run's language (the JSON
    // keeps the key).
    const bool counted = std::string(f.unit) == "runs" || std::string(f.unit) == "count" || std::string(f.unit) == "bits";
    const char* format = counted ? "%.0f" : "%.2f";
    const std::string unit = std::string(f.unit) == "runs"    ? std::string(tr(N_("runs")))
                             : std::string(f.unit) == "count" ? std::string(tr(N_("dropouts"))) // the one count
                                                              : std::string(f.unit);
    if (!std::isfinite(f.value)) // a finding with no figure (identical channels, say)
        return say("threshold {1} {2}, confidence {3} ({4})",
                   {decimal(format, f.threshold), unit, confidenceWord(f.confidence), decimal("%.2f", f.confidence)});
    return say("{1} {2}, threshold {3} {2}, confidence {4} ({5})",
               {decimal(format, f.value), unit, decimal(format, f.threshold), confidenceWord(f.confidence), decimal("%.2f", f.confidence)});
}

std::string extendedTimesLine(const ExtendedFinding& f)
{
    if (f.times.empty())
        return "";
    std::string ranges;
    const size_t shown = std::min<size_t>(f.times.size(), 6);
    for (size_t i = 0; i < shown; ++i)
        ranges += (i > 0 ? ", " : "") + rangeText(f.times[i]);
    const uint64_t rest = f.times.size() - shown;
    return rest > 0 ? say("at {1} and {2} more", {ranges, std::to_string(rest)}) : say("at {1}", {ranges});
}

std::string monoLossLine(const ExtendedMeasures& m)
{
    if (!m.spectrum || m.channels < 2 || std::isnan(m.samplePeakDbfs)) // digital silence has nothing to lose
        return "";
    std::string regions;
    for (uint32_t g = 0; g < kStereoRegions; ++g)
        regions += std::string(g > 0 ? ", " : "") + decimal("%.0f", kStereoRegionHz[g].lowHz) + "–" + decimal("%.0f", kStereoRegionHz[g].highHz) +
                   " Hz " + (std::isfinite(m.monoLossDb[g]) ? decimal("%.1f", m.monoLossDb[g]) : std::string("-")) + " dB";
    return say("Loss when summed to mono, by region: {1}", {regions});
}

std::string extendedText(const FileFacts& r)
{
    if (!r.haveExtended)
        return "";
    std::string out = "\n" + std::string(extendedText("section")) + ":\n";
    if (!r.extended.spectrum)
        out += "  " + std::string(extendedText("noSpectrum")) + "\n";
    if (r.extendedFindings.empty())
        out += "  " + std::string(extendedText("nothing")) + "\n";
    for (const ExtendedFinding& f : r.extendedFindings) {
        out += "  [" + std::string(kindKey(f.kind)) + "] " + f.message + "\n";
        out += "      " + extendedEvidenceLine(f) + "\n";
        const std::string times = extendedTimesLine(f);
        if (!times.empty())
            out += "      " + times + "\n";
        const std::string action = actionLine(f, r.path);
        if (!action.empty())
            out += "      " + std::string(extendedText("action")) + ": " + action + "\n";
    }
    const std::string loss = monoLossLine(r.extended);
    if (!loss.empty())
        out += "  " + loss + "\n";
    return out;
}

nlohmann::json extendedFindingJson(const ExtendedFinding& f, const std::string& path)
{
    nlohmann::json j;
    j["kind"] = kindKey(f.kind);
    if (f.hz)
        j["hz"] = *f.hz;
    if (f.hzLow)
        j["hzLow"] = *f.hzLow;
    if (f.hzHigh)
        j["hzHigh"] = *f.hzHigh;
    if (!f.times.empty()) {
        nlohmann::json times = nlohmann::json::array();
        for (const TimeRange& t : f.times)
            times.push_back({t.start, t.end});
        j["times"] = times;
        j["count"] = f.eventCount;
    }
    j["value"] = finiteJson(f.value);
    j["threshold"] = f.threshold;
    j["unit"] = f.unit;
    j["confidence"] = f.confidence;
    const std::string action = actionLine(f, path);
    j["action"] = action.empty() ? nlohmann::json() : nlohmann::json(action);
    j["message"] = f.message;
    return j;
}

nlohmann::json extendedMeasuresJson(const FileFacts& r)
{
    const ExtendedMeasures& m = r.extended;
    nlohmann::json j;
    j["spectrum"] = m.spectrum;
    j["fftSize"] = m.fftSize;
    nlohmann::json tonal;
    for (uint32_t t = 0; t < kTonalRegions; ++t)
        tonal[kTonalRegion[t].key] = finiteJson(tonalLevelDb(m, t));
    j["tonalDb"] = tonal;
    const DynamicsMeasures& d = r.dynamics;
    j["dynamics"] = {{"peakToLoudnessDb", optionalJson(d.peakToLoudnessDb)},
                     {"shortTermPeakToLoudnessDb", optionalJson(d.shortTermPeakToLoudnessDb)},
                     {"loudnessRangeLu", optionalJson(d.loudnessRangeLu)},
                     {"momentarySpreadLu", optionalJson(d.momentarySpreadLu)},
                     {"shareNearPeak", d.shareNearPeak},
                     {"truePeakDbtp", optionalJson(d.truePeakDbtp)},
                     {"oversCount", d.oversCount}};
    nlohmann::json stereo = nlohmann::json::array();
    for (uint32_t g = 0; g < kStereoRegions; ++g)
        stereo.push_back({{"hzLow", kStereoRegionHz[g].lowHz},
                          {"hzHigh", kStereoRegionHz[g].highHz},
                          {"sideOverMidDb", finiteJson(m.sideOverMidDb[g])},
                          {"leftOverRightDb", finiteJson(m.leftOverRightDb[g])},
                          {"correlation", finiteJson(m.correlation[g])},
                          {"monoLossDb", finiteJson(m.monoLossDb[g])}});
    j["stereo"] = {{"regions", stereo},
                   {"sideOverMidDb", finiteJson(m.sideOverMidAllDb)},
                   {"leftOverRightDb", finiteJson(m.leftOverRightAllDb)},
                   {"correlation", finiteJson(m.correlationAll)},
                   {"identicalChannels", m.identicalChannels}};
    j["sibilance"] = {{"medianDb", finiteJson(m.sibilanceMedianDb)},
                      {"p90Db", finiteJson(m.sibilanceP90Db)},
                      {"p98Db", finiteJson(m.sibilanceP98Db)},
                      {"bursts", m.sibilantBursts.count},
                      {"activeMinutes", m.activeMinutes}};
    j["samplePeakDbfs"] = finiteJson(m.samplePeakDbfs);
    j["dcDbfs"] = {finiteJson(m.dcDbfs[0]), finiteJson(m.dcDbfs[1])};
    j["clipRuns"] = m.clipRuns.count;
    j["headSilenceSeconds"] = m.headSilenceSeconds;
    j["tailSilenceSeconds"] = m.tailSilenceSeconds;
    j["dropouts"] = m.dropouts.count;
    j["effectiveBits"] = m.effectiveBits > 0 ? nlohmann::json(m.effectiveBits) : nlohmann::json();
    j["hum"] = {{"hz50Db", m.hum50Db}, {"hz60Db", m.hum60Db}};
    j["cutoffHz"] = m.cutoffHz > 0 ? nlohmann::json(m.cutoffHz) : nlohmann::json();
    // The long-term spectrum on the grid and its prominence (1/24 octave from 20 Hz).
    std::vector<double> centres, levels, prominence, persistence;
    for (uint32_t b = 0; b < m.gridBandsInUse; ++b) {
        centres.push_back(std::round(gridCentreHz(b) * 100.0) / 100.0);
        levels.push_back(std::round(m.levelDb[b] * 100.0) / 100.0);
        prominence.push_back(std::isfinite(m.prominenceDb[b]) ? std::round(m.prominenceDb[b] * 100.0) / 100.0 : 0.0);
        persistence.push_back(std::round(m.persistence[b] * 100.0) / 100.0);
    }
    j["grid"] = {{"hz", centres}, {"levelDb", levels}, {"prominenceDb", prominence}, {"persistence", persistence}};
    return j;
}

std::string reportText(const FileFacts& r, const ReferenceReport& reference, const LoudnessTarget& target)
{
    std::string out = "== " + r.path + "\n";
    if (!r.ok)
        return out + say("error: {1}", {r.error}) + "\n";
    out += r.formatName + ", " + std::to_string(r.sampleRate) + " Hz, " + channelsText(r) + ", " +
           decimal("%.1f", r.fileSeconds) + " s\n";
    out += downmixText(r);
    out += damageText(r);
    out += statisticsText(r.snapshot);
    out += std::string("\n\n") + tr("Bands (dB per spectrum frame):") + "\n";
    const uint32_t reached = measuredBands(r.snapshot);
    for (uint32_t b = 0; b < kBandCount; ++b)
        out += "  " + decimal("%8.1f", bandCentreHz(r.snapshot.sampleRate, b)) + " Hz  " +
               bandLevelText(r.snapshot.bandDb[b], reached, b) + "\n";
    if (reached != (1ull << kBandCount) - 1)
        out += "  (" + say("{1}: no frequency of the transform falls in the band at {2} Hz", {kNoBinMark, std::to_string(r.sampleRate)}) + ")\n";
    out += "\n" + say("The plug-in's diagnosis (context {1}):", {pluginText(kProgramNames[r.role])}) + "\n";
    for (uint32_t i = 0; i < r.diagnosis.count; ++i) {
        const Finding& f = r.diagnosis.findings[i];
        out += "  [" + std::string(pluginText(findingTag(f))) + "] " + pluginText(f.title) + ": " + pluginText(f.message) + "\n";
        const std::string proposal = f.actionable ? proposalText(f, r.diagnosis) : "";
        if (!proposal.empty())
            out += "      " + (f.confidence >= kConfidenceHigh ? say("proposal: {1} (preselected)", {proposal}) : say("proposal: {1}", {proposal})) + "\n";
    }
    out += extendedText(r);
    if (reference.requested) {
        out += "\n" + say("Reference: {1}", {reference.path}) + "\n  " +
               pluginText(referenceLineText(shownStatus(reference), reference.snapshot, r.snapshot)) + "\n";
        if (!reference.error.empty())
            out += "  (" + reference.error + ")\n";
        if (referenceCurveShown(shownStatus(reference), reference.snapshot, r.snapshot)) {
            const float offset = referenceOffsetDb(r.snapshot, reference.snapshot);
            const uint32_t referenceReached = measuredBands(reference.snapshot);
            out += std::string("  ") + tr("band         mix      reference at equal RMS") + "\n";
            for (uint32_t b = 0; b < kBandCount; ++b)
                out += "  " + decimal("%8.1f", bandCentreHz(r.snapshot.sampleRate, b)) + " Hz  " +
                       bandLevelText(r.snapshot.bandDb[b], reached, b) + "  " +
                       bandLevelText(reference.snapshot.bandDb[b] + offset, referenceReached, b) + "\n";
        }
    }
    const Loudness& l = r.loudness;
    const MeasureRow& peak = measure(MeasureId::TruePeak);
    const MeasureRow& range = measure(MeasureId::LoudnessRange);
    const MeasureRow& dc = measure(MeasureId::DcOffset);
    out += "\n" + say("Extra measures (kelvane's meter, the plug-in does not show them): {1} {2}, {3} {4}, {5} {6}",
                      {tr(peak.label), measureText(peak, l), tr(range.label), measureText(range, l), tr(dc.label), measureText(dc, l)}) +
           "\n";
    out += dcOffsetText(l);
    if (l.maxMomentary)
        out += "  " + std::string(tr(measure(MeasureId::MaxMomentary).label)) + " " +
               windowText(measure(MeasureId::MaxMomentary), *l.maxMomentary, "0.4 s") + "\n";
    if (l.maxShortTerm)
        out += "  " + std::string(tr(measure(MeasureId::MaxShortTerm).label)) + " " +
               windowText(measure(MeasureId::MaxShortTerm), *l.maxShortTerm, "3 s") + "\n";
    if (target.set)
        out += targetText(r, target);
    return out;
}

nlohmann::json reportJson(const FileFacts& r, const ReferenceReport& reference, const LoudnessTarget& target)
{
    nlohmann::json j;
    j["file"] = r.path;
    if (!r.ok) {
        j["error"] = r.error;
        return j;
    }
    j["format"] = r.formatName;
    j["sampleRate"] = r.sampleRate;
    addLayoutJson(j, r);
    j["fileSeconds"] = r.fileSeconds;
    j["damage"] = r.damage.any() ? damageJson(r.damage, r.sampleRate, r.fileSeconds) : nlohmann::json();
    j["context"] = kRoleNames[r.role];
    j["snapshot"] = snapshotJson(r.snapshot);
    j["statistics"] = statisticsText(r.snapshot);
    nlohmann::json findings = nlohmann::json::array();
    for (uint32_t i = 0; i < r.diagnosis.count; ++i) {
        const Finding& f = r.diagnosis.findings[i];
        nlohmann::json jf;
        jf["title"] = pluginText(f.title);
        jf["message"] = pluginText(f.message);
        jf["tag"] = findingTag(f);
        jf["confidence"] = f.confidence;
        jf["markerHz"] = f.markerHz;
        jf["actionable"] = f.actionable;
        jf["preselected"] = f.actionable && f.confidence >= kConfidenceHigh;
        findings.push_back(jf);
    }
    j["findings"] = findings;
    if (r.haveExtended) {
        nlohmann::json extended = nlohmann::json::array();
        for (const ExtendedFinding& f : r.extendedFindings)
            extended.push_back(extendedFindingJson(f, r.path));
        j["extendedFindings"] = extended;
        j["extendedMeasures"] = extendedMeasuresJson(r);
    }
    j["hasEvidence"] = r.diagnosis.hasEvidence;
    nlohmann::json proposed;
    for (uint32_t i = 0; i < kInputParameterCount; ++i)
        proposed[kParameterTable[i].symbol] = r.diagnosis.proposed[i];
    j["proposed"] = proposed;
    if (reference.requested) {
        nlohmann::json jr;
        jr["file"] = reference.path;
        jr["status"] = reference.status;
        jr["text"] = pluginText(referenceLineText(shownStatus(reference), reference.snapshot, r.snapshot));
        jr["snapshot"] = snapshotJson(reference.snapshot);
        if (!reference.error.empty())
            jr["error"] = reference.error;
        if (referenceCurveShown(shownStatus(reference), reference.snapshot, r.snapshot)) {
            std::vector<float> shifted(kBandCount);
            for (uint32_t b = 0; b < kBandCount; ++b)
                shifted[b] = reference.snapshot.bandDb[b] + referenceOffsetDb(r.snapshot, reference.snapshot);
            jr["bandDbAtEqualRms"] = shifted;
        }
        j["reference"] = jr;
    } else {
        j["reference"] = nullptr;
    }
    const Loudness& l = r.loudness;
    auto windowEnd = [](const std::optional<WindowPeak>& w) { return w ? nlohmann::json(w->endSeconds) : nlohmann::json(); };
    j["extra"] = {{"source", "kelvane"},
                  {"truePeakDbtp", orNull(l.truePeakDbtp)},
                  {"loudnessRangeLu", orNull(l.loudnessRangeLu)},
                  {"maxMomentaryLufs", orNull(measure(MeasureId::MaxMomentary).read(l))},
                  {"maxMomentaryEndSeconds", windowEnd(l.maxMomentary)},
                  {"maxShortTermLufs", orNull(measure(MeasureId::MaxShortTerm).read(l))},
                  {"maxShortTermEndSeconds", windowEnd(l.maxShortTerm)},
                  {"dcOffsetDbfs", orNull(l.dcOffsetDbfs)},
                  {"dcOffsetOverLimit", dcOffsetOverLimit(l)}};
    j["analysedSeconds"] = r.analysedSeconds;
    if (target.set) {
        const TargetGain g = targetGain(r, target);
        nlohmann::json jt;
        jt["lufs"] = target.lufs;
        jt["measuredLufs"] = orNull(r.loudness.integratedLufs);
        jt["gainDb"] = g.measurable ? nlohmann::json(g.gainDb) : nlohmann::json();
        jt["truePeakAfterDbtp"] = orNull(g.truePeakAfterDbtp);
        jt["overMinus1Dbtp"] = g.overCeiling;
        j["target"] = jt;
    }
    return j;
}

} // namespace kelvanetool
