// A music-like test signal for the tool's benchmarks: a bass, a slightly detuned stereo pad, noise,
// a kick and a snare, 48 kHz interleaved stereo, the same samples on every run.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace benchsignal {

constexpr double kMusicRate = 48000.0;

// `seconds` of it, its largest sample at `peak` (linear).
inline std::vector<float> musicLike(double seconds, double peak)
{
    constexpr double kTau = 6.283185307179586;
    std::vector<float> v(2 * static_cast<size_t>(seconds * kMusicRate));
    uint32_t noise = 1;
    auto white = [&noise] {
        noise = noise * 1664525u + 1013904223u;
        return static_cast<double>(noise) / 4294967296.0 - 0.5;
    };
    double largest = 0.0;
    for (size_t n = 0; n < v.size() / 2; ++n) {
        const double t = static_cast<double>(n) / kMusicRate;
        const double beat = std::fmod(t, 0.5);
        const double kick = std::exp(-beat / 0.1) * std::sin(kTau * (50.0 + 70.0 * std::exp(-beat / 0.03)) * beat);
        const double snare = std::exp(-std::fmod(t + 0.25, 0.5) / 0.06) * white();
        for (int c = 0; c < 2; ++c) {
            const double pad = 0.15 * std::sin(kTau * (c == 0 ? 220.0 : 220.7) * t) + 0.1 * std::sin(kTau * 1760.0 * t);
            const double x = 0.3 * std::sin(kTau * 55.0 * t) + pad + 0.05 * white() + 0.8 * kick + 0.6 * snare;
            v[2 * n + c] = static_cast<float>(x);
            largest = std::max(largest, std::fabs(x));
        }
    }
    for (float& x : v)
        x = static_cast<float>(x * peak / largest);
    return v;
}

} // namespace benchsignal
