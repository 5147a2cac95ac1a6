// Low-end control: the band below 130 Hz is turned down while it carries more than 38 % of the
// signal's power, 12 dB per unit of share above that, at most 4 dB, scaled by `low` and
// `intensity`. Stereo-linked: one reduction for both channels.
#pragma once

#include "StageList.hpp"

namespace kelvane {

constexpr double kLowSplitHz = 130.0;
constexpr double kLowShareThreshold = 0.38;
constexpr double kLowDbPerShare = 12.0;
constexpr float kLowMaxReductionDb = 4.0f;
constexpr double kSilentPower = 1e-10; // below this mean square the reduction aims at 0

struct LowEnd {
    double band[2];     // one-pole low-pass at 130 Hz, per channel
    double fullPower;   // 120 ms mean square of the input, both channels
    double lowPower;    // 120 ms mean square of the low band
    double reductionDb; // attack 25 ms, release 200 ms; 0 or more
    struct Coefficients {
        double split, power, attack, release;
    } k; // at the chain's rate
};

void resetLowEnd(LowEnd& stage, double sampleRate);

struct LowEndStage {
    LowEnd lowEnd;

    struct Lanes {
        Stereo lowBand[kRunLength]; // one-pole low band at 130 Hz
        double lowReductionDb[kRunLength];
    };

    void reset(const ChainSetup& setup) { resetLowEnd(lowEnd, setup.sampleRate); }

    // The detector, stepped frame by frame with its state in locals: the low band of every frame
    // and the reduction it leads to. Both mean squares step side by side.
    struct Detect {
        using Loop = DetectLoop;
        static constexpr int kWholePower = 0, kBandPower = 1; // lanes of `powers`

        LowEnd& stage;
        const LowEnd::Coefficients k; // a copy: stores into the run cannot make the loop reload it
        Stereo band;
        TwoLanes powers;
        double reductionDb;

        Detect(LowEndStage& s, RunFrames&, const RunContext&)
            : stage(s.lowEnd), k(stage.k), band{stage.band[kLeft], stage.band[kRight]},
              powers{stage.fullPower, stage.lowPower}, reductionDb(stage.reductionDb)
        {
        }

        template <class Run, class Frame>
        void step(Run& run, uint32_t f, Frame&)
        {
            const Stereo u = run.gained[f];
            band = flushTiny((u - band) * k.split + band);
            run.lowBand[f] = band;

            const Stereo inputSquares = u * u * 0.5;
            const Stereo bandSquares = band * band * 0.5;
            const TwoLanes squares = {inputSquares[kLeft] + inputSquares[kRight], bandSquares[kLeft] + bandSquares[kRight]};
            powers = flushTiny((squares - powers) * k.power + powers);
            const double fullPower = powers[kWholePower], lowPower = powers[kBandPower];

            double target = 0.0;
            if (fullPower > kSilentPower) {
                const float* controls = run.controls[f];
                const double intensity = controls[kIntensity] * 0.01;
                const float excess = clampf(static_cast<float>((lowPower / fullPower - kLowShareThreshold) * kLowDbPerShare),
                                            0.0f, kLowMaxReductionDb);
                target = static_cast<double>(excess * controls[kLow]) * 0.01 * intensity;
            }
            reductionDb = flushTiny(follow(reductionDb, target, k.attack, k.release));
            run.lowReductionDb[f] = reductionDb;
        }

        void store()
        {
            stage.band[kLeft] = band[kLeft];
            stage.band[kRight] = band[kRight];
            stage.fullPower = powers[kWholePower];
            stage.lowPower = powers[kBandPower];
            stage.reductionDb = reductionDb;
        }
    };

    using Steps = std::tuple<Detect>;
};

} // namespace kelvane
