/*
 * Clears both envelopes and sets their 3 ms and 60 ms coefficients.
 */
#include "Punch.hpp"

namespace kelvane {

void resetPunch(Punch& s, double fs)
{
    s.fast = s.slow = 0.0;
    s.k.fast = onePoleCoefficient(0.003, fs);
    s.k.slow = onePoleCoefficient(0.06, fs);
}

} // namespace kelvane
