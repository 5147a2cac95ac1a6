// The end of the chain: the wet path is crossfaded with the dry input by `mix` (5 ms fade, and
// `bypass` takes the wet share to 0) and by the A/B switch `before` (20 ms, landing exactly on 0
// or 1); a result that is not finite is replaced by the dry input. The processed path keeps
// running whatever the switches say, so switching back is seamless too. The fades' states live
// in the level match's record.
#pragma once

#include "LevelMatchAndOutput.hpp"

namespace kelvane {

// One output sample: the wet path crossfaded with the dry input, never anything but finite.
inline float crossfadeOutput(double wet, float dry, double share)
{
    const double out = (wet - dry) * share + dry;
    return std::isfinite(out) ? static_cast<float>(out) : dry;
}

struct DryCrossfadeStage {
    struct Lanes {
        float largestOutput; // sample magnitude, for the block's output meter

        void startBlock() { largestOutput = 0.0f; }
    };

    // The mix, bypass and A/B fades and the crossfade, frame by frame, into the outputs.
    struct Crossfade {
        using Loop = OutputLoop;

        LevelMatchAndOutput& stage;
        const LevelMatchAndOutput::Coefficients k;
        Lanes& lanes;
        float* const written[2];
        float wetAmount, beforeFade;
        float largest;
        bool bypassOn, beforeOn;

        template <class Run>
        Crossfade(LevelMatchStage& s, Run& run, const RunContext& context)
            : stage(s.output), k(stage.k), lanes(run), written{context.output[kLeft], context.output[kRight]},
              wetAmount(stage.wetAmount), beforeFade(stage.beforeFade), largest(lanes.largestOutput),
              bypassOn(context.on.bypass), beforeOn(context.on.before)
        {
        }

        template <class Run, class Frame>
        void step(Run& run, uint32_t f, Frame& frame)
        {
            const double wetTarget = bypassOn ? 0.0 : run.controls[f][kMix] * 0.01;
            wetAmount = flushTiny(wetAmount + static_cast<float>((wetTarget - wetAmount) * k.wet));
            const float beforeTarget = beforeOn ? 1.0f : 0.0f;
            beforeFade = beforeFade + static_cast<float>(static_cast<double>(beforeTarget - beforeFade) * k.before);
            if (beforeOn && beforeFade > kBeforeFadeLandsOn)
                beforeFade = 1.0f;
            if (!beforeOn && beforeFade < kBeforeFadeLandsOff)
                beforeFade = 0.0f;
            const double share = static_cast<double>((1.0f - beforeFade) * wetAmount);
            for (uint32_t j = 0; j < Frame::channels; ++j) {
                const float sample = crossfadeOutput(frame.signal[j], run.dry[j][f], share);
                written[j][f] = sample;
                largest = std::max(largest, std::fabs(sample));
            }
        }

        void store()
        {
            stage.wetAmount = wetAmount;
            stage.beforeFade = beforeFade;
            lanes.largestOutput = largest;
        }
    };

    using Steps = std::tuple<Crossfade>;
};

} // namespace kelvane
