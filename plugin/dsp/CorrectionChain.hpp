// The correction chain: the audio thread's DSP record and its operations. Plain data of fixed
// size, held inline by the plug-in instance; nothing here allocates, locks or calls the system,
// so every operation is safe on the audio thread.
//
// The signal flow, per sample: input (sanitise, gain) -> detectors (low end, sibilance, glue,
// transients) -> band reductions -> resonance and presence bells -> glue and transient gain ->
// colour -> depth -> width -> level match and output gain -> listen monitor -> crossfade with
// the dry input. Each stage is a record of its own with its state, its reset and its run over a
// run of frames; processChain lists them in that order.
#pragma once

#include <cstdint>

#include "BandReductions.hpp"
#include "ChainRun.hpp"
#include "Colour.hpp"
#include "ControlSmoothing.hpp"
#include "Depth.hpp"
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

// The four meters of the last block, published by the plug-in after every block.
struct BlockMeters {
    float inPeakDb;       // largest sanitised input sample, dB, floor -90
    float outPeakDb;      // largest output sample, dB, floor -90
    float reductionDb;    // largest glue plus low-end reduction
    float essReductionDb; // largest sibilance reduction
};

struct CorrectionChain {
    double sampleRate;
    Controls controls;
    LowEnd lowEnd;
    Sibilance sibilance;
    Glue glue;
    Punch punch;
    ToneBells bells;
    Depth depth;
    LevelMatchAndOutput output;
    Listen listen;
    BlockMeters meters;
    ChainRun run; // scratch of the current run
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
