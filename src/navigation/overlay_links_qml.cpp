/*
 * Lets QML components supply JavaScript callbacks to the overlay link controller found through
 * their sheet host. Each callback is wrapped in a coroutine that holds the engine weakly and runs
 * through callJs. OverlayRestore and OverlayAction wait for componentComplete, then register, and
 * register again on every address change, because handlers are stored per scope and the scope is
 * derived from the address.
 */
#include "navigation/overlay_links_qml.h"

#include "navigation/js_async.h"
#include "navigation/overlay_link_host.h"

#include <QJSValueIterator>

namespace cr {

// Null when no sheet host is found for the context; callers must handle that case.
OverlayLinkController* OverlayLinksQml::controllerFor(QObject* context) {
    auto* host = OverlayLinkHostState::findFor(context);
    return host ? host->controller() : nullptr;
}

OverlayLinkController::RestoreHandler OverlayLinksQml::jsRestoreHandler(QJSEngine* engine,
                                                                        const QJSValue& handler) {
    QPointer<QJSEngine> e = engine;
    return [e, handler](PanelArgs args) -> QCoro::Task<void> {
        if (!e)
            co_return;
        QJSValue object = e->newObject();
        // Argument order is lost as a lookup rule here: with a repeated name the later value wins,
        // so id=1 followed by id=2 reaches the script as id "2".
        for (const auto& pair : args)
            object.setProperty(pair.first, pair.second);
        QJSValueList callArgs;
        callArgs << object;
        co_await callJs(e, handler, callArgs);
    };
}

OverlayLinkController::ActionHandler OverlayLinksQml::jsActionHandler(QJSEngine* engine,
                                                                      const QJSValue& handler) {
    QPointer<QJSEngine> e = engine;
    return [e, handler]() -> QCoro::Task<void> {
        if (e)
            co_await callJs(e, handler);
    };
}

void OverlayLinksQml::registerHandler(QObject* context, const QString& label, const QJSValue& handler,
                                      bool rawId) {
    overlaylinks::registerHandler(controllerFor(context), label, jsRestoreHandler(qjsEngine(this), handler),
                                  rawId);
}

// The ids come from a set, so their order is unspecified and callers must not rely on it.
QStringList OverlayLinksQml::activePanelIds(QObject* context) const {
    const auto ids = overlaylinks::activePanelIds(controllerFor(context));
    return QStringList(ids.begin(), ids.end());
}

QString OverlayLinksQml::scope(QObject* context) const {
    auto* controller = controllerFor(context);
    return controller ? controller->scope() : QString();
}

namespace {
// Calls fn now and again on every change of the address of context's router.
QMetaObject::Connection keepRegistered(QObject* owner, OverlayLinkController* controller,
                                       std::function<void()> fn) {
    // The first call happens even without a controller or location; only the repeat calls need an
    // address to watch.
    fn();
    if (!controller || !controller->location())
        return {};
    // Using owner as the context object ends the connection when owner is destroyed, so fn may
    // capture it.
    return QObject::connect(controller->location(), &OverlayLocation::changed, owner, fn);
}
} // namespace

void OverlayRestore::componentComplete() {
    complete_ = true;
    update();
}

void OverlayRestore::update() {
    if (!complete_)
        return;
    // Drop the previous watch first, or each update would leave another connection registering an
    // outdated handler.
    QObject::disconnect(watch_);
    auto* controller = OverlayLinksQml::controllerFor(this);
    if (!controller || label_.isEmpty() || !handler_.isCallable())
        return;
    QPointer<OverlayLinkController> c = controller;
    auto handler = OverlayLinksQml::jsRestoreHandler(qjsEngine(this), handler_);
    const QString label = label_;
    const bool raw = rawId_;
    watch_ = keepRegistered(this, controller, [c, handler, label, raw] {
        if (c)
            overlaylinks::registerHandler(c, label, handler, raw);
    });
}

void OverlayAction::componentComplete() {
    complete_ = true;
    update();
}

void OverlayAction::update() {
    if (!complete_)
        return;
    QObject::disconnect(watch_);
    const auto handler = OverlayLinksQml::jsActionHandler(qjsEngine(this), handler_);
    const std::optional<QString> linkId = linkId_.isEmpty() ? std::nullopt : std::optional<QString>(linkId_);
    auto* controller = OverlayLinksQml::controllerFor(this);
    // Remembered so that trigger can tell a press callback built without a controller from a
    // linked one.
    linked_ = controller != nullptr;
    if (!controller) {
        press_ = overlaylinks::action(nullptr, label_, handler, linkId);
        return;
    }
    QPointer<OverlayLinkController> c = controller;
    const QString label = label_;
    // press_ is rebuilt on each address change, together with the restore handler that action
    // registers.
    watch_ = keepRegistered(this, controller, [this, c, handler, label, linkId] {
        if (c)
            press_ = overlaylinks::action(c, label, handler, linkId);
    });
}

void OverlayAction::trigger() {
    if (!complete_)
        return;
    // The sheet host can come after this action (a loader or a busy machine orders them so);
    // look again, or the sheet would open without being kept in the address.
    if (!linked_)
        update();
    if (press_)
        press_();
}

} // namespace cr
