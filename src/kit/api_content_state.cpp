/*
 * Keeps one API path's loading, data or failure state in step with the shared query cache.
 * Attaching needs a scope, a non-empty path and a completed object, whichever of these arrives
 * last. It subscribes to the path's query, and each notification runs refresh, which copies the
 * query's outcome into the fields that the properties read.
 */
#include "kit/api_content_state.h"

#include "core/api/api_query.h"
#include "kit/json_handle.h"
#include "kit/json_js.h"
#include "kit/record_details.h"
#include "navigation/app_context.h"

namespace cr {

ApiContentState::ApiContentState(QObject* parent) : QObject(parent) {}

ApiContentState::ApiContentState(ProviderScope* scope, QString path, QObject* parent)
    : QObject(parent), scope_(scope), path_(std::move(path)), complete_(true) {
    attach();
}

// A scope given to the constructor is kept; otherwise it is looked up now, when QML has finished
// setting up the object.
void ApiContentState::componentComplete() {
    if (!scope_)
        scope_ = AppContext::scopeOf(this);
    complete_ = true;
    attach();
}

void ApiContentState::setPath(const QString& path) {
    if (path == path_)
        return;
    path_ = path;
    Q_EMIT pathChanged();
    // A new path is a first load.
    status_ = Status::Loading;
    data_ = Json();
    errorText_.clear();
    Q_EMIT shownChanged();
    attach();
}

void ApiContentState::attach() {
    // The old subscription goes first, so an emptied path also stops listening.
    sub_.reset();
    if (!complete_ || !scope_ || path_.isEmpty())
        return;
    QPointer<ApiContentState> self(this);
    sub_ = scope_->watch(apiQueryProvider(path_), [self] {
        if (self)
            self->refresh();
    });
    refresh();
}

void ApiContentState::refresh() {
    if (!scope_)
        return;
    // The address serves only to tell one client from another and is never dereferenced.
    const void* client = scope_->readShared(apiClientProvider).get();
    if (client != client_) {
        client_ = client;
        status_ = Status::Loading;
        data_ = Json();
        errorText_.clear();
    }
    ApiQuery& query = scope_->read(apiQueryProvider(path_));
    // The cache's own retries count as still loading: the failure shows once they are over.
    if (query.loading()) {
        // status_ stays as it was, so a reload keeps showing the earlier data or failure.
        Q_EMIT shownChanged();
        return;
    }
    if (query.hasData()) {
        data_ = query.data();
        errorText_.clear();
        status_ = Status::Data;
    } else {
        errorText_ = query.errorText();
        status_ = Status::Failure;
    }
    Q_EMIT shownChanged();
}

QVariantMap ApiContentState::details() const {
    return dataDetailsNode(data_);
}

QJSValue ApiContentState::dataJs() const {
    QJSEngine* engine = qjsEngine(this);
    return engine ? jsonToJs(*engine, data_) : QJSValue();
}

QJSValue ApiContentState::replyJs() const {
    QJSEngine* engine = qjsEngine(this);
    return engine ? jsonHandleJs(*engine, data_) : QJSValue();
}

void ApiContentState::retry() {
    if (scope_ && !path_.isEmpty())
        scope_->invalidate(apiQueryProvider(path_));
}

} // namespace cr
