// kelvane_docs: the man page and the README's command reference, made from the tool's own tables
// at build time, so that neither can drift from what the tool accepts.
//   kelvane_docs man > kelvane.1
//   kelvane_docs markdown > reference.md
#include <cstdio>
#include <cstring>

#include "cli/CommandLine.hpp"
#include "KelvaneVersion.hpp"

int main(int argc, char** argv)
{
    // The man page and the README are in English, whatever the locale of the build.
    kelvanetool::setLanguage(kelvanetool::Language::English);
    if (argc == 2 && std::strcmp(argv[1], "man") == 0) {
        std::fputs(kelvanetool::manPage(KELVANE_VERSION_TEXT).c_str(), stdout);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "markdown") == 0) {
        std::fputs(kelvanetool::markdownReference().c_str(), stdout);
        return 0;
    }
    std::fputs("usage: kelvane_docs man|markdown\n", stderr);
    return 2;
}
