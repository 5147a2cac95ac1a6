// A small CLAP host for tests: loads a module through its binary interface and drives one
// plug-in the way hosts do (parameters, audio, events, state through streams of any piece size).
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "clap/entry.h"
#include "clap/events.h"
#include "clap/ext/audio-ports.h"
#include "clap/ext/gui.h"
#include "clap/ext/params.h"
#include "clap/ext/state.h"
#include "clap/ext/timer-support.h"
#include "clap/host.h"
#include "clap/plugin-factory.h"
#include "support/Library.hpp"

namespace testhost {

class ClapModule {
public:
    explicit ClapModule(const std::string& path);
    ~ClapModule();
    ClapModule(const ClapModule&) = delete;
    ClapModule& operator=(const ClapModule&) = delete;

    bool loaded() const { return factory != nullptr; }
    const std::string& error() const { return fError; }

    const clap_plugin_entry_t* entry = nullptr;
    const clap_plugin_factory_t* factory = nullptr;

private:
    Library fLibrary;
    std::string fError;
    bool fInitialised = false;
};

// Any event a host may send; the test fills in what it needs.
union ClapEvent {
    clap_event_header_t header;
    clap_event_param_value_t value;
    clap_event_param_gesture_t gesture;
    clap_event_transport_t transport;
    clap_event_note_t note;
};

ClapEvent clapParamValue(uint32_t id, double value, uint32_t time = 0);

struct ClapHostCallbacks {
    int rescanCount = 0;
    uint32_t lastRescanFlags = 0;
    int timerRegistrations = 0;
    // Timer registered by the editor, for GUI tests that must call it every 16 ms.
    clap_id timerId = CLAP_INVALID_ID;
    uint32_t timerPeriodMs = 0;
    // Sizes the editor asked for through request_resize, each one granted.
    std::vector<std::pair<uint32_t, uint32_t>> resizeRequests;
};

class ClapPlugin {
public:
    explicit ClapPlugin(ClapModule& module, const char* pluginId = "audio.orlith.kelvane");
    ~ClapPlugin();
    ClapPlugin(const ClapPlugin&) = delete;
    ClapPlugin& operator=(const ClapPlugin&) = delete;

    bool created() const { return plugin != nullptr; }

    bool activate(double sampleRate, uint32_t maxFrames);
    void deactivate();

    // One block through `process`, with the given events. Output events are kept.
    clap_process_status process(const float* inLeft, const float* inRight, float* outLeft, float* outRight,
                                uint32_t frames, const std::vector<ClapEvent>& events = {});

    double value(uint32_t id) const;
    bool info(uint32_t index, clap_param_info_t& out) const;

    // Saves through a stream that takes at most `maxPerWrite` bytes per call (0: takes nothing).
    bool save(std::string& chunk, size_t maxPerWrite = std::numeric_limits<size_t>::max()) const;
    // Loads through a stream that gives at most `maxPerRead` bytes per call.
    bool load(const std::string& chunk, size_t maxPerRead = std::numeric_limits<size_t>::max()) const;

    const clap_plugin_t* plugin = nullptr;
    const clap_plugin_params_t* params = nullptr;
    const clap_plugin_state_t* state = nullptr;
    const clap_plugin_audio_ports_t* audioPorts = nullptr;
    const clap_plugin_gui_t* gui = nullptr;
    const clap_plugin_timer_support_t* timer = nullptr;
    ClapHostCallbacks callbacks;
    std::vector<clap_event_param_value_t> outputValues;
    std::vector<clap_event_header_t> outputGestures;
    std::vector<ClapEvent> outputEvents; // everything pushed, in order

private:
    clap_host_t fHost;
    bool fActive = false;
    bool fProcessing = false;
};

} // namespace testhost
