// The tool as a delivery check:
// - check gives a verdict per file and measure against a named standard or the user's own
//   limits, exit status 0 all pass, 1 a file fails, 2 a wrong line, 3 a file not read whole
//   (damaged inputs never pass), 4 an output not written; its JSON (one shape for any number of
//   files), CSV and JUnit XML (read back by Python's own parsers, to files or standard output) say
//   the same; the figures agree with libebur128 and ffmpeg; the render it suggests makes the file
//   pass; the streaming view follows each service's rule;
// - render --target reaches the loudness within 0.1 LU with the true peak at or below the ceiling
//   by libebur128, by ffmpeg's ebur128 filter and by the tool's own meter, on music-like material and hard cases, limiting
//   only where the gain alone would pass the ceiling; the bext carries the loudness fields;
// - report writes one self-contained page that headless Chromium loads without an error, with the
//   graphs inline as SVG and in its screenshot; plot --loudness draws the same graph as SVG
//   (Chromium draws it as cairo draws the PNG), and a long file's curves in a few thousand points
//   that keep a short burst's peak.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <ebur128.h>
#include <sndfile.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "verdicts/Delivery.hpp"
#include "tools/ChartImages.hpp"
#include "tools/ToolRun.hpp"

using namespace tooltest;

namespace {

// A stereo float file: `level` times a signal made by `sample(t, channel)`.
template <class Sample>
std::vector<float> signal(uint32_t rate, double seconds, Sample sample)
{
    const size_t frames = static_cast<size_t>(rate * seconds);
    std::vector<float> v(2 * frames);
    for (size_t n = 0; n < frames; ++n)
        for (int c = 0; c < 2; ++c)
            v[2 * n + c] = static_cast<float>(sample(static_cast<double>(n) / rate, c, n));
    return v;
}

// Music-like: a bass line, chords, noise and a kick every half second, with its loudness moving.
std::vector<float> musicLike(uint32_t rate, double seconds, double gain)
{
    uint32_t noise = 17;
    return signal(rate, seconds, [&](double t, int c, size_t) {
        noise = noise * 1664525u + 1013904223u;
        const double white = static_cast<double>(noise) / 4294967296.0 - 0.5;
        const double beat = std::fmod(t, 0.5);
        const double kick = std::exp(-beat * 30.0) * std::sin(kTau * (55.0 + 60.0 * std::exp(-beat * 40.0)) * beat);
        const double swell = 0.6 + 0.4 * std::sin(kTau * 0.05 * t);
        return gain * swell *
               (0.5 * kick + 0.2 * std::sin(kTau * 82.4 * t) + 0.08 * std::sin(kTau * (330.0 + 110.0 * c) * t) +
                0.05 * std::sin(kTau * 2637.0 * t) + 0.04 * white);
    });
}

struct Meter {
    double integrated, truePeak;
};

// libebur128 on a file's samples.
Meter libebur128(const std::string& path)
{
    SF_INFO info;
    std::memset(&info, 0, sizeof(info));
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    EXPECT_NE(f, nullptr) << path;
    if (f == nullptr)
        return {0, 0};
    std::vector<float> v(static_cast<size_t>(info.frames * info.channels));
    sf_readf_float(f, v.data(), info.frames);
    sf_close(f);
    ebur128_state* s = ebur128_init(info.channels, info.samplerate, EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
    ebur128_add_frames_float(s, v.data(), static_cast<size_t>(info.frames));
    Meter m{};
    ebur128_loudness_global(s, &m.integrated);
    double peak = 0.0;
    for (int c = 0; c < info.channels; ++c) {
        double p = 0.0;
        ebur128_true_peak(s, c, &p);
        peak = std::max(peak, p);
    }
    m.truePeak = 20.0 * std::log10(peak);
    ebur128_destroy(&s);
    return m;
}

// ffmpeg's ebur128 filter, from its summary: integrated loudness and true peak.
Meter ffmpegEbur128(const std::string& path)
{
    const ToolRun run = runShell("ffmpeg -nostats -v info -i '" + path + "' -af ebur128=peak=true -f null - 2>&1");
    auto figure = [&](const std::string& label, const std::string& after) {
        const size_t at = run.out.rfind(after);
        const size_t value = run.out.find(label, at);
        return std::stod(run.out.substr(value + label.size()));
    };
    return {figure("I:", "Integrated loudness:"), figure("Peak:", "True peak:")};
}

class Delivery : public ToolFiles {};

// libebur128's loudness range and largest short-term loudness (3 s windows every 100 ms).
struct Windows {
    double range, maxShortTerm;
};

Windows libebur128Windows(const std::string& path)
{
    SF_INFO info;
    std::memset(&info, 0, sizeof(info));
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    EXPECT_NE(f, nullptr) << path;
    if (f == nullptr)
        return {0, 0};
    std::vector<float> v(static_cast<size_t>(info.frames * info.channels));
    sf_readf_float(f, v.data(), info.frames);
    sf_close(f);
    ebur128_state* s = ebur128_init(info.channels, info.samplerate, EBUR128_MODE_S | EBUR128_MODE_LRA);
    const size_t step = static_cast<size_t>(info.samplerate / 10);
    Windows w{0.0, -1e9};
    for (size_t at = 0; at + step <= static_cast<size_t>(info.frames); at += step) {
        ebur128_add_frames_float(s, v.data() + at * info.channels, step);
        double st = 0.0;
        if (at + step >= 30 * step && ebur128_loudness_shortterm(s, &st) == EBUR128_SUCCESS)
            w.maxShortTerm = std::max(w.maxShortTerm, st);
    }
    ebur128_loudness_range(s, &w.range);
    ebur128_destroy(&s);
    return w;
}

// A check's verdict of one file, and a measure of it, from the JSON document.
const nlohmann::json& fileVerdict(const nlohmann::json& document, size_t index = 0)
{
    return document.at("files").at(index);
}

const nlohmann::json& measureOf(const nlohmann::json& verdict, const std::string& key)
{
    for (const auto& m : verdict.at("measures"))
        if (m.at("measure") == key)
            return m;
    static const nlohmann::json none;
    ADD_FAILURE() << "no measure " << key << " in " << verdict;
    return none;
}

// Three files: one at -23 LUFS with room under -1 dBTP, one too loud, one no audio file at all.
TEST_F(Delivery, CheckVerdictsAndExitStatus)
{
    const std::string good = file("good.wav");
    const std::string loud = write("loud.wav", floatWav(musicLike(48000, 12.0, 0.9), 48000));
    const std::string broken = write("broken.wav", wavtest::Bytes(300, 1));
    // The good one: the loud one brought down to -23 by the tool itself, with its peaks far below.
    ASSERT_EQ(runTool("render '" + loud + "' '" + good + "' --set bypass=1 --target -23 --quiet").status, 0);

    EXPECT_EQ(runTool("check '" + good + "' --spec ebu-r128 --quiet").status, 0);
    const ToolRun failing = runTool("check '" + good + "' '" + loud + "' --spec ebu-r128");
    EXPECT_EQ(failing.status, 1) << failing.out << failing.err;
    EXPECT_NE(failing.out.find("== " + good + ": CUMPLE EBU R 128"), std::string::npos) << failing.out;
    EXPECT_NE(failing.out.find("== " + loud + ": NO CUMPLE EBU R 128"), std::string::npos) << failing.out;
    const ToolRun unreadable = runTool("check '" + good + "' '" + broken + "' --spec ebu-r128 --quiet");
    EXPECT_EQ(unreadable.status, 3);
    EXPECT_NE(unreadable.err.find("broken.wav"), std::string::npos) << unreadable.err;
    for (const std::string& wrong : {std::string("check '") + good + "'", std::string("check '") + good + "' --spec ebu-r129",
                                     std::string("check --spec ebu-r128"), std::string("check '") + good + "' --max-lra 5"})
        EXPECT_EQ(runTool(wrong + " --quiet").status, 2) << wrong;

    // The JSON's figures are those of meters we did not write, and the verdict follows from them.
    const nlohmann::json document = nlohmann::json::parse(runTool("check '" + loud + "' --spec ebu-r128 --json --quiet").out);
    EXPECT_EQ(document.at("status").get<int>(), 1);
    EXPECT_EQ(document.at("spec").at("name"), "ebu-r128");
    const nlohmann::json& verdict = fileVerdict(document);
    const nlohmann::json& integrated = measureOf(verdict, "integratedLoudness");
    const nlohmann::json& peak = measureOf(verdict, "truePeak");
    const Meter ffmpeg = ffmpegEbur128(loud), reference = libebur128(loud);
    EXPECT_NEAR(integrated.at("value").get<double>(), ffmpeg.integrated, 0.1);
    EXPECT_EQ(integrated.at("min").get<double>(), -23.5);
    EXPECT_EQ(integrated.at("max").get<double>(), -22.5);
    EXPECT_FALSE(integrated.at("pass").get<bool>());
    EXPECT_NEAR(peak.at("value").get<double>(), reference.truePeak, 0.1);
    EXPECT_FALSE(verdict.at("pass").get<bool>());
    EXPECT_FALSE(document.at("pass").get<bool>());

    // The render it suggests delivers the file: checked again, it passes, by ffmpeg's meter too.
    const std::string command = verdict.at("render").get<std::string>();
    ASSERT_EQ(command.rfind("kelvane render ", 0), 0u) << command;
    const ToolRun fixed = runShell(toolCommand() + command.substr(7) + " --quiet");
    ASSERT_EQ(fixed.status, 0) << command << "\n" << fixed.err;
    const std::string delivered = file("loud-ebu-r128.wav");
    EXPECT_EQ(runTool("check '" + delivered + "' --spec ebu-r128 --quiet").status, 0);
    const Meter after = ffmpegEbur128(delivered);
    EXPECT_NEAR(after.integrated, -23.0, 0.5);
    EXPECT_LE(after.truePeak, -1.0 + 0.2); // ffmpeg's peak reads higher than 4x interpolation on such material
}

// One document for one file and for many: the same shape, the same verdict for the same file.
TEST_F(Delivery, JsonHasOneShape)
{
    const std::string loud = write("loud.wav", floatWav(musicLike(44100, 8.0, 0.9), 44100));
    const std::string quiet = write("quiet.wav", floatWav(musicLike(44100, 8.0, 0.05), 44100));
    const nlohmann::json one = nlohmann::json::parse(runTool("check '" + loud + "' --spec spotify --json").out);
    const nlohmann::json two = nlohmann::json::parse(runTool("check '" + quiet + "' '" + loud + "' --spec spotify --json").out);
    for (const nlohmann::json* d : {&one, &two}) {
        ASSERT_TRUE(d->is_object());
        EXPECT_TRUE(d->at("files").is_array());
        EXPECT_TRUE(d->at("spec").is_object());
        EXPECT_TRUE(d->at("pass").is_boolean());
    }
    EXPECT_EQ(one.at("files").size(), 1u);
    EXPECT_EQ(two.at("files").size(), 2u);
    EXPECT_EQ(fileVerdict(one), fileVerdict(two, 1));

    // The list of standards is a document too.
    const ToolRun list = runTool("check --list --json");
    ASSERT_EQ(list.status, 0);
    const nlohmann::json standards = nlohmann::json::parse(list.out).at("standards");
    std::vector<std::string> names;
    for (const auto& s : standards)
        names.push_back(s.at("name"));
    for (const char* name : {"ebu-r128", "ebu-r128-live", "apple-podcasts", "op-59", "arib-tr-b32", "atsc-a85"})
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
}

// The CSV and JUnit files say what the text says, read back by Python's own csv and XML readers.
TEST_F(Delivery, CsvAndJUnit)
{
    const std::string loud = write("loud.wav", floatWav(musicLike(44100, 8.0, 0.9), 44100));
    const std::string quiet = write("quiet.wav", floatWav(musicLike(44100, 8.0, 0.05), 44100));
    const std::string broken = write("broken.wav", wavtest::Bytes(300, 1));
    const ToolRun run = runTool("check '" + loud + "' '" + quiet + "' '" + broken + "' --spec atsc-a85 --csv '" + file("v.csv") +
                                "' --junit '" + file("v.xml") + "' --quiet");
    EXPECT_EQ(run.status, 3);
    const ToolRun csv = runShell("python3 -c \"import csv,sys; rows=list(csv.DictReader(open(sys.argv[1]))); "
                                 "print(len(rows)); print(';'.join(r['file'].split('/')[-1]+':'+r['measure']+':'+r['result'] for r in rows))\" '" +
                                 file("v.csv") + "'");
    ASSERT_EQ(csv.status, 0) << csv.err;
    EXPECT_EQ(csv.out.substr(0, csv.out.find('\n')), "5"); // two measures per file, one row for the unreadable one
    EXPECT_NE(csv.out.find("loud.wav:integratedLoudness:fail"), std::string::npos) << csv.out;
    EXPECT_NE(csv.out.find("broken.wav:read:error"), std::string::npos) << csv.out;
    // JUnit: one case per file and measure, named by the measure's key, in a class named after the
    // file whose dots a CI system cannot take for package separators.
    const ToolRun xml = runShell("python3 -c \"import xml.etree.ElementTree as E,sys; r=E.parse(sys.argv[1]).getroot(); "
                                 "print(r.get('tests'), r.get('failures'), r.get('errors')); "
                                 "print(';'.join(c.get('classname').split('/')[-1]+':'+c.get('name') for c in r.iter('testcase')))\" '" +
                                 file("v.xml") + "'");
    ASSERT_EQ(xml.status, 0) << xml.err;
    const nlohmann::json verdicts = nlohmann::json::parse(runTool("check '" + loud + "' '" + quiet + "' --spec atsc-a85 --json --quiet").out);
    int failures = 0;
    for (const auto& v : verdicts.at("files"))
        for (const auto& m : v.at("measures"))
            failures += m.at("pass").get<bool>() ? 0 : 1;
    EXPECT_EQ(xml.out.substr(0, xml.out.find('\n')), "5 " + std::to_string(failures) + " 1");
    EXPECT_NE(xml.out.find("loud_wav:integratedLoudness;loud_wav:truePeak;quiet_wav:integratedLoudness"), std::string::npos) << xml.out;
    EXPECT_NE(xml.out.find("broken_wav:input"), std::string::npos) << xml.out;

    // To standard output with "-"; two documents cannot share it.
    const ToolRun piped = runTool("check '" + loud + "' --spec atsc-a85 --csv -");
    EXPECT_EQ(piped.status, 1);
    EXPECT_EQ(piped.out.rfind("file,spec,measure,value,unit,limit,result,fix\n", 0), 0u) << piped.out;
    EXPECT_FALSE(fs::exists(file("-")));
    const ToolRun junit = runTool("check '" + loud + "' --spec atsc-a85 --junit -");
    EXPECT_EQ(junit.out.rfind("<?xml", 0), 0u) << junit.out;
    EXPECT_EQ(runTool("check '" + loud + "' --spec atsc-a85 --csv - --json").status, 2);
}

// An output that cannot be written is status 4, which no verdict gives: here with a file that
// passes, so that only the output can fail the run; an unreadable input still outweighs it.
TEST_F(Delivery, OutputsThatCannotBeWritten)
{
    const std::string loud = write("loud.wav", floatWav(musicLike(48000, 8.0, 0.9), 48000));
    const std::string good = file("good.wav");
    ASSERT_EQ(runTool("render '" + loud + "' '" + good + "' --set bypass=1 --target -14 --quiet").status, 0);
    ASSERT_EQ(runTool("check '" + good + "' --spec spotify --quiet").status, 0);
    const std::string existing = write("v.csv", wavtest::Bytes{'x'});
    const std::string broken = write("broken.wav", wavtest::Bytes(300, 1));
    const struct {
        std::string arguments;
        int status;
        const char* message;
    } cases[] = {
        {"--csv '" + existing + "'", 4, "exists (use --force"},
        {"--junit '" + file("no/such/folder/v.xml") + "'", 4, "v.xml"},
        {"--csv '" + good + "'", 4, "is the input itself"},
        {"--csv '" + existing + "' --force", 0, ""},
    };
    for (const auto& c : cases) {
        const ToolRun run = runToolInEnglish("check '" + good + "' --spec spotify --quiet " + c.arguments);
        EXPECT_EQ(run.status, c.status) << c.arguments << "\n" << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << c.arguments << "\n" << run.err;
    }
    EXPECT_EQ(contentsOf(good).substr(0, 4), "RIFF");
    EXPECT_EQ(runTool("check '" + good + "' '" + broken + "' --spec spotify --quiet --junit '" + file("no/v.xml") + "'").status, 3);
    const std::string html = file("no/such/report.html");
    EXPECT_EQ(runTool("report '" + good + "' -o '" + html + "' --quiet").status, 4);
}

// A file that holds less than its header declares, or samples that are no numbers, never passes:
// status 3, an error in JUnit and CSV, marked in red in the report; analyze still reports it.
TEST_F(Delivery, DamagedInputsNeverPass)
{
    const std::string loud = write("loud.wav", floatWav(musicLike(48000, 20.0, 0.9), 48000));
    const std::string whole = file("whole.wav");
    ASSERT_EQ(runTool("render '" + loud + "' '" + whole + "' --set bypass=1 --target -23 --quiet").status, 0);
    ASSERT_EQ(runTool("check '" + whole + "' --spec ebu-r128 --quiet").status, 0);
    // The same file with its last 12.5 s missing, its header unchanged.
    const std::string bytes = contentsOf(whole);
    const std::string cut = write("cut.wav", wavtest::Bytes(bytes.begin(), bytes.end() - 48000 * 8 * 25 / 2));
    std::vector<float> samples = musicLike(48000, 12.0, 0.1);
    samples[1000] = std::numeric_limits<float>::quiet_NaN();
    const std::string nan = write("nan.wav", floatWav(samples, 48000));

    for (const std::string& damaged : {cut, nan}) {
        const ToolRun text = runTool("check '" + damaged + "' --spec ebu-r128 --junit '" + file("t.xml") + "' --force");
        EXPECT_EQ(text.status, 3) << damaged << "\n" << text.out;
        EXPECT_EQ(text.out.rfind("== " + damaged + ": ARCHIVO DAÑADO EBU R 128\n", 0), 0u) << text.out;
        const ToolRun xml = runShell("python3 -c \"import xml.etree.ElementTree as E,sys; r=E.parse(sys.argv[1]).getroot(); "
                                     "e=r.find('.//error'); print(r.get('errors'), e.get('message') if e is not None else '')\" '" +
                                     file("t.xml") + "'");
        EXPECT_EQ(xml.out.substr(0, 2), "1 ") << xml.out;
        EXPECT_NE(xml.out.find(damaged == cut ? "faltan 12.500 s" : "1 muestras no son números"), std::string::npos) << xml.out;
        const nlohmann::json j = nlohmann::json::parse(runTool("check '" + damaged + "' --spec ebu-r128 --json").out);
        EXPECT_FALSE(fileVerdict(j).at("pass").get<bool>());
        EXPECT_FALSE(fileVerdict(j).at("readWhole").get<bool>());
        EXPECT_TRUE(fileVerdict(j).at("render").is_null()); // no render proposed for a damaged file
        EXPECT_EQ(runTool("analyze '" + damaged + "' --quiet").status, 0);
    }
    const std::string html = file("r.html");
    EXPECT_EQ(runTool("report '" + cut + "' '" + whole + "' -o '" + html + "' --spec ebu-r128 --quiet").status, 3);
    const std::string page = contentsOf(html);
    EXPECT_NE(page.find("<td class=\"error\">DAÑADO</td>"), std::string::npos);
    EXPECT_NE(page.find("class=\"error damage\">ARCHIVO DAÑADO"), std::string::npos);
}

// The gain check proposes meets every limit of the standard at once, the loudest 3 s included;
// where a render can deliver the file, the render it prints makes it pass check (and ffmpeg's
// meter agrees); where no gain can, it names the compression needed and proposes no render.
TEST_F(Delivery, FixesThatFix)
{
    // A quiet programme with a burst 12 dB louder for 2 s: its loudest 3 s stand about 7 LU above
    // its integrated loudness, 2 LU more than EBU R 128 s1 allows at any gain.
    const std::string burst = file("burst.wav");
    ASSERT_EQ(runShell("sox -R -n -r 48000 -c 2 -b 24 '" + file("q.wav") + "' synth 11 pinknoise vol 0.03 && "
                       "sox -R -n -r 48000 -c 2 -b 24 '" + file("b.wav") + "' synth 2 pinknoise vol 0.12 && "
                       "sox '" + file("q.wav") + "' '" + file("b.wav") + "' '" + file("q.wav") + "' '" + burst + "'").status, 0);
    std::vector<float> clipped = musicLike(48000, 6.0, 2.0);
    for (float& x : clipped)
        x = std::max(-1.0f, std::min(1.0f, x));
    std::vector<float> mono(48000 * 6);
    const std::vector<float> stereo = musicLike(48000, 6.0, 0.1);
    for (size_t n = 0; n < mono.size(); ++n)
        mono[n] = stereo[2 * n];
    const struct {
        const char* name;
        wavtest::Bytes bytes;
    } files[] = {
        {"loud.wav", floatWav(musicLike(48000, 6.0, 0.9), 48000)},
        {"quiet.wav", floatWav(musicLike(48000, 6.0, 0.02), 48000)},
        {"burst.wav", wavtest::Bytes()},
        {"clipped.wav", floatWav(clipped, 48000)},
        {"mono.wav", floatWav(mono, 48000, 1)},
    };
    int rendered = 0, compression = 0;
    for (const auto& f : files) {
        const std::string path = f.bytes.empty() ? file(f.name) : write(f.name, f.bytes);
        for (const kelvanetool::DeliveryStandard& spec : kelvanetool::deliveryStandards()) {
            const nlohmann::json verdict = fileVerdict(nlohmann::json::parse(runTool("check '" + path + "' --spec " + spec.name + " --json").out));
            if (verdict.at("pass").get<bool>())
                continue;
            if (verdict.at("render").is_null()) {
                // No render delivers it: a measure says compression is needed.
                bool named = false;
                for (const auto& m : verdict.at("measures"))
                    named = named || (m.at("fix").is_string() && m.at("fix").get<std::string>().find("compresión") != std::string::npos);
                EXPECT_TRUE(named) << f.name << " " << spec.name << "\n" << verdict.dump(1);
                ++compression;
                continue;
            }
            const std::string command = verdict.at("render").get<std::string>();
            const ToolRun run = runShell(toolCommand() + command.substr(7) + " --force --quiet");
            ASSERT_EQ(run.status, 0) << command << "\n" << run.err;
            const std::string delivered = path.substr(0, path.size() - 4) + "-" + spec.name + ".wav";
            const ToolRun again = runTool("check '" + delivered + "' --spec " + spec.name);
            EXPECT_EQ(again.status, 0) << f.name << " " << spec.name << ": " << command << "\n" << again.out;
            const Meter ffmpeg = ffmpegEbur128(delivered);
            EXPECT_NEAR(ffmpeg.integrated, spec.lufs, spec.tolerance + 0.06) << f.name << " " << spec.name;
            ++rendered;
        }
    }
    EXPECT_GT(rendered, 20);
    EXPECT_GE(compression, 1); // the burst under EBU R 128 s1
    // The burst under s1: the gain is capped below the loudness window, and it says why.
    const nlohmann::json s1 = fileVerdict(nlohmann::json::parse(runTool("check '" + file("burst.wav") + "' --spec ebu-r128-s1 --json").out));
    EXPECT_TRUE(s1.at("render").is_null()) << s1.dump(1);
    EXPECT_NE(measureOf(s1, "maxShortTerm").at("fix").get<std::string>().find("hace falta compresión"), std::string::npos) << s1.dump(1);
}

// Where nothing can be measured the value is absent, with the true reason: never -200 dBTP, -90
// LUFS or a correlation of 1, in text, JSON, CSV, the report and render's summary.
TEST_F(Delivery, NoStandInNumbers)
{
    const std::string silence = write("silence.wav", floatWav(std::vector<float>(2 * 48000 * 5, 0.0f), 48000));
    const std::string blip = write("blip.wav", floatWav(musicLike(48000, 0.3, 0.5), 48000)); // shorter than a 400 ms block

    const ToolRun text = runTool("check '" + silence + "' --spec ebu-r128");
    EXPECT_EQ(text.status, 1) << text.out; // nothing to deliver
    EXPECT_NE(text.out.find("sin señal"), std::string::npos) << text.out;
    for (const char* standIn : {"-200", "-90.0", "-70.0 LUFS ", "-0.0"})
        EXPECT_EQ(text.out.find(standIn), std::string::npos) << standIn << "\n" << text.out;
    const nlohmann::json j = fileVerdict(nlohmann::json::parse(runTool("check '" + silence + "' --spec ebu-r128 --json").out));
    EXPECT_TRUE(measureOf(j, "integratedLoudness").at("value").is_null()) << j;
    EXPECT_TRUE(measureOf(j, "truePeak").at("value").is_null()) << j;
    const ToolRun csv = runTool("check '" + silence + "' --spec ebu-r128 --csv -");
    EXPECT_NE(csv.out.find(",integratedLoudness,,LUFS,"), std::string::npos) << csv.out;

    const ToolRun shortText = runTool("check '" + blip + "' --spec ebu-r128");
    EXPECT_NE(shortText.out.find("demasiado corto"), std::string::npos) << shortText.out;
    EXPECT_EQ(shortText.out.find("puerta"), std::string::npos) << shortText.out;

    const nlohmann::json analysis = nlohmann::json::parse(runTool("analyze '" + silence + "' --target -23 --json").out);
    EXPECT_TRUE(analysis.at("extra").at("truePeakDbtp").is_null());
    EXPECT_TRUE(analysis.at("target").at("measuredLufs").is_null());
    EXPECT_TRUE(analysis.at("target").at("gainDb").is_null());

    const std::string html = file("r.html");
    ASSERT_EQ(runTool("report '" + silence + "' -o '" + html + "' --quiet").status, 0);
    const std::string page = contentsOf(html);
    EXPECT_NE(page.find("sin señal"), std::string::npos);
    EXPECT_EQ(page.find("-90.0"), std::string::npos);
    EXPECT_EQ(page.find("1.00</td>"), std::string::npos);

    const ToolRun render = runTool("render '" + silence + "' '" + file("out.wav") + "' --json");
    ASSERT_EQ(render.status, 0) << render.err;
    const nlohmann::json rendered = nlohmann::json::parse(render.out);
    for (const char* key : {"samplePeakDbfs", "truePeakDbtp", "integratedLufs"})
        EXPECT_TRUE(rendered.at(key).is_null()) << key << " " << rendered;
}

// The user's own limits; a range too wide and a loud short stretch, which no gain fixes.
TEST_F(Delivery, OwnLimitsRangeAndShortTerm)
{
    // -23 LUFS programme whose middle 4 s are 12 dB louder.
    const std::vector<float> base = musicLike(48000, 30.0, 0.12);
    std::vector<float> v = base;
    for (size_t i = 2 * 48000 * 13; i < 2 * 48000 * 17; ++i)
        v[i] *= 4.0f;
    const std::string path = write("burst.wav", floatWav(v, 48000));
    const nlohmann::json j = fileVerdict(nlohmann::json::parse(
        runTool("check '" + path + "' --lufs -20 --tolerance 3 --max-true-peak -1 --max-lra 4 --max-short-term -18 --json --quiet").out));
    ASSERT_EQ(j.at("measures").size(), 4u);
    const nlohmann::json& range = measureOf(j, "loudnessRange");
    const nlohmann::json& shortTerm = measureOf(j, "maxShortTerm");
    EXPECT_FALSE(range.at("pass").get<bool>()) << range;
    EXPECT_NE(range.at("fix").get<std::string>().find("una ganancia no cambia el rango"), std::string::npos);
    EXPECT_EQ(shortTerm.at("max").get<double>(), -18.0);
    // Independent of the tool: libebur128's range and loudest 3 s window.
    const Windows reference = libebur128Windows(path);
    EXPECT_NEAR(shortTerm.at("value").get<double>(), reference.maxShortTerm, 0.1);
    EXPECT_NEAR(range.at("value").get<double>(), reference.range, 1.0); // what EBU Tech 3342 allows between meters

    // EBU R 128 s1 adds the short-term maximum to R 128's limits.
    const nlohmann::json s1 = fileVerdict(nlohmann::json::parse(runTool("check '" + path + "' --spec ebu-r128-s1 --json --quiet").out));
    EXPECT_EQ(s1.at("measures").size(), 3u);
    EXPECT_EQ(s1.at("measures").at(2).at("measure"), "maxShortTerm");
    const nlohmann::json r128 = fileVerdict(nlohmann::json::parse(runTool("check '" + path + "' --spec ebu-r128 --json --quiet").out));
    EXPECT_EQ(r128.at("measures").size(), 2u);
}

// Each service's gain, against figures worked out by hand: a stereo 1 kHz sine at -20 dBFS reads
// -20 LUFS and -20 dBTP, one at -6 dBFS reads -6; Spotify raises a quieter file only as far as -1
// dBTP allows (a single sample near full scale stops it early), its Loud setting all the way, the
// others never.
TEST_F(Delivery, StreamingView)
{
    auto sine = [&](double dbfs, bool spike) {
        std::vector<float> v = signal(48000, 8.0, [dbfs](double t, int, size_t) { return std::pow(10.0, dbfs / 20.0) * std::sin(kTau * 1000.0 * t); });
        if (spike)
            v[2 * 48000 * 4] = v[2 * 48000 * 4 + 1] = 0.79f; // -2 dBFS
        return floatWav(v, 48000);
    };
    const struct {
        const char* name;
        wavtest::Bytes bytes;
        std::vector<std::pair<const char*, double>> gains; // NaN: 1 dB below the file's true peak's room
    } cases[] = {
        {"quiet.wav", sine(-20.0, false),
         {{"Spotify", 6.0}, {"Spotify (Loud)", 9.0}, {"Spotify (Quiet)", 1.0}, {"Apple Music", 0.0}, {"YouTube", 0.0},
          {"Amazon Music", 0.0}, {"Tidal", 0.0}, {"Deezer", 0.0}}},
        {"loud.wav", sine(-6.0, false),
         {{"Spotify", -8.0}, {"Spotify (Loud)", -5.0}, {"Spotify (Quiet)", -13.0}, {"Apple Music", -10.0}, {"YouTube", -8.0},
          {"Amazon Music", -8.0}, {"Tidal", -8.0}, {"Deezer", -9.0}}},
        {"spike.wav", sine(-20.0, true), {{"Spotify", std::nan("")}, {"Spotify (Loud)", 9.0}, {"Apple Music", 0.0}}},
    };
    for (const auto& c : cases) {
        const std::string path = write(c.name, c.bytes);
        const nlohmann::json j = fileVerdict(nlohmann::json::parse(runTool("check '" + path + "' --spec spotify --json --quiet").out));
        const double truePeak = measureOf(j, "truePeak").at("value").get<double>();
        for (const auto& want : c.gains) {
            bool found = false;
            for (const auto& g : j.at("streaming"))
                if (g.at("service") == want.first) {
                    found = true;
                    const double expected = std::isnan(want.second) ? -1.0 - truePeak : want.second;
                    EXPECT_NEAR(g.at("gainDb").get<double>(), expected, 0.05) << want.first << " " << c.name;
                }
            EXPECT_TRUE(found) << want.first;
        }
        if (std::string(c.name) == "spike.wav") {
            EXPECT_NEAR(truePeak, -2.0, 0.3); // the spike, not the sine, sets the room: about +1 dB
        }
    }
}

// render --target: the loudness within 0.1 LU of the target and the true peak at or below the
// ceiling by both meters; the limiter works only where the gain alone would pass the ceiling. Each
// target is set from the input's own figures, `over` dB past where the gain alone would reach the
// ceiling (negative: short of it). A steady signal at the ceiling is as loud as it can be under
// it: a target past that is not reached, which the tool says, and its peaks stay under the ceiling.
TEST_F(Delivery, RenderTargetUnderTheCeiling)
{
    const uint32_t rate = 48000;
    struct Case {
        const char* name;
        std::vector<float> samples;
        double over, ceiling;
        bool reachable;
    };
    std::vector<float> clipped = musicLike(rate, 10.0, 2.0); // driven 6 dB into a sample clipper
    for (float& x : clipped)
        x = std::max(-1.0f, std::min(1.0f, x));
    const auto square = signal(rate, 6.0, [](double t, int, size_t) { return std::sin(kTau * 1000.0 * t) >= 0 ? 1.0 : -1.0; });
    const auto quarter = signal(rate, 6.0, [](double, int, size_t n) { return std::sin(kTau * n / 4.0 + kTau / 8.0) / std::sqrt(0.5); });
    // 4 kHz with its peaks 3/8 of a frame after a sample, where the tool's interpolator reads
    // about 0.2 dB more than the peak.
    const auto between = signal(rate, 6.0, [](double, int, size_t n) { return 0.5 * std::sin(kTau * n / 12.0 + kTau / 4.0 - kTau / 32.0); });
    const Case cases[] = {
        {"music, gain alone", musicLike(rate, 10.0, 0.2), -2.0, -1.0, true},
        {"music, limited", musicLike(rate, 10.0, 0.2), 4.0, -1.0, true},
        {"clipped master, gain alone", clipped, -0.3, -2.0, true},
        {"clipped master, limited", clipped, 1.0, -1.0, true},
        {"full-scale square, gain alone", square, -0.3, -4.0, true},
        {"full-scale square, past the ceiling", square, 2.0, -6.0, false},
        {"quarter-rate sine with inter-sample peaks, gain alone", quarter, -0.3, -6.0, true},
        {"quarter-rate sine, past the ceiling", quarter, 2.0, -10.0, false},
        {"4 kHz sine peaking between frames, gain alone", between, -0.1, -3.0, true},
    };
    for (const Case& c : cases) {
        const std::string in = write("in.wav", floatWav(c.samples, rate));
        const Meter input = libebur128(in);
        const double target = input.integrated + (c.ceiling - input.truePeak) + c.over;
        const std::string out = file("out.wav");
        char settings[160];
        std::snprintf(settings, sizeof(settings), " --set bypass=1 --target %.3f --ceiling %g --format float --json --force", target,
                      c.ceiling);
        const ToolRun run = runToolInEnglish("render '" + in + "' '" + out + "'" + settings);
        ASSERT_EQ(run.status, 0) << c.name << ": " << run.err;
        const nlohmann::json j = nlohmann::json::parse(run.out);
        // Short of the ceiling, the limiter touches at most what other meters read above it.
        if (c.over > 0)
            EXPECT_TRUE(j.at("target").at("limited").get<bool>()) << c.name;
        else
            EXPECT_LT(j.at("target").at("largestReductionDb").get<double>(), 0.5) << c.name;
        const Meter a = libebur128(out), b = ffmpegEbur128(out);
        EXPECT_LE(a.truePeak, c.ceiling) << c.name;
        EXPECT_LE(b.truePeak, c.ceiling) << c.name;
        // The tool's own meter, which check reads, agrees.
        EXPECT_LE(j.at("truePeakDbtp").get<double>(), c.ceiling) << c.name;
        if (c.reachable) {
            EXPECT_NEAR(a.integrated, target, 0.1) << c.name;
            EXPECT_NEAR(b.integrated, target, 0.1) << c.name;
            EXPECT_EQ(run.err.find("reached"), std::string::npos) << c.name << ": " << run.err;
        } else {
            EXPECT_NE(run.err.find("not the target"), std::string::npos) << c.name << ": " << run.err;
        }
    }
}

// A steady 1 kHz sine the target drives 6 dB into the ceiling: at the ceiling, and clean after the
// first 50 ms; the tool says the target was not reached.
TEST_F(Delivery, SineIntoTheCeiling)
{
    const uint32_t rate = 48000;
    const std::string in = write("sine.wav", floatWav(signal(rate, 3.0, [](double t, int, size_t) { return 0.1 * std::sin(kTau * 1000.0 * t); }), rate));
    const Meter input = libebur128(in); // the true peak is -20 dBTP
    const double ceiling = -10.0;
    const std::string out = file("out.wav");
    char settings[128];
    std::snprintf(settings, sizeof(settings), " --set bypass=1 --target %.3f --ceiling %g --format float",
                  input.integrated + (ceiling - input.truePeak) + 6.0, ceiling);
    const ToolRun run = runToolInEnglish("render '" + in + "' '" + out + "'" + settings);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("not the target"), std::string::npos) << run.err;

    SF_INFO info;
    std::memset(&info, 0, sizeof(info));
    SNDFILE* f = sf_open(out.c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr);
    std::vector<float> v(static_cast<size_t>(info.frames * 2));
    sf_readf_float(f, v.data(), info.frames);
    sf_close(f);
    // A least-squares sine at 1 kHz over the left channel after 50 ms; what is left is distortion.
    double ss = 0, sc = 0, cc = 0, xs = 0, xc = 0;
    const size_t first = rate / 20;
    for (size_t n = first; n < static_cast<size_t>(info.frames); ++n) {
        const double s = std::sin(kTau * 1000.0 * n / rate), co = std::cos(kTau * 1000.0 * n / rate), x = v[2 * n];
        ss += s * s, sc += s * co, cc += co * co, xs += x * s, xc += x * co;
    }
    const double det = ss * cc - sc * sc;
    const double a = (xs * cc - xc * sc) / det, b = (xc * ss - xs * sc) / det;
    double residual = 0, power = 0;
    for (size_t n = first; n < static_cast<size_t>(info.frames); ++n) {
        const double fit = a * std::sin(kTau * 1000.0 * n / rate) + b * std::cos(kTau * 1000.0 * n / rate);
        residual += (v[2 * n] - fit) * (v[2 * n] - fit);
        power += fit * fit;
    }
    EXPECT_LT(10.0 * std::log10(residual / power), -60.0);
    const double amplitudeDb = 20.0 * std::log10(std::hypot(a, b));
    EXPECT_LE(amplitudeDb, ceiling);
    EXPECT_GT(amplitudeDb, ceiling - 0.1);
}

// A target no worthwhile gain reaches: a steady 50 Hz + 1 kHz two-tone 6 dB past its ceiling
// gains almost nothing from limiting, so the render stops where a further dB buys less than
// 0.5 LU: here at the plain gain to the ceiling, the tones untouched (no sidebands), and says so.
TEST_F(Delivery, LimitingOnlyWhereItBuysLoudness)
{
    const uint32_t rate = 48000;
    const auto tones = signal(rate, 6.0, [](double t, int, size_t) { return 0.05 * std::sin(kTau * 50.0 * t) + 0.05 * std::sin(kTau * 1000.0 * t); });
    const std::string in = write("tones.wav", floatWav(tones, rate));
    const Meter input = libebur128(in);
    const double ceiling = -3.0, plainGain = ceiling - input.truePeak;
    const std::string out = file("out.wav");
    char settings[128];
    std::snprintf(settings, sizeof(settings), " --set bypass=1 --target %.3f --ceiling %g --format float --json",
                  input.integrated + plainGain + 6.0, ceiling);
    const ToolRun run = runToolInEnglish("render '" + in + "' '" + out + "'" + settings);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("not the target"), std::string::npos) << run.err;
    // The output is the input times one gain, near the plain gain to the ceiling: what is left
    // after taking that out is no louder than -60 dB below the tones.
    SF_INFO info;
    std::memset(&info, 0, sizeof(info));
    SNDFILE* f = sf_open(out.c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr);
    std::vector<float> v(static_cast<size_t>(info.frames * 2));
    sf_readf_float(f, v.data(), info.frames);
    sf_close(f);
    ASSERT_EQ(v.size(), tones.size());
    double cross = 0, own = 0;
    for (size_t i = 0; i < v.size(); ++i)
        cross += v[i] * tones[i], own += tones[i] * static_cast<double>(tones[i]);
    const double gain = cross / own;
    double residual = 0;
    for (size_t i = 0; i < v.size(); ++i)
        residual += (v[i] - gain * tones[i]) * (v[i] - gain * tones[i]);
    EXPECT_LT(10.0 * std::log10(residual / (gain * gain * own)), -60.0);
    EXPECT_NEAR(20.0 * std::log10(gain), plainGain, 0.5);
    EXPECT_LE(libebur128(out).truePeak, ceiling + 0.01);
}

