// The plug-in's vocabulary: parameters, programs and state keys.
// Plain data shared by the plug-in, the chain, the diagnosis and the editor; no framework here.
#pragma once

#include <cstdint>

namespace kelvane {

// Every parameter, stated once, in index order: the inputs, then the meters. Each row gives the
// index name the code uses; the symbol, name and unit; minimum, maximum and default; whether the
// value is an integer, a switch, a meter; and the ids hosts store in their projects to find the
// parameter again (its VST3 id and its CLAP id). Those ids never change once released: a parameter
// added later takes ids of its own, whatever its place in the list.
#define KELVANE_PARAMETERS(ROW) \
    ROW(kRole, "role", "Contexto", "", 0.0f, 5.0f, 0.0f, true, false, false, 1, 0) \
    ROW(kIntensity, "intensity", "Intensidad", "%", 0.0f, 100.0f, 65.0f, false, false, false, 2, 1) \
    ROW(kLow, "low", "Control graves", "%", 0.0f, 100.0f, 0.0f, false, false, false, 3, 2) \
    ROW(kResonance, "resonance", "Control resonancia", "dB", 0.0f, 6.0f, 0.0f, false, false, false, 4, 3) \
    ROW(kResHz, "res_hz", "Frecuencia resonancia", "Hz", 60.0f, 12000.0f, 600.0f, false, false, false, 5, 4) \
    ROW(kPresence, "presence", "Presencia vocal", "%", 0.0f, 100.0f, 0.0f, false, false, false, 6, 5) \
    ROW(kEss, "ess", "Control eses", "%", 0.0f, 100.0f, 0.0f, false, false, false, 7, 6) \
    ROW(kGlue, "glue", "Cohesion", "%", 0.0f, 100.0f, 0.0f, false, false, false, 8, 7) \
    ROW(kDepth, "depth", "Profundidad", "%", 0.0f, 100.0f, 0.0f, false, false, false, 9, 8) \
    ROW(kWidth, "width", "Anchura", "%", 0.0f, 150.0f, 100.0f, false, false, false, 10, 9) \
    ROW(kPunch, "punch", "Transitorios", "%", -100.0f, 100.0f, 0.0f, false, false, false, 11, 10) \
    ROW(kColor, "color", "Color armonico", "%", 0.0f, 100.0f, 0.0f, false, false, false, 12, 11) \
    ROW(kInput, "input", "Entrada", "dB", -18.0f, 18.0f, 0.0f, false, false, false, 13, 12) \
    ROW(kOutput, "output", "Salida", "dB", -24.0f, 6.0f, 0.0f, false, false, false, 14, 13) \
    ROW(kMix, "mix", "Mezcla efecto", "%", 0.0f, 100.0f, 100.0f, false, false, false, 15, 14) \
    ROW(kBefore, "before", "Antes", "", 0.0f, 1.0f, 0.0f, true, true, false, 16, 15) \
    ROW(kMatch, "match", "Igualar nivel", "", 0.0f, 1.0f, 1.0f, true, true, false, 17, 16) \
    ROW(kBypass, "bypass", "Bypass", "", 0.0f, 1.0f, 0.0f, true, true, false, 18, 17) \
    ROW(kListen, "listen", "Escuchar region", "", 0.0f, 1.0f, 0.0f, true, true, false, 19, 18) \
    ROW(kListenHz, "listen_hz", "Frecuencia escucha", "Hz", 30.0f, 16000.0f, 1000.0f, false, false, false, 20, 19) \
    ROW(kInPeak, "in_peak", "Entrada pico", "dB", -90.0f, 24.0f, -90.0f, false, false, true, 21, 20) \
    ROW(kOutPeak, "out_peak", "Salida pico", "dB", -90.0f, 24.0f, -90.0f, false, false, true, 22, 21) \
    ROW(kReduction, "reduction", "Reduccion", "dB", 0.0f, 24.0f, 0.0f, false, false, true, 23, 22) \
    ROW(kEssReduction, "ess_reduction", "Reduccion eses", "dB", 0.0f, 12.0f, 0.0f, false, false, true, 24, 23)

enum ParameterIndex : uint32_t {
#define KELVANE_PARAMETER_INDEX(index, ...) index,
    KELVANE_PARAMETERS(KELVANE_PARAMETER_INDEX)
#undef KELVANE_PARAMETER_INDEX
};

#define KELVANE_PARAMETER_ONE(...) +1
#define KELVANE_PARAMETER_INPUT(index, symbol, name, unit, minimum, maximum, def, integer, boolean, output, ...) \
    +(output ? 0 : 1)
constexpr uint32_t kParameterCount = 0 KELVANE_PARAMETERS(KELVANE_PARAMETER_ONE);
constexpr uint32_t kInputParameterCount = 0 KELVANE_PARAMETERS(KELVANE_PARAMETER_INPUT);
#undef KELVANE_PARAMETER_ONE
#undef KELVANE_PARAMETER_INPUT
constexpr uint32_t kProgramCount = 6;
constexpr uint32_t kStateCount = 3;

struct ParameterRow {
    const char* symbol;
    const char* name;
    const char* unit;
    float minimum;
    float maximum;
    float defaultValue;
    bool integer;  // rounded on the way in (role and the four switches)
    bool boolean;  // on/off switch
    bool output;   // meter written by the block processing
    uint32_t vst3Id; // VST3 parameter id (0 is the program parameter)
    uint32_t clapId; // CLAP parameter id
};

extern const ParameterRow kParameterTable[kParameterCount];
extern const char* const kProgramNames[kProgramCount];
extern const char* const kStateKeys[kStateCount];

// The parameter a host id names, or kParameterCount for an id that names none.
uint32_t parameterOfVst3Id(uint32_t id);
uint32_t parameterOfClapId(uint32_t id);

// Limits a value to the row's range: first to the maximum, then to the minimum.
float clampToRange(uint32_t index, float value);

// Limits a value to the row's range and rounds the integer parameters halves away from zero, as
// every value that reaches the plug-in is taken. The value must be finite.
float limitParameter(uint32_t index, float value);

// Defaults of the input parameters, in index order.
void defaultInputValues(float values[kInputParameterCount]);

// Hosts that speak in values normalised to 0..1 over a parameter's range (VST3). Both directions
// are worked out in double precision, so that a value converted there and back comes out as the
// same 32-bit float; a switch takes its maximum above the middle of its range, `role` the nearest
// integer. `normalised` is limited to 0..1 first and must not be NaN.
double normalisedFromPlain(uint32_t index, float plain);
float plainFromNormalised(uint32_t index, double normalised);

} // namespace kelvane
