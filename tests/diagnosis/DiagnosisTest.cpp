// The diagnosis rules:
// - thresholds compared strictly, the decimal ones in double precision against the widened float
//   field (so the float nearest 0.57 does not fire, the one nearest -0.15 does), 7, 3 and 5 in float;
// - NaN fires nothing; "VOCAL" only in contexts 1 and 2; no evidence gives only "ANALISIS";
// - all seven in order with slot 7 empty; "MIX HEALTH" when nothing stands out; markers and tags.
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "diagnosis/Diagnosis.hpp"

using namespace kelvane;

namespace {

// A snapshot with evidence in which nothing stands out.
AnalysisSnapshot calmMix()
{
    // Every field sits on the quiet side of its threshold: lowShare 0.3 is under 0.57, resonanceDb
    // 3 under 7, correlation 0.6 above -0.15, balance 0.5 within 3, peak -6 under -0.1, crest 12
    // above 5 and highShare 0.1 under 0.23. Each test can therefore move a single field and see
    // exactly one finding change, and with no field moved only "MIX HEALTH" is expected.
    AnalysisSnapshot s = emptySnapshot();
    s.seconds = 12.0f;
    s.rmsDb = -18.0f;
    s.peakDb = -6.0f;
    s.crestDb = 12.0f;
    s.correlation = 0.6f;
    s.balanceDb = 0.5f;
    s.lowShare = 0.3f;
    s.highShare = 0.1f;
    s.resonanceHz = 500.0f;
    s.resonanceDb = 3.0f;
    s.spectrumFrames = 500;
    s.evidence = true;
    return s;
}

// Reads only the first count slots, so a whole ordered list of titles can be compared in one
// EXPECT_EQ and blank slots beyond count never appear in it.
std::vector<std::string> titlesOf(const DiagnosisResult& r)
{
    std::vector<std::string> out;
    for (uint32_t i = 0; i < r.count; ++i)
        out.emplace_back(r.findings[i].title);
    return out;
}

// Compares the title text with strcmp rather than the pointers, so a title is found whether it
// points into the titles namespace or into any other string with the same text.
bool fires(const DiagnosisResult& r, const char* title)
{
    for (uint32_t i = 0; i < r.count; ++i)
        if (std::strcmp(r.findings[i].title, title) == 0)
            return true;
    return false;
}

TEST(Diagnosis, ThresholdsAtTheirEdges)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // field is a pointer to a float member of the snapshot, so one table can drive every threshold
    // by writing a single field into a fresh copy of the calm mix.
    struct Case {
        const char* what;
        float AnalysisSnapshot::*field;
        float value;
        uint32_t role;
        const char* title;
        bool fires;
    };
    // Cases come in pairs around each edge, with the second one float step away from the first via
    // std::nextafter. For example, -0.1f widens to -0.1000000015, which is below -0.1, so "PICOS"
    // stays quiet, while 0.23f widens to 0.2300000042, which is above 0.23, so "VOCAL" fires.
    // Every NaN row expects silence.
    const Case cases[] = {
        {"lowShare nearest 0.57 (0.5699999928)", &AnalysisSnapshot::lowShare, 0.57f, 0, titles::kLowEnd, false},
        {"lowShare above", &AnalysisSnapshot::lowShare, std::nextafter(0.57f, 1.0f), 0, titles::kLowEnd, true},
        {"resonanceDb exactly 7", &AnalysisSnapshot::resonanceDb, 7.0f, 0, titles::kResonances, false},
        {"resonanceDb above 7", &AnalysisSnapshot::resonanceDb, 7.0001f, 0, titles::kResonances, true},
        {"correlation nearest -0.15 (-0.1500000060)", &AnalysisSnapshot::correlation, -0.15f, 0, titles::kStereo, true},
        {"correlation just above -0.15", &AnalysisSnapshot::correlation, std::nextafter(-0.15f, 0.0f), 0, titles::kStereo, false},
        {"balance exactly 3", &AnalysisSnapshot::balanceDb, 3.0f, 0, titles::kBalance, false},
        {"balance -3.5", &AnalysisSnapshot::balanceDb, -3.5f, 0, titles::kBalance, true},
        {"peak nearest -0.1 (-0.1000000015)", &AnalysisSnapshot::peakDb, -0.1f, 0, titles::kPeaks, false},
        {"peak just above -0.1", &AnalysisSnapshot::peakDb, std::nextafter(-0.1f, 0.0f), 0, titles::kPeaks, true},
        {"crest exactly 5", &AnalysisSnapshot::crestDb, 5.0f, 0, titles::kDynamics, false},
        {"crest below 5", &AnalysisSnapshot::crestDb, 4.99f, 0, titles::kDynamics, true},
        {"highShare nearest 0.23 (0.2300000042), context 1", &AnalysisSnapshot::highShare, 0.23f, 1, titles::kVocal, true},
        {"highShare nearest 0.23, context 2", &AnalysisSnapshot::highShare, 0.23f, 2, titles::kVocal, true},
        {"highShare just below 0.23", &AnalysisSnapshot::highShare, std::nextafter(0.23f, 0.0f), 1, titles::kVocal, false},
        {"lowShare NaN", &AnalysisSnapshot::lowShare, nan, 0, titles::kLowEnd, false},
        {"resonanceDb NaN", &AnalysisSnapshot::resonanceDb, nan, 0, titles::kResonances, false},
        {"correlation NaN", &AnalysisSnapshot::correlation, nan, 0, titles::kStereo, false},
        {"balance NaN", &AnalysisSnapshot::balanceDb, nan, 0, titles::kBalance, false},
        {"peak NaN", &AnalysisSnapshot::peakDb, nan, 0, titles::kPeaks, false},
        {"crest NaN", &AnalysisSnapshot::crestDb, nan, 0, titles::kDynamics, false},
        {"highShare NaN", &AnalysisSnapshot::highShare, nan, 1, titles::kVocal, false},
    };
    // A fresh calm snapshot for each case keeps one case's change from leaking into the next.
    for (const Case& c : cases) {
        AnalysisSnapshot s = calmMix();
        s.*(c.field) = c.value;
        EXPECT_EQ(fires(buildDiagnosis(s, c.role), c.title), c.fires) << c.what;
    }
}

