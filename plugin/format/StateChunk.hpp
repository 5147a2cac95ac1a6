// Checking saved-state chunks that hosts hand back, before the framework applies them.
//
// A chunk is a sequence of NUL-ended text tokens: an optional program pair, a state section and
// a parameter section between begin/end markers, and a terminator token starting with 0xFE.
// Hosts may deliver it in pieces of any size, cut short, or damaged; the check keeps the whole
// pairs before the first fault, so that exactly those are applied.
#pragma once

#include <cstddef>
#include <string>

namespace kelvane {

constexpr size_t kStateChunkPiece = 511;           // bytes asked for per stream read
constexpr size_t kStateChunkLimit = 16 * 1024 * 1024; // no chunk of ours comes near this

struct CheckedChunk {
    std::string applicable; // well-formed chunk of the pairs to apply, ended by the terminator
    bool complete;          // the received chunk reached its terminator without a fault
};

// True once `received` holds a terminator at the start of a token.
bool chunkTerminated(const std::string& received);

CheckedChunk checkStateChunk(const std::string& received);

} // namespace kelvane
