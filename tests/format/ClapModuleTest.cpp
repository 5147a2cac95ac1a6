// The built CLAP module, loaded through clap_entry as a host does:
// - descriptor, factory and extensions as hosts see them;
// - the audio ports and the 24 parameters;
// - host events: other namespaces and ids that name no input parameter are ignored.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ClapTestHost.hpp"
#include "HostTestPaths.hpp"

using namespace testhost;

namespace {

constexpr double kRate = 48000.0;

class ClapModuleTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(gClapModulePath.empty()) << "pass --clap=PATH";
        module.reset(new ClapModule(gClapModulePath));
        ASSERT_TRUE(module->loaded()) << module->error();
    }
    std::unique_ptr<ClapModule> module;
};

TEST_F(ClapModuleTest, DescriptorAndFactory)
{
    const clap_plugin_entry_t* entry = module->entry;
    EXPECT_EQ(entry->clap_version.major, 1u);
    EXPECT_EQ(entry->clap_version.minor, 1u);
    EXPECT_EQ(entry->clap_version.revision, 1u);
    EXPECT_EQ(entry->get_factory("clap.preset-discovery-factory/draft-2"), nullptr);

    const clap_plugin_factory_t* factory = module->factory;
    ASSERT_EQ(factory->get_plugin_count(factory), 1u);
    const clap_plugin_descriptor_t* d = factory->get_plugin_descriptor(factory, 0);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->clap_version.major, 1u);
    EXPECT_EQ(d->clap_version.minor, 1u);
    EXPECT_EQ(d->clap_version.revision, 1u);
    EXPECT_STREQ(d->id, "audio.orlith.kelvane");
    EXPECT_STREQ(d->name, "KELVANE");
    EXPECT_STREQ(d->vendor, "VINTREL.sound");
    // Present but empty, not missing.
    ASSERT_NE(d->url, nullptr);
    ASSERT_NE(d->manual_url, nullptr);
    ASSERT_NE(d->support_url, nullptr);
    ASSERT_NE(d->version, nullptr);
    EXPECT_STREQ(d->url, "");
    EXPECT_STREQ(d->manual_url, "");
    EXPECT_STREQ(d->support_url, "");
    EXPECT_STREQ(d->version, "");
    EXPECT_STREQ(d->description, "KELVANE: diagnostico DSP y correccion con modo vocal.");
    std::vector<std::string> features;
    for (const char* const* f = d->features; *f != nullptr; ++f)
        features.emplace_back(*f);
    EXPECT_EQ(features, (std::vector<std::string>{"audio-effect", "compressor", "equalizer", "stereo"}));
    EXPECT_EQ(factory->get_plugin_descriptor(factory, 1), nullptr);
}

TEST_F(ClapModuleTest, OnlyOurIdCreatesAPlugin)
{
    for (const char* id : {"audio.orlith.other", "", "audio.orlith.kelvane.x", "AUDIO.ORLITH.KELVANE"}) {
        ClapPlugin other(*module, id);
        EXPECT_FALSE(other.created()) << "id '" << id << "'";
    }
    ClapPlugin ours(*module);
    EXPECT_TRUE(ours.created());
}

TEST_F(ClapModuleTest, ExtensionsOffered)
{
    ClapPlugin p(*module);
    ASSERT_TRUE(p.created());
    EXPECT_NE(p.params, nullptr);
    EXPECT_NE(p.state, nullptr);
    EXPECT_NE(p.audioPorts, nullptr);
    EXPECT_NE(p.gui, nullptr);
    for (const char* id : {"clap.latency", "clap.note-ports", "clap.preset-load", "clap.render", "clap.tail"})
        EXPECT_EQ(p.plugin->get_extension(p.plugin, id), nullptr) << id;
#ifdef _WIN32
    // The Windows editor runs its own timer; only Linux editors need the host's.
    EXPECT_EQ(p.timer, nullptr);
#endif
}

TEST_F(ClapModuleTest, AudioPortsAreOneStereoPairEachWay)
{
    ClapPlugin p(*module);
    ASSERT_TRUE(p.created());
    for (bool input : {true, false}) {
        ASSERT_EQ(p.audioPorts->count(p.plugin, input), 1u);
        clap_audio_port_info_t info{};
        ASSERT_TRUE(p.audioPorts->get(p.plugin, 0, input, &info));
        EXPECT_STREQ(info.name, input ? "Audio Input" : "Audio Output");
        EXPECT_EQ(info.channel_count, 2u);
        EXPECT_TRUE(info.flags & CLAP_AUDIO_PORT_IS_MAIN);
    }
}

struct ParamRow {
    const char* name;
    const char* module;
    double min, max, def;
    uint32_t flags;
};

constexpr uint32_t A = CLAP_PARAM_IS_AUTOMATABLE;
constexpr uint32_t S = CLAP_PARAM_IS_STEPPED;
constexpr uint32_t R = CLAP_PARAM_IS_READONLY;

