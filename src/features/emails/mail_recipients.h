#pragma once

// Recipients: the one parsing of a recipient text, the one accepted address form, and the text
// form in which the recipient field keeps its chips and what is still being typed. The composer's
// checks, its send body and the recipient field all use these, so they agree on what a recipient is.

#include <QString>
#include <QStringList>

namespace cr::mail {

// The longest address accepted, in UTF-16 code units.
inline constexpr int maxRecipientLength = 254;

// The addresses of a recipient text: split at runs of ",", ";", CR and LF, trimmed, empty pieces
// dropped, and of pieces equal without regard to case only the first kept, in its own spelling.
// Nothing is checked for validity here.
QStringList mailRecipients(const QString& text);

// At most 254 characters and of the accepted form (ASCII local part and domain, no quoting).
bool isMailRecipient(const QString& address);

// The owner text: the draft alone without chips, else the chips joined by ", ", then "," and the draft.
QString formatMailRecipients(const QStringList& chips, const QString& draft = QString());

// What a recipient field shows for an owner text: the accepted addresses as chips, and the
// addresses that were not accepted followed by the text still typed, joined by "; ".
struct RecipientFieldView {
    QStringList chips;
    QString typing;
    bool operator==(const RecipientFieldView&) const = default;
};
RecipientFieldView readRecipientText(const QString& owner);

// Committing a typed text onto the chips: the new owner text, the text left in the field (the
// addresses not accepted, joined by "; ") and whether any were left.
struct RecipientCommit {
    QString owner;
    QString remaining;
    bool rejected = false;
};
RecipientCommit commitRecipients(const QStringList& chips, const QString& typed);

} // namespace cr::mail
