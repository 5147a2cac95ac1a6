// Saved state through both modules' state interfaces (the same chunk format for both):
// - a fresh instance saves exactly the documented chunk; value texts of set parameters;
// - streams that take or give a few bytes per call; a stream that takes nothing;
// - a chunk saved by one format restores every value and the reference path in the other;
// - numbers read with a full stop under a comma locale;
// - damaged chunks: markers out of order, cut short, empty: fail after applying what came before;
// - bytes that are no saved state (random, after a terminator, plain text) fail and change nothing.
#include <clocale>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ChunkText.hpp"
#include "HostedInstance.hpp"

using namespace testhost;

namespace {

// Each test gets a new instance of the format named by the test parameter; the ASSERT in SetUp
// ends the test early when the module did not load.
class StateTest : public testing::TestWithParam<std::string> {
protected:
    void SetUp() override
    {
        instance = makeInstance(GetParam());
        ASSERT_TRUE(instance->ready());
    }
    std::unique_ptr<HostedInstance> instance;
};

TEST_P(StateTest, FreshInstanceSavesTheDocumentedChunk)
{
    std::string chunk;
    ASSERT_TRUE(instance->save(chunk));
    EXPECT_EQ(chunk, freshChunk());
}

TEST_P(StateTest, ValueTextsOfSetParameters)
{
    struct Case {
        uint32_t index;
        double plain;
        const char* symbol;
        const char* text;
    };
    // Expected texts show each value after rounding to single precision: 1234.56 is saved as
    // 1234.56005859 and -0.95 as -0.949999988079, while 112.5 and the whole numbers are exact.
    const Case cases[] = {
        {9, 112.5, "width", "112.5"},
        {4, 1234.56, "res_hz", "1234.56005859"},
        {13, -0.95, "output", "-0.949999988079"},
        {0, 3.0, "role", "3"},
        {16, 0.0, "match", "0"},
    };
    // Every set runs its own short block, so all values are in place before the one save.
    for (const Case& c : cases)
        instance->set(c.index, c.plain);
    std::string chunk;
    ASSERT_TRUE(instance->save(chunk));
    for (const Case& c : cases)
        EXPECT_EQ(chunkValue(chunk, c.symbol), c.text) << c.symbol;
}

TEST_P(StateTest, StreamsOfAnyPieceSize)
{
    instance->set(9, 112.5);
    instance->set(13, -0.95);
    std::string reference;
    ASSERT_TRUE(instance->save(reference));

    // Each save split into pieces of 1, 3 or 100 bytes must give the very bytes of the uncapped
    // save.
    for (size_t piece : {size_t(1), size_t(3), size_t(100)}) {
        std::string chunk;
        ASSERT_TRUE(instance->save(chunk, piece)) << "write piece " << piece;
        EXPECT_EQ(chunk, reference) << "write piece " << piece;
    }
    // A new instance per read size, so the values checked can only come from the chunk; the sizes
    // straddle 511 and 512 bytes.
    for (size_t piece : {size_t(1), size_t(2), size_t(7), size_t(13), size_t(510), size_t(511), size_t(512)}) {
        std::unique_ptr<HostedInstance> other = makeInstance(GetParam());
        ASSERT_TRUE(other->load(reference, piece)) << "read piece " << piece;
        EXPECT_EQ(other->value(9), 112.5) << "read piece " << piece;
        // Near rather than equal because -0.95 comes back as its single-precision neighbour.
        EXPECT_NEAR(other->value(13), -0.95, 1e-6) << "read piece " << piece;
    }
}

TEST_P(StateTest, SavingFailsWhenTheStreamTakesNothing)
{
    std::string chunk;
    // A write cap of zero means the stream accepts no bytes, and saving must then report failure.
    EXPECT_FALSE(instance->save(chunk, 0));
}

TEST_P(StateTest, ChunkSavedByOneFormatRestoresInTheOther)
{
    const std::string other = GetParam() == "clap" ? "vst3" : "clap";
    // The reference path names a folder that does not exist, so the test shows the path is carried
    // as text and not checked on disk.
    const std::string original = makeChunk({"__dpf_program__", "2", "__dpf_state_begin__", "analyze", "", "cancel", "",
                                            "reference", "/no/such/dir/mezcla_cancion.wav", "__dpf_state_end__",
                                            "__dpf_parameters_begin__", "role", "4", "intensity", "80", "low", "12.5",
                                            "resonance", "2.25", "res_hz", "1234.56", "presence", "33", "ess", "44",
                                            "glue", "55", "depth", "66", "width", "112.5", "punch", "-12",
                                            "color", "7", "input", "-3.5", "output", "-0.95", "mix", "90",
                                            "before", "1", "match", "0", "bypass", "1", "listen", "1",
                                            "listen_hz", "2500", "__dpf_parameters_end__"});
    ASSERT_TRUE(instance->load(original));
    std::string saved;
    ASSERT_TRUE(instance->save(saved));

    std::unique_ptr<HostedInstance> restored = makeInstance(other);
    ASSERT_TRUE(restored->ready());
    ASSERT_TRUE(restored->load(saved));
    // Only the 20 input parameters are compared; indices 20 to 23 are meters, which are not saved.
    for (uint32_t i = 0; i < 20; ++i)
        EXPECT_EQ(restored->value(i), instance->value(i)) << "parameter " << i;
    std::string again;
    ASSERT_TRUE(restored->save(again));
    // Re-saving from the other format must reproduce the chunk byte for byte.
    EXPECT_EQ(again, saved);
    EXPECT_EQ(chunkValue(again, "reference"), "/no/such/dir/mezcla_cancion.wav");
    EXPECT_EQ(chunkValue(again, "__dpf_program__"), "2");
}

// A locale whose decimal separator is a comma, as a host running in Spanish would have.
bool useCommaLocale()
{
    // setlocale returns null for a name the system lacks, and the decimal point is checked too,
    // since a locale of that name may still use a full stop.
    for (const char* name : {"es_ES.UTF-8", "es_ES.utf8", "de_DE.UTF-8", "Spanish_Spain.1252", "es-ES", "Spanish"}) {
        if (std::setlocale(LC_ALL, name) != nullptr && std::strcmp(std::localeconv()->decimal_point, ",") == 0)
            return true;
    }
    // With no comma locale found, "C" is put back so later tests are not left in a half-set
    // locale.
    std::setlocale(LC_ALL, "C");
    return false;
}

TEST_P(StateTest, NumbersAreReadWithAFullStopUnderACommaLocale)
{
    ASSERT_TRUE(useCommaLocale()) << "no comma locale available (build.sh generates es_ES.UTF-8)";
    const bool loaded =
        instance->load(makeChunk({"__dpf_parameters_begin__", "width", "112.5", "res_hz", "1234.56", "__dpf_parameters_end__"}));
    std::string saved;
    const bool savedOk = instance->save(saved);
    // The locale is reset before any ASSERT, because a failing ASSERT returns at once and would
    // leave the comma locale for the tests that follow.
    std::setlocale(LC_ALL, "C");
    ASSERT_TRUE(loaded);
    EXPECT_EQ(instance->value(9), 112.5);
    // The tolerance covers single-precision rounding of 1234.56.
    EXPECT_NEAR(instance->value(4), 1234.56, 1e-3);
    ASSERT_TRUE(savedOk);
    EXPECT_EQ(chunkValue(saved, "width"), "112.5");
}

// Each case loads into a new instance, whose width starts at 100 and glue at 0, as the empty case
// shows; width 120 after the load proves the pair before the fault was applied, and glue 0 proves
// nothing after it was.
TEST_P(StateTest, DamagedChunksFailAfterApplyingWhatCameBefore)
{
    struct Case {
        const char* what;
        std::string chunk;
        double widthAfter; // applied before the fault
        double glueAfter;  // after the fault: never applied
    };
    // Written out by hand because the case needs bytes that end inside a token with no terminator,
    // tokens being separated by zero bytes.
    const std::string widthPair = std::string("width") + '\0' + "120" + '\0';
    const Case cases[] = {
        {"state end outside the state section",
         makeChunk({"__dpf_parameters_begin__", "width", "120", "__dpf_state_end__", "glue", "50", "__dpf_parameters_end__"}),
         120, 0},
        {"program after a section",
         makeChunk({"__dpf_parameters_begin__", "width", "120", "__dpf_parameters_end__", "__dpf_program__", "1",
                    "__dpf_parameters_begin__", "glue", "50", "__dpf_parameters_end__"}),
         120, 0},
        {"a section after the parameters",
         makeChunk({"__dpf_parameters_begin__", "width", "120", "__dpf_parameters_end__", "__dpf_state_begin__",
                    "__dpf_state_end__", "__dpf_parameters_begin__", "glue", "50", "__dpf_parameters_end__"}),
         120, 0},
        {"parameters end twice",
         makeChunk({"__dpf_parameters_begin__", "width", "120", "__dpf_parameters_end__", "__dpf_parameters_end__"}),
         120, 0},
        {"cut short inside a token", std::string("__dpf_parameters_begin__") + '\0' + widthPair + "glu", 120, 0},
        {"cut short before the terminator",
         makeChunk({"__dpf_parameters_begin__", "width", "120", "glue"}, false), 120, 0},
        {"empty", std::string(), 100, 0},
    };
    for (const Case& c : cases) {
        std::unique_ptr<HostedInstance> fresh = makeInstance(GetParam());
        EXPECT_FALSE(fresh->load(c.chunk)) << c.what;
        EXPECT_EQ(fresh->value(9), c.widthAfter) << c.what;
        EXPECT_EQ(fresh->value(7), c.glueAfter) << c.what;
    }
}

TEST_P(StateTest, BytesThatAreNoStateAreRefusedAndChangeNothing)
{
    // Width is first moved off its default so that an unchanged save would show any change, even
    // one back to the default.
    instance->set(9, 120.0);
    std::string before;
    ASSERT_TRUE(instance->save(before));
    std::mt19937 generator(7);
    std::string random(1 << 20, '\0');
    for (char& b : random)
        b = static_cast<char>(generator() & 0xFF);
    // The fixed seed makes the megabyte of random bytes the same on every run.
    const std::string inputs[] = {
        random,
        std::string("\xfe\0", 2) + random.substr(0, 5000),
        std::string("width 40\nglue 50\nbypass 1\n"),
        makeChunk({"width", "40", "glue", "50"}),
    };
    for (const std::string& bytes : inputs) {
        EXPECT_FALSE(instance->load(bytes));
        // Each input is also fed in 3- and 511-byte reads, and all of them must fail.
        for (size_t piece : {size_t(3), size_t(511)})
            EXPECT_FALSE(instance->load(bytes, piece));
        std::string after;
        ASSERT_TRUE(instance->save(after));
        // The state saved after every refused load must equal the one saved before.
        EXPECT_EQ(after, before);
    }
}

TEST_P(StateTest, UnknownSymbolsAndAMissingProgramAreTolerated)
{
    // The chunk below has no program token, so this context, set by the host, must survive the
    // load.
    instance->set(0, 2.0); // context from the host, not from a program
    const std::string chunk = makeChunk({"__dpf_state_begin__", "unknown_key", "x", "__dpf_state_end__",
                                         "__dpf_parameters_begin__", "no_such_symbol", "7", "in_peak", "12", "glue",
                                         "50", "__dpf_parameters_end__"});
    // The unknown state key and the unknown parameter symbol must not make the load fail, while
    // glue is still applied.
    ASSERT_TRUE(instance->load(chunk));
    EXPECT_EQ(instance->value(7), 50.0);
    EXPECT_EQ(instance->value(0), 2.0);
    std::string saved;
    ASSERT_TRUE(instance->save(saved));
    // The saved program is "0", and the unknown state key is not saved again, which chunkValue
    // reports as "<missing>".
    EXPECT_EQ(chunkValue(saved, "__dpf_program__"), "0");
    EXPECT_EQ(chunkValue(saved, "unknown_key"), "<missing>");
}

// The name generator turns each format string into the test name suffix, so results read as clap
// or vst3.
INSTANTIATE_TEST_SUITE_P(Formats, StateTest, testing::Values("clap", "vst3"),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });

} // namespace
