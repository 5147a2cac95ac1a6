/*
 * Clears the band filters and fade, and keeps the rate for the corner coefficients.
 */
#include "Listen.hpp"

namespace kelvane {

void resetListen(Listen& s, double fs)
{
    s.low[kLeft] = s.low[kRight] = 0.0;
    s.high[kLeft] = s.high[kRight] = 0.0;
    s.fade = 0.0f;
    s.sampleRate = fs;
    s.fadeCoefficient = onePoleCoefficient(0.02, fs);
}

} // namespace kelvane
