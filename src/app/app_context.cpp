/*
 * Gives QML and C++ access to the most recently constructed context through a weak global pointer.
 * The properties hold no values of their own but read providers from the scope, which must
 * therefore outlive their use.
 */
#include "app/app_context.h"

#include "core/startup_providers.h"

namespace cr {

namespace {
QPointer<AppContext> currentContext;
}

AppContext::AppContext(ProviderScope* scope, NativeComponents* components, QObject* parent)
    : QObject(parent), scope_(scope), components_(components) {
    currentContext = this;
}

AppContext::~AppContext() {
    // A newer context may have taken the place, and destroying an older one must not clear it.
    if (currentContext == this)
        currentContext.clear();
}

AppContext* AppContext::create(QQmlEngine*, QJSEngine*) {
    AppContext* c = currentContext.data();
    // Without this, the QML engine could delete an object that C++ owns.
    if (c)
        QJSEngine::setObjectOwnership(c, QJSEngine::CppOwnership);
    return c;
}

AppContext* AppContext::current() { return currentContext.data(); }

bool AppContext::liveMode() const { return scope_->read(liveModeProvider); }
bool AppContext::desktopWindow() const { return scope_->read(desktopWindowProvider); }
bool AppContext::authFramePath(const QString& path) {
    return path == QLatin1String("/login") || path == QLatin1String("/splash");
}

QString AppContext::startupMailRoute() const { return scope_->read(startupMailRouteProvider).value_or(QString()); }
Router* AppContext::router() const {
    Router* router = &scope_->read(routerProvider);
    QJSEngine::setObjectOwnership(router, QJSEngine::CppOwnership);
    return router;
}

} // namespace cr
