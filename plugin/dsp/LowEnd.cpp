/*
 * Clears the low-band filter, power averages and reduction; the split is a one-pole corner at 130
 * Hz.
 */
#include "LowEnd.hpp"

namespace kelvane {

void resetLowEnd(LowEnd& s, double fs)
{
    s.band[kLeft] = s.band[kRight] = 0.0;
    s.fullPower = s.lowPower = 0.0;
    s.reductionDb = 0.0;
    s.k.split = 1.0 - std::exp(-kTwoPi * kLowSplitHz / fs);
    s.k.power = onePoleCoefficient(0.12, fs);
    s.k.attack = onePoleCoefficient(0.025, fs);
    s.k.release = onePoleCoefficient(0.2, fs);
}

} // namespace kelvane
