#pragma once

// The search behind the "Quick actions" of a received message: its one-time verification code and
// up to three action links (verify, confirm, reset, sign in, log in, activate). Mail comes from
// strangers, so only what the reader shows counts: the visible text and links of the body, never
// comments, hidden blocks, styles or scripts. It runs in time linear in the body, read up to a cap.

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

namespace cr {

namespace mail {

// Bodies longer than this are read up to here only.
inline constexpr qsizetype maxHighlightHtml = 2'000'000;

struct VisibleAnchor {
    // As written, entities decoded: a view into the body, or the decoded copy when it differs.
    QStringView raw;
    QString decoded;
    // Its visible text: this range of the shown text.
    qsizetype textFrom = 0;
    qsizetype textTo = 0;
    QStringView href() const { return decoded.isNull() ? raw : QStringView(decoded); }
};

struct VisibleMail {
    QString text; // the shown text, elements separated by spaces
    QList<VisibleAnchor> anchors; // only those to https addresses, which alone can qualify
};

// The text and anchors of an HTML body that the reader shows; the text starts with `leading`. The
// anchors point into `html`, which must outlive the result.
VisibleMail mailVisibleContent(QStringView html, QString leading = {});

std::optional<QString> mailCode(QStringView text);
// Up to three qualifying links of the shown anchors, in order.
QStringList mailActionLinks(const VisibleMail& shown);
QStringList mailActionLinks(const QString& html);

struct FoundHighlights {
    QString code;
    QStringList links;
};

// `text` is what is shown beside the HTML (the subject, and the plain body of a mail without HTML).
FoundHighlights findMailHighlights(const QString& text, const QString& html);

} // namespace mail

} // namespace cr
