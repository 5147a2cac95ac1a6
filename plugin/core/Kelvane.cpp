/*
 * Ties one plug-in instance to the framework. Parameter values live in one atomic array that host,
 * editor and audio threads share. The constructor sets up the correction chain and the shared
 * analysis record, then starts the worker thread. Activation and rate changes restart both the
 * chain and the analysis, and state keys become analysis requests. run captures the inputs into
 * the ring before the chain processes them, then publishes the chain's meters as output parameter
 * values. The destructor requests a stop and joins the worker before the members it uses are
 * destroyed.
 */
#include "Kelvane.hpp"

#include <cmath>
#include <cstring>
#include <functional>

START_NAMESPACE_DISTRHO

using namespace kelvane;

namespace {
constexpr double kDefaultSampleRate = 48000.0;
}

// ---------------------------------------------------------------------------------------------
// Init

Kelvane::Kelvane()
    : KelvaneAccess(kParameterCount, kProgramCount, kStateCount),
      fCurrentProgram(0)
{
    // Every parameter, meters included, starts at its table default. The chain starts at the 48
    // kHz fallback until activate restarts it at the host's rate.
    for (uint32_t i = 0; i < kParameterCount; ++i)
        fParamValues[i].store(kParameterTable[i].defaultValue);
    initChain(fChain, kDefaultSampleRate);
    initSharedAnalysis(fAnalysis);

    // The metadata instance a module builds at load time is never given audio; it starts no
    // thread, because it may be destroyed inside the system loader where joining one can hang.
    if (!isDummyInstance())
        fWorker = std::thread(runAnalysisWorker, std::ref(fAnalysis));
}

Kelvane::~Kelvane()
{
    // The stop is requested whether or not a thread was started. In the metadata instance fWorker
    // is not joinable, so only the request runs.
    requestStop(fAnalysis);
    if (fWorker.joinable())
        fWorker.join();
}

const char* Kelvane::getDescription() const
{
    return "KELVANE: diagnostico DSP y correccion con modo vocal.";
}

void Kelvane::initAudioPort(bool input, uint32_t index, AudioPort& port)
{
    Plugin::initAudioPort(input, index, port);
    // The framework's defaults are kept for every port; only the group changes, so every input and
    // output lands in the stereo group.
    port.groupId = kPortGroupStereo;
}

void Kelvane::initParameter(uint32_t index, Parameter& parameter)
{
    // An out-of-range index leaves the parameter exactly as the framework passed it.
    if (index >= kParameterCount)
        return;
    const ParameterRow& row = kParameterTable[index];
    parameter.name = row.name;
    parameter.symbol = row.symbol;
    parameter.unit = row.unit;
    parameter.ranges.def = row.defaultValue;
    parameter.ranges.min = row.minimum;
    parameter.ranges.max = row.maximum;
    // Output rows (the meters) get only the output hint. They return before the automatable,
    // boolean, integer and bypass settings, so none of these applies to them.
    if (row.output) {
        parameter.hints = kParameterIsOutput;
        return;
    }
    parameter.hints = kParameterIsAutomatable;
    if (row.boolean)
        parameter.hints |= kParameterIsBoolean;
    if (row.integer)
        parameter.hints |= kParameterIsInteger;
    // Set directly rather than through initDesignation, which would rename the symbol.
    if (index == kBypass)
        parameter.designation = kParameterDesignationBypass;
}

void Kelvane::initProgramName(uint32_t index, String& programName)
{
    if (index < kProgramCount)
        programName = kProgramNames[index];
}

void Kelvane::initState(uint32_t index, State& state)
{
    if (index >= kStateCount)
        return;
    state.key = kStateKeys[index];
    // Every key starts empty. For the reference key, empty means no reference file.
    state.defaultValue = "";
}

// ---------------------------------------------------------------------------------------------
// Internal data

float Kelvane::getParameterValue(uint32_t index) const
{
    return readParameter(index);
}

void Kelvane::setParameterValue(uint32_t index, float value)
{
    // Meter indices and NaN or infinite values are dropped, so a host can neither overwrite a
    // meter nor store a non-number. Everything else is limited and rounded by limitParameter.
    if (index >= kInputParameterCount || !std::isfinite(value))
        return;
    fParamValues[index].exchange(limitParameter(index, value));
}

void Kelvane::loadProgram(uint32_t index)
{
    if (index >= kProgramCount)
        return;
    // Through the virtual operation, so the same limiting applies.
    for (uint32_t i = 0; i < kInputParameterCount; ++i)
        setParameterValue(i, kParameterTable[i].defaultValue);
    setParameterValue(kRole, static_cast<float>(index));
    fCurrentProgram.exchange(index);
}

