// Comparing analysis snapshots field by field, bit for bit: the record has padding, whose bytes
// mean nothing.
#pragma once

#include <cstring>
#include <string>

#include "analysis/AnalysisRecords.hpp"

namespace kelvane {

// The first field in which two snapshots differ, or "" when they agree.
inline std::string snapshotDifference(const AnalysisSnapshot& a, const AnalysisSnapshot& b)
{
#define KELVANE_SAME(field)                                                                                  \
    if (std::memcmp(&a.field, &b.field, sizeof(a.field)) != 0)                                              \
        return #field;
    KELVANE_SAME(seconds)
    KELVANE_SAME(rmsDb)
    KELVANE_SAME(loudnessLufs)
    KELVANE_SAME(peakDb)
    KELVANE_SAME(crestDb)
    KELVANE_SAME(correlation)
    KELVANE_SAME(balanceDb)
    KELVANE_SAME(bandDb)
    KELVANE_SAME(resonanceHz)
    KELVANE_SAME(resonanceDb)
    KELVANE_SAME(lowShare)
    KELVANE_SAME(highShare)
    KELVANE_SAME(sampleRate)
    KELVANE_SAME(spectrumFrames)
    KELVANE_SAME(evidence)
#undef KELVANE_SAME
    return "";
}

} // namespace kelvane
