#pragma once

#include "core/backup/backup_plan.h"
#include "core/session/session_credentials.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace cr {

// How long a failed or unfinished run holds a plan back before it is tried again.
inline constexpr std::int64_t backupRetryBackoffMs = 900000;

// Whether the plan should run at nowMs (milliseconds since the epoch, UTC) for the signed-in account
// that the credentials describe.
bool backupDue(const BackupPlan& plan, const SessionCredentials& credentials, std::int64_t nowMs);

} // namespace cr

// ---------------------------------------------------------------------------------------------------
// The backup engine: one plan's folder into content-addressed objects of its storage space, a
// registered snapshot manifest per run, retention, and verified restores.

#include "core/backup/backup_device_io.h"
#include "core/backup/backup_files_io.h"
#include "core/backup/backup_store_io.h"

#include <QCoroAsyncGenerator>
#include <QCoroTask>
#include <QList>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

namespace cr {

class ApiClient;

// Files restored so far out of the files of the snapshot.
struct BackupProgress {
    std::int64_t done = 0;
    std::int64_t total = 0;
    bool operator==(const BackupProgress&) const = default;
};

namespace backup_text {
inline const QString anotherRun =
    QStringLiteral("Another folder is being backed up. Wait for it to finish or pause it first.");
inline const QString planChanged = QStringLiteral("This backup plan has changed. Refresh and retry.");
inline const QString scopeLost = QStringLiteral("Backup paused because its account or server changed.");
inline const QString noAllowance =
    QStringLiteral("This File Manager needs an active storage allowance. Renew "
                   "or add storage in the web panel, then retry this backup.");
inline const QString tooManyFiles =
    QStringLiteral("This backup exceeds 100,000 files. Split it into smaller folders.");
inline const QString fileChanged =
    QStringLiteral("A file changed during backup. It will be retried in the next snapshot.");
inline const QString manifestTooLarge =
    QStringLiteral("Snapshot manifest exceeds 20 MB. Split this folder into smaller plans.");
inline const QString commitVerification = QStringLiteral("Snapshot commit verification failed.");
inline const QString noVersion = QStringLiteral("The server did not confirm a backup version.");
inline const QString integrity = QStringLiteral("Snapshot integrity verification failed.");
inline const QString otherPlan = QStringLiteral("This snapshot belongs to a different backup plan.");
inline const QString invalidFileList = QStringLiteral("Invalid snapshot file list.");
inline const QString invalidFileRecord = QStringLiteral("Invalid snapshot file record.");
inline const QString duplicatePath = QStringLiteral("Duplicate restore path.");
inline const QString invalidEmptyChecksum = QStringLiteral("Invalid empty file checksum.");
inline const QString sizeVerification = QStringLiteral("Restore size verification failed.");
inline const QString checksumVerification = QStringLiteral("Restore checksum verification failed.");
inline const QString invalidInventory = QStringLiteral("Invalid storage inventory. No backups were removed.");
inline const QString retentionDates =
    QStringLiteral("Retention requires valid snapshot creation dates. No files were removed.");
inline const QString retentionLatestMissing =
    QStringLiteral("Retention stopped: the latest snapshot is missing from the inventory.");
inline const QString retentionIntegrity =
    QStringLiteral("Retention stopped: snapshot integrity verification failed.");
inline const QString retentionOwnership = QStringLiteral("Retention stopped: invalid snapshot ownership.");
inline const QString retentionRecord = QStringLiteral("Retention stopped: invalid snapshot file record.");
inline const QString retentionUnavailable =
    QStringLiteral("Retention stopped: a retained snapshot references unavailable content.");
} // namespace backup_text

// Lower-case hexadecimal SHA-256 of bytes (OpenSSL EVP).
QString sha256Hex(const QByteArray& bytes);
// The fingerprint of a scanned folder: independent of the scan order.
struct FingerprintItem {
    QString relativePath;
    std::int64_t size = 0;
    std::int64_t modified = 0;
    QString sha256;
};
QString sourceFingerprint(const QList<FingerprintItem>& items);
// "linux" or "windows": the manifest's sourcePlatform and the device's platform.
QString backupSourcePlatform();
// ISO-8601 UTC text with milliseconds (microseconds when they are not zero) and "Z".
QString backupTimestamp(std::int64_t epochMicros);

class BackupEngine {
public:
    // The engine does not own its parts; they outlive it (the client may go away first: every run
    // then fails its scope test).
    BackupEngine(ApiClient* apiClient, std::optional<BackupDevice> device, BackupStateStore* store,
                 BackupFiles files = BackupFiles());

