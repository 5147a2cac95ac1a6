// Depth: four early reflections per channel from a delay line that holds the signal before depth,
// so the taps never feed back. Taps at 13, 23, 37 and 53 ms weighted 0.24, 0.18, 0.24, 0.18; the
// amount is `depth` x intensity x 0.28, 1.4 times stronger in the backing context, gliding there
// with the context blend so that the reflections never step.
#pragma once

#include "ChainRun.hpp"

namespace kelvane {

constexpr uint32_t kDepthLineLength = 32768; // a power of two: positions wrap with a mask
constexpr double kDepthScale = 0.28;
// The amount's factor is 1 + 0.4 x the context blend: exactly 1 and 1.4 once the blend has landed.
constexpr double kBackingDepthLift = 0.4;
static_assert(1.0 + kBackingDepthLift == 1.4, "the backing context's factor, settled");

struct Depth {
    float line[2][kDepthLineLength];
    uint32_t position;    // where both lines are written next
    uint32_t tapDelay[4]; // in samples
};

void resetDepth(Depth& stage, double sampleRate);

void runDepth(Depth& stage, ChainRun& run);

} // namespace kelvane
