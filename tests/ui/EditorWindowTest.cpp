// The editor of the built CLAP and VST3 modules in a real X11 window under Xvfb, driven as a host
// drives it (its timers called every 16 ms, audio running), with real pointer events (xdotool)
// and pixel probes at design coordinates; every case runs in both formats:
// - theme colours at 960 x 700; "AUTO ANALYZE" turning into the highlighted "DETENER ANALISIS"
//   and the spectrum bars rising while audio plays;
// - the context button, "BYPASS / ORIGINAL" and a knob drag, each one host gesture;
// - an editor with nothing new to show drawing nothing (the X server's own count of what is drawn
//   in its window), and drawing again for a host's parameter change and for a click;
// - the page button swapping the knobs; a host-forced size of another aspect ratio still
//   mapping clicks onto the drawn buttons;
// - the reference file browser: a WAV chosen in it turns "CARGAR REF WAV" into "CAMBIAR REF WAV"
//   (through "LEYENDO WAV"), and the reference line appears; a screenshot is kept; with a
//   reference set, the browser opens in that file's folder;
// - a saved state naming a reference file read again by a new instance.
// The editor opening at 960 x 700 times the scale factor (1, 1.5, 2) set by the host before or
// after embedding it, or by the environment, and filling its window. And the VST3 view opened and
// closed again and again, giving back its run-loop timers.
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "format/ChunkText.hpp"
#include "src/Resources.hpp"
#include "src/nanovg/stb_truetype.h"
#include "format/HostTestPaths.hpp"
#include "ui/WindowHost.hpp"
#include "wav/WavBuilder.hpp"

using namespace testhost;
namespace fs = std::filesystem;

namespace {

bool near(Rgb c, int r, int g, int b, int tolerance = 6)
{
    return std::abs(c.r - r) <= tolerance && std::abs(c.g - g) <= tolerance && std::abs(c.b - b) <= tolerance;
}

std::string describe(Rgb c)
{
    return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b);
}

// The editor's gestures: (begin, values..., end) for one parameter.
struct Gesture {
    bool complete = false;
    std::vector<double> values;
};

Gesture gestureFor(const std::vector<EditorEvent>& events, uint32_t id)
{
    Gesture g;
    bool open = false;
    for (const EditorEvent& e : events) {
        if (e.id != id)
            continue;
        if (e.kind == EditorEvent::Begin) {
            open = true;
        } else if (e.kind == EditorEvent::Value && open) {
            g.values.push_back(e.value);
        } else if (e.kind == EditorEvent::End && open) {
            g.complete = true;
            open = false;
        }
    }
    return g;
}

// Ten minutes of 64-bit float noise at about -20 dBFS, 48 kHz: the largest reference a 48 kHz
// session accepts (460 MB), read while the editor runs. Written once per run and linked where a
// test wants it.
const fs::path& largeReference()
{
    static const struct File {
        fs::path path = fs::temp_directory_path() / "kelvane-window-large-reference.wav";
        File() { wavtest::writeFloat64Noise(path.string(), 48000, 600, 0.35, 9); }
        ~File() { fs::remove(path); }
    } file;
    return file.path;
}

void writeReference(const fs::path& path)
{
    ASSERT_TRUE(fs::exists(largeReference()));
    fs::remove(path);
    fs::create_hard_link(largeReference(), path);
}

// A short reference (10 s of a 220 Hz tone, 16-bit), for tests that only need a file to choose.
void writeShortReference(const fs::path& path)
{
    wavtest::Format f;
    f.rate = 48000;
    std::vector<int16_t> values(48000 * 10 * 2);
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<int16_t>(6000.0 * std::sin(6.2831853 * 220.0 * static_cast<double>(i / 2) / 48000.0));
    ASSERT_TRUE(wavtest::writeFile(path.string(), wavtest::riff({wavtest::fmtChunk(f), wavtest::chunk("data", wavtest::pcm16(values))})));
}

