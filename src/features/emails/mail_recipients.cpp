/*
 * Turns recipient text into addresses and back. Reading and committing share one splitter and one
 * address test, and the last comma in the text marks the border between finished addresses and the
 * text still being typed.
 */
#include "features/emails/mail_recipients.h"

#include <QRegularExpression>
#include <QSet>

namespace cr::mail {

namespace {

const QRegularExpression& separators() {
    static const QRegularExpression re(QStringLiteral("[,;\\r\\n]+"));
    return re;
}

const QRegularExpression& addressForm() {
    // The pattern ends in \z because $ would also match before a final line feed.
    static const QRegularExpression re(QStringLiteral(
        "^(?:[A-Za-z0-9_'+\\-]+\\.)*[A-Za-z0-9_'+\\-]*[A-Za-z0-9_+-]@(?:[A-Za-z0-9][A-Za-z0-9\\-]*\\.)+[A-Za-z]{2,}\\z"));
    return re;
}

} // namespace

QStringList mailRecipients(const QString& text) {
    QStringList out;
    QSet<QString> seen;
    for (const QString& raw : text.split(separators())) {
        const QString piece = raw.trimmed();
        if (piece.isEmpty())
            continue;
        const QString folded = piece.toLower();
        if (seen.contains(folded))
            continue;
        seen.insert(folded);
        out << piece;
    }
    return out;
}

bool isMailRecipient(const QString& address) {
    if (address.size() > maxRecipientLength)
        return false;
    return addressForm().match(address).hasMatch();
}

QString formatMailRecipients(const QStringList& chips, const QString& draft) {
    if (chips.isEmpty())
        return draft;
    return chips.join(QStringLiteral(", ")) + QLatin1Char(',') + draft;
}

RecipientFieldView readRecipientText(const QString& owner) {
    const qsizetype cut = owner.lastIndexOf(QLatin1Char(','));
    QString draft = cut < 0 ? owner : owner.mid(cut + 1);
    // Leading blanks of the typed part go at once.
    qsizetype lead = 0;
    while (lead < draft.size() && draft.at(lead).isSpace())
        ++lead;
    draft = draft.mid(lead);
    RecipientFieldView view;
    QStringList rejected;
    for (const QString& address : mailRecipients(cut < 0 ? QString() : owner.left(cut))) {
        if (isMailRecipient(address))
            view.chips << address;
        else
            rejected << address;
    }
    if (!draft.isEmpty())
        rejected << draft;
    view.typing = rejected.join(QStringLiteral("; "));
    return view;
}

RecipientCommit commitRecipients(const QStringList& chips, const QString& typed) {
    QStringList accepted = chips;
    QStringList rejected;
    for (const QString& address : mailRecipients(typed)) {
        if (isMailRecipient(address))
            accepted << address;
        else
            rejected << address;
    }
    RecipientCommit out;
    out.remaining = rejected.join(QStringLiteral("; "));
    out.rejected = !rejected.isEmpty();
    // Joining and splitting again drops a typed address that a chip already holds in another case;
    // the chip comes first, so its spelling stays.
    out.owner = formatMailRecipients(mailRecipients(accepted.join(QLatin1Char(','))), out.remaining);
    return out;
}

} // namespace cr::mail
