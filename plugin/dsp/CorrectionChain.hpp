// The correction chain: the audio thread's DSP record and its operations.
// Plain data of fixed size, held inline by the plug-in instance; nothing here
// allocates, locks or calls the system, so every operation is safe on the audio thread.
#pragma once

#include <cstdint>

#include "parameters/ParameterTable.hpp"

namespace kelvane {

constexpr uint32_t kDepthLineLength = 32768; // a power of two: positions wrap with a mask
constexpr float kMeterFloorAmplitude = 3.16228e-5f; // -90 dB
constexpr float kMeterFloorDb = -90.0f;

// State-variable bell filter section in trapezoidal-integration form.
struct BellSection {
    double a1;
    double a2;
    double a3;
    double k;
    double m1;
    double ic1eq;
    double ic2eq;
};

// One-pole coefficients that depend only on the sample rate, set when the chain is reset.
struct RateCoefficients {
    double k20; // 20 ms: parameter smoothing, level-match gain, before and listen fades
    double k120;
    double kLow; // 130 Hz split
    double kHigh; // sibilance split
    double k5;
    double k700;
    double lowAttack, lowRelease;
    double sibAttack, sibRelease;
    double level40;
    double essAttack, essRelease;
    double glueAttack, glueRelease;
    double glue10;
    double punch3, punch60;
};

struct CorrectionChain {
    double sampleRate;
    RateCoefficients rate;
    float target[kInputParameterCount];   // this block's limited parameter values
    float smoothed[kInputParameterCount]; // 20 ms one-pole copies of target, per sample
    BellSection resonanceBell[2];
    BellSection presenceBell[2];
    double listenLow[2];  // one-pole low-pass at 0.7 x listen frequency
    double listenHigh[2]; // one-pole low-pass at 1.4 x listen frequency
    float listenFade;
    float depthLine[2][kDepthLineLength];
    uint32_t depthPos;
    uint32_t designCounter;
    uint32_t tapDelay[4];
    double lowBand[2];   // one-pole low-pass at 130 Hz
    double highSplit[2]; // one-pole low-pass at the sibilance split
    double fullPower;
    double lowPower;
    double sibilanceEnv;
    double levelEnv;
    double glueEnv;
    double punchFast;
    double punchSlow;
    double glueReductionDb;
    double sibilanceReductionDb;
    double lowReductionDb;
    double inputPower;
    double outputPower;
    double matchGain;
    uint64_t samplesSinceReset;
    float wetAmount;
    float beforeFade;
    float inPeakDb;
    float outPeakDb;
    float reductionDb;
    float essReductionDb;
};

// Sets every target to its parameter default, then resets for `sampleRate`.
// The state a freshly built instance starts from.
void initChain(CorrectionChain& chain, double sampleRate);

// Starts the chain over at `sampleRate`: filters, envelopes, delay lines, level
// match, fades and meters; the smoothed values jump to the current targets.
void resetChain(CorrectionChain& chain, double sampleRate);

// Recomputes the coefficients of all four bell sections from `smoothed`.
void designBells(CorrectionChain& chain);

// One sample through one bell section.
double stepBell(BellSection& section, double x);

// The sibilance envelope's level above -32 dB, limited to 0..12 dB.
float sibilanceLevelDb(float envelope);

// Glue's drive: 0.4 x the envelope's level above -18 dB, limited to 0..4.
double glueOverDb(float envelope);

// Block meters back to their floors; done at the start of every block.
void resetBlockMeters(CorrectionChain& chain);

// Processes one block. `channels` is 1 (mono: only outputs[0] is written) or 2;
// any other count returns without touching the outputs. Inputs and outputs may alias.
void processChain(CorrectionChain& chain, const float* const* inputs, float* const* outputs,
                  uint32_t frames, uint32_t channels);

} // namespace kelvane
