/*
 * Turns measured figures for one audio file, and optionally a reference file, into findings for
 * people. measureDynamics first derives the dynamics figures from the loudness series.
 * judgeExtended then runs the judges in a fixed order, hum before resonances so that mains lines
 * are not reported twice. Each judge appends ExtendedFinding records holding a value, its
 * threshold, a unit and a confidence from sureness, plus a message filled from the text table.
 * Some findings also carry suggested render settings, which actionLine turns into a shell command
 * line.
 */
#include "findings/ExtendedFindings.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <cstring>
#include <initializer_list>

#include "output/Language.hpp"
#include "output/Text.hpp"

namespace kelvanetool {

namespace {

// -------------------------------------------------------------------------------------------
// Thresholds. Each was set on the tuning half of the diagnosis corpus (tools/corpus: the sources
// marked "tune") and checked on the other half; the README's detection table gives both.

// Resonances: the median prominence over the file's stretches, and the share of stretches in
// which the peak stands 3 dB out (a note comes and goes; a boost or a room mode stays).
constexpr double kResonanceLowHz = 60.0, kResonanceHighHz = 10000.0;
// Compared with >= against the band's prominence, so a peak of exactly 15.5 dB counts.
constexpr double kResonanceDb = 15.5;
constexpr double kResonancePersistence = 0.5;
// Counted after the hum lines are dropped, so a peak skipped as hum does not use up one of the
// three places.
constexpr uint32_t kMaxResonances = 3;
// Sibilance: the sibilant band over the body in the sharpest 2 % of the 5 ms blocks.
constexpr double kSibilanceP98Db = 4.0;
// Dynamics: a crushed master has little peak over its loudness in every window and many samples
// pressed against the peak; a loud but healthy master keeps its transients.
// Compressed: the 400 ms loudness hardly moves. Limited: samples pressed against the ceiling and
// little peak over the loudness.
constexpr double kMomentarySpreadLu = 2.5;
// A fraction, not a percentage: 0.0016 is 0.16 % of the samples. Messages multiply it by 100.
constexpr double kShareNearPeak = 0.0016;
constexpr double kPeakToLoudnessDb = 11.0;
// Stereo.
constexpr double kAntiPhaseCorrelation = -0.05; // low region (20-150 Hz)
// The file counts as mono when the side is more than 30 dB under the mid, or when the channels are
// identical.
constexpr double kMonoSideOverMidDb = -30.0;    // the side this far under the mid: mono in a stereo file
constexpr double kTooWideSideOverMidDb = 1.0;   // side above mid
constexpr double kImbalanceAllDb = 2.7, kImbalanceRegionDb = 6.5;
// Technical faults.
constexpr double kDcOffsetDbfs = -45.0;
// Head or tail silence must be strictly longer than this to be reported.
constexpr double kSilenceSeconds = 1.0;
constexpr double kHumDb = 9.5;
// At 48 kHz the Nyquist frequency is 24 kHz, so content ending below 19.2 kHz is band-limited.
constexpr double kBandLimitShare = 0.8; // of the Nyquist frequency
// Each reference difference is reported at or past its limit, in either direction.
constexpr double kReferenceRegionDb = 2.0, kReferenceLoudnessLu = 1.0, kReferencePlrDb = 2.0, kReferenceWidthDb = 3.0;

// -------------------------------------------------------------------------------------------
// The texts for people, one table (keys never shown; the texts in English, shown through the
// catalogue).
struct TextRow {
    // Looked up with strcmp, so it must match the literal keys passed to fill and extendedText,
    // including any trailing '+', '-', '=' or '1'.
    const char* key;
    // Marked with N_ so the catalogue picks it up. It is translated only when shown, by say or tr.
    const char* text;
};
// The order of the rows does not matter: the lookup is a linear scan by key.
const TextRow kTexts[] = {
    {"section", N_("Extended diagnosis (kelvane's, not the plug-in's)")},
    {"pluginSection", N_("The plug-in's diagnosis")},
    {"nothing", N_("Nothing to point out: no measure passes its threshold.")},
    {"noSpectrum", N_("Too short for the spectrum: only the levels and the samples are judged.")},
    {"action", N_("try")},
    {"high", N_("high")},
    {"medium", N_("medium")},
    {"low", N_("low")},
    {"resonance", N_("A lasting resonance at {1} Hz ({2}–{3} Hz, Q ≈ {4}): {5} dB over the smoothed spectrum, standing out {6} % of the time. A note comes and goes; this stays.")},
    {"sibilance", N_("Sibilance: in the brightest 2 % of the 5 ms blocks the 4–10 kHz band exceeds the body (1–4 kHz) by {1} dB; {2} bursts.")},
    {"harshness+", N_("Harshness: 2–5 kHz lies {1} dB from the body (500 Hz–2 kHz); a clean mix lies between {2} and {3} dB.")},
    {"harshness-", N_("Lacking presence: 2–5 kHz lies {1} dB from the body (500 Hz–2 kHz); a clean mix lies between {2} and {3} dB.")},
    {"lowEnd+", N_("Too much low end: 30–120 Hz lies {1} dB from the body (500 Hz–2 kHz); a clean mix lies between {2} and {3} dB.")},
    {"lowEnd-", N_("Lacking low end: 30–120 Hz lies {1} dB from the body (500 Hz–2 kHz); a clean mix lies between {2} and {3} dB.")},
    {"mud+", N_("Mud in the low mids: 200–500 Hz lies {1} dB from the body (500 Hz–2 kHz); a clean mix lies between {2} and {3} dB.")},
    {"mud-", N_("Thin low mids, a thin mix: 200–500 Hz lies {1} dB from the body (500 Hz–2 kHz); a clean mix lies between {2} and {3} dB.")},
    {"bright+", N_("Too bright: 8–14 kHz lies {1} dB from the body (500 Hz–2 kHz); a clean mix lies between {2} and {3} dB.")},
    {"dull-", N_("A dull sound: 8–14 kHz lies {1} dB from the body (500 Hz–2 kHz); a clean mix lies between {2} and {3} dB.")},
    {"overCompression", N_("Over-compression: the 400 ms loudness hardly moves ({1} LU between its 10th and 95th percentiles), peak to loudness {2} dB, loudness range {3} LU, {4} % of the samples within 0.5 dB of the peak. A loud master keeps its transients; this one has lost them: go back to the unlimited mix and compress or limit less.")},
    {"antiPhase", N_("Low end in antiphase (20–150 Hz): correlation {1}; summed to mono it loses {2} dB.")},
    {"monoImage=", N_("A collapsed image: the two channels are identical (mono inside a stereo file).")},
    {"monoImage", N_("A collapsed image: the side lies {1} dB under the mid; almost mono.")},
    {"tooWide", N_("Too wide an image: the side lies {1} dB over the mid; in mono 500 Hz–2 kHz loses {2} dB.")},
    {"imbalanceLeft", N_("L/R imbalance in {1}: {2} dB more to the left.")},
    {"imbalanceRight", N_("L/R imbalance in {1}: {2} dB more to the right.")},
    {"everywhere", N_("the whole band")},
    {"clipping", N_("Clipping: {1} runs of three or more samples at full scale.")},
    {"clipping1", N_("Clipping: one run of three or more samples at full scale.")},
    {"interSampleOvers", N_("Inter-sample peaks: true peak {1} dBTP; {2} stretches of 100 ms pass 0 dBTP and will distort when converted or encoded.")},
    {"interSampleOvers1", N_("Inter-sample peaks: true peak {1} dBTP; one stretch of 100 ms passes 0 dBTP and will distort when converted or encoded.")},
    {"dcOffset", N_("A DC offset of {1} dBFS in the {2} channel.")},
    {"silenceHead", N_("Silence at the start: {1} s before the first sound.")},
    {"silenceTail", N_("Silence at the end: {1} s after the last sound.")},
    {"silenceWhole", N_("Digital silence: the file holds no sound at all ({1} s).")},
    {"dropout", N_("Digital silence dropouts inside the file, with sound on both sides: {1}.")},
    {"hum", N_("Mains hum at {1} Hz: a steady line {2} dB over the neighbouring frequencies (second harmonic {3} dB, third {4} dB).")},
    {"bitDepth", N_("An effective resolution of {1} bits in a {2}-bit container.")},
    {"bandLimited", N_("Band-limited: the content ends at {1} kHz, far below Nyquist ({2} kHz): resampled from a lower rate or decoded from a lossy file.")},
    {"referenceRegion+", N_("{1} dB more in {2}–{3} Hz than the reference, at equal loudness.")},
    {"referenceRegion-", N_("{1} dB less in {2}–{3} Hz than the reference, at equal loudness.")},
    {"referenceLoudness+", N_("{1} LU louder than the reference ({2} against {3} LUFS).")},
    {"referenceLoudness-", N_("{1} LU quieter than the reference ({2} against {3} LUFS).")},
    {"referencePlr+", N_("Peak to loudness {1} dB more than the reference ({2} against {3} dB).")},
    {"referencePlr-", N_("Peak to loudness {1} dB less than the reference ({2} against {3} dB).")},
    {"referenceWidth+", N_("An image {1} dB wider than the reference (side over mid {2} against {3} dB).")},
    {"referenceWidth-", N_("An image {1} dB narrower than the reference (side over mid {2} against {3} dB).")},
};

// A text of the table as written (in English), or the key itself.
const char* englishText(const char* key)
{
    // The scan stops at the first match, so a duplicate key would never be reached.
    for (const TextRow& row : kTexts)
        if (std::strcmp(row.key, key) == 0)
            return row.text;
    // An unknown key comes back as itself, so a misspelt key shows up as the key in the output
    // instead of failing.
    return key;
}

// A text with its values in place of {1}, {2}... (in the run's language).
std::string fill(const char* key, std::initializer_list<std::string> values)
{
    // The English text is passed to say, which puts values[0] at {1}, values[1] at {2}, and so on.
    return say(englishText(key), values);
}

// Formats through decimal with one decimal place by default. Callers pass "%.0f" for frequencies
// and "%+.1f" for signed levels.
std::string num(double v, const char* format = "%.1f")
{
    return decimal(format, v);
}

// How sure: a half at the threshold, rising with the margin over `span`.
double sureness(double margin, double span)
{
    // Goes from 0.5 at the threshold to a cap of 0.95 once the margin reaches `span`. A negative
    // margin gives 0.5. For example, a margin of 2 over a span of 4 gives 0.5 + 0.45 × 0.5 =
    // 0.725.
    return std::min(0.95, 0.5 + 0.45 * std::min(1.0, std::max(0.0, margin) / span));
}

double clampTo(double v, double lo, double hi)
{
    return std::min(hi, std::max(lo, v));
}

// Rounds to one decimal place, so 2.345 becomes round(23.45) / 10 = 2.3.
double round1(double v)
{
    return std::round(v * 10.0) / 10.0;
}

// Only the first `ranges` entries of `range` are copied. Findings take the event count separately,
// from `count`.
std::vector<TimeRange> rangesOf(const EventTimes& e)
{
    return std::vector<TimeRange>(e.range.begin(), e.range.begin() + e.ranges);
}

// A cut of `db` at `hz` with the resonance control, at full intensity so the value is the cut in dB.
std::vector<std::pair<const char*, double>> cutAt(double hz, double db)
{
    // The frequency is rounded to whole hertz, and the cut is clamped to 0.5..6 dB. A 15 dB
    // resonance is therefore suggested as a 6 dB cut.
    return {{"intensity", 100.0}, {"res_hz", std::round(hz)}, {"resonance", round1(clampTo(db, 0.5, 6.0))}};
}

} // namespace

// Same as englishText, but passed through tr so it appears in the run's language.
const char* extendedText(const char* key)
{
    return tr(englishText(key));
}

// Indexes the array by the enum's value, so the keys must stay in FindingKind's order. tonal
// builds message keys from these, for example "lowEnd" + "+".
const char* kindKey(FindingKind kind)
{
    static const char* const keys[] = {"resonance", "sibilance", "harshness", "overCompression", "lowEnd", "mud", "dull",
                                       "bright", "antiPhase", "monoImage", "tooWide", "imbalance", "clipping",
                                       "interSampleOvers", "dcOffset", "silence", "dropout", "hum", "bitDepth",
                                       "bandLimited", "reference"};
    return keys[static_cast<int>(kind)];
}

// 0.8 and up is "high", 0.6 and up is "medium", and lower is "low". A finding at its threshold
// (0.5) is therefore "low".
const char* confidenceWord(double confidence)
{
    return extendedText(confidence >= 0.8 ? "high" : confidence >= 0.6 ? "medium" : "low");
}

// The clean ranges: what the tuning half's nine clean sources (seven orchestral tracks, one
// electronic, one voice) span at 48 kHz, the one furthest from their median left out, widened by
// 1 dB each way.
const TonalRegion kTonalRegion[kTonalRegions] = {
    {FindingKind::LowEnd, "lowEnd", 30.0, 120.0, -8.9, 7.3},
    {FindingKind::Mud, "lowMids", 200.0, 500.0, -1.9, 5.8},
    {FindingKind::Harshness, "presence", 2000.0, 5000.0, -12.4, -1.0},
    {FindingKind::Bright, "air", 8000.0, 14000.0, -36.6, -13.3},
};

// Averages the power of the grid bands whose centre lies in [lowHz, highHz) and returns it in dB.
// Without a spectrum, with no band in the range, or when the bands in use end below highHz, it
// returns NaN. This keeps a region the grid covers only in part from being judged.
double regionLevelDb(const ExtendedMeasures& m, double lowHz, double highHz)
{
    if (!m.spectrum)
        return std::nan("");
    double sum = 0.0;
    uint32_t count = 0;
    for (uint32_t b = 0; b < m.gridBandsInUse; ++b) {
        const double c = gridCentreHz(b);
        if (c >= lowHz && c < highHz) {
            // Averaged as power, not as dB, so one loud band weighs more than it would in a mean
            // of decibels.
            sum += std::pow(10.0, m.levelDb[b] / 10.0);
            ++count;
        }
    }
    if (count == 0 || gridCentreHz(m.gridBandsInUse) < highHz)
        return std::nan("");
    // The 1e-30 keeps log10 finite when every band in the range is silent.
    return 10.0 * std::log10(sum / count + 1e-30);
}

// The region's level relative to the body (500 Hz–2 kHz). NaN from either side carries through,
// and tonal skips it.
double tonalLevelDb(const ExtendedMeasures& m, uint32_t region)
{
    const TonalRegion& r = kTonalRegion[region];
    return regionLevelDb(m, r.lowHz, r.highHz) - regionLevelDb(m, 500.0, 2000.0);
}

// Copies the loudness figures and derives three more: peak to loudness over the whole file, the
// median short-term peak to loudness, and the spread of momentary loudness. It also collects the
// 100 ms true-peak stretches above 0 dBTP. Each derived figure stays empty when its inputs are
// missing or too few.
DynamicsMeasures measureDynamics(const ExtendedMeasures& m, const DynamicsFigures& f)
{
    DynamicsMeasures d;
    d.integratedLufs = f.integratedLufs;
    d.shareNearPeak = m.shareNearPeak;
    d.loudnessRangeLu = f.loudnessRangeLu;
    d.truePeakDbtp = f.truePeakDbtp;
    // Only when the integrated loudness is above -70 LUFS. The true peak is used if there is one,
    // else the sample peak.
    if (f.integratedLufs && *f.integratedLufs > -70.0)
        d.peakToLoudnessDb = (f.truePeakDbtp ? *f.truePeakDbtp : m.samplePeakDbfs) - *f.integratedLufs;
    if (f.shortTerm != nullptr && f.truePeak != nullptr && f.integratedLufs) {
        const std::vector<float>& st = *f.shortTerm;
        const std::vector<float>& tp = *f.truePeak;
        std::vector<double> psr;
        for (size_t t = 0; t < st.size() && t < tp.size(); ++t) {
            // Short-term values more than 20 LU under the integrated loudness are left out, so
            // quiet passages do not inflate the median.
            if (!std::isfinite(st[t]) || st[t] < *f.integratedLufs - 20.0)
                continue;
            float windowPeak = -200.0f;
            // The window peak is the highest of the last 30 true-peak entries up to t, fewer near
            // the start. That is 3 s at the 100 ms step the overs below use.
            for (size_t k = t >= 29 ? t - 29 : 0; k <= t; ++k)
                windowPeak = std::max(windowPeak, tp[k]);
            psr.push_back(windowPeak - st[t]);
        }
        if (!psr.empty()) {
            // nth_element gives the median without a full sort. For an even count it takes the
            // upper of the two middle values.
            std::nth_element(psr.begin(), psr.begin() + psr.size() / 2, psr.end());
            d.shortTermPeakToLoudnessDb = psr[psr.size() / 2];
        }
    }
    if (f.momentary != nullptr && f.integratedLufs) {
        std::vector<double> loud;
        for (const float v : *f.momentary)
            if (std::isfinite(v) && v >= *f.integratedLufs - 20.0)
                loud.push_back(v);
        // Needs at least ten values. With ten, indices 9 and 1 are taken, so the spread runs from
        // the 10th to the 95th percentile of the loud momentary values.
        if (loud.size() >= 10) {
            std::sort(loud.begin(), loud.end());
            d.momentarySpreadLu = loud[loud.size() * 95 / 100] - loud[loud.size() * 10 / 100];
        }
    }
    if (f.truePeak != nullptr)
        for (size_t t = 0; t < f.truePeak->size(); ++t)
            if ((*f.truePeak)[t] > 0.0f) {
                ++d.oversCount;
                // Entry t covers t × 0.1 to (t + 1) × 0.1 seconds, so entry 12 marks 1.2–1.3 s.
                d.overs.add(t * 0.1, (t + 1) * 0.1);
            }
    return d;
}

namespace {

// Finds bands whose prominence is high and lasting and is a local maximum. It refines each one's
// centre and half-height edges, then reports the tallest three that are not within a semitone of a
// hum line.
void resonances(const ExtendedMeasures& m, std::vector<ExtendedFinding>& out, const std::vector<double>& humHz)
{
    struct Peak {
        double hz, height, lowHz, highHz, persistence;
    };
    std::vector<Peak> peaks;
    const int bands = static_cast<int>(m.gridBandsInUse);
    // Starts at band 2 and stops two short of the end, so the ±2 neighbours read below always
    // exist.
    for (int b = 2; b + 2 < bands; ++b) {
        const double c = gridCentreHz(b);
        if (c < kResonanceLowHz || c > kResonanceHighHz)
            continue;
        const double p = m.prominenceDb[b];
        // Written as !(p >= …) so that a NaN prominence is skipped too.
        if (!(p >= kResonanceDb) || m.persistence[b] < kResonancePersistence)
            continue;
        // The peak must be at least as high as bands b-2, b-1 and b+1, and strictly higher than
        // b+2. Of two equal bands two apart, only the lower counts.
        if (p < m.prominenceDb[b - 1] || p < m.prominenceDb[b + 1] || p < m.prominenceDb[b - 2] || p <= m.prominenceDb[b + 2])
            continue;
        // The centre between the bands (a parabola through three), and the width at half the height.
        const double l = m.prominenceDb[b - 1], r = m.prominenceDb[b + 1];
        const double denominator = l - 2 * p + r;
        // The vertex of the parabola through the three bands, in band units. For l = 10, p = 20, r
        // = 14: the denominator is -16, and the shift is 0.5 × (-4) / (-16) = 0.125 of a band
        // upward. A non-negative denominator gives no curvature to fit, so the shift is 0.
        const double shift = denominator < 0 ? clampTo(0.5 * (l - r) / denominator, -0.5, 0.5) : 0.0;
        // Walks outward from the peak until the prominence falls to half the peak's height. It
        // interpolates between the last band above and this one, in fractional band index. For p =
        // 20 with the previous band at 14 and this one at 6: t = (14 - 10) / (14 - 6) = 0.5,
        // halfway.
        auto edge = [&](int direction) {
            for (int k = b; k >= 0 && k < bands; k += direction) {
                const double v = m.prominenceDb[k];
                if (v <= p / 2) {
                    // Never the peak band itself: at k == b the value is p, above p / 2, so prev
                    // is always a band already passed.
                    const double prev = m.prominenceDb[k - direction];
                    const double t = prev > v ? (prev - p / 2) / (prev - v) : 0.0;
                    return gridCentreHz(k - direction + direction * t);
                }
            }
            // The prominence never falls to half, so the edge is the last band in use, or band 0.
            return gridCentreHz(direction > 0 ? bands - 1 : 0);
        };
        peaks.push_back({gridCentreHz(b + shift), p, edge(-1), edge(1), m.persistence[b]});
    }
    // Tallest first, so the limit of three keeps the strongest resonances.
    std::sort(peaks.begin(), peaks.end(), [](const Peak& a, const Peak& b) { return a.height > b.height; });
    uint32_t kept = 0;
    for (const Peak& k : peaks) {
        bool isHum = false;
        for (double h : humHz)
            isHum = isHum || std::fabs(std::log2(k.hz / h)) < 1.0 / 12;
        if (isHum || kept == kMaxResonances)
            continue;
        ++kept;
        ExtendedFinding f;
        f.kind = FindingKind::Resonance;
        f.hz = k.hz;
        f.hzLow = k.lowHz;
        f.hzHigh = k.highHz;
        f.value = k.height;
        f.threshold = kResonanceDb;
        f.unit = "dB";
        // Scaled by persistence. A 19.5 dB peak present half the time gives 0.95 × (0.6 + 0.4 ×
        // 0.5) = 0.76.
        f.confidence = sureness(k.height - kResonanceDb, 4.0) * (0.6 + 0.4 * k.persistence);
        f.settings = cutAt(k.hz, k.height);
        // Q is the centre over the half-height width. The 1e-9 keeps a zero width from dividing by
        // zero.
        const double q = k.hz / std::max(1e-9, k.highHz - k.lowHz);
        f.message = fill("resonance", {num(k.hz, "%.0f"), num(k.lowHz, "%.0f"), num(k.highHz, "%.0f"), num(q), num(k.height),
                                       num(100.0 * k.persistence, "%.0f")});
        out.push_back(f);
    }
}

// Picks 50 Hz or 60 Hz, whichever line stands higher past the threshold. A tie keeps 50 Hz,
// because the comparison is strict. Returns the fundamental and its second and third harmonics,
// for resonances to skip. If neither line passes, it returns an empty list and adds no finding.
std::vector<double> hum(const ExtendedMeasures& m, std::vector<ExtendedFinding>& out)
{
    // Mains hum: a steady line at 50 or 60 Hz (its harmonics, weaker, are said in the message).
    double bestScore = 0.0, bestHz = 0.0;
    for (const double f0 : {50.0, 60.0}) {
        const std::array<double, 3>& lines = f0 == 50.0 ? m.hum50Db : m.hum60Db;
        if (lines[0] >= kHumDb && lines[0] > bestScore) {
            bestScore = lines[0];
            bestHz = f0;
        }
    }
    if (bestHz == 0.0)
        return {};
    ExtendedFinding f;
    f.kind = FindingKind::Hum;
    f.hz = bestHz;
    f.hzLow = bestHz;
    f.hzHigh = 3 * bestHz;
    f.value = bestScore;
    f.threshold = kHumDb;
    f.unit = "dB";
    f.confidence = sureness(bestScore - kHumDb, 6.0);
    f.settings = cutAt(bestHz, bestScore);
    const std::array<double, 3>& lines = bestHz == 50.0 ? m.hum50Db : m.hum60Db;
    // lines[1] and lines[2] are the second and third harmonics. They are shown with a sign but not
    // judged.
    f.message = fill("hum", {num(bestHz, "%.0f"), num(bestScore), num(lines[1], "%+.1f"), num(lines[2], "%+.1f")});
    out.push_back(f);
    return {bestHz, 2 * bestHz, 3 * bestHz};
}

// Judges each tonal region's level against the body, reporting it when it falls outside its clean
// range. Only some cases get settings: an excess, or too little presence.
void tonal(const ExtendedMeasures& m, std::vector<ExtendedFinding>& out)
{
    for (uint32_t r = 0; r < kTonalRegions; ++r) {
        const TonalRegion& region = kTonalRegion[r];
        const double v = tonalLevelDb(m, r);
        if (!std::isfinite(v))
            continue;
        const bool excess = v > region.highestDb, deficit = v < region.lowestDb;
        if (!excess && !deficit)
            continue;
        ExtendedFinding f;
        // Bright has one region for both directions, so a deficit there is reported under the Dull
        // kind. Its key then becomes "dull-", which the table holds.
        f.kind = region.kind == FindingKind::Bright && deficit ? FindingKind::Dull : region.kind;
        f.hzLow = region.lowHz;
        f.hzHigh = region.highHz;
        // The geometric centre, for example sqrt(200 × 500) ≈ 316 Hz for the low mids.
        f.hz = std::sqrt(region.lowHz * region.highHz);
        f.value = v;
        f.threshold = excess ? region.highestDb : region.lowestDb;
        f.unit = "dB";
        const double margin = std::fabs(v - f.threshold);
        f.confidence = sureness(margin, 4.0);
        std::string key = std::string(kindKey(f.kind)) + (excess ? "+" : "-");
        f.message = fill(key.c_str(), {num(v, "%+.1f"), num(region.lowestDb, "%+.1f"), num(region.highestDb, "%+.1f")});
        if (excess) {
            if (region.kind == FindingKind::LowEnd)
                f.settings = {{"intensity", 100.0}, {"low", std::round(clampTo(25.0 * margin, 10.0, 100.0))}};
            else
                f.settings = cutAt(*f.hz, margin + 1.0);
        } else if (region.kind == FindingKind::Harshness) {
            // Too little presence raises the "presence" control by 40 per dB, after adding 1 dB to
            // the margin, clamped to 20..100. Deficits in the other regions get no settings.
            f.settings = {{"intensity", 100.0}, {"presence", std::round(clampTo(40.0 * (margin + 1.0), 20.0, 100.0))}};
        }
        out.push_back(f);
    }
}

// Needs two channels and a spectrum. A mono image ends the judging early. Otherwise antiphase
// lows, excess width and left/right imbalance are each judged on their own.
void stereo(const ExtendedMeasures& m, std::vector<ExtendedFinding>& out)
{
    if (m.channels < 2 || !m.spectrum)
        return;
    if (m.identicalChannels || m.sideOverMidAllDb < kMonoSideOverMidDb) {
        ExtendedFinding f;
        f.kind = FindingKind::MonoImage;
        f.value = m.identicalChannels ? std::numeric_limits<double>::quiet_NaN() : m.sideOverMidAllDb; // no side to measure
        f.threshold = kMonoSideOverMidDb;
        f.unit = "dB";
        // Identical channels are certain. Otherwise 20 dB past the limit reaches full confidence,
        // so a side at -40 dB gives 0.725.
        f.confidence = m.identicalChannels ? 0.95 : sureness(kMonoSideOverMidDb - m.sideOverMidAllDb, 20.0);
        f.message = m.identicalChannels ? fill("monoImage=", {}) : fill("monoImage", {num(-m.sideOverMidAllDb)});
        out.push_back(f);
        return; // a mono image has no width, phase or balance of its own
    }
    // Index 0 is the lowest stereo region, whose edges are also taken from kStereoRegionHz[0].
    if (m.correlation[0] < kAntiPhaseCorrelation) {
        ExtendedFinding f;
        f.kind = FindingKind::AntiPhase;
        f.hzLow = kStereoRegionHz[0].lowHz;
        f.hzHigh = kStereoRegionHz[0].highHz;
        f.value = m.correlation[0];
        f.threshold = kAntiPhaseCorrelation;
        f.unit = "";
        f.confidence = sureness(kAntiPhaseCorrelation - m.correlation[0], 0.5);
        // A fixed width setting of 60, with no scaling by how far the correlation goes.
        f.settings = {{"width", 60.0}};
        f.message = fill("antiPhase", {num(m.correlation[0], "%.2f"), num(-m.monoLossDb[0])});
        out.push_back(f);
    }
    if (m.sideOverMidAllDb > kTooWideSideOverMidDb) {
        ExtendedFinding f;
        f.kind = FindingKind::TooWide;
        f.value = m.sideOverMidAllDb;
        f.threshold = kTooWideSideOverMidDb;
        f.unit = "dB";
        f.confidence = sureness(m.sideOverMidAllDb - kTooWideSideOverMidDb, 6.0);
        // The side brought to 3 dB under the mid.
        f.settings = {{"width", std::round(clampTo(100.0 * std::pow(10.0, (-3.0 - m.sideOverMidAllDb) / 20.0), 0.0, 100.0))}};
        // monoLossDb[2] is the region the message names as 500 Hz–2 kHz.
        f.message = fill("tooWide", {num(m.sideOverMidAllDb, "%+.1f"), num(-m.monoLossDb[2])});
        out.push_back(f);
    }
    // Balance: over the whole band, else the region that leans most.
    double worst = m.leftOverRightAllDb, limit = kImbalanceAllDb;
    int where = -1;
    if (!(std::fabs(worst) > limit)) {
        for (uint32_t r = 0; r < kStereoRegions; ++r)
            if (std::isfinite(m.leftOverRightDb[r]) && std::fabs(m.leftOverRightDb[r]) > kImbalanceRegionDb &&
                (where < 0 || std::fabs(m.leftOverRightDb[r]) > std::fabs(m.leftOverRightDb[where])))
                where = static_cast<int>(r);
        if (where >= 0) {
            worst = m.leftOverRightDb[where];
            limit = kImbalanceRegionDb;
        }
    }
    if (std::fabs(worst) > limit) {
        ExtendedFinding f;
        f.kind = FindingKind::Imbalance;
        if (where >= 0) {
            f.hzLow = kStereoRegionHz[where].lowHz;
            f.hzHigh = kStereoRegionHz[where].highHz;
        }
        f.value = worst;
        // The threshold takes the sign of the lean, so a right lean of -4 dB is shown against
        // -2.7.
        f.threshold = worst > 0 ? limit : -limit;
        f.unit = "dB";
        f.confidence = sureness(std::fabs(worst) - limit, 3.0);
        const std::string place = where < 0 ? std::string(extendedText("everywhere"))
                                            : num(kStereoRegionHz[where].lowHz, "%.0f") + "–" + num(kStereoRegionHz[where].highHz, "%.0f") + " Hz";
        f.message = fill(worst > 0 ? "imbalanceLeft" : "imbalanceRight", {place, num(std::fabs(worst))});
        out.push_back(f);
    }
}

// Reports over-compression when the momentary loudness barely moves, or when peak to loudness is
// low while many samples sit near the peak. Also reports the inter-sample overs collected by
// measureDynamics.
void dynamics(const DynamicsMeasures& d, std::vector<ExtendedFinding>& out)
{
    const bool compressed = d.momentarySpreadLu && *d.momentarySpreadLu < kMomentarySpreadLu;
    // Both conditions are needed: a low peak to loudness alone is a loud master, not a crushed
    // one.
    const bool limited = d.peakToLoudnessDb && *d.peakToLoudnessDb < kPeakToLoudnessDb && d.shareNearPeak > kShareNearPeak;
    if (compressed || limited) {
        ExtendedFinding f;
        f.kind = FindingKind::OverCompression;
        // The figure that gave it away: the loudness's spread, else the share of samples at the peak.
        if (compressed) {
            f.value = *d.momentarySpreadLu;
            f.threshold = kMomentarySpreadLu;
            f.unit = "LU";
            f.confidence = sureness(kMomentarySpreadLu - *d.momentarySpreadLu, 1.5);
        } else {
            f.value = 100.0 * d.shareNearPeak;
            f.threshold = 100.0 * kShareNearPeak;
            f.unit = "%";
            // Measured as the ratio to the threshold. A share of 0.0032 is twice the limit: margin
            // 1 over span 2 gives 0.725.
            f.confidence = sureness(d.shareNearPeak / kShareNearPeak - 1.0, 2.0);
        }
        // Missing figures are shown as "-" so the message still has all four values.
        f.message = fill("overCompression", {d.momentarySpreadLu ? num(*d.momentarySpreadLu) : std::string("-"),
                                             d.peakToLoudnessDb ? num(*d.peakToLoudnessDb) : std::string("-"),
                                             d.loudnessRangeLu ? num(*d.loudnessRangeLu) : std::string("-"),
                                             num(100.0 * d.shareNearPeak, "%.2f")});
        out.push_back(f);
    }
    // Needs a true peak, since the value and the settings come from it.
    if (d.oversCount > 0 && d.truePeakDbtp) {
        ExtendedFinding f;
        f.kind = FindingKind::InterSampleOvers;
        f.times = rangesOf(d.overs);
        f.eventCount = d.oversCount;
        f.value = *d.truePeakDbtp;
        f.threshold = 0.0;
        f.unit = "dBTP";
        f.confidence = sureness(*d.truePeakDbtp, 1.0);
        // Lowers the output so the true peak lands at -1 dBTP, clamped to -24..0. A peak of +0.7
        // dBTP gives -1.7.
        f.settings = {{"output", round1(clampTo(-1.0 - *d.truePeakDbtp, -24.0, 0.0))}};
        f.message = fill(d.oversCount == 1 ? "interSampleOvers1" : "interSampleOvers", {num(*d.truePeakDbtp), std::to_string(d.oversCount)});
        out.push_back(f);
    }
}

// Sample-level faults: clipping runs, DC offset, long silence at either end, dropouts, low
// effective resolution and a low cutoff. Each is judged independently.
void technical(const ExtendedMeasures& m, std::vector<ExtendedFinding>& out)
{
    if (m.clipRuns.count > 0) {
        ExtendedFinding f;
        f.kind = FindingKind::Clipping;
        f.times = rangesOf(m.clipRuns);
        f.eventCount = m.clipRuns.count;
        f.value = static_cast<double>(m.clipRuns.count);
        f.threshold = 1.0;
        f.unit = "runs";
        f.confidence = m.clipRuns.count >= 10 ? 0.95 : 0.7;
        f.message = fill(m.clipRuns.count == 1 ? "clipping1" : "clipping", {std::to_string(m.clipRuns.count)});
        out.push_back(f);
    }
    // Only the first two channels are checked, and a one-channel file is labelled "mono".
    for (uint32_t c = 0; c < std::min<uint32_t>(m.channels, 2); ++c) {
        if (m.dcDbfs[c] > kDcOffsetDbfs) {
            ExtendedFinding f;
            f.kind = FindingKind::DcOffset;
            f.value = m.dcDbfs[c];
            f.threshold = kDcOffsetDbfs;
            f.unit = "dBFS";
            f.confidence = sureness(m.dcDbfs[c] - kDcOffsetDbfs, 10.0);
            f.message = fill("dcOffset", {num(m.dcDbfs[c]), m.channels == 1 ? "mono" : (c == 0 ? "L" : "R")});
            out.push_back(f);
        }
    }
    const double silent[2] = {m.headSilenceSeconds, m.tailSilenceSeconds};
    for (int end = 0; end < 2; ++end) {
        // A silence as long as the whole file is skipped here: an all-zero file is reported as
        // whole silence by judgeExtended.
        if (silent[end] > kSilenceSeconds && silent[end] < m.seconds) {
            ExtendedFinding f;
            f.kind = FindingKind::Silence;
            // The tail silence runs from seconds minus its length to the end.
            f.times = {end == 0 ? TimeRange{0.0, silent[0]} : TimeRange{m.seconds - silent[1], m.seconds}};
            f.eventCount = 1;
            f.value = silent[end];
            f.threshold = kSilenceSeconds;
            f.unit = "s";
            f.confidence = sureness(silent[end] - kSilenceSeconds, 2.0);
            f.message = fill(end == 0 ? "silenceHead" : "silenceTail", {num(silent[end], "%.2f")});
            out.push_back(f);
        }
    }
    if (m.dropouts.count > 0) {
        ExtendedFinding f;
        f.kind = FindingKind::Dropout;
        f.times = rangesOf(m.dropouts);
        f.eventCount = m.dropouts.count;
        f.value = static_cast<double>(m.dropouts.count);
        f.threshold = 1.0;
        f.unit = "count";
        f.confidence = 0.9;
        f.message = fill("dropout", {std::to_string(m.dropouts.count)});
        out.push_back(f);
    }
    // With no integer container size, 24 bits is assumed and the message names the container "32
    // (float)".
    const int container = m.containerBits > 0 ? static_cast<int>(m.containerBits) : 24;
    // Reported at 4 or more bits short of the container, and only for containers of 20 bits or
    // more. So 16 effective bits in 24 is reported (16 ≤ 20), while a 16-bit container is not
    // judged.
    if (m.effectiveBits > 0 && container >= 20 && m.effectiveBits <= container - 4) {
        ExtendedFinding f;
        f.kind = FindingKind::BitDepth;
        f.value = m.effectiveBits;
        f.threshold = container - 4;
        f.unit = "bits";
        f.confidence = 0.95;
        f.message = fill("bitDepth", {std::to_string(m.effectiveBits), m.containerBits > 0 ? std::to_string(m.containerBits) : "32 (float)"});
        out.push_back(f);
    }
    const double nyquist = 0.5 * m.sampleRate;
    if (m.cutoffHz > 0.0 && m.cutoffHz < kBandLimitShare * nyquist) {
        ExtendedFinding f;
        f.kind = FindingKind::BandLimited;
        f.hz = m.cutoffHz;
        f.value = m.cutoffHz;
        f.threshold = kBandLimitShare * nyquist;
        f.unit = "Hz";
        // At 44.1 kHz the limit is 17.64 kHz. A 16 kHz cutoff is 1.64 kHz under, against a span of
        // 4.41 kHz, giving about 0.67.
        f.confidence = sureness(kBandLimitShare * nyquist - m.cutoffHz, 0.2 * nyquist);
        f.message = fill("bandLimited", {num(m.cutoffHz / 1000.0), num(nyquist / 1000.0)});
        out.push_back(f);
    }
}

void sibilance(const ExtendedMeasures& m, std::vector<ExtendedFinding>& out)
{
    // A NaN figure, with no blocks measured, reports nothing.
    if (!std::isfinite(m.sibilanceP98Db) || m.sibilanceP98Db <= kSibilanceP98Db)
        return;
    ExtendedFinding f;
    f.kind = FindingKind::Sibilance;
    f.hzLow = 4000.0;
    f.hzHigh = 10000.0;
    f.hz = 6300.0;
    f.times = rangesOf(m.sibilantBursts);
    f.eventCount = m.sibilantBursts.count;
    f.value = m.sibilanceP98Db;
    f.threshold = kSibilanceP98Db;
    f.unit = "dB";
    f.confidence = sureness(m.sibilanceP98Db - kSibilanceP98Db, 6.0);
    // The "ess" control starts at 30 and rises 8 per dB past the threshold, up to 100. A figure of
    // 8 dB gives 62.
    f.settings = {{"intensity", 100.0}, {"ess", std::round(clampTo(30.0 + 8.0 * (m.sibilanceP98Db - kSibilanceP98Db), 30.0, 100.0))}};
    f.message = fill("sibilance", {num(m.sibilanceP98Db, "%+.1f"), std::to_string(m.sibilantBursts.count)});
    out.push_back(f);
}

// Compares the file with a reference. It needs the reference's measures and both integrated
// loudness figures, and adds one finding per differing region, loudness, peak to loudness and
// width.
void comparison(const ExtendedMeasures& m, const DynamicsMeasures& a, const ReferenceFigures& ref, std::vector<ExtendedFinding>& out)
{
    const DynamicsMeasures& b = ref.dynamics;
    if (ref.measures == nullptr || !a.integratedLufs || !b.integratedLufs)
        return;
    const ExtendedMeasures& r = *ref.measures;
    const double myLufs = *a.integratedLufs, refLufs = *b.integratedLufs;
    struct Region {
        double lo, hi;
    };
    for (const Region g : {Region{30, 120}, Region{120, 200}, Region{200, 500}, Region{500, 2000}, Region{2000, 5000},
                           Region{5000, 8000}, Region{8000, 14000}}) {
        // Each region is taken relative to its own file's integrated loudness, so equally tilted
        // files at different volumes show no difference. A NaN region on either side is skipped
        // below.
        const double diff = (regionLevelDb(m, g.lo, g.hi) - myLufs) - (regionLevelDb(r, g.lo, g.hi) - refLufs);
        if (!std::isfinite(diff) || std::fabs(diff) < kReferenceRegionDb)
            continue;
        ExtendedFinding f;
        f.kind = FindingKind::Reference;
        f.hzLow = g.lo;
        f.hzHigh = g.hi;
        f.hz = std::sqrt(g.lo * g.hi);
        f.value = diff;
        f.threshold = diff > 0 ? kReferenceRegionDb : -kReferenceRegionDb;
        f.unit = "dB";
        f.confidence = sureness(std::fabs(diff) - kReferenceRegionDb, 4.0);
        // Only a surplus gets settings. The lowest region (up to 120 Hz) uses the low control, and
        // the others use a cut at the region's centre.
        if (diff > 0)
            f.settings = g.hi <= 120 ? std::vector<std::pair<const char*, double>>{{"intensity", 100.0}, {"low", std::round(clampTo(25.0 * diff, 10.0, 100.0))}}
                                     : cutAt(*f.hz, diff);
        f.message = fill(diff > 0 ? "referenceRegion+" : "referenceRegion-", {num(std::fabs(diff)), num(g.lo, "%.0f"), num(g.hi, "%.0f")});
        out.push_back(f);
    }
    const double loud = myLufs - refLufs;
    if (std::fabs(loud) >= kReferenceLoudnessLu) {
        ExtendedFinding f;
        f.kind = FindingKind::Reference;
        f.value = loud;
        f.threshold = loud > 0 ? kReferenceLoudnessLu : -kReferenceLoudnessLu;
        f.unit = "LU";
        f.confidence = 0.9;
        // Brings the loudness to the reference's, clamped to -24..+6. A file 3 LU louder gets -3.
        f.settings = {{"output", round1(clampTo(-loud, -24.0, 6.0))}};
        f.message = fill(loud > 0 ? "referenceLoudness+" : "referenceLoudness-", {num(std::fabs(loud)), num(myLufs), num(refLufs)});
        out.push_back(f);
    }
    if (a.peakToLoudnessDb && b.peakToLoudnessDb && std::fabs(*a.peakToLoudnessDb - *b.peakToLoudnessDb) >= kReferencePlrDb) {
        const double diff = *a.peakToLoudnessDb - *b.peakToLoudnessDb;
        ExtendedFinding f;
        f.kind = FindingKind::Reference;
        f.value = diff;
        f.threshold = diff > 0 ? kReferencePlrDb : -kReferencePlrDb;
        f.unit = "dB";
        f.confidence = 0.8;
        f.message = fill(diff > 0 ? "referencePlr+" : "referencePlr-", {num(std::fabs(diff)), num(*a.peakToLoudnessDb),
                                          num(*b.peakToLoudnessDb)});
        out.push_back(f);
    }
    if (m.channels > 1 && r.channels > 1 && std::isfinite(m.sideOverMidAllDb) && std::isfinite(r.sideOverMidAllDb) &&
        std::fabs(m.sideOverMidAllDb - r.sideOverMidAllDb) >= kReferenceWidthDb) {
        const double diff = m.sideOverMidAllDb - r.sideOverMidAllDb;
        ExtendedFinding f;
        f.kind = FindingKind::Reference;
        f.value = diff;
        f.threshold = diff > 0 ? kReferenceWidthDb : -kReferenceWidthDb;
        f.unit = "dB";
        f.confidence = 0.8;
        if (diff > 0)
            f.settings = {{"width", std::round(clampTo(100.0 * std::pow(10.0, -diff / 20.0), 0.0, 100.0))}};
        f.message = fill(diff > 0 ? "referenceWidth+" : "referenceWidth-", {num(std::fabs(diff)), num(m.sideOverMidAllDb),
                                            num(r.sideOverMidAllDb)});
        out.push_back(f);
    }
}

} // namespace

// Returns the findings in the order they were judged. A NaN sample peak, meaning no samples at
// all, yields one whole-file silence finding and nothing else.
std::vector<ExtendedFinding> judgeExtended(const ExtendedMeasures& m, const DynamicsMeasures& dynamicsMeasures, const ReferenceFigures* reference)
{
    std::vector<ExtendedFinding> out;
    if (std::isnan(m.samplePeakDbfs)) {
        // Not one sample but zero: nothing has a level, an image or dynamics to judge.
        ExtendedFinding f;
        f.kind = FindingKind::Silence;
        f.times = {TimeRange{0.0, m.seconds}};
        f.eventCount = 1;
        f.value = m.seconds;
        f.threshold = kSilenceSeconds;
        f.unit = "s";
        f.confidence = 0.95;
        f.message = fill("silenceWhole", {num(m.seconds, "%.2f")});
        out.push_back(f);
        return out;
    }
    if (m.spectrum) {
        // Hum runs first because its lines are passed to resonances to be skipped.
        const std::vector<double> humHz = hum(m, out);
        resonances(m, out, humHz);
        sibilance(m, out);
        tonal(m, out);
    }
    dynamics(dynamicsMeasures, out);
    stereo(m, out);
    technical(m, out);
    // A null reference skips the comparison. The other judges run whether or not a reference is
    // given.
    if (reference != nullptr)
        comparison(m, dynamicsMeasures, *reference, out);
    return out;
}

namespace {

// Wraps the text in single quotes for a POSIX shell. Each embedded quote closes the quoting, is
// escaped and reopens, so it's becomes 'it'\''s'.
std::string shellQuoted(const std::string& text)
{
    std::string out = "'";
    for (const char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

// "mix.wav" -> "mix-corregido.wav", beside it.
std::string correctedName(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot == (slash == std::string::npos ? 0 : slash + 1))
        return path + "-corregido";
    return path.substr(0, dot) + "-corregido" + path.substr(dot);
}

} // namespace

// Builds a render command from the finding's settings. It is empty when there are none, as for
// most technical findings. The output name is built from the same adjusted input path, so it keeps
// the ./ too.
std::string actionLine(const ExtendedFinding& finding, const std::string& inputPath)
{
    if (finding.settings.empty())
        return "";
    // A name that starts with '-' would read as an option: ./ before it.
    const std::string in = !inputPath.empty() && inputPath[0] == '-' ? "./" + inputPath : inputPath;
    std::string line = "kelvane render " + shellQuoted(in) + " " + shellQuoted(correctedName(in));
    for (const auto& s : finding.settings)
        line += std::string(" --set ") + s.first + "=" + decimal("%g", s.second);
    return line;
}

} // namespace kelvanetool
