#pragma once

#include "dsp/CorrectionChain.hpp"

namespace kelvane {

void processChainPlain(CorrectionChain& chain, const float* const* inputs, float* const* outputs, uint32_t frames,
                       uint32_t channels);

} // namespace kelvane
