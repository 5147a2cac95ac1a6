// The VST3 module: the framework's VST3 wrapper, compiled from the installed framework sources,
// with the module entry points, the factory and the component wrapped where hosts need more
// than the wrapper does. Every replaced function carries a line saying who needs it, the DPF
// change upstream that fixes it (if any: "none" means none up to DPF main of 2025-09, d47aaadf)
// and when it can go; cmake/CheckDpfVersion.cmake names the DPF versions this was tested with
// and says when an installed DPF already has one of those changes.
//  - parameters keep the VST3 ids of their rows wherever they cross between host and framework;
//  - class identifiers carry the maker's brand code in their last word, and the class
//    information reports the SDK version "VST 3.7.4";
//  - saving writes the whole chunk even when a host stream takes it in parts;
//  - loading works for chunks delivered in pieces of any size, fails for chunks that are cut
//    short or out of order (after applying what came before), refuses bytes that are no saved
//    state at all (changing nothing), and reads numbers with a full stop whatever the locale;
//  - the edit controller reports the instance's current values and program, also right after
//    a chunk was loaded;
//  - processing runs with flush-to-zero and denormals-are-zero, the host's flags restored after.

#include "DistrhoPluginInfo.h"
#include "src/DistrhoDefines.h"

// Only our own entry points are exported; the framework's are renamed and kept internal.
#undef DISTRHO_PLUGIN_EXPORT
#define DISTRHO_PLUGIN_EXPORT extern "C"
#define GetPluginFactory kelvane_framework_GetPluginFactory
#define ModuleEntry kelvane_framework_ModuleEntry
#define ModuleExit kelvane_framework_ModuleExit
#define InitDll kelvane_framework_InitDll
#define ExitDll kelvane_framework_ExitDll
#include "DistrhoPluginMain.cpp"
#undef GetPluginFactory
#undef ModuleEntry
#undef ModuleExit
#undef InitDll
#undef ExitDll

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/Kelvane.hpp"
#include "dsp/DenormalGuard.hpp"
#include "extra/ScopedSafeLocale.hpp"
#include "format/StateChunk.hpp"

namespace {

namespace dpf = DISTRHO_NAMESPACE;

constexpr uint32_t kBrandWord = d_cconst('O', 'r', 'l', 't');
constexpr const char* kSdkVersion = "VST 3.7.4";

// ---------------------------------------------------------------------------------------------
// Identity

// Hosts store the class id in their projects; the framework leaves the last word 0 instead of
// the maker's brand code.
// Needs: every host's saved projects (the released class id). Upstream: 684ed18e (2024-02,
// DISTRHO_PLUGIN_BRAND_ID). Delete when dpf-source has it and DistrhoPluginInfo.h defines the id Orlt.
void applyBrandWord()
{
    dpf::dpf_tuid_class[3] = kBrandWord;
    dpf::dpf_tuid_component[3] = kBrandWord;
    dpf::dpf_tuid_controller[3] = kBrandWord;
    dpf::dpf_tuid_processor[3] = kBrandWord;
    dpf::dpf_tuid_view[3] = kBrandWord;
}

// Hosts list the SDK version; the framework reports its own header set's name ("Travesty").
// Needs: Cubase's SDK version check. Upstream: 96b8ed4a (2024-03, "Fix VST3 compatibility with
// Cubase"; not in dpf-source 1.6 or 1.7). Delete when dpf-source has it.
v3_result V3_API getClassInfo2(void* self, int32_t index, v3_class_info_2* info)
{
    const v3_result result = dpf::dpf_factory::get_class_info_2(self, index, info);
    if (result == V3_OK)
        dpf::strncpy(info->sdk_version, kSdkVersion, ARRAY_SIZE(info->sdk_version));
    return result;
}

// Goes with getClassInfo2.
v3_result V3_API getClassInfoUtf16(void* self, int32_t index, v3_class_info_3* info)
{
    const v3_result result = dpf::dpf_factory::get_class_info_utf16(self, index, info);
    if (result == V3_OK)
        dpf::strncpy_utf16(info->sdk_version, kSdkVersion, ARRAY_SIZE(info->sdk_version));
    return result;
}

// ---------------------------------------------------------------------------------------------
// A byte stream in memory, handed to the wrapper's own state code.

struct MemoryStream : v3_funknown {
    v3_bstream stream;
    std::string bytes;
    size_t position;
    MemoryStream* self;

