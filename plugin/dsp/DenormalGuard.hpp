// Flush-to-zero and denormals-are-zero for the duration of processing. Values too small for the
// normal range (below about 1e-38 in 32-bit, 1e-308 in 64-bit) then count and come out as 0
// instead of denormals, whose arithmetic costs many times that of ordinary numbers on x86
// processors: a fade to silence or a host's near-silent input would otherwise cost several times
// the CPU of music. The chain's own state flushes stay as a second line of defence.
#pragma once

#if defined(__x86_64__) || defined(_M_X64) || defined(__SSE__)
#include <xmmintrin.h>
#define KELVANE_HAS_MXCSR 1
#endif

namespace kelvane {

// Sets both modes on the calling thread while it lives and gives the caller's whole control and
// status register back after: the thread belongs to the host (or to the caller), whose own code
// may rely on its settings. Costs two register writes; put one around each block.
class ScopedFlushDenormals {
public:
#ifdef KELVANE_HAS_MXCSR
    static constexpr unsigned kFlushToZero = 0x8000;      // MXCSR bit 15: results
    static constexpr unsigned kDenormalsAreZero = 0x0040; // MXCSR bit 6: operands

    ScopedFlushDenormals() : fSaved(_mm_getcsr()) { _mm_setcsr(fSaved | kFlushToZero | kDenormalsAreZero); }
    ~ScopedFlushDenormals() { _mm_setcsr(fSaved); }
#else
    // No other processor is built for; elsewhere the chain's own flushes are all there is.
    ScopedFlushDenormals() {}
#endif

    ScopedFlushDenormals(const ScopedFlushDenormals&) = delete;
    ScopedFlushDenormals& operator=(const ScopedFlushDenormals&) = delete;

#ifdef KELVANE_HAS_MXCSR
private:
    unsigned fSaved;
#endif
};

} // namespace kelvane
