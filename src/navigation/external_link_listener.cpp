#include "navigation/external_link_listener.h"

#include "navigation/app_context.h"
#include "navigation/app_link_codec.h"
#include "navigation/router.h"
#include "core/startup_providers.h"

#include <QPointer>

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

namespace {

// A link that opens the program arrives before the stored session is restored: routed at once, the
// sign-in gate would take it and the start page would no longer follow. It waits for the session
// (at once when it is known), then opens where it points.
QCoro::Task<void> openWhenSessionKnown(QPointer<ExternalLinkListener> self, std::shared_ptr<Router> router,
                                       QString location) {
    const RouterEnvironment env = router->environment();
    if (env.liveMode()) {
        try {
            co_await env.initializeSession();
        } catch (...) {
            // A failed start leaves the user signed out: the gate then keeps the link as next.
        }
    }
    if (self)
        router->go(location);
}

} // namespace

void ExternalLinkListener::onLink(const QUrl& link) {
    const auto location = AppLinkCodec::location(link);
    if (!location || !router_)
        return;
    openWhenSessionKnown(this, router_, *location);
}

} // namespace cr
