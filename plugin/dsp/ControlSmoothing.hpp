// The 20 ms glide of every control: each parameter of the block's snapshot is followed sample by
// sample, and so is the context blend, so that no stage ever sees a jump.
#pragma once

#include <cstring>
#include <utility>

#include "ChainRun.hpp"

namespace kelvane {

// Where the presence bell's design and the depth's strength stand between the ordinary context (0)
// and the backing one (1): its target is 1 while the smoothed context lies strictly between 1.5
// and 2.5. It glides with the controls' 20 ms and lands on its target once within this distance.
// The block's context is a whole number (the snapshot rounds it), so once settled the blend is
// exactly 1 in context 2 and exactly 0 in every other.
constexpr float kContextBlendLanding = 1e-4f;

struct Controls {
    float target[kInputParameterCount];   // the block's parameter snapshot, limited and rounded
    float smoothed[kInputParameterCount]; // one 20 ms step per sample towards the targets
    float contextBlend;
    double k20; // the 20 ms coefficient at the chain's rate
};

// The smoothed values jump to the targets, the blend to the context they stand in.
void resetControls(Controls& controls, double sampleRate);

// One step of one control: the difference in 32-bit, product and sum in 64-bit, the result in
// 32-bit; negligible values cleared.
inline float smoothStep(float value, float target, double k20)
{
    const float v = static_cast<float>(static_cast<double>(value) + static_cast<double>(target - value) * k20);
    return flushTiny(v);
}

inline float contextBlendTarget(float smoothedRole)
{
    return smoothedRole > 1.5f && smoothedRole < 2.5f ? 1.0f : 0.0f;
}

inline float contextBlendStep(float blend, float smoothedRole, double k20)
{
    const float target = contextBlendTarget(smoothedRole);
    const float v = smoothStep(blend, target, k20);
    return std::fabs(target - v) < kContextBlendLanding ? target : v;
}

// Four controls side by side: the same steps lane by lane (the conversions between float and
// double are exact or round to nearest, as the scalar casts do).
typedef float Quad __attribute__((vector_size(16)));
typedef int32_t QuadBits __attribute__((vector_size(16)));
typedef double WideQuad __attribute__((vector_size(32)));

template <bool clear>
inline Quad smoothStep(Quad s, Quad target, double k20)
{
    const WideQuad stepped =
        __builtin_convertvector(s, WideQuad) + __builtin_convertvector(target - s, WideQuad) * k20;
    const Quad v = __builtin_convertvector(stepped, Quad);
    if (!clear)
        return v;
    const QuadBits bits = (QuadBits)v;
    const Quad magnitude = (Quad)(bits & INT32_MAX);
    const QuadBits tiny = magnitude < static_cast<float>(kFlushThreshold);
    return (Quad)(bits & ~tiny);
}

constexpr uint32_t kControlGroups = (kInputParameterCount + 3) / 4;

// The controls that glide during a run, packed four to a group (a control whose step gives back
// its own bits stands still for the whole run: its target does not change within a block).
// Padding lanes step zero towards zero into the spare column.
struct ControlGlides {
    uint32_t groups;
    uint32_t column[kControlGroups * 4];
    Quad value[kControlGroups], target[kControlGroups];
    bool clear; // some lane may reach the clearing threshold within the run
    uint32_t movingMask; // bit j: control j glides during the run
    double k20;

    bool moving(uint32_t index) const { return (movingMask >> index) & 1u; }
};

// Finds the gliding controls and fills every row of the run with the values of now.
ControlGlides startControlGlides(const Controls& controls, RunFrames& run);

namespace detail {
template <uint32_t groups, bool clear, class Each>
void glide(ControlGlides& g, RunFrames& run, Each each)
{
    Quad value[groups > 0 ? groups : 1];
    for (uint32_t m = 0; m < groups; ++m)
        value[m] = g.value[m];
    for (uint32_t f = 0; f < run.frames; ++f) {
        float* row = run.controls[f];
        for (uint32_t m = 0; m < groups; ++m) {
            value[m] = smoothStep<clear>(value[m], g.target[m], g.k20);
            for (uint32_t lane = 0; lane < 4; ++lane)
                row[g.column[4 * m + lane]] = value[m][lane];
        }
        each(f);
    }
    for (uint32_t m = 0; m < groups; ++m)
        g.value[m] = value[m];
}

// The loop written once for every count of gliding groups, so that their values stay in
// registers; the one for this run's count runs.
template <bool clear, class Each, uint32_t... counts>
void glideGroups(ControlGlides& g, RunFrames& run, Each each, std::integer_sequence<uint32_t, counts...>)
{
    ((g.groups == counts && (glide<counts, clear>(g, run, each), true)) || ...);
}
} // namespace detail

// Steps the gliding groups frame by frame; `each(f)` runs once frame f's row is complete, so that
// a light stage can share the loop and overlap the glides' short recursions.
template <class Each>
void glideControls(ControlGlides& glides, RunFrames& run, Each each)
{
    if (glides.clear)
        detail::glideGroups<true>(glides, run, each, std::make_integer_sequence<uint32_t, kControlGroups + 1>());
    else
        detail::glideGroups<false>(glides, run, each, std::make_integer_sequence<uint32_t, kControlGroups + 1>());
}

// Keeps the last frame's values, and glides the context blend from the rows' context.
void finishControlGlides(Controls& controls, const ControlGlides& glides, RunFrames& run);

} // namespace kelvane
