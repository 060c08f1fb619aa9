// Windows: the native title bar follows "AppsUseLightTheme" (0 means dark).
#include "utf16_args.h"

#include <windows.h>

#include <dwmapi.h>

namespace cr::host::platform::win32 {

namespace {
constexpr DWORD immersiveDarkMode = 20;

std::optional<std::uint32_t> appsUseLightTheme() {
    DWORD value = 0;
    DWORD size = sizeof(value);
    const LSTATUS status = ::RegGetValueW(HKEY_CURRENT_USER,
                                          L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                                          L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &value, &size);
    if (status != ERROR_SUCCESS)
        return std::nullopt;
    return value;
}
} // namespace

void titleBarTheme(HWND window) {
    const auto dark = win::darkTitleBar(appsUseLightTheme());
    if (!dark || !window)
        return;
    // Looked up at run time: older systems have no such attribute and keep their default.
    using SetAttribute = HRESULT(WINAPI*)(HWND, DWORD, LPCVOID, DWORD);
    HMODULE dwm = ::LoadLibraryW(L"dwmapi.dll");
    if (!dwm)
        return;
    auto set = reinterpret_cast<SetAttribute>(reinterpret_cast<void*>(::GetProcAddress(dwm, "DwmSetWindowAttribute")));
    if (set) {
        const BOOL value = *dark ? TRUE : FALSE;
        set(window, immersiveDarkMode, &value, sizeof(value));
    }
    ::FreeLibrary(dwm);
}

} // namespace cr::host::platform::win32
