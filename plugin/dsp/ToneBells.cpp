#include "ToneBells.hpp"

namespace kelvane {

namespace {

void designBell(BellSection& section, double gainDb, double centreHz, double q, double fs)
{
    const double a = std::pow(10.0, gainDb / 40.0);
    double fc = std::min(centreHz, kBellHighestCentre * fs);
    fc = std::max(fc, kBellLowestCentreHz);
    const double g = std::tan(kPi * fc / fs);
    section.k = 1.0 / (a * q);
    section.a1 = 1.0 / ((g + section.k) * g + 1.0);
    section.a2 = section.a1 * g;
    section.a3 = section.a2 * g;
    section.m1 = (a * a - 1.0) * section.k;
}

void copyCoefficients(BellSection& to, const BellSection& from)
{
    to.a1 = from.a1;
    to.a2 = from.a2;
    to.a3 = from.a3;
    to.k = from.k;
    to.m1 = from.m1;
}

void makeIdentity(BellSection& section)
{
    section = BellSection{1.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0};
}

BellPair loadCoefficients(const BellSection (&sections)[2], const BellPair& states)
{
    BellPair p;
    p.a1 = Stereo{sections[kLeft].a1, sections[kRight].a1};
    p.a2 = Stereo{sections[kLeft].a2, sections[kRight].a2};
    p.a3 = Stereo{sections[kLeft].a3, sections[kRight].a3};
    p.m1 = Stereo{sections[kLeft].m1, sections[kRight].m1};
    p.ic1eq = states.ic1eq;
    p.ic2eq = states.ic2eq;
    return p;
}

BellPair load(const BellSection (&sections)[2])
{
    BellPair states;
    states.ic1eq = Stereo{sections[kLeft].ic1eq, sections[kRight].ic1eq};
    states.ic2eq = Stereo{sections[kLeft].ic2eq, sections[kRight].ic2eq};
    return loadCoefficients(sections, states);
}

void storeStates(const BellPair& p, BellSection (&sections)[2])
{
    for (int c = 0; c < 2; ++c) {
        sections[c].ic1eq = p.ic1eq[c];
        sections[c].ic2eq = p.ic2eq[c];
    }
}

// The controls each bell's design reads.
void resonanceInputs(const float* controls, float (&inputs)[3])
{
    inputs[0] = controls[kIntensity];
    inputs[1] = controls[kResonance];
    inputs[2] = controls[kResHz];
}

void presenceInputs(const float* controls, float (&inputs)[3])
{
    inputs[0] = controls[kIntensity];
    inputs[1] = controls[kPresence];
    inputs[2] = controls[kContextBlend];
}

} // namespace

void resetToneBells(ToneBells& bells, double sampleRate, const float* controls)
{
    bells.sampleRate = sampleRate;
    for (int c = 0; c < 2; ++c) {
        makeIdentity(bells.resonance[c]);
        makeIdentity(bells.presence[c]);
    }
    bells.designCounter = 0;
    designToneBells(bells, controls);
}

void designResonance(ToneBells& bells, const float* controls)
{
    const double intensity = controls[kIntensity] * 0.01;
    const double resonanceDb = static_cast<double>(-controls[kResonance]) * intensity;
    designBell(bells.resonance[kLeft], resonanceDb, controls[kResHz], kResonanceQ, bells.sampleRate);
    copyCoefficients(bells.resonance[kRight], bells.resonance[kLeft]);
}

void designPresence(ToneBells& bells, const float* controls)
{
    const double intensity = controls[kIntensity] * 0.01;
    // Between the ordinary and the backing context the gain turns from a lift into a dip and the
    // centre moves, both gliding with the blend; settled they are exactly +-gain at 3200 or 2800 Hz.
    const float blend = controls[kContextBlend];
    const float sign = 1.0f - 2.0f * blend;
    const double presenceDb = (controls[kPresence] * sign) * (kPresenceMaxDb / 100.0) * intensity;
    const double centreHz = kPresenceHz - (kPresenceHz - kBackingPresenceHz) * blend;
    designBell(bells.presence[kLeft], presenceDb, centreHz, kPresenceQ, bells.sampleRate);
    copyCoefficients(bells.presence[kRight], bells.presence[kLeft]);
}

void designToneBells(ToneBells& bells, const float* controls)
{
    designResonance(bells, controls);
    designPresence(bells, controls);
}

double stepBell(BellSection& s, double x)
{
    const double d = x - s.ic2eq;
    const double bp = s.a1 * s.ic1eq + s.a2 * d;
    const double lp = s.a3 * d + (s.a2 * s.ic1eq + s.ic2eq);
    s.ic1eq = flushTiny(2.0 * bp - s.ic1eq);
    s.ic2eq = flushTiny(2.0 * lp - s.ic2eq);
    return x + s.m1 * bp;
}

void ToneBellsStage::Lanes::startBlock()
{
    const float unset = std::numeric_limits<float>::quiet_NaN();
    for (float& input : resonanceDesignedFor)
        input = unset;
    for (float& input : presenceDesignedFor)
        input = unset;
}

ToneBellsStage::Tone::Tone(ToneBells& bells, Lanes& lanes, uint32_t frames)
    : fBells(bells), fResonanceFor(lanes.resonanceDesignedFor), fPresenceFor(lanes.presenceDesignedFor),
      fResonance(load(bells.resonance)), fPresence(load(bells.presence)), fFrames(frames)
{
}

uint32_t ToneBellsStage::Tone::segmentEnd(const RunFrames& run, uint32_t f)
{
    const uint32_t phase = (fBells.designCounter + f) % kRedesignInterval;
    if (phase == 0) {
        // Designing is deterministic: a bell whose inputs did not change keeps its coefficients.
        float inputs[3];
        resonanceInputs(run.controls[f], inputs);
        if (std::memcmp(inputs, fResonanceFor, sizeof(inputs)) != 0) {
            designResonance(fBells, run.controls[f]);
            std::memcpy(fResonanceFor, inputs, sizeof(inputs));
            fResonance = loadCoefficients(fBells.resonance, fResonance);
        }
        presenceInputs(run.controls[f], inputs);
        if (std::memcmp(inputs, fPresenceFor, sizeof(inputs)) != 0) {
            designPresence(fBells, run.controls[f]);
            std::memcpy(fPresenceFor, inputs, sizeof(inputs));
            fPresence = loadCoefficients(fBells.presence, fPresence);
        }
    }
    return std::min(run.frames, f + (kRedesignInterval - phase));
}

void ToneBellsStage::Tone::store()
{
    storeStates(fResonance, fBells.resonance);
    storeStates(fPresence, fBells.presence);
    fBells.designCounter += fFrames;
}

} // namespace kelvane
