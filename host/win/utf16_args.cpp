/*
 * Holds the conversion and theme decisions as pure functions without system calls. utf8Arguments()
 * passes each argument after the first through utf8FromUtf16Argument(), which joins surrogate
 * pairs into code points and then encodes those as one to four bytes.
 */
#include "utf16_args.h"

namespace cr::host::win {

std::string utf8FromUtf16Argument(std::u16string_view argument) {
    if (argument.size() > maxArgumentUnits)
        argument = argument.substr(0, maxArgumentUnits);
    std::string out;
    // Three bytes per unit is the upper bound: a four-byte character uses two units.
    out.reserve(argument.size() * 3);
    for (std::size_t i = 0; i < argument.size(); ++i) {
        std::uint32_t cp = argument[i];
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (i + 1 >= argument.size())
                return {};
            const std::uint32_t low = argument[i + 1];
            if (low < 0xDC00 || low > 0xDFFF)
                return {};
            // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            ++i;
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return {};
        }
        if (cp < 0x80) {
            out += char(cp);
        } else if (cp < 0x800) {
            // U+00E9 becomes C3 A9.
            out += char(0xC0 | (cp >> 6));
            out += char(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += char(0xE0 | (cp >> 12));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        } else {
            out += char(0xF0 | (cp >> 18));
            out += char(0x80 | ((cp >> 12) & 0x3F));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

std::vector<std::string> utf8Arguments(const std::vector<std::u16string>& argvW) {
    std::vector<std::string> out;
    for (std::size_t i = 1; i < argvW.size(); ++i)
        out.push_back(utf8FromUtf16Argument(argvW[i]));
    return out;
}

std::optional<bool> darkTitleBar(std::optional<std::uint32_t> appsUseLightTheme) {
    // A missing value stays distinct from false, so the caller can leave the window untouched.
    if (!appsUseLightTheme)
        return std::nullopt;
    return *appsUseLightTheme == 0;
}

} // namespace cr::host::win
