// From the chain's float samples to the integers of a PCM file: rounded to the nearest step,
// with TPDF dither for outputs of 16 bits or fewer where a sample lies between two steps, limited to the format's range, and every
// sample that did not fit counted. The same code serves the Linux and the Windows writer, so that
// both write the same integers.
#pragma once

#include <cmath>
#include <cstdint>

namespace kelvanetool {

struct Quantiser {
    uint32_t bits = 0;          // 8 to 32
    bool dither = false;        // TPDF, +-1 step, from a fixed seed
    uint64_t noiseState = 0;    // the dither's generator
    uint64_t clipped = 0;       // samples outside the range, limited to it
    float largestClipped = 0.0f; // the largest magnitude among them, 1.0 = full scale

    // 2^(bits - 1): full scale in steps.
    double scale() const { return static_cast<double>(uint64_t(1) << (bits - 1)); }

    // A uniform value in [0, 1) from a 64-bit xorshift generator (the same sequence everywhere).
    double uniform()
    {
        noiseState ^= noiseState << 13;
        noiseState ^= noiseState >> 7;
        noiseState ^= noiseState << 17;
        return static_cast<double>(noiseState >> 11) * (1.0 / 9007199254740992.0);
    }

    // The integer for one sample (a value that is not finite becomes 0).
    int64_t quantise(float value)
    {
        const double s = scale();
        double v = std::isfinite(value) ? static_cast<double>(value) * s : 0.0;
        // Whether the sample fits is decided before the dither: a value that rounds to the top
        // step is no clipping, even where the dither pushes it past it.
        const double plain = std::floor(v + 0.5);
        if (plain > s - 1.0 || plain < -s) {
            clipped += 1;
            largestClipped = std::fmax(largestClipped, std::fabs(value));
        }
        // Only a value between two steps is dithered: one the output holds exactly (an unchanged
        // input's sample, digital silence) is written as it is. The generator moves on for every
        // sample all the same, so that a sample's dither does not hang on those before it.
        if (dither) {
            const double noise = uniform() + uniform() - 1.0;
            if (v != plain)
                v += noise;
        }
        double q = std::floor(v + 0.5);
        q = q > s - 1.0 ? s - 1.0 : (q < -s ? -s : q);
        return static_cast<int64_t>(q);
    }
};

// Both samples of a stereo frame at once, for a quantiser without dither of up to 24 bits: the
// same integers, clipping counts and values back as quantise() gives one by one. The samples are
// limited to one step beyond full scale before they are rounded, which changes neither the
// rounding nor what counts as clipped, and keeps every value within a 32-bit integer.
typedef double TwoSamples __attribute__((vector_size(16)));
typedef int64_t TwoSampleMasks __attribute__((vector_size(16)));
typedef int32_t TwoIntegers __attribute__((vector_size(8)));

inline TwoIntegers quantiseFrame(Quantiser& q, float left, float right)
{
    const double s = q.scale();
    const TwoSamples x = {left, right};
    const TwoSampleMasks finite = (x - x) == 0.0; // not a NaN, not an infinity
    TwoSamples v = finite ? x * s : TwoSamples{0.0, 0.0};
    v = v > s + 1.0 ? TwoSamples{s + 1.0, s + 1.0} : v;
    v = v < -s - 1.0 ? TwoSamples{-s - 1.0, -s - 1.0} : v;
    // floor(v + 0.5): truncated, then one down where that went up.
    const TwoSamples t = v + 0.5;
    TwoSamples p = __builtin_convertvector(__builtin_convertvector(t, TwoIntegers), TwoSamples);
    p = p > t ? p - 1.0 : p;
    const TwoSampleMasks over = (p > s - 1.0) | (p < -s);
    if (over[0] | over[1]) {
        for (int c = 0; c < 2; ++c) {
            if (over[c]) {
                q.clipped += 1;
                q.largestClipped = std::fmax(q.largestClipped, std::fabs(c == 0 ? left : right));
            }
        }
        p = p > s - 1.0 ? TwoSamples{s - 1.0, s - 1.0} : p;
        p = p < -s ? TwoSamples{-s, -s} : p;
    }
    return __builtin_convertvector(p, TwoIntegers);
}

// The seed every render starts from, so that a render is reproducible bit for bit.
constexpr uint64_t kDitherSeed = 0x4B454C56414E4531ull;

inline Quantiser makeQuantiser(uint32_t bits, bool dither)
{
    Quantiser q;
    q.bits = bits;
    q.dither = dither && bits <= 16;
    q.noiseState = kDitherSeed;
    return q;
}

} // namespace kelvanetool
