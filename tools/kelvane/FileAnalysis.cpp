#include "FileAnalysis.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#ifdef KELVANE_HAVE_EBUR128
#include <ebur128.h>
#endif

#include "AudioFile.hpp"
#include "parameters/ParameterTable.hpp"
#include "page/PageViews.hpp"

namespace kelvanetool {

using namespace kelvane;

const char* const kRoleNames[6] = {"mezcla", "voz", "coros", "instrumental", "drums", "premaster"};

namespace {

std::string format(const char* fmt, double a)
{
    char buffer[64];
    std::snprintf(buffer, sizeof(buffer), fmt, a);
    for (char* c = buffer; *c != '\0'; ++c)
        if (*c == ',')
            *c = '.';
    return buffer;
}

// What a finding proposes, as the editor would apply it: each parameter it writes, its target and
// unit, with the precision that parameter's knob and proposal call for.
std::string proposalText(const Finding& f, const DiagnosisResult& d)
{
    std::string text;
    for (uint32_t p = 0; p < f.proposalParameterCount; ++p) {
        const uint32_t index = f.proposalParameters[p];
        const ParameterRow& row = kParameterTable[index];
        const char* precision = index == kEss ? "%.0f" : (index == kLow || index == kResHz) ? "%.1f" : "%.2f";
        text += std::string(p > 0 ? ", " : "") + row.symbol + " " + format(precision, d.proposed[index]) + " " + row.unit;
    }
    return text;
}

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
    j["resonanceHz"] = s.resonanceHz;
    j["resonanceDb"] = s.resonanceDb;
    j["lowShare"] = s.lowShare;
    j["highShare"] = s.highShare;
    j["sampleRate"] = s.sampleRate;
    j["spectrumFrames"] = s.spectrumFrames;
    j["evidence"] = s.evidence;
    return j;
}

// The reference's status as the editor would show it: none when no reference was asked for.
uint32_t shownStatus(const ReferenceReport& reference)
{
    return reference.requested ? reference.status : kReferenceNone;
}

void measureExtra(FileReport& report, const float* stereo, uint64_t frames, uint32_t channels)
{
#ifdef KELVANE_HAVE_EBUR128
    ebur128_state* meter =
        ebur128_init(channels, report.sampleRate, EBUR128_MODE_TRUE_PEAK | EBUR128_MODE_LRA);
    if (meter == nullptr)
        return;
    std::vector<float> block;
    const uint64_t chunk = 65536;
    for (uint64_t start = 0; start < frames; start += chunk) {
        const uint64_t n = std::min(chunk, frames - start);
        block.resize(n * channels);
        for (uint64_t i = 0; i < n; ++i)
            for (uint32_t c = 0; c < channels; ++c)
                block[i * channels + c] = stereo[2 * (start + i) + c];
        ebur128_add_frames_float(meter, block.data(), static_cast<size_t>(n));
    }
    double peak = 0.0;
    for (uint32_t c = 0; c < channels; ++c) {
        double channelPeak = 0.0;
        if (ebur128_true_peak(meter, c, &channelPeak) == EBUR128_SUCCESS)
            peak = std::max(peak, channelPeak);
    }
    double range = 0.0;
    const bool haveRange = ebur128_loudness_range(meter, &range) == EBUR128_SUCCESS;
    ebur128_destroy(&meter);
    report.truePeakDbtp = 20.0 * std::log10(std::max(peak, 1e-10));
    report.loudnessRangeLu = range;
    report.haveExtra = haveRange;
#else
    (void)report;
    (void)stereo;
    (void)frames;
    (void)channels;
#endif
}

} // namespace

uint64_t framesToAnalyse(const std::string& path, double seconds)
{
    uint32_t rate = 0;
    const uint64_t frames = probeFrames(path, rate);
    if (seconds > 0.0 && rate > 0)
        return std::min<uint64_t>(frames, static_cast<uint64_t>(std::llround(seconds * rate)));
    return frames;
}

FileReport analyseFile(const std::string& path, uint32_t role, double seconds, std::atomic<uint64_t>* progress)
{
    FileReport report;
    report.path = path;
    report.role = role;
    try {
        const AudioFile audio = readAudio(path);
        report.formatName = audio.formatName;
        report.sampleRate = audio.sampleRate;
        report.channels = audio.channels;
        report.fileSeconds = static_cast<double>(audio.frames) / audio.sampleRate;
        uint64_t frames = audio.frames;
        if (seconds > 0.0)
            frames = std::min<uint64_t>(frames, static_cast<uint64_t>(std::llround(seconds * audio.sampleRate)));
        report.snapshot = analyseRecording(audio.stereo.data(), frames, audio.channels, audio.sampleRate, nullptr, progress);
        report.diagnosis = buildDiagnosis(report.snapshot, role);
        measureExtra(report, audio.stereo.data(), frames, audio.channels);
        report.ok = true;
    } catch (const ToolError& e) {
        report.error = e.what();
    } catch (const std::bad_alloc&) {
        report.error = path + ": out of memory";
    }
    return report;
}

ReferenceReport analyseReference(const std::string& path)
{
    ReferenceReport reference;
    reference.requested = true;
    reference.path = path;
    try {
        const AudioFile audio = readAudio(path);
        const uint64_t frames = std::min<uint64_t>(audio.frames, static_cast<uint64_t>(audio.sampleRate) * 60);
        reference.snapshot = analyseRecording(audio.stereo.data(), frames, audio.channels, audio.sampleRate);
        reference.status = reference.snapshot.evidence ? kReferenceReady : kReferenceTooShort;
    } catch (const ToolError& e) {
        reference.status = kReferenceFailed;
        reference.error = e.what();
    } catch (const std::bad_alloc&) {
        reference.status = kReferenceFailed;
        reference.error = path + ": out of memory";
    }
    return reference;
}

