// The plug-in's block as the host's audio thread runs it, without the framework: the parameter
// snapshot, the block meters and the correction chain. The plug-in's `run` and the command-line
// tool's render both call it, so that a render is bit for bit what a host hears.
#pragma once

#include "CorrectionChain.hpp"

namespace kelvane {

// The chain's rate for a host rate: 16,000 to 192,000 Hz as given, anything else 48,000.
double effectiveSampleRate(double hostRate);

// Starts the chain over for a host rate (its effective rate), as activation does.
void startChainAt(CorrectionChain& chain, double hostRate);

// Starts the chain over for a host rate with `parameters` (the 20 inputs, limited and rounded; a
// value that is not finite keeps the previous target) already in place, as if they had been set
// long before the first sample: the controls stand at them, and the mix, bypass, A/B and listen
// fades at their ends. Only the level match starts as after any reset (its averages empty, no
// correction for half a second). A file rendered from its first sample needs no glide from
// other values: its first frames are processed with the chosen settings.
void startChainInPlace(CorrectionChain& chain, double hostRate, const float* parameters);

// One block: the 20 input parameter values taken into the chain's targets (limited and rounded;
// a value that is not finite keeps the previous target), the block meters back to their floors,
// and the chain run over the block. Audio thread: nothing allocated, locked or called.
void processBlock(CorrectionChain& chain, const float* parameters, const float* const* inputs, float* const* outputs,
                  uint32_t frames, uint32_t channels);

} // namespace kelvane
