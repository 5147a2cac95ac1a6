// The end of the chain. Level match: the processed signal is brought to the power of the dry
// input (0.7 s averages), within +-6.02 dB, from half a second after a reset; then the output
// gain. Output: the wet path is crossfaded with the dry input by `mix` (5 ms fade, and `bypass`
// takes the wet share to 0) and by the A/B switch `before` (20 ms, landing exactly on 0 or 1);
// a result that is not finite is replaced by the dry input. The processed path keeps running
// whatever the switches say, so switching back is seamless too.
#pragma once

#include "ChainRun.hpp"

namespace kelvane {

constexpr double kMatchMaxGain = 2.0;
constexpr double kMatchMinGain = 0.5;
constexpr double kMatchSilentPower = 1e-8; // no match below this mean square, either side
constexpr double kMatchStartSeconds = 0.5;
constexpr float kBeforeFadeLandsOn = 0.9999f; // then exactly 1
constexpr float kBeforeFadeLandsOff = 1e-5f;  // then exactly 0

struct LevelMatchAndOutput {
    double inputPower;  // 0.7 s mean square of the dry input
    double outputPower; // 0.7 s mean square of the processed signal
    double matchGain;   // linear, 0.5 to 2
    uint64_t samplesSinceReset;
    float wetAmount;    // 0 to 1: share of the processed signal, 5 ms fade
    float beforeFade;   // 0 to 1: towards the dry input, 20 ms fade
    struct Coefficients {
        double matchStart; // samples after a reset before the match acts
        double power, match, wet, before;
    } k; // at the chain's rate
};

void resetLevelMatchAndOutput(LevelMatchAndOutput& stage, double sampleRate);

// The output gain of frame f (a power, only where the smoothed gain moves).
inline void prepareOutputGain(ChainRun& run, uint32_t f, BlockMemos& memos)
{
    run.outputGain[f] = memos.outputGain.get(run.controls[f][kOutput], gainOfDb);
}

// The level match, stepped frame by frame with its state in locals: from the processed pair
// (after width) and the dry input, the gain of the wet path, output gain included.
struct LevelMatchStep {
    static constexpr int kDry = 0, kProcessed = 1; // lanes of `powers`

    LevelMatchAndOutput& stage;
    const LevelMatchAndOutput::Coefficients k;
    TwoLanes powers;
    double matchGain;
    uint64_t samples;
    bool on;

    LevelMatchStep(LevelMatchAndOutput& s, bool matchOn)
        : stage(s), k(s.k), powers{s.inputPower, s.outputPower}, matchGain(s.matchGain), samples(s.samplesSinceReset),
          on(matchOn)
    {
    }

    double step(const ChainRun& run, uint32_t f, Stereo processed)
    {
        const double left = processed[kLeft], right = processed[kRight];
        const double dryL = run.dry[kLeft][f], dryR = run.dry[kRight][f];
        const TwoLanes rightSquares = TwoLanes{dryR, right} * TwoLanes{dryR, right};
        const TwoLanes leftSquares = TwoLanes{dryL, left} * TwoLanes{dryL, left};
        powers = flushTiny(((rightSquares + leftSquares) * 0.5 - powers) * k.power + powers);
        const double inputPower = powers[kDry], outputPower = powers[kProcessed];
        samples += 1;
        double target = 1.0;
        if (on && static_cast<double>(samples) > k.matchStart && inputPower > kMatchSilentPower &&
            outputPower > kMatchSilentPower) {
            target = std::sqrt(inputPower / outputPower);
            target = std::max(std::min(target, kMatchMaxGain), kMatchMinGain);
        }
        matchGain = follow(matchGain, target, k.match);
        return static_cast<double>(run.outputGain[f]) * matchGain;
    }

    void store()
    {
        stage.inputPower = powers[kDry];
        stage.outputPower = powers[kProcessed];
        stage.matchGain = matchGain;
        stage.samplesSinceReset = samples;
    }
};

// The mix, bypass and A/B fades, stepped frame by frame: the share of the wet path.
struct OutputFades {
    LevelMatchAndOutput& stage;
    const LevelMatchAndOutput::Coefficients k;
    float wetAmount, beforeFade;
    bool bypassOn, beforeOn;

    OutputFades(LevelMatchAndOutput& s, bool bypass, bool before)
        : stage(s), k(s.k), wetAmount(s.wetAmount), beforeFade(s.beforeFade), bypassOn(bypass), beforeOn(before)
    {
    }

    double step(const ChainRun& run, uint32_t f)
    {
        const double wetTarget = bypassOn ? 0.0 : run.controls[f][kMix] * 0.01;
        wetAmount = flushTiny(wetAmount + static_cast<float>((wetTarget - wetAmount) * k.wet));
        const float beforeTarget = beforeOn ? 1.0f : 0.0f;
        beforeFade =
            beforeFade + static_cast<float>(static_cast<double>(beforeTarget - beforeFade) * k.before);
        if (beforeOn && beforeFade > kBeforeFadeLandsOn)
            beforeFade = 1.0f;
        if (!beforeOn && beforeFade < kBeforeFadeLandsOff)
            beforeFade = 0.0f;
        return static_cast<double>((1.0f - beforeFade) * wetAmount);
    }

    void store()
    {
        stage.wetAmount = wetAmount;
        stage.beforeFade = beforeFade;
    }
};

// One output sample: the wet path crossfaded with the dry input, never anything but finite.
inline float crossfadeOutput(double wet, float dry, double share)
{
    const double out = (wet - dry) * share + dry;
    return std::isfinite(out) ? static_cast<float>(out) : dry;
}

} // namespace kelvane
