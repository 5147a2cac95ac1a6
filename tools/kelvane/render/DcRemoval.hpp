// Removes a constant offset (DC) before the chain: per channel a second-order Butterworth
// high-pass at 5 Hz, whose loss at 20 Hz is under 0.02 dB. It starts in its steady state for the
// file's first sample, so that an offset present from the start leaves no transient.
#pragma once

#include <cmath>
#include <cstdint>

namespace kelvanetool {

constexpr double kDcRemovalCornerHz = 5.0;

struct DcRemoval {
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    double s1[2] = {0.0, 0.0}, s2[2] = {0.0, 0.0};
    bool started = false;

    void setup(double sampleRate)
    {
        const double w0 = 2.0 * 3.14159265358979323846 * kDcRemovalCornerHz / sampleRate;
        const double alpha = std::sin(w0) / (2.0 * std::sqrt(0.5));
        const double c = std::cos(w0);
        const double a0 = 1.0 + alpha;
        b0 = (1.0 + c) / 2.0 / a0;
        b1 = -(1.0 + c) / a0;
        b2 = b0;
        a1 = -2.0 * c / a0;
        a2 = (1.0 - alpha) / a0;
        started = false;
    }

    // Interleaved stereo frames in place; a mono file's value is in both places and filtered alike.
    void process(float* stereo, uint64_t frames)
    {
        for (uint64_t n = 0; n < frames; ++n) {
            for (int c = 0; c < 2; ++c) {
                const double x = stereo[2 * n + c];
                if (!started) {
                    // The states a constant input of x leaves: the output is already 0.
                    s1[c] = -b0 * x;
                    s2[c] = b2 * x;
                }
                const double y = b0 * x + s1[c];
                s1[c] = b1 * x - a1 * y + s2[c];
                s2[c] = b2 * x - a2 * y;
                stereo[2 * n + c] = static_cast<float>(y);
            }
            started = true;
        }
    }
};

} // namespace kelvanetool
