/*
 * Turns a theme choice into its lower-case name and back again, so that a parsed name gives the
 * choice it was made from.
 */
#include "core/view_state/theme_choice.h"

namespace cr {

QString themeChoiceName(ThemeChoice choice) {
    switch (choice) {
    case ThemeChoice::Light:
        return QStringLiteral("light");
    case ThemeChoice::Dark:
        return QStringLiteral("dark");
    case ThemeChoice::System:
        break;
    }
    // Reached for System and also for a value outside the enum.
    return QStringLiteral("system");
}

std::optional<ThemeChoice> parseThemeChoice(const QString& name) {
    if (name == QLatin1String("system"))
        return ThemeChoice::System;
    if (name == QLatin1String("light"))
        return ThemeChoice::Light;
    if (name == QLatin1String("dark"))
        return ThemeChoice::Dark;
    return std::nullopt;
}

} // namespace cr
