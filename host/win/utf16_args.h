#pragma once

// The rules by which the Windows host turns its UTF-16 command line into UTF-8 arguments. Plain
// standard C++ so they are tested on every platform.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cr::host::win {

inline constexpr std::size_t maxArgumentUnits = 32767;

// At most the first 32,767 code units are converted; invalid UTF-16 (an unpaired surrogate) gives
// the empty string, which keeps its place in the list.
std::string utf8FromUtf16Argument(std::u16string_view argument);

// Drops the program path and converts the rest.
std::vector<std::string> utf8Arguments(const std::vector<std::u16string>& argvW);

// The title bar is dark when "AppsUseLightTheme" reads 0; unreadable: leave the system default.
std::optional<bool> darkTitleBar(std::optional<std::uint32_t> appsUseLightTheme);

} // namespace cr::host::win
