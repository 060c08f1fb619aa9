/*
 * Runs a local service and a client in one process, with state that a test can reach from both
 * ends. Building a Fixture starts the service, points the client at it, replaces the app's
 * providers through a scope and then signs in, so a constructed Fixture is ready for use. Tests
 * seed and inspect stored objects directly in the service's state, without a request from the
 * client. File picks made by the app are answered from queues that the test fills beforehand.
 */
#pragma once

// The file manager against the local service: a client signed in to a workspace whose public id is
// 1001, and file dialogs that answer what the test queued.

#include "area_auth.h"
#include "area_session.h"
#include "area_storage.h"
#include "core/api/api_client.h"
#include "core/preferences.h"
#include "core/session/secure_storage_factory.h"
#include "core/session/session_controller.h"
#include "core/startup_providers.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace filestest {

// The desktop's dialogs: each pick takes the next queued answer (none: cancelled).
class QueuedDialogs : public cr::FileSelector {
    Q_OBJECT
public:
    QList<std::optional<QString>> folders;
    QList<QStringList> files;
    // Counts folder and file picks, cancelled ones included; saveLocation leaves it unchanged.
    int asked = 0;

    QCoro::Task<std::optional<QString>> pickFolder(QString) override {
        ++asked;
        // A queued nullopt cancels one pick: with nullopt and then "/a" queued, the first pick is
        // cancelled and the second gets "/a".
        co_return folders.isEmpty() ? std::nullopt : folders.takeFirst();
    }
    QCoro::Task<QStringList> openFiles(QString, QList<cr::FileFilter>, bool) override {
        ++asked;
        co_return files.isEmpty() ? QStringList() : files.takeFirst();
    }
    QCoro::Task<std::optional<QString>> saveLocation(QString, QString) override { co_return std::nullopt; }
};

// Creates missing parent folders and replaces existing content; the path comes back so the call
// can be used inline.
inline QString writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error("cannot write " + path.toStdString());
    f.write(bytes);
    return path;
}

// A file that cannot be opened reads as empty bytes, just like an empty file.
inline QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

struct Fixture {
    static inline const QString userId = QStringLiteral("u-1001");
    static inline const QString workspace = QStringLiteral("1001");
    static inline const QString space = QStringLiteral("501");

    std::unique_ptr<devservice::DevService> service = crtest::startService();
    std::unique_ptr<cr::MemorySecureStorage> storage = std::make_unique<cr::MemorySecureStorage>();
    std::shared_ptr<cr::ApiClient> client;
    QueuedDialogs dialogs;
    cr::NativeComponents components;
    std::unique_ptr<cr::ProviderScope> scope;
    devservice::AuthSession session;

    explicit Fixture(std::vector<cr::ProviderOverride> extra = {}) {
        // The client gets a bare pointer to the storage, so the storage has to outlive it.
        client = cr::makeShared<cr::ApiClient>(storage.get());
        client->configure(service->origin());
        components.registerComponent(cr::component::fileSelector, &dialogs);
        std::vector<cr::ProviderOverride> overrides{
            cr::apiClientProvider.overrideWith(client),
            cr::secureStorageProvider.overrideWithValue(cr::SecureStorageHandle{storage.get()}),
            cr::liveModeProvider.overrideWithValue(true),
            cr::nativeComponentsProvider.overrideWithValue({&components})};
        for (auto& o : extra)
            overrides.push_back(std::move(o));
        scope = std::make_unique<cr::ProviderScope>(std::move(overrides));
        // Preferences are shared across the process, so a workspace remembered for this user must
        // not carry over from an earlier fixture.
        cr::Preferences::shared().remove(QStringLiteral("workspace.") + userId);
        // Started here first, against this service, a window's start page cannot point the client
        // elsewhere and drop the sign-in below.
        qputenv("CORVANE_RIDIRA_SERVICE_ORIGIN", service->origin().toUtf8());
        crtest::wait(controller().initialize());
        signIn();
    }
    // Users go before what they use: scope, client, then service. The short wait runs the event
    // loop so that pending work can finish while the service still exists.
    ~Fixture() {
        scope.reset();
        client.reset();
        QTest::qWait(20);
        service.reset();
    }

    devservice::SessionArea& account() { return service->state<devservice::SessionArea>(devservice::SessionArea::key); }
    devservice::StorageState& storage_() { return devservice::storageState(*service); }
    devservice::StorageSpace& stored() { return storage_().space(space); }
    cr::SessionController& controller() { return scope->read(cr::sessionProvider); }

    // Seeds a session in the service and hands its sign-in data to the controller as a reply, with
    // no sign-in form involved. The workspace is activated only if accepting the reply did not
    // already select it.
    void signIn() {
        auto& auth = devservice::authState(*service);
        session = auth.seedSession(userId);
        crtest::wait(controller().accept(cr::ApiReply{auth.signInData(session), auth.signInMisc(session)}));
        if (controller().state().workspace != workspace)
            crtest::wait(controller().activate(workspace));
    }

    // Stores bytes under a path of the space; the stored object.
    devservice::StoredObject& put(const QString& path, const QByteArray& bytes) {
        const devservice::Json made = storage_().putBytes(space, path, bytes);
        return *storage_().object(space, QString::fromStdString(made["id"].get<std::string>()));
    }
    // A folder is an empty object with the folder flag set afterwards.
    devservice::StoredObject& folder(const QString& path) {
        devservice::StoredObject& made = put(path, {});
        made.isFolder = true;
        return made;
    }
    // Compares the full path, so "sea.jpg" does not find "photos/sea.jpg"; recycled objects are
    // skipped, and no match gives null.
    const devservice::StoredObject* at(const QString& path) {
        for (const auto& o : stored().objects)
            if (o.objectPath == path && !o.recycled)
                return &o;
        return nullptr;
    }
};

} // namespace filestest