    MemoryStream() : position(0), self(this)
    {
        query_interface = queryInterface;
        ref = addRef;
        unref = release;
        stream.read = read;
        stream.write = write;
        stream.seek = seek;
        stream.tell = tell;
    }

    v3_bstream** asStream() { return reinterpret_cast<v3_bstream**>(&self); }

    static MemoryStream* from(void* object) { return *static_cast<MemoryStream**>(object); }

    static v3_result V3_API queryInterface(void* object, const v3_tuid iid, void** iface)
    {
        if (v3_tuid_match(iid, v3_funknown_iid) || v3_tuid_match(iid, v3_bstream_iid)) {
            *iface = object;
            return V3_OK;
        }
        *iface = nullptr;
        return V3_NO_INTERFACE;
    }

    // Lives on the caller's stack for the duration of one call.
    static uint32_t V3_API addRef(void*) { return 1; }
    static uint32_t V3_API release(void*) { return 1; }

    static v3_result V3_API read(void* object, void* buffer, int32_t size, int32_t* done)
    {
        MemoryStream* s = from(object);
        const size_t count = std::min<size_t>(size > 0 ? static_cast<size_t>(size) : 0, s->bytes.size() - s->position);
        std::memcpy(buffer, s->bytes.data() + s->position, count);
        s->position += count;
        if (done != nullptr)
            *done = static_cast<int32_t>(count);
        return V3_OK;
    }

    static v3_result V3_API write(void* object, void* buffer, int32_t size, int32_t* done)
    {
        MemoryStream* s = from(object);
        if (size > 0)
            s->bytes.append(static_cast<const char*>(buffer), static_cast<size_t>(size));
        if (done != nullptr)
            *done = size > 0 ? size : 0;
        return V3_OK;
    }

    static v3_result V3_API seek(void* object, int64_t pos, int32_t mode, int64_t* result)
    {
        MemoryStream* s = from(object);
        int64_t base = 0;
        if (mode == V3_SEEK_CUR)
            base = static_cast<int64_t>(s->position);
        else if (mode == V3_SEEK_END)
            base = static_cast<int64_t>(s->bytes.size());
        const int64_t target = std::min<int64_t>(std::max<int64_t>(base + pos, 0), static_cast<int64_t>(s->bytes.size()));
        s->position = static_cast<size_t>(target);
        if (result != nullptr)
            *result = target;
        return V3_OK;
    }

