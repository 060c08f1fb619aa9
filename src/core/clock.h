#pragma once

// Waiting and watchdog timers behind one provider, so that back-off and retry timing can be checked
// by tests without waiting for real.

#include "core/api/cancellation.h"
#include "core/providers.h"

#include <QCoroTask>
#include <QObject>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace cr {

// A restartable one-shot timer; destroying it stops it.
class Watchdog {
public:
    virtual ~Watchdog() = default;
    // Starts the full time again.
    virtual void restart() = 0;
};

class Clock : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Completes after delay, or earlier once token is cancelled. Never throws.
    virtual QCoro::Task<void> sleep(std::chrono::milliseconds delay, CancellationHandle token = {});
    // Runs onExpire once when limit passes without a restart.
    virtual std::unique_ptr<Watchdog> watchdog(std::chrono::milliseconds limit,
                                               std::function<void()> onExpire);
    // The current time, milliseconds since the epoch (UTC).
    virtual std::int64_t nowMs() const;
};

// The real clock; tests override it.
inline const Provider<Clock> clockProvider{QStringLiteral("clock"),
                                           [](ProviderRef&) { return makeShared<Clock>(); }};

// Resumes one waiting coroutine once, on a later turn of the event loop, whoever calls fire first.
class Wakeup {
public:
    void fire();
    bool fired() const { return fired_; }

    struct Awaiter {
        std::shared_ptr<Wakeup> self;
        bool await_ready() const noexcept { return self->fired_; }
        void await_suspend(std::coroutine_handle<> h) { self->handle_ = h; }
        void await_resume() const noexcept {}
    };

private:
    bool fired_ = false;
    std::coroutine_handle<> handle_;
};
inline Wakeup::Awaiter operator co_await(const std::shared_ptr<Wakeup>& w) {
    return Wakeup::Awaiter{w};
}

} // namespace cr
