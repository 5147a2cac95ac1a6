// Level match: the processed signal is brought to the power of the dry input (0.7 s averages),
// within +-6.02 dB, from half a second after a reset; then the output gain. The record also holds
// the fades of the crossfade with the dry input (DryCrossfade.hpp), which end the chain.
#pragma once

#include "StageList.hpp"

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

struct LevelMatchStage {
    LevelMatchAndOutput output;

    struct Lanes {
        float outputGain[kRunLength];
        Memo outputGainMemo;

        void startBlock() { outputGainMemo = Memo(); }
    };

    void reset(const ChainSetup& setup) { resetLevelMatchAndOutput(output, setup.sampleRate); }

    // The output gain of every frame (a power, only where the smoothed gain moves).
    struct PrepareGain {
        using Loop = OutputGainsLoop;

        Lanes& lanes;

        PrepareGain(LevelMatchStage&, Lanes& l, const RunContext&) : lanes(l) {}

        template <class Run, class Frame>
        void step(Run& run, uint32_t f, Frame&)
        {
            run.outputGain[f] = lanes.outputGainMemo.get(run.controls[f][kOutput], gainOfDb);
        }

        void store() {}
    };

    // The level match, stepped frame by frame with its state in locals: from the processed pair
    // (after width) and the dry input, the gain of the wet path, output gain included, applied.
    // A mono output is mixed down here, before the gain.
    struct Match {
        using Loop = OutputLoop;
        static constexpr int kDry = 0, kProcessed = 1; // lanes of `powers`

        LevelMatchAndOutput& stage;
        const LevelMatchAndOutput::Coefficients k;
        TwoLanes powers;
        double matchGain;
        uint64_t samples;
        bool on;

        Match(LevelMatchStage& s, RunFrames&, const RunContext& context)
            : stage(s.output), k(stage.k), powers{stage.inputPower, stage.outputPower}, matchGain(stage.matchGain),
              samples(stage.samplesSinceReset), on(context.on.match)
        {
        }

        template <class Run, class Frame>
        void step(Run& run, uint32_t f, Frame& frame)
        {
            const Stereo processed = frame.signal;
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
            const double wetGain = static_cast<double>(run.outputGain[f]) * matchGain;
            if constexpr (Frame::channels == 2)
                frame.signal = wetGain * processed;
            else
                frame.signal[kLeft] = wetGain * ((left + right) * 0.5);
        }

        void store()
        {
            stage.inputPower = powers[kDry];
            stage.outputPower = powers[kProcessed];
            stage.matchGain = matchGain;
            stage.samplesSinceReset = samples;
        }
    };

    using Steps = std::tuple<PrepareGain, Match>;
};

} // namespace kelvane