String Kelvane::getState(const char* key) const
{
    // Only the reference key reads back a value. Analyze and cancel always read back empty, and
    // setState ignores an empty value for them.
    if (key != nullptr && std::strcmp(key, "reference") == 0)
        return String(copyReferencePath(fAnalysis).c_str());
    return String();
}

void Kelvane::setState(const char* key, const char* value)
{
    if (key == nullptr)
        return;
    // Analyze and cancel fire on any non-empty text. The reference value is passed on even when
    // null or empty, because that is how the reference is removed.
    const bool hasValue = value != nullptr && value[0] != '\0';
    if (std::strcmp(key, "analyze") == 0) {
        if (hasValue)
            requestAnalyze(fAnalysis);
    } else if (std::strcmp(key, "cancel") == 0) {
        if (hasValue)
            requestCancel(fAnalysis);
    } else if (std::strcmp(key, "reference") == 0) {
        requestReference(fAnalysis, value);
    }
}

// ---------------------------------------------------------------------------------------------
// KelvaneAccess

AnalysisSnapshot Kelvane::getLiveSnapshot() const
{
    return copyLiveSnapshot(fAnalysis);
}

float Kelvane::readParameter(uint32_t index) const
{
    // An out-of-range index reads 0 instead of reaching past the array.
    return index < kParameterCount ? fParamValues[index].load() : 0.0f;
}

bool Kelvane::isAnalysing() const
{
    return fAnalysis.analysing.load();
}

uint32_t Kelvane::getLostFrames() const
{
    return fAnalysis.ring.lostFrames.load();
}

AnalysisSnapshot Kelvane::getReferenceSnapshot() const
{
    return copyReferenceSnapshot(fAnalysis);
}

uint32_t Kelvane::getReferenceStatus() const
{
    return fAnalysis.referenceStatus.load();
}

std::string Kelvane::getReferencePath() const
{
    return copyReferencePath(fAnalysis);
}

bool Kelvane::waitForResults(const std::function<bool()>& done, std::chrono::milliseconds timeout) const
{
    return kelvane::waitForResults(fAnalysis, done, timeout);
}

// ---------------------------------------------------------------------------------------------
// Process

double Kelvane::effectiveSampleRate(double hostRate)
{
    return kelvane::effectiveSampleRate(hostRate);
}

void Kelvane::restartAtRate(double hostRate)
{
    // The chain restarts here on the calling thread. The analysis side stores the rate and
    // requests a restart, which the worker carries out.
    startChainAt(fChain, hostRate);
    requestRestart(fAnalysis, hostRate);
}

void Kelvane::activate()
{
    restartAtRate(getSampleRate());
}

void Kelvane::sampleRateChanged(double newSampleRate)
{
    restartAtRate(newSampleRate);
}

void Kelvane::ioChanged(uint16_t numInputs, uint16_t)
{
    // Any input count other than one, zero included, selects stereo.
    requestChannelMode(fAnalysis, numInputs == 1 ? 1u : 2u);
}

void Kelvane::run(const float** inputs, float** outputs, uint32_t frames)
{
    // Audio thread: atomics only; no allocation, lock or system call.
    float parameters[kInputParameterCount];
    // The inputs are copied once per block, so the whole block uses one consistent set even if
    // another thread changes a value mid-block.
    for (uint32_t j = 0; j < kInputParameterCount; ++j)
        parameters[j] = fParamValues[j].load();
    // The mode is read once and used for both the capture and the chain. In mono the left input is
    // passed as both sides.
    const uint32_t channels = fAnalysis.channelMode.load();
    // The capture takes the input before the chain, which may write over it in place.
    captureBlock(fAnalysis, inputs[0], channels >= 2 ? inputs[1] : inputs[0], frames);
    processBlock(fChain, parameters, inputs, outputs, frames, channels);

    const BlockMeters& meters = fChain.meters;
    // The four meters of this block replace the previous block's values in the output slots, where
    // getParameterValue and readParameter find them.
    fParamValues[kInPeak].exchange(meters.inPeakDb);
    fParamValues[kOutPeak].exchange(meters.outPeakDb);
    fParamValues[kReduction].exchange(meters.reductionDb);
    fParamValues[kEssReduction].exchange(meters.essReductionDb);
}

// ---------------------------------------------------------------------------------------------

Plugin* createPlugin()
{
    return new Kelvane();
}

END_NAMESPACE_DISTRHO
