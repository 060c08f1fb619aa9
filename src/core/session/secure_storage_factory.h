#pragma once

#include "core/native/native_components.h"

#include <QHash>

#include <memory>

namespace cr {

// The secure store of this platform. It fails closed: without a store every call throws.
std::unique_ptr<SecureStorage> createSecureStorage();

// A store kept in memory, for tests.
class MemorySecureStorage : public SecureStorage {
    Q_OBJECT
public:
    using SecureStorage::SecureStorage;
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<void> write(QString key, QString value) override;
    QCoro::Task<void> remove(QString key) override;
    QCoro::Task<QList<QPair<QString, QString>>> readAll(QString prefix) override;

    QHash<QString, QString> entries;
};

} // namespace cr
