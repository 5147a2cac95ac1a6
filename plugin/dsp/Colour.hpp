// Colour: a blend with a soft tanh saturation, amount = `color` x 0.002 x intensity (at most 0.2).
// The saturated part never exceeds amount / 1.5 in magnitude.
#pragma once

#include "ChainRun.hpp"

namespace kelvane {

constexpr double kColourDrive = 1.5;

void runColour(ChainRun& run);

} // namespace kelvane
