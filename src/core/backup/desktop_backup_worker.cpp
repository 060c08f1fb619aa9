/*
 * Performs one backup run without a user interface: it restores and refreshes the stored session,
 * runs the due plans, writes a JSON status file and then reports the exit code over the worker
 * channel. HeadlessRun owns the client, the plan store, the engine and the time limit that stops
 * them. The phase is set before each step, so after an exception the status names the step that
 * was under way.
 */
#include "core/backup/desktop_backup_worker.h"

#include "core/api/api_client.h"
#include "core/backup/backup_batch.h"
#include "core/backup/backup_engine.h"
#include "core/clock.h"
#include "core/native/native_components.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cxxabi.h>
#include <typeinfo>

#ifndef Q_OS_WIN
#include <unistd.h>
#endif

namespace cr {

namespace {

// The status times come from the system clock, even when the options supply another clock for the
// engine and the limit.
std::int64_t nowMicros() {
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

// The failure's class name as the source names it, without our namespace.
QString typeNameOf(const std::exception& e) {
    // type_info gives the mangled name, which is kept as it is if demangling fails. The demangled
    // text is allocated with malloc and so goes back through free, which accepts null.
    const char* mangled = typeid(e).name();
    int status = 0;
    char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    QString name = QString::fromLatin1(status == 0 && demangled ? demangled : mangled);
    std::free(demangled);
    if (name.startsWith(QLatin1String("cr::")))
        name = name.mid(4);
    return name;
}

// Writes <file>.<pid>.next, flushed, then renames it over the file.
bool writeStatusFile(const QByteArray& bytes) {
    const QString target = workerStatusPath();
    if (!QDir().mkpath(QFileInfo(target).absolutePath()))
        return false;
    // The process id keeps two workers from sharing a temporary file, and the same folder keeps
    // the rename within one file system.
    const QString next = target + QLatin1Char('.') + QString::number(QCoreApplication::applicationPid()) +
                         QStringLiteral(".next");
    QFile file(next);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const bool written = file.write(bytes) == bytes.size() && file.flush();
#ifndef Q_OS_WIN
    // flush() only empties Qt's buffer; fsync brings the data to the disk before the rename makes
    // it visible under the final name.
    const bool synced = written && ::fsync(file.handle()) == 0;
#else
    const bool synced = written;
#endif
    file.close();
    if (!synced) {
        QFile::remove(next);
        return false;
    }
#ifdef Q_OS_WIN
    // On Windows std::rename fails when the target exists, so the old status has to go first.
    QFile::remove(target);
#endif
    if (std::rename(QFile::encodeName(next).constData(), QFile::encodeName(target).constData()) != 0) {
        QFile::remove(next);
        return false;
    }
    return true;
}

// The engine holds pointers to client and store, and the callbacks capture this, so an instance
// must stay where it was built.
struct HeadlessRun {
    explicit HeadlessRun(SecureStorage* storage, DesktopWorkerOptions options)
        : clock(options.clock ? options.clock : std::make_shared<Clock>()), client(storage),
          engine(&client, BackupDevice(storage), &store, BackupFiles()) {
        std::shared_ptr<Clock> c = clock;
        engine.setClock([c] { return c->nowMs(); });
        // With the default options this fires after 420000 ms, which is 7 minutes. The flag is set
        // first, so the batch's stop test sees it whatever the engine reports.
        limit = clock->watchdog(options.timeLimit, [this] {
            timedOut = true;
            engine.cancel();
            client.close();
        });
    }

    void end() {
        limit.reset();
        client.close();
    }

    QCoro::Task<int> backUpDuePlans() {
        auto loading = store.load();
        QList<BackupPlan> plans = co_await loading;
        BackupBatchOptions options;
        std::shared_ptr<Clock> c = clock;
        options.now = [c] { return c->nowMs(); };
        auto batch = runDueBackupBatch(
            [this] { return timedOut || engine.cancelled(); }, [this] { return client.credentials(); },
            std::move(plans),
            [this](BackupPlan plan) { return engine.run(std::move(plan), /*scheduled=*/true); },
            std::move(options));
        co_return co_await batch;
    }

    // Order matters: client and store are declared before the engine that points to them, so they
    // are built earlier and destroyed later.
    std::shared_ptr<Clock> clock;
    ApiClient client;
    LocalBackupStore store;
    BackupEngine engine;
    std::unique_ptr<Watchdog> limit;
    bool timedOut = false;
};

} // namespace

QString workerStatusPath() {
    return LocalBackupStore::directory() + QStringLiteral("/worker-status.json");
}

QByteArray WorkerStatus::toJson() const {
    OrderedJson json = OrderedJson::object();
    json["version"] = 1;
    json["startedAt"] = backupTimestamp(startedAtMicros).toStdString();
    json["finishedAt"] = backupTimestamp(finishedAtMicros).toStdString();
    json["phase"] = phase.toStdString();
    json["exitCode"] = exitCode;
    if (failureType) {
        json["failureType"] = failureType->toStdString();
        if (apiStatus)
            json["apiStatus"] = *apiStatus;
    }
    return QByteArray::fromStdString(json.dump());
}

QCoro::Task<void> runDesktopBackupWorker(bool check, NativeComponents& components, WorkerChannel& channel,
                                         DesktopWorkerOptions options) {
    if (check) {
        // The check talks to no service: no client, engine or time limit to set up.
        co_await runDesktopBackupCheck(components, channel);
        co_return;
    }
    HeadlessRun run(components.secureStorage(), options);

    WorkerStatus status;
    status.startedAtMicros = nowMicros();
    status.phase = worker_phase::sessionRestore;
    try {
        auto restoring = run.client.restore();
        if (!co_await restoring) {
            // exitCode keeps its initial 1 here, so a run without a session counts as failed but
            // carries no failureType.
            status.phase = worker_phase::signInRequired;
        } else {
            status.phase = worker_phase::sessionRefresh;
            auto refreshing = run.client.refresh();
            co_await refreshing;
            status.phase = worker_phase::backup;
            auto batch = run.backUpDuePlans();
            const int failed = co_await batch;
            // The batch result is a count: 0 gives completed and exit code 0, while 3 gives
            // backup_failed and exit code 1.
            status.phase = failed == 0 ? worker_phase::completed : worker_phase::backupFailed;
            status.exitCode = failed == 0 ? 0 : 1;
        }
    } catch (const ApiFailure& failure) {
        status.exitCode = 1;
        status.failureType = QStringLiteral("ApiFailure");
        status.apiStatus = failure.status();
    } catch (const std::exception& e) {
        status.exitCode = 1;
        status.failureType = typeNameOf(e);
    } catch (...) {
        status.exitCode = 1;
        status.failureType = QStringLiteral("unknown");
    }
    run.end();
    status.finishedAtMicros = nowMicros();
    try {
        writeStatusFile(status.toJson());
    } catch (...) {
        // Best effort: nothing reads the file, and the result still goes to the host.
    }
    reportWorkerResult(channel, status.exitCode);
}

QCoro::Task<void> initializeBackgroundBackups() {
    co_return;
}

} // namespace cr
