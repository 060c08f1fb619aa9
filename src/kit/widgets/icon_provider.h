#pragma once

// Line icons from assets/icons, drawn in any colour: image://icon/<name>?color=<#rrggbb or #aarrggbb>.
// The SVGs stroke with "currentColor", which the provider replaces before rendering.

#include <QQuickImageProvider>

namespace cr {

class IconProvider : public QQuickImageProvider {
public:
    IconProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}
    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;
    static bool exists(const QString& name);
};

} // namespace cr
