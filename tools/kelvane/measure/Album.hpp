// An album's loudness: the gated blocks of all its tracks together, as BS.1770 gates a programme
// made of them, so that one gain can move every track and keep their levels to one another.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "analysis/AnalysisRecords.hpp"

namespace kelvanetool {

// A track's gated 400 ms blocks, as the plug-in's meter keeps them (a histogram in 0.1 LU steps).
using GatedBlocks = std::shared_ptr<const kelvane::LoudnessMeter>;

// The integrated loudness of the tracks' blocks together; absent when no block passes the gates.
std::optional<double> albumLoudness(const std::vector<GatedBlocks>& tracks);

} // namespace kelvanetool
