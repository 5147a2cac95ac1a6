/*
 * Restarts the level match and crossfade: no power, unity gain and a fully dry output.
 */
#include "LevelMatchAndOutput.hpp"

namespace kelvane {

void resetLevelMatchAndOutput(LevelMatchAndOutput& s, double fs)
{
    s.inputPower = s.outputPower = 0.0;
    s.matchGain = 1.0;
    s.samplesSinceReset = 0;
    s.wetAmount = 0.0f;
    s.beforeFade = 0.0f;
    s.k.matchStart = kMatchStartSeconds * fs;
    s.k.power = onePoleCoefficient(0.7, fs);
    s.k.match = onePoleCoefficient(0.02, fs);
    s.k.wet = onePoleCoefficient(0.005, fs);
    // The A/B fade reuses the match's 20 ms coefficient.
    s.k.before = s.k.match;
}

} // namespace kelvane
