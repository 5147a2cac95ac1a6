// The extended diagnosis's transform against a plain double-precision transform, at every size
// it is made for and the small ones, on noise and on a tone whose spectrum is known outright;
// its bins read through reversed(), which must be the bit-reversed order.
#include <cmath>
#include <complex>
#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "findings/Fft.hpp"

namespace {

using Complex = std::complex<double>;
constexpr double kPi = 3.141592653589793;

// Decimation in time, recursive, bins in order: a reference with nothing in common with the
// transform under test but its definition, sum x[t] e^(-2 pi i k t / n).
void referenceTransform(std::vector<Complex>& x)
{
    const size_t n = x.size();
    if (n == 1)
        return;
    std::vector<Complex> even(n / 2), odd(n / 2);
    for (size_t t = 0; t < n / 2; ++t) {
        even[t] = x[2 * t];
        odd[t] = x[2 * t + 1];
    }
    referenceTransform(even);
    referenceTransform(odd);
    for (size_t k = 0; k < n / 2; ++k) {
        const Complex turned = std::polar(1.0, -2.0 * kPi * static_cast<double>(k) / static_cast<double>(n)) * odd[k];
        x[k] = even[k] + turned;
        x[k + n / 2] = even[k] - turned;
    }
}

uint32_t bitReversed(uint32_t value, uint32_t bits)
{
    uint32_t out = 0;
    for (uint32_t b = 0; b < bits; ++b)
        out |= ((value >> b) & 1u) << (bits - 1 - b);
    return out;
}

TEST(Fft, MatchesDoublePrecisionTransformAtEverySize)
{
    std::mt19937 random(12345);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    for (uint32_t bits = 2; bits <= 17; ++bits) {
        const uint32_t n = 1u << bits;
        SCOPED_TRACE(n);
        kelvanetool::Fft fft(n);
        ASSERT_EQ(fft.size(), n);
        std::vector<float> re(n), im(n);
        std::vector<Complex> expected(n);
        for (uint32_t t = 0; t < n; ++t) {
            re[t] = uniform(random);
            im[t] = uniform(random);
            expected[t] = Complex(re[t], im[t]);
        }
        referenceTransform(expected);
        fft.forwardToReversed(re.data(), im.data());

        double power = 0.0;
        for (const Complex& bin : expected)
            power += std::norm(bin);
        const double rms = std::sqrt(power / n);
        double worst = 0.0, worstBinRelative = 0.0;
        for (uint32_t k = 0; k < n; ++k) {
            ASSERT_EQ(fft.reversed()[k], bitReversed(k, bits));
            const uint32_t at = fft.reversed()[k];
            const double error = std::abs(Complex(re[at], im[at]) - expected[k]);
            worst = std::max(worst, error / rms);
            if (std::abs(expected[k]) > 0.25 * rms)
                worstBinRelative = std::max(worstBinRelative, error / std::abs(expected[k]));
        }
        // Float rounding grows with the number of stages: about 1e-7 per stage at most.
        EXPECT_LT(worst, 2e-6 * bits) << "error against the spectrum's rms";
        EXPECT_LT(worstBinRelative, 8e-6 * bits) << "error of a bin against its own size";
    }
}

TEST(Fft, ToneFallsInItsBinOnly)
{
    for (const uint32_t n : {64u, 4096u, 16384u, 32768u, 131072u}) {
        SCOPED_TRACE(n);
        kelvanetool::Fft fft(n);
        const uint32_t tone = n / 8 + 3;
        std::vector<float> re(n), im(n);
        for (uint32_t t = 0; t < n; ++t) {
            const double angle = 2.0 * kPi * static_cast<double>((static_cast<uint64_t>(tone) * t) % n) / n;
            re[t] = static_cast<float>(std::cos(angle));
            im[t] = static_cast<float>(std::sin(angle));
        }
        fft.forwardToReversed(re.data(), im.data());
        for (uint32_t k = 0; k < n; ++k) {
            const uint32_t at = fft.reversed()[k];
            const double expectedRe = k == tone ? static_cast<double>(n) : 0.0;
            ASSERT_NEAR(re[at], expectedRe, 1e-4 * n) << "bin " << k;
            ASSERT_NEAR(im[at], 0.0, 1e-4 * n) << "bin " << k;
        }
    }
}

TEST(Fft, RefusesSizesNotAPowerOfTwo)
{
    EXPECT_THROW(kelvanetool::Fft(0), std::invalid_argument);
    EXPECT_THROW(kelvanetool::Fft(2), std::invalid_argument);
    EXPECT_THROW(kelvanetool::Fft(24576), std::invalid_argument);
}

} // namespace
