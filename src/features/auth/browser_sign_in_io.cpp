/*
 * Signs in through the system browser and returns the callback address that comes back to a local
 * port. The receiver listens first, because its port is part of the address that the browser is
 * sent to. The default function supplies the registered launcher and leaves the rest to the same
 * coroutine.
 */
#include "features/auth/browser_sign_in_io.h"
#include "features/auth/loopback_receiver_io.h"

#include "core/api/api_failure.h"
#include "core/startup_providers.h"
#include "navigation/app_context.h"

#include <QCoroSignal>
#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>
#include <QUrlQuery>

#include <memory>

namespace cr {

namespace {

const QString openFailed = QStringLiteral("Unable to open your browser.");
const QString timedOut = QStringLiteral("Browser sign-in timed out. Please try again.");
} // namespace

QString browserConnectAddress(const QString& serverOrigin, const QString& challenge, quint16 port) {
    QUrlQuery query;
    const auto component = [](const QString& v) { return QString::fromLatin1(QUrl::toPercentEncoding(v)); };
    query.setQueryItems(
        {{QStringLiteral("challenge"), component(challenge)},
         {QStringLiteral("callback"), component(QStringLiteral("http://127.0.0.1:%1/callback").arg(port))}});
    return serverOrigin + QStringLiteral("/native/connect?") + query.query(QUrl::FullyEncoded);
}

QCoro::Task<QString> browserSignIn(QString serverOrigin, QString challenge, BrowserSignInOptions options) {
    // Owned here: destroying it closes the port on every way out of this coroutine.
    auto receiver = std::make_unique<LoopbackReceiver>(challenge);
    if (!receiver->listen())
        throw ApiFailure(failure::genericAction, 0);
    if (options.onListening)
        options.onListening(receiver->port());
    const QUrl address(browserConnectAddress(serverOrigin, challenge, receiver->port()), QUrl::StrictMode);
    if (!options.launcher || !address.isValid() || !options.launcher->launch(address))
        throw ApiFailure(openFailed, 0);
    // A callback may already have arrived during the launch or onListening. Its signal would then
    // be over, and waiting for it would run into the time limit.
    if (receiver->first())
        co_return *receiver->first();
    auto waiting = qCoro(receiver.get(), &LoopbackReceiver::called, options.timeLimit);
    const std::optional<QString> called = co_await waiting;
    receiver->shut();
    // An empty result means that the time limit passed without the signal.
    if (!called)
        throw ApiFailure(timedOut, 0);
    co_return *called;
}

std::shared_ptr<BrowserSignInFn> defaultBrowserSignIn(ProviderRef& ref) {
    // A weak pointer, as the function can outlive the scope. Without a scope or components the
    // launcher stays null and the sign-in fails with openFailed.
    QPointer<ProviderScope> scope = &ref.scope();
    return std::make_shared<BrowserSignInFn>([scope](QString serverOrigin, QString challenge) {
        BrowserSignInOptions options;
        if (NativeComponents* components = scope ? scope->read(nativeComponentsProvider).components : nullptr)
            options.launcher = components->urlLauncher();
        return browserSignIn(std::move(serverOrigin), std::move(challenge), std::move(options));
    });
}

} // namespace cr