// sox's own measure of a file's largest channel offset (its "DC offset" statistic).
double soxDcOffset(const std::string& path)
{
    const ToolRun run = runShell("sox '" + path + "' -n stats 2>&1");
    const size_t at = run.out.find("DC offset");
    EXPECT_NE(at, std::string::npos) << run.out;
    if (at == std::string::npos)
        return 1.0;
    std::istringstream line(run.out.substr(at + 9, run.out.find('\n', at) - at - 9));
    double overall = 0.0;
    line >> overall; // the first column: the largest over the channels
    return std::fabs(overall);
}

// A large offset is measured and flagged in analyze, check and report, named as what stops a
// normalisation, and taken out by render --remove-dc (and by the render check proposes).
TEST_F(Delivery, DcOffset)
{
    std::vector<float> v = musicLike(48000, 8.0, 0.2);
    for (float& x : v)
        x += 0.3f; // -10.5 dBFS
    const std::string path = write("dc.wav", floatWav(v, 48000));
    EXPECT_NEAR(soxDcOffset(path), 0.3, 0.005);

    const nlohmann::json analysis = nlohmann::json::parse(runTool("analyze '" + path + "' --json").out);
    EXPECT_NEAR(analysis.at("extra").at("dcOffsetDbfs").get<double>(), 20.0 * std::log10(0.3), 0.1);
    EXPECT_TRUE(analysis.at("extra").at("dcOffsetOverLimit").get<bool>());
    EXPECT_NE(runTool("analyze '" + path + "'").out.find("AVISO: desplazamiento DC de -10."), std::string::npos);

    const ToolRun text = runTool("check '" + path + "' --spec spotify");
    EXPECT_NE(text.out.find("desplazamiento DC"), std::string::npos) << text.out;
    const nlohmann::json verdict = fileVerdict(nlohmann::json::parse(runTool("check '" + path + "' --spec spotify --json").out));
    EXPECT_TRUE(verdict.at("dcOffset").at("overLimit").get<bool>());
    const std::string command = verdict.at("render").get<std::string>();
    EXPECT_NE(command.find(" --remove-dc"), std::string::npos) << command;
    ASSERT_EQ(runShell(toolCommand() + command.substr(7) + " --quiet").status, 0) << command;
    const std::string delivered = file("dc-spotify.wav");
    EXPECT_EQ(runTool("check '" + delivered + "' --spec spotify --quiet").status, 0);
    EXPECT_LT(soxDcOffset(delivered), 0.0005);

    // Without --remove-dc the limiter spends itself on the offset, and the render says so.
    const ToolRun held = runToolInEnglish("render '" + path + "' '" + file("held.wav") + "' --set bypass=1 --target -10 --quiet");
    EXPECT_NE(held.err.find("DC offset"), std::string::npos) << held.err;
    const std::string report = file("r.html");
    ASSERT_EQ(runTool("report '" + path + "' -o '" + report + "' --quiet").status, 0);
    EXPECT_NE(contentsOf(report).find("desplazamiento DC de -10.5 dBFS"), std::string::npos);
}

