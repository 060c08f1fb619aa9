// Windows: the start-up steps of platform.h over Win32.
#include "../platform.h"
#include "utf16_args.h"

#include <windows.h>

#include <shellapi.h>

namespace cr::host::platform {

namespace win32 {
std::vector<std::u16string> commandLineW();
void attachParentConsole();
void titleBarTheme(HWND window);
} // namespace win32

std::vector<std::string> arguments(int, char**) { return win::utf8Arguments(win32::commandLineW()); }

void attachConsole() { win32::attachParentConsole(); }

void initializeCom() {
    // Apartment-threaded; the result does not change what the host does next.
    (void)::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
}

void uninitializeCom() { ::CoUninitialize(); }

void applyTitleBarTheme(unsigned long long nativeWindow) {
    win32::titleBarTheme(reinterpret_cast<HWND>(static_cast<uintptr_t>(nativeWindow)));
}

} // namespace cr::host::platform
