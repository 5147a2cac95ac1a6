// What validators and hosts check beyond ordinary use, through both modules:
// - VST3: a value set through the controller reads back at once and is saved; changes sent in a
//   process call without audio (a host flushing while stopped) are applied; the bypass survives
//   a save and a restore into another instance; of several points at a block's start the last
//   one is what the block plays with;
// - VST3: defaults, program values and the normalised values we report convert back exactly;
// - nothing is printed while processing, whatever the host passes: no output-parameter list,
//   blocks of one frame, ids and events the framework does not expect, odd bus layouts;
// - a project naming a pipe or a device as the reference: the instance still closes at once.
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include "ChunkText.hpp"
#include "HostTestPaths.hpp"
#include "HostedInstance.hpp"
#include "support/StderrCapture.hpp"

using namespace testhost;

namespace {

constexpr v3_param_id kBypassId = 18; // index 17 + 1

struct Vst3Fixture {
    Vst3Module module{gVst3ModulePath};
    Vst3Plugin plugin{module};
};

std::vector<float> silence(size_t frames)
{
    return std::vector<float>(frames, 0.0f);
}

TEST(Vst3Conformance, ValueSetThroughTheControllerReadsBackAndIsSaved)
{
    Vst3Fixture f;
    ASSERT_TRUE(f.plugin.created()) << f.plugin.error();
    ASSERT_TRUE(f.plugin.start(44100.0, 512));
    v3_edit_controller** controller = f.plugin.controller;

    ASSERT_EQ(v3_cpp_obj(controller)->set_parameter_normalised(controller, kBypassId, 1.0), V3_OK);
    EXPECT_EQ(f.plugin.normalised(kBypassId), 1.0);
    ASSERT_EQ(v3_cpp_obj(controller)->set_parameter_normalised(controller, 10, 0.25), V3_OK); // width 37.5
    EXPECT_EQ(f.plugin.plain(10), 37.5);
    // The meters are read-only; ids beyond the last parameter name nothing.
    EXPECT_NE(v3_cpp_obj(controller)->set_parameter_normalised(controller, 21, 0.5), V3_OK);
    EXPECT_NE(v3_cpp_obj(controller)->set_parameter_normalised(controller, 25, 0.5), V3_OK);
    EXPECT_NE(v3_cpp_obj(controller)->set_parameter_normalised(controller, 10, 1.5), V3_OK);

    std::string chunk;
    ASSERT_EQ(f.plugin.save(chunk), V3_OK);
    EXPECT_EQ(chunkValue(chunk, "bypass"), "1");
    EXPECT_EQ(chunkValue(chunk, "width"), "37.5");
}

// The validator's bypass persistence check: bypass sent in a call of zero frames, the state
// saved, restored into another instance, and read back through that instance's controller.
TEST(Vst3Conformance, ChangesInACallWithoutAudioAreAppliedAndRestored)
{
    std::string chunk;
    {
        Vst3Fixture f;
        ASSERT_TRUE(f.plugin.created()) << f.plugin.error();
        ASSERT_TRUE(f.plugin.start(44100.0, 512));
        std::vector<float> in = silence(4), outL(4), outR(4);
        ASSERT_EQ(f.plugin.process(in.data(), in.data(), outL.data(), outR.data(), 0,
                                   {{kBypassId, 1.0}, {2, 0.5}, {14, 0.8}}),
                  V3_OK);
        EXPECT_EQ(f.plugin.normalised(kBypassId), 1.0);
        EXPECT_EQ(f.plugin.plain(2), 50.0);  // intensity
        EXPECT_EQ(f.plugin.plain(14), 0.0f); // output: 0.8 of -24..6
        ASSERT_EQ(f.plugin.save(chunk), V3_OK);
    }
    EXPECT_EQ(chunkValue(chunk, "bypass"), "1");
    EXPECT_EQ(chunkValue(chunk, "intensity"), "50");

    Vst3Fixture restored;
    ASSERT_TRUE(restored.plugin.created());
    ASSERT_EQ(restored.plugin.load(chunk), V3_OK);
    EXPECT_EQ(restored.plugin.normalised(kBypassId), 1.0);
    EXPECT_EQ(restored.plugin.plain(2), 50.0);
}

// A change inside a block lands after that block's audio, as the framework places it; one at
// offset 0 before it.
TEST(Vst3Conformance, ChangesDuringABlockStillArrive)
{
    Vst3Fixture f;
    ASSERT_TRUE(f.plugin.created());
    ASSERT_TRUE(f.plugin.start(48000.0, 64));
    std::vector<float> in = silence(64), outL(64), outR(64);
    ASSERT_EQ(f.plugin.process(in.data(), in.data(), outL.data(), outR.data(), 64, {{10, 0.5}}), V3_OK);
    EXPECT_EQ(f.plugin.plain(10), 75.0);
}

// Of several points of one parameter at offset 0 the last is the value the block's audio runs
// with; a point later in the block lands after it. Heard through the output gain on a sine.
TEST(Vst3Conformance, TheLastOfSeveralPointsAtTheBlockStartApplies)
{
    constexpr v3_param_id kOutputId = 14; // index 13, -24..6 dB
    auto gain = [](double db) { return (db + 24.0) / 30.0; };
    struct Case {
        const char* what;
        std::vector<Vst3Point> points;
        double playedDb, afterDb;
    };
    const Case cases[] = {
        {"one point", {{kOutputId, 0, gain(-12)}}, -12, -12},
        {"two at offset 0", {{kOutputId, 0, gain(-24)}, {kOutputId, 0, gain(-12)}}, -12, -12},
        {"three at offset 0, one later",
         {{kOutputId, 0, gain(-24)}, {kOutputId, 0, gain(-6)}, {kOutputId, 0, gain(-12)}, {kOutputId, 2048, gain(-18)}},
         -12, -18},
    };
    constexpr int32_t kFrames = 4096; // 85 ms: the 20 ms glide to the new gain is done but for 0.3 dB
    std::vector<float> in(kFrames), outL(kFrames), outR(kFrames);
    for (int32_t i = 0; i < kFrames; ++i)
        in[i] = static_cast<float>(0.25 * std::sin(6.283185307179586 * 1000.0 * i / 48000.0));
    auto rms = [](const std::vector<float>& s) {
        double sum = 0.0;
        for (size_t i = s.size() - 480; i < s.size(); ++i)
            sum += static_cast<double>(s[i]) * s[i];
        return std::sqrt(sum / 480.0);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Vst3Fixture f;
        ASSERT_TRUE(f.plugin.created());
        ASSERT_TRUE(f.plugin.start(48000.0, kFrames));
        ASSERT_EQ(f.plugin.processPoints(in.data(), in.data(), outL.data(), outR.data(), kFrames, c.points), V3_OK);
        EXPECT_NEAR(20.0 * std::log10(rms(outL) / rms(in)), c.playedDb, 0.4);
        EXPECT_NEAR(f.plugin.plain(kOutputId), c.afterDb, 1e-4);
    }
}

TEST(Vst3Conformance, NormalisedRoundTripsAreExact)
{
    Vst3Fixture f;
    ASSERT_TRUE(f.plugin.created());
    v3_edit_controller** c = f.plugin.controller;
    auto toPlain = [c](v3_param_id id, double n) { return v3_cpp_obj(c)->normalised_parameter_to_plain(c, id, n); };
    auto toNormalised = [c](v3_param_id id, double v) { return v3_cpp_obj(c)->plain_parameter_to_normalised(c, id, v); };

    for (uint32_t index = 0; index < 24; ++index) {
        const v3_param_id id = index + 1;
        v3_param_info info;
        ASSERT_TRUE(f.plugin.info(static_cast<int32_t>(id), info));
        const float def = static_cast<float>(toPlain(id, info.default_normalised_value));
        const PlainRange range = parameterRange(index);
        SCOPED_TRACE(index);
        // The default as reported, as the host computes it, and as the controller reads it.
        EXPECT_EQ(def, static_cast<float>(toPlain(id, toNormalised(id, def))));
        EXPECT_EQ(static_cast<float>(toPlain(id, f.plugin.normalised(id))), def);
        EXPECT_GE(def, range.min);
        EXPECT_LE(def, range.max);
    }
    EXPECT_EQ(toPlain(14, toNormalised(14, -0.95f)), static_cast<double>(-0.95f));

    const float defaults[20] = {0, 65, 0, 0, 600, 0, 0, 0, 0, 100, 0, 0, 0, 0, 100, 0, 1, 0, 0, 1000};
    for (int program = 0; program < 6; ++program) {
        ASSERT_EQ(v3_cpp_obj(c)->set_parameter_normalised(c, 0, program / 5.0), V3_OK);
        for (uint32_t index = 0; index < 20; ++index) {
            const float expected = index == 0 ? static_cast<float>(program) : defaults[index];
            EXPECT_EQ(static_cast<float>(toPlain(index + 1, f.plugin.normalised(index + 1))), expected)
                << "program " << program << ", parameter " << index;
        }
    }
}

TEST(Vst3Conformance, ProcessingPrintsNothing)
{
    Vst3Fixture f;
    ASSERT_TRUE(f.plugin.created());
    ASSERT_TRUE(f.plugin.start(48000.0, 1)); // a host testing blocks of one frame
    std::vector<float> in(256, 0.25f), outL(256), outR(256);

    {
        // The capture sees what the module prints: the framework asserts on an id it does not know.
        StderrCapture check;
        v3_cpp_obj(f.plugin.controller)->normalised_parameter_to_plain(f.plugin.controller, 99, 0.5);
        EXPECT_NE(check.finish().find("assertion"), std::string::npos);
    }

    StderrCapture capture;
    ASSERT_TRUE(capture.capturing());
    Vst3BlockOptions noList;
    noList.outputList = false;
    Vst3BlockOptions threeChannels;
    threeChannels.channels = 3;
    for (int i = 0; i < 8; ++i) {
        f.plugin.process(in.data(), in.data(), outL.data(), outR.data(), 1, {{2, 0.5}}, noList);
        f.plugin.process(in.data(), in.data(), outL.data(), outR.data(), 0, {{kBypassId, 1.0}}, noList);
        f.plugin.process(in.data(), in.data(), outL.data(), outR.data(), 1, {{21, 0.5}, {99, 0.5}, {0, 0.2}});
        f.plugin.process(in.data(), in.data(), outL.data(), outR.data(), 1, {}, threeChannels);
    }
    f.plugin.start(48000.0, 256);
    f.plugin.process(in.data(), in.data(), outL.data(), outR.data(), 256, {{12, 0.7}}, noList);
    const std::string printed = capture.finish();
    EXPECT_EQ(printed, "");
    EXPECT_NEAR(f.plugin.plain(12), 70.0, 1e-4); // colour: the last change still arrived
}

TEST(ClapConformance, ProcessingPrintsNothing)
{
    ClapModule module(gClapModulePath);
    ClapPlugin plugin(module);
    ASSERT_TRUE(plugin.created());
    std::vector<float> in(256, 0.25f), outL(256), outR(256);

    ClapEvent gesture;
    std::memset(&gesture, 0, sizeof(gesture));
    gesture.gesture.header = {sizeof(clap_event_param_gesture_t), 0, CLAP_CORE_EVENT_SPACE_ID,
                              CLAP_EVENT_PARAM_GESTURE_BEGIN, 0};
    gesture.gesture.param_id = 2;
    ClapEvent transport;
    std::memset(&transport, 0, sizeof(transport));
    transport.transport.header = {sizeof(clap_event_transport_t), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_TRANSPORT, 0};
    ClapEvent note;
    std::memset(&note, 0, sizeof(note));
    note.note.header = {sizeof(clap_event_note_t), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_NOTE_ON, 0};
    ClapEvent foreign = clapParamValue(2, 10.0);
    foreign.value.header.space_id = 77;

    StderrCapture capture;
    ASSERT_TRUE(capture.capturing());
    ASSERT_TRUE(plugin.activate(48000.0, 1)); // a host testing blocks of one frame
    for (int i = 0; i < 8; ++i) {
        plugin.process(in.data(), in.data(), outL.data(), outR.data(), 1,
                       {gesture, transport, note, foreign, clapParamValue(2, 40.0), clapParamValue(23, 1.0),
                        clapParamValue(500, 1.0)});
        plugin.process(in.data(), in.data(), outL.data(), outR.data(), 0, {clapParamValue(9, 80.0)});
    }
    // A block without the stereo pair is refused, quietly.
    EXPECT_EQ(plugin.process(in.data(), nullptr, outL.data(), outR.data(), 16), CLAP_PROCESS_ERROR);
    plugin.activate(48000.0, 256);
    plugin.process(in.data(), in.data(), outL.data(), outR.data(), 256);
    const std::string printed = capture.finish();
    EXPECT_EQ(printed, "");
    EXPECT_EQ(plugin.value(2), 40.0);
    EXPECT_EQ(plugin.value(9), 80.0);
}

// Ends the whole test program if a step hangs, so that a regression fails instead of blocking.
class Watchdog {
public:
    explicit Watchdog(std::chrono::seconds limit)
        : fThread([this, limit] {
              const auto end = std::chrono::steady_clock::now() + limit;
              while (!fDone.load()) {
                  if (std::chrono::steady_clock::now() > end) {
                      std::fprintf(stderr, "watchdog: a step hung\n");
                      std::_Exit(3);
                  }
                  std::this_thread::sleep_for(std::chrono::milliseconds(20));
              }
          })
    {
    }
    ~Watchdog()
    {
        fDone.store(true);
        fThread.join();
    }

private:
    std::atomic<bool> fDone{false};
    std::thread fThread;
};

TEST(ReferencePaths, AnInstanceClosesAtOnceWhateverTheReferenceNames)
{
    std::vector<std::string> paths;
#ifdef _WIN32
    const std::string pipeName = "\\\\.\\pipe\\kelvane-reference-" + std::to_string(GetCurrentProcessId());
    const HANDLE pipe = CreateNamedPipeA(pipeName.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 4, 4096, 4096,
                                         0, nullptr);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
    paths = {pipeName, "CON", "NUL", "COM1", "AUX.wav", "C:\\mezclas\\CON.wav"};
#else
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("kelvane-reference-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string fifo = (dir / "mezcla.wav").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    paths = {fifo, "/dev/zero", dir.string()};
#endif
    ClapModule module(gClapModulePath);
    for (const std::string& path : paths) {
        Watchdog watchdog(std::chrono::seconds(20));
        std::unique_ptr<ClapPlugin> plugin(new ClapPlugin(module));
        ASSERT_TRUE(plugin->created());
        ASSERT_TRUE(plugin->activate(48000.0, 512));
        ASSERT_TRUE(plugin->load(makeChunk({"__dpf_state_begin__", "reference", path, "__dpf_state_end__"})));
        std::this_thread::sleep_for(std::chrono::milliseconds(100)); // the worker takes the job
        const auto start = std::chrono::steady_clock::now();
        plugin.reset();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_LT(seconds, 1.0) << path;
    }
#ifdef _WIN32
    CloseHandle(pipe);
#else
    std::filesystem::remove_all(dir);
#endif
}

} // namespace
