// The editor's drawing on Mesa's software renderer (run under Xvfb, with DPF_SCALE_FACTOR for a
// scaled display), side by side in one run:
//   a full frame of our page, and a frame that only clears the background through the same
//   framework path; the page's own drawing code (building NanoVG paths and texts) on its own;
//   and the idle poll's cost (two snapshot copies and 27 atomic loads).
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

#include <benchmark/benchmark.h>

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

// The editor's poll: both snapshots copied under the lock, 24 parameters, the flag, the status
// and the lost frames: 27 atomic loads.
void BM_IdlePoll(benchmark::State& state)
{
    std::unique_ptr<SharedAnalysis> shared(new SharedAnalysis());
    initSharedAnalysis(*shared);
    std::atomic<float> parameters[kParameterCount];
    for (auto& p : parameters)
        p.store(1.0f);
    for (auto _ : state) {
        AnalysisSnapshot live = copyLiveSnapshot(*shared);
        AnalysisSnapshot reference = copyReferenceSnapshot(*shared);
        uint32_t status = shared->referenceStatus.load();
        bool analysing = shared->analysing.load();
        float values[kParameterCount];
        for (uint32_t i = 0; i < kParameterCount; ++i)
            values[i] = parameters[i].load();
        uint32_t lost = shared->ring.lostFrames.load();
        benchmark::DoNotOptimize(live);
        benchmark::DoNotOptimize(reference);
        benchmark::DoNotOptimize(values);
        benchmark::DoNotOptimize(status + lost + analysing);
    }
}

} // namespace

BENCHMARK(BM_EmptyFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_PageFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_IdlePoll);
BENCHMARK_MAIN();
