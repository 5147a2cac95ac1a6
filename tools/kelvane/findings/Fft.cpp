#include "findings/Fft.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <immintrin.h>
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
    // The pairs of stages of length 2h and h from h = 16 on: per eight j, w1 = e^(-i pi j / h),
    // w2 and w3 (its square and cube), real parts then imaginary.
    for (uint32_t half = 16; half < size; half <<= 1)
        for (uint32_t first = 0; first < half / 2; first += 8)
            for (int part = 0; part < 2; ++part)
                for (uint32_t power = 1; power <= 3; ++power)
                    for (uint32_t j = first; j < first + 8; ++j) {
                        const double angle = -3.141592653589793 * power * j / half;
                        fPacked.push_back(static_cast<float>(part == 0 ? std::cos(angle) : std::sin(angle)));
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

// Stages of length 2h and h at once on four values q apart (q = h / 2), given the first stage's
// twiddle w1 = e^(-i pi j / h), its square w2 (the second stage's) and its cube w3.
inline __attribute__((always_inline)) void butterfly4(float& r0, float& i0, float& r1, float& i1, float& r2, float& i2, float& r3,
                                                      float& i3, float ar, float ai, float br, float bi, float cr, float ci)
{
    const float t0r = r0 + r2, t0i = i0 + i2;
    const float t1r = r0 - r2, t1i = i0 - i2;
    const float t2r = r1 + r3, t2i = i1 + i3;
    const float t3r = i1 - i3, t3i = r3 - r1; // -i (x1 - x3)
    r0 = t0r + t2r;
    i0 = t0i + t2i;
    const float ur = t0r - t2r, ui = t0i - t2i;
    r1 = ur * br - ui * bi;
    i1 = ur * bi + ui * br;
    const float vr = t1r + t3r, vi = t1i + t3i;
    r2 = vr * ar - vi * ai;
    i2 = vr * ai + vi * ar;
    const float xr = t1r - t3r, xi = t1i - t3i;
    r3 = xr * cr - xi * ci;
    i3 = xr * ci + xi * cr;
}

// Stages of length 2h and h at once on a block of four quarters q apart, w1 and w2 from the
// stages' tables and w3 multiplied out.
inline __attribute__((always_inline)) void radix4(float* __restrict r0, float* __restrict i0, float* __restrict r1, float* __restrict i1, float* __restrict r2,
            float* __restrict i2, float* __restrict r3, float* __restrict i3, const float* __restrict w1r, const float* __restrict w1i,
            const float* __restrict w2r, const float* __restrict w2i, size_t q)
{
    for (size_t j = 0; j < q; ++j) {
        const float ar = w1r[j], ai = w1i[j], br = w2r[j], bi = w2i[j];
        butterfly4(r0[j], i0[j], r1[j], i1[j], r2[j], i2[j], r3[j], i3[j], ar, ai, br, bi, ar * br - ai * bi, ar * bi + ai * br);
    }
}

// The same with the twiddles packed eight values of j at a time, w1, w2 and w3 (real parts, then
// imaginary): a column of the block reads them from one run of memory rather than from four
// places, and w3 is not multiplied out each time. q a multiple of 8.
inline __attribute__((always_inline)) void radix4Packed(float* __restrict r0, float* __restrict i0, float* __restrict r1, float* __restrict i1,
                                                        float* __restrict r2, float* __restrict i2, float* __restrict r3, float* __restrict i3,
                                                        const float* __restrict w, size_t q)
{
    // Two groups of eight at a time: each of the eight streams then reads whole cache lines at
    // once, and the loop's own work is spread over twice the values.
#pragma GCC unroll 2
    for (size_t c = 0; c < q; c += 8, w += 48)
        for (size_t l = 0; l < 8; ++l) {
            const size_t j = c + l;
            butterfly4(r0[j], i0[j], r1[j], i1[j], r2[j], i2[j], r3[j], i3[j], w[l], w[24 + l], w[8 + l], w[32 + l], w[16 + l],
                       w[40 + l]);
        }
}

// Where the packed twiddles of the pair of stages of length 2h and h start (h = 16, 32, ...).
inline size_t packedOffset(size_t h)
{
    return 3 * h - 48;
}

// The stages of length 2h and h on the block at re, im.
inline __attribute__((always_inline)) void pairAt(float* re, float* im, const float* twr, const float* twi, const float* packed, uint32_t h)
{
    const uint32_t q = h / 2;
    if (q % 8 == 0)
        radix4Packed(re, im, re + q, im + q, re + 2 * q, im + 2 * q, re + 3 * q, im + 3 * q, packed + packedOffset(h), q);
    else
        radix4(re, im, re + q, im + q, re + 2 * q, im + 2 * q, re + 3 * q, im + 3 * q, twr + (h - 2), twi + (h - 2),
               twr + (q - 2), twi + (q - 2), q);
}

// Values whose remaining stages are done together, one block after another, while the block is
// in the first-level cache (re and im 16 KB): only the longer stages pass over the whole arrays.
constexpr uint32_t kBlock = 2048;

// Decimation in frequency: each stage of length 2h adds and subtracts values h apart and turns
// the differences by the stage's twiddles. Two stages at a time (radix 4): half the passes over
// the arrays and a quarter fewer multiplications. The last `TailStages` stages (lengths
// 2^TailStages down to 2) are left to Tail::run, given runs of TailRun or more values.
template <uint32_t TailStages, uint32_t TailRun, typename Tail>
inline __attribute__((always_inline)) void passes(uint32_t n, float* re, float* im, const float* twr, const float* twi, const float* packed)
{
    uint32_t half = n / 2;
    uint32_t stages = 0;
    while ((1u << stages) < n)
        ++stages;
    const uint32_t lastPairHalf = 1u << TailStages;
    if ((stages - TailStages) % 2 != 0) {
        // One stage alone, so that the rest pair up.
        for (uint32_t start = 0; start < n; start += 2 * half)
            radix2(re + start, im + start, re + start + half, im + start + half, twr + (half - 2),
                   twi + (half - 2), half);
        half >>= 1;
    }
    for (; half >= lastPairHalf && 2 * half > kBlock; half >>= 2)
        for (uint32_t start = 0; start < n; start += 2 * half)
            pairAt(re + start, im + start, twr, twi, packed, half);
    const uint32_t run = std::max(2 * half, TailRun);
    for (uint32_t block = 0; block < n; block += run) {
        for (uint32_t h = half; h >= lastPairHalf; h >>= 2)
            for (uint32_t start = block; start < block + run; start += 2 * h)
                pairAt(re + start, im + start, twr, twi, packed, h);
        Tail::run(re + block, im + block, run);
    }
}

// The stages of lengths 4 and 2 (twiddles 1 and -i) on four values, additions only: on floats in
// place, or on registers that each hold one place of eight runs.
template <typename T> inline __attribute__((always_inline)) void lengthsFourAndTwo(T* re, T* im)
{
    const T a0r = re[0] + re[2], a0i = im[0] + im[2];
    const T a2r = re[0] - re[2], a2i = im[0] - im[2];
    const T a1r = re[1] + re[3], a1i = im[1] + im[3];
    const T a3r = im[1] - im[3], a3i = re[3] - re[1]; // -i (x1 - x3)
    re[0] = a0r + a1r;
    im[0] = a0i + a1i;
    re[1] = a0r - a1r;
    im[1] = a0i - a1i;
    re[2] = a2r + a3r;
    im[2] = a2i + a3i;
    re[3] = a2r - a3r;
    im[3] = a2i - a3i;
}

// The last two stages: lengths 4 and 2.
struct LastTwo {
    static inline __attribute__((always_inline)) void run(float* re, float* im, uint32_t count)
    {
        for (uint32_t s = 0; s < count; s += 4)
            lengthsFourAndTwo(re + s, im + s);
    }
};

void passesPlain(uint32_t n, float* re, float* im, const float* twr, const float* twi, const float* packed)
{
    passes<2, 4, LastTwo>(n, re, im, twr, twi, packed);
}

// Four rows of four swapped for four columns within each half of the registers. Blends where a
// shuffle is not needed: they are not limited to the one port that shuffles.
__attribute__((target("avx2,fma"))) inline __attribute__((always_inline)) void transposeHalves(__m256* v)
{
    const __m256 t0 = _mm256_unpacklo_ps(v[0], v[1]), t1 = _mm256_unpackhi_ps(v[0], v[1]);
    const __m256 t2 = _mm256_unpacklo_ps(v[2], v[3]), t3 = _mm256_unpackhi_ps(v[2], v[3]);
    const __m256 u0 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 3, 2)), u1 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 3, 2));
    v[0] = _mm256_blend_ps(t0, u0, 0xCC);
    v[1] = _mm256_blend_ps(t2, u0, 0x33);
    v[2] = _mm256_blend_ps(t1, u1, 0xCC);
    v[3] = _mm256_blend_ps(t3, u1, 0x33);
}

