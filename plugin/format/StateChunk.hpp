// Checking saved-state chunks that hosts hand back, before the framework applies them.
//
// A chunk is a sequence of NUL-ended text tokens: an optional program pair, a state section and
// a parameter section between begin/end markers, and a terminator token starting with 0xFE.
// Hosts may deliver it in pieces of any size, cut short, or damaged; the check keeps the whole
// pairs before the first fault, so that exactly those are applied. Bytes that do not begin like
// a chunk at all are refused whole.
#pragma once

#include <cstddef>
#include <string>

namespace kelvane {

constexpr size_t kStateChunkPiece = 511;           // bytes asked for per stream read
constexpr size_t kStateChunkLimit = 16 * 1024 * 1024; // no chunk of ours comes near this

struct CheckedChunk {
    std::string applicable; // well-formed chunk of the pairs to apply, ended by the terminator
    bool complete;          // the received chunk reached its terminator without a fault
    // The bytes begin as a saved state does, with the program token or a section's begin marker.
    // Anything else (random bytes, a bare terminator, unrelated text) is no state at all: nothing
    // of it is applied and the load fails.
    bool isState;
};

// Gathers a chunk that arrives in pieces and tells when its terminator has come, looking at each
// byte once however small the pieces are.
class ChunkReceiver {
public:
    void append(const char* data, size_t size);
    bool terminated() const { return fTerminated; }
    bool full() const { return fBytes.size() >= kStateChunkLimit; }
    const std::string& bytes() const { return fBytes; }

private:
    std::string fBytes;
    size_t fTokenStart = 0; // where the token not yet ended by a NUL starts
    size_t fSearched = 0;   // how far that token has been searched for its NUL
    bool fTerminated = false;
};

// True once `received` holds a terminator at the start of a token.
bool chunkTerminated(const std::string& received);

// Reads through `read(buffer, capacity)`, which gives the number of bytes read (0 or less at the
// end of the stream or on an error), until the terminator has come, the size limit is reached or
// the stream ends.
template <class Read>
std::string receiveStateChunk(Read read)
{
    ChunkReceiver receiver;
    char piece[kStateChunkPiece];
    while (!receiver.terminated() && !receiver.full()) {
        const long long count = read(piece, sizeof(piece));
        if (count <= 0)
            break;
        receiver.append(piece, static_cast<size_t>(count));
    }
    return receiver.bytes();
}

// Writes through `write(data, size)`, which gives the number of bytes taken (0 or less on an
// error), until everything is taken: hosts may take a write only in part.
template <class Write>
bool sendStateChunk(const std::string& bytes, Write write)
{
    const char* data = bytes.data();
    size_t remaining = bytes.size();
    while (remaining > 0) {
        const long long written = write(data, remaining);
        if (written <= 0)
            return false;
        data += written;
        remaining -= static_cast<size_t>(written);
    }
    return true;
}

CheckedChunk checkStateChunk(const std::string& received);

} // namespace kelvane
