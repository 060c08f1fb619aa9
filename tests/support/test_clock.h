#pragma once

// The one clock of the tests: its time moves only when the test says so (advance), and a test may
// also end every wait at once (releaseAll) or fire every watchdog (expireWatchdogs). Waits end, in
// order, as the time passes their end; watchdogs fire when the time passes their limit.

#include "core/clock.h"

#include <QCoreApplication>
#include <QList>

#include <algorithm>
#include <cstdint>

class TestClock : public cr::Clock {
public:
    std::int64_t now = 1767225600000; // 2026-01-01T00:00:00Z

    struct Pending {
        std::int64_t due;
        std::chrono::milliseconds delay;
        std::shared_ptr<cr::Wakeup> wake;
    };
    QList<Pending> pending; // every wait not yet ended by advance or releaseAll
    QList<qint64> requested; // every wait asked for, in ms

    QCoro::Task<void> sleep(std::chrono::milliseconds delay, cr::CancellationHandle token = {}) override {
        auto wake = std::make_shared<cr::Wakeup>();
        requested << delay.count();
        pending << Pending{now + delay.count(), delay, wake};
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
        Dog(TestClock* clock, std::chrono::milliseconds limit, std::function<void()> fn)
            : clock_(clock), limit(limit), onExpire(std::move(fn)), deadline(clock->now + limit.count()) {
            clock_->dogs << this;
        }
        ~Dog() override { clock_->dogs.removeAll(this); }
        void restart() override {
            ++restarts;
            deadline = clock_->now + limit.count();
        }
        TestClock* clock_;
        std::chrono::milliseconds limit;
        std::function<void()> onExpire;
        std::int64_t deadline = 0;
        int restarts = 0;
        bool fired = false;
    };
    QList<Dog*> dogs;

    std::unique_ptr<cr::Watchdog> watchdog(std::chrono::milliseconds limit,
                                           std::function<void()> fn) override {
        return std::make_unique<Dog>(this, limit, std::move(fn));
    }

    // Waits still in progress (a cancelled one ends by itself), of any length or of the one given.
    int waiting() const {
        return int(std::count_if(pending.cbegin(), pending.cend(), [](const Pending& p) { return !p.wake->fired(); }));
    }
    int waiting(qint64 delay) const {
        return int(std::count_if(pending.cbegin(), pending.cend(), [delay](const Pending& p) {
            return p.delay.count() == delay && !p.wake->fired();
        }));
    }

    // Ends every wait in progress (cancelled ones included), whatever its end.
    void releaseAll() {
        const auto all = std::exchange(pending, {});
        for (const auto& p : all)
            p.wake->fire();
    }
    // Fires every watchdog now.
    void expireWatchdogs() {
        const auto all = dogs;
        for (auto* d : all)
            d->onExpire();
    }

    // Moves the time on by ms; each wait and watchdog whose end comes is ended in time order, and the
    // event loop turns after each so that the woken code runs before the next one.
    void advance(qint64 ms) {
        const std::int64_t target = now + ms;
        for (;;) {
            pending.removeIf([](const Pending& p) { return p.wake->fired(); });
            auto next = std::min_element(pending.begin(), pending.end(),
                                         [](const Pending& a, const Pending& b) { return a.due < b.due; });
            Dog* dog = nullptr;
            for (Dog* d : std::as_const(dogs))
                if (!d->fired && d->deadline <= target && (!dog || d->deadline < dog->deadline))
                    dog = d;
            const bool sleeperDue = next != pending.end() && next->due <= target;
            if (!sleeperDue && !dog)
                break;
            if (dog && (!sleeperDue || dog->deadline <= next->due)) {
                now = std::max(now, dog->deadline);
                dog->fired = true;
                dog->onExpire();
            } else {
                now = std::max(now, next->due);
                auto wake = next->wake;
                pending.erase(next);
                wake->fire();
            }
            for (int i = 0; i < 3; ++i)
                QCoreApplication::processEvents();
        }
        now = target;
    }
};
