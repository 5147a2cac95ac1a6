#include "Sibilance.hpp"

namespace kelvane {

void resetSibilance(Sibilance& s, double fs)
{
    s.split[kLeft] = s.split[kRight] = 0.0;
    s.envelope = s.levelEnvelope = s.reductionDb = 0.0;
    s.k.split = 1.0 - std::exp(-kTwoPi * std::min(kSibilanceSplitLimit * fs, kSibilanceSplitHz) / fs);
    s.k.envelopeAttack = onePoleCoefficient(0.001, fs);
    s.k.envelopeRelease = onePoleCoefficient(0.07, fs);
    s.k.level = onePoleCoefficient(0.04, fs);
    s.k.reductionAttack = onePoleCoefficient(0.002, fs);
    s.k.reductionRelease = onePoleCoefficient(0.09, fs);
}

} // namespace kelvane
