// The plug-in's vocabulary: parameters, programs and state keys.
// Plain data shared by the plug-in, the chain, the diagnosis and the editor; no framework here.
#pragma once

#include <cstdint>

namespace kelvane {

enum ParameterIndex : uint32_t {
    kRole = 0,
    kIntensity,
    kLow,
    kResonance,
    kResHz,
    kPresence,
    kEss,
    kGlue,
    kDepth,
    kWidth,
    kPunch,
    kColor,
    kInput,
    kOutput,
    kMix,
    kBefore,
    kMatch,
    kBypass,
    kListen,
    kListenHz,
    kInPeak,
    kOutPeak,
    kReduction,
    kEssReduction,
};

constexpr uint32_t kParameterCount = 24;
constexpr uint32_t kInputParameterCount = 20;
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
};

extern const ParameterRow kParameterTable[kParameterCount];
extern const char* const kProgramNames[kProgramCount];
extern const char* const kStateKeys[kStateCount];

// Limits a value to the row's range: first to the maximum, then to the minimum.
float clampToRange(uint32_t index, float value);

// Limits a value to the row's range and rounds the integer parameters halves away from zero, as
// every value that reaches the plug-in is taken. The value must be finite.
float limitParameter(uint32_t index, float value);

// Defaults of the 20 input parameters, in index order.
void defaultInputValues(float values[kInputParameterCount]);

// Hosts that speak in values normalised to 0..1 over a parameter's range (VST3). Both directions
// are worked out in double precision, so that a value converted there and back comes out as the
// same 32-bit float; a switch takes its maximum above the middle of its range, `role` the nearest
// integer. `normalised` is limited to 0..1 first and must not be NaN.
double normalisedFromPlain(uint32_t index, float plain);
float plainFromNormalised(uint32_t index, double normalised);

} // namespace kelvane
