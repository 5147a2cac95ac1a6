#include "BlockProcessing.hpp"

namespace kelvane {

namespace {
constexpr double kDefaultSampleRate = 48000.0;
constexpr double kLowestSampleRate = 16000.0;
constexpr double kHighestSampleRate = 192000.0;
} // namespace

double effectiveSampleRate(double hostRate)
{
    if (std::isfinite(hostRate) && hostRate >= kLowestSampleRate && hostRate <= kHighestSampleRate)
        return hostRate;
    return kDefaultSampleRate;
}

void startChainAt(CorrectionChain& chain, double hostRate)
{
    resetChain(chain, effectiveSampleRate(hostRate));
}

void processBlock(CorrectionChain& chain, const float* parameters, const float* const* inputs, float* const* outputs,
                  uint32_t frames, uint32_t channels)
{
    for (uint32_t j = 0; j < kInputParameterCount; ++j) {
        if (std::isfinite(parameters[j]))
            chain.controls.target[j] = limitParameter(j, parameters[j]);
    }
    resetBlockMeters(chain);
    processChain(chain, inputs, outputs, frames, channels);
}

} // namespace kelvane
