// The tool's work read a block at a time gives, bit for bit, what the same code gives holding the
// whole file, whatever the block size (blocks of 4099 frames, of the default 65536 and larger
// than the file), on files longer than a block:
// - analysis: the snapshot of the accumulator over all samples, and the loudness scan over the
//   whole buffer at once (true peak, loudness range, the loudest windows and where they end, and
//   the curves);
// - render: the chain over the whole decoded file in 512-frame blocks.
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "measure/FileAnalysis.hpp"
#include "measure/LoudnessScan.hpp"
#include "render/Render.hpp"
#include "analysis/SnapshotCompare.hpp"
#include "dsp/BlockProcessing.hpp"
#include "parameters/ParameterTable.hpp"
#include "wav/WavBuilder.hpp"
#include "wav/WavReader.hpp"

using namespace kelvane;
using namespace kelvanetool;
namespace fs = std::filesystem;

namespace {

constexpr double kTau = 6.283185307179586;
constexpr uint32_t kFrames = 48000 * 4 + 12345; // four 65536-frame blocks and a bit, 4.3 s

// Stereo float noise and tones, louder in the middle, so that every measurement has work to do.
wavtest::Bytes testFile(uint16_t channels)
{
    std::vector<float> v(static_cast<size_t>(kFrames) * channels);
    uint32_t noise = 21;
    for (uint32_t n = 0; n < kFrames; ++n) {
        const double t = n / 48000.0;
        const double swell = t > 1.5 && t < 2.5 ? 1.0 : 0.3;
        for (uint16_t c = 0; c < channels; ++c) {
            noise = noise * 1664525u + 1013904223u;
            const double white = static_cast<double>(noise) / 4294967296.0 - 0.5;
            v[static_cast<size_t>(n) * channels + c] =
                static_cast<float>(swell * (0.5 * std::sin(kTau * (c == 0 ? 220.0 : 3300.0) * t) + 0.3 * white));
        }
    }
    wavtest::Format f;
    f.tag = 3;
    f.bits = 32;
    f.channels = channels;
    return wavtest::riff({wavtest::fmtChunk(f), wavtest::chunk("data", wavtest::float32(v))});
}

class ToolStreaming : public testing::TestWithParam<uint16_t> {
protected:
    void SetUp() override
    {
        dir = fs::temp_directory_path() / ("kelvane-streaming-" + std::to_string(getpid()) + "-" + std::to_string(GetParam()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        path = (dir / "mix.wav").string();
        ASSERT_TRUE(wavtest::writeFile(path, testFile(GetParam())));
        whole = readWav(path);
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
    std::string path;
    WavAudio whole;
};

const uint64_t kBlockSizes[] = {4099, kBlockFrames, 1u << 20};

// A curve's values as bits, so that the NaN before a window is full equals itself.
std::vector<uint32_t> bitsOf(const std::vector<float>& v)
{
    std::vector<uint32_t> bits(v.size());
    std::memcpy(bits.data(), v.data(), v.size() * sizeof(float));
    return bits;
}

TEST_P(ToolStreaming, AnalysisEqualsTheWholeFile)
{
    const uint32_t channels = GetParam();
    const AnalysisSnapshot expected = analyseRecording(whole.samples.data(), kFrames, channels, 48000.0);

    // The scan over the whole buffer at once.
    std::unique_ptr<LoudnessScan> scan(new LoudnessScan);
    resetScan(*scan, 48000.0, channels);
    scanFrames(*scan, whole.samples.data(), kFrames);
    const Loudness all = scanResult(*scan);
    ASSERT_TRUE(all.truePeakDbtp && all.loudnessRangeLu && all.maxMomentary && all.maxShortTerm);
    ScanSettings withCurves;
    withCurves.curves = true;
    resetScan(*scan, 48000.0, channels, withCurves);
    scanFrames(*scan, whole.samples.data(), kFrames);
    const LoudnessCurves curves = takeCurves(*scan);
    ASSERT_EQ(curves.momentary.size(), kFrames / 4800);

    for (const uint64_t block : kBlockSizes) {
        const FileFacts r = analyseFile(path, 0, 0.0, nullptr, block);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(snapshotDifference(r.snapshot, expected), "") << "blocks of " << block;
        const Loudness& l = r.loudness;
        ASSERT_TRUE(l.truePeakDbtp && l.loudnessRangeLu && l.maxMomentary && l.maxShortTerm);
        EXPECT_EQ(*l.truePeakDbtp, *all.truePeakDbtp) << "blocks of " << block;
        EXPECT_EQ(*l.loudnessRangeLu, *all.loudnessRangeLu) << "blocks of " << block;
        EXPECT_EQ(l.maxMomentary->lufs, all.maxMomentary->lufs) << "blocks of " << block;
        EXPECT_EQ(l.maxMomentary->endSeconds, all.maxMomentary->endSeconds) << "blocks of " << block;
        EXPECT_EQ(l.maxShortTerm->lufs, all.maxShortTerm->lufs) << "blocks of " << block;
        EXPECT_EQ(l.maxShortTerm->endSeconds, all.maxShortTerm->endSeconds) << "blocks of " << block;
        EXPECT_EQ(*r.loudness.integratedLufs, r.snapshot.loudnessLufs) << "blocks of " << block;
        const FileFacts drawn = analyseFile(path, 0, 0.0, nullptr, block, true);
        ASSERT_TRUE(drawn.haveCurves);
        EXPECT_EQ(bitsOf(drawn.curves.momentary), bitsOf(curves.momentary)) << "blocks of " << block;
        EXPECT_EQ(bitsOf(drawn.curves.shortTerm), bitsOf(curves.shortTerm)) << "blocks of " << block;
        EXPECT_EQ(drawn.curves.truePeak, curves.truePeak) << "blocks of " << block;
    }
    // The loud middle second: the largest momentary loudness ends inside it.
    EXPECT_GT(all.maxMomentary->endSeconds, 1.8);
    EXPECT_LT(all.maxMomentary->endSeconds, 2.6);
}

TEST_P(ToolStreaming, RenderEqualsTheWholeFile)
{
    RenderSettings settings;
    settings.program = 3;
    settings.values = {{kGlue, 60.0f}, {kWidth, 130.0f}, {kDepth, 40.0f}, {kPunch, -30.0f}, {kColor, 25.0f}};

    // The chain over the whole decoded file, in blocks of 512 from the first frame.
    float parameters[kInputParameterCount];
    defaultInputValues(parameters);
    parameters[kRole] = 3.0f;
    for (const auto& v : settings.values)
        parameters[v.first] = limitParameter(v.first, v.second);
    std::unique_ptr<CorrectionChain> chain(new CorrectionChain());
    initChain(*chain, 48000.0);
    startChainInPlace(*chain, 48000.0, parameters);
    std::vector<float> expected(whole.samples.size());
    std::vector<float> inL(512), inR(512), outL(512), outR(512);
    for (uint32_t start = 0; start < kFrames; start += 512) {
        const uint32_t n = std::min<uint32_t>(512, kFrames - start);
        for (uint32_t i = 0; i < n; ++i) {
            inL[i] = whole.samples[2 * (start + i)];
            inR[i] = whole.samples[2 * (start + i) + 1];
        }
        const float* ins[2] = {inL.data(), inR.data()};
        float* outs[2] = {outL.data(), outR.data()};
        processBlock(*chain, parameters, ins, outs, n, GetParam());
        for (uint32_t i = 0; i < n; ++i) {
            expected[2 * (start + i)] = outL[i];
            expected[2 * (start + i) + 1] = GetParam() == 2 ? outR[i] : outL[i];
        }
    }

    for (const uint64_t block : kBlockSizes) {
        const std::string out = (dir / ("out-" + std::to_string(block) + ".wav")).string();
        renderFile(path, out, settings, false, nullptr, block);
        EXPECT_EQ(readWav(out).samples, expected) << "blocks of " << block;
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, ToolStreaming, testing::Values(uint16_t(1), uint16_t(2)),
                         [](const testing::TestParamInfo<uint16_t>& info) { return info.param == 1 ? "Mono" : "Stereo"; });

} // namespace
