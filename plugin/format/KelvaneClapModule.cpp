// The CLAP module: the framework's CLAP wrapper, compiled from the installed framework sources,
// with the module entry, the factory, the state extension, the parameter extension and the
// events wrapped where hosts need more than the wrapper does. Every replaced function carries a
// line saying who needs it, the DPF change upstream that fixes it (if any: "none" means none up
// to DPF main of 2025-09, d47aaadf) and when it can go; cmake/CheckDpfVersion.cmake names the DPF
// versions this was tested with and says when an installed DPF already has one of those changes.
//  - parameters keep the CLAP ids of their rows wherever they cross between host and framework;
//  - only our plug-in id creates a plug-in;
//  - saving writes the whole chunk even when a host stream takes it in parts;
//  - loading works for chunks delivered in pieces of any size, fails for chunks that are cut
//    short or out of order (after applying what came before), refuses bytes that are no saved
//    state at all (changing nothing), and reads numbers with a full stop whatever the locale;
//  - events of other namespaces, and parameter events for ids that name no input parameter,
//    never reach the wrapper, which would index its arrays with them;
//  - the editor's size asked before its window exists is the size it will open at, scale
//    factor included;
//  - processing runs with flush-to-zero and denormals-are-zero, the host's flags restored after.

#include "DistrhoPluginInfo.h"
#include "src/DistrhoDefines.h"

// Only our own entry record is exported; the framework's is renamed and kept internal.
#undef DISTRHO_PLUGIN_EXPORT
#define DISTRHO_PLUGIN_EXPORT extern "C"
#define CLAP_EXPORT
#define clap_entry kelvane_framework_clap_entry
#include "DistrhoPluginMain.cpp"
#undef clap_entry
#undef CLAP_EXPORT

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "dsp/DenormalGuard.hpp"
#include "extra/ScopedSafeLocale.hpp"
#include "parameters/ParameterTable.hpp"
#include "format/StateChunk.hpp"
#include "ui/EditorScale.hpp"

namespace {

namespace dpf = DISTRHO_NAMESPACE;
using kelvane::kInputParameterCount;
using kelvane::kParameterCount;

// ---------------------------------------------------------------------------------------------
// Events. Hosts know every parameter by the CLAP id of its row; the framework by its index, which
// a parameter added later would move. Ids are translated wherever they pass between the two.

// The input parameter a host's value event sets, or kParameterCount when it sets none.
uint32_t parameterOfEvent(const clap_event_header_t* event)
{
    if (event == nullptr || event->space_id != CLAP_CORE_EVENT_SPACE_ID)
        return kParameterCount;
    if (event->type != CLAP_EVENT_PARAM_VALUE || event->size != sizeof(clap_event_param_value_t))
        return kParameterCount;
    const uint32_t index = kelvane::parameterOfClapId(reinterpret_cast<const clap_event_param_value_t*>(event)->param_id);
    // Output parameters are read-only: only the inputs may be set by a host.
    return index < kInputParameterCount ? index : kParameterCount;
}

bool acceptEvent(const clap_event_header_t* event)
{
    return parameterOfEvent(event) < kParameterCount;
}

// A view of the host's input events holding only the accepted ones, each handed on with the
// framework's index as its id (in a copy: the framework reads one event at a time). Lives on the
// caller's stack; sequential access (how the wrapper reads) costs one step per event.
// Needs: clap-validator's param-set-wrong-namespace, hosts setting a meter or an id that names no
// parameter (the framework indexes its arrays with it), every host's saved automation (ids).
// Upstream: 07436d43 (2023-09) filters namespaces; none for ids. Delete when the framework checks
// ids and lets a parameter carry its own CLAP id (with TranslatedOutput below).
struct FilteredEvents {
    clap_input_events_t view;
    const clap_input_events_t* source;
    uint32_t sourceCount;
    uint32_t acceptedCount;
    uint32_t cursorAccepted; // index among accepted events of the event at cursorSource
    uint32_t cursorSource;
    clap_event_param_value_t translated;

    explicit FilteredEvents(const clap_input_events_t* events)
        : view{this, size, get},
          source(events),
          sourceCount(events != nullptr ? events->size(events) : 0),
          acceptedCount(0),
          cursorAccepted(0),
          cursorSource(0),
          translated()
    {
        for (uint32_t i = 0; i < sourceCount; ++i)
            if (acceptEvent(source->get(source, i)))
                ++acceptedCount;
    }

