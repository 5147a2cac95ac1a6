// libFuzzer target over the reader's byte-level entry point. Any input must end in a result or
// in one of the reader's messages: never a crash, a leak or a sanitizer report.
#include <cstddef>
#include <cstdint>

#include "wav/WavReader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    try {
        const kelvane::WavAudio audio = kelvane::readWavBytes(data, size);
        // A result is whole: two values per frame, all finite and within +-8.
        if (audio.samples.size() % 2 != 0)
            __builtin_trap();
        for (float v : audio.samples)
            if (!(v >= -8.0f && v <= 8.0f))
                __builtin_trap();
    } catch (const kelvane::WavError&) {
    }
    return 0;
}
