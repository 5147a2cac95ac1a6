#include "AnalysisRecords.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace kelvane {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr float kLevelFloor = 3.16228e-5f; // -90 dB

inline float levelDb(double amplitude)
{
    return 20.0f * std::log10(std::max(static_cast<float>(amplitude), kLevelFloor));
}

void designKWeighting(LoudnessMeter& meter, double fs)
{
    Biquad shelf{};
    {
        const double k = std::tan(5284.078578647628 / fs);
        const double q = 0.7071752369554196;
        const double vh = 1.5848647011308556;
        const double vb = 1.2587209302325617;
        const double a0 = 1.0 + k / q + k * k;
        shelf.b0 = (vh + vb * k / q + k * k) / a0;
        shelf.b1 = 2.0 * (k * k - vh) / a0;
        shelf.b2 = (vh - vb * k / q + k * k) / a0;
        shelf.a1 = 2.0 * (k * k - 1.0) / a0;
        shelf.a2 = (1.0 - k / q + k * k) / a0;
    }
    Biquad highPass{};
    {
        const double k = std::tan(119.8061151453059 / fs);
        const double q = 0.5003270373238773;
        const double a0 = 1.0 + k / q + k * k;
        highPass.b0 = 1.0;
        highPass.b1 = -2.0;
        highPass.b2 = 1.0;
        highPass.a1 = 2.0 * (k * k - 1.0) / a0;
        highPass.a2 = (1.0 - k / q + k * k) / a0;
    }
    meter.filters[0] = shelf;
    meter.filters[1] = highPass;
    meter.filters[2] = shelf;
    meter.filters[3] = highPass;
}

} // namespace

AnalysisSnapshot emptySnapshot()
{
    AnalysisSnapshot s{};
    s.seconds = 0.0f;
    s.rmsDb = -90.0f;
    s.loudnessLufs = -90.0f;
    s.peakDb = -90.0f;
    s.crestDb = 0.0f;
    s.correlation = 1.0f;
    s.balanceDb = 0.0f;
    for (float& band : s.bandDb)
        band = -90.0f;
    s.resonanceHz = 0.0f;
    s.resonanceDb = 0.0f;
    s.lowShare = 0.0f;
    s.highShare = 0.0f;
    s.sampleRate = 48000.0f;
    s.spectrumFrames = 0;
    s.evidence = false;
    return s;
}

bool hasEvidence(const AnalysisSnapshot& s)
{
    return s.spectrumFrames >= 12 && s.rmsDb > -55.0f && s.seconds >= 6.0f;
}

double bandTopHz(double sampleRate)
{
    return std::min(0.45 * sampleRate, 16000.0);
}

double bandCentreHz(double sampleRate, uint32_t band)
{
    const double r = bandTopHz(sampleRate) / 30.0;
    return 30.0 * std::pow(r, (band + 0.5) * 0.03125);
}

void mapBinsToBands(double sampleRate, int8_t* binBand)
{
    const double top = bandTopHz(sampleRate);
    const double lnR = std::log(top / 30.0);
    binBand[0] = -1;
    for (uint32_t k = 1; k < kFftSize / 2; ++k) {
        const double f = k * sampleRate / 2048.0;
        if (!(f >= 30.0) || f > top) {
            binBand[k] = -1;
            continue;
        }
        double band = std::trunc(std::log(f / 30.0) * 32.0 / lnR);
        band = std::min(band, 31.0);
        binBand[k] = static_cast<int8_t>(band);
    }
}

namespace {

uint32_t reachedBandMask(const int8_t* binBand)
{
    uint32_t mask = 0;
    for (uint32_t k = 0; k < kFftSize / 2; ++k)
        if (binBand[k] >= 0)
            mask |= 1u << binBand[k];
    return mask;
}

// The resonance's neighbours of band c among the reached bands: the second and the first below,
// then the first and the second above. False when c is not reached or lacks two on either side.
bool reachedNeighbours(uint32_t reached, uint32_t c, uint32_t (&neighbour)[4])
{
    if ((reached >> c & 1u) == 0)
        return false;
    uint32_t below = 0;
    for (uint32_t b = c; b-- > 0 && below < 2;)
        if (reached >> b & 1u)
            neighbour[1 - below++] = b;
    uint32_t above = 0;
    for (uint32_t b = c + 1; b < kBandCount && above < 2; ++b)
        if (reached >> b & 1u)
            neighbour[2 + above++] = b;
    return below == 2 && above == 2;
}

} // namespace

