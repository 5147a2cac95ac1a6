// Colour: a blend with a soft tanh saturation, amount = `color` x 0.002 x intensity (at most 0.2).
// The saturated part never exceeds amount / 1.5 in magnitude.
#pragma once

#include "StageList.hpp"

namespace kelvane {

constexpr double kColourDrive = 1.5;

struct ColourStage {
    struct Saturate {
        using Loop = SaturateLoop;

        bool idle; // colour held at zero for the whole run leaves the signal as it is

        template <class Run>
        Saturate(ColourStage&, Run& run, const RunContext& context)
            : idle(!context.glides.moving(kColor) && run.controls[0][kColor] == 0.0f)
        {
        }

        bool active() const { return !idle; }

        template <class Run, class Frame>
        void step(Run& run, uint32_t f, Frame& frame)
        {
            const float* controls = run.controls[f];
            const double intensity = controls[kIntensity] * 0.01;
            const double amount = controls[kColor] * 0.002 * intensity;
            // With no colour the blend is exactly the input, including the sign of a zero.
            if (amount == 0.0)
                return;
            const Stereo y = frame.signal;
            const Stereo saturated = {std::tanh(kColourDrive * y[kLeft]), std::tanh(kColourDrive * y[kRight])};
            frame.signal = saturated * amount / kColourDrive + (1.0 - amount) * y;
        }

        void store() {}
    };

    using Steps = std::tuple<Saturate>;
};

} // namespace kelvane
