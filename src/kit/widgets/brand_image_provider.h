#pragma once

// The product's raster marks of assets/branding: image://brand/<name>.png, scaled to the requested width.
// Through a provider, loading them does not make Qt Quick load every image format plugin to look for
// alternative file names, which a plain file source does.

#include <QQuickImageProvider>

namespace cr {

class BrandImageProvider : public QQuickImageProvider {
public:
    BrandImageProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}
    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;
};

} // namespace cr
