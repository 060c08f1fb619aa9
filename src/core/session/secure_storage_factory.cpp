#include "core/session/secure_storage_factory.h"

#include "core/session/libsecret_storage_io.h"

#include <algorithm>

namespace cr {

std::unique_ptr<SecureStorage> createSecureStorage() {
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
