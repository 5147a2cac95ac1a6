// The chain's input: every sample made finite and limited to +-32 (the dry signal of the rest of
// the chain), then the input gain. The input meter reads the sanitised samples before the gain.
#pragma once

#include "StageList.hpp"

namespace kelvane {

constexpr float kInputLimit = 32.0f;

inline float sanitiseInput(float x)
{
    if (!std::isfinite(x))
        return 0.0f;
    return clampf(x, -kInputLimit, kInputLimit);
}

struct InputStage {
    struct Lanes {
        float dry[2][kRunLength];     // the sanitised input, before the input gain
        Stereo gained[kRunLength];    // after the input gain: what the detectors and stages see
        double inputPeak[kRunLength]; // larger magnitude of the two gained channels
        Memo inputGainMemo;
        float largestInput; // sample magnitude, for the block's input meter

        void startBlock()
        {
            inputGainMemo = Memo();
            largestInput = 0.0f;
        }
    };

    // Frame by frame, inside the controls' glide loop while the input gain stands still: reads
    // sample f of each channel (the right may be the left: mono) into the run.
    struct Take {
        using Loop = InputLoop;

        Lanes& lanes;
        const float* left;
        const float* right;
        float largest;
        bool gainMoves; // then the power function runs every frame, and the glides go first on their own

        Take(InputStage&, Lanes& l, const RunContext& context)
            : lanes(l), left(context.input[kLeft]), right(context.input[kRight]), largest(l.largestInput),
              gainMoves(context.glides.moving(kInput))
        {
        }

        bool sharesGlideLoop() const { return !gainMoves; }

        template <class Run, class Frame>
        void step(Run& run, uint32_t f, Frame&)
        {
            const float xL = sanitiseInput(left[f]);
            const float xR = sanitiseInput(right[f]);
            run.dry[kLeft][f] = xL;
            run.dry[kRight][f] = xR;
            const float gain = lanes.inputGainMemo.get(run.controls[f][kInput], gainOfDb);
            const Stereo u = {static_cast<double>(gain * xL), static_cast<double>(gain * xR)};
            run.gained[f] = u;
            run.inputPeak[f] = largerMagnitude(u);
            largest = std::max(largest, std::max(std::fabs(xL), std::fabs(xR)));
        }

        void store() { lanes.largestInput = largest; }
    };

    using Steps = std::tuple<Take>;
};

} // namespace kelvane
