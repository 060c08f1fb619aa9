#pragma once

// A stand-in of the system's secure store that several processes share: one JSON file, with no lock
// of its own, so that only the callers' locking keeps two processes from racing. A delay after each
// read widens the window between a read and the write that follows it.

#include "core/native/native_components.h"

namespace crtest {

class FileSecureStorage : public cr::SecureStorage {
    Q_OBJECT
public:
    explicit FileSecureStorage(QString path, int readDelayMs = 0, QObject* parent = nullptr)
        : cr::SecureStorage(parent), path_(std::move(path)), readDelayMs_(readDelayMs) {}
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<void> write(QString key, QString value) override;
    QCoro::Task<void> remove(QString key) override;
    QCoro::Task<QList<QPair<QString, QString>>> readAll(QString prefix) override;

private:
    QString path_;
    int readDelayMs_;
};

} // namespace crtest
