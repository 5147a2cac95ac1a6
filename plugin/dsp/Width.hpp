// Width on mid/side: the side signal scaled by `width` / 100 (0 gives mono, 150 a side 50 %
// louder). Not scaled by intensity.
#pragma once

#include "ChainRun.hpp"

namespace kelvane {

// A frame's signal on mid/side with its side scaled.
inline Stereo widened(const ChainRun& run, uint32_t f)
{
    const Stereo y = run.signal[f];
    const double mid = (y[kLeft] + y[kRight]) * 0.5;
    const double side = (y[kLeft] - y[kRight]) * 0.5;
    const double sideScaled = run.controls[f][kWidth] * side * 0.01;
    return Stereo{mid + sideScaled, mid - sideScaled};
}

} // namespace kelvane