// File names as users have them, with , " ' & < and spaces: CSV quoting, JUnit and HTML escaping
// read back by Python's parsers, and the render command check prints runs as printed.
TEST_F(Delivery, NamesUsersHave)
{
    // Windows names cannot hold " < > (the Windows tool is given the rest).
    const std::string name = testingWindowsTool() ? "mezcla, final de Ana's & Tom v2.wav" : "mezcla, \"final\" de Ana's & <Tom> v2.wav";
    const std::string path = write(name, floatWav(musicLike(44100, 6.0, 0.9), 44100));
    auto shellQuoted = [](const std::string& text) {
        std::string out = "'";
        for (const char c : text)
            out += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return out + "'";
    };
    const std::string quoted = shellQuoted(path);
    const ToolRun run = runTool("check " + quoted + " --spec spotify --csv '" + file("v.csv") + "' --junit '" + file("v.xml") + "'");
    EXPECT_EQ(run.status, 1) << run.err;
    const ToolRun csv = runShell("python3 -c \"import csv,sys; print('|'.join(set(r['file'].split('/')[-1] for r in "
                                 "csv.DictReader(open(sys.argv[1], encoding='utf-8')))))\" '" + file("v.csv") + "'");
    EXPECT_EQ(csv.out, name + "\n") << csv.out;
    const ToolRun xml = runShell("python3 -c \"import xml.etree.ElementTree as E,sys; r=E.parse(sys.argv[1]).getroot(); "
                                 "print('|'.join(set(c.get('classname').split('/')[-1] for c in r.iter('testcase'))))\" '" + file("v.xml") + "'");
    std::string className = name;
    std::replace(className.begin(), className.end(), '.', '_');
    EXPECT_EQ(xml.out, className + "\n") << xml.out;
    const std::string html = file("r.html");
    ASSERT_EQ(runTool("report " + quoted + " -o '" + html + "' --spec spotify --quiet").status, 1);
    const ToolRun page = runShell("python3 -c \"import html.parser,sys\nclass P(html.parser.HTMLParser):\n"
                                  "  t=[]\n  def handle_data(self, d): self.t.append(d)\n"
                                  "p=P(); p.feed(open(sys.argv[1], encoding='utf-8').read()); print(''.join(p.t))\" '" + html + "'");
    EXPECT_NE(page.out.find(name), std::string::npos) << page.out.substr(0, 400);

    const nlohmann::json verdict = fileVerdict(nlohmann::json::parse(runTool("check " + quoted + " --spec spotify --json").out));
    const std::string command = verdict.at("render").get<std::string>();
    const ToolRun rendered = runShell(toolCommand() + command.substr(7) + " --quiet");
    ASSERT_EQ(rendered.status, 0) << command << "\n" << rendered.err;
    EXPECT_TRUE(fs::exists(path.substr(0, path.size() - 4) + "-spotify.wav"));
}

