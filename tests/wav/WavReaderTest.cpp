// The reader on hand-made files, the cases standard tools will not write:
// - each of the seven messages, with the boundaries that decide them (43/44 bytes, a data size
//   of 0xFFFFFFFF, 4799/4800 frames, 8.0 and just above, NaN, disagreeing block align, ...);
// - decoding: PCM 16/24/32 scaling and sign, float 32/64, mono into both channels, extensible
//   sub-formats, a later chunk replacing an earlier one, a final odd chunk without its pad byte;
// - every message also from a file; a file read in pieces of any size, with chunk headers far
//   apart and close together, giving the values of the whole read;
// - opening by a UTF-8 path with non-ASCII characters (on Windows through the wide API);
// - only regular files are read: pipes, devices, folders and link loops fail at once as a missing
//   file does (a named pipe used to block the reader for good);
// - limits wider than a reference's (the command-line tool's) read what a reference's refuse:
//   8-bit PCM, 8 and 384 kHz, files of any length, more channels, each channel's values.
#include <cmath>
#include <cstring>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "wav/WavBuilder.hpp"
#include "wav/WavReader.hpp"

using namespace kelvane;
using namespace wavtest;
namespace fs = std::filesystem;
namespace msg = kelvane::wav_messages;

namespace {

// The message of the failure, or "" when the bytes are accepted.
std::string outcome(const Bytes& bytes)
{
    try {
        readWavBytes(bytes.data(), bytes.size());
        return "";
    } catch (const WavError& e) {
        return e.what();
    }
}

std::string fileOutcome(const std::string& path)
{
    try {
        readWav(path);
        return "";
    } catch (const WavError& e) {
        return e.what();
    }
}

class WavFiles : public testing::Test {
protected:
    void SetUp() override
    {
        dir = fs::temp_directory_path() / ("kelvane-wav-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                           "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string path(const std::string& name) const { return (dir / fs::u8path(name)).u8string(); }
    fs::path dir;
};

Format pcm(uint16_t channels, uint32_t rate, uint16_t bits)
{
    Format f;
    f.channels = channels;
    f.rate = rate;
    f.bits = bits;
    return f;
}

Bytes withData(const Format& f, const Bytes& data)
{
    return riff({fmtChunk(f), chunk("data", data)});
}

TEST(WavReader, EachMessageAtItsBoundary)
{
    Bytes emptyData = riff({fmtChunk(pcm(2, 48000, 16)), chunk("data", {})});
    ASSERT_EQ(emptyData.size(), 44u);
    Bytes tooShort = emptyData;
    tooShort.pop_back();

    Bytes hugeData = riff({fmtChunk(pcm(2, 48000, 16))});
    putId(hugeData, "data");
    putU32(hugeData, 0xFFFFFFFFu);
    hugeData.insert(hugeData.end(), 4800 * 4, 0);

    Bytes mp3 = simplePcm16(48000, 2, 4800);
    std::memcpy(mp3.data(), "ID3\x03", 4);
    Bytes notWave = simplePcm16(48000, 2, 4800);
    std::memcpy(notWave.data() + 8, "AVI ", 4);

    Format badAlign = pcm(2, 48000, 16);
    badAlign.blockAlign = 6;
    Format eightBit = pcm(2, 48000, 8);
    Format float16 = pcm(2, 48000, 16);
    float16.tag = 3;
    Format unknownTag = pcm(2, 48000, 16);
    unknownTag.tag = 2; // ADPCM

    Bytes listPastEnd = simplePcm16(48000, 2, 4800);
    putId(listPastEnd, "LIST");
    putU32(listPastEnd, 100);
    listPastEnd.insert(listPastEnd.end(), 10, 'x');

    struct Case {
        const char* what;
        Bytes bytes;
        const char* message;
    };
    const Case cases[] = {
        {"43 bytes", tooShort, msg::kSize},
        {"44 bytes with an empty data chunk", emptyData, msg::kUnsupported},
        {"MP3 under a .wav name", mp3, msg::kNotWav},
        {"RIFF without WAVE", notWave, msg::kNotWav},
        {"data size 0xFFFFFFFF", hugeData, msg::kTruncated},
        {"a chunk running past the end", listPastEnd, msg::kTruncated},
        {"no format chunk", riff({chunk("data", Bytes(4800 * 4, 1))}), msg::kUnsupported},
        {"no data chunk", riff({fmtChunk(pcm(2, 48000, 16)), chunk("LIST", Bytes(30, 1))}), msg::kUnsupported},
        {"8-bit PCM", withData(eightBit, Bytes(9600, 0x80)), msg::kUnsupported},
        {"3 channels", withData(pcm(3, 48000, 16), Bytes(4800 * 6, 1)), msg::kUnsupported},
        {"12 kHz", withData(pcm(2, 12000, 16), Bytes(4800 * 4, 1)), msg::kUnsupported},
        {"192 kHz", withData(pcm(2, 192000, 16), Bytes(48000 * 4, 1)), msg::kUnsupported},
        {"block align disagreeing", withData(badAlign, Bytes(4800 * 6, 1)), msg::kUnsupported},
        {"16-bit float", withData(float16, Bytes(4800 * 4, 1)), msg::kUnsupported},
        {"ADPCM", withData(unknownTag, Bytes(4800 * 4, 1)), msg::kUnsupported},
        {"data not a whole number of frames", withData(pcm(2, 48000, 16), Bytes(4800 * 4 + 2, 1)), msg::kUnsupported},
        {"4800 frames at 48 kHz", simplePcm16(48000, 2, 4800), ""},
        {"4799 frames at 48 kHz", simplePcm16(48000, 2, 4799), msg::kDuration},
        {"1600 frames at 16 kHz", simplePcm16(16000, 1, 1600), ""},
        {"1599 frames at 16 kHz", simplePcm16(16000, 1, 1599), msg::kDuration},
        {"600 s at 16 kHz", simplePcm16(16000, 1, 16000 * 600), ""},
        {"600 s and a frame at 16 kHz", simplePcm16(16000, 1, 16000 * 600 + 1), msg::kDuration},
    };
    // The same from a file, where the chunks are walked through a window of the file.
    const fs::path file = fs::temp_directory_path() / "kelvane-wav-boundary.wav";
    for (const Case& c : cases) {
        EXPECT_EQ(outcome(c.bytes), c.message) << c.what;
        ASSERT_TRUE(writeFile(file.u8string(), c.bytes));
        EXPECT_EQ(fileOutcome(file.u8string()), c.message) << c.what << ", from a file";
    }
    fs::remove(file);
}

TEST(WavReader, ValuesAtTheLimitAndBeyond)
{
    Format f32 = pcm(2, 48000, 32);
    f32.tag = 3;
    Format f64 = pcm(1, 48000, 64);
    f64.tag = 3;
    const float justAbove = std::nextafter(8.0f, 9.0f);
    struct Case {
        const char* what;
        Bytes bytes;
        const char* message;
    };
    auto floats = [&](float special) {
        std::vector<float> v(4800 * 2, 0.25f);
        v[4001] = special; // a right value, late in the file
        return withData(f32, float32(v));
    };
    auto doubles = [&](double special) {
        std::vector<double> v(4800, -0.5);
        v[17] = special;
        return withData(f64, float64(v));
    };
    const Case cases[] = {
        {"float 8.0", floats(8.0f), ""},
        {"float -8.0", floats(-8.0f), ""},
        {"float just above 8.0", floats(justAbove), msg::kInvalidValues},
        {"float NaN", floats(std::numeric_limits<float>::quiet_NaN()), msg::kInvalidValues},
        {"float infinity", floats(-std::numeric_limits<float>::infinity()), msg::kInvalidValues},
        {"double 8.0", doubles(8.0), ""},
        {"double just above 8.0", doubles(std::nextafter(8.0, 9.0)), msg::kInvalidValues},
        {"double NaN", doubles(std::nan("")), msg::kInvalidValues},
    };
    // The same from a file, where the chunks are walked through a window of the file.
    const fs::path file = fs::temp_directory_path() / "kelvane-wav-boundary.wav";
    for (const Case& c : cases) {
        EXPECT_EQ(outcome(c.bytes), c.message) << c.what;
        ASSERT_TRUE(writeFile(file.u8string(), c.bytes));
        EXPECT_EQ(fileOutcome(file.u8string()), c.message) << c.what << ", from a file";
    }
    fs::remove(file);
}

TEST(WavReader, DecodingOfEveryEncoding)
{
    // Mono 16-bit: one value into both places.
    {
        std::vector<int16_t> v(4800, 0);
        v[0] = 16384;
        v[1] = -32768;
        v[2] = 32767;
        const Bytes file = withData(pcm(1, 48000, 16), pcm16(v));
        const WavAudio a = readWavBytes(file.data(), file.size());
        EXPECT_EQ(a.channels, 1u);
        EXPECT_EQ(a.sampleRate, 48000u);
        ASSERT_EQ(a.samples.size(), 9600u);
        EXPECT_EQ(a.samples[0], 0.5f);
        EXPECT_EQ(a.samples[1], 0.5f);
        EXPECT_EQ(a.samples[2], -1.0f);
        EXPECT_EQ(a.samples[3], -1.0f);
        EXPECT_EQ(a.samples[4], 32767.0f / 32768.0f);
    }
    // Stereo 24-bit: sign from the top bit of the third byte.
    {
        Bytes data(4800 * 6, 0);
        const uint8_t frame0[6] = {0x00, 0x00, 0x80, 0xFF, 0xFF, 0x7F}; // -1.0, just under +1.0
        std::memcpy(data.data(), frame0, 6);
        const uint8_t frame1[6] = {0x01, 0x00, 0x00, 0xFF, 0xFF, 0xFF}; // one step up, one step down
        std::memcpy(data.data() + 6, frame1, 6);
        const Bytes file = withData(pcm(2, 48000, 24), data);
        const WavAudio a = readWavBytes(file.data(), file.size());
        EXPECT_EQ(a.samples[0], -1.0f);
        EXPECT_EQ(a.samples[1], static_cast<float>(8388607.0 / 8388608.0));
        EXPECT_EQ(a.samples[2], static_cast<float>(1.0 / 8388608.0));
        EXPECT_EQ(a.samples[3], static_cast<float>(-1.0 / 8388608.0));
    }
    // Stereo 32-bit PCM.
    {
        Bytes data(4800 * 8, 0);
        const int32_t values[2] = {std::numeric_limits<int32_t>::min(), 1 << 30};
        std::memcpy(data.data(), values, 8);
        const Bytes file = withData(pcm(2, 44100, 32), data);
        const WavAudio a = readWavBytes(file.data(), file.size());
        EXPECT_EQ(a.samples[0], -1.0f);
        EXPECT_EQ(a.samples[1], 0.5f);
        EXPECT_EQ(a.sampleRate, 44100u);
    }
    // Extensible, sub-format 3, 32 bits: IEEE float.
    {
        Format ext = pcm(2, 96000, 32);
        ext.extensible = true;
        ext.subFormat = 3;
        std::vector<float> v(9600 * 2, 0.0f);
        v[0] = 0.75f;
        v[1] = -2.5f;
        const Bytes file = withData(ext, float32(v));
        const WavAudio a = readWavBytes(file.data(), file.size());
        EXPECT_EQ(a.samples[0], 0.75f);
        EXPECT_EQ(a.samples[1], -2.5f);
    }
    // Extensible, sub-format 1, 24 bits: PCM.
    {
        Format ext = pcm(1, 48000, 24);
        ext.extensible = true;
        ext.subFormat = 1;
        Bytes data(4800 * 3, 0);
        data[2] = 0x40; // 0x400000 = 0.5
        const Bytes file = withData(ext, data);
        EXPECT_EQ(readWavBytes(file.data(), file.size()).samples[0], 0.5f);
    }
}

TEST(WavReader, ChunkWalk)
{
    // A later format chunk replaces an earlier one; the data chunk may come first; other chunks
    // (with an odd size and its pad byte) are skipped.
    {
        Format wrong = pcm(1, 22050, 16);
        Format right = pcm(2, 48000, 16);
        const Bytes file = riff({fmtChunk(wrong), chunk("LIST", Bytes(7, 'i')), chunk("data", pcm16(std::vector<int16_t>(9600, 8192))),
                                 chunk("fact", Bytes(4, 0)), fmtChunk(right)});
        const WavAudio a = readWavBytes(file.data(), file.size());
        EXPECT_EQ(a.channels, 2u);
        EXPECT_EQ(a.sampleRate, 48000u);
        EXPECT_EQ(a.samples.size(), 9600u);
        EXPECT_EQ(a.samples[5], 0.25f);
    }
    // A file that ends right after an odd-sized chunk without its pad byte reads normally.
    {
        const Bytes file = riff({fmtChunk(pcm(2, 48000, 16)), chunk("data", pcm16(std::vector<int16_t>(9600, 100))),
                                 chunk("junk", Bytes(3, 'j'), false)});
        EXPECT_EQ(outcome(file), "");
    }
    // A final odd-sized data chunk (mono 24-bit, odd frame count) without its pad byte.
    {
        Bytes data(4801 * 3, 0);
        const Bytes file = riff({fmtChunk(pcm(1, 48000, 24)), chunk("data", data, false)});
        EXPECT_EQ(file.size() % 2, 1u);
        EXPECT_EQ(readWavBytes(file.data(), file.size()).samples.size(), 4801u * 2);
    }
}

TEST_F(WavFiles, OpeningByPath)
{
    const std::string name = "mezcla_canci\xc3\xb3n_\xc3\xb1.wav"; // mezcla_canción_ñ.wav
    ASSERT_TRUE(writeFile(path(name), simplePcm16(44100, 2, 44100, -16384)));
    const WavAudio a = readWav(path(name));
    EXPECT_EQ(a.sampleRate, 44100u);
    EXPECT_EQ(a.samples.size(), 88200u);
    EXPECT_EQ(a.samples.back(), -0.5f);

    EXPECT_EQ(fileOutcome(path("no such file.wav")), msg::kCannotOpen);
    EXPECT_NE(fileOutcome(dir.u8string()), ""); // a folder is no WAV file
    ASSERT_TRUE(writeFile(path("empty.wav"), {}));
    EXPECT_EQ(fileOutcome(path("empty.wav")), msg::kSize);
    ASSERT_TRUE(writeFile(path("43.wav"), Bytes(43, 0)));
    EXPECT_EQ(fileOutcome(path("43.wav")), msg::kSize);
}

// Read in pieces of any size, a file gives the values it gives read whole; its chunk headers may
// lie far apart (a large chunk before the format) or close together (many small chunks across
// the reader's window). An invalid value fails the piece that holds it, not the ones before.
TEST_F(WavFiles, StreamedInPieces)
{
    const uint32_t frames = 200003;
    Bytes data;
    uint32_t noise = 5;
    for (uint32_t i = 0; i < frames * 2; ++i) {
        noise = noise * 1664525u + 1013904223u;
        const uint32_t v = noise >> 8;
        data.insert(data.end(), {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16)});
    }
    std::vector<Bytes> chunks = {chunk("LIST", Bytes(100001, 'l'))};
    for (int i = 0; i < 20000; ++i)
        chunks.push_back(chunk("junk", Bytes(3, 'j')));
    chunks.push_back(fmtChunk(pcm(2, 48000, 24)));
    chunks.push_back(chunk("data", data));
    const Bytes bytes = riff(chunks);
    ASSERT_TRUE(writeFile(path("pieces.wav"), bytes));

    const WavAudio whole = readWavBytes(bytes.data(), bytes.size());
    ASSERT_EQ(whole.samples.size(), frames * 2u);
    EXPECT_EQ(readWav(path("pieces.wav")).samples, whole.samples);
    for (const uint64_t piece : {1ull, 7ull, 65535ull, 65536ull, 65537ull, 100000ull}) {
        WavStream stream(path("pieces.wav"));
        EXPECT_EQ(stream.frames(), frames);
        std::vector<float> got;
        std::vector<float> buffer(piece * 2);
        uint64_t n;
        while ((n = stream.read(buffer.data(), piece)) > 0)
            got.insert(got.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n * 2));
        EXPECT_EQ(stream.framesLeft(), 0u);
        EXPECT_EQ(got, whole.samples) << "pieces of " << piece;
    }

