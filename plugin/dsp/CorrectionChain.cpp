#include "CorrectionChain.hpp"

#include <cstring>

namespace kelvane {

void initChain(CorrectionChain& chain, double sampleRate)
{
    defaultInputValues(chain.controls.target);
    resetChain(chain, sampleRate);
}

void resetChain(CorrectionChain& chain, double sampleRate)
{
    chain.sampleRate = sampleRate;
    resetControls(chain.controls, sampleRate);
    resetLowEnd(chain.lowEnd, sampleRate);
    resetSibilance(chain.sibilance, sampleRate);
    resetGlue(chain.glue, sampleRate);
    resetPunch(chain.punch, sampleRate);
    float controls[kControlColumns] = {};
    std::memcpy(controls, chain.controls.smoothed, sizeof(chain.controls.smoothed));
    controls[kContextBlend] = chain.controls.contextBlend;
    resetToneBells(chain.bells, sampleRate, controls);
    resetDepth(chain.depth, sampleRate);
    resetLevelMatchAndOutput(chain.output, sampleRate);
    resetListen(chain.listen, sampleRate);
    resetBlockMeters(chain);
}

void resetBlockMeters(CorrectionChain& chain)
{
    chain.meters = BlockMeters{kMeterFloorDb, kMeterFloorDb, 0.0f, 0.0f};
}

namespace {

// The switches act through fades: they take the block's targets, not the smoothed values.
struct BlockSwitches {
    bool before, match, bypass, listen;
};

void startBlockMemos(BlockMemos& memos)
{
    memos = BlockMemos();
    const float unset = std::numeric_limits<float>::quiet_NaN();
    for (float& input : memos.resonanceDesignedFor)
        input = unset;
    for (float& input : memos.presenceDesignedFor)
        input = unset;
    memos.listenHz = unset;
    memos.listenCorners = ListenCorners{0.0, 0.0};
    memos.largestInput = memos.largestOutput = 0.0f;
}

// The controls' glides and the input stage. The glides are short recursions that leave the
// processor mostly idle; the input stage shares their loop, so that the two overlap, unless its
// gain moves: then it calls the power function every frame, and the glides go first on their own.
ControlGlides glideControlsAndTakeInput(Controls& controls, ChainRun& run, const float* left, const float* right)
{
    ControlGlides glides = startControlGlides(controls, run);
    InputStep input(run, left, right);
    if (glides.moving(kInput)) {
        glideControls(glides, run, [](uint32_t) {});
        for (uint32_t f = 0; f < run.frames; ++f)
            input.step(run, f);
    } else {
        glideControls(glides, run, [&](uint32_t f) { input.step(run, f); });
    }
    input.store();
    finishControlGlides(controls, glides, run);
    return glides;
}

// The detectors of the low end, the sibilance, the glue and the transients: short recursions on
// the gained input, independent of each other, stepped side by side so that they overlap.
void runDetectors(CorrectionChain& chain, ChainRun& run)
{
    LowEndDetector lowEnd(chain.lowEnd);
    SibilanceDetector sibilance(chain.sibilance);
    GlueDetector glue(chain.glue);
    PunchDetector punch(chain.punch);
    for (uint32_t f = 0; f < run.frames; ++f) {
        lowEnd.step(run, f);
        sibilance.step(run, f);
        glue.step(run, f);
        punch.step(run, f);
    }
    lowEnd.store();
    sibilance.store();
    glue.store();
    punch.store();
}

// The sibilance and glue reductions from their envelopes' levels, and the block meters of all
// three reductions.
void runReductions(CorrectionChain& chain, ChainRun& run)
{
    SibilanceReduction sibilance(chain.sibilance);
    GlueReduction glue(chain.glue);
    BlockMeters& meters = chain.meters;
    for (uint32_t f = 0; f < run.frames; ++f) {
        sibilance.step(run, f);
        glue.step(run, f);
        meters.reductionDb = std::max(meters.reductionDb, static_cast<float>(run.glueReductionDb[f] + run.lowReductionDb[f]));
        meters.essReductionDb = std::max(meters.essReductionDb, static_cast<float>(run.sibilanceReductionDb[f]));
    }
    sibilance.store();
    glue.store();
}

// Level match and output gain, the listen monitor and the crossfade with the dry input, stepped
// side by side, into the outputs. Written once for mono and once for stereo.
template <uint32_t channels>
void runOutputStages(CorrectionChain& chain, ChainRun& run, const BlockSwitches& on, float* const* outputs,
                     uint32_t offset)
{
    for (uint32_t f = 0; f < run.frames; ++f) {
        prepareOutputGain(run, f, run.memos);
        prepareListenCorners(chain.listen, run, f, run.memos);
    }
    LevelMatchStep match(chain.output, on.match);
    ListenMonitor listen(chain.listen, on.listen);
    OutputFades fades(chain.output, on.bypass, on.before);
    float* const written[2] = {outputs[0] + offset, outputs[channels - 1] + offset};
    float largest = run.memos.largestOutput;
    for (uint32_t f = 0; f < run.frames; ++f) {
        const Stereo processed = widened(run, f);
        const double wetGain = match.step(run, f, processed);
        const double share = fades.step(run, f);
        if constexpr (channels == 2) {
            const Stereo monitor = listen.stepStereo(run, f, wetGain * processed);
            for (uint32_t j = 0; j < 2; ++j) {
                const float sample = crossfadeOutput(monitor[j], run.dry[j][f], share);
                written[j][f] = sample;
                largest = std::max(largest, std::fabs(sample));
            }
        } else {
            const double mono = (processed[kLeft] + processed[kRight]) * 0.5;
            const float sample = crossfadeOutput(listen.stepMono(run, f, wetGain * mono), run.dry[kLeft][f], share);
            written[0][f] = sample;
            largest = std::max(largest, std::fabs(sample));
        }
    }
    match.store();
    listen.store();
    fades.store();
    run.memos.largestOutput = largest;
}

// The band reductions, the two bells and the glue and transient gain: the gains are worked out
// first (their powers are calls), then the bells' recursion leaves room for the rest in one loop.
void runToneStages(CorrectionChain& chain, ChainRun& run)
{
    BlockMemos& memos = run.memos;
    for (uint32_t f = 0; f < run.frames; ++f) {
        prepareBandGains(run, f, memos);
        prepareGlueAndPunchGain(run, f, memos);
    }
    ToneBellsStep bells(chain.bells, run.memos);
    for (uint32_t f = 0; f < run.frames;) {
        const uint32_t segmentEnd = bells.startSegment(run, f);
        for (; f < segmentEnd; ++f)
            run.signal[f] = withGlueAndPunch(run, f, bells.step(bandReduced(run, f)));
    }
    bells.store(run.frames);
}

// One run of frames through every stage, in the order of the signal flow.
void processRun(CorrectionChain& chain, const BlockSwitches& on, const float* left, const float* right,
                float* const* outputs, uint32_t offset, uint32_t channels)
{
    ChainRun& run = chain.run;
    const ControlGlides glides = glideControlsAndTakeInput(chain.controls, run, left, right);
    runDetectors(chain, run);
    runReductions(chain, run);
    runToneStages(chain, run);
    // Colour held at zero for the whole run leaves the signal as it is: its loop is skipped.
    if (glides.moving(kColor) || chain.controls.smoothed[kColor] != 0.0f)
        runColour(run);
    runDepth(chain.depth, run);
    if (channels == 2)
        runOutputStages<2>(chain, run, on, outputs, offset);
    else
        runOutputStages<1>(chain, run, on, outputs, offset);
}

} // namespace

void processChain(CorrectionChain& chain, const float* const* inputs, float* const* outputs, uint32_t frames,
                  uint32_t channels)
{
    if (channels != 1 && channels != 2)
        return;
    if (frames == 0)
        return;

    const float* target = chain.controls.target;
    const BlockSwitches on = {target[kBefore] > 0.5f, target[kMatch] > 0.5f, target[kBypass] > 0.5f,
                              target[kListen] > 0.5f};
    const float* left = inputs[0];
    const float* right = channels == 2 ? inputs[1] : inputs[0];

    startBlockMemos(chain.run.memos);
    for (uint32_t done = 0; done < frames; done += chain.run.frames) {
        chain.run.frames = std::min(frames - done, kRunLength);
        processRun(chain, on, left + done, right + done, outputs, done, channels);
    }

    // The meters' logarithm is monotonic: the block's largest level is the level of its largest sample.
    BlockMeters& meters = chain.meters;
    meters.inPeakDb = std::max(meters.inPeakDb, levelDb(chain.run.memos.largestInput));
    meters.outPeakDb = std::max(meters.outPeakDb, levelDb(chain.run.memos.largestOutput));
}

} // namespace kelvane