TEST(Diagnosis, VocalOnlyInVocalContexts)
{
    AnalysisSnapshot s = calmMix();
    s.highShare = 0.9f;
    // Roles 0 to 5 are tried with highShare far above 0.23. Each proposal must echo the requested
    // role in kRole, whether or not "VOCAL" fires.
    for (uint32_t role = 0; role < 6; ++role) {
        const DiagnosisResult r = buildDiagnosis(s, role);
        EXPECT_EQ(fires(r, titles::kVocal), role == 1 || role == 2) << role;
        EXPECT_EQ(r.proposed[kRole], static_cast<float>(role));
    }
}

TEST(Diagnosis, WithoutEvidenceOnlyTheNotice)
{
    AnalysisSnapshot s = calmMix();
    s.evidence = false;
    // Even a +2 dBFS peak and a 0.9 low share are expected to give only the notice while evidence
    // is false.
    s.peakDb = 2.0f;
    s.lowShare = 0.9f;
    const DiagnosisResult r = buildDiagnosis(s, 1);
    // ASSERT rather than EXPECT, so that findings[0] is not inspected when the count is wrong.
    ASSERT_EQ(r.count, 1u);
    EXPECT_STREQ(r.findings[0].title, "ANALISIS");
    EXPECT_STREQ(r.findings[0].message, "Reproduce al menos 6 segundos con audio; aun no hay evidencia suficiente.");
    EXPECT_EQ(r.findings[0].confidence, 0u);
    EXPECT_FALSE(r.findings[0].actionable);
    EXPECT_FALSE(r.hasEvidence);
    float defaults[kInputParameterCount];
    defaultInputValues(defaults);
    defaults[kRole] = 1.0f;
    // memcmp compares bit patterns, so the proposal must equal the defaults exactly, with only
    // kRole replaced by the requested role 1.
    EXPECT_EQ(std::memcmp(r.proposed, defaults, sizeof(defaults)), 0);
}

