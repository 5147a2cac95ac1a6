#include "findings/Fft.hpp"

#include <cmath>
#include <cstddef>
#include <stdexcept>

namespace kelvanetool {

Fft::Fft(uint32_t size) : fSize(size)
{
    __builtin_cpu_init();
    fWide = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    if (size < 4 || (size & (size - 1)) != 0)
        throw std::invalid_argument("transform size must be a power of two");
    uint32_t bits = 0;
    while ((1u << bits) < size)
        ++bits;
    fReversed.resize(size);
    for (uint32_t i = 0; i < size; ++i) {
        uint32_t r = 0;
        for (uint32_t b = 0; b < bits; ++b)
            r |= ((i >> b) & 1u) << (bits - 1 - b);
        fReversed[i] = r;
    }
    // The twiddles e^(-i pi j / h), j < h, of each stage side by side (h = 2, 4, ... size / 2),
    // so that the inner loops read them in order (and the compiler can vectorise them).
    for (uint32_t half = 2; half < size; half <<= 1)
        for (uint32_t j = 0; j < half; ++j) {
            const double angle = -3.141592653589793 * j / half;
            fTwiddleRe.push_back(static_cast<float>(std::cos(angle)));
            fTwiddleIm.push_back(static_cast<float>(std::sin(angle)));
        }
}

namespace {

// One stage of length 2h on a block: x[j] + x[j + h], and (x[j] - x[j + h]) turned by w[j].
inline __attribute__((always_inline)) void radix2(float* __restrict ar, float* __restrict ai, float* __restrict br, float* __restrict bi, const float* __restrict wr,
            const float* __restrict wi, size_t half)
{
    for (size_t j = 0; j < half; ++j) {
        const float dr = ar[j] - br[j], di = ai[j] - bi[j];
        ar[j] += br[j];
        ai[j] += bi[j];
        br[j] = dr * wr[j] - di * wi[j];
        bi[j] = dr * wi[j] + di * wr[j];
    }
}

// Stages of length 2h and h at once on a block of four quarters q apart (q = h / 2); w1 holds
// e^(-i pi j / h), w2 its square.
inline __attribute__((always_inline)) void radix4(float* __restrict r0, float* __restrict i0, float* __restrict r1, float* __restrict i1, float* __restrict r2,
            float* __restrict i2, float* __restrict r3, float* __restrict i3, const float* __restrict w1r, const float* __restrict w1i,
            const float* __restrict w2r, const float* __restrict w2i, size_t q)
{
    for (size_t j = 0; j < q; ++j) {
        const float t0r = r0[j] + r2[j], t0i = i0[j] + i2[j];
        const float t1r = r0[j] - r2[j], t1i = i0[j] - i2[j];
        const float t2r = r1[j] + r3[j], t2i = i1[j] + i3[j];
        const float t3r = i1[j] - i3[j], t3i = r3[j] - r1[j]; // -i (x1 - x3)
        const float ar = w1r[j], ai = w1i[j], br = w2r[j], bi = w2i[j];
        const float cr = ar * br - ai * bi, ci = ar * bi + ai * br; // e^(-3 i pi j / h)
        r0[j] = t0r + t2r;
        i0[j] = t0i + t2i;
        const float ur = t0r - t2r, ui = t0i - t2i;
        r1[j] = ur * br - ui * bi;
        i1[j] = ur * bi + ui * br;
        const float vr = t1r + t3r, vi = t1i + t3i;
        r2[j] = vr * ar - vi * ai;
        i2[j] = vr * ai + vi * ar;
        const float xr = t1r - t3r, xi = t1i - t3i;
        r3[j] = xr * cr - xi * ci;
        i3[j] = xr * ci + xi * cr;
    }
}

// Decimation in frequency: each stage of length 2h adds and subtracts values h apart and turns
// the differences by the stage's twiddles. Two stages at a time (radix 4): half the passes over
// the arrays and a quarter fewer multiplications; the last two stages (twiddles 1 and -i) with
// additions only.
inline __attribute__((always_inline)) void passes(uint32_t n, float* re, float* im, const float* twr, const float* twi)
{
    
    uint32_t half = n / 2;
    uint32_t stages = 0;
    while ((1u << stages) < n)
        ++stages;
    if ((stages - 2) % 2 != 0) {
        // One stage alone, so that the rest pair up.
        for (uint32_t start = 0; start < n; start += 2 * half)
            radix2(re + start, im + start, re + start + half, im + start + half, twr + (half - 2),
                   twi + (half - 2), half);
        half >>= 1;
    }
    for (; half >= 4; half >>= 2) {
        const uint32_t q = half / 2;
        for (uint32_t start = 0; start < n; start += 2 * half)
            radix4(re + start, im + start, re + start + q, im + start + q, re + start + 2 * q, im + start + 2 * q, re + start + 3 * q,
                   im + start + 3 * q, twr + (half - 2), twi + (half - 2), twr + (q - 2),
                   twi + (q - 2), q);
    }
    // The last two stages: lengths 4 and 2, twiddles 1 and -i.
    for (uint32_t s = 0; s < n; s += 4) {
        const float a0r = re[s] + re[s + 2], a0i = im[s] + im[s + 2];
        const float a2r = re[s] - re[s + 2], a2i = im[s] - im[s + 2];
        const float a1r = re[s + 1] + re[s + 3], a1i = im[s + 1] + im[s + 3];
        const float a3r = im[s + 1] - im[s + 3], a3i = re[s + 3] - re[s + 1]; // -i (x1 - x3)
        re[s] = a0r + a1r;
        im[s] = a0i + a1i;
        re[s + 1] = a0r - a1r;
        im[s + 1] = a0i - a1i;
        re[s + 2] = a2r + a3r;
        im[s + 2] = a2i + a3i;
        re[s + 3] = a2r - a3r;
        im[s + 3] = a2i - a3i;
    }
}


void passesPlain(uint32_t n, float* re, float* im, const float* twr, const float* twi)
{
    passes(n, re, im, twr, twi);
}

// The same compiled for processors with AVX2 and FMA, which take eight values at a time.
__attribute__((target("avx2,fma"))) void passesWide(uint32_t n, float* re, float* im, const float* twr, const float* twi)
{
    passes(n, re, im, twr, twi);
}

} // namespace

void Fft::forwardToReversed(float* re, float* im) const
{
    if (fWide)
        passesWide(fSize, re, im, fTwiddleRe.data(), fTwiddleIm.data());
    else
        passesPlain(fSize, re, im, fTwiddleRe.data(), fTwiddleIm.data());
}

} // namespace kelvanetool