    static uint32_t CLAP_ABI size(const clap_input_events_t* list)
    {
        return static_cast<const FilteredEvents*>(list->ctx)->acceptedCount;
    }

    static const clap_event_header_t* CLAP_ABI get(const clap_input_events_t* list, uint32_t index)
    {
        FilteredEvents* self = static_cast<FilteredEvents*>(list->ctx);
        if (index >= self->acceptedCount)
            return nullptr;
        if (index < self->cursorAccepted) {
            self->cursorAccepted = 0;
            self->cursorSource = 0;
        }
        for (uint32_t i = self->cursorSource; i < self->sourceCount; ++i) {
            const clap_event_header_t* event = self->source->get(self->source, i);
            const uint32_t parameter = parameterOfEvent(event);
            if (parameter >= kParameterCount)
                continue;
            if (self->cursorAccepted == index) {
                self->cursorSource = i;
                self->translated = *reinterpret_cast<const clap_event_param_value_t*>(event);
                self->translated.param_id = parameter;
                return &self->translated.header;
            }
            ++self->cursorAccepted;
        }
        return nullptr;
    }
};

// The host's output events as the framework sees them: parameter values and gestures (the meters,
// the editor's edits) reach the host under the rows' ids. Lives on the caller's stack.
// Needs: hosts recording the editor's edits and showing the meters by id. Upstream: none. Delete
// with FilteredEvents.
struct TranslatedOutput {
    clap_output_events_t view;
    const clap_output_events_t* host;

    explicit TranslatedOutput(const clap_output_events_t* events) : view{this, tryPush}, host(events) {}

    const clap_output_events_t* events() const { return host != nullptr ? &view : nullptr; }

