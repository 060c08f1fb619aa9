/*
 * Expands the role table once to fill a palette and once to list the names, so both are indexed by
 * ThemeRole in the same order.
 */
#include "kit/theme/app_theme.h"

namespace cr {

ThemeData AppTheme::create(Brightness brightness) {
    ThemeData t;
    t.brightness = brightness;
    const bool light = brightness == Brightness::Light;
#define CR_ROLE_FILL(name, l, d) t.colors[size_t(ThemeRole::name)] = QColor::fromRgba(light ? (l) : (d));
    CR_THEME_ROLES(CR_ROLE_FILL)
#undef CR_ROLE_FILL
    return t;
}

QString AppTheme::roleName(ThemeRole role) {
    static const char* names[] = {
#define CR_ROLE_NAME(name, l, d) #name,
        CR_THEME_ROLES(CR_ROLE_NAME)
#undef CR_ROLE_NAME
    };
    // Count is not a role and would read past the end.
    return QString::fromLatin1(names[size_t(role)]);
}

} // namespace cr
