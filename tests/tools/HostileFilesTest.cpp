// No file crashes the tool or takes it past what the file holds, and no output is put in place
// that does not read back as written:
// - a chunk the end of the file cuts short (one that declares 256 MiB with 1000 bytes there, a LIST
//   cut inside its header, one inside a subchunk) or a LIST whose size covers bytes that are no
//   subchunk is carried only as far as its bytes and whole subchunks go, and named as damage, by
//   render and analyze; ffprobe and sox read every output;
// - a LIST holding a subchunk sized past 4 GiB, which libsndfile would never finish opening, is
//   refused by every command (the Windows tool, which reads WAV without libsndfile, reads it
//   with the LIST named as damage); half that size is only damage;
// - rates the meters cannot take (a 172-byte mono file at 16 Hz, 1 kHz, just past either end)
//   are refused by every command when the file is opened, in a message that states the range;
//   the range's ends are read; so are files shorter than a block, down to no samples at all;
// - chunks after the samples stay after them (WAV, and AIFF written through libsndfile);
// - only ids of four printable characters are carried; others are named, escaped, as left out,
//   and JSON stays JSON with them, for one file and for a batch (with a file name that is no
//   UTF-8 among its inputs);
// - chunks libsndfile's writer would drop or pad (a 60 kB comment in an RF64 file from ffmpeg,
//   60 kB of AIFF chunks, an odd-sized chunk in an A-law WAV) go through byte for byte;
// - a chunk libsndfile trips on where a copy has it (a comment whose text runs past its end) is
//   left out of the copy and named, instead of making a copy nobody reads;
// - a finished file that does not read back as written (another file put in its place) is an
//   OutputError, and the target is never written.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "files/Files.hpp"
#include "input/AudioReader.hpp"
#include "output/AudioWriter.hpp"
#include "output/Language.hpp"
#include "tools/ToolRun.hpp"

using namespace tooltest;
using wavtest::Bytes;

