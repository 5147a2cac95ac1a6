#include "findings/ExtendedScan.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <immintrin.h>
#include <limits>

namespace kelvanetool {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kGridLowHz = 20.0;
constexpr double kTiny = 1e-30;
// Each transform reads 0.34 s of audio, the same stretch of time at every rate (16320 samples
// at 48 kHz, 14994 at 44.1, 32640 at 96), windowed and padded with zeros to the next power of
// two: bins about 3 Hz wide, and the window's weight falls on the same moments of the music
// whatever the rate, so that figures near a threshold do not change with it. Transforms follow
// one another without overlap: for averages over seconds every sample counting with the
// window's weight is enough, at half the cost of overlapping halves.
constexpr double kFrameSeconds = 0.34;
// The file is cut into stretches of about two seconds for the persistence of peaks; at most this
// many are kept (two neighbours are merged when they run out, so a long file has longer stretches).
constexpr double kSegmentSeconds = 2.0;
constexpr uint32_t kMaxSegments = 512;
// Stretches more than this far below the loudest do not count for the prominence.
constexpr double kSegmentGateDb = 50.0;
// The smoothed form of a stretch's spectrum at a band: the median of its neighbours up to an
// octave away, leaving out those closer than 5/24 octave (a bell of Q 4 is about 1/3 octave wide).
constexpr int kSmoothingReach = 24;
constexpr int kSmoothingGap = 5;
constexpr double kStandingOutDb = 3.0;
constexpr int kLevelSmoothing = 2;        // bands either side
constexpr double kSteadyQuantile = 0.5;
// Sibilance: 5 ms blocks of the sibilant band (4-10 kHz) against the body (1-4 kHz).
constexpr double kSibilanceBlockSeconds = 0.005;
constexpr double kSibilanceGateDb = 30.0;  // blocks within this of the loud ones (95th percentile) count
constexpr double kBurstRatioDb = 6.0;      // a burst: the sibilant band this far above the body
// Level and sample figures.
constexpr float kFullScale = 32766.0f / 32768.0f; // the largest 16-bit code and above
constexpr float kSoundFloor = 0.001f;             // -60 dBFS: below it a head or tail is silent
constexpr float kDropoutNeighbour = 0.003f;       // -50 dBFS: sound on both sides of a dropout
// A dropout is cut in: sound right up to it and right after it (within a millisecond), where a
// pause in a performance fades into the silence.
constexpr double kDropoutShortest = 0.001, kDropoutLongest = 1.0, kDropoutLook = 0.001;
// The sample figures take frames in chunks of this many.
constexpr uint32_t kSampleChunk = 512;
// The sibilance filters take a run of frames as two stretches side by side; the later stretch's
// filters start from silence this many 5 ms blocks (10 ms, and the rest of an open block) ahead of
// its first block: by then what they did not see has died away far below a double's precision
// (the slowest section, the 1 kHz high-pass, decays by e^-44 in 10 ms at any rate).
constexpr uint32_t kSettleBlocks = 2;
// Runs longer than this are taken in pieces, so that the later stretch's blocks wait in a buffer of fixed size.
constexpr uint64_t kTwoStretchPiece = 65536;

// Two biquads side by side, one per lane, in direct form I: the feedback from the last output is
// added last, so that only a multiplication and an addition stand between one output and the
// next (the filters' speed is bound by that chain, not by the number of operations).
typedef double Lanes __attribute__((vector_size(16)));
struct BiquadPair {
    Lanes b0{}, b1{}, b2{}, a1{}, a2{};
    Lanes x1{}, x2{}, y1{}, y2{};
    Lanes step(Lanes x)
    {
        const Lanes y = (b0 * x + b1 * x1 + b2 * x2 - a2 * y2) - a1 * y1;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

// One section's coefficients, a0 divided out; the sections run side by side in a BiquadPair.
struct SectionCoefficients {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
};

// Butterworth high- or low-pass sections (Q 0.7071) whose response matches the analogue one at
// every rate, within 0.1 dB up to 14 kHz even at 44.1 kHz: poles by impulse invariance, zeros
// fitted to the analogue magnitude at 0 Hz, at the corner and at the Nyquist frequency (a
// bilinear design squeezes the response toward the Nyquist frequency, so that the body's 4 kHz
// low-pass let half a decibel more of the sibilant band through at 96 kHz than at 48).
SectionCoefficients butterworth(double hz, double rate, bool highPass)
{
    constexpr double q = 0.7071067811865476, damping = 1.0 / (2.0 * q);
    const double w = 2.0 * kPi * std::min(hz, 0.45 * rate) / rate;
    SectionCoefficients f;
    f.a1 = -2.0 * std::exp(-damping * w) * std::cos(std::sqrt(1.0 - damping * damping) * w);
    f.a2 = std::exp(-2.0 * damping * w);
    const double a0 = (1.0 + f.a1 + f.a2) * (1.0 + f.a1 + f.a2), a1 = (1.0 - f.a1 + f.a2) * (1.0 - f.a1 + f.a2), a2 = -4.0 * f.a2;
    const double phi1 = std::sin(w / 2.0) * std::sin(w / 2.0), phi0 = 1.0 - phi1, phi2 = 4.0 * phi0 * phi1;
    const double atCorner = a0 * phi0 + a1 * phi1 + a2 * phi2;
    if (highPass) {
        f.b0 = q * std::sqrt(std::max(0.0, atCorner)) / (4.0 * phi1);
        f.b1 = -2.0 * f.b0;
        f.b2 = f.b0;
    } else {
        const double b1Squared = std::max(0.0, (atCorner * q * q - a0 * phi0) / phi1);
        f.b0 = 0.5 * (std::sqrt(a0) + std::sqrt(b1Squared));
        f.b1 = std::sqrt(a0) - f.b0;
        f.b2 = 0.0;
    }
    return f;
}

BiquadPair pairOf(const SectionCoefficients& a, const SectionCoefficients& b)
{
    BiquadPair p;
    p.b0 = Lanes{a.b0, b.b0};
    p.b1 = Lanes{a.b1, b.b1};
    p.b2 = Lanes{a.b2, b.b2};
    p.a1 = Lanes{a.a1, b.a1};
    p.a2 = Lanes{a.a2, b.a2};
    return p;
}

// A run of frames' mid through both bands' filters, their outputs' energies summed.
void filterRunPlain(BiquadPair& high, BiquadPair& low, Lanes& energy, const float* stereo, uint64_t frames)
{
    BiquadPair h = high, l = low;
    Lanes e = energy;
    for (uint64_t k = 0; k < frames; ++k) {
        const double m = 0.5 * (static_cast<double>(stereo[2 * k]) + stereo[2 * k + 1]);
        const Lanes y = l.step(h.step(Lanes{m, m}));
        e += y * y;
    }
    high = h;
    low = l;
    energy = e;
}

// The filters for processors with FMA: the feedback multiplied and added in one step shortens
// the chain from one output to the next, which sets the filters' speed. Two stretches of time go
// through the same filters at once, in the four lanes of one 256-bit register ({sibilant, body}
// of the earlier stretch, then of the later): the filters are bound by the operations they take,
// and this does two frames' worth in each. A single stretch takes the low lanes alone.
struct QuadFilters {
    __m256d b0, b1, b2, a1, a2;
};

__attribute__((target("avx2,fma"))) inline __m256d quadSection(const QuadFilters& c, __m256d x, __m256d& x1, __m256d& x2, __m256d& y1,
                                                               __m256d& y2)
{
    __m256d feed = _mm256_mul_pd(c.b0, x);
    feed = _mm256_fmadd_pd(c.b1, x1, feed);
    feed = _mm256_fmadd_pd(c.b2, x2, feed);
    feed = _mm256_fnmadd_pd(c.a2, y2, feed);
    const __m256d y = _mm256_fnmadd_pd(c.a1, y1, feed);
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return y;
}

// A low-pass section has no second zero (b2 is 0): the same step without that term, which
// only ever added a zero.
__attribute__((target("avx2,fma"))) inline __m256d quadLowSection(const QuadFilters& c, __m256d x, __m256d& x1, __m256d& y1, __m256d& y2)
{
    __m256d feed = _mm256_mul_pd(c.b0, x);
    feed = _mm256_fmadd_pd(c.b1, x1, feed);
    feed = _mm256_fnmadd_pd(c.a2, y2, feed);
    const __m256d y = _mm256_fnmadd_pd(c.a1, y1, feed);
    x1 = x;
    y2 = y1;
    y1 = y;
    return y;
}

__attribute__((target("avx2,fma"))) inline __m256d twiceOver(Lanes v)
{
    const __m128d h = v;
    return _mm256_set_m128d(h, h);
}

// A pair's coefficients in both halves, its zeros' weights times `zeros`.
__attribute__((target("avx2,fma"))) inline QuadFilters quadOf(const BiquadPair& p, double zeros = 1.0)
{
    return QuadFilters{twiceOver(p.b0 * zeros), twiceOver(p.b1 * zeros), twiceOver(p.b2 * zeros), twiceOver(p.a1), twiceOver(p.a2)};
}

// A run of frames' mid through both bands' filters in the low lanes, their outputs' energies summed.
__attribute__((target("avx2,fma"))) void filterRunWide(BiquadPair& high, BiquadPair& low, Lanes& energy, const float* stereo,
                                                      uint64_t frames)
{
    const QuadFilters hc = quadOf(high), lc = quadOf(low);
    const __m128d zero = _mm_setzero_pd();
    __m256d hx1 = _mm256_set_m128d(zero, high.x1), hx2 = _mm256_set_m128d(zero, high.x2);
    __m256d hy1 = _mm256_set_m128d(zero, high.y1), hy2 = _mm256_set_m128d(zero, high.y2);
    __m256d lx1 = _mm256_set_m128d(zero, low.x1), lx2 = _mm256_set_m128d(zero, low.x2);
    __m256d ly1 = _mm256_set_m128d(zero, low.y1), ly2 = _mm256_set_m128d(zero, low.y2);
    __m256d e = _mm256_set_m128d(zero, energy);
    for (uint64_t k = 0; k < frames; ++k) {
        const double m = 0.5 * (static_cast<double>(stereo[2 * k]) + stereo[2 * k + 1]);
        const __m256d y = quadSection(lc, quadSection(hc, _mm256_set1_pd(m), hx1, hx2, hy1, hy2), lx1, lx2, ly1, ly2);
        e = _mm256_fmadd_pd(y, y, e);
    }
    high.x1 = _mm256_castpd256_pd128(hx1);
    high.x2 = _mm256_castpd256_pd128(hx2);
    high.y1 = _mm256_castpd256_pd128(hy1);
    high.y2 = _mm256_castpd256_pd128(hy2);
    low.x1 = _mm256_castpd256_pd128(lx1);
    low.x2 = _mm256_castpd256_pd128(lx2);
    low.y1 = _mm256_castpd256_pd128(ly1);
    low.y2 = _mm256_castpd256_pd128(ly2);
    energy = _mm256_castpd256_pd128(e);
}

// Of sixteen values, those at even or at odd places, put in the given order.
__attribute__((target("avx2,fma"))) inline __m256 evensOf(const float* at, __m256i order)
{
    return _mm256_permutevar8x32_ps(_mm256_shuffle_ps(_mm256_loadu_ps(at), _mm256_loadu_ps(at + 8), _MM_SHUFFLE(2, 0, 2, 0)), order);
}

__attribute__((target("avx2,fma"))) inline __m256 oddsOf(const float* at, __m256i order)
{
    return _mm256_permutevar8x32_ps(_mm256_shuffle_ps(_mm256_loadu_ps(at), _mm256_loadu_ps(at + 8), _MM_SHUFFLE(3, 1, 3, 1)), order);
}

// Eight values added to eight sums.
__attribute__((target("avx2,fma"))) inline void addTo(double* sums, __m256 v)
{
    _mm256_storeu_pd(sums, _mm256_add_pd(_mm256_loadu_pd(sums), _mm256_cvtps_pd(_mm256_castps256_ps128(v))));
    _mm256_storeu_pd(sums + 4, _mm256_add_pd(_mm256_loadu_pd(sums + 4), _mm256_cvtps_pd(_mm256_extractf128_ps(v, 1))));
}

// A run of frames' mid and side, windowed.
inline __attribute__((always_inline)) void windowedMidSide(const float* stereo, const float* w, float* toMid, float* toSide, uint64_t frames)
{
    for (uint64_t k = 0; k < frames; ++k) {
        const float l = stereo[2 * k], r = stereo[2 * k + 1];
        toMid[k] = 0.5f * (l + r) * w[k];
        toSide[k] = 0.5f * (l - r) * w[k];
    }
}

void windowedPlain(const float* stereo, const float* w, float* toMid, float* toSide, uint64_t frames)
{
    windowedMidSide(stereo, w, toMid, toSide, frames);
}

// The same compiled for processors with AVX2, eight frames at a time.
__attribute__((target("avx2,fma"))) void windowedWide(const float* stereo, const float* w, float* toMid, float* toSide, uint64_t frames)
{
    windowedMidSide(stereo, w, toMid, toSide, frames);
}

// 0.5 dB under a peak.
float nearPeak(float peak)
{
    return static_cast<float>(peak * 0.9440608762859234); // 10^(-0.5 / 20)
}

uint32_t histogramKey(float magnitude)
{
    uint32_t bits;
    std::memcpy(&bits, &magnitude, sizeof(bits));
    return bits >> 16; // exponent and 7 bits of mantissa: steps of at most 0.07 dB
}

double dB(double power)
{
    return 10.0 * std::log10(power + kTiny);
}

double median(std::vector<double>& v)
{
    if (v.empty())
        return std::nan("");
    const size_t m = v.size() / 2;
    std::nth_element(v.begin(), v.begin() + m, v.end());
    return v[m];
}

// The value at place k of the values were they sorted (what std::nth_element leaves there), by
// partitions without branches: in a spectrum the comparisons come out either way at random, and
// mispredicted branches cost more than the moves. A range that does not shrink (many equal
// values) is left to std::nth_element.
float valueAtPlace(float* v, size_t count, size_t k)
{
    size_t lo = 0, hi = count - 1;
    for (int round = 0; hi - lo >= 16; ++round) {
        if (round == 16) {
            std::nth_element(v + lo, v + k, v + hi + 1);
            return v[k];
        }
        // The median of the first, middle and last as the pivot, put last.
        const size_t mid = lo + (hi - lo) / 2;
        if (v[mid] < v[lo])
            std::swap(v[mid], v[lo]);
        if (v[hi] < v[mid])
            std::swap(v[hi], v[mid]);
        if (v[mid] < v[lo])
            std::swap(v[mid], v[lo]);
        std::swap(v[mid], v[hi]);
        const float pivot = v[hi];
        size_t below = lo; // [lo, below) under the pivot, [below, j) not
        for (size_t j = lo; j < hi; ++j) {
            const float x = v[j];
            v[j] = v[below];
            v[below] = x;
            below += x < pivot;
        }
        v[hi] = v[below];
        v[below] = pivot;
        if (k == below)
            return pivot;
        if (k < below)
            hi = below - 1;
        else
            lo = below + 1;
    }
    for (size_t a = lo + 1; a <= hi; ++a) {
        const float x = v[a];
        size_t b = a;
        for (; b > lo && x < v[b - 1]; --b)
            v[b] = v[b - 1];
        v[b] = x;
    }
    return v[k];
}

// What every frame of a chunk adds to: the largest and the smallest level, the sums for DC,
// whether the channels differ, the bits in use.
struct ChunkSums {
    float high, low;
    double sumLeft, sumRight;
    bool same;
    uint32_t codes;
};

typedef float Four __attribute__((vector_size(16)));
typedef int32_t FourInts __attribute__((vector_size(16)));

// The four lanes' figures into a chunk's, then an odd frame left over.
inline ChunkSums chunkSumsOf(Four high, Four low, Four sum, FourInts differ, FourInts used, const float* stereo, uint32_t from,
                             uint32_t length, float codeScale)
{
    ChunkSums c;
    c.high = std::max(std::max(high[0], high[1]), std::max(high[2], high[3]));
    c.low = std::min(std::min(low[0], low[1]), std::min(low[2], low[3]));
    c.sumLeft = static_cast<double>(sum[0]) + sum[2];
    c.sumRight = static_cast<double>(sum[1]) + sum[3];
    c.same = (differ[0] | differ[1] | differ[2] | differ[3]) == 0;
    c.codes = static_cast<uint32_t>(used[0] | used[1] | used[2] | used[3]);
    for (uint32_t i = from; i < length; ++i) {
        const float l = stereo[2 * i], r = stereo[2 * i + 1];
        const float loud = std::max(std::fabs(l), std::fabs(r));
        c.high = std::max(c.high, loud);
        c.low = std::min(c.low, loud);
        c.sumLeft += l;
        c.sumRight += r;
        c.same = c.same && l == r;
        c.codes |= static_cast<uint32_t>(static_cast<int32_t>(l * codeScale)) | static_cast<uint32_t>(static_cast<int32_t>(r * codeScale));
    }
    return c;
}

// Two frames (four values) at a time; the sums lane by lane in the order of the frames.
ChunkSums chunkSumsPlain(const float* stereo, uint32_t length, float codeScale)
{
    const FourInts magnitudeMask = {0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff};
    Four high = {0, 0, 0, 0}, low = {2, 2, 2, 2}, sum = {0, 0, 0, 0};
    FourInts differ = {0, 0, 0, 0}, used = {0, 0, 0, 0};
    const uint32_t pairs = length / 2;
    for (uint32_t k = 0; k < pairs; ++k) {
        Four v;
        std::memcpy(&v, stereo + 4 * k, sizeof(v));
        const Four a = reinterpret_cast<Four>(reinterpret_cast<FourInts>(v) & magnitudeMask);
        const Four swapped = __builtin_shuffle(a, FourInts{1, 0, 3, 2});
        const Four loud = a > swapped ? a : swapped; // each frame's louder channel, twice
        high = loud > high ? loud : high;
        low = loud < low ? loud : low;
        sum += v;
        differ |= v != __builtin_shuffle(v, FourInts{1, 0, 3, 2});
        used |= __builtin_convertvector(v * codeScale, FourInts);
    }
    return chunkSumsOf(high, low, sum, differ, used, stereo, 2 * pairs, length, codeScale);
}

// The same for two chunks of a length divisible by four, four frames at a time: the largest,
// the smallest and the bits over eight lanes (in any order: the levels are never NaN, the
// comparisons leave those out), the sums in four lanes in the order of chunkSumsPlain.
__attribute__((target("avx2,fma"))) void chunkSumsWide(const float* first, const float* second, uint32_t length, float codeScale,
                                                      ChunkSums& toFirst, ChunkSums& toSecond)
{
    const __m256 magnitudeMask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff)), scale = _mm256_set1_ps(codeScale);
    __m256 high[2] = {_mm256_setzero_ps(), _mm256_setzero_ps()}, low[2] = {_mm256_set1_ps(2.0f), _mm256_set1_ps(2.0f)};
    __m128 sum[2] = {_mm_setzero_ps(), _mm_setzero_ps()};
    __m256 differ[2] = {_mm256_setzero_ps(), _mm256_setzero_ps()};
    __m256i used[2] = {_mm256_setzero_si256(), _mm256_setzero_si256()};
    const float* from[2] = {first, second};
    for (uint32_t k = 0; k < length / 4; ++k) {
        for (int c = 0; c < 2; ++c) {
            const __m256 v = _mm256_loadu_ps(from[c] + 8 * k);
            const __m256 a = _mm256_and_ps(v, magnitudeMask);
            const __m256 loud = _mm256_max_ps(a, _mm256_permute_ps(a, 0xB1));
            high[c] = _mm256_max_ps(loud, high[c]);
            low[c] = _mm256_min_ps(loud, low[c]);
            sum[c] = _mm_add_ps(_mm_add_ps(sum[c], _mm256_castps256_ps128(v)), _mm256_extractf128_ps(v, 1));
            differ[c] = _mm256_or_ps(differ[c], _mm256_cmp_ps(v, _mm256_permute_ps(v, 0xB1), _CMP_NEQ_UQ));
            used[c] = _mm256_or_si256(used[c], _mm256_cvttps_epi32(_mm256_mul_ps(v, scale)));
        }
    }
    ChunkSums* to[2] = {&toFirst, &toSecond};
    for (int c = 0; c < 2; ++c) {
        const __m128 h = _mm_max_ps(_mm256_castps256_ps128(high[c]), _mm256_extractf128_ps(high[c], 1));
        const __m128 l = _mm_min_ps(_mm256_castps256_ps128(low[c]), _mm256_extractf128_ps(low[c], 1));
        const __m128i d = _mm_castps_si128(_mm_or_ps(_mm256_castps256_ps128(differ[c]), _mm256_extractf128_ps(differ[c], 1)));
        const __m128i u = _mm_or_si128(_mm256_castsi256_si128(used[c]), _mm256_extracti128_si256(used[c], 1));
        *to[c] = chunkSumsOf(reinterpret_cast<Four>(h), reinterpret_cast<Four>(l), reinterpret_cast<Four>(sum[c]), reinterpret_cast<FourInts>(d),
                             reinterpret_cast<FourInts>(u), from[c], 4 * (length / 4), length, codeScale);
    }
}

// Up to a window's worth of values in order, for a median that slides along the bands.
class SortedWindow {
public:
    void insert(double v)
    {
        double* at = std::upper_bound(fValues, fValues + fCount, v);
        std::memmove(at + 1, at, static_cast<size_t>(fValues + fCount - at) * sizeof(double));
        *at = v;
        ++fCount;
    }
    void erase(double v)
    {
        double* at = std::lower_bound(fValues, fValues + fCount, v);
        std::memmove(at, at + 1, static_cast<size_t>(fValues + fCount - at - 1) * sizeof(double));
        --fCount;
    }
    // As median() above: the value at the middle place, the upper of two.
    double median() const { return fCount == 0 ? std::nan("") : fValues[fCount / 2]; }

private:
    double fValues[2 * (kSmoothingReach - kSmoothingGap) + 1];
    size_t fCount = 0;
};

// The sibilance histogram: level of the block (1 dB steps, -120..0 dBFS) by ratio (0.5 dB steps, -50..+30 dB).
constexpr int kLevelBins = 120, kRatioBins = 160;
constexpr double kRatioLowest = -50.0, kRatioStep = 0.5;

struct Burst {
    uint64_t firstBlock, lastBlock;
    float peakLevelDb, peakRatioDb;
};
constexpr size_t kMaxBursts = 8192;

uint32_t paddedSize(uint32_t frames)
{
    uint32_t size = 4;
    while (size < frames)
        size <<= 1;
    return size;
}

struct BinToBand {
    uint32_t bin;
    uint32_t band;
    float weight;
};

} // namespace

