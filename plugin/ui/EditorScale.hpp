// The editor window's sizes at a display scale factor, and the factor a window gets when the host
// names none. No framework here: the format code answers a host's size query before the window
// exists, the editor sizes its window once it does, both from these.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace kelvane {

struct EditorPixels {
    uint32_t width;
    uint32_t height;
};

// At scale 1: the window opens at 0.8 x the design space and may shrink to 800 x 583.
constexpr EditorPixels kOpeningPixels{960, 700};
constexpr EditorPixels kMinimumPixels{800, 583};

// Each product truncated to an integer.
inline EditorPixels scaledPixels(EditorPixels size, double scale)
{
    return {static_cast<uint32_t>(size.width * scale), static_cast<uint32_t>(size.height * scale)};
}

inline bool usableScale(double scale)
{
    return std::isfinite(scale) && scale > 0.0;
}

// The factor the framework gives a window when the host sets none: DPF_SCALE_FACTOR, at least 1,
// when it is set. (Otherwise the display's own factor, known only once the window exists: 1 until then.)
inline double environmentScale()
{
    const char* value = std::getenv("DPF_SCALE_FACTOR");
    if (value == nullptr)
        return 1.0;
    const double scale = std::atof(value);
    return scale > 1.0 ? scale : 1.0;
}

// The factor for a window not created yet: the host's when it named a usable one, else the environment's.
inline double scaleBeforeWindow(double hostScale)
{
    return usableScale(hostScale) ? hostScale : environmentScale();
}

} // namespace kelvane