uint32_t reachedBands(double sampleRate)
{
    int8_t binBand[kFftSize / 2];
    mapBinsToBands(sampleRate, binBand);
    return reachedBandMask(binBand);
}

// ---------------------------------------------------------------------------------------------
// Loudness

void meterReset(LoudnessMeter& meter, double sampleRate)
{
    std::memset(&meter, 0, sizeof(meter));
    const double length = std::round(0.1 * sampleRate);
    meter.subBlockLength = length >= 1.0 ? static_cast<uint64_t>(length) : 1;
    designKWeighting(meter, sampleRate);
}

namespace {

// A 100 ms sub-block has just filled: its mean square, and the 400 ms gating block that ends with it.
void closeSubBlock(LoudnessMeter& meter)
{
    meter.blockEnergy[meter.blockIndex] = meter.subBlockSum / static_cast<double>(meter.subBlockLength);
    meter.blockIndex = (meter.blockIndex + 1) % 4;
    meter.subBlockSum = 0.0;
    meter.subBlockCount = 0;
    meter.subBlocksDone += 1;
    if (meter.subBlocksDone < 4)
        return;

    // A 400 ms gating block ends at every sub-block from the fourth on (75 % overlap).
    const double z = 0.25 * meter.blockEnergy[0] + 0.25 * meter.blockEnergy[1] + 0.25 * meter.blockEnergy[2] +
                     0.25 * meter.blockEnergy[3];
    const double loudness = 10.0 * std::log10(std::max(z, 1e-20)) - 0.691;
    if (!(loudness >= kLoudnessBinFloorLufs) || !std::isfinite(z))
        return; // absolute gate; a block that is no number, or infinite (filters run away), counts nowhere
    double bin = std::trunc((loudness - kLoudnessBinFloorLufs) / kLoudnessBinLu);
    bin = std::min(std::max(bin, 0.0), static_cast<double>(kLoudnessBins - 1));
    const uint32_t j = static_cast<uint32_t>(bin);
    meter.binEnergy[j] += z;
    meter.binCount[j] += 1;
}

// Both channels' filter stages side by side, lane 0 left and lane 1 right: lane by lane the same
// IEEE operations as on two scalars, so the same results to the bit.
typedef double TwoChannels __attribute__((vector_size(16)));
typedef int64_t TwoChannelMasks __attribute__((vector_size(16)));

struct TwoBiquads {
    TwoChannels b0, b1, b2, a1, a2, z1, z2;
};

TwoBiquads loadStage(const Biquad& left, const Biquad& right)
{
    TwoBiquads s;
    s.b0 = TwoChannels{left.b0, right.b0};
    s.b1 = TwoChannels{left.b1, right.b1};
    s.b2 = TwoChannels{left.b2, right.b2};
    s.a1 = TwoChannels{left.a1, right.a1};
    s.a2 = TwoChannels{left.a2, right.a2};
    s.z1 = TwoChannels{left.z1, right.z1};
    s.z2 = TwoChannels{left.z2, right.z2};
    return s;
}

void storeStage(const TwoBiquads& s, Biquad& left, Biquad& right, uint32_t channels)
{
    left.z1 = s.z1[0];
    left.z2 = s.z2[0];
    if (channels >= 2) {
        right.z1 = s.z1[1];
        right.z2 = s.z2[1];
    }
}

inline TwoChannels flushed(TwoChannels v)
{
    const TwoChannels magnitude = v < 0.0 ? -v : v;
    const TwoChannelMasks tiny = magnitude < TwoChannels{kMeterFlush, kMeterFlush};
    return tiny ? TwoChannels{0.0, 0.0} : v;
}

// stepMeterBiquad on both lanes.
inline TwoChannels stepBoth(TwoBiquads& f, TwoChannels x)
{
    const TwoChannels y = f.b0 * x + f.z1;
    f.z1 = flushed(f.b1 * x - f.a1 * y + f.z2);
    f.z2 = flushed(f.b2 * x - f.a2 * y);
    return y;
}

// One frame's energy into the open sub-block, kept in locals by the loops that call it; the
// sub-block is closed (and the gate's blocks made) when it is full.
inline void addFrameEnergy(LoudnessMeter& meter, double& sum, uint64_t& count, double energy)
{
    sum += energy;
    count += 1;
    if (count >= meter.subBlockLength) {
        meter.subBlockSum = sum;
        meter.subBlockCount = count;
        closeSubBlock(meter);
        sum = meter.subBlockSum;
        count = meter.subBlockCount;
    }
}

} // namespace

