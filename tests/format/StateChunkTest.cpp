// Checking chunks handed back by hosts, before the framework applies them:
// - a well-formed chunk passes through as it is and counts as complete;
// - faults keep the whole pairs before them; a program token is normalised or dropped when negative.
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
