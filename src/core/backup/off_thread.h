#pragma once

// Runs blocking file work on the thread pool and resumes the caller on its own thread with the result
// or the very exception the work threw (QtConcurrent alone would wrap it).
//
// GCC 12 destroys a lambda temporary that appears inside a co_await expression twice, so callers in
// coroutines name the lambda first and pass it moved: auto work = [..] {..}; co_await
// offThread(std::move(work));

#include <QCoroTask>
#include <QObject>
#include <QThreadPool>

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace cr {

namespace off_thread_detail {

// The object of the current thread that resumes its waiting coroutines.
inline QObject* resumer() {
    thread_local std::unique_ptr<QObject> object = std::make_unique<QObject>();
    return object.get();
}

template <class R> struct Outcome {
    std::conditional_t<std::is_void_v<R>, bool, std::optional<R>> value{};
    std::exception_ptr error;
};

// What the job and the waiting coroutine share: the job fills in the outcome and posts the
// resumption to the waiter's thread, which skips it when the waiter is gone (a dropped generator
// destroys its frame while the job runs).
template <class R> struct Shared {
    Outcome<R> outcome;
    std::coroutine_handle<> waiter;
    bool gone = false;
};

// Marks the waiter gone when the frame that waits is destroyed.
template <class R> struct GoneOnExit {
    std::shared_ptr<Shared<R>> shared;
    ~GoneOnExit() { shared->gone = true; }
};

// One job on the pool and one posted event back: cheaper than a future and its watcher, whose
// set-up and signals cost more than the work of a small file.
template <class R, class F> struct Awaiter {
    std::shared_ptr<Shared<R>> shared;
    F work;
    QThreadPool* pool;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) {
        shared->waiter = handle;
        QObject* back = resumer();
        pool->start([shared = shared, work = std::move(work), back]() mutable {
            try {
                if constexpr (std::is_void_v<R>) {
                    work();
                    shared->outcome.value = true;
                } else {
                    shared->outcome.value.emplace(work());
                }
            } catch (...) {
                shared->outcome.error = std::current_exception();
            }
            QMetaObject::invokeMethod(
                back,
                [shared] {
                    if (!shared->gone)
                        shared->waiter.resume();
                },
                Qt::QueuedConnection);
        });
    }
    R await_resume() {
        if (shared->outcome.error)
            std::rethrow_exception(shared->outcome.error);
        if constexpr (!std::is_void_v<R>)
            return std::move(*shared->outcome.value);
    }
};

} // namespace off_thread_detail

template <class F>
auto offThread(F work, QThreadPool* pool = nullptr) -> QCoro::Task<std::invoke_result_t<F&>> {
    using R = std::invoke_result_t<F&>;
    if (!pool)
        pool = QThreadPool::globalInstance();
    auto shared = std::make_shared<off_thread_detail::Shared<R>>();
    const off_thread_detail::GoneOnExit<R> guard{shared};
    // Named: see above.
    off_thread_detail::Awaiter<R, F> awaiter{shared, std::move(work), pool};
    if constexpr (std::is_void_v<R>)
        co_await awaiter;
    else
        co_return co_await awaiter;
}

} // namespace cr
