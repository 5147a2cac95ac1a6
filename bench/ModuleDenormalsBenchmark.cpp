// The built CLAP module through our test host, driven the way a plug-in validator's denormal
// test drives it: a fresh instance at 48 kHz with 512-frame blocks and default settings, 50 blocks
// of white noise, then 50 blocks whose samples all lie below the smallest normal 32-bit number.
// Reports the time per block of each half and their ratio (the validator warns above 2); each
// iteration is one fresh instance, as each validator run is. Times are the processing thread's
// CPU time, so that other work on a shared machine does not count (the validator takes wall time).
//   kelvane_module_denormals_bench [--clap=PATH] [benchmark options]
#include <algorithm>
#include <ctime>
#include <limits>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "ModuleBenchmarkMain.hpp"

#include "format/ClapTestHost.hpp"

namespace {

constexpr uint32_t kBlock = 512;
constexpr int kBlocks = 50;

// Uniform in -range..range from a fixed seed.
void fill(std::vector<float>& samples, uint32_t& state, float range)
{
    for (float& s : samples) {
        state = state * 1664525u + 1013904223u;
        s = static_cast<float>((static_cast<double>(state) / 4294967296.0 * 2.0 - 1.0) * range);
    }
}

double threadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

double secondsFor(testhost::ClapPlugin& plugin, const std::vector<std::vector<float>>& blocks)
{
    std::vector<float> outL(kBlock), outR(kBlock);
    const double start = threadSeconds();
    for (size_t b = 0; b < blocks.size(); b += 2)
        plugin.process(blocks[b].data(), blocks[b + 1].data(), outL.data(), outR.data(), kBlock);
    return threadSeconds() - start;
}

void BM_ValidatorDenormalTest(benchmark::State& state)
{
    testhost::ClapModule module(benchsupport::clapModulePath());
    if (!module.loaded()) {
        state.SkipWithError(module.error().c_str());
        return;
    }
    uint32_t seed = 1;
    std::vector<std::vector<float>> noise(2 * kBlocks, std::vector<float>(kBlock));
    std::vector<std::vector<float>> denormal(2 * kBlocks, std::vector<float>(kBlock));
    for (auto& block : noise)
        fill(block, seed, 1.0f);
    for (auto& block : denormal)
        fill(block, seed, std::numeric_limits<float>::min());

    double normalSeconds = 0.0, denormalSeconds = 0.0, largestRatio = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<testhost::ClapPlugin> plugin(new testhost::ClapPlugin(module));
        plugin->activate(48000.0, kBlock);
        state.ResumeTiming();
        const double normal = secondsFor(*plugin, noise);
        const double small = secondsFor(*plugin, denormal);
        normalSeconds += normal;
        denormalSeconds += small;
        largestRatio = std::max(largestRatio, small / normal);
        state.PauseTiming();
        plugin.reset();
        state.ResumeTiming();
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["noise_us_per_block"] = 1e6 * normalSeconds / (runs * kBlocks);
    state.counters["denormal_us_per_block"] = 1e6 * denormalSeconds / (runs * kBlocks);
    state.counters["ratio"] = denormalSeconds / normalSeconds;
    state.counters["largest_ratio"] = largestRatio;
}

} // namespace

BENCHMARK(BM_ValidatorDenormalTest)->Iterations(40)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    return benchsupport::runBenchmarks(argc, argv);
}
