/*
 * Turns raw API values into display text and rows, and reads typed numbers. A byte count held as
 * JSON goes through parseFormNumber before it is scaled, so sizes and form inputs accept the same
 * number syntax. Nothing is kept between calls, and unusable input ends as zero, an empty list or
 * nullopt.
 */
#include "kit/kit_values.h"
#include "core/json_read.h"

#include <QRegularExpression>

#include <cmath>

namespace cr {

using Json = nlohmann::ordered_json;

QString storageSize(double n) {
    // Infinity and NaN count as 0, because casting them to an integer below would be undefined.
    if (!std::isfinite(n))
        n = 0;
    // Negative counts land here too and print as whole bytes; the lower bound keeps the cast
    // within the range of long long.
    if (n < 1024)
        return QString::number(static_cast<long long>(std::trunc(std::max(n, -9.2e18)))) +
               QStringLiteral(" B");
    // The unit is chosen before rounding, so 1536 gives "1.5 KB" but 1048575 gives "1024.0 KB".
    if (n < 1048576)
        return QString::number(n / 1024, 'f', 1) + QStringLiteral(" KB");
    if (n < 1073741824)
        return QString::number(n / 1048576, 'f', 1) + QStringLiteral(" MB");
    return QString::number(n / 1073741824, 'f', 1) + QStringLiteral(" GB");
}

QString storageSize(const Json& value) {
    // Any number syntax a page might hand over (a plain count, "1.5e3"), but nothing else.
    const std::optional<Json> n = parseFormNumber(json::text(value).trimmed());
    return storageSize(n ? n->get<double>() : 0.0);
}

QString readable(const QString& key) {
    QString out;
    out.reserve(key.size() + 8);
    for (qsizetype i = 0; i < key.size(); ++i) {
        const QChar c = key.at(i);
        out.append(c == u'_' ? QChar(u' ') : c);
        // Only an ASCII lower-to-upper step splits words, so a run of capitals stays together:
        // "userID" becomes "user ID".
        if (c >= u'a' && c <= u'z' && i + 1 < key.size()) {
            const QChar next = key.at(i + 1);
            if (next >= u'A' && next <= u'Z') {
                out.append(u' ');
                out.append(next);
                ++i; // pairs do not overlap
            }
        }
    }
    return out;
}

std::vector<Json> records(const Json& data, const std::optional<QString>& key) {
    static const char* const listKeys[] = {
        "items",     "rows",          "objects",  "backups",    "databases",   "applications",
        "sessions",  "notifications", "accounts", "identities", "connections", "certificates",
        "schedules", "stages",        "domains",  "keys",       "shares"};
    const Json* taken = nullptr;
    if (data.is_array()) {
        taken = &data;
    } else if (data.is_object()) {
        // A given key is the sole place looked at: when it is absent the result is empty, with no
        // fallback to the usual keys.
        if (key) {
            auto it = data.find(key->toStdString());
            if (it != data.end())
                taken = &*it;
        } else {
            for (const char* k : listKeys) {
                auto it = data.find(k);
                // The first non-null member wins even if it is not a list, so {"items": 5, "rows":
                // [...]} yields no rows.
                if (it != data.end() && !it->is_null()) {
                    taken = &*it;
                    break;
                }
            }
        }
    }
    std::vector<Json> rows;
    if (!taken || !taken->is_array())
        return rows;
    for (const Json& element : *taken)
        if (element.is_object())
            rows.push_back(element);
    return rows;
}

std::optional<Json> parseFormNumber(const QString& text) {
    static const QRegularExpression integer(QRegularExpression::anchoredPattern(QStringLiteral("[+-]?[0-9]+")));
    static const QRegularExpression decimal(
        QRegularExpression::anchoredPattern(
            QStringLiteral("[+-]?(?:[0-9]+(?:\\.[0-9]*)?|\\.[0-9]+)(?:[eE][+-]?[0-9]+)?")));
    if (integer.match(text).hasMatch()) {
        bool ok = false;
        const qlonglong v = text.toLongLong(&ok);
        // An integer too large for 64 bits falls through to the decimal pattern, so
        // "99999999999999999999" comes back as the double 1e20.
        if (ok)
            return Json(static_cast<std::int64_t>(v));
    }
    if (!decimal.match(text).hasMatch())
        return std::nullopt;
    bool ok = false;
    const double d = text.toDouble(&ok);
    if (!ok || !std::isfinite(d))
        return std::nullopt;
    return Json(d);
}

} // namespace cr
