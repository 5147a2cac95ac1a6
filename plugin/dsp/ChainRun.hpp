// What every stage of the chain shares within a run of frames: the frame count, every frame's
// control row and the corrected signal as it passes from stage to stage. Each stage declares what
// else it hands on (its lanes) in its own header; the chain's run is this plus all of them.
// Scratch space of the chain record, rewritten by every run; nothing in it outlives the block.
#pragma once

#include <cstdint>

#include "OnePole.hpp"
#include "parameters/ParameterTable.hpp"

namespace kelvane {

// The stages run over up to this many frames at a time, each shared loop over the whole run.
constexpr uint32_t kRunLength = 128;

// Columns of a frame's control row: the smoothed input parameters, then the context blend that
// the presence bell and the depth follow (0 outside the backing context, 1 inside, gliding
// between), then a spare column that the smoothing's padding lanes write to.
constexpr uint32_t kContextBlend = kInputParameterCount;
constexpr uint32_t kSpareColumn = kInputParameterCount + 1;
constexpr uint32_t kControlColumns = kInputParameterCount + 2;

struct RunFrames {
    uint32_t frames;
    float controls[kRunLength][kControlColumns];
    Stereo signal[kRunLength]; // the corrected signal, stage after stage
    // The first `rowsHeld` rows hold `rowsHold` in every parameter column, left by a run in which
    // no control glided; 0 after a reset.
    uint32_t rowsHeld;
    float rowsHold[kInputParameterCount];
};

} // namespace kelvane