const ParamRow kExpected[24] = {
    {"Contexto", "role", 0, 5, 0, A | S},
    {"Intensidad", "intensity", 0, 100, 65, A},
    {"Control graves", "low", 0, 100, 0, A},
    {"Control resonancia", "resonance", 0, 6, 0, A},
    {"Frecuencia resonancia", "res_hz", 60, 12000, 600, A},
    {"Presencia vocal", "presence", 0, 100, 0, A},
    {"Control eses", "ess", 0, 100, 0, A},
    {"Cohesion", "glue", 0, 100, 0, A},
    {"Profundidad", "depth", 0, 100, 0, A},
    {"Anchura", "width", 0, 150, 100, A},
    {"Transitorios", "punch", -100, 100, 0, A},
    {"Color armonico", "color", 0, 100, 0, A},
    {"Entrada", "input", -18, 18, 0, A},
    {"Salida", "output", -24, 6, 0, A},
    {"Mezcla efecto", "mix", 0, 100, 100, A},
    {"Antes", "before", 0, 1, 0, A | S},
    {"Igualar nivel", "match", 0, 1, 1, A | S},
    {"Bypass", "dpf_bypass", 0, 1, 0, A | S | CLAP_PARAM_IS_BYPASS},
    {"Escuchar region", "listen", 0, 1, 0, A | S},
    {"Frecuencia escucha", "listen_hz", 30, 16000, 1000, A},
    {"Entrada pico", "in_peak", -90, 24, -90, R},
    {"Salida pico", "out_peak", -90, 24, -90, R},
    {"Reduccion", "reduction", 0, 24, 0, R},
    {"Reduccion eses", "ess_reduction", 0, 12, 0, R},
};

TEST_F(ClapModuleTest, ParametersAsHostsSeeThem)
{
    ClapPlugin p(*module);
    ASSERT_TRUE(p.created());
    ASSERT_EQ(p.params->count(p.plugin), 24u);
    for (uint32_t i = 0; i < 24; ++i) {
        SCOPED_TRACE(kExpected[i].module);
        clap_param_info_t info;
        ASSERT_TRUE(p.info(i, info));
        EXPECT_EQ(info.id, i);
        EXPECT_STREQ(info.name, kExpected[i].name);
        EXPECT_STREQ(info.module, kExpected[i].module);
        EXPECT_EQ(info.min_value, kExpected[i].min);
        EXPECT_EQ(info.max_value, kExpected[i].max);
        EXPECT_EQ(info.default_value, kExpected[i].def);
        EXPECT_EQ(info.flags, kExpected[i].flags);
        EXPECT_EQ(p.value(i), kExpected[i].def);
    }
    clap_param_info_t info;
    EXPECT_FALSE(p.info(24, info));
    double v = 0.0;
    EXPECT_FALSE(p.params->get_value(p.plugin, 24, &v));
    EXPECT_FALSE(p.params->get_value(p.plugin, 0xFFFFFFFFu, &v));
}

TEST_F(ClapModuleTest, EventsForUnknownIdsOrOtherNamespacesAreIgnored)
{
    ClapPlugin p(*module);
    ASSERT_TRUE(p.created());
    ASSERT_TRUE(p.activate(kRate, 512));

    std::vector<ClapEvent> events;
    for (uint32_t id : {24u, 99u, 0xFFFFFFFFu, 20u})
        events.push_back(clapParamValue(id, 5.0));
    ClapEvent foreign = clapParamValue(9, 10.0); // width, but not a core event
    foreign.header.space_id = 0x4242;
    events.push_back(foreign);
    ClapEvent gesture{};
    gesture.gesture.header = {sizeof(clap_event_param_gesture_t), 0, CLAP_CORE_EVENT_SPACE_ID,
                              CLAP_EVENT_PARAM_GESTURE_BEGIN, 0};
    gesture.gesture.param_id = 9;
    events.push_back(gesture);
    events.push_back(clapParamValue(7, 33.0)); // glue: the one valid event

    std::vector<float> in(64, 0.1f), outL(64), outR(64);
    EXPECT_EQ(p.process(in.data(), in.data(), outL.data(), outR.data(), 64, events), CLAP_PROCESS_CONTINUE);
    EXPECT_EQ(p.value(7), 33.0);
    EXPECT_EQ(p.value(9), 100.0);
    EXPECT_GT(p.value(20), -90.0); // the meter is the block's, not the event's 5.0
    EXPECT_NE(p.value(20), 5.0);

    // The same filtering applies to a flush outside processing.
    p.deactivate();
    std::vector<ClapEvent> flushEvents = {clapParamValue(99, 1.0), clapParamValue(9, 42.0)};
    struct List {
        clap_input_events_t l;
        std::vector<ClapEvent>* e;
    } list{{nullptr,
            [](const clap_input_events_t* l) { return static_cast<uint32_t>(static_cast<const List*>(l->ctx)->e->size()); },
            [](const clap_input_events_t* l, uint32_t i) -> const clap_event_header_t* {
                return &(*static_cast<const List*>(l->ctx)->e)[i].header;
            }},
           &flushEvents};
    list.l.ctx = &list;
    p.params->flush(p.plugin, &list.l, nullptr);
    EXPECT_EQ(p.value(9), 42.0);
}

} // namespace