    static v3_result V3_API tell(void* object, int64_t* pos)
    {
        if (pos != nullptr)
            *pos = static_cast<int64_t>(from(object)->position);
        return V3_OK;
    }
};

// ---------------------------------------------------------------------------------------------
// Component state

// Host streams may take a write in part; the framework rewrites from the start of its buffer.
// Needs: hosts whose streams take part of a write (our test host's; any IBStream may). Upstream:
// 07436d43 (2023-09). Delete when dpf-source has it.
v3_result V3_API componentGetState(void* self, v3_bstream** stream)
{
    dpf::dpf_component* const component = *static_cast<dpf::dpf_component**>(self);
    dpf::PluginVst3* const vst3 = component->vst3;
    if (vst3 == nullptr)
        return V3_NOT_INITIALIZED;
    if (stream == nullptr)
        return V3_INVALID_ARG;

    MemoryStream chunk;
    const v3_result result = vst3->getState(chunk.asStream());
    if (result != V3_OK)
        return result;

    v3_result hostResult = V3_OK;
    const bool sent = kelvane::sendStateChunk(chunk.bytes, [&](const char* data, size_t size) -> long long {
        int32_t written = 0;
        const int32_t ask = static_cast<int32_t>(std::min<size_t>(size, 0x7fffffff));
        hostResult = v3_cpp_obj(stream)->write(stream, const_cast<char*>(data), ask, &written);
        return hostResult == V3_OK ? written : 0;
    });
    if (!sent)
        return hostResult != V3_OK ? hostResult : V3_INTERNAL_ERR;
    return V3_OK;
}

// Hosts hand chunks over in pieces of any size, damaged or no state at all, and under any locale;
// the framework parses what it gets with the process locale and reports success regardless.
// Needs: hosts running in a decimal-comma locale, hosts reading projects in small pieces, damaged
// projects (our state fuzzer). Upstream: 50a55c6e (2023-09, locale) and 07436d43 (empty state);
// none for damaged or foreign bytes. Delete when the framework refuses bytes that are no saved state.
v3_result V3_API componentSetState(void* self, v3_bstream** stream)
{
    dpf::dpf_component* const component = *static_cast<dpf::dpf_component**>(self);
    dpf::PluginVst3* const vst3 = component->vst3;
    if (vst3 == nullptr)
        return V3_NOT_INITIALIZED;
    if (stream == nullptr)
        return V3_INVALID_ARG;

    // A read error ends the chunk like the end of the stream: what came before is applied, then the load fails.
    const std::string received = kelvane::receiveStateChunk([stream](char* buffer, size_t capacity) -> long long {
        int32_t count = 0;
        const v3_result res = v3_cpp_obj(stream)->read(stream, buffer, static_cast<int32_t>(capacity), &count);
        return res == V3_OK ? count : 0;
    });

    const kelvane::CheckedChunk checked = kelvane::checkStateChunk(received);
    if (!checked.isState)
        return V3_INVALID_ARG; // not a saved state: nothing is applied
    MemoryStream input;
    input.bytes = checked.applicable;
    v3_result applied;
    {
        const dpf::ScopedSafeLocale cLocale;
        applied = vst3->setState(input.asStream());
    }
    if (applied != V3_OK)
        return applied;
    return checked.complete ? V3_OK : V3_INTERNAL_ERR;
}

// ---------------------------------------------------------------------------------------------
// Parameter values. The component is its own controller, so every value lives in the instance:
// the controller reads it there and writes it there, and the normalised form is worked out in
// double precision so that defaults and program values survive a host's round trip exactly.

// VST3 id 0 is the framework's program parameter. Hosts know every other parameter by the VST3 id
// of its row; the framework by its position (index + offset), which a parameter added later would
// move. The ids are translated wherever they pass between host and framework.
constexpr v3_param_id kProgramParameterId = dpf::kVst3InternalParameterProgram;
constexpr v3_param_id kFirstParameterId = dpf::kVst3InternalParameterCount;

dpf::Kelvane* instanceOf(dpf::PluginVst3* vst3)
{
    return static_cast<dpf::Kelvane*>(static_cast<dpf::Plugin*>(vst3->getInstancePointer()));
}

// The parameter index of a host's VST3 id, or kParameterCount for an id that names none.
uint32_t parameterIndexOf(v3_param_id id)
{
    return kelvane::parameterOfVst3Id(id);
}

// A host's id as the framework knows it; ids that name no parameter (the program's) stay.
v3_param_id frameworkIdOf(v3_param_id hostId)
{
    const uint32_t index = parameterIndexOf(hostId);
    return index < kelvane::kParameterCount ? kFirstParameterId + index : hostId;
}

// The framework's id as the host knows it.
v3_param_id hostIdOf(v3_param_id frameworkId)
{
    const bool parameter = frameworkId >= kFirstParameterId && frameworkId - kFirstParameterId < kelvane::kParameterCount;
    return parameter ? kelvane::kParameterTable[frameworkId - kFirstParameterId].vst3Id : frameworkId;
}

// A host value for an input parameter, as a host-side edit: limited and rounded by the instance.
void applyHostValue(dpf::Kelvane& instance, v3_param_id id, double normalised)
{
    const uint32_t index = parameterIndexOf(id);
    if (index < kelvane::kInputParameterCount && !std::isnan(normalised))
        instance.setParameterValue(index, kelvane::plainFromNormalised(index, normalised));
}

dpf::PluginVst3* controllerVst3(void* self)
{
    return (*static_cast<dpf::dpf_edit_controller**>(self))->vst3;
}

// Hosts read values back after a chunk was loaded; the framework's cache of them is stale then.
// Needs: hosts reading values after a project load, Steinberg's validator's bypass persistence
// check. Upstream: none. Delete when the framework's controller reads the instance's values.
double V3_API controllerGetParameterNormalised(void* self, v3_param_id id)
{
    dpf::PluginVst3* const vst3 = controllerVst3(self);
    if (vst3 == nullptr)
        return 0.0;
    const dpf::Kelvane* const instance = instanceOf(vst3);
    if (id == kProgramParameterId) {
        const double program = instance->currentProgram();
        return std::min(program / (kelvane::kProgramCount - 1), 1.0);
    }
    const uint32_t index = parameterIndexOf(id);
    if (index >= kelvane::kParameterCount)
        return 0.0;
    return kelvane::normalisedFromPlain(index, instance->readParameter(index));
}

// The framework leaves ordinary parameters untouched here when the component is its own
// controller, yet answers OK; hosts and validators read the value back at once.
// Needs: Steinberg's validator (a value set reads back), hosts setting values through the
// controller. Upstream: none. Delete when the framework applies values with one object for both.
v3_result V3_API controllerSetParameterNormalised(void* self, v3_param_id id, double normalised)
{
    dpf::PluginVst3* const vst3 = controllerVst3(self);
    if (vst3 == nullptr)
        return V3_NOT_INITIALIZED;
    if (!(normalised >= 0.0 && normalised <= 1.0))
        return V3_INVALID_ARG;
    if (id == kProgramParameterId)
        return dpf::dpf_edit_controller::set_parameter_normalised(self, id, normalised);
    if (parameterIndexOf(id) >= kelvane::kInputParameterCount)
        return V3_INVALID_ARG; // the meters are read-only
    applyHostValue(*instanceOf(vst3), id, normalised);
    return V3_OK;
}

// The framework converts in single precision: an output default of 0 dB came back as 3.6e-7 dB.
// Needs: hosts that store normalised values and send them back (every VST3 host), with the ids of
// the rows. Upstream: none. Delete when the framework converts in double and keeps custom ids.
double V3_API controllerNormalisedToPlain(void* self, v3_param_id id, double normalised)
{
    const uint32_t index = parameterIndexOf(id);
    if (index >= kelvane::kParameterCount || std::isnan(normalised))
        return dpf::dpf_edit_controller::normalised_parameter_to_plain(self, id, std::min(std::max(normalised, 0.0), 1.0));
    return kelvane::plainFromNormalised(index, normalised);
}

// Goes with controllerNormalisedToPlain.
double V3_API controllerPlainToNormalised(void* self, v3_param_id id, double plain)
{
    const uint32_t index = parameterIndexOf(id);
    if (index >= kelvane::kParameterCount || std::isnan(plain))
        return dpf::dpf_edit_controller::plain_parameter_to_normalised(self, id, plain);
    return kelvane::normalisedFromPlain(index, static_cast<float>(plain));
}

// The defaults hosts store and send back, in the exact normalised form, and the row's own id.
// Parameters are listed in the framework's order: the program, then index order.
// Needs: every host's saved projects (ids) and defaults. Upstream: none (ids are positions in DPF).
// Delete when the framework lets a parameter carry its own VST3 id and converts in double.
v3_result V3_API controllerGetParameterInfo(void* self, int32_t index, v3_param_info* info)
{
    const v3_result result = dpf::dpf_edit_controller::get_parameter_info(self, index, info);
    const bool parameter = index >= 0 && static_cast<v3_param_id>(index) >= kFirstParameterId &&
                           static_cast<v3_param_id>(index) - kFirstParameterId < kelvane::kParameterCount;
    if (result == V3_OK && parameter) {
        const uint32_t p = static_cast<uint32_t>(index) - kFirstParameterId;
        info->param_id = kelvane::kParameterTable[p].vst3Id;
        info->default_normalised_value = kelvane::normalisedFromPlain(p, kelvane::kParameterTable[p].defaultValue);
    }
    return result;
}

// Needs: hosts showing a parameter's value text by its id. Upstream: none. Delete when the
// framework lets a parameter carry its own VST3 id.
v3_result V3_API controllerGetParameterStringForValue(void* self, v3_param_id id, double normalised, v3_str_128 output)
{
    return dpf::dpf_edit_controller::get_parameter_string_for_value(self, frameworkIdOf(id), normalised, output);
}

// Goes with controllerGetParameterStringForValue.
v3_result V3_API controllerGetParameterValueForString(void* self, v3_param_id id, int16_t* input, double* output)
{
    return dpf::dpf_edit_controller::get_parameter_value_for_string(self, frameworkIdOf(id), input, output);
}

// The host's component handler as the framework sees it: the edits the editor makes reach the
// host under the rows' ids. One per controller, kept until the host replaces or drops its handler
// or terminates the controller.
// Needs: hosts recording the editor's edits as automation by id. Upstream: none. Delete when the
// framework lets a parameter carry its own VST3 id (with controllerSetComponentHandler and
// controllerTerminate below).
struct HandlerWithIds : v3_funknown {
    v3_component_handler handler;
    HandlerWithIds* self;
    v3_component_handler** host;

