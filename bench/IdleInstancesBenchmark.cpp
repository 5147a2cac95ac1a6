// Many instances of the built CLAP module in one process, as a mix project puts the plug-in on
// many tracks: each created, activated and left alone (no analysis, no reference). Reports the
// process's CPU time while nothing happens, as a share of one core, and the process's threads.
//   kelvane_idle_bench [--clap=PATH] [benchmark options]
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "ModuleBenchmarkMain.hpp"

#include "format/ClapTestHost.hpp"

namespace {

int processThreads()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Threads:", 0) == 0)
            return std::stoi(line.substr(8));
    return 0;
}

void BM_IdleInstances(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    testhost::ClapModule module(benchsupport::clapModulePath());
    if (!module.loaded()) {
        state.SkipWithError(module.error().c_str());
        return;
    }
    std::vector<std::unique_ptr<testhost::ClapPlugin>> plugins;
    for (int i = 0; i < count; ++i) {
        plugins.emplace_back(new testhost::ClapPlugin(module));
        plugins.back()->activate(48000.0, 512);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // the workers settle
    const double window = 3.0;
    double cpu = 0.0;
    for (auto _ : state) {
        const double start = benchsupport::processCpuSeconds();
        const auto wallStart = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(window));
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
        cpu = benchsupport::processCpuSeconds() - start;
        state.SetIterationTime(wall);
        state.counters["idle_cpu_percent_of_one_core"] = 100.0 * cpu / wall;
    }
    state.counters["instances"] = count;
    state.counters["threads"] = processThreads();
    plugins.clear();
}

} // namespace

BENCHMARK(BM_IdleInstances)->Arg(1)->Arg(16)->Arg(64)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

int main(int argc, char** argv)
{
    return benchsupport::runBenchmarks(argc, argv);
}
