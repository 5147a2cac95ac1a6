#include "WindowHost.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <X11/Xutil.h>

namespace testhost {

namespace {

void sleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

int run(const std::string& command)
{
    return std::system(command.c_str());
}

} // namespace

WindowHost::WindowHost(EditorFormat format, const std::string& modulePath, EditorOpening opening) : fFormat(format)
{
    fDisplay = XOpenDisplay(nullptr);
    if (fDisplay == nullptr) {
        fError = "no X display (run under xvfb-run)";
        return;
    }
    if (!(format == EditorFormat::Clap ? openClap(modulePath, opening) : openVst3(modulePath, opening)))
        return;
    fAudio = std::thread(&WindowHost::audioLoop, this);
    fReady = true;
    pump(300);
    if (opening.scale > 0.0 && opening.scaleAfterEmbedding) {
        if (format == EditorFormat::Clap)
            fPlugin->gui->set_scale(fPlugin->plugin, opening.scale);
        else
            fVst3Editor->setContentScale(static_cast<float>(opening.scale));
        pump(300);
    }
}

void WindowHost::createParent(int width, int height)
{
    fWidth = width;
    fHeight = height;
    const int screen = DefaultScreen(fDisplay);
    fParent = XCreateSimpleWindow(fDisplay, RootWindow(fDisplay, screen), 0, 0, width, height, 0,
                                  BlackPixel(fDisplay, screen), BlackPixel(fDisplay, screen));
    XStoreName(fDisplay, fParent, "kelvane-test-host");
    XMapWindow(fDisplay, fParent);
    XSync(fDisplay, False);
    fDrawingWatched = fDrawing.watch(fDisplay, fParent); // the editor's window will be its child
}

bool WindowHost::openClap(const std::string& path, const EditorOpening& opening)
{
    fModule = new ClapModule(path);
    if (!fModule->loaded()) {
        fError = fModule->error();
        return false;
    }
    fPlugin = new ClapPlugin(*fModule);
    if (!fPlugin->created() || fPlugin->gui == nullptr) {
        fError = "no plug-in or no GUI extension";
        return false;
    }
    fPlugin->activate(48000.0, 4096);
    const clap_plugin_gui_t* gui = fPlugin->gui;
    if (!gui->is_api_supported(fPlugin->plugin, CLAP_WINDOW_API_X11, false) ||
        !gui->create(fPlugin->plugin, CLAP_WINDOW_API_X11, false)) {
        fError = "gui.create failed";
        return false;
    }
    if (opening.scale > 0.0 && !opening.scaleAfterEmbedding && !gui->set_scale(fPlugin->plugin, opening.scale)) {
        fError = "gui.set_scale failed";
        return false;
    }
    uint32_t width = 0, height = 0;
    if (!gui->get_size(fPlugin->plugin, &width, &height)) {
        fError = "gui.get_size failed";
        return false;
    }
    fSizeBeforeWindow = {static_cast<int>(width), static_cast<int>(height)};
    createParent(static_cast<int>(width), static_cast<int>(height));
    clap_window_t window{};
    window.api = CLAP_WINDOW_API_X11;
    window.x11 = fParent;
    if (!gui->set_parent(fPlugin->plugin, &window) || !gui->show(fPlugin->plugin)) {
        fError = "gui.set_parent or show failed";
        return false;
    }
    if (fPlugin->timer == nullptr || fPlugin->callbacks.timerId == CLAP_INVALID_ID) {
        fError = "the editor registered no timer";
        return false;
    }
    return true;
}

bool WindowHost::openVst3(const std::string& path, const EditorOpening& opening)
{
    fVst3Module = new Vst3Module(path);
    fVst3Plugin = new Vst3Plugin(*fVst3Module);
    if (!fVst3Plugin->created()) {
        fError = fVst3Plugin->error();
        return false;
    }
    if (!fVst3Plugin->start(48000.0, 4096)) {
        fError = "processing did not start";
        return false;
    }
    fVst3Editor = new Vst3Editor(*fVst3Plugin);
    if (!fVst3Editor->created() || !fVst3Editor->supports(V3_VIEW_PLATFORM_TYPE_X11)) {
        fError = "no editor view for X11";
        return false;
    }
    if (opening.scale > 0.0 && !opening.scaleAfterEmbedding &&
        !fVst3Editor->setContentScale(static_cast<float>(opening.scale))) {
        fError = "set_content_scale_factor failed";
        return false;
    }
    int32_t width = 0, height = 0;
    if (!fVst3Editor->size(width, height)) {
        fError = "view.get_size failed";
        return false;
    }
    fSizeBeforeWindow = {width, height};
    createParent(width, height);
    if (!fVst3Editor->attach(reinterpret_cast<void*>(static_cast<uintptr_t>(fParent)), V3_VIEW_PLATFORM_TYPE_X11)) {
        fError = "view.attached failed";
        return false;
    }
    if (fVst3Editor->timerCount() == 0) {
        fError = "the view registered no timer";
        return false;
    }
    return true;
}

// A host grants an editor's resize requests by resizing the window it embedded the editor in.
void WindowHost::followResizeRequests()
{
    std::vector<std::pair<int, int>> requests;
    if (fFormat == EditorFormat::Vst3) {
        for (const auto& r : fVst3Editor->resizeRequests())
            requests.emplace_back(r.first, r.second);
    } else {
        for (const auto& r : fPlugin->callbacks.resizeRequests)
            requests.emplace_back(static_cast<int>(r.first), static_cast<int>(r.second));
    }
    if (requests.size() == fResizesFollowed)
        return;
    fResizesFollowed = requests.size();
    fWidth = requests.back().first;
    fHeight = requests.back().second;
    XResizeWindow(fDisplay, fParent, static_cast<unsigned>(fWidth), static_cast<unsigned>(fHeight));
}

PixelSize WindowHost::reportedSize() const
{
    if (fFormat == EditorFormat::Vst3) {
        int32_t w = 0, h = 0;
        fVst3Editor->size(w, h);
        return {w, h};
    }
    uint32_t w = 0, h = 0;
    fPlugin->gui->get_size(fPlugin->plugin, &w, &h);
    return {static_cast<int>(w), static_cast<int>(h)};
}

PixelSize WindowHost::minimumSize() const
{
    if (fFormat == EditorFormat::Vst3) {
        int32_t w = 0, h = 0;
        fVst3Editor->minimumSize(w, h);
        return {w, h};
    }
    uint32_t w = 1, h = 1;
    fPlugin->gui->adjust_size(fPlugin->plugin, &w, &h);
    return {static_cast<int>(w), static_cast<int>(h)};
}

PixelSize WindowHost::editorWindowSize() const
{
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    PixelSize size;
    if (XQueryTree(fDisplay, fParent, &root, &parent, &children, &count) && count > 0) {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(fDisplay, children[0], &attributes))
            size = {attributes.width, attributes.height};
    }
    if (children != nullptr)
        XFree(children);
    return size;
}

