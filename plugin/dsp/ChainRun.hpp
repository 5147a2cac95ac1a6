// What passes from one stage of the chain to the next within a run of frames: every frame's
// controls and the signals and levels that the stages produce. Scratch space of the chain record,
// rewritten by every run; nothing in it outlives the block.
#pragma once

#include <cstdint>

#include "OnePole.hpp"
#include "parameters/ParameterTable.hpp"

namespace kelvane {

// The stages run over up to this many frames at a time, each stage its own loop.
constexpr uint32_t kRunLength = 128;

// Columns of a frame's control row: the 20 smoothed parameters, then the context blend that the
// presence bell and the depth follow (0 outside the backing context, 1 inside, gliding between),
// then a spare column that the smoothing's padding lanes write to.
constexpr uint32_t kContextBlend = kInputParameterCount;
constexpr uint32_t kSpareColumn = kInputParameterCount + 1;
constexpr uint32_t kControlColumns = kInputParameterCount + 2;

// The one-pole coefficients of the listen band's two corners.
struct ListenCorners {
    double low, high;
};

// Gains and coefficients reused across the runs of one block while their arguments stand still.
struct BlockMemos {
    Memo inputGain, outputGain, lowGain, sibilanceGain, dynamicsGain;
    float resonanceDesignedFor[3], presenceDesignedFor[3]; // the inputs of each bell's last design
    float listenHz;
    ListenCorners listenCorners;
    float largestInput, largestOutput; // sample magnitudes, for the block meters
};

struct ChainRun {
    uint32_t frames;
    float controls[kRunLength][kControlColumns];

    float dry[2][kRunLength];     // the sanitised input, before the input gain
    Stereo gained[kRunLength];    // after the input gain: what the detectors and stages see
    double inputPeak[kRunLength]; // larger magnitude of the two gained channels

    Stereo lowBand[kRunLength];   // one-pole low band at 130 Hz
    Stereo highBand[kRunLength];  // above the sibilance split
    double sibilanceEnvelope[kRunLength], levelEnvelope[kRunLength], glueEnvelope[kRunLength];
    double lowReductionDb[kRunLength];
    double sibilanceReductionDb[kRunLength];
    double glueReductionDb[kRunLength];
    float punchRise[kRunLength];  // transient detector: 0 to 1 on attacks

    double lowBandFactor[kRunLength], highBandFactor[kRunLength]; // band gains less one
    float glueAndPunchGain[kRunLength];
    Stereo signal[kRunLength];    // the corrected signal, stage after stage
    float outputGain[kRunLength];
    ListenCorners listenCorners[kRunLength];

    BlockMemos memos;
};

} // namespace kelvane
