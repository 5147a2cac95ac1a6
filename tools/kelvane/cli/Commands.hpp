// The tool's commands: each takes a command line already checked against the option table and
// gives the exit status. runTool takes the words of a whole command line.
#pragma once

#include <string>
#include <vector>

#include "output/Language.hpp"

namespace kelvanetool {

struct ParsedCommandLine;

// Exit statuses, the same for every command.
constexpr int kExitDone = 0;       // done; every file passes
constexpr int kExitFails = 1;      // a file fails its delivery check, or a render cannot do what it was asked
constexpr int kExitUsage = 2;      // a wrong command line
constexpr int kExitUnreadable = 3; // a file could not be read whole
constexpr int kExitUnwritable = 4; // an output could not be written

// Of two statuses the one a pipeline must hear: an input not read whole, then an output not
// written, then a failing file.
int worseStatus(int a, int b);

// What each status means, for help, the man page and the README.
inline constexpr const char* kExitStatusText =
    N_("0 done (check and report with a standard: every file passes), 1 a file fails its check (or a render cannot do what "
    "it was asked), 2 a wrong command line, 3 a file could not be read whole, 4 an output could not be written. With "
    "several, 3 wins over 4, and 4 over 1; the other files are still worked on.");

int runAnalyze(const ParsedCommandLine& p);
int runRender(const ParsedCommandLine& p);
int runPlot(const ParsedCommandLine& p);
int runCheck(const ParsedCommandLine& p);
int runReport(const ParsedCommandLine& p);

// --version, --help, or a command from the table; usage errors exit 2 with the command's usage.
int runTool(const std::vector<std::string>& arguments);

} // namespace kelvanetool
