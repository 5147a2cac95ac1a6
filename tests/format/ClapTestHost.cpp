#include "ClapTestHost.hpp"

#include <algorithm>
#include <cstring>

namespace testhost {

// ---------------------------------------------------------------------------------------------
// Module

ClapModule::ClapModule(const std::string& path)
{
    if (!fLibrary.open(path)) {
        fError = "cannot load " + path + ": " + fLibrary.error();
        return;
    }
    entry = static_cast<const clap_plugin_entry_t*>(fLibrary.symbol("clap_entry"));
    if (entry == nullptr) {
        fError = "no clap_entry in " + path;
        return;
    }
    if (!entry->init(path.c_str())) {
        fError = "clap_entry.init failed";
        return;
    }
    fInitialised = true;
    factory = static_cast<const clap_plugin_factory_t*>(entry->get_factory(CLAP_PLUGIN_FACTORY_ID));
    if (factory == nullptr)
        fError = "no plug-in factory";
}

ClapModule::~ClapModule()
{
    if (fInitialised)
        entry->deinit();
}

// ---------------------------------------------------------------------------------------------
// Host side of the interfaces

namespace {

ClapHostCallbacks& callbacksOf(const clap_host_t* host)
{
    return *static_cast<ClapHostCallbacks*>(host->host_data);
}

void CLAP_ABI rescan(const clap_host_t* host, clap_param_rescan_flags flags)
{
    callbacksOf(host).rescanCount += 1;
    callbacksOf(host).lastRescanFlags = flags;
}
void CLAP_ABI clearParams(const clap_host_t*, clap_id, clap_param_clear_flags) {}
void CLAP_ABI requestFlush(const clap_host_t*) {}
const clap_host_params_t kHostParams = {rescan, clearParams, requestFlush};

bool CLAP_ABI registerTimer(const clap_host_t* host, uint32_t periodMs, clap_id* id)
{
    ClapHostCallbacks& cb = callbacksOf(host);
    cb.timerRegistrations += 1;
    cb.timerId = 1;
    cb.timerPeriodMs = periodMs;
    *id = 1;
    return true;
}
bool CLAP_ABI unregisterTimer(const clap_host_t* host, clap_id)
{
    callbacksOf(host).timerId = CLAP_INVALID_ID;
    return true;
}
const clap_host_timer_support_t kHostTimer = {registerTimer, unregisterTimer};

void CLAP_ABI resizeHintsChanged(const clap_host_t*) {}
bool CLAP_ABI requestResize(const clap_host_t* host, uint32_t width, uint32_t height)
{
    callbacksOf(host).resizeRequests.emplace_back(width, height);
    return true;
}
bool CLAP_ABI requestShow(const clap_host_t*) { return true; }
bool CLAP_ABI requestHide(const clap_host_t*) { return true; }
void CLAP_ABI guiClosed(const clap_host_t*, bool) {}
const clap_host_gui_t kHostGui = {resizeHintsChanged, requestResize, requestShow, requestHide, guiClosed};

const void* CLAP_ABI hostGetExtension(const clap_host_t*, const char* id)
{
    if (std::strcmp(id, CLAP_EXT_PARAMS) == 0)
        return &kHostParams;
    if (std::strcmp(id, CLAP_EXT_TIMER_SUPPORT) == 0)
        return &kHostTimer;
    if (std::strcmp(id, CLAP_EXT_GUI) == 0)
        return &kHostGui;
    return nullptr;
}
void CLAP_ABI requestRestart(const clap_host_t*) {}
void CLAP_ABI requestProcess(const clap_host_t*) {}
void CLAP_ABI requestCallback(const clap_host_t*) {}

struct EventList {
    clap_input_events_t list;
    const std::vector<ClapEvent>* events;

    static uint32_t CLAP_ABI size(const clap_input_events_t* l)
    {
        return static_cast<uint32_t>(static_cast<const EventList*>(l->ctx)->events->size());
    }
    static const clap_event_header_t* CLAP_ABI get(const clap_input_events_t* l, uint32_t index)
    {
        const std::vector<ClapEvent>& events = *static_cast<const EventList*>(l->ctx)->events;
        return index < events.size() ? &events[index].header : nullptr;
    }
};

struct OutputList {
    clap_output_events_t list;
    ClapPlugin* owner;

    static bool CLAP_ABI tryPush(const clap_output_events_t* l, const clap_event_header_t* event)
    {
        ClapPlugin* owner = static_cast<const OutputList*>(l->ctx)->owner;
        ClapEvent copy;
        std::memset(&copy, 0, sizeof(copy));
        std::memcpy(&copy, event, std::min<size_t>(event->size, sizeof(copy)));
        owner->outputEvents.push_back(copy);
        if (event->type == CLAP_EVENT_PARAM_VALUE)
            owner->outputValues.push_back(*reinterpret_cast<const clap_event_param_value_t*>(event));
        else
            owner->outputGestures.push_back(*event);
        return true;
    }
};

struct OutputStream {
    clap_ostream_t stream;
    std::string bytes;
    size_t maxPerWrite;

    static int64_t CLAP_ABI write(const clap_ostream_t* s, const void* buffer, uint64_t size)
    {
        OutputStream* self = static_cast<OutputStream*>(s->ctx);
        const size_t count = static_cast<size_t>(std::min<uint64_t>(size, self->maxPerWrite));
        self->bytes.append(static_cast<const char*>(buffer), count);
        return static_cast<int64_t>(count);
    }
};

struct InputStream {
    clap_istream_t stream;
    const std::string* bytes;
    size_t position;
    size_t maxPerRead;

