#pragma once

#include "core/worker_channel.h"

#include <QCoroTask>

namespace cr {

class NativeComponents;

// The closed-app backup run of a --backup-worker process. It reports its result, 0 or 1, over the
// worker channel itself; the host then ends the process with it.
QCoro::Task<void> runDesktopBackupWorker(bool check, NativeComponents& components, WorkerChannel& channel);

// Registers a periodic background task on phone platforms; on the desktop there is nothing to do,
// the scheduled task of the closed-app backups takes its place.
QCoro::Task<void> initializeBackgroundBackups();

} // namespace cr