    explicit HandlerWithIds(v3_component_handler** h) : self(this), host(h)
    {
        query_interface = queryInterface;
        ref = noReference;
        unref = noReference;
        handler.begin_edit = beginEdit;
        handler.perform_edit = performEdit;
        handler.end_edit = endEdit;
        handler.restart_component = restartComponent;
    }

    v3_component_handler** object() { return reinterpret_cast<v3_component_handler**>(&self); }
    static v3_component_handler** hostOf(void* object) { return (*static_cast<HandlerWithIds**>(object))->host; }

    static v3_result V3_API queryInterface(void* object, const v3_tuid iid, void** iface)
    {
        if (v3_tuid_match(iid, v3_funknown_iid) || v3_tuid_match(iid, v3_component_handler_iid)) {
            *iface = object;
            return V3_OK;
        }
        v3_component_handler** const h = hostOf(object);
        return static_cast<v3_funknown*>(static_cast<void*>(*h))->query_interface(h, iid, iface);
    }
    static uint32_t V3_API noReference(void*) { return 1; }
    static v3_result V3_API beginEdit(void* object, v3_param_id id)
    {
        v3_component_handler** const h = hostOf(object);
        return v3_cpp_obj(h)->begin_edit(h, hostIdOf(id));
    }
    static v3_result V3_API performEdit(void* object, v3_param_id id, double normalised)
    {
        v3_component_handler** const h = hostOf(object);
        return v3_cpp_obj(h)->perform_edit(h, hostIdOf(id), normalised);
    }
    static v3_result V3_API endEdit(void* object, v3_param_id id)
    {
        v3_component_handler** const h = hostOf(object);
        return v3_cpp_obj(h)->end_edit(h, hostIdOf(id));
    }
    static v3_result V3_API restartComponent(void* object, int32_t flags)
    {
        v3_component_handler** const h = hostOf(object);
        return v3_cpp_obj(h)->restart_component(h, flags);
    }
};

std::mutex gHandlerLock;
std::map<void*, std::unique_ptr<HandlerWithIds>> gHandlers;

v3_result V3_API controllerSetComponentHandler(void* self, v3_component_handler** handler)
{
    v3_component_handler** given = nullptr;
    std::unique_ptr<HandlerWithIds> old;
    {
        const std::lock_guard<std::mutex> lock(gHandlerLock);
        std::unique_ptr<HandlerWithIds>& entry = gHandlers[self];
        old = std::move(entry);
        if (handler != nullptr) {
            entry.reset(new HandlerWithIds(handler));
            given = entry->object();
        } else {
            gHandlers.erase(self);
        }
    }
    return dpf::dpf_edit_controller::set_component_handler(self, given);
}

v3_result V3_API controllerTerminate(void* self)
{
    const v3_result result = dpf::dpf_edit_controller::terminate(self);
    const std::lock_guard<std::mutex> lock(gHandlerLock);
    gHandlers.erase(self);
    return result;
}

void patchController(dpf::dpf_component* component)
{
    if (dpf::dpf_edit_controller* const controller = component->controller) {
        controller->ctrl.get_parameter_info = controllerGetParameterInfo;
        controller->ctrl.normalised_parameter_to_plain = controllerNormalisedToPlain;
        controller->ctrl.plain_parameter_to_normalised = controllerPlainToNormalised;
        controller->ctrl.get_parameter_normalised = controllerGetParameterNormalised;
        controller->ctrl.set_parameter_normalised = controllerSetParameterNormalised;
        controller->ctrl.get_parameter_string_for_value = controllerGetParameterStringForValue;
        controller->ctrl.get_parameter_value_for_string = controllerGetParameterValueForString;
        controller->ctrl.set_component_handler = controllerSetComponentHandler;
        controller->base.terminate = controllerTerminate;
    }
}

// ---------------------------------------------------------------------------------------------
// Processing. Audio thread: nothing here allocates, locks or prints.

// An output-parameter list that takes every point and keeps none: VST3 lets a host pass no list,
// and the framework asserts (printing from the audio thread) when it finds none. The meters are
// then simply not reported for that call.
// Needs: Steinberg's validator (no list in most of its process calls). Upstream: none (the
// assertion is still in DPF main). Delete when the framework accepts a call without a list.
struct DiscardedChanges {
    struct Queue : v3_funknown {
        v3_param_value_queue queue;
        Queue* self;
        Queue() : self(this)
        {
            query_interface = noInterface;
            ref = noReference;
            unref = noReference;
            queue.get_param_id = [](void*) -> v3_param_id { return 0; };
            queue.get_point_count = [](void*) -> int32_t { return 0; };
            queue.get_point = [](void*, int32_t, int32_t*, double*) -> v3_result { return V3_INVALID_ARG; };
            queue.add_point = [](void*, int32_t, double, int32_t* index) -> v3_result {
                if (index != nullptr)
                    *index = 0;
                return V3_OK;
            };
        }
    };
    struct List : v3_funknown {
        v3_param_changes changes;
        List* self;
        Queue* queue;
        explicit List(Queue* q) : self(this), queue(q)
        {
            query_interface = noInterface;
            ref = noReference;
            unref = noReference;
            changes.get_param_count = [](void*) -> int32_t { return 0; };
            changes.get_param_data = [](void*, int32_t) -> v3_param_value_queue** { return nullptr; };
            changes.add_param_data = [](void* s, v3_param_id*, int32_t* index) -> v3_param_value_queue** {
                if (index != nullptr)
                    *index = 0;
                return reinterpret_cast<v3_param_value_queue**>(&(*static_cast<List**>(s))->queue->self);
            };
        }
        v3_param_changes** object() { return reinterpret_cast<v3_param_changes**>(&self); }
    };