TEST(Diagnosis, AllSevenInOrder)
{
    AnalysisSnapshot s = calmMix();
    // Every field is pushed past its threshold and role 2 is a vocal context, so all seven
    // findings are expected in the fixed order checked below.
    s.lowShare = 0.8f;
    s.resonanceDb = 9.0f;
    s.resonanceHz = 150.0f;
    s.correlation = -0.5f;
    s.balanceDb = 4.0f;
    s.peakDb = 0.5f;
    s.crestDb = 3.0f;
    s.highShare = 0.5f;
    const DiagnosisResult r = buildDiagnosis(s, 2);
    EXPECT_EQ(titlesOf(r), (std::vector<std::string>{"LOW END", "RESONANCIAS", "ESTEREO", "BALANCE L/R", "PICOS",
                                                     "DINAMICA", "VOCAL"}));
    EXPECT_TRUE(r.hasEvidence);
    // Slot 7 lies past count, and the test expects it to be blank: empty strings, no marker and
    // not actionable.
    EXPECT_STREQ(r.findings[7].title, "");
    EXPECT_STREQ(r.findings[7].message, "");
    EXPECT_EQ(r.findings[7].markerHz, 0.0f);
    EXPECT_FALSE(r.findings[7].actionable);

    struct Expected {
        const char* message;
        float marker;
        uint32_t confidence;
        bool actionable;
        const char* tag;
    };
    // In these rows a nonzero marker gives "OIR". With no marker, confidence 2 gives "ALTA" and
    // confidence 1 gives "REVISAR". LOW END marks a fixed 130 Hz, RESONANCIAS marks the measured
    // 150 Hz and VOCAL marks 6000 Hz.
    const Expected expected[7] = {
        {"Predominio de graves. Escucha si es intencional antes de reducirlos.", 130.0f, 1, true, "OIR"},
        {"Pico en el espectro acumulado: puede ser una nota musical. Compruebalo escuchando.", 150.0f, 1, true, "OIR"},
        {"Correlacion negativa: revisa la perdida de elementos al escuchar en mono.", 0.0f, 2, false, "ALTA"},
        {"Diferencia de energia entre canales. Puede ser panoramizacion intencional.", 0.0f, 2, false, "ALTA"},
        {"Picos de muestra cercanos o superiores a 0 dBFS. Reduce el nivel y revisa clipping.", 0.0f, 2, true, "ALTA"},
        {"Crest factor bajo; no demuestra sobrecompresion. No se propone comprimir mas.", 0.0f, 1, false, "REVISAR"},
        {"Energia alta elevada; escucha eses, respiraciones y brillo antes de intervenir.", 6000.0f, 1, true, "OIR"},
    };
    for (int i = 0; i < 7; ++i) {
        const Finding& f = r.findings[i];
        EXPECT_STREQ(f.message, expected[i].message) << i;
        EXPECT_EQ(f.markerHz, expected[i].marker) << i;
        EXPECT_EQ(f.confidence, expected[i].confidence) << i;
        EXPECT_EQ(f.actionable, expected[i].actionable) << i;
        EXPECT_STREQ(findingTag(f), expected[i].tag) << i;
    }
}

TEST(Diagnosis, MixHealthWhenNothingStandsOut)
{
    // With the unmodified calm mix in context 0, the notice arrives with evidence set, unlike the
    // "ANALISIS" notice.
    const DiagnosisResult r = buildDiagnosis(calmMix(), 0);
    ASSERT_EQ(r.count, 1u);
    EXPECT_STREQ(r.findings[0].title, "MIX HEALTH");
    EXPECT_STREQ(r.findings[0].message, "No se encontro evidencia suficiente para proponer una correccion automatica.");
    EXPECT_EQ(r.findings[0].confidence, 1u);
    EXPECT_FALSE(r.findings[0].actionable);
    EXPECT_STREQ(findingTag(r.findings[0]), "REVISAR");
    EXPECT_TRUE(r.hasEvidence);
}

TEST(Diagnosis, MarkerBeatsConfidenceInTheTag)
{
    // A hand-built finding with high confidence and a 200 Hz marker is still tagged "OIR", which
    // shows the marker is checked before the confidence.
    Finding f{"X", "y", 200.0f, kConfidenceHigh, true, 1, {kLow, 0}};
    EXPECT_STREQ(findingTag(f), "OIR");
}

