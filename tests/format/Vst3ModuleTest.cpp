// The built VST3 module, loaded through its exported entry points as a host does:
// - factory and class information, class identifiers byte for byte;
// - buses, the 25 parameters with their flags, steps and normalised defaults, the program parameter;
// - the controller's view after a program change and after a state load.
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ChunkText.hpp"
#include "HostTestPaths.hpp"
#include "KelvaneVersion.hpp"
#include "Vst3TestHost.hpp"

using namespace testhost;

namespace {

const uint8_t kComponentId[16] = {0x20, 0x46, 0x50, 0x44, 0x73, 0x61, 0x6C, 0x63,
                                  0x76, 0x4B, 0x72, 0x4F, 0x74, 0x6C, 0x72, 0x4F};
const uint8_t kControllerId[16] = {0x20, 0x46, 0x50, 0x44, 0x6C, 0x72, 0x74, 0x63,
                                   0x76, 0x4B, 0x72, 0x4F, 0x74, 0x6C, 0x72, 0x4F};

std::vector<uint8_t> bytesOf(const v3_tuid id)
{
    return std::vector<uint8_t>(id, id + 16);
}

class Vst3ModuleTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(gVst3ModulePath.empty()) << "pass --vst3=PATH";
        module.reset(new Vst3Module(gVst3ModulePath));
        ASSERT_TRUE(module->loaded()) << module->error();
    }
    std::unique_ptr<Vst3Module> module;
};

TEST_F(Vst3ModuleTest, FactoryInformation)
{
    v3_factory_info info{};
    ASSERT_EQ(v3_cpp_obj(module->factory)->get_factory_info(module->factory, &info), V3_OK);
    EXPECT_STREQ(info.vendor, "VINTREL.sound");
    EXPECT_EQ(std::string(info.url).rfind("https://", 0), 0u);
    EXPECT_NE(std::string(info.url).find("/plugins"), std::string::npos);
    EXPECT_STREQ(info.email, "");
    EXPECT_EQ(info.flags, 16);
    EXPECT_EQ(v3_cpp_obj(module->factory)->num_classes(module->factory), 1);
}

TEST_F(Vst3ModuleTest, ClassInformationInAllThreeForms)
{
    const std::vector<uint8_t> component(kComponentId, kComponentId + 16);
    const std::vector<uint8_t> controller(kControllerId, kControllerId + 16);

    v3_class_info c1{};
    ASSERT_EQ(v3_cpp_obj(module->factory)->get_class_info(module->factory, 0, &c1), V3_OK);
    EXPECT_EQ(bytesOf(c1.class_id), component);
    EXPECT_EQ(c1.cardinality, 0x7FFFFFFF);
    EXPECT_STREQ(c1.category, "Audio Module Class");
    EXPECT_STREQ(c1.name, "KELVANE");

    ASSERT_NE(module->factory2, nullptr);
    v3_class_info_2 c2{};
    ASSERT_EQ(v3_cpp_obj(module->factory2)->get_class_info_2(module->factory2, 0, &c2), V3_OK);
    EXPECT_EQ(bytesOf(c2.class_id), component);
    EXPECT_EQ(c2.class_flags, 0u);
    EXPECT_STREQ(c2.sub_categories, "Fx|Dynamics|EQ");
    EXPECT_STREQ(c2.vendor, "VINTREL.sound");
    EXPECT_STREQ(c2.version, KELVANE_VERSION_TEXT);
    EXPECT_STREQ(c2.sdk_version, "VST 3.7.4");
    EXPECT_STREQ(c2.name, "KELVANE");

    ASSERT_NE(module->factory3, nullptr);
    v3_class_info_3 c3{};
    ASSERT_EQ(v3_cpp_obj(module->factory3)->get_class_info_utf16(module->factory3, 0, &c3), V3_OK);
    EXPECT_EQ(bytesOf(c3.class_id), component);
    EXPECT_EQ(utf16ToUtf8(c3.name, 64), "KELVANE");
    EXPECT_EQ(utf16ToUtf8(c3.vendor, 64), "VINTREL.sound");
    EXPECT_EQ(utf16ToUtf8(c3.version, 64), KELVANE_VERSION_TEXT);
    EXPECT_EQ(utf16ToUtf8(c3.sdk_version, 64), "VST 3.7.4");
    EXPECT_STREQ(c3.sub_categories, "Fx|Dynamics|EQ");

    v3_class_info second{};
    ASSERT_EQ(v3_cpp_obj(module->factory)->get_class_info(module->factory, 1, &second), V3_OK);
    EXPECT_EQ(bytesOf(second.class_id), controller);
    EXPECT_STREQ(second.category, "Component Controller Class");
}

