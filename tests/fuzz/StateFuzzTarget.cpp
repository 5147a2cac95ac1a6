// libFuzzer target over the saved-state check that both modules run before the framework sees a
// chunk: arbitrary bytes, handed over in pieces of arbitrary sizes. Checked for every input:
// - the receiver, piece by piece, knows the terminator exactly when a whole look would;
// - what the check keeps is itself a well-formed chunk, which checks again to the same bytes;
// - bytes refused as no state keep nothing at all, so that loading them changes no parameter.
#include <cstddef>
#include <cstdint>
#include <string>

#include "format/StateChunk.hpp"

namespace {

// Piece sizes from the input's first bytes: 1 to 600 bytes, the module's 511 among them.
size_t pieceSize(const uint8_t* sizes, size_t count, size_t n)
{
    if (count == 0)
        return kelvane::kStateChunkPiece;
    return 1 + (sizes[n % count] * 7u + n) % 600u;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const size_t sizeBytes = size > 0 ? data[0] % 8 : 0;
    if (size < 1 + sizeBytes)
        return 0;
    const uint8_t* sizes = data + 1;
    const std::string bytes(reinterpret_cast<const char*>(data + 1 + sizeBytes), size - 1 - sizeBytes);

    size_t position = 0, pieces = 0;
    const std::string received = kelvane::receiveStateChunk([&](char* buffer, size_t capacity) -> long long {
        size_t count = pieceSize(sizes, sizeBytes, pieces++);
        if (count > capacity)
            count = capacity;
        if (count > bytes.size() - position)
            count = bytes.size() - position;
        bytes.copy(buffer, count, position);
        position += count;
        return static_cast<long long>(count);
    });
    if (received != bytes.substr(0, received.size()))
        __builtin_trap();
    if (kelvane::chunkTerminated(received) != (received.size() < bytes.size() || kelvane::chunkTerminated(bytes)))
        __builtin_trap();

    const kelvane::CheckedChunk checked = kelvane::checkStateChunk(received);
    const std::string bareTerminator("\xfe\0", 2);
    if (!checked.isState && (checked.applicable != bareTerminator || checked.complete))
        __builtin_trap();
    if (checked.applicable.size() < 2 || checked.applicable.compare(checked.applicable.size() - 2, 2, bareTerminator) != 0)
        __builtin_trap();
    const kelvane::CheckedChunk again = kelvane::checkStateChunk(checked.applicable);
    if (again.applicable != checked.applicable)
        __builtin_trap();
    if (checked.applicable != bareTerminator && !again.complete)
        __builtin_trap();
    return 0;
}
