#pragma once

// The session lock: every session write and token rotation of every process of the user runs alone,
// behind this process's queue and then an exclusive lock on session.lock.

#include <QCoroTask>
#include <QString>

#include <cstddef>
#include <functional>

namespace cr {

// Runs action under the session lock, with no time limit; its failure is passed on after the lock
// has been released.
QCoro::Task<void> withSessionLock(std::function<QCoro::Task<void>()> action);

// The hook both process locks pass through ("session" here, "backup" for the backup store). It runs
// action at once and returns its result.
template <class T>
QCoro::Task<T> withNativeWorkerLock(const QString& name, std::function<QCoro::Task<T>()> action) {
    Q_UNUSED(name);
    co_return co_await action();
}
QCoro::Task<void> withNativeWorkerLock(const QString& name, std::function<QCoro::Task<void>()> action);

// How many calls of this process wait behind the one holding the session lock.
std::size_t sessionLockWaiting();

// The lock file, in the application-support folder.
QString sessionLockPath();

} // namespace cr
