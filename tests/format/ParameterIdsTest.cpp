// The ids hosts store in their projects to find each parameter again, as both built modules report
// them. A parameter added later may take any place in the list, but none of these may change: each
// is looked up here by the parameter's name, never by its place. For every id:
// - the modules list it for the parameter of that name (CLAP: with a null cookie);
// - a host value sent with it lands in that parameter (read back from the saved state, which
//   names parameters by symbol);
// - the meters reach the host under theirs.
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ChunkText.hpp"
#include "ClapTestHost.hpp"
#include "HostTestPaths.hpp"
#include "Vst3TestHost.hpp"

using namespace testhost;

namespace {

struct IdRow {
    const char* name;   // as hosts show it (CLAP shows the bypass as "Bypass")
    const char* symbol; // in the saved state; empty for the meters, which are not saved
    double minimum, maximum;
    uint32_t vst3Id;
    uint32_t clapId;
};

const IdRow kIds[24] = {
    {"Contexto", "role", 0, 5, 1, 0},
    {"Intensidad", "intensity", 0, 100, 2, 1},
    {"Control graves", "low", 0, 100, 3, 2},
    {"Control resonancia", "resonance", 0, 6, 4, 3},
    {"Frecuencia resonancia", "res_hz", 60, 12000, 5, 4},
    {"Presencia vocal", "presence", 0, 100, 6, 5},
    {"Control eses", "ess", 0, 100, 7, 6},
    {"Cohesion", "glue", 0, 100, 8, 7},
    {"Profundidad", "depth", 0, 100, 9, 8},
    {"Anchura", "width", 0, 150, 10, 9},
    {"Transitorios", "punch", -100, 100, 11, 10},
    {"Color armonico", "color", 0, 100, 12, 11},
    {"Entrada", "input", -18, 18, 13, 12},
    {"Salida", "output", -24, 6, 14, 13},
    {"Mezcla efecto", "mix", 0, 100, 15, 14},
    {"Antes", "before", 0, 1, 16, 15},
    {"Igualar nivel", "match", 0, 1, 17, 16},
    {"Bypass", "bypass", 0, 1, 18, 17},
    {"Escuchar region", "listen", 0, 1, 19, 18},
    {"Frecuencia escucha", "listen_hz", 30, 16000, 20, 19},
    {"Entrada pico", "", -90, 24, 21, 20},
    {"Salida pico", "", -90, 24, 22, 21},
    {"Reduccion", "", 0, 24, 23, 22},
    {"Reduccion eses", "", 0, 12, 24, 23},
};

constexpr uint32_t kProgramVst3Id = 0;

// A value each input parameter takes in the test: its maximum, where the saved text shows it
// plainly ("1" for the switches, "5" for the context).
double testValue(const IdRow& row)
{
    return row.maximum;
}

bool savedAs(const std::string& chunk, const IdRow& row)
{
    return std::atof(chunkValue(chunk, row.symbol).c_str()) == testValue(row);
}

TEST(ParameterIds, Vst3IdsAsHostsStoreThem)
{
    ASSERT_FALSE(gVst3ModulePath.empty()) << "pass --vst3=PATH";
    Vst3Module module(gVst3ModulePath);
    ASSERT_TRUE(module.loaded()) << module.error();

    std::map<std::string, v3_param_id> listed;
    {
        Vst3Plugin p(module);
        ASSERT_TRUE(p.created()) << p.error();
        const int32_t count = v3_cpp_obj(p.controller)->get_parameter_count(p.controller);
        for (int32_t i = 0; i < count; ++i) {
            v3_param_info info;
            ASSERT_TRUE(p.info(i, info));
            listed[utf16ToUtf8(info.title, 128)] = info.param_id;
        }
    }
    ASSERT_EQ(listed.count("Current Program"), 1u);
    EXPECT_EQ(listed["Current Program"], kProgramVst3Id);

    for (const IdRow& row : kIds) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(listed.count(row.name), 1u);
        EXPECT_EQ(listed[row.name], row.vst3Id);
        if (row.symbol[0] == '\0')
            continue;
        Vst3Plugin p(module);
        ASSERT_TRUE(p.created()) << p.error();
        ASSERT_TRUE(p.start(48000.0, 512));
        std::vector<float> in(16, 0.0f), outL(16), outR(16);
        p.process(in.data(), in.data(), outL.data(), outR.data(), 16, {{row.vst3Id, 1.0}});
        std::string chunk;
        ASSERT_EQ(p.save(chunk), V3_OK);
        EXPECT_TRUE(savedAs(chunk, row)) << chunkValue(chunk, row.symbol);
    }

