// The plug-in class through the framework's exporter, as a host wrapper drives it:
// - identity, ports, parameter declarations, programs and state keys;
// - setParameterValue limits, rounds and ignores what it must; loadProgram; state requests;
// - the effective chain rate for hostile host rates, seen through the depth echo;
// - mono layout writes only the first output; the metadata instance starts no thread.
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#ifdef __linux__
#include <dirent.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include "analysis/SnapshotCompare.hpp"
#include "core/Kelvane.hpp"
#include "src/DistrhoPluginInternal.hpp"
#include "wav/WavBuilder.hpp"

USE_NAMESPACE_DISTRHO
using namespace kelvane;

namespace {

std::unique_ptr<PluginExporter> makeExporter(double sampleRate = 48000.0, bool dummy = false)
{
    d_nextBufferSize = 512;
    d_nextSampleRate = sampleRate;
    d_nextPluginIsDummy = dummy;
    std::unique_ptr<PluginExporter> exporter(new PluginExporter(nullptr, nullptr, nullptr, nullptr));
    d_nextPluginIsDummy = false;
    return exporter;
}

Kelvane& instanceOf(PluginExporter& exporter)
{
    return *static_cast<Kelvane*>(static_cast<Plugin*>(exporter.getInstancePointer()));
}

// What the framework reports to hosts for each parameter, written out: automatable (A), integer
// (I), boolean (B) or a read-only meter (O).
constexpr uint32_t A = kParameterIsAutomatable, I = kParameterIsInteger, B = kParameterIsBoolean, O = kParameterIsOutput;
const uint32_t kHints[24] = {A | I, A, A, A, A, A, A, A, A, A, A, A, A, A, A, A | B | I, A | B | I, A | B | I, A | B | I, A,
                             O, O, O, O};

TEST(Kelvane, IdentityAsTheFrameworkReportsIt)
{
    auto e = makeExporter();
    EXPECT_STREQ(e->getName(), "KELVANE");
    EXPECT_STREQ(e->getLabel(), "Kelvane");
    EXPECT_STREQ(e->getDescription(), "KELVANE: diagnostico DSP y correccion con modo vocal.");
    EXPECT_STREQ(e->getMaker(), "VINTREL.sound");
    const std::string home = e->getHomePage();
    EXPECT_EQ(home.rfind("https://", 0), 0u);
    EXPECT_EQ(home.substr(home.size() - 8), "/plugins");
    EXPECT_EQ(e->getVersion(), 258u);
    EXPECT_EQ(e->getUniqueId(), d_cconst('O', 'r', 'K', 'v'));

    for (bool input : {true, false}) {
        for (uint32_t i = 0; i < 2; ++i) {
            const AudioPortWithBusId& port = e->getAudioPort(input, i);
            EXPECT_EQ(port.groupId, kPortGroupStereo);
            EXPECT_EQ(std::string(port.name.buffer()), std::string(input ? "Audio Input " : "Audio Output ") + char('1' + i));
            EXPECT_EQ(std::string(port.symbol.buffer()), std::string(input ? "audio_in_" : "audio_out_") + char('1' + i));
        }
    }

    ASSERT_EQ(e->getParameterCount(), 24u);
    for (uint32_t i = 0; i < 24; ++i) {
        const ParameterRow& row = kParameterTable[i];
        EXPECT_STREQ(e->getParameterSymbol(i).buffer(), row.symbol);
        EXPECT_STREQ(e->getParameterName(i).buffer(), row.name);
        EXPECT_STREQ(e->getParameterUnit(i).buffer(), row.unit);
        EXPECT_STREQ(e->getParameterShortName(i).buffer(), "");
        EXPECT_EQ(e->getParameterRanges(i).min, row.minimum);
        EXPECT_EQ(e->getParameterRanges(i).max, row.maximum);
        EXPECT_EQ(e->getParameterRanges(i).def, row.defaultValue);
        EXPECT_EQ(e->getParameterHints(i), kHints[i]) << row.symbol;
        EXPECT_EQ(e->getParameterDesignation(i), i == kBypass ? kParameterDesignationBypass
                                                                        : kParameterDesignationNull);
    }

    ASSERT_EQ(e->getProgramCount(), 6u);
    const char* programs[] = {"MEZCLA", "VOZ PRINCIPAL", "COROS / BACKING", "INSTRUMENTAL", "DRUMS", "PREMASTER"};
    for (uint32_t i = 0; i < 6; ++i)
        EXPECT_STREQ(e->getProgramName(i).buffer(), programs[i]);

    ASSERT_EQ(e->getStateCount(), 3u);
    const char* keys[] = {"analyze", "cancel", "reference"};
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_STREQ(e->getStateKey(i).buffer(), keys[i]);
        EXPECT_STREQ(e->getStateDefaultValue(i).buffer(), "");
    }
}