TEST_F(Vst3ModuleTest, OnlyTheComponentClassIsCreated)
{
    void* object = nullptr;
    EXPECT_NE(v3_cpp_obj(module->factory)->create_instance(module->factory, kControllerId, v3_edit_controller_iid, &object),
              V3_OK);
    uint8_t other[16];
    std::memcpy(other, kComponentId, 16);
    other[15] ^= 1;
    EXPECT_NE(v3_cpp_obj(module->factory)->create_instance(module->factory, other, v3_component_iid, &object), V3_OK);

    ASSERT_EQ(v3_cpp_obj(module->factory)->create_instance(module->factory, kComponentId, v3_component_iid, &object),
              V3_OK);
    v3_component** component = static_cast<v3_component**>(object);
    ASSERT_EQ(v3_cpp_obj_initialize(component, nullptr), V3_OK);
    v3_tuid controllerClass{};
    ASSERT_EQ(v3_cpp_obj(component)->get_controller_class_id(component, controllerClass), V3_OK);
    EXPECT_EQ(bytesOf(controllerClass), std::vector<uint8_t>(kControllerId, kControllerId + 16));
    v3_cpp_obj_terminate(component);
    v3_cpp_obj_unref(component);
}

TEST_F(Vst3ModuleTest, IdentifiersAreTheSameOnEveryLoad)
{
    v3_class_info first{};
    v3_cpp_obj(module->factory)->get_class_info(module->factory, 0, &first);
    module.reset();
    Vst3Module again(gVst3ModulePath);
    ASSERT_TRUE(again.loaded());
    v3_class_info second{};
    v3_cpp_obj(again.factory)->get_class_info(again.factory, 0, &second);
    EXPECT_EQ(bytesOf(first.class_id), bytesOf(second.class_id));
}

TEST_F(Vst3ModuleTest, StereoBusesWithoutEvents)
{
    Vst3Plugin p(*module);
    ASSERT_TRUE(p.created()) << p.error();
    for (int32_t direction : {V3_INPUT, V3_OUTPUT}) {
        ASSERT_EQ(v3_cpp_obj(p.component)->get_bus_count(p.component, V3_AUDIO, direction), 1);
        EXPECT_EQ(v3_cpp_obj(p.component)->get_bus_count(p.component, V3_EVENT, direction), 0);
        v3_bus_info bus{};
        ASSERT_EQ(v3_cpp_obj(p.component)->get_bus_info(p.component, V3_AUDIO, direction, 0, &bus), V3_OK);
        EXPECT_EQ(utf16ToUtf8(bus.bus_name, 128), direction == V3_INPUT ? "Audio Input" : "Audio Output");
        EXPECT_EQ(bus.channel_count, 2);
        EXPECT_EQ(bus.bus_type, V3_MAIN);
        EXPECT_TRUE(bus.flags & V3_DEFAULT_ACTIVE);
        v3_speaker_arrangement arrangement = 0;
        ASSERT_EQ(v3_cpp_obj(p.processor)->get_bus_arrangement(p.processor, direction, 0, &arrangement), V3_OK);
        EXPECT_EQ(arrangement, static_cast<v3_speaker_arrangement>(V3_SPEAKER_L | V3_SPEAKER_R));
    }
    EXPECT_NE(v3_cpp_obj(p.processor)->can_process_sample_size(p.processor, V3_SAMPLE_64), V3_OK);
    EXPECT_EQ(v3_cpp_obj(p.processor)->can_process_sample_size(p.processor, V3_SAMPLE_32), V3_OK);
    EXPECT_EQ(v3_cpp_obj(p.processor)->get_latency_samples(p.processor), 0u);
    EXPECT_EQ(v3_cpp_obj(p.processor)->get_tail_samples(p.processor), 0u);
}

struct Vst3Row {
    const char* title;
    const char* units;
    double min, max, def;
    int32_t flags;
    int32_t steps;
};

constexpr int32_t A = V3_PARAM_CAN_AUTOMATE;
constexpr int32_t RO = V3_PARAM_READ_ONLY;

const Vst3Row kRows[24] = {
    {"Contexto", "", 0, 5, 0, A, 5},
    {"Intensidad", "%", 0, 100, 65, A, 0},
    {"Control graves", "%", 0, 100, 0, A, 0},
    {"Control resonancia", "dB", 0, 6, 0, A, 0},
    {"Frecuencia resonancia", "Hz", 60, 12000, 600, A, 0},
    {"Presencia vocal", "%", 0, 100, 0, A, 0},
    {"Control eses", "%", 0, 100, 0, A, 0},
    {"Cohesion", "%", 0, 100, 0, A, 0},
    {"Profundidad", "%", 0, 100, 0, A, 0},
    {"Anchura", "%", 0, 150, 100, A, 0},
    {"Transitorios", "%", -100, 100, 0, A, 0},
    {"Color armonico", "%", 0, 100, 0, A, 0},
    {"Entrada", "dB", -18, 18, 0, A, 0},
    {"Salida", "dB", -24, 6, 0, A, 0},
    {"Mezcla efecto", "%", 0, 100, 100, A, 0},
    {"Antes", "", 0, 1, 0, A, 1},
    {"Igualar nivel", "", 0, 1, 1, A, 1},
    {"Bypass", "", 0, 1, 0, A | V3_PARAM_IS_BYPASS, 1},
    {"Escuchar region", "", 0, 1, 0, A, 1},
    {"Frecuencia escucha", "Hz", 30, 16000, 1000, A, 0},
    {"Entrada pico", "dB", -90, 24, -90, RO, 0},
    {"Salida pico", "dB", -90, 24, -90, RO, 0},
    {"Reduccion", "dB", 0, 24, 0, RO, 0},
    {"Reduccion eses", "dB", 0, 12, 0, RO, 0},
};