    static bool CLAP_ABI tryPush(const clap_output_events_t* list, const clap_event_header_t* event)
    {
        const clap_output_events_t* host = static_cast<const TranslatedOutput*>(list->ctx)->host;
        const bool value = event->type == CLAP_EVENT_PARAM_VALUE && event->size == sizeof(clap_event_param_value_t);
        const bool gesture = (event->type == CLAP_EVENT_PARAM_GESTURE_BEGIN || event->type == CLAP_EVENT_PARAM_GESTURE_END) &&
                             event->size == sizeof(clap_event_param_gesture_t);
        if (event->space_id != CLAP_CORE_EVENT_SPACE_ID || !(value || gesture))
            return host->try_push(host, event);
        union {
            clap_event_param_value_t value;
            clap_event_param_gesture_t gesture;
        } copy;
        std::memcpy(&copy, event, event->size);
        clap_id& id = value ? copy.value.param_id : copy.gesture.param_id;
        if (id < kParameterCount)
            id = kelvane::kParameterTable[id].clapId;
        return host->try_push(host, &copy.value.header);
    }
};

// Exactly one stereo input and one stereo output port, as we declare them; the framework asserts
// (printing from the audio thread) on any other layout.
bool stereoPorts(const clap_audio_buffer_t* buffers, uint32_t count)
{
    return count == 1 && buffers != nullptr && buffers[0].channel_count == 2 && buffers[0].data32 != nullptr &&
           buffers[0].data32[0] != nullptr && buffers[0].data32[1] != nullptr;
}

// Hosts send gesture, transport and note events, other namespaces and meter ids; the framework
// asserts on some and indexes its arrays with others.
// Needs: clap-validator's transport-fuzz and param-set-wrong-namespace, hosts sending gesture
// events or other port layouts (the framework prints an assertion on the audio thread). Upstream:
// 07436d43 (namespaces only). Delete when the framework ignores what it does not handle without
// printing (the id translation and the denormal guard then stay, smaller).
clap_process_status CLAP_ABI process(const clap_plugin_t* plugin, const clap_process_t* process)
{
    if (process == nullptr)
        return CLAP_PROCESS_ERROR;
    if (process->frames_count > 0 && (!stereoPorts(process->audio_inputs, process->audio_inputs_count) ||
                                      !stereoPorts(process->audio_outputs, process->audio_outputs_count)))
        return CLAP_PROCESS_ERROR;
    // The host's flags come back when this returns.
    const kelvane::ScopedFlushDenormals flushDenormals;
    FilteredEvents events(process->in_events);
    TranslatedOutput output(process->out_events);
    clap_process_t filtered = *process;
    filtered.in_events = &events.view;
    filtered.out_events = output.events();
    return dpf::clap_plugin_process(plugin, &filtered);
}

// The framework asserts on a largest block below two frames, which hosts testing varying block
// sizes ask for; the plug-in itself works with any block length.
// Needs: clap-validator's process-varying-block-sizes and process-random-block-sizes. Upstream:
// none (DistrhoPluginInternal.hpp still asserts). Delete when the framework accepts one frame.
bool CLAP_ABI activate(const clap_plugin_t* plugin, double sampleRate, uint32_t minFrames, uint32_t maxFrames)
{
    return dpf::clap_plugin_activate(plugin, sampleRate, minFrames, std::max<uint32_t>(maxFrames, 2));
}

// ---------------------------------------------------------------------------------------------
// Parameters

// Parameters are listed in index order, each with its row's id; the cookie stays null, as the
// framework leaves it. Hosts and validators also ask about ids past the last parameter, which the
// framework uses to index its arrays unchecked.
// Needs: every host's saved projects (ids); clap-validator's param tests. Upstream: none. Delete
// (with the three below) when the framework checks ids and lets a parameter carry its own CLAP id.
bool CLAP_ABI paramsGetInfo(const clap_plugin_t* plugin, uint32_t index, clap_param_info_t* info)
{
    if (index >= kParameterCount || !dpf::clap_plugin_params_get_info(plugin, index, info))
        return false;
    info->id = kelvane::kParameterTable[index].clapId;
    return true;
}

bool CLAP_ABI paramsGetValue(const clap_plugin_t* plugin, clap_id id, double* value)
{
    const uint32_t index = kelvane::parameterOfClapId(id);
    return index < kParameterCount && dpf::clap_plugin_params_get_value(plugin, index, value);
}

bool CLAP_ABI paramsValueToText(const clap_plugin_t* plugin, clap_id id, double value, char* display, uint32_t size)
{
    const uint32_t index = kelvane::parameterOfClapId(id);
    return index < kParameterCount && dpf::clap_plugin_params_value_to_text(plugin, index, value, display, size);
}

// Hosts running in a comma locale: the framework parses with the process locale.
// Needs: hosts in a decimal-comma locale. Upstream: 7f453003 then c24763e9 (2023-09) took the locale
// guard back out of the parameter texts, so none. Delete with paramsGetInfo.
bool CLAP_ABI paramsTextToValue(const clap_plugin_t* plugin, clap_id id, const char* display, double* value)
{
    const uint32_t index = kelvane::parameterOfClapId(id);
    if (index >= kParameterCount || display == nullptr)
        return false;
    const dpf::ScopedSafeLocale cLocale;
    return dpf::clap_plugin_params_text_to_value(plugin, index, display, value);
}

// Hosts flush parameters while stopped with events of any kind; the same filter as in process.
// Needs: clap-validator's param tests, hosts flushing while stopped. Goes with FilteredEvents.
void CLAP_ABI paramsFlush(const clap_plugin_t* plugin, const clap_input_events_t* in, const clap_output_events_t* out)
{
    FilteredEvents events(in);
    TranslatedOutput output(out);
    dpf::clap_plugin_params_flush(plugin, &events.view, output.events());
}

const clap_plugin_params_t kParams = {
    dpf::clap_plugin_params_count, paramsGetInfo, paramsGetValue, paramsValueToText, paramsTextToValue, paramsFlush,
};

// ---------------------------------------------------------------------------------------------
// State

struct MemoryOutput {
    clap_ostream_t stream;
    std::string bytes;

    MemoryOutput() : stream{this, write} {}

    static int64_t CLAP_ABI write(const clap_ostream_t* s, const void* buffer, uint64_t size)
    {
        MemoryOutput* self = static_cast<MemoryOutput*>(s->ctx);
        self->bytes.append(static_cast<const char*>(buffer), static_cast<size_t>(size));
        return static_cast<int64_t>(size);
    }
};

struct MemoryInput {
    clap_istream_t stream;
    const std::string& bytes;
    size_t position;

    explicit MemoryInput(const std::string& source) : stream{this, read}, bytes(source), position(0) {}

