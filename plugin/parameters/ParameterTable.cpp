#include "ParameterTable.hpp"

#include <algorithm>
#include <cmath>

namespace kelvane {

const ParameterRow kParameterTable[kParameterCount] = {
    // symbol, name, unit, min, max, default, integer, boolean, output
    {"role", "Contexto", "", 0.0f, 5.0f, 0.0f, true, false, false},
    {"intensity", "Intensidad", "%", 0.0f, 100.0f, 65.0f, false, false, false},
    {"low", "Control graves", "%", 0.0f, 100.0f, 0.0f, false, false, false},
    {"resonance", "Control resonancia", "dB", 0.0f, 6.0f, 0.0f, false, false, false},
    {"res_hz", "Frecuencia resonancia", "Hz", 60.0f, 12000.0f, 600.0f, false, false, false},
    {"presence", "Presencia vocal", "%", 0.0f, 100.0f, 0.0f, false, false, false},
    {"ess", "Control eses", "%", 0.0f, 100.0f, 0.0f, false, false, false},
    {"glue", "Cohesion", "%", 0.0f, 100.0f, 0.0f, false, false, false},
    {"depth", "Profundidad", "%", 0.0f, 100.0f, 0.0f, false, false, false},
    {"width", "Anchura", "%", 0.0f, 150.0f, 100.0f, false, false, false},
    {"punch", "Transitorios", "%", -100.0f, 100.0f, 0.0f, false, false, false},
    {"color", "Color armonico", "%", 0.0f, 100.0f, 0.0f, false, false, false},
    {"input", "Entrada", "dB", -18.0f, 18.0f, 0.0f, false, false, false},
    {"output", "Salida", "dB", -24.0f, 6.0f, 0.0f, false, false, false},
    {"mix", "Mezcla efecto", "%", 0.0f, 100.0f, 100.0f, false, false, false},
    {"before", "Antes", "", 0.0f, 1.0f, 0.0f, true, true, false},
    {"match", "Igualar nivel", "", 0.0f, 1.0f, 1.0f, true, true, false},
    {"bypass", "Bypass", "", 0.0f, 1.0f, 0.0f, true, true, false},
    {"listen", "Escuchar region", "", 0.0f, 1.0f, 0.0f, true, true, false},
    {"listen_hz", "Frecuencia escucha", "Hz", 30.0f, 16000.0f, 1000.0f, false, false, false},
    {"in_peak", "Entrada pico", "dB", -90.0f, 24.0f, -90.0f, false, false, true},
    {"out_peak", "Salida pico", "dB", -90.0f, 24.0f, -90.0f, false, false, true},
    {"reduction", "Reduccion", "dB", 0.0f, 24.0f, 0.0f, false, false, true},
    {"ess_reduction", "Reduccion eses", "dB", 0.0f, 12.0f, 0.0f, false, false, true},
};

const char* const kProgramNames[kProgramCount] = {
    "MEZCLA", "VOZ PRINCIPAL", "COROS / BACKING", "INSTRUMENTAL", "DRUMS", "PREMASTER",
};

const char* const kStateKeys[kStateCount] = {"analyze", "cancel", "reference"};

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
