/*
 * Loads one API path into a cache entry and wakes whoever waits for it. The provider creates the
 * entry and starts loadQuery, which runs detached, retries, and finally calls settle. Coroutines
 * in result() sleep until then and take the data or the error.
 */
#include "core/api/api_query.h"

#include "core/api/api_failure.h"

namespace cr {

const Json& ApiQuery::data() const {
    static const Json none;
    return data_ ? *data_ : none;
}

QString ApiQuery::errorText() const {
    return error_ ? safeFailureText(error_) : QString();
}

void ApiQuery::settle() {
    // The list is moved out first, so a waiter that registers again while being fired joins a
    // fresh list, not the one being walked.
    auto waiters = std::move(waiters_);
    waiters_.clear();
    for (const auto& w : waiters)
        w->fire();
    Q_EMIT changed();
}

QCoro::Task<Json> ApiQuery::result() {
    QPointer<ApiQuery> self(this);
    while (self && self->loading_) {
        auto wake = std::make_shared<Wakeup>();
        self->waiters_.push_back(wake);
        co_await wake;
    }
    if (!self)
        throw ApiFailure(failure::cancelled, 0);
    if (self->data_)
        co_return *self->data_;
    // error_ is set here: loading_ turns false only after data_ or error_ has been stored.
    std::rethrow_exception(self->error_);
}

std::chrono::milliseconds query::retryDelay(int n) {
    // Waits run 200, 400, 800 and so on; n = 5 gives 200 << 5 = 6400, and capping n keeps later
    // shifts there.
    return std::chrono::milliseconds(std::min<qint64>(200LL << std::min(n, 5), 6400));
}

QCoro::Task<void> loadQuery(QPointer<ApiQuery> entry, QPointer<ApiClient> client, QString path,
                            std::shared_ptr<Clock> clock, CancellationHandle disposed) {
    for (int retry = 0;; ++retry) {
        if (!entry || !client || disposed->isCancelled())
            co_return;
        std::exception_ptr error;
        bool retryable = false;
        try {
            ++entry->attempts_;
            ApiReply reply = co_await client->request(QStringLiteral("GET"), path);
            // The entry may have died during the wait, so it is checked again after the co_await
            // before being touched.
            if (!entry || disposed->isCancelled())
                co_return;
            entry->data_ = std::move(reply.data);
            entry->error_ = nullptr;
            entry->loading_ = false;
            entry->settle();
            co_return;
        } catch (const ApiFailure&) {
            error = std::current_exception();
            retryable = true;
        } catch (...) {
            error = std::current_exception();
        }
        if (!entry || disposed->isCancelled())
            co_return;
        entry->error_ = error;
        // Only an ApiFailure is retried. With maxRetries 10 the eleventh failed GET is final,
        // after about 38 seconds of waiting.
        if (!retryable || retry >= query::maxRetries) {
            entry->loading_ = false;
            entry->settle();
            co_return;
        }
        Q_EMIT entry->changed(); // still loading, with the last failure
        co_await clock->sleep(query::retryDelay(retry), disposed);
    }
}

const ProviderFamily<ApiQuery, QString> apiQueryProvider{
    QStringLiteral("apiQuery"),
    [](ProviderRef& ref, const QString& path) {
        auto client = ref.watchShared(apiClientProvider);
        auto clock = ref.scope().readShared(clockProvider);
        auto entry = makeShared<ApiQuery>();
        auto disposed = newCancellation();
        ref.onDispose([disposed] { disposed->cancel(); });
        ProviderScope* scope = &ref.scope();
        // This must equal the key the scope uses for the entry, for example apiQuery(/items) for
        // the path /items.
        const QString key = apiQueryFamilyPrefix + path + QLatin1Char(')');
        QObject::connect(entry.get(), &ApiQuery::changed, scope, [scope, key] { scope->notifyKey(key); });
        loadQuery(QPointer<ApiQuery>(entry.get()), QPointer<ApiClient>(client.get()), path, clock, disposed);
        return entry;
    },
    /*autoDispose=*/true};

} // namespace cr
