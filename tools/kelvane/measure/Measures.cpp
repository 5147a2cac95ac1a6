#include "measure/Measures.hpp"

#include "output/Text.hpp"

namespace kelvanetool {

namespace {

std::optional<double> windowLufs(const std::optional<WindowPeak>& peak)
{
    return peak ? std::optional<double>(peak->lufs) : std::nullopt;
}

} // namespace

const MeasureRow kMeasures[kMeasureCount] = {
    {MeasureId::IntegratedLoudness, "integratedLoudness", "sonoridad integrada", "LUFS", 1, Limit::Window,
     [](const Loudness& l) { return l.integratedLufs; }},
    {MeasureId::TruePeak, "truePeak", "true peak", "dBTP", 1, Limit::AtMost, [](const Loudness& l) { return l.truePeakDbtp; }},
    {MeasureId::LoudnessRange, "loudnessRange", "rango de sonoridad", "LU", 1, Limit::AtMost,
     [](const Loudness& l) { return l.loudnessRangeLu; }},
    {MeasureId::MaxShortTerm, "maxShortTerm", "sonoridad a corto plazo maxima", "LUFS", 1, Limit::AtMost,
     [](const Loudness& l) { return windowLufs(l.maxShortTerm); }},
    {MeasureId::MaxMomentary, "maxMomentary", "sonoridad momentanea maxima", "LUFS", 1, Limit::None,
     [](const Loudness& l) { return windowLufs(l.maxMomentary); }},
    {MeasureId::SamplePeak, "samplePeak", "pico de muestra", "dBFS", 1, Limit::None,
     [](const Loudness& l) { return l.samplePeakDbfs; }},
    {MeasureId::DcOffset, "dcOffset", "desplazamiento DC", "dBFS", 1, Limit::None, [](const Loudness& l) { return l.dcOffsetDbfs; }},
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
        return "sin señal";
    switch (row.id) {
    case MeasureId::IntegratedLoudness:
        return loudness.seconds < kGatingBlockSeconds ? "demasiado corto"
                                                      : "bajo la puerta de " + decimal("%.0f", kAbsoluteGateLufs) + " LUFS";
    case MeasureId::MaxMomentary: return loudness.seconds < kGatingBlockSeconds ? "demasiado corto" : "sin medir";
    case MeasureId::LoudnessRange:
    case MeasureId::MaxShortTerm:
        return loudness.seconds < kShortTermSeconds ? "demasiado corto"
                                                    : "bajo la puerta de " + decimal("%.0f", kAbsoluteGateLufs) + " LUFS";
    default: return "sin medir";
    }
}

std::string measureText(const MeasureRow& row, const Loudness& loudness)
{
    const std::optional<double> value = row.read(loudness);
    return value ? measureText(row, value) : absenceReason(row, loudness);
}

std::string measureText(const MeasureRow& row, const std::optional<double>& value)
{
    return value ? measureNumber(row, value) + " " + row.unit : std::string("sin medir");
}

} // namespace kelvanetool
