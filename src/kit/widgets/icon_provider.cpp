#include "kit/widgets/icon_provider.h"

#include <QColor>
#include <QFile>
#include <QPainter>
#include <QRegularExpression>
#include <QSvgRenderer>
#include <QUrlQuery>

namespace cr {

namespace {
QString iconPath(const QString& name) {
    return QStringLiteral(":/assets/icons/%1.svg").arg(name);
}
} // namespace

bool IconProvider::exists(const QString& name) {
    static const QRegularExpression safe(QRegularExpression::anchoredPattern(QStringLiteral("[a-z0-9-]+")));
    return safe.match(name).hasMatch() && QFile::exists(iconPath(name));
}

QImage IconProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize) {
    const qsizetype q = id.indexOf(QLatin1Char('?'));
    const QString name = q < 0 ? id : id.left(q);
    const QUrlQuery query(q < 0 ? QString() : id.mid(q + 1));
    QColor color(query.queryItemValue(QStringLiteral("color"), QUrl::FullyDecoded));
    if (!color.isValid())
        color = Qt::black;

    const QSize out = requestedSize.isValid() && !requestedSize.isEmpty() ? requestedSize : QSize(24, 24);
    if (size)
        *size = out;
    QImage image(out, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    if (!exists(name))
        return image;

    QFile file(iconPath(name));
    if (!file.open(QIODevice::ReadOnly))
        return image;
    QByteArray svg = file.readAll();
    svg.replace("currentColor", color.name(QColor::HexRgb).toLatin1());
    {
        QSvgRenderer renderer(svg);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setOpacity(color.alphaF());
        renderer.render(&painter);
    }
    // An image painted on keeps its raster engine and the stroker's buffers (some 10 KiB) for as
    // long as it lives, and the pixmap cache keeps every icon and colour it was asked for: the
    // copy holds only the pixels.
    return image.copy();
}

} // namespace cr
