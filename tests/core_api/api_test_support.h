#pragma once

// Pieces shared by the API client's tests: outcomes of calls, a secure store that several processes
// share through files, and a store whose writes can be made to fail.

#include "area_auth.h"
#include "core/api/api_client.h"
#include "core/session/secure_storage_factory.h"
#include "support/test_support.h"

#include <QString>

#include <memory>

namespace apitest {

struct Outcome {
    bool ok = false;
    bool apiFailure = false;
    QString message; // the ApiFailure's message, or what a screen would show
    int status = -1;
};

struct Pending {
    bool done = false;
    Outcome outcome;
};

template <class T> QCoro::Task<void> runInto(QCoro::Task<T> task, std::shared_ptr<Pending> pending) {
    try {
        co_await std::move(task);
        pending->outcome.ok = true;
    } catch (const cr::ApiFailure& f) {
        pending->outcome.apiFailure = true;
        pending->outcome.message = f.message();
        pending->outcome.status = f.status();
    } catch (const std::exception& e) {
        pending->outcome.message = cr::safeFailureText(e);
    }
    pending->done = true;
}

// Starts a call and returns at once; its outcome fills in when it ends.
template <class T> std::shared_ptr<Pending> start(QCoro::Task<T>&& task) {
    auto pending = std::make_shared<Pending>();
    runInto(std::move(task), pending);
    return pending;
}

// Runs a call to its end.
template <class T> Outcome outcomeOf(QCoro::Task<T>&& task, int timeoutMs = 30000) {
    auto pending = start(std::move(task));
    QTRY_VERIFY_WITH_TIMEOUT_HELPER(pending->done, timeoutMs);
    return pending->outcome;
}

// A store in one folder, one file per key, written atomically: the stand-in that two test processes
// share where no Secret Service runs.
class FileSecureStorage : public cr::SecureStorage {
public:
    explicit FileSecureStorage(QString dir, QObject* parent = nullptr);
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<void> write(QString key, QString value) override;
    QCoro::Task<void> remove(QString key) override;
    QCoro::Task<QList<QPair<QString, QString>>> readAll(QString prefix) override;

private:
    QString pathOf(const QString& key) const;
    QString dir_;
};

// A memory store whose writes fail on demand.
class FailingSecureStorage : public cr::MemorySecureStorage {
public:
    using MemorySecureStorage::MemorySecureStorage;
    QCoro::Task<void> write(QString key, QString value) override;
    bool failWrites = false;
};

// Trusts the storage stand-in's test certificate in this process and starts it over TLS.
std::unique_ptr<devservice::DevService> startTlsStorage();

// Collects every Qt message of this process while alive.
class MessageCapture {
public:
    MessageCapture();
    ~MessageCapture();
    QStringList messages() const;
};

} // namespace apitest
