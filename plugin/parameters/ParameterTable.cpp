#include "ParameterTable.hpp"

#include <algorithm>
#include <cmath>

namespace kelvane {

const ParameterRow kParameterTable[kParameterCount] = {
#define KELVANE_PARAMETER_ROW(index, ...) {__VA_ARGS__},
    KELVANE_PARAMETERS(KELVANE_PARAMETER_ROW)
#undef KELVANE_PARAMETER_ROW
};

// The meters follow the inputs: the chain's arrays hold the inputs from index 0.
static_assert(kInPeak == kInputParameterCount, "the inputs come first");

const char* const kProgramNames[kProgramCount] = {
    "MEZCLA", "VOZ PRINCIPAL", "COROS / BACKING", "INSTRUMENTAL", "DRUMS", "PREMASTER",
};

const char* const kStateKeys[kStateCount] = {"analyze", "cancel", "reference"};

uint32_t parameterOfVst3Id(uint32_t id)
{
    for (uint32_t i = 0; i < kParameterCount; ++i)
        if (kParameterTable[i].vst3Id == id)
            return i;
    return kParameterCount;
}

uint32_t parameterOfClapId(uint32_t id)
{
    for (uint32_t i = 0; i < kParameterCount; ++i)
        if (kParameterTable[i].clapId == id)
            return i;
    return kParameterCount;
}

float clampToRange(uint32_t index, float value)
{
    const ParameterRow& row = kParameterTable[index];
    return std::max(std::min(value, row.maximum), row.minimum);
}

float limitParameter(uint32_t index, float value)
{
    value = clampToRange(index, value);
    if (kParameterTable[index].integer)
        value = std::round(value); // halves away from zero
    return value;
}

double normalisedFromPlain(uint32_t index, float plain)
{
    const ParameterRow& row = kParameterTable[index];
    const double span = static_cast<double>(row.maximum) - row.minimum;
    const double normalised = (static_cast<double>(plain) - row.minimum) / span;
    return std::min(std::max(normalised, 0.0), 1.0);
}

float plainFromNormalised(uint32_t index, double normalised)
{
    const ParameterRow& row = kParameterTable[index];
    normalised = std::min(std::max(normalised, 0.0), 1.0);
    const double span = static_cast<double>(row.maximum) - row.minimum;
    double plain = row.minimum + normalised * span;
    if (row.boolean)
        return plain > row.minimum + span * 0.5 ? row.maximum : row.minimum;
    if (row.integer)
        return static_cast<float>(std::round(plain));
    // The round trip leaves an error of a few units in the last place of a double: invisible
    // after the conversion to float, except next to zero, where it is the whole value.
    if (std::fabs(plain) < span * 1e-12)
        plain = 0.0;
    return static_cast<float>(plain);
}

void defaultInputValues(float values[kInputParameterCount])
{
    for (uint32_t i = 0; i < kInputParameterCount; ++i)
        values[i] = kParameterTable[i].defaultValue;
}

} // namespace kelvane
