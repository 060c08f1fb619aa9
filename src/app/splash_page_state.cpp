#include "app/splash_page_state.h"

#include "navigation/app_context.h"

#include <QTimer>

namespace cr {

namespace {

QCoro::Task<void> waitThenGo(QPointer<SplashPageState> self, std::shared_ptr<Router> router) {
    const RouterEnvironment env = router->environment();
    const quint64 before = router->navigations();
    try {
        if (env.liveMode())
            co_await env.initializeSession();
        else
            co_await env.previewWait();
    } catch (...) {
        // A failed session start leaves the store signed out: the sign-in page follows.
    }
    // Gone, or the window has moved on while it waited (a link handed over or waiting for the
    // session, a page opened): the start target would throw that navigation away.
    if (!self || router->path() != QStringLiteral("/splash") || router->navigations() != before)
        co_return;
    const QString target = SplashPageState::startTarget(env);
    router->go(target);
    Q_EMIT self->finished(target);
}

} // namespace

SplashPageState::SplashPageState(QObject* parent) : QObject(parent) {}

QString SplashPageState::startTarget(const RouterEnvironment& env) {
    const QString target = env.startupMailRoute().value_or(QStringLiteral("/emails"));
    if (env.signedIn())
        return target;
    return urlform::formatLocation(QStringLiteral("/login"), {{QStringLiteral("next"), target}});
}

void SplashPageState::start() {
    if (ProviderScope* scope = AppContext::scopeOf(this))
        start(scope->readShared(routerProvider));
}

void SplashPageState::start(std::shared_ptr<Router> router) {
    if (!router)
        return;
    QTimer::singleShot(0, this, [this, router] { waitThenGo(this, router); });
}

} // namespace cr
