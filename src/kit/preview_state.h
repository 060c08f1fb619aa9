#pragma once

// The interface state that preview mode shows on demand: ready, loading, empty, error or offline.
// App-wide, not stored.

#include "core/providers.h"

#include <QObject>
#include <QQmlEngine>

namespace cr {

class PreviewStateStore : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(State state READ state WRITE setState NOTIFY stateChanged)
    Q_PROPERTY(QString text READ text NOTIFY stateChanged)
public:
    enum class State { Ready, Loading, Empty, Error, Offline };
    Q_ENUM(State)

    // No default constructor: QML would build its own store with it instead of calling create.
    explicit PreviewStateStore(QObject* parent) : QObject(parent) {}
    static PreviewStateStore* create(QQmlEngine*, QJSEngine*);

    State state() const { return state_; }
    void setState(State state);
    // "PreviewState.ready" and so on.
    QString text() const;
    static QString nameOf(State state);
    Q_INVOKABLE void reset() { setState(State::Ready); }

Q_SIGNALS:
    void stateChanged();

private:
    State state_ = State::Ready;
};

inline const Provider<PreviewStateStore> previewStateProvider{
    QStringLiteral("previewState"), [](ProviderRef&) { return makeShared<PreviewStateStore>(nullptr); }};

} // namespace cr
