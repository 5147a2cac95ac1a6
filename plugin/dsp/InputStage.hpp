// The chain's input: every sample made finite and limited to +-32 (the dry signal of the rest of
// the chain), then the input gain. The input meter reads the sanitised samples before the gain.
#pragma once

#include "ChainRun.hpp"

namespace kelvane {

constexpr float kInputLimit = 32.0f;

inline float sanitiseInput(float x)
{
    if (!std::isfinite(x))
        return 0.0f;
    return clampf(x, -kInputLimit, kInputLimit);
}

// The input stage frame by frame: reads sample f of each channel (`right` may be `left`: mono)
// into the run, keeping the block's largest sanitised sample for the meter.
struct InputStep {
    BlockMemos& memos;
    const float* left;
    const float* right;
    float largest;

    InputStep(ChainRun& run, const float* l, const float* r) : memos(run.memos), left(l), right(r), largest(run.memos.largestInput) {}

    void step(ChainRun& run, uint32_t f)
    {
        const float xL = sanitiseInput(left[f]);
        const float xR = sanitiseInput(right[f]);
        run.dry[kLeft][f] = xL;
        run.dry[kRight][f] = xR;
        const float gain = memos.inputGain.get(run.controls[f][kInput], gainOfDb);
        const Stereo u = {static_cast<double>(gain * xL), static_cast<double>(gain * xR)};
        run.gained[f] = u;
        run.inputPeak[f] = largerMagnitude(u);
        largest = std::max(largest, std::max(std::fabs(xL), std::fabs(xR)));
    }

    void store() { memos.largestInput = largest; }
};

} // namespace kelvane
