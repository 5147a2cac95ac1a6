#include "Vst3TestHost.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>

namespace testhost {

namespace {

using EntryFn = bool (*)(void*);
using InitDllFn = bool (*)();
using ExitFn = bool (*)();
using FactoryFn = const void* (*)();

// Host-side COM objects live in plain structs whose first member holds the function table,
// referred to through a pointer to a pointer, as the ABI expects.
template <class T>
T* objectOf(void* self)
{
    return *static_cast<T**>(self);
}

v3_result V3_API noInterface(void*, const v3_tuid, void** iface)
{
    *iface = nullptr;
    return V3_NO_INTERFACE;
}
uint32_t V3_API staticRef(void*)
{
    return 1;
}

// Each host object answers for the base interface and its own (`T::interfaceId()`), taking a
// reference as the interface's rules ask.
template <class T>
v3_result V3_API queryInterfaceOf(void* s, const v3_tuid iid, void** iface)
{
    if (v3_tuid_match(iid, v3_funknown_iid) || v3_tuid_match(iid, T::interfaceId())) {
        objectOf<T>(s)->ref(s);
        *iface = s;
        return V3_OK;
    }
    *iface = nullptr;
    return V3_NO_INTERFACE;
}

// Objects the plug-in creates through the host and releases when done: `T::references` counts.
template <class T>
uint32_t V3_API addRefOf(void* s)
{
    return ++objectOf<T>(s)->references;
}
template <class T>
uint32_t V3_API releaseOf(void* s)
{
    T* object = objectOf<T>(s);
    const uint32_t left = --object->references;
    if (left == 0)
        delete object;
    return left;
}

// ---------------------------------------------------------------------------------------------
// Byte streams

struct ByteStream : v3_funknown {
    v3_bstream stream;
    std::string bytes;
    size_t position = 0;
    size_t maxPerCall;
    ByteStream* self = this;

    explicit ByteStream(size_t limit) : maxPerCall(limit)
    {
        query_interface = queryInterfaceOf<ByteStream>;
        ref = staticRef;
        unref = staticRef;
        stream.read = read;
        stream.write = write;
        stream.seek = seek;
        stream.tell = tell;
    }
    v3_bstream** object() { return reinterpret_cast<v3_bstream**>(&self); }

    static const v3_tuid& interfaceId() { return v3_bstream_iid; }
    static v3_result V3_API read(void* s, void* buffer, int32_t size, int32_t* done)
    {
        ByteStream* b = objectOf<ByteStream>(s);
        size_t count = std::min<size_t>(size > 0 ? static_cast<size_t>(size) : 0, b->maxPerCall);
        count = std::min(count, b->bytes.size() - b->position);
        std::memcpy(buffer, b->bytes.data() + b->position, count);
        b->position += count;
        if (done != nullptr)
            *done = static_cast<int32_t>(count);
        return V3_OK;
    }
    static v3_result V3_API write(void* s, void* buffer, int32_t size, int32_t* done)
    {
        ByteStream* b = objectOf<ByteStream>(s);
        const size_t count = std::min<size_t>(size > 0 ? static_cast<size_t>(size) : 0, b->maxPerCall);
        b->bytes.append(static_cast<const char*>(buffer), count);
        if (done != nullptr)
            *done = static_cast<int32_t>(count);
        return V3_OK;
    }
    static v3_result V3_API seek(void* s, int64_t pos, int32_t mode, int64_t* result)
    {
        ByteStream* b = objectOf<ByteStream>(s);
        const int64_t base = mode == 1 ? static_cast<int64_t>(b->position) : mode == 2 ? static_cast<int64_t>(b->bytes.size()) : 0;
        b->position = static_cast<size_t>(std::min<int64_t>(std::max<int64_t>(base + pos, 0), b->bytes.size()));
        if (result != nullptr)
            *result = static_cast<int64_t>(b->position);
        return V3_OK;
    }
    static v3_result V3_API tell(void* s, int64_t* pos)
    {
        *pos = static_cast<int64_t>(objectOf<ByteStream>(s)->position);
        return V3_OK;
    }
};

// ---------------------------------------------------------------------------------------------
// Parameter changes

struct ValueQueue : v3_funknown {
    v3_param_value_queue queue;
    v3_param_id id;
    std::vector<std::pair<int32_t, double>> points;
    ValueQueue* self = this;