// An album: its loudness is that of its tracks played one after another (ffmpeg measures the
// joined file), it judges each track's loudness, and the render check proposes gives every track
// one gain: the album reaches the target and the tracks keep their levels to one another.
TEST_F(Delivery, AlbumLoudness)
{
    const std::string a = write("a.wav", floatWav(musicLike(48000, 8.0, 0.6), 48000));
    const std::string b = write("b.wav", floatWav(musicLike(48000, 8.0, 0.25), 48000));
    const std::string c = write("c.wav", floatWav(musicLike(48000, 8.0, 0.08), 48000));
    const std::string joined = file("joined.wav");
    ASSERT_EQ(runShell("sox '" + a + "' '" + b + "' '" + c + "' '" + joined + "'").status, 0);
    const std::string tracks = "'" + a + "' '" + b + "' '" + c + "'";

    const ToolRun run = runTool("check " + tracks + " --spec ebu-r128 --album --json");
    EXPECT_EQ(run.status, 1);
    const nlohmann::json document = nlohmann::json::parse(run.out);
    const nlohmann::json& album = document.at("album");
    EXPECT_NEAR(album.at("integratedLufs").get<double>(), ffmpegEbur128(joined).integrated, 0.1);
    EXPECT_FALSE(album.at("pass").get<bool>());
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_FALSE(measureOf(fileVerdict(document, i), "integratedLoudness").at("pass").get<bool>());
        EXPECT_TRUE(fileVerdict(document, i).at("render").is_null()); // the album's render, not the track's
    }
    EXPECT_NE(runTool("check " + tracks + " --spec ebu-r128 --album").out.find("== álbum (3 pistas): NO CUMPLE"), std::string::npos);

    const std::string command = album.at("render").get<std::string>();
    const size_t kelvane = command.find("kelvane render ");
    ASSERT_NE(kelvane, std::string::npos) << command;
    const ToolRun rendered = runShell(command.substr(0, kelvane) + toolCommand() + command.substr(kelvane + 7) + " --quiet");
    ASSERT_EQ(rendered.status, 0) << command << "\n" << rendered.err;
    const std::string out = std::string(dir) + "/ebu-r128";
    const std::string delivered = "'" + out + "/a.wav' '" + out + "/b.wav' '" + out + "/c.wav'";
    EXPECT_EQ(runTool("check " + delivered + " --spec ebu-r128 --album --quiet").status, 0);
    const double before[3] = {ffmpegEbur128(a).integrated, ffmpegEbur128(b).integrated, ffmpegEbur128(c).integrated};
    const double after[3] = {ffmpegEbur128(out + "/a.wav").integrated, ffmpegEbur128(out + "/b.wav").integrated,
                             ffmpegEbur128(out + "/c.wav").integrated};
    for (int i = 1; i < 3; ++i)
        EXPECT_NEAR(after[i] - after[0], before[i] - before[0], 0.05) << i; // the same gain for every track

    // render --album alone: the album at the target, said in its JSON.
    fs::create_directories(dir / "album");
    const nlohmann::json j = nlohmann::json::parse(
        runTool("render " + tracks + " -o '" + file("album") + "' --set bypass=1 --target -16 --album --json").out);
    EXPECT_NEAR(j.at("album").at("lufs").get<double>(), -16.0, 0.1);
    EXPECT_EQ(j.at("files").size(), 3u);
}

