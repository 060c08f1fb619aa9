#pragma once

// Runs blocking file work on the thread pool and resumes the caller on its own thread with the result
// or the very exception the work threw (QtConcurrent alone would wrap it).
//
// GCC 12 destroys a lambda temporary that appears inside a co_await expression twice, so callers in
// coroutines name the lambda first and pass it moved: auto work = [..] {..}; co_await
// offThread(std::move(work));

#include <QCoroFuture>
#include <QCoroTask>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace cr {

// pool: where the work runs; the global pool when null. Work that mostly waits on the disk (a flush)
// gets a pool of its own, so that it neither holds up nor is held up by work that computes.
template <class F>
auto offThread(F work, QThreadPool* pool = nullptr) -> QCoro::Task<std::invoke_result_t<F&>> {
    using R = std::invoke_result_t<F&>;
    if (!pool)
        pool = QThreadPool::globalInstance();
    if constexpr (std::is_void_v<R>) {
        auto job = [work = std::move(work)]() mutable {
            try {
                work();
                return std::exception_ptr();
            } catch (...) {
                return std::current_exception();
            }
        };
        QFuture<std::exception_ptr> future = QtConcurrent::run(pool, std::move(job));
        const std::exception_ptr error = co_await future;
        if (error)
            std::rethrow_exception(error);
    } else {
        struct Outcome {
            std::optional<R> value;
            std::exception_ptr error;
        };
        auto job = [work = std::move(work)]() mutable {
            Outcome o;
            try {
                o.value.emplace(work());
            } catch (...) {
                o.error = std::current_exception();
            }
            return o;
        };
        QFuture<Outcome> future = QtConcurrent::run(pool, std::move(job));
        Outcome outcome = co_await future;
        if (outcome.error)
            std::rethrow_exception(outcome.error);
        co_return std::move(*outcome.value);
    }
}

} // namespace cr
