#include "Colour.hpp"

namespace kelvane {

void runColour(ChainRun& run)
{
    for (uint32_t f = 0; f < run.frames; ++f) {
        const float* controls = run.controls[f];
        const double intensity = controls[kIntensity] * 0.01;
        const double amount = controls[kColor] * 0.002 * intensity;
        // With no colour the blend is exactly the input, including the sign of a zero.
        if (amount == 0.0)
            continue;
        const Stereo y = run.signal[f];
        const Stereo saturated = {std::tanh(kColourDrive * y[kLeft]), std::tanh(kColourDrive * y[kRight])};
        run.signal[f] = saturated * amount / kColourDrive + (1.0 - amount) * y;
    }
}

} // namespace kelvane
