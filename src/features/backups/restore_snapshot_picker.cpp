#include "features/backups/restore_snapshot_picker.h"

#include "core/api/api_failure.h"
#include "core/api/presentation.h"

namespace cr {

namespace {
QString pickerTextOf(const OrderedJson& value) {
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    if (value.is_null())
        return QString();
    return QString::fromStdString(value.dump());
}
const OrderedJson* backupOf(const OrderedJson& row) {
    if (!row.is_object() || !row.contains("backup") || !row["backup"].is_object())
        return nullptr;
    return &row["backup"];
}
} // namespace

RestoreSnapshotPickerState::RestoreSnapshotPickerState(QList<OrderedJson> snapshots, Restore restore,
                                                       QObject* parent)
    : QObject(parent), snapshots_(std::move(snapshots)), restore_(std::move(restore)) {}

QString RestoreSnapshotPickerState::titleOf(const OrderedJson& row) {
    const OrderedJson* backup = backupOf(row);
    return backup && backup->contains("deviceName") ? pickerTextOf((*backup)["deviceName"]) : QString();
}

QString RestoreSnapshotPickerState::subtitleOf(const OrderedJson& row) {
    const OrderedJson* backup = backupOf(row);
    QString root;
    if (backup && backup->contains("sourceRoot") && !(*backup)["sourceRoot"].is_null())
        root = pickerTextOf((*backup)["sourceRoot"]);
    if (root.isEmpty())
        root = QStringLiteral("Original folder");
    DisplayDateValue created;
    if (row.is_object() && row.contains("createdAt") && row["createdAt"].is_string())
        created = QString::fromStdString(row["createdAt"].get<std::string>());
    return root + QLatin1Char('\n') + displayDate(created);
}

QVariantList RestoreSnapshotPickerState::cards() const {
    QVariantList out;
    for (const OrderedJson& row : snapshots_)
        out.append(QVariantMap{{QStringLiteral("title"), titleOf(row)},
                               {QStringLiteral("subtitle"), subtitleOf(row)}});
    return out;
}

double RestoreSnapshotPickerState::fraction() const {
    if (!progress_ || progress_->total == 0)
        return -1;
    return std::min(1.0, double(progress_->done) / double(progress_->total));
}

QString RestoreSnapshotPickerState::statusText() const {
    if (running_) {
        if (!progress_)
            return QStringLiteral("Preparing restore\u2026");
        return QStringLiteral("%1 of %2 files restored").arg(progress_->done).arg(progress_->total);
    }
    return message_.value_or(QString());
}

QCoro::Task<void> RestoreSnapshotPickerState::restore(int index) {
    if (running_ || index < 0 || index >= snapshots_.size() || !restore_)
        co_return;
    running_ = true;
    progress_.reset();
    message_.reset();
    messageIsError_ = false;
    Q_EMIT changed();
    QPointer<RestoreSnapshotPickerState> self(this);
    std::function<void(BackupProgress)> receive = [self](BackupProgress p) {
        if (self && !self->released_) {
            self->progress_ = p;
            Q_EMIT self->changed();
        }
    };
    bool ran = false;
    std::optional<QString> failure;
    try {
        auto restoring = restore_(snapshots_[index], receive);
        ran = co_await restoring;
    } catch (...) {
        failure = safeFailureText(std::current_exception());
    }
    if (!self || released_)
        co_return;
    if (failure) {
        message_ = *failure;
        messageIsError_ = true;
    } else if (ran) {
        message_ = completedText;
    }
    running_ = false;
    Q_EMIT changed();
}

} // namespace cr