TEST(Diagnosis, ProposalValues)
{
    struct Case {
        const char* what;
        float AnalysisSnapshot::*field;
        float value;
        uint32_t index;
        float expected;
        float tolerance;
    };
    // The rows fit capped straight lines: low is 150 times (lowShare − 0.57), so 0.7 gives 19.5,
    // and 0.87 reaches the 45 cap exactly. Resonance is 0.2 times (dB − 7), so 12 gives 1, and
    // 19.5 reaches the 2.5 cap. Output is −1 minus the peak: −0.05 gives −0.95 and 1.5 gives −2.5.
    // A zero tolerance on the capped rows means the cap is hit exactly.
    const Case cases[] = {
        {"lowShare 0.7", &AnalysisSnapshot::lowShare, 0.7f, kLow, 19.5f, 1e-4f},
        {"lowShare 0.87", &AnalysisSnapshot::lowShare, 0.87f, kLow, 45.0f, 0.0f},
        {"lowShare 0.99", &AnalysisSnapshot::lowShare, 0.99f, kLow, 45.0f, 0.0f},
        {"resonanceDb 12", &AnalysisSnapshot::resonanceDb, 12.0f, kResonance, 1.0f, 1e-6f},
        {"resonanceDb 19.5", &AnalysisSnapshot::resonanceDb, 19.5f, kResonance, 2.5f, 0.0f},
        {"resonanceDb 30", &AnalysisSnapshot::resonanceDb, 30.0f, kResonance, 2.5f, 0.0f},
        {"peak -0.05", &AnalysisSnapshot::peakDb, -0.05f, kOutput, -0.95f, 1e-6f},
        {"peak +1.5", &AnalysisSnapshot::peakDb, 1.5f, kOutput, -2.5f, 0.0f},
        {"peak 0.5", &AnalysisSnapshot::peakDb, 0.5f, kOutput, -1.5f, 0.0f},
    };
    for (const Case& c : cases) {
        AnalysisSnapshot s = calmMix();
        s.*(c.field) = c.value;
        // The resonance rows move the peak to 900 Hz, which lies inside the 60 to 12000 Hz range
        // of the frequency proposal.
        if (c.field == &AnalysisSnapshot::resonanceDb)
            s.resonanceHz = 900.0f;
        EXPECT_NEAR(buildDiagnosis(s, 0).proposed[c.index], c.expected, c.tolerance) << c.what;
    }
    AnalysisSnapshot low = calmMix();
    low.resonanceDb = 9.0f;
    // With only resonanceDb raised, "RESONANCIAS" is finding 0. Its frequency proposal is clamped
    // into 60 to 12000 Hz, so 40 becomes 60 and 14000 becomes 12000, while the marker keeps the
    // raw value.
    for (float hz : {40.0f, 14000.0f, 150.0f}) {
        low.resonanceHz = hz;
        const DiagnosisResult r = buildDiagnosis(low, 0);
        EXPECT_EQ(r.proposed[kResHz], std::min(std::max(hz, 60.0f), 12000.0f));
        EXPECT_EQ(r.findings[0].markerHz, hz); // the marker points at the band itself
    }
    AnalysisSnapshot vocal = calmMix();
    vocal.highShare = 0.5f;
    // The same high share proposes 30 for ess in context 2 and leaves it at 0 in context 0, where
    // "VOCAL" does not fire.
    EXPECT_EQ(buildDiagnosis(vocal, 2).proposed[kEss], 30.0f);
    EXPECT_EQ(buildDiagnosis(vocal, 0).proposed[kEss], 0.0f);
}

// A finding names the parameters its proposal writes, in the order they are written; a finding
// that only informs names none.
TEST(Diagnosis, FindingsCarryTheParametersTheyPropose)
{
    AnalysisSnapshot all = calmMix();
    // The values match the ProposalValues rows, and role 1 is a vocal context, so all seven
    // findings fire with known proposals.
    all.lowShare = 0.7f;
    all.resonanceDb = 12.0f;
    all.resonanceHz = 900.0f;
    all.correlation = -0.5f;
    all.balanceDb = 4.0f;
    all.peakDb = 0.5f;
    all.crestDb = 3.0f;
    all.highShare = 0.5f;
    const DiagnosisResult r = buildDiagnosis(all, 1);
    ASSERT_EQ(r.count, 7u);
    // "RESONANCIAS" lists res_hz before resonance, the same order in which the editor writes them.
    // "ESTEREO", "BALANCE L/R" and "DINAMICA" only inform.
    const std::vector<std::vector<uint32_t>> expected = {{kLow}, {kResHz, kResonance}, {}, {}, {kOutput}, {}, {kEss}};
    for (uint32_t i = 0; i < r.count; ++i) {
        const Finding& f = r.findings[i];
        const std::vector<uint32_t> written(f.proposalParameters, f.proposalParameters + f.proposalParameterCount);
        EXPECT_EQ(written, expected[i]) << f.title;
        // A finding is actionable exactly when it names at least one parameter.
        EXPECT_EQ(f.actionable, !expected[i].empty()) << f.title;
    }
}

} // namespace