    QCoro::Task<void> run(BackupPlan plan, bool scheduled = false);
    // Every scope test of the current run (or the run waiting for the exclusive section) fails from
    // now on, until that run has ended; outside a run, every test fails until the next run starts
    // (the engine is shutting down).
    void cancel() {
        cancelled_ = true;
        closeGates();
    }
    // Cancels the current run only when it is a run of planId (pausing one plan must not stop
    // another); true when it did. Without a run nothing is marked, so snapshots and restores that
    // follow are not refused.
    bool cancelRun(const QString& planId);
    bool running() const { return running_; }
    // The id of the plan whose run is under way, or empty.
    QString runningPlanId() const { return running_ ? runningPlanId_ : QString(); }
    bool cancelled() const { return cancelled_; }

    QCoro::Task<void> update(BackupPlan plan);
    void assertScope(const BackupPlan& plan) const;
    QCoro::AsyncGenerator<QByteArray> scopedRead(BackupPlan plan, QString path);
    QCoro::Task<void> registerSnapshot(BackupPlan plan);

    // Snapshots, retention and restore.
    QCoro::Task<QList<OrderedJson>> snapshots(BackupPlan plan);
    QCoro::Task<void> restore(BackupPlan plan, OrderedJson snapshot, QString destination,
                              std::function<void(BackupProgress)> progress = {});
    QCoro::Task<void> pruneSnapshots(BackupPlan plan, QString latestId);
    static QList<OrderedJson> recordsForRetention(const OrderedJson& data);

    // Milliseconds since the epoch; replaceable so that tests control "now".
    void setClock(std::function<std::int64_t()> clock) { clock_ = std::move(clock); }
    // Saves that only move the progress counter are made at most this often (milliseconds; 0 saves
    // after every file). Status changes are always saved at once.
    void setProgressSaveInterval(std::int64_t ms) { progressSaveIntervalMs_ = ms; }
    // Files hashed at the same time in the hashing pass.
    void setHashParallelism(int files) { hashParallelism_ = files < 1 ? 1 : files; }

    static QString planPrefix(const BackupPlan& plan);

private:
    struct RunState;
    QCoro::Task<void> lockedRun(BackupPlan given, bool scheduled);
    QCoro::Task<void> guardedRun(std::shared_ptr<RunState> state);
    QCoro::Task<OrderedJson> enroll(const BackupPlan& plan);
    QCoro::Task<void> checkAllowance(const BackupPlan& plan);
    QCoro::Task<void> hashAll(const BackupPlan& plan, std::shared_ptr<RunState> state);
    // Where an upload goes and whose it is; a run's uploads of files share one gate (a file's upload
    // without one opens its own).
    struct UploadScope {
        QString server, userId, spaceId;
        std::shared_ptr<std::atomic<bool>> gate;
    };
    static UploadScope uploadScope(const BackupPlan& plan);
    QCoro::Task<OrderedJson> uploadObject(UploadScope scope, QString objectPath, QByteArray contentType,
                                          std::int64_t size, std::optional<QString> filePath,
                                          QByteArray bytes);
    QCoro::Task<void> save(std::shared_ptr<RunState> state, bool force);
    QCoro::AsyncGenerator<QByteArray> verifiedContent(BackupPlan plan, QString path, std::int64_t size,
                                                      QString sha256);
    bool inScope(const QString& server, const QString& userId) const;
    // Scope tests that run off this thread (a transfer reading its file) read a flag that this
    // thread clears when the scope may have changed.
    using ScopeGate = std::shared_ptr<std::atomic<bool>>;
    ScopeGate openGate(const QString& server, const QString& userId);
    // A gate that also closes when the session leaves the scope or the client goes (for as long as
    // watch lives).
    ScopeGate watchedGate(const QString& server, const QString& userId, QObject* watch);
    void closeGates();
    std::int64_t now() const;

    QPointer<ApiClient> api_;
    std::optional<BackupDevice> device_;
    BackupStateStore* store_;
    BackupFiles files_;
    bool cancelled_ = false;
    bool running_ = false;
    QString runningPlanId_;
    std::function<std::int64_t()> clock_;
    std::int64_t progressSaveIntervalMs_ = 250;
    int hashParallelism_ = 4;
    std::vector<std::weak_ptr<std::atomic<bool>>> gates_;
};

} // namespace cr
