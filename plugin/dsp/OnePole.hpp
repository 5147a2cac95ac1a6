// Small building blocks shared by the chain's stages: one-pole coefficients and followers, the
// clearing of negligible states, the stereo vector and the memo for costly functions.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace kelvane {

// Recursive states smaller than this are cleared, so that silence leaves exact zeros instead of
// slow denormal numbers.
constexpr double kFlushThreshold = 1e-25;

// Levels in dB are floored at -90 dB: the amplitude below is raised to this first.
constexpr float kMeterFloorAmplitude = 3.16228e-5f;
constexpr float kMeterFloorDb = -90.0f;

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;

// The coefficient of a one-pole follower with time constant `seconds`: 1 - exp(-1 / (seconds fs)).
inline double onePoleCoefficient(double seconds, double fs)
{
    return 1.0 - std::exp(-1.0 / (fs * seconds));
}

// s follows v with coefficient k.
inline double follow(double s, double v, double k)
{
    return (v - s) * k + s;
}

// s follows v: the attack coefficient when v rises strictly above s, the release one otherwise.
// The choice is a bit mask, neither a branch (peak envelopes change direction all the time) nor a
// table lookup (a store and a load on the recursion's path).
inline double follow(double s, double v, double attack, double release)
{
    uint64_t attackBits, releaseBits;
    std::memcpy(&attackBits, &attack, sizeof(attack));
    std::memcpy(&releaseBits, &release, sizeof(release));
    const uint64_t rising = 0 - static_cast<uint64_t>(v > s);
    const uint64_t chosen = (attackBits & rising) | (releaseBits & ~rising);
    double k;
    std::memcpy(&k, &chosen, sizeof(k));
    return (v - s) * k + s;
}

inline double flushTiny(double state)
{
    return std::fabs(state) < kFlushThreshold ? 0.0 : state;
}

inline float flushTiny(float state)
{
    return std::fabs(state) < static_cast<float>(kFlushThreshold) ? 0.0f : state;
}

// 20 log10 of an amplitude in 32-bit, floored at -90 dB.
inline float levelDb(float amplitude)
{
    return 20.0f * std::log10(std::max(amplitude, kMeterFloorAmplitude));
}

inline float clampf(float v, float lo, float hi)
{
    return std::min(std::max(v, lo), hi);
}

// The two channels of one signal side by side: lane kLeft and lane kRight. Arithmetic on them is
// lane by lane with the same IEEE operations as on two scalars, so a stereo stage runs both
// channels in one instruction without changing a bit. Used for left/right only.
typedef double Stereo __attribute__((vector_size(16)));
typedef int64_t StereoBits __attribute__((vector_size(16)));
constexpr int kLeft = 0;
constexpr int kRight = 1;

// Two values of one stage that follow their inputs side by side, stepped in one instruction like
// the two channels; each use names its own lanes.
typedef Stereo TwoLanes;

// follow for both lanes, each choosing its own attack or release coefficient.
inline TwoLanes follow(TwoLanes s, TwoLanes v, TwoLanes attack, TwoLanes release)
{
    const StereoBits rising = v > s;
    const TwoLanes k = (TwoLanes)(((StereoBits)attack & rising) | ((StereoBits)release & ~rising));
    return (v - s) * k + s;
}

inline Stereo flushTiny(Stereo v)
{
    // Casts between vectors of the same size reinterpret the bits.
    const StereoBits bits = (StereoBits)v;
    const Stereo magnitude = (Stereo)(bits & StereoBits{INT64_MAX, INT64_MAX});
    const StereoBits tiny = magnitude < Stereo{kFlushThreshold, kFlushThreshold};
    return (Stereo)(bits & ~tiny);
}

inline double largerMagnitude(Stereo v)
{
    const double l = std::fabs(v[kLeft]), r = std::fabs(v[kRight]);
    return l < r ? r : l; // std::max(l, r)
}

// A value computed from one argument, recomputed only when the argument changes. Within a block
// the smoothed controls and the reductions often stand still, so this saves transcendental calls
// without changing a single result.
struct Memo {
    float argument = std::numeric_limits<float>::quiet_NaN();
    float value = 0.0f;

    template <class F>
    float get(float arg, F compute)
    {
        if (!(arg == argument)) {
            argument = arg;
            value = compute(arg);
        }
        return value;
    }
};

// 10^(db / 20) and 10^(db / -20) with the 32-bit power function: the gains of the chain.
inline float gainOfDb(float db)
{
    return std::pow(10.0f, db / 20.0f);
}

inline float gainOfReductionDb(float db)
{
    return std::pow(10.0f, db / -20.0f);
}

} // namespace kelvane
