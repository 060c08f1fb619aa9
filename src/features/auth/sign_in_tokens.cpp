#include "features/auth/sign_in_tokens.h"

#include <QByteArray>
#include <QCryptographicHash>

#include <openssl/rand.h>

#include <stdexcept>

namespace cr {

namespace {
QString base64Url(const QByteArray& bytes) {
    return QString::fromLatin1(
        bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}
} // namespace

QString secureRandomToken(int bytes) {
    QByteArray raw(bytes, Qt::Uninitialized);
    // OpenSSL's generator is seeded from the operating system; a failure must not give a weak value.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), bytes) != 1)
        throw std::runtime_error("the secure random source failed");
    return base64Url(raw);
}

QString pkceChallengeOf(const QString& verifier) {
    return base64Url(QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256));
}

PkcePair makePkcePair() {
    PkcePair pair;
    pair.verifier = secureRandomToken(32);
    pair.challenge = pkceChallengeOf(pair.verifier);
    return pair;
}

} // namespace cr
