/*
 * Turns a link into an in-app path and query, or refuses it. The URL overload hands its text to
 * the other one, so both pass the same checks: length, strict parsing, scheme and host, then path.
 * The result is built anew from path and query, which leaves scheme, host and fragment behind.
 */
#include "navigation/app_link_codec.h"

#include "build_config.h"
#include "core/url_form.h"

#include <QRegularExpression>

namespace cr {

// The pattern must match the whole path: /ridira/apps passes, while /ridira, /login/ and /emails/5
// do not.
bool AppLinkCodec::isAllowedPath(const QString& path) {
    static const QRegularExpression allowed(QRegularExpression::anchoredPattern(QStringLiteral(
        "/(splash|login|emails|files|backups|ridira/(apps|dbs|spaces|domains)|account/"
        "(profile|settings|notifications|help|sessions|connections|imports|billing|workspaces|store|cart|"
        "invoices))")));
    return allowed.match(path).hasMatch();
}

QStringList AppLinkCodec::webHosts() {
    const QString domain = QStringLiteral(CR_PUBLIC_WEB_DOMAIN).toLower();
    return {domain, QStringLiteral("www.") + domain};
}

std::optional<QString> AppLinkCodec::location(const QUrl& link) {
    if (!link.isValid())
        return std::nullopt;
    return location(link.toString(QUrl::FullyEncoded));
}

std::optional<QString> AppLinkCodec::location(const QString& linkText) {
    if (linkText.size() > maxLinkLength)
        return std::nullopt;
    const QUrl url(linkText, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;

    const QString scheme = url.scheme().toLower();
    const QString host = url.host().toLower();
    // A bare location such as /emails has no scheme and is judged by its path alone.
    if (!scheme.isEmpty()) {
        const bool custom = scheme == QLatin1String("corvanedeploy") && host == QLatin1String("app");
        const bool web = scheme == QLatin1String("https") && webHosts().contains(host);
        if (!custom && !web)
            return std::nullopt;
    }

    // The cut keeps the second slash: /app/files becomes /files.
    QString path = url.path(QUrl::FullyDecoded);
    if (path.startsWith(QLatin1String("/app/")))
        path = path.mid(4);
    if (!isAllowedPath(path))
        return std::nullopt;

    urlform::QueryItems query = urlform::parseQuery(url.query(QUrl::FullyEncoded));
    query.removeIf([](const auto& item) { return item.first == QLatin1String("next"); });
    return urlform::formatLocation(path, query);
}

} // namespace cr
