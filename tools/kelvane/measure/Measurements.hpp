// Measurements the tool makes beside the plug-in's analysis, each fed the blocks of a file on a
// thread of its own: libebur128's true peak, loudness range and loudest windows (Linux), and what
// a render's output measures as written.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "measure/BlockPipeline.hpp"
#include "measure/Loudness.hpp"
#include "analysis/AnalysisRecords.hpp"

#ifdef KELVANE_HAVE_EBUR128
#include <ebur128.h>
#endif

namespace kelvanetool {

// Whether this build has libebur128's measurements (true peak, loudness range, windows).
bool canMeasureTruePeak();

// The largest loudness of a sliding window, and where that window ends in the file.
struct LoudnessPeak {
    bool measured = false; // false when the analysed span is shorter than the window
    double lufs = 0.0;
    double endSeconds = 0.0;
};

struct LoudnessWindows {
    double rangeLu = 0.0;
    LoudnessPeak maxMomentary; // 400 ms windows, every 100 ms
    LoudnessPeak maxShortTerm; // 3 s windows, every 100 ms
};


#ifdef KELVANE_HAVE_EBUR128
// libebur128's loudness range and the largest momentary and short-term loudness, fed a block at a
// time and asked for the window loudness at every 100 ms of the file.
class LoudnessTrack {
public:
    LoudnessTrack(uint32_t channels, uint32_t rate, bool keepCurves = false);
    ~LoudnessTrack();
    LoudnessTrack(const LoudnessTrack&) = delete;
    LoudnessTrack& operator=(const LoudnessTrack&) = delete;

    void add(const float* stereo, uint64_t frames);
    LoudnessWindows finish() const;
    // The momentary and short-term curves, when kept.
    void takeCurves(LoudnessCurves& curves);

    // Interleaved stereo to what a state of `channels` channels takes (the left value for mono).
    static void feed(ebur128_state* state, uint32_t channels, const float* stereo, uint64_t frames, std::vector<float>& mono);

private:
    void poll();
    double windowLoudness(uint32_t blocks) const;
    static void keep(LoudnessPeak& peak, double lufs, double end);

    uint32_t fChannels;
    uint32_t fRate;
    uint64_t fHundredMs;
    ebur128_state* fState;
    uint64_t fFed = 0;
    uint64_t fBlocks = 0;      // 100 ms blocks fed
    double fEnergies[30] = {}; // the last 30 blocks' mean square, K-weighted and summed over channels
    std::vector<float> fMono;
    LoudnessPeak fMomentary, fShortTerm;
    bool fKeepCurves;
    std::vector<float> fMomentaryCurve, fShortTermCurve;
};
#endif

// The true peak of a file's channels (libebur128's, four times oversampled), one thread per
// channel: the slowest measurement. Without libebur128 it measures nothing.
class TruePeakMeter {
public:
    // With `keepCurve`, also the true peak of every 100 ms.
    TruePeakMeter(uint32_t channels, uint32_t rate, bool keepCurve = false);
    ~TruePeakMeter();
    // One consumer per channel, for a BlockPipeline.
    std::vector<BlockPipeline::Consumer> consumers();
    // The largest over the channels, in dBTP (floor -200).
    double peakDbtp() const;
    // Every 100 ms's true peak over the channels, dBTP.
    std::vector<float> curve() const;

private:
    struct Channel;
    std::vector<std::unique_ptr<Channel>> fChannels;
};

// What a written file measures: its sample peak, its integrated loudness by the plug-in's own
// meter (the LUFS-I the analysis reports) and, where this build has it, its true peak.
struct OutputFigures {
    double samplePeakDbfs = -200.0;
    double integratedLufs = -70.0; // -70 where nothing passes the gates
    bool haveTruePeak = false;     // true peak, loudness range and windows (libebur128)
    double truePeakDbtp = -200.0;
    LoudnessWindows windows;
};

class OutputMeters {
public:
    // Without `truePeak` or `windows` those are not measured (a run that needs only the loudness).
    OutputMeters(uint32_t channels, uint32_t rate, bool truePeak = true, bool windows = true);
    ~OutputMeters();
    std::vector<BlockPipeline::Consumer> consumers();
    OutputFigures figures() const;
    // The same figures as the tool's loudness record.
    Loudness loudness() const;
    // The gated blocks measured, for an album's loudness.
    std::shared_ptr<const kelvane::LoudnessMeter> gatedBlocks() const;

private:
    uint32_t fChannels;
    uint32_t fRate;
    uint64_t fFrames = 0;
    double fSums[2] = {0.0, 0.0};
    std::unique_ptr<kelvane::LoudnessMeter> fLoudness;
    float fPeak = 0.0f;
    bool fMeasuresTruePeak;
    TruePeakMeter fTruePeak;
#ifdef KELVANE_HAVE_EBUR128
    std::unique_ptr<LoudnessTrack> fWindows;
#endif
};

} // namespace kelvanetool
