#pragma once

// A stand-in of what the router reads, changeable between navigations, and a veto that answers when
// the test says so.

#include "navigation/router.h"

#include <QCoroSignal>
#include <QObject>

#include <memory>
#include <vector>

namespace crtest {

class Decision : public QObject {
    Q_OBJECT
public:
    explicit Decision(QString target) : target(std::move(target)) {}
    const QString target;
    void decide(bool allow) { Q_EMIT decided(allow); }
Q_SIGNALS:
    void decided(bool allow);
};

struct FakeStore {
    FakeStore(bool signedIn = false, QString workspace = {}, bool live = true)
        : signedIn(signedIn), workspace(std::move(workspace)), live(live) {}

    bool signedIn = false;
    QString workspace;
    bool live = true;
    // Held vetoes; empty hold: every navigation is allowed at once.
    bool holdVetoes = false;
    std::vector<std::unique_ptr<Decision>> pending;

    cr::RouterEnvironment environment() {
        cr::RouterEnvironment env;
        env.signedIn = [this] { return signedIn; };
        env.currentWorkspace = [this] { return workspace; };
        env.liveMode = [this] { return live; };
        env.allowNavigation = [this](QString target) -> QCoro::Task<bool> {
            if (!holdVetoes)
                co_return true;
            pending.push_back(std::make_unique<Decision>(target));
            Decision* d = pending.back().get();
            const bool allow = co_await qCoro(d, &Decision::decided);
            co_return allow;
        };
        return env;
    }
};

} // namespace crtest