    explicit ValueQueue(v3_param_id paramId) : id(paramId)
    {
        query_interface = noInterface;
        ref = staticRef;
        unref = staticRef;
        queue.get_param_id = getId;
        queue.get_point_count = getCount;
        queue.get_point = getPoint;
        queue.add_point = addPoint;
    }
    v3_param_value_queue** object() { return reinterpret_cast<v3_param_value_queue**>(&self); }

    static v3_param_id V3_API getId(void* s) { return objectOf<ValueQueue>(s)->id; }
    static int32_t V3_API getCount(void* s) { return static_cast<int32_t>(objectOf<ValueQueue>(s)->points.size()); }
    static v3_result V3_API getPoint(void* s, int32_t index, int32_t* offset, double* value)
    {
        ValueQueue* q = objectOf<ValueQueue>(s);
        if (index < 0 || static_cast<size_t>(index) >= q->points.size())
            return V3_INVALID_ARG;
        *offset = q->points[static_cast<size_t>(index)].first;
        *value = q->points[static_cast<size_t>(index)].second;
        return V3_OK;
    }
    static v3_result V3_API addPoint(void* s, int32_t offset, double value, int32_t* index)
    {
        ValueQueue* q = objectOf<ValueQueue>(s);
        q->points.emplace_back(offset, value);
        if (index != nullptr)
            *index = static_cast<int32_t>(q->points.size() - 1);
        return V3_OK;
    }
};

struct ParamChanges : v3_funknown {
    v3_param_changes changes;
    std::vector<std::unique_ptr<ValueQueue>> queues;
    ParamChanges* self = this;

    ParamChanges()
    {
        query_interface = noInterface;
        ref = staticRef;
        unref = staticRef;
        changes.get_param_count = getCount;
        changes.get_param_data = getData;
        changes.add_param_data = addData;
    }
    v3_param_changes** object() { return reinterpret_cast<v3_param_changes**>(&self); }

    static int32_t V3_API getCount(void* s) { return static_cast<int32_t>(objectOf<ParamChanges>(s)->queues.size()); }
    static v3_param_value_queue** V3_API getData(void* s, int32_t index)
    {
        ParamChanges* c = objectOf<ParamChanges>(s);
        if (index < 0 || static_cast<size_t>(index) >= c->queues.size())
            return nullptr;
        return c->queues[static_cast<size_t>(index)]->object();
    }
    static v3_param_value_queue** V3_API addData(void* s, v3_param_id* id, int32_t* index)
    {
        ParamChanges* c = objectOf<ParamChanges>(s);
        for (size_t i = 0; i < c->queues.size(); ++i) {
            if (c->queues[i]->id == *id) {
                if (index != nullptr)
                    *index = static_cast<int32_t>(i);
                return c->queues[i]->object();
            }
        }
        c->queues.emplace_back(new ValueQueue(*id));
        if (index != nullptr)
            *index = static_cast<int32_t>(c->queues.size() - 1);
        return c->queues.back()->object();
    }
};

// ---------------------------------------------------------------------------------------------
// Component handler: records the controller's edits and restarts

struct ComponentHandler : v3_funknown {
    v3_component_handler handler;
    std::vector<Vst3EditRecord>* edits;
    ComponentHandler* self = this;

    explicit ComponentHandler(std::vector<Vst3EditRecord>* record) : edits(record)
    {
        query_interface = queryInterfaceOf<ComponentHandler>;
        ref = staticRef;
        unref = staticRef;
        handler.begin_edit = beginEdit;
        handler.perform_edit = performEdit;
        handler.end_edit = endEdit;
        handler.restart_component = restart;
    }
    v3_component_handler** object() { return reinterpret_cast<v3_component_handler**>(&self); }

