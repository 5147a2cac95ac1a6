/*
 * Turns one analysis snapshot into a list of findings and a full set of proposed input values.
 * buildDiagnosis starts from the cleared result, with every input at its default and the role set
 * to the caller's context. It then runs seven independent threshold tests; each that fires adds
 * one finding. Findings with a proposal write target values into `proposed` and list the
 * parameters they write. With no evidence only the not-enough-audio notice appears; with evidence
 * and nothing firing, a single mix-health notice appears.
 */
#include "Diagnosis.hpp"

#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace kelvane {

namespace titles {
const char* const kAnalysis = "ANALISIS";
const char* const kMixHealth = "MIX HEALTH";
const char* const kLowEnd = "LOW END";
const char* const kResonances = "RESONANCIAS";
const char* const kStereo = "ESTEREO";
const char* const kBalance = "BALANCE L/R";
const char* const kPeaks = "PICOS";
const char* const kDynamics = "DINAMICA";
const char* const kVocal = "VOCAL";
} // namespace titles

namespace {

const char* const kNotEnoughAudio = "Reproduce al menos 6 segundos con audio; aun no hay evidencia suficiente.";
const char* const kNothingToPropose = "No se encontro evidencia suficiente para proponer una correccion automatica.";
const char* const kLowEndMessage = "Predominio de graves. Escucha si es intencional antes de reducirlos.";
const char* const kResonanceMessage = "Pico en el espectro acumulado: puede ser una nota musical. Compruebalo escuchando.";
const char* const kStereoMessage = "Correlacion negativa: revisa la perdida de elementos al escuchar en mono.";
const char* const kBalanceMessage = "Diferencia de energia entre canales. Puede ser panoramizacion intencional.";
const char* const kPeaksMessage = "Picos de muestra cercanos o superiores a 0 dBFS. Reduce el nivel y revisa clipping.";
const char* const kDynamicsMessage = "Crest factor bajo; no demuestra sobrecompresion. No se propone comprimir mas.";
const char* const kVocalMessage = "Energia alta elevada; escucha eses, respiraciones y brillo antes de intervenir.";

inline float limited(float v, float lo, float hi)
{
    return std::min(std::max(v, lo), hi);
}

Finding& add(DiagnosisResult& r, const char* title, const char* message, float markerHz, uint32_t confidence)
{
    // buildDiagnosis calls this at most seven times (the seven tests, or one notice), within the
    // eight slots.
    Finding& f = r.findings[r.count++];
    f = Finding{title, message, markerHz, confidence, false, 0, {0, 0}};
    return f;
}

// The finding carries a proposal that writes these parameters, in this order.
void propose(Finding& f, std::initializer_list<uint32_t> parameters)
{
    // Each call here passes one or two indices, within kMaxProposalParameters.
    f.actionable = true;
    for (uint32_t index : parameters)
        f.proposalParameters[f.proposalParameterCount++] = index;
}

} // namespace

DiagnosisResult emptyDiagnosis()
{
    DiagnosisResult r;
    // Every slot is cleared, not only the count, so unused slots hold empty titles and zero
    // values.
    for (Finding& f : r.findings)
        f = Finding{"", "", 0.0f, kConfidenceNone, false, 0, {0, 0}};
    r.count = 0;
    for (float& p : r.proposed)
        p = 0.0f;
    r.hasEvidence = false;
    return r;
}

DiagnosisResult buildDiagnosis(const AnalysisSnapshot& s, uint32_t role)
{
    DiagnosisResult r = emptyDiagnosis();
    // Parameters that no finding lists keep their defaults here, and applySelected writes only the
    // listed ones.
    defaultInputValues(r.proposed);
    r.proposed[kRole] = static_cast<float>(role);

    if (!s.evidence) {
        add(r, titles::kAnalysis, kNotEnoughAudio, 0.0f, kConfidenceNone);
        return r;
    }
    r.hasEvidence = true;

    // Comparisons are strict, and a field that is not a number fires nothing. The decimal
    // thresholds are double constants against the widened field; 7, 3 and 5 are compared in float.
    if (static_cast<double>(s.lowShare) > 0.57) {
        propose(add(r, titles::kLowEnd, kLowEndMessage, 130.0f, kConfidenceReview), {kLow});
        // Example: lowShare 0.70 gives 150 × 0.13 = 19.5. Above about 0.87 the product passes 45
        // and is held there.
        r.proposed[kLow] = limited(150.0f * (s.lowShare - 0.57f), 0.0f, 45.0f);
    }
    if (s.resonanceDb > 7.0f) {
        // The centre first, then the depth of the cut.
        propose(add(r, titles::kResonances, kResonanceMessage, s.resonanceHz, kConfidenceReview), {kResHz, kResonance});
        // Example: a 12 dB resonance gives 0.2 × 5 = 1.0. From 19.5 dB upward the depth stays at
        // 2.5.
        r.proposed[kResonance] = limited(0.2f * (s.resonanceDb - 7.0f), 0.0f, 2.5f);
        // Only the proposed centre is limited to 60..12000 Hz; the finding's marker keeps the
        // measured frequency.
        r.proposed[kResHz] = limited(s.resonanceHz, 60.0f, 12000.0f);
    }
    if (static_cast<double>(s.correlation) < -0.15)
        add(r, titles::kStereo, kStereoMessage, 0.0f, kConfidenceHigh);
    if (std::fabs(s.balanceDb) > 3.0f)
        add(r, titles::kBalance, kBalanceMessage, 0.0f, kConfidenceHigh);
    if (static_cast<double>(s.peakDb) > -0.1) {
        propose(add(r, titles::kPeaks, kPeaksMessage, 0.0f, kConfidenceHigh), {kOutput});
        // Example: a +0.5 dB peak gives an output target of −1.5 dB, and a −0.05 dB peak gives
        // −0.95 dB. Either way the level drops below the peak.
        r.proposed[kOutput] = std::min(-1.0f - s.peakDb, 0.0f);
    }
    if (s.crestDb < 5.0f)
        add(r, titles::kDynamics, kDynamicsMessage, 0.0f, kConfidenceReview);
    // Only contexts 1 and 2 test the high-frequency share. The vocal finding never appears in 0 or
    // 3..5.
    if ((role == 1 || role == 2) && static_cast<double>(s.highShare) > 0.23) {
        propose(add(r, titles::kVocal, kVocalMessage, 6000.0f, kConfidenceReview), {kEss});
        r.proposed[kEss] = 30.0f;
    }

    // Reached only with evidence, since the no-evidence case has already returned.
    if (r.count == 0)
        add(r, titles::kMixHealth, kNothingToPropose, 0.0f, kConfidenceReview);
    return r;
}

const char* findingTag(const Finding& f)
{
    // A positive marker wins before confidence is checked. Low end, vocal, and a resonance at a
    // positive frequency therefore read OIR.
    if (f.markerHz > 0.0f)
        return "OIR";
    return f.confidence >= kConfidenceHigh ? "ALTA" : "REVISAR";
}

} // namespace kelvane
