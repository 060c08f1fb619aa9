#pragma once

// A vector image asset drawn with QtSvg in one tint (its "currentColor"), fitted inside the item.

#include <QColor>
#include <QQuickPaintedItem>
#include <QSvgRenderer>

namespace cr {

class SvgMark : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
public:
    explicit SvgMark(QQuickItem* parent = nullptr);

    QString source() const { return source_; }
    void setSource(const QString& source);
    QColor color() const { return color_; }
    void setColor(const QColor& color);
    void paint(QPainter* painter) override;

Q_SIGNALS:
    void sourceChanged();
    void colorChanged();

private:
    void reload();

    QString source_;
    QColor color_ = Qt::black;
    QSvgRenderer renderer_;
};

} // namespace cr
