/*
 * Splits a byte stream into NUL-ended tokens that finish with a 0xFE terminator byte, and checks
 * that the tokens form valid state. ChunkReceiver takes bytes in pieces and notes when the
 * terminator appears at a token boundary; chunkTerminated runs it once over a whole buffer.
 * checkStateChunk reads the tokens as key/value pairs: an optional program pair, then a state
 * section, then a parameters section, in that order. It copies the accepted tokens into a rebuilt
 * buffer that always ends with the terminator and a NUL, and reports whether the input was state
 * and whether it was complete.
 */
#include "StateChunk.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace kelvane {

namespace {

// The terminator counts only at the start of a token, so a 0xFE byte inside a token's text does
// not end the chunk.
constexpr char kTerminator = '\xfe';
constexpr const char* kProgramMarker = "__dpf_program__";
constexpr const char* kStateBegin = "__dpf_state_begin__";
constexpr const char* kParametersBegin = "__dpf_parameters_begin__";

// Sections can only move forward through these states, so no section can appear twice or out of
// order.
enum class Section { Start, AfterProgram, InState, AfterState, InParameters, AfterParameters };

// Each output token ends with a NUL, the same framing the input uses.
void appendToken(std::string& out, const std::string& token)
{
    out += token;
    out += '\0';
}

// Decimal integer as C's atoi reads it: leading blanks, optional sign, digits.
long readProgramIndex(const std::string& text)
{
    // strtol sets errno only on failure, so errno is cleared first or an old ERANGE would be
    // misread; text like "42abc" reads as 42 and "abc" reads as 0.
    errno = 0;
    long value = std::strtol(text.c_str(), nullptr, 10);
    if (errno == ERANGE)
        value = value < 0 ? LONG_MIN : LONG_MAX;
    return value;
}

} // namespace

// fSearched records how far the current unfinished token has already been searched for its NUL, so
// later appends do not rescan it; for example, "ab" sets it to 2 and a following "c\0" search
// starts at index 2.
void ChunkReceiver::append(const char* data, size_t size)
{
    fBytes.append(data, size);
    // After the terminator is seen, further bytes are stored but not scanned.
    while (!fTerminated && fTokenStart < fBytes.size()) {
        if (fBytes[fTokenStart] == kTerminator) {
            fTerminated = true;
            break;
        }
        const size_t end = fBytes.find('\0', std::max(fSearched, fTokenStart));
        if (end == std::string::npos) {
            fSearched = fBytes.size();
            break;
        }
        fTokenStart = end + 1;
        fSearched = fTokenStart;
    }
}

bool chunkTerminated(const std::string& received)
{
    ChunkReceiver receiver;
    receiver.append(received.data(), received.size());
    return receiver.terminated();
}

CheckedChunk checkStateChunk(const std::string& received)
{
    CheckedChunk result;
    result.complete = false;
    result.isState = false;

    Section section = Section::Start;
    bool havePendingKey = false;
    std::string pendingKey;
    bool terminated = false;
    bool fault = false;

    size_t pos = 0;
    while (pos < received.size()) {
        if (received[pos] == kTerminator) {
            terminated = true;
            break;
        }
        const size_t end = received.find('\0', pos);
        if (end == std::string::npos)
            break; // cut short inside a token
        const std::string token = received.substr(pos, end - pos);
        pos = end + 1;

        // The first token decides the format; if it is not one of the three markers, parsing stops
        // and the output shrinks to just the terminator and a NUL.
        if (!result.isState) {
            if (token != kProgramMarker && token != kStateBegin && token != kParametersBegin)
                break;
            result.isState = true;
        }

        // Tokens alternate between key and value, so a marker in the value position is stored as
        // an ordinary value.
        if (!havePendingKey) {
            // Markers count only where a key is expected.
            if (token == kStateBegin || token == kParametersBegin) {
                // A section may follow the start, the program or the state section; nothing
                // may follow the parameters.
                const bool allowed = section == Section::Start || section == Section::AfterProgram ||
                                     section == Section::AfterState;
                if (!allowed) {
                    fault = true;
                    break;
                }
                section = token == kStateBegin ? Section::InState : Section::InParameters;
                appendToken(result.applicable, token);
                continue;
            }
            if (token == "__dpf_state_end__") {
                if (section != Section::InState) {
                    fault = true;
                    break;
                }
                section = Section::AfterState;
                appendToken(result.applicable, token);
                continue;
            }
            if (token == "__dpf_parameters_end__") {
                if (section != Section::InParameters) {
                    fault = true;
                    break;
                }
                section = Section::AfterParameters;
                appendToken(result.applicable, token);
                continue;
            }
            // Outside a section only the program pair may stand, and only at the start.
            if (section != Section::InState && section != Section::InParameters && token != kProgramMarker) {
                fault = true;
                break;
            }
            pendingKey = token;
            havePendingKey = true;
            continue;
        }

        havePendingKey = false;
        if (pendingKey == kProgramMarker) {
            if (section != Section::Start) {
                fault = true;
                break;
            }
            section = Section::AfterProgram;
            const long program = readProgramIndex(token);
            // A negative or too-large index drops the pair without a fault; an accepted one is
            // rewritten in plain decimal, so " 007" becomes "7".
            if (program >= 0 && program <= INT_MAX) {
                appendToken(result.applicable, pendingKey);
                appendToken(result.applicable, std::to_string(program));
            }
            continue;
        }
        appendToken(result.applicable, pendingKey); // inside a section: keys outside one are faults
        appendToken(result.applicable, token);
    }

    if (!result.isState)
        result.applicable.clear();
    result.applicable += kTerminator;
    result.applicable += '\0';
    // Being complete needs the terminator to be reached before any fault or before the buffer runs
    // out in the middle of a token.
    result.complete = result.isState && terminated && !fault;
    return result;
}

} // namespace kelvane
