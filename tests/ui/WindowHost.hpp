// A host with a real X11 window for editor tests under Xvfb, loading the CLAP or the VST3 module:
// it embeds the editor in a parent window, calls the editor's timers every 16 ms as hosts do,
// runs audio on its own thread (paced faster than real time), collects the gestures and values
// the editor sends (and, for VST3, hands the edited values to the processor as a host does),
// clicks and drags with xdotool, reads the screen for pixel probes at design coordinates, and
// counts the timer ticks after which the X server saw the editor draw.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xlib.h>

#include "format/ClapTestHost.hpp"
#include "format/Vst3TestHost.hpp"
#include "ui/DrawingCounter.hpp"

namespace testhost {

struct Rgb {
    int r, g, b;
};

enum class EditorFormat { Clap, Vst3 };

// How the host opens the editor: the scale factor it sets (0: none) and when, before the editor
// is embedded in the parent window or after. The parent gets the size the editor reports first.
struct EditorOpening {
    double scale = 0.0;
    bool scaleAfterEmbedding = false;
};

struct PixelSize {
    int width = 0, height = 0;
    bool operator==(const PixelSize& o) const { return width == o.width && height == o.height; }
};

inline void PrintTo(const PixelSize& s, std::ostream* out)
{
    *out << s.width << " x " << s.height;
}

inline void PrintTo(EditorFormat format, std::ostream* out)
{
    *out << (format == EditorFormat::Clap ? "CLAP" : "VST3");
}

// Events carry parameter indices and plain values in both formats.
struct EditorEvent {
    enum Kind { Begin, Value, End } kind;
    uint32_t id;
    double value;
};

class WindowHost {
public:
    WindowHost(EditorFormat format, const std::string& modulePath, EditorOpening opening = {});
    ~WindowHost();

    // What the editor reported: its size before it had a window, its size once open (after any
    // resize it asked for), its minimum; and the size of its X11 window.
    PixelSize sizeBeforeWindow() const { return fSizeBeforeWindow; }
    PixelSize reportedSize() const;
    PixelSize minimumSize() const;
    PixelSize editorWindowSize() const;

    bool ready() const { return fReady; }
    const std::string& error() const { return fError; }

    // Calls the editor's timer every 16 ms (and lets audio run) for about `milliseconds`.
    void pump(int milliseconds);
    // Timer ticks so far after which something had been drawn in the editor's window; -1 when
    // the X server cannot tell.
    int drawnTicks() const { return fDrawingWatched ? fDrawnTicks : -1; }

    // Real pointer events through xdotool, at design coordinates of the current window size.
    void click(float designX, float designY);
    void movePointer(float designX, float designY);
    void drag(float designX, float fromY, float toY);
    void pressKeys(const std::string& xdotoolKeys);

    // Reads the editor's pixels; then probes at design coordinates.
    void capture();
    Rgb at(float designX, float designY) const;
    Rgb pixel(int x, int y) const;
    // Columns within a design rectangle holding light text pixels: first and last, -1 when none.
    std::pair<int, int> textExtent(float x, float y, float w, float h) const;
    bool savePng(const std::string& path) const;

    void resize(int width, int height);
    int width() const { return fWidth; }
    int height() const { return fHeight; }

    // What the editor sent since the last call.
    std::vector<EditorEvent> takeEvents();
    double value(uint32_t id);

    EditorFormat format() const { return fFormat; }
    // VST3 only: timers the view has registered with the host's run loop.
    size_t vst3Timers() const { return fVst3Editor != nullptr ? fVst3Editor->timerCount() : 0; }
    // State through the plug-in's state interface, between audio blocks.
    bool saveState(std::string& chunk);
    bool loadState(const std::string& chunk);
    void setAudioLevel(float level) { fLevel.store(level); }
    // A parameter change from the host (automation), sent with the next audio block.
    void automate(uint32_t index, double plainValue);
    // No more audio blocks, as a host with its transport stopped.
    void stopAudio();

private:
    void createParent(int width, int height);
    bool openClap(const std::string& path, const EditorOpening& opening);
    bool openVst3(const std::string& path, const EditorOpening& opening);
    void followResizeRequests();
    void audioLoop();
    void processBlock(const float* inL, const float* inR, float* outL, float* outR, uint32_t frames);
    void collectVst3Edits();

    std::string fError;
    bool fReady = false;
    Display* fDisplay = nullptr;
    Window fParent = 0;
    int fWidth = 0, fHeight = 0;
    PixelSize fSizeBeforeWindow;
    size_t fResizesFollowed = 0;
    EditorFormat fFormat;
    ClapModule* fModule = nullptr;
    ClapPlugin* fPlugin = nullptr;
    Vst3Module* fVst3Module = nullptr;
    Vst3Plugin* fVst3Plugin = nullptr;
    Vst3Editor* fVst3Editor = nullptr;
    size_t fVst3EditsSeen = 0;
    std::vector<std::pair<v3_param_id, double>> fVst3Pending; // edited values for the next block
    std::vector<std::pair<uint32_t, double>> fAutomation;     // host changes for the next block
    std::mutex fPluginLock; // process() and the main thread's parameter reads never overlap
    std::thread fAudio;
    std::atomic<bool> fStop{false};
    std::atomic<float> fLevel{0.3f};
    std::vector<EditorEvent> fEvents;
    std::vector<uint8_t> fPixels; // RGB, fWidth x fHeight
    DrawingCounter fDrawing;
    bool fDrawingWatched = false;
    int fDrawnTicks = 0;
};

} // namespace testhost