std::string reportText(const FileReport& r, const ReferenceReport& reference)
{
    std::string out = "== " + r.path + "\n";
    if (!r.ok)
        return out + "error: " + r.error + "\n";
    out += r.formatName + ", " + std::to_string(r.sampleRate) + " Hz, " + (r.channels == 1 ? "mono" : "stereo") + ", " +
           format("%.1f", r.fileSeconds) + " s\n";
    char line[180];
    formatStatistics(r.snapshot, line, sizeof(line));
    out += line;
    out += "\n\nBandas (dB por trama de espectro):\n";
    for (uint32_t b = 0; b < kBandCount; ++b) {
        char row[80];
        std::snprintf(row, sizeof(row), "  %8.1f Hz  %7.1f\n", bandCentreHz(r.snapshot.sampleRate, b),
                      static_cast<double>(r.snapshot.bandDb[b]));
        out += row;
    }
    out += "\nDiagnostico (contexto " + std::string(kProgramNames[r.role]) + "):\n";
    for (uint32_t i = 0; i < r.diagnosis.count; ++i) {
        const Finding& f = r.diagnosis.findings[i];
        out += "  [" + std::string(findingTag(f)) + "] " + f.title + ": " + f.message + "\n";
        const std::string proposal = f.actionable ? proposalText(f, r.diagnosis) : "";
        if (!proposal.empty())
            out += "      propuesta: " + proposal + (f.confidence >= kConfidenceHigh ? " (preseleccionada)" : "") + "\n";
    }
    if (reference.requested) {
        out += "\nReferencia: " + reference.path + "\n  " +
               referenceLineText(shownStatus(reference), reference.snapshot, r.snapshot) + "\n";
        if (!reference.error.empty())
            out += "  (" + reference.error + ")\n";
        if (referenceCurveShown(shownStatus(reference), reference.snapshot, r.snapshot)) {
            const float offset = r.snapshot.rmsDb - reference.snapshot.rmsDb;
            out += "  banda        mezcla   referencia a igual RMS\n";
            for (uint32_t b = 0; b < kBandCount; ++b) {
                char row[96];
                std::snprintf(row, sizeof(row), "  %8.1f Hz  %7.1f  %7.1f\n", bandCentreHz(r.snapshot.sampleRate, b),
                              static_cast<double>(r.snapshot.bandDb[b]),
                              static_cast<double>(reference.snapshot.bandDb[b] + offset));
                out += row;
            }
        }
    }
    if (r.haveExtra) {
        out += "\nMedidas extra (libebur128, no las muestra el plug-in): true peak " + format("%.1f", r.truePeakDbtp) +
               " dBTP, rango de sonoridad " + format("%.1f", r.loudnessRangeLu) + " LU\n";
    }
    return out;
}

nlohmann::json reportJson(const FileReport& r, const ReferenceReport& reference)
{
    nlohmann::json j;
    j["file"] = r.path;
    if (!r.ok) {
        j["error"] = r.error;
        return j;
    }
    j["format"] = r.formatName;
    j["sampleRate"] = r.sampleRate;
    j["channels"] = r.channels;
    j["fileSeconds"] = r.fileSeconds;
    j["context"] = kRoleNames[r.role];
    j["snapshot"] = snapshotJson(r.snapshot);
    char line[180];
    formatStatistics(r.snapshot, line, sizeof(line));
    j["statistics"] = line;
    nlohmann::json findings = nlohmann::json::array();
    for (uint32_t i = 0; i < r.diagnosis.count; ++i) {
        const Finding& f = r.diagnosis.findings[i];
        nlohmann::json jf;
        jf["title"] = f.title;
        jf["message"] = f.message;
        jf["tag"] = findingTag(f);
        jf["confidence"] = f.confidence;
        jf["markerHz"] = f.markerHz;
        jf["actionable"] = f.actionable;
        jf["preselected"] = f.actionable && f.confidence >= kConfidenceHigh;
        findings.push_back(jf);
    }
    j["findings"] = findings;
    j["hasEvidence"] = r.diagnosis.hasEvidence;
    nlohmann::json proposed;
    for (uint32_t i = 0; i < kInputParameterCount; ++i)
        proposed[kParameterTable[i].symbol] = r.diagnosis.proposed[i];
    j["proposed"] = proposed;
    if (reference.requested) {
        nlohmann::json jr;
        jr["file"] = reference.path;
        jr["status"] = reference.status;
        jr["text"] = referenceLineText(shownStatus(reference), reference.snapshot, r.snapshot);
        jr["snapshot"] = snapshotJson(reference.snapshot);
        if (!reference.error.empty())
            jr["error"] = reference.error;
        if (referenceCurveShown(shownStatus(reference), reference.snapshot, r.snapshot)) {
            std::vector<float> shifted(kBandCount);
            for (uint32_t b = 0; b < kBandCount; ++b)
                shifted[b] = reference.snapshot.bandDb[b] + (r.snapshot.rmsDb - reference.snapshot.rmsDb);
            jr["bandDbAtEqualRms"] = shifted;
        }
        j["reference"] = jr;
    } else {
        j["reference"] = nullptr;
    }
    if (r.haveExtra) {
        j["extra"] = {{"source", "libebur128"}, {"truePeakDbtp", r.truePeakDbtp}, {"loudnessRangeLu", r.loudnessRangeLu}};
    }
    return j;
}

} // namespace kelvanetool