    std::vector<float> values(frames * 2, 0.25f);
    values[2 * 150000 + 1] = std::numeric_limits<float>::quiet_NaN();
    Bytes floats(values.size() * 4);
    std::memcpy(floats.data(), values.data(), floats.size());
    Format f32 = pcm(2, 48000, 32);
    f32.tag = 3;
    ASSERT_TRUE(writeFile(path("nan.wav"), withData(f32, floats)));
    EXPECT_EQ(fileOutcome(path("nan.wav")), msg::kInvalidValues);
    WavStream stream(path("nan.wav"));
    std::vector<float> buffer(2 * 100000);
    EXPECT_EQ(stream.read(buffer.data(), 100000), 100000u);
    EXPECT_EQ(buffer[2 * 99999], 0.25f);
    try {
        stream.read(buffer.data(), 100000);
        ADD_FAILURE() << "the NaN was read";
    } catch (const WavError& e) {
        EXPECT_STREQ(e.what(), msg::kInvalidValues);
    }
}

TEST_F(WavFiles, OnlyRegularFilesAreRead)
{
    ASSERT_TRUE(writeFile(path("real.wav"), simplePcm16(44100, 2, 44100, 1000)));
    std::vector<std::string> refused = {dir.u8string()};
#ifdef _WIN32
    // Device names, also with an extension or inside a folder, and pipes: a missing one and one
    // that exists, which an open would otherwise connect to.
    for (const char* device : {"CON", "NUL", "AUX", "COM1", "NUL.wav", "CON.wav"})
        refused.push_back(device);
    refused.push_back(path("CON.wav"));
    refused.push_back("\\\\.\\pipe\\kelvane-no-such-pipe");
    const std::string pipeName = "\\\\.\\pipe\\kelvane-reader-" + std::to_string(GetCurrentProcessId());
    const HANDLE pipe = CreateNamedPipeA(pipeName.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 4, 4096, 4096,
                                         0, nullptr);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
    refused.push_back(pipeName);
#else
    const std::string fifo = path("pipe.wav");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    refused.push_back(fifo);
    refused.push_back("/dev/zero");
    refused.push_back("/dev/urandom");
    const std::string loop = path("loop.wav");
    ASSERT_EQ(symlink(loop.c_str(), loop.c_str()), 0);
    refused.push_back(loop);
    // A link to a regular file is that file.
    ASSERT_EQ(symlink(path("real.wav").c_str(), path("link.wav").c_str()), 0);
    EXPECT_EQ(fileOutcome(path("link.wav")), "");
#endif
    for (const std::string& p : refused)
        EXPECT_EQ(fileOutcome(p), msg::kCannotOpen) << p;
    EXPECT_EQ(fileOutcome(path("real.wav")), "");
#ifdef _WIN32
    CloseHandle(pipe);
#endif
}

// The command-line tool's limits read what a reference's refuse, with the values a reference's
// decoding would give; every channel of a file of more through readChannels, the first two
// through read.
TEST(WavReader, WiderLimitsReadWhatAReferenceMayNot)
{
    const WavLimits wider{~uint64_t(0), uint64_t(1) << 32, true, 8000, 384000, 18, true, true};
    Bytes sixChannels;
    for (int n = 0; n < 4800; ++n)
        for (int16_t c = 0; c < 6; ++c)
            putU16(sixChannels, static_cast<uint16_t>(c % 2 == 0 ? 1024 * (c + 1) : -1024 * (c + 1)));
    const struct {
        const char* what;
        Bytes bytes;
        const char* referenceMessage;
        uint64_t frames;
        std::vector<float> firstFrame; // every channel's value
    } cases[] = {
        {"8-bit PCM", withData(pcm(2, 48000, 8), Bytes{0x00, 0xFF, 0x80, 0x81}), msg::kUnsupported, 2, {-1.0f, 127.0f / 128.0f}},
        {"6 channels", withData(pcm(6, 48000, 16), sixChannels), msg::kUnsupported, 4800,
         {1.0f / 32, -2.0f / 32, 3.0f / 32, -4.0f / 32, 5.0f / 32, -6.0f / 32}},
        {"8 kHz", simplePcm16(8000, 1, 800, -16384), msg::kUnsupported, 800, {-0.5f}},
        {"384 kHz", simplePcm16(384000, 2, 38400, 8192), msg::kUnsupported, 38400, {0.25f, 0.25f}},
        {"0.05 s", simplePcm16(48000, 2, 2400, 8192), msg::kDuration, 2400, {0.25f, 0.25f}},
        {"no samples", withData(pcm(2, 48000, 16), {}), msg::kUnsupported, 0, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outcome(c.bytes), c.referenceMessage) << c.what;
        WavStream stream(c.bytes.data(), c.bytes.size(), wider);
        ASSERT_EQ(stream.frames(), c.frames) << c.what;
        if (c.frames == 0) {
            EXPECT_EQ(stream.readChannels(nullptr, 1), 0u) << c.what;
            continue;
        }
        const uint32_t channels = stream.channels();
        ASSERT_EQ(channels, c.firstFrame.size()) << c.what;
        std::vector<float> every(c.frames * channels);
        ASSERT_EQ(stream.readChannels(every.data(), c.frames), c.frames) << c.what;
        EXPECT_EQ(std::vector<float>(every.begin(), every.begin() + channels), c.firstFrame) << c.what;
        WavStream again(c.bytes.data(), c.bytes.size(), wider);
        std::vector<float> stereo(c.frames * 2);
        ASSERT_EQ(again.read(stereo.data(), c.frames), c.frames) << c.what;
        EXPECT_EQ(stereo[0], c.firstFrame[0]) << c.what;
        EXPECT_EQ(stereo[1], c.firstFrame[channels > 1 ? 1 : 0]) << c.what;
    }
}

} // namespace
