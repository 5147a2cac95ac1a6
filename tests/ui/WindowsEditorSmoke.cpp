// The Windows modules' editors inside a Win32 parent window, under Wine: the CLAP editor created,
// shown, painted and destroyed three times, then the VST3 view attached, painted and removed three
// times, and at content scale factors 1.5 (set before attaching) and 2 (set after).
// After the first CLAP showing it waits while the Linux side captures the editor's pixels
// (a handshake through two files); at the end the process must have as many threads as before the
// first editor, and nothing may have crashed.
//   kelvane_windows_editor_smoke.exe --clap=PATH --vst3=PATH --handshake=DIR
#include <windows.h>

#include <tlhelp32.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "format/ClapTestHost.hpp"
#include "format/Vst3TestHost.hpp"

using namespace testhost;

namespace {

int threadCount()
{
    const DWORD pid = GetCurrentProcessId();
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return -1;
    THREADENTRY32 entry;
    entry.dwSize = sizeof(entry);
    int count = 0;
    for (BOOL ok = Thread32First(snapshot, &entry); ok; ok = Thread32Next(snapshot, &entry))
        count += entry.th32OwnerProcessID == pid ? 1 : 0;
    CloseHandle(snapshot);
    return count;
}

void pumpMessages(int milliseconds)
{
    const DWORD end = GetTickCount() + static_cast<DWORD>(milliseconds);
    while (GetTickCount() < end) {
        // A bounded number per round: a window that keeps asking to be painted must not hold us here.
        MSG msg;
        for (int n = 0; n < 64 && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE); ++n) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        Sleep(10);
    }
}

bool fileExists(const std::string& path)
{
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The size of the editor's window inside the host's parent window.
bool childSize(HWND parent, int& width, int& height)
{
    const HWND child = GetWindow(parent, GW_CHILD);
    RECT r{};
    if (child == nullptr || !GetClientRect(child, &r))
        return false;
    width = r.right - r.left;
    height = r.bottom - r.top;
    return true;
}

// A VST3 host on a scaled display passes its factor through the view's content scale interface,
// before attaching the view or after: either way the editor opens (or grows) to 960 x 700 x factor.
int checkVst3ContentScale(Vst3Module& module, HWND parent, float scale, bool afterAttaching)
{
    const int wantWidth = static_cast<int>(960 * scale), wantHeight = static_cast<int>(700 * scale);
    Vst3Plugin plugin(module);
    if (!plugin.created())
        return 1;
    plugin.start(48000.0, 512);
    Vst3Editor editor(plugin);
    int failures = 0;
    if (!afterAttaching && !editor.setContentScale(scale)) {
        std::printf("FAIL: content scale %.1f before attaching refused\n", scale);
        ++failures;
    }
    int32_t width = 0, height = 0;
    editor.size(width, height);
    std::printf("vst3 content scale %.1f (%s): size before attaching %dx%d\n", scale, afterAttaching ? "after" : "before",
                width, height);
    if (!afterAttaching && (width != wantWidth || height != wantHeight)) {
        std::printf("FAIL: size before attaching\n");
        ++failures;
    }
    if (!editor.attach(parent, V3_VIEW_PLATFORM_TYPE_HWND)) {
        std::printf("FAIL: VST3 view.attached(HWND)\n");
        return failures + 1;
    }
    pumpMessages(500);
    if (afterAttaching) {
        if (!editor.setContentScale(scale)) {
            std::printf("FAIL: content scale %.1f after attaching refused\n", scale);
            ++failures;
        }
        pumpMessages(500);
        const auto requests = editor.resizeRequests();
        const bool asked = !requests.empty() && requests.back() == std::make_pair(wantWidth, wantHeight);
        std::printf("vst3 content scale %.1f: %zu resize requests\n", scale, requests.size());
        if (!asked) {
            std::printf("FAIL: no resize request to %dx%d\n", wantWidth, wantHeight);
            ++failures;
        }
    }
    editor.size(width, height);
    int childWidth = 0, childHeight = 0;
    childSize(parent, childWidth, childHeight);
    std::printf("vst3 content scale %.1f: view %dx%d, window %dx%d\n", scale, width, height, childWidth, childHeight);
    if (width != wantWidth || height != wantHeight || childWidth != wantWidth || childHeight != wantHeight) {
        std::printf("FAIL: scaled size\n");
        ++failures;
    }
    editor.remove();
    pumpMessages(300);
    return failures;
}

} // namespace