    Queue queue;
    List list{&queue};

    static v3_result V3_API noInterface(void*, const v3_tuid, void** iface)
    {
        *iface = nullptr;
        return V3_NO_INTERFACE;
    }
    static uint32_t V3_API noReference(void*) { return 1; }
};

// The host's output-parameter list as the framework sees it: the meters reach the host under the
// rows' ids. Lives on the caller's stack for one process call.
// Needs: hosts showing the meters by id. Upstream: none. Delete when the framework lets a
// parameter carry its own VST3 id.
struct ChangesWithIds : v3_funknown {
    v3_param_changes changes;
    ChangesWithIds* self;
    v3_param_changes** host;

    explicit ChangesWithIds(v3_param_changes** h) : self(this), host(h)
    {
        query_interface = DiscardedChanges::noInterface;
        ref = DiscardedChanges::noReference;
        unref = DiscardedChanges::noReference;
        changes.get_param_count = [](void* o) -> int32_t {
            v3_param_changes** const h = hostOf(o);
            return v3_cpp_obj(h)->get_param_count(h);
        };
        changes.get_param_data = [](void* o, int32_t index) -> v3_param_value_queue** {
            v3_param_changes** const h = hostOf(o);
            return v3_cpp_obj(h)->get_param_data(h, index);
        };
        changes.add_param_data = [](void* o, v3_param_id* id, int32_t* index) -> v3_param_value_queue** {
            v3_param_changes** const h = hostOf(o);
            v3_param_id hostId = id != nullptr ? hostIdOf(*id) : 0;
            return v3_cpp_obj(h)->add_param_data(h, id != nullptr ? &hostId : nullptr, index);
        };
    }

