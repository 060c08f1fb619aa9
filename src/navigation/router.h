#pragma once

// The process's one router: it normalises every location through the redirect rules, asks the
// open sheets before it leaves a location, and tells QML which page the current route builds.
// What the rules read (sign-in state, workspace, live mode) comes through RouterEnvironment, read
// afresh each time a rule runs, so nothing ever rebuilds the router.

#include "core/providers.h"
#include "core/url_form.h"

#include <QCoroTask>
#include <QObject>
#include <QQmlEngine>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace cr {

struct RouterEnvironment {
    std::function<bool()> signedIn;
    // The view-state store's current workspace (the workspace public id in live mode).
    std::function<QString()> currentWorkspace;
    std::function<bool()> liveMode;
    // Asked before the router enters a new location; false keeps the current one. The open sheets
    // that the navigation would close answer it.
    std::function<QCoro::Task<bool>(QString target)> allowNavigation;
    // What the splash page waits for: the session start in live mode, a short pause in preview.
    std::function<QCoro::Task<void>()> initializeSession;
    std::function<QCoro::Task<void>()> previewWait;
    std::function<std::optional<QString>()> startupMailRoute;

    // Every member left empty gets its stand-alone default: signed out, no workspace, preview mode,
    // every navigation allowed, nothing to wait for but the 850 ms preview pause.
    RouterEnvironment withDefaults() const;
};

// One pass of the redirect rules: the location to go to instead, or none.
std::optional<QString> redirect(const QString& location, const RouterEnvironment& env);

// The page a path builds.
struct RouteMatch {
    QString name; // splash, login, emails, files, backups, resources, account or unknown
    QUrl page;
    QVariantMap properties;
    bool shell = false; // inside the shell route
    // Another key gives the page a fresh state.
    QString key;
};
RouteMatch matchRoute(const QString& path, bool liveMode);
RouteMatch unknownRoute(const QString& path);

class Router : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The router belongs to the root scope.")
    Q_PROPERTY(QString location READ location NOTIFY locationChanged)
    Q_PROPERTY(QString path READ path NOTIFY locationChanged)
    Q_PROPERTY(QString routeName READ routeName NOTIFY locationChanged)
    Q_PROPERTY(QUrl page READ page NOTIFY locationChanged)
    Q_PROPERTY(QVariantMap pageProperties READ pageProperties NOTIFY locationChanged)
    Q_PROPERTY(QString pageKey READ pageKey NOTIFY locationChanged)
    Q_PROPERTY(bool shellRoute READ shellRoute NOTIFY locationChanged)
    Q_PROPERTY(bool failed READ failed NOTIFY locationChanged)
public:
    static constexpr int maxRedirects = 5;
    using RedirectFn = std::function<std::optional<QString>(const QString&, const RouterEnvironment&)>;

    enum class Outcome { Entered, Vetoed, Superseded, Failed };
    Q_ENUM(Outcome)

    struct Resolution {
        QString location;
        int redirects = 0;
        // More redirects than allowed, or a rule that could not run.
        bool failed = false;
    };

    explicit Router(RouterEnvironment env, QObject* parent = nullptr, RedirectFn redirectFn = {});

    static QString initialLocation() { return QStringLiteral("/splash"); }

    const RouterEnvironment& environment() const { return env_; }
    QString location() const { return location_; }
    const urlform::Location& parsedLocation() const { return parsed_; }
    QString path() const { return parsed_.path; }
    const RouteMatch& match() const { return match_; }
    QString routeName() const { return match_.name; }
    QUrl page() const { return match_.page; }
    QVariantMap pageProperties() const { return match_.properties; }
    QString pageKey() const { return match_.key; }
    bool shellRoute() const { return match_.shell; }
    // The last navigation ran into more redirects than allowed; the error page shows.
    bool failed() const { return failed_; }

    // Runs the redirects until none applies, at most maxRedirects of them.
    Resolution resolve(const QString& target) const;

    // Redirects, asks the veto, then enters the location unless a later navigation started meanwhile.
    QCoro::Task<Outcome> navigate(QString target);
    Q_INVOKABLE void go(const QString& target);
    // How many navigations have started so far: a wait that began before another navigation
    // started knows that the window has moved on.
    quint64 navigations() const { return serial_; }

Q_SIGNALS:
    void locationChanged();

private:
    void enter(const QString& location, bool failed);

    RouterEnvironment env_;
    RedirectFn redirect_;
    QString location_;
    urlform::Location parsed_;
    RouteMatch match_;
    bool failed_ = false;
    quint64 serial_ = 0;
};

std::shared_ptr<RouterEnvironment> defaultRouterEnvironment(ProviderRef& ref);
std::shared_ptr<Router> createRouter(ProviderRef& ref);

// What the router reads, bound to the root scope's state holders; tests override it.
inline const Provider<RouterEnvironment> routerEnvironmentProvider{QStringLiteral("routerEnvironment"),
                                                                   &defaultRouterEnvironment};
// Created on first read and kept for the life of the scope.
inline const Provider<Router> routerProvider{QStringLiteral("router"), &createRouter};

} // namespace cr
