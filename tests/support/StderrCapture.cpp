/*
 * Redirects descriptor 2 into a temporary file until finish() puts the saved descriptor back and
 * reads the file. fSaved of -1 means nothing to restore, so a second finish(), as from the
 * destructor, returns an empty string.
 */
#include "StderrCapture.hpp"

#ifdef _WIN32
#include <io.h>
#define kelvane_dup _dup
#define kelvane_dup2 _dup2
#define kelvane_close _close
#define kelvane_fileno _fileno
#else
#include <unistd.h>
#define kelvane_dup dup
#define kelvane_dup2 dup2
#define kelvane_close close
#define kelvane_fileno fileno
#endif

namespace testhost {

StderrCapture::StderrCapture()
{
    fFile = std::tmpfile();
    if (fFile == nullptr)
        return;
    // Text already buffered for standard error goes to the old target, not the file.
    std::fflush(stderr);
    fSaved = kelvane_dup(2);
    if (fSaved >= 0 && kelvane_dup2(kelvane_fileno(fFile), 2) < 0) {
        kelvane_close(fSaved);
        fSaved = -1;
    }
}

StderrCapture::~StderrCapture()
{
    finish();
    if (fFile != nullptr)
        std::fclose(fFile);
}

std::string StderrCapture::finish()
{
    std::string text;
    if (fSaved < 0)
        return text;
    // Buffered text must reach the file before descriptor 2 is switched back.
    std::fflush(stderr);
    kelvane_dup2(fSaved, 2);
    kelvane_close(fSaved);
    fSaved = -1;
    std::rewind(fFile);
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof(buffer), fFile)) > 0)
        text.append(buffer, got);
    return text;
}

} // namespace testhost
