/*
 * Turns a signed-in session into compact JSON text and back, and moves that text in and out of the
 * platform's secure store under one fixed key. The vault handles plain text only, so callers use
 * toJson before write and fromJson after read. Its read, write and clear all reach the backend
 * through store(), which turns an absent one into an exception.
 */
#include "core/session/session_credentials.h"
#include "core/json_read.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace cr {

namespace {
using Json = nlohmann::ordered_json;

QString member(const Json& object, const char* name) {
    const auto text = json::string(object, name);
    if (!text)
        throw std::runtime_error(std::string("The stored session lacks its ") + name + " member.");
    return *text;
}
} // namespace

QString SessionCredentials::toJson() const {
    Json out = Json::object();
    out["server"] = server.toStdString();
    out["access"] = accessToken.toStdString();
    out["refresh"] = refreshToken.toStdString();
    out["userId"] = userId.toStdString();
    out["sessionId"] = sessionId.toStdString();
    return QString::fromStdString(out.dump());
}

SessionCredentials SessionCredentials::fromJson(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    // The last argument makes a syntax error yield a discarded value instead of an exception,
    // whose message could quote part of the stored text.
    const Json value = Json::parse(utf8.constData(), utf8.constData() + utf8.size(), nullptr, false);
    if (value.is_discarded() || !value.is_object())
        throw std::runtime_error("The stored session is not a JSON object.");
    SessionCredentials c;
    c.server = member(value, "server");
    c.accessToken = member(value, "access");
    c.refreshToken = member(value, "refresh");
    c.userId = member(value, "userId");
    c.sessionId = member(value, "sessionId");
    return c;
}

// The QPointer becomes null once the store object is destroyed, so the check is repeated at each
// use.
SecureStorage& SecureCredentialVault::store() const {
    if (!storage_)
        throw std::runtime_error("The secure credential store is not available.");
    return *storage_;
}

QCoro::Task<std::optional<QString>> SecureCredentialVault::read() const {
    co_return co_await store().read(key);
}

QCoro::Task<void> SecureCredentialVault::write(QString json) const {
    co_await store().write(key, std::move(json));
}

QCoro::Task<void> SecureCredentialVault::clear() const {
    co_await store().remove(key);
}

} // namespace cr
