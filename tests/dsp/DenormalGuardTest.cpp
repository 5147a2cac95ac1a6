// The scoped flush-to-zero guard that processing runs under:
// - inside it, results too small for the normal range come out as 0 and denormal operands count
//   as 0, in 32-bit and in 64-bit;
// - after it, the caller's own settings are back, whether the caller had the modes off or on;
// - the chain inside it turns input at the level of denormal numbers into exact zeros.
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "dsp/ChainFixture.hpp"
#include "dsp/DenormalGuard.hpp"

#if defined(__x86_64__) || defined(_M_X64) || defined(__SSE__)
#include <xmmintrin.h>

using namespace kelvane;

namespace {

// Through volatile, so that the compiler computes nothing at build time.
float product(float a, float b)
{
    volatile float x = a, y = b;
    return x * y;
}

double product(double a, double b)
{
    volatile double x = a, y = b;
    return x * y;
}

float sum(float a, float b)
{
    volatile float x = a, y = b;
    return x + y;
}

const float kTinyFloat = std::numeric_limits<float>::min() / 8.0f; // a 32-bit denormal
const double kTinyDouble = std::numeric_limits<double>::min() / 8.0;

TEST(DenormalGuard, FlushesResultsAndOperandsInsideOnly)
{
    ASSERT_EQ(std::fpclassify(kTinyFloat), FP_SUBNORMAL);
    EXPECT_EQ(std::fpclassify(product(kTinyFloat, 1.0f)), FP_SUBNORMAL) << "outside: denormals as usual";
    {
        const ScopedFlushDenormals guard;
        EXPECT_EQ(product(std::numeric_limits<float>::min(), 0.125f), 0.0f);      // result flushed
        EXPECT_EQ(product(std::numeric_limits<double>::min(), 0.125), 0.0);
        EXPECT_EQ(sum(kTinyFloat, 0.0f), 0.0f);                                 // operand taken as 0
        EXPECT_EQ(product(kTinyDouble, 1.0), 0.0);
        EXPECT_EQ(product(1e-20f, 1e-10f), 1e-30f * 1.0f) << "normal numbers are untouched";
    }
    EXPECT_EQ(std::fpclassify(product(kTinyFloat, 1.0f)), FP_SUBNORMAL) << "after: denormals as before";
}

TEST(DenormalGuard, GivesTheCallersSettingsBack)
{
    const unsigned original = _mm_getcsr();
    const unsigned bothOn = ScopedFlushDenormals::kFlushToZero | ScopedFlushDenormals::kDenormalsAreZero;
    // A caller with the modes off, one with them on, and one with a rounding mode of its own.
    for (unsigned callers : {original & ~bothOn, original | bothOn, (original & ~bothOn) | _MM_ROUND_TOWARD_ZERO}) {
        _mm_setcsr(callers);
        {
            const ScopedFlushDenormals guard;
            EXPECT_EQ(_mm_getcsr() & bothOn, bothOn);
        }
        EXPECT_EQ(_mm_getcsr(), callers);
    }
    _mm_setcsr(original);
}

TEST(DenormalGuard, ChainTurnsDenormalInputIntoZeros)
{
    auto chain = makeChain();
    const size_t frames = 4800;
    std::vector<float> in(frames), outL(frames), outR(frames);
    for (size_t i = 0; i < frames; ++i)
        in[i] = (i % 2 == 0 ? 1.0f : -1.0f) * kTinyFloat * static_cast<float>(1 + i % 7);
    {
        const ScopedFlushDenormals guard;
        runBlock(*chain, in, in, outL, outR);
    }
    for (size_t i = 0; i < frames; ++i) {
        ASSERT_EQ(outL[i], 0.0f) << i;
        ASSERT_EQ(outR[i], 0.0f) << i;
    }
}

} // namespace
#endif
