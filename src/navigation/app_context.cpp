/*
 * Stores one context per QML engine under a fixed key and answers QML's questions from the
 * provider scope behind it. The context must be attached before QML first uses the singleton,
 * since create looks it up and never builds one. The getters fall back to null, false or an empty
 * text once the scope is gone.
 */
#include "navigation/app_context.h"

#include "core/startup_providers.h"
#include "navigation/engine_objects.h"

namespace cr {

namespace {
constexpr const char* contextKey = "crAppContext";
}

AppContext::AppContext(ProviderScope* scope, QObject* parent) : QObject(parent), scope_(scope) {}

void AppContext::attach(QQmlEngine* engine) {
    engineobjects::attach(engine, contextKey, this);
}

AppContext* AppContext::ofEngine(const QJSEngine* engine) {
    return qobject_cast<AppContext*>(engineobjects::find(engine, contextKey));
}

AppContext* AppContext::of(const QObject* object) {
    return qobject_cast<AppContext*>(engineobjects::findFor(object, contextKey));
}

ProviderScope* AppContext::scopeOf(const QObject* object) {
    AppContext* context = of(object);
    return context ? context->scope() : nullptr;
}

AppContext* AppContext::create(QQmlEngine* engine, QJSEngine*) {
    // C++ ownership keeps the engine from deleting a context that it did not make.
    AppContext* c = ofEngine(engine);
    if (c)
        QJSEngine::setObjectOwnership(c, QJSEngine::CppOwnership);
    return c;
}

NativeComponents* AppContext::components() const {
    return scope_ ? scope_->read(nativeComponentsProvider).components : nullptr;
}
bool AppContext::liveMode() const {
    return scope_ && scope_->read(liveModeProvider);
}
bool AppContext::desktopWindow() const {
    return scope_ && scope_->read(desktopWindowProvider);
}
bool AppContext::authFramePath(const QString& path) {
    return path == QLatin1String("/login") || path == QLatin1String("/splash");
}

QString AppContext::startupMailRoute() const {
    return scope_ ? scope_->read(startupMailRouteProvider).value_or(QString()) : QString();
}
Router* AppContext::router() const {
    if (!scope_)
        return nullptr;
    Router* router = &scope_->read(routerProvider);
    // Marks the scope's router as C++ owned before QML sees it, so that the JavaScript collector
    // never deletes it.
    QJSEngine::setObjectOwnership(router, QJSEngine::CppOwnership);
    return router;
}

} // namespace cr
