#pragma once

// A backup plan ties one local folder to one storage space of one account. Plans are values: every
// change makes a new plan, through the same JSON form that the plan file holds.

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>

namespace cr {

using OrderedJson = nlohmann::ordered_json;

// When a plan runs again after a successful run.
struct BackupSchedule {
    QString mode; // "live" or "interval"
    int every = 0;
    QString unit; // "minutes", "hours", "days", "weeks" or "months"

    static BackupSchedule interval(int every, const QString& unit) {
        return {QStringLiteral("interval"), every, unit};
    }

    // Throws BackupTypeError for a key of the wrong type and BackupFormatError for a schedule that
    // is not valid.
    static BackupSchedule fromJson(const OrderedJson& json);
    OrderedJson toJson() const;

    bool valid() const;
    QString label() const;
    // The earliest instant (milliseconds since the epoch, UTC) at which a plan last run at lastRun is
    // due again. Throws BackupFormatError when the schedule is not valid.
    std::int64_t next(std::int64_t lastRun) const;

    bool operator==(const BackupSchedule&) const = default;
};

// The fields a plan update may change. Anything left unset keeps its value, except error: an update
// without an error clears the stored one.
struct BackupPlanChanges {
    std::optional<bool> enabled = std::nullopt;
    std::optional<QString> sourceFingerprint = std::nullopt;
    std::optional<std::int64_t> lastRun = std::nullopt;
    std::optional<std::int64_t> lastAttempt = std::nullopt;
    std::optional<QString> status = std::nullopt;
    std::optional<QString> error = std::nullopt;
    std::optional<std::int64_t> uploaded = std::nullopt;
    std::optional<QString> pendingSnapshotObjectId = std::nullopt;
    std::optional<QString> pendingSnapshotVersionId = std::nullopt;
    bool clearPendingSnapshot = false;
};

struct BackupPlan {
    QString id;
    QString name;
    QString root;
    QString server;
    QString userId;
    QString workspace;
    QString spaceId;
    bool enabled = true;
    std::int64_t intervalMinutes = 60;
    std::optional<BackupSchedule> schedule;
    std::optional<QString> sourceFingerprint;
    std::int64_t keepSnapshots = 0;
    QStringList excludes;
    std::int64_t lastRun = 0;
    std::int64_t lastAttempt = 0;
    QString status;
    std::optional<QString> error;
    std::int64_t uploaded = 0;
    std::optional<QString> pendingSnapshotObjectId;
    std::optional<QString> pendingSnapshotVersionId;

    // Throws BackupTypeError for a value of the wrong type and BackupFormatError for a schedule that
    // is not valid.
    static BackupPlan fromJson(const OrderedJson& json);
    // The twenty keys, always all of them, in their fixed order.
    OrderedJson toJson() const;

    BackupSchedule effectiveSchedule() const;
    BackupPlan update(const BackupPlanChanges& changes) const;

    bool operator==(const BackupPlan&) const = default;
};

namespace backup_status {
inline const QString ready = QStringLiteral("Ready");
inline const QString scanning = QStringLiteral("Scanning");
inline const QString uploading = QStringLiteral("Uploading");
inline const QString confirming = QStringLiteral("Confirming backup");
inline const QString backedUp = QStringLiteral("Backed up");
inline const QString watching = QStringLiteral("Watching for changes");
inline const QString paused = QStringLiteral("Paused");
inline const QString needsAttention = QStringLiteral("Needs attention");
} // namespace backup_status

} // namespace cr
