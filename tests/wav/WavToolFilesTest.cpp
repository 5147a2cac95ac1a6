// The reader on files written by standard tools, generated here with ffmpeg and sox:
// - every accepted encoding (PCM 16/24/32, float 32/64), mono and stereo, plain and extensible
//   headers, 16 to 96 kHz, with LIST and fact chunks: rate, channels, length and sample values
//   match what the tool was asked to write;
// - rejected files: 8-bit, three channels, 12 kHz, 192 kHz, an MP3 under a .wav name, and files
//   cut short.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "wav/WavReader.hpp"

using namespace kelvane;
namespace fs = std::filesystem;
namespace msg = kelvane::wav_messages;

namespace {

constexpr double kTwoPi = 6.283185307179586;

class ToolFiles : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // CTest runs each test in a process of its own, in parallel: one folder per process.
        dir = fs::temp_directory_path() / ("kelvane-toolwav-" + std::to_string(getpid()));
        fs::create_directories(dir);
    }
    static void TearDownTestSuite() { fs::remove_all(dir); }

    static std::string file(const std::string& name) { return (dir / name).string(); }

    // Runs a shell command; the test fails when the tool is missing or fails.
    static void run(const std::string& command)
    {
        const int status = std::system((command + " >/dev/null 2>&1").c_str());
        ASSERT_EQ(status, 0) << command;
    }

    // ffmpeg's expression source: exact sines, quantised by the encoder without dither.
    static void ffmpeg(const std::string& name, const std::string& expressions, int rate, double seconds,
                       const std::string& codec, const std::string& extra = "")
    {
        run("ffmpeg -nostdin -v error -y -f lavfi -i \"aevalsrc=" + expressions + ":s=" + std::to_string(rate) +
            ":d=" + std::to_string(seconds) + "\" -c:a " + codec + " " + extra + " \"" + file(name) + "\"");
    }

    // A recording interrupted after `bytes` bytes.
    static void truncateCopy(const std::string& from, const std::string& to, size_t bytes)
    {
        std::ifstream in(file(from), std::ios::binary);
        std::vector<char> data(bytes);
        in.read(data.data(), static_cast<std::streamsize>(bytes));
        ASSERT_EQ(static_cast<size_t>(in.gcount()), bytes);
        std::ofstream(file(to), std::ios::binary).write(data.data(), static_cast<std::streamsize>(bytes));
    }

    static fs::path dir;
};

fs::path ToolFiles::dir;

const char* kStereo = "0.5*sin(2*PI*440*t)|0.25*sin(2*PI*660*t)";
const char* kMono = "0.5*sin(2*PI*440*t)";

struct Accepted {
    const char* name;
    const char* tool; // "ffmpeg" or a full sox command line with {} for the file
    const char* codec;
    int rate;
    uint32_t channels;
    double tolerance;
    const char* extra;
};

// The chunk identifiers of a file, in order, to show which chunks a tool wrote.
std::vector<std::string> chunkIds(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<char> d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> ids;
    size_t p = 12;
    while (p + 8 <= d.size()) {
        const uint32_t size = static_cast<uint8_t>(d[p + 4]) | (static_cast<uint8_t>(d[p + 5]) << 8) |
                              (static_cast<uint8_t>(d[p + 6]) << 16) | (static_cast<uint32_t>(static_cast<uint8_t>(d[p + 7])) << 24);
        ids.emplace_back(d.data() + p, 4);
        p += 8 + size + (size % 2);
    }
    return ids;
}

bool hasChunk(const std::string& path, const char* id)
{
    for (const std::string& c : chunkIds(path))
        if (c == id)
            return true;
    return false;
}

void expectSines(const WavAudio& a, int rate, uint32_t channels, double seconds, double tolerance, const char* what)
{
    EXPECT_EQ(a.sampleRate, static_cast<uint32_t>(rate)) << what;
    EXPECT_EQ(a.channels, channels) << what;
    ASSERT_EQ(a.samples.size(), static_cast<size_t>(std::llround(seconds * rate)) * 2) << what;
    double worst = 0.0;
    for (size_t n = 0; n < a.samples.size() / 2; ++n) {
        const double t = static_cast<double>(n) / rate;
        const double left = 0.5 * std::sin(kTwoPi * 440.0 * t);
        const double right = channels == 2 ? 0.25 * std::sin(kTwoPi * 660.0 * t) : left;
        worst = std::max(worst, std::fabs(a.samples[2 * n] - left));
        worst = std::max(worst, std::fabs(a.samples[2 * n + 1] - right));
    }
    EXPECT_LE(worst, tolerance) << what;
}

