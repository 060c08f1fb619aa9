#include "core/backup/backup_store_io.h"
#include "core/backup/desktop_backup_worker.h"
#include "core/native/native_components.h"
#include "core/session/session_credentials.h"

#include <cstdio>

// Kept apart from desktop_backup_worker.cpp: this file reaches neither the API client nor the
// backup engine, so the worker program's check starts without loading their libraries.

namespace cr {

void reportWorkerResult(WorkerChannel& channel, int exitCode) {
    const ChannelReply reply = channel.invokeMethod(QStringLiteral("complete"), QVariant(int(exitCode)));
    if (reply.kind != ChannelReply::Kind::Success)
        std::fprintf(stderr, "corvane_ridira_app: the worker result was refused\n");
}

QCoro::Task<void> runDesktopBackupCheck(NativeComponents& components, WorkerChannel& channel) {
    int exitCode = 0;
    try {
        const SecureCredentialVault vault(components.secureStorage());
        auto reading = vault.read();
        co_await reading;
        LocalBackupStore store;
        auto loading = store.load();
        co_await loading;
    } catch (...) {
        exitCode = 1;
    }
    reportWorkerResult(channel, exitCode);
}

} // namespace cr
