#include "WindowHost.hpp"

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

WindowHost::WindowHost(const std::string& clapPath, int width, int height) : fWidth(width), fHeight(height)
{
    fDisplay = XOpenDisplay(nullptr);
    if (fDisplay == nullptr) {
        fError = "no X display (run under xvfb-run)";
        return;
    }
    const int screen = DefaultScreen(fDisplay);
    fParent = XCreateSimpleWindow(fDisplay, RootWindow(fDisplay, screen), 0, 0, width, height, 0,
                                  BlackPixel(fDisplay, screen), BlackPixel(fDisplay, screen));
    XStoreName(fDisplay, fParent, "kelvane-test-host");
    XMapWindow(fDisplay, fParent);
    XSync(fDisplay, False);

    fModule = new ClapModule(clapPath);
    if (!fModule->loaded()) {
        fError = fModule->error();
        return;
    }
    fPlugin = new ClapPlugin(*fModule);
    if (!fPlugin->created() || fPlugin->gui == nullptr) {
        fError = "no plug-in or no GUI extension";
        return;
    }
    fPlugin->activate(48000.0, 4096);
    const clap_plugin_gui_t* gui = fPlugin->gui;
    if (!gui->is_api_supported(fPlugin->plugin, CLAP_WINDOW_API_X11, false) ||
        !gui->create(fPlugin->plugin, CLAP_WINDOW_API_X11, false)) {
        fError = "gui.create failed";
        return;
    }
    clap_window_t window{};
    window.api = CLAP_WINDOW_API_X11;
    window.x11 = fParent;
    if (!gui->set_parent(fPlugin->plugin, &window) || !gui->show(fPlugin->plugin)) {
        fError = "gui.set_parent or show failed";
        return;
    }
    if (fPlugin->timer == nullptr || fPlugin->callbacks.timerId == CLAP_INVALID_ID) {
        fError = "the editor registered no timer";
        return;
    }
    fAudio = std::thread(&WindowHost::audioLoop, this);
    fReady = true;
    pump(300);
}

WindowHost::~WindowHost()
{
    fStop.store(true);
    if (fAudio.joinable())
        fAudio.join();
    if (fPlugin != nullptr && fPlugin->gui != nullptr)
        fPlugin->gui->destroy(fPlugin->plugin);
    delete fPlugin;
    delete fModule;
    if (fDisplay != nullptr) {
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
        {
            std::lock_guard<std::mutex> lock(fPluginLock);
            fPlugin->process(inL.data(), inR.data(), outL.data(), outR.data(), 480);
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
        sleepMs(2);
    }
}

void WindowHost::pump(int milliseconds)
{
    for (int t = 0; t < milliseconds; t += 16) {
        fPlugin->timer->on_timer(fPlugin->plugin, fPlugin->callbacks.timerId);
        XSync(fDisplay, False);
        sleepMs(16);
    }
}

void WindowHost::click(float designX, float designY)
{
    const int x = static_cast<int>(std::lround(designX * fWidth / 1200.0f));
    const int y = static_cast<int>(std::lround(designY * fHeight / 875.0f));
    run("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y));
    pump(48);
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
    uint32_t w = static_cast<uint32_t>(width), h = static_cast<uint32_t>(height);
    fPlugin->gui->set_size(fPlugin->plugin, w, h);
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
    return fPlugin->save(chunk);
}

bool WindowHost::loadState(const std::string& chunk)
{
    std::lock_guard<std::mutex> lock(fPluginLock);
    return fPlugin->load(chunk);
}

double WindowHost::value(uint32_t id)
{
    std::lock_guard<std::mutex> lock(fPluginLock);
    return fPlugin->value(id);
}

} // namespace testhost
