// The reference job on the worker:
// - status codes for a good file, a short one, silence, unreadable and unsupported files;
// - only the first 60 s are analysed, with the file's own rate; a request clears the analysis;
// - an empty request removes the reference without a job;
// - with the worker thread running: a second request during a job, and destruction during a job;
// - the job's pieces give the figures of the whole file; a capture at 96 kHz loses nothing while
//   a job reads a file of the largest size accepted;
// - running out of memory ends in Failed, not in a crash.
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#ifdef __linux__
#include <sys/resource.h>
#endif

#include <gtest/gtest.h>

#include "analysis/AnalysisFixture.hpp"
#include "analysis/AnalysisWorker.hpp"
#include "analysis/SnapshotCompare.hpp"
#include "wav/WavBuilder.hpp"
#include "wav/WavReader.hpp"

using namespace kelvane;
using namespace wavtest;
namespace fs = std::filesystem;

namespace {

// A 16-bit file of a 220 Hz sine (or silence) at a level in dBFS (RMS).
Bytes sineFile(uint32_t rate, uint16_t channels, double seconds, double rmsDb)
{
    const uint32_t frames = static_cast<uint32_t>(seconds * rate);
    std::vector<int16_t> values(static_cast<size_t>(frames) * channels);
    const double amplitude = rmsDb <= -200.0 ? 0.0 : std::pow(10.0, rmsDb / 20.0) * std::sqrt(2.0);
    for (uint32_t n = 0; n < frames; ++n)
        for (uint16_t c = 0; c < channels; ++c)
            values[static_cast<size_t>(n) * channels + c] =
                static_cast<int16_t>(std::lround(32767.0 * amplitude * std::sin(kTau * 220.0 * n / rate)));
    Format f;
    f.rate = rate;
    f.channels = channels;
    return riff({fmtChunk(f), chunk("data", pcm16(values))});
}

class ReferenceJob : public testing::Test {
protected:
    void SetUp() override
    {
        dir = fs::temp_directory_path() / ("kelvane-ref-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::create_directories(dir);
        initSharedAnalysis(*shared);
        progress = startWorker(*shared);
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string write(const std::string& name, const Bytes& bytes)
    {
        const std::string path = (dir / name).string();
        EXPECT_TRUE(writeFile(path, bytes));
        return path;
    }

    fs::path dir;
    std::unique_ptr<SharedAnalysis> shared{new SharedAnalysis()};
    WorkerProgress progress{};
};

TEST_F(ReferenceJob, StatusAndSnapshotForEachKindOfFile)
{
    Bytes mp3 = sineFile(44100, 2, 10, -20);
    std::memcpy(mp3.data(), "ID3\x04", 4);
    struct Case {
        const char* what;
        std::string path;
        uint32_t status;
        float seconds;
        float sampleRate;
    };
    const Case cases[] = {
        {"10 s at -20 dBFS, 44.1 kHz", write("good.wav", sineFile(44100, 2, 10, -20)), kReferenceReady, 10.0f, 44100.0f},
        {"mono 8 s at 32 kHz", write("mono.wav", sineFile(32000, 1, 8, -25)), kReferenceReady, 8.0f, 32000.0f},
        {"5 s", write("short.wav", sineFile(44100, 2, 5, -20)), kReferenceTooShort, 5.0f, 44100.0f},
        {"20 s of digital silence", write("silence.wav", sineFile(48000, 2, 20, -300)), kReferenceTooShort, 20.0f, 48000.0f},
        {"10 minutes, first 60 s only", write("long.wav", sineFile(16000, 1, 600, -20)), kReferenceReady, 60.0f, 16000.0f},
        {"missing file", (dir / "missing.wav").string(), kReferenceFailed, 0.0f, 48000.0f},
        {"MP3 under a .wav name", write("song.wav", mp3), kReferenceFailed, 0.0f, 48000.0f},
        {"192 kHz", write("192.wav", sineFile(192000, 2, 1, -20)), kReferenceFailed, 0.0f, 48000.0f},
    };
    for (const Case& c : cases) {
        requestAnalyze(*shared);
        requestReference(*shared, c.path.c_str());
        EXPECT_FALSE(shared->analysing.load()) << c.what;
        EXPECT_EQ(shared->referenceStatus.load(), kReferenceLoading) << c.what;
        workerIteration(*shared, progress);
        EXPECT_EQ(shared->referenceStatus.load(), c.status) << c.what;
        const AnalysisSnapshot s = copyReferenceSnapshot(*shared);
        EXPECT_NEAR(s.seconds, c.seconds, 1e-4) << c.what;
        EXPECT_EQ(s.sampleRate, c.sampleRate) << c.what;
        if (c.status == kReferenceReady) {
            EXPECT_TRUE(s.evidence) << c.what;
        }
        if (c.status == kReferenceFailed) {
            const AnalysisSnapshot empty = emptySnapshot();
            EXPECT_EQ(snapshotDifference(s, empty), "") << c.what;
        }
        EXPECT_EQ(copyReferencePath(*shared), c.path) << c.what;
    }
}

TEST_F(ReferenceJob, LevelMatchesTheLiveAnalysisOfTheSameAudio)
{
    requestReference(*shared, write("level.wav", sineFile(48000, 2, 7, -18)).c_str());
    workerIteration(*shared, progress);
    const AnalysisSnapshot s = copyReferenceSnapshot(*shared);
    EXPECT_NEAR(s.rmsDb, -18.0f, 0.01f);
    EXPECT_NEAR(s.correlation, 1.0f, 1e-6f);
}

TEST_F(ReferenceJob, EmptyRequestRemovesTheReference)
{
    requestReference(*shared, write("good.wav", sineFile(44100, 2, 10, -20)).c_str());
    workerIteration(*shared, progress);
    ASSERT_EQ(shared->referenceStatus.load(), kReferenceReady);
    for (const char* empty : {"", static_cast<const char*>(nullptr)}) {
        requestReference(*shared, empty);
        EXPECT_EQ(shared->referenceStatus.load(), kReferenceNone);
        EXPECT_FALSE(shared->referenceRequested.load());
        EXPECT_EQ(copyReferencePath(*shared), "");
        workerIteration(*shared, progress);
        EXPECT_EQ(shared->referenceStatus.load(), kReferenceNone);
        const AnalysisSnapshot s = copyReferenceSnapshot(*shared), e = emptySnapshot();
        EXPECT_EQ(snapshotDifference(s, e), "");
    }
}

bool waitFor(const std::function<bool()>& condition, int milliseconds)
{
    for (int i = 0; i < milliseconds; ++i) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return condition();
}

TEST_F(ReferenceJob, ASecondRequestDuringAJobWins)
{
    const std::string first = write("first.wav", sineFile(16000, 1, 600, -20));
    const std::string second = write("second.wav", sineFile(22050, 2, 8, -20));
    std::thread worker(runAnalysisWorker, std::ref(*shared));
    requestReference(*shared, first.c_str());
    ASSERT_TRUE(waitFor([&] { return !shared->referenceRequested.load(); }, 2000)); // the job took it
    requestReference(*shared, second.c_str());
    EXPECT_TRUE(waitFor([&] { return copyReferenceSnapshot(*shared).sampleRate == 22050.0f &&
                                     shared->referenceStatus.load() == kReferenceReady; },
                        20000));
    requestStop(*shared);
    worker.join();
    EXPECT_EQ(copyReferenceSnapshot(*shared).seconds, 8.0f);
}

TEST_F(ReferenceJob, DestructionDuringAJobStopsFeedingFrames)
{
    const std::string path = write("ten_minutes.wav", sineFile(16000, 1, 600, -20));
    std::thread worker(runAnalysisWorker, std::ref(*shared));
    requestReference(*shared, path.c_str());
    ASSERT_TRUE(waitFor([&] { return !shared->referenceRequested.load(); }, 2000));
    requestStop(*shared);
    const auto start = std::chrono::steady_clock::now();
    worker.join();
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The job published what it had: fewer than the 60 s it would analyse otherwise.
    const uint32_t status = shared->referenceStatus.load();
    EXPECT_TRUE(status == kReferenceReady || status == kReferenceTooShort) << status;
    EXPECT_LT(copyReferenceSnapshot(*shared).seconds, 60.0f);
    EXPECT_LT(waited, 5.0);
}

// The job reads and analyses in pieces; the figures are those of the whole file analysed at once.
TEST_F(ReferenceJob, PiecesGiveTheWholeFileFigures)
{
    const std::string path = write("seventy.wav", sineFile(48000, 2, 70.3, -21));
    requestReference(*shared, path.c_str());
    int pieces = 0;
    runReferenceJob(*shared, [&pieces] { ++pieces; });
    ASSERT_EQ(shared->referenceStatus.load(), kReferenceReady);
    EXPECT_GT(pieces, 40);
    const WavAudio whole = readWav(path);
    const AnalysisSnapshot expected = analyseRecording(whole.samples.data(), 48000 * 60, whole.channels, 48000.0);
    EXPECT_EQ(snapshotDifference(copyReferenceSnapshot(*shared), expected), "");
}

// Choosing a reference of the largest size accepted and pressing AUTO ANALYZE at once, with the
// capture running at 96 kHz (four times faster than real time, so the ring holds 0.17 s): the
// job takes far longer than that, and the live analysis still loses no frame and completes.
TEST_F(ReferenceJob, CaptureLosesNothingDuringALargeJob)
{
    // 349 s of stereo float64 at 96 kHz: just under 512 MiB.
    const std::string path = (dir / "largest.wav").string();
    ASSERT_TRUE(writeFloat64Noise(path, 96000, 349, 0.2, 11));
    ASSERT_LE(fs::file_size(path), kWavMaximumSize);
    ASSERT_GT(fs::file_size(path), kWavMaximumSize - (1u << 20));

    requestRestart(*shared, 96000.0);
    std::thread worker(runAnalysisWorker, std::ref(*shared));
    std::atomic<bool> stopAudio{false};
    std::thread audio([&] {
        std::vector<float> left(960), right(960);
        uint32_t noise = 3;
        while (!stopAudio.load()) {
            for (size_t i = 0; i < left.size(); ++i) {
                noise = noise * 1664525u + 1013904223u;
                left[i] = right[i] = 0.3f * (static_cast<float>(noise) / 4294967296.0f - 0.5f);
            }
            captureBlock(*shared, left.data(), right.data(), 960);
            std::this_thread::sleep_for(std::chrono::microseconds(2500)); // 960 frames per 2.5 ms
        }
    });
    requestReference(*shared, path.c_str());
    requestAnalyze(*shared);
    const auto start = std::chrono::steady_clock::now();
    const bool referenceDone = waitFor([&] { return shared->referenceStatus.load() != kReferenceLoading; }, 60000);
    const double jobSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const bool analysisDone = waitFor([&] { return !shared->analysing.load(); }, 60000);
    stopAudio.store(true);
    audio.join();
    requestStop(*shared);
    worker.join();

    ASSERT_TRUE(referenceDone);
    EXPECT_EQ(shared->referenceStatus.load(), kReferenceReady);
    EXPECT_GT(jobSeconds, 0.17) << "the job was too quick to show anything";
    EXPECT_TRUE(analysisDone);
    EXPECT_EQ(shared->ring.lostFrames.load(), 0u);
    const AnalysisSnapshot live = copyLiveSnapshot(*shared);
    EXPECT_GE(live.seconds, 12.0f);
    EXPECT_TRUE(live.evidence);
    std::printf("reference job of 512 MiB: %.2f s\n", jobSeconds);
}

#ifdef __linux__
TEST_F(ReferenceJob, RunningOutOfMemoryIsAFailedStatus)
{
    const std::string path = write("large.wav", sineFile(48000, 2, 30, -20));
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(
        {
            // Room for the program and 256 kB more: the job reads in pieces, but not in pieces that small.
            unsigned long pages = 0;
            if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
                if (std::fscanf(statm, "%lu", &pages) != 1)
                    pages = 0;
                std::fclose(statm);
            }
            rlimit limit{};
            getrlimit(RLIMIT_AS, &limit);
            limit.rlim_cur = pages * 4096ul + 256ul * 1024ul;
            setrlimit(RLIMIT_AS, &limit);
            requestReference(*shared, path.c_str());
            workerIteration(*shared, progress);
            std::exit(shared->referenceStatus.load() == kReferenceFailed ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}
#endif

} // namespace
