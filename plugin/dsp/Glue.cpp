/*
 * Clears the glue's envelope and reduction, then sets its one-pole coefficients for the given
 * rate.
 */
#include "Glue.hpp"

namespace kelvane {

void resetGlue(Glue& s, double fs)
{
    s.envelope = s.reductionDb = 0.0;
    s.k.envelopeAttack = onePoleCoefficient(0.025, fs);
    s.k.envelopeRelease = onePoleCoefficient(0.16, fs);
    s.k.reduction = onePoleCoefficient(0.01, fs);
}

} // namespace kelvane
