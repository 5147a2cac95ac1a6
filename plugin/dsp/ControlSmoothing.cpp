#include "ControlSmoothing.hpp"

#include <cstring>

namespace kelvane {

void resetControls(Controls& c, double sampleRate)
{
    c.k20 = onePoleCoefficient(0.02, sampleRate);
    std::memcpy(c.smoothed, c.target, sizeof(c.smoothed));
    c.contextBlend = contextBlendTarget(c.smoothed[kRole]);
}

namespace {

// Whether no lane can reach the clearing threshold within `frames` steps, so that the check can be
// skipped. With a coefficient well below one (any real sample rate) a step lands between the value
// and its target, so a value and target beyond the threshold on one side never meet it. A value
// heading for zero keeps at least 1 - k20 - 2^-23 of itself per step (the product and the two
// roundings), so over n steps at least 1 - n (k20 + 2^-23) of itself. Lanes at +0 heading for +0
// stay +0 either way.
bool neverCleared(const float* value, const float* target, uint32_t frames, double k20)
{
    if (!(k20 <= 0.5))
        return false;
    const float threshold = static_cast<float>(kFlushThreshold);
    const double kept = 1.0 - frames * (k20 + 0x1p-23);
    for (uint32_t lane = 0; lane < 4; ++lane) {
        const float s = value[lane], t = target[lane];
        const bool resting = s == 0.0f && t == 0.0f && !std::signbit(s) && !std::signbit(t);
        const bool above = s >= threshold && t >= threshold;
        const bool below = s <= -threshold && t <= -threshold;
        const bool decaying = t == 0.0f && kept > 0.0 && std::fabs(s) * kept >= 2.0 * threshold;
        if (!(resting || above || below || decaying))
            return false;
    }
    return true;
}

bool moves(const Controls& c, uint32_t j)
{
    const float s = c.smoothed[j];
    const float v = smoothStep(s, c.target[j], c.k20);
    return std::memcmp(&v, &s, sizeof(v)) != 0;
}

} // namespace

ControlGlides startControlGlides(const Controls& c, RunFrames& run)
{
    ControlGlides g;
    g.clear = false;
    g.k20 = c.k20;
    g.movingMask = 0;
    float value[kControlGroups * 4], target[kControlGroups * 4];
    uint32_t count = 0;
    for (uint32_t j = 0; j < kInputParameterCount; ++j) {
        if (!moves(c, j))
            continue;
        g.movingMask |= 1u << j;
        g.column[count] = j;
        value[count] = c.smoothed[j];
        target[count] = c.target[j];
        ++count;
    }
    for (; count % 4 != 0; ++count) {
        g.column[count] = kSpareColumn;
        value[count] = 0.0f;
        target[count] = 0.0f;
    }
    g.groups = count / 4;
    for (uint32_t m = 0; m < g.groups; ++m) {
        std::memcpy(&g.value[m], value + 4 * m, sizeof(Quad));
        std::memcpy(&g.target[m], target + 4 * m, sizeof(Quad));
        g.clear = g.clear || !neverCleared(value + 4 * m, target + 4 * m, run.frames, c.k20);
    }
    // While nothing glides, the rows keep the values of now from one run to the next.
    const bool held = run.rowsHeld >= run.frames && std::memcmp(run.rowsHold, c.smoothed, sizeof(c.smoothed)) == 0;
    if (!held) {
        for (uint32_t f = 0; f < run.frames; ++f)
            std::memcpy(run.controls[f], c.smoothed, sizeof(c.smoothed));
        std::memcpy(run.rowsHold, c.smoothed, sizeof(c.smoothed));
        run.rowsHeld = run.frames;
    }
    if (g.movingMask != 0)
        run.rowsHeld = 0; // the glides write their columns into the rows
    return g;
}

void finishControlGlides(Controls& c, const ControlGlides& glides, RunFrames& run)
{
    std::memcpy(c.smoothed, run.controls[run.frames - 1], sizeof(c.smoothed));

    // The blend stands still at its target unless the context crosses into or out of the
    // backing one, or a glide is under way.
    float blend = c.contextBlend;
    bool settled = contextBlendTarget(run.controls[0][kRole]) == blend;
    for (uint32_t f = 1; f < run.frames && settled && glides.moving(kRole); ++f)
        settled = contextBlendTarget(run.controls[f][kRole]) == blend;
    for (uint32_t f = 0; f < run.frames; ++f) {
        if (!settled)
            blend = contextBlendStep(blend, run.controls[f][kRole], c.k20);
        run.controls[f][kContextBlend] = blend;
    }
    c.contextBlend = blend;
}

} // namespace kelvane