// WAV outputs of a target render carry the loudness in their bext (version 2): what the meters say.
TEST_F(Delivery, BextLoudnessFields)
{
    const std::string in = write("mix.wav", floatWav(musicLike(48000, 10.0, 0.5), 48000));
    const std::string out = file("out.wav");
    const ToolRun run = runTool("render '" + in + "' '" + out + "' --target -16 --quiet");
    ASSERT_EQ(run.status, 0) << run.err;
    std::string bext;
    for (const auto& c : riffChunks(out))
        if (c.first == "bext")
            bext = c.second;
    ASSERT_GE(bext.size(), 602u);
    auto field = [&](size_t offset) {
        return static_cast<int16_t>(static_cast<uint8_t>(bext[offset]) | static_cast<uint8_t>(bext[offset + 1]) << 8) / 100.0;
    };
    EXPECT_EQ(field(346) * 100.0, 2.0); // version 2
    // The fields against meters we did not write: ffmpeg's loudness, libebur128's range, true
    // peak and loudest short-term window (EBU Tech 3342 allows 1 LU between meters' ranges).
    const Meter reference = libebur128(out);
    const Windows windows = libebur128Windows(out);
    EXPECT_NEAR(field(414), windows.range, 1.0);
    EXPECT_NEAR(field(416), reference.truePeak, 0.1);
    EXPECT_NEAR(field(420), windows.maxShortTerm, 0.1);
    EXPECT_GE(field(418), field(420)); // a 400 ms window is at least as loud as the loudest 3 s
    EXPECT_NEAR(field(412), -16.0, 0.1);
    const ToolRun info = runShell("mediainfo --Full '" + out + "'");
    char loudness[64];
    std::snprintf(loudness, sizeof(loudness), "%.2f", field(412));
    EXPECT_NE(info.out.find(std::string("LoudnessValue                            : ") + loudness), std::string::npos) << info.out;
    EXPECT_NEAR(field(412), ffmpegEbur128(out).integrated, 0.1);
}