// The reference button's label as it looks now: its pixels, and the width of its text.
struct ButtonLook {
    std::vector<Rgb> pixels;
    int width;
};

ButtonLook referenceButtonLook(const WindowHost& host)
{
    ButtonLook look;
    for (float y = 160; y < 188; y += 1.0f)
        for (float x = 955; x < 1150; x += 1.0f)
            look.pixels.push_back(host.at(x, y));
    const auto extent = host.textExtent(950, 158, 205, 32);
    look.width = extent.second - extent.first;
    return look;
}

int differingPixels(const ButtonLook& a, const ButtonLook& b)
{
    int n = 0;
    for (size_t i = 0; i < a.pixels.size() && i < b.pixels.size(); ++i)
        n += std::abs(a.pixels[i].r - b.pixels[i].r) + std::abs(a.pixels[i].g - b.pixels[i].g) > 60 ? 1 : 0;
    return n;
}

// Watches the reference button until it reads "CAMBIAR REF WAV": another label than the idle
// "CARGAR REF WAV" (other letters), and not "LEYENDO WAV" (clearly narrower). Reading even the
// largest reference takes only a few tenths of a second now, so "LEYENDO WAV" may come and go
// between two looks; whether it was seen is reported, not required.
bool watchUntilReady(WindowHost& host, const ButtonLook& idle)
{
    bool sawLoading = false;
    for (int i = 0; i < 600; ++i) {
        host.pump(16);
        host.capture();
        const ButtonLook now = referenceButtonLook(host);
        if (now.width <= idle.width - 6) {
            sawLoading = true;
        } else if (differingPixels(now, idle) > 20) {
            std::printf("reference ready%s\n", sawLoading ? " (LEYENDO WAV seen on the way)" : "");
            return true;
        }
    }
    ADD_FAILURE() << (sawLoading ? "never became ready" : "the reference button never changed");
    return false;
}

std::string artifactPath(const std::string& name)
{
    const char* artifacts = std::getenv("KELVANE_ARTIFACT_DIR");
    return std::string(artifacts != nullptr ? artifacts : ".") + "/" + name;
}

const std::string& modulePath(EditorFormat format)
{
    return format == EditorFormat::Clap ? gClapModulePath : gVst3ModulePath;
}

class EditorWindow : public testing::TestWithParam<EditorFormat> {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(modulePath(GetParam()).empty());
        host.reset(new WindowHost(GetParam(), modulePath(GetParam())));
        ASSERT_TRUE(host->ready()) << host->error();
    }
    void TearDown() override { host.reset(); }
    std::unique_ptr<WindowHost> host;
};

// A theme colour expected at a design point of the last capture.
struct ColourProbe {
    const char* what;
    float x, y;
    int r, g, b;
};

void expectColours(const WindowHost& host, std::initializer_list<ColourProbe> probes)
{
    for (const ColourProbe& p : probes) {
        const Rgb c = host.at(p.x, p.y);
        EXPECT_TRUE(near(c, p.r, p.g, p.b)) << p.what << ": " << describe(c);
    }
}

TEST_P(EditorWindow, ThemeColoursAtTheDefaultSize)
{
    host->capture();
    EXPECT_EQ(host->width(), 960);
    expectColours(*host, {
        {"background", 10, 10, 15, 17, 25},
        {"background between panels", 600, 296, 15, 17, 25},
        {"spectrum panel", 600, 200, 25, 29, 41},
        {"health panel", 400, 520, 25, 29, 41},
        {"action panel", 1160, 540, 25, 29, 41},
        {"context button, highlighted", 40, 112, 70, 52, 104},
        {"analysis button, not highlighted", 295, 112, 25, 29, 41},
        {"bypass button shows processing, highlighted", 830, 489, 70, 52, 104},
        {"knob track, top (graves at 0)", 455, 630 - 28, 53, 57, 75},
        {"value arc, top (intensidad at 65)", 165, 630 - 28, 178, 148, 255},
    });
}

