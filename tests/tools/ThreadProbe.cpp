// Says whether this process can start a thread: the tool's tests use it to check that a limit
// really leaves no room for one before they rely on it.
#include <cstdio>
#include <system_error>
#include <thread>

int main()
{
    try {
        std::thread t([] {});
        t.join();
        std::puts("thread started");
    } catch (const std::system_error&) {
        std::puts("no thread");
    }
    return 0;
}
