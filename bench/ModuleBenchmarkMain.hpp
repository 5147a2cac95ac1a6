// What the benchmarks that load the built CLAP module share: the process's own CPU time, and a
// main that takes `--clap=PATH` (another build of the module, to compare) before Google
// Benchmark's own options.
#pragma once

#include <cstring>
#include <ctime>
#include <string>

#include <benchmark/benchmark.h>

namespace benchsupport {

// The module the benchmarks load: the one this tree built, unless --clap=PATH names another.
inline std::string& clapModulePath()
{
    static std::string path = KELVANE_CLAP_PATH;
    return path;
}

// This process's CPU seconds, all threads together.
inline double processCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

inline int runBenchmarks(int argc, char** argv)
{
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--clap=", 7) == 0)
            clapModulePath() = argv[i] + 7;
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace benchsupport
