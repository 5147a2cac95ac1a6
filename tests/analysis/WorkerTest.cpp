// The live analysis, stepped one worker iteration at a time (no thread, no sleep):
// - nothing is captured or published while no analysis runs;
// - "analyze" restarts from zero, also during an analysis; a rate change restarts at the new rate;
// - the automatic stop after exactly 12 s of frames (the first 12 s played), which stays published;
// - a full ring: every dropped frame counted, no evidence even with 12 s, the count cleared by
//   the next "analyze";
// - mono channel mode measures loudness on one channel;
// - between iterations an idle worker waits for a request (every kind wakes it, and the stop),
//   while a running analysis keeps its 10 ms cadence.
#include <chrono>
#include <cmath>
#include <cstring>
#include <future>
#include <functional>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/AnalysisFixture.hpp"
#include "analysis/AnalysisWorker.hpp"
#include "analysis/SnapshotCompare.hpp"

using namespace kelvane;

namespace {

struct Harness {
    std::unique_ptr<SharedAnalysis> shared{new SharedAnalysis()};
    WorkerProgress progress{};
    uint64_t frame = 0;
    std::vector<float> left, right;

    Harness()
    {
        initSharedAnalysis(*shared);
        progress = startWorker(*shared);
    }

    // One host block of a 440 Hz sine at the worker's rate.
    void captureBlock(uint32_t frames, double rate = 48000.0, float amplitude = 0.5f)
    {
        left.resize(frames);
        right.resize(frames);
        for (uint32_t i = 0; i < frames; ++i, ++frame) {
            left[i] = amplitude * static_cast<float>(std::sin(kTau * 440.0 * frame / rate));
            right[i] = 0.8f * left[i];
        }
        kelvane::captureBlock(*shared, left.data(), right.data(), frames);
    }

