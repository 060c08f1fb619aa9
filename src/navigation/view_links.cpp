/*
 * Reads and rewrites the query of the router's current location, for C++ callers and for QML. The
 * static functions take a router or location and work out a target; the QML methods look up their
 * engine's router, convert the JavaScript arguments and pass them on. No view state is held here,
 * so each call starts from the router's location at that moment.
 */
#include "navigation/view_links.h"

#include "navigation/app_context.h"

#include <QJSValueIterator>

namespace cr {

namespace {
// The router of the engine whose QML asks.
Router* rootRouter(const QObject* self) {
    AppContext* context = AppContext::of(self);
    return context ? context->router() : nullptr;
}
} // namespace

QString ViewLinks::uri(const Router& router) {
    return router.location();
}

std::optional<QString> ViewLinks::value(const Router& router, const QString& key) {
    return urlform::queryValue(router.parsedLocation().query, key);
}

QString ViewLinks::updated(const QString& location, const Changes& changes) {
    urlform::Location loc = urlform::parseLocation(location);
    for (const auto& [key, value] : changes) {
        // An empty text removes the key just as no value does, so a cleared search field leaves no
        // bare key behind.
        if (!value || value->isEmpty())
            urlform::removeQueryKey(loc.query, key);
        else
            urlform::setQueryValue(loc.query, key, *value);
    }
    return urlform::formatLocation(loc);
}

QCoro::Task<Router::Outcome> ViewLinks::update(Router& router, const Changes& changes) {
    return router.navigate(updated(router.location(), changes));
}

QString ViewLinks::goTarget(const Router& router, const QString& path,
                            const std::optional<QString>& workspace) {
    // A given workspace wins, even an empty one. From /emails?workspace=1001&search=x, going to
    // /files keeps workspace 1001 but not search.
    const std::optional<QString> ws = workspace ? workspace : value(router, QStringLiteral("workspace"));
    if (!ws)
        return path;
    return urlform::formatLocation(path, {{QStringLiteral("workspace"), *ws}});
}

QCoro::Task<Router::Outcome> ViewLinks::go(Router& router, const QString& path,
                                           const std::optional<QString>& workspace) {
    return router.navigate(goTarget(router, path, workspace));
}

QString ViewLinks::uri() const {
    const Router* router = rootRouter(this);
    return router ? uri(*router) : QString();
}

QVariant ViewLinks::value(const QString& key) const {
    const Router* router = rootRouter(this);
    const auto v = router ? value(*router, key) : std::nullopt;
    // A null pointer variant reaches QML as null; an invalid QVariant would arrive as undefined.
    return v ? QVariant(*v) : QVariant::fromValue(nullptr);
}

void ViewLinks::update(const QJSValue& changes) {
    Router* router = rootRouter(this);
    if (!router)
        return;
    Changes list;
    QJSValueIterator it(changes);
    while (it.hasNext()) {
        it.next();
        const QJSValue v = it.value();
        // Checked before toString, which would turn null into the text "null".
        if (v.isNull() || v.isUndefined())
            list.append({it.name(), std::nullopt});
        else
            list.append({it.name(), v.toString()});
    }
    // The returned task is dropped, so QML never learns the outcome.
    update(*router, list);
}

void ViewLinks::go(const QString& path, const QJSValue& workspace) {
    Router* router = rootRouter(this);
    if (!router)
        return;
    // An omitted argument arrives as undefined and falls back to the current workspace.
    const bool given = !workspace.isUndefined() && !workspace.isNull();
    go(*router, path, given ? std::optional<QString>(workspace.toString()) : std::nullopt);
}

} // namespace cr
