#include "output/RenderReport.hpp"

#include <algorithm>
#include <cmath>

#include "measure/Measures.hpp"
#include "output/AnalyzeReport.hpp"
#include "output/Json.hpp"
#include "output/Text.hpp"
#include "parameters/ParameterTable.hpp"

namespace kelvanetool {

using namespace kelvane;

std::string renderSummaryLine(const RenderResult& r)
{
    const Loudness& m = r.measured;
    std::string line = r.output + ": " + r.written.formatName + (r.written.dithered ? " (TPDF dither)" : "") + "; peak " +
                       measureText(measure(MeasureId::SamplePeak), m) + ", true peak " + measureText(measure(MeasureId::TruePeak), m) +
                       ", " + (m.integratedLufs ? decimal("%.1f", *m.integratedLufs) + " LUFS-I"
                                                : "LUFS-I " + absenceReason(measure(MeasureId::IntegratedLoudness), m)) +
                       ", " + std::to_string(r.written.clipped) + " clipped samples";
    if (r.target.set) {
        line += "; to " + decimal("%.1f", r.target.lufs) + " LUFS with a gain of " + decimal("%+.2f", r.target.gainDb) + " dB";
        if (r.target.limited)
            line += ", the limiter at " + decimal("%.1f", r.target.ceilingDbtp) + " dBTP on " +
                    decimal("%.2f", 100.0 * static_cast<double>(r.target.limitedFrames) / std::max(1.0, r.seconds * r.sampleRate)) +
                    " % of the frames, at most " + decimal("%.2f", r.target.largestReductionDb) + " dB";
        else
            line += ", no limiting needed";
    }
    return line;
}

std::vector<std::string> renderWarnings(const RenderResult& r)
{
    std::vector<std::string> warnings;
    if (r.written.clipped != 0)
        warnings.push_back(r.output + ": " + std::to_string(r.written.clipped) + " samples clipped at full scale, the largest " +
                           decimal("%.2f", 20.0 * std::log10(r.written.largestClipped)) +
                           " dB over it; --format float keeps them");
    if (r.damage.missingFrames != 0)
        warnings.push_back(r.input + ": the file ends " + decimal("%.3f", r.declaredSeconds - r.seconds) +
                           " s before its header says (" + decimal("%.3f", r.seconds) + " s of " + decimal("%.3f", r.declaredSeconds) +
                           " s); rendered what is there");
    if (r.damage.nonFiniteSamples != 0)
        warnings.push_back(r.input + ": " + std::to_string(r.damage.nonFiniteSamples) +
                           " samples are no numbers (NaN or infinity); rendered as silence");
    if (r.target.set && r.target.limited && dcOffsetOverLimit(r.measured))
        warnings.push_back(r.output + ": a DC offset of " + decimal("%.1f", *r.measured.dcOffsetDbfs) +
                           " dBFS takes up the headroom the limiter works in; --remove-dc takes it out");
    if (!r.damage.damagedChunks.empty()) {
        std::string ids;
        for (const std::string& id : r.damage.damagedChunks)
            ids += (ids.empty() ? "" : ", ") + id;
        warnings.push_back(r.input + ": its " + ids + " chunk is damaged (cut short, or not whole); carried only as far as it is whole");
    }
    if (r.target.overCeilingDb >= 0.005 && r.measured.truePeakDbtp)
        warnings.push_back(r.output + ": true peak " + decimal("%.2f", *r.measured.truePeakDbtp) + " dBTP as written, " +
                           decimal("%.2f", r.target.overCeilingDb) + " dB over the " + decimal("%.1f", r.target.ceilingDbtp) +
                           " dBTP ceiling");
    if (!r.target.reached)
        warnings.push_back(r.output + ": reached " + measureText(measure(MeasureId::IntegratedLoudness), r.measured) + ", not the target " +
                           decimal("%.1f", r.target.lufs) + " LUFS: the " + decimal("%.1f", r.target.ceilingDbtp) +
                           " dBTP ceiling holds the level down (the limiter takes up to " +
                           decimal("%.1f", r.target.largestReductionDb) + " dB)");
    if (!r.written.leftOut.empty()) {
        std::string ids;
        for (const std::string& id : r.written.leftOut)
            ids += (ids.empty() ? "" : ", ") + id;
        warnings.push_back(r.output + ": " + r.written.formatName + " cannot hold the input's " + ids + "; left out");
    }
    return warnings;
}

nlohmann::json renderJson(const RenderResult& r)
{
    nlohmann::json j;
    j["input"] = r.input;
    j["output"] = r.output;
    j["format"] = r.written.formatName;
    j["dithered"] = r.written.dithered;
    j["seconds"] = r.seconds;
    const Loudness& m = r.measured;
    j["samplePeakDbfs"] = orNull(m.samplePeakDbfs);
    j["truePeakDbtp"] = orNull(m.truePeakDbtp);
    j["integratedLufs"] = orNull(m.integratedLufs);
    j["clippedSamples"] = r.written.clipped;
    j["largestClippedDb"] = r.written.clipped != 0 ? nlohmann::json(20.0 * std::log10(r.written.largestClipped)) : nlohmann::json();
    j["carried"] = r.written.carried;
    j["leftOut"] = r.written.leftOut;
    nlohmann::json applied = nlohmann::json::object();
    for (const auto& v : r.applied)
        applied[kParameterTable[v.first].symbol] = v.second;
    j["autoFix"] = applied;
    j["damage"] = r.damage.any() ? damageJson(r.damage, r.sampleRate, r.seconds) : nlohmann::json();
    j["loudnessRangeLu"] = orNull(m.loudnessRangeLu);
    j["maxMomentaryLufs"] = orNull(measure(MeasureId::MaxMomentary).read(m));
    j["maxShortTermLufs"] = orNull(measure(MeasureId::MaxShortTerm).read(m));
    if (r.target.set) {
        j["target"] = {{"lufs", r.target.lufs},
                       {"ceilingDbtp", r.target.ceilingDbtp},
                       {"chainLufs", r.target.inputLufs},
                       {"gainDb", r.target.gainDb},
                       {"limited", r.target.limited},
                       {"limitedFrames", r.target.limitedFrames},
                       {"largestReductionDb", r.target.largestReductionDb},
                       {"measuringRuns", r.target.passes},
                       {"overCeilingDb", r.target.overCeilingDb}};
    } else {
        j["target"] = nullptr;
    }
    return j;
}

} // namespace kelvanetool
