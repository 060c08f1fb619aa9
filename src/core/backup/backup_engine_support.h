#pragma once

// Pieces shared by the backup run and the snapshot code of the engine.

#include "core/api/api_client.h"
#include "core/backup/backup_errors.h"

#include <QRegularExpression>
#include <QString>
#include <QUrl>

#include <exception>

namespace cr::engine_detail {

inline QString text(const OrderedJson& value) {
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    if (value.is_number_integer() || value.is_number_unsigned())
        return QString::fromStdString(value.dump());
    return {};
}

inline QString text(const OrderedJson& object, const char* key) {
    if (!object.is_object())
        return {};
    const auto it = object.find(key);
    return it == object.end() ? QString() : text(*it);
}

inline std::string utf8(const QString& s) {
    return s.toStdString();
}

// The API path of a space, with the space id as one encoded segment.
inline QString spacePath(const QString& spaceId, const QString& rest) {
    return QStringLiteral("/api/v1/storage/spaces/") + QString::fromLatin1(QUrl::toPercentEncoding(spaceId)) +
           rest;
}

inline QString encoded(const QString& value) {
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

// A number that is a whole count (an integer, or a float with no fraction), else none.
inline std::optional<std::int64_t> integerOf(const OrderedJson& value) {
    if (value.is_number_integer())
        return value.get<std::int64_t>();
    if (value.is_number_unsigned())
        return std::int64_t(value.get<std::uint64_t>());
    return std::nullopt;
}

inline const QRegularExpression& objectIdPattern() {
    static const QRegularExpression pattern(
        QStringLiteral("^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}\\z"));
    return pattern;
}

inline const QRegularExpression& hashPattern() {
    static const QRegularExpression pattern(QStringLiteral("^[a-f0-9]{64}\\z"));
    return pattern;
}

inline const QString& emptySha256() {
    static const QString hash =
        QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    return hash;
}

[[noreturn]] inline void refuseApi(const QString& message) {
    throw ApiFailure(message, 0);
}

// Failures reach the caller as they are (refusals of the file layer are the client's failure type).
[[noreturn]] inline void rethrowForCaller(std::exception_ptr error) {
    std::rethrow_exception(error);
}

// The text a failed run stores on its plan.
inline QString runFailureText(std::exception_ptr error) {
    return safeFailureText(error);
}

} // namespace cr::engine_detail
