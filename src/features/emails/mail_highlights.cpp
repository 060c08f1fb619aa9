#include "features/emails/mail_highlights.h"
#include "features/emails/mail_notice.h"

#include "features/emails/mail_body_threads.h"
#include "features/emails/mail_body_view.h"
#include "features/emails/mail_external_io.h"
#include "navigation/app_context.h"

#include <QCoroFuture>
#include <QCoroTask>
#include <QUrl>
#include <QtConcurrent>

namespace cr {

MailHighlightsState::~MailHighlightsState() {
    if (cancel_)
        cancel_->store(true);
}

void MailHighlightsState::setText(const QString& v) {
    if (v == text_)
        return;
    text_ = v;
    Q_EMIT inputChanged();
    update();
}

void MailHighlightsState::setBody(MailBodyView* body) {
    if (body == body_)
        return;
    QObject::disconnect(bodyWatch_);
    body_ = body;
    if (body_)
        bodyWatch_ = connect(body_, &MailBodyView::shownContentChanged, this, &MailHighlightsState::update);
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
    const quint64 generation = ++generation_;
    if (cancel_)
        cancel_->store(true);
    cancel_.reset();
    std::shared_ptr<const mail::MailBodyContent> shown =
        body_ ? body_->shownContent() : std::make_shared<const mail::MailBodyContent>();
    if (!shown) {
        // The card shows once the body does, and only what it shows.
        found_ = {};
        searching_ = true;
        Q_EMIT changed();
        return;
    }
    if (text_.size() + shown->text.size() <= inlineLimit) {
        take(generation, mail::findMailHighlights(text_, *shown));
        return;
    }
    // A long body: the card stays hidden until the search is done, off the UI thread.
    found_ = {};
    searching_ = true;
    Q_EMIT changed();
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    cancel_ = cancel;
    auto job = [text = text_, shown, cancel] { return mail::findMailHighlights(text, *shown, cancel.get()); };
    QFuture<mail::FoundHighlights> future = QtConcurrent::run(mail::mailBodyThreads(), std::move(job));
    [](QPointer<MailHighlightsState> self, QFuture<mail::FoundHighlights> running,
       quint64 generation) -> QCoro::Task<void> {
        mail::FoundHighlights found = co_await running;
        if (self)
            self->take(generation, std::move(found));
    }(QPointer<MailHighlightsState>(this), std::move(future), generation);
}

void MailHighlightsState::take(quint64 generation, mail::FoundHighlights found) {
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