TEST(Kelvane, FreshInstanceFields)
{
    auto e = makeExporter();
    Kelvane& k = instanceOf(*e);
    EXPECT_EQ(k.readParameter(kInPeak), -90.0f);
    EXPECT_EQ(k.readParameter(kEssReduction), 0.0f);
    EXPECT_EQ(k.readParameter(kParameterCount), 0.0f); // no such parameter
    EXPECT_EQ(k.readParameter(kIntensity), 65.0f);
    EXPECT_FALSE(k.isAnalysing());
    EXPECT_EQ(k.getLostFrames(), 0u);
    EXPECT_EQ(k.getReferenceStatus(), 0u);
    EXPECT_EQ(snapshotDifference(k.getLiveSnapshot(), emptySnapshot()), "");
    EXPECT_EQ(snapshotDifference(k.getReferenceSnapshot(), emptySnapshot()), "");
}

TEST(Kelvane, SetParameterValueIgnoresWhatItMust)
{
    auto e = makeExporter();
    Kelvane& k = instanceOf(*e);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    e->setParameterValue(kIntensity, nan);
    e->setParameterValue(kIntensity, inf);
    e->setParameterValue(kIntensity, -inf);
    EXPECT_EQ(k.readParameter(kIntensity), 65.0f);
    e->setParameterValue(kRole, 2.5f);
    EXPECT_EQ(k.readParameter(kRole), 3.0f);
    e->setParameterValue(kWidth, 200.0f);
    EXPECT_EQ(k.readParameter(kWidth), 150.0f);
    e->setParameterValue(kInPeak, 12.0f); // a meter cannot be set from outside
    EXPECT_EQ(k.readParameter(kInPeak), -90.0f);
    EXPECT_EQ(e->getParameterValue(kWidth), 150.0f);
}

TEST(Kelvane, ProgramsResetEveryInputAndSelectTheContext)
{
    auto e = makeExporter();
    Kelvane& k = instanceOf(*e);
    for (uint32_t i = 0; i < kInputParameterCount; ++i)
        e->setParameterValue(i, kParameterTable[i].maximum);
    e->loadProgram(6); // no such program
    EXPECT_EQ(k.readParameter(kWidth), 150.0f);
    e->loadProgram(4);
    for (uint32_t i = kIntensity; i < kInputParameterCount; ++i)
        EXPECT_EQ(k.readParameter(i), kParameterTable[i].defaultValue) << kParameterTable[i].symbol;
    EXPECT_EQ(k.readParameter(kRole), 4.0f);
    EXPECT_EQ(k.currentProgram(), 4u);
}

TEST(Kelvane, StateRequests)
{
    auto e = makeExporter();
    Kelvane& k = instanceOf(*e);
    e->setState("analyze", "");
    EXPECT_FALSE(k.isAnalysing());
    e->setState("analyze", "0"); // the value's content is not interpreted
    EXPECT_TRUE(k.isAnalysing());
    e->setState("cancel", "");
    EXPECT_TRUE(k.isAnalysing());
    e->setState("cancel", "x");
    EXPECT_FALSE(k.isAnalysing());
    EXPECT_STREQ(e->getStateValue("analyze").buffer(), "");
    EXPECT_STREQ(e->getStateValue("cancel").buffer(), "");

    e->setState("analyze", "1");
    e->setState("reference", "/no/such/file.wav");
    EXPECT_FALSE(k.isAnalysing());
    EXPECT_STREQ(e->getStateValue("reference").buffer(), "/no/such/file.wav");
    EXPECT_NE(k.getReferenceStatus(), static_cast<uint32_t>(kReferenceNone));

    e->setState("reference", "");
    EXPECT_STREQ(e->getStateValue("reference").buffer(), "");
    EXPECT_EQ(k.getReferenceStatus(), static_cast<uint32_t>(kReferenceNone));
    EXPECT_EQ(snapshotDifference(k.getReferenceSnapshot(), emptySnapshot()), "");
}

TEST(Kelvane, EffectiveSampleRate)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double host, chain;
    };
    const Case cases[] = {{8000, 48000}, {16000, 16000}, {44100, 44100}, {192000, 192000}, {192001, 48000},
                          {0, 48000},    {-44100, 48000}, {nan, 48000},   {inf, 48000},     {15999.9, 48000}};
    for (const Case& c : cases)
        EXPECT_EQ(Kelvane::effectiveSampleRate(c.host), c.chain) << c.host;
}

// Index of the first echo of a click with depth at 100: the first tap's delay at the chain's rate.
int firstEchoAt(PluginExporter& e)
{
    e.setParameterValue(kDepth, 100.0f);
    e.setParameterValue(kIntensity, 100.0f);
    e.setParameterValue(kMatch, 0.0f);
    const uint32_t frames = 4096;
    std::vector<float> warm(frames, 0.0f), in(frames, 0.0f), outL(frames), outR(frames);
    const float* ins[2] = {warm.data(), warm.data()};
    float* outs[2] = {outL.data(), outR.data()};
    e.run(ins, outs, frames); // let the wet fade and the smoothing settle
    in[0] = 1.0f;
    ins[0] = in.data();
    ins[1] = in.data();
    e.run(ins, outs, frames);
    for (uint32_t i = 1; i < frames; ++i)
        if (std::fabs(outL[i]) > 0.01f)
            return static_cast<int>(i);
    return -1;
}

