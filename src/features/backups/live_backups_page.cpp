/*
 * Backs the backups page: it shows the device's binding and the plans of the current account and
 * workspace, and runs the user's actions on them. follow() watches the session, binding and plan
 * providers and passes their changes on as changed(). Buttons and links build an Action that
 * perform() runs one at a time, turning exceptions into error text and invalidating the providers
 * afterwards. configure() and restore() gather what a sheet needs and await it in openSheet().
 * Since the page can be destroyed during any wait, coroutines hold a guarded pointer to it and
 * shared pointers to the services they use.
 */
#include "features/backups/live_backups_page.h"

#include "core/api/api_client.h"
#include "core/api/api_failure.h"
#include "core/session/session_controller.h"
#include "core/startup_providers.h"
#include "features/backups/backup_plan_form.h"
#include "features/backups/restore_snapshot_picker.h"
#include "kit/kit_values.h"
#include "kit/widgets/app_bottom_sheet.h"
#include "navigation/app_context.h"
#include "navigation/overlay_links_qml.h"

#include <QQmlComponent>

#include <stdexcept>

namespace cr {

namespace {
// Ids may arrive as JSON strings or numbers: "42" and 42 both become the text 42, so they compare
// equal. Calling dump() on a string would keep its quotes, hence the separate case.
QString textOf(const OrderedJson& value) {
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    if (value.is_null())
        return QString();
    return QString::fromStdString(value.dump());
}
// A missing key, a null value and a parent that is no object all give empty text, so callers need
// just one emptiness check.
QString member(const OrderedJson& object, const char* key) {
    return object.is_object() && object.contains(key) ? textOf(object[key]) : QString();
}
// A finished task for an action whose page is gone: the lambdas that use it are no coroutines
// themselves and must still return something to await.
QCoro::Task<void> nothing() {
    co_return;
}
QCoro::Task<bool> notRestored() {
    co_return false;
}
// The first pair with the key wins; an absent key reads as empty text.
QString argument(const PanelArgs& args, const QString& key) {
    for (const auto& [k, v] : args)
        if (k == key)
            return v;
    return QString();
}
} // namespace

LiveBackupsPageState::LiveBackupsPageState(QObject* parent) : QObject(parent) {}

LiveBackupsPageState::~LiveBackupsPageState() = default;

void LiveBackupsPageState::classBegin() {
    // A scope set beforehand is kept. If none is found here, componentComplete() tries once more.
    if (!scope_)
        setScope(AppContext::scopeOf(this));
}

void LiveBackupsPageState::componentComplete() {
    // The engine's context may be known only once the object is complete.
    if (!scope_)
        setScope(AppContext::scopeOf(this));
}

void LiveBackupsPageState::setScope(ProviderScope* scope) {
    scope_ = scope;
    follow();
}

void LiveBackupsPageState::setView(QObject* view) {
    if (view_ == view)
        return;
    view_ = view;
    Q_EMIT viewChanged();
}

// Subscribes to the sources of the page's data. The guarded pointer in each callback covers a
// notification that arrives after the page is gone.
void LiveBackupsPageState::follow() {
    if (!scope_)
        return;
    QPointer<LiveBackupsPageState> self(this);
    sessionWatch_ = scope_->watch(sessionProvider, [self] {
        if (self)
            Q_EMIT self->changed();
    });
    connect(&scope_->read(sessionProvider), &SessionController::changed, this, &LiveBackupsPageState::changed);
    connect(&scope_->read(apiClientProvider), &ApiClient::sessionChanged, this, &LiveBackupsPageState::changed);
    // Re-read after the turn in which a provider was invalidated, never inside its notification.
    bindingWatch_ = scope_->watch(backupDeviceBindingProvider, [self] {
        // The pointer is tested twice: once when the notification arrives and again when the
        // queued call runs, since the page can be destroyed in between.
        if (self)
            QMetaObject::invokeMethod(self, [self] { if (self) self->followBinding(); }, Qt::QueuedConnection);
    });
    plansWatch_ = scope_->watch(backupPlansProvider, [self] {
        if (self)
            QMetaObject::invokeMethod(self, [self] { if (self) self->followPlans(); }, Qt::QueuedConnection);
    });
    followBinding();
    followPlans();
}

void LiveBackupsPageState::followBinding() {
    if (!scope_)
        return;
    BackupDeviceBinding* binding = &scope_->read(backupDeviceBindingProvider);
    // Reading the provider again may return the same object. Its connection is then left alone, as
    // a second one would emit changed() twice for each change.
    if (binding != binding_) {
        if (binding_)
            disconnect(binding_, nullptr, this, nullptr);
        binding_ = binding;
        connect(binding, &BackupDeviceBinding::changed, this, &LiveBackupsPageState::changed);
    }
    Q_EMIT changed();
}

void LiveBackupsPageState::followPlans() {
    if (!scope_)
        return;
    BackupPlansQuery* plans = &scope_->read(backupPlansProvider);
    // As with the binding, only a different query object is reconnected; the old one is
    // disconnected so that it no longer triggers the page.
    if (plans != plans_) {
        if (plans_)
            disconnect(plans_, nullptr, this, nullptr);
        plans_ = plans;
        connect(plans, &BackupPlansQuery::changed, this, &LiveBackupsPageState::changed);
    }
    Q_EMIT changed();
}

QString LiveBackupsPageState::workspace() const {
    return scope_ ? scope_->read(sessionProvider).state().workspace : QString();
}

// Before the first read there is no binding object, which counts as loading rather than as an
// unbound device.
bool LiveBackupsPageState::bindingLoading() const { return !binding_ || binding_->loading(); }

QString LiveBackupsPageState::bindingError() const {
    if (!binding_ || binding_->loading() || !binding_->error())
        return QString();
    return safeFailureText(binding_->error());
}

// Tells whether folders may be managed here. An unsettled or failed binding says no; a settled one
// without an object means the device is tied to no workspace yet and says yes. Otherwise the bound
// workspace must be the current one: with 42 bound, workspace 42 may manage and 43 may not.
bool LiveBackupsPageState::managementAllowed() const {
    if (!binding_ || binding_->loading() || binding_->error())
        return false;
    const std::optional<OrderedJson>& value = binding_->binding();
    if (!value || !value->is_object())
        return true;
    return member(*value, "workspacePublicId") == workspace();
}

QString LiveBackupsPageState::otherWorkspaceText() const {
    // Loading and errors are ruled out first, because managementAllowed() is false for them too
    // and the text would then name a workspace that is not known.
    if (!binding_ || binding_->loading() || binding_->error() || managementAllowed())
        return QString();
    const std::optional<OrderedJson>& value = binding_->binding();
    if (!value || !value->is_object())
        return QString();
    return QStringLiteral("This device backs up to ") + member(*value, "workspaceName") +
           QStringLiteral(". Switch to that workspace to manage its folders. You can still restore backups "
                          "you can access here.");
}

bool LiveBackupsPageState::plansLoading() const { return !plans_ || plans_->loading(); }

QString LiveBackupsPageState::plansError() const {
    if (!plans_ || plans_->loading() || !plans_->error())
        return QString();
    return safeFailureText(plans_->error());
}

// User, server and workspace must all match, so plans that another account or workspace stored on
// this device stay hidden. Without credentials no plan is in scope.
bool LiveBackupsPageState::inScope(const BackupPlan& plan) const {
    if (!scope_)
        return false;
    const ApiClient& client = scope_->read(apiClientProvider);
    const auto credentials = client.credentials();
    return credentials && plan.userId == credentials->userId && plan.server == client.server() &&
           plan.workspace == workspace();
}

QList<BackupPlan> LiveBackupsPageState::plansInScope() const {
    QList<BackupPlan> out;
    if (!plans_ || !plans_->hasPlans())
        return out;
    for (const BackupPlan& plan : plans_->plans())
        if (inScope(plan))
            out.append(plan);
    return out;
}

QVariantList LiveBackupsPageState::plansJs() const {
    QVariantList out;
    for (const BackupPlan& plan : plansInScope())
        out.append(QVariantMap{
            {QStringLiteral("id"), plan.id},
            {QStringLiteral("name"), plan.name},
            {QStringLiteral("root"), plan.root},
            {QStringLiteral("schedule"), plan.effectiveSchedule().label()},
            {QStringLiteral("status"), plan.enabled ? plan.status : backup_status::paused},
            {QStringLiteral("error"), plan.error.value_or(QString())},
            {QStringLiteral("enabled"), plan.enabled}});
    return out;
}

QString LiveBackupsPageState::emptyText() const {
    return managementAllowed() ? QStringLiteral("Choose folders to keep backed up.")
                               : QStringLiteral("No folders configured in this workspace.");
}

// Searches the plans in scope only, so an id from the QML side cannot reach a plan of another
// account or workspace.
std::optional<BackupPlan> LiveBackupsPageState::planById(const QString& id) const {
    for (const BackupPlan& plan : plansInScope())
        if (plan.id == id)
            return plan;
    return std::nullopt;
}

// Without a scope or native components the picker is built on a null file selector.
BackupFiles LiveBackupsPageState::files() const {
    NativeComponents* components = scope_ ? scope_->read(nativeComponentsProvider).components : nullptr;
    return BackupFiles(components ? components->fileSelector() : nullptr);
}

// The returned task is dropped on purpose: a QCoro task starts at once and runs on without its
// handle, and perform() catches the action's exceptions itself. The other plan buttons work the
// same way.
void LiveBackupsPageState::settings(const QString& planId) {
    if (const auto plan = planById(planId))
        perform(configureAction(*plan));
}

void LiveBackupsPageState::toggle(const QString& planId) {
    if (const auto plan = planById(planId))
        perform(toggleAction(*plan));
}

void LiveBackupsPageState::backUp(const QString& planId) {
    if (const auto plan = planById(planId))
        perform(backUpAction(*plan));
}

void LiveBackupsPageState::restorePlan(const QString& planId) {
    if (const auto plan = planById(planId))
        perform(restoreAction(*plan));
}

void LiveBackupsPageState::openLink(const QString& linkId, const QVariantMap& args) {
    PanelArgs panelArgs;
    for (auto it = args.cbegin(); it != args.cend(); ++it)
        panelArgs.append({it.key(), it.value().toString()});
    handleLink(linkId, panelArgs);
}

// Runs one action at a time; a call made while another runs is ignored, not queued. The action is
// a parameter and so lives in this coroutine's frame, which keeps the captures of a coroutine
// lambda alive until it has finished.
QCoro::Task<void> LiveBackupsPageState::perform(Action action) {
    if (busy_ || !scope_)
        co_return;
    QPointer<LiveBackupsPageState> self(this);
    QPointer<ProviderScope> scope = scope_;
    busy_ = true;
    error_.reset();
    Q_EMIT changed();
    std::optional<QString> failure;
    try {
        auto running = action();
        co_await running;
    } catch (...) {
        failure = safeFailureText(std::current_exception());
    }
    // Done after failures too, since an action may have changed something before it threw. The
    // scope has its own guarded pointer because it can still be there when the page is not.
    if (scope) {
        scope->invalidate(backupPlansProvider);
        scope->invalidate(backupDeviceBindingProvider);
    }
    if (!self)
        co_return;
    busy_ = false;
    // On success this is empty, so an earlier error does not come back.
    error_ = failure;
    Q_EMIT changed();
}

LiveBackupsPageState::Action LiveBackupsPageState::configureAction(std::optional<BackupPlan> plan) {
    QPointer<LiveBackupsPageState> self(this);
    // The plan is captured by value and copied again into the parameter of configure(), so the
    // task does not depend on this lambda.
    return [self, plan]() -> QCoro::Task<void> {
        if (self)
            return self->configure(plan);
        return nothing();
    };
}

LiveBackupsPageState::Action LiveBackupsPageState::restoreAction(std::optional<BackupPlan> plan) {
    QPointer<LiveBackupsPageState> self(this);
    return [self, plan]() -> QCoro::Task<void> {
        if (self)
            return self->restore(plan);
        return nothing();
    };
}

// Captures the services and the plan but not the page, so a started toggle can finish after the
// page is gone. toggle() gets here only with a plan from planById(), which finds none without a
// scope.
LiveBackupsPageState::Action LiveBackupsPageState::toggleAction(BackupPlan plan) {
    std::shared_ptr<BackupEngine> engine = scope_->readShared(backupEngineProvider);
    std::shared_ptr<BackupStateStore> store = scope_->readShared(backupStoreProvider);
    return [engine, store, plan]() -> QCoro::Task<void> {
        // Pausing stops a run of this plan only; another plan's run goes on.
        if (plan.enabled)
            engine->cancelRun(plan.id);
        std::function<QCoro::Task<void>()> section = [store, plan]() -> QCoro::Task<void> {
            QList<BackupPlan> plans = co_await store->load();
            BackupPlanChanges change;
            // The new value is the opposite of what the page showed, not of what the store holds
            // now. If the plan was already paused meanwhile, pausing it again leaves it paused.
            change.enabled = !plan.enabled;
            // The list is read afresh inside the exclusive section and only the matching plan is
            // replaced, so other stored plans keep what was saved since the page read them.
            for (BackupPlan& stored : plans)
                if (stored.id == plan.id)
                    stored = stored.update(change);
            auto saving = store->save(plans);
            co_await saving;
        };
        co_await store->exclusive(std::move(section));
    };
}

LiveBackupsPageState::Action LiveBackupsPageState::backUpAction(BackupPlan plan) {
    std::shared_ptr<BackupEngine> engine = scope_->readShared(backupEngineProvider);
    // The engine is held by the lambda, so the run does not need the page to stay open.
    return [engine, plan]() -> QCoro::Task<void> {
        auto running = engine->run(plan);
        co_await running;
    };
}

// Asks the server for the file manager of the current workspace and returns its id, which callers
// use as the space id. Either exception reaches perform() and becomes the page's error text.
QCoro::Task<QString> LiveBackupsPageState::space() {
    std::shared_ptr<ApiClient> client = scope_->readShared(apiClientProvider);
    bool whole = false;
    // The request carries the workspace id as a number: "12" is sent as 12, while an empty or
    // non-numeric id stops here before any request.
    const qint64 owner = workspace().toLongLong(&whole);
    if (!whole)
        throw std::runtime_error("the workspace id is not a whole number");
    RequestOptions options;
    options.body = Json{{"ownerPublicId", owner}};
    auto call = client->request(QStringLiteral("POST"), QStringLiteral("/api/v1/storage/file-managers"),
                                std::move(options));
    const ApiReply reply = co_await call;
    const QString id = member(reply.data, "id");
    if (id.isEmpty())
        throw std::runtime_error("the file manager has no id");
    co_return id;
}

// Collects the form's target step by step: binding, folder, space. An existing plan brings its own
// folder and space, so the picker and the space request are for new plans only.
QCoro::Task<void> LiveBackupsPageState::configure(std::optional<BackupPlan> plan) {
    QPointer<LiveBackupsPageState> self(this);
    std::shared_ptr<ApiClient> client = scope_->readShared(apiClientProvider);
    const auto credentials = client->credentials();
    if (!credentials)
        co_return;
    // Noted before the first wait, so the binding check and the stored plan use the workspace in
    // which the action began, even if the user switches meanwhile.
    const QString active = workspace();
    std::shared_ptr<BackupDevice> device = scope_->readShared(backupDeviceProvider);
    // The device is asked directly instead of relying on the binding the page last read, which may
    // be out of date.
    auto inspecting = device->inspect(*client);
    const std::optional<OrderedJson> binding = co_await inspecting;
    if (binding && binding->is_object() && member(*binding, "workspacePublicId") != active)
        throw ApiFailure(otherDeviceWorkspaceText, 0);
    if (!self)
        co_return;
    QString folder;
    if (plan) {
        folder = plan->root;
    } else {
        const BackupFiles picker = files();
        auto picking = picker.pickDirectory();
        const std::optional<QString> picked = co_await picking;
        // A cancelled choice ends quietly without an error. No sheet was counted, which is how
        // handleLink() knows to drop the link.
        if (!picked || !self)
            co_return;
        folder = *picked;
    }
    QString spaceId;
    if (plan) {
        spaceId = plan->spaceId;
    } else {
        auto finding = space();
        spaceId = co_await finding;
    }
    if (!self)
        co_return;
    // The user id is the one read at the start. Should the account change during the waits, it no
    // longer matches the client's credentials and the form's save is refused.
    BackupPlanFormState::Target target{plan, folder, active, spaceId, credentials->userId, client->server()};
    auto* form = new BackupPlanFormState(scope_, std::move(target));
    // The form has no parent, so the QML engine could otherwise claim it and collect it while the
    // sheet still uses it.
    QJSEngine::setObjectOwnership(form, QJSEngine::CppOwnership);
    QPointer<BackupPlanFormState> guard(form);
    BackupSheetRequest request;
    request.title = plan ? QStringLiteral("Folder settings") : QStringLiteral("Set up folder backup");
    request.linkId = plan ? QStringLiteral("backup-edit") : QStringLiteral("backup-add");
    if (plan)
        request.args = {{QStringLiteral("plan"), plan->id}};
    request.body = QStringLiteral("form");
    request.state = form;
    // The exception is kept until the form is released, so the release happens whether the sheet
    // closes normally or fails; then it goes on to perform().
    std::exception_ptr error;
    try {
        auto showing = openSheet(std::move(request));
        co_await showing;
    } catch (...) {
        error = std::current_exception();
    }
    if (guard)
        guard->release();
    if (error)
        std::rethrow_exception(error);
}

// Lists the snapshots to choose from and shows the picker, or a notice when there are none. With a
// plan the engine lists that plan's snapshots; without one the server lists the device backups of
// the workspace's space.
QCoro::Task<void> LiveBackupsPageState::restore(std::optional<BackupPlan> plan) {
    QPointer<LiveBackupsPageState> self(this);
    std::shared_ptr<ApiClient> client = scope_->readShared(apiClientProvider);
    const auto credentials = client->credentials();
    if (!credentials)
        co_return;
    std::shared_ptr<BackupEngine> engine = scope_->readShared(backupEngineProvider);
    QString spaceId;
    if (plan) {
        spaceId = plan->spaceId;
    } else {
        auto finding = space();
        spaceId = co_await finding;
    }
    QList<OrderedJson> snapshots;
    if (plan) {
        auto listing = engine->snapshots(*plan);
        snapshots = co_await listing;
    } else {
        const QString path = QStringLiteral("/api/v1/storage/spaces/") +
                             QString::fromLatin1(QUrl::toPercentEncoding(spaceId)) +
                             QStringLiteral("/device-backups");
        auto call = client->request(QStringLiteral("GET"), path);
        const ApiReply reply = co_await call;
        for (const OrderedJson& row : records(reply.data)) {
            if (!row.contains("backup") || !row["backup"].is_object())
                continue;
            const OrderedJson& backup = row["backup"];
            // Only backups in this format and registered by the signed-in user are offered; rows
            // without a backup object were skipped above.
            if (member(backup, "format") == QLatin1String("native_manifest_v1") &&
                member(backup, "registeredBy") == credentials->userId)
                snapshots.append(row);
        }
    }
    if (!self)
        co_return;
    BackupSheetRequest request;
    request.title = QStringLiteral("Restore a backup");
    request.linkId = QStringLiteral("backup-restore");
    if (plan)
        request.args = {{QStringLiteral("plan"), plan->id}};
    // Stays null for the empty notice, which has no state object to hand over or release.
    QPointer<RestoreSnapshotPickerState> picker;
    if (snapshots.isEmpty()) {
        request.body = QStringLiteral("empty");
    } else {
        // The picker calls this later, perhaps after the page is gone; it then gets false, the
        // same answer as for a cancelled folder choice.
        RestoreSnapshotPickerState::Restore run = [self, plan, spaceId](
                                                      OrderedJson row,
                                                      std::function<void(BackupProgress)> progress) {
            if (!self)
                return notRestored();
            return self->restoreSnapshot(plan, spaceId, std::move(row), std::move(progress));
        };
        picker = new RestoreSnapshotPickerState(std::move(snapshots), std::move(run));
        QJSEngine::setObjectOwnership(picker, QJSEngine::CppOwnership);
        request.body = QStringLiteral("picker");
        request.state = picker;
    }
    std::exception_ptr error;
    try {
        auto showing = openSheet(std::move(request));
        co_await showing;
    } catch (...) {
        error = std::current_exception();
    }
    if (picker)
        picker->release();
    if (error)
        std::rethrow_exception(error);
}

QCoro::Task<bool> LiveBackupsPageState::restoreSnapshot(std::optional<BackupPlan> plan, QString spaceId,
                                                        OrderedJson row,
                                                        std::function<void(BackupProgress)> progress) {
    // This has its own flag because busy_ is already set: perform() is still waiting for the sheet
    // in which the picker runs. Testing busy_ here would refuse every restore started from it.
    if (restoring_ || !scope_)
        co_return false;
    QPointer<LiveBackupsPageState> self(this);
    std::shared_ptr<ApiClient> client = scope_->readShared(apiClientProvider);
    std::shared_ptr<BackupEngine> engine = scope_->readShared(backupEngineProvider);
    const QString active = workspace();
    restoring_ = true;
    Q_EMIT changed();
    // Ends the restoring state on every way out below: cancelled, failed or done. It goes through
    // the guarded pointer, as the page may be gone by then.
    const auto finish = [self] {
        if (self) {
            self->restoring_ = false;
            Q_EMIT self->changed();
        }
    };
    try {
        const BackupFiles picker = files();
        auto picking = picker.pickDirectory();
        const std::optional<QString> destination = co_await picking;
        // No destination means the user cancelled, which is reported as false and not as an error.
        if (!destination) {
            finish();
            co_return false;
        }
        BackupPlan target;
        if (plan) {
            // The stored plan is used even if it is paused; restoring does not look at its enabled
            // flag here.
            target = *plan;
        } else {
            // A plan for this restore only, never stored.
            const OrderedJson backup = row.contains("backup") ? row["backup"] : OrderedJson::object();
            const auto credentials = client->credentials();
            // Id, name and source folder come from the snapshot's own record; whatever it lacks
            // becomes empty text.
            target.id = member(backup, "planId");
            target.name = member(backup, "deviceName");
            target.root = member(backup, "sourceRoot");
            target.server = client->server();
            target.userId = credentials ? credentials->userId : QString();
            target.workspace = active;
            target.spaceId = spaceId;
            target.enabled = false;
            target.intervalMinutes = 60;
            target.keepSnapshots = 0;
            target.excludes = BackupPlanFormState::defaultExcludes();
            target.status = backup_status::ready;
        }
        auto restoring = engine->restore(target, row, *destination, progress);
        co_await restoring;
    } catch (...) {
        finish();
        // Passed on after the flag is reset, so that the caller learns of the failure.
        throw;
    }
    finish();
    co_return true;
}

QCoro::Task<void> LiveBackupsPageState::handleLink(QString linkId, PanelArgs args) {
    // The same link can be asked for again while it is still being handled; the set lets only the
    // first call through. Calls during a running action are turned away without touching the link.
    if (!scope_ || busy_ || handlingLinks_.contains(linkId))
        co_return;
    QPointer<LiveBackupsPageState> self(this);
    handlingLinks_.insert(linkId);
    // Compared with the count at the end to find out whether this link led to a sheet. perform()
    // returns nothing and swallows failures, so it cannot tell.
    const int openedBefore = sheetsOpened_;
    std::exception_ptr error;
    try {
        if (linkId == QLatin1String("backup-add")) {
            auto running = perform(configureAction(std::nullopt));
            co_await running;
        } else {
            // Read from the store rather than from the page's query, which may still be loading
            // when a link arrives on opening.
            std::shared_ptr<BackupStateStore> store = scope_->readShared(backupStoreProvider);
            auto loading = store->load();
            const QList<BackupPlan> stored = co_await loading;
            if (!self)
                co_return;
            const QString wanted = argument(args, QStringLiteral("plan"));
            std::optional<BackupPlan> plan;
            // The first stored plan with the id that is also in scope is taken; one of another
            // account or workspace counts as not found.
            for (const BackupPlan& p : stored)
                if (!plan && p.id == wanted && inScope(p))
                    plan = p;
            // Restoring works without a plan and then offers the whole space's backups. Editing
            // needs one, so a link with an unknown plan opens nothing and is dropped below.
            if (linkId == QLatin1String("backup-restore")) {
                auto running = perform(restoreAction(plan));
                co_await running;
            } else if (plan) {
                auto running = perform(configureAction(plan));
                co_await running;
            }
        }
    } catch (...) {
        error = std::current_exception();
    }
    if (!self)
        co_return;
    handlingLinks_.remove(linkId);
    // The link named a sheet that did not open (a cancelled folder choice, a plan out of scope):
    // it leaves the address, or it would be tried again on every frame.
    if (sheetsOpened_ == openedBefore)
        dropLink(linkId);
}

void LiveBackupsPageState::dropLink(const QString& linkId) {
    // Without a view or a controller there is no address to change.
    OverlayLinkController* controller = view_ ? OverlayLinksQml::controllerFor(view_) : nullptr;
    if (!controller)
        return;
    QList<PanelLink> links = controller->desired();
    for (qsizetype i = 0; i < links.size(); ++i)
        if (links[i].id == linkId) {
            // Only the first link with this id is removed and the others are written back in their
            // order. Returning at once also ends the loop over the changed list.
            links.removeAt(i);
            controller->write(links);
            return;
        }
}

// Shows one sheet and completes when it has closed. If sheet_ is set, it takes the request over
// and no QML is loaded.
QCoro::Task<void> LiveBackupsPageState::openSheet(BackupSheetRequest request) {
    // Counted before any wait, so handleLink() sees the attempt even if the sheet later fails.
    ++sheetsOpened_;
    if (sheet_) {
        auto showing = sheet_(std::move(request));
        co_await showing;
        co_return;
    }
    QPointer<QObject> context = view_;
    QJSEngine* engine = qmlEngine(this);
    if (!context || !engine)
        co_return;
    // The body name selects the content: "form" and "picker" have their own files and any other
    // name shows the notice without backups.
    const QString file = request.body == QLatin1String("form")     ? QStringLiteral("BackupPlanForm.qml")
                         : request.body == QLatin1String("picker") ? QStringLiteral("RestoreSnapshotPicker.qml")
                                                                   : QStringLiteral("NoBackupsToRestore.qml");
    // Parented to the page, so it is destroyed with it if the page goes while the sheet is open;
    // the guarded pointer below then turns null.
    auto* component = new QQmlComponent(qmlEngine(this),
                                        QUrl(QStringLiteral("qrc:/CorvaneRidira/Backups/") + file), this);
    if (component->isError())
        qWarning("%s", qPrintable(component->errorString()));
    AppBottomSheetApi::Request r;
    r.title = request.title;
    r.linkId = request.linkId;
    r.linkArguments = request.args;
    r.route.content = component;
    r.route.width = QStringLiteral("md");
    // Each content gets its state object under the property name it expects. The notice has no
    // state and gets no properties.
    if (request.body == QLatin1String("form"))
        r.route.contentProperties = {{QStringLiteral("form"), QVariant::fromValue<QObject*>(request.state)}};
    else if (request.body == QLatin1String("picker"))
        r.route.contentProperties = {{QStringLiteral("picker"), QVariant::fromValue<QObject*>(request.state)}};
    QPointer<QQmlComponent> owned(component);
    // As in configure(), the exception waits until the clean-up is done, here the release of the
    // component.
    std::exception_ptr error;
    try {
        auto showing = AppBottomSheetApi::open(context, engine, std::move(r));
        co_await showing;
    } catch (...) {
        error = std::current_exception();
    }
    // Deleted through the event loop rather than on the spot, so code still running in this turn
    // can finish with it.
    if (owned)
        owned->deleteLater();
    if (error)
        std::rethrow_exception(error);
}

} // namespace cr
