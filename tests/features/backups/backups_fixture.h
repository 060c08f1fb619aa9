/*
 * Builds a signed-in client over a service started in the same test, so tests can exercise backup
 * plans end to end without a window. The provider scope hands out the client, the in-memory secure
 * storage and the component registry, while plans go through a store that tests also read
 * directly. Construction clears what an earlier test left, starts the session and then signs in;
 * teardown runs from the scope outward to the service. Helpers build plans matching the signed-in
 * account and write them past the providers, which are then told to reload.
 */
#pragma once

// The backups area against the local service: a client signed in to the seed's workspace 1001, the
// real plan store of the test's private home, and a folder dialog that answers
// what the test queued.

#include "area_auth.h"
#include "area_backup_devices.h"
#include "area_session.h"
#include "area_storage.h"
#include "core/api/api_client.h"
#include "core/backup/backup_providers.h"
#include "core/preferences.h"
#include "core/session/secure_storage_factory.h"
#include "core/session/session_controller.h"
#include "core/startup_providers.h"
#include "plan_store_fixture.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QUuid>

namespace backupstest {

// The desktop's folder dialog: each pick takes the next queued answer (none: cancelled).
class QueuedFolderDialog : public cr::FileSelector {
    Q_OBJECT
public:
    // A queued std::nullopt cancels one pick in the middle of a sequence; an empty queue cancels
    // each further pick.
    QList<std::optional<QString>> answers;
    // Counts every pick, cancelled ones included.
    int asked = 0;

    QCoro::Task<std::optional<QString>> pickFolder(QString) override {
        ++asked;
        co_return answers.isEmpty() ? std::nullopt : answers.takeFirst();
    }
    QCoro::Task<QStringList> openFiles(QString, QList<cr::FileFilter>, bool) override { co_return {}; }
    QCoro::Task<std::optional<QString>> saveLocation(QString, QString) override { co_return std::nullopt; }
};

inline void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error("cannot write " + path.toStdString());
    f.write(bytes);
}

// A missing file and an empty one both read as an empty array, so only a comparison with non-empty
// content proves the file exists.
inline QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

struct Fixture {
    static inline const QString userId = QStringLiteral("u-1001");
    static inline const QString workspace = QStringLiteral("1001");

    std::unique_ptr<devservice::DevService> service = crtest::startService();
    std::unique_ptr<cr::MemorySecureStorage> storage = std::make_unique<cr::MemorySecureStorage>();
    std::shared_ptr<cr::ApiClient> client;
    QueuedFolderDialog dialog;
    cr::NativeComponents components;
    std::unique_ptr<cr::ProviderScope> scope;
    cr::LocalBackupStore store;
    devservice::AuthSession session;

    explicit Fixture(std::vector<cr::ProviderOverride> extra = {}) {
        client = cr::makeShared<cr::ApiClient>(storage.get());
        client->configure(service->origin());
        components.registerComponent(cr::component::fileSelector, &dialog);
        std::vector<cr::ProviderOverride> overrides{
            cr::apiClientProvider.overrideWith(client),
            cr::secureStorageProvider.overrideWithValue(cr::SecureStorageHandle{storage.get()}),
            cr::liveModeProvider.overrideWithValue(true),
            cr::nativeComponentsProvider.overrideWithValue({&components})};
        for (auto& o : extra)
            overrides.push_back(std::move(o));
        scope = std::make_unique<cr::ProviderScope>(std::move(overrides));
        // The plan store and the preferences outlive a fixture, so both are cleared before the
        // session starts; otherwise plans or a remembered workspace would carry over from the test
        // before.
        crtest::wait(store.save({}));
        cr::Preferences::shared().remove(QStringLiteral("workspace.") + userId);
        // A window's start page starts the session once; started here first, against this service,
        // it cannot point the client elsewhere and drop the sign-in below.
        qputenv("CORVANE_RIDIRA_SERVICE_ORIGIN", service->origin().toUtf8());
        crtest::wait(controller().initialize());
        signIn();
    }
    ~Fixture() {
        // The scope goes first because its overrides hold the client and point at the storage and
        // components. The short wait runs the event loop, letting work already queued finish while
        // the service still exists.
        scope.reset();
        client.reset();
        QTest::qWait(20);
        service.reset();
    }

    devservice::SessionArea& account() { return service->state<devservice::SessionArea>(devservice::SessionArea::key); }
    devservice::StorageState& storageState() { return devservice::storageState(*service); }
    devservice::BackupDevicesState& devices() { return devservice::backupDevicesState(*service); }
    cr::SessionController& controller() { return scope->read(cr::sessionProvider); }

    // Seeds a new session at the service and hands the controller the matching sign-in reply
    // directly. A second call signs the same user in again under another session, which is how a
    // test changes the account under an open form.
    void signIn() {
        auto& auth = devservice::authState(*service);
        session = auth.seedSession(userId);
        crtest::wait(controller().accept(cr::ApiReply{auth.signInData(session), auth.signInMisc(session)}));
        if (controller().state().workspace != workspace)
            crtest::wait(controller().activate(workspace));
    }

    // Only builds the plan, with a new id each time; nothing is stored until addPlan.
    cr::BackupPlan makePlan(const QString& root, const QString& name = QStringLiteral("Documents")) {
        cr::BackupPlan p;
        p.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        p.name = name;
        p.root = root;
        p.server = client->server();
        p.userId = userId;
        p.workspace = workspace;
        p.spaceId = QStringLiteral("space-1");
        p.schedule = cr::BackupSchedule::interval(1, QStringLiteral("hours"));
        p.status = cr::backup_status::ready;
        return p;
    }
    cr::BackupPlan addPlan(const cr::BackupPlan& plan) {
        storePlan(store, plan);
        // The write above bypasses the provider, so its loaded list must be dropped for readers to
        // see the plan.
        scope->invalidate(cr::backupPlansProvider);
        return plan;
    }
    cr::BackupPlan stored(const QString& id) { return storedPlan(store, id); }
    QList<cr::BackupPlan> storedPlans() { return crtest::wait(store.load()); }
};

} // namespace backupstest