// The framework clears the window to black before every frame, and nothing on the page is
// darker than its background: a dark pixel is one the page left unpainted.
int unpaintedPoints(const WindowHost& host)
{
    int dark = 0;
    for (float x = 0.5f; x < 1200; x += 2.5f)
        for (float y = 0.5f; y < 875; y += 2.5f) {
            const Rgb c = host.at(x, y);
            dark += (c.r + c.g + c.b < 30) ? 1 : 0;
        }
    return dark;
}

TEST_P(EditorWindow, EveryPixelIsPainted)
{
    host->capture();
    EXPECT_EQ(unpaintedPoints(*host), 0);
    host->resize(1120, 600); // another aspect ratio
    host->capture();
    EXPECT_EQ(unpaintedPoints(*host), 0);
}

TEST_P(EditorWindow, AnalysisStartsAndBarsRise)
{
    host->click(390, 124); // "AUTO ANALYZE"
    host->pump(200);
    host->capture();
    EXPECT_TRUE(near(host->at(295, 112), 70, 52, 104)) << "DETENER ANALISIS highlighted: " << describe(host->at(295, 112));
    host->pump(1500);
    host->capture();
    int risen = 0;
    for (int band : {8, 12, 16, 20, 24}) {
        const Rgb c = host->at(45 + 34.8f * band + 12.5f, 270);
        risen += near(c, 178, 148, 255, 10) ? 1 : 0;
    }
    EXPECT_GE(risen, 4);
}

TEST_P(EditorWindow, ClicksAndDragsAreHostGestures)
{
    host->takeEvents();
    host->click(150, 124); // context
    host->pump(100);
    Gesture g = gestureFor(host->takeEvents(), 0);
    EXPECT_TRUE(g.complete);
    EXPECT_EQ(g.values, std::vector<double>{1.0});
    EXPECT_EQ(host->value(0), 1.0);

    host->click(990, 500); // "PROCESAMIENTO ACTIVO" -> bypass
    host->pump(100);
    g = gestureFor(host->takeEvents(), 17);
    EXPECT_TRUE(g.complete);
    EXPECT_EQ(g.values, std::vector<double>{1.0});
    host->capture();
    EXPECT_TRUE(near(host->at(830, 489), 25, 29, 41)) << "BYPASS / ORIGINAL not highlighted";

    host->drag(1035, 732, 732 - 90); // width up by 90 design units
    host->pump(100);
    g = gestureFor(host->takeEvents(), 9);
    EXPECT_TRUE(g.complete);
    ASSERT_FALSE(g.values.empty());
    EXPECT_EQ(g.values.back(), 150.0);
    EXPECT_EQ(host->value(9), 150.0);
}

// With the transport stopped (silent blocks) and no analysis, nothing on the page changes: the X
// server sees no drawing in the editor's window for two seconds of timer ticks, pointer movements
// over it included. A parameter automated by the host and a click are drawn at once.
TEST_P(EditorWindow, DrawsOnlyWhatChanged)
{
    ASSERT_GE(host->drawnTicks(), 0) << "the X server cannot report drawing";
    ASSERT_GT(host->drawnTicks(), 0) << "the opening frames were not seen";
    host->setAudioLevel(0.0f);
    host->pump(500); // the meters fall to their floor
    int before = host->drawnTicks();
    host->pump(1000);
    for (float x = 300; x <= 1100; x += 100) // over knobs, buttons and the panels
        host->movePointer(x, 150 + 0.6f * x);
    host->pump(1000);
    EXPECT_EQ(host->drawnTicks() - before, 0) << "ticks with drawing while nothing changed";

    before = host->drawnTicks();
    host->automate(17, 1.0); // bypass
    host->pump(200);
    EXPECT_GE(host->drawnTicks() - before, 1);
    host->capture();
    EXPECT_TRUE(near(host->at(830, 489), 25, 29, 41)) << "BYPASS / ORIGINAL not highlighted";

    before = host->drawnTicks();
    host->click(145, 816); // the page button
    EXPECT_GE(host->drawnTicks() - before, 1);

    before = host->drawnTicks();
    host->pump(1000);
    EXPECT_EQ(host->drawnTicks() - before, 0) << "ticks with drawing after the click";
}

