#pragma once

// QML's one way into the root scope. There is one instance per process, set by the module's entry.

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
    explicit AppContext(ProviderScope* scope, QObject* parent = nullptr);
    ~AppContext() override;

    static AppContext* create(QQmlEngine*, QJSEngine*);
    static AppContext* current();

    ProviderScope* scope() const { return scope_; }
    bool liveMode() const;
    bool desktopWindow() const;
    QString startupMailRoute() const;
    Router* router() const;

private:
    ProviderScope* scope_;
};

} // namespace cr