void meterPush(LoudnessMeter& meter, float left, float right, uint32_t channels)
{
    double e = 0.0;
    const float values[2] = {left, right};
    for (uint32_t c = 0; c < channels && c < 2; ++c) {
        const double y1 = stepMeterBiquad(meter.filters[c * 2], values[c]);
        const double y2 = stepMeterBiquad(meter.filters[c * 2 + 1], y1);
        e += y2 * y2;
    }

    meter.subBlockSum += e;
    meter.subBlockCount += 1;
    if (meter.subBlockCount >= meter.subBlockLength)
        closeSubBlock(meter);
}

void meterPushFrames(LoudnessMeter& meter, const float* stereo, uint64_t frames, uint32_t channels)
{
    TwoBiquads first = loadStage(meter.filters[0], meter.filters[2]);
    TwoBiquads second = loadStage(meter.filters[1], meter.filters[3]);
    const bool both = channels >= 2;
    double sum = meter.subBlockSum;
    uint64_t count = meter.subBlockCount;
    for (uint64_t n = 0; n < frames; ++n) {
        const TwoChannels x = {static_cast<double>(stereo[2 * n]), static_cast<double>(stereo[2 * n + 1])};
        const TwoChannels y = stepBoth(second, stepBoth(first, x));
        double e = 0.0;
        e += y[0] * y[0];
        if (both)
            e += y[1] * y[1];
        addFrameEnergy(meter, sum, count, e);
    }
    meter.subBlockSum = sum;
    meter.subBlockCount = count;
    storeStage(first, meter.filters[0], meter.filters[2], channels);
    storeStage(second, meter.filters[1], meter.filters[3], channels);
}

void meterPushEnergies(LoudnessMeter& meter, const double* energies, uint64_t frames)
{
    double sum = meter.subBlockSum;
    uint64_t count = meter.subBlockCount;
    for (uint64_t n = 0; n < frames; ++n)
        addFrameEnergy(meter, sum, count, energies[n]);
    meter.subBlockSum = sum;
    meter.subBlockCount = count;
}

float integratedLoudness(const LoudnessMeter& meter)
{
    uint64_t count = 0;
    double energy = 0.0;
    for (uint32_t j = 0; j < kLoudnessBins; ++j) {
        count += meter.binCount[j];
        energy += meter.binEnergy[j];
    }
    if (count == 0)
        return -90.0f;

    // Relative gate, 10 LU below the mean of the blocks above the absolute gate,
    // applied a whole 0.01 LU step at a time.
    const double gate = 10.0 * std::log10(energy / static_cast<double>(count)) - 0.691 - 10.0;
    uint64_t keptCount = 0;
    double keptEnergy = 0.0;
    for (uint32_t j = 0; j < kLoudnessBins; ++j) {
        if (j * kLoudnessBinLu + kLoudnessBinFloorLufs >= gate) {
            keptCount += meter.binCount[j];
            keptEnergy += meter.binEnergy[j];
        }
    }
    if (keptCount == 0)
        return -90.0f;
    return static_cast<float>(10.0 * std::log10(std::max(keptEnergy / static_cast<double>(keptCount), 1e-20)) - 0.691);
}

// ---------------------------------------------------------------------------------------------
// Spectrum

void fftInPlace(ComplexValue* buffer)
{
    const uint32_t n = kFftSize;
    for (uint32_t i = 1, j = 0; i < n; ++i) {
        uint32_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j &= ~bit;
        j |= bit;
        if (i < j)
            std::swap(buffer[i], buffer[j]);
    }

    for (uint32_t len = 2; len <= n; len <<= 1) {
        const double angle = -2.0 * kPi / static_cast<double>(len);
        const double wlenRe = std::cos(angle);
        const double wlenIm = std::sin(angle);
        const uint32_t half = len / 2;
        for (uint32_t s = 0; s < n; s += len) {
            double wRe = 1.0;
            double wIm = 0.0;
            for (uint32_t t = 0; t < half; ++t) {
                ComplexValue& a = buffer[s + t];
                ComplexValue& b = buffer[s + t + half];
                const double vRe = b.re * wRe - b.im * wIm;
                const double vIm = b.re * wIm + b.im * wRe;
                const double uRe = a.re;
                const double uIm = a.im;
                a.re = uRe + vRe;
                a.im = uIm + vIm;
                b.re = uRe - vRe;
                b.im = uIm - vIm;
                const double nextRe = wRe * wlenRe - wIm * wlenIm;
                wIm = wRe * wlenIm + wIm * wlenRe;
                wRe = nextRe;
            }
        }
    }
}

