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
    float controls[kControlColumns] = {};
    std::memcpy(controls, chain.controls.smoothed, sizeof(chain.controls.smoothed));
    controls[kContextBlend] = chain.controls.contextBlend;
    ChainStages::reset(chain, ChainSetup{sampleRate, controls});
    chain.run.rowsHeld = 0;
}

void resetBlockMeters(CorrectionChain& chain)
{
    static_cast<BlockMetersStage&>(chain).reset(ChainSetup{chain.sampleRate, nullptr});
}

namespace {

// The block in runs of up to kRunLength frames, each through every stage.
template <uint32_t channels>
void processRuns(CorrectionChain& chain, const BlockSwitches& on, const float* const* inputs, float* const* outputs,
                 uint32_t frames)
{
    ChainRun& run = chain.run;
    for (uint32_t done = 0; done < frames; done += run.frames) {
        run.frames = std::min(frames - done, kRunLength);
        ControlGlides glides = startControlGlides(chain.controls, run);
        const RunContext context{{inputs[0] + done, inputs[channels - 1] + done},
                                 {outputs[0] + done, outputs[channels - 1] + done},
                                 on,
                                 glides};
        ChainStages::process<channels>(chain, run, context, glides);
    }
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
    ChainStages::startBlock(chain.run);
    if (channels == 2)
        processRuns<2>(chain, on, inputs, outputs, frames);
    else
        processRuns<1>(chain, on, inputs, outputs, frames);

    // The meters' logarithm is monotonic: the block's largest level is the level of its largest sample.
    BlockMeters& meters = chain.meters;
    meters.inPeakDb = std::max(meters.inPeakDb, levelDb(chain.run.largestInput));
    meters.outPeakDb = std::max(meters.outPeakDb, levelDb(chain.run.largestOutput));
}

} // namespace kelvane
