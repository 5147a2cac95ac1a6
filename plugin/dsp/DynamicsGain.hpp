// Glue and transients as one gain on the signal after the bells: the glue's reduction taken
// away from the transient emphasis, both in dB, as one power of ten per frame.
#pragma once

#include "Glue.hpp"
#include "Punch.hpp"

namespace kelvane {

struct DynamicsGainStage {
    struct Lanes {
        float glueAndPunchGain[kRunLength];
        Memo dynamicsGainMemo;

        void startBlock() { dynamicsGainMemo = Memo(); }
    };

    // The gain of every frame (a power, only where it moves).
    struct Prepare {
        using Loop = GainsLoop;

        Lanes& lanes;

        Prepare(DynamicsGainStage&, Lanes& l, const RunContext&) : lanes(l) {}

        template <class Run, class Frame>
        void step(Run& run, uint32_t f, Frame&)
        {
            run.glueAndPunchGain[f] =
                lanes.dynamicsGainMemo.get(static_cast<float>(punchDb(run, f) - run.glueReductionDb[f]), gainOfDb);
        }

        void store() {}
    };

    struct Apply {
        using Loop = ToneLoop;

        Apply(DynamicsGainStage&, RunFrames&, const RunContext&) {}

        template <class Run, class Frame>
        void step(Run& run, uint32_t f, Frame& frame)
        {
            frame.signal = static_cast<double>(run.glueAndPunchGain[f]) * frame.signal;
        }

        void store() {}
    };

    using Steps = std::tuple<Prepare, Apply>;
};

} // namespace kelvane
