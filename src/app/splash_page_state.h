#pragma once

// The splash page's logic: once the page is up, wait until the session is known (live) or a short
// pause (preview), then go to the start location, unless the page was left meanwhile.

#include "navigation/router.h"

#include <QObject>
#include <QQmlEngine>

namespace cr {

class SplashPageState : public QObject {
    Q_OBJECT
    QML_ELEMENT
public:
    explicit SplashPageState(QObject* parent = nullptr);

    // The start-up mail route or "/emails"; signed out: the sign-in page with that as next.
    static QString startTarget(const RouterEnvironment& env);

    // Starts on the next turn of the event loop, on the root scope's router.
    Q_INVOKABLE void start();
    void start(std::shared_ptr<Router> router);

Q_SIGNALS:
    // The wait is over and the router was sent to target.
    void finished(const QString& target);
};

} // namespace cr