    v3_param_changes** object() { return reinterpret_cast<v3_param_changes**>(&self); }
    static v3_param_changes** hostOf(void* object) { return (*static_cast<ChangesWithIds**>(object))->host; }
};

// The host's input parameter changes, applied by us: a queue's last point at offset 0 before the
// block's audio (a host may send several there, the last being the value meant; the framework
// 1.6 takes the first) and its last point after it; in a call without audio (hosts flush changes
// that way while the transport is stopped) its last point at once, where the framework would drop
// it. Ids that name no input parameter are skipped instead of reaching the framework, which
// asserts on them.
enum class ChangesAt { BlockStart, BlockEnd, NoAudio };

// The index of the last point at offset 0, or -1 when there is none. Points come in increasing
// offset order, so those at offset 0 lead the queue.
int32_t lastPointAtBlockStart(v3_param_value_queue** queue, int32_t points)
{
    int32_t last = -1;
    for (int32_t point = 0; point < points; ++point) {
        int32_t offset = 0;
        double normalised = 0.0;
        if (v3_cpp_obj(queue)->get_point(queue, point, &offset, &normalised) != V3_OK || offset != 0)
            break;
        last = point;
    }
    return last;
}

void applyHostChanges(dpf::Kelvane& instance, v3_param_changes** changes, ChangesAt when)
{
    if (changes == nullptr)
        return;
    const int32_t count = v3_cpp_obj(changes)->get_param_count(changes);
    for (int32_t i = 0; i < count; ++i) {
        v3_param_value_queue** const queue = v3_cpp_obj(changes)->get_param_data(changes, i);
        if (queue == nullptr)
            continue;
        const v3_param_id id = v3_cpp_obj(queue)->get_param_id(queue);
        const int32_t points = v3_cpp_obj(queue)->get_point_count(queue);
        if (points <= 0 || parameterIndexOf(id) >= kelvane::kInputParameterCount)
            continue;
        const int32_t point = when == ChangesAt::BlockStart ? lastPointAtBlockStart(queue, points) : points - 1;
        if (point < 0)
            continue;
        int32_t offset = 0;
        double normalised = 0.0;
        if (v3_cpp_obj(queue)->get_point(queue, point, &offset, &normalised) != V3_OK)
            continue;
        const bool due = when == ChangesAt::NoAudio || (when == ChangesAt::BlockStart ? offset == 0 : offset != 0);
        if (due)
            applyHostValue(instance, id, normalised);
    }
}

// Needs: Steinberg's validator's bypass persistence check and hosts that flush while stopped
// (changes in calls of zero frames), hosts sending several points at offset 0, the validator's
// calls with more channels than two. Upstream: none. Delete when the framework reads changes in
// calls without audio and takes a queue's last point at offset 0 (the id translation and the
// denormal guard then move into smaller wrappers).
v3_result V3_API processorProcess(void* self, v3_process_data* data)
{
    dpf::PluginVst3* const vst3 = (*static_cast<dpf::dpf_audio_processor**>(self))->vst3;
    if (vst3 == nullptr)
        return V3_NOT_INITIALIZED;
    if (data == nullptr || data->symbolic_sample_size != V3_SAMPLE_32)
        return V3_INVALID_ARG;
    // The host's flags come back when this returns.
    const kelvane::ScopedFlushDenormals flushDenormals;
    dpf::Kelvane& instance = *instanceOf(vst3);
    const bool audio = data->nframes > 0;
    applyHostChanges(instance, data->input_params, audio ? ChangesAt::BlockStart : ChangesAt::NoAudio);

    v3_process_data forwarded = *data;
    forwarded.input_params = nullptr; // applied here
    DiscardedChanges discarded;
    ChangesWithIds translated(forwarded.output_params);
    forwarded.output_params = forwarded.output_params == nullptr ? discarded.list.object() : translated.object();
    // The framework asserts on a bus with more channels than the plug-in's two.
    v3_audio_bus_buffers inputs, outputs;
    if (forwarded.inputs != nullptr && forwarded.num_input_buses > 0) {
        inputs = *forwarded.inputs;
        inputs.num_channels = std::min(inputs.num_channels, 2);
        forwarded.inputs = &inputs;
    }
    if (forwarded.outputs != nullptr && forwarded.num_output_buses > 0) {
        outputs = *forwarded.outputs;
        outputs.num_channels = std::min(outputs.num_channels, 2);
        forwarded.outputs = &outputs;
    }
    const v3_result result = dpf::dpf_audio_processor::process(self, &forwarded);

    if (audio)
        applyHostChanges(instance, data->input_params, ChangesAt::BlockEnd);
    return result;
}

// The framework asserts on blocks below two frames (hosts that test varying block sizes ask for
// one) and sizes its scratch buffer from this value.
// Needs: Steinberg's validator's block-size tests. Upstream: none (DistrhoPluginInternal.hpp still
// asserts bufferSize >= 2). Delete when the framework accepts a largest block of one frame.
v3_result V3_API processorSetupProcessing(void* self, v3_process_setup* setup)
{
    if ((*static_cast<dpf::dpf_audio_processor**>(self))->vst3 == nullptr)
        return V3_NOT_INITIALIZED;
    if (setup == nullptr || setup->symbolic_sample_size != V3_SAMPLE_32)
        return V3_INVALID_ARG;
    v3_process_setup forwarded = *setup;
    forwarded.max_block_size = std::max(forwarded.max_block_size, 2);
    return dpf::dpf_audio_processor::setup_processing(self, &forwarded);
}

void patchProcessor(dpf::dpf_component* component)
{
    if (dpf::dpf_audio_processor* const processor = component->processor) {
        processor->proc.process = processorProcess;
        processor->proc.setup_processing = processorSetupProcessing;
    }
}

// Installs the controller and processor wrappers above; goes with the last of them.
v3_result V3_API componentQueryInterface(void* self, const v3_tuid iid, void** iface)
{
    const v3_result result = dpf::dpf_component::query_interface_component(self, iid, iface);
    // The edit controller and the audio processor are created on the first query for them.
    patchController(*static_cast<dpf::dpf_component**>(self));
    patchProcessor(*static_cast<dpf::dpf_component**>(self));
    return result;
}

// Every component the factory makes gets the wrappers above; goes with the last of them.
v3_result V3_API createInstance(void* self, const v3_tuid classId, const v3_tuid iid, void** instance)
{
    const v3_result result = dpf::dpf_factory::create_instance(self, classId, iid, instance);
    if (result != V3_OK || instance == nullptr || *instance == nullptr)
        return result;
    dpf::dpf_component* const component = *static_cast<dpf::dpf_component**>(*instance);
    component->query_interface = componentQueryInterface;
    component->comp.get_state = componentGetState;
    component->comp.set_state = componentSetState;
    return V3_OK;
}

// ---------------------------------------------------------------------------------------------
// Module entry points

// The brand word goes into the identifiers once the framework has filled them in; the entry
// points below go with applyBrandWord.
bool initialiseModule()
{
#if defined(DISTRHO_OS_WINDOWS)
    const bool ok = kelvane_framework_InitDll();
#else
    const bool ok = kelvane_framework_ModuleEntry(nullptr);
#endif
    applyBrandWord();
    return ok;
}

} // namespace

