#pragma once

// The shared state of the backup area inside the root scope, and the in-app scheduler that runs due
// plans while the interface is open (every minute, on session changes, and after a watched live
// plan's folder has been quiet for a while).

#include "core/backup/backup_engine.h"
#include "core/backup/backup_watch_registry.h"
#include "core/providers.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

namespace cr {

class ApiClient;
class Clock;

// The stored plans of every account, loaded once per value; invalidate the provider to reload.
class BackupPlansQuery : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    bool loading() const { return loading_; }
    bool hasPlans() const { return plans_.has_value(); }
    const QList<BackupPlan>& plans() const;
    std::exception_ptr error() const { return error_; }
    // Completes with the list, or rethrows the load's failure.
    QCoro::Task<QList<BackupPlan>> result();

    void settle(std::optional<QList<BackupPlan>> plans, std::exception_ptr error);

Q_SIGNALS:
    void changed();

private:
    bool loading_ = true;
    std::optional<QList<BackupPlan>> plans_;
    std::exception_ptr error_;
    std::vector<std::shared_ptr<Wakeup>> waiters_;
};

// What the service knows of this device's workspace binding (the reply of an inspection), or none.
class BackupDeviceBinding : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    bool loading() const { return loading_; }
    const std::optional<OrderedJson>& binding() const { return binding_; }
    std::exception_ptr error() const { return error_; }
    QCoro::Task<std::optional<OrderedJson>> result();

    void settle(std::optional<OrderedJson> binding, std::exception_ptr error);

Q_SIGNALS:
    void changed();

private:
    bool loading_ = true;
    std::optional<OrderedJson> binding_;
    std::exception_ptr error_;
    std::vector<std::shared_ptr<Wakeup>> waiters_;
};

// The in-app scheduler; it exists while backupSchedulerProvider is watched.
class BackupScheduler : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds checkInterval{60000};

    explicit BackupScheduler(ProviderScope& scope, QObject* parent = nullptr);
    ~BackupScheduler() override;

    void start();
    void dispose();

    // One pass over the due plans; a trigger while a pass runs is dropped, not queued.
    QCoro::Task<void> runPlans();

    bool running() const { return running_; }
    bool disposed() const { return disposed_; }
    // Passes started so far (triggers that were dropped do not count).
    int passes() const { return passes_; }
    BackupWatchRegistry* registry() const { return registry_.get(); }

Q_SIGNALS:
    // A pass has ended (tests wait for it).
    void passFinished();

private:
    void trigger();
    void followPlans();
    void watch(const QList<BackupPlan>& plans);
    static QCoro::Task<void> firstLoad(QPointer<BackupScheduler> self);
    static QCoro::Task<void> tick(QPointer<BackupScheduler> self, std::shared_ptr<Clock> clock,
                                  CancellationHandle stop);

    ProviderScope& scope_;
    std::shared_ptr<Clock> clock_;
    std::unique_ptr<BackupWatchRegistry> registry_;
    ProviderSubscription plansWatch_;
    QPointer<BackupPlansQuery> plans_;
    CancellationHandle stopTicks_;
    bool running_ = false;
    bool disposed_ = false;
    int passes_ = 0;
};

extern const Provider<BackupStateStore> backupStoreProvider;
extern const Provider<BackupFiles> backupFilesProvider;
extern const Provider<BackupDevice> backupDeviceProvider;
extern const Provider<BackupEngine> backupEngineProvider;
extern const Provider<BackupPlansQuery> backupPlansProvider;
extern const Provider<BackupDeviceBinding> backupDeviceBindingProvider;
extern const Provider<BackupScheduler> backupSchedulerProvider;

} // namespace cr
