// corvane_ridira_worker: the closed-app backup worker that the scheduled task starts. It links only
// the core layer, so a run every minute costs no interface libraries. The check runs here; the
// scheduled run, which talks to the service, lives in corvane_ridira_worker_run, loaded only then,
// so that the check loads neither the network nor the crypto libraries.

#include "core/backup/desktop_backup_worker.h"
#include "core/heap_arenas.h"
#include "core/launch_flags.h"
#include "host_worker.h"
#include "platform.h"
#include "test_worker_hook.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibrary>

#include <cstdio>

namespace {

QCoro::Task<void> runWorker(std::function<QCoro::Task<void>(bool, cr::NativeComponents&, cr::WorkerChannel&)> run,
                            bool check, cr::NativeComponents& components, cr::WorkerChannel& channel) {
    co_await run(check, components, channel);
}

// The scheduled run from its library next to this program; 1 when it cannot be loaded.
int runScheduled(int& argc, char** argv) {
    QCoreApplication application(argc, argv);
    cr::host::setApplicationNames();
    QLibrary library(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("corvane_ridira_worker_run")));
    using Entry = int (*)();
    const auto entry = reinterpret_cast<Entry>(library.resolve("corvane_ridira_worker_run"));
    if (!entry) {
        std::fprintf(stderr, "corvane_ridira_worker: the backup run could not be loaded (%s)\n",
                     qPrintable(library.errorString()));
        return 1;
    }
    // Never unloaded: objects of the run may outlive the call until the application goes.
    return entry();
}

} // namespace

int main(int argc, char** argv) {
    cr::limitHeapArenas();
    QStringList args;
    for (const auto& a : cr::host::platform::arguments(argc, argv))
        args << QString::fromStdString(a);
    const cr::LaunchFlags flags = cr::parseLaunchFlags(args);
    if (!flags.worker) {
        std::fputs("corvane_ridira_worker: expects --backup-worker or --backup-worker-check\n", stderr);
        return 2;
    }
    cr::host::platform::attachConsole();
    cr::host::platform::initializeCom();
    auto run = cr::host::testWorker();
    const bool check = flags.workerCheck;
    int code = 1;
    if (!run && !check) {
        code = runScheduled(argc, argv);
    } else {
        if (!run)
            run = [](bool, cr::NativeComponents& components, cr::WorkerChannel& channel) {
                return cr::runDesktopBackupCheck(components, channel);
            };
        code = cr::host::runWorkerProcess(argc, argv, [&](cr::NativeComponents& components,
                                                          cr::WorkerChannel& channel) {
            return runWorker(run, check, components, channel);
        });
    }
    cr::host::platform::uninitializeCom();
    return code;
}
