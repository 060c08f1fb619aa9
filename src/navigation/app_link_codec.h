#pragma once

// The one gate for links from outside (the operating system, a second start, --mail-window):
// only the program's own link forms and pages pass, as a bare in-app location.

#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace cr {

class AppLinkCodec {
public:
    static constexpr qsizetype maxLinkLength = 16384;

    // The in-app location (path and query), or none when the link is refused.
    static std::optional<QString> location(const QUrl& link);
    // Same gate for link text as it arrived; text that is no URI reference is refused.
    static std::optional<QString> location(const QString& linkText);

    static bool isAllowedPath(const QString& path);
    static QStringList webHosts();
};

} // namespace cr
