// The audio side of one plug-in instance: parameters, the correction chain, the analysis
// shared with the worker thread, and the framework entry points that drive them.
#pragma once

#include <atomic>
#include <thread>

#include "KelvaneAccess.hpp"
#include "KelvaneVersion.hpp"
#include "parameters/ParameterTable.hpp"
#include "analysis/AnalysisWorker.hpp"
#include "dsp/BlockProcessing.hpp"

START_NAMESPACE_DISTRHO

class Kelvane : public KelvaneAccess {
public:
    Kelvane();
    ~Kelvane() override;

    // KelvaneAccess
    kelvane::AnalysisSnapshot getLiveSnapshot() const override;
    float readParameter(uint32_t index) const override;
    bool isAnalysing() const override;
    uint32_t getLostFrames() const override;
    kelvane::AnalysisSnapshot getReferenceSnapshot() const override;
    uint32_t getReferenceStatus() const override;
    std::string getReferencePath() const override;

    // Host layout change; the wrappers never call it, so the instance runs in stereo.
    void ioChanged(uint16_t numInputs, uint16_t numOutputs);

    // Blocks the calling thread (never the audio thread) until `done` holds, checked whenever the
    // worker publishes a result, or until `timeout` passes; gives whether it held.
    bool waitForResults(const std::function<bool()>& done, std::chrono::milliseconds timeout) const;

    // The program last loaded, for the host-format layer that reports it back to hosts.
    uint32_t currentProgram() const { return fCurrentProgram.load(); }

    // The effective rate of the chain for a host rate: 16,000 to 192,000 Hz, otherwise 48,000.
    static double effectiveSampleRate(double hostRate);

    // Takes a value for an input parameter, limited and rounded; meters and other indices are
    // ignored. Public because the format layer also applies values that hosts send outside the
    // framework's own paths. Any thread: one atomic store.
    void setParameterValue(uint32_t index, float value) override;

protected:
    // Information
    const char* getLabel() const override { return "Kelvane"; }
    const char* getDescription() const override;
    const char* getMaker() const override { return "VINTREL.sound"; }
    const char* getHomePage() const override { return "https://vintrel.sound/plugins"; }
    const char* getLicense() const override { return "Proprietary"; }
    uint32_t getVersion() const override
    {
        return d_version(KELVANE_VERSION_MAJOR, KELVANE_VERSION_MINOR, KELVANE_VERSION_PATCH);
    }
    int64_t getUniqueId() const override { return d_cconst('O', 'r', 'K', 'v'); }

    // Init
    void initAudioPort(bool input, uint32_t index, AudioPort& port) override;
    void initParameter(uint32_t index, Parameter& parameter) override;
    void initProgramName(uint32_t index, String& programName) override;
    void initState(uint32_t index, State& state) override;

    // Internal data
    float getParameterValue(uint32_t index) const override;
    void loadProgram(uint32_t index) override;
    String getState(const char* key) const override;
    void setState(const char* key, const char* value) override;

    // Process
    void activate() override;
    void sampleRateChanged(double newSampleRate) override;
    void run(const float** inputs, float** outputs, uint32_t frames) override;

private:
    void restartAtRate(double hostRate);

    std::atomic<float> fParamValues[kelvane::kParameterCount];
    kelvane::CorrectionChain fChain;
    mutable kelvane::SharedAnalysis fAnalysis;
    std::atomic<uint32_t> fCurrentProgram;
    std::thread fWorker;

    DISTRHO_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(Kelvane)
};

END_NAMESPACE_DISTRHO