const HzRegion kStereoRegionHz[kStereoRegions] = {{20, 150}, {150, 500}, {500, 2000}, {2000, 6000}, {6000, 16000}};

double gridCentreHz(double band)
{
    return kGridLowHz * std::pow(2.0, (band + 0.5) / kGridBandsPerOctave);
}

double gridBandOf(double hz)
{
    return kGridBandsPerOctave * std::log2(hz / kGridLowHz) - 0.5;
}

void EventTimes::add(double start, double end)
{
    ++count;
    if (ranges > 0 && start - range[ranges - 1].end < 0.5) {
        range[ranges - 1].end = std::max(range[ranges - 1].end, end);
        return;
    }
    if (ranges < kMaxRanges)
        range[ranges++] = TimeRange{start, end};
}

struct ExtendedScan::State {
    uint32_t rate, channels, bits;
    uint64_t frames = 0;

    // The transform: mid and side packed into one complex transform.
    uint32_t frameLength; // samples of audio per transform, and the hop from one to the next
    uint32_t n;           // the transform's size: frameLength padded to a power of two
    Fft fft;
    std::vector<float> window, re, im; // re, im: the windowed mid and side, then their transform
    uint32_t filled = 0;
    double windowPower = 0.0; // sum of the window's squares
    // The transform leaves its bins in bit-reversed order. Each bin k (1 to n/2 - 1) is read
    // from there with its mirror n - k, in the order they lie, and summed in that order (slot c
    // holds bin slotBin[c]); the sums are put in bin order once per stretch and at the end.
    std::vector<uint32_t> slotPosition, slotMirror, slotBin;
    std::vector<double> binMid, binSide, binCross; // summed over the transforms (by slot until finish)
    uint64_t transforms = 0;
    std::vector<BinToBand> map;
    uint32_t bandsInUse = 0;
    std::vector<float> segmentBins; // this stretch's power per slot, summed over its transforms
    std::vector<float> segmentByBin;
    std::array<uint32_t, kGridBands> windowLow{}, windowHigh{}; // the bins each band's median reads
    std::vector<float> windowValues;
    uint32_t segmentTransforms = 0, transformsPerSegment = 1;
    std::vector<float> segments; // kMaxSegments x kGridBands, mean power per band
    std::vector<double> segmentPower;
    uint32_t segmentCount = 0;

