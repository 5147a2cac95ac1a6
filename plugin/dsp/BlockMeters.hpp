// The four meters of the last block, published by the plug-in after every block: the input and
// output peaks from the largest samples the input stage and the crossfade saw, and the largest
// reductions, followed here frame by frame.
#pragma once

#include "Glue.hpp"
#include "LowEnd.hpp"
#include "Sibilance.hpp"

namespace kelvane {

struct BlockMeters {
    float inPeakDb;       // largest sanitised input sample, dB, floor -90
    float outPeakDb;      // largest output sample, dB, floor -90
    float reductionDb;    // largest glue plus low-end reduction
    float essReductionDb; // largest sibilance reduction
};

struct BlockMetersStage {
    BlockMeters meters;

    // Back to their floors; done at the start of every block.
    void reset(const ChainSetup&) { meters = BlockMeters{kMeterFloorDb, kMeterFloorDb, 0.0f, 0.0f}; }

    struct Reductions {
        using Loop = ReduceLoop;

        BlockMeters& meters;
        float reductionDb, essReductionDb;

        Reductions(BlockMetersStage& s, RunFrames&, const RunContext&)
            : meters(s.meters), reductionDb(meters.reductionDb), essReductionDb(meters.essReductionDb)
        {
        }

        template <class Run, class Frame>
        void step(Run& run, uint32_t f, Frame&)
        {
            reductionDb = std::max(reductionDb, static_cast<float>(run.glueReductionDb[f] + run.lowReductionDb[f]));
            essReductionDb = std::max(essReductionDb, static_cast<float>(run.sibilanceReductionDb[f]));
        }

        void store()
        {
            meters.reductionDb = reductionDb;
            meters.essReductionDb = essReductionDb;
        }
    };

    using Steps = std::tuple<Reductions>;
};

} // namespace kelvane
