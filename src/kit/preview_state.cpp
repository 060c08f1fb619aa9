/*
 * Supplies QML with the preview state singleton and announces its changes. When the engine has an
 * app context with a scope, QML gets the store held by that scope, so C++ readers of the provider
 * see the same state; otherwise the engine becomes the parent of a new one.
 */
#include "kit/preview_state.h"

#include "navigation/app_context.h"

namespace cr {

PreviewStateStore* PreviewStateStore::create(QQmlEngine* engine, QJSEngine*) {
    PreviewStateStore* store = nullptr;
    if (AppContext* context = AppContext::ofEngine(engine); context && context->scope())
        store = &context->scope()->read(previewStateProvider);
    else
        store = new PreviewStateStore(engine);
    // Without this the QML engine would take ownership of the singleton and could delete a store
    // that the scope still holds.
    QJSEngine::setObjectOwnership(store, QJSEngine::CppOwnership);
    return store;
}

void PreviewStateStore::setState(State state) {
    // Setting the same state again emits nothing, so bindings are not re-evaluated needlessly.
    if (state == state_)
        return;
    state_ = state;
    Q_EMIT stateChanged();
}

QString PreviewStateStore::nameOf(State state) {
    switch (state) {
    case State::Ready:
        return QStringLiteral("ready");
    case State::Loading:
        return QStringLiteral("loading");
    case State::Empty:
        return QStringLiteral("empty");
    case State::Error:
        return QStringLiteral("error");
    case State::Offline:
        return QStringLiteral("offline");
    }
    return {};
}

QString PreviewStateStore::text() const {
    return QStringLiteral("PreviewState.") + nameOf(state_);
}

} // namespace cr