    static int64_t CLAP_ABI read(const clap_istream_t* s, void* buffer, uint64_t size)
    {
        MemoryInput* self = static_cast<MemoryInput*>(s->ctx);
        const size_t count = std::min<size_t>(static_cast<size_t>(size), self->bytes.size() - self->position);
        std::memcpy(buffer, self->bytes.data() + self->position, count);
        self->position += count;
        return static_cast<int64_t>(count);
    }
};

// Host streams may take a write in part; the framework rewrites from the start of its buffer.
// Needs: clap-validator's state-reproducibility-buffered. Upstream: 07436d43 (2023-09). Delete
// when dpf-source has it.
bool CLAP_ABI stateSave(const clap_plugin_t* plugin, const clap_ostream_t* stream)
{
    MemoryOutput chunk;
    if (!dpf::clap_plugin_state_save(plugin, &chunk.stream))
        return false;
    return kelvane::sendStateChunk(chunk.bytes, [stream](const char* data, size_t size) -> long long {
        return stream->write(stream, data, size);
    });
}

// Hosts hand chunks over in small pieces, damaged or no state at all, and under any locale; the
// framework fails on small pieces and parses with the process locale.
// Needs: clap-validator's state-reproducibility-buffered, state-invalid-empty and
// state-invalid-random, hosts in a decimal-comma locale. Upstream: 07436d43 (empty) and 7f453003
// (locale, 2023-09); none for small pieces or random bytes. Delete when the framework reads any
// piece size and refuses bytes that are no saved state.
bool CLAP_ABI stateLoad(const clap_plugin_t* plugin, const clap_istream_t* stream)
{
    // A read error ends the chunk like the end of the stream: what came before is applied, then the load fails.
    const std::string received = kelvane::receiveStateChunk([stream](char* buffer, size_t capacity) -> long long {
        return stream->read(stream, buffer, capacity);
    });

    const kelvane::CheckedChunk checked = kelvane::checkStateChunk(received);
    if (!checked.isState)
        return false; // not a saved state: nothing is applied
    MemoryInput input(checked.applicable);
    bool applied;
    {
        const dpf::ScopedSafeLocale cLocale;
        applied = dpf::clap_plugin_state_load(plugin, &input.stream);
    }
    return applied && checked.complete;
}

const clap_plugin_state_t kState = {stateSave, stateLoad};

// ---------------------------------------------------------------------------------------------
// Editor size

// Hosts ask for the editor's size before it has a window, to size the window they embed it in;
// the framework then answers 960 x 700 whatever scale factor the host set. The editor opens at
// 960 x 700 x scale, so that is the answer until the window exists. What the host told each
// editor is kept here; every call is on the host's main thread, the lock is for safety alone.
// Needs: hosts that size their window from get_size before set_parent, on scaled displays (our
// window tests at 1, 1.5 and 2). Upstream: none. Delete (with the gui functions below) when the
// framework answers the scaled opening size before the window exists.
struct EditorRecord {
    double hostScale = 0.0;
    bool windowExists = false;
};
std::mutex gEditorLock;
std::map<const clap_plugin_t*, EditorRecord> gEditors;

void updateEditor(const clap_plugin_t* plugin, const std::function<void(EditorRecord&)>& change)
{
    const std::lock_guard<std::mutex> lock(gEditorLock);
    const auto found = gEditors.find(plugin);
    if (found != gEditors.end())
        change(found->second);
}

bool CLAP_ABI guiCreate(const clap_plugin_t* plugin, const char* api, bool isFloating)
{
    if (!dpf::clap_plugin_gui.create(plugin, api, isFloating))
        return false;
    const std::lock_guard<std::mutex> lock(gEditorLock);
    gEditors[plugin] = EditorRecord{};
    return true;
}

void CLAP_ABI guiDestroy(const clap_plugin_t* plugin)
{
    dpf::clap_plugin_gui.destroy(plugin);
    const std::lock_guard<std::mutex> lock(gEditorLock);
    gEditors.erase(plugin);
}

bool CLAP_ABI guiSetScale(const clap_plugin_t* plugin, double scale)
{
    if (!dpf::clap_plugin_gui.set_scale(plugin, scale))
        return false;
    updateEditor(plugin, [scale](EditorRecord& r) { r.hostScale = scale; });
    return true;
}

bool CLAP_ABI guiGetSize(const clap_plugin_t* plugin, uint32_t* width, uint32_t* height)
{
    if (!dpf::clap_plugin_gui.get_size(plugin, width, height))
        return false;
    updateEditor(plugin, [width, height](EditorRecord& r) {
        if (r.windowExists)
            return;
        const kelvane::EditorPixels size = kelvane::scaledPixels(kelvane::kOpeningPixels, kelvane::scaleBeforeWindow(r.hostScale));
        *width = size.width;
        *height = size.height;
    });
    return true;
}

bool CLAP_ABI guiSetParent(const clap_plugin_t* plugin, const clap_window_t* window)
{
    if (!dpf::clap_plugin_gui.set_parent(plugin, window))
        return false;
    updateEditor(plugin, [](EditorRecord& r) { r.windowExists = true; });
    return true;
}

bool CLAP_ABI guiShow(const clap_plugin_t* plugin)
{
    if (!dpf::clap_plugin_gui.show(plugin))
        return false;
    updateEditor(plugin, [](EditorRecord& r) { r.windowExists = true; }); // a floating window opens here
    return true;
}

const clap_plugin_gui_t kGui = {
    dpf::clap_plugin_gui.is_api_supported,
    dpf::clap_plugin_gui.get_preferred_api,
    guiCreate,
    guiDestroy,
    guiSetScale,
    guiGetSize,
    dpf::clap_plugin_gui.can_resize,
    dpf::clap_plugin_gui.get_resize_hints,
    dpf::clap_plugin_gui.adjust_size,
    dpf::clap_plugin_gui.set_size,
    guiSetParent,
    dpf::clap_plugin_gui.set_transient,
    dpf::clap_plugin_gui.suggest_title,
    guiShow,
    dpf::clap_plugin_gui.hide,
};

// ---------------------------------------------------------------------------------------------
// Plug-in, factory and entry

// Installs the extension wrappers above; goes with the last of them.
const void* CLAP_ABI getExtension(const clap_plugin_t* plugin, const char* id)
{
    if (id == nullptr)
        return nullptr;
    if (std::strcmp(id, CLAP_EXT_PARAMS) == 0)
        return &kParams;
    if (std::strcmp(id, CLAP_EXT_STATE) == 0)
        return &kState;
    if (std::strcmp(id, CLAP_EXT_GUI) == 0)
        return &kGui;
    return dpf::clap_plugin_get_extension(plugin, id);
}

// Hosts may ask for any id; the framework creates its plug-in whatever the id.
// Needs: clap-validator's create-id-with-trailing-garbage. Upstream: 07436d43 (2023-09); it also
// installs the wrappers above. Delete the id check when dpf-source has it.
const clap_plugin_t* CLAP_ABI createPlugin(const clap_plugin_factory_t* factory, const clap_host_t* host,
                                           const char* pluginId)
{
    if (pluginId == nullptr || std::strcmp(pluginId, DISTRHO_PLUGIN_CLAP_ID) != 0)
        return nullptr;
    const clap_plugin_t* created = dpf::clap_create_plugin(factory, host, pluginId);
    if (created == nullptr)
        return nullptr;
    // The wrapper allocates the record itself, writable; only these two entries change.
    clap_plugin_t* plugin = const_cast<clap_plugin_t*>(created);
    plugin->activate = activate;
    plugin->process = process;
    plugin->get_extension = getExtension;
    return plugin;
}

const clap_plugin_factory_t kFactory = {
    dpf::clap_get_plugin_count,
    dpf::clap_get_plugin_descriptor,
    createPlugin,
};

// The entry record is ours so that its factory is; these two go with entryGetFactory.
bool CLAP_ABI entryInit(const char* path)
{
    return dpf::clap_plugin_entry_init(path);
}

void CLAP_ABI entryDeinit()
{
    dpf::clap_plugin_entry_deinit();
}

// Hosts ask for other factories (presets, ...); only the plug-in factory is ours. The framework
// answers those too, but compares a null id as text.
// Needs: clap-validator's query-nonexistent-factory (passes either way); a host passing null (none
// seen). Upstream: none. Delete when the framework checks for null.
const void* CLAP_ABI entryGetFactory(const char* factoryId)
{
    if (factoryId != nullptr && std::strcmp(factoryId, CLAP_PLUGIN_FACTORY_ID) == 0)
        return &kFactory;
    return nullptr;
}

} // namespace

#ifdef _WIN32
#define KELVANE_EXPORT __declspec(dllexport)
#else
#define KELVANE_EXPORT __attribute__((visibility("default")))
#endif

extern "C" KELVANE_EXPORT const clap_plugin_entry_t clap_entry = {
    CLAP_VERSION,
    entryInit,
    entryDeinit,
    entryGetFactory,
};
