/*
 * Makes an id fit for one path segment by working on its UTF-8 bytes: unreserved bytes pass
 * through and others become "%" and two hex digits, so "é" (C3 A9) gives "%C3%A9".
 */
#include "core/path_segment.h"

#include <QByteArray>

namespace cr {

QString encodePathSegment(const QString& text) {
    static const char hex[] = "0123456789ABCDEF";
    const QByteArray utf8 = text.toUtf8();
    QString out;
    out.reserve(utf8.size());
    for (const char ch : utf8) {
        // Where char is signed, bytes from 0x80 up are negative and would index hex out of range.
        const auto c = static_cast<unsigned char>(ch);
        const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out += QLatin1Char(char(c));
        } else {
            out += QLatin1Char('%');
            out += QLatin1Char(hex[c >> 4]);
            out += QLatin1Char(hex[c & 0x0f]);
        }
    }
    return out;
}

// Needed beside the encoding, which leaves dots as they are.
bool isSafeIdSegment(const QString& text) {
    return !text.isEmpty() && text != QLatin1String(".") && text != QLatin1String("..");
}

} // namespace cr
