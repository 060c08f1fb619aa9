#pragma once

#include "core/worker_channel.h"

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

namespace cr {

class Clock;
class NativeComponents;

struct DesktopWorkerOptions {
    // The run's own limit, well inside the scheduled task's ten minutes.
    std::chrono::milliseconds timeLimit{420000};
    // The limit's timer and the engine's "now"; the real clock when unset.
    std::shared_ptr<Clock> clock = {};
};

// How a scheduled worker run ended, as backups/worker-status.json records it.
struct WorkerStatus {
    std::int64_t startedAtMicros = 0;
    std::int64_t finishedAtMicros = 0;
    QString phase;
    int exitCode = 1;
    std::optional<QString> failureType;
    std::optional<int> apiStatus;

    // Compact JSON: version, startedAt, finishedAt, phase, exitCode[, failureType[, apiStatus]].
    QByteArray toJson() const;
};

namespace worker_phase {
inline const QString sessionRestore = QStringLiteral("session_restore");
inline const QString signInRequired = QStringLiteral("sign_in_required");
inline const QString sessionRefresh = QStringLiteral("session_refresh");
inline const QString backup = QStringLiteral("backup");
inline const QString completed = QStringLiteral("completed");
inline const QString backupFailed = QStringLiteral("backup_failed");
} // namespace worker_phase

// The closed-app backup run of a --backup-worker process (check: --backup-worker-check, which only
// reads the stored session and the plan file). It reports its result, 0 or 1, over the worker
// channel itself; the host then ends the process with it.
QCoro::Task<void> runDesktopBackupWorker(bool check, NativeComponents& components, WorkerChannel& channel,
                                         DesktopWorkerOptions options = {});

// The check run alone: it needs neither the service nor the backup engine, so a program that only
// checks links neither the network nor the crypto code (desktop_backup_check.cpp).
QCoro::Task<void> runDesktopBackupCheck(NativeComponents& components, WorkerChannel& channel);

// Calls "complete" on the worker channel with the run's result.
void reportWorkerResult(WorkerChannel& channel, int exitCode);

// backups/worker-status.json of the application-support folder.
QString workerStatusPath();

// Registers a periodic background task on phone platforms; on the desktop there is nothing to do,
// the scheduled task of the closed-app backups takes its place.
QCoro::Task<void> initializeBackgroundBackups();

} // namespace cr
