#include "core/backup/desktop_backup_worker.h"

#include "core/native/native_components.h"

namespace cr {

QCoro::Task<void> runDesktopBackupWorker(bool check, NativeComponents& components, WorkerChannel& channel) {
    Q_UNUSED(check);
    Q_UNUSED(components);
    // The backup run itself is not built yet: a worker started now reports a failure so the
    // scheduled task sees it, rather than a success it did not earn.
    channel.invokeMethod(QStringLiteral("complete"), QVariant(int(1)));
    co_return;
}

QCoro::Task<void> initializeBackgroundBackups() {
    co_return;
}

} // namespace cr