namespace {

// The transform's constant tables: the bit-reversal permutation, and every stage's twiddles
// stored one after the other (stage of length 2h at offset h - 1), so that each stage reads them
// in order.
struct FftTables {
    uint16_t reversed[kFftSize];
    double twiddleRe[kFftSize - 1];
    double twiddleIm[kFftSize - 1];

    FftTables()
    {
        for (uint32_t i = 0; i < kFftSize; ++i) {
            uint32_t r = 0;
            for (uint32_t bit = 1, v = i; bit < kFftSize; bit <<= 1, v >>= 1)
                r = (r << 1) | (v & 1u);
            reversed[i] = static_cast<uint16_t>(r);
        }
        for (uint32_t half = 1; half < kFftSize; half <<= 1)
            for (uint32_t t = 0; t < half; ++t) {
                const double angle = -kPi * static_cast<double>(t) / static_cast<double>(half);
                twiddleRe[half - 1 + t] = std::cos(angle);
                twiddleIm[half - 1 + t] = std::sin(angle);
            }
    }
};

const FftTables& fftTables()
{
    static const FftTables tables;
    return tables;
}

} // namespace

uint32_t bitReversed2048(uint32_t i)
{
    return fftTables().reversed[i & (kFftSize - 1)];
}

void fftSplitBitReversedInput(double* re, double* im)
{
    const FftTables& tables = fftTables();
    // Lengths 2 and 4 need no multiplication (twiddles 1 and -i).
    for (uint32_t s = 0; s < kFftSize; s += 4) {
        const double r0 = re[s] + re[s + 1], i0 = im[s] + im[s + 1];
        const double r1 = re[s] - re[s + 1], i1 = im[s] - im[s + 1];
        const double r2 = re[s + 2] + re[s + 3], i2 = im[s + 2] + im[s + 3];
        const double r3 = re[s + 2] - re[s + 3], i3 = im[s + 2] - im[s + 3];
        re[s] = r0 + r2;
        im[s] = i0 + i2;
        re[s + 2] = r0 - r2;
        im[s + 2] = i0 - i2;
        re[s + 1] = r1 + i3; // r3 + i i3 times -i is i3 - i r3
        im[s + 1] = i1 - r3;
        re[s + 3] = r1 - i3;
        im[s + 3] = i1 + r3;
    }
    for (uint32_t half = 4; half < kFftSize; half <<= 1) {
        const double* wRe = tables.twiddleRe + half - 1;
        const double* wIm = tables.twiddleIm + half - 1;
        for (uint32_t s = 0; s < kFftSize; s += 2 * half) {
            double* aRe = re + s;
            double* aIm = im + s;
            double* bRe = re + s + half;
            double* bIm = im + s + half;
            for (uint32_t t = 0; t < half; ++t) {
                const double vRe = bRe[t] * wRe[t] - bIm[t] * wIm[t];
                const double vIm = bRe[t] * wIm[t] + bIm[t] * wRe[t];
                const double uRe = aRe[t];
                const double uIm = aIm[t];
                aRe[t] = uRe + vRe;
                aIm[t] = uIm + vIm;
                bRe[t] = uRe - vRe;
                bIm[t] = uIm - vIm;
            }
        }
    }
}

