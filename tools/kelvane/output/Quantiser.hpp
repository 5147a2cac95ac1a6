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

    double scale() const { return std::ldexp(1.0, static_cast<int>(bits) - 1); }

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
