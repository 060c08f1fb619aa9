#pragma once

// Query strings in the form the program writes them: a space is "+", and only letters, digits and
// - _ . ! ~ * ' ( ) stay unescaped. QUrlQuery's defaults differ, so locations are built here.

#include <QList>
#include <QPair>
#include <QString>

#include <optional>

namespace cr::urlform {

using QueryItems = QList<QPair<QString, QString>>;

QString encodeComponent(const QString& text);
// Decodes "+" as a space and percent escapes as UTF-8; malformed escapes stay as they are.
QString decodeComponent(const QString& text);

// Splits "a=1&b=2" keeping the order of first appearance; a repeated key keeps its last value.
QueryItems parseQuery(const QString& query);
QString encodeQuery(const QueryItems& items);

struct Location {
    QString path;
    QueryItems query;
};
// A relative location "/path?query#fragment" (the fragment is dropped).
Location parseLocation(const QString& text);
QString formatLocation(const QString& path, const QueryItems& query);
inline QString formatLocation(const Location& location) { return formatLocation(location.path, location.query); }

// One value per key, in the address's key order.
std::optional<QString> queryValue(const QueryItems& items, const QString& key);
// An existing key keeps its place; a new key goes to the end.
void setQueryValue(QueryItems& items, const QString& key, const QString& value);
void removeQueryKey(QueryItems& items, const QString& key);

} // namespace cr::urlform