    static const v3_tuid& interfaceId() { return v3_component_handler_iid; }
    static v3_result V3_API beginEdit(void* s, v3_param_id id)
    {
        objectOf<ComponentHandler>(s)->edits->push_back({Vst3EditRecord::Begin, id, 0.0});
        return V3_OK;
    }
    static v3_result V3_API performEdit(void* s, v3_param_id id, double value)
    {
        objectOf<ComponentHandler>(s)->edits->push_back({Vst3EditRecord::Perform, id, value});
        return V3_OK;
    }
    static v3_result V3_API endEdit(void* s, v3_param_id id)
    {
        objectOf<ComponentHandler>(s)->edits->push_back({Vst3EditRecord::End, id, 0.0});
        return V3_OK;
    }
    static v3_result V3_API restart(void* s, int32_t flags)
    {
        objectOf<ComponentHandler>(s)->edits->push_back({Vst3EditRecord::Restart, 0, static_cast<double>(flags)});
        return V3_OK;
    }
};

// ---------------------------------------------------------------------------------------------
// Host application: makes the messages the controller and its editor view exchange

struct AttributeList : v3_funknown {
    v3_attribute_list list;
    std::map<std::string, int64_t> ints;
    std::map<std::string, double> floats;
    std::map<std::string, std::u16string> strings;
    std::map<std::string, std::string> binaries;
    std::atomic<uint32_t> references{1};
    AttributeList* self = this;

    AttributeList()
    {
        query_interface = queryInterfaceOf<AttributeList>;
        ref = addRefOf<AttributeList>;
        unref = releaseOf<AttributeList>;
        list.set_int = setInt;
        list.get_int = getInt;
        list.set_float = setFloat;
        list.get_float = getFloat;
        list.set_string = setString;
        list.get_string = getString;
        list.set_binary = setBinary;
        list.get_binary = getBinary;
    }
    v3_attribute_list** object() { return reinterpret_cast<v3_attribute_list**>(&self); }

    static const v3_tuid& interfaceId() { return v3_attribute_list_iid; }
    template <class Map, class Value>
    static v3_result find(const Map& map, const char* id, Value& out)
    {
        const auto it = map.find(id);
        if (it == map.end())
            return V3_INVALID_ARG;
        out = it->second;
        return V3_OK;
    }
    static v3_result V3_API setInt(void* s, const char* id, int64_t v)
    {
        objectOf<AttributeList>(s)->ints[id] = v;
        return V3_OK;
    }
    static v3_result V3_API getInt(void* s, const char* id, int64_t* v) { return find(objectOf<AttributeList>(s)->ints, id, *v); }
    static v3_result V3_API setFloat(void* s, const char* id, double v)
    {
        objectOf<AttributeList>(s)->floats[id] = v;
        return V3_OK;
    }
    static v3_result V3_API getFloat(void* s, const char* id, double* v) { return find(objectOf<AttributeList>(s)->floats, id, *v); }
    static v3_result V3_API setString(void* s, const char* id, const int16_t* text)
    {
        std::u16string value;
        for (size_t i = 0; text[i] != 0; ++i)
            value += static_cast<char16_t>(text[i]);
        objectOf<AttributeList>(s)->strings[id] = value;
        return V3_OK;
    }
    // `bytes` is the size of the caller's buffer in bytes, terminator included.
    static v3_result V3_API getString(void* s, const char* id, int16_t* text, uint32_t bytes)
    {
        std::u16string value;
        if (find(objectOf<AttributeList>(s)->strings, id, value) != V3_OK || bytes < sizeof(int16_t))
            return V3_INVALID_ARG;
        const size_t count = std::min<size_t>(value.size(), bytes / sizeof(int16_t) - 1);
        for (size_t i = 0; i < count; ++i)
            text[i] = static_cast<int16_t>(value[i]);
        text[count] = 0;
        return V3_OK;
    }
    static v3_result V3_API setBinary(void* s, const char* id, const void* data, uint32_t size)
    {
        objectOf<AttributeList>(s)->binaries[id].assign(static_cast<const char*>(data), size);
        return V3_OK;
    }
    static v3_result V3_API getBinary(void* s, const char* id, const void** data, uint32_t* size)
    {
        AttributeList* a = objectOf<AttributeList>(s);
        const auto it = a->binaries.find(id);
        if (it == a->binaries.end())
            return V3_INVALID_ARG;
        *data = it->second.data();
        *size = static_cast<uint32_t>(it->second.size());
        return V3_OK;
    }
};

struct Message : v3_funknown {
    v3_message message;
    std::string id;
    AttributeList* attributes = new AttributeList;
    std::atomic<uint32_t> references{1};
    Message* self = this;

    Message()
    {
        query_interface = queryInterfaceOf<Message>;
        ref = addRefOf<Message>;
        unref = releaseOf<Message>;
        message.get_message_id = getId;
        message.set_message_id = setId;
        message.get_attributes = getAttributes;
    }
    ~Message() { releaseOf<AttributeList>(attributes->object()); }

