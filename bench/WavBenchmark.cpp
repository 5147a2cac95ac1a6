// Reading reference files: readWav on a 100 MB 24-bit file against one plain read of the same
// file into memory, and the whole reference job on 60 s of 48 kHz stereo.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#ifdef __linux__
#include <sys/mman.h>
#endif

#include <benchmark/benchmark.h>

#include "analysis/AnalysisWorker.hpp"
#include "wav/WavReader.hpp"

using namespace kelvane;
namespace fs = std::filesystem;

namespace {

void put16(std::vector<uint8_t>& b, uint16_t v)
{
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

void put32(std::vector<uint8_t>& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A stereo 24-bit file of `frames` frames of a 220 Hz sine at -6 dBFS.
std::string writeFile(const char* name, uint32_t rate, uint32_t frames)
{
    const std::string path = (fs::temp_directory_path() / name).string();
    if (fs::exists(path))
        return path;
    std::vector<uint8_t> header;
    const uint32_t dataSize = frames * 6;
    header.insert(header.end(), {'R', 'I', 'F', 'F'});
    put32(header, 36 + dataSize);
    header.insert(header.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put32(header, 16);
    put16(header, 1);
    put16(header, 2);
    put32(header, rate);
    put32(header, rate * 6);
    put16(header, 6);
    put16(header, 24);
    header.insert(header.end(), {'d', 'a', 't', 'a'});
    put32(header, dataSize);
    std::vector<uint8_t> data(static_cast<size_t>(dataSize));
    for (uint32_t n = 0; n < frames; ++n) {
        const int32_t v = static_cast<int32_t>(4194304.0 * std::sin(6.283185307179586 * 220.0 * n / rate));
        for (int c = 0; c < 2; ++c)
            for (int k = 0; k < 3; ++k)
                data[static_cast<size_t>(n) * 6 + c * 3 + k] = static_cast<uint8_t>(v >> (8 * k));
    }
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(header.data(), 1, header.size(), f);
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
    return path;
}

const std::string& largeFile()
{
    static const std::string path = writeFile("kelvane-bench-100mb.wav", 48000, 100u * 1000u * 1000u / 6u);
    return path;
}

void BM_PlainRead(benchmark::State& state)
{
    const std::string& path = largeFile();
    const size_t size = fs::file_size(path);
    for (auto _ : state) {
        std::vector<uint8_t> bytes(size);
        FILE* f = std::fopen(path.c_str(), "rb");
        const size_t got = std::fread(bytes.data(), 1, size, f);
        std::fclose(f);
        benchmark::DoNotOptimize(got);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

#ifdef __linux__
// The same plain read into a buffer given huge pages, as the reader's own buffers are: the part of
// the difference that is only the system's page handling.
void BM_PlainReadHugePages(benchmark::State& state)
{
    const std::string& path = largeFile();
    const size_t size = fs::file_size(path);
    for (auto _ : state) {
        std::vector<uint8_t> bytes;
        bytes.reserve(size);
        const uintptr_t page = 2u << 20;
        const uintptr_t begin = (reinterpret_cast<uintptr_t>(bytes.data()) + page - 1) & ~(page - 1);
        const uintptr_t end = (reinterpret_cast<uintptr_t>(bytes.data()) + size) & ~(page - 1);
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
        bytes.resize(size);
        FILE* f = std::fopen(path.c_str(), "rb");
        const size_t got = std::fread(bytes.data(), 1, size, f);
        std::fclose(f);
        benchmark::DoNotOptimize(got);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_PlainReadHugePages)->Unit(benchmark::kMillisecond);
#endif

void BM_ReadWav(benchmark::State& state)
{
    const std::string& path = largeFile();
    const size_t size = fs::file_size(path);
    for (auto _ : state) {
        WavAudio audio = readWav(path);
        benchmark::DoNotOptimize(audio.samples.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

void BM_ReferenceJob60s(benchmark::State& state)
{
    const std::string path = writeFile("kelvane-bench-60s.wav", 48000, 48000 * 60);
    std::unique_ptr<SharedAnalysis> shared(new SharedAnalysis());
    initSharedAnalysis(*shared);
    for (auto _ : state) {
        requestReference(*shared, path.c_str());
        shared->referenceRequested.exchange(false);
        runReferenceJob(*shared);
        if (shared->referenceStatus.load() != kReferenceReady)
            state.SkipWithError("the reference did not end Ready");
    }
}

} // namespace

BENCHMARK(BM_PlainRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadWav)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReferenceJob60s)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
