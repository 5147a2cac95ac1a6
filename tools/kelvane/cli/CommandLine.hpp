// The tool's commands and options, stated once. Each option row says what kind of value it takes
// (a number with its unit and range, one of a list of choices, a file, a switch), its default and
// the commands that take it; the parser checks every value against its row, and the usage lines,
// every command's --help, the man page and the README's option reference are made from the same
// rows. Each command row names the function that runs it.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "output/Language.hpp"

namespace kelvanetool {

// A wrong command line: the message, and the command whose usage it concerns (may be empty).
class UsageError : public std::runtime_error {
public:
    UsageError(const std::string& message, std::string command = "")
        : std::runtime_error(message), command(std::move(command))
    {
    }
    std::string command;
};

enum CommandBit : uint32_t {
    kAnalyzeCommand = 1u << 0,
    kRenderCommand = 1u << 1,
    kPlotCommand = 1u << 2,
    kCheckCommand = 1u << 3,
    kReportCommand = 1u << 4,
};

struct ParsedCommandLine;

struct CommandRow {
    const char* name;
    uint32_t bit;
    const char* operands[2]; // the forms of its operands (the second may be null)
    const char* summary;     // one line
    const char* exitStatus;  // what each exit status means
    const char* description; // a paragraph
    int (*run)(const ParsedCommandLine&);
};

enum class OptionKind {
    Flag,    // a switch: no value
    Number,  // a number in [lowest, highest], in `unit`
    Integer, // a whole number in [lowest, highest]
    Choice,  // one of `choices()`
    Setting, // SYMBOL=VALUE for a plug-in parameter, checked against the plug-in's own table
    Path,    // a file or folder name
};

struct OptionRow {
    const char* name;      // the long form, "--seconds"
    const char* shortName; // "-o", or null
    OptionKind kind;
    const char* value;     // what follows it in the usage, "N"; null for a switch
    const char* unit;      // of a number: "s", "LUFS", "dBTP", "LU"; "" for none
    double lowest, highest;
    std::vector<std::string> (*choices)(); // of a choice, in the order help lists them
    const char* defaultValue; // the value when the option is not given (null: none)
    const char* defaultText;  // the default in words where the value alone would not say it (null: the value)
    uint32_t commands;        // which commands take it, with this meaning
    bool repeatable;
    const char* needs;        // another option it is only given with (null: none); "--a|--b": either
    const char* needsMessage; // what to say when that one is missing
    const char* meaning;
};

extern const CommandRow kCommands[];
extern const size_t kCommandCount;
extern const OptionRow kOptions[];
extern const size_t kOptionCount;

const CommandRow* findCommand(const std::string& name);

// A command line taken apart and checked against the tables: the command, its operands, and the
// options in the order given (--name=value and --name value alike), every value already checked.
struct ParsedCommandLine {
    const CommandRow* command = nullptr;
    std::vector<std::string> operands;
    std::vector<std::pair<const OptionRow*, std::string>> options;
    bool help = false;

    bool has(const char* name) const;
    // The value of an option given once; its row's default when it was not given, else `fallback`.
    std::string value(const char* name, const std::string& fallback = "") const;
    std::vector<std::string> values(const char* name) const;
    // A number or integer option's value (checked at parsing), or its row's default.
    double number(const char* name) const;
    // The row of an option as this command takes it (null when it does not).
    const OptionRow* row(const char* name) const;
};

// Throws UsageError for an unknown command or option, an option the command does not take, a
// missing value, an option given twice that may be given once, a value its row does not allow,
// or an option given without the one it needs.
ParsedCommandLine parseCommandLine(const std::vector<std::string>& arguments);

// A choice option's list in words: "same, pcm16, pcm24 or float".
std::string choiceList(const OptionRow& row);

// Texts made from the tables.
std::string usageText();                              // every command's usage lines
std::string commandUsage(const CommandRow& command);  // one command's usage lines
std::string commandHelp(const CommandRow& command);   // kelvane COMMAND --help
std::string toolHelp();                               // kelvane --help
std::string manPage(const char* version);             // roff, for man(1)
std::string markdownReference();                      // the README's command and option reference

} // namespace kelvanetool
