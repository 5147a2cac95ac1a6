// Checking chunks handed back by hosts, before the framework applies them:
// - a well-formed chunk passes through as it is and counts as complete;
// - faults keep the whole pairs before them; a program token is normalised or dropped when negative;
// - bytes that do not begin like a chunk are no state: nothing of them is kept;
// - chunks received in pieces of any size, stopping at the terminator or the end of the stream.
#include <algorithm>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "format/ChunkText.hpp"
#include "format/StateChunk.hpp"

using namespace kelvane;
using testhost::freshChunk;
using testhost::makeChunk;

TEST(StateChunk, WellFormedChunksPassUnchanged)
{
    const std::string chunks[] = {
        freshChunk(),
        makeChunk({"__dpf_state_begin__", "reference", "C:/mezclas/cancion.wav", "__dpf_state_end__"}),
        makeChunk({"__dpf_parameters_begin__", "width", "112.5", "__dpf_parameters_end__"}),
        makeChunk({"__dpf_state_begin__", "__dpf_state_end__", "__dpf_state_begin__", "__dpf_state_end__"}),
    };
    for (const std::string& chunk : chunks) {
        const CheckedChunk checked = checkStateChunk(chunk);
        EXPECT_TRUE(checked.complete);
        EXPECT_EQ(checked.applicable, chunk);
        EXPECT_TRUE(chunkTerminated(chunk));
    }
}

TEST(StateChunk, FaultsKeepWhatCameBefore)
{
    struct Case {
        const char* what;
        std::string received;
        std::string applicable;
    };
    const Case cases[] = {
        {"state end without begin", makeChunk({"__dpf_program__", "1", "__dpf_state_end__", "x", "y"}),
         makeChunk({"__dpf_program__", "1"})},
        {"program inside a section",
         makeChunk({"__dpf_parameters_begin__", "low", "5", "__dpf_program__", "2", "glue", "7"}),
         makeChunk({"__dpf_parameters_begin__", "low", "5"})},
        {"unpaired key before the end", makeChunk({"__dpf_parameters_begin__", "low", "5", "glue"}, false),
         makeChunk({"__dpf_parameters_begin__", "low", "5"})},
        {"no terminator", makeChunk({"__dpf_parameters_begin__", "low", "5", "__dpf_parameters_end__"}, false),
         makeChunk({"__dpf_parameters_begin__", "low", "5", "__dpf_parameters_end__"})},
        {"empty", std::string(), makeChunk({})},
    };
    for (const Case& c : cases) {
        const CheckedChunk checked = checkStateChunk(c.received);
        EXPECT_FALSE(checked.complete) << c.what;
        EXPECT_EQ(checked.applicable, c.applicable) << c.what;
    }
}

std::string randomBytes(size_t size, uint32_t seed)
{
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& b : bytes)
        b = static_cast<char>(generator() & 0xFF);
    return bytes;
}

TEST(StateChunk, BytesThatAreNoStateAreRefusedWhole)
{
    struct Case {
        const char* what;
        std::string received;
    };
    const Case cases[] = {
        {"random bytes", randomBytes(1 << 20, 1)},
        {"more random bytes", randomBytes(1 << 20, 2)},
        {"random bytes after a terminator", std::string("\xfe\0", 2) + randomBytes(4096, 3)},
        {"a bare terminator", makeChunk({})},
        {"text without markers", "role=3\nwidth=120\n"},
        {"pairs without markers", makeChunk({"width", "120", "glue", "50"})},
        {"a closing marker first", makeChunk({"__dpf_parameters_end__", "width", "120"})},
        {"nothing", std::string()},
    };
    for (const Case& c : cases) {
        const CheckedChunk checked = checkStateChunk(c.received);
        EXPECT_FALSE(checked.isState) << c.what;
        EXPECT_FALSE(checked.complete) << c.what;
        EXPECT_EQ(checked.applicable, makeChunk({})) << c.what;
    }
    EXPECT_TRUE(checkStateChunk(freshChunk()).isState);
}