__attribute__((target("avx2,fma"))) inline __attribute__((always_inline)) __m256 halves(const float* low, const float* high)
{
    return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(low)), _mm_loadu_ps(high), 1);
}

__attribute__((target("avx2,fma"))) inline __attribute__((always_inline)) void storeHalves(float* low, float* high, __m256 v)
{
    _mm_storeu_ps(low, _mm256_castps256_ps128(v));
    _mm_storeu_ps(high, _mm256_extractf128_ps(v, 1));
}

// Eight rows of eight at `from` (eight floats apart) as eight columns: v[m] holds the m-th value
// of each row. The halves of the rows are loaded into the halves of the registers so that only
// the transposes within halves are left to do.
__attribute__((target("avx2,fma"))) inline __attribute__((always_inline)) void loadColumns(const float* from, __m256* v)
{
    for (int k = 0; k < 4; ++k) {
        v[k] = halves(from + 8 * k, from + 8 * (k + 4));
        v[k + 4] = halves(from + 8 * k + 4, from + 8 * (k + 4) + 4);
    }
    transposeHalves(v);
    transposeHalves(v + 4);
}

// The inverse of loadColumns.
__attribute__((target("avx2,fma"))) inline __attribute__((always_inline)) void storeColumns(float* to, __m256* v)
{
    transposeHalves(v);
    transposeHalves(v + 4);
    for (int k = 0; k < 4; ++k) {
        storeHalves(to + 8 * k, to + 8 * (k + 4), v[k]);
        storeHalves(to + 8 * k + 4, to + 8 * (k + 4) + 4, v[k + 4]);
    }
}

