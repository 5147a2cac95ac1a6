// One language per run: the same command in Spanish (the default) and in English gives the same
// keys, numbers and kinds and different texts for people; the locale picks the language and
// --lang wins over it; a run in one language holds no sentence of the other; Spanish has its
// accents. The tool is run as a user runs it (the Linux build, or kelvane.exe under Wine).
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tools/ToolRun.hpp"

using namespace tooltest;

namespace {

// The tool with a locale of its own: LC_ALL and LC_MESSAGES unset, LANG as given.
ToolRun runInLocale(const std::string& lang, const std::string& arguments)
{
    ToolRun run = runShell("env -u LC_ALL -u LC_MESSAGES LANG=" + lang + " " + toolCommand() + " " + arguments);
    if (testingWindowsTool()) {
        run.out = withUnixLineEnds(run.out);
        run.err = withUnixLineEnds(run.err);
    }
    return run;
}

// Fields whose values are texts for people: they change with the language; everything else
// (keys, numbers, kinds, file names, commands) must not.
bool humanField(const std::string& key)
{
    static const std::set<std::string> fields = {"label", "title", "message", "fix", "text", "statistics", "note", "source", "error"};
    return fields.count(key) != 0;
}

// Compares two documents of the same command in two languages: the same shape and keys, equal
// values outside the human fields. Counts the human fields that differ.
void compareDocuments(const nlohmann::json& spanish, const nlohmann::json& english, const std::string& where, int& differing)
{
    ASSERT_EQ(spanish.type(), english.type()) << where;
    if (spanish.is_object()) {
        std::vector<std::string> keysEs, keysEn;
        for (auto it = spanish.begin(); it != spanish.end(); ++it)
            keysEs.push_back(it.key());
        for (auto it = english.begin(); it != english.end(); ++it)
            keysEn.push_back(it.key());
        ASSERT_EQ(keysEs, keysEn) << where;
        for (const std::string& key : keysEs) {
            if (humanField(key) && spanish[key].is_string()) {
                differing += spanish[key] != english[key] ? 1 : 0;
                continue;
            }
            compareDocuments(spanish[key], english[key], where + "/" + key, differing);
        }
    } else if (spanish.is_array()) {
        ASSERT_EQ(spanish.size(), english.size()) << where;
        for (size_t i = 0; i < spanish.size(); ++i)
            compareDocuments(spanish[i], english[i], where + "/" + std::to_string(i), differing);
    } else {
        EXPECT_EQ(spanish, english) << where;
    }
}

bool hasAny(const std::string& text, const std::vector<std::string>& words, std::string& found)
{
    for (const std::string& w : words)
        if (text.find(w) != std::string::npos) {
            found = w;
            return true;
        }
    return false;
}

// Words only an English sentence has, and words only a Spanish one has (with spaces around, so
// that option names and the plug-in's names in capitals do not count).
const std::vector<std::string> kEnglishWords = {" the ", " and ", " with ", " which ", "usage:", "options:", "Exit status", " is ", " of "};
const std::vector<std::string> kSpanishWords = {" el ", " la ", " los ", " las ", " con ", " que ", " de ", "uso:", "opciones:", "ó", "á", "í", "é", "ñ"};

class Language : public ToolFiles {};

TEST_F(Language, BothLanguagesGiveTheSameKeysNumbersAndKinds)
{
    // Loud music with a DC offset and an extra band of hiss: findings of the plug-in and of the
    // extended diagnosis, a failing check with fixes, in both languages.
    std::vector<float> samples = variedSamples(48000, 8.0, 0.9);
    for (float& s : samples)
        s = 0.95f * s + 0.03f;
    const std::string mix = write("mix.wav", floatWav(samples, 48000));
    for (const std::string& command : {"analyze " + mix + " --json --target -14", "check " + mix + " --spec ebu-r128 --json",
                                      "render " + mix + " " + file("out.wav") + " --force --json --target -16"}) {
        SCOPED_TRACE(command);
        const ToolRun spanish = runTool(command + " --lang es");
        const ToolRun english = runTool(command + " --lang en");
        ASSERT_EQ(spanish.status, english.status) << spanish.err << english.err;
        const nlohmann::json es = nlohmann::json::parse(spanish.out);
        const nlohmann::json en = nlohmann::json::parse(english.out);
        int differing = 0;
        compareDocuments(es, en, "", differing);
        if (command.rfind("render", 0) != 0) {
            EXPECT_GT(differing, 0) << "no text for people differs between the languages";
        }
    }
    // The JUnit names and class names are keys: the same in both languages; the messages are not.
    const ToolRun spanish = runTool("check " + mix + " --spec ebu-r128 --junit - --lang es");
    const ToolRun english = runTool("check " + mix + " --spec ebu-r128 --junit - --lang en");
    auto names = [](const std::string& xml) {
        std::string out;
        for (size_t at = xml.find("<testcase "); at != std::string::npos; at = xml.find("<testcase ", at + 1))
            out += xml.substr(at, xml.find('>', at) - at) + "\n";
        return out;
    };
    EXPECT_FALSE(names(spanish.out).empty());
    EXPECT_EQ(names(spanish.out), names(english.out));
    EXPECT_NE(spanish.out, english.out);
    EXPECT_NE(spanish.out.find("límite"), std::string::npos) << spanish.out;
    EXPECT_NE(english.out.find("limit "), std::string::npos) << english.out;
}

TEST_F(Language, TheLocalePicksTheLanguageAndLangWins)
{
    struct Case {
        const char* lang;
        const char* option;
        bool english;
    };
    const Case cases[] = {
        {"en_GB.UTF-8", "", true},       {"en_US", "", true},           {"es_ES.UTF-8", "", false},
        {"C", "", false},                {"fr_FR.UTF-8", "", false},    {"en_GB.UTF-8", "--lang es", false},
        {"es_ES.UTF-8", "--lang en", true}, {"C", "--lang=en", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.lang) + " " + c.option);
        const ToolRun help = runInLocale(c.lang, std::string("check --help ") + c.option);
        EXPECT_EQ(help.status, 0);
        EXPECT_EQ(help.out.rfind(c.english ? "usage: " : "uso: ", 0), 0u) << help.out.substr(0, 80);
        // A usage error is answered in the run's language too.
        const ToolRun wrong = runInLocale(c.lang, std::string("check --no-such-option ") + c.option);
        EXPECT_EQ(wrong.status, 2);
        EXPECT_NE(wrong.err.find(c.english ? "unknown option '--no-such-option'" : "opción desconocida '--no-such-option'"),
                  std::string::npos)
            << wrong.err;
    }
    // LC_ALL comes before LANG.
    const ToolRun both = runShell("env -u LC_MESSAGES LC_ALL=en_GB.UTF-8 LANG=es_ES.UTF-8 " + toolCommand() + " check --help");
    EXPECT_EQ(both.out.rfind("usage: ", 0), 0u) << both.out.substr(0, 80);
}

