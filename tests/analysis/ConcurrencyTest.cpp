// One instance driven from all the threads that meet in it, for ThreadSanitizer to watch:
// an audio thread running blocks, the instance's own worker, an editor-like thread polling the
// six access operations and a host thread sending "analyze", "cancel", references, parameter
// changes and rate changes (rate changes only between blocks, as hosts guarantee).
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/Kelvane.hpp"
#include "src/DistrhoPluginInternal.hpp"

USE_NAMESPACE_DISTRHO

namespace {

TEST(Concurrency, AllThreadsTogether)
{
    d_nextBufferSize = 512;
    d_nextSampleRate = 48000.0;
    std::unique_ptr<PluginExporter> e(new PluginExporter(nullptr, nullptr, nullptr, nullptr));
    Kelvane& k = *static_cast<Kelvane*>(static_cast<Plugin*>(e->getInstancePointer()));
    e->activate();

    std::atomic<bool> stop{false};
    std::mutex notProcessing; // the host's promise: no rate change while a block runs
    std::atomic<uint64_t> blocks{0}, polls{0}, requests{0};

    std::thread audio([&] {
        std::vector<float> inL(512), inR(512), outL(512), outR(512);
        uint64_t n = 0;
        while (!stop.load()) {
            for (size_t i = 0; i < 512; ++i, ++n) {
                inL[i] = 0.5f * std::sin(0.01f * static_cast<float>(n));
                inR[i] = 0.4f * std::sin(0.013f * static_cast<float>(n));
            }
            const float* ins[2] = {inL.data(), inR.data()};
            float* outs[2] = {outL.data(), outR.data()};
            {
                std::lock_guard<std::mutex> lock(notProcessing);
                e->run(ins, outs, 512);
            }
            blocks.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });

    std::thread editor([&] {
        while (!stop.load()) {
            kelvane::AnalysisSnapshot live = k.getLiveSnapshot();
            kelvane::AnalysisSnapshot reference = k.getReferenceSnapshot();
            const uint32_t status = k.getReferenceStatus();
            const bool analysing = k.isAnalysing();
            float values[24];
            for (uint32_t i = 0; i < 24; ++i)
                values[i] = k.readParameter(i);
            const uint32_t lost = k.getLostFrames();
            ASSERT_TRUE(std::isfinite(live.rmsDb) && std::isfinite(reference.rmsDb) && status <= 4 &&
                        std::isfinite(values[20]))
                << analysing << lost;
            polls.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });

    std::thread host([&] {
        int round = 0;
        while (!stop.load()) {
            const std::string counter = std::to_string(++round);
            e->setState("analyze", counter.c_str());
            e->setParameterValue(kelvane::kGlue, static_cast<float>(round % 100));
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            if (round % 3 == 0)
                e->setState("cancel", counter.c_str());
            if (round % 4 == 0)
                e->setState("reference", round % 8 == 0 ? "" : "/no/such/reference.wav");
            if (round % 5 == 0) {
                std::lock_guard<std::mutex> lock(notProcessing);
                e->setSampleRate(round % 10 == 0 ? 44100.0 : 48000.0, true);
            }
            requests.fetch_add(1);
        }
    });

    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    stop.store(true);
    audio.join();
    editor.join();
    host.join();
    EXPECT_GT(blocks.load(), 50u);
    EXPECT_GT(polls.load(), 50u);
    EXPECT_GT(requests.load(), 10u);
    e.reset(); // joins the worker
}

} // namespace
