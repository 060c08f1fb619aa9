#pragma once

// The small picture of a row: the attachment's bytes (at most 256,000) decoded to 68 x 68 pixels,
// cropped to fill and drawn with rounded corners. Until it has a picture the row shows its icon.

#include <QCoroTask>
#include <QImage>
#include <QQmlEngine>
#include <QQuickPaintedItem>

namespace cr {

class MailAttachmentThumbnail : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString path READ path WRITE setPath NOTIFY pathChanged)
    Q_PROPERTY(bool ready READ ready NOTIFY readyChanged)
    // The last load ended without a picture (too large, failed or not an image).
    Q_PROPERTY(bool failed READ failed NOTIFY readyChanged)
public:
    static constexpr qint64 maxBytes = 256000;
    static constexpr int decodeSize = 68;

    explicit MailAttachmentThumbnail(QQuickItem* parent = nullptr);

    QString path() const { return path_; }
    void setPath(const QString& path);
    bool ready() const { return !image_.isNull(); }
    bool failed() const { return failed_; }
    const QImage& image() const { return image_; }
    // Loads started so far (one per path).
    int loads() const { return loads_; }

    // The bytes as drawn: cropped to a square and scaled to decodeSize; null when they do not decode.
    static QImage decode(const QByteArray& bytes);

    void paint(QPainter* painter) override;
    void componentComplete() override;

Q_SIGNALS:
    void pathChanged();
    void readyChanged();

private:
    QCoro::Task<void> load(QString path, quint64 serial);

    QString path_;
    QImage image_;
    quint64 serial_ = 0;
    int loads_ = 0;
    bool failed_ = false;
};

} // namespace cr