TEST_F(Language, ARunHoldsNoSentenceOfTheOtherLanguage)
{
    const std::string mix = write("mix.wav", floatWav(variedSamples(48000, 8.0, 0.9), 48000));
    const std::string silence = write("silence.wav", floatWav(std::vector<float>(48000 * 2 * 2, 0.0f), 48000));
    std::vector<std::string> commands;
    for (const char* command : {"analyze", "render", "plot", "check", "report"})
        commands.push_back(std::string(command) + " --help");
    commands.push_back("check " + mix + " " + silence + " --spec ebu-r128-s1");
    commands.push_back("analyze " + mix + " --target -14");
    for (const std::string& command : commands) {
        SCOPED_TRACE(command);
        const ToolRun spanish = runTool(command + " --lang es");
        const ToolRun english = runTool(command + " --lang en");
        std::string found;
        EXPECT_FALSE(hasAny(spanish.out + spanish.err, kEnglishWords, found)) << "'" << found << "' in\n" << spanish.out << spanish.err;
        // The plug-in's own Spanish texts are not the tool's: an English run shows them in English.
        EXPECT_FALSE(hasAny(english.out + english.err, kSpanishWords, found)) << "'" << found << "' in\n" << english.out << english.err;
    }
}

TEST_F(Language, SpanishHasItsAccents)
{
    const std::string silence = write("silence.wav", floatWav(std::vector<float>(48000 * 2 * 2, 0.0f), 48000));
    const ToolRun check = runTool("check " + silence + " --spec ebu-r128");
    EXPECT_NE(check.out.find("sin señal"), std::string::npos) << check.out;
    EXPECT_NE(check.out.find("límite"), std::string::npos) << check.out;
    EXPECT_NE(runTool("check --help").out.find("El true peak máximo permitido."), std::string::npos);
    EXPECT_NE(runTool("--help").out.find("órdenes:"), std::string::npos);
    const ToolRun program = runTool("render a.wav b.wav --program 9");
    EXPECT_NE(program.err.find("--program necesita un número entero, de 0 a 5; se dio '9'"), std::string::npos) << program.err;
    const ToolRun wrong = runTool("check x.wav --spec ebu-r128 --lufs -23 --tolerance=abc");
    EXPECT_NE(wrong.err.find("se dio 'abc'"), std::string::npos) << wrong.err;
    const std::string mix = write("mix.wav", floatWav(variedSamples(48000, 8.0, 0.9), 48000));
    const ToolRun analyze = runTool("analyze " + mix);
    EXPECT_NE(analyze.out.find("Diagnóstico ampliado"), std::string::npos) << analyze.out;
    EXPECT_NE(analyze.out.find("estéreo"), std::string::npos) << analyze.out;
    // The plug-in's own texts stay exactly as the plug-in has them (without accents).
    EXPECT_NE(analyze.out.find("Diagnóstico del plug-in (contexto MEZCLA)"), std::string::npos) << analyze.out;
    EXPECT_NE(analyze.out.find("Pico muestra"), std::string::npos) << analyze.out;
    const ToolRun english = runTool("analyze " + mix + " --lang en");
    EXPECT_NE(english.out.find("The plug-in's diagnosis (context MIX)"), std::string::npos) << english.out;
    EXPECT_NE(english.out.find("Sample peak"), std::string::npos) << english.out;
}

} // namespace
