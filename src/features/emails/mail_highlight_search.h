#pragma once

// The search behind the "Quick actions" of a received message: its one-time verification code and
// up to three action links (verify, confirm, reset, sign in, log in, activate). Mail comes from
// strangers, so only what the reader shows counts: the search reads the text and links of the
// document the body view shows (never comments, hidden blocks, styles or scripts), in one linear
// pass, read up to a cap.

#include "features/emails/mail_body_document.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <atomic>
#include <optional>

namespace cr {

namespace mail {

// Texts longer than this are read up to here only.
inline constexpr qsizetype maxHighlightText = 2'000'000;

// A set `cancel` ends the search early with nothing found.
std::optional<QString> mailCode(QStringView text, const std::atomic<bool>* cancel = nullptr);
// Up to three qualifying links among those the body shows, in order.
QStringList mailActionLinks(const MailBodyContent& shown);
// The links of an HTML body, as the reader would show it.
QStringList mailActionLinks(const QString& html);

struct FoundHighlights {
    QString code;
    QStringList links;
};

// `text` is what is shown beside the body (the subject); `shown` is the body as the view shows it.
FoundHighlights findMailHighlights(QStringView text, const MailBodyContent& shown,
                                   const std::atomic<bool>* cancel = nullptr);
// The same for an HTML body, sanitised as the reader sanitises it.
FoundHighlights findMailHighlights(const QString& text, const QString& html);

} // namespace mail

} // namespace cr
