// Glue: a gentle stereo-linked peak compressor with its threshold at -18 dBFS, 0.4 dB of reduction
// per dB above (about 1.67 to 1), at most 4 dB, scaled by `glue` and `intensity`. Its reduction and
// the transient emphasis (Punch.hpp) become one gain on the signal after the bells (DynamicsGain.hpp).
#pragma once

#include "StageList.hpp"

namespace kelvane {

constexpr double kGlueThresholdDb = 18.0; // the level counts from -18 dBFS
constexpr double kGlueRatio = 0.4;        // dB of reduction per dB above the threshold
constexpr double kGlueMaxReductionDb = 4.0;

struct Glue {
    double envelope;    // peak envelope, attack 25 ms, release 160 ms
    double reductionDb; // follows its target with 10 ms; 0 or more
    struct Coefficients {
        double envelopeAttack, envelopeRelease, reduction;
    } k; // at the chain's rate
};

void resetGlue(Glue& stage, double sampleRate);

// The drive of the envelope (given in 32-bit): 0.4 x its level above -18 dB, limited to 0..4.
// Like the sibilance level, outside the range the limit is taken without the logarithm.
inline double glueOverDb(float envelope)
{
    if (envelope >= 0.4021f) // -8 dB and above: 4
        return kGlueMaxReductionDb;
    if (envelope <= 0.1246f) // -18 dB and below: 0
        return 0.0;
    const double over = static_cast<double>(levelDb(envelope)) + kGlueThresholdDb;
    return std::min(std::max(over, 0.0) * kGlueRatio, kGlueMaxReductionDb);
}

struct GlueStage {
    Glue glue;

    struct Lanes {
        double glueEnvelope[kRunLength];
        double glueReductionDb[kRunLength];
    };

    void reset(const ChainSetup& setup) { resetGlue(glue, setup.sampleRate); }

    // The detector's envelope, stepped frame by frame with its state in a local.
    struct Detect {
        using Loop = DetectLoop;

        Glue& stage;
        const Glue::Coefficients k;
        double envelope;

        Detect(GlueStage& s, RunFrames&, const RunContext&) : stage(s.glue), k(stage.k), envelope(stage.envelope) {}

        template <class Run, class Frame>
        void step(Run& run, uint32_t f, Frame&)
        {
            envelope = flushTiny(follow(envelope, run.inputPeak[f], k.envelopeAttack, k.envelopeRelease));
            run.glueEnvelope[f] = envelope;
        }

        void store() { stage.envelope = envelope; }
    };

    // The reduction from the envelope's drive (a logarithm), stepped frame by frame.
    struct Reduce {
        using Loop = ReduceLoop;

        Glue& stage;
        const Glue::Coefficients k;
        double reductionDb;

        Reduce(GlueStage& s, RunFrames&, const RunContext&) : stage(s.glue), k(stage.k), reductionDb(stage.reductionDb) {}

        template <class Run, class Frame>
        void step(Run& run, uint32_t f, Frame&)
        {
            const float* controls = run.controls[f];
            // With the control at zero the target is zero whatever the drive.
            double target = 0.0;
            if (controls[kGlue] != 0.0f) {
                const double intensity = controls[kIntensity] * 0.01;
                target = controls[kGlue] * glueOverDb(static_cast<float>(run.glueEnvelope[f])) * 0.01 * intensity;
            }
            reductionDb = flushTiny(follow(reductionDb, target, k.reduction));
            run.glueReductionDb[f] = reductionDb;
        }

        void store() { stage.reductionDb = reductionDb; }
    };

    using Steps = std::tuple<Detect, Reduce>;
};

} // namespace kelvane
