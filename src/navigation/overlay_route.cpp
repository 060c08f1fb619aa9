/*
 * Holds a sheet's state until it finishes, and works out the window space the shell's chrome
 * takes. A close by the user goes through userPop to close, which waits for any confirmation,
 * marks the route as closing and then calls pop. Content calls pop directly and skips the
 * question. Once the route is finished, both paths do nothing.
 */
#include "navigation/overlay_route.h"

#include "navigation/js_async.h"

namespace cr {

void AppChromeScope::setPanelHeaderStore(QObject* store) {
    // Dependants care about another store object, not about the store's value.
    if (store_ == store)
        return;
    store_ = store;
    Q_EMIT panelHeaderStoreChanged();
}

AppChromeScope* AppChromeScope::maybeOf(QQuickItem* item) {
    // The walk starts at item itself and passes over inactive scopes, so an active one further out
    // can still answer.
    for (QQuickItem* it = item; it; it = it->parentItem())
        if (auto* scope = qobject_cast<AppChromeScope*>(it); scope && scope->active())
            return scope;
    return nullptr;
}

void AppChromeScope::setActive(bool active) {
    if (active_ == active)
        return;
    active_ = active;
    Q_EMIT activeChanged();
}

QMarginsF AppChromeScope::insetsFor(qreal windowWidth, qreal systemTopInset) {
    // Below 600 there is no rail: the shell shows a bottom bar and sheets cover the window.
    if (windowWidth < sideLayoutWidth)
        return {};
    // A window 600 wide with a system inset of 24 gives left 80 and top 24 + 56 = 80; at 599 both
    // are 0.
    return QMarginsF(railWidth, systemTopInset + topBarHeight, 0, 0);
}

// The chrome scope is read here and not kept, so a store it gets later doesn't reach this route.
AppOverlayRoute::AppOverlayRoute(QJSEngine* engine, const QString& title, Options options, QObject* parent)
    : OverlaySheet(parent), engine_(engine), content_(options.content),
      contentProperties_(std::move(options.contentProperties)), width_(options.width), layer_(options.layer),
      scrollable_(options.scrollable), fullScreen_(options.fullScreen),
      contentPadding_(options.contentPadding), hasChromeScope_(options.chromeScope != nullptr),
      store_(options.chromeScope ? options.chromeScope->panelHeaderStore() : nullptr),
      animationsDisabled_(options.animationsDisabled) {
    setTitle(title);
    setAllowedParentDrawers(options.allowedParentDrawers);
    if (options.confirmDismiss.isCallable()) {
        QPointer<QJSEngine> e = engine;
        QJSValue fn = options.confirmDismiss;
        setConfirmDismiss([e, fn]() -> QCoro::Task<bool> {
            const QJSValue answer = co_await callJs(e, fn);
            // Only a plain true allows closing.
            co_return answer.isBool() && answer.toBool();
        });
    }
}

qreal AppOverlayRoute::maxWidthOf(const QString& width) {
    if (width == QLatin1String("sm"))
        return 448;
    if (width == QLatin1String("md"))
        return 576;
    if (width == QLatin1String("xl"))
        return 896;
    if (width == QLatin1String("full"))
        return 0;
    return 672;
}

qreal AppOverlayRoute::panelWidth(const QString& width, qreal available) {
    const qreal limit = maxWidthOf(width);
    // "md" gives 400 of 400 available but 576 of 1000; "full" gives all 1000.
    return limit > 0 ? std::min(limit, available) : available;
}

void AppOverlayRoute::pop(const QVariant& result) {
    if (finished())
        return;
    finish(result.isValid() && !result.isNull() ? std::optional<QVariant>(result) : std::nullopt);
}

void AppOverlayRoute::userPop() {
    close();
}

QCoro::Task<bool> AppOverlayRoute::close() {
    if (finished() || closing_ || closeRunning_)
        co_return false;
    QPointer<AppOverlayRoute> self(this);
    if (hasConfirmDismiss()) {
        // Turns away a second close while the first still waits for its answer.
        closeRunning_ = true;
        const bool ok = co_await confirmDismiss();
        if (!self)
            co_return false;
        // Cleared before the answer is tested, so a refused close can be tried again.
        closeRunning_ = false;
        if (!ok)
            co_return false;
    }
    closing_ = true;
    Q_EMIT closingChanged();
    pop();
    co_return true;
}

} // namespace cr
