// Live and reference analysis shared between the audio thread, the host, the editor and the worker.
//
// Thread rules: the audio thread is the ring's only producer and never locks; the worker is the
// ring's only consumer and the only user of the live accumulator; `resultLock` guards the two
// snapshots and the reference path, and is held only for whole-record copies. A worker with
// nothing to do sleeps until a request from a host or editor thread wakes it through `wakeLock`
// and `wake`; the audio thread never wakes it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <cstdint>
#include <mutex>
#include <string>

#include "AnalysisRecords.hpp"

namespace kelvane {

constexpr uint32_t kCaptureRingSize = 65536;      // holds at most 65,535 frames
constexpr uint32_t kMaxDrainPerIteration = 32768; // frames per worker iteration
constexpr double kAutoStopSeconds = 12.0;
constexpr double kReferenceSeconds = 60.0;

struct CaptureFrame {
    float left;
    float right;
};

// Single-producer, single-consumer ring of stereo frames.
struct CaptureRing {
    CaptureFrame slots[kCaptureRingSize];
    std::atomic<uint32_t> readIndex;  // written by the worker only
    std::atomic<uint32_t> writeIndex; // written by the audio thread only
    std::atomic<uint32_t> lostFrames; // frames dropped because the ring was full
};

struct SharedAnalysis {
    CaptureRing ring;
    AnalysisAccumulator live; // worker thread only
    std::mutex resultLock;
    AnalysisSnapshot liveSnapshot;
    AnalysisSnapshot referenceSnapshot;
    std::string referencePath;
    std::atomic<bool> referenceRequested;
    std::atomic<uint32_t> referenceStatus;
    std::atomic<bool> analysing;
    std::atomic<uint32_t> generation;
    std::atomic<double> workerSampleRate;
    std::atomic<uint32_t> channelMode;
    std::atomic<bool> stopThreads;
    // Wakes the idle worker, and tells waiting callers that the worker published a result; taken
    // only around a wait and a notification (a waiter's condition may copy a result under it).
    std::mutex wakeLock;
    std::condition_variable wake;
    std::condition_variable published;
};

// The worker's own memory between iterations.
struct WorkerProgress {
    uint32_t lastGeneration;
    double lastSampleRate;
};

// Every field at its starting value: empty ring, empty snapshots, rate 48000, stereo.
void initSharedAnalysis(SharedAnalysis& shared);

// Audio thread: copies a block's input frames into the ring while an analysis runs.
// `right` may equal `left` (mono). Never waits: a full ring drops and counts the frame.
void captureBlock(SharedAnalysis& shared, const float* left, const float* right, uint32_t frames);

// Requests, as they arrive through the plug-in's state values and the host's calls; each wakes
// the worker if it has work to do. Host or editor threads only, never the audio thread.
void requestAnalyze(SharedAnalysis& shared);
void requestCancel(SharedAnalysis& shared);
void requestReference(SharedAnalysis& shared, const char* path); // null or "" removes the reference
// A new rate or channel mode: stored first, then the restart is requested.
void requestRestart(SharedAnalysis& shared, double sampleRate);
void requestChannelMode(SharedAnalysis& shared, uint32_t channels);
// Tells the worker to end and wakes it; the owner then joins the thread.
void requestStop(SharedAnalysis& shared);

// Blocks a (non-audio) thread until `done` holds, checked whenever the worker publishes a live
// snapshot or a reference result, or until `timeout` passes; gives whether it held. For callers
// that wait for a result rather than poll for it.
bool waitForResults(SharedAnalysis& shared, const std::function<bool()>& done, std::chrono::milliseconds timeout);

AnalysisSnapshot copyLiveSnapshot(SharedAnalysis& shared);
AnalysisSnapshot copyReferenceSnapshot(SharedAnalysis& shared);
std::string copyReferencePath(SharedAnalysis& shared);

// The worker: one iteration without its sleep (tests step it directly), the wait between
// iterations (10 ms while an analysis runs, otherwise until a request or the stop), and the
// thread body.
WorkerProgress startWorker(SharedAnalysis& shared);
void workerIteration(SharedAnalysis& shared, WorkerProgress& progress);
void waitForWork(SharedAnalysis& shared, const WorkerProgress& progress);
void runAnalysisWorker(SharedAnalysis& shared);

// Reads and analyses the requested reference file in pieces, calling `betweenPieces` after each;
// never lets a failure escape.
void runReferenceJob(SharedAnalysis& shared, const std::function<void()>& betweenPieces = nullptr);

} // namespace kelvane
