#pragma once

// The shared cache of GET replies, one entry per API path. A failed load is retried by the cache
// itself before a page sees the failure; invalidation (from a write or a "changed" event) loads anew.

#include "core/api/api_client.h"
#include "core/clock.h"
#include "core/providers.h"

#include <QObject>

#include <exception>
#include <optional>

namespace cr {

class ApiQuery : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Loading also while a retry is pending; error then holds the last failure.
    bool loading() const { return loading_; }
    bool hasData() const { return data_.has_value(); }
    const Json& data() const;
    std::exception_ptr error() const { return error_; }
    // The text a page shows for the failure, or empty without one.
    QString errorText() const;
    // GETs sent so far for this entry.
    int attempts() const { return attempts_; }

    // Completes once the entry holds data or a final failure (rethrown).
    QCoro::Task<Json> result();

Q_SIGNALS:
    void changed();

private:
    friend QCoro::Task<void> loadQuery(QPointer<ApiQuery>, QPointer<ApiClient>, QString,
                                       std::shared_ptr<Clock>, CancellationHandle);
    void settle();

    bool loading_ = true;
    std::optional<Json> data_;
    std::exception_ptr error_;
    int attempts_ = 0;
    std::vector<std::shared_ptr<Wakeup>> waiters_;
};

namespace query {
inline constexpr int maxRetries = 10;
// The wait before retry n (from 0): 200 ms doubling, at most 6.4 s.
std::chrono::milliseconds retryDelay(int n);
} // namespace query

// Auto-disposed per path (with its query); rebuilt when the client changes.
extern const ProviderFamily<ApiQuery, QString> apiQueryProvider;
inline const QString apiQueryFamilyPrefix = QStringLiteral("apiQuery(");
inline void invalidateApiQueries(ProviderScope& scope) {
    scope.invalidatePrefix(apiQueryFamilyPrefix);
}

} // namespace cr