WindowHost::~WindowHost()
{
    stopAudio();
    if (fPlugin != nullptr && fPlugin->gui != nullptr)
        fPlugin->gui->destroy(fPlugin->plugin);
    delete fPlugin;
    delete fModule;
    delete fVst3Editor;
    delete fVst3Plugin;
    delete fVst3Module;
    if (fDisplay != nullptr) {
        if (fParent != 0)
            XDestroyWindow(fDisplay, fParent);
        XCloseDisplay(fDisplay);
    }
}

// Blocks of noise and tones, four times faster than real time: the worker keeps up, and an
// analysis of 12 s takes 3 s.
void WindowHost::audioLoop()
{
    std::vector<float> inL(480), inR(480), outL(480), outR(480);
    uint32_t noise = 1;
    uint64_t n = 0;
    while (!fStop.load()) {
        const float level = fLevel.load();
        for (size_t i = 0; i < 480; ++i, ++n) {
            noise = noise * 1664525u + 1013904223u;
            const float white = static_cast<float>(noise) / 4294967296.0f - 0.5f;
            const float tone = std::sin(6.2831853f * 220.0f * static_cast<float>(n % 48000) / 48000.0f);
            inL[i] = level * (0.6f * white + 0.4f * tone);
            inR[i] = level * (0.5f * white + 0.4f * tone);
        }
        processBlock(inL.data(), inR.data(), outL.data(), outR.data(), 480);
        sleepMs(2);
    }
}

void WindowHost::stopAudio()
{
    fStop.store(true);
    if (fAudio.joinable())
        fAudio.join();
}

void WindowHost::automate(uint32_t index, double plainValue)
{
    std::lock_guard<std::mutex> lock(fPluginLock);
    fAutomation.emplace_back(index, plainValue);
}

