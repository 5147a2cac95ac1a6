// Width on mid/side: the side signal scaled by `width` / 100 (0 gives mono, 150 a side 50 %
// louder). Not scaled by intensity.
#pragma once

#include "StageList.hpp"

namespace kelvane {

struct WidthStage {
    struct Widen {
        using Loop = OutputLoop;

        Widen(WidthStage&, RunFrames&, const RunContext&) {}

        template <class Run, class Frame>
        void step(Run& run, uint32_t f, Frame& frame)
        {
            const Stereo y = frame.signal;
            const double mid = (y[kLeft] + y[kRight]) * 0.5;
            const double side = (y[kLeft] - y[kRight]) * 0.5;
            const double sideScaled = run.controls[f][kWidth] * side * 0.01;
            frame.signal = Stereo{mid + sideScaled, mid - sideScaled};
        }

        void store() {}
    };

    using Steps = std::tuple<Widen>;
};

} // namespace kelvane
