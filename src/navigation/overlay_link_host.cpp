/*
 * Gives the sheet controller a window to work in. Once its QML element is complete, the object
 * registers as host of its router's controller, which then pushes and removes sheets through it
 * and asks for callbacks after a frame. Each pushed sheet gets a view built from routeView, and
 * the sheet counts as shown until that view is destroyed. A static map from layer and content
 * items to hosts lets a view find its host by walking up its parents.
 */
#include "navigation/overlay_link_host.h"

#include "navigation/overlay_route.h"

#include <QQmlContext>
#include <QQuickWindow>

namespace cr {

namespace {
// Content and sheet layer items of every host, so that a view finds the host above it.
QHash<QQuickItem*, QPointer<OverlayLinkHostState>>& hostItems() {
    static QHash<QQuickItem*, QPointer<OverlayLinkHostState>> map;
    return map;
}
} // namespace

OverlayLinkHostState::OverlayLinkHostState(QObject* parent) : QObject(parent) {}

OverlayLinkHostState::~OverlayLinkHostState() {
    if (attached_)
        attached_->clearHost(this);
    // Entries whose host has died are swept out in the same pass. Since erase returns the next
    // iterator, the loop advances by itself only past entries it keeps.
    for (auto it = hostItems().begin(); it != hostItems().end();)
        it = (it.value() == this || !it.value()) ? hostItems().erase(it) : std::next(it);
}

void OverlayLinkHostState::setRouter(QObject* router) {
    if (router_ == router)
        return;
    router_ = router;
    Q_EMIT routerChanged();
    // While QML is still assigning properties the router is only stored; componentComplete
    // attaches it later.
    if (complete_)
        attach();
}

void OverlayLinkHostState::setLayer(QQuickItem* layer) {
    if (layer_)
        hostItems().remove(layer_);
    layer_ = layer;
    if (layer)
        hostItems().insert(layer, this);
    Q_EMIT layerChanged();
}

void OverlayLinkHostState::setContent(QQuickItem* content) {
    if (content_)
        hostItems().remove(content_);
    content_ = content;
    if (content)
        hostItems().insert(content, this);
    Q_EMIT contentChanged();
}

OverlayLinkController* OverlayLinkHostState::controller() const {
    return overlaylinks::forRouter(router_);
}

OverlayLinkHostState* OverlayLinkHostState::findFor(QObject* context) {
    // A context that is no item is followed up its object parents until an item turns up; from
    // there the visual parents lead to the host.
    QQuickItem* item = qobject_cast<QQuickItem*>(context);
    for (QObject* o = context; !item && o; o = o->parent())
        item = qobject_cast<QQuickItem*>(o);
    for (QQuickItem* it = item; it; it = it->parentItem())
        if (auto host = hostItems().value(it))
            return host;
    return nullptr;
}

void OverlayLinkHostState::componentComplete() {
    complete_ = true;
    attach();
}

void OverlayLinkHostState::attach() {
    // On a change of router the former controller lets go of this host before the next one takes
    // it.
    auto* next = controller();
    if (attached_ && attached_ != next)
        attached_->clearHost(this);
    attached_ = next;
    if (next) {
        next->setHost(this);
        // An address that names sheets is honoured from the first frame after the host is built.
        next->schedule();
    }
}

bool OverlayLinkHostState::hostMounted() const {
    return complete_ && layer_ && layer_->window();
}

// False tells the controller that nothing is shown, and it drops the panel again. That covers a
// sheet that is no AppOverlayRoute, a missing component or layer, and a component that yields no
// item.
bool OverlayLinkHostState::pushSheet(OverlaySheet* sheet) {
    auto* route = qobject_cast<AppOverlayRoute*>(sheet);
    if (!route || !routeView_ || !layer_)
        return false;
    QQmlContext* context = qmlContext(layer_);
    QObject* created = routeView_->createWithInitialProperties(
        {{QStringLiteral("parent"), QVariant::fromValue(layer_.data())},
         {QStringLiteral("route"), QVariant::fromValue(route)}},
        context);
    auto* view = qobject_cast<QQuickItem*>(created);
    if (!view) {
        delete created;
        return false;
    }
    // The visual parent puts the view on the layer; the object parent makes it die with the layer.
    view->setParentItem(layer_);
    view->setParent(layer_);
    // The view owns its route from now on and outlives it only by its closing transition.
    route->setParent(view);
    views_.insert(route, view);
    // Closing is a chain: finishing the route calls dismiss on the view, the view's closed signal
    // deletes it, and its destruction takes it out of views_. A sheet in its closing transition
    // therefore still counts in sheetCount.
    connect(route, &OverlaySheet::finishedChanged, view,
            [view] { QMetaObject::invokeMethod(view, "dismiss"); });
    connect(view, SIGNAL(closed()), view, SLOT(deleteLater()));
    connect(view, &QObject::destroyed, this, [this, route] {
        views_.remove(route);
        Q_EMIT sheetsChanged();
    });
    Q_EMIT sheetsChanged();
    return true;
}

void OverlayLinkHostState::removeSheet(OverlaySheet* sheet) {
    if (sheet)
        sheet->finish(std::nullopt);
}

// Callbacks queued before the same frame share one connection. Without a window they stay queued
// until a later call finds one.
void OverlayLinkHostState::afterNextFrame(std::function<void()> callback) {
    pending_.push_back(std::move(callback));
    if (frameConnection_ || !layer_ || !layer_->window())
        return;
    frameConnection_ = connect(layer_->window(), &QQuickWindow::frameSwapped, this,
                               &OverlayLinkHostState::runFrame, Qt::QueuedConnection);
    // A pass must not wait for something else to redraw the window.
    layer_->window()->update();
}

void OverlayLinkHostState::runFrame() {
    disconnect(frameConnection_);
    frameConnection_ = {};
    // The list is emptied before the callbacks run, because a callback may ask for another frame;
    // its request then waits for that frame instead of changing the list under the loop.
    auto due = std::move(pending_);
    pending_.clear();
    for (auto& callback : due)
        callback();
}

void OverlayLinkHostState::requestFrame() {
    if (layer_ && layer_->window())
        layer_->window()->update();
}

void OverlayLinkHostState::showMessage(const QString& text, int durationMs) {
    lastMessage_ = text;
    if (messageArea_)
        QMetaObject::invokeMethod(messageArea_, "showMessage", Q_ARG(QVariant, text),
                                  Q_ARG(QVariant, durationMs));
    Q_EMIT messageShown(text, durationMs);
}

} // namespace cr