namespace {

class HostileFiles : public ToolFiles {};

Bytes bytesOf(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

// A 16-bit stereo WAV of a tone, `seconds` long, with `before` between fmt and data and `after`
// (already made chunks) after the samples.
Bytes toneWav(uint32_t rate, double seconds, const std::vector<Bytes>& before = {}, const std::vector<Bytes>& after = {},
              uint16_t channels = 2)
{
    const size_t frames = static_cast<size_t>(rate * seconds);
    std::vector<int16_t> v(frames * channels);
    for (size_t n = 0; n < frames; ++n)
        for (uint16_t c = 0; c < channels; ++c)
            v[n * channels + c] = static_cast<int16_t>(12000.0 * std::sin(kTau * 441.0 * static_cast<double>(n) / rate + c));
    wavtest::Format f;
    f.rate = rate;
    f.channels = channels;
    std::vector<Bytes> chunks = {wavtest::fmtChunk(f)};
    chunks.insert(chunks.end(), before.begin(), before.end());
    chunks.push_back(wavtest::chunk("data", wavtest::pcm16(v)));
    chunks.insert(chunks.end(), after.begin(), after.end());
    return wavtest::riff(chunks);
}

// The RIFF size field set to the bytes that follow it.
Bytes withRiffSizeOf(Bytes b)
{
    const uint32_t size = static_cast<uint32_t>(b.size() - 8);
    for (int i = 0; i < 4; ++i)
        b[4 + i] = static_cast<uint8_t>(size >> (8 * i));
    return b;
}

// A chunk of an AIFF file: big-endian size, padded to an even length.
Bytes aiffChunk(const char* id, const Bytes& body)
{
    Bytes b(id, id + 4);
    for (int i = 3; i >= 0; --i)
        b.push_back(static_cast<uint8_t>(body.size() >> (8 * i)));
    b.insert(b.end(), body.begin(), body.end());
    if (body.size() % 2 != 0)
        b.push_back(0);
    return b;
}

// A 16-bit stereo AIFF at 44.1 kHz, with `before` ahead of the samples and `after` after them
// (and `first` ahead of its COMM chunk).
Bytes toneAiff(double seconds, const std::vector<Bytes>& before, const std::vector<Bytes>& after, const std::vector<Bytes>& first = {})
{
    const uint32_t frames = static_cast<uint32_t>(44100 * seconds);
    Bytes comm = {0, 2};
    for (int i = 3; i >= 0; --i)
        comm.push_back(static_cast<uint8_t>(frames >> (8 * i)));
    const uint8_t rest[] = {0, 16, 0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}; // 16 bits; 44100 as an 80-bit float
    comm.insert(comm.end(), rest, rest + sizeof(rest));
    Bytes ssnd(8, 0);
    for (uint32_t n = 0; n < frames; ++n) {
        const int16_t v = static_cast<int16_t>(12000.0 * std::sin(kTau * 441.0 * n / 44100.0));
        for (int c = 0; c < 2; ++c) {
            ssnd.push_back(static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8));
            ssnd.push_back(static_cast<uint8_t>(v));
        }
    }
    Bytes body = {'A', 'I', 'F', 'F'};
    auto add = [&](const Bytes& c) { body.insert(body.end(), c.begin(), c.end()); };
    for (const Bytes& c : first)
        add(c);
    add(aiffChunk("COMM", comm));
    for (const Bytes& c : before)
        add(c);
    add(aiffChunk("SSND", ssnd));
    for (const Bytes& c : after)
        add(c);
    Bytes file = {'F', 'O', 'R', 'M'};
    for (int i = 3; i >= 0; --i)
        file.push_back(static_cast<uint8_t>(body.size() >> (8 * i)));
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

// The chunks of an AIFF file, in order.
std::vector<std::pair<std::string, std::string>> aiffChunks(const std::string& path)
{
    const std::string d = contentsOf(path);
    std::vector<std::pair<std::string, std::string>> chunks;
    for (size_t at = 12; at + 8 <= d.size();) {
        const uint32_t n = static_cast<uint32_t>(static_cast<uint8_t>(d[at + 4])) << 24 | static_cast<uint8_t>(d[at + 5]) << 16 |
                           static_cast<uint8_t>(d[at + 6]) << 8 | static_cast<uint8_t>(d[at + 7]);
        chunks.emplace_back(d.substr(at, 4), d.substr(at + 8, n));
        at += 8 + n + (n & 1);
    }
    return chunks;
}

std::vector<std::string> idsOf(const std::vector<std::pair<std::string, std::string>>& chunks)
{
    std::vector<std::string> ids;
    for (const auto& c : chunks)
        ids.push_back(c.first);
    return ids;
}

std::string chunkOf(const std::vector<std::pair<std::string, std::string>>& chunks, const std::string& id)
{
    for (const auto& c : chunks)
        if (c.first == id)
            return c.second;
    return "(none)";
}

// Two chunks' contents compared, saying only their sizes when they differ (they are large).
void expectSameContents(const std::string& found, const std::string& wanted, const std::string& what)
{
    EXPECT_TRUE(found == wanted) << what << ": " << found.size() << " bytes, " << wanted.size() << " wanted";
}

// What ffprobe and sox say of a file's length: both must read it.
void expectReadableFor(const std::string& path, double seconds)
{
    const ToolRun probe = runShell("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + path + "'");
    EXPECT_EQ(probe.status, 0) << path << ": " << probe.err;
    EXPECT_NEAR(std::atof(probe.out.c_str()), seconds, 0.002) << path << ": " << probe.out;
    const ToolRun sox = runShell("sox '" + path + "' -n stat 2>&1");
    const size_t length = sox.out.find("Length (seconds):");
    ASSERT_NE(length, std::string::npos) << path << ": " << sox.out;
    EXPECT_NEAR(std::atof(sox.out.substr(length + 17).c_str()), seconds, 0.002) << path;
}

TEST_F(HostileFiles, AChunkIsCarriedOnlyAsFarAsItsBytesGo)
{
    const Bytes whole = toneWav(48000, 0.2);
    Bytes declaresMore = whole; // a last chunk that declares 256 MiB, 1000 bytes of it there
    wavtest::putId(declaresMore, "xyzw");
    wavtest::putU32(declaresMore, 256u << 20);
    declaresMore.insert(declaresMore.end(), 1000, 0x55);
    // A file whose LIST chunk the end cuts: its RIFF size counts the whole chunk, as before the cut.
    const std::string title = std::string("INAM\x06\0\0\0title\0", 14);
    const Bytes list = wavtest::chunk("LIST", bytesOf("INFO" + title + std::string("IART\x08\0\0\0artista\0", 16)));
    auto cut = [&](size_t kept) {
        Bytes b = whole;
        b.insert(b.end(), list.begin(), list.begin() + static_cast<long>(kept));
        const uint32_t size = static_cast<uint32_t>(whole.size() - 8 + list.size());
        for (int i = 0; i < 4; ++i)
            b[4 + i] = static_cast<uint8_t>(size >> (8 * i));
        return b;
    };
    // A LIST after the samples whose size covers two bytes after its last subchunk.
    const Bytes overlong = wavtest::chunk("LIST", bytesOf("INFO" + title + "xy"));
    const struct {
        const char* name;
        Bytes bytes;
        const char* id;
        std::string carried; // what the output holds of it: nothing, or the whole part there is
    } cases[] = {
        {"declares-more.wav", withRiffSizeOf(declaresMore), "xyzw", std::string(1000, '\x55')},
        {"cut-in-header.wav", cut(6), "LIST", "(none)"},
        {"cut-in-a-subchunk.wav", cut(8 + 4 + 14 + 5), "LIST", "INFO" + title},
        {"overlong-list.wav", toneWav(48000, 0.2, {}, {overlong, wavtest::chunk("id3 ", bytesOf("ID3..."))}), "LIST", "INFO" + title},
    };
    for (const auto& c : cases) {
        const Bytes& bytes = c.bytes;
        const std::string in = write(c.name, bytes);
        const std::string out = file(std::string("out-") + c.name);
        const ToolRun run = runToolInEnglish("render '" + in + "' '" + out + "' --json");
        ASSERT_EQ(run.status, 0) << c.name << ": " << run.err;
        const nlohmann::json j = nlohmann::json::parse(run.out);
        ASSERT_TRUE(j.at("damage").is_object()) << c.name << ": " << run.out;
        EXPECT_EQ(j.at("damage").at("damagedChunks"), nlohmann::json::array({c.id})) << c.name;
        EXPECT_NE(run.err.find(std::string("its ") + c.id + " chunk is damaged"), std::string::npos) << c.name << ": " << run.err;
        // Never more than the input holds: the 256 MiB are not made up.
        EXPECT_LE(contentsOf(out).size(), bytes.size() + 64) << c.name;
        expectSameContents(chunkOf(riffChunks(out), c.id), c.carried, c.name);
        expectReadableFor(out, 0.2);

        const nlohmann::json analysed = nlohmann::json::parse(runTool("analyze '" + in + "' --json --quiet").out);
        EXPECT_EQ(analysed.at("damage").at("damagedChunks"), nlohmann::json::array({c.id})) << c.name;
    }
}

TEST_F(HostileFiles, AListSubchunkSizedPastFourGibIsRefusedNotReadForever)
{
    // A LIST after the samples holding a subchunk of an unknown id that declares 0xFFFFFFF7 bytes
    // (a fuzzer's find): libsndfile would never return from opening it, so the tool that reads
    // through libsndfile refuses it. Half that size is only damage, read as before; so is the
    // whole file by the Windows tool, whose own reader walks the chunks without libsndfile.
    auto withSubchunkOf = [&](uint32_t size) {
        Bytes sub = bytesOf("INFO\xB7\xB1\xBE\xB2");
        for (int i = 0; i < 4; ++i)
            sub.push_back(static_cast<uint8_t>(size >> (8 * i)));
        const Bytes tail = bytesOf(std::string("Portada\0", 8));
        sub.insert(sub.end(), tail.begin(), tail.end());
        return toneWav(8000, 0.2, {}, {wavtest::chunk("LIST", sub)});
    };
    const std::string wraps = write("wraps.wav", withSubchunkOf(0xFFFFFFF7u));
    const std::string large = write("large.wav", withSubchunkOf(0x80000000u));
    std::vector<std::string> readWithDamage = {large};
    if (testingWindowsTool())
        readWithDamage.push_back(wraps);
    for (const std::string& in : readWithDamage) {
        const ToolRun analysed = runTool("analyze '" + in + "' --json --quiet");
        ASSERT_EQ(analysed.status, 0) << in << ": " << analysed.err;
        EXPECT_EQ(nlohmann::json::parse(analysed.out).at("damage").at("damagedChunks"), nlohmann::json::array({"LIST"})) << in;
    }
    if (testingWindowsTool())
        return;
    for (const std::string& command : {"analyze '" + wraps + "'", "check '" + wraps + "' --spec ebu-r128",
                                       "render '" + wraps + "' '" + file("out-wraps.wav") + "'"}) {
        const ToolRun run = runToolInEnglish(command);
        EXPECT_EQ(run.status, 3) << command << ": " << run.err; // a file the tool cannot read
        EXPECT_NE(run.err.find("cannot read: a LIST chunk holds a subchunk whose size runs past 4 GiB"), std::string::npos)
            << command << ": " << run.err;
    }
    EXPECT_FALSE(fs::exists(file("out-wraps.wav")));
}

TEST_F(HostileFiles, RatesTheMetersCannotTakeAreRefusedOnOpening)
{
    // A valid 172-byte mono file at 16 Hz (64 frames), and files just past either end.
    const struct {
        uint32_t rate;
        uint16_t channels;
        double seconds;
    } refused[] = {{16, 1, 4.0}, {1000, 2, 2.0}, {7999, 2, 1.0}, {384001, 2, 0.5}};
    for (const auto& r : refused) {
        const std::string name = std::to_string(r.rate) + ".wav";
        const std::string in = write(name, toneWav(r.rate, r.seconds, {}, {}, r.channels));
        if (r.rate == 16) {
            ASSERT_EQ(contentsOf(in).size(), 172u);
        }
        for (const std::string& command :
             {"analyze '" + in + "'", "check '" + in + "' --spec ebu-r128", "render '" + in + "' '" + file("out-" + name) + "'"}) {
            const ToolRun run = runToolInEnglish(command);
            EXPECT_EQ(run.status, 3) << command << ": " << run.err; // a file the tool cannot read
            EXPECT_NE(run.err.find("a sample rate of " + std::to_string(r.rate) + " Hz; the tool reads files from 8000 to 384000 Hz"),
                      std::string::npos)
                << command << ": " << run.err;
        }
        EXPECT_FALSE(fs::exists(file("out-" + name)));
    }
    for (const uint32_t rate : {8000u, 384000u}) {
        const std::string in = write(std::to_string(rate) + ".wav", toneWav(rate, 1.0));
        const ToolRun analysed = runTool("analyze '" + in + "' --json --quiet");
        EXPECT_EQ(analysed.status, 0) << rate << ": " << analysed.err;
        const ToolRun rendered = runTool("render '" + in + "' '" + file("out.wav") + "' --target -20 --force --json");
        EXPECT_EQ(rendered.status, 0) << rate << ": " << rendered.err;
    }
}

// Files shorter than a gating block, down to none at all, are read like any other: what they
// hold is measured, what they cannot have is absent.
TEST_F(HostileFiles, FilesOfAnyLengthAreRead)
{
    const struct {
        const char* name;
        double seconds;
        bool truePeak;
    } cases[] = {{"50ms.wav", 0.05, true}, {"1ms.wav", 0.001, true}, {"empty.wav", 0.0, false}};
    for (const auto& c : cases) {
        const std::string in = write(c.name, toneWav(48000, c.seconds));
        const ToolRun run = runTool("analyze '" + in + "' --json --quiet");
        ASSERT_EQ(run.status, 0) << c.name << ": " << run.err;
        const nlohmann::json j = nlohmann::json::parse(run.out);
        EXPECT_NEAR(j.at("fileSeconds").get<double>(), c.seconds, 1e-6) << c.name;
        EXPECT_EQ(j.at("extra").at("truePeakDbtp").is_number(), c.truePeak) << c.name;
        const ToolRun checked = runTool("check '" + in + "' --spec ebu-r128 --json");
        EXPECT_EQ(checked.status, 1) << c.name << ": " << checked.err; // read whole, with no loudness to pass
        EXPECT_TRUE(nlohmann::json::parse(checked.out).at("files").at(0).at("readWhole").get<bool>()) << c.name;
    }
}

TEST_F(HostileFiles, ChunksAfterTheSamplesStayAfterThem)
{
    const Bytes list = wavtest::chunk("LIST", bytesOf(std::string("INFOINAM\x08\0\0\0Portada\0", 20)));
    const Bytes id3 = wavtest::chunk("id3 ", bytesOf(std::string("ID3\x03\0\0\0\0\0\0", 10)));
    const std::string in = write("after.wav", toneWav(48000, 1.0, {wavtest::chunk("iXML", bytesOf("<BWFXML/>"))}, {list, id3}));
    for (const char* format : {"same", "float"}) {
        const std::string out = file(std::string("out-") + format + ".wav");
        const ToolRun run = runTool("render '" + in + "' '" + out + "' --format " + format + " --quiet");
        ASSERT_EQ(run.status, 0) << run.err;
        std::vector<std::string> ids = idsOf(riffChunks(out));
        ids.erase(std::remove(ids.begin(), ids.end(), std::string("fact")), ids.end());
        EXPECT_EQ(ids, (std::vector<std::string>{"fmt ", "iXML", "data", "LIST", "id3 "})) << format;
        EXPECT_EQ(ffprobeTags(out).at("title"), "Portada") << format;
        expectReadableFor(out, 1.0);
    }
    if (testingWindowsTool())
        return;
    // AIFF goes through libsndfile, which writes every chunk before the samples.
    const std::string aiff = write("after.aiff", toneAiff(1.0, {aiffChunk("xyzw", bytesOf("abcd"))},
                                                          {aiffChunk("NAME", bytesOf("Portada")), aiffChunk("ANNO", bytesOf("una nota"))}));
    const std::string out = file("out.aiff");
    const ToolRun run = runTool("render '" + aiff + "' '" + out + "' --quiet");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(idsOf(aiffChunks(out)), (std::vector<std::string>{"COMM", "xyzw", "SSND", "NAME", "ANNO"}));
    EXPECT_EQ(chunkOf(aiffChunks(out), "NAME"), "Portada");
    EXPECT_EQ(ffprobeTags(out).at("title"), "Portada");
    expectReadableFor(out, 1.0);
}

TEST_F(HostileFiles, OnlyPrintableIdsAreCarriedAndJsonStaysJson)
{
    const Bytes odd = wavtest::chunk("ab\xE9" "c", bytesOf("hello!"));
    const Bytes nul = wavtest::chunk(std::string("ab\0c", 4).c_str(), bytesOf("hello!"));
    const Bytes good = wavtest::chunk("xyzw", bytesOf("kept"));
    const std::string in = write("ids.wav", toneWav(48000, 1.0, {}, {odd, nul, good}));
    const ToolRun run = runTool("render '" + in + "' '" + file("out.wav") + "' --json");
    ASSERT_EQ(run.status, 0) << run.err;
    const nlohmann::json j = nlohmann::json::parse(run.out);
    EXPECT_EQ(j.at("carried"), nlohmann::json::array({"xyzw"}));
    EXPECT_EQ(j.at("leftOut"), nlohmann::json::array({"ab\\xE9c", "ab\\x00c"}));
    EXPECT_EQ(idsOf(riffChunks(file("out.wav"))), (std::vector<std::string>{"fmt ", "data", "xyzw"}));
    expectReadableFor(file("out.wav"), 1.0);

    // A batch keeps every file's document, whatever one of them holds or is called.
    std::vector<std::string> inputs = {in, write("plain.wav", toneWav(48000, 1.0))};
    if (!testingWindowsTool())
        inputs.push_back(write("caf\xE9.wav", toneWav(48000, 1.0, {}, {odd}))); // a Latin-1 name
    fs::create_directories(dir / "out");
    std::string arguments;
    for (const std::string& i : inputs)
        arguments += " '" + i + "'";
    const ToolRun batch = runTool("render" + arguments + " -o '" + file("out") + "' --json");
    ASSERT_EQ(batch.status, 0) << batch.err;
    nlohmann::json documents;
    ASSERT_NO_THROW(documents = nlohmann::json::parse(batch.out)) << batch.out;
    ASSERT_EQ(documents.size(), inputs.size()) << batch.out;
    for (const nlohmann::json& d : documents)
        EXPECT_TRUE(d.contains("integratedLufs") && !d.contains("error")) << d.dump();
}

TEST_F(HostileFiles, ChunksLibsndfileWouldDropOrPadGoThrough)
{
    if (testingWindowsTool())
        GTEST_SKIP() << "RF64, AIFF and A-law files are read and written on Linux only";
    // ffmpeg's RF64 with a 60 kB comment, rendered to RF64.
    const std::string comment(60000, 'c');
    const std::string rf64 = file("comment.wav");
    ASSERT_EQ(runShell("ffmpeg -v error -f lavfi -i 'sine=frequency=440:duration=2:sample_rate=48000' -ac 2 -c:a pcm_s24le "
                       "-metadata comment='" + comment + "' -rf64 always '" + rf64 + "'")
                  .status,
              0);
    const ToolRun rendered = runTool("render '" + rf64 + "' '" + file("out-rf64.wav") + "' --json");
    ASSERT_EQ(rendered.status, 0) << rendered.err;
    EXPECT_EQ(nlohmann::json::parse(rendered.out).at("carried"), nlohmann::json::array({"LIST"}));
    EXPECT_EQ(contentsOf(file("out-rf64.wav")).substr(0, 4), "RF64");
    expectReadableFor(file("out-rf64.wav"), 2.0);
    expectSameContents(ffprobeTags(file("out-rf64.wav"))["comment"], comment, "the comment");

    // 60 kB of chunks in an AIFF file.
    const Bytes big(30000, 'a'), other(30002, 'b');
    const std::string aiff = write("big.aiff", toneAiff(1.0, {aiffChunk("xyzw", big), aiffChunk("xyzv", other)}, {}));
    const ToolRun aiffRun = runTool("render '" + aiff + "' '" + file("out.aiff") + "' --json");
    ASSERT_EQ(aiffRun.status, 0) << aiffRun.err;
    EXPECT_EQ(nlohmann::json::parse(aiffRun.out).at("carried"), nlohmann::json::array({"xyzw", "xyzv"}));
    expectSameContents(chunkOf(aiffChunks(file("out.aiff")), "xyzw"), std::string(big.begin(), big.end()), "xyzw");
    expectSameContents(chunkOf(aiffChunks(file("out.aiff")), "xyzv"), std::string(other.begin(), other.end()), "xyzv");
    expectReadableFor(file("out.aiff"), 1.0);

    // An odd-sized chunk in an A-law WAV (libsndfile would pad it to four bytes and count that).
    const std::string alaw = file("alaw.wav");
    ASSERT_EQ(runShell("ffmpeg -v error -f lavfi -i 'sine=frequency=330:duration=2:sample_rate=8000' -c:a pcm_alaw '" + alaw + "'").status, 0);
    const std::string alawBytes = contentsOf(alaw);
    Bytes withChunk(alawBytes.begin(), alawBytes.end());
    const Bytes seven = wavtest::chunk("xyzw", {1, 2, 3, 4, 5, 6, 7});
    withChunk.insert(withChunk.end(), seven.begin(), seven.end());
    write("alaw.wav", withRiffSizeOf(withChunk));
    const ToolRun alawRun = runTool("render '" + alaw + "' '" + file("out-alaw.wav") + "' --quiet");
    ASSERT_EQ(alawRun.status, 0) << alawRun.err;
    EXPECT_EQ(chunkOf(riffChunks(file("out-alaw.wav")), "xyzw"), std::string("\x01\x02\x03\x04\x05\x06\x07", 7));
    expectReadableFor(file("out-alaw.wav"), 2.0);
}

// A comment chunk ahead of COMM whose text runs past its end: libsndfile reads the input, but not a
// copy with the chunk after COMM (where libsndfile writes it). The copy goes without it, named.
TEST_F(HostileFiles, AChunkLibsndfileTripsOnIsLeftOutAndNamed)
{
    if (testingWindowsTool())
        GTEST_SKIP() << "AIFF files are read and written on Linux only";
    Bytes comment = {0, 1, 0, 0, 0, 0, 0, 0, 0, 0xB8}; // one comment, of 184 characters ...
    const std::string text = "grabado en directo"; // ... of which 18 are there
    comment.insert(comment.end(), text.begin(), text.end());
    const std::string in = write("comment.aiff", toneAiff(1.0, {}, {}, {aiffChunk("COMT", comment)}));
    const ToolRun run = runToolInEnglish("render '" + in + "' '" + file("out.aiff") + "' --json");
    ASSERT_EQ(run.status, 0) << run.err;
    const nlohmann::json j = nlohmann::json::parse(run.out);
    EXPECT_EQ(j.at("carried"), nlohmann::json::array());
    EXPECT_EQ(j.at("leftOut"), nlohmann::json::array({"COMT"}));
    EXPECT_NE(run.err.find("COMT; left out"), std::string::npos) << run.err;
    EXPECT_EQ(idsOf(aiffChunks(file("out.aiff"))), (std::vector<std::string>{"COMM", "SSND"}));
    const ToolRun sox = runShell("sox '" + file("out.aiff") + "' -n stat 2>&1");
    EXPECT_NE(sox.out.find("Length (seconds):"), std::string::npos) << sox.out;
    EXPECT_EQ(runShell("ffprobe -v error '" + file("out.aiff") + "'").status, 0);
}

// The writer driven directly: a finished file that is not what was written (another file put in
// its place before it is read back) is refused, and the target never appears.
TEST_F(HostileFiles, AFileThatDoesNotReadBackIsNotPutInPlace)
{
    using namespace kelvanetool;
    // The writer's message is read in English below; the run's language comes back afterwards.
    struct InEnglish {
        Language before = currentLanguage();
        InEnglish() { setLanguage(Language::English); }
        ~InEnglish() { setLanguage(before); }
    } inEnglish;
    const std::string in = write("in.wav", toneWav(48000, 1.0, {}, {wavtest::chunk("xyzw", bytesOf("kept"))}));
    const std::string impostor = write("impostor.wav", toneWav(48000, 0.5));
    // (the writer of this test program: the Linux one, whichever tool the others run)
    const std::vector<std::string> inputs = {in, write("in.aiff", toneAiff(1.0, {aiffChunk("xyzw", bytesOf("kept"))}, {}))};
    write("impostor.aiff", toneAiff(0.5, {}, {}));
    for (const std::string& path : inputs) {
        const bool isAiff = path.find(".aiff") != std::string::npos;
        AudioReader reader(path);
        const std::string out = file(isAiff ? "out.aiff" : "out.wav");
        {
            AudioWriter writer(out, reader.format(), WriteSettings{}, reader.metadata(), false);
            std::vector<float> block(2 * kBlockFrames);
            for (uint64_t got; (got = reader.read(block.data(), kBlockFrames)) != 0;)
                writer.write(block.data(), got);
            // Whatever the writer wrote, the file at its place is now another.
            const std::string temporary = writer.finishedPath();
            ASSERT_FALSE(temporary.empty());
            fs::copy_file(isAiff ? file("impostor.aiff") : impostor, temporary + ".other");
            fs::rename(temporary + ".other", temporary);
            try {
                writer.commit();
                ADD_FAILURE() << path << ": a file that does not read back was put in place";
            } catch (const OutputError& e) {
                EXPECT_NE(std::string(e.what()).find("does not read back as written"), std::string::npos) << e.what();
            }
        }
        EXPECT_FALSE(fs::exists(out)) << path;
        expectNoTemporaryFiles();
    }
}

} // namespace
