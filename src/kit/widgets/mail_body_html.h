#pragma once

// What the reader makes of a received message's HTML. Mail comes from strangers, so the body is
// rebuilt from an allowlist over the parsed tree: known-safe elements and attributes only, every
// remote reference gone (media, frames, backgrounds, style sheets, CSS url(), meta refresh), hidden
// blocks left out, the mail's colours replaced by the theme's, and only plain web and mail links.

#include <QColor>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QUrl>

#include <optional>

namespace cr::mail {

using HtmlAttributes = QMap<QString, QString>;
using StyleDeclarations = QList<QPair<QString, QString>>;

struct MailBodyColors {
    QColor text;
    QColor link;
};

inline const QString remoteMediaBlockedText = QStringLiteral("[Remote media blocked]");

// Whether an element is left out with everything inside it (hidden, display none, preheaders...).
bool mailElementIsHidden(const HtmlAttributes& attributes);
// Elements never shown, with everything inside them (scripts, styles, head parts, forms' fields...).
bool mailElementIsDropped(const QString& tag);
// Elements that would fetch remote media: replaced by the notice, their content never shown.
bool mailElementIsMedia(const QString& tag);
// Drops the mail's colour and background declarations and attributes from the element and answers
// the declarations that make it follow the theme.
StyleDeclarations mailBodyStyles(const MailBodyColors& colors, const QString& tag, HtmlAttributes& attributes);
// "#rrggbb" of a colour, alpha dropped.
QString mailColorText(const QColor& color);

// The address a link opens, or none: http, https or mailto without user information.
std::optional<QUrl> mailLinkTarget(const QString& href);

struct SanitizedMailHtml {
    QString html;
    int blockedMedia = 0; // remote media replaced by the notice
};

// The body as the reader renders it.
SanitizedMailHtml sanitizeMailHtml(const QString& html, const MailBodyColors& colors);

} // namespace cr::mail
