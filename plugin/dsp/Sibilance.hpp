// Sibilance control: the band above the sibilance split (5.2 kHz, or 0.3 x the rate when lower)
// is turned down while its peak envelope is above -32 dBFS and large against the whole signal's:
// 1 dB per dB up to 12 dB at -20 dBFS, weighted by the share up to 0.63, scaled by `ess` and
// `intensity`. Stereo-linked: one reduction for both channels.
#pragma once

#include "StageList.hpp"

namespace kelvane {

constexpr double kSibilanceSplitHz = 5200.0;
constexpr double kSibilanceSplitLimit = 0.3; // of the sample rate
constexpr float kSibilanceOnsetDb = 32.0f;   // the level counts from -32 dBFS
constexpr float kSibilanceMaxReductionDb = 12.0f;
constexpr double kSibilanceShareOnset = 0.18;
constexpr double kSibilanceShareSpan = 0.45;

struct Sibilance {
    double split[2];      // one-pole low-pass at the split frequency, per channel
    double envelope;      // peak envelope of the high band, attack 1 ms, release 70 ms
    double levelEnvelope; // 40 ms envelope of the whole signal
    double reductionDb;   // attack 2 ms, release 90 ms; 0 or more
    struct Coefficients {
        double split, envelopeAttack, envelopeRelease, level, reductionAttack, reductionRelease;
    } k; // at the chain's rate
};

void resetSibilance(Sibilance& stage, double sampleRate);

// The high band's level above -32 dB, limited to 0..12 dB (the envelope given in 32-bit). Most
// envelope values land on a limit; well outside the range the limit is taken without the
// logarithm: a margin of 1 % in amplitude (0.09 dB) is far beyond the few ulps of the logarithm's
// error, so the result is the limit the full expression gives.
inline float sibilanceLevelDb(float envelope)
{
    if (envelope >= 0.101f) // -20 dB and above: 12
        return kSibilanceMaxReductionDb;
    if (envelope <= 0.0248f) // -32 dB and below: 0
        return 0.0f;
    return clampf(levelDb(envelope) + kSibilanceOnsetDb, 0.0f, kSibilanceMaxReductionDb);
}

struct SibilanceStage {
    Sibilance sibilance;

    struct Lanes {
        Stereo highBand[kRunLength]; // above the sibilance split
        double sibilanceEnvelope[kRunLength], levelEnvelope[kRunLength];
        double sibilanceReductionDb[kRunLength];
    };

    void reset(const ChainSetup& setup) { resetSibilance(sibilance, setup.sampleRate); }

    // The detector, stepped frame by frame with its state in locals: the high band and the two
    // envelopes of every frame, which step side by side.
    struct Detect {
        using Loop = DetectLoop;
        static constexpr int kHighBand = 0, kWholeSignal = 1; // lanes of `envelopes`

        Sibilance& stage;
        const TwoLanes attack, release;
        const double splitCoefficient;
        Stereo split;
        TwoLanes envelopes;

        Detect(SibilanceStage& s, RunFrames&, const RunContext&)
            : stage(s.sibilance), attack{stage.k.envelopeAttack, stage.k.level},
              release{stage.k.envelopeRelease, stage.k.level}, splitCoefficient(stage.k.split),
              split{stage.split[kLeft], stage.split[kRight]}, envelopes{stage.envelope, stage.levelEnvelope}
        {
        }

        template <class Run, class Frame>
        void step(Run& run, uint32_t f, Frame&)
        {
            const Stereo u = run.gained[f];
            split = flushTiny((u - split) * splitCoefficient + split);
            const Stereo high = u - split;
            run.highBand[f] = high;
            const TwoLanes peaks = {largerMagnitude(high), run.inputPeak[f]};
            envelopes = flushTiny(follow(envelopes, peaks, attack, release));
            run.sibilanceEnvelope[f] = envelopes[kHighBand];
            run.levelEnvelope[f] = envelopes[kWholeSignal];
        }

        void store()
        {
            stage.split[kLeft] = split[kLeft];
            stage.split[kRight] = split[kRight];
            stage.envelope = envelopes[kHighBand];
            stage.levelEnvelope = envelopes[kWholeSignal];
        }
    };

    // The reduction from the envelopes' levels (a logarithm), stepped frame by frame.
    struct Reduce {
        using Loop = ReduceLoop;

        Sibilance& stage;
        const Sibilance::Coefficients k;
        double reductionDb;

        Reduce(SibilanceStage& s, RunFrames&, const RunContext&)
            : stage(s.sibilance), k(stage.k), reductionDb(stage.reductionDb)
        {
        }

        template <class Run, class Frame>
        void step(Run& run, uint32_t f, Frame&)
        {
            const float* controls = run.controls[f];
            // With the control at zero the target is zero whatever the level (level and share are finite).
            double target = 0.0;
            if (controls[kEss] != 0.0f) {
                const double intensity = controls[kIntensity] * 0.01;
                const double envelope = run.sibilanceEnvelope[f];
                const float level = sibilanceLevelDb(static_cast<float>(envelope));
                const float share = clampf(static_cast<float>((envelope / (run.levelEnvelope[f] + 1e-8) - kSibilanceShareOnset) /
                                                              kSibilanceShareSpan),
                                           0.0f, 1.0f);
                target = static_cast<double>((share * level) * controls[kEss]) * 0.01 * intensity;
            }
            reductionDb = flushTiny(follow(reductionDb, target, k.reductionAttack, k.reductionRelease));
            run.sibilanceReductionDb[f] = reductionDb;
        }

        void store() { stage.reductionDb = reductionDb; }
    };

    using Steps = std::tuple<Detect, Reduce>;
};

} // namespace kelvane
