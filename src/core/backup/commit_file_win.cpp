// The no-overwrite move on Windows: MoveFileW without flags fails when the destination exists.
// Plain C++ on the Windows API, so that it also compiles outside the Qt build.

#ifdef _WIN32

#include <string>
#include <vector>

#include <windows.h>

namespace cr::commit_detail {

bool moveFileWithoutReplacing(const std::u16string& from, const std::u16string& to) {
    using MoveFileFn = BOOL(WINAPI*)(LPCWSTR, LPCWSTR);
    HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
    if (!kernel)
        return false;
    const auto move =
        reinterpret_cast<MoveFileFn>(reinterpret_cast<void*>(::GetProcAddress(kernel, "MoveFileW")));
    if (!move)
        return false;
    // NUL-terminated copies; the vectors free themselves on every path.
    std::vector<wchar_t> source(from.begin(), from.end());
    source.push_back(L'\0');
    std::vector<wchar_t> destination(to.begin(), to.end());
    destination.push_back(L'\0');
    return move(source.data(), destination.data()) != 0;
}

} // namespace cr::commit_detail

#endif
