/*
 * Creates the shared backup objects for the provider scope and runs due plans in the background.
 * The plan list and the device binding are handed out while still loading; a detached coroutine
 * settles them later, which wakes the waiting callers and emits changed. The scheduler turns clock
 * ticks, session changes and folder changes into triggers, and lets one pass run at a time. Each
 * plan settled in a pass invalidates the plan list, so the scheduler moves on to the new list
 * object and adjusts its folder watches. Since objects can vanish during any wait, coroutines hold
 * guarded or shared pointers and check them after resuming.
 */
#include "core/backup/backup_providers.h"

#include "core/api/api_client.h"
#include "core/backup/backup_batch.h"
#include "core/clock.h"
#include "core/session/session_controller.h"

#include <QTimer>

#include <stdexcept>

namespace cr {

namespace {

// The list is emptied before the first waiter fires, so a woken coroutine that registers again
// joins a new list and does not disturb this loop.
template <class Waiters> void wakeAll(Waiters& waiters) {
    for (auto& w : std::exchange(waiters, {}))
        w->fire();
}

// Nobody awaits this task, so a failure is caught and handed to settle() instead of being lost.
// The store is kept alive by the coroutine, but the query is only guarded: if it is dropped during
// the load, the result is discarded.
QCoro::Task<void> loadPlans(QPointer<BackupPlansQuery> query, std::shared_ptr<BackupStateStore> store) {
    std::optional<QList<BackupPlan>> plans;
    std::exception_ptr error;
    try {
        auto loading = store->load();
        plans = co_await loading;
    } catch (...) {
        error = std::current_exception();
    }
    if (query)
        query->settle(std::move(plans), error);
}

// Works like loadPlans. Device and client are held as shared pointers because inspect() is given
// only a reference to the client and must be able to finish after the provider values are
// replaced.
QCoro::Task<void> inspectDevice(QPointer<BackupDeviceBinding> binding, std::shared_ptr<BackupDevice> device,
                                std::shared_ptr<ApiClient> client) {
    std::optional<OrderedJson> data;
    std::exception_ptr error;
    try {
        auto inspecting = device->inspect(*client);
        data = co_await inspecting;
    } catch (...) {
        error = std::current_exception();
    }
    if (binding)
        binding->settle(std::move(data), error);
}

} // namespace

// Throws while loading and after a failed load, so callers test hasPlans() first.
const QList<BackupPlan>& BackupPlansQuery::plans() const {
    if (!plans_)
        throw std::logic_error("backup plans read before they were loaded");
    return *plans_;
}

// The state is complete before anyone hears of it, so both the waiters and the slots of changed
// see the final list or error.
void BackupPlansQuery::settle(std::optional<QList<BackupPlan>> plans, std::exception_ptr error) {
    loading_ = false;
    plans_ = std::move(plans);
    error_ = error;
    wakeAll(waiters_);
    Q_EMIT changed();
}

// Waits only while the load is running; later calls answer from the stored outcome. After the wait
// only self is used, as this object may have been destroyed meanwhile.
QCoro::Task<QList<BackupPlan>> BackupPlansQuery::result() {
    QPointer<BackupPlansQuery> self(this);
    if (loading_) {
        auto wake = std::make_shared<Wakeup>();
        waiters_.push_back(wake);
        co_await wake;
    }
    if (!self)
        throw std::runtime_error("the backup plan list was dropped");
    if (self->error_)
        std::rethrow_exception(self->error_);
    // loadPlans settles with either a list or an error, so with no error there is a list to copy.
    co_return *self->plans_;
}

void BackupDeviceBinding::settle(std::optional<OrderedJson> binding, std::exception_ptr error) {
    loading_ = false;
    binding_ = std::move(binding);
    error_ = error;
    wakeAll(waiters_);
    Q_EMIT changed();
}

// Follows the same steps as BackupPlansQuery::result(), but an empty value is a valid answer here
// and is returned, not treated as a failure.
QCoro::Task<std::optional<OrderedJson>> BackupDeviceBinding::result() {
    QPointer<BackupDeviceBinding> self(this);
    if (loading_) {
        auto wake = std::make_shared<Wakeup>();
        waiters_.push_back(wake);
        co_await wake;
    }
    if (!self)
        throw std::runtime_error("the device binding was dropped");
    if (self->error_)
        std::rethrow_exception(self->error_);
    co_return self->binding_;
}

// --- providers --------------------------------------------------------------------------------------

const Provider<BackupStateStore> backupStoreProvider{
    QStringLiteral("backupStore"),
    [](ProviderRef&) -> std::shared_ptr<BackupStateStore> { return std::make_shared<LocalBackupStore>(); }};

const Provider<BackupFiles> backupFilesProvider{QStringLiteral("backupFiles"),
                                                [](ProviderRef&) { return std::make_shared<BackupFiles>(); }};

const Provider<BackupDevice> backupDeviceProvider{QStringLiteral("backupDevice"), [](ProviderRef& ref) {
                                                      return std::make_shared<BackupDevice>(
                                                          ref.read(secureStorageProvider).storage.data());
                                                  }};

const Provider<BackupEngine> backupEngineProvider{
    QStringLiteral("backupEngine"), [](ProviderRef& ref) {
        auto client = ref.watchShared(apiClientProvider);
        auto device = ref.watchShared(backupDeviceProvider);
        auto files = ref.watchShared(backupFilesProvider);
        auto store = ref.watchShared(backupStoreProvider);
        auto clock = ref.scope().readShared(clockProvider);
        // The deleter keeps the engine's parts alive while anyone (a pass in progress) holds it.
        std::shared_ptr<BackupEngine> engine(new BackupEngine(client.get(), *device, store.get(), *files),
                                             [client, device, files, store](BackupEngine* e) { delete e; });
        // The engine's clock function shares ownership of the clock, so a pass that outlives this
        // provider value can still read the time.
        engine->setClock([clock] { return clock->nowMs(); });
        // A strong pointer in the dispose callback would keep the engine alive through its own
        // provider. With the weak one, only an engine that still exists, such as one in a running
        // pass, is cancelled.
        std::weak_ptr<BackupEngine> weak = engine;
        ref.onDispose([weak] {
            if (auto e = weak.lock())
                e->cancel();
        });
        return engine;
    }};

const Provider<BackupPlansQuery> backupPlansProvider{QStringLiteral("backupPlans"), [](ProviderRef& ref) {
                                                         auto store = ref.watchShared(backupStoreProvider);
                                                         auto query = makeShared<BackupPlansQuery>();
                                                         // The query is returned without waiting for the
                                                         // load; readers use result() or the changed signal.
                                                         loadPlans(QPointer<BackupPlansQuery>(query.get()),
                                                                   store);
                                                         return query;
                                                     }};

const Provider<BackupDeviceBinding> backupDeviceBindingProvider{
    QStringLiteral("backupDeviceBinding"), [](ProviderRef& ref) {
        ProviderScope* scope = &ref.scope();
        auto& session = ref.read(sessionProvider);
        auto device = ref.scope().readShared(backupDeviceProvider);
        auto client = ref.scope().readShared(apiClientProvider);
        auto binding = makeShared<BackupDeviceBinding>();
        // Computed again after every change of the session state; deferred, so that the value is
        // not replaced in the middle of the session's own signal.
        QObject::connect(&session, &SessionController::changed, binding.get(), [scope] {
            // The timer belongs to the scope, not to the binding, so the invalidation still
            // happens if the binding goes first, and is dropped if the scope goes.
            QTimer::singleShot(0, scope, [scope] { scope->invalidate(backupDeviceBindingProvider); });
        });
        inspectDevice(QPointer<BackupDeviceBinding>(binding.get()), device, client);
        return binding;
    }};

const Provider<BackupScheduler> backupSchedulerProvider{QStringLiteral("backupScheduler"),
                                                        [](ProviderRef& ref) {
                                                            auto scheduler =
                                                                makeShared<BackupScheduler>(ref.scope());
                                                            // The callback may run after the scheduler is gone,
                                                            // hence the guard. If it runs earlier, the
                                                            // destructor's second dispose() does nothing.
                                                            QPointer<BackupScheduler> guard(scheduler.get());
                                                            ref.onDispose([guard] {
                                                                if (guard)
                                                                    guard->dispose();
                                                            });
                                                            scheduler->start();
                                                            return scheduler;
                                                        },
                                                        /*autoDispose=*/true};

// --- scheduler --------------------------------------------------------------------------------------

BackupScheduler::BackupScheduler(ProviderScope& scope, QObject* parent)
    : QObject(parent), scope_(scope), clock_(scope.readShared(clockProvider)) {}

BackupScheduler::~BackupScheduler() {
    dispose();
}

// The order matters: the registry must exist before the plan list is followed, because watch()
// uses it without a null check.
void BackupScheduler::start() {
    BackupWatchRegistry::ChangeSource source = [](const QString& folder, std::function<void()> signal) {
        std::unique_ptr<FolderWatch> watch = BackupFiles::changes(folder);
        // The watch is also the context of its own connection, so the signal stops when the watch
        // is destroyed. release() then hands the watch to the subscription.
        QObject::connect(watch.get(), &FolderWatch::changed, watch.get(), std::move(signal));
        return BackupWatchRegistry::Subscription(watch.release());
    };
    QPointer<BackupScheduler> self(this);
    registry_ = std::make_unique<BackupWatchRegistry>(
        std::move(source),
        [self] {
            if (self)
                self->trigger();
        },
        clock_);

    plansWatch_ = scope_.watch(backupPlansProvider, [self] {
        if (self)
            self->followPlans();
    });
    // Picks up the present list object; the callback above serves for its later replacements.
    followPlans();

    connect(&scope_.read(sessionProvider), &SessionController::changed, this, [this] {
        if (disposed_)
            return;
        // The list reloads (the watches follow the new account) and due plans run at once.
        scope_.invalidate(backupPlansProvider);
        trigger();
    });

    // Brings the first pass forward to the moment the list is loaded; the ticks alone would start
    // it only after a full interval.
    firstLoad(self);
    stopTicks_ = newCancellation();
    tick(self, clock_, stopTicks_);
}

// Can be called repeatedly and before start(), hence the null checks. The flag is set first so
// that callbacks arriving during the teardown return early. The registry is disposed but not
// deleted, so registry() stays usable.
void BackupScheduler::dispose() {
    if (disposed_)
        return;
    disposed_ = true;
    if (stopTicks_)
        stopTicks_->cancel();
    if (registry_)
        registry_->dispose();
    plansWatch_.reset();
}

void BackupScheduler::followPlans() {
    if (disposed_ || !scope_.watcherCount(backupPlansProvider.key()))
        return;
    BackupPlansQuery* query = &scope_.read(backupPlansProvider);
    // The same object may be reported again; connecting twice would apply each change twice.
    // Because plans_ is a guarded pointer, a new query at the address of a deleted one is not
    // mistaken for it.
    if (query == plans_)
        return;
    // A replaced query that is still loading must not apply its outdated list later.
    if (plans_)
        disconnect(plans_, nullptr, this, nullptr);
    plans_ = query;
    auto apply = [this, query] {
        if (query->hasPlans())
            watch(query->plans());
    };
    connect(query, &BackupPlansQuery::changed, this, apply);
    // Covers a query that settled before the connection was made. One that is loading or has
    // failed leaves the present watches as they are.
    apply();
}

void BackupScheduler::watch(const QList<BackupPlan>& plans) {
    if (disposed_)
        return;
    // Live plans of the signed-in user on this service origin, of every workspace.
    const ApiClient& client = scope_.read(apiClientProvider);
    const auto credentials = client.credentials();
    QList<BackupPlan> live;
    if (credentials)
        for (const BackupPlan& plan : plans)
            if (plan.enabled && plan.effectiveSchedule().mode == QLatin1String("live") &&
                plan.server == client.server() && plan.userId == credentials->userId)
                live.append(plan);
    // Passes the whole wanted set, which is empty when nobody is signed in. Plans without a stored
    // schedule are not in it, as their effective mode is "interval".
    registry_->reconcile(live);
}

// Static, with a guarded pointer, so that nothing relies on this after the wait. self is valid up
// to the first suspension because start() passes the living object.
QCoro::Task<void> BackupScheduler::firstLoad(QPointer<BackupScheduler> self) {
    QList<BackupPlan> plans;
    try {
        auto loading = self->scope_.read(backupPlansProvider).result();
        plans = co_await loading;
    } catch (...) {
        // The watches start when the list provider next holds a list.
        co_return;
    }
    if (!self || self->disposed_)
        co_return;
    self->watch(plans);
    self->trigger();
}

// Sleeps before it triggers, so the first tick comes one interval after start(). The clock and the
// stop handle are held by the coroutine itself, and both the handle and self are tested again
// after each sleep, since dispose() may have run meanwhile.
QCoro::Task<void> BackupScheduler::tick(QPointer<BackupScheduler> self, std::shared_ptr<Clock> clock,
                                        CancellationHandle stop) {
    while (!stop->isCancelled()) {
        auto interval = clock->sleep(checkInterval, stop);
        co_await interval;
        if (stop->isCancelled() || !self)
            co_return;
        self->trigger();
    }
}

void BackupScheduler::trigger() {
    // Started, not awaited: the pass guards itself.
    runPlans();
}

QCoro::Task<void> BackupScheduler::runPlans() {
    if (running_ || disposed_)
        co_return;
    // Set before the first wait, so a trigger that arrives while the pass is suspended finds it
    // and returns.
    running_ = true;
    ++passes_;
    QPointer<BackupScheduler> self(this);
    try {
        auto client = scope_.readShared(apiClientProvider);
        // When signed out, the pass ends without loading anything, yet it still counts and emits
        // passFinished.
        if (client->credentials()) {
            auto store = scope_.readShared(backupStoreProvider);
            auto engine = scope_.readShared(backupEngineProvider);
            // Copied to locals because the members cannot be reached once the scheduler is
            // destroyed during a wait.
            auto clock = clock_;
            ProviderScope* scope = &scope_;
            // Reads the store directly, not the list held by the provider, so the pass works on
            // what is stored now.
            auto loading = store->load();
            QList<BackupPlan> plans = co_await loading;
            if (self && !self->disposed_) {
                BackupBatchOptions options;
                options.onPlanSettled = [self, scope] {
                    // The backups page shows each plan's new status as soon as its run ends.
                    if (self && !self->disposed_)
                        scope->invalidate(backupPlansProvider);
                };
                options.now = [clock] { return clock->nowMs(); };
                // The stop test and the credentials are functions, so the batch can ask for the
                // current state while it runs instead of relying on values from its start. The
                // captured engine stays alive for the whole batch even if its provider value is
                // replaced.
                auto batch = runDueBackupBatch(
                    [self] { return !self || self->disposed_; }, [client] { return client->credentials(); },
                    std::move(plans),
                    [engine](BackupPlan plan) { return engine->run(std::move(plan), /*scheduled=*/true); },
                    std::move(options));
                co_await batch;
            }
        }
    } catch (...) {
        // The next trigger tries again.
    }
    // Reached after success, failure and a signed-out pass alike. If running_ stayed set, every
    // later trigger would be dropped.
    if (self) {
        self->running_ = false;
        Q_EMIT self->passFinished();
    }
}

} // namespace cr
