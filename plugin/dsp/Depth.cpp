#include "Depth.hpp"

namespace kelvane {

void resetDepth(Depth& s, double fs)
{
    std::memset(s.line, 0, sizeof(s.line));
    s.position = 0;
    for (int t = 0; t < 4; ++t)
        s.tapDelay[t] = static_cast<uint32_t>(fs * kDepthTapSeconds[t]);
}

} // namespace kelvane
