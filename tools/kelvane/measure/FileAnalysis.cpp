/*
 * Measures one audio file. analyseFile reads it block by block into a BlockPipeline whose
 * consumers are the plug-in's accumulator (everything but loudness), the loudness scan and,
 * optionally, the extended scan. Once the pipeline's scope closes, it copies the scan's meter into
 * the accumulator and builds the snapshot, diagnosis, loudness record, curves and extended
 * findings into one FileFacts. analyseReference and analyseOpening instead run a file's opening
 * straight through a fresh accumulator on the calling thread. Exceptions from reading or analysis
 * become an error text in the returned record rather than propagating.
 */
#include "measure/FileAnalysis.hpp"
#include "output/Language.hpp"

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
#include "measure/LoudnessScan.hpp"
#include "parameters/ParameterTable.hpp"
#include "page/PageViews.hpp"

namespace kelvanetool {

using namespace kelvane;

const char* const kRoleNames[6] = {"mezcla", "voz", "coros", "instrumental", "drums", "premaster"};






namespace {


// Zero or a negative count means the whole file; otherwise the rounded frame count, capped at the
// file's length: 2.5 s at 48000 Hz gives 120000 frames, or fewer if the file is shorter.
uint64_t framesOf(double seconds, const AudioFormat& format)
{
    if (seconds <= 0.0)
        return format.frames;
    return std::min<uint64_t>(format.frames, static_cast<uint64_t>(std::llround(seconds * format.sampleRate)));
}

// Reads up to `frames` frames of `reader` block by block into the pipeline's slots (fewer when
// the file ends before its header says); gives how many. With `everyChannel`, each slot holds
// every channel's frames after the stereo ones.
uint64_t readInto(AudioReader& reader, BlockPipeline& pipeline, uint64_t frames, bool everyChannel)
{
    uint64_t done = 0;
    while (done < frames) {
        float* block = pipeline.acquire();
        // A slot holds 2 * blockFrames stereo floats first, then every channel's frames; the
        // scanChannels consumer reads from the same offset, and the pipeline's slot width of 2 +
        // channels matches it.
        float* channels = everyChannel ? block + 2 * pipeline.blockFrames() : nullptr;
        const uint64_t got = reader.read(block, std::min(pipeline.blockFrames(), frames - done), channels);
        if (got == 0)
            break;
        pipeline.publish(got);
        done += got;
    }
    // Reached after the full count and after an early end alike, so the pipeline is finished
    // either way.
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
    // Two floats per frame: called without a channel buffer, the reader fills stereo frames.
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

DynamicsFigures dynamicsFigures(const FileFacts& facts)
{
    DynamicsFigures f;
    f.integratedLufs = facts.loudness.integratedLufs;
    f.truePeakDbtp = facts.loudness.truePeakDbtp;
    f.loudnessRangeLu = facts.loudness.loudnessRangeLu;
    // The pointers point into `facts` itself, so they are only valid while it lives and its curves
    // are unchanged.
    if (facts.haveCurves) {
        f.shortTerm = &facts.curves.shortTerm;
        f.truePeak = &facts.curves.truePeak;
        f.momentary = &facts.curves.momentary;
    }
    return f;
}

void compareWithReference(FileFacts& facts, const FileFacts& reference)
{
    // Leaves the findings from analyseFile untouched unless both files have extended measures and
    // the reference was read.
    if (!facts.haveExtended || !reference.ok || !reference.haveExtended)
        return;
    ReferenceFigures r;
    r.measures = &reference.extended;
    r.dynamics = reference.dynamics;
    // Replaces the stand-alone findings with ones judged against the reference.
    facts.extendedFindings = judgeExtended(facts.extended, facts.dynamics, &r);
}

FileFacts analyseFile(const std::string& path, uint32_t role, double seconds, ProgressBoard::Line* line, uint64_t blockFrames,
                      bool keepCurves, bool extended)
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
        report.layout = format.layout;
        report.downmixed = format.channels > 2;
        const uint64_t frames = framesOf(seconds, format);
        if (line != nullptr)
            line->start(frames);

        std::unique_ptr<AnalysisAccumulator> acc(new AnalysisAccumulator);
        resetAccumulator(*acc, format.sampleRate);
        // The extended diagnosis reads the loudness over time too.
        const bool curves = keepCurves || extended;
        ScanSettings scanning;
        scanning.curves = curves;
        scanning.expectedFrames = frames;
        std::unique_ptr<LoudnessScan> scan(new LoudnessScan);
        // A file of more channels: the scan takes every channel, weighted by its position; the
        // plug-in's analysis and the extended diagnosis, which are stereo, its downmix.
        const bool everyChannel = report.downmixed;
        if (everyChannel) {
            double weights[kMostChannels];
            for (uint32_t c = 0; c < format.channels; ++c)
                weights[c] = speakerRow(format.layout.speaker[c]).loudnessWeight;
            resetScan(*scan, format.sampleRate, format.channels, weights, scanning);
        } else {
            resetScan(*scan, format.sampleRate, format.channels, scanning);
        }
        // The scan's meter is the accumulator's loudness meter, fed the same frames: the
        // accumulator leaves it out, and the heavier of the two threads has less to do.
        std::vector<BlockPipeline::Consumer> consumers;
        // The consumers capture locals by reference. They must not run after the pipeline's scope
        // below closes, which comes before any result is read.
        consumers.push_back([&](const float* stereo, uint64_t n, uint64_t) {
            analyseFramesButLoudness(*acc, stereo, n);
            if (line != nullptr)
                line->done.fetch_add(n);
        });
        if (everyChannel)
            consumers.push_back([&](const float* stereo, uint64_t n, uint64_t) { scanChannels(*scan, stereo + 2 * blockFrames, n); });
        else
            consumers.push_back([&](const float* stereo, uint64_t n, uint64_t) { scanFrames(*scan, stereo, n); });
        std::unique_ptr<ExtendedScan> extendedScan;
        if (extended) {
            // A downmix's values are no longer the file's integer steps.
            extendedScan.reset(new ExtendedScan(format.sampleRate, everyChannel ? 2 : format.channels,
                                                format.isFloat || everyChannel ? 0 : format.bits));
            consumers.push_back([&](const float* stereo, uint64_t n, uint64_t) { extendedScan->add(stereo, n); });
        }
        uint64_t analysed = 0;
        {
            // Enough slots that the quicker consumer can run well ahead of the slower.
            BlockPipeline pipeline(blockFrames, 8, std::move(consumers), everyChannel ? 2 + format.channels : 2);
            analysed = readInto(reader, pipeline, frames, everyChannel);
        }
        // A file cut short is as long as what it holds.
        report.fileSeconds = static_cast<double>(reader.format().frames) / format.sampleRate;
        report.analysedSeconds = static_cast<double>(analysed) / format.sampleRate;
        report.damage = reader.damage();
        // Held frames plus missing frames. At 48000 Hz, 96000 held and 48000 missing give
        // fileSeconds 2 and declaredSeconds 3.
        report.declaredSeconds = static_cast<double>(reader.format().frames + report.damage.missingFrames) / format.sampleRate;
        // Must come before buildSnapshot: the accumulator skipped the loudness, so its meter is
        // empty until the scan's is copied in.
        acc->meter = scan->meter;
        report.snapshot = buildSnapshot(*acc);
        // A copy of the meter's gated blocks, shared so that an album's loudness can gate all its
        // files together.
        report.gatedBlocks = std::make_shared<const LoudnessMeter>(acc->meter);
        report.diagnosis = buildDiagnosis(report.snapshot, role);
        report.loudness = scanResult(*scan);
        if (curves) {
            report.curves = takeCurves(*scan);
            report.haveCurves = true;
        }
        if (extendedScan) {
            report.extended = extendedScan->finish();
            report.haveExtended = true;
            // dynamicsFigures points at report.curves, so this has to run before the curves are
            // dropped below.
            report.dynamics = measureDynamics(report.extended, dynamicsFigures(report));
            report.extendedFindings = judgeExtended(report.extended, report.dynamics);
        }
        // Curves kept only for the extended diagnosis are discarded here.
        if (!keepCurves) {
            report.curves = LoudnessCurves();
            report.haveCurves = false;
        }
        report.ok = true;
    } catch (const std::bad_alloc&) {
        report.error = say("{1}: out of memory", {path});
    } catch (const std::exception& e) {
        report.error = e.what();
    }
    // Runs on success and failure alike, so the progress line always closes.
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
        // The first 60 s only. Without evidence in the snapshot, the status is TooShort rather
        // than Ready.
        reference.snapshot = analyseOpening(reader, 60.0, blockFrames);
        reference.status = reference.snapshot.evidence ? kReferenceReady : kReferenceTooShort;
    } catch (const std::bad_alloc&) {
        reference.status = kReferenceFailed;
        reference.error = say("{1}: out of memory", {path});
    } catch (const std::exception& e) {
        reference.status = kReferenceFailed;
        reference.error = e.what();
    }
    return reference;
}



} // namespace kelvanetool
