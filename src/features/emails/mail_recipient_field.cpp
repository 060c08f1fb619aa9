/*
 * Keeps a recipient field's owner text, and the chips and typed text read out of it, in step.
 * Edits build a new owner text, store it and call read(), which derives the view again. A changed
 * text from an edit here also emits ownerEdited; setOwner() does not, so a value set from outside
 * is not sent back.
 */
#include "features/emails/mail_recipient_field.h"

#include "features/emails/mail_recipients.h"

namespace cr {

void MailRecipientFieldState::setOwner(const QString& owner) {
    if (owner == owner_)
        return;
    owner_ = owner;
    read();
    Q_EMIT ownerChanged();
}

void MailRecipientFieldState::read() {
    const mail::RecipientFieldView view = mail::readRecipientText(owner_);
    chips_ = view.chips;
    typing_ = view.typing;
    Q_EMIT viewChanged();
}

QString MailRecipientFieldState::errorText() const {
    if (!showError_)
        return {};
    // Only the typed text is checked, not the chips; the first bad address is enough.
    for (const QString& address : mail::mailRecipients(typing_))
        if (!mail::isMailRecipient(address))
            return invalidText;
    return {};
}

void MailRecipientFieldState::write(const QStringList& chips, const QString& draft) {
    const QString text = mail::formatMailRecipients(chips, draft);
    if (text == owner_) {
        // The typed text may still differ from the owner's reading (leading blanks).
        read();
        return;
    }
    owner_ = text;
    read();
    Q_EMIT ownerChanged();
    Q_EMIT ownerEdited(owner_);
}

void MailRecipientFieldState::commit(const QString& text) {
    const mail::RecipientCommit done = mail::commitRecipients(chips_, text);
    showError_ = done.rejected;
    const QString owner = done.owner;
    if (owner == owner_) {
        read();
        return;
    }
    owner_ = owner;
    read();
    Q_EMIT ownerChanged();
    Q_EMIT ownerEdited(owner_);
}

void MailRecipientFieldState::typed(const QString& text) {
    // A comma or line break ends an address, so the whole text is committed, pasted lists
    // included.
    if (text.contains(QLatin1Char(',')) || text.contains(QLatin1Char('\n'))) {
        commit(text);
        return;
    }
    write(chips_, text);
}

void MailRecipientFieldState::remove(const QString& address) {
    QStringList kept;
    // Drops every chip equal to the address; the typed text is kept.
    for (const QString& chip : chips_)
        if (chip != address)
            kept << chip;
    write(kept, typing_);
}

} // namespace cr
