// What the extended diagnosis adds to the analysis of a long file: the file analysed in this
// process with and without it, alternately, so that both see the same machine. Reports the
// processor time of all threads and the wall time of each, and their ratios.
//   KELVANE_BENCH_FILE=/path/to/file.wav kelvane_extended_bench
// (without the variable: /tmp/kelvane-bench-10min.wav, which kelvane_tool_bench writes).
#include <chrono>
#include <cstdlib>
#include <string>

#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include "measure/FileAnalysis.hpp"

namespace {

double processorSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Timed {
    double processor = 0.0, wall = 0.0;
};

// As `analyze` analyses a file (curves kept), with or without the extended diagnosis.
Timed analyse(const std::string& path, bool extended, bool& ok)
{
    const double cpu = processorSeconds();
    const auto start = std::chrono::steady_clock::now();
    const kelvanetool::FileFacts facts = kelvanetool::analyseFile(path, 0, 0.0, nullptr, kelvanetool::kBlockFrames, true, extended);
    Timed t;
    t.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    t.processor = processorSeconds() - cpu;
    ok = facts.ok && facts.haveExtended == extended;
    return t;
}

void BM_ExtendedDiagnosisShare(benchmark::State& state)
{
    const char* given = std::getenv("KELVANE_BENCH_FILE");
    const std::string path = given != nullptr ? given : "/tmp/kelvane-bench-10min.wav";
    Timed without, with;
    for (auto _ : state) {
        bool okWithout = false, okWith = false;
        const Timed a = analyse(path, false, okWithout);
        const Timed b = analyse(path, true, okWith);
        if (!okWithout || !okWith) {
            state.SkipWithError(("cannot analyse " + path).c_str());
            return;
        }
        without.processor += a.processor;
        without.wall += a.wall;
        with.processor += b.processor;
        with.wall += b.wall;
        state.SetIterationTime(b.wall);
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["without_cpu_s"] = without.processor / runs;
    state.counters["with_cpu_s"] = with.processor / runs;
    state.counters["without_wall_s"] = without.wall / runs;
    state.counters["with_wall_s"] = with.wall / runs;
    state.counters["cpu_ratio"] = with.processor / without.processor;
    state.counters["wall_ratio"] = with.wall / without.wall;
}

} // namespace

BENCHMARK(BM_ExtendedDiagnosisShare)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(4);

BENCHMARK_MAIN();
