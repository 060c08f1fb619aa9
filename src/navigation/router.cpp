/*
 * Turns a requested address into the page to show. A navigation runs the redirect rules until none
 * applies, waits for the veto, and then enters the location, which matches the path to a page and
 * signals a change. The rules read app state through the environment's callbacks, so they see it
 * as it is when they run. Navigations can overlap during the wait, and a serial number lets just
 * the latest one enter.
 */
#include "navigation/router.h"

#include "navigation/overlay_links.h"

#include "core/view_state/view_state_store.h"
#include "core/session/session_controller.h"
#include "core/startup_providers.h"

#include <QCoroTimer>
#include <QRegularExpression>
#include <QTimer>

namespace cr {

namespace {

const QString splashPath = QStringLiteral("/splash");
const QString loginPath = QStringLiteral("/login");
const QString cartLink = QStringLiteral(R"([{"id":"native-cart"}])");

// Pages are named by their QML module's folder in the resources and their file: the router never
// links to the areas; the shell loads the page by this address.
QUrl pageUrl(const char* file) {
    return QUrl(QStringLiteral("qrc:/CorvaneRidira/") + QLatin1String(file));
}

bool hasScheme(const QString& location) {
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.\\-]*:"));
    return scheme.match(location).hasMatch();
}

// The one path segment after prefix ("/ridira/" + kind), or none.
std::optional<QString> parameterAfter(const QString& path, QLatin1String prefix) {
    if (!path.startsWith(prefix))
        return std::nullopt;
    const QString rest = path.mid(prefix.size());
    // Tested before decoding, so an encoded slash stays inside the segment: after "/ridira/",
    // "a%2Fb" yields "a/b", while "a/b" yields none.
    if (rest.isEmpty() || rest.contains(QLatin1Char('/')))
        return std::nullopt;
    return QUrl::fromPercentEncoding(rest.toUtf8());
}

RouteMatch page(QString name, const char* file, const QString& path, bool shell,
                QVariantMap properties = {}) {
    RouteMatch m;
    m.name = std::move(name);
    m.page = pageUrl(file);
    m.properties = std::move(properties);
    m.shell = shell;
    // The query takes no part in the key, so a change of query alone keeps the page's state;
    // another path, or another page file for the same path, makes a new key.
    m.key = m.page.toString() + QLatin1Char('|') + path;
    return m;
}

// Holds the controller for the whole wait.
QCoro::Task<void> initializeSession(std::shared_ptr<SessionController> session) {
    co_await session->initialize();
}

} // namespace

RouterEnvironment RouterEnvironment::withDefaults() const {
    // Fills a copy and leaves members that are set, so a second call changes nothing. The router's
    // constructor applies it too and can then call members without testing for empty.
    RouterEnvironment env = *this;
    if (!env.signedIn)
        env.signedIn = [] { return false; };
    if (!env.currentWorkspace)
        env.currentWorkspace = [] { return QString(); };
    if (!env.liveMode)
        env.liveMode = [] { return false; };
    if (!env.allowNavigation)
        env.allowNavigation = [](QString) -> QCoro::Task<bool> { co_return true; };
    if (!env.initializeSession)
        env.initializeSession = []() -> QCoro::Task<void> { co_return; };
    if (!env.previewWait)
        env.previewWait = []() -> QCoro::Task<void> {
            QTimer timer;
            timer.setSingleShot(true);
            timer.start(850);
            co_await timer;
        };
    if (!env.startupMailRoute)
        env.startupMailRoute = [] { return std::optional<QString>(); };
    return env;
}

