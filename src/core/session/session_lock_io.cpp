/*
 * Runs session work one piece at a time, first within the process through a shared mutex, then
 * across processes through a file lock. withSessionLock waits in the queue, wraps the action in a
 * body that holds the file lock, and hands that body to withNativeWorkerLock, which simply awaits
 * it.
 */
#include "core/session/session_lock_io.h"

#include "core/app_paths.h"
#include "core/async_mutex.h"
#include "core/file_lock_io.h"

namespace cr {

namespace {
AsyncMutex& sessionQueue() {
    static AsyncMutex queue;
    return queue;
}
} // namespace

std::size_t sessionLockWaiting() {
    return sessionQueue().waiting();
}

QString sessionLockPath() {
    return appSupportPath(QStringLiteral("session.lock"));
}

QCoro::Task<void> withNativeWorkerLock(const QString& name, std::function<QCoro::Task<void>()> action) {
    Q_UNUSED(name);
    co_await action();
}

QCoro::Task<void> withSessionLock(std::function<QCoro::Task<void>()> action) {
    AsyncMutex& queue = sessionQueue();
    co_await queue.lock();
    AsyncMutex::Guard inOrder(queue);
    // The body's own frame owns the file lock, so it is released when action ends, before the
    // guard above lets the next caller in.
    std::function<QCoro::Task<void>()> body = [action]() -> QCoro::Task<void> {
        auto acquiring = FileLock::acquire(sessionLockPath());
        FileLock lock = co_await acquiring;
        co_await action();
    };
    // Made before the co_await: GCC 12 destroys temporaries of a co_await expression twice.
    auto locked = withNativeWorkerLock(QStringLiteral("session"), std::move(body));
    co_await locked;
}

} // namespace cr
