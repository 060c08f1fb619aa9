/*
 * Searches the help topics and works out the path of a single topic. Once the view is built, a
 * deferred load() starts searching(), which posts the current query and keeps either the reply or
 * a failure text; the topic rows are derived from the kept reply whenever they are read.
 * classBegin() has to find the provider scope first, since load() does nothing without it. The
 * coroutine can outlive the view, so it holds guarded pointers and checks them after waiting.
 */
#include "features/account/help_center.h"

#include "core/json_read.h"
#include "core/path_segment.h"
#include "features/account/live_account_page.h"
#include "navigation/app_context.h"

#include <QTimer>

namespace cr {

namespace help {

Json searchBody(const QString& query) {
    Json body = Json::object();
    body["context"] = Json::object();
    body["context"]["surface"] = "customer";
    body["context"]["pathname"] = "/account/help";
    body["query"] = query.toStdString();
    body["limit"] = searchLimit;
    return body;
}

QVariantList topicRows(const Json& reply) {
    QVariantList out;
    for (const Json& topic : json::list(reply, "topics")) {
        // Elements that are not objects are dropped, so a row's index can differ from its index in
        // the reply.
        if (!topic.is_object())
            continue;
        out.append(QVariantMap{{QStringLiteral("title"), json::text(topic, "title")},
                               {QStringLiteral("summary"), json::text(topic, "summary")},
                               {QStringLiteral("slug"), json::text(topic, "slug")}});
    }
    return out;
}

std::optional<QString> topicPath(const QString& slug) {
    if (!account::sendableId(slug))
        return std::nullopt;
    return QStringLiteral("/api/v1/help/topics/") + encodePathSegment(slug);
}

} // namespace help

void HelpCenterState::classBegin() {
    scope_ = AppContext::scopeOf(this);
}

void HelpCenterState::componentComplete() {
    QPointer<HelpCenterState> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self)
            self->load();
    });
}

void HelpCenterState::setQuery(const QString& query) {
    // Only stores the text: a new search starts when load() is called, not on each keystroke.
    if (query_ != query) {
        query_ = query;
        Q_EMIT queryChanged();
    }
}

void HelpCenterState::load() {
    if (loading_ || !scope_)
        return;
    searching();
}

QCoro::Task<void> HelpCenterState::searching() {
    QPointer<HelpCenterState> self(this);
    QPointer<ProviderScope> scope = scope_;
    if (!scope)
        co_return;
    // Set before the first wait, so a second load() is turned away while this request runs.
    loading_ = true;
    error_.clear();
    Q_EMIT changed();
    RequestOptions options;
    options.body = help::searchBody(query_);
    try {
        auto asking = scope->read(apiClientProvider).request(QStringLiteral("POST"),
                                                             QStringLiteral("/api/v1/help/bootstrap"), options);
        ApiReply reply = co_await asking;
        if (self)
            self->reply_ = reply.data.is_object() ? reply.data : Json::object();
    } catch (...) {
        // reply_ is left alone on failure, so the topics of the last successful search stay listed
        // beside the error.
        if (self)
            self->error_ = safeFailureText(std::current_exception());
    }
    if (self) {
        self->loading_ = false;
        Q_EMIT self->changed();
    }
}

QString HelpCenterState::topicPath(const QString& slug) const {
    return help::topicPath(slug).value_or(QString());
}

QString HelpCenterState::topicRefusal() const {
    return failure::invalidPath;
}

} // namespace cr
