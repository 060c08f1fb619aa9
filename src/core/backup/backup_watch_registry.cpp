/*
 * Turns bursts of folder change signals into single handler calls. reconcile() brings the
 * subscriptions in line with a plan list; a signal reaches changed(), which cancels the key's
 * running timer and starts debounceTimer() anew, so the handler runs once the folder has been
 * quiet for the whole debounce time. Timers are kept per key, so two changed folders lead to two
 * calls. After dispose(), reconcile() and changed() return at once.
 */
#include "core/backup/backup_watch_registry.h"

#include <QPointer>

namespace cr {

BackupWatchRegistry::BackupWatchRegistry(ChangeSource source, std::function<void()> handler,
                                         std::shared_ptr<Clock> clock, std::chrono::milliseconds debounce,
                                         QObject* parent)
    : QObject(parent), source_(std::move(source)), handler_(std::move(handler)), clock_(std::move(clock)),
      debounce_(debounce) {}

BackupWatchRegistry::~BackupWatchRegistry() {
    dispose();
}

QString BackupWatchRegistry::watchKey(const BackupPlan& plan) {
    // A JSON array keeps the field borders: the parts "a", "bc" and "ab", "c" give different keys,
    // which plain joining would not.
    OrderedJson key = OrderedJson::array();
    for (const QString* part :
         {&plan.id, &plan.server, &plan.userId, &plan.workspace, &plan.spaceId, &plan.root})
        key.push_back(part->toStdString());
    return QString::fromStdString(key.dump());
}

QStringList BackupWatchRegistry::keys() const {
    QStringList out;
    for (const auto& [key, subscription] : subscriptions_)
        out.append(key);
    return out;
}

void BackupWatchRegistry::reconcile(const QList<BackupPlan>& plans) {
    if (disposed_)
        return;
    // A later plan with the same key takes the place of an earlier one.
    QHash<QString, QString> wanted; // key -> folder
    for (const BackupPlan& plan : plans)
        wanted.insert(watchKey(plan), plan.root);

    for (auto it = subscriptions_.begin(); it != subscriptions_.end();) {
        if (wanted.contains(it->first)) {
            ++it;
            continue;
        }
        if (auto timer = timers_.take(it->first))
            timer->cancel();
        it = subscriptions_.erase(it);
    }
    for (auto it = wanted.cbegin(); it != wanted.cend(); ++it) {
        if (subscriptions_.count(it.key()))
            continue;
        // The source may keep the callback longer than this object lives; the guarded pointer then
        // makes a late signal do nothing.
        QPointer<BackupWatchRegistry> self(this);
        const QString key = it.key();
        auto subscription = source_(it.value(), [self, key] {
            if (self)
                self->changed(key);
        });
        // A folder that cannot be watched still holds its entry, so it is not subscribed again.
        subscriptions_.emplace(key, std::move(subscription));
    }
}

void BackupWatchRegistry::changed(const QString& key) {
    if (disposed_ || !subscriptions_.count(key))
        return;
    if (auto previous = timers_.take(key))
        previous->cancel();
    auto token = newCancellation();
    timers_.insert(key, token);
    debounceTimer(QPointer<BackupWatchRegistry>(this), key, token);
}

QCoro::Task<void> BackupWatchRegistry::debounceTimer(QPointer<BackupWatchRegistry> self, QString key,
                                                     CancellationHandle token) {
    // The registry may be destroyed during the sleep, so the coroutine holds its own reference to
    // the clock and checks self before using it again.
    std::shared_ptr<Clock> clock = self->clock_;
    auto quiet = clock->sleep(self->debounce_, token);
    co_await quiet;
    if (!self || token->isCancelled())
        co_return;
    // A newer change may have stored its own token under this key; that entry must stay.
    if (self->timers_.value(key) == token)
        self->timers_.remove(key);
    if (!self->disposed_ && self->subscriptions_.count(key) && self->handler_)
        self->handler_();
}

void BackupWatchRegistry::dispose() {
    disposed_ = true;
    for (const auto& timer : std::as_const(timers_))
        timer->cancel();
    timers_.clear();
    subscriptions_.clear();
}

} // namespace cr