TEST(Kelvane, ChainRunsAtTheEffectiveRate)
{
    struct Case {
        double host;
        int echo;
    };
    const Case cases[] = {{8000, 624}, {48000, 624}, {192000, 2496}, {192001, 624}, {44100, 573}};
    for (const Case& c : cases) {
        auto e = makeExporter(c.host);
        e->activate();
        EXPECT_EQ(firstEchoAt(*e), c.echo) << c.host;
        e->deactivate();
    }
}

TEST(Kelvane, WorkerReceivesTheHostRate)
{
    auto e = makeExporter(8000);
    e->activate();
    Kelvane& k = instanceOf(*e);
    e->setState("analyze", "1");
    EXPECT_TRUE(k.waitForResults([&] { return k.getLiveSnapshot().sampleRate == 8000.0f; }, std::chrono::seconds(10)));
}

TEST(Kelvane, MonoLayoutWritesOnlyTheFirstOutput)
{
    auto e = makeExporter();
    Kelvane& k = instanceOf(*e);
    k.ioChanged(1, 2);
    std::vector<float> in(256), outL(256, 7.0f), outR(256, 7.0f);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = 0.3f * std::sin(0.01f * static_cast<float>(i));
    const float* ins[2] = {in.data(), nullptr};
    float* outs[2] = {outL.data(), outR.data()};
    e->run(ins, outs, 256);
    for (size_t i = 0; i < 256; ++i) {
        ASSERT_EQ(outR[i], 7.0f);
        ASSERT_TRUE(std::isfinite(outL[i]));
    }
    EXPECT_NEAR(outL[255], in[255], 0.05f); // default settings are close to transparent
    k.ioChanged(0, 2);
    const float* stereo[2] = {in.data(), in.data()};
    e->run(stereo, outs, 256);
    EXPECT_NE(outR[0], 7.0f);
}

TEST(Kelvane, EmptyBlockPublishesFloorMeters)
{
    auto e = makeExporter();
    Kelvane& k = instanceOf(*e);
    std::vector<float> in(64, 0.5f), out(64);
    const float* ins[2] = {in.data(), in.data()};
    float* outs[2] = {out.data(), out.data()};
    e->run(ins, outs, 64);
    EXPECT_GT(k.readParameter(kInPeak), -10.0f);
    e->run(ins, outs, 0);
    EXPECT_EQ(k.readParameter(kInPeak), -90.0f);
    EXPECT_EQ(k.readParameter(kOutPeak), -90.0f);
    EXPECT_EQ(k.readParameter(kReduction), 0.0f);
    EXPECT_EQ(k.readParameter(kEssReduction), 0.0f);
}

// The reference path is part of the saved state: restoring it into a new instance reads and
// analyses the file again, from Loading to Ready.
TEST(Kelvane, ReferenceTravelsWithTheState)
{
    const std::string path =
        (std::filesystem::temp_directory_path() / ("kelvane-state-reference-" + std::to_string(getpid()) + ".wav")).string();
    std::vector<int16_t> values(44100 * 8 * 2);
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<int16_t>(3000.0 * std::sin(0.05 * static_cast<double>(i / 2)));
    wavtest::Format f;
    f.rate = 44100;
    ASSERT_TRUE(wavtest::writeFile(path, wavtest::riff({wavtest::fmtChunk(f), wavtest::chunk("data", wavtest::pcm16(values))})));

    auto original = makeExporter();
    original->setState("reference", path.c_str());
    const String saved = original->getStateValue("reference");
    EXPECT_STREQ(saved.buffer(), path.c_str());

    auto restored = makeExporter();
    Kelvane& k = instanceOf(*restored);
    restored->setState("reference", saved.buffer()); // what the framework does with a loaded chunk
    EXPECT_EQ(k.getReferenceStatus(), static_cast<uint32_t>(kReferenceLoading)); // from the moment setState returns
    EXPECT_TRUE(k.waitForResults([&] { return k.getReferenceStatus() != kReferenceLoading; }, std::chrono::seconds(10)));
    EXPECT_EQ(k.getReferenceStatus(), static_cast<uint32_t>(kReferenceReady));
    EXPECT_EQ(k.getReferenceSnapshot().sampleRate, 44100.0f);
    EXPECT_NEAR(k.getReferenceSnapshot().seconds, 8.0f, 1e-4);
    std::filesystem::remove(path);
}

#ifdef __linux__
int threadCount()
{
    int count = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.')
                ++count;
        closedir(dir);
    }
    return count;
}

TEST(Kelvane, OnlyRealInstancesStartAWorker)
{
    const int before = threadCount();
    {
        auto dummy = makeExporter(44100, true);
        EXPECT_EQ(threadCount(), before);
    }
    {
        auto real = makeExporter();
        EXPECT_EQ(threadCount(), before + 1);
    }
    EXPECT_EQ(threadCount(), before);
}
#endif

} // namespace
