// The editor's drawing on Mesa's software renderer (run under Xvfb, with DPF_SCALE_FACTOR for a
// scaled display), side by side in one run:
//   a full frame of our page, and a frame that only clears the background through the same
//   framework path; the page's own drawing code (building NanoVG paths and texts) on its own;
//   the idle poll's cost (two snapshot copies, 27 atomic loads and the comparison with the
//   editor's copies); and the built CLAP module's editor open with nothing to show (no audio, no
//   analysis): the CPU it costs this process and the X server, and the frames it draws.
//   kelvane_editor_bench [--clap=PATH] [benchmark options]
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "ModuleBenchmarkMain.hpp"

// Xlib first: its Window is not the framework's.
#include "ui/WindowHost.hpp"

#include "Application.hpp"
#include "NanoVG.hpp"
#include "analysis/AnalysisWorker.hpp"
#include "ui/EditorModel.hpp"
#include "ui/PagePainter.hpp"

#include <GL/gl.h>

using namespace kelvane;
USE_NAMESPACE_DGL

namespace {

// A page in a busy state: spectrum, reference line, findings.
EditorModel busyModel()
{
    EditorModel m;
    initEditorModel(m);
    m.brain.live.evidence = true;
    m.brain.live.seconds = 12.0f;
    m.brain.live.rmsDb = -14.0f;
    for (uint32_t b = 0; b < kBandCount; ++b)
        m.brain.live.bandDb[b] = -30.0f - static_cast<float>(b % 7) * 3.0f;
    m.reference = m.brain.live;
    m.reference.rmsDb = -12.0f;
    m.referenceStatus = 2;
    m.brain.live.lowShare = 0.8f;
    m.brain.live.peakDb = 0.5f;
    m.brain.live.crestDb = 3.0f;
    m.brain.live.correlation = -0.3f;
    suggestFixes(m.brain);
    return m;
}

class PageWindow : public NanoStandaloneWindow {
public:
    PageWindow(Application& app, bool full) : NanoStandaloneWindow(app), fFull(full), fPainter(*this), fModel(busyModel())
    {
        loadSharedResources();
        // The editor's opening size at the scale factor of the run (DPF_SCALE_FACTOR, as hosts on
        // scaled displays give it): 960 x 700 at 1, 1920 x 1400 at 2.
        const double scale = getScaleFactor();
        setSize(static_cast<uint>(960 * scale), static_cast<uint>(700 * scale));
        setResizable(false);
    }

    double lastPaintSeconds = 0.0;
    unsigned paints = 0;

protected:
    void onNanoDisplay() override
    {
        const auto start = std::chrono::steady_clock::now();
        if (fFull) {
            fPainter.paint(fModel, static_cast<float>(getWidth()), static_cast<float>(getHeight()));
        } else {
            beginPath();
            rect(0, 0, getWidth(), getHeight());
            fillColor(Color(15, 17, 25));
            fill();
        }
        lastPaintSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ++paints;
    }

private:
    bool fFull;
    PagePainter fPainter;
    EditorModel fModel;
};

// One frame as a host's timer gives it: the repaint request travels through the X server as an
// expose event, so the idle calls go on until the window has really painted (and swapped).
bool paintOnce(Application& app, PageWindow& window)
{
    const unsigned before = window.paints;
    window.repaint();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (window.paints == before) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        app.idle();
    }
    glFinish();
    return true;
}

// One application (one X connection) for every benchmark: a second one in the same process
// sometimes fails to open its display.
Application& sharedApplication()
{
    static Application app(true);
    return app;
}

// The empty frame's mean time, kept for the page benchmark that runs after it.
double emptyFrameSeconds = 0.0;

void frames(benchmark::State& state, bool full)
{
    Application& app = sharedApplication();
    PageWindow window(app, full);
    window.show();
    // The first frames build the font atlas and GL state; frame times of the software renderer
    // keep settling for a while after that, so three seconds of frames go first.
    const auto warmEnd = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < warmEnd) {
        if (!paintOnce(app, window)) {
            state.SkipWithError("the window never painted");
            return;
        }
    }
    double buildSeconds = 0.0, frameSeconds = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (!paintOnce(app, window)) {
            state.SkipWithError("the window stopped painting");
            break;
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        frameSeconds += seconds;
        buildSeconds += window.lastPaintSeconds;
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["paint_code_us"] = buildSeconds * 1e6 / iterations;
    if (!full)
        emptyFrameSeconds = frameSeconds / iterations;
    else if (emptyFrameSeconds > 0.0)
        state.counters["times_empty_frame"] = frameSeconds / iterations / emptyFrameSeconds;
    window.close();
}

void BM_EmptyFrame(benchmark::State& state)
{
    frames(state, false);
}

void BM_PageFrame(benchmark::State& state)
{
    frames(state, true);
}

// The instance's read operations as the plug-in class answers them.
class SharedReader : public InstanceReader {
public:
    SharedReader(SharedAnalysis& shared, const std::atomic<float>* parameters)
        : fShared(shared), fParameters(parameters)
    {
    }
    AnalysisSnapshot liveSnapshot() const override { return copyLiveSnapshot(fShared); }
    float parameter(uint32_t index) const override { return fParameters[index].load(); }
    bool analysing() const override { return fShared.analysing.load(); }
    uint32_t lostFrames() const override { return fShared.ring.lostFrames.load(); }
    AnalysisSnapshot referenceSnapshot() const override { return copyReferenceSnapshot(fShared); }
    uint32_t referenceStatus() const override { return fShared.referenceStatus.load(); }

private:
    SharedAnalysis& fShared; // its lock is taken to copy
    const std::atomic<float>* fParameters;
};

