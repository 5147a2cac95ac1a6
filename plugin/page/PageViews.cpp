#include "PageViews.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "parameters/ParameterTable.hpp"

namespace kelvane {

const KnobEntry kKnobPages[2][8] = {
    {{kIntensity, "INTENSIDAD"},
     {kLow, "GRAVES"},
     {kResonance, "RESONANCIA"},
     {kPresence, "VOCAL PRESENCE"},
     {kEss, "SUAVIZAR ESES"},
     {kGlue, "GLUE"},
     {kDepth, "DEPTH"},
     {kWidth, "ANCHURA"}},
    {{kResHz, "RESONANCIA / HZ"},
     {kPunch, "TRANSITORIOS"},
     {kColor, "COLOR"},
     {kInput, "ENTRADA / DB"},
     {kOutput, "SALIDA / DB"},
     {kMix, "MEZCLA / %"},
     {kIntensity, "INTENSIDAD"},
     {kListenHz, "ESCUCHA / HZ"}},
};

namespace {

// A number in a finished line: the locale's decimal comma, if any, back to a full stop.
void useFullStop(char* buffer)
{
    for (char* c = buffer; *c != '\0'; ++c)
        if (*c == ',')
            *c = '.';
}

bool sameRate(const AnalysisSnapshot& reference, const AnalysisSnapshot& live)
{
    return std::fabs(reference.sampleRate - live.sampleRate) < 1.0f;
}

} // namespace

float knobCentreX(uint32_t slot)
{
    return page::kKnobX[slot % 4];
}

float knobCentreY(uint32_t slot)
{
    return page::kKnobY[slot < 4 ? 0 : 1];
}

const char* contextName(float role)
{
    const float context = std::trunc(role);
    return kProgramNames[context > 0.0f ? static_cast<uint32_t>(std::min(context, 5.0f)) : 0u];
}

const char* analysisButtonLabel(bool analysing)
{
    return analysing ? "DETENER ANALISIS" : "AUTO ANALYZE";
}

const char* referenceButtonLabel(uint32_t status)
{
    switch (status) {
    case kReferenceLoading:
        return "LEYENDO WAV";
    case kReferenceReady:
        return "CAMBIAR REF WAV";
    default:
        return "CARGAR REF WAV";
    }
}

const char* referenceLineText(uint32_t status, const AnalysisSnapshot& reference, const AnalysisSnapshot& live)
{
    switch (status) {
    case kReferenceReady:
        return sameRate(reference, live) ? "Referencia lista: espectro a igual RMS."
                                         : "Referencia lista. Usa el mismo sample rate.";
    case kReferenceTooShort:
        return "Referencia: necesita al menos 6 s con audio.";
    case kReferenceFailed:
        return "Referencia: WAV no admitido / no encontrado.";
    default:
        return "Confianza: indicios; no juicio artistico.";
    }
}

bool referenceCurveShown(uint32_t status, const AnalysisSnapshot& reference, const AnalysisSnapshot& live)
{
    return status == kReferenceReady && live.evidence && sameRate(reference, live);
}

float barHeight(float bandDb)
{
    return std::min(std::max((bandDb + 90.0f) / 80.0f, 0.0f), 1.0f) * page::kBarFullHeight;
}

float referencePointY(float referenceBandDb, float offsetDb)
{
    const float u = std::min((referenceBandDb + offsetDb + 90.0f) / 80.0f, 1.0f);
    return u > 0.0f ? page::kBarBaseline - page::kBarFullHeight * u : page::kBarBaseline;
}

float barLeft(uint32_t band)
{
    return page::kBarsLeft + static_cast<float>(band) * page::kBarPitch;
}

float referencePointX(uint32_t band)
{
    return page::kBarsLeft + page::kReferencePointOffset + static_cast<float>(band) * page::kBarPitch;
}

uint32_t measuredBands(const AnalysisSnapshot& snapshot)
{
    return reachedBands(snapshot.sampleRate);
}

ReferenceLine referenceLine(const AnalysisSnapshot& reference, float offsetDb)
{
    ReferenceLine line{};
    const uint32_t measured = measuredBands(reference);
    for (uint32_t band = 0; band < kBandCount; ++band) {
        if ((measured >> band & 1u) == 0)
            continue;
        line.x[line.count] = referencePointX(band);
        line.y[line.count] = referencePointY(reference.bandDb[band], offsetDb);
        ++line.count;
    }
    return line;
}

void formatStatistics(const AnalysisSnapshot& s, char* buffer, size_t size)
{
    std::snprintf(buffer, size, "%.1f s | RMS %.1f dBFS | LUFS-I %.1f | Pico muestra %.1f dBFS | Corr %.2f",
                  static_cast<double>(s.seconds), static_cast<double>(s.rmsDb), static_cast<double>(s.loudnessLufs),
                  static_cast<double>(s.peakDb), static_cast<double>(s.correlation));
    useFullStop(buffer);
}

void formatMeters(const float* p, char* buffer, size_t size)
{
    std::snprintf(buffer, size, "IN %.1f dBFS   OUT %.1f dBFS   GR %.1f dB   ESES %.1f dB", static_cast<double>(p[kInPeak]),
                  static_cast<double>(p[kOutPeak]), static_cast<double>(p[kReduction]),
                  static_cast<double>(p[kEssReduction]));
    useFullStop(buffer);
}

void formatKnobValue(uint32_t index, float value, char* buffer, size_t size)
{
    std::snprintf(buffer, size, (index == kInput || index == kOutput) ? "%.1f" : "%.0f", static_cast<double>(value));
    useFullStop(buffer);
}

} // namespace kelvane
