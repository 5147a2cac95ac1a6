// The kelvane program on a generated long file (48 kHz, 24-bit stereo; 10 minutes, or
// KELVANE_BENCH_MINUTES): wall time and peak memory of `analyze`, `check --spec ebu-r128`, `render`
// and `render --target` (to a level the limiter has to hold under -1 dBTP), each run as a user runs
// it, as a child process. When ffmpeg is installed, its loudness scan (`-af ebur128=peak=true`)
// runs alternately with the analysis and with the check in the same iterations, and the ratio of
// the times is reported.
//   kelvane_tool_bench [--benchmark_repetitions=N]
#include <algorithm>
#include <chrono>
#include <initializer_list>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

namespace {

struct ChildRun {
    double seconds = 0.0;
    double peakMegabytes = 0.0;
    int status = -1;
    bool ok = false;
};

// Runs a command line through /bin/sh, output discarded; its wall time and its peak resident memory.
ChildRun runChild(const std::string& command)
{
    ChildRun run;
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", (command + " >/dev/null 2>&1").c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid)
        return run;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.peakMegabytes = static_cast<double>(usage.ru_maxrss) / 1024.0; // kilobytes on Linux
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.ok = run.status == 0;
    return run;
}

void put(std::FILE* f, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        std::fputc(static_cast<int>((v >> (8 * i)) & 0xFF), f);
}

// Music-like content: two detuned tones, noise and a slow swell, written a second at a time.
const std::string& longFile()
{
    static const std::string path = [] {
        const char* minutesText = std::getenv("KELVANE_BENCH_MINUTES");
        const int minutes = minutesText != nullptr ? std::max(1, std::atoi(minutesText)) : 10;
        const std::string name = "/tmp/kelvane-bench-" + std::to_string(minutes) + "min.wav";
        const uint32_t rate = 48000;
        const uint64_t frames = static_cast<uint64_t>(rate) * 60 * minutes;
        std::FILE* f = std::fopen(name.c_str(), "wb");
        if (f == nullptr)
            return std::string();
        const uint32_t dataBytes = static_cast<uint32_t>(frames * 6);
        std::fwrite("RIFF", 1, 4, f);
        put(f, 36 + dataBytes, 4);
        std::fwrite("WAVEfmt ", 1, 8, f);
        put(f, 16, 4);
        put(f, 1, 2);
        put(f, 2, 2);
        put(f, rate, 4);
        put(f, rate * 6, 4);
        put(f, 6, 2);
        put(f, 24, 2);
        std::fwrite("data", 1, 4, f);
        put(f, dataBytes, 4);
        std::vector<uint8_t> second(rate * 6);
        uint32_t noise = 1;
        for (uint64_t n = 0; n < frames;) {
            for (uint32_t i = 0; i < rate; ++i, ++n) {
                const double t = static_cast<double>(n) / rate;
                const double swell = 0.6 + 0.4 * std::sin(6.283185307179586 * t / 23.0);
                for (int c = 0; c < 2; ++c) {
                    noise = noise * 1664525u + 1013904223u;
                    const double white = static_cast<double>(noise) / 4294967296.0 - 0.5;
                    const double v = swell * (0.3 * std::sin(6.283185307179586 * (c == 0 ? 110.0 : 110.7) * t) +
                                              0.1 * std::sin(6.283185307179586 * 1760.0 * t) + 0.2 * white);
                    const int32_t s = static_cast<int32_t>(std::lround(v * 8388607.0));
                    second[6 * i + 3 * c] = static_cast<uint8_t>(s);
                    second[6 * i + 3 * c + 1] = static_cast<uint8_t>(s >> 8);
                    second[6 * i + 3 * c + 2] = static_cast<uint8_t>(s >> 16);
                }
            }
            std::fwrite(second.data(), 1, second.size(), f);
        }
        std::fclose(f);
        return name;
    }();
    return path;
}

bool haveFfmpeg()
{
    return std::system("command -v ffmpeg >/dev/null 2>&1") == 0;
}

void report(benchmark::State& state, const std::vector<ChildRun>& runs, const char* prefix)
{
    double seconds = 0.0, peak = 0.0;
    for (const ChildRun& r : runs) {
        seconds += r.seconds;
        peak = std::max(peak, r.peakMegabytes);
    }
    state.counters[std::string(prefix) + "_s"] = seconds / static_cast<double>(runs.size());
    state.counters[std::string(prefix) + "_peak_MB"] = peak;
}

// A kelvane command beside ffmpeg's loudness scan of the same file, alternately so that both see
// the same machine. `accepted` are the exit statuses that mean the command worked.
void againstFfmpeg(benchmark::State& state, const std::string& arguments, std::initializer_list<int> accepted)
{
    const std::string& file = longFile();
    if (file.empty()) {
        state.SkipWithError("cannot write the file");
        return;
    }
    const bool ffmpeg = haveFfmpeg();
    std::vector<ChildRun> ours, theirs;
    for (auto _ : state) {
        if (ffmpeg)
            theirs.push_back(runChild("ffmpeg -nostdin -nostats -hide_banner -i " + file + " -af ebur128=peak=true -f null -"));
        ours.push_back(runChild(std::string(KELVANE_TOOL_PATH) + " " + arguments + " " + file + " --quiet"));
        if (std::find(accepted.begin(), accepted.end(), ours.back().status) == accepted.end()) {
            state.SkipWithError(("kelvane " + arguments + " failed").c_str());
            return;
        }
        state.SetIterationTime(ours.back().seconds);
    }
    report(state, ours, "kelvane");
    if (ffmpeg) {
        report(state, theirs, "ffmpeg");
        state.counters["kelvane_over_ffmpeg"] = state.counters["kelvane_s"] / state.counters["ffmpeg_s"];
    }
}

void BM_AnalyseLongFile(benchmark::State& state)
{
    againstFfmpeg(state, "analyze --json", {0});
}

// A verdict fails (status 1) or passes (0): both are a check that worked.
void BM_CheckLongFile(benchmark::State& state)
{
    againstFfmpeg(state, "check --spec ebu-r128", {0, 1});
}

void BM_RenderTargetLongFile(benchmark::State& state)
{
    const std::string& file = longFile();
    if (file.empty()) {
        state.SkipWithError("cannot write the file");
        return;
    }
    std::vector<ChildRun> runs;
    const std::string out = file + ".normalised.wav";
    for (auto _ : state) {
        runs.push_back(runChild(std::string(KELVANE_TOOL_PATH) + " render " + file + " " + out +
                                " --force --quiet --set glue=40 --target -9 --ceiling -1"));
        if (!runs.back().ok) {
            state.SkipWithError("kelvane render --target failed");
            return;
        }
        state.SetIterationTime(runs.back().seconds);
    }
    std::remove(out.c_str());
    report(state, runs, "kelvane");
}

void BM_RenderLongFile(benchmark::State& state)
{
    const std::string& file = longFile();
    if (file.empty()) {
        state.SkipWithError("cannot write the file");
        return;
    }
    std::vector<ChildRun> runs;
    const std::string out = file + ".rendered.wav";
    for (auto _ : state) {
        runs.push_back(runChild(std::string(KELVANE_TOOL_PATH) + " render " + file + " " + out + " --force --quiet --set glue=40"));
        if (!runs.back().ok) {
            state.SkipWithError("kelvane render failed");
            return;
        }
        state.SetIterationTime(runs.back().seconds);
    }
    std::remove(out.c_str());
    report(state, runs, "kelvane");
}

} // namespace

BENCHMARK(BM_AnalyseLongFile)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(3);
BENCHMARK(BM_CheckLongFile)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(3);
BENCHMARK(BM_RenderLongFile)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(3);
BENCHMARK(BM_RenderTargetLongFile)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(3);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!longFile().empty())
        std::remove(longFile().c_str());
    return 0;
}
