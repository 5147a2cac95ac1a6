#include "measure/Album.hpp"

#include <memory>

namespace kelvanetool {

std::optional<double> albumLoudness(const std::vector<GatedBlocks>& tracks)
{
    std::unique_ptr<kelvane::LoudnessMeter> all(new kelvane::LoudnessMeter());
    kelvane::meterReset(*all, 48000.0);
    uint64_t blocks = 0;
    for (const GatedBlocks& t : tracks) {
        if (!t)
            continue;
        for (uint32_t j = 0; j < kelvane::kLoudnessBins; ++j) {
            all->binEnergy[j] += t->binEnergy[j];
            all->binCount[j] += t->binCount[j];
            blocks += t->binCount[j];
        }
    }
    if (blocks == 0)
        return std::nullopt;
    return static_cast<double>(kelvane::integratedLoudness(*all));
}

} // namespace kelvanetool
