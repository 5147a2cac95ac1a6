// A small VST3 host for tests: loads a module through its binary interface (the framework's
// ABI headers), creates the component, processes audio with parameter changes and moves state
// through byte streams that give or take any number of bytes per call. Like real hosts it gives
// the component and controller a host application that makes the messages the controller and its
// editor view exchange, and it can open that view in a native window.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "travesty/audio_processor.h"
#include "travesty/component.h"
#include "travesty/edit_controller.h"
#include "travesty/factory.h"
#include "travesty/host.h"
#include "travesty/view.h"
#include "support/Library.hpp"

namespace testhost {

std::string utf16ToUtf8(const int16_t* text, size_t capacity);

class Vst3Module {
public:
    explicit Vst3Module(const std::string& path);
    ~Vst3Module();
    Vst3Module(const Vst3Module&) = delete;
    Vst3Module& operator=(const Vst3Module&) = delete;

    bool loaded() const { return factory != nullptr; }
    const std::string& error() const { return fError; }

    v3_plugin_factory** factory = nullptr;
    v3_plugin_factory_2** factory2 = nullptr;
    v3_plugin_factory_3** factory3 = nullptr;

private:
    Library fLibrary;
    std::string fError;
    bool fEntered = false;
};

// How a test host's block departs from the ordinary one.
struct Vst3BlockOptions {
    bool outputList = true; // VST3 lets a host pass no output-parameter list
    int32_t channels = 2;   // channels on each bus (the two buffers repeated for more)
};

// One point of a parameter's queue: the points of one id share a queue, in the order given.
struct Vst3Point {
    v3_param_id id;
    int32_t offset;
    double value; // normalised
};

struct Vst3EditRecord {
    enum Kind { Begin, Perform, End, Restart } kind;
    v3_param_id id;
    double value;
};

class Vst3Plugin {
public:
    explicit Vst3Plugin(Vst3Module& module);
    ~Vst3Plugin();
    Vst3Plugin(const Vst3Plugin&) = delete;
    Vst3Plugin& operator=(const Vst3Plugin&) = delete;

    bool created() const { return controller != nullptr && processor != nullptr; }
    const std::string& error() const { return fError; }

    bool start(double sampleRate, int32_t maxBlock);
    void stop();

    // One block; `changes` are (id, normalised value) at sample offset 0. Output changes are kept.
    v3_result process(const float* inLeft, const float* inRight, float* outLeft, float* outRight, int32_t frames,
                      const std::vector<std::pair<v3_param_id, double>>& changes = {},
                      const Vst3BlockOptions& options = {});
    // The same with points at any offset, several per parameter.
    v3_result processPoints(const float* inLeft, const float* inRight, float* outLeft, float* outRight, int32_t frames,
                            const std::vector<Vst3Point>& points, const Vst3BlockOptions& options = {});

    double normalised(v3_param_id id) const;
    double plain(v3_param_id id) const;
    bool info(int32_t index, v3_param_info& out) const;

    v3_result save(std::string& chunk, size_t maxPerWrite = std::numeric_limits<size_t>::max()) const;
    v3_result load(const std::string& chunk, size_t maxPerRead = std::numeric_limits<size_t>::max()) const;

    v3_component** component = nullptr;
    v3_audio_processor** processor = nullptr;
    v3_edit_controller** controller = nullptr;
    std::vector<std::pair<v3_param_id, double>> outputChanges; // last value per output parameter
    std::vector<Vst3EditRecord> edits;

private:
    std::string fError;
    bool fActive = false;
    bool fProcessing = false;
    void* fHandler = nullptr; // the component handler given to the controller
};

// The controller's editor view with a plug frame that offers a run loop (needed on Linux): the
// test calls the timers the view registers, as a host's event loop would.
class Vst3Editor {
public:
    explicit Vst3Editor(Vst3Plugin& plugin);
    ~Vst3Editor();
    Vst3Editor(const Vst3Editor&) = delete;
    Vst3Editor& operator=(const Vst3Editor&) = delete;

    bool created() const { return view != nullptr; }
    bool supports(const char* platformType) const;
    bool attach(void* parent, const char* platformType);
    void remove();
    bool size(int32_t& width, int32_t& height) const;
    bool resize(int32_t width, int32_t height);
    // The smallest size the view accepts (check_size_constraint on a 1 x 1 rectangle).
    bool minimumSize(int32_t& width, int32_t& height) const;
    // Through the view's content scale interface, as hosts on scaled displays do.
    bool setContentScale(float factor);
    // Sizes the view asked for through the plug frame's resize_view, each one granted.
    std::vector<std::pair<int32_t, int32_t>> resizeRequests() const;
    size_t timerCount() const;
    void runTimers();

    v3_plugin_view** view = nullptr;

private:
    void* fFrame = nullptr;
    bool fAttached = false;
};

} // namespace testhost
