#pragma once

// A cancellation token of one call (or one transfer). Cancelling is final; listeners are told once.

#include <QObject>

#include <coroutine>
#include <exception>
#include <memory>
#include <vector>

namespace cr {

class CancellationToken : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    void cancel();
    bool isCancelled() const { return cancelled_; }

Q_SIGNALS:
    void cancelled();

private:
    bool cancelled_ = false;
};

using CancellationHandle = std::shared_ptr<CancellationToken>;
inline CancellationHandle newCancellation() {
    return std::make_shared<CancellationToken>();
}

// One outcome that any number of coroutines may wait for (an operation already in progress that
// late callers join). Waiters resume on a later turn of the event loop.
class SharedOutcome : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    void succeed() { settle(nullptr); }
    void fail(std::exception_ptr error) { settle(std::move(error)); }
    bool settled() const { return settled_; }

    struct Awaiter {
        SharedOutcome* outcome;
        bool await_ready() const noexcept { return outcome->settled_; }
        void await_suspend(std::coroutine_handle<> h) { outcome->waiters_.push_back(h); }
        void await_resume() const {
            if (outcome->error_)
                std::rethrow_exception(outcome->error_);
        }
    };
    // Keep a shared_ptr to the outcome alive across the wait.
    Awaiter wait() { return Awaiter{this}; }

private:
    void settle(std::exception_ptr error);
    bool settled_ = false;
    std::exception_ptr error_;
    std::vector<std::coroutine_handle<>> waiters_;
};

} // namespace cr
