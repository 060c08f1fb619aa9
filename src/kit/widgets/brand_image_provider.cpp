#include "kit/widgets/brand_image_provider.h"

#include <QImageReader>
#include <QRegularExpression>

namespace cr {

QImage BrandImageProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize) {
    // Only names of the program's own marks, never a path.
    static const QRegularExpression safe(QRegularExpression::anchoredPattern(QStringLiteral("[a-z0-9-]+\\.png")));
    QImage image;
    if (safe.match(id).hasMatch()) {
        // PNG is built in; with detection off the reader asks no plugin to sniff the file.
        QImageReader reader(QStringLiteral(":/assets/branding/%1").arg(id), "png");
        reader.setAutoDetectImageFormat(false);
        const QSize full = reader.size();
        if (full.isValid() && (requestedSize.width() > 0 || requestedSize.height() > 0)) {
            QSize scaled = full;
            if (requestedSize.width() > 0 && requestedSize.height() > 0)
                scaled = full.scaled(requestedSize, Qt::KeepAspectRatio);
            else if (requestedSize.width() > 0)
                scaled = QSize(requestedSize.width(), qMax(1, full.height() * requestedSize.width() / full.width()));
            else
                scaled = QSize(qMax(1, full.width() * requestedSize.height() / full.height()), requestedSize.height());
            reader.setScaledSize(scaled);
        }
        image = reader.read();
    }
    if (size)
        *size = image.size();
    return image;
}

} // namespace cr
