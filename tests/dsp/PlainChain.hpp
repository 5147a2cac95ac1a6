#pragma once

#include "dsp/CorrectionChain.hpp"

namespace kelvane {

// The limited sibilance level and glue drive, always through the logarithm.
float plainSibilanceLevelDb(float envelope);
double plainGlueOverDb(float envelope);

void processChainPlain(CorrectionChain& chain, const float* const* inputs, float* const* outputs, uint32_t frames,
                       uint32_t channels);

} // namespace kelvane
