// The parameter table and how values are limited on the way in:
// - limits are applied maximum first, then minimum; the integer parameters round halves away from zero;
// - table rows agree with the defaults the rest of the system starts from.
#include <gtest/gtest.h>

#include "core/ParameterTable.hpp"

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
