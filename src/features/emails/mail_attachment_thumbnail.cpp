/*
 * Downloads an attachment's bytes, decodes them to a small square and paints it with rounded
 * corners. A new path, or completion of the component, starts load with a fresh serial; load
 * clears the old picture, awaits the download and stores the result if its serial is still the
 * latest. ready and failed are both false while a load runs.
 */
#include "features/emails/mail_attachment_thumbnail.h"

#include "core/api/api_client.h"
#include "navigation/app_context.h"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

namespace cr {

MailAttachmentThumbnail::MailAttachmentThumbnail(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setImplicitSize(34, 34);
    setAntialiasing(true);
}

void MailAttachmentThumbnail::setPath(const QString& path) {
    if (path == path_)
        return;
    path_ = path;
    Q_EMIT pathChanged();
    // Before completion the path is just stored, and componentComplete starts the first load;
    // otherwise one path would load twice.
    if (isComponentComplete())
        load(path_, ++serial_);
}

void MailAttachmentThumbnail::componentComplete() {
    QQuickPaintedItem::componentComplete();
    load(path_, ++serial_);
}

QImage MailAttachmentThumbnail::decode(const QByteArray& bytes) {
    QBuffer device;
    device.setData(bytes);
    device.open(QIODevice::ReadOnly);
    QImageReader reader(&device);
    const QSize full = reader.size();
    if (full.isValid() && !full.isEmpty()) {
        // Decode small straight away: a large picture never sits in memory at full size.
        const QSize target = full.scaled(decodeSize, decodeSize, Qt::KeepAspectRatioByExpanding);
        // Example: a 680 x 340 picture is read at 136 x 68, the smallest size that covers the
        // square, and the crop below starts at x = (136 - 68) / 2 = 34, y = 0.
        reader.setScaledSize(target);
    }
    QImage image = reader.read();
    if (image.isNull())
        return {};
    // Needed when the reader could not tell the size beforehand, so that no scaled size was set.
    if (image.width() != decodeSize || image.height() != decodeSize)
        image = image.scaled(decodeSize, decodeSize, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    const int x = (image.width() - decodeSize) / 2, y = (image.height() - decodeSize) / 2;
    return image.copy(x, y, decodeSize, decodeSize);
}

QCoro::Task<void> MailAttachmentThumbnail::load(QString path, quint64 serial) {
    const bool had = !image_.isNull() || failed_;
    image_ = QImage();
    failed_ = false;
    // Signals just when there was something to clear, so a first load stays quiet.
    if (had) {
        Q_EMIT readyChanged();
        update();
    }
    ProviderScope* scope = AppContext::scopeOf(this);
    if (path.isEmpty() || !scope)
        co_return;
    ++loads_;
    std::shared_ptr<ApiClient> client = scope->readShared(apiClientProvider);
    QPointer<MailAttachmentThumbnail> self(this);
    QByteArray bytes;
    try {
        DownloadOptions options;
        options.maxBytes = maxBytes;
        bytes = co_await client->download(path, options);
    } catch (...) {
        // The icon stays; nothing is reported.
        if (self && serial == self->serial_) {
            self->failed_ = true;
            Q_EMIT self->readyChanged();
        }
        co_return;
    }
    if (!self || serial != self->serial_)
        co_return;
    self->image_ = decode(bytes);
    // Bytes that arrive but do not decode count as a failure too.
    self->failed_ = self->image_.isNull();
    Q_EMIT self->readyChanged();
    self->update();
}

void MailAttachmentThumbnail::paint(QPainter* painter) {
    if (image_.isNull())
        return;
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    const QRectF box(0, 0, width(), height());
    clip.addRoundedRect(box, 8, 8);
    painter->setClipPath(clip);
    painter->drawImage(box, image_);
}

} // namespace cr
