// The low-end and sibilance reductions act on their own bands only: the one-pole low band is
// scaled by the low-end gain, the high band by the sibilance gain, and the rest of the signal
// passes unchanged (with both reductions at 0 the signal is the gained input, bit for bit).
#pragma once

#include "ChainRun.hpp"

namespace kelvane {

// The two band gains of frame f, less one (powers, only where the reductions move).
inline void prepareBandGains(ChainRun& run, uint32_t f, BlockMemos& memos)
{
    const float lowGain = memos.lowGain.get(static_cast<float>(run.lowReductionDb[f]), gainOfReductionDb);
    const float highGain = memos.sibilanceGain.get(static_cast<float>(run.sibilanceReductionDb[f]), gainOfReductionDb);
    // The factors are taken in 32-bit and widened.
    run.lowBandFactor[f] = lowGain - 1.0f;
    run.highBandFactor[f] = highGain - 1.0f;
}

// A frame's gained input with both band gains applied.
inline Stereo bandReduced(const ChainRun& run, uint32_t f)
{
    return (run.highBand[f] * run.highBandFactor[f] + run.lowBand[f] * run.lowBandFactor[f]) + run.gained[f];
}

} // namespace kelvane
