#pragma once

// QML's way into the root scope. Whoever builds an engine (the root view, a test) attaches one
// context to it; the AppContext singleton of that engine's QML is that context, and C++ state that
// the engine creates finds it through AppContext::of(this). There is no process-wide instance.

#include "core/native/native_components.h"
#include "core/providers.h"
#include "navigation/router.h"

#include <QObject>
#include <QPointer>
#include <QQmlEngine>

namespace cr {

class AppContext : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool liveMode READ liveMode CONSTANT)
    Q_PROPERTY(bool desktopWindow READ desktopWindow CONSTANT)
    Q_PROPERTY(QString startupMailRoute READ startupMailRoute CONSTANT)
    Q_PROPERTY(cr::Router* router READ router CONSTANT)
public:
    explicit AppContext(ProviderScope* scope, QObject* parent = nullptr);

    // Makes this the context of engine's QML.
    void attach(QQmlEngine* engine);
    static AppContext* ofEngine(const QJSEngine* engine);
    // The context of the engine that created object; null for objects made outside QML.
    static AppContext* of(const QObject* object);
    // The context's scope, or null.
    static ProviderScope* scopeOf(const QObject* object);

    static AppContext* create(QQmlEngine* engine, QJSEngine*);

    ProviderScope* scope() const { return scope_; }
    // The native components of the scope; null in tests that register none.
    NativeComponents* components() const;
    bool liveMode() const;
    bool desktopWindow() const;
    QString startupMailRoute() const;
    // The sign-in frame's title bar shows on these pages only; elsewhere the top bar has the controls.
    Q_INVOKABLE static bool authFramePath(const QString& path);
    Router* router() const;

private:
    QPointer<ProviderScope> scope_;
};

} // namespace cr
