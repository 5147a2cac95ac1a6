#include "measure/Measures.hpp"

#include "output/Language.hpp"
#include "output/Text.hpp"

namespace kelvanetool {

namespace {

std::optional<double> windowLufs(const std::optional<WindowPeak>& peak)
{
    return peak ? std::optional<double>(peak->lufs) : std::nullopt;
}

} // namespace

const MeasureRow kMeasures[kMeasureCount] = {
    {MeasureId::IntegratedLoudness, "integratedLoudness", N_("integrated loudness"), "LUFS", 1, Limit::Window,
     [](const Loudness& l) { return l.integratedLufs; }},
    {MeasureId::TruePeak, "truePeak", N_("true peak"), "dBTP", 1, Limit::AtMost, [](const Loudness& l) { return l.truePeakDbtp; }},
    {MeasureId::LoudnessRange, "loudnessRange", N_("loudness range"), "LU", 1, Limit::AtMost,
     [](const Loudness& l) { return l.loudnessRangeLu; }},
    {MeasureId::MaxShortTerm, "maxShortTerm", N_("largest short-term loudness"), "LUFS", 1, Limit::AtMost,
     [](const Loudness& l) { return windowLufs(l.maxShortTerm); }},
    {MeasureId::MaxMomentary, "maxMomentary", N_("largest momentary loudness"), "LUFS", 1, Limit::None,
     [](const Loudness& l) { return windowLufs(l.maxMomentary); }},
    {MeasureId::SamplePeak, "samplePeak", N_("sample peak"), "dBFS", 1, Limit::None,
     [](const Loudness& l) { return l.samplePeakDbfs; }},
    {MeasureId::DcOffset, "dcOffset", N_("DC offset"), "dBFS", 1, Limit::None, [](const Loudness& l) { return l.dcOffsetDbfs; }},
};

const MeasureRow& measure(MeasureId id)
{
    for (const MeasureRow& row : kMeasures)
        if (row.id == id)
            return row;
    return kMeasures[0];
}

std::string measureNumber(const MeasureRow& row, const std::optional<double>& value)
{
    if (!value)
        return "-";
    const char* formats[] = {"%.0f", "%.1f", "%.2f", "%.3f"};
    return decimal(formats[row.decimals], *value);
}

std::string absenceReason(const MeasureRow& row, const Loudness& loudness)
{
    if (loudness.silent)
        return tr("no signal");
    switch (row.id) {
    case MeasureId::IntegratedLoudness:
        return loudness.seconds < kGatingBlockSeconds ? tr("too short") : say("under the {1} LUFS gate", {decimal("%.0f", kAbsoluteGateLufs)});
    case MeasureId::MaxMomentary: return loudness.seconds < kGatingBlockSeconds ? tr("too short") : tr("not measured");
    case MeasureId::LoudnessRange:
    case MeasureId::MaxShortTerm:
        return loudness.seconds < kShortTermSeconds ? tr("too short") : say("under the {1} LUFS gate", {decimal("%.0f", kAbsoluteGateLufs)});
    default: return tr("not measured");
    }
}

std::string measureText(const MeasureRow& row, const Loudness& loudness)
{
    const std::optional<double> value = row.read(loudness);
    return value ? measureText(row, value) : absenceReason(row, loudness);
}

std::string measureText(const MeasureRow& row, const std::optional<double>& value)
{
    return value ? measureNumber(row, value) + " " + row.unit : std::string(tr("not measured"));
}

} // namespace kelvanetool
