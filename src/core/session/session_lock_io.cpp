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
    // Named, not a temporary inside the co_await: GCC 12 destroys such a temporary closure twice
    // when it captures a std::function.
    std::function<QCoro::Task<void>()> underFileLock = [action]() -> QCoro::Task<void> {
        FileLock lock = co_await FileLock::acquire(sessionLockPath());
        co_await action();
    };
    co_await withNativeWorkerLock(QStringLiteral("session"), std::move(underFileLock));
}

} // namespace cr
