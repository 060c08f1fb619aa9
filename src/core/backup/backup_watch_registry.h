#pragma once

// The folder watches of live plans: one subscription per plan (keyed by what makes it the same
// folder of the same account), and a quiet period after the last change before the handler runs.

#include "core/api/cancellation.h"
#include "core/backup/backup_plan.h"
#include "core/clock.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <map>
#include <memory>

namespace cr {

class BackupWatchRegistry : public QObject {
    Q_OBJECT
public:
    // A live subscription to a folder's change signals; destroying it ends the subscription.
    using Subscription = std::unique_ptr<QObject>;
    // Subscribes to the change signals of everything below folder; signal runs once per change.
    using ChangeSource = std::function<Subscription(const QString& folder, std::function<void()> signal)>;

    static constexpr std::chrono::milliseconds defaultDebounce{4000};

    BackupWatchRegistry(ChangeSource source, std::function<void()> handler, std::shared_ptr<Clock> clock,
                        std::chrono::milliseconds debounce = defaultDebounce, QObject* parent = nullptr);
    ~BackupWatchRegistry() override;

    // Watches exactly the given plans: new keys are subscribed, keys no longer wanted are dropped
    // with their pending timer, and the others stay untouched.
    void reconcile(const QList<BackupPlan>& plans);
    void dispose();

    // The JSON text of [id, server, userId, workspace, spaceId, root].
    static QString watchKey(const BackupPlan& plan);

    QStringList keys() const;
    bool timerPending(const QString& key) const { return timers_.contains(key); }
    bool disposed() const { return disposed_; }

private:
    void changed(const QString& key);
    static QCoro::Task<void> debounceTimer(QPointer<BackupWatchRegistry> self, QString key,
                                           CancellationHandle token);

    ChangeSource source_;
    std::function<void()> handler_;
    std::shared_ptr<Clock> clock_;
    std::chrono::milliseconds debounce_;
    std::map<QString, Subscription> subscriptions_;
    QHash<QString, CancellationHandle> timers_;
    bool disposed_ = false;
};

} // namespace cr
