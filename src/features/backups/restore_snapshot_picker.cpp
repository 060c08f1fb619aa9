/*
 * Turns backup snapshots into the cards of a restore list and runs one restore at a time for the
 * picked card. Titles and subtitles are read with checks on the JSON, so a row without the
 * expected members still gets a card. The restore itself is the callback given at construction;
 * restore() keeps running_, progress_ and message_ up to date around it, and fraction() and
 * statusText() are worked out from those. Progress and outcome are dropped once the picker is gone
 * or released.
 */
#include "features/backups/restore_snapshot_picker.h"

#include "core/api/api_failure.h"
#include "core/api/presentation.h"

#include <QHash>

namespace cr {

namespace {
// A value that is neither text nor null is shown as its JSON text, so the number 7 reads "7".
QString pickerTextOf(const OrderedJson& value) {
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    if (value.is_null())
        return QString();
    return QString::fromStdString(value.dump());
}
// The result points into row and is good only while that row lives; null stands for a row with no
// backup object.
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

QString RestoreSnapshotPickerState::subtitleOf(const OrderedJson& row, DisplayDatePrecision precision) {
    const OrderedJson* backup = backupOf(row);
    QString root;
    if (backup && backup->contains("sourceRoot") && !(*backup)["sourceRoot"].is_null())
        root = pickerTextOf((*backup)["sourceRoot"]);
    if (root.isEmpty())
        root = QStringLiteral("Original folder");
    DisplayDateValue created;
    if (row.is_object() && row.contains("createdAt") && row["createdAt"].is_string())
        created = QString::fromStdString(row["createdAt"].get<std::string>());
    return root + QLatin1Char('\n') + displayDate(created, precision);
}

QVariantList RestoreSnapshotPickerState::cards() const {
    // Snapshots of one folder share their title and folder, and runs close together share their
    // minute: cards that would read alike give their time to the second, then to the millisecond,
    // so that each names its snapshot.
    const qsizetype count = snapshots_.size();
    QStringList titles, subtitles;
    for (const OrderedJson& row : snapshots_) {
        titles.append(titleOf(row));
        subtitles.append(subtitleOf(row));
    }
    for (const DisplayDatePrecision finer :
         {DisplayDatePrecision::Second, DisplayDatePrecision::Millisecond}) {
        // Counts are made afresh for each precision. Two cards alike but for 10:15:02 and 10:15:40
        // both read 10:15, so the first pass gives both their seconds; the second pass then counts
        // one of each and leaves them alone.
        QHash<QString, int> shown;
        for (qsizetype i = 0; i < count; ++i)
            ++shown[titles[i] + QLatin1Char('\n') + subtitles[i]];
        for (qsizetype i = 0; i < count; ++i)
            if (shown.value(titles[i] + QLatin1Char('\n') + subtitles[i]) > 1)
                subtitles[i] = subtitleOf(snapshots_[i], finer);
    }
    QVariantList out;
    for (qsizetype i = 0; i < count; ++i)
        out.append(
            QVariantMap{{QStringLiteral("title"), titles[i]}, {QStringLiteral("subtitle"), subtitles[i]}});
    return out;
}

double RestoreSnapshotPickerState::fraction() const {
    // -1 covers both no report yet and a total of 0, which cannot be divided by. 3 of 4 files
    // gives 0.75, and a count past the total is held at 1.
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
    // After a release running_ stays true, so a released picker starts no further restore.
    if (!self || released_)
        co_return;
    // When ran is false without a failure, message_ stays empty and the status line disappears.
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
