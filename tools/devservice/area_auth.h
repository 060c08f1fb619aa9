#pragma once

// Sign-in sessions of the local service with real token rotation, and the test paths that the API
// client's tests drive: authenticated calls, fixed odd replies, held replies and byte downloads.

#include "dev_service.h"

#include <QHash>
#include <QList>
#include <QString>

#include <memory>

namespace devservice {

struct AuthSession {
    QString userId;
    QString sessionId;
    QString accessToken;
    QString refreshToken;
    bool accessExpired = false; // the access token then answers 401
};

class AuthState {
public:
    // A signed-in session with fresh tokens.
    AuthSession seedSession(const QString& userId);
    // The session's access token answers 401 from now on, until the next rotation.
    void expireAccess(const QString& sessionId);
    // The session of a valid (not expired) access token, or none.
    const AuthSession* sessionOfAccess(const QString& accessToken) const;
    const AuthSession* session(const QString& sessionId) const;
    // The reply data and misc of a finished sign-in of this session (as the last sign-in step gives).
    Json signInData(const AuthSession& session) const;
    Json signInMisc(const AuthSession& session) const;

    // Rotates a session by its current refresh token; false for an unknown or used token.
    bool rotate(const QString& refreshToken, AuthSession* renewed);

    // Held replies: /api/v1/native/test/hold waits until released.
    void releaseHeld(int status = 200);
    int heldCount() const;

    QHash<QString, AuthSession> sessions;
    int refreshCalls = 0;
    // Where download redirects point (an https origin of a storage stand-in).
    QString storageOrigin;
    QList<std::shared_ptr<Responder>> held;
};

AuthState& authState(DevService& service);

// The deterministic bytes of a test download of the given size.
QByteArray downloadBytes(qint64 offset, qint64 length);

} // namespace devservice
