// Entry of the host tests: the paths of the built modules arrive as --clap=PATH and --vst3=PATH.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "HostTestPaths.hpp"

namespace testhost {
std::string gClapModulePath;
std::string gVst3ModulePath;
} // namespace testhost

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--clap=", 7) == 0)
            testhost::gClapModulePath = argv[i] + 7;
        else if (std::strncmp(argv[i], "--vst3=", 7) == 0)
            testhost::gVst3ModulePath = argv[i] + 7;
    }
    return RUN_ALL_TESTS();
}
