#include "output/WavWriter.hpp"
#include "output/Language.hpp"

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

namespace {

// The sub-format identifier of WAVE_FORMAT_EXTENSIBLE: the plain format tag, then a fixed tail.
void putSubFormat(uint8_t* p, uint16_t tag)
{
    static const uint8_t kTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    put(p, tag, 2);
    std::memcpy(p + 2, kTail, sizeof(kTail));
}

} // namespace

void RiffSink::start(std::vector<Chunk> chunks, const std::string& historyLine, bool addBext, WriteReport& report)
{
    const bool haveBext = std::any_of(chunks.begin(), chunks.end(), [](const Chunk& c) { return c.id == "bext"; });
    if (addBext && !haveBext)
        chunks.insert(chunks.begin(), Chunk{"bext", newBroadcastExtension(historyLine), false});
    // The header's place is kept, and filled in once the length is known.
    header.assign(12, 0);
    if (rf64) { // its ds64 chunk: the RIFF and data sizes, the frame count and an empty table
        const uint8_t ds64[8] = {'d', 's', '6', '4', 28, 0, 0, 0};
        header.insert(header.end(), ds64, ds64 + 8);
        header.resize(header.size() + 28);
    }
    header.resize(header.size() + 8 + (extensible ? 40 : 16));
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
        // libsndfile (1.2) reads no RF64 file with an odd-sized chunk: it skips no padding there.
        if (data.size() > 0xFFFF0000u || (rf64 && data.size() % 2 != 0)) {
            report.leftOut.push_back(c.id);
            continue;
        }
        std::vector<uint8_t>& into = c.afterSamples ? trailer : header;
        uint8_t h[8];
        std::memcpy(h, c.id.data(), 4);
        put(h + 4, static_cast<uint32_t>(data.size()), 4);
        into.insert(into.end(), h, h + 8);
        fPlaced.push_back(Placed{c.id, c.afterSamples, into.size(), data.size()});
        into.insert(into.end(), data.begin(), data.end());
        if (data.size() % 2 != 0)
            into.push_back(0);
        report.carried.push_back(c.id);
    }
    header.resize(header.size() + 8); // the data chunk's own header
    if (std::fwrite(header.data(), 1, header.size(), file) != header.size())
        throw OutputError(say("{1}: writing failed: {2}", {path, std::strerror(errno)}));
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
        throw OutputError(say("{1}: writing failed: {2}", {path, std::strerror(errno)}));
    dataBytes += buffer.size();
}

void RiffSink::finish()
{
    const uint32_t blockAlign = channels * bits / 8;
    const uint64_t riffBytes = header.size() - 8 + dataBytes + dataBytes % 2 + trailer.size();
    if (riffBytes > 0xFFFFFFFFull && !rf64)
        throw OutputError(say("{1}: too long for a WAV file", {path}));
    if (dataBytes % 2 != 0 && std::fputc(0, file) == EOF) // chunks are padded to even sizes
        throw OutputError(say("{1}: writing failed: {2}", {path, std::strerror(errno)}));
    for (const Placed& p : fPlaced)
        if (p.id == "bext" && p.size >= kBextFixedSize && haveLoudness)
            writeBextLoudness((p.after ? trailer : header).data() + p.offset, loudness);
    if (!trailer.empty() && std::fwrite(trailer.data(), 1, trailer.size(), file) != trailer.size())
        throw OutputError(say("{1}: writing failed: {2}", {path, std::strerror(errno)}));

    uint8_t* h = header.data();
    size_t at = 12;
    std::memcpy(h, rf64 ? "RF64" : "RIFF", 4);
    put(h + 4, rf64 ? 0xFFFFFFFFu : static_cast<uint32_t>(riffBytes), 4);
    std::memcpy(h + 8, "WAVE", 4);
    if (rf64) {
        put(h + at + 8, static_cast<uint32_t>(riffBytes), 4);
        put(h + at + 12, static_cast<uint32_t>(riffBytes >> 32), 4);
        put(h + at + 16, static_cast<uint32_t>(dataBytes), 4);
        put(h + at + 20, static_cast<uint32_t>(dataBytes >> 32), 4);
        const uint64_t frames = dataBytes / blockAlign;
        put(h + at + 24, static_cast<uint32_t>(frames), 4);
        put(h + at + 28, static_cast<uint32_t>(frames >> 32), 4);
        at += 8 + 28;
    }
    std::memcpy(h + at, "fmt ", 4);
    put(h + at + 4, extensible ? 40 : 16, 4);
    uint8_t* f = h + at + 8;
    const uint16_t tag = isFloat ? 3 : 1;
    put(f, extensible ? 0xFFFE : tag, 2);
    put(f + 2, channels, 2);
    put(f + 4, sampleRate, 4);
    put(f + 8, sampleRate * blockAlign, 4);
    put(f + 12, blockAlign, 2);
    put(f + 14, bits, 2);
    if (extensible) {
        put(f + 16, 22, 2);
        put(f + 18, validBits != 0 ? validBits : bits, 2);
        put(f + 20, channelMask, 4);
        putSubFormat(f + 24, tag);
    }
    if (factOffset != 0)
        put(h + factOffset, static_cast<uint32_t>(dataBytes / blockAlign), 4);
    std::memcpy(h + header.size() - 8, "data", 4);
    put(h + header.size() - 4, rf64 ? 0xFFFFFFFFu : static_cast<uint32_t>(dataBytes), 4);
    const bool written = std::fseek(file, 0, SEEK_SET) == 0 && std::fwrite(h, 1, header.size(), file) == header.size();
    const int closed = std::fclose(file);
    file = nullptr;
    if (!written || closed != 0)
        throw OutputError(say("{1}: writing failed", {path}));
}

std::vector<Chunk> RiffSink::writtenChunks() const
{
    std::vector<Chunk> chunks;
    for (const Placed& p : fPlaced) {
        const std::vector<uint8_t>& from = p.after ? trailer : header;
        chunks.push_back(Chunk{p.id, std::vector<uint8_t>(from.begin() + p.offset, from.begin() + p.offset + p.size), p.after});
    }
    return chunks;
}

} // namespace kelvanetool