void computeSpectrumFrame(AnalysisAccumulator& acc)
{
    // z[n] = left[n] + i right[n], windowed: Z[k] and Z[N - k] hold both channels' spectra, and
    // |L[k]|^2 + |R[k]|^2 = (|Z[k]|^2 + |Z[N - k]|^2) / 2 for real left and right.
    const FftTables& tables = fftTables();
    for (uint32_t i = 0; i < kFftSize; ++i) {
        const uint32_t pos = (acc.ringPos + i) & (kFftSize - 1); // i = 0 is the oldest sample
        const uint32_t to = tables.reversed[i];
        const double w = acc.window[i];
        acc.fftRe[to] = static_cast<double>(acc.ringLeft[pos]) * w;
        acc.fftIm[to] = static_cast<double>(acc.ringRight[pos]) * w;
    }
    fftSplitBitReversedInput(acc.fftRe, acc.fftIm);

    double p[kBandCount] = {};
    for (uint32_t k = 1; k < kFftSize / 2; ++k) {
        const int band = acc.binBand[k];
        if (band < 0)
            continue;
        const uint32_t mirror = kFftSize - k;
        const double both = acc.fftRe[k] * acc.fftRe[k] + acc.fftIm[k] * acc.fftIm[k] +
                            acc.fftRe[mirror] * acc.fftRe[mirror] + acc.fftIm[mirror] * acc.fftIm[mirror];
        p[band] += both * (0.5 / 4194304.0); // / 2 / 2048^2
    }
    for (uint32_t b = 0; b < kBandCount; ++b)
        acc.bandPower[b] += p[b];
    acc.spectrumFrames += 1;
}

// ---------------------------------------------------------------------------------------------
// Accumulator

void resetAccumulator(AnalysisAccumulator& acc, double sampleRate)
{
    acc.sampleRate = sampleRate;
    acc.sumLeftSq = 0.0;
    acc.sumRightSq = 0.0;
    acc.sumCross = 0.0;
    acc.sumMeanSq = 0.0;
    acc.peak = 0.0;
    acc.frames = 0;
    acc.ringPos = 0;
    acc.hopCount = 0;
    acc.spectrumFrames = 0;
    std::memset(acc.ringLeft, 0, sizeof(acc.ringLeft));
    std::memset(acc.ringRight, 0, sizeof(acc.ringRight));
    std::memset(acc.fftRe, 0, sizeof(acc.fftRe));
    std::memset(acc.fftIm, 0, sizeof(acc.fftIm));
    std::memset(acc.bandPower, 0, sizeof(acc.bandPower));
    meterReset(acc.meter, sampleRate);

    for (uint32_t i = 0; i < kFftSize; ++i)
        acc.window[i] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * kPi * i / 2047.0));

    mapBinsToBands(sampleRate, acc.binBand);
}

namespace {

inline float finiteOrSilence(float v)
{
    return std::isfinite(v) ? v : 0.0f;
}

// Everything a frame changes but the loudness meter, whose state is apart from the rest; the
// values already finite.
inline void accumulateFrame(AnalysisAccumulator& acc, float left, float right)
{
    const double l = left;
    const double r = right;
    acc.sumLeftSq += l * l;
    acc.sumRightSq += r * r;
    acc.sumCross += l * r;
    acc.sumMeanSq += 0.5 * (l * l + r * r);
    acc.peak = std::max(acc.peak, std::max(std::fabs(l), std::fabs(r)));

    acc.ringLeft[acc.ringPos] = left;
    acc.ringRight[acc.ringPos] = right;
    acc.ringPos = (acc.ringPos + 1) & (kFftSize - 1);
    acc.frames += 1;

    // The first spectrum frame comes once 2048 frames are in and a further 1023 have
    // passed (frame 3071), then every 1024 frames.
    if (acc.frames >= kFftSize) {
        acc.hopCount += 1;
        if (acc.hopCount >= kFftHop) {
            acc.hopCount = 0;
            computeSpectrumFrame(acc);
        }
    }
}

} // namespace

void pushFrame(AnalysisAccumulator& acc, float left, float right, uint32_t channels)
{
    left = finiteOrSilence(left);
    right = finiteOrSilence(right);
    meterPush(acc.meter, left, right, channels);
    accumulateFrame(acc, left, right);
}

uint64_t analyseFrames(AnalysisAccumulator& acc, const float* stereo, uint64_t frames, uint32_t channels,
                       const std::atomic<bool>* stop)
{
    uint64_t n = 0;
    for (; n < frames; ++n) {
        if (stop != nullptr && stop->load(std::memory_order_relaxed))
            break;
        pushFrame(acc, stereo[2 * n], stereo[2 * n + 1], channels);
    }
    return n;
}

uint64_t analyseFramesButLoudness(AnalysisAccumulator& acc, const float* stereo, uint64_t frames)
{
    for (uint64_t n = 0; n < frames; ++n)
        accumulateFrame(acc, finiteOrSilence(stereo[2 * n]), finiteOrSilence(stereo[2 * n + 1]));
    return frames;
}

