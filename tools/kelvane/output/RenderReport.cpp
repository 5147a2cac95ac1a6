#include "output/RenderReport.hpp"

#include <algorithm>
#include <cmath>

#include "measure/Measures.hpp"
#include "output/AnalyzeReport.hpp"
#include "output/Json.hpp"
#include "output/Language.hpp"
#include "output/Text.hpp"
#include "parameters/ParameterTable.hpp"

namespace kelvanetool {

using namespace kelvane;

std::string renderSummaryLine(const RenderResult& r)
{
    const Loudness& m = r.measured;
    const std::string format = r.written.dithered ? say("{1} (TPDF dither)", {r.written.formatName}) : r.written.formatName;
    const std::string loudness = m.integratedLufs ? say("{1} LUFS-I", {decimal("%.1f", *m.integratedLufs)})
                                                  : say("LUFS-I {1}", {absenceReason(measure(MeasureId::IntegratedLoudness), m)});
    std::string line = say("{1}: {2}; peak {3}, true peak {4}, {5}, {6} clipped samples",
                           {r.output, format, measureText(measure(MeasureId::SamplePeak), m), measureText(measure(MeasureId::TruePeak), m),
                            loudness, std::to_string(r.written.clipped)});
    if (r.target.set) {
        if (r.target.limited)
            line += say("; to {1} LUFS with a gain of {2} dB, the limiter at {3} dBTP on {4} % of the frames, at most {5} dB",
                        {decimal("%.1f", r.target.lufs), decimal("%+.2f", r.target.gainDb), decimal("%.1f", r.target.ceilingDbtp),
                         decimal("%.2f", 100.0 * static_cast<double>(r.target.limitedFrames) / std::max(1.0, r.seconds * r.sampleRate)),
                         decimal("%.2f", r.target.largestReductionDb)});
        else
            line += say("; to {1} LUFS with a gain of {2} dB, no limiting needed",
                        {decimal("%.1f", r.target.lufs), decimal("%+.2f", r.target.gainDb)});
    }
    return line;
}

std::vector<std::string> renderWarnings(const RenderResult& r)
{
    std::vector<std::string> warnings;
    if (r.written.clipped != 0)
        warnings.push_back(say("{1}: {2} samples clipped at full scale, the largest {3} dB over it; --format float keeps them",
                               {r.output, std::to_string(r.written.clipped), decimal("%.2f", 20.0 * std::log10(r.written.largestClipped))}));
    if (r.damage.missingFrames != 0)
        warnings.push_back(say("{1}: the file ends {2} s before its header says ({3} s of {4} s); rendered what is there",
                               {r.input, decimal("%.3f", r.declaredSeconds - r.seconds), decimal("%.3f", r.seconds),
                                decimal("%.3f", r.declaredSeconds)}));
    if (r.damage.nonFiniteSamples != 0)
        warnings.push_back(say("{1}: {2} samples are no numbers (NaN or infinity); rendered as silence",
                               {r.input, std::to_string(r.damage.nonFiniteSamples)}));
    if (r.target.set && r.target.limited && dcOffsetOverLimit(r.measured))
        warnings.push_back(say("{1}: a DC offset of {2} dBFS takes up the headroom the limiter works in; --remove-dc takes it out",
                               {r.output, decimal("%.1f", *r.measured.dcOffsetDbfs)}));
    if (!r.damage.damagedChunks.empty()) {
        std::string ids;
        for (const std::string& id : r.damage.damagedChunks)
            ids += (ids.empty() ? "" : ", ") + id;
        warnings.push_back(say("{1}: its {2} chunk is damaged (cut short, or not whole); carried only as far as it is whole", {r.input, ids}));
    }
    if (r.target.overCeilingDb >= 0.005 && r.measured.truePeakDbtp)
        warnings.push_back(say("{1}: true peak {2} dBTP as written, {3} dB over the {4} dBTP ceiling",
                               {r.output, decimal("%.2f", *r.measured.truePeakDbtp), decimal("%.2f", r.target.overCeilingDb),
                                decimal("%.1f", r.target.ceilingDbtp)}));
    if (!r.target.reached)
        warnings.push_back(say("{1}: reached {2}, not the target {3} LUFS: the {4} dBTP ceiling holds the level down (the limiter takes up to {5} dB)",
                               {r.output, measureText(measure(MeasureId::IntegratedLoudness), r.measured), decimal("%.1f", r.target.lufs),
                                decimal("%.1f", r.target.ceilingDbtp), decimal("%.1f", r.target.largestReductionDb)}));
    if (!r.written.leftOut.empty()) {
        std::string ids;
        for (const std::string& id : r.written.leftOut)
            ids += (ids.empty() ? "" : ", ") + id;
        warnings.push_back(say("{1}: {2} cannot hold the input's {3}; left out", {r.output, r.written.formatName, ids}));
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
