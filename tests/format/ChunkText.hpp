// Building and reading saved-state chunks in tests.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

namespace testhost {

// Tokens each ended by NUL, then the terminator 0xFE and a NUL.
inline std::string makeChunk(std::initializer_list<std::string> tokens, bool terminated = true)
{
    std::string chunk;
    for (const std::string& t : tokens) {
        chunk += t;
        chunk += '\0';
    }
    if (terminated) {
        chunk += '\xfe';
        chunk += '\0';
    }
    return chunk;
}

inline std::vector<std::string> chunkTokens(const std::string& chunk)
{
    std::vector<std::string> tokens;
    size_t pos = 0;
    while (pos < chunk.size() && chunk[pos] != '\xfe') {
        const size_t end = chunk.find('\0', pos);
        if (end == std::string::npos)
            break;
        tokens.push_back(chunk.substr(pos, end - pos));
        pos = end + 1;
    }
    return tokens;
}

// The value that follows `key` in the chunk's tokens; "<missing>" when absent.
inline std::string chunkValue(const std::string& chunk, const std::string& key)
{
    const std::vector<std::string> tokens = chunkTokens(chunk);
    for (size_t i = 0; i + 1 < tokens.size(); ++i)
        if (tokens[i] == key)
            return tokens[i + 1];
    return "<missing>";
}

// What a fresh instance saves.
inline std::string freshChunk()
{
    return makeChunk({"__dpf_program__", "0", "__dpf_state_begin__", "analyze", "", "cancel", "", "reference", "",
                      "__dpf_state_end__", "__dpf_parameters_begin__", "role", "0", "intensity", "65", "low", "0",
                      "resonance", "0", "res_hz", "600", "presence", "0", "ess", "0", "glue", "0", "depth", "0",
                      "width", "100", "punch", "0", "color", "0", "input", "0", "output", "0", "mix", "100",
                      "before", "0", "match", "1", "bypass", "0", "listen", "0", "listen_hz", "1000",
                      "__dpf_parameters_end__"});
}

} // namespace testhost
