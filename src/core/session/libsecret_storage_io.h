#pragma once

#include "core/native/native_components.h"

namespace cr {

// The secure store on the desktop's Secret Service (libsecret): one schema, an entry per key, all
// entries of this program marked by an application attribute. Every call runs off the event loop.
// Without a reachable Secret Service each call fails with a clear message; nothing is ever kept
// elsewhere in its place.
class LibsecretStorage : public SecureStorage {
    Q_OBJECT
public:
    explicit LibsecretStorage(QString application = QStringLiteral("corvane-ridira"),
                              QObject* parent = nullptr);
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<void> write(QString key, QString value) override;
    QCoro::Task<void> remove(QString key) override;
    QCoro::Task<QList<QPair<QString, QString>>> readAll(QString prefix) override;

private:
    QString application_;
};

} // namespace cr