    static const v3_tuid& interfaceId() { return v3_message_iid; }
    static const char* V3_API getId(void* s) { return objectOf<Message>(s)->id.c_str(); }
    static void V3_API setId(void* s, const char* id) { objectOf<Message>(s)->id = id != nullptr ? id : ""; }
    // The list stays owned by the message, as the interface's callers expect.
    static v3_attribute_list** V3_API getAttributes(void* s) { return objectOf<Message>(s)->attributes->object(); }
};

struct HostApplication : v3_funknown {
    v3_host_application application;
    HostApplication* self = this;

    HostApplication()
    {
        query_interface = queryInterfaceOf<HostApplication>;
        ref = staticRef;
        unref = staticRef;
        application.get_name = getName;
        application.create_instance = createInstance;
    }
    v3_funknown** object() { return reinterpret_cast<v3_funknown**>(&self); }

    static const v3_tuid& interfaceId() { return v3_host_application_iid; }
    static v3_result V3_API getName(void*, v3_str_128 name)
    {
        const char* text = "kelvane-test-host";
        size_t i = 0;
        for (; text[i] != 0; ++i)
            name[i] = static_cast<int16_t>(text[i]);
        name[i] = 0;
        return V3_OK;
    }
    static v3_result V3_API createInstance(void*, v3_tuid cid, v3_tuid iid, void** object)
    {
        if (v3_tuid_match(cid, v3_message_iid) && v3_tuid_match(iid, v3_message_iid)) {
            Message* m = new Message;
            *object = &m->self;
            return V3_OK;
        }
        if (v3_tuid_match(cid, v3_attribute_list_iid) && v3_tuid_match(iid, v3_attribute_list_iid)) {
            AttributeList* a = new AttributeList;
            *object = a->object();
            return V3_OK;
        }
        *object = nullptr;
        return V3_NO_INTERFACE;
    }
};

HostApplication gHostApplication;

// ---------------------------------------------------------------------------------------------
// Plug frame and run loop for editor views

struct RunLoop : v3_funknown {
    v3_run_loop loop;
    std::vector<v3_timer_handler**> timers;
    std::vector<v3_event_handler**> handlers;
    RunLoop* self = this;

    RunLoop()
    {
        query_interface = queryInterfaceOf<RunLoop>;
        ref = staticRef;
        unref = staticRef;
        loop.register_event_handler = registerHandler;
        loop.unregister_event_handler = unregisterHandler;
        loop.register_timer = registerTimer;
        loop.unregister_timer = unregisterTimer;
    }
    static const v3_tuid& interfaceId() { return v3_run_loop_iid; }
    // Registering holds a reference until the matching unregister, as hosts do.
    static v3_result V3_API registerHandler(void* s, v3_event_handler** handler, int)
    {
        v3_cpp_obj_ref(handler);
        objectOf<RunLoop>(s)->handlers.push_back(handler);
        return V3_OK;
    }
    static v3_result V3_API unregisterHandler(void* s, v3_event_handler** handler)
    {
        return drop(objectOf<RunLoop>(s)->handlers, handler);
    }
    static v3_result V3_API registerTimer(void* s, v3_timer_handler** handler, uint64_t)
    {
        v3_cpp_obj_ref(handler);
        objectOf<RunLoop>(s)->timers.push_back(handler);
        return V3_OK;
    }
    static v3_result V3_API unregisterTimer(void* s, v3_timer_handler** handler)
    {
        return drop(objectOf<RunLoop>(s)->timers, handler);
    }
    template <class T>
    static v3_result drop(std::vector<T**>& list, T** handler)
    {
        const auto it = std::find(list.begin(), list.end(), handler);
        if (it == list.end())
            return V3_INVALID_ARG;
        list.erase(it);
        v3_cpp_obj_unref(handler);
        return V3_OK;
    }
};

struct PlugFrame : v3_funknown {
    v3_plugin_frame frame;
    RunLoop runLoop;
    std::vector<std::pair<int32_t, int32_t>> resizeRequests;
    PlugFrame* self = this;

    PlugFrame()
    {
        query_interface = queryInterface;
        ref = staticRef;
        unref = staticRef;
        frame.resize_view = resizeView;
    }
    v3_plugin_frame** object() { return reinterpret_cast<v3_plugin_frame**>(&self); }