void WindowHost::processBlock(const float* inL, const float* inR, float* outL, float* outR, uint32_t frames)
{
    std::lock_guard<std::mutex> lock(fPluginLock);
    if (fFormat == EditorFormat::Vst3) {
        for (const auto& a : fAutomation) {
            const v3_param_id id = a.first + 1;
            fVst3Pending.emplace_back(id, v3_cpp_obj(fVst3Plugin->controller)
                                              ->plain_parameter_to_normalised(fVst3Plugin->controller, id, a.second));
        }
        fAutomation.clear();
        fVst3Plugin->process(inL, inR, outL, outR, static_cast<int32_t>(frames), fVst3Pending);
        fVst3Pending.clear();
        return;
    }
    std::vector<ClapEvent> automation;
    for (const auto& a : fAutomation)
        automation.push_back(clapParamValue(a.first, a.second));
    fAutomation.clear();
    fPlugin->process(inL, inR, outL, outR, frames, automation);
    for (const ClapEvent& e : fPlugin->outputEvents) {
        if (e.header.type == CLAP_EVENT_PARAM_VALUE && e.value.param_id < 20)
            fEvents.push_back({EditorEvent::Value, e.value.param_id, e.value.value});
        else if (e.header.type == CLAP_EVENT_PARAM_GESTURE_BEGIN)
            fEvents.push_back({EditorEvent::Begin, e.gesture.param_id, 0.0});
        else if (e.header.type == CLAP_EVENT_PARAM_GESTURE_END)
            fEvents.push_back({EditorEvent::End, e.gesture.param_id, 0.0});
    }
    fPlugin->outputEvents.clear();
    fPlugin->outputValues.clear();
    fPlugin->outputGestures.clear();
}

// The view's edits reach the component handler on this thread, while its timers run; a VST3 host
// records them and passes the values to the processor with the next block. VST3 ids are the
// parameter indices plus one.
void WindowHost::collectVst3Edits()
{
    std::lock_guard<std::mutex> lock(fPluginLock);
    const std::vector<Vst3EditRecord>& edits = fVst3Plugin->edits;
    for (; fVst3EditsSeen < edits.size(); ++fVst3EditsSeen) {
        const Vst3EditRecord& e = edits[fVst3EditsSeen];
        if (e.kind == Vst3EditRecord::Restart || e.id == 0 || e.id > 20)
            continue;
        const uint32_t index = e.id - 1;
        if (e.kind == Vst3EditRecord::Begin) {
            fEvents.push_back({EditorEvent::Begin, index, 0.0});
        } else if (e.kind == Vst3EditRecord::End) {
            fEvents.push_back({EditorEvent::End, index, 0.0});
        } else {
            const double plain = v3_cpp_obj(fVst3Plugin->controller)
                                     ->normalised_parameter_to_plain(fVst3Plugin->controller, e.id, e.value);
            fEvents.push_back({EditorEvent::Value, index, plain});
            fVst3Pending.emplace_back(e.id, e.value);
        }
    }
}

void WindowHost::pump(int milliseconds)
{
    for (int t = 0; t < milliseconds; t += 16) {
        if (fFormat == EditorFormat::Vst3) {
            fVst3Editor->runTimers();
            collectVst3Edits();
        } else {
            fPlugin->timer->on_timer(fPlugin->plugin, fPlugin->callbacks.timerId);
        }
        followResizeRequests();
        XSync(fDisplay, False);
        if (fDrawing.take() > 0)
            ++fDrawnTicks;
        sleepMs(16);
    }
}

