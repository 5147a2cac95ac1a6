/*
 * Paths of the built CLAP and VST3 modules, filled by main from its command-line arguments.
 */
#pragma once

#include <string>

namespace testhost {
extern std::string gClapModulePath;
extern std::string gVst3ModulePath;
} // namespace testhost
