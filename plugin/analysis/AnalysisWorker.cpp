#include "AnalysisWorker.hpp"

#include <cmath>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <new>
#include <vector>
#include <thread>

#include "wav/WavReader.hpp"

namespace kelvane {

void initSharedAnalysis(SharedAnalysis& shared)
{
    shared.ring.readIndex.store(0);
    shared.ring.writeIndex.store(0);
    shared.ring.lostFrames.store(0);
    resetAccumulator(shared.live, 48000.0);
    shared.liveSnapshot = emptySnapshot();
    shared.referenceSnapshot = emptySnapshot();
    shared.referencePath.clear();
    shared.referenceRequested.store(false);
    shared.referenceStatus.store(kReferenceNone);
    shared.analysing.store(false);
    shared.generation.store(0);
    shared.workerSampleRate.store(48000.0);
    shared.channelMode.store(2);
    shared.stopThreads.store(false);
}

void captureBlock(SharedAnalysis& shared, const float* left, const float* right, uint32_t frames)
{
    if (!shared.analysing.load())
        return;
    CaptureRing& ring = shared.ring;
    uint32_t write = ring.writeIndex.load(std::memory_order_relaxed); // our own index
    for (uint32_t i = 0; i < frames; ++i) {
        const uint32_t next = (write + 1) & (kCaptureRingSize - 1);
        if (next == ring.readIndex.load(std::memory_order_acquire)) {
            ring.lostFrames.fetch_add(1);
            continue;
        }
        ring.slots[write].left = left[i];
        ring.slots[write].right = right[i];
        ring.writeIndex.store(next, std::memory_order_release);
        write = next;
    }
}

namespace {

// The lock is taken between the change and the notification, so that a worker about to wait
// either sees the change or gets the notification.
void wakeWorker(SharedAnalysis& shared)
{
    { std::lock_guard<std::mutex> lock(shared.wakeLock); }
    shared.wake.notify_all();
}

void announceResults(SharedAnalysis& shared)
{
    { std::lock_guard<std::mutex> lock(shared.wakeLock); }
    shared.published.notify_all();
}

bool sameBits(double a, double b)
{
    return std::memcmp(&a, &b, sizeof(a)) == 0;
}

} // namespace

void requestAnalyze(SharedAnalysis& shared)
{
    // The new generation must be visible before the flag, so the worker restarts first.
    shared.generation.fetch_add(1);
    shared.analysing.exchange(true);
    wakeWorker(shared);
}

void requestRestart(SharedAnalysis& shared, double sampleRate)
{
    // The worker sees the new rate before the new generation, so it restarts with it.
    shared.workerSampleRate.exchange(sampleRate);
    shared.generation.fetch_add(1);
    wakeWorker(shared);
}

void requestChannelMode(SharedAnalysis& shared, uint32_t channels)
{
    shared.channelMode.exchange(channels);
    shared.generation.fetch_add(1);
    wakeWorker(shared);
}

void requestStop(SharedAnalysis& shared)
{
    shared.stopThreads.exchange(true);
    wakeWorker(shared);
}

bool waitForResults(SharedAnalysis& shared, const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(shared.wakeLock);
    return shared.published.wait_for(lock, timeout, done);
}

void requestCancel(SharedAnalysis& shared)
{
    shared.analysing.exchange(false);
}

void requestReference(SharedAnalysis& shared, const char* path)
{
    const bool hasPath = path != nullptr && path[0] != '\0';
    shared.analysing.exchange(false);
    {
        std::lock_guard<std::mutex> lock(shared.resultLock);
        shared.referencePath = hasPath ? path : "";
        shared.referenceSnapshot = emptySnapshot();
    }
    if (hasPath) {
        shared.referenceStatus.exchange(kReferenceLoading);
        shared.referenceRequested.exchange(true);
        wakeWorker(shared);
    } else {
        shared.referenceStatus.exchange(kReferenceNone);
        shared.referenceRequested.exchange(false);
    }
}

AnalysisSnapshot copyLiveSnapshot(SharedAnalysis& shared)
{
    std::lock_guard<std::mutex> lock(shared.resultLock);
    return shared.liveSnapshot;
}

AnalysisSnapshot copyReferenceSnapshot(SharedAnalysis& shared)
{
    std::lock_guard<std::mutex> lock(shared.resultLock);
    return shared.referenceSnapshot;
}

std::string copyReferencePath(SharedAnalysis& shared)
{
    std::lock_guard<std::mutex> lock(shared.resultLock);
    return shared.referencePath;
}

namespace {

void restartLiveAnalysis(SharedAnalysis& shared, WorkerProgress& progress, uint32_t generation, double rate)
{
    progress.lastSampleRate = rate;
    resetAccumulator(shared.live, rate);
    shared.ring.readIndex.store(shared.ring.writeIndex.load(std::memory_order_acquire), std::memory_order_release);
    shared.ring.lostFrames.exchange(0);
    {
        std::lock_guard<std::mutex> lock(shared.resultLock);
        shared.liveSnapshot = emptySnapshot();
    }
    progress.lastGeneration = generation;
}

// Gives the number of frames taken from the ring.
uint32_t drainRing(SharedAnalysis& shared)
{
    CaptureRing& ring = shared.ring;
    uint32_t read = ring.readIndex.load(std::memory_order_relaxed); // our own index
    const uint32_t channels = shared.channelMode.load();
    // The capture is exactly 12 s of frames, however the drains fall: the same span as the
    // command-line tool's "--seconds 12" on a file.
    const uint64_t captureFrames = static_cast<uint64_t>(std::llround(kAutoStopSeconds * shared.live.sampleRate));
    uint32_t n = 0;
    for (; n < kMaxDrainPerIteration; ++n) {
        if (read == ring.writeIndex.load(std::memory_order_acquire))
            break;
        const CaptureFrame frame = ring.slots[read];
        read = (read + 1) & (kCaptureRingSize - 1);
        ring.readIndex.store(read, std::memory_order_release);
        if (shared.analysing.load() && shared.live.frames < captureFrames)
            pushFrame(shared.live, frame.left, frame.right, channels);
    }
    return n;
}

void restartIfAsked(SharedAnalysis& shared, WorkerProgress& progress)
{
    const uint32_t generation = shared.generation.load();
    const double rate = shared.workerSampleRate.load();
    // Any difference restarts, including a rate that is not a number.
    const bool rateChanged = !(rate == progress.lastSampleRate);
    if (generation != progress.lastGeneration || rateChanged)
        restartLiveAnalysis(shared, progress, generation, rate);
}

void publishLiveSnapshot(SharedAnalysis& shared)
{
    if (!shared.analysing.load())
        return;
    AnalysisSnapshot snapshot = buildSnapshot(shared.live);
    if (shared.ring.lostFrames.load() != 0)
        snapshot.evidence = false;
    {
        std::lock_guard<std::mutex> lock(shared.resultLock);
        shared.liveSnapshot = snapshot;
    }
    if (snapshot.seconds >= kAutoStopSeconds)
        shared.analysing.exchange(false);
    announceResults(shared);
}

} // namespace

WorkerProgress startWorker(SharedAnalysis& shared)
{
    resetAccumulator(shared.live, 48000.0);
    return WorkerProgress{0, 48000.0};
}

void workerIteration(SharedAnalysis& shared, WorkerProgress& progress)
{
    restartIfAsked(shared, progress);

    // Reading and analysing a reference takes a while; the capture goes on meanwhile, so the
    // live analysis is served between the job's pieces: a reference never makes it lose frames.
    if (shared.referenceRequested.exchange(false))
        runReferenceJob(shared, [&shared, &progress] {
            restartIfAsked(shared, progress);
            while (drainRing(shared) == kMaxDrainPerIteration) {
            }
            publishLiveSnapshot(shared);
        });

    drainRing(shared);
    publishLiveSnapshot(shared);
}

void waitForWork(SharedAnalysis& shared, const WorkerProgress& progress)
{
    std::unique_lock<std::mutex> lock(shared.wakeLock);
    if (shared.analysing.load()) {
        // The capture's cadence; only the stop cuts it short.
        shared.wake.wait_for(lock, std::chrono::milliseconds(10), [&] { return shared.stopThreads.load(); });
        return;
    }
    // Idle until something changes. The rate is compared bit for bit here, so that a rate that
    // is not a number does not keep the worker spinning.
    shared.wake.wait(lock, [&] {
        return shared.stopThreads.load() || shared.analysing.load() || shared.referenceRequested.load() ||
               shared.generation.load() != progress.lastGeneration ||
               !sameBits(shared.workerSampleRate.load(), progress.lastSampleRate);
    });
}

void runAnalysisWorker(SharedAnalysis& shared)
{
    WorkerProgress progress = startWorker(shared);
    if (shared.stopThreads.load())
        return;
    for (;;) {
        workerIteration(shared, progress);
        waitForWork(shared, progress);
        if (shared.stopThreads.load())
            return;
    }
}

void runReferenceJob(SharedAnalysis& shared, const std::function<void()>& betweenPieces)
{
    constexpr uint64_t kPieceFrames = 65536;
    try {
        const std::string path = copyReferencePath(shared);
        WavStream file(path);
        const uint64_t frames =
            std::min<uint64_t>(file.frames(), static_cast<uint64_t>(file.sampleRate() * kReferenceSeconds));
        std::unique_ptr<AnalysisAccumulator> acc(new AnalysisAccumulator);
        resetAccumulator(*acc, file.sampleRate());
        std::vector<float> piece(2 * kPieceFrames);
        // The first 60 s are analysed; the rest is still read, because a file with an invalid
        // value anywhere is refused as a whole.
        for (uint64_t done = 0; !shared.stopThreads.load();) {
            const uint64_t want = done < frames ? std::min(kPieceFrames, frames - done) : kPieceFrames;
            const uint64_t got = file.read(piece.data(), want);
            if (got == 0)
                break;
            if (done < frames)
                analyseFrames(*acc, piece.data(), got, file.channels(), &shared.stopThreads);
            done += got;
            if (betweenPieces)
                betweenPieces();
        }
        const AnalysisSnapshot snapshot = buildSnapshot(*acc);
        {
            std::lock_guard<std::mutex> lock(shared.resultLock);
            shared.referenceSnapshot = snapshot;
        }
        shared.referenceStatus.exchange(snapshot.evidence ? kReferenceReady : kReferenceTooShort);
    } catch (...) {
        // Unreadable, unsupported or out of memory: the snapshot stays empty and only the code is kept.
        shared.referenceStatus.exchange(kReferenceFailed);
    }
    announceResults(shared);
}

} // namespace kelvane
