#include "measure/Measurements.hpp"

#include <algorithm>
#include <cmath>
#include <new>

namespace kelvanetool {

using namespace kelvane;

#ifdef KELVANE_HAVE_EBUR128

bool canMeasureTruePeak()
{
    return true;
}

LoudnessTrack::LoudnessTrack(uint32_t channels, uint32_t rate, bool keepCurves)
    : fChannels(channels), fRate(rate), fHundredMs((rate + 5) / 10),
      fState(ebur128_init(channels, rate, EBUR128_MODE_M | EBUR128_MODE_S | EBUR128_MODE_LRA)), fKeepCurves(keepCurves)
{
    if (fState == nullptr)
        throw std::bad_alloc();
}

LoudnessTrack::~LoudnessTrack()
{
    ebur128_destroy(&fState);
}

void LoudnessTrack::add(const float* stereo, uint64_t frames)
{
    while (frames > 0) {
        const uint64_t piece = std::min(frames, fHundredMs - fFed % fHundredMs);
        feed(fState, fChannels, stereo, piece, fMono);
        fFed += piece;
        stereo += 2 * piece;
        frames -= piece;
        if (fFed % fHundredMs == 0)
            poll();
    }
}

LoudnessWindows LoudnessTrack::finish() const
{
    LoudnessWindows w;
    double range = 0.0;
    if (ebur128_loudness_range(fState, &range) == EBUR128_SUCCESS)
        w.rangeLu = range;
    w.maxMomentary = fMomentary;
    w.maxShortTerm = fShortTerm;
    return w;
}

void LoudnessTrack::feed(ebur128_state* state, uint32_t channels, const float* stereo, uint64_t frames, std::vector<float>& mono)
{
    if (channels == 2) {
        ebur128_add_frames_float(state, stereo, static_cast<size_t>(frames));
        return;
    }
    mono.resize(frames);
    for (uint64_t i = 0; i < frames; ++i)
        mono[i] = stereo[2 * i];
    ebur128_add_frames_float(state, mono.data(), static_cast<size_t>(frames));
}

// Asking libebur128 for the 3 s window at every 100 ms would sum 3 s of audio each time: it is
// asked for the last 100 ms alone, and the 400 ms and 3 s windows are the means of the last 4 and
// 30 of those energies (equal lengths, so the same means).
void LoudnessTrack::poll()
{
    double last = 0.0;
    double energy = 0.0;
    if (ebur128_loudness_window(fState, 100, &last) == EBUR128_SUCCESS && std::isfinite(last))
        energy = std::pow(10.0, (last + 0.691) / 10.0);
    fEnergies[fBlocks % 30] = energy;
    ++fBlocks;
    const double end = static_cast<double>(fFed) / fRate;
    const double momentary = fBlocks >= 4 ? windowLoudness(4) : std::nan("");
    const double shortTerm = fBlocks >= 30 ? windowLoudness(30) : std::nan("");
    if (fBlocks >= 4)
        keep(fMomentary, momentary, end);
    if (fBlocks >= 30)
        keep(fShortTerm, shortTerm, end);
    if (fKeepCurves) {
        fMomentaryCurve.push_back(static_cast<float>(momentary));
        fShortTermCurve.push_back(static_cast<float>(shortTerm));
    }
}

void LoudnessTrack::takeCurves(LoudnessCurves& curves)
{
    curves.momentary = std::move(fMomentaryCurve);
    curves.shortTerm = std::move(fShortTermCurve);
}

double LoudnessTrack::windowLoudness(uint32_t blocks) const
{
    double sum = 0.0;
    for (uint32_t i = 1; i <= blocks; ++i)
        sum += fEnergies[(fBlocks - i) % 30];
    return sum > 0.0 ? 10.0 * std::log10(sum / blocks) - 0.691 : -HUGE_VAL;
}

void LoudnessTrack::keep(LoudnessPeak& peak, double lufs, double end)
{
    if (!std::isfinite(lufs) || (peak.measured && lufs <= peak.lufs))
        return;
    peak = {true, lufs, end};
}

// One channel's true peak, fed from interleaved stereo; with a curve, in pieces that end on every
// 100 ms of the file, whose peaks libebur128 gives one by one.
struct TruePeakMeter::Channel {
    uint32_t channel;
    ebur128_state* state;
    std::vector<float> mono;
    bool keepCurve;
    uint64_t hundredMs;
    uint64_t fed = 0;
    double piecePeak = 0.0;
    std::vector<float> curve;

    Channel(uint32_t c, uint32_t rate, bool keep)
        : channel(c), state(ebur128_init(1, rate, EBUR128_MODE_TRUE_PEAK)), keepCurve(keep), hundredMs((rate + 5) / 10)
    {
        if (state == nullptr)
            throw std::bad_alloc();
    }
    ~Channel() { ebur128_destroy(&state); }

    void add(const float* stereo, uint64_t frames)
    {
        mono.resize(frames);
        for (uint64_t i = 0; i < frames; ++i)
            mono[i] = stereo[2 * i + channel];
        if (!keepCurve) {
            ebur128_add_frames_float(state, mono.data(), static_cast<size_t>(frames));
            return;
        }
        for (uint64_t done = 0; done < frames;) {
            const uint64_t piece = std::min(frames - done, hundredMs - fed % hundredMs);
            ebur128_add_frames_float(state, mono.data() + done, static_cast<size_t>(piece));
            double value = 0.0;
            if (ebur128_prev_true_peak(state, 0, &value) == EBUR128_SUCCESS)
                piecePeak = std::max(piecePeak, value);
            fed += piece;
            done += piece;
            if (fed % hundredMs == 0) {
                curve.push_back(static_cast<float>(20.0 * std::log10(std::max(piecePeak, 1e-10))));
                piecePeak = 0.0;
            }
        }
    }

