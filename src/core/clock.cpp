/*
 * Implements waiting on Qt timers: a one-shot wakeup for coroutines, a cancellable sleep built on
 * it, and a restartable watchdog. They depend on a running event loop, since timeouts and
 * resumptions are delivered through it.
 */
#include "core/clock.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QTimer>

namespace cr {

void Wakeup::fire() {
    if (fired_)
        return;
    fired_ = true;
    // Taking the handle out allows a single resumption. It is queued because the coroutine may
    // destroy the very timer whose signal is calling fire().
    if (auto h = std::exchange(handle_, {}))
        QTimer::singleShot(0, QCoreApplication::instance(), [h] { h.resume(); });
}

QCoro::Task<void> Clock::sleep(std::chrono::milliseconds delay, CancellationHandle token) {
    auto wake = std::make_shared<Wakeup>();
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, [wake] { wake->fire(); });
    QMetaObject::Connection onCancel;
    if (token) {
        onCancel = QObject::connect(token.get(), &CancellationToken::cancelled, [wake] { wake->fire(); });
        // A token cancelled before the connection was made sends no further signal, so its state
        // is checked too; the wait below then does not suspend.
        if (token->isCancelled())
            wake->fire();
    }
    timer.start(delay);
    co_await wake;
    // The token may outlive this sleep. Without a token the connection is empty and this does
    // nothing.
    QObject::disconnect(onCancel);
}

namespace {
class TimerWatchdog : public Watchdog {
public:
    TimerWatchdog(std::chrono::milliseconds limit, std::function<void()> onExpire) {
        timer_.setSingleShot(true);
        timer_.setInterval(limit);
        QObject::connect(&timer_, &QTimer::timeout, [fn = std::move(onExpire)] { fn(); });
        timer_.start();
    }
    void restart() override { timer_.start(); }

private:
    QTimer timer_;
};
} // namespace

std::int64_t Clock::nowMs() const {
    return QDateTime::currentMSecsSinceEpoch();
}

std::unique_ptr<Watchdog> Clock::watchdog(std::chrono::milliseconds limit, std::function<void()> onExpire) {
    return std::make_unique<TimerWatchdog>(limit, std::move(onExpire));
}

} // namespace cr

// Its own meta-object unit, so that the worker's check links without the rest of the core's.
#include "moc_clock.cpp"