TEST_F(ToolFiles, FfmpegEncodingsRatesAndChunks)
{
    const Accepted cases[] = {
        {"s16.wav", "ffmpeg", "pcm_s16le", 48000, 2, 1.01 / 32768, ""},
        {"s24.wav", "ffmpeg", "pcm_s24le", 44100, 2, 1.01 / 8388608, ""},
        {"s32.wav", "ffmpeg", "pcm_s32le", 96000, 2, 1e-7, ""},
        {"f32.wav", "ffmpeg", "pcm_f32le", 22050, 2, 1e-7, ""},
        {"f64.wav", "ffmpeg", "pcm_f64le", 16000, 2, 1e-7, ""},
        {"mono16.wav", "ffmpeg", "pcm_s16le", 16000, 1, 1.01 / 32768, ""},
        {"mono_f32.wav", "ffmpeg", "pcm_f32le", 48000, 1, 1e-7, ""},
        {"with_list.wav", "ffmpeg", "pcm_s24le", 48000, 2, 1.01 / 8388608, "-metadata title=Mezcla -metadata artist=Odd"},
        {"fact_float.wav", "ffmpeg", "pcm_f32le", 44100, 2, 1e-7, "-write_bext 1 -metadata title=Ref"},
    };
    for (const Accepted& c : cases) {
        ffmpeg(c.name, c.channels == 2 ? kStereo : kMono, c.rate, 1.5, c.codec, c.extra);
        try {
            expectSines(readWav(file(c.name)), c.rate, c.channels, 1.5, c.tolerance, c.name);
        } catch (const WavError& e) {
            ADD_FAILURE() << c.name << ": " << e.what();
        }
    }
    // The files really carry the chunks the reader must walk past.
    EXPECT_TRUE(hasChunk(file("with_list.wav"), "LIST"));
    EXPECT_TRUE(hasChunk(file("fact_float.wav"), "fact"));
    EXPECT_TRUE(hasChunk(file("fact_float.wav"), "bext"));
}

TEST_F(ToolFiles, SoxPlainAndExtensibleHeaders)
{
    struct Case {
        const char* name;
        const char* options; // output options
        int rate;
        uint32_t channels;
        bool extensibleExpected;
    };
    const Case cases[] = {
        {"sox16.wav", "-b 16 -e signed-integer", 48000, 2, false},
        {"sox24_ext.wav", "-b 24 -e signed-integer", 44100, 2, true},
        {"sox24_plain.wav", "-t wavpcm -b 24 -e signed-integer", 44100, 2, false},
        {"sox32_ext.wav", "-b 32 -e signed-integer", 96000, 1, true},
        {"sox_f32.wav", "-b 32 -e floating-point", 48000, 2, false}, // sox writes float with tag 3
        {"sox_f64.wav", "-b 64 -e floating-point", 32000, 2, false},
    };
    for (const Case& c : cases) {
        // Sox makes its own sines (1.5 s): we check the envelope rather than every value.
        run(std::string("sox -D -n -r ") + std::to_string(c.rate) + " -c " + std::to_string(c.channels) + " " + c.options +
            " \"" + file(c.name) + "\" synth 1.5 sine 440 gain -6.0206");
        std::ifstream in(file(c.name), std::ios::binary);
        std::vector<char> header(40);
        in.read(header.data(), 40);
        const uint16_t tag = static_cast<uint8_t>(header[20]) | (static_cast<uint8_t>(header[21]) << 8);
        EXPECT_EQ(tag == 0xFFFE, c.extensibleExpected) << c.name;
        try {
            const WavAudio a = readWav(file(c.name));
            EXPECT_EQ(a.sampleRate, static_cast<uint32_t>(c.rate)) << c.name;
            EXPECT_EQ(a.channels, c.channels) << c.name;
            EXPECT_EQ(a.samples.size(), static_cast<size_t>(c.rate * 3 / 2) * 2) << c.name;
            float peak = 0.0f;
            for (float v : a.samples)
                peak = std::max(peak, std::fabs(v));
            EXPECT_NEAR(peak, 0.5f, 0.001f) << c.name;
        } catch (const WavError& e) {
            ADD_FAILURE() << c.name << ": " << e.what();
        }
    }
}

TEST_F(ToolFiles, RejectedFiles)
{
    ffmpeg("u8.wav", kStereo, 48000, 1.0, "pcm_u8");
    ffmpeg("three.wav", "0.1*sin(2*PI*440*t)|0.1*sin(2*PI*440*t)|0.1*sin(2*PI*440*t)", 48000, 1.0, "pcm_s16le");
    ffmpeg("12k.wav", kStereo, 12000, 1.0, "pcm_s16le");
    ffmpeg("192k.wav", kStereo, 192000, 1.0, "pcm_s24le");
    ffmpeg("song.wav", kStereo, 44100, 2.0, "libmp3lame", "-f mp3");
    ffmpeg("full.wav", kStereo, 48000, 1.0, "pcm_s24le");
    truncateCopy("full.wav", "cut.wav", 20000);
    truncateCopy("full.wav", "cut43.wav", 43);
    struct Case {
        const char* name;
        const char* message;
    };
    const Case cases[] = {
        {"u8.wav", msg::kUnsupported},   {"three.wav", msg::kUnsupported}, {"12k.wav", msg::kUnsupported},
        {"192k.wav", msg::kUnsupported}, {"song.wav", msg::kNotWav},       {"cut.wav", msg::kTruncated},
        {"cut43.wav", msg::kSize},
    };
    for (const Case& c : cases) {
        try {
            readWav(file(c.name));
            ADD_FAILURE() << c.name << " was accepted";
        } catch (const WavError& e) {
            EXPECT_STREQ(e.what(), c.message) << c.name;
        }
    }
}

} // namespace