TEST_F(Vst3ModuleTest, ParametersAsHostsSeeThem)
{
    Vst3Plugin p(*module);
    ASSERT_TRUE(p.created()) << p.error();
    ASSERT_EQ(v3_cpp_obj(p.controller)->get_parameter_count(p.controller), 25);

    v3_param_info program;
    ASSERT_TRUE(p.info(0, program));
    EXPECT_EQ(program.param_id, 0u);
    EXPECT_EQ(utf16ToUtf8(program.title, 128), "Current Program");
    EXPECT_EQ(utf16ToUtf8(program.short_title, 128), "Program");
    EXPECT_EQ(utf16ToUtf8(program.units, 128), "");
    EXPECT_EQ(program.flags, V3_PARAM_PROGRAM_CHANGE | V3_PARAM_IS_LIST | V3_PARAM_IS_HIDDEN | V3_PARAM_CAN_AUTOMATE);
    EXPECT_EQ(program.step_count, 5);
    EXPECT_EQ(program.default_normalised_value, 0.0);

    for (int32_t i = 0; i < 24; ++i) {
        const Vst3Row& row = kRows[i];
        SCOPED_TRACE(row.title);
        v3_param_info info;
        ASSERT_TRUE(p.info(i + 1, info));
        EXPECT_EQ(info.param_id, static_cast<v3_param_id>(i + 1));
        EXPECT_EQ(utf16ToUtf8(info.title, 128), row.title);
        EXPECT_EQ(utf16ToUtf8(info.short_title, 128), "");
        EXPECT_EQ(utf16ToUtf8(info.units, 128), row.units);
        EXPECT_EQ(info.flags, row.flags);
        EXPECT_EQ(info.step_count, row.steps);
        EXPECT_NEAR(info.default_normalised_value, (row.def - row.min) / (row.max - row.min), 1e-7);
        EXPECT_NEAR(p.plain(i + 1), row.def, 1e-3);
    }
}

TEST_F(Vst3ModuleTest, ProgramParameterLoadsTheContext)
{
    Vst3Plugin p(*module);
    ASSERT_TRUE(p.created()) << p.error();
    ASSERT_TRUE(p.start(48000.0, 512));
    std::vector<float> in(16, 0.0f), outL(16), outR(16);
    p.process(in.data(), in.data(), outL.data(), outR.data(), 16, {{10, 0.5}}); // width 75
    ASSERT_NEAR(p.plain(10), 75.0, 1e-3);

    ASSERT_EQ(v3_cpp_obj(p.controller)->set_parameter_normalised(p.controller, 0, 0.8), V3_OK);
    EXPECT_NEAR(p.normalised(0), 0.8, 1e-9);
    EXPECT_NEAR(p.plain(1), 4.0, 1e-6); // role
    EXPECT_NEAR(p.plain(10), 100.0, 1e-3); // width back to its default

    v3_str_128 text{};
    ASSERT_EQ(v3_cpp_obj(p.controller)->get_parameter_string_for_value(p.controller, 0, 0.4, text), V3_OK);
    EXPECT_EQ(utf16ToUtf8(text, 128), "COROS / BACKING");
}

TEST_F(Vst3ModuleTest, ControllerReportsLoadedValuesAndProgram)
{
    Vst3Plugin p(*module);
    ASSERT_TRUE(p.created()) << p.error();
    const std::string chunk = makeChunk({"__dpf_program__", "3", "__dpf_parameters_begin__", "width", "140", "res_hz",
                                         "20", "__dpf_parameters_end__"});
    p.edits.clear();
    ASSERT_EQ(p.load(chunk), V3_OK);
    EXPECT_NEAR(p.normalised(0), 3.0 / 5.0, 1e-9);
    EXPECT_NEAR(p.plain(1), 3.0, 1e-6);      // role from the program
    EXPECT_NEAR(p.plain(10), 140.0, 1e-3);   // width from the chunk
    EXPECT_NEAR(p.plain(5), 60.0, 1e-3);     // res_hz limited by the instance
    EXPECT_NEAR(p.plain(2), 65.0, 1e-3);     // intensity reset by the program
    bool restarted = false;
    for (const Vst3EditRecord& e : p.edits)
        restarted = restarted || (e.kind == Vst3EditRecord::Restart && (static_cast<int>(e.value) & V3_RESTART_PARAM_VALUES_CHANGED));
    EXPECT_TRUE(restarted);

    std::string saved;
    ASSERT_EQ(p.save(saved), V3_OK);
    EXPECT_EQ(chunkValue(saved, "__dpf_program__"), "3");
}

} // namespace
