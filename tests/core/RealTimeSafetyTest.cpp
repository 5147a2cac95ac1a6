// The audio thread's entry point never allocates, frees or locks: blocks of every size run
// through the plug-in's run, with an analysis capturing, the worker busy beside it and every
// switch and control moving between blocks.
#include <chrono>
#include <cmath>
#include <thread>
#include <memory>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "core/Kelvane.hpp"
#include "src/DistrhoPluginInternal.hpp"
#include "support/AllocationCounter.hpp"

USE_NAMESPACE_DISTRHO

namespace {

Kelvane& instanceOf(PluginExporter& exporter)
{
    return *static_cast<Kelvane*>(static_cast<Plugin*>(exporter.getInstancePointer()));
}

TEST(RealTimeSafety, TheCountersSeeAllocationsAndLocks)
{
    rtcheck::reset();
    rtcheck::watch(true);
    {
        std::vector<int> v(16);
        std::mutex m;
        m.lock();
        m.unlock();
    }
    rtcheck::watch(false);
    EXPECT_GE(rtcheck::allocations(), 2u); // the allocation and its release
    EXPECT_GE(rtcheck::locks(), 1u);
}

TEST(RealTimeSafety, RunNeverAllocatesOrLocks)
{
    d_nextBufferSize = 8192;
    d_nextSampleRate = 48000.0;
    std::unique_ptr<PluginExporter> e(new PluginExporter(nullptr, nullptr, nullptr, nullptr));
    e->activate();
    e->setState("analyze", "1");

    const uint32_t sizes[] = {0, 1, 2, 3, 5, 8, 13, 31, 32, 33, 64, 127, 128, 255, 256, 511, 512, 513,
                              1000, 1024, 2047, 2048, 4096, 8192};
    std::vector<float> inL(8192), inR(8192), outL(8192), outR(8192);
    for (size_t i = 0; i < inL.size(); ++i) {
        inL[i] = 0.6f * std::sin(0.013f * static_cast<float>(i)) + ((i % 301) == 0 ? 1.5f : 0.0f);
        inR[i] = 0.5f * std::sin(0.029f * static_cast<float>(i));
    }
    inL[77] = std::nanf("");
    const float* ins[2] = {inL.data(), inR.data()};
    float* outs[2] = {outL.data(), outR.data()};

    rtcheck::reset();
    uint32_t step = 0;
    for (int round = 0; round < 6; ++round) {
        for (uint32_t frames : sizes) {
            rtcheck::watch(true);
            // Automation arrives on the audio thread too: every control and switch moves.
            for (uint32_t p = 0; p < 20; ++p) {
                const kelvane::ParameterRow& row = kelvane::kParameterTable[p];
                const float t = static_cast<float>((step * 7 + p * 3) % 11) / 10.0f;
                e->setParameterValue(p, row.minimum + t * (row.maximum - row.minimum));
            }
            e->run(ins, outs, frames);
            rtcheck::watch(false);
            ++step;
        }
    }
    EXPECT_EQ(rtcheck::allocations(), 0u);
    EXPECT_EQ(rtcheck::locks(), 0u);
    // The capture really ran: the worker has analysed some of the blocks.
    const DISTRHO::Kelvane& k = instanceOf(*e);
    EXPECT_TRUE(k.waitForResults([&] { return k.getLiveSnapshot().seconds > 0.0f; }, std::chrono::seconds(10)));
}

} // namespace
