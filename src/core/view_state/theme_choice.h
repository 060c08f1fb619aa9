#pragma once

#include <QString>

#include <optional>

namespace cr {

// The user's theme choice: follow the system, or always light or dark.
enum class ThemeChoice { System, Light, Dark };

// "system", "light" or "dark".
QString themeChoiceName(ThemeChoice choice);
// The choice of one of those exact names; none for any other text.
std::optional<ThemeChoice> parseThemeChoice(const QString& name);

} // namespace cr
