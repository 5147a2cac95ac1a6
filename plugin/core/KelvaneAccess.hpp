// The editor's read-only window onto a plug-in instance.
// All operations are const and safe to call from the editor's thread at any time.
#pragma once

#include <string>

#include "DistrhoPlugin.hpp"

#include "analysis/AnalysisRecords.hpp"

START_NAMESPACE_DISTRHO

class KelvaneAccess : public Plugin {
public:
    KelvaneAccess(uint32_t parameterCount, uint32_t programCount, uint32_t stateCount)
        : Plugin(parameterCount, programCount, stateCount)
    {
    }

    virtual kelvane::AnalysisSnapshot getLiveSnapshot() const = 0;
    virtual float readParameter(uint32_t index) const = 0;
    virtual bool isAnalysing() const = 0;
    virtual uint32_t getLostFrames() const = 0;
    virtual kelvane::AnalysisSnapshot getReferenceSnapshot() const = 0;
    virtual uint32_t getReferenceStatus() const = 0;
    // The reference file's path as it was set, "" when there is none. Copies a string: for the
    // file browser, not for the 16 ms poll.
    virtual std::string getReferencePath() const = 0;
};

END_NAMESPACE_DISTRHO
