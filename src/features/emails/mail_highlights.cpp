/*
 * Runs the highlight search whenever the text or HTML changes and holds its latest result for the
 * view. Short input is searched at once; longer input goes to the global thread pool and its
 * result is queued back through the application object. Each update takes a new generation number,
 * and take drops results that carry an older one.
 */
#include "features/emails/mail_highlights.h"
#include "features/emails/mail_notice.h"

#include "features/emails/mail_external_io.h"
#include "navigation/app_context.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>
#include <QUrl>

namespace cr {

MailHighlightsState::~MailHighlightsState() = default;

void MailHighlightsState::setText(const QString& v) {
    if (v == text_)
        return;
    text_ = v;
    Q_EMIT inputChanged();
    update();
}

void MailHighlightsState::setHtml(const QString& v) {
    if (v == html_)
        return;
    html_ = v;
    Q_EMIT inputChanged();
    update();
}

QVariantList MailHighlightsState::links() const {
    QVariantList out;
    for (const QString& link : found_.links)
        out << QVariant(QVariantMap{{QStringLiteral("url"), link},
                                    {QStringLiteral("host"), QUrl(link, QUrl::TolerantMode).host()}});
    return out;
}

void MailHighlightsState::update() {
    // Raised for short input too, so a long search still running for earlier input cannot
    // overwrite the newer result.
    const quint64 generation = ++generation_;
    if (text_.size() + html_.size() <= inlineLimit) {
        take(generation, mail::findMailHighlights(text_, html_));
        return;
    }
    // A long body: the card stays hidden until the search is done, off the UI thread.
    found_ = {};
    searching_ = true;
    Q_EMIT changed();
    QPointer<MailHighlightsState> self(this);
    // The worker gets its own copies of the strings and does not touch the object. The application
    // object receives the result because this one may be gone by then.
    QThreadPool::globalInstance()->start([self, generation, text = text_, html = html_] {
        mail::FoundHighlights found = mail::findMailHighlights(text, html);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, generation, found = std::move(found)]() mutable {
                if (self)
                    self->take(generation, std::move(found));
            },
            Qt::QueuedConnection);
    });
}

void MailHighlightsState::take(quint64 generation, mail::FoundHighlights found) {
    // If setText starts search 5 and setHtml search 6, result 5 is dropped here and searching_
    // stays set until 6 arrives.
    if (generation != generation_)
        return;
    found_ = std::move(found);
    searching_ = false;
    Q_EMIT changed();
}

void MailHighlightsState::copy(const QString& text) const {
    mail::copyText(text);
    mailNotice(this, QStringLiteral("Copied"));
}

bool MailHighlightsState::open(const QString& url) const {
    return mail::openExternal(AppContext::scopeOf(this), QUrl(url, QUrl::TolerantMode));
}

} // namespace cr
