#pragma once

// The one-time random values of the sign-in flows: the PKCE pair of the browser sign-in and the nonce
// and handler name of the in-app SMS proof. Each is made afresh for every use and never stored.

#include <QString>

namespace cr {

// bytes from the system's secure random source, base64url without "=" (32 bytes: 43 characters).
QString secureRandomToken(int bytes = 32);

struct PkcePair {
    QString verifier;
    QString challenge; // S256: base64url of the SHA-256 of the verifier, without "="
};
PkcePair makePkcePair();
QString pkceChallengeOf(const QString& verifier);

} // namespace cr
