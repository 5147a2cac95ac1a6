#include "cli/Progress.hpp"
#include "output/Language.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace kelvanetool {

namespace {

bool stderrIsTerminal()
{
#ifdef _WIN32
    if (!_isatty(_fileno(stderr)))
        return false;
    // Lines are redrawn with the terminal's escape sequences, which a console understands once asked to.
    const HANDLE console = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    return GetConsoleMode(console, &mode) && SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
#else
    return isatty(fileno(stderr)) != 0;
#endif
}

} // namespace

void ProgressBoard::Line::start(uint64_t total)
{
    fTotal.store(total);
    fState.store(Running);
}

void ProgressBoard::Line::finish(bool ok)
{
    fOk.store(ok);
    fState.store(Finished);
}

ProgressBoard::ProgressBoard(bool wanted) : fEnabled(wanted && stderrIsTerminal())
{
    if (!fEnabled)
        return;
    try {
        fThread = std::thread([this] { run(); });
    } catch (const std::exception&) {
        fEnabled = false; // no thread for the display: the work goes on without it
    }
}

ProgressBoard::~ProgressBoard()
{
    if (!fEnabled)
        return;
    {
        std::lock_guard<std::mutex> lock(fLock);
        fStop = true;
    }
    fWake.notify_all();
    fThread.join();
}

ProgressBoard::Line* ProgressBoard::add(const std::string& label)
{
    if (!fEnabled)
        return nullptr;
    std::lock_guard<std::mutex> lock(fLock);
    fLines.emplace_back(new Line(label));
    return fLines.back().get();
}

void ProgressBoard::run()
{
    std::unique_lock<std::mutex> lock(fLock);
    while (!fStop) {
        draw();
        fWake.wait_for(lock, std::chrono::milliseconds(100));
    }
    draw();
}

std::string ProgressBoard::text(const Line& line) const
{
    const uint64_t total = std::max<uint64_t>(line.fTotal.load(), 1);
    const double fraction = std::min(1.0, static_cast<double>(line.done.load()) / static_cast<double>(total));
    const bool finished = line.fState.load() >= Line::Finished;
    std::string label = line.fLabel;
    if (label.size() > 48)
        label = "..." + label.substr(label.size() - 45);
    if (finished && !line.fOk.load())
        return label + "  " + tr("failed");
    const int filled = static_cast<int>((finished ? 1.0 : fraction) * 30);
    char bar[96];
    std::snprintf(bar, sizeof(bar), "  [%.*s%.*s] %3d%%", filled, "##############################", 30 - filled,
                  "..............................", static_cast<int>((finished ? 1.0 : fraction) * 100));
    return label + bar;
}

// Back up over the running lines drawn last time; finished lines are written once and stay above;
// the running ones are written below them again.
void ProgressBoard::draw()
{
    std::string out;
    if (fRunningDrawn > 0)
        out += "\x1b[" + std::to_string(fRunningDrawn) + "A";
    out += "\r";
    for (auto& line : fLines) {
        if (line->fState.load() == Line::Finished) {
            out += "\x1b[K" + text(*line) + "\n";
            line->fState.store(Line::Shown);
        }
    }
    int running = 0;
    for (auto& line : fLines) {
        if (line->fState.load() == Line::Running) {
            out += "\x1b[K" + text(*line) + "\n";
            ++running;
        }
    }
    // Every line running last time is written again, finished or running: nothing is left over.
    fRunningDrawn = running;
    std::fputs(out.c_str(), stderr);
    std::fflush(stderr);
}

} // namespace kelvanetool
