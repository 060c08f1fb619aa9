// The scheduled backup run of corvane_ridira_worker, a library that the program loads only for
// --backup-worker: the API client, the transport and the backup engine come with it.

#include "core/backup/desktop_backup_worker.h"
#include "host_worker.h"

#include <QtGlobal>

extern "C" Q_DECL_EXPORT int corvane_ridira_worker_run() {
    // The program has made the core application; this runs on its event loop.
    return cr::host::runWorkerLoop([](cr::NativeComponents& components, cr::WorkerChannel& channel) {
        return cr::runDesktopBackupWorker(/*check=*/false, components, channel);
    });
}
