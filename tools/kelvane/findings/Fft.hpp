// A complex transform of any power-of-two size, for the diagnosis's own spectrum: its size
// follows the file's rate so that a bin is about as wide in Hz at 44.1, 48 and 96 kHz (the
// plug-in's transform is fixed at 2048 points whatever the rate).
#pragma once

#include <cstdint>
#include <vector>

namespace kelvanetool {

class Fft {
public:
    // `size` a power of two, 4 or more. The tables are made here, once per file.
    explicit Fft(uint32_t size);
    uint32_t size() const { return fSize; }
    // In place, forward (e^-i), unscaled; `re` and `im` hold size() values each, the input in
    // order. The output is left in bit-reversed order: bin k at reversed()[k] (and, the order
    // being its own inverse, position p holds bin reversed()[p]). Reading the bins from there
    // costs less than putting them in order: no pass over the arrays that jumps about them.
    void forwardToReversed(float* re, float* im) const;
    const uint32_t* reversed() const { return fReversed.data(); }

private:
    uint32_t fSize;
    bool fWide = false; // the processor takes the passes compiled for AVX2 and FMA
    std::vector<uint32_t> fReversed;
    std::vector<float> fTwiddleRe, fTwiddleIm; // per stage, contiguous: a stage of length 2h uses h values
    std::vector<float> fPacked;                // per pair of stages from length 32 on, as the radix-4 loops read them
};

} // namespace kelvanetool