TEST(StateChunk, KeysOutsideASectionAreFaults)
{
    const CheckedChunk checked = checkStateChunk(
        makeChunk({"__dpf_program__", "1", "width", "120", "__dpf_parameters_begin__", "glue", "50", "__dpf_parameters_end__"}));
    EXPECT_TRUE(checked.isState);
    EXPECT_FALSE(checked.complete);
    EXPECT_EQ(checked.applicable, makeChunk({"__dpf_program__", "1"}));
    const CheckedChunk after = checkStateChunk(makeChunk(
        {"__dpf_parameters_begin__", "glue", "50", "__dpf_parameters_end__", "junk", "x"}));
    EXPECT_FALSE(after.complete);
    EXPECT_EQ(after.applicable, makeChunk({"__dpf_parameters_begin__", "glue", "50", "__dpf_parameters_end__"}));
}

TEST(StateChunk, ProgramTokensAndMarkersInValuePlace)
{
    EXPECT_EQ(checkStateChunk(makeChunk({"__dpf_program__", "-3", "__dpf_state_begin__", "__dpf_state_end__"})).applicable,
              makeChunk({"__dpf_state_begin__", "__dpf_state_end__"}));
    EXPECT_EQ(checkStateChunk(makeChunk({"__dpf_program__", " 4x"})).applicable, makeChunk({"__dpf_program__", "4"}));
    // A marker where a value is expected is just a value, as the framework reads it.
    const std::string odd = makeChunk({"__dpf_state_begin__", "reference", "__dpf_state_end__", "__dpf_state_end__"});
    const CheckedChunk checked = checkStateChunk(odd);
    EXPECT_TRUE(checked.complete);
    EXPECT_EQ(checked.applicable, odd);
}

TEST(StateChunk, TerminatorOnlyAtATokenStart)
{
    EXPECT_FALSE(chunkTerminated(std::string("abc\xfe", 4)));
    EXPECT_TRUE(chunkTerminated(std::string("abc\0\xfe", 5)));
    EXPECT_FALSE(chunkTerminated(std::string()));
}

// Hosts hand chunks over in pieces of any size: after every piece the receiver must know what a
// whole look at the bytes so far would say, also where a piece ends inside a token.
TEST(StateChunk, ReceiverSeesTheTerminatorWhateverThePieces)
{
    const std::string chunks[] = {
        makeChunk({"__dpf_state_begin__", "reference", "C:/mezclas/cancion.wav", "__dpf_state_end__"}),
        makeChunk({"__dpf_parameters_begin__", "low", "5", "glue", "x\xfe" "y"}, false), // 0xFE inside a value
        std::string("abc\xfe" "def", 7),
    };
    for (const std::string& chunk : chunks) {
        for (size_t pieceSize : {size_t{1}, size_t{2}, size_t{7}, size_t{511}}) {
            ChunkReceiver receiver;
            for (size_t at = 0; at < chunk.size(); at += pieceSize) {
                const size_t size = std::min(pieceSize, chunk.size() - at);
                receiver.append(chunk.data() + at, size);
                ASSERT_EQ(receiver.terminated(), chunkTerminated(chunk.substr(0, at + size)))
                    << "piece size " << pieceSize << ", after " << at + size << " bytes";
            }
            EXPECT_EQ(receiver.bytes(), chunk);
        }
    }
}

TEST(StateChunk, ReceivingStopsAtTheTerminatorOrTheStreamEnd)
{
    const std::string chunk = makeChunk({"__dpf_parameters_begin__", "width", "112.5", "__dpf_parameters_end__"});
    const std::string stream = chunk + "trailing bytes the host appended";
    size_t position = 0;
    const std::string received = receiveStateChunk([&](char* buffer, size_t capacity) -> long long {
        const size_t count = std::min<size_t>(3, std::min(capacity, stream.size() - position));
        std::copy(stream.data() + position, stream.data() + position + count, buffer);
        position += count;
        return static_cast<long long>(count);
    });
    EXPECT_TRUE(chunkTerminated(received));
    EXPECT_LT(received.size(), stream.size()); // stopped within the piece that brought the terminator
    EXPECT_EQ(checkStateChunk(received).applicable, chunk);

    const std::string cut = chunk.substr(0, chunk.size() / 2);
    position = 0;
    const std::string partial = receiveStateChunk([&](char* buffer, size_t capacity) -> long long {
        if (position >= cut.size())
            return -1; // a read error ends the chunk like the end of the stream
        const size_t count = std::min(capacity, cut.size() - position);
        std::copy(cut.data() + position, cut.data() + position + count, buffer);
        position += count;
        return static_cast<long long>(count);
    });
    EXPECT_EQ(partial, cut);
    EXPECT_FALSE(checkStateChunk(partial).complete);
}
