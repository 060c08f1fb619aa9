/*
 * Turns a request for a sheet into an overlay route and hands its result back to script as a
 * promise. show() reads the loose options object into a Request, adds the content and passes it to
 * promiseOf(), which starts settle() and returns the promise. settle() awaits open(), the part C++
 * callers can also use, and converts the outcome to a script value. The animation switch is one
 * flag for the whole process, read again at each opening.
 */
#include "kit/widgets/app_bottom_sheet.h"

#include "kit/theme/theme_state.h"
#include "navigation/js_async.h"
#include "navigation/overlay_link_host.h"

#include <QJSValueIterator>

namespace cr {

namespace {
bool animationsDisabledFlag = false;
}

bool AppBottomSheetApi::animationsOff() {
    return animationsDisabledFlag;
}

void AppBottomSheetApi::setAnimationsDisabled(bool disabled) {
    if (animationsDisabledFlag == disabled)
        return;
    animationsDisabledFlag = disabled;
    Q_EMIT animationsDisabledChanged();
}

qreal AppBottomSheetApi::measuredSize(qreal contentHeight, qreal headerHeight, qreal availableHeight) {
    // Also keeps the division below from a zero divisor. -1 lies outside the clamped range, so it
    // can't be mistaken for a size.
    if (contentHeight <= 0 || availableHeight <= 0)
        return -1;
    if (headerHeight <= 0)
        headerHeight = headerFallback;
    // With 800 available, content 300 and no measured header give (300 + 64 + 40) / 800 = 0.505;
    // content 1000 gives 1.38, cut to 0.8.
    const qreal size = (contentHeight + headerHeight + 2 * bodyPadding) / availableHeight;
    return std::clamp(size, minimumSize, startSize);
}

AppBottomSheetApi::Request AppBottomSheetApi::requestFrom(const QString& title, const QJSValue& options) {
    Request r;
    r.title = title;
    if (!options.isObject())
        return r;
    // Null counts as absent, like undefined, so the route's own default stays in place.
    const auto has = [&](const char* name) {
        const QJSValue v = options.property(QLatin1String(name));
        return !v.isUndefined() && !v.isNull();
    };
    const auto get = [&](const char* name) { return options.property(QLatin1String(name)); };
    if (has("allowedParentDrawers"))
        for (const auto& id : get("allowedParentDrawers").toVariant().toStringList())
            r.route.allowedParentDrawers.insert(id);
    // A value that can't be called is dropped here instead of being stored.
    if (get("confirmDismiss").isCallable())
        r.route.confirmDismiss = get("confirmDismiss");
    if (has("contentPadding"))
        r.route.contentPadding = get("contentPadding").toNumber();
    // Conversion follows script truthiness: the string "false" turns this on.
    if (has("fullScreen"))
        r.route.fullScreen = get("fullScreen").toBool();
    if (has("layer"))
        r.route.layer = get("layer").toString();
    if (has("scrollable"))
        r.route.scrollable = get("scrollable").toBool();
    if (has("width"))
        r.route.width = get("width").toString();
    if (has("contentProperties")) {
        // Objects and lists stay script values: a variant map would sort an object's keys, and
        // the order of a reply's fields (a result's columns) is what the sheet shows.
        QJSValueIterator it(get("contentProperties"));
        while (it.hasNext()) {
            it.next();
            const QJSValue v = it.value();
            // Functions, dates, variants and wrapped QObjects also answer true to isObject(), so
            // they are excluded by name and converted with toVariant().
            const bool plain = (v.isArray() || v.isObject()) && !v.isQObject() && !v.isCallable() &&
                               !v.isDate() && !v.isRegExp() && !v.isVariant();
            r.route.contentProperties.insert(it.name(), plain ? QVariant::fromValue(v) : v.toVariant());
        }
    }
    if (has("linkId"))
        r.linkId = get("linkId").toString();
    if (has("linkArguments")) {
        QJSValueIterator it(get("linkArguments"));
        while (it.hasNext()) {
            it.next();
            // Values become text, 7 as "7", and a null argument is kept as "null" rather than
            // skipped.
            r.linkArguments.append({it.name(), it.value().toString()});
        }
    }
    return r;
}

QCoro::Task<std::optional<QVariant>> AppBottomSheetApi::open(QObject* context, QJSEngine* engine,
                                                             Request request) {
    // Without a host the controller is null and the route below gets no parent.
    auto* host = OverlayLinkHostState::findFor(context);
    auto* controller = host ? host->controller() : nullptr;
    QQuickItem* item = qobject_cast<QQuickItem*>(context);
    request.route.chromeScope = AppChromeScope::maybeOf(item);
    // The desktop's animation setting at the moment of opening, or the tests' switch.
    const ThemeState* theme = ThemeState::of(context);
    request.route.animationsDisabled = animationsOff() || (theme && theme->reducedMotion());
    // The route waits under the host until the layer takes it over.
    QPointer<AppOverlayRoute> route =
        new AppOverlayRoute(engine, request.title, std::move(request.route), host);
    // The host or the route may be destroyed while the sheet is open, so after the await both are
    // reached through guarded pointers.
    QPointer<QObject> hostGuard = host;
    auto result = co_await overlaylinks::open(controller, host, context, route.data(), request.linkArguments,
                                              request.linkId);
    // Deletes a route left inactive where it was created, or one whose host is gone. A route with
    // another parent is left to that parent.
    if (route && !route->active() && (!hostGuard || route->parent() == hostGuard.data()))
        route->deleteLater();
    co_return std::optional<QVariant>(std::move(result));
}

namespace {
// Arguments are taken by value because the coroutine outlives the call that starts it; promiseOf()
// drops the returned task.
QCoro::Task<void> settle(QPointer<QJSEngine> engine, JsDeferred deferred, QPointer<QObject> context,
                         AppBottomSheetApi::Request request) {
    std::optional<QVariant> result;
    try {
        result = co_await AppBottomSheetApi::open(context, engine, std::move(request));
    } catch (...) {
        // A failure ends like a sheet closed without a value: the promise resolves to null and is
        // not rejected.
        result.reset();
    }
    // The engine may have gone during the await; then there is nothing to resolve into.
    if (!engine)
        co_return;
    // A script value is unwrapped and passed on as it is; other types go through the engine's
    // conversion.
    if (!result || !result->isValid())
        deferred.resolve(QJSValue(QJSValue::NullValue));
    else if (result->metaType() == QMetaType::fromType<QJSValue>())
        deferred.resolve(result->value<QJSValue>());
    else
        deferred.resolve(engine->toScriptValue(*result));
}
} // namespace

QJSValue AppBottomSheetApi::promiseOf(QJSEngine* engine, QObject* context, Request request) {
    auto deferred = JsDeferred::create(engine);
    settle(engine, deferred, context, std::move(request));
    return deferred.promise();
}

QJSValue AppBottomSheetApi::show(QObject* context, QQmlComponent* content, const QString& title,
                                 const QJSValue& options) {
    Request request = requestFrom(title, options);
    request.route.content = content;
    return promiseOf(qjsEngine(this), context, std::move(request));
}

} // namespace cr
