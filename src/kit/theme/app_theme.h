/*
 * Keeps the colour roles in one macro table, where each row gives a role its light and then its
 * dark value as 0xAARRGGBB. Expanding the table with different macros yields the ThemeRole values
 * here and the palettes and role names in AppTheme, so a role's enum value is also its index.
 * AppTheme::create() builds a ThemeData for one brightness, and readers look colours up in it by
 * role. The sizes are compile-time constants that both forms share.
 */
#pragma once

// The application's one visual theme, in a light and a dark form. Every screen takes its colours,
// shapes and densities from here.

#include <QColor>
#include <QObject>
#include <QQmlEngine>

#include <array>

namespace cr {

// Colour roles, in the order of the theme's table.
#define CR_THEME_ROLES(X)                                                                                    \
    X(primary, 0xFF2563EB, 0xFFB9A6EB)                                                                       \
    X(onPrimary, 0xFFFFFFFF, 0xFF241D36)                                                                     \
    X(secondary, 0xFF31A4FF, 0xFFC2B2EB)                                                                     \
    X(onSecondary, 0xFFFFFFFF, 0xFF241D36)                                                                   \
    X(error, 0xFFB3261E, 0xFFEDAAA4)                                                                         \
    X(onError, 0xFFFFFFFF, 0xFF443337)                                                                       \
    X(surface, 0xFFFFFFFF, 0xFF283139)                                                                       \
    X(onSurface, 0xFF111827, 0xFFECE9E2)                                                                     \
    X(primaryContainer, 0xFFEAF2FF, 0xFF373449)                                                              \
    X(onPrimaryContainer, 0xFF2563EB, 0xFFDED3F5)                                                            \
    X(secondaryContainer, 0xFFEAF2FF, 0xFF443F58)                                                            \
    X(onSecondaryContainer, 0xFF2563EB, 0xFFDED3F5)                                                          \
    X(tertiary, 0xFF9A621B, 0xFFE1C18A)                                                                      \
    X(onTertiary, 0xFFFFFFFF, 0xFF403A2E)                                                                    \
    X(tertiaryContainer, 0xFFF5F1E8, 0xFF403A2E)                                                             \
    X(onTertiaryContainer, 0xFF9A621B, 0xFFE1C18A)                                                           \
    X(errorContainer, 0xFFF9DEDC, 0xFF443337)                                                                \
    X(onErrorContainer, 0xFF410E0B, 0xFFEDAAA4)                                                              \
    X(surfaceContainerLowest, 0xFFF8F7F3, 0xFF20272D)                                                        \
    X(surfaceContainerLow, 0xFFF5F1E8, 0xFF242D35)                                                           \
    X(surfaceContainer, 0xFFFFFFFF, 0xFF232B32)                                                              \
    X(surfaceContainerHigh, 0xFFFFFEFA, 0xFF34404A)                                                          \
    X(surfaceContainerHighest, 0xFFFFFEFA, 0xFF36424C)                                                       \
    X(onSurfaceVariant, 0xFF657080, 0xFFB7C0C7)                                                              \
    X(outline, 0x1F0F172A, 0xFF71808B)                                                                       \
    X(outlineVariant, 0x1F0F172A, 0xFF414D57)                                                                \
    X(shadow, 0xFF000000, 0xFF000000)                                                                        \
    X(scrim, 0xFF000000, 0xFF111820)                                                                         \
    X(inverseSurface, 0xFF111827, 0xFFECE9E2)                                                                \
    X(onInverseSurface, 0xFFF7F4EC, 0xFF20272D)                                                              \
    X(inversePrimary, 0xFF31A4FF, 0xFF5146B9)                                                                \
    X(surfaceTint, 0x00000000, 0x00000000)                                                                   \
    X(pageBackground, 0xFFF8F7F3, 0xFF20272D)

// Chooses which colour column of the role table AppTheme::create() copies.
enum class Brightness { Light, Dark };

// The rows number the roles from 0, so primary is 0 and onPrimary is 1, and Count, which follows
// the last row, equals the number of roles. Adding, moving or removing a row shifts the values
// after it, so refer to roles by name and not by a stored number.
enum class ThemeRole {
// The enum needs only the name, but the macro must accept the two colours as well because each row
// passes three arguments.
#define CR_ROLE_ENUM(name, light, dark) name,
    CR_THEME_ROLES(CR_ROLE_ENUM)
#undef CR_ROLE_ENUM
        Count
};

// One form of the theme: its colours and its component settings.
struct ThemeData {
    // buttonText() branches on this, so it has to match the column the colours came from; create()
    // sets both together.
    Brightness brightness = Brightness::Light;
    // Indexed by ThemeRole. In a default-made ThemeData these are invalid colours until create()
    // fills them. Alpha is part of the value: the light outline 0x1F0F172A has alpha 31 of 255,
    // about 12 percent, so it takes on some of what lies behind it.
    std::array<QColor, size_t(ThemeRole::Count)> colors;

    // The index is not checked, so role must be below Count.
    QColor color(ThemeRole role) const { return colors[size_t(role)]; }
    // Text and outlined buttons: primary in light, secondary in dark.
    QColor buttonText() const {
        // This gives 0xFF2563EB in light and 0xFFC2B2EB in dark. ThemeState::buttonText() makes
        // the same choice on cross-faded colours, so the two have to change together.
        return color(brightness == Brightness::Light ? ThemeRole::primary : ThemeRole::secondary);
    }
};

// Has only static members and keeps no state, so nothing needs an instance of it.
class AppTheme {
public:
    // Returns an independent copy, so a caller may change its palette without touching another
    // one. ThemeState builds each form once and keeps it.
    static ThemeData create(Brightness brightness);
    // Gives the row's spelling, such as "onPrimary". ThemeState uses it as the key of its colour
    // map, so renaming a row also renames the property that QML reads.
    static QString roleName(ThemeRole role);

    // Shapes and densities, the same in both forms.
    static constexpr int controlRadius = 12;    // text inputs, filled and outlined buttons
    static constexpr int buttonMinWidth = 44;
    static constexpr int buttonMinHeight = 46;
    static constexpr int inputPaddingH = 14;
    static constexpr int inputPaddingV = 13;
    static constexpr int cardRadius = 16;
    static constexpr int cardMarginBelow = 10;
    static constexpr int bottomBarHeight = 72;
    static constexpr int topBarTitleSize = 17;
    static constexpr int bottomBarLabelSize = 11;
    static constexpr double navIndicatorOpacity = 0.12;
};

} // namespace cr
