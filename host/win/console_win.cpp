// Windows: a GUI program has no console; borrow the parent's so output started from a terminal shows.
#include <windows.h>

#include <cstdio>
#include <iostream>

namespace cr::host::platform::win32 {

void attachParentConsole() {
    if (::AttachConsole(ATTACH_PARENT_PROCESS))
        return;
    if (!::IsDebuggerPresent())
        return;
    if (!::AllocConsole())
        return;
    FILE* unused = nullptr;
    (void)freopen_s(&unused, "CONOUT$", "w", stdout);
    (void)freopen_s(&unused, "CONOUT$", "w", stderr);
    std::ios::sync_with_stdio();
}

} // namespace cr::host::platform::win32
