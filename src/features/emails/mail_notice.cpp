/*
 * Shows one notice at a time: show replaces the text, and a single-shot timer hides it. mailNotice
 * finds the notice through its context's provider scope, and without a scope does nothing.
 */
#include "features/emails/mail_notice.h"

#include "navigation/app_context.h"

namespace cr {

MailNotice::MailNotice(QObject* parent) : QObject(parent) {
    timer_.setSingleShot(true);
    timer_.setInterval(shownFor);
    connect(&timer_, &QTimer::timeout, this, &MailNotice::hide);
}

void MailNotice::show(const QString& text) {
    text_ = text;
    ++serial_;
    // Restarting gives a replacing notice its full time.
    timer_.start();
    Q_EMIT changed();
}

void MailNotice::hide() {
    timer_.stop();
    if (text_.isEmpty())
        return;
    text_.clear();
    Q_EMIT changed();
}

void mailNotice(const QObject* context, const QString& text) {
    if (ProviderScope* scope = AppContext::scopeOf(context))
        scope->read(mailNoticeProvider).show(text);
}

} // namespace cr
