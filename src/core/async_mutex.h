#pragma once

// An in-process queue for coroutines: one holder at a time, the rest resume in call order.

#include <QObject>

#include <coroutine>
#include <deque>

namespace cr {

class AsyncMutex : public QObject {
public:
    using QObject::QObject;

    struct LockAwaiter {
        AsyncMutex* mutex;
        bool await_ready() noexcept {
            if (mutex->locked_)
                return false;
            mutex->locked_ = true;
            return true;
        }
        void await_suspend(std::coroutine_handle<> h) { mutex->waiters_.push_back(h); }
        void await_resume() noexcept {}
    };

    // co_await mutex.lock(); ... mutex.unlock(); (or hold an AsyncMutex::Guard)
    LockAwaiter lock() { return LockAwaiter{this}; }
    void unlock();
    bool locked() const { return locked_; }
    std::size_t waiting() const { return waiters_.size(); }

    class Guard {
    public:
        explicit Guard(AsyncMutex& m) : m_(&m) {}
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard() {
            if (m_)
                m_->unlock();
        }

    private:
        AsyncMutex* m_;
    };

private:
    bool locked_ = false;
    std::deque<std::coroutine_handle<>> waiters_;
};

} // namespace cr
