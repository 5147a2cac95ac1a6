#include "output/WavWriter.hpp"

#include "output/AudioWriter.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace kelvanetool {

namespace {

void put(uint8_t* b, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        b[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The loudness fields of a bext (its version 2): integrated loudness, loudness range, maximum
// true peak, maximum momentary and short-term loudness, each in hundredths, as signed 16 bits.
void writeBextLoudness(uint8_t* bext, const Loudness& f)
{
    auto hundredths = [](double v) {
        const double h = std::round(v * 100.0);
        return static_cast<uint32_t>(static_cast<int32_t>(std::max(-32767.0, std::min(32766.0, h))));
    };
    const uint32_t version = static_cast<uint32_t>(bext[kBextVersionOffset] | bext[kBextVersionOffset + 1] << 8);
    if (version < 2)
        put(bext + kBextVersionOffset, 2, 2);
    // A figure that was not measured gets the value the broadcast extension keeps for an unused field.
    constexpr uint32_t kUnused = 0x7FFF;
    auto field = [&](int index, const std::optional<double>& v) {
        put(bext + kBextLoudnessOffset + 2 * index, v ? hundredths(*v) : kUnused, 2);
    };
    field(0, f.integratedLufs);
    field(1, f.loudnessRangeLu);
    field(2, f.truePeakDbtp);
    field(3, f.maxMomentary ? std::optional<double>(f.maxMomentary->lufs) : std::nullopt);
    field(4, f.maxShortTerm ? std::optional<double>(f.maxShortTerm->lufs) : std::nullopt);
}

} // namespace

RiffSink::~RiffSink()
{
    if (file != nullptr)
        std::fclose(file);
}

void RiffSink::start(std::vector<Chunk> chunks, const std::string& historyLine, bool addBext, WriteReport& report)
{
    const bool haveBext = std::any_of(chunks.begin(), chunks.end(), [](const Chunk& c) { return c.id == "bext"; });
    if (addBext && !haveBext)
        chunks.insert(chunks.begin(), Chunk{"bext", newBroadcastExtension(historyLine)});
    // The header's place is kept, and filled in once the length is known.
    header.assign(12 + 8 + 16, 0);
    if (isFloat) { // a non-PCM encoding declares its length in frames
        const uint8_t fact[8] = {'f', 'a', 'c', 't', 4, 0, 0, 0};
        header.insert(header.end(), fact, fact + 8);
        factOffset = header.size();
        header.resize(header.size() + 4);
    }
    for (const Chunk& c : chunks) {
        std::vector<uint8_t> data = c.data;
        const bool created = addBext && !haveBext && c.id == "bext";
        if (c.id == "bext" && !historyLine.empty() && !created)
            data = withCodingHistoryLine(c.data, historyLine);
        if (data.size() > 0xFFFF0000u) {
            report.leftOut.push_back(c.id);
            continue;
        }
        uint8_t h[8];
        std::memcpy(h, c.id.data(), 4);
        put(h + 4, static_cast<uint32_t>(data.size()), 4);
        header.insert(header.end(), h, h + 8);
        if (c.id == "bext" && bextOffset == 0 && data.size() >= kBextFixedSize)
            bextOffset = header.size();
        header.insert(header.end(), data.begin(), data.end());
        if (data.size() % 2 != 0)
            header.push_back(0);
        report.carried.push_back(c.id);
    }
    header.resize(header.size() + 8); // the data chunk's own header
    if (std::fwrite(header.data(), 1, header.size(), file) != header.size())
        throw OutputError(path + ": writing failed: " + std::strerror(errno));
}

namespace {

// Left-justified integers as `Bytes`-byte little-endian samples (a width known to the compiler).
template <int Bytes>
void packIntegers(uint8_t* p, const int32_t* integers, uint64_t values, uint32_t bits)
{
    for (uint64_t i = 0; i < values; ++i, p += Bytes)
        put(p, static_cast<uint32_t>(integers[i]) >> (32 - bits), Bytes);
}

} // namespace

void RiffSink::write(const int32_t* integers, const float* floats, uint64_t values)
{
    const uint32_t bytes = bits / 8;
    buffer.resize(static_cast<size_t>(values) * bytes);
    uint8_t* p = buffer.data();
    if (isFloat && bits == 32) {
        std::memcpy(p, floats, static_cast<size_t>(values) * 4);
    } else if (isFloat) {
        for (uint64_t i = 0; i < values; ++i, p += 8) {
            const double d = floats[i];
            std::memcpy(p, &d, 8);
        }
    } else if (bits == 8) {
        for (uint64_t i = 0; i < values; ++i) // unsigned in WAV
            p[i] = static_cast<uint8_t>((static_cast<uint32_t>(integers[i]) >> 24) ^ 0x80u);
    } else if (bytes == 2) {
        packIntegers<2>(p, integers, values, bits);
    } else if (bytes == 3) {
        packIntegers<3>(p, integers, values, bits);
    } else {
        packIntegers<4>(p, integers, values, bits);
    }
    if (std::fwrite(buffer.data(), 1, buffer.size(), file) != buffer.size())
        throw OutputError(path + ": writing failed: " + std::strerror(errno));
    dataBytes += buffer.size();
}

void RiffSink::finish()
{
    const uint32_t blockAlign = channels * bits / 8;
    const uint64_t riffBytes = header.size() - 8 + dataBytes + dataBytes % 2;
    if (riffBytes > 0xFFFFFFFFull)
        throw OutputError(path + ": too long for a WAV file");
    if (dataBytes % 2 != 0 && std::fputc(0, file) == EOF) // chunks are padded to even sizes
        throw OutputError(path + ": writing failed: " + std::strerror(errno));
    uint8_t* h = header.data();
    std::memcpy(h, "RIFF", 4);
    put(h + 4, static_cast<uint32_t>(riffBytes), 4);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put(h + 16, 16, 4);
    put(h + 20, isFloat ? 3 : 1, 2);
    put(h + 22, channels, 2);
    put(h + 24, sampleRate, 4);
    put(h + 28, sampleRate * blockAlign, 4);
    put(h + 32, blockAlign, 2);
    put(h + 34, bits, 2);
    if (factOffset != 0)
        put(h + factOffset, static_cast<uint32_t>(dataBytes / blockAlign), 4);
    if (bextOffset != 0 && haveLoudness)
        writeBextLoudness(h + bextOffset, loudness);
    std::memcpy(h + header.size() - 8, "data", 4);
    put(h + header.size() - 4, static_cast<uint32_t>(dataBytes), 4);
    const bool written = std::fseek(file, 0, SEEK_SET) == 0 && std::fwrite(h, 1, header.size(), file) == header.size();
    const int closed = std::fclose(file);
    file = nullptr;
    if (!written || closed != 0)
        throw OutputError(path + ": writing failed");
}

} // namespace kelvanetool
