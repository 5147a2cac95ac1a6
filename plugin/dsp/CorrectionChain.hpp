// The correction chain: the audio thread's DSP record and its operations. Plain data of fixed
// size, held inline by the plug-in instance; nothing here allocates, locks or calls the system,
// so every operation is safe on the audio thread.
#pragma once

#include <cstdint>

#include "BandReductions.hpp"
#include "BlockMeters.hpp"
#include "Colour.hpp"
#include "Depth.hpp"
#include "DryCrossfade.hpp"
#include "DynamicsGain.hpp"
#include "Glue.hpp"
#include "InputStage.hpp"
#include "LevelMatchAndOutput.hpp"
#include "Listen.hpp"
#include "LowEnd.hpp"
#include "Punch.hpp"
#include "Sibilance.hpp"
#include "ToneBells.hpp"
#include "Width.hpp"

namespace kelvane {

// The chain, stage by stage in the order of the signal flow (StageList.hpp says how a stage is
// declared and how the list runs).
using ChainStages = StageList<
    InputStage,          // the input made finite, limited and gained
    LowEndStage,         // detectors and their reductions: the low end's share of the power,
    SibilanceStage,      //   the sibilance band's level,
    GlueStage,           //   the glue's peak envelope,
    PunchStage,          //   the transients
    BandReductionsStage, // the low band and the sibilance band turned down
    ToneBellsStage,      // the resonance cut, then the presence bell
    DynamicsGainStage,   // one gain for the glue and the transients
    ColourStage,         // tanh saturation
    DepthStage,          // early reflections
    WidthStage,          // mid/side width
    LevelMatchStage,     // level match and output gain
    ListenStage,         // the listen-region monitor
    DryCrossfadeStage,   // mix, bypass and A/B against the dry input, into the outputs
    BlockMetersStage>;   // the block's meters

// Scratch of the current run: every frame's controls and signal, and the stages' lanes.
struct ChainRun : RunFrames, ChainStages::Lanes {};

struct CorrectionChain : ChainStages {
    double sampleRate;
    Controls controls;
    ChainRun run;
};

// Sets every target to its parameter default, then resets for `sampleRate`.
// The state a freshly built instance starts from.
void initChain(CorrectionChain& chain, double sampleRate);

// Starts the chain over at `sampleRate`: filters, envelopes, delay lines, level match, fades
// and meters; the smoothed values jump to the current targets.
void resetChain(CorrectionChain& chain, double sampleRate);

// Block meters back to their floors; done at the start of every block.
void resetBlockMeters(CorrectionChain& chain);

// Processes one block. `channels` is 1 (mono: only outputs[0] is written) or 2;
// any other count returns without touching the outputs. Inputs and outputs may alias.
void processChain(CorrectionChain& chain, const float* const* inputs, float* const* outputs,
                  uint32_t frames, uint32_t channels);

} // namespace kelvane