    static int64_t CLAP_ABI read(const clap_istream_t* s, void* buffer, uint64_t size)
    {
        InputStream* self = static_cast<InputStream*>(s->ctx);
        size_t count = static_cast<size_t>(std::min<uint64_t>(size, self->maxPerRead));
        count = std::min(count, self->bytes->size() - self->position);
        std::memcpy(buffer, self->bytes->data() + self->position, count);
        self->position += count;
        return static_cast<int64_t>(count);
    }
};

} // namespace

ClapEvent clapParamValue(uint32_t id, double value, uint32_t time)
{
    ClapEvent e;
    std::memset(&e, 0, sizeof(e));
    e.value.header.size = sizeof(clap_event_param_value_t);
    e.value.header.time = time;
    e.value.header.space_id = CLAP_CORE_EVENT_SPACE_ID;
    e.value.header.type = CLAP_EVENT_PARAM_VALUE;
    e.value.param_id = id;
    e.value.note_id = -1;
    e.value.port_index = -1;
    e.value.channel = -1;
    e.value.key = -1;
    e.value.value = value;
    return e;
}

// ---------------------------------------------------------------------------------------------
// Plug-in

ClapPlugin::ClapPlugin(ClapModule& module, const char* pluginId)
{
    fHost.clap_version = CLAP_VERSION;
    fHost.host_data = &callbacks;
    fHost.name = "kelvane-test-host";
    fHost.vendor = "kelvane";
    fHost.url = "";
    fHost.version = "1";
    fHost.get_extension = hostGetExtension;
    fHost.request_restart = requestRestart;
    fHost.request_process = requestProcess;
    fHost.request_callback = requestCallback;

    if (module.factory == nullptr)
        return;
    plugin = module.factory->create_plugin(module.factory, &fHost, pluginId);
    if (plugin == nullptr)
        return;
    if (!plugin->init(plugin)) {
        plugin->destroy(plugin);
        plugin = nullptr;
        return;
    }
    params = static_cast<const clap_plugin_params_t*>(plugin->get_extension(plugin, CLAP_EXT_PARAMS));
    state = static_cast<const clap_plugin_state_t*>(plugin->get_extension(plugin, CLAP_EXT_STATE));
    audioPorts = static_cast<const clap_plugin_audio_ports_t*>(plugin->get_extension(plugin, CLAP_EXT_AUDIO_PORTS));
    gui = static_cast<const clap_plugin_gui_t*>(plugin->get_extension(plugin, CLAP_EXT_GUI));
    timer = static_cast<const clap_plugin_timer_support_t*>(plugin->get_extension(plugin, CLAP_EXT_TIMER_SUPPORT));
}

ClapPlugin::~ClapPlugin()
{
    if (plugin == nullptr)
        return;
    deactivate();
    plugin->destroy(plugin);
}

bool ClapPlugin::activate(double sampleRate, uint32_t maxFrames)
{
    deactivate();
    fActive = plugin->activate(plugin, sampleRate, 1, maxFrames);
    if (fActive)
        fProcessing = plugin->start_processing(plugin);
    return fActive;
}

void ClapPlugin::deactivate()
{
    if (fProcessing)
        plugin->stop_processing(plugin);
    fProcessing = false;
    if (fActive)
        plugin->deactivate(plugin);
    fActive = false;
}

clap_process_status ClapPlugin::process(const float* inLeft, const float* inRight, float* outLeft, float* outRight,
                                        uint32_t frames, const std::vector<ClapEvent>& events)
{
    float* inputs[2] = {const_cast<float*>(inLeft), const_cast<float*>(inRight)};
    float* outputs[2] = {outLeft, outRight};
    clap_audio_buffer_t in{};
    in.data32 = inputs;
    in.channel_count = 2;
    clap_audio_buffer_t out{};
    out.data32 = outputs;
    out.channel_count = 2;

    EventList inEvents{{nullptr, EventList::size, EventList::get}, &events};
    inEvents.list.ctx = &inEvents;
    OutputList outEvents{{nullptr, OutputList::tryPush}, this};
    outEvents.list.ctx = &outEvents;

    clap_process_t process{};
    process.steady_time = -1;
    process.frames_count = frames;
    process.transport = nullptr;
    process.audio_inputs = &in;
    process.audio_outputs = &out;
    process.audio_inputs_count = 1;
    process.audio_outputs_count = 1;
    process.in_events = &inEvents.list;
    process.out_events = &outEvents.list;
    return plugin->process(plugin, &process);
}

double ClapPlugin::value(uint32_t id) const
{
    double v = 0.0;
    params->get_value(plugin, id, &v);
    return v;
}

bool ClapPlugin::info(uint32_t index, clap_param_info_t& out) const
{
    std::memset(&out, 0, sizeof(out));
    return params->get_info(plugin, index, &out);
}

bool ClapPlugin::save(std::string& chunk, size_t maxPerWrite) const
{
    OutputStream out{{nullptr, OutputStream::write}, std::string(), maxPerWrite};
    out.stream.ctx = &out;
    const bool ok = state->save(plugin, &out.stream);
    chunk = out.bytes;
    return ok;
}

bool ClapPlugin::load(const std::string& chunk, size_t maxPerRead) const
{
    InputStream in{{nullptr, InputStream::read}, &chunk, 0, maxPerRead};
    in.stream.ctx = &in;
    return state->load(plugin, &in.stream);
}

} // namespace testhost