    double peak() const
    {
        double value = 0.0;
        return ebur128_true_peak(state, 0, &value) == EBUR128_SUCCESS ? value : 0.0;
    }
};

TruePeakMeter::TruePeakMeter(uint32_t channels, uint32_t rate, bool keepCurve)
{
    for (uint32_t c = 0; c < channels; ++c)
        fChannels.emplace_back(new Channel(c, rate, keepCurve));
}

std::vector<float> TruePeakMeter::curve() const
{
    std::vector<float> merged;
    for (const auto& c : fChannels) {
        merged.resize(std::max(merged.size(), c->curve.size()), -200.0f);
        for (size_t i = 0; i < c->curve.size(); ++i)
            merged[i] = std::max(merged[i], c->curve[i]);
    }
    return merged;
}

std::vector<BlockPipeline::Consumer> TruePeakMeter::consumers()
{
    std::vector<BlockPipeline::Consumer> all;
    for (const auto& c : fChannels) {
        Channel* channel = c.get();
        all.push_back([channel](const float* stereo, uint64_t n, uint64_t) { channel->add(stereo, n); });
    }
    return all;
}

double TruePeakMeter::peakDbtp() const
{
    double peak = 0.0;
    for (const auto& c : fChannels)
        peak = std::max(peak, c->peak());
    return 20.0 * std::log10(std::max(peak, 1e-10));
}

#else

bool canMeasureTruePeak()
{
    return false;
}

struct TruePeakMeter::Channel {};

TruePeakMeter::TruePeakMeter(uint32_t, uint32_t, bool) {}

std::vector<float> TruePeakMeter::curve() const
{
    return {};
}

std::vector<BlockPipeline::Consumer> TruePeakMeter::consumers()
{
    return {};
}

double TruePeakMeter::peakDbtp() const
{
    return -200.0;
}

#endif

TruePeakMeter::~TruePeakMeter() = default;

OutputMeters::OutputMeters(uint32_t channels, uint32_t rate, bool truePeak, bool windows)
    : fChannels(channels), fRate(rate), fLoudness(new LoudnessMeter), fMeasuresTruePeak(truePeak), fTruePeak(truePeak ? channels : 0, rate)
{
    meterReset(*fLoudness, rate);
#ifdef KELVANE_HAVE_EBUR128
    if (windows)
        fWindows.reset(new LoudnessTrack(channels, rate));
#else
    (void)windows;
#endif
}

OutputMeters::~OutputMeters() = default;

std::vector<BlockPipeline::Consumer> OutputMeters::consumers()
{
    std::vector<BlockPipeline::Consumer> all = fTruePeak.consumers();
#ifdef KELVANE_HAVE_EBUR128
    if (fWindows)
        all.push_back([this](const float* stereo, uint64_t n, uint64_t) { fWindows->add(stereo, n); });
#endif
    all.push_back([this](const float* stereo, uint64_t n, uint64_t) {
        fFrames += n;
        for (uint64_t i = 0; i < n; ++i) {
            const float left = stereo[2 * i], right = stereo[2 * i + 1];
            fSums[0] += left;
            fSums[1] += right;
            fPeak = std::max(fPeak, std::max(std::fabs(left), fChannels == 2 ? std::fabs(right) : 0.0f));
            meterPush(*fLoudness, left, right, fChannels);
        }
    });
    return all;
}

OutputFigures OutputMeters::figures() const
{
    OutputFigures f;
    f.samplePeakDbfs = 20.0 * std::log10(std::max(static_cast<double>(fPeak), 1e-10));
    f.integratedLufs = integratedLoudness(*fLoudness);
    f.haveTruePeak = fMeasuresTruePeak && canMeasureTruePeak();
    f.truePeakDbtp = fTruePeak.peakDbtp();
#ifdef KELVANE_HAVE_EBUR128
    if (fWindows)
        f.windows = fWindows->finish();
#endif
    return f;
}

std::shared_ptr<const kelvane::LoudnessMeter> OutputMeters::gatedBlocks() const
{
    return std::make_shared<const kelvane::LoudnessMeter>(*fLoudness);
}

Loudness OutputMeters::loudness() const
{
    const OutputFigures f = figures();
    Loudness l;
    if (f.integratedLufs > -90.0)
        l.integratedLufs = f.integratedLufs;
    if (fPeak > 0.0f)
        l.samplePeakDbfs = f.samplePeakDbfs;
    l.silent = fPeak == 0.0f;
    l.seconds = static_cast<double>(fFrames) / fRate;
    if (!l.silent && fFrames > 0)
        l.dcOffsetDbfs = 20.0 * std::log10(std::max(std::max(std::fabs(fSums[0]), std::fabs(fSums[1])) / static_cast<double>(fFrames), 1e-12));
    if (f.haveTruePeak && !l.silent) {
        l.truePeakDbtp = f.truePeakDbtp;
        l.loudnessRangeLu = f.windows.rangeLu;
        if (f.windows.maxMomentary.measured)
            l.maxMomentary = WindowPeak{f.windows.maxMomentary.lufs, f.windows.maxMomentary.endSeconds};
        if (f.windows.maxShortTerm.measured)
            l.maxShortTerm = WindowPeak{f.windows.maxShortTerm.lufs, f.windows.maxShortTerm.endSeconds};
    }
    return l;
}

} // namespace kelvanetool
