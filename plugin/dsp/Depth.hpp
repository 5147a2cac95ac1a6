// Depth: four early reflections per channel from a delay line that holds the signal before depth,
// so the taps never feed back. Taps at 13, 23, 37 and 53 ms weighted 0.24, 0.18, 0.24, 0.18; the
// amount is `depth` x intensity x 0.28, 1.4 times stronger in the backing context, gliding there
// with the context blend so that the reflections never step.
#pragma once

#include "StageList.hpp"

namespace kelvane {

constexpr uint32_t kDepthLineLength = 32768; // a power of two: positions wrap with a mask
constexpr double kDepthScale = 0.28;
// The amount's factor is 1 + 0.4 x the context blend: exactly 1 and 1.4 once the blend has landed.
constexpr double kBackingDepthLift = 0.4;
static_assert(1.0 + kBackingDepthLift == 1.4, "the backing context's factor, settled");

constexpr double kDepthTapSeconds[4] = {0.013, 0.023, 0.037, 0.053};
constexpr double kDepthTapWeight[4] = {0.24, 0.18, 0.24, 0.18};

struct Depth {
    float line[2][kDepthLineLength];
    uint32_t position;    // where both lines are written next
    uint32_t tapDelay[4]; // in samples
};

void resetDepth(Depth& stage, double sampleRate);

struct DepthStage {
    Depth depth;

    void reset(const ChainSetup& setup) { resetDepth(depth, setup.sampleRate); }

    struct Reflect {
        using Loop = DelayLoop;
        static constexpr uint32_t kPositionMask = kDepthLineLength - 1;

        Depth& stage;
        float* left;
        float* right;
        uint32_t position;

        Reflect(DepthStage& s, RunFrames&, const RunContext&)
            : stage(s.depth), left(stage.line[kLeft]), right(stage.line[kRight]), position(stage.position)
        {
        }

        template <class Run, class Frame>
        void step(Run& run, uint32_t f, Frame& frame)
        {
            const Stereo y = frame.signal;
            // The taps are read before the write.
            Stereo tap[4];
            for (int t = 0; t < 4; ++t) {
                const uint32_t at = (position - stage.tapDelay[t]) & kPositionMask;
                tap[t] = Stereo{left[at], right[at]};
            }
            const Stereo sum = (((kDepthTapWeight[0] * tap[0] + 0.0) + kDepthTapWeight[1] * tap[1]) +
                                kDepthTapWeight[2] * tap[2]) +
                               kDepthTapWeight[3] * tap[3];
            left[position] = static_cast<float>(y[kLeft]);
            right[position] = static_cast<float>(y[kRight]);
            const float* controls = run.controls[f];
            const double intensity = controls[kIntensity] * 0.01;
            const double contextFactor = 1.0 + kBackingDepthLift * controls[kContextBlend];
            const double amount = controls[kDepth] * 0.01 * intensity * contextFactor * kDepthScale;
            frame.signal = sum * amount + y;
            position = (position + 1) & kPositionMask;
        }

        void store() { stage.position = position; }
    };

    using Steps = std::tuple<Reflect>;
};

} // namespace kelvane