// A pass returns at the first rule that applies, and its result goes through the rules again.
// Signed out, "/app/files" becomes "/files", then the login address with "/files" as its next
// value, where the ungated test ends the chain after two redirects.
std::optional<QString> redirect(const QString& location, const RouterEnvironment& env) {
    urlform::Location loc;
    const bool scheme = hasScheme(location);
    if (scheme) {
        const QUrl url(location);
        if (!url.isValid())
            return std::nullopt; // shown as an unknown location
        loc.path = url.path(QUrl::FullyEncoded);
        if (loc.path.isEmpty())
            loc.path = QStringLiteral("/");
        loc.query = urlform::parseQuery(url.query(QUrl::FullyEncoded));
    } else {
        loc = urlform::parseLocation(location);
    }

    bool stripped = false;
    if (loc.path.startsWith(QLatin1String("/app/"))) {
        loc.path = loc.path.mid(4);
        stripped = true;
    }
    // Scheme, host and fragment go; the rules below run on the bare location next time round.
    if (stripped || scheme)
        return urlform::formatLocation(loc);

    const QString& p = loc.path;
    if (p == QLatin1String("/"))
        return splashPath;
    // Stands above the sign-in test, so for a signed-out user the next value already holds the
    // store address with its cart panel. In preview the path falls through and matches as an
    // account page.
    if (p == QLatin1String("/account/cart") && env.liveMode()) {
        urlform::QueryItems q = loc.query;
        urlform::setQueryValue(q, QStringLiteral("panels"), cartLink);
        return urlform::formatLocation(QStringLiteral("/account/store"), q);
    }
    const bool ungated = p == splashPath || p == loginPath;
    if (ungated)
        return std::nullopt;
    if (!env.signedIn())
        return urlform::formatLocation(loginPath, {{QStringLiteral("next"), urlform::formatLocation(loc)}});
    // A workspace already in the address wins over the current one.
    if (!urlform::queryValue(loc.query, QStringLiteral("workspace"))) {
        urlform::QueryItems q = loc.query;
        q.append({QStringLiteral("workspace"), env.currentWorkspace()});
        return urlform::formatLocation(p, q);
    }
    return std::nullopt;
}

RouteMatch unknownRoute(const QString& path) {
    return page(QStringLiteral("unknown"), "UnknownLocationPage.qml", path, false);
}

// Expects a path without its query. Exact paths come first, then the two prefixes that carry one
// parameter; "/account/a/b" has two segments and so ends as unknown. The route name is the same in
// live and preview mode.
RouteMatch matchRoute(const QString& path, bool live) {
    if (path == splashPath)
        return page(QStringLiteral("splash"), "SplashPage.qml", path, false);
    if (path == loginPath)
        return page(QStringLiteral("login"),
                    live ? "Auth/LiveAuthPage.qml" : "Preview/AuthPage.qml", path, false);
    if (path == QLatin1String("/emails"))
        return page(QStringLiteral("emails"),
                    live ? "Emails/LiveEmailsPage.qml" : "Preview/EmailsPage.qml", path,
                    true);
    if (path == QLatin1String("/files")) {
        if (live)
            return page(QStringLiteral("files"), "Files/LiveFilesPage.qml", path, true,
                        {{QStringLiteral("title"), QStringLiteral("File Manager")}});
        return page(QStringLiteral("files"), "Preview/FilesPage.qml", path, true);
    }
    if (path == QLatin1String("/backups"))
        return page(QStringLiteral("backups"),
                    live ? "Backups/LiveBackupsPage.qml" : "Preview/PreviewBackupsNotice.qml", path, true);
    if (const auto kind = parameterAfter(path, QLatin1String("/ridira/")))
        return page(QStringLiteral("resources"),
                    live ? "Ridira/LiveResourcesPage.qml" : "Preview/ResourcesPage.qml", path,
                    true, {{QStringLiteral("kind"), *kind}});
    if (const auto name = parameterAfter(path, QLatin1String("/account/")))
        return page(QStringLiteral("account"),
                    live ? "Account/LiveAccountPage.qml" : "Preview/AccountPage.qml", path,
                    true, {{QStringLiteral("page"), *name}});
    return unknownRoute(path);
}

