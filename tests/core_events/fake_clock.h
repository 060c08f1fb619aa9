#pragma once

// A clock whose waits end only when the test releases them, and whose watchdogs fire on demand.

#include "core/clock.h"

#include <QList>

class FakeClock : public cr::Clock {
public:
    struct Pending {
        std::chrono::milliseconds delay;
        std::shared_ptr<cr::Wakeup> wake;
    };
    QList<qint64> requested; // every wait asked for, in ms
    QList<Pending> pending;

    QCoro::Task<void> sleep(std::chrono::milliseconds delay, cr::CancellationHandle token = {}) override {
        auto wake = std::make_shared<cr::Wakeup>();
        requested << delay.count();
        pending << Pending{delay, wake};
        QMetaObject::Connection c;
        if (token) {
            c = QObject::connect(token.get(), &cr::CancellationToken::cancelled, [wake] { wake->fire(); });
            if (token->isCancelled())
                wake->fire();
        }
        co_await wake;
        QObject::disconnect(c);
    }

    // Ends every wait in progress (cancelled ones included).
    void releaseAll() {
        const auto all = std::exchange(pending, {});
        for (const auto& p : all)
            p.wake->fire();
    }
    // Waits still in progress; a cancelled one ends by itself.
    int waiting() const {
        int n = 0;
        for (const auto& p : pending)
            n += !p.wake->fired();
        return n;
    }

    class Dog : public cr::Watchdog {
    public:
        Dog(FakeClock* clock, std::chrono::milliseconds limit, std::function<void()> fn)
            : clock_(clock), limit(limit), onExpire(std::move(fn)) {
            clock_->dogs << this;
        }
        ~Dog() override { clock_->dogs.removeAll(this); }
        void restart() override { ++restarts; }
        FakeClock* clock_;
        std::chrono::milliseconds limit;
        std::function<void()> onExpire;
        int restarts = 0;
    };
    QList<Dog*> dogs;

    std::unique_ptr<cr::Watchdog> watchdog(std::chrono::milliseconds limit,
                                           std::function<void()> fn) override {
        return std::make_unique<Dog>(this, limit, std::move(fn));
    }
    void expireWatchdogs() {
        const auto all = dogs;
        for (auto* d : all)
            d->onExpire();
    }
};