    // The meters after a loud block, each under its own id.
    Vst3Plugin p(module);
    ASSERT_TRUE(p.created()) << p.error();
    ASSERT_TRUE(p.start(48000.0, 512));
    std::vector<float> in(512, 0.5f), outL(512), outR(512);
    p.process(in.data(), in.data(), outL.data(), outR.data(), 512);
    std::map<v3_param_id, double> reported(p.outputChanges.begin(), p.outputChanges.end());
    ASSERT_EQ(reported.count(kIds[20].vst3Id), 1u);
    EXPECT_GT(reported[kIds[20].vst3Id], 0.5); // in_peak: -6 dB, above the middle of -90..24
    for (v3_param_id id : {kIds[20].vst3Id, kIds[21].vst3Id})
        EXPECT_EQ(reported.count(id), 1u) << id;
    for (const auto& r : reported)
        EXPECT_GE(r.first, kIds[20].vst3Id) << "only meters are reported";
}

TEST(ParameterIds, ClapIdsAndCookiesAsHostsStoreThem)
{
    ASSERT_FALSE(gClapModulePath.empty()) << "pass --clap=PATH";
    ClapModule module(gClapModulePath);
    ASSERT_TRUE(module.loaded()) << module.error();

    std::map<std::string, clap_param_info_t> listed;
    {
        ClapPlugin p(module);
        ASSERT_TRUE(p.created());
        const uint32_t count = p.params->count(p.plugin);
        for (uint32_t i = 0; i < count; ++i) {
            clap_param_info_t info;
            ASSERT_TRUE(p.info(i, info));
            listed[info.name] = info;
        }
    }

    for (const IdRow& row : kIds) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(listed.count(row.name), 1u);
        EXPECT_EQ(listed[row.name].id, row.clapId);
        EXPECT_EQ(listed[row.name].cookie, nullptr);
        if (row.symbol[0] == '\0')
            continue;
        ClapPlugin p(module);
        ASSERT_TRUE(p.created());
        ASSERT_TRUE(p.activate(48000.0, 512));
        std::vector<float> in(16, 0.0f), outL(16), outR(16);
        p.process(in.data(), in.data(), outL.data(), outR.data(), 16, {clapParamValue(row.clapId, testValue(row))});
        std::string chunk;
        ASSERT_TRUE(p.save(chunk));
        EXPECT_TRUE(savedAs(chunk, row)) << chunkValue(chunk, row.symbol);
    }

    ClapPlugin p(module);
    ASSERT_TRUE(p.created());
    ASSERT_TRUE(p.activate(48000.0, 512));
    std::vector<float> in(512, 0.5f), outL(512), outR(512);
    p.process(in.data(), in.data(), outL.data(), outR.data(), 512);
    std::map<clap_id, double> reported;
    for (const clap_event_param_value_t& e : p.outputValues)
        reported[e.param_id] = e.value;
    ASSERT_EQ(reported.count(kIds[20].clapId), 1u);
    EXPECT_NEAR(reported[kIds[20].clapId], -6.02, 0.01); // in_peak of 0.5
    EXPECT_EQ(reported.count(kIds[21].clapId), 1u);
    for (const auto& r : reported)
        EXPECT_GE(r.first, kIds[20].clapId) << "only meters are reported";
}

} // namespace