    // Sibilance.
    // The high-pass sections of the sibilant band and the body in one pair, their low-pass
    // sections in another; the energies of the current block likewise.
    BiquadPair highPasses, lowPasses;
    Lanes blockEnergy{};
    bool wide = false; // the processor takes the filters compiled for FMA
    uint32_t blockLength, blockPos = 0;
    double sibEnergy = 0.0, bodyEnergy = 0.0;
    uint64_t blocks = 0;
    std::vector<Lanes> laterBlocks; // the later stretch's block energies, closed after the earlier's
    std::vector<uint32_t> sibHistogram;
    std::vector<Burst> bursts;
    uint64_t burstsLost = 0;
    bool inBurst = false;

    // Samples.
    // Samples by magnitude, for the share near the peak: only those that can still be within
    // 0.5 dB of it (at or above the key of the peak so far less 0.5 dB) are counted, the rest
    // only as a number.
    std::vector<uint32_t> magnitudes;
    float peak = 0.0f;
    uint32_t nearKey = 0;
    double dcSum[2] = {0.0, 0.0};
    float previous[2] = {0.0f, 0.0f};
    uint32_t runLength[2] = {0, 0};
    EventTimes clipRuns;
    uint64_t firstSound = std::numeric_limits<uint64_t>::max(), lastSound = 0;
    bool anySound = false;
    // Dropouts.
    double neighbourDecay;
    std::vector<float> decayPowers; // neighbourDecay to the power 0, 1, ... while it shows (over 1e-7)
    float recent = 0.0f;
    bool inZeros = false;
    uint64_t zerosStart = 0;
    float before = 0.0f;
    uint64_t pendingStart = 0, pendingEnd = 0;
    uint32_t lookLeft = 0;
    float after = 0.0f;
    EventTimes dropouts;
    uint32_t codes = 0;
    bool offGrid = false;
    bool identical = true;