TEST_P(EditorWindow, PageButtonSwapsTheKnobs)
{
    // Slot 0 shows intensity (65 %) on the main page and res_hz (about 5 %) on the advanced one:
    // a point on the value arc at 50 % of its sweep is accent-coloured only on the main page.
    const float angle = 2.356f + 0.5f * 4.713f;
    const float x = 165 + 28 * std::cos(angle), y = 630 + 28 * std::sin(angle);
    host->capture();
    EXPECT_TRUE(near(host->at(x, y), 178, 148, 255, 30)) << describe(host->at(x, y));
    host->click(145, 816);
    host->capture();
    EXPECT_TRUE(near(host->at(x, y), 53, 57, 75, 30)) << describe(host->at(x, y));
    host->click(145, 816);
    host->capture();
    EXPECT_TRUE(near(host->at(x, y), 178, 148, 255, 30));
}

TEST_P(EditorWindow, StretchedWindowStillMapsClicks)
{
    host->resize(1120, 600); // another aspect ratio than 1200 : 875
    host->capture();
    EXPECT_TRUE(near(host->at(40, 112), 70, 52, 104)) << describe(host->at(40, 112));
    host->takeEvents();
    host->click(990, 500); // bypass, where it is drawn now
    host->pump(100);
    EXPECT_TRUE(gestureFor(host->takeEvents(), 17).complete);
    host->capture();
    EXPECT_TRUE(near(host->at(830, 489), 25, 29, 41)) << describe(host->at(830, 489));
}

// How much lighter than the panel a pixel is: the ink of light text on it.
int inkOf(Rgb c)
{
    return std::max(0, (c.r + c.g + c.b) - (25 + 29 + 41));
}

// The ink of a design-unit rectangle, in units of one fully inked design unit squared, so that
// the same letter weighs the same at every window size.
double inkIn(const WindowHost& host, float x, float y, float w, float h)
{
    const double sx = host.width() / 1200.0, sy = host.height() / 875.0;
    const int x0 = static_cast<int>(x * sx), x1 = static_cast<int>((x + w) * sx);
    const int y0 = static_cast<int>(y * sy), y1 = static_cast<int>((y + h) * sy);
    double ink = 0.0;
    for (int py = y0; py < y1; ++py)
        for (int px = x0; px < x1; ++px)
            ink += inkOf(host.pixel(px, py));
    return ink / (sx * sy * (235 + 236 + 244 - 95));
}

// The advance of `text` at font size `size` from DejaVu Sans' own metrics (advances and kerning,
// unrounded), in the same units as the size: where the page's letters belong.
double fontAdvance(const std::string& text, double size)
{
    static stbtt_fontinfo font;
    static const bool loaded =
        stbtt_InitFont(&font, reinterpret_cast<const unsigned char*>(dpf_resources::dejavusans_ttf), 0) != 0;
    if (!loaded)
        return 0.0;
    int ascent = 0, descent = 0, gap = 0;
    stbtt_GetFontVMetrics(&font, &ascent, &descent, &gap);
    const double scale = size / (ascent - descent);
    double pen = 0.0;
    int previous = -1;
    for (char c : text) {
        const int glyph = stbtt_FindGlyphIndex(&font, static_cast<unsigned char>(c));
        int advance = 0, lsb = 0;
        stbtt_GetGlyphHMetrics(&font, glyph, &advance, &lsb);
        if (previous >= 0)
            pen += stbtt_GetGlyphKernAdvance(&font, previous, glyph) * scale;
        pen += advance * scale;
        previous = glyph;
    }
    return pen;
}

