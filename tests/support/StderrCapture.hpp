// Everything written to the process's standard error between construction and finish(), the
// descriptor itself redirected, so that text printed by a loaded module is caught as well.
#pragma once

#include <cstdio>
#include <string>

namespace testhost {

class StderrCapture {
public:
    StderrCapture();
    ~StderrCapture();
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    bool capturing() const { return fSaved >= 0; }
    // Restores standard error and returns what was written meanwhile.
    std::string finish();

private:
    std::FILE* fFile = nullptr;
    int fSaved = -1;
};

} // namespace testhost
