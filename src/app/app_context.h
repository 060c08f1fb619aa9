#pragma once

// QML's one way into the root scope. There is one instance per process, set by the module's entry.

#include "core/native/native_components.h"
#include "app/router.h"
#include "core/providers.h"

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
    AppContext(ProviderScope* scope, NativeComponents* components, QObject* parent = nullptr);
    ~AppContext() override;

    static AppContext* create(QQmlEngine*, QJSEngine*);
    static AppContext* current();

    ProviderScope* scope() const { return scope_; }
    // The native components of this process; null in tests that register none.
    NativeComponents* components() const { return components_; }
    bool liveMode() const;
    bool desktopWindow() const;
    QString startupMailRoute() const;
    // The sign-in frame's title bar shows on these pages only; elsewhere the top bar has the controls.
    Q_INVOKABLE static bool authFramePath(const QString& path);
    Router* router() const;

private:
    ProviderScope* scope_;
    NativeComponents* components_;
};

} // namespace cr
