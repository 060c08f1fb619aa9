#include "navigation/external_link_listener.h"

#include "navigation/app_context.h"
#include "navigation/app_link_codec.h"
#include "navigation/router.h"
#include "core/startup_providers.h"

namespace cr {

ExternalLinkListener::ExternalLinkListener(QQuickItem* parent) : QQuickItem(parent) {}

ExternalLinkListener::~ExternalLinkListener() {
    stop();
}

void ExternalLinkListener::componentComplete() {
    QQuickItem::componentComplete();
    if (ProviderScope* scope = AppContext::scopeOf(this))
        listen(*scope);
}

void ExternalLinkListener::listen(ProviderScope& scope) {
    stop();
    links_ = scope.readShared(incomingLinksProvider);
    router_ = scope.readShared(routerProvider);
    connection_ = links_->listen(this, [this](const QUrl& link) { onLink(link); });
}

void ExternalLinkListener::stop() {
    if (connection_)
        disconnect(connection_);
    connection_ = {};
}

void ExternalLinkListener::onLink(const QUrl& link) {
    const auto location = AppLinkCodec::location(link);
    if (!location || !router_)
        return;
    router_->go(*location);
}

} // namespace cr
