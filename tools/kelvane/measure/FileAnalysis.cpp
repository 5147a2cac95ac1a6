#include "measure/FileAnalysis.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <new>
#include <vector>


#include "output/Text.hpp"
#include "input/AudioReader.hpp"
#include "output/AudioWriter.hpp"
#include "measure/BlockPipeline.hpp"
#include "measure/Measurements.hpp"
#include "parameters/ParameterTable.hpp"
#include "page/PageViews.hpp"

namespace kelvanetool {

using namespace kelvane;

const char* const kRoleNames[6] = {"mezcla", "voz", "coros", "instrumental", "drums", "premaster"};






namespace {


uint64_t framesOf(double seconds, const AudioFormat& format)
{
    if (seconds <= 0.0)
        return format.frames;
    return std::min<uint64_t>(format.frames, static_cast<uint64_t>(std::llround(seconds * format.sampleRate)));
}

// Reads up to `frames` frames of `reader` block by block into the pipeline's slots (fewer when
// the file ends before its header says); gives how many.
uint64_t readInto(AudioReader& reader, BlockPipeline& pipeline, uint64_t frames)
{
    uint64_t done = 0;
    while (done < frames) {
        float* block = pipeline.acquire();
        const uint64_t got = reader.read(block, std::min(pipeline.blockFrames(), frames - done));
        if (got == 0)
            break;
        pipeline.publish(got);
        done += got;
    }
    pipeline.finish();
    return done;
}



} // namespace

AnalysisSnapshot analyseOpening(AudioReader& reader, double seconds, uint64_t blockFrames)
{
    const AudioFormat& format = reader.format();
    const uint64_t frames = framesOf(seconds, format);
    std::unique_ptr<AnalysisAccumulator> acc(new AnalysisAccumulator);
    resetAccumulator(*acc, format.sampleRate);
    std::vector<float> block(blockFrames * 2);
    for (uint64_t done = 0; done < frames;) {
        const uint64_t got = reader.read(block.data(), std::min(blockFrames, frames - done));
        if (got == 0)
            break; // a file cut short: its damage says so
        analyseFrames(*acc, block.data(), got, format.channels);
        done += got;
    }
    return buildSnapshot(*acc);
}

FileFacts analyseFile(const std::string& path, uint32_t role, double seconds, ProgressBoard::Line* line, uint64_t blockFrames,
                      bool keepCurves)
{
    FileFacts report;
    report.path = path;
    report.role = role;
    try {
        AudioReader reader(path);
        const AudioFormat& format = reader.format();
        report.formatName = format.formatName;
        report.sampleRate = format.sampleRate;
        report.channels = format.channels;
        const uint64_t frames = framesOf(seconds, format);
        if (line != nullptr)
            line->start(frames);

        std::unique_ptr<AnalysisAccumulator> acc(new AnalysisAccumulator);
        resetAccumulator(*acc, format.sampleRate);
        std::vector<BlockPipeline::Consumer> consumers;
        float largest = 0.0f;   // the largest sample magnitude: zero for digital silence
        double sums[2] = {0.0, 0.0}; // per channel, for the offset
        consumers.push_back([&](const float* stereo, uint64_t n, uint64_t) {
            analyseFrames(*acc, stereo, n, format.channels);
            for (uint64_t i = 0; i < n; ++i) {
                largest = std::max(largest, std::max(std::fabs(stereo[2 * i]), std::fabs(stereo[2 * i + 1])));
                sums[0] += stereo[2 * i];
                sums[1] += stereo[2 * i + 1];
            }
            if (line != nullptr)
                line->done.fetch_add(n);
        });
#ifdef KELVANE_HAVE_EBUR128
        LoudnessTrack loudness(format.channels, format.sampleRate, keepCurves);
        consumers.push_back([&](const float* stereo, uint64_t n, uint64_t) { loudness.add(stereo, n); });
#endif
        TruePeakMeter truePeak(format.channels, format.sampleRate, keepCurves);
        for (BlockPipeline::Consumer& c : truePeak.consumers())
            consumers.push_back(std::move(c));
        uint64_t analysed = 0;
        {
            // Enough slots that the quicker consumers can run well ahead of the slowest.
            BlockPipeline pipeline(blockFrames, 8, std::move(consumers));
            analysed = readInto(reader, pipeline, frames);
        }
        // A file cut short is as long as what it holds.
        report.fileSeconds = static_cast<double>(reader.format().frames) / format.sampleRate;
        report.analysedSeconds = static_cast<double>(analysed) / format.sampleRate;
        report.loudness.seconds = report.analysedSeconds;
        report.loudness.silent = largest == 0.0f;
        if (largest > 0.0f && analysed > 0) {
            const double offset = std::max(std::fabs(sums[0]), std::fabs(sums[1])) / static_cast<double>(analysed);
            report.loudness.dcOffsetDbfs = 20.0 * std::log10(std::max(offset, 1e-12));
        }
        report.damage = reader.damage();
        report.declaredSeconds = static_cast<double>(reader.format().frames + report.damage.missingFrames) / format.sampleRate;
        report.snapshot = buildSnapshot(*acc);
        report.gatedBlocks = std::make_shared<const LoudnessMeter>(acc->meter);
        report.diagnosis = buildDiagnosis(report.snapshot, role);
        if (report.snapshot.loudnessLufs > -90.0f)
            report.loudness.integratedLufs = report.snapshot.loudnessLufs;
        if (largest > 0.0f)
            report.loudness.samplePeakDbfs = 20.0 * std::log10(static_cast<double>(largest));
#ifdef KELVANE_HAVE_EBUR128
        const LoudnessWindows windows = loudness.finish();
        report.loudness.loudnessRangeLu = windows.rangeLu;
        if (windows.maxMomentary.measured)
            report.loudness.maxMomentary = WindowPeak{windows.maxMomentary.lufs, windows.maxMomentary.endSeconds};
        if (windows.maxShortTerm.measured)
            report.loudness.maxShortTerm = WindowPeak{windows.maxShortTerm.lufs, windows.maxShortTerm.endSeconds};
        if (largest > 0.0f)
            report.loudness.truePeakDbtp = truePeak.peakDbtp();
        if (keepCurves) {
            loudness.takeCurves(report.curves);
            report.curves.truePeak = truePeak.curve();
            report.haveCurves = true;
        }
#endif
        report.ok = true;
    } catch (const std::bad_alloc&) {
        report.error = path + ": out of memory";
    } catch (const std::exception& e) {
        report.error = e.what();
    }
    if (line != nullptr)
        line->finish(report.ok);
    return report;
}

ReferenceReport analyseReference(const std::string& path, uint64_t blockFrames)
{
    ReferenceReport reference;
    reference.requested = true;
    reference.path = path;
    try {
        AudioReader reader(path);
        reference.snapshot = analyseOpening(reader, 60.0, blockFrames);
        reference.status = reference.snapshot.evidence ? kReferenceReady : kReferenceTooShort;
    } catch (const std::bad_alloc&) {
        reference.status = kReferenceFailed;
        reference.error = path + ": out of memory";
    } catch (const std::exception& e) {
        reference.status = kReferenceFailed;
        reference.error = e.what();
    }
    return reference;
}



} // namespace kelvanetool
