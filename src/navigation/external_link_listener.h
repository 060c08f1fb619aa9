#pragma once

// Wraps the application view and follows the incoming links for the life of the view tree: each
// link that the app-link gate accepts becomes a navigation of the router (which then applies its
// redirects and veto). The children show unchanged.

#include "core/providers.h"

#include <QMetaObject>
#include <QPointer>
#include <QQuickItem>
#include <QUrl>

namespace cr {

class LinkStream;
class Router;

class ExternalLinkListener : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
public:
    explicit ExternalLinkListener(QQuickItem* parent = nullptr);
    ~ExternalLinkListener() override;

    // Reads the incoming links of the scope once and listens; QML calls it when the item is complete.
    void listen(ProviderScope& scope);
    void stop();

protected:
    void componentComplete() override;

private:
    void onLink(const QUrl& link);

    std::shared_ptr<LinkStream> links_;
    std::shared_ptr<Router> router_;
    QMetaObject::Connection connection_;
};

} // namespace cr
