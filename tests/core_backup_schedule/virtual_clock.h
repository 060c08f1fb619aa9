#pragma once

// A clock whose time moves only when the test says so: waits end, in order, as the time passes
// their end, and watchdogs fire when the time passes their limit.

#include "core/clock.h"

#include <QCoreApplication>
#include <QList>

#include <algorithm>
#include <cstdint>

class VirtualClock : public cr::Clock {
public:
    std::int64_t now = 1767225600000; // 2026-01-01T00:00:00Z

    struct Sleeper {
        std::int64_t due;
        qint64 delay;
        std::shared_ptr<cr::Wakeup> wake;
    };
    QList<Sleeper> sleepers;
    QList<qint64> requested; // every wait asked for, in ms

    QCoro::Task<void> sleep(std::chrono::milliseconds delay, cr::CancellationHandle token = {}) override {
        auto wake = std::make_shared<cr::Wakeup>();
        requested << delay.count();
        sleepers << Sleeper{now + delay.count(), delay.count(), wake};
        QMetaObject::Connection c;
        if (token) {
            c = QObject::connect(token.get(), &cr::CancellationToken::cancelled, [wake] { wake->fire(); });
            if (token->isCancelled())
                wake->fire();
        }
        co_await wake;
        QObject::disconnect(c);
    }

    std::int64_t nowMs() const override { return now; }

    class Dog : public cr::Watchdog {
    public:
        Dog(VirtualClock* clock, std::chrono::milliseconds limit, std::function<void()> fn)
            : clock_(clock), limit_(limit), onExpire(std::move(fn)) {
            restart();
            clock_->dogs << this;
        }
        ~Dog() override { clock_->dogs.removeAll(this); }
        void restart() override { deadline = clock_->now + limit_.count(); }
        VirtualClock* clock_;
        std::chrono::milliseconds limit_;
        std::function<void()> onExpire;
        std::int64_t deadline = 0;
        bool fired = false;
    };
    QList<Dog*> dogs;

    std::unique_ptr<cr::Watchdog> watchdog(std::chrono::milliseconds limit,
                                           std::function<void()> fn) override {
        return std::make_unique<Dog>(this, limit, std::move(fn));
    }

    // Waits that have not ended, of the given length.
    int waiting(qint64 delay) const {
        return int(std::count_if(sleepers.cbegin(), sleepers.cend(),
                                 [delay](const Sleeper& s) { return s.delay == delay && !s.wake->fired(); }));
    }

    // Moves the time on by ms; each wait and watchdog whose end comes is ended in time order, and the
    // event loop turns after each so that the woken code runs before the next one.
    void advance(qint64 ms) {
        const std::int64_t target = now + ms;
        for (;;) {
            sleepers.removeIf([](const Sleeper& s) { return s.wake->fired(); });
            auto next = std::min_element(sleepers.begin(), sleepers.end(),
                                         [](const Sleeper& a, const Sleeper& b) { return a.due < b.due; });
            Dog* dog = nullptr;
            for (Dog* d : std::as_const(dogs))
                if (!d->fired && d->deadline <= target && (!dog || d->deadline < dog->deadline))
                    dog = d;
            const bool sleeperDue = next != sleepers.end() && next->due <= target;
            if (!sleeperDue && !dog)
                break;
            if (dog && (!sleeperDue || dog->deadline <= next->due)) {
                now = std::max(now, dog->deadline);
                dog->fired = true;
                dog->onExpire();
            } else {
                now = std::max(now, next->due);
                auto wake = next->wake;
                sleepers.erase(next);
                wake->fire();
            }
            for (int i = 0; i < 3; ++i)
                QCoreApplication::processEvents();
        }
        now = target;
    }
};
