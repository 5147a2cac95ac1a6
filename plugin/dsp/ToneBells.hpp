// The two bells that shape the tone of each channel, in series: the resonance cut (up to 6 dB at
// `res_hz`, Q 2.8) and the presence bell (up to +2.5 dB around 3.2 kHz, Q 0.75; in the backing
// context a dip around 2.8 kHz). State-variable sections in trapezoidal-integration form, their
// coefficients redesigned every 32 samples from that sample's smoothed controls.
#pragma once

#include "StageList.hpp"

namespace kelvane {

constexpr uint32_t kRedesignInterval = 32;
constexpr double kResonanceQ = 2.8;
constexpr double kPresenceQ = 0.75;
constexpr double kPresenceHz = 3200.0;
constexpr double kBackingPresenceHz = 2800.0;
constexpr double kPresenceMaxDb = 2.5;     // at presence 100 and intensity 100
constexpr double kBellHighestCentre = 0.42; // of the sample rate
constexpr double kBellLowestCentreHz = 20.0;

// One section: coefficients and the two integrator states.
struct BellSection {
    double a1;
    double a2;
    double a3;
    double k;
    double m1;
    double ic1eq;
    double ic2eq;
};

struct ToneBells {
    BellSection resonance[2]; // per channel; both channels share the coefficients
    BellSection presence[2];
    uint32_t designCounter;   // samples since the reset: every 32nd redesigns
    double sampleRate;
};

// Identity sections, then a design from `controls` (a control row: the smoothed parameters and the
// context blend).
void resetToneBells(ToneBells& bells, double sampleRate, const float* controls);

// Both filters' coefficients from a control row.
void designToneBells(ToneBells& bells, const float* controls);

// One sample through one section.
double stepBell(BellSection& section, double x);

// The left and right sections of one bell side by side: same coefficients, own states.
struct BellPair {
    Stereo a1, a2, a3, m1;
    Stereo ic1eq, ic2eq;

    Stereo step(Stereo x)
    {
        const Stereo d = x - ic2eq;
        const Stereo bp = a1 * ic1eq + a2 * d;
        const Stereo lp = a3 * d + (a2 * ic1eq + ic2eq);
        ic1eq = flushTiny(2.0 * bp - ic1eq);
        ic2eq = flushTiny(2.0 * lp - ic2eq);
        return x + m1 * bp;
    }
};

struct ToneBellsStage {
    ToneBells bells;

    struct Lanes {
        float resonanceDesignedFor[3], presenceDesignedFor[3]; // the inputs of each bell's last design

        void startBlock();
    };

    void reset(const ChainSetup& setup) { resetToneBells(bells, setup.sampleRate, setup.controls); }

    // Both bells, stepped frame by frame with their states in locals; redesigned on every 32nd
    // sample from that sample's control row, the design skipped when its inputs did not change.
    class Tone {
    public:
        using Loop = ToneLoop;

        template <class Run>
        Tone(ToneBellsStage& stage, Run& run, const RunContext&)
            : Tone(stage.bells, static_cast<Lanes&>(run), run.frames)
        {
        }

        // Redesigns when frame f of the run is due; gives the first frame of the next design.
        uint32_t segmentEnd(const RunFrames& run, uint32_t f);

        template <class Run, class Frame>
        void step(Run&, uint32_t, Frame& frame)
        {
            frame.signal = fPresence.step(fResonance.step(frame.signal));
        }

        void store();

    private:
        Tone(ToneBells& bells, Lanes& lanes, uint32_t frames);

        ToneBells& fBells;
        float (&fResonanceFor)[3];
        float (&fPresenceFor)[3];
        BellPair fResonance, fPresence;
        uint32_t fFrames;
    };

    using Steps = std::tuple<Tone>;
};

} // namespace kelvane
