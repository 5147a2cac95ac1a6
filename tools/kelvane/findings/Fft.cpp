#include "findings/Fft.hpp"

#include <cmath>
#include <stdexcept>
#include <utility>

namespace kelvanetool {

Fft::Fft(uint32_t size) : fSize(size)
{
    if (size < 4 || (size & (size - 1)) != 0)
        throw std::invalid_argument("transform size must be a power of two");
    uint32_t bits = 0;
    while ((1u << bits) < size)
        ++bits;
    for (uint32_t i = 0; i < size; ++i) {
        uint32_t r = 0;
        for (uint32_t b = 0; b < bits; ++b)
            r |= ((i >> b) & 1u) << (bits - 1 - b);
        if (r > i) {
            fSwaps.push_back(i);
            fSwaps.push_back(r);
        }
    }
    // Stages of length 4 and more keep their twiddles side by side, so the inner loop reads them
    // in order (and the compiler can vectorise it).
    for (uint32_t half = 2; half < size; half <<= 1)
        for (uint32_t j = 0; j < half; ++j) {
            const double angle = -3.141592653589793 * j / half;
            fTwiddleRe.push_back(static_cast<float>(std::cos(angle)));
            fTwiddleIm.push_back(static_cast<float>(std::sin(angle)));
        }
}

void Fft::forward(float* re, float* im) const
{
    for (size_t s = 0; s < fSwaps.size(); s += 2) {
        std::swap(re[fSwaps[s]], re[fSwaps[s + 1]]);
        std::swap(im[fSwaps[s]], im[fSwaps[s + 1]]);
    }
    const uint32_t n = fSize;
    // The first two stages at once (lengths 2 and 4, whose twiddles are 1 and -i).
    for (uint32_t i = 0; i < n; i += 4) {
        const float sr = re[i] + re[i + 1], si = im[i] + im[i + 1];
        const float dr = re[i] - re[i + 1], di = im[i] - im[i + 1];
        const float tr = re[i + 2] + re[i + 3], ti = im[i + 2] + im[i + 3];
        const float er = re[i + 2] - re[i + 3], ei = im[i + 2] - im[i + 3];
        re[i] = sr + tr;
        im[i] = si + ti;
        re[i + 2] = sr - tr;
        im[i + 2] = si - ti;
        // -i times (er + i ei) is ei - i er.
        re[i + 1] = dr + ei;
        im[i + 1] = di - er;
        re[i + 3] = dr - ei;
        im[i + 3] = di + er;
    }
    const float* twr = fTwiddleRe.data() + 2;
    const float* twi = fTwiddleIm.data() + 2;
    for (uint32_t half = 4; half < n; half <<= 1) {
        for (uint32_t start = 0; start < n; start += 2 * half) {
            float* ar = re + start;
            float* ai = im + start;
            float* br = re + start + half;
            float* bi = im + start + half;
            for (uint32_t j = 0; j < half; ++j) {
                const float tr = br[j] * twr[j] - bi[j] * twi[j];
                const float ti = br[j] * twi[j] + bi[j] * twr[j];
                br[j] = ar[j] - tr;
                bi[j] = ai[j] - ti;
                ar[j] += tr;
                ai[j] += ti;
            }
        }
        twr += half;
        twi += half;
    }
}

} // namespace kelvanetool
