// Transients: a 3 ms and a 60 ms envelope of the whole signal; while the fast one rises above the
// slow one (an attack), `punch` adds up to +2.5 dB, or takes up to 2.5 dB away when negative. The
// gain itself is applied together with the glue's (Glue.hpp).
#pragma once

#include "StageList.hpp"

namespace kelvane {

constexpr double kPunchMaxDb = 2.5; // at punch 100 and intensity 100

struct Punch {
    double fast; // 3 ms envelope
    double slow; // 60 ms envelope
    struct Coefficients {
        double fast, slow;
    } k; // at the chain's rate
};

void resetPunch(Punch& stage, double sampleRate);

struct PunchStage {
    Punch punch;

    struct Lanes {
        float punchRise[kRunLength]; // 0 to 1 on attacks
    };

    void reset(const ChainSetup& setup) { resetPunch(punch, setup.sampleRate); }

    // The detector, stepped frame by frame with its state in locals: how far the fast envelope
    // rises above the slow one, 0 to 1, in every frame.
    struct Detect {
        using Loop = DetectLoop;
        static constexpr int kFast = 0, kSlow = 1; // lanes of `envelopes`

        Punch& stage;
        const TwoLanes coefficients;
        TwoLanes envelopes;

        Detect(PunchStage& s, RunFrames&, const RunContext&)
            : stage(s.punch), coefficients{stage.k.fast, stage.k.slow}, envelopes{stage.fast, stage.slow}
        {
        }

        template <class Run, class Frame>
        void step(Run& run, uint32_t f, Frame&)
        {
            const double peak = run.inputPeak[f];
            envelopes = flushTiny((TwoLanes{peak, peak} - envelopes) * coefficients + envelopes);
            const double fast = envelopes[kFast], slow = envelopes[kSlow];
            // The divisor keeps the ratio finite in silence.
            run.punchRise[f] = clampf(static_cast<float>((fast - slow) / (slow + 0.01)), 0.0f, 1.0f);
        }

        void store()
        {
            stage.fast = envelopes[kFast];
            stage.slow = envelopes[kSlow];
        }
    };

    using Steps = std::tuple<Detect>;
};

// The transient emphasis of frame f, in dB.
template <class Run>
double punchDb(const Run& run, uint32_t f)
{
    const float* controls = run.controls[f];
    const double intensity = controls[kIntensity] * 0.01;
    return static_cast<double>(run.punchRise[f] * controls[kPunch]) * (kPunchMaxDb / 100.0) * intensity;
}

} // namespace kelvane