// The x centres, in pixels, of the vertical bars of the statistics line: the only characters of
// that line reaching below its baseline (the lowest row most letters ink). Each is the
// ink-weighted centre of its columns.
std::vector<double> statisticsBars(const WindowHost& host)
{
    const double sx = host.width() / 1200.0, sy = host.height() / 875.0;
    const int left = static_cast<int>(45 * sx), right = static_cast<int>(760 * sx);
    int baseline = -1;
    for (int y = static_cast<int>(341 * sy); y <= static_cast<int>(355 * sy); ++y) {
        int inked = 0;
        for (int x = left; x < right; ++x)
            inked += inkOf(host.pixel(x, y)) > 40 ? 1 : 0;
        if (inked >= 40)
            baseline = y;
    }
    std::vector<double> bars;
    double weight = 0.0, moment = 0.0;
    for (int x = left; x < right; ++x) {
        int ink = 0;
        for (int y = baseline + 1; y <= baseline + 3; ++y)
            ink += inkOf(host.pixel(x, y));
        if (ink > 40) {
            weight += ink;
            moment += ink * (x + 0.5);
        } else if (weight > 0.0) {
            bars.push_back(moment / weight);
            weight = moment = 0.0;
        }
    }
    return bars;
}

// Letters sit where the font puts them at every window size: the distances between the bars of
// the statistics line match the font's own advances within half a pixel. (The framework's font
// stash rounds every advance and kerning to whole pixels, which put bars up to a few pixels off.)
TEST_P(EditorWindow, LettersAreEvenlySpaced)
{
    // The line before any analysis: "0.0 s | RMS -90.0 dBFS | LUFS-I -90.0 | Pico muestra -90.0 dBFS | Corr 1.00".
    const std::vector<std::string> between = {"| RMS -90.0 dBFS |", "| LUFS-I -90.0 |", "| Pico muestra -90.0 dBFS |"};
    for (const PixelSize size : {PixelSize{960, 700}, PixelSize{800, 583}, PixelSize{1200, 875}}) {
        host->resize(size.width, size.height);
        host->capture();
        const std::vector<double> bars = statisticsBars(*host);
        ASSERT_EQ(bars.size(), 4u) << size.width << " x " << size.height << [&] { std::string s; for (double b : bars) s += " " + std::to_string(b); return s; }();
        const double sx = size.width / 1200.0;
        for (size_t i = 0; i < between.size(); ++i) {
            // From one bar to the next: everything from the first bar up to the second.
            const std::string& span = between[i];
            const double expected = (fontAdvance(span, 10.0) - fontAdvance(span.substr(span.size() - 1), 10.0)) * sx;
            const double measured = bars[i + 1] - bars[i];
            std::printf("%d x %d, bars %zu-%zu: %.2f px, font %.2f px\n", size.width, size.height, i, i + 1, measured, expected);
            EXPECT_NEAR(measured, expected, 0.5) << size.width << " x " << size.height << ", bars " << i << " and " << i + 1;
        }
    }
}

