// The production chain computes coefficients once per block, reuses gains while their arguments
// stand still, skips unchanged bell designs and takes the meters from the block's largest
// samples. None of that may change a bit: over seconds of varied signal, block sizes and
// parameter moves (switches, context, listen frequency included), at several rates and in mono,
// outputs and the whole chain record match the plain per-sample form exactly.
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "dsp/ChainFixture.hpp"
#include "dsp/PlainChain.hpp"

using namespace kelvane;

namespace {

struct Move {
    uint32_t index;
    float value;
};

// A deterministic script of parameter moves, one set per block.
std::vector<Move> movesForBlock(uint32_t block)
{
    std::vector<Move> moves;
    const float phase = static_cast<float>(block);
    moves.push_back({kIntensity, 50.0f + 50.0f * std::sin(phase * 0.37f)});
    moves.push_back({kLow, block % 7 == 0 ? 0.0f : 80.0f});
    moves.push_back({kResonance, 3.0f + 3.0f * std::sin(phase * 0.21f)});
    moves.push_back({kResHz, 300.0f + 5000.0f * (0.5f + 0.5f * std::sin(phase * 0.11f))});
    moves.push_back({kPresence, block % 5 == 0 ? 0.0f : 90.0f});
    moves.push_back({kEss, block % 4 == 0 ? 0.0f : 100.0f});
    moves.push_back({kGlue, block % 6 < 3 ? 0.0f : 100.0f});
    moves.push_back({kDepth, 100.0f * (block % 3) / 2.0f});
    moves.push_back({kWidth, 150.0f * (0.5f + 0.5f * std::sin(phase * 0.3f))});
    moves.push_back({kPunch, 100.0f * std::sin(phase * 0.5f)});
    moves.push_back({kColor, block % 8 < 4 ? 0.0f : 100.0f});
    moves.push_back({kInput, block % 9 == 0 ? 6.0f : 0.0f});
    moves.push_back({kOutput, -6.0f * (block % 2)});
    moves.push_back({kMix, block % 10 == 0 ? 20.0f : 100.0f});
    moves.push_back({kBefore, block % 13 == 5 ? 1.0f : 0.0f});
    moves.push_back({kMatch, block % 11 < 6 ? 1.0f : 0.0f});
    moves.push_back({kBypass, block % 17 == 3 ? 1.0f : 0.0f});
    moves.push_back({kListen, block % 12 > 8 ? 1.0f : 0.0f});
    moves.push_back({kListenHz, 200.0f + 15000.0f * (0.5f + 0.5f * std::sin(phase * 0.07f))});
    moves.push_back({kRole, static_cast<float>(block / 4 % 6)});
    return moves;
}

std::vector<float> testSignal(size_t frames, double rate, double detune)
{
    std::vector<float> s(frames);
    uint32_t noise = 12345;
    for (size_t i = 0; i < frames; ++i) {
        noise = noise * 1664525u + 1013904223u;
        const double t = static_cast<double>(i) / rate;
        const double burst = (i / 4800) % 3 == 0 ? 0.0 : 1.0; // gaps of silence
        s[i] = static_cast<float>(burst * (0.4 * std::sin(kTwoPi * (60.0 + detune) * t) +
                                           0.2 * std::sin(kTwoPi * 5200.0 * t) +
                                           0.1 * (static_cast<double>(noise) / 4294967296.0 - 0.5)));
    }
    s[frames / 5] = std::numeric_limits<float>::quiet_NaN();
    s[frames / 4] = 50.0f;
    return s;
}

void compareOverSeconds(double rate, uint32_t channels)
{
    auto fast = makeChain(rate);
    auto plain = makeChain(rate);
    const size_t frames = static_cast<size_t>(rate * 3);
    const std::vector<float> left = testSignal(frames, rate, 0.0), right = testSignal(frames, rate, 7.0);
    const uint32_t blockSizes[] = {1, 7, 64, 512, 1000, 33, 4096};

    size_t pos = 0;
    uint32_t block = 0;
    std::vector<float> fastL(4096), fastR(4096), plainL(4096), plainR(4096);
    while (pos < frames) {
        const uint32_t n = static_cast<uint32_t>(std::min<size_t>(blockSizes[block % 7], frames - pos));
        for (const Move& m : movesForBlock(block)) {
            setTarget(*fast, m.index, m.value);
            setTarget(*plain, m.index, m.value);
        }
        const float* ins[2] = {left.data() + pos, right.data() + pos};
        float* fastOut[2] = {fastL.data(), fastR.data()};
        float* plainOut[2] = {plainL.data(), plainR.data()};
        resetBlockMeters(*fast);
        resetBlockMeters(*plain);
        processChain(*fast, ins, fastOut, n, channels);
        processChainPlain(*plain, ins, plainOut, n, channels);
        ASSERT_EQ(std::memcmp(fastL.data(), plainL.data(), n * sizeof(float)), 0) << "block " << block;
        if (channels == 2) {
            ASSERT_EQ(std::memcmp(fastR.data(), plainR.data(), n * sizeof(float)), 0) << "block " << block;
        }
        ASSERT_EQ(stateDifference(*fast, *plain), "") << "block " << block;
        pos += n;
        ++block;
    }
}

TEST(ChainEquivalence, OptimisedChainMatchesThePlainFormBitForBit)
{
    for (double rate : {48000.0, 44100.0, 96000.0}) {
        SCOPED_TRACE(rate);
        compareOverSeconds(rate, 2);
    }
}

TEST(ChainEquivalence, MonoToo)
{
    compareOverSeconds(48000.0, 1);
}

// Controls gliding to zero, and across it, all the way until the smoothing clears them: the
// production chain skips the clearing check while no value can reach it, and must still clear
// on the very sample the plain form does. With the input gain standing still the first eight
// moving controls are stepped inside the detectors' loop; with it gliding, on their own.
TEST(ChainEquivalence, ControlsGlidingToZeroAreClearedOnTheSameSample)
{
    const struct {
        double rate;
        bool inputGlides;
    } cases[] = {{48000.0, false}, {48000.0, true}, {8000.0, false}, {8000.0, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << (c.inputGlides ? " input gliding" : ""));
        std::vector<uint32_t> gliding = {kLow, kPresence, kEss, kGlue, kDepth, kColor, kListen};
        if (c.inputGlides)
            gliding.push_back(kInput);
        const double rate = c.rate;
        auto fast = makeChain(rate);
        auto plain = makeChain(rate);
        for (auto* chain : {fast.get(), plain.get()}) {
            for (uint32_t index : gliding)
                setSettled(*chain, index, index == kInput ? 6.0f : index == kListen ? 1.0f : 100.0f);
            setSettled(*chain, kPunch, 100.0f);
            setSettled(*chain, kOutput, 3.0f);
            for (uint32_t index : gliding)
                setTarget(*chain, index, 0.0f);
            setTarget(*chain, kPunch, -100.0f); // across zero
            setTarget(*chain, kOutput, -3.0f);
        }
        const size_t frames = static_cast<size_t>(rate * 2);
        const std::vector<float> left = testSignal(frames, rate, 0.0), right = testSignal(frames, rate, 3.0);
        std::vector<float> fastL(512), fastR(512), plainL(512), plainR(512);
        for (size_t pos = 0; pos < frames; pos += 512) {
            const uint32_t n = static_cast<uint32_t>(std::min<size_t>(512, frames - pos));
            const float* ins[2] = {left.data() + pos, right.data() + pos};
            float* fastOut[2] = {fastL.data(), fastR.data()};
            float* plainOut[2] = {plainL.data(), plainR.data()};
            processChain(*fast, ins, fastOut, n, 2);
            processChainPlain(*plain, ins, plainOut, n, 2);
            ASSERT_EQ(std::memcmp(fastL.data(), plainL.data(), n * sizeof(float)), 0) << pos;
            ASSERT_EQ(std::memcmp(fastR.data(), plainR.data(), n * sizeof(float)), 0) << pos;
            ASSERT_EQ(stateDifference(*fast, *plain), "") << pos;
        }
        // The glide went all the way: every gliding control was cleared to an exact zero.
        for (uint32_t index : gliding)
            EXPECT_EQ(fast->controls.smoothed[index], 0.0f) << index;
    }
}

// Hosts often hand the same buffers in and out. Processing in place must give the bits that
// separate buffers give, in stereo and in mono, whatever the block size.
TEST(ChainEquivalence, InPlaceMatchesSeparateBuffers)
{
    for (uint32_t channels : {2u, 1u}) {
        SCOPED_TRACE(channels);
        auto separate = makeChain();
        auto inPlace = makeChain();
        for (auto* chain : {separate.get(), inPlace.get()}) {
            for (const Move& m : movesForBlock(40))
                setTarget(*chain, m.index, m.value);
        }
        const size_t frames = 24000;
        const std::vector<float> left = testSignal(frames, kTestRate, 0.0), right = testSignal(frames, kTestRate, 5.0);
        std::vector<float> outL(frames), outR(frames), bufL(left), bufR(right);
        size_t pos = 0;
        for (uint32_t n : {1u, 31u, 32u, 33u, 500u, 4096u}) {
            for (int repeat = 0; repeat < 3 && pos + n <= frames; ++repeat, pos += n) {
                const float* ins[2] = {left.data() + pos, right.data() + pos};
                float* outs[2] = {outL.data() + pos, outR.data() + pos};
                float* buffers[2] = {bufL.data() + pos, bufR.data() + pos};
                resetBlockMeters(*separate);
                resetBlockMeters(*inPlace);
                processChain(*separate, ins, outs, n, channels);
                processChain(*inPlace, buffers, buffers, n, channels);
            }
        }
        ASSERT_GT(pos, 10000u);
        EXPECT_EQ(std::memcmp(outL.data(), bufL.data(), pos * sizeof(float)), 0);
        if (channels == 2) {
            EXPECT_EQ(std::memcmp(outR.data(), bufR.data(), pos * sizeof(float)), 0);
        }
        EXPECT_EQ(stateDifference(*separate, *inPlace), "");
    }
}

// The limited levels skip the logarithm well outside their ranges. Every float around the four
// places where the shortcut starts, and a sweep of the rest, must give the full expression's bits.
TEST(ChainEquivalence, LimitedLevelsMatchTheFullExpression)
{
    auto same = [](float env) {
        const float sib = sibilanceLevelDb(env), plainSib = plainSibilanceLevelDb(env);
        const double glue = glueOverDb(env), plainGlue = plainGlueOverDb(env);
        return std::memcmp(&sib, &plainSib, sizeof(sib)) == 0 && std::memcmp(&glue, &plainGlue, sizeof(glue)) == 0;
    };
    const float around[][2] = {{0.0240f, 0.0260f}, {0.097f, 0.105f}, {0.120f, 0.130f}, {0.39f, 0.41f}};
    for (const auto& range : around) {
        uint64_t checked = 0;
        for (float env = range[0]; env <= range[1]; env = std::nextafter(env, 1.0f), ++checked)
            ASSERT_TRUE(same(env)) << env;
        EXPECT_GT(checked, 50000u);
    }
    for (float env = 1e-30f; env < 1e6f; env *= 1.0001f)
        ASSERT_TRUE(same(env)) << env;
    for (float env : {0.0f, 1e-45f, 3.16228e-5f, 32.0f, 1e30f})
        EXPECT_TRUE(same(env)) << env;
}

} // namespace