// plot --loudness and report: the graph drawn, the page self-contained, loaded by Chromium.
TEST_F(Delivery, ReportInABrowser)
{
    const std::string a = write("a.wav", floatWav(musicLike(48000, 12.0, 0.9), 48000));
    const std::string b = write("b.wav", floatWav(musicLike(44100, 8.0, 0.1), 44100));
    const std::string html = file("report.html");
    const ToolRun run = runTool("report '" + a + "' '" + b + "' -o '" + html + "' --spec ebu-r128 --reference '" + b + "' --quiet");
    ASSERT_EQ(run.status, 1) << run.err; // written; a file fails the standard
    const std::string page = contentsOf(html);
    EXPECT_EQ(page.find("<script"), std::string::npos);
    EXPECT_EQ(page.find("http:"), std::string::npos);
    EXPECT_EQ(page.find("https:"), std::string::npos);
    EXPECT_NE(page.find("<table class=\"summary\">"), std::string::npos);
    // The charts inline as SVG, each named for a reader: spectrum and loudness, per file.
    EXPECT_EQ(page.find("<img"), std::string::npos);
    size_t charts = 0;
    for (size_t at = page.find("<svg "); at != std::string::npos; at = page.find("<svg ", at + 1))
        ++charts;
    EXPECT_EQ(charts, 4u);
    for (const char* name : {"a.wav", "b.wav"})
        for (const std::string& title : {std::string("espectro de ") + name, std::string("sonoridad en el tiempo de ") + name}) {
            EXPECT_NE(page.find("aria-label=\"" + title + "\""), std::string::npos) << title;
            EXPECT_NE(page.find("<title>" + title + "</title>"), std::string::npos) << title;
        }

    // Chromium, headless: the page's own log has no error, and the screenshot holds the graphs.
    const ToolRun dom = runShell(chromium(file("profile")) + "--enable-logging=stderr --v=0 --dump-dom 'file://" + html + "'");
    ASSERT_EQ(dom.status, 0) << dom.err;
    EXPECT_NE(dom.out.find("Informe KELVANE"), std::string::npos);
    for (const char* problem : {"Uncaught", "Refused to", "Failed to load", "net::ERR"})
        EXPECT_EQ(dom.err.find(problem), std::string::npos) << problem << "\n" << dom.err;
    const std::string shot = file("shot.png");
    ASSERT_EQ(screenshot(file("profile"), html, 1280, 4000, shot).status, 0);
    const Pixels image(shot);
    ASSERT_GT(image.width, 0);
    EXPECT_GT(image.count(near(kAccentColour)), 20000u); // bars and curve
    EXPECT_GT(image.count(green), 5000u);                // the target's band

    if (testingWindowsTool())
        return; // PNG needs cairo: the Windows tool's SVG is the Linux tool's (windows-tool.sh)
    // plot --loudness draws the same graph on its own, as SVG (drawn here by Chromium) and PNG.
    for (const char* name : {"loudness.svg", "loudness.png"})
        ASSERT_EQ(runTool("plot '" + a + "' --loudness --spec ebu-r128 -o '" + file(name) + "'").status, 0) << name;
    const Pixels cairoImage(file("loudness.png"));
    EXPECT_EQ(cairoImage.width, 1720);
    const nlohmann::json svg = svgSummary(file("loudness.svg"));
    ASSERT_TRUE(svg.is_object());
    EXPECT_EQ(svg.at("width"), std::to_string(cairoImage.width));
    EXPECT_EQ(svg.at("title"), "sonoridad en el tiempo de a.wav");
    for (const char* label : {"0 LUFS", "-30 LUFS", "-60 LUFS", "0:00", "0:10", "corto plazo (3 s)"})
        EXPECT_TRUE(hasText(svg, label)) << label;
    ASSERT_EQ(screenshot(file("profile"), file("loudness.svg"), cairoImage.width, cairoImage.height, file("chromium.png")).status, 0);
    const Pixels chromiumImage(file("chromium.png"));
    ASSERT_EQ(chromiumImage.width, cairoImage.width);
    const double curve = static_cast<double>(cairoImage.count(near(kAccentColour)));
    const double band = static_cast<double>(cairoImage.count(green));
    EXPECT_GT(curve, 2000.0);
    EXPECT_GT(band, 5000.0);
    EXPECT_NEAR(static_cast<double>(chromiumImage.count(near(kAccentColour))), curve, 0.05 * curve);
    EXPECT_NEAR(static_cast<double>(chromiumImage.count(green)), band, 0.01 * band);
}

