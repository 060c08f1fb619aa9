// Windows: the process command line, split the way the shell splits it.
#include "utf16_args.h"

#include <windows.h>

#include <shellapi.h>

namespace cr::host::platform::win32 {

std::vector<std::u16string> commandLineW() {
    std::vector<std::u16string> out;
    int count = 0;
    LPWSTR* argv = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (!argv)
        return out;
    for (int i = 0; i < count; ++i)
        out.emplace_back(reinterpret_cast<const char16_t*>(argv[i]));
    ::LocalFree(argv);
    return out;
}

} // namespace cr::host::platform::win32