Router::Router(RouterEnvironment env, QObject* parent, RedirectFn redirectFn)
    : QObject(parent), env_(env.withDefaults()),
      redirect_(redirectFn ? std::move(redirectFn) : RedirectFn(&redirect)) {
    // Entered directly, without redirects or veto, so a route exists as soon as the router does.
    enter(initialLocation(), false);
}

Router::Resolution Router::resolve(const QString& target) const {
    Resolution r{target, 0, false};
    while (const auto next = redirect_(r.location, env_)) {
        // Five redirects are followed; if a sixth still applies, the resolution fails and goes
        // back to the original target, which ends a loop between rules.
        if (r.redirects == maxRedirects) {
            r.failed = true;
            r.location = target;
            return r;
        }
        ++r.redirects;
        r.location = *next;
    }
    return r;
}

QCoro::Task<Router::Outcome> Router::navigate(QString target) {
    const quint64 serial = ++serial_;
    Resolution resolution;
    try {
        resolution = resolve(target);
    } catch (...) {
        // A rule that cannot run leaves the location unresolved: the error page shows it.
        resolution = {target, 0, true};
    }
    // A lambda coroutine reads its captures from the function object, so this copy in the frame
    // keeps them alive if the router is destroyed during the wait.
    const auto allowNavigation = env_.allowNavigation;
    QPointer<Router> self(this);
    bool allowed = false;
    try {
        allowed = co_await allowNavigation(resolution.location);
    } catch (...) {
        // A sheet that cannot answer keeps what it holds.
        allowed = false;
    }
    // self is tested first because serial_ belongs to the router. A stale navigation reports
    // Superseded even when it was also refused.
    if (!self || serial != serial_)
        co_return Outcome::Superseded;
    if (!allowed)
        co_return Outcome::Vetoed;
    enter(resolution.location, resolution.failed);
    co_return resolution.failed ? Outcome::Failed : Outcome::Entered;
}

void Router::go(const QString& target) {
    navigate(target);
}

void Router::enter(const QString& location, bool failed) {
    const urlform::Location parsed = urlform::parseLocation(location);
    const QString text = urlform::formatLocation(parsed);
    RouteMatch match = failed ? unknownRoute(parsed.path) : matchRoute(parsed.path, env_.liveMode());
    // The key leaves out the query, so the text is compared too; the same text can still lead to
    // another page when live mode changes or resolving fails.
    const bool changed = text != location_ || match.key != match_.key || failed != failed_ ||
                         match.properties != match_.properties;
    location_ = text;
    parsed_ = parsed;
    match_ = std::move(match);
    failed_ = failed;
    if (changed)
        Q_EMIT locationChanged();
}

std::shared_ptr<RouterEnvironment> defaultRouterEnvironment(ProviderRef& ref) {
    // The callbacks hold this bare pointer, so the scope must outlive the environment.
    ProviderScope* scope = &ref.scope();
    RouterEnvironment env;
    env.liveMode = [scope] { return scope->read(liveModeProvider); };
    env.startupMailRoute = [scope] { return scope->read(startupMailRouteProvider); };
    env.signedIn = [scope] { return scope->read(viewStateProvider).state().signedIn; };
    env.currentWorkspace = [scope] { return scope->read(viewStateProvider).state().workspace; };
    env.initializeSession = [scope] { return initializeSession(scope->readShared(sessionProvider)); };
    // Open sheets that the navigation would close answer first.
    env.allowNavigation = [scope](QString target) -> QCoro::Task<bool> {
        // Read when asked, not while the environment is built: creating the router reads this
        // environment, so an earlier read would be circular.
        OverlayLinkController* sheets = overlaylinks::forRouter(&scope->read(routerProvider));
        if (!sheets)
            co_return true;
        auto asking = sheets->allowNavigation(target);
        const bool allowed = co_await asking;
        co_return allowed;
    };
    return std::make_shared<RouterEnvironment>(env.withDefaults());
}

std::shared_ptr<Router> createRouter(ProviderRef& ref) {
    return makeShared<Router>(ref.read(routerEnvironmentProvider));
}

} // namespace cr
