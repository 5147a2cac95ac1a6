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

namespace {
void takeTargets(CorrectionChain& chain, const float* parameters)
{
    for (uint32_t j = 0; j < kInputParameterCount; ++j) {
        if (std::isfinite(parameters[j]))
            chain.controls.target[j] = limitParameter(j, parameters[j]);
    }
}
} // namespace

void startChainInPlace(CorrectionChain& chain, double hostRate, const float* parameters)
{
    takeTargets(chain, parameters);
    resetChain(chain, effectiveSampleRate(hostRate));
    const float* target = chain.controls.target;
    // The fades' own targets, as the chain computes them for a block.
    chain.output.wetAmount = target[kBypass] > 0.5f ? 0.0f : static_cast<float>(target[kMix] * 0.01);
    chain.output.beforeFade = target[kBefore] > 0.5f ? 1.0f : 0.0f;
    chain.listen.fade = target[kListen] > 0.5f ? 1.0f : 0.0f;
}

void processBlock(CorrectionChain& chain, const float* parameters, const float* const* inputs, float* const* outputs,
                  uint32_t frames, uint32_t channels)
{
    takeTargets(chain, parameters);
    resetBlockMeters(chain);
    processChain(chain, inputs, outputs, frames, channels);
}

} // namespace kelvane
