#pragma once

// The loopback receiver of the browser sign-in: the service's sign-in page opens in the system
// browser and sends the browser back to http://127.0.0.1:<port>/callback with "state" and "code".

#include "core/native/native_components.h"
#include "core/providers.h"

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <functional>

namespace cr {

struct BrowserSignInOptions {
    UrlLauncher* launcher = nullptr;
    std::chrono::milliseconds timeLimit = std::chrono::seconds(600);
    // Told the receiver's port once it listens (tests play the browser on it).
    std::function<void(quint16 port)> onListening;
};

// Waits for the first GET /callback whose "state" is challenge and returns its full address. The
// receiver answers every other request with 400 and is closed on every way out.
QCoro::Task<QString> browserSignIn(QString serverOrigin, QString challenge, BrowserSignInOptions options);

// The address the browser is sent to.
QString browserConnectAddress(const QString& serverOrigin, const QString& challenge, quint16 port);

// What the sign-in page awaits; the default opens the system browser through the registered URL
// launcher. Tests override it to play the browser.
using BrowserSignInFn = std::function<QCoro::Task<QString>(QString serverOrigin, QString challenge)>;
std::shared_ptr<BrowserSignInFn> defaultBrowserSignIn(ProviderRef& ref);
inline const Provider<BrowserSignInFn> browserSignInProvider{QStringLiteral("browserSignIn"),
                                                             &defaultBrowserSignIn};

} // namespace cr
