// One plug-in instance behind either module, driven the same way, so that state and processing
// tests run unchanged against both formats.
#pragma once

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "ClapTestHost.hpp"
#include "HostTestPaths.hpp"
#include "Vst3TestHost.hpp"

namespace testhost {

// Lowest and highest plain value of one parameter, in the units the plug-in shows.
struct PlainRange {
    double min, max;
};

// Ranges of the 24 parameters, for turning plain values into VST3 normalised ones.
inline PlainRange parameterRange(uint32_t index)
{
    // Indexed by the parameter's zero-based place, the same order and limits as the rows of kIds
    // in ParameterIdsTest; index must be below 24, and the last four rows are the meters.
    static const PlainRange ranges[24] = {
        {0, 5},   {0, 100},  {0, 100},  {0, 6},    {60, 12000}, {0, 100}, {0, 100}, {0, 100},
        {0, 100}, {0, 150},  {-100, 100}, {0, 100}, {-18, 18},  {-24, 6}, {0, 100}, {0, 1},
        {0, 1},   {0, 1},    {0, 1},    {30, 16000}, {-90, 24}, {-90, 24}, {0, 24},  {0, 12},
    };
    return ranges[index];
}

// Common face of a plug-in instance for the tests; indices are zero-based parameter places, and
// each subclass maps them to its format's ids.
class HostedInstance {
public:
    virtual ~HostedInstance() = default;
    virtual bool ready() const = 0;
    // Sets an input parameter as a host does during processing (one short block).
    virtual void set(uint32_t index, double plain) = 0;
    virtual double value(uint32_t index) = 0;
    // The size limits cap the bytes moved per stream call, so tests can force a chunk through in
    // small pieces; the default of size_t(-1) means no cap.
    virtual bool save(std::string& chunk, size_t maxPerWrite = static_cast<size_t>(-1)) = 0;
    virtual bool load(const std::string& chunk, size_t maxPerRead = static_cast<size_t>(-1)) = 0;
    virtual void process(const float* inL, const float* inR, float* outL, float* outR, uint32_t frames) = 0;
    // The input peak meter after the last block, as the host sees it.
    virtual double inputPeakSeen() = 0;
};

class ClapInstance : public HostedInstance {
public:
    // fModule is declared before fPlugin, so it is built first and outlives the plug-in made from
    // it; 4096 is the largest block ProcessingTest sends.
    ClapInstance() : fModule(gClapModulePath), fPlugin(fModule)
    {
        if (fPlugin.created())
            fPlugin.activate(48000.0, 4096);
    }
    bool ready() const override { return fPlugin.created(); }
    void set(uint32_t index, double plain) override
    {
        float in[4] = {}, outL[4], outR[4];
        // CLAP parameter events carry plain values, so the value goes in unchanged with a short
        // silent block whose output is thrown away.
        fPlugin.process(in, in, outL, outR, 4, {clapParamValue(index, plain)});
    }
    double value(uint32_t index) override { return fPlugin.value(index); }
    bool save(std::string& chunk, size_t maxPerWrite) override { return fPlugin.save(chunk, maxPerWrite); }
    bool load(const std::string& chunk, size_t maxPerRead) override { return fPlugin.load(chunk, maxPerRead); }
    void process(const float* inL, const float* inR, float* outL, float* outR, uint32_t frames) override
    {
        fPlugin.process(inL, inR, outL, outR, frames);
    }
    // CLAP id 20 is the input peak meter, read directly in dB.
    double inputPeakSeen() override { return fPlugin.value(20); }
    ClapPlugin& plugin() { return fPlugin; }

private:
    ClapModule fModule;
    ClapPlugin fPlugin;
};

class Vst3Instance : public HostedInstance {
public:
    Vst3Instance() : fModule(gVst3ModulePath), fPlugin(fModule)
    {
        if (fPlugin.created())
            fPlugin.start(48000.0, 4096);
    }
    bool ready() const override { return fPlugin.created(); }
    void set(uint32_t index, double plain) override
    {
        const PlainRange r = parameterRange(index);
        float in[4] = {}, outL[4], outR[4];
        // VST3 takes normalised values under ids one above the index: width (index 9, range
        // 0..150) at 112.5 is sent as 0.75 under id 10.
        fPlugin.process(in, in, outL, outR, 4, {{index + 1, (plain - r.min) / (r.max - r.min)}});
    }
    double value(uint32_t index) override { return fPlugin.plain(index + 1); }
    bool save(std::string& chunk, size_t maxPerWrite) override { return fPlugin.save(chunk, maxPerWrite) == V3_OK; }
    bool load(const std::string& chunk, size_t maxPerRead) override { return fPlugin.load(chunk, maxPerRead) == V3_OK; }
    void process(const float* inL, const float* inR, float* outL, float* outR, uint32_t frames) override
    {
        fPlugin.process(inL, inR, outL, outR, static_cast<int32_t>(frames));
    }
    double inputPeakSeen() override
    {
        // VST3 reports meters as normalised output changes of the last block; id 21 is the input
        // peak, mapped back over its -90..24 dB range (span 114), so 1.0 reads as 24 dB; NaN when
        // the block reported no change for it.
        for (const auto& change : fPlugin.outputChanges)
            if (change.first == 21)
                return -90.0 + change.second * 114.0;
        return NAN;
    }
    Vst3Plugin& plugin() { return fPlugin; }

private:
    Vst3Module fModule;
    Vst3Plugin fPlugin;
};

// Any name other than "clap" gives a VST3 instance.
inline std::unique_ptr<HostedInstance> makeInstance(const std::string& format)
{
    if (format == "clap")
        return std::unique_ptr<HostedInstance>(new ClapInstance());
    return std::unique_ptr<HostedInstance>(new Vst3Instance());
}

} // namespace testhost