// The page after an analysis and SUGGEST FIXES: every finding message shows its whole first
// letter at the default and the minimum size, weighing what it weighs at 1200 x 875 (where the
// clip never touched it); screenshots are kept.
TEST_P(EditorWindow, FirstLetterOfEveryFindingShows)
{
    host->click(390, 124); // AUTO ANALYZE: 12 s of audio, played four times faster
    host->pump(3600);
    host->click(605, 124); // SUGGEST FIXES
    host->pump(200);
    const char* format = GetParam() == EditorFormat::Clap ? "clap" : "vst3";
    std::vector<double> reference;
    for (const PixelSize size : {PixelSize{1200, 875}, PixelSize{960, 700}, PixelSize{800, 583}}) {
        host->resize(size.width, size.height);
        host->capture();
        const std::string shot = artifactPath("editor-findings-" + std::to_string(size.width) + "-" + format + ".png");
        EXPECT_TRUE(host->savePng(shot)) << shot;
        std::printf("[ artifact ] %s\n", shot.c_str());
        for (int row = 0; row < 8; ++row) {
            const float b = 373.0f + 25.0f * static_cast<float>(row);
            // From just left of the clip to about one letter into the message.
            const double ink = inkIn(*host, 181, b - 7, 10, 14);
            if (size.width == 1200) {
                reference.push_back(ink);
                continue;
            }
            if (reference[row] < 1.0)
                continue; // no finding in this row
            std::printf("row %d at %d x %d: first letter %.2f of %.2f\n", row, size.width, size.height, ink, reference[row]);
            EXPECT_GT(ink, 0.8 * reference[row]) << "row " << row << " at " << size.width << " x " << size.height;
        }
    }
    ASSERT_GE(reference[0], 1.0) << "no finding to look at";
}

TEST_P(EditorWindow, ReferenceFromTheFileBrowser)
{
    // The browser opens in the working folder, holding one long WAV so that loading takes a moment.
    const fs::path dir = fs::temp_directory_path() / "kelvane-window-reference";
    fs::create_directories(dir);
    writeReference(dir / "referencia.wav");
    const fs::path previous = fs::current_path();
    fs::current_path(dir);

    // A live analysis with evidence first, so that the reference line can be drawn.
    host->click(390, 124);
    host->pump(3500);

    host->capture();
    const ButtonLook idle = referenceButtonLook(*host); // "CARGAR REF WAV"
    host->click(1050, 174);
    host->pump(300);
    const int found = std::system("xdotool search --sync --limit 1 --name 'Referencia WAV PCM / float' windowfocus --sync >/dev/null 2>&1");
    ASSERT_EQ(found, 0) << "the file browser did not open";
    host->pressKeys("r Return"); // select "referencia.wav" and open it
    const bool ready = watchUntilReady(*host, idle);
    fs::current_path(previous);
    EXPECT_TRUE(ready);
    host->pump(300);
    host->capture();
    // The reference line: light pixels between the bars, below the panel's title.
    int linePixels = 0;
    for (float x = 50; x < 1140; x += 1.25f)
        for (float y = 195; y < 272; y += 1.25f) {
            const Rgb c = host->at(x, y);
            linePixels += (c.r > 150 && c.g > 150 && c.b > 150 && std::abs(c.r - c.g) < 40) ? 1 : 0;
        }
    EXPECT_GT(linePixels, 200) << "no reference line drawn";
    const std::string shot = artifactPath(std::string("editor-with-reference-") + (GetParam() == EditorFormat::Clap ? "clap" : "vst3") + ".png");
    EXPECT_TRUE(host->savePng(shot)) << shot;
    std::printf("[ artifact ] %s\n", shot.c_str());
    fs::remove_all(dir);
}

// With a reference set, the browser opens in that file's folder rather than the working folder.
TEST_P(EditorWindow, BrowserStartsInTheReferenceFolder)
{
    const fs::path root = fs::temp_directory_path() / "kelvane-window-browser";
    const fs::path mixes = root / "mezclas", work = root / "trabajo";
    fs::remove_all(root);
    fs::create_directories(mixes);
    fs::create_directories(work);
    writeShortReference(mixes / "a-primera.wav");
    writeShortReference(mixes / "referencia.wav");
    writeShortReference(work / "ruido.wav");
    struct WorkingFolder {
        fs::path previous = fs::current_path();
        explicit WorkingFolder(const fs::path& to) { fs::current_path(to); }
        ~WorkingFolder() { fs::current_path(previous); }
    } inWork(work);

    ASSERT_TRUE(host->loadState(makeChunk({"__dpf_state_begin__", "reference", (mixes / "a-primera.wav").string(), "__dpf_state_end__"})));
    host->pump(500);
    host->click(1050, 174);
    host->pump(300);
    const int found = std::system("xdotool search --sync --limit 1 --name 'Referencia WAV PCM / float' windowfocus --sync >/dev/null 2>&1");
    ASSERT_EQ(found, 0) << "the file browser did not open";
    host->pressKeys("r Return"); // the first file starting with r: "referencia.wav" there, "ruido.wav" here
    host->pump(500);
    std::string chunk;
    ASSERT_TRUE(host->saveState(chunk));
    EXPECT_NE(chunk.find((mixes / "referencia.wav").string()), std::string::npos) << chunk;
    EXPECT_EQ(chunk.find("ruido.wav"), std::string::npos) << chunk;
    fs::remove_all(root);
}

} // namespace

