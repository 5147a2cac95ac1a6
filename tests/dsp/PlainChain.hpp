#pragma once

#include "dsp/CorrectionChain.hpp"

namespace kelvane {

// The limited sibilance level and glue drive, always through the logarithm.
float plainSibilanceLevelDb(float envelope);
double plainGlueOverDb(float envelope);

// One step of the context blend (presence bell and depth).
float plainContextBlendStep(float blend, float smoothedRole, double k20);

void processChainPlain(CorrectionChain& chain, const float* const* inputs, float* const* outputs, uint32_t frames,
                       uint32_t channels);

} // namespace kelvane