int main(int argc, char** argv)
{
    setvbuf(stdout, nullptr, _IONBF, 0);
    std::string clap, vst3, handshake;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--clap=", 7) == 0)
            clap = argv[i] + 7;
        else if (std::strncmp(argv[i], "--vst3=", 7) == 0)
            vst3 = argv[i] + 7;
        else if (std::strncmp(argv[i], "--handshake=", 12) == 0)
            handshake = argv[i] + 12;
    }

    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"KelvaneTestHostParent";
    RegisterClassW(&wc);
    HWND parent = CreateWindowExW(0, wc.lpszClassName, L"kelvane-test-host", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN | WS_VISIBLE,
                                  0, 0, 980, 740, nullptr, nullptr, wc.hInstance, nullptr);
    if (parent == nullptr) {
        std::printf("FAIL: no parent window\n");
        return 1;
    }
    pumpMessages(200);

    ClapModule module(clap);
    if (!module.loaded()) {
        std::printf("FAIL: %s\n", module.error().c_str());
        return 1;
    }
    const int threadsBefore = threadCount();
    int failures = 0;
    for (int round = 0; round < 3; ++round) {
        ClapPlugin plugin(module);
        if (!plugin.created() || plugin.gui == nullptr) {
            std::printf("FAIL: no plug-in or GUI\n");
            return 1;
        }
        plugin.activate(48000.0, 512);
        const char* api = nullptr;
        bool floating = true;
        if (!plugin.gui->get_preferred_api(plugin.plugin, &api, &floating) || std::strcmp(api, CLAP_WINDOW_API_WIN32) != 0 ||
            floating) {
            std::printf("FAIL: preferred API\n");
            ++failures;
        }
        if (plugin.gui->create(plugin.plugin, CLAP_WINDOW_API_X11, false)) {
            std::printf("FAIL: an x11 editor was created on Windows\n");
            ++failures;
            plugin.gui->destroy(plugin.plugin);
        }
        if (!plugin.gui->create(plugin.plugin, CLAP_WINDOW_API_WIN32, false)) {
            std::printf("FAIL: gui.create(win32)\n");
            return 1;
        }
        uint32_t width = 0, height = 0;
        plugin.gui->get_size(plugin.plugin, &width, &height);
        std::printf("round %d: editor %ux%u\n", round, width, height);
        clap_window_t window{};
        window.api = CLAP_WINDOW_API_WIN32;
        window.win32 = parent;
        if (!plugin.gui->set_parent(plugin.plugin, &window) || !plugin.gui->show(plugin.plugin)) {
            std::printf("FAIL: set_parent or show\n");
            return 1;
        }
        std::printf("round %d: shown\n", round);
        pumpMessages(1500);
        std::printf("round %d: painted\n", round);
        if (round == 0 && !handshake.empty()) {
            FILE* shown = std::fopen((handshake + "/shown").c_str(), "w");
            if (shown != nullptr)
                std::fclose(shown);
            for (int i = 0; i < 300 && !fileExists(handshake + "/captured"); ++i)
                pumpMessages(100);
        }
        plugin.gui->hide(plugin.plugin);
        plugin.gui->destroy(plugin.plugin);
        pumpMessages(300);
    }

    Vst3Module vst3Module(vst3);
    if (!vst3Module.loaded()) {
        std::printf("FAIL: %s\n", vst3Module.error().c_str());
        return 1;
    }
    for (int round = 0; round < 3; ++round) {
        Vst3Plugin plugin(vst3Module);
        if (!plugin.created()) {
            std::printf("FAIL: VST3 %s\n", plugin.error().c_str());
            return 1;
        }
        plugin.start(48000.0, 512);
        Vst3Editor editor(plugin);
        if (!editor.created() || !editor.supports(V3_VIEW_PLATFORM_TYPE_HWND) ||
            editor.supports(V3_VIEW_PLATFORM_TYPE_X11)) {
            std::printf("FAIL: VST3 view or its platform types\n");
            return 1;
        }
        int32_t width = 0, height = 0;
        editor.size(width, height);
        std::printf("vst3 round %d: view %dx%d\n", round, width, height);
        if (width != 960 || height != 700) {
            std::printf("FAIL: VST3 view size\n");
            ++failures;
        }
        if (!editor.attach(parent, V3_VIEW_PLATFORM_TYPE_HWND)) {
            std::printf("FAIL: VST3 view.attached(HWND)\n");
            return 1;
        }
        pumpMessages(1000);
        std::printf("vst3 round %d: painted\n", round);
        editor.remove();
        pumpMessages(300);
    }
    failures += checkVst3ContentScale(vst3Module, parent, 1.5f, false);
    failures += checkVst3ContentScale(vst3Module, parent, 2.0f, true);
    pumpMessages(500);
    const int threadsAfter = threadCount();
    std::printf("threads before %d, after %d\n", threadsBefore, threadsAfter);
    if (threadsAfter != threadsBefore) {
        std::printf("FAIL: threads left behind\n");
        ++failures;
    }
    DestroyWindow(parent);
    std::printf(failures == 0 ? "PASS\n" : "FAIL\n");
    return failures == 0 ? 0 : 1;
}
