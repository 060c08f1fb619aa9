/*
 * Encodes and decodes query strings and splits or builds relative locations around them.
 * parseLocation cuts off the fragment and passes the part after "?" to parseQuery, which decodes
 * each key and value; formatLocation goes the other way through encodeQuery. Between the two, a
 * query is an ordered list of pairs that the last three functions read and edit by decoded key.
 */
#include "core/url_form.h"

#include <QByteArray>

namespace cr::urlform {

namespace {
bool unreserved(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.' || c == '!' || c == '~' || c == '*' || c == '\'' || c == '(' || c == ')';
}
int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
} // namespace

// Works on UTF-8 bytes, so one character can give several escapes: "a b&é" becomes "a+b%26%C3%A9".
QString encodeComponent(const QString& text) {
    static const char* hex = "0123456789ABCDEF";
    const QByteArray utf8 = text.toUtf8();
    QString out;
    out.reserve(utf8.size() * 3 / 2);
    for (char c : utf8) {
        if (unreserved(c)) {
            out += QLatin1Char(c);
        } else if (c == ' ') {
            out += QLatin1Char('+');
        } else {
            // char may be signed; without the cast a byte such as 0xC3 could be negative and index
            // outside hex. As unsigned it gives 12 and 3, hence "C3".
            const auto u = static_cast<unsigned char>(c);
            out += QLatin1Char('%');
            out += QLatin1Char(hex[u >> 4]);
            out += QLatin1Char(hex[u & 0xF]);
        }
    }
    return out;
}

QString decodeComponent(const QString& text) {
    const QByteArray in = text.toUtf8();
    // Bytes are gathered first and decoded together at the end, because a character such as
    // "%C3%A9" is spread over several escapes.
    QByteArray out;
    out.reserve(in.size());
    for (qsizetype i = 0; i < in.size(); ++i) {
        const char c = in[i];
        if (c == '+') {
            // An escape needs two hex digits inside the text, so "%4" at the end or "%zz" fails
            // this test and its "%" is copied as it is.
            out += ' ';
        } else if (c == '%' && i + 2 < in.size() + 0 && hexValue(in[i + 1]) >= 0 && hexValue(in[i + 2]) >= 0) {
            out += char(hexValue(in[i + 1]) * 16 + hexValue(in[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return QString::fromUtf8(out);
}

QueryItems parseQuery(const QString& query) {
    QueryItems items;
    if (query.isEmpty())
        return items;
    const auto parts = query.split(QLatin1Char('&'));
    for (const auto& part : parts) {
        if (part.isEmpty())
            continue;
        // Only the first "=" separates, so "a=b=c" gives the value "b=c"; a part without "="
        // becomes a key with an empty value.
        const auto eq = part.indexOf(QLatin1Char('='));
        const QString key = decodeComponent(eq < 0 ? part : part.left(eq));
        const QString value = eq < 0 ? QString() : decodeComponent(part.mid(eq + 1));
        bool found = false;
        // Keys are compared after decoding. "a=1&b=2&a=3" ends as a=3, b=2: the value is replaced
        // while the place is kept.
        for (auto& item : items)
            if (item.first == key) {
                item.second = value;
                found = true;
                break;
            }
        if (!found)
            items.append({key, value});
    }
    return items;
}

QString encodeQuery(const QueryItems& items) {
    QString out;
    for (const auto& [key, value] : items) {
        // The "=" is written even for an empty key or value, so out is non-empty from the first
        // pair on and no separator is lost.
        if (!out.isEmpty())
            out += QLatin1Char('&');
        out += encodeComponent(key);
        out += QLatin1Char('=');
        out += encodeComponent(value);
    }
    return out;
}

Location parseLocation(const QString& text) {
    QString rest = text;
    // The fragment goes first, since a "?" behind "#" belongs to it: "/m#x?y=1" has the path "/m"
    // and no query.
    const auto hash = rest.indexOf(QLatin1Char('#'));
    if (hash >= 0)
        rest.truncate(hash);
    const auto q = rest.indexOf(QLatin1Char('?'));
    if (q < 0)
        return {rest, {}};
    return {rest.left(q), parseQuery(rest.mid(q + 1))};
}

QString formatLocation(const QString& path, const QueryItems& query) {
    if (query.isEmpty())
        return path;
    return path + QLatin1Char('?') + encodeQuery(query);
}

std::optional<QString> queryValue(const QueryItems& items, const QString& key) {
    for (const auto& item : items)
        if (item.first == key)
            return item.second;
    return std::nullopt;
}

void setQueryValue(QueryItems& items, const QString& key, const QString& value) {
    for (auto& item : items)
        if (item.first == key) {
            item.second = value;
            return;
        }
    items.append({key, value});
}

void removeQueryKey(QueryItems& items, const QString& key) {
    items.removeIf([&key](const auto& item) { return item.first == key; });
}

} // namespace cr::urlform