#ifdef _WIN32
#define KELVANE_EXPORT extern "C" __declspec(dllexport)
#else
#define KELVANE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

KELVANE_EXPORT const void* GetPluginFactory(void);
// Hosts that skip InitDll (or ModuleEntry) still get a factory: the framework reads its metadata
// instance there and would crash without it.
// Needs: hosts and scanners that call GetPluginFactory first (VST3 asks for InitDll before it;
// not every host does). Upstream: none. Delete when the framework's factory creates
// its metadata instance itself; the factory wrappers go with the patches they install.
const void* GetPluginFactory(void)
{
    // The framework reads its metadata instance here; make sure the module was initialised.
    if (dpf::sPlugin == nullptr)
        initialiseModule();
    const void* factoryObject = kelvane_framework_GetPluginFactory();
    dpf::dpf_factory* const factory = *static_cast<dpf::dpf_factory* const*>(factoryObject);
    factory->v1.create_instance = createInstance;
    factory->v2.get_class_info_2 = getClassInfo2;
    factory->v3.get_class_info_utf16 = getClassInfoUtf16;
    return factoryObject;
}

#if defined(DISTRHO_OS_WINDOWS)
KELVANE_EXPORT bool InitDll(void);
bool InitDll(void)
{
    return initialiseModule();
}

KELVANE_EXPORT bool ExitDll(void);
bool ExitDll(void)
{
    return kelvane_framework_ExitDll();
}
#else
KELVANE_EXPORT bool ModuleEntry(void*);
bool ModuleEntry(void*)
{
    return initialiseModule();
}

KELVANE_EXPORT bool ModuleExit(void);
bool ModuleExit(void)
{
    return kelvane_framework_ModuleExit();
}
#endif
