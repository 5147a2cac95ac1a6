// The listen-region monitor: the wet path fades (20 ms) to a band of the dry input around
// `listen_hz`, between one-pole low-passes at 0.7 and 1.4 times the frequency (limited to 0.35 x
// the rate). The band's states run every sample, whether listening or not.
#pragma once

#include "ChainRun.hpp"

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

// The band's one-pole coefficients of frame f (exponentials, only where the smoothed frequency
// moves).
inline void prepareListenCorners(const Listen& stage, ChainRun& run, uint32_t f, BlockMemos& memos)
{
    const float listenHz = run.controls[f][kListenHz];
    if (!(listenHz == memos.listenHz)) {
        const double fs = stage.sampleRate;
        memos.listenHz = listenHz;
        const double w = -kTwoPi * std::min(kListenHighestHz * fs, static_cast<double>(listenHz));
        memos.listenCorners.low = 1.0 - std::exp(w * kListenLowCorner / fs);
        memos.listenCorners.high = 1.0 - std::exp(w * kListenHighCorner / fs);
    }
    run.listenCorners[f] = memos.listenCorners;
}

// The monitor, stepped frame by frame with its state in locals: the wet path of a frame becomes
// the band of the dry input as the fade rises. In mono only the left channel is monitored.
struct ListenMonitor {
    Listen& stage;
    const double fadeCoefficient;
    Stereo low, high;
    float fade;
    float target;

    ListenMonitor(Listen& s, bool on)
        : stage(s), fadeCoefficient(s.fadeCoefficient), low{s.low[kLeft], s.low[kRight]}, high{s.high[kLeft], s.high[kRight]}, fade(s.fade),
          target(on ? 1.0f : 0.0f)
    {
    }

    void stepFade() { fade = flushTiny(fade + static_cast<float>(static_cast<double>(target - fade) * fadeCoefficient)); }

    Stereo stepStereo(const ChainRun& run, uint32_t f, Stereo wet)
    {
        stepFade();
        const ListenCorners& k = run.listenCorners[f];
        const Stereo dry = {run.dry[kLeft][f], run.dry[kRight][f]};
        low = flushTiny((dry - low) * k.low + low);
        high = flushTiny((dry - high) * k.high + high);
        return ((high - low) - wet) * static_cast<double>(fade) + wet;
    }

    double stepMono(const ChainRun& run, uint32_t f, double wet)
    {
        stepFade();
        const ListenCorners& k = run.listenCorners[f];
        const double dry = run.dry[kLeft][f];
        low[kLeft] = flushTiny((dry - low[kLeft]) * k.low + low[kLeft]);
        high[kLeft] = flushTiny((dry - high[kLeft]) * k.high + high[kLeft]);
        return ((high[kLeft] - low[kLeft]) - wet) * fade + wet;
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

} // namespace kelvane
