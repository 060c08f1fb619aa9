#pragma once

// The signed-in session and the one secure-store entry that every process of the user shares.

#include "core/native/native_components.h"
#include "core/providers.h"

#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

namespace cr {

struct SessionCredentials {
    QString server;
    QString accessToken;
    QString refreshToken;
    QString userId;
    QString sessionId;

    // The stored form: {"server","access","refresh","userId","sessionId"}, compact, in that order.
    QString toJson() const;
    // Throws std::runtime_error (never with any value in its text) when a member is missing or not text.
    static SessionCredentials fromJson(const QString& text);

    // Same user, server and sign-in session (the tokens may differ).
    bool sameSession(const SessionCredentials& other) const {
        return userId == other.userId && server == other.server && sessionId == other.sessionId;
    }
};

// The one entry of the platform's secure store that holds the session.
class SecureCredentialVault {
public:
    static inline const QString key = QStringLiteral("corvanedeploy.session.v1");

    explicit SecureCredentialVault(SecureStorage* storage = nullptr) : storage_(storage) {}

    QCoro::Task<std::optional<QString>> read() const;
    QCoro::Task<void> write(QString json) const;
    QCoro::Task<void> clear() const;

    SecureStorage* storage() const { return storage_.data(); }

private:
    SecureStorage& store() const;
    QPointer<SecureStorage> storage_;
};

// The secure store of this process, as the host registered it; none when nothing is registered.
struct SecureStorageHandle {
    QPointer<SecureStorage> storage;
};
inline const Provider<SecureStorageHandle> secureStorageProvider{
    QStringLiteral("secureStorage"), [](ProviderRef&) { return std::make_shared<SecureStorageHandle>(); }};

} // namespace cr