    State(uint32_t sampleRate, uint32_t channelCount, uint32_t containerBits)
        : rate(sampleRate), channels(channelCount), bits(containerBits),
          frameLength(std::max<uint32_t>(4, static_cast<uint32_t>(std::lround(kFrameSeconds * sampleRate)))),
          n(paddedSize(frameLength)), fft(n)
    {
        window.resize(frameLength);
        for (uint32_t i = 0; i < frameLength; ++i) {
            window[i] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * kPi * i / frameLength));
            windowPower += static_cast<double>(window[i]) * window[i];
        }
        re.resize(n);
        im.resize(n);
        binMid.assign(n / 2, 0.0);
        binSide.assign(n / 2, 0.0);
        binCross.assign(n / 2, 0.0);
        // Each bin's power is shared among the grid bands its width overlaps, by the overlap.
        const double binHz = static_cast<double>(rate) / n;
        std::array<double, kGridBands + 1> edge;
        for (uint32_t b = 0; b <= kGridBands; ++b)
            edge[b] = kGridLowHz * std::pow(2.0, static_cast<double>(b) / kGridBandsPerOctave);
        for (uint32_t k = 1; k < n / 2; ++k) {
            const double lo = (k - 0.5) * binHz, hi = (k + 0.5) * binHz;
            if (hi <= edge[0] || lo >= edge[kGridBands])
                continue;
            uint32_t b = static_cast<uint32_t>(std::upper_bound(edge.begin(), edge.end(), lo) - edge.begin());
            for (b = b > 0 ? b - 1 : 0; b < kGridBands && edge[b] < hi; ++b) {
                const double overlap = std::min(hi, edge[b + 1]) - std::max(lo, edge[b]);
                if (overlap > 0.0)
                    map.push_back({k, b, static_cast<float>(overlap / binHz)});
            }
        }
        // A stretch's level at a band is the median of the bins around it (at least five), so that
        // the lines of notes, a few bins wide, do not raise it and a broad lift does.
        for (uint32_t b = 0; b < kGridBands; ++b) {
            const double centre = gridCentreHz(b);
            const double lo = centre * std::pow(2.0, -0.5 / kGridBandsPerOctave), hi = centre * std::pow(2.0, 0.5 / kGridBandsPerOctave);
            int k0 = static_cast<int>(std::ceil(lo / binHz)), k1 = static_cast<int>(std::floor(hi / binHz));
            const int middle = static_cast<int>(std::lround(centre / binHz));
            k0 = std::min(k0, middle - 2);
            k1 = std::max(k1, middle + 2);
            windowLow[b] = static_cast<uint32_t>(std::max(1, k0));
            windowHigh[b] = static_cast<uint32_t>(std::min(static_cast<int>(n / 2) - 1, k1));
        }
        segmentBins.assign(n / 2, 0.0f);
        segmentByBin.assign(n / 2, 0.0f);
        const uint32_t* reversed = fft.reversed();
        for (uint32_t p = 0; p < n; ++p) {
            const uint32_t k = reversed[p];
            if (k >= 1 && k < n / 2) {
                slotPosition.push_back(p);
                slotMirror.push_back(reversed[n - k]);
                slotBin.push_back(k);
            }
        }
        windowValues.reserve(n / 2);
        const double topHz = (n / 2 - 0.5) * binHz;
        while (bandsInUse < kGridBands && kGridLowHz * std::pow(2.0, (bandsInUse + 1.0) / kGridBandsPerOctave) <= topHz)
            ++bandsInUse;
        transformsPerSegment = std::max<uint32_t>(1, static_cast<uint32_t>(std::lround(kSegmentSeconds * rate / frameLength)));
        segments.assign(static_cast<size_t>(kMaxSegments) * kGridBands, 0.0f);
        segmentPower.assign(kMaxSegments, 0.0);

        __builtin_cpu_init();
        wide = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
        highPasses = pairOf(butterworth(4000.0, rate, true), butterworth(1000.0, rate, true));
        lowPasses = pairOf(butterworth(10000.0, rate, false), butterworth(4000.0, rate, false));
        blockLength = std::max<uint32_t>(1, static_cast<uint32_t>(std::lround(kSibilanceBlockSeconds * rate)));
        laterBlocks.resize(kTwoStretchPiece / blockLength / 2 + 2 * kSettleBlocks + 6);
        sibHistogram.assign(static_cast<size_t>(kLevelBins) * kRatioBins, 0);
        bursts.reserve(kMaxBursts);

        magnitudes.assign(65536, 0);
        neighbourDecay = std::pow(10.0, -3.0 / (kDropoutLook * rate)); // -60 dB over the look
        for (double power = 1.0; power > 1e-7; power *= neighbourDecay)
            decayPowers.push_back(static_cast<float>(power));
    }

    __attribute__((noinline)) void transform()
    {
        fft.forwardToReversed(re.data(), im.data());
        // Power per bin scaled so that a band's sum is the signal's power in it at any size or rate.
        const float scale = static_cast<float>(1.0 / (static_cast<double>(n) * windowPower));
        // Slots from position 16 on eight at a time where the processor takes it, the rest one by one.
        const size_t slots = wide && n >= 32 ? kFirstWideSlot : slotBin.size();
        if (slots < slotBin.size())
            packWide(scale);
        for (size_t c = 0; c < slots; ++c) {
            const uint32_t at = slotPosition[c], mirror = slotMirror[c];
            const float a = re[at], b = im[at], cr = re[mirror], d = im[mirror];
            const float mr = 0.5f * (a + cr), mi = 0.5f * (b - d);
            const float sr = 0.5f * (b + d), si = 0.5f * (cr - a);
            const float pm = (mr * mr + mi * mi) * scale, ps = (sr * sr + si * si) * scale;
            binMid[c] += pm;
            binSide[c] += ps;
            binCross[c] += (mr * sr + mi * si) * scale;
            segmentBins[c] += pm + ps;
        }
        ++transforms;
        if (++segmentTransforms == transformsPerSegment)
            closeSegment();
        filled = 0;
    }

    // The slots lie in the order of their positions, the even ones from 2 on (slot c at 2c + 2).
    // The bit-reversed order keeps each bin's mirror in the same run of positions [g, 2g) as the
    // bin, at 3g - 1 - p: reading a run forwards for the bins and backwards for the mirrors
    // reads both in order, eight slots at a time (the runs from 16 on).
    static constexpr size_t kFirstWideSlot = 16 / 2 - 1;
    __attribute__((target("avx2,fma"))) void packWide(float scale)
    {
        const __m256 halfOf = _mm256_set1_ps(0.5f), scaled = _mm256_set1_ps(scale);
        const __m256i evens = _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7);   // of 0 2 8 10 4 6 12 14
        const __m256i oddsBack = _mm256_setr_epi32(7, 6, 3, 2, 5, 4, 1, 0); // of 1 3 9 11 5 7 13 15
        for (uint32_t g = 16; g < n; g *= 2) {
            for (uint32_t p = g; p < 2 * g; p += 16) {
                const uint32_t back = 3 * g - 16 - p; // the mirrors of p .. p + 14 lie in back + 15 .. back + 1
                const __m256 a = evensOf(re.data() + p, evens), b = evensOf(im.data() + p, evens);
                const __m256 cr = oddsOf(re.data() + back, oddsBack), d = oddsOf(im.data() + back, oddsBack);
                const __m256 mr = _mm256_mul_ps(halfOf, _mm256_add_ps(a, cr)), mi = _mm256_mul_ps(halfOf, _mm256_sub_ps(b, d));
                const __m256 sr = _mm256_mul_ps(halfOf, _mm256_add_ps(b, d)), si = _mm256_mul_ps(halfOf, _mm256_sub_ps(cr, a));
                const __m256 pm = _mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(mr, mr), _mm256_mul_ps(mi, mi)), scaled);
                const __m256 ps = _mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(sr, sr), _mm256_mul_ps(si, si)), scaled);
                const __m256 pc = _mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(mr, sr), _mm256_mul_ps(mi, si)), scaled);
                const size_t c = p / 2 - 1;
                addTo(binMid.data() + c, pm);
                addTo(binSide.data() + c, ps);
                addTo(binCross.data() + c, pc);
                _mm256_storeu_ps(segmentBins.data() + c, _mm256_add_ps(_mm256_loadu_ps(segmentBins.data() + c), _mm256_add_ps(pm, ps)));
            }
        }
    }

    void closeSegment()
    {
        if (segmentTransforms == 0)
            return;
        if (segmentCount == kMaxSegments) {
            // Merge neighbours: half as many stretches, each twice as long.
            for (uint32_t s = 0; s < kMaxSegments / 2; ++s) {
                for (uint32_t b = 0; b < kGridBands; ++b)
                    segments[s * kGridBands + b] = 0.5f * (segments[2 * s * kGridBands + b] + segments[(2 * s + 1) * kGridBands + b]);
                segmentPower[s] = 0.5 * (segmentPower[2 * s] + segmentPower[2 * s + 1]);
            }
            segmentCount = kMaxSegments / 2;
            transformsPerSegment *= 2;
        }
        double total = 0.0;
        for (size_t c = 0; c < slotBin.size(); ++c) {
            total += segmentBins[c];
            segmentByBin[slotBin[c]] = segmentBins[c];
        }
        // Powers that are not numbers (from samples that are not) are left to std::nth_element.
        const bool finite = std::isfinite(total);
        total /= segmentTransforms;
        for (uint32_t b = 0; b < bandsInUse; ++b) {
            windowValues.assign(segmentByBin.begin() + windowLow[b], segmentByBin.begin() + windowHigh[b] + 1);
            const size_t m = windowValues.size() / 2;
            float middle;
            if (finite) {
                middle = valueAtPlace(windowValues.data(), windowValues.size(), m);
            } else {
                std::nth_element(windowValues.begin(), windowValues.begin() + m, windowValues.end());
                middle = windowValues[m];
            }
            segments[segmentCount * kGridBands + b] = middle / segmentTransforms;
        }
        std::fill(segmentBins.begin(), segmentBins.end(), 0.0f);
        segmentPower[segmentCount++] = total;
        segmentTransforms = 0;
    }

    __attribute__((noinline)) void closeBlock()
    {
        const double sib = sibEnergy / blockLength, body = bodyEnergy / blockLength;
        const double level = dB(sib + body), ratio = dB(sib) - dB(body);
        const int lb = std::min(kLevelBins - 1, std::max(0, static_cast<int>(std::floor(level + kLevelBins))));
        const int rb = std::min(kRatioBins - 1, std::max(0, static_cast<int>(std::floor((ratio - kRatioLowest) / kRatioStep))));
        if (level > -kLevelBins)
            ++sibHistogram[static_cast<size_t>(lb) * kRatioBins + rb];
        const bool burst = ratio >= kBurstRatioDb && level > -kLevelBins;
        if (burst) {
            if (!inBurst) {
                if (bursts.size() < kMaxBursts)
                    bursts.push_back({blocks, blocks, static_cast<float>(level), static_cast<float>(ratio)});
                else
                    ++burstsLost;
            } else if (!bursts.empty()) {
                Burst& b = bursts.back();
                b.lastBlock = blocks;
                b.peakLevelDb = std::max(b.peakLevelDb, static_cast<float>(level));
                b.peakRatioDb = std::max(b.peakRatioDb, static_cast<float>(ratio));
            }
        }
        inBurst = burst;
        ++blocks;
        blockPos = 0;
        sibEnergy = bodyEnergy = 0.0;
    }

    // Three passes over each block, each a tight loop of its own: the spectrum's input, the
    // sibilance filters and the sample figures.
    __attribute__((noinline)) void spectrumFrames(const float* stereo, uint64_t count)
    {
        for (uint64_t i = 0; i < count;) {
            const uint64_t take = std::min<uint64_t>(count - i, frameLength - filled);
            // Mid and side, windowed, straight into the transform's input.
            (wide ? windowedWide : windowedPlain)(stereo + 2 * i, window.data() + filled, re.data() + filled, im.data() + filled, take);
            filled += static_cast<uint32_t>(take);
            i += take;
            if (filled == frameLength) {
                // The transform works in place: the padding is written again each time.
                std::fill(re.begin() + frameLength, re.end(), 0.0f);
                std::fill(im.begin() + frameLength, im.end(), 0.0f);
                transform();
            }
        }
    }

    __attribute__((noinline)) void sibilanceFrames(const float* stereo, uint64_t count)
    {
        // Two stretches, each well over the later one's settling.
        const uint64_t shortest = 4 * (kSettleBlocks + 2) * static_cast<uint64_t>(blockLength);
        if (wide) {
            while (count >= shortest) {
                const uint64_t piece = count >= kTwoStretchPiece + shortest ? kTwoStretchPiece : count;
                sibilanceTwoStretches(stereo, piece);
                stereo += 2 * piece;
                count -= piece;
            }
        }
        sibilanceOneStretch(stereo, count);
    }

    void sibilanceOneStretch(const float* stereo, uint64_t count)
    {
        for (uint64_t i = 0; i < count;) {
            const uint64_t take = std::min<uint64_t>(count - i, blockLength - blockPos);
            (wide ? filterRunWide : filterRunPlain)(highPasses, lowPasses, blockEnergy, stereo + 2 * i, take);
            i += take;
            blockPos += static_cast<uint32_t>(take);
            if (blockPos == blockLength) {
                sibEnergy = blockEnergy[0];
                bodyEnergy = blockEnergy[1];
                blockEnergy = Lanes{};
                closeBlock();
            }
        }
    }

    // A run of frames as two stretches at once: the earlier from the filters' state up to a
    // block boundary near the middle, the later from that boundary to the end, its filters
    // started from silence kSettleBlocks blocks (and the part of a block before the first
    // boundary) sooner. Both stretches' blocks close at the boundaries they would close at one
    // after the other, the earlier's first, and the filters carry on with the later's state.
    __attribute__((target("avx2,fma"))) void sibilanceTwoStretches(const float* stereo, uint64_t count)
    {
        const uint64_t length = blockLength;
        const uint64_t first = (length - blockPos) % length; // frames to the first block boundary
        const uint64_t settle = first + kSettleBlocks * length;
        const uint64_t split = first + ((count + settle) / 2 - first) / length * length;
        const float* later = stereo + 2 * (split - settle);

        // The high-pass sections take left plus right, twice the mid, and their zeros' weights
        // halved: the products are the same to the last bit (halving and doubling are exact), one
        // multiplication per frame fewer.
        const Lanes halved = {0.5, 0.5}, twice = {2.0, 2.0};
        const QuadFilters hc = quadOf(highPasses, 0.5), lc = quadOf(lowPasses);
        const __m128d zero = _mm_setzero_pd();
        __m256d hx1 = _mm256_set_m128d(zero, highPasses.x1 * twice), hx2 = _mm256_set_m128d(zero, highPasses.x2 * twice);
        __m256d hy1 = _mm256_set_m128d(zero, highPasses.y1), hy2 = _mm256_set_m128d(zero, highPasses.y2);
        __m256d lx1 = _mm256_set_m128d(zero, lowPasses.x1);
        __m256d ly1 = _mm256_set_m128d(zero, lowPasses.y1), ly2 = _mm256_set_m128d(zero, lowPasses.y2);
        __m256d e = _mm256_set_m128d(zero, blockEnergy);
        size_t laterCount = 0;
        for (uint64_t t = 0; t < split;) {
            const uint64_t next = t < first ? first : t + length;
            for (uint64_t k = t; k < next; ++k) {
                // Left and right of both stretches' frames, then each frame's mid in both of its lanes.
                const __m128d pair = _mm_loadh_pd(_mm_load_sd(reinterpret_cast<const double*>(stereo + 2 * k)),
                                                  reinterpret_cast<const double*>(later + 2 * k));
                const __m256d lr = _mm256_cvtps_pd(_mm_castpd_ps(pair));
                const __m256d sum = _mm256_add_pd(lr, _mm256_permute_pd(lr, 0x5));
                const __m256d y = quadLowSection(lc, quadSection(hc, sum, hx1, hx2, hy1, hy2), lx1, ly1, ly2);
                e = _mm256_fmadd_pd(y, y, e);
            }
            t = next;
            const __m128d earlier = _mm256_castpd256_pd128(e);
            sibEnergy = earlier[0];
            bodyEnergy = earlier[1];
            closeBlock();
            if (t > settle)
                laterBlocks[laterCount++] = _mm256_extractf128_pd(e, 1);
            e = _mm256_setzero_pd();
        }
        for (size_t b = 0; b < laterCount; ++b) {
            sibEnergy = laterBlocks[b][0];
            bodyEnergy = laterBlocks[b][1];
            closeBlock();
        }
        highPasses.x1 = _mm256_extractf128_pd(hx1, 1) * halved;
        highPasses.x2 = _mm256_extractf128_pd(hx2, 1) * halved;
        highPasses.y1 = _mm256_extractf128_pd(hy1, 1);
        highPasses.y2 = _mm256_extractf128_pd(hy2, 1);
        lowPasses.x1 = _mm256_extractf128_pd(lx1, 1);
        lowPasses.x2 = highPasses.y2; // the low-pass sections read the high-pass sections' outputs
        lowPasses.y1 = _mm256_extractf128_pd(ly1, 1);
        lowPasses.y2 = _mm256_extractf128_pd(ly2, 1);
        blockEnergy = Lanes{};
        // The later stretch ends up to two blocks short of the run's end.
        const uint64_t done = 2 * split - settle;
        sibilanceOneStretch(stereo + 2 * done, count - done);
    }

    float codeScale() const { return bits > 0 && bits <= 24 ? static_cast<float>(1u << (bits - 1)) : 8388608.0f; }

    // Where the processor takes it, the sums of two chunks are taken together: each chunk's sum
    // for DC is a chain of additions in a fixed order, and two chains side by side run at the
    // speed of one.
    __attribute__((noinline)) void sampleFrames(const float* stereo, uint64_t count)
    {
        const float scale = codeScale();
        for (uint64_t i = 0; i < count;) {
            if (wide && count - i >= 2 * kSampleChunk) {
                ChunkSums first, second;
                chunkSumsWide(stereo + 2 * i, stereo + 2 * (i + kSampleChunk), kSampleChunk, scale, first, second);
                sampleChunk(stereo + 2 * i, kSampleChunk, first);
                sampleChunk(stereo + 2 * (i + kSampleChunk), kSampleChunk, second);
                i += 2 * kSampleChunk;
            } else {
                const uint32_t length = static_cast<uint32_t>(std::min<uint64_t>(kSampleChunk, count - i));
                sampleChunk(stereo + 2 * i, length, chunkSumsPlain(stereo + 2 * i, length, scale));
                i += length;
            }
        }
    }

    // A chunk of frames: first what every frame adds to (its sums), then the rarer figures only
    // where the chunk can hold them (samples near the peak, full scale, sound after silence,
    // digital silence), frame by frame as before.
    void sampleChunk(const float* stereo, uint32_t length, const ChunkSums& sums)
    {
        const bool integerCodes = bits > 0 && bits <= 24;
        const float codeScale = this->codeScale();
        const float chunkHigh = sums.high, chunkLow = sums.low;
        const double sumLeft = sums.sumLeft, sumRight = sums.sumRight;
        const bool same = sums.same;
        const uint32_t chunkCodes = sums.codes;
        dcSum[0] += sumLeft;
        dcSum[1] += sumRight;
        identical = identical && same;
        if (integerCodes)
            codes |= chunkCodes;

        // Samples near the peak: a chunk's peak first, so that the key only rises (what it
        // leaves out can never be within 0.5 dB of the file's peak).
        if (chunkHigh > peak) {
            peak = chunkHigh;
            nearKey = histogramKey(nearPeak(peak));
        }
        if (histogramKey(chunkHigh) >= nearKey) {
            for (uint32_t i = 0; i < length; ++i) {
                const uint32_t kl = histogramKey(std::fabs(stereo[2 * i])), kr = histogramKey(std::fabs(stereo[2 * i + 1]));
                if (kl >= nearKey)
                    ++magnitudes[kl];
                if (channels > 1 && kr >= nearKey)
                    ++magnitudes[kr];
            }
        }

        // Runs of equal samples at full scale, per channel.
        if (chunkHigh >= kFullScale || runLength[0] > 1 || runLength[1] > 1) {
            for (uint32_t i = 0; i < length; ++i) {
                const uint64_t frame = frames + i;
                for (uint32_t c = 0; c < channels; ++c) {
                    const float v = stereo[2 * i + c];
                    if (v == previous[c] && std::fabs(v) >= kFullScale) {
                        if (++runLength[c] == 3)
                            clipRuns.add(static_cast<double>(frame - 2) / rate, static_cast<double>(frame) / rate);
                    } else {
                        runLength[c] = 1;
                    }
                }
                previous[0] = stereo[2 * i];
                previous[1] = stereo[2 * i + 1];
            }
        } else {
            runLength[0] = runLength[1] = 1;
            previous[0] = stereo[2 * (length - 1)];
            previous[1] = stereo[2 * (length - 1) + 1];
        }

        auto loudAt = [&](uint32_t i) { return std::max(std::fabs(stereo[2 * i]), std::fabs(stereo[2 * i + 1])); };
        // The first and the last sound.
        if (chunkHigh >= kSoundFloor) {
            if (!anySound) {
                uint32_t i = 0;
                while (loudAt(i) < kSoundFloor)
                    ++i;
                firstSound = frames + i;
                anySound = true;
            }
            uint32_t i = length - 1;
            while (loudAt(i) < kSoundFloor)
                --i;
            lastSound = frames + i;
        }

        // Dropouts: digital silence on both channels between sound on both sides. Frame by
        // frame only where the chunk holds silence or one is being followed; elsewhere only the
        // level of what came just before is carried on (the frames whose decay still shows).
        if (chunkLow == 0.0f || inZeros || lookLeft > 0) {
            for (uint32_t i = 0; i < length; ++i) {
                const uint64_t frame = frames + i;
                const float loud = loudAt(i);
                if (lookLeft > 0) {
                    after = std::max(after, loud);
                    if (--lookLeft == 0 && after >= kDropoutNeighbour)
                        dropouts.add(static_cast<double>(pendingStart) / rate, static_cast<double>(pendingEnd) / rate);
                }
                if (loud == 0.0f) {
                    if (!inZeros) {
                        inZeros = true;
                        zerosStart = frame;
                        before = recent;
                    }
                } else if (inZeros) {
                    inZeros = false;
                    const double seconds = static_cast<double>(frame - zerosStart) / rate;
                    if (seconds >= kDropoutShortest && seconds <= kDropoutLongest && before >= kDropoutNeighbour) {
                        pendingStart = zerosStart;
                        pendingEnd = frame;
                        lookLeft = std::max<uint32_t>(1, static_cast<uint32_t>(kDropoutLook * rate));
                        after = loud;
                    }
                }
                recent = std::max(loud, static_cast<float>(recent * neighbourDecay));
            }
        } else {
            const uint32_t reach = std::min<uint32_t>(length, static_cast<uint32_t>(decayPowers.size()));
            float carried = length < decayPowers.size() ? recent * decayPowers[length] : 0.0f;
            for (uint32_t j = 0; j < reach; ++j)
                carried = std::max(carried, loudAt(length - 1 - j) * decayPowers[j]);
            recent = carried;
        }

        // The finest step a float file's samples use, while they all lie on a grid.
        if (bits == 0 && !offGrid) {
            for (uint32_t i = 0; i < length && !offGrid; ++i) {
                const float yl = stereo[2 * i] * codeScale, yr = stereo[2 * i + 1] * codeScale;
                if (yl != std::nearbyint(yl) || yr != std::nearbyint(yr) || loudAt(i) >= 1.0f)
                    offGrid = true;
                else
                    codes |= static_cast<uint32_t>(static_cast<int32_t>(yl)) | static_cast<uint32_t>(static_cast<int32_t>(yr));
            }
        }
        frames += length;
    }
};