AnalysisSnapshot analyseRecording(const float* stereo, uint64_t frames, uint32_t channels, double sampleRate,
                                  const std::atomic<bool>* stop, std::atomic<uint64_t>* analysed)
{
    std::unique_ptr<AnalysisAccumulator> acc(new AnalysisAccumulator);
    resetAccumulator(*acc, sampleRate);
    constexpr uint64_t kStep = 1 << 16;
    for (uint64_t start = 0; start < frames; start += kStep) {
        const uint64_t n = std::min(kStep, frames - start);
        const uint64_t pushed = analyseFrames(*acc, stereo + 2 * start, n, channels, stop);
        if (analysed != nullptr)
            analysed->fetch_add(pushed);
        if (pushed < n)
            break;
    }
    return buildSnapshot(*acc);
}

AnalysisSnapshot buildSnapshot(const AnalysisAccumulator& acc)
{
    AnalysisSnapshot s = emptySnapshot();
    s.sampleRate = static_cast<float>(acc.sampleRate);
    s.seconds = static_cast<float>(static_cast<double>(acc.frames) / acc.sampleRate);
    s.spectrumFrames = acc.spectrumFrames;

    const double rms = std::sqrt(acc.sumMeanSq / static_cast<double>(std::max<uint64_t>(acc.frames, 1)));
    s.rmsDb = levelDb(rms);
    s.peakDb = levelDb(acc.peak);
    s.crestDb = std::max(s.peakDb - s.rmsDb, 0.0f);

    s.loudnessLufs = integratedLoudness(acc.meter);

    if (acc.sumLeftSq + acc.sumRightSq > 1e-10)
        s.correlation = static_cast<float>(acc.sumCross / std::sqrt(std::max(acc.sumLeftSq * acc.sumRightSq, 1e-30)));
    else
        s.correlation = 1.0f;
    s.balanceDb = static_cast<float>(10.0 * std::log10((acc.sumLeftSq + 1e-15) / (acc.sumRightSq + 1e-15)));

    double m = 0.0;
    for (uint32_t b = 0; b < kBandCount; ++b)
        m += acc.bandPower[b];
    const double mFloor = std::max(m, 1e-20);
    const double frames = static_cast<double>(std::max<uint32_t>(acc.spectrumFrames, 1));
    // Shares of a spectrum that holds no real power (only the window's leakage of content above
    // the top frequency, say) would be ratios of rounding noise: they stay 0, as the resonance does.
    const bool meaningful = m > 1e-12;
    for (uint32_t b = 0; b < kBandCount; ++b) {
        s.bandDb[b] = static_cast<float>(10.0 * std::log10(std::max(acc.bandPower[b] / frames, 1e-15)));
        if (!meaningful)
            continue;
        const double centre = bandCentreHz(acc.sampleRate, b);
        if (centre < 180.0)
            s.lowShare += static_cast<float>(acc.bandPower[b] / mFloor);
        if (centre > 4500.0)
            s.highShare += static_cast<float>(acc.bandPower[b] / mFloor);
    }

    if (meaningful) {
        // A band that no bin reaches reads -150 dB whatever the audio: it is neither a candidate
        // nor a neighbour. Each candidate is measured against the two nearest reached bands on
        // either side, and one without two on each side is no candidate, as a peak needs both
        // flanks (so, with every band reached, the candidates are bands 2 to 29).
        const uint32_t reached = reachedBandMask(acc.binBand);
        float best = 0.0f;
        for (uint32_t c = 0; c < kBandCount; ++c) {
            uint32_t neighbour[4];
            if (!reachedNeighbours(reached, c, neighbour))
                continue;
            const double fc = bandCentreHz(acc.sampleRate, c);
            const float prominence =
                s.bandDb[c] - 0.25f * (((s.bandDb[neighbour[0]] + s.bandDb[neighbour[1]]) + s.bandDb[neighbour[2]]) +
                                       s.bandDb[neighbour[3]]);
            if (fc >= 100.0 && prominence > best && acc.bandPower[c] / m > 0.04) {
                s.resonanceDb = prominence;
                s.resonanceHz = static_cast<float>(fc);
                best = prominence;
            }
        }
    }

    s.evidence = hasEvidence(s);
    return s;
}

} // namespace kelvane