// A long file's loudness curves in an SVG of a few thousand points: at most two per pixel column
// of the image, with a 0.3 s burst in 20 minutes of quiet still reaching its height.
TEST_F(Delivery, LongCurvesKeepTheirPeaks)
{
    const std::string quiet = file("quiet.wav"), burst = file("burst.wav"), mix = file("long.wav");
    ASSERT_EQ(runShell("sox -R -n -r 16000 -c 1 -b 16 '" + quiet + "' synth 600 pinknoise vol 0.05 && "
                       "sox -R -n -r 16000 -c 1 -b 16 '" + burst + "' synth 0.3 sine 1000 vol 0.9 && "
                       "sox '" + quiet + "' '" + burst + "' '" + quiet + "' '" + mix + "'").status, 0);
    const std::string svgPath = file("long.svg");
    const ToolRun run = runTool("plot '" + mix + "' --loudness -o '" + svgPath + "'");
    ASSERT_EQ(run.status, 0) << run.err;
    const nlohmann::json svg = svgSummary(svgPath);
    ASSERT_TRUE(svg.is_object());
    const size_t columns = static_cast<size_t>(std::stoi(svg.at("width").get<std::string>()));
    // The curves, of 12,000 values each (one per 100 ms); not their legend's samples.
    const auto shortTerm = strokedPoints(svg, "#b294ff", 3), momentary = strokedPoints(svg, "#989fb5", 3);
    EXPECT_GT(shortTerm.size(), columns / 2);
    EXPECT_LE(shortTerm.size(), 2 * columns);
    EXPECT_GT(momentary.size(), columns / 2);
    EXPECT_LE(momentary.size(), 2 * columns);
    EXPECT_LT(contentsOf(svgPath).size(), 200000u);

    // The chart's scale read from the chart: its horizontal grid lines, 0 LUFS at the top, one
    // every 10 LU. The curves' highest points stand where the loudest windows' loudness puts them.
    std::vector<double> grid;
    for (const auto& line : svg.at("polylines")) {
        const auto& p = line.at("points");
        if (line.at("stroke") == "#35394b" && p.size() == 2 && p[0][1] == p[1][1])
            grid.push_back(p[0][1].get<double>());
    }
    std::sort(grid.begin(), grid.end());
    ASSERT_EQ(grid.size(), 7u);
    auto lufsAt = [&](double y) { return -10.0 * (y - grid[0]) / ((grid[6] - grid[0]) / 6.0); };
    auto highest = [&](const std::vector<std::vector<double>>& points) {
        double y = 1e9;
        for (const auto& p : points)
            y = std::min(y, p[1]);
        return lufsAt(y);
    };
    const nlohmann::json j = nlohmann::json::parse(runTool("analyze '" + mix + "' --json --quiet").out);
    ASSERT_LT(j.at("snapshot").at("loudnessLufs").get<double>(), -30.0) << "the quiet around the burst";
    EXPECT_NEAR(highest(momentary), j.at("extra").at("maxMomentaryLufs").get<double>(), 0.1);
    EXPECT_NEAR(highest(shortTerm), j.at("extra").at("maxShortTermLufs").get<double>(), 0.1);
}

} // namespace