void WindowHost::movePointer(float designX, float designY)
{
    const int x = static_cast<int>(std::lround(designX * fWidth / 1200.0f));
    const int y = static_cast<int>(std::lround(designY * fHeight / 875.0f));
    run("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y));
    pump(48);
}

void WindowHost::click(float designX, float designY)
{
    movePointer(designX, designY);
    run("xdotool click 1");
    pump(100);
}

void WindowHost::drag(float designX, float fromY, float toY)
{
    const int x = static_cast<int>(std::lround(designX * fWidth / 1200.0f));
    const int y0 = static_cast<int>(std::lround(fromY * fHeight / 875.0f));
    run("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y0));
    pump(48);
    run("xdotool mousedown 1");
    pump(64);
    for (int step = 1; step <= 5; ++step) {
        const float y = fromY + (toY - fromY) * static_cast<float>(step) / 5.0f;
        run("xdotool mousemove " + std::to_string(x) + " " +
            std::to_string(static_cast<int>(std::lround(y * fHeight / 875.0f))));
        pump(48);
    }
    run("xdotool mouseup 1");
    pump(100);
}

void WindowHost::pressKeys(const std::string& keys)
{
    run("xdotool key --delay 50 " + keys);
    pump(100);
}

void WindowHost::capture()
{
    XSync(fDisplay, False);
    XImage* image = XGetImage(fDisplay, DefaultRootWindow(fDisplay), 0, 0, fWidth, fHeight, AllPlanes, ZPixmap);
    fPixels.assign(static_cast<size_t>(fWidth) * fHeight * 3, 0);
    if (image == nullptr)
        return;
    const bool direct = image->bits_per_pixel == 32 && image->red_mask == 0xff0000 && image->blue_mask == 0xff;
    for (int y = 0; y < fHeight; ++y) {
        for (int x = 0; x < fWidth; ++x) {
            const unsigned long p = direct ? reinterpret_cast<const uint32_t*>(image->data + y * image->bytes_per_line)[x]
                                           : XGetPixel(image, x, y);
            uint8_t* out = &fPixels[(static_cast<size_t>(y) * fWidth + x) * 3];
            out[0] = static_cast<uint8_t>((p & image->red_mask) >> 16);
            out[1] = static_cast<uint8_t>((p & image->green_mask) >> 8);
            out[2] = static_cast<uint8_t>(p & image->blue_mask);
        }
    }
    XDestroyImage(image);
}

Rgb WindowHost::at(float designX, float designY) const
{
    const int x = std::min(fWidth - 1, static_cast<int>(designX * fWidth / 1200.0f));
    const int y = std::min(fHeight - 1, static_cast<int>(designY * fHeight / 875.0f));
    const uint8_t* p = &fPixels[(static_cast<size_t>(y) * fWidth + x) * 3];
    return {p[0], p[1], p[2]};
}

Rgb WindowHost::pixel(int x, int y) const
{
    x = std::max(0, std::min(fWidth - 1, x));
    y = std::max(0, std::min(fHeight - 1, y));
    const uint8_t* p = &fPixels[(static_cast<size_t>(y) * fWidth + x) * 3];
    return {p[0], p[1], p[2]};
}

std::pair<int, int> WindowHost::textExtent(float x, float y, float w, float h) const
{
    const int x0 = static_cast<int>(x * fWidth / 1200.0f), x1 = static_cast<int>((x + w) * fWidth / 1200.0f);
    const int y0 = static_cast<int>(y * fHeight / 875.0f), y1 = static_cast<int>((y + h) * fHeight / 875.0f);
    int first = -1, last = -1;
    for (int px = x0; px < x1; ++px) {
        for (int py = y0; py < y1; ++py) {
            const uint8_t* p = &fPixels[(static_cast<size_t>(py) * fWidth + px) * 3];
            if (p[0] > 140 && p[1] > 120 && p[2] > 140) { // the light text and accent colours
                if (first < 0)
                    first = px;
                last = px;
                break;
            }
        }
    }
    return {first, last};
}

bool WindowHost::savePng(const std::string& path) const
{
    const std::string ppm = path + ".ppm";
    FILE* f = std::fopen(ppm.c_str(), "wb");
    if (f == nullptr)
        return false;
    std::fprintf(f, "P6\n%d %d\n255\n", fWidth, fHeight);
    std::fwrite(fPixels.data(), 1, fPixels.size(), f);
    std::fclose(f);
    const bool ok = run("convert \"" + ppm + "\" \"" + path + "\"") == 0;
    std::remove(ppm.c_str());
    return ok;
}

void WindowHost::resize(int width, int height)
{
    fWidth = width;
    fHeight = height;
    XResizeWindow(fDisplay, fParent, width, height);
    if (fFormat == EditorFormat::Vst3) {
        fVst3Editor->resize(width, height);
    } else {
        uint32_t w = static_cast<uint32_t>(width), h = static_cast<uint32_t>(height);
        fPlugin->gui->set_size(fPlugin->plugin, w, h);
    }
    pump(200);
}

std::vector<EditorEvent> WindowHost::takeEvents()
{
    std::lock_guard<std::mutex> lock(fPluginLock);
    std::vector<EditorEvent> events;
    events.swap(fEvents);
    return events;
}

bool WindowHost::saveState(std::string& chunk)
{
    std::lock_guard<std::mutex> lock(fPluginLock);
    if (fFormat == EditorFormat::Vst3)
        return fVst3Plugin->save(chunk) == V3_OK;
    return fPlugin->save(chunk);
}

bool WindowHost::loadState(const std::string& chunk)
{
    std::lock_guard<std::mutex> lock(fPluginLock);
    if (fFormat == EditorFormat::Vst3)
        return fVst3Plugin->load(chunk) == V3_OK;
    return fPlugin->load(chunk);
}

double WindowHost::value(uint32_t id)
{
    std::lock_guard<std::mutex> lock(fPluginLock);
    if (fFormat == EditorFormat::Vst3)
        return fVst3Plugin->plain(id + 1);
    return fPlugin->value(id);
}

} // namespace testhost
