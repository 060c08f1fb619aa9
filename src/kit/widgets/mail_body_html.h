#pragma once

// What the reader makes of a received message's HTML. Mail comes from strangers, so the body is
// rebuilt from an allowlist over the parsed tree: known-safe elements and attributes only, every
// remote reference gone (media, frames, backgrounds, style sheets, CSS url(), meta refresh), hidden
// blocks left out, the mail's colours replaced by the theme's, and only plain web and mail links.
// The hidden-element rules apply here, once: whatever reads "what the mail shows" (the quick
// actions) reads the document laid out from this HTML, never the mail's own.

#include <QColor>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QUrl>

#include <atomic>
#include <optional>

namespace cr::mail {

using HtmlAttributes = QMap<QString, QString>;
using StyleDeclarations = QList<QPair<QString, QString>>;

struct MailBodyColors {
    QColor text;
    QColor link;
};

inline const QString remoteMediaBlockedText = QStringLiteral("[Remote media blocked]");
// Shown where a mail that nests absurdly deep is cut off.
inline const QString mailHtmlCutText = QStringLiteral("[The rest of this message nests too deeply to show]");

// Whether an element is left out with everything inside it (hidden, display none, preheaders...).
bool mailElementIsHidden(const HtmlAttributes& attributes);
// Drops the mail's colour and background declarations and attributes from the element and answers
// the declarations that make it follow the theme.
StyleDeclarations mailBodyStyles(const MailBodyColors& colors, const QString& tag, HtmlAttributes& attributes);
// "#rrggbb" of a colour, alpha dropped.
QString mailColorText(const QColor& color);

// The address a link opens, or none: http, https or mailto without user information. A mail link
// loses the parameters that would have the mail program attach files.
std::optional<QUrl> mailLinkTarget(const QString& href);

// Explicit direction controls (embeddings, overrides and isolates) make text read in another order
// than it is stored: a link or a file name could pose as another. Shown text goes without them.
bool isBidiControl(QChar c);
QString withoutBidiControls(const QString& text);

struct SanitizedMailHtml {
    QString html;
    int blockedMedia = 0; // remote media replaced by the notice
    bool cancelled = false;
};

// The body as the reader renders it. A set `cancel` ends the walk early (the result is then marked
// cancelled and holds nothing).
SanitizedMailHtml sanitizeMailHtml(const QString& html, const MailBodyColors& colors,
                                   const std::atomic<bool>* cancel = nullptr);

} // namespace cr::mail
