#pragma once

// The body of "Restore a backup": the snapshots as cards, one restore at a time through the page's
// callback, its progress and its outcome. It knows nothing of folders, plans or the service.

#include "core/api/presentation.h"
#include "core/backup/backup_engine.h"
#include "kit/sheet_state_life.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QVariantList>

#include <functional>
#include <optional>

namespace cr {

class RestoreSnapshotPickerState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the backups page")
    // [{title, subtitle}] per snapshot, in list order.
    Q_PROPERTY(QVariantList cards READ cards CONSTANT)
    Q_PROPERTY(bool running READ running NOTIFY changed)
    Q_PROPERTY(bool statusShown READ statusShown NOTIFY changed)
    // 0 to 1, or -1 while the bar is indeterminate.
    Q_PROPERTY(double fraction READ fraction NOTIFY changed)
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
    Q_PROPERTY(bool messageIsError READ messageIsError NOTIFY changed)
public:
    static inline const QString completedText = QStringLiteral("Restore completed and verified.");

    // Runs one restore; true when it ran to the end, false when it did not start.
    using Restore = std::function<QCoro::Task<bool>(OrderedJson snapshot,
                                                    std::function<void(BackupProgress)> progress)>;

    RestoreSnapshotPickerState(QList<OrderedJson> snapshots, Restore restore, QObject* parent = nullptr);

    // The title of a row and its subtitle (folder, then the time to the precision given).
    static QString titleOf(const OrderedJson& row);
    static QString subtitleOf(const OrderedJson& row,
                              DisplayDatePrecision precision = DisplayDatePrecision::Minute);

    QVariantList cards() const;
    bool running() const { return running_; }
    bool statusShown() const { return running_ || message_.has_value(); }
    double fraction() const;
    QString statusText() const;
    bool messageIsError() const { return messageIsError_; }
    const std::optional<BackupProgress>& progress() const { return progress_; }
    std::optional<QString> message() const { return message_; }

    Q_INVOKABLE void pick(int index) { restore(index); }
    // Completes when the restore has ended (at once when one runs already).
    QCoro::Task<void> restore(int index);

    Q_INVOKABLE void attach(QObject* item) { life_.attach(item); }
    void release() {
        released_ = true;
        life_.release();
    }

Q_SIGNALS:
    void changed();

private:
    QList<OrderedJson> snapshots_;
    Restore restore_;
    bool running_ = false;
    std::optional<BackupProgress> progress_;
    std::optional<QString> message_;
    bool messageIsError_ = false;
    bool released_ = false;
    SheetStateLife life_{this};
};

} // namespace cr
