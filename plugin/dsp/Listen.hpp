// The listen-region monitor: the wet path fades (20 ms) to a band of the dry input around
// `listen_hz`, between one-pole low-passes at 0.7 and 1.4 times the frequency (limited to 0.35 x
// the rate). The band's states run every sample, whether listening or not.
#pragma once

#include "StageList.hpp"

namespace kelvane {

constexpr double kListenHighestHz = 0.35; // of the sample rate
constexpr double kListenLowCorner = 0.7;
constexpr double kListenHighCorner = 1.4;

struct Listen {
    double low[2];  // one-pole low-pass at 0.7 x the listen frequency, per channel
    double high[2]; // at 1.4 x
    float fade;     // 0 to 1, towards the listened band
    double sampleRate;
    double fadeCoefficient; // 20 ms at the chain's rate
};

void resetListen(Listen& stage, double sampleRate);

// The one-pole coefficients of the listen band's two corners.
struct ListenCorners {
    double low, high;
};

struct ListenStage {
    Listen listen;

    struct Lanes {
        ListenCorners listenCorners[kRunLength];
        float cornersHz; // the frequency `corners` were worked out for
        ListenCorners corners;

        void startBlock()
        {
            cornersHz = std::numeric_limits<float>::quiet_NaN();
            corners = ListenCorners{0.0, 0.0};
        }
    };

    void reset(const ChainSetup& setup) { resetListen(listen, setup.sampleRate); }

    // The band's one-pole coefficients of every frame (exponentials, only where the smoothed
    // frequency moves).
    struct PrepareCorners {
        using Loop = OutputGainsLoop;

        const double fs;
        Lanes& lanes;

        PrepareCorners(ListenStage& s, Lanes& l, const RunContext&) : fs(s.listen.sampleRate), lanes(l) {}

        template <class Run, class Frame>
        void step(Run& run, uint32_t f, Frame&)
        {
            const float listenHz = run.controls[f][kListenHz];
            if (!(listenHz == lanes.cornersHz)) {
                lanes.cornersHz = listenHz;
                const double w = -kTwoPi * std::min(kListenHighestHz * fs, static_cast<double>(listenHz));
                lanes.corners.low = 1.0 - std::exp(w * kListenLowCorner / fs);
                lanes.corners.high = 1.0 - std::exp(w * kListenHighCorner / fs);
            }
            run.listenCorners[f] = lanes.corners;
        }

        void store() {}
    };

    // The monitor, stepped frame by frame with its state in locals: the wet path of a frame
    // becomes the band of the dry input as the fade rises. In mono only the left channel is
    // monitored.
    struct Monitor {
        using Loop = OutputLoop;

        Listen& stage;
        const double fadeCoefficient;
        Stereo low, high;
        float fade;
        float target;

        Monitor(ListenStage& s, RunFrames&, const RunContext& context)
            : stage(s.listen), fadeCoefficient(stage.fadeCoefficient), low{stage.low[kLeft], stage.low[kRight]},
              high{stage.high[kLeft], stage.high[kRight]}, fade(stage.fade), target(context.on.listen ? 1.0f : 0.0f)
        {
        }

        template <class Run, class Frame>
        void step(Run& run, uint32_t f, Frame& frame)
        {
            fade = flushTiny(fade + static_cast<float>(static_cast<double>(target - fade) * fadeCoefficient));
            const ListenCorners& k = run.listenCorners[f];
            if constexpr (Frame::channels == 2) {
                const Stereo wet = frame.signal;
                const Stereo dry = {run.dry[kLeft][f], run.dry[kRight][f]};
                low = flushTiny((dry - low) * k.low + low);
                high = flushTiny((dry - high) * k.high + high);
                frame.signal = ((high - low) - wet) * static_cast<double>(fade) + wet;
            } else {
                const double wet = frame.signal[kLeft];
                const double dry = run.dry[kLeft][f];
                low[kLeft] = flushTiny((dry - low[kLeft]) * k.low + low[kLeft]);
                high[kLeft] = flushTiny((dry - high[kLeft]) * k.high + high[kLeft]);
                frame.signal[kLeft] = ((high[kLeft] - low[kLeft]) - wet) * fade + wet;
            }
        }

        void store()
        {
            stage.fade = fade;
            stage.low[kLeft] = low[kLeft];
            stage.low[kRight] = low[kRight];
            stage.high[kLeft] = high[kLeft];
            stage.high[kRight] = high[kRight];
        }
    };

    using Steps = std::tuple<PrepareCorners, Monitor>;
};

} // namespace kelvane
