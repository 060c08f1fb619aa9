#include "core/path_segment.h"

#include <QUrl>

namespace cr {

QString encodePathSegment(const QString& text) {
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

bool isSafeIdSegment(const QString& id) {
    return !id.isEmpty() && id != QLatin1String(".") && id != QLatin1String("..");
}

} // namespace cr