    void iterate() { workerIteration(*shared, progress); }
    AnalysisSnapshot live() { return copyLiveSnapshot(*shared); }
};

bool sameSnapshot(const AnalysisSnapshot& a, const AnalysisSnapshot& b)
{
    return snapshotDifference(a, b).empty();
}

TEST(Worker, IdleCapturesAndPublishesNothing)
{
    Harness h;
    for (int i = 0; i < 10; ++i) {
        h.captureBlock(480);
        h.iterate();
    }
    EXPECT_EQ(h.shared->ring.writeIndex.load(), 0u);
    EXPECT_TRUE(sameSnapshot(h.live(), emptySnapshot()));
}

TEST(Worker, AnalyzeRestartsFromZero)
{
    Harness h;
    requestAnalyze(*h.shared);
    h.captureBlock(480);
    h.iterate(); // the restart discards what was waiting in the ring
    EXPECT_EQ(h.live().seconds, 0.0f);
    for (int i = 0; i < 100; ++i) {
        h.captureBlock(480);
        h.iterate();
    }
    EXPECT_NEAR(h.live().seconds, 1.0f, 1e-6);
    requestAnalyze(*h.shared); // while running
    h.iterate();
    EXPECT_EQ(h.live().seconds, 0.0f);
    h.captureBlock(480);
    h.iterate();
    EXPECT_NEAR(h.live().seconds, 0.01f, 1e-6);

    requestCancel(*h.shared);
    const AnalysisSnapshot kept = h.live();
    h.captureBlock(480);
    h.iterate();
    EXPECT_TRUE(sameSnapshot(h.live(), kept)); // the last snapshot stays; nothing new is measured
}

TEST(Worker, StopsAtTwelveSecondsAndKeepsThatSnapshot)
{
    Harness h;
    requestAnalyze(*h.shared);
    h.iterate(); // the restart
    // Blocks of 700 frames, two per iteration: the 12 s boundary falls inside a drain.
    int iterations = 0;
    while (h.shared->analysing.load() && iterations < 2000) {
        h.captureBlock(700);
        h.captureBlock(700);
        h.iterate();
        ++iterations;
    }
    EXPECT_FALSE(h.shared->analysing.load());
    const AnalysisSnapshot last = h.live();
    EXPECT_EQ(last.seconds, 12.0f);
    EXPECT_TRUE(last.evidence);

    // Exactly the first 12 s of what was played, as a file's first 12 s are analysed.
    const uint64_t frames = 12 * 48000;
    std::vector<float> stereo(2 * frames);
    for (uint64_t i = 0; i < frames; ++i) {
        stereo[2 * i] = 0.5f * static_cast<float>(std::sin(kTau * 440.0 * i / 48000.0));
        stereo[2 * i + 1] = 0.8f * stereo[2 * i];
    }
    EXPECT_EQ(snapshotDifference(last, analyseRecording(stereo.data(), frames, 2, 48000.0)), "");
    for (int i = 0; i < 5; ++i) {
        h.captureBlock(480);
        h.iterate();
    }
    EXPECT_TRUE(sameSnapshot(h.live(), last));
}

TEST(Worker, FullRingCountsEveryDroppedFrameAndDeniesEvidence)
{
    Harness h;
    requestAnalyze(*h.shared);
    h.iterate(); // restart
    // The worker is held up: 70,000 frames arrive, the ring takes 65,535.
    for (int i = 0; i < 70000 / 500; ++i)
        h.captureBlock(500);
    EXPECT_EQ(h.shared->ring.lostFrames.load(), 70000u - 65535u);

    // It catches up and the analysis goes on to 12 s, without evidence.
    while (h.shared->analysing.load()) {
        h.captureBlock(480);
        h.iterate();
    }
    EXPECT_GE(h.live().seconds, 12.0f);
    EXPECT_FALSE(h.live().evidence);

    requestAnalyze(*h.shared);
    h.iterate();
    EXPECT_EQ(h.shared->ring.lostFrames.load(), 0u);
    for (int i = 0; i < 700; ++i) {
        h.captureBlock(480);
        h.iterate();
    }
    EXPECT_TRUE(h.live().evidence);
}

TEST(Worker, RateChangeRestartsAtTheNewRate)
{
    Harness h;
    requestAnalyze(*h.shared);
    for (int i = 0; i < 50; ++i) {
        h.captureBlock(480);
        h.iterate();
    }
    h.shared->workerSampleRate.exchange(96000.0);
    h.shared->generation.fetch_add(1);
    h.iterate();
    EXPECT_EQ(h.live().seconds, 0.0f);
    for (int i = 0; i < 50; ++i) {
        h.captureBlock(960, 96000.0);
        h.iterate();
    }
    EXPECT_EQ(h.live().sampleRate, 96000.0f);
    EXPECT_NEAR(h.live().seconds, 0.5f, 1e-6);

    // A rate that is not a number differs from every rate, itself included: each iteration restarts.
    h.shared->workerSampleRate.exchange(std::nan(""));
    for (int i = 0; i < 3; ++i) {
        h.captureBlock(480);
        h.iterate();
        EXPECT_EQ(h.shared->live.frames, 0u);
    }
}

TEST(Worker, MonoModeMeasuresOneChannel)
{
    Harness stereo, mono;
    mono.shared->channelMode.exchange(1);
    for (Harness* h : {&stereo, &mono}) {
        requestAnalyze(*h->shared);
        h->iterate();
        for (int i = 0; i < 300; ++i) {
            h->left.assign(480, 0.0f);
            for (uint32_t n = 0; n < 480; ++n, ++h->frame)
                h->left[n] = 0.5f * static_cast<float>(std::sin(kTau * 997.0 * h->frame / 48000.0));
            kelvane::captureBlock(*h->shared, h->left.data(), h->left.data(), 480); // mono: right is left
            h->iterate();
        }
    }
    EXPECT_NEAR(stereo.live().loudnessLufs - mono.live().loudnessLufs, 3.01, 0.01);
    EXPECT_NEAR(stereo.live().rmsDb, mono.live().rmsDb, 1e-6);
}

TEST(Worker, AnIdleWorkerWaitsUntilARequestWakesIt)
{
    using namespace std::chrono;
    struct Case {
        const char* what;
        std::function<void(SharedAnalysis&)> request;
    };
    const Case cases[] = {
        {"analyze", [](SharedAnalysis& s) { requestAnalyze(s); }},
        {"reference", [](SharedAnalysis& s) { requestReference(s, "/no/such/file.wav"); }},
        {"rate change", [](SharedAnalysis& s) { requestRestart(s, 44100.0); }},
        {"channel mode", [](SharedAnalysis& s) { requestChannelMode(s, 1); }},
        {"stop", [](SharedAnalysis& s) { requestStop(s); }},
    };
    for (const Case& c : cases) {
        Harness h;
        h.iterate();
        std::future<void> waiting = std::async(std::launch::async, [&] { waitForWork(*h.shared, h.progress); });
        EXPECT_EQ(waiting.wait_for(milliseconds(150)), std::future_status::timeout) << c.what << ": woke without work";
        c.request(*h.shared);
        EXPECT_EQ(waiting.wait_for(seconds(5)), std::future_status::ready) << c.what << ": not woken";
        waiting.wait();
    }

    // Cancelling or removing the reference gives no work: the worker goes on waiting.
    Harness h;
    h.iterate();
    std::future<void> waiting = std::async(std::launch::async, [&] { waitForWork(*h.shared, h.progress); });
    requestCancel(*h.shared);
    requestReference(*h.shared, "");
    EXPECT_EQ(waiting.wait_for(milliseconds(150)), std::future_status::timeout);
    requestStop(*h.shared);
    waiting.wait();
}

TEST(Worker, ARunningAnalysisKeepsItsCadence)
{
    Harness h;
    requestAnalyze(*h.shared);
    h.iterate();
    // Returns after its 10 ms without any request.
    std::future<void> waiting = std::async(std::launch::async, [&] { waitForWork(*h.shared, h.progress); });
    EXPECT_EQ(waiting.wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

} // namespace
