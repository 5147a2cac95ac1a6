// The extended diagnosis through the built tool, on small fixtures made with sox:
// - each finding kind is found on a fixture that has its fault, and the clean fixture has none;
// - the same audio resampled to 44.1, 48 and 96 kHz gives the same findings, resonances within 1/12 octave,
//   and sparse sound the same figures;
// - analyze --json's extendedFindings keep their shape, and an action line runs as it stands in a
//   POSIX shell, even for a file name with a quote and spaces;
// - the text keeps the plug-in's findings apart from the extended ones;
// - the report gives the findings a section of their own, with their evidence, and the charts of
//   report and plot mark them at their frequencies and times (read in Chromium's screenshots, in
//   cairo's PNG and by Python's XML parser), a name at the chart's right edge drawn whole inside it.
#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tools/ChartImages.hpp"
#include "tools/ToolRun.hpp"

using namespace tooltest;

namespace {

// A word for a POSIX shell, whatever it holds.
std::string quoted(const std::string& text)
{
    std::string out = "'";
    for (const char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// A clean mix-like fixture: pink noise, partly correlated between the channels, falling 6 dB an
// octave above 1.5 kHz as music does, with a slow swell, 8 s.
std::string cleanFixture(const std::string& dir, uint32_t rate, const std::string& name = "clean.wav")
{
    const std::string path = dir + "/" + name;
    const ToolRun run = runShell("sox -R -r " + std::to_string(rate) + " -c 2 -n -b 24 '" + path +
                                 "' synth 8 pinknoise remix 1v0.8,2v0.35 1v0.35,2v0.8 lowpass -1 1500 "
                                 "tremolo 0.25 40 gain -n -14");
    EXPECT_EQ(run.status, 0) << run.err;
    return path;
}

// The fixture through sox effects.
std::string withFault(const std::string& clean, const std::string& name, const std::string& effects, const std::string& input = "")
{
    const std::string path = clean.substr(0, clean.rfind('/') + 1) + name + ".wav";
    const ToolRun run = runShell("sox -R " + (input.empty() ? quoted(clean) : input) + " -b 24 " + quoted(path) + " " + effects + " 2>/dev/null");
    EXPECT_EQ(run.status, 0) << run.err;
    return path;
}

nlohmann::json extendedOf(const std::string& path, const std::string& options = "")
{
    const ToolRun run = runTool("analyze --json --quiet " + options + " -- " + quoted(path));
    EXPECT_EQ(run.status, 0) << run.err;
    const nlohmann::json j = nlohmann::json::parse(run.out.empty() ? "{}" : run.out);
    return j.contains("extendedFindings") ? j.at("extendedFindings") : nlohmann::json::array();
}

std::set<std::string> kindsOf(const nlohmann::json& findings)
{
    std::set<std::string> kinds;
    for (const nlohmann::json& f : findings)
        kinds.insert(f.at("kind").get<std::string>());
    return kinds;
}

class ExtendedDiagnosis : public ToolFiles {};

TEST_F(ExtendedDiagnosis, EachKindOnItsFixtureAndNoneOnTheCleanOne)
{
    const std::string clean = cleanFixture(dir.string(), 48000);
    const nlohmann::json cleanFindings = extendedOf(clean);
    EXPECT_TRUE(cleanFindings.empty()) << cleanFindings.dump(1);

    struct Case {
        const char* kind;
        const char* name;
        std::string effects;
        double hz = 0.0; // where a finding with a frequency must point (within 1/6 octave); 0: anywhere
    };
    const std::vector<Case> cases = {
        {"resonance", "bell", "gain -30 equalizer 1000 4q +28 gain -n -14", 1000.0},
        {"sibilance", "ess", "", 0.0}, // made below: hiss bursts laid over the fixture
        {"harshness", "harsh", "gain -12 equalizer 3500 1.2q +10 gain -n -14", 0.0},
        {"overCompression", "crushed", "gain -n 0 compand 0,0.06 -90,-78,-12.3,-0.3,0,-0.3 0 -90 0.003", 0.0},
        {"lowEnd", "boom", "gain -16 bass +14 80 gain -n -14", 0.0},
        {"mud", "mud", "gain -12 equalizer 320 0.9q +10 gain -n -14", 0.0},
        {"dull", "dull", "sinc -3000 gain -n -14", 0.0},
        {"bright", "bright", "gain -12 treble +12 9000 gain -n -14", 0.0},
        {"antiPhase", "phase", "remix 1 2i", 0.0},
        {"monoImage", "mono", "remix 1v0.5,2v0.5 1v0.5,2v0.5", 0.0},
        {"tooWide", "wide", "gain -16 remix 1v3,2v-2 1v-2,2v3 gain -n -14", 0.0},
        {"imbalance", "lean", "remix 1v1 2v0.5", 0.0},
        {"clipping", "clipped", "gain -n 0 gain 8", 0.0},
        {"interSampleOvers", "hot", "sinc -15000 gain -n -0.01", 0.0},
        {"dcOffset", "dc", "dcshift 0.02", 0.0},
        {"silence", "late", "pad 2 0", 0.0},
        {"dropout", "gap", "pad 0.05@4", 0.0},
        {"bitDepth", "bits", "dither -s", 0.0},
        {"bandLimited", "lossy", "sinc -9000", 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        std::string path;
        if (std::string(c.kind) == "sibilance") {
            // Hiss bursts four times a second over the clean fixture, like sibilants over a mix.
            path = withFault(clean, c.name, "gain -n -1", "-m -v 1 '" + clean +
                             "' -v 1 '|sox -R -r 48000 -c 2 -n -p synth 8 whitenoise sinc 4500-9000 tremolo 4 100 gain -6'");
        } else if (std::string(c.kind) == "bitDepth") {
            runShell("sox '" + clean + "' -b 16 '" + dir.string() + "/sixteen16.wav' && sox '" + dir.string() +
                     "/sixteen16.wav' -b 24 '" + dir.string() + "/bits.wav'");
            path = dir.string() + "/bits.wav";
        } else {
            path = withFault(clean, c.name, c.effects);
        }
        const nlohmann::json findings = extendedOf(path);
        bool found = false;
        for (const nlohmann::json& f : findings)
            if (f.at("kind") == c.kind && (c.hz == 0.0 || std::fabs(std::log2(f.at("hz").get<double>() / c.hz)) <= 1.0 / 6))
                found = true;
        EXPECT_TRUE(found) << findings.dump(1);
    }

    // Hum: a 50 Hz buzz (a square wave's first harmonics) under the fixture.
    const std::string hummed = withFault(clean, "hummed", "", "-m -v 1 '" + clean + "' -v 0.03 '|sox -R -r 48000 -c 2 -n -p synth 8 square 50 sinc -400'");
    const nlohmann::json humFindings = extendedOf(hummed);
    EXPECT_TRUE(kindsOf(humFindings).count("hum")) << humFindings.dump(1);

    // A reference: the clean fixture against itself boosted in 200-500 Hz reads "more than the reference" there.
    const std::string muddy = withFault(clean, "muddier", "gain -10 equalizer 320 1q +5 gain -n -14");
    const nlohmann::json compared = extendedOf(muddy, "--reference " + quoted(clean));
    bool more = false;
    for (const nlohmann::json& f : compared)
        if (f.at("kind") == "reference" && f.contains("hzLow") && f.at("hzLow") == 200.0 && f.at("value").get<double>() > 2.0)
            more = true;
    EXPECT_TRUE(more) << compared.dump(1);
}

// Where nothing can be measured there is no figure: digital silence is one finding, silence over
// the whole file, and nothing else (no tones, image or dynamics read off zeros); a mono signal in
// both channels has no side to measure, so its finding carries no value. No -200 anywhere.
TEST_F(ExtendedDiagnosis, NoFigureWhereThereIsNothingToMeasure)
{
    const std::string silence = (dir / "silence.wav").string();
    ASSERT_EQ(runShell("sox -n -r 48000 -c 2 -b 24 " + quoted(silence) + " trim 0 5").status, 0);
    const ToolRun run = runTool("analyze --json --quiet -- " + quoted(silence));
    ASSERT_EQ(run.status, 0) << run.err;
    const nlohmann::json j = nlohmann::json::parse(run.out);
    const nlohmann::json& findings = j.at("extendedFindings");
    ASSERT_EQ(findings.size(), 1u) << findings.dump(1);
    EXPECT_EQ(findings[0].at("kind"), "silence");
    EXPECT_NEAR(findings[0].at("value").get<double>(), 5.0, 0.01);
    EXPECT_NEAR(findings[0].at("times")[0][1].get<double>(), 5.0, 0.01);
    EXPECT_TRUE(j.at("extendedMeasures").at("samplePeakDbfs").is_null());
    EXPECT_TRUE(j.at("extendedMeasures").at("dcDbfs")[0].is_null());
    EXPECT_EQ(run.out.find("-200"), std::string::npos);

    const std::string mono = (dir / "mono-in-stereo.wav").string();
    ASSERT_EQ(runShell("sox -n -r 48000 -c 2 -b 24 " + quoted(mono) + " synth 6 pinknoise gain -n -14").status, 0);
    const nlohmann::json monoFindings = extendedOf(mono);
    bool found = false;
    for (const nlohmann::json& f : monoFindings)
        if (f.at("kind") == "monoImage") {
            found = true;
            EXPECT_TRUE(f.at("value").is_null()) << f.dump();
            EXPECT_NE(f.at("message").get<std::string>().find("idénticos"), std::string::npos) << f.dump();
        }
    EXPECT_TRUE(found) << monoFindings.dump(1);
    const ToolRun text = runTool("analyze --quiet -- " + quoted(mono));
    EXPECT_EQ(text.out.find("-200"), std::string::npos) << text.out;
}

TEST_F(ExtendedDiagnosis, TheSameFindingsAtEveryRate)
{
    // A resonance and a lean to the left, resampled by sox from one 48 kHz fixture.
    const std::string clean = cleanFixture(dir.string(), 48000);
    const std::string faulty = withFault(clean, "faulty", "gain -30 equalizer 400 4q +28 remix 1v1 2v0.6 gain -n -14");
    std::vector<nlohmann::json> atRates;
    for (const int rate : {44100, 48000, 96000}) {
        const std::string path = withFault(faulty, "at" + std::to_string(rate), "rate -v " + std::to_string(rate));
        atRates.push_back(extendedOf(path));
    }
    std::set<std::string> kinds[3];
    for (int i = 0; i < 3; ++i) {
        for (const nlohmann::json& f : atRates[i])
            if (f.at("kind") != "bandLimited") // about the rate itself: 48 kHz audio is band-limited at 96 kHz
                kinds[i].insert(f.at("kind").get<std::string>());
    }
    EXPECT_TRUE(kinds[0].count("resonance") && kinds[0].count("imbalance")) << atRates[0].dump(1);
    EXPECT_EQ(kinds[0], kinds[1]);
    EXPECT_EQ(kinds[0], kinds[2]);
    auto resonances = [](const nlohmann::json& findings) {
        std::vector<double> hz;
        for (const nlohmann::json& f : findings)
            if (f.at("kind") == "resonance")
                hz.push_back(f.at("hz").get<double>());
        std::sort(hz.begin(), hz.end());
        return hz;
    };
    const std::vector<double> at48 = resonances(atRates[1]);
    ASSERT_EQ(at48.size(), 1u) << atRates[1].dump(1);
    EXPECT_NEAR(std::log2(at48[0] / 400.0), 0.0, 1.0 / 12);
    for (const int i : {0, 2}) {
        const std::vector<double> hz = resonances(atRates[i]);
        ASSERT_EQ(hz.size(), at48.size()) << atRates[i].dump(1);
        for (size_t k = 0; k < hz.size(); ++k)
            EXPECT_LE(std::fabs(std::log2(hz[k] / at48[k])), 1.0 / 12) << hz[k] << " against " << at48[k];
    }
}

TEST_F(ExtendedDiagnosis, SparseSoundReadsTheSameAtEveryRate)
{
    // Short low bursts, in phase at one pace and in antiphase at another, over a quiet bed: the
    // low region's image depends on which bursts the analysis weighs most, so it reads the same
    // at every rate only if each rate's transforms fall on the same moments of the audio.
    const std::string d = dir.string() + "/";
    const std::vector<std::string> steps = {
        "sox -R -r 48000 -c 1 -n -b 24 " + d + "a.wav synth 8 pinknoise lowpass 150 synth square amod 0.7 0 0 12",
        "sox -R -r 48000 -c 1 -n -b 24 " + d + "b.wav synth 8 pinknoise lowpass 150 synth square amod 1.13 0 0 12",
        "sox -R -r 48000 -c 2 -n -b 24 " + d + "bed.wav synth 8 pinknoise gain -45",
        "sox -R " + d + "a.wav " + d + "inphase.wav remix 1 1",
        "sox -R " + d + "b.wav " + d + "antiphase.wav remix 1v1 1v-1",
        "sox -R -m " + d + "inphase.wav " + d + "antiphase.wav " + d + "bed.wav -b 24 " + d + "at48000.wav gain -n -6",
        "sox -R " + d + "at48000.wav " + d + "at44100.wav rate -v 44100",
        "sox -R " + d + "at48000.wav " + d + "at96000.wav rate -v 96000",
    };
    for (const std::string& step : steps) {
        const ToolRun run = runShell(step);
        ASSERT_EQ(run.status, 0) << step << "\n" << run.err;
    }
    struct Reading {
        std::set<std::string> kinds;
        double correlation, sideOverMidDb;
    };
    std::vector<Reading> readings;
    for (const char* rate : {"44100", "48000", "96000"}) {
        const ToolRun run = runTool("analyze --json --quiet -- " + d + "at" + rate + ".wav");
        ASSERT_EQ(run.status, 0) << run.err;
        const nlohmann::json j = nlohmann::json::parse(run.out);
        Reading r;
        for (const nlohmann::json& f : j.at("extendedFindings"))
            if (f.at("kind") != "bandLimited")
                r.kinds.insert(f.at("kind").get<std::string>());
        const nlohmann::json& low = j.at("extendedMeasures").at("stereo").at("regions").at(0);
        r.correlation = low.at("correlation").get<double>();
        r.sideOverMidDb = low.at("sideOverMidDb").get<double>();
        readings.push_back(r);
    }
    for (const int i : {0, 2}) {
        EXPECT_EQ(readings[i].kinds, readings[1].kinds) << "rate " << i;
        EXPECT_NEAR(readings[i].correlation, readings[1].correlation, 0.02) << "rate " << i;
        EXPECT_NEAR(readings[i].sideOverMidDb, readings[1].sideOverMidDb, 0.2) << "rate " << i;
    }
}

TEST_F(ExtendedDiagnosis, AFindingAtTheTopOfTheSpectrumKeepsItsNameInsideThePanel)
{
    // 48 kHz audio resampled to 96 kHz stops at 24 kHz: its band-limit line stands at the
    // spectrum's right edge, and its name must still be drawn whole inside the panel.
    const std::string clean = cleanFixture(dir.string(), 48000);
    const std::string upsampled = withFault(clean, "upsampled", "rate -v 96000");
    ASSERT_EQ(runTool("plot " + quoted(upsampled) + " -o " + quoted(file("top.svg"))).status, 0);
    const nlohmann::json svg = svgSummary(file("top.svg"));
    ASSERT_TRUE(svg.is_object());
    double panelRight = 0.0, panelWidth = 0.0;
    for (const nlohmann::json& r : svg.at("rectList")) // the widest box drawn is the page, the next the panel
        if (r.at("width").get<double>() > 500.0 && (panelWidth == 0.0 || r.at("width").get<double>() < panelWidth)) {
            panelWidth = r.at("width").get<double>();
            panelRight = r.at("x").get<double>() + panelWidth;
        }
    ASSERT_GT(panelRight, 0.0);
    bool named = false;
    for (const nlohmann::json& t : svg.at("textPlaces")) {
        if (!t.at("text").is_string() || t.at("text").get<std::string>().rfind("bandLimited ", 0) != 0)
            continue;
        named = true;
        // Centred text of 8 px: at least 4 px a character.
        const double halfWidth = 2.0 * static_cast<double>(t.at("text").get<std::string>().size());
        EXPECT_LE(t.at("x").get<double>() + halfWidth, panelRight) << t.dump();
    }
    EXPECT_TRUE(named) << svg.at("texts").dump();
}

TEST_F(ExtendedDiagnosis, JsonShapeAndActionsThatRun)
{
    const std::string clean = cleanFixture(dir.string(), 48000);
    // A name a shell would split and unquote: spaces, a quote, a leading dash.
    const std::string awkward = dir.string() + "/-it's a mix.wav";
    withFault(clean, "-it's a mix", "gain -30 equalizer 1500 4q +28 remix 1v1 2v0.5 gain -n 0 gain 4");
    const ToolRun run = runTool("analyze --json --quiet -- " + quoted(awkward));
    ASSERT_EQ(run.status, 0) << run.err;
    const nlohmann::json j = nlohmann::json::parse(run.out);
    ASSERT_TRUE(j.at("findings").is_array());           // the plug-in's, unchanged
    const nlohmann::json& extended = j.at("extendedFindings");
    ASSERT_TRUE(extended.is_array());
    ASSERT_GE(extended.size(), 3u) << extended.dump(1);
    std::set<std::string> kinds;
    int actions = 0;
    for (const nlohmann::json& f : extended) {
        SCOPED_TRACE(f.dump());
        const std::string kind = f.at("kind").get<std::string>();
        kinds.insert(kind);
        EXPECT_FALSE(kind.empty());
        EXPECT_TRUE(std::islower(static_cast<unsigned char>(kind[0])));
        EXPECT_EQ(kind.find_first_of("_- "), std::string::npos);
        EXPECT_TRUE(f.at("value").is_number());
        EXPECT_TRUE(f.at("threshold").is_number());
        EXPECT_TRUE(f.at("unit").is_string());
        EXPECT_GE(f.at("confidence").get<double>(), 0.0);
        EXPECT_LE(f.at("confidence").get<double>(), 1.0);
        EXPECT_FALSE(f.at("message").get<std::string>().empty());
        if (f.contains("hz")) {
            EXPECT_TRUE(f.at("hz").is_number());
        }
        if (f.contains("times")) {
            for (const nlohmann::json& t : f.at("times")) {
                ASSERT_EQ(t.size(), 2u);
                EXPECT_LE(t[0].get<double>(), t[1].get<double>());
            }
            EXPECT_GE(f.at("count").get<uint64_t>(), f.at("times").size());
        }
        ASSERT_TRUE(f.contains("action"));
        if (f.at("action").is_null())
            continue;
        // The line as printed, with the built tool in place of "kelvane", runs in a POSIX shell.
        std::string line = f.at("action").get<std::string>();
        ASSERT_EQ(line.rfind("kelvane render ", 0), 0u);
        line = toolCommand() + line.substr(std::string("kelvane").size()) + " --force --quiet";
        const ToolRun render = runShell(line);
        EXPECT_EQ(render.status, 0) << line << "\n" << render.err;
        ++actions;
    }
    EXPECT_TRUE(kinds.count("resonance") && kinds.count("imbalance") && kinds.count("clipping")) << extended.dump(1);
    EXPECT_GE(actions, 1);
    EXPECT_TRUE(fs::exists(dir / "-it's a mix-corregido.wav"));

    // The text names whose findings are whose.
    const ToolRun text = runTool("analyze -- " + quoted(awkward));
    ASSERT_EQ(text.status, 0) << text.err;
    const size_t plugin = text.out.find("Diagnóstico del plug-in");
    const size_t ours = text.out.find("Diagnóstico ampliado");
    ASSERT_NE(plugin, std::string::npos) << text.out;
    ASSERT_NE(ours, std::string::npos) << text.out;
    EXPECT_LT(plugin, ours);
    EXPECT_NE(text.out.find("[resonance]", ours), std::string::npos) << text.out;
}

// The findings' marks on the charts, in a colour of their own.
constexpr Rgb kFindingColour{255, 140, 40};

// A chart's axis read as a reader reads it: the place of a value between the two labels furthest
// apart that `parse` understands, on a scale that is logarithmic or linear.
struct Axis {
    double firstValue = 0.0, firstX = 0.0, lastValue = 0.0, lastX = 0.0;
    bool logarithmic = false;
    double x(double value) const
    {
        const double t = logarithmic ? std::log(value / firstValue) / std::log(lastValue / firstValue)
                                     : (value - firstValue) / (lastValue - firstValue);
        return firstX + t * (lastX - firstX);
    }
};

template <class Parse>
Axis axisOf(const nlohmann::json& svg, Parse parse, bool logarithmic)
{
    std::vector<std::pair<double, double>> labels; // value, x
    for (const nlohmann::json& t : svg.at("textPlaces"))
        if (t.at("text").is_string()) {
            const double v = parse(t.at("text").get<std::string>());
            if (v > 0.0 || (!logarithmic && v == 0.0))
                labels.push_back({v, t.at("x").get<double>()});
        }
    EXPECT_GE(labels.size(), 2u);
    if (labels.size() < 2)
        return Axis{};
    std::sort(labels.begin(), labels.end());
    return Axis{labels.front().first, labels.front().second, labels.back().first, labels.back().second, logarithmic};
}

// "49 Hz" -> 49, "2.5 kHz" -> 2500; -1 for any other text.
double frequencyOfLabel(const std::string& text)
{
    double v = 0.0;
    char unit[8] = {};
    if (std::sscanf(text.c_str(), "%lf %7s", &v, unit) != 2)
        return -1.0;
    const std::string u = unit;
    return u == "Hz" && text.size() <= 7 ? v : u == "kHz" && text.size() <= 8 ? 1000.0 * v : -1.0;
}

// "0:03" -> 3; -1 for any other text.
double secondsOfLabel(const std::string& text)
{
    int m = 0, s = 0;
    char rest = 0;
    return std::sscanf(text.c_str(), "%d:%2d%c", &m, &s, &rest) == 2 ? 60.0 * m + s : -1.0;
}

TEST_F(ExtendedDiagnosis, ReportSectionAndMarksOnTheCharts)
{
    const std::string clean = cleanFixture(dir.string(), 48000);
    // A resonance at 1.5 kHz all through, and a second of clipping from 3 s.
    const std::string bell = withFault(clean, "bell", "gain -30 equalizer 1500 4q +28 gain -n -14");
    const std::string head = withFault(bell, "head", "trim 0 3"), hot = withFault(bell, "hot", "trim 3 1 gain -n 0 gain 8"),
                      tail = withFault(bell, "tail", "trim 4");
    const std::string mix = withFault(bell, "mix", "", quoted(head) + " " + quoted(hot) + " " + quoted(tail));
    const nlohmann::json findings = extendedOf(mix);
    double resonanceHz = 0.0;
    std::vector<std::pair<double, double>> clipped;
    for (const nlohmann::json& f : findings) {
        if (f.at("kind") == "resonance")
            resonanceHz = f.at("hz").get<double>();
        if (f.at("kind") == "clipping")
            for (const nlohmann::json& t : f.at("times"))
                clipped.push_back({t[0].get<double>(), t[1].get<double>()});
    }
    ASSERT_NEAR(std::log2(resonanceHz / 1500.0), 0.0, 1.0 / 12) << findings.dump(1);
    ASSERT_FALSE(clipped.empty()) << findings.dump(1);
    for (const auto& t : clipped) {
        EXPECT_GE(t.first, 2.95);
        EXPECT_LE(t.second, 4.05);
    }

    // The report: the plug-in's findings and the extended ones each under their own heading, the
    // extended ones with their evidence and render line; the clean file says it has nothing.
    const std::string html = file("report.html");
    ASSERT_EQ(runTool("report " + quoted(mix) + " " + quoted(clean) + " -o " + quoted(html) + " --quiet").status, 0);
    const std::string page = contentsOf(html);
    const size_t second = page.find("<section id=\"file-2\">");
    ASSERT_NE(second, std::string::npos);
    const size_t plugin = page.find("Diagnóstico del plug-in"), ours = page.find("Diagnóstico ampliado (de kelvane, no del plug-in)");
    ASSERT_NE(plugin, std::string::npos);
    ASSERT_NE(ours, std::string::npos);
    EXPECT_LT(plugin, ours);
    EXPECT_LT(ours, second);
    const size_t resonance = page.find("<li data-kind=\"resonance\">", ours);
    ASSERT_LT(resonance, second);
    const std::string item = page.substr(resonance, page.find("</li>", resonance) - resonance);
    for (const char* part : {"umbral", "confianza", "Q ≈", "<code>kelvane render ", "--set res_hz="})
        EXPECT_NE(item.find(part), std::string::npos) << part << "\n" << item;
    const size_t clipping = page.find("<li data-kind=\"clipping\">", ours);
    ASSERT_LT(clipping, second);
    EXPECT_NE(page.substr(clipping, page.find("</li>", clipping) - clipping).find("en 0:03"), std::string::npos);
    EXPECT_NE(page.find("Nada que señalar", second), std::string::npos);

    // In Chromium the findings' colour shows on the marked file's charts and nowhere on the clean
    // file's own report.
    const std::string cleanHtml = file("clean.html");
    ASSERT_EQ(runTool("report " + quoted(clean) + " -o " + quoted(cleanHtml) + " --quiet").status, 0);
    ASSERT_EQ(screenshot(file("profile"), html, 1280, 5000, file("shot.png")).status, 0);
    ASSERT_EQ(screenshot(file("profile"), cleanHtml, 1280, 5000, file("clean-shot.png")).status, 0);
    const Pixels marked(file("shot.png")), unmarked(file("clean-shot.png"));
    ASSERT_GT(marked.width, 0);
    ASSERT_GT(unmarked.width, 0);
    EXPECT_GT(marked.count(near(kFindingColour)), 400u);
    EXPECT_EQ(unmarked.count(near(kFindingColour)), 0u);

    // plot: the spectrum's line at the resonance, where the chart's own frequency labels put
    // 1.5 kHz (within 1/12 octave); the loudness chart's marks over the clipped second only.
    const nlohmann::json spectrum = [&] {
        EXPECT_EQ(runTool("plot " + quoted(mix) + " -o " + quoted(file("spectrum.svg"))).status, 0);
        return svgSummary(file("spectrum.svg"));
    }();
    ASSERT_TRUE(spectrum.is_object());
    const Axis hzAxis = axisOf(spectrum, frequencyOfLabel, true);
    const double twelfth = std::fabs(hzAxis.x(1500.0 * std::pow(2.0, 1.0 / 12)) - hzAxis.x(1500.0));
    const auto lines = strokedPoints(spectrum, "#ff8c28");
    ASSERT_FALSE(lines.empty());
    bool atResonance = false;
    for (const auto& p : lines)
        atResonance = atResonance || std::fabs(p[0] - hzAxis.x(1500.0)) <= twelfth;
    EXPECT_TRUE(atResonance) << "1.5 kHz at x " << hzAxis.x(1500.0);
    EXPECT_TRUE(std::any_of(spectrum.at("texts").begin(), spectrum.at("texts").end(),
                            [](const nlohmann::json& t) { return t.is_string() && t.get<std::string>().rfind("resonance ", 0) == 0; }));

    ASSERT_EQ(runTool("plot " + quoted(mix) + " --loudness -o " + quoted(file("loudness.svg"))).status, 0);
    const nlohmann::json loudness = svgSummary(file("loudness.svg"));
    ASSERT_TRUE(loudness.is_object());
    const Axis timeAxis = axisOf(loudness, secondsOfLabel, false);
    const double secondWidth = timeAxis.x(1.0) - timeAxis.x(0.0);
    size_t marks = 0;
    for (const nlohmann::json& r : loudness.at("rectList")) {
        if (r.at("fill") != "#ff8c28" || r.at("y").get<double>() < 40.0) // not the legend's sample
            continue;
        ++marks;
        EXPECT_GE(r.at("x").get<double>(), timeAxis.x(3.0) - 0.1 * secondWidth);
        EXPECT_LE(r.at("x").get<double>() + r.at("width").get<double>(), timeAxis.x(4.0) + 0.1 * secondWidth);
    }
    EXPECT_GE(marks, 1u);

    if (testingWindowsTool())
        return; // PNG needs cairo
    // The same marks in the PNG that cairo draws as in Chromium's drawing of the SVG, and none on
    // the clean fixture's spectrum.
    ASSERT_EQ(runTool("plot " + quoted(mix) + " -o " + quoted(file("spectrum.png"))).status, 0);
    ASSERT_EQ(runTool("plot " + quoted(clean) + " -o " + quoted(file("clean.png"))).status, 0);
    const Pixels png(file("spectrum.png")), cleanPng(file("clean.png"));
    ASSERT_GT(png.width, 0);
    ASSERT_EQ(screenshot(file("profile"), file("spectrum.svg"), png.width, png.height, file("spectrum-chromium.png")).status, 0);
    const double cairoMarks = static_cast<double>(png.count(near(kFindingColour)));
    EXPECT_GT(cairoMarks, 200.0);
    EXPECT_NEAR(static_cast<double>(Pixels(file("spectrum-chromium.png")).count(near(kFindingColour))), cairoMarks, 0.1 * cairoMarks);
    EXPECT_EQ(cleanPng.count(near(kFindingColour)), 0u);
}

} // namespace
