// corvane_ridira_worker: the closed-app backup worker that the scheduled task starts. It links only
// the core layer, so a run every minute costs no interface libraries.

#include "core/backup/desktop_backup_worker.h"
#include "core/launch_flags.h"
#include "host_worker.h"
#include "platform.h"
#include "test_worker_hook.h"

#include <cstdio>

namespace {

QCoro::Task<void> runWorker(std::function<QCoro::Task<void>(bool, cr::NativeComponents&, cr::WorkerChannel&)> run,
                            bool check, cr::NativeComponents& components, cr::WorkerChannel& channel) {
    co_await run(check, components, channel);
}

} // namespace

int main(int argc, char** argv) {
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
    if (!run)
        run = [](bool check, cr::NativeComponents& components, cr::WorkerChannel& channel) {
            return cr::runDesktopBackupWorker(check, components, channel);
        };
    const bool check = flags.workerCheck;
    const int code = cr::host::runWorkerProcess(argc, argv, [&](cr::NativeComponents& components,
                                                               cr::WorkerChannel& channel) {
        return runWorker(run, check, components, channel);
    });
    cr::host::platform::uninitializeCom();
    return code;
}
