#include "Depth.hpp"

namespace kelvane {

namespace {
constexpr double kTapSeconds[4] = {0.013, 0.023, 0.037, 0.053};
constexpr double kTapWeight[4] = {0.24, 0.18, 0.24, 0.18};
constexpr uint32_t kPositionMask = kDepthLineLength - 1;
} // namespace

void resetDepth(Depth& s, double fs)
{
    std::memset(s.line, 0, sizeof(s.line));
    s.position = 0;
    for (int t = 0; t < 4; ++t)
        s.tapDelay[t] = static_cast<uint32_t>(fs * kTapSeconds[t]);
}

void runDepth(Depth& s, ChainRun& run)
{
    float* left = s.line[kLeft];
    float* right = s.line[kRight];
    uint32_t pos = s.position;
    for (uint32_t f = 0; f < run.frames; ++f) {
        const Stereo y = run.signal[f];
        // The taps are read before the write.
        Stereo tap[4];
        for (int t = 0; t < 4; ++t) {
            const uint32_t at = (pos - s.tapDelay[t]) & kPositionMask;
            tap[t] = Stereo{left[at], right[at]};
        }
        const Stereo sum =
            (((kTapWeight[0] * tap[0] + 0.0) + kTapWeight[1] * tap[1]) + kTapWeight[2] * tap[2]) + kTapWeight[3] * tap[3];
        left[pos] = static_cast<float>(y[kLeft]);
        right[pos] = static_cast<float>(y[kRight]);
        const float* controls = run.controls[f];
        const double intensity = controls[kIntensity] * 0.01;
        const double contextFactor = 1.0 + kBackingDepthLift * controls[kContextBlend];
        const double amount = controls[kDepth] * 0.01 * intensity * contextFactor * kDepthScale;
        run.signal[f] = sum * amount + y;
        pos = (pos + 1) & kPositionMask;
    }
    s.position = pos;
}

} // namespace kelvane