// The last three stages (lengths 8, 4 and 2) on eight runs of eight at once: turned so that each
// register holds one position of the eight runs, the stages are additions between registers,
// eight values wide, where in place they would mix neighbours within a register.
struct LastThree {
    __attribute__((target("avx2,fma"))) static void run(float* re, float* im, uint32_t count)
    {
        const __m256 root = _mm256_set1_ps(0.70710678118654752f);
        for (uint32_t s = 0; s < count; s += 64) {
            __m256 x[8], y[8];
            loadColumns(re + s, x);
            loadColumns(im + s, y);
            // Length 8: twiddles 1, (1 - i)/sqrt 2, -i, (-1 - i)/sqrt 2.
            __m256 dr[4], di[4];
            for (int j = 0; j < 4; ++j) {
                dr[j] = x[j] - x[j + 4];
                di[j] = y[j] - y[j + 4];
                x[j] = x[j] + x[j + 4];
                y[j] = y[j] + y[j + 4];
            }
            x[4] = dr[0];
            y[4] = di[0];
            x[5] = (dr[1] + di[1]) * root;
            y[5] = (di[1] - dr[1]) * root;
            x[6] = di[2];
            y[6] = -dr[2];
            x[7] = (di[3] - dr[3]) * root;
            y[7] = -(dr[3] + di[3]) * root;
            // Length 4, then length 2.
            lengthsFourAndTwo(x, y);
            lengthsFourAndTwo(x + 4, y + 4);
            storeColumns(re + s, x);
            storeColumns(im + s, y);
        }
    }
};

// The last four stages: the one of length 16, its twiddles held in registers, then the last three.
// Where the stages before the last three are odd in number, this takes the one left over from
// the pairs, while the values are in cache, instead of a pass of its own over the arrays.
struct LastFour {
    __attribute__((target("avx2,fma"))) static void run(float* re, float* im, uint32_t count)
    {
        alignas(32) float cosines[8], sines[8];
        for (int j = 0; j < 8; ++j) {
            cosines[j] = static_cast<float>(std::cos(-3.141592653589793 * j / 8));
            sines[j] = static_cast<float>(std::sin(-3.141592653589793 * j / 8));
        }
        const __m256 wr = _mm256_load_ps(cosines), wi = _mm256_load_ps(sines);
        for (uint32_t s = 0; s < count; s += 16) {
            const __m256 ar = _mm256_loadu_ps(re + s), br = _mm256_loadu_ps(re + s + 8);
            const __m256 ai = _mm256_loadu_ps(im + s), bi = _mm256_loadu_ps(im + s + 8);
            const __m256 dr = ar - br, di = ai - bi;
            _mm256_storeu_ps(re + s, ar + br);
            _mm256_storeu_ps(im + s, ai + bi);
            _mm256_storeu_ps(re + s + 8, _mm256_fmsub_ps(dr, wr, di * wi));
            _mm256_storeu_ps(im + s + 8, _mm256_fmadd_ps(dr, wi, di * wr));
        }
        LastThree::run(re, im, count);
    }
};

// The same compiled for processors with AVX2 and FMA, which take eight values at a time; the
// shortest stages, whose values h apart share a register, done across registers instead.
__attribute__((target("avx2,fma"))) void passesWide(uint32_t n, float* re, float* im, const float* twr, const float* twi, const float* packed)
{
    if (n < 64)
        passes<2, 4, LastTwo>(n, re, im, twr, twi, packed);
    else if (__builtin_ctz(n) % 2 == 0)
        passes<4, 64, LastFour>(n, re, im, twr, twi, packed);
    else
        passes<3, 64, LastThree>(n, re, im, twr, twi, packed);
}

} // namespace

void Fft::forwardToReversed(float* re, float* im) const
{
    if (fWide)
        passesWide(fSize, re, im, fTwiddleRe.data(), fTwiddleIm.data(), fPacked.data());
    else
        passesPlain(fSize, re, im, fTwiddleRe.data(), fTwiddleIm.data(), fPacked.data());
}

} // namespace kelvanetool
