// The parameter table and how values are limited on the way in:
// - limits are applied maximum first, then minimum; the integer parameters round halves away from zero;
// - table rows agree with the defaults the rest of the system starts from;
// - the normalised form of VST3 hosts gives every value back exactly;
// - the ids hosts store are each given once, and a host's id finds its row.
#include <cmath>
#include <set>

#include <gtest/gtest.h>

#include "parameters/ParameterTable.hpp"

using namespace kelvane;

TEST(ParameterTable, LimitingAndRounding)
{
    struct Case {
        uint32_t index;
        float in;
        float out;
    };
    const Case cases[] = {
        {kRole, 2.5f, 3.0f},     {kRole, 2.49f, 2.0f},  {kRole, 7.0f, 5.0f},     {kRole, -1.0f, 0.0f},
        {kMatch, 0.5f, 1.0f},    {kBefore, 0.3f, 0.0f}, {kBypass, 0.49f, 0.0f},  {kListen, 1.7f, 1.0f},
        {kWidth, 200.0f, 150.0f}, {kPunch, -250.0f, -100.0f}, {kResHz, 20.0f, 60.0f}, {kListenHz, 20000.0f, 16000.0f},
        {kOutput, -0.95f, -0.95f}, {kIntensity, 42.42f, 42.42f},
    };
    for (const Case& c : cases)
        EXPECT_EQ(limitParameter(c.index, c.in), c.out) << kParameterTable[c.index].symbol << " " << c.in;
}

TEST(ParameterTable, DefaultsAndShape)
{
    float defaults[kInputParameterCount];
    defaultInputValues(defaults);
    const float expected[kInputParameterCount] = {0, 65, 0, 0, 600, 0, 0, 0, 0, 100, 0, 0, 0, 0, 100, 0, 1, 0, 0, 1000};
    for (uint32_t i = 0; i < kInputParameterCount; ++i) {
        EXPECT_EQ(defaults[i], expected[i]) << kParameterTable[i].symbol;
        EXPECT_FALSE(kParameterTable[i].output);
        EXPECT_LE(kParameterTable[i].minimum, kParameterTable[i].defaultValue);
        EXPECT_GE(kParameterTable[i].maximum, kParameterTable[i].defaultValue);
    }
    for (uint32_t i = kInputParameterCount; i < kParameterCount; ++i)
        EXPECT_TRUE(kParameterTable[i].output);
    for (uint32_t i : {kRole, kBefore, kMatch, kBypass, kListen})
        EXPECT_TRUE(kParameterTable[i].integer);
}

// Hosts that store values in normalised form hand them back: every value of interest comes back as
// the same float, and switches and the context land on their steps.
TEST(ParameterTable, NormalisedRoundTrips)
{
    for (uint32_t i = 0; i < kParameterCount; ++i) {
        const ParameterRow& row = kParameterTable[i];
        SCOPED_TRACE(row.symbol);
        EXPECT_EQ(plainFromNormalised(i, normalisedFromPlain(i, row.defaultValue)), row.defaultValue);
        EXPECT_EQ(plainFromNormalised(i, 0.0), row.minimum);
        EXPECT_EQ(plainFromNormalised(i, 1.0), row.maximum);
        if (row.integer)
            continue;
        // A sweep of the range in steps that are not round numbers; values that would round to the
        // zero snap within a millionth of a millionth of the range are left out.
        const float span = row.maximum - row.minimum;
        for (float v = row.minimum; v <= row.maximum; v += span / 997.0f) {
            if (std::fabs(v) < span * 1e-9f)
                continue;
            EXPECT_EQ(plainFromNormalised(i, normalisedFromPlain(i, v)), v);
        }
    }
    EXPECT_EQ(plainFromNormalised(kOutput, normalisedFromPlain(kOutput, -0.95f)), -0.95f);
    EXPECT_EQ(plainFromNormalised(kBypass, 0.5), 0.0f); // the middle is off, as VST3 hosts expect
    EXPECT_EQ(plainFromNormalised(kBypass, 0.51), 1.0f);
    EXPECT_EQ(plainFromNormalised(kRole, 0.5), 3.0f);  // 2.5 rounds up
    EXPECT_EQ(plainFromNormalised(kRole, 0.49), 2.0f);
    EXPECT_EQ(plainFromNormalised(kWidth, -3.0), 0.0f); // limited to 0..1 first
}

// A row added with an id already taken, or with the program's VST3 id 0, would make two
// parameters answer to one id in hosts' projects.
TEST(ParameterTable, HostIdsAreGivenOnce)
{
    std::set<uint32_t> vst3, clap;
    for (uint32_t i = 0; i < kParameterCount; ++i) {
        const ParameterRow& row = kParameterTable[i];
        SCOPED_TRACE(row.symbol);
        EXPECT_NE(row.vst3Id, 0u);
        EXPECT_TRUE(vst3.insert(row.vst3Id).second);
        EXPECT_TRUE(clap.insert(row.clapId).second);
        EXPECT_EQ(parameterOfVst3Id(row.vst3Id), i);
        EXPECT_EQ(parameterOfClapId(row.clapId), i);
    }
    EXPECT_EQ(parameterOfVst3Id(0), kParameterCount);
    EXPECT_EQ(parameterOfClapId(0xFFFFFFFFu), kParameterCount);
}
