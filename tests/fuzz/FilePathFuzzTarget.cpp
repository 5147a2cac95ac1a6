// libFuzzer target over the tool's whole file path: the bytes as a file, opened by the tool's
// reader (libsndfile and the tool's own chunk walk), every frame read, every chunk and comment
// carried, written by the tool's writers into the input's container and read back before it is
// put in place. Any input must end in a copy that reads back as written, or in one of the tool's
// messages; never in a crash, a leak, a sanitizer report or a copy that does not read back.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "files/Files.hpp"
#include "input/AudioReader.hpp"
#include "output/AudioWriter.hpp"

using namespace kelvanetool;

namespace {

const std::string& folder()
{
    static const std::string path = [] {
        char name[] = "/tmp/kelvane-file-fuzz-XXXXXX";
        if (mkdtemp(name) == nullptr)
            std::abort();
        return std::string(name);
    }();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string in = folder() + "/in", out = folder() + "/out";
    std::FILE* f = std::fopen(in.c_str(), "wb");
    if (f == nullptr || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0)
        std::abort();
    try {
        AudioReader reader(in);
        const FileMetadata metadata = reader.metadata();
        AudioWriter writer(out, reader.format(), WriteSettings{}, metadata, true);
        std::vector<float> block(2 * 4096);
        for (uint64_t got; (got = reader.read(block.data(), 4096)) != 0;)
            writer.write(block.data(), got);
        writer.commit();
    } catch (const OutputError& e) {
        // A copy the tool wrote and got wrong is a finding; an output refused for what the input is
        // (an encoding its container cannot hold again) is not.
        if (std::strstr(e.what(), "does not read back") != nullptr) {
            std::fprintf(stderr, "%s\n", e.what());
            __builtin_trap();
        }
    } catch (const ToolError&) {
    }
    std::remove(out.c_str());
    return 0;
}
