#include "core/session/secure_storage_factory.h"

#include "build_config.h"
#include "core/session/libsecret_storage_io.h"

#include <algorithm>

namespace cr {

std::unique_ptr<SecureStorage> createSecureStorage() {
#if CR_DEVELOPMENT_BUILD
    // Tests that start the program give it entries of its own inside the shared test keyring, so
    // that programs of other tests running at the same time never see or delete them.
    const QString scope = qEnvironmentVariable("CORVANE_RIDIRA_TEST_SECRET_SCOPE");
    if (!scope.isEmpty())
        return std::make_unique<LibsecretStorage>(scope);
#endif
    return std::make_unique<LibsecretStorage>();
}

QCoro::Task<std::optional<QString>> MemorySecureStorage::read(QString key) {
    const auto it = entries.constFind(key);
    if (it == entries.constEnd())
        co_return std::nullopt;
    co_return *it;
}

QCoro::Task<void> MemorySecureStorage::write(QString key, QString value) {
    entries.insert(key, value);
    co_return;
}

QCoro::Task<void> MemorySecureStorage::remove(QString key) {
    entries.remove(key);
    co_return;
}

QCoro::Task<QList<QPair<QString, QString>>> MemorySecureStorage::readAll(QString prefix) {
    QList<QPair<QString, QString>> out;
    for (auto it = entries.cbegin(); it != entries.cend(); ++it)
        if (it.key().startsWith(prefix))
            out.append({it.key(), it.value()});
    std::sort(out.begin(), out.end());
    co_return out;
}

} // namespace cr

// Its own meta-object unit, so that the worker's check links without the rest of the core's.
#include "moc_secure_storage_factory.cpp"