namespace {

TEST_P(EditorWindow, ReferenceTravelsWithTheSavedState)
{
    const fs::path path = fs::temp_directory_path() / "kelvane-window-state-reference.wav";
    writeReference(path);
    std::string chunk;
    {
        WindowHost first(GetParam(), modulePath(GetParam()));
        ASSERT_TRUE(first.ready()) << first.error();
        ASSERT_TRUE(first.loadState(makeChunk({"__dpf_state_begin__", "reference", path.string(), "__dpf_state_end__"})));
        ASSERT_TRUE(first.saveState(chunk));
    }
    host->pump(300); // repainted where the other window was
    host->capture();
    const ButtonLook idle = referenceButtonLook(*host);
    ASSERT_TRUE(host->loadState(chunk)); // a project reopened: the new instance reads the file again
    EXPECT_TRUE(watchUntilReady(*host, idle));
    fs::remove(path);
}

INSTANTIATE_TEST_SUITE_P(Formats, EditorWindow, testing::Values(EditorFormat::Clap, EditorFormat::Vst3),
                         [](const testing::TestParamInfo<EditorFormat>& info) {
                             return info.param == EditorFormat::Clap ? "Clap" : "Vst3";
                         });

// ---------------------------------------------------------------------------------------------
// Scale factors

struct ScaleCase {
    EditorFormat format;
    double scale;
    enum Source { BeforeEmbedding, AfterEmbedding, Environment } source;
};

void PrintTo(const ScaleCase& c, std::ostream* out)
{
    static const char* sources[] = {"set before embedding", "set after embedding", "from DPF_SCALE_FACTOR"};
    *out << (c.format == EditorFormat::Clap ? "CLAP" : "VST3") << " at " << c.scale << ", " << sources[c.source];
}

PixelSize times(int width, int height, double scale)
{
    return {static_cast<int>(width * scale), static_cast<int>(height * scale)};
}

class EditorScale : public testing::TestWithParam<ScaleCase> {};

// The editor opens at 960 x 700 times the scale factor, whether the host sets it before embedding
// the editor, after it, or the environment gives it; the size the host reads before the window
// exists is already that one, the minimum is 800 x 583 times the factor, and the page fills the
// whole window.
TEST_P(EditorScale, OpensAtTheScaledSizeAndFillsIt)
{
    const ScaleCase c = GetParam();
    EditorOpening opening;
    if (c.source == ScaleCase::Environment)
        setenv("DPF_SCALE_FACTOR", std::to_string(c.scale).c_str(), 1);
    else
        opening = {c.scale, c.source == ScaleCase::AfterEmbedding};
    WindowHost host(c.format, modulePath(c.format), opening);
    unsetenv("DPF_SCALE_FACTOR");
    ASSERT_TRUE(host.ready()) << host.error();

    const PixelSize expected = times(960, 700, c.scale);
    const PixelSize unscaled{960, 700};
    EXPECT_EQ(host.sizeBeforeWindow(), c.source == ScaleCase::AfterEmbedding ? unscaled : expected);
    EXPECT_EQ(host.editorWindowSize(), expected);
    EXPECT_EQ(host.reportedSize(), expected);
    EXPECT_EQ(host.minimumSize(), times(800, 583, c.scale));
    EXPECT_EQ((PixelSize{host.width(), host.height()}), expected);

    host.capture();
    EXPECT_EQ(unpaintedPoints(host), 0);
    expectColours(host, {
        {"background, bottom right", 1195, 872, 15, 17, 25},
        {"action panel, right edge", 1160, 540, 25, 29, 41},
        {"listen button, right end", 1165, 805, 25, 29, 41},
        {"context button, highlighted", 40, 112, 70, 52, 104},
    });
    if (c.scale == 2.0 && c.source == ScaleCase::BeforeEmbedding) {
        const std::string shot = artifactPath(std::string("editor-scale-2-") + (c.format == EditorFormat::Clap ? "clap" : "vst3") + ".png");
        EXPECT_TRUE(host.savePng(shot)) << shot;
        std::printf("[ artifact ] %s\n", shot.c_str());
    }
}

std::vector<ScaleCase> scaleCases()
{
    std::vector<ScaleCase> cases;
    for (EditorFormat format : {EditorFormat::Clap, EditorFormat::Vst3}) {
        for (double scale : {1.0, 1.5, 2.0})
            for (ScaleCase::Source source : {ScaleCase::BeforeEmbedding, ScaleCase::AfterEmbedding})
                cases.push_back({format, scale, source});
        cases.push_back({format, 2.0, ScaleCase::Environment});
    }
    return cases;
}

std::string scaleCaseName(const testing::TestParamInfo<ScaleCase>& info)
{
    const ScaleCase& c = info.param;
    static const char* sources[] = {"Before", "After", "Environment"};
    return std::string(c.format == EditorFormat::Clap ? "Clap" : "Vst3") + "_" +
           std::to_string(static_cast<int>(c.scale * 10)) + "_" + sources[c.source];
}

INSTANTIATE_TEST_SUITE_P(Factors, EditorScale, testing::ValuesIn(scaleCases()), scaleCaseName);

// Hosts open and close the editor many times in one session: each view must attach to the X11
// parent, register its timer with the host's run loop, and give it back when removed.
TEST(Vst3View, OpensAndClosesAgainAndAgain)
{
    ASSERT_FALSE(gVst3ModulePath.empty());
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    const Window parent = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 960, 700, 0, 0, 0);
    XMapWindow(display, parent);
    XSync(display, False);
    {
        Vst3Module module(gVst3ModulePath);
        Vst3Plugin plugin(module);
        ASSERT_TRUE(plugin.created()) << plugin.error();
        for (int round = 0; round < 3; ++round) {
            Vst3Editor editor(plugin);
            ASSERT_TRUE(editor.created()) << "round " << round;
            EXPECT_TRUE(editor.supports(V3_VIEW_PLATFORM_TYPE_X11));
            EXPECT_FALSE(editor.supports(V3_VIEW_PLATFORM_TYPE_HWND));
            int32_t width = 0, height = 0;
            ASSERT_TRUE(editor.size(width, height));
            EXPECT_EQ(width, 960);
            EXPECT_EQ(height, 700);
            ASSERT_TRUE(editor.attach(reinterpret_cast<void*>(static_cast<uintptr_t>(parent)), V3_VIEW_PLATFORM_TYPE_X11));
            EXPECT_EQ(editor.timerCount(), 1u);
            for (int i = 0; i < 20; ++i) {
                editor.runTimers();
                XSync(display, False);
                std::this_thread::sleep_for(std::chrono::milliseconds(16));
            }
            editor.remove();
            EXPECT_EQ(editor.timerCount(), 0u) << "round " << round;
        }
    }
    XDestroyWindow(display, parent);
    XCloseDisplay(display);
}

} // namespace
