/*
 * Loads an SVG from the Qt resources, writes the tint into its text and paints the parsed result
 * over the item's area. Both setters go through reload, which reads and parses the file again, so
 * painting only draws.
 */
#include "kit/widgets/svg_mark.h"

#include <QFile>
#include <QPainter>

namespace cr {

SvgMark::SvgMark(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
}

void SvgMark::setSource(const QString& source) {
    if (source == source_)
        return;
    source_ = source;
    reload();
    Q_EMIT sourceChanged();
}

void SvgMark::setColor(const QColor& color) {
    if (color == color_)
        return;
    color_ = color;
    reload();
    Q_EMIT colorChanged();
}

// A source of qrc:/a.svg opens as :/a.svg; any other source leaves svg empty, and paint then draws
// nothing.
void SvgMark::reload() {
    // Only assets of the program's own resources.
    QFile file(source_.startsWith(QLatin1String("qrc:")) ? source_.mid(3) : QString());
    QByteArray svg;
    if (file.open(QIODevice::ReadOnly))
        svg = file.readAll();
    svg.replace("currentColor", color_.name(QColor::HexRgb).toLatin1());
    renderer_.load(svg);
    renderer_.setAspectRatioMode(Qt::KeepAspectRatio);
    update();
}

void SvgMark::paint(QPainter* painter) {
    if (!renderer_.isValid())
        return;
    // The tint's alpha is applied here because the HexRgb name put into the SVG text carries none.
    painter->setOpacity(color_.alphaF());
    renderer_.render(painter, QRectF(0, 0, width(), height()));
}

} // namespace cr
