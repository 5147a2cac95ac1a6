// The tool's loudness scan on 10 s of music-like 48 kHz stereo (a bass, a pad, noise and drums,
// its largest sample at -1 dBFS), fed in the tool's way, blocks of interleaved frames, from a
// fresh scan each time:
//   everything, as analyze and check measure a file (runs that cannot pass the true peak found so
//   far skip the interpolation);
//   everything with the curves kept, as report and plot ask (every run interpolated);
//   the loudness alone, as render --target's measuring runs ask;
// and libebur128 measuring the same figures (integrated, range, true peak, momentary and
// short-term), for comparison. The multichannel form likewise on a 5.1 version of the same music
// (the pair in front and behind, their mean in the centre and the LFE), beside libebur128 told
// the positions. Reported per second of audio, with the real-time factor.
#include <cmath>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>
#include <ebur128.h>

#include "MusicLikeSignal.hpp"
#include "measure/LoudnessScan.hpp"

using namespace kelvanetool;

namespace {

constexpr double kRate = 48000.0;
constexpr double kSeconds = 10.0;
constexpr size_t kBlock = 65536;

// Its largest sample at -1 dBFS.
const std::vector<float>& music()
{
    static const std::vector<float> v = benchsignal::musicLike(kSeconds, std::pow(10.0, -1.0 / 20.0));
    return v;
}

constexpr uint32_t kSurround = 6; // FL FR FC LFE BL BR

const std::vector<float>& surroundMusic()
{
    static const std::vector<float> v = [] {
        const std::vector<float>& m = music();
        std::vector<float> s;
        for (size_t n = 0; n < m.size() / 2; ++n) {
            const float l = m[2 * n], r = m[2 * n + 1], mid = 0.5f * (l + r);
            s.insert(s.end(), {l, r, mid, mid, 0.7f * r, 0.7f * l});
        }
        return s;
    }();
    return v;
}

void perAudioSecond(benchmark::State& state)
{
    const double seconds = static_cast<double>(state.iterations()) * kSeconds;
    state.counters["ms_per_audio_second"] =
        benchmark::Counter(seconds / 1000.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["x_realtime"] = benchmark::Counter(seconds, benchmark::Counter::kIsRate);
}

void scanMusic(benchmark::State& state, const ScanSettings& settings)
{
    const std::vector<float>& m = music();
    const uint64_t frames = m.size() / 2;
    std::unique_ptr<LoudnessScan> scan(new LoudnessScan);
    for (auto _ : state) {
        resetScan(*scan, kRate, 2, settings);
        for (uint64_t at = 0; at < frames; at += kBlock)
            scanFrames(*scan, m.data() + 2 * at, std::min<uint64_t>(kBlock, frames - at));
        benchmark::DoNotOptimize(scanResult(*scan));
    }
    perAudioSecond(state);
}

void BM_ScanEverything(benchmark::State& state)
{
    ScanSettings s;
    scanMusic(state, s);
}

void BM_ScanWithCurves(benchmark::State& state)
{
    ScanSettings s;
    s.curves = true;
    s.expectedFrames = static_cast<uint64_t>(kSeconds * kRate);
    scanMusic(state, s);
}

void BM_ScanLoudnessOnly(benchmark::State& state)
{
    ScanSettings s;
    s.truePeak = false;
    scanMusic(state, s);
}

void BM_ScanSurroundEverything(benchmark::State& state)
{
    const std::vector<float>& m = surroundMusic();
    const double weights[kSurround] = {1.0, 1.0, 1.0, 0.0, 1.41, 1.41};
    const uint64_t frames = m.size() / kSurround;
    std::unique_ptr<LoudnessScan> scan(new LoudnessScan);
    for (auto _ : state) {
        resetScan(*scan, kRate, kSurround, weights);
        for (uint64_t at = 0; at < frames; at += kBlock)
            scanChannels(*scan, m.data() + kSurround * at, std::min<uint64_t>(kBlock, frames - at));
        benchmark::DoNotOptimize(scanResult(*scan));
    }
    perAudioSecond(state);
}

void BM_Libebur128SurroundEverything(benchmark::State& state)
{
    const std::vector<float>& m = surroundMusic();
    const size_t frames = m.size() / kSurround, hundredMs = static_cast<size_t>(kRate / 10);
    const int positions[kSurround] = {EBUR128_LEFT, EBUR128_RIGHT, EBUR128_CENTER, EBUR128_UNUSED, EBUR128_LEFT_SURROUND,
                                      EBUR128_RIGHT_SURROUND};
    for (auto _ : state) {
        ebur128_state* meter = ebur128_init(kSurround, static_cast<unsigned long>(kRate),
                                            EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK | EBUR128_MODE_M | EBUR128_MODE_S);
        for (uint32_t c = 0; c < kSurround; ++c)
            ebur128_set_channel(meter, c, positions[c]);
        double loudest = -HUGE_VAL, value = 0.0;
        for (size_t at = 0; at + hundredMs <= frames; at += hundredMs) {
            ebur128_add_frames_float(meter, m.data() + kSurround * at, hundredMs);
            if (ebur128_loudness_momentary(meter, &value) == EBUR128_SUCCESS)
                loudest = std::max(loudest, value);
        }
        double integrated = 0.0, range = 0.0, peak = 0.0;
        ebur128_loudness_global(meter, &integrated);
        ebur128_loudness_range(meter, &range);
        for (uint32_t c = 0; c < kSurround; ++c) {
            double p = 0.0;
            ebur128_true_peak(meter, c, &p);
            peak = std::max(peak, p);
        }
        benchmark::DoNotOptimize(integrated + range + peak + loudest);
        ebur128_destroy(&meter);
    }
    perAudioSecond(state);
}

void BM_Libebur128Everything(benchmark::State& state)
{
    const std::vector<float>& m = music();
    const size_t frames = m.size() / 2, hundredMs = static_cast<size_t>(kRate / 10);
    for (auto _ : state) {
        ebur128_state* meter = ebur128_init(2, static_cast<unsigned long>(kRate),
                                            EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK | EBUR128_MODE_M | EBUR128_MODE_S);
        double loudest = -HUGE_VAL, value = 0.0;
        // The windows asked for every 100 ms, as the tool asked for them.
        for (size_t at = 0; at + hundredMs <= frames; at += hundredMs) {
            ebur128_add_frames_float(meter, m.data() + 2 * at, hundredMs);
            if (ebur128_loudness_momentary(meter, &value) == EBUR128_SUCCESS)
                loudest = std::max(loudest, value);
        }
        double integrated = 0.0, range = 0.0, peak = 0.0;
        ebur128_loudness_global(meter, &integrated);
        ebur128_loudness_range(meter, &range);
        ebur128_true_peak(meter, 0, &peak);
        benchmark::DoNotOptimize(integrated + range + peak + loudest);
        ebur128_destroy(&meter);
    }
    perAudioSecond(state);
}

} // namespace

BENCHMARK(BM_ScanEverything)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanWithCurves)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanLoudnessOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Libebur128Everything)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanSurroundEverything)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Libebur128SurroundEverything)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