    static v3_result V3_API queryInterface(void* s, const v3_tuid iid, void** iface)
    {
        PlugFrame* f = objectOf<PlugFrame>(s);
        if (v3_tuid_match(iid, v3_funknown_iid) || v3_tuid_match(iid, v3_plugin_frame_iid)) {
            *iface = s;
            return V3_OK;
        }
        if (v3_tuid_match(iid, v3_run_loop_iid)) {
            *iface = &f->runLoop.self;
            return V3_OK;
        }
        *iface = nullptr;
        return V3_NO_INTERFACE;
    }
    static v3_result V3_API resizeView(void* s, v3_plugin_view** view, v3_view_rect* rect)
    {
        objectOf<PlugFrame>(s)->resizeRequests.emplace_back(rect->right - rect->left, rect->bottom - rect->top);
        return v3_cpp_obj(view)->on_size(view, rect);
    }
};

} // namespace

std::string utf16ToUtf8(const int16_t* text, size_t capacity)
{
    std::string out;
    for (size_t i = 0; i < capacity && text[i] != 0; ++i) {
        const uint16_t c = static_cast<uint16_t>(text[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// Module

Vst3Module::Vst3Module(const std::string& path)
{
    if (!fLibrary.open(path)) {
        fError = "cannot load " + path + ": " + fLibrary.error();
        return;
    }
#ifdef _WIN32
    auto init = reinterpret_cast<InitDllFn>(fLibrary.symbol("InitDll"));
    fEntered = init != nullptr && init();
#else
    auto init = reinterpret_cast<EntryFn>(fLibrary.symbol("ModuleEntry"));
    fEntered = init != nullptr && init(nullptr);
#endif
    if (!fEntered) {
        fError = "module entry failed";
        return;
    }
    auto getFactory = reinterpret_cast<FactoryFn>(fLibrary.symbol("GetPluginFactory"));
    if (getFactory == nullptr) {
        fError = "no GetPluginFactory";
        return;
    }
    factory = static_cast<v3_plugin_factory**>(const_cast<void*>(getFactory()));
    v3_cpp_obj_query_interface(factory, v3_plugin_factory_2_iid, &factory2);
    v3_cpp_obj_query_interface(factory, v3_plugin_factory_3_iid, &factory3);
}

Vst3Module::~Vst3Module()
{
    if (factory3 != nullptr)
        v3_cpp_obj_unref(factory3);
    if (factory2 != nullptr)
        v3_cpp_obj_unref(factory2);
    if (factory != nullptr)
        v3_cpp_obj_unref(factory);
    if (fEntered) {
#ifdef _WIN32
        auto exitFn = reinterpret_cast<ExitFn>(fLibrary.symbol("ExitDll"));
#else
        auto exitFn = reinterpret_cast<ExitFn>(fLibrary.symbol("ModuleExit"));
#endif
        if (exitFn != nullptr)
            exitFn();
    }
}

// ---------------------------------------------------------------------------------------------
// Plug-in

Vst3Plugin::Vst3Plugin(Vst3Module& module)
{
    if (!module.loaded()) {
        fError = module.error();
        return;
    }
    v3_class_info info{};
    if (v3_cpp_obj(module.factory)->get_class_info(module.factory, 0, &info) != V3_OK) {
        fError = "no class info";
        return;
    }
    void* object = nullptr;
    if (v3_cpp_obj(module.factory)->create_instance(module.factory, info.class_id, v3_component_iid, &object) != V3_OK ||
        object == nullptr) {
        fError = "create_instance failed";
        return;
    }
    component = static_cast<v3_component**>(object);
    if (v3_cpp_obj_initialize(component, gHostApplication.object()) != V3_OK) {
        fError = "component initialize failed";
        return;
    }
    v3_cpp_obj_query_interface(component, v3_audio_processor_iid, &processor);
    v3_cpp_obj_query_interface(component, v3_edit_controller_iid, &controller);
    if (controller == nullptr || processor == nullptr) {
        fError = "no processor or controller";
        return;
    }
    v3_cpp_obj_initialize(controller, gHostApplication.object());
    ComponentHandler* handler = new ComponentHandler(&edits);
    fHandler = handler;
    v3_cpp_obj(controller)->set_component_handler(controller, handler->object());
}

Vst3Plugin::~Vst3Plugin()
{
    stop();
    if (controller != nullptr) {
        v3_cpp_obj(controller)->set_component_handler(controller, nullptr);
        v3_cpp_obj_terminate(controller);
        v3_cpp_obj_unref(controller);
    }
    if (processor != nullptr)
        v3_cpp_obj_unref(processor);
    if (component != nullptr) {
        v3_cpp_obj_terminate(component);
        v3_cpp_obj_unref(component);
    }
    delete static_cast<ComponentHandler*>(fHandler);
}

bool Vst3Plugin::start(double sampleRate, int32_t maxBlock)
{
    stop();
    v3_process_setup setup{};
    setup.process_mode = V3_REALTIME;
    setup.symbolic_sample_size = V3_SAMPLE_32;
    setup.max_block_size = maxBlock;
    setup.sample_rate = sampleRate;
    if (v3_cpp_obj(processor)->setup_processing(processor, &setup) != V3_OK)
        return false;
    fActive = v3_cpp_obj(component)->set_active(component, 1) == V3_OK;
    fProcessing = fActive && v3_cpp_obj(processor)->set_processing(processor, 1) == V3_OK;
    return fProcessing;
}

void Vst3Plugin::stop()
{
    if (fProcessing)
        v3_cpp_obj(processor)->set_processing(processor, 0);
    fProcessing = false;
    if (fActive)
        v3_cpp_obj(component)->set_active(component, 0);
    fActive = false;
}

v3_result Vst3Plugin::process(const float* inLeft, const float* inRight, float* outLeft, float* outRight,
                              int32_t frames, const std::vector<std::pair<v3_param_id, double>>& changes,
                              const Vst3BlockOptions& options)
{
    std::vector<Vst3Point> points;
    for (const auto& change : changes)
        points.push_back(Vst3Point{change.first, 0, change.second});
    return processPoints(inLeft, inRight, outLeft, outRight, frames, points, options);
}

v3_result Vst3Plugin::processPoints(const float* inLeft, const float* inRight, float* outLeft, float* outRight,
                                    int32_t frames, const std::vector<Vst3Point>& points,
                                    const Vst3BlockOptions& options)
{
    std::vector<float*> inputs, outputs;
    for (int32_t c = 0; c < options.channels; ++c) {
        inputs.push_back(const_cast<float*>(c == 0 ? inLeft : inRight));
        outputs.push_back(c == 0 ? outLeft : outRight);
    }
    v3_audio_bus_buffers in{};
    in.num_channels = options.channels;
    in.channel_buffers_32 = inputs.data();
    v3_audio_bus_buffers out{};
    out.num_channels = options.channels;
    out.channel_buffers_32 = outputs.data();

    ParamChanges input;
    for (const Vst3Point& point : points) {
        v3_param_id id = point.id;
        v3_param_value_queue** queue = ParamChanges::addData(input.object(), &id, nullptr);
        ValueQueue::addPoint(queue, point.offset, point.value, nullptr);
    }
    ParamChanges output;

    v3_process_data data{};
    data.process_mode = V3_REALTIME;
    data.symbolic_sample_size = V3_SAMPLE_32;
    data.nframes = frames;
    data.num_input_buses = 1;
    data.num_output_buses = 1;
    data.inputs = &in;
    data.outputs = &out;
    data.input_params = input.object();
    data.output_params = options.outputList ? output.object() : nullptr;
    const v3_result result = v3_cpp_obj(processor)->process(processor, &data);

    for (const auto& queue : output.queues) {
        if (queue->points.empty())
            continue;
        const double last = queue->points.back().second;
        auto it = std::find_if(outputChanges.begin(), outputChanges.end(),
                               [&](const std::pair<v3_param_id, double>& p) { return p.first == queue->id; });
        if (it != outputChanges.end())
            it->second = last;
        else
            outputChanges.emplace_back(queue->id, last);
    }
    return result;
}

double Vst3Plugin::normalised(v3_param_id id) const
{
    return v3_cpp_obj(controller)->get_parameter_normalised(controller, id);
}

double Vst3Plugin::plain(v3_param_id id) const
{
    return v3_cpp_obj(controller)->normalised_parameter_to_plain(controller, id, normalised(id));
}

bool Vst3Plugin::info(int32_t index, v3_param_info& out) const
{
    std::memset(&out, 0, sizeof(out));
    return v3_cpp_obj(controller)->get_parameter_info(controller, index, &out) == V3_OK;
}

v3_result Vst3Plugin::save(std::string& chunk, size_t maxPerWrite) const
{
    ByteStream stream(maxPerWrite);
    const v3_result result = v3_cpp_obj(component)->get_state(component, stream.object());
    chunk = stream.bytes;
    return result;
}

v3_result Vst3Plugin::load(const std::string& chunk, size_t maxPerRead) const
{
    ByteStream stream(maxPerRead);
    stream.bytes = chunk;
    const v3_result result = v3_cpp_obj(component)->set_state(component, stream.object());
    // Hosts hand the same state to the controller afterwards; it must accept and ignore it.
    ByteStream again(maxPerRead);
    again.bytes = chunk;
    v3_cpp_obj(controller)->set_component_state(controller, again.object());
    return result;
}

} // namespace testhost

namespace testhost {

// ---------------------------------------------------------------------------------------------
// Editor view

Vst3Editor::Vst3Editor(Vst3Plugin& plugin)
{
    if (!plugin.created())
        return;
    view = v3_cpp_obj(plugin.controller)->create_view(plugin.controller, "editor");
    if (view == nullptr)
        return;
    PlugFrame* frame = new PlugFrame;
    fFrame = frame;
    v3_cpp_obj(view)->set_frame(view, frame->object());
}

Vst3Editor::~Vst3Editor()
{
    remove();
    if (view != nullptr) {
        v3_cpp_obj(view)->set_frame(view, nullptr);
        v3_cpp_obj_unref(view);
    }
    delete static_cast<PlugFrame*>(fFrame);
}

bool Vst3Editor::supports(const char* platformType) const
{
    return view != nullptr && v3_cpp_obj(view)->is_platform_type_supported(view, platformType) == V3_OK;
}

bool Vst3Editor::attach(void* parent, const char* platformType)
{
    if (view == nullptr || fAttached)
        return false;
    fAttached = v3_cpp_obj(view)->attached(view, parent, platformType) == V3_OK;
    return fAttached;
}

void Vst3Editor::remove()
{
    if (fAttached)
        v3_cpp_obj(view)->removed(view);
    fAttached = false;
}

bool Vst3Editor::size(int32_t& width, int32_t& height) const
{
    v3_view_rect rect{};
    if (view == nullptr || v3_cpp_obj(view)->get_size(view, &rect) != V3_OK)
        return false;
    width = rect.right - rect.left;
    height = rect.bottom - rect.top;
    return true;
}

bool Vst3Editor::resize(int32_t width, int32_t height)
{
    v3_view_rect rect{0, 0, width, height};
    return view != nullptr && v3_cpp_obj(view)->on_size(view, &rect) == V3_OK;
}

bool Vst3Editor::minimumSize(int32_t& width, int32_t& height) const
{
    v3_view_rect rect{0, 0, 1, 1};
    if (view == nullptr || v3_cpp_obj(view)->check_size_constraint(view, &rect) != V3_OK)
        return false;
    width = rect.right - rect.left;
    height = rect.bottom - rect.top;
    return true;
}

bool Vst3Editor::setContentScale(float factor)
{
    v3_plugin_view_content_scale** scale = nullptr;
    if (view == nullptr || v3_cpp_obj_query_interface(view, v3_plugin_view_content_scale_iid, &scale) != V3_OK ||
        scale == nullptr)
        return false;
    const bool set = v3_cpp_obj(scale)->set_content_scale_factor(scale, factor) == V3_OK;
    v3_cpp_obj_unref(scale);
    return set;
}

std::vector<std::pair<int32_t, int32_t>> Vst3Editor::resizeRequests() const
{
    return fFrame != nullptr ? static_cast<PlugFrame*>(fFrame)->resizeRequests : std::vector<std::pair<int32_t, int32_t>>{};
}

size_t Vst3Editor::timerCount() const
{
    return fFrame != nullptr ? static_cast<PlugFrame*>(fFrame)->runLoop.timers.size() : 0;
}

void Vst3Editor::runTimers()
{
    if (fFrame == nullptr)
        return;
    // A copy: a timer may unregister itself.
    const std::vector<v3_timer_handler**> timers = static_cast<PlugFrame*>(fFrame)->runLoop.timers;
    for (v3_timer_handler** timer : timers)
        v3_cpp_obj(timer)->on_timer(timer);
}

} // namespace testhost