class CountingHost : public EditorHost {
public:
    void beginGesture(uint32_t) override {}
    void setValue(uint32_t, float) override {}
    void endGesture(uint32_t) override {}
    void repaint() override { ++repaints; }
    void sendState(const char*, const char*) override {}
    bool openReferenceBrowser() override { return false; }
    uint64_t repaints = 0;
};

// The editor's poll of an instance with nothing new: both snapshots copied under the lock, 24
// parameters, the flags, status and lost frames (27 atomic loads), compared with the editor's
// copies. Reports the share of polls that asked for a frame.
void BM_IdlePoll(benchmark::State& state)
{
    std::unique_ptr<SharedAnalysis> shared(new SharedAnalysis());
    initSharedAnalysis(*shared);
    std::atomic<float> parameters[kParameterCount];
    for (uint32_t i = 0; i < kParameterCount; ++i)
        parameters[i].store(kParameterTable[i].defaultValue);
    const SharedReader reader(*shared, parameters);
    std::unique_ptr<EditorModel> model(new EditorModel());
    initEditorModel(*model);
    CountingHost host;
    idleSync(*model, &reader, host); // the first poll finds what the instance holds
    host.repaints = 0;
    for (auto _ : state) {
        idleSync(*model, &reader, host);
        benchmark::ClobberMemory();
    }
    state.counters["frames_asked_per_poll"] = static_cast<double>(host.repaints) / static_cast<double>(state.iterations());
}

// The X server of $DISPLAY when it runs on this machine (Xvfb under xvfb-run): its process id, or 0.
long xServerPid()
{
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr)
        return 0;
    std::string name = display;
    name = name.substr(0, name.find('.')); // ":99.0" -> ":99"
    DIR* proc = opendir("/proc");
    if (proc == nullptr)
        return 0;
    long found = 0;
    while (dirent* entry = readdir(proc)) {
        const long pid = std::atol(entry->d_name);
        if (pid <= 0)
            continue;
        std::ifstream file("/proc/" + std::string(entry->d_name) + "/cmdline", std::ios::binary);
        std::string argument;
        bool server = false, ours = false;
        for (int i = 0; std::getline(file, argument, '\0'); ++i) {
            if (i == 0)
                server = argument.size() >= 4 && argument.compare(argument.size() - 4, 4, "Xvfb") == 0;
            else
                ours = ours || argument == name;
        }
        if (server && ours) {
            found = pid;
            break;
        }
    }
    closedir(proc);
    return found;
}

// User and system CPU seconds of another process, from /proc/PID/stat.
double processCpuSeconds(long pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const size_t afterName = stat.rfind(')'); // the name may hold spaces
    if (afterName == std::string::npos)
        return 0.0;
    std::istringstream fields(stat.substr(afterName + 2));
    std::string value;
    double ticks = 0.0;
    for (int field = 3; field <= 15 && fields >> value; ++field)
        if (field >= 14) // utime, stime
            ticks += std::stod(value);
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The built CLAP module's editor in an X window, its timer called every 16 ms as a host calls
// it, with the transport stopped (no audio blocks) and no analysis: nothing on the page changes.
// Over 188 ticks (three seconds when nothing is drawn): this process's CPU (the host, the editor
// and Mesa's software renderer) and the X server's, as shares of one core, the process's CPU per
// tick, and the frames drawn per second (ticks after which the X server had seen drawing).
void BM_IdleOpenEditor(benchmark::State& state)
{
    for (auto _ : state) {
        testhost::WindowHost host(testhost::EditorFormat::Clap, benchsupport::clapModulePath());
        if (!host.ready()) {
            state.SkipWithError(host.error().c_str());
            return;
        }
        host.stopAudio();
        host.pump(500); // past the opening frames
        const long server = xServerPid();
        const double cpuStart = benchsupport::processCpuSeconds();
        const double serverStart = server != 0 ? processCpuSeconds(server) : 0.0;
        const int drawnStart = host.drawnTicks();
        const auto wallStart = std::chrono::steady_clock::now();
        const int ticks = 188; // three seconds of 16 ms ticks, longer when frames take time
        host.pump(ticks * 16);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
        const double cpu = benchsupport::processCpuSeconds() - cpuStart;
        state.SetIterationTime(wall);
        state.counters["cpu_percent_of_one_core"] = 100.0 * cpu / wall;
        state.counters["cpu_ms_per_tick"] = 1e3 * cpu / ticks;
        if (server != 0)
            state.counters["x_server_cpu_percent"] = 100.0 * (processCpuSeconds(server) - serverStart) / wall;
        if (drawnStart >= 0)
            state.counters["frames_per_second"] = (host.drawnTicks() - drawnStart) / wall;
    }
}

} // namespace

BENCHMARK(BM_EmptyFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_PageFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_IdlePoll);
BENCHMARK(BM_IdleOpenEditor)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

int main(int argc, char** argv)
{
    return benchsupport::runBenchmarks(argc, argv);
}
