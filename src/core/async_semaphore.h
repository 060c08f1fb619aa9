#pragma once

// Up to a number of coroutines at a time; the rest wait and resume in call order.

#include <QMetaObject>
#include <QObject>

#include <coroutine>
#include <deque>

namespace cr {

class AsyncSemaphore : public QObject {
public:
    explicit AsyncSemaphore(int count, QObject* parent = nullptr) : QObject(parent), free_(count) {}

    struct AcquireAwaiter {
        AsyncSemaphore* semaphore;
        bool await_ready() noexcept {
            if (semaphore->free_ == 0)
                return false;
            --semaphore->free_;
            return true;
        }
        void await_suspend(std::coroutine_handle<> h) { semaphore->waiters_.push_back(h); }
        void await_resume() noexcept {}
    };

    // co_await semaphore.acquire(); ... semaphore.release();
    AcquireAwaiter acquire() { return AcquireAwaiter{this}; }

    void release() {
        if (waiters_.empty()) {
            ++free_;
            return;
        }
        // The place passes straight to the next waiter, which resumes on the next turn so that
        // release never recurses.
        auto next = waiters_.front();
        waiters_.pop_front();
        QMetaObject::invokeMethod(this, [next] { next.resume(); }, Qt::QueuedConnection);
    }

private:
    int free_;
    std::deque<std::coroutine_handle<>> waiters_;
};

} // namespace cr
