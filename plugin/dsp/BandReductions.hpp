// The low-end and sibilance reductions act on their own bands only: the one-pole low band is
// scaled by the low-end gain, the high band by the sibilance gain, and the rest of the signal
// passes unchanged (with both reductions at 0 the signal is the gained input, bit for bit).
#pragma once

#include "LowEnd.hpp"
#include "Sibilance.hpp"

namespace kelvane {

struct BandReductionsStage {
    struct Lanes {
        double lowBandFactor[kRunLength], highBandFactor[kRunLength]; // band gains less one
        Memo lowGainMemo, sibilanceGainMemo;

        void startBlock()
        {
            lowGainMemo = Memo();
            sibilanceGainMemo = Memo();
        }
    };

    // The two band gains of every frame, less one (powers, only where the reductions move).
    struct Prepare {
        using Loop = GainsLoop;

        Lanes& lanes;

        Prepare(BandReductionsStage&, Lanes& l, const RunContext&) : lanes(l) {}

        template <class Run, class Frame>
        void step(Run& run, uint32_t f, Frame&)
        {
            const float lowGain = lanes.lowGainMemo.get(static_cast<float>(run.lowReductionDb[f]), gainOfReductionDb);
            const float highGain = lanes.sibilanceGainMemo.get(static_cast<float>(run.sibilanceReductionDb[f]), gainOfReductionDb);
            // The factors are taken in 32-bit and widened.
            run.lowBandFactor[f] = lowGain - 1.0f;
            run.highBandFactor[f] = highGain - 1.0f;
        }

        void store() {}
    };

    // A frame's gained input with both band gains applied: the start of the signal path.
    struct Apply {
        using Loop = ToneLoop;

        Apply(BandReductionsStage&, RunFrames&, const RunContext&) {}

        template <class Run, class Frame>
        void step(Run& run, uint32_t f, Frame& frame)
        {
            frame.signal = (run.highBand[f] * run.highBandFactor[f] + run.lowBand[f] * run.lowBandFactor[f]) + run.gained[f];
        }

        void store() {}
    };

    using Steps = std::tuple<Prepare, Apply>;
};

} // namespace kelvane