ExtendedScan::ExtendedScan(uint32_t sampleRate, uint32_t channels, uint32_t containerBits)
    : fState(new State(sampleRate, channels, containerBits))
{
}

ExtendedScan::~ExtendedScan() = default;

void ExtendedScan::add(const float* stereo, uint64_t frames)
{
    State& s = *fState;
    s.spectrumFrames(stereo, frames);
    s.sibilanceFrames(stereo, frames);
    s.sampleFrames(stereo, frames);
}

ExtendedMeasures ExtendedScan::finish()
{
    State& s = *fState;
    ExtendedMeasures m;
    m.sampleRate = s.rate;
    m.channels = s.channels;
    m.containerBits = s.bits;
    m.seconds = static_cast<double>(s.frames) / s.rate;
    m.fftSize = s.n;
    if (s.segmentTransforms * 2 >= s.transformsPerSegment)
        s.closeSegment();
    // The sums in bin order.
    for (std::vector<double>* sums : {&s.binMid, &s.binSide, &s.binCross}) {
        std::vector<double> byBin(s.n / 2, 0.0);
        for (size_t c = 0; c < s.slotBin.size(); ++c)
            byBin[s.slotBin[c]] = (*sums)[c];
        sums->swap(byBin);
    }
    const double nan = std::nan("");

    // The long-term spectrum on the grid, mid and side apart.
    std::array<double, kGridBands> gMid{}, gSide{}, gCross{};
    m.gridBandsInUse = s.bandsInUse;
    m.spectrum = s.transforms >= 4 && s.segmentCount >= 3;
    if (s.transforms > 0) {
        for (const BinToBand& e : s.map) {
            gMid[e.band] += e.weight * s.binMid[e.bin] / s.transforms;
            gSide[e.band] += e.weight * s.binSide[e.bin] / s.transforms;
            gCross[e.band] += e.weight * s.binCross[e.bin] / s.transforms;
        }
    }
    for (uint32_t b = 0; b < kGridBands; ++b) {
        m.levelDb[b] = b < s.bandsInUse ? static_cast<float>(dB(gMid[b] + gSide[b])) : static_cast<float>(nan);
        m.prominenceDb[b] = static_cast<float>(nan);
    }
    // Stereo per region (and over 20 Hz - 16 kHz).
    auto stereoOf = [&](double lo, double hi, double& sideOverMid, double& leftOverRight, double& corr, double* loss) {
        double pm = 0, ps = 0, pc = 0;
        for (uint32_t b = 0; b < s.bandsInUse; ++b) {
            const double c = gridCentreHz(b);
            if (c < lo || c >= hi)
                continue;
            pm += gMid[b];
            ps += gSide[b];
            pc += gCross[b];
        }
        if (pm + ps <= 1e-20 || s.channels < 2) {
            sideOverMid = leftOverRight = corr = nan;
            if (loss != nullptr)
                *loss = nan;
            return;
        }
        const double pl = pm + ps + 2 * pc, pr = pm + ps - 2 * pc;
        sideOverMid = dB(ps) - dB(pm);
        leftOverRight = dB(pl) - dB(pr);
        corr = (pm - ps) / std::sqrt(std::max(pl * pr, 1e-40));
        if (loss != nullptr)
            *loss = dB(pm) - dB(pm + ps);
    };
    for (uint32_t r = 0; r < kStereoRegions; ++r)
        stereoOf(kStereoRegionHz[r].lowHz, kStereoRegionHz[r].highHz, m.sideOverMidDb[r], m.leftOverRightDb[r], m.correlation[r],
                 &m.monoLossDb[r]);
    stereoOf(20.0, 16000.0, m.sideOverMidAllDb, m.leftOverRightAllDb, m.correlationAll, nullptr);
    m.identicalChannels = s.channels > 1 && s.identical && s.frames > 0;

    // Prominence: each stretch's spectrum against its own smoothed form, the median over the stretches.
    double loudest = 0.0;
    for (uint32_t g = 0; g < s.segmentCount; ++g)
        loudest = std::max(loudest, s.segmentPower[g]);
    std::vector<uint32_t> used;
    for (uint32_t g = 0; g < s.segmentCount; ++g)
        if (s.segmentPower[g] > 0.0 && dB(s.segmentPower[g]) >= dB(loudest) - kSegmentGateDb)
            used.push_back(g);
    m.segmentsUsed = static_cast<uint32_t>(used.size());
    if (!used.empty()) {
        const uint32_t bands = s.bandsInUse;
        std::vector<float> standing(static_cast<size_t>(used.size()) * bands);
        std::vector<double> level(bands), around;
        for (size_t u = 0; u < used.size(); ++u) {
            const float* seg = &s.segments[static_cast<size_t>(used[u]) * kGridBands];
            // Smoothed over 5/24 octave (about a bell of Q 4), in power.
            for (uint32_t b = 0; b < bands; ++b) {
                double sum = 0.0;
                int count = 0;
                for (int k = static_cast<int>(b) - kLevelSmoothing; k <= static_cast<int>(b) + kLevelSmoothing; ++k)
                    if (k >= 0 && k < static_cast<int>(bands)) {
                        sum += seg[k];
                        ++count;
                    }
                level[b] = dB(sum / count);
            }
            // Levels that are not numbers cannot be kept in order: then each band's neighbours are selected anew.
            if (std::any_of(level.begin(), level.end(), [](double v) { return std::isnan(v); })) {
                for (uint32_t b = 0; b < bands; ++b) {
                    around.clear();
                    const int lo = std::max(0, static_cast<int>(b) - kSmoothingReach);
                    const int hi = std::min(static_cast<int>(bands) - 1, static_cast<int>(b) + kSmoothingReach);
                    for (int k = lo; k <= hi; ++k)
                        if (std::abs(k - static_cast<int>(b)) > kSmoothingGap)
                            around.push_back(level[k]);
                    standing[u * bands + b] = static_cast<float>(level[b] - median(around));
                }
                continue;
            }
            // The neighbours kept sorted as the band moves up: one step lets in and leaves out
            // at most one band on each side, and the median is read off in place.
            SortedWindow window;
            for (int k = kSmoothingGap + 1; k <= kSmoothingReach && k < static_cast<int>(bands); ++k)
                window.insert(level[k]);
            for (int b = 0; b < static_cast<int>(bands); ++b) {
                if (b > 0) {
                    const int leftIn = b - 1 - kSmoothingGap, leftOut = b - 1 - kSmoothingReach;
                    const int rightOut = b + kSmoothingGap, rightIn = b + kSmoothingReach;
                    if (leftOut >= 0)
                        window.erase(level[leftOut]);
                    if (leftIn >= 0)
                        window.insert(level[leftIn]);
                    if (rightOut < static_cast<int>(bands))
                        window.erase(level[rightOut]);
                    if (rightIn < static_cast<int>(bands))
                        window.insert(level[rightIn]);
                }
                standing[u * bands + b] = static_cast<float>(level[b] - window.median());
            }
        }
        std::vector<double> column(used.size());
        for (uint32_t b = 0; b < bands; ++b) {
            uint32_t out = 0;
            for (size_t u = 0; u < used.size(); ++u) {
                column[u] = standing[u * bands + b];
                out += column[u] >= kStandingOutDb;
            }
            m.persistence[b] = static_cast<float>(static_cast<double>(out) / used.size());
            // A low quantile over the stretches: a lift that stays shows in nearly all of them, a
            // note only while it sounds.
            const size_t q = static_cast<size_t>(kSteadyQuantile * (column.size() - 1));
            std::nth_element(column.begin(), column.begin() + q, column.end());
            m.prominenceDb[b] = static_cast<float>(column[q]);
        }
    }

    // Sibilance figures from the blocks within the gate of the loud ones.
    uint64_t allBlocks = 0;
    std::array<uint64_t, kLevelBins> perLevel{};
    for (int lb = 0; lb < kLevelBins; ++lb)
        for (int rb = 0; rb < kRatioBins; ++rb)
            perLevel[lb] += s.sibHistogram[static_cast<size_t>(lb) * kRatioBins + rb];
    for (uint64_t c : perLevel)
        allBlocks += c;
    m.sibilanceMedianDb = m.sibilanceP90Db = m.sibilanceP98Db = nan;
    if (allBlocks > 0) {
        uint64_t seen = 0;
        int loudBin = 0;
        for (int lb = kLevelBins - 1; lb >= 0; --lb) {
            seen += perLevel[lb];
            if (seen * 20 >= allBlocks) {
                loudBin = lb;
                break;
            }
        }
        const int gateBin = std::max(0, loudBin - static_cast<int>(kSibilanceGateDb));
        std::array<uint64_t, kRatioBins> ratios{};
        uint64_t active = 0;
        for (int lb = gateBin; lb < kLevelBins; ++lb)
            for (int rb = 0; rb < kRatioBins; ++rb) {
                const uint64_t c = s.sibHistogram[static_cast<size_t>(lb) * kRatioBins + rb];
                ratios[rb] += c;
                active += c;
            }
        auto percentile = [&](double p) {
            uint64_t acc = 0;
            for (int rb = 0; rb < kRatioBins; ++rb) {
                acc += ratios[rb];
                if (acc >= p * active)
                    return kRatioLowest + (rb + 0.5) * kRatioStep;
            }
            return kRatioLowest + kRatioBins * kRatioStep;
        };
        if (active > 0) {
            m.sibilanceMedianDb = percentile(0.5);
            m.sibilanceP90Db = percentile(0.9);
            m.sibilanceP98Db = percentile(0.98);
        }
        m.activeMinutes = static_cast<double>(active) * s.blockLength / s.rate / 60.0;
        const double gateDb = gateBin - kLevelBins;
        for (const Burst& b : s.bursts)
            if (b.peakLevelDb >= gateDb)
                m.sibilantBursts.add(static_cast<double>(b.firstBlock) * s.blockLength / s.rate,
                                     static_cast<double>(b.lastBlock + 1) * s.blockLength / s.rate);
    }

    // Samples.
    m.samplePeakDbfs = s.peak > 0.0f ? 20.0 * std::log10(s.peak) : std::numeric_limits<double>::quiet_NaN();
    if (s.peak > 0.0f) {
        const uint32_t from = histogramKey(nearPeak(s.peak));
        const uint64_t all = s.frames * (s.channels > 1 ? 2 : 1);
        uint64_t near = 0;
        for (uint32_t k = from; k < s.magnitudes.size(); ++k)
            near += s.magnitudes[k];
        m.shareNearPeak = all > 0 ? static_cast<double>(near) / all : 0.0;
    }
    for (uint32_t c = 0; c < 2; ++c) {
        const double mean = s.frames > 0 ? s.dcSum[c] / s.frames : 0.0;
        m.dcDbfs[c] = std::fabs(mean) > 0.0 ? 20.0 * std::log10(std::fabs(mean)) : std::numeric_limits<double>::quiet_NaN();
    }
    m.clipRuns = s.clipRuns;
    m.dropouts = s.dropouts;
    if (s.anySound) {
        m.headSilenceSeconds = static_cast<double>(s.firstSound) / s.rate;
        m.tailSilenceSeconds = static_cast<double>(s.frames - 1 - s.lastSound) / s.rate;
    } else {
        m.headSilenceSeconds = m.seconds;
    }
    if (s.codes != 0 && !(s.bits == 0 && s.offGrid)) {
        int zeros = 0;
        while (((s.codes >> zeros) & 1u) == 0)
            ++zeros;
        m.effectiveBits = static_cast<int>(s.bits > 0 ? s.bits : 24) - zeros;
    }

    // Hum lines against the bins around them: a steady tone stands out in the long-term average
    // where a note's partials wander.
    if (s.transforms > 0) {
        const double binHz = static_cast<double>(s.rate) / s.n;
        auto lineDb = [&](double hz) {
            const int centre = static_cast<int>(std::lround(hz / binHz));
            double line = 0.0;
            for (int k = centre - 1; k <= centre + 1; ++k)
                line = std::max(line, s.binMid[k] + s.binSide[k]);
            std::vector<double> around;
            for (int k = static_cast<int>((hz - 15.0) / binHz); k <= static_cast<int>((hz + 15.0) / binHz); ++k)
                if (k >= 1 && std::fabs(k * binHz - hz) > 4.0)
                    around.push_back(s.binMid[k] + s.binSide[k]);
            return dB(line) - dB(median(around));
        };
        for (int h = 0; h < 3; ++h) {
            m.hum50Db[h] = lineDb(50.0 * (h + 1));
            m.hum60Db[h] = lineDb(60.0 * (h + 1));
        }
    }

    // The band limit: where the spectrum falls to its floor for good. Levels in 1/12 octave steps
    // over the bins (so it reaches past 20 kHz at 96 kHz); the floor is the level just below the
    // Nyquist frequency.
    if (s.transforms > 0) {
        const double binHz = static_cast<double>(s.rate) / s.n;
        auto levelAround = [&](double hz) {
            const uint32_t lo = std::max<uint32_t>(1, static_cast<uint32_t>(hz * std::pow(2.0, -1.0 / 24) / binHz));
            const uint32_t hi = std::min<uint32_t>(s.n / 2 - 1, static_cast<uint32_t>(hz * std::pow(2.0, 1.0 / 24) / binHz) + 1);
            double sum = 0.0;
            for (uint32_t k = lo; k <= hi; ++k)
                sum += s.binMid[k] + s.binSide[k];
            return dB(sum / (hi - lo + 1) / s.transforms);
        };
        const double nyquist = 0.5 * s.rate;
        const double floorDb = levelAround(0.97 * nyquist);
        const double bodyDb = levelAround(2000.0);
        // Content well above the floor stops at the highest step still 20 dB over it, when the
        // floor lies far (60 dB) under the body of the sound.
        if (bodyDb - floorDb >= 60.0) {
            double cut = 0.0;
            for (double hz = 0.95 * nyquist; hz >= 2000.0; hz *= std::pow(2.0, -1.0 / 48)) {
                if (levelAround(hz) >= floorDb + 20.0) {
                    cut = hz;
                    break;
                }
            }
            m.cutoffHz = cut;
        }
    }
    return m;
}

} // namespace kelvanetool
