/*
 * Sets up a local service, a client signed in to it and a backup engine on top, and gives tests
 * blocking calls to drive them. A test usually makes a plan, adds it to the store, runs it, and
 * then looks at the snapshots, the service's objects or a restored folder. Coroutines are driven
 * through crtest::wait, and outcomeOf turns a failed one into an Outcome that a test can compare.
 * The free functions build source folders and read back whole trees for comparison.
 */
#pragma once

// The backup engine against the local service: a signed-in client, the real plan store of this
// test's private home, plans over temporary folders, and tree helpers.

#include "area_auth.h"
#include "area_storage.h"
#include "core/api/api_client.h"
#include "core/backup/backup_engine.h"
#include "core/session/secure_storage_factory.h"
#include "plan_store_fixture.h"
#include "support/test_support.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <QUuid>

#include <memory>

namespace enginetest {

using cr::OrderedJson;

// Creates the missing parent folders first, so a test can write "a/b/c.txt" into an empty folder.
// Existing content is replaced.
inline void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error("cannot write " + path.toStdString());
    f.write(bytes);
}

// A file that cannot be opened gives the same empty result as an empty file. treeOf tells a
// missing file from an empty one, since only an existing file has a key there.
inline QByteArray readFile(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

// Every file below root (relative path -> bytes); links are not followed.
inline QMap<QString, QByteArray> treeOf(const QString& root) {
    QMap<QString, QByteArray> out;
    // Hidden brings in names that begin with a dot. Only files are listed, so two trees that
    // differ just in empty folders compare as equal.
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        out.insert(QDir(root).relativeFilePath(path), readFile(path));
    }
    return out;
}

// Returns paths relative to root, in the map's sorted order; an empty list means that no file with
// the partial suffix is left.
inline QStringList partialFiles(const QString& root) {
    QStringList out;
    const auto tree = treeOf(root);
    for (auto it = tree.cbegin(); it != tree.cend(); ++it)
        if (it.key().endsWith(cr::BackupFiles::partialSuffix))
            out.append(it.key());
    return out;
}

// The same size and seed give the same bytes, so a test can rebuild the expected content instead
// of keeping it. For one seed, a shorter result is the beginning of a longer one.
inline QByteArray patterned(qint64 size, int seed) {
    QByteArray out(size, Qt::Uninitialized);
    quint32 x = 2463534242u + quint32(seed) * 7919u;
    for (qint64 i = 0; i < size; ++i) {
        // One 32-bit xorshift step, whose low byte is the output. The state must stay unsigned and
        // 32 bits wide, as the left shifts rely on high bits dropping off.
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out[i] = char(x & 0xff);
    }
    return out;
}

struct Outcome {
    bool ok = false;
    QString message;
};

// Drops the task's value and keeps only success or the message. An ApiFailure gives its own text;
// another std::exception gets a prefix, so it cannot pass for the failure text that a test
// expects.
template <class T> Outcome outcomeOf(QCoro::Task<T>&& task, int timeoutMs = 60000) {
    Outcome o;
    try {
        crtest::wait(std::move(task), timeoutMs);
        o.ok = true;
    } catch (const cr::ApiFailure& f) {
        o.message = f.message();
    } catch (const std::exception& e) {
        o.message = QStringLiteral("unexpected failure: ") + QString::fromUtf8(e.what());
    }
    return o;
}

class Fixture {
public:
    // The order matters: the client needs the storage and the service's origin, and signing in
    // needs both client and service. Saving an empty list makes the fixture start without plans.
    Fixture() {
        service = crtest::startService();
        storage = std::make_unique<cr::MemorySecureStorage>();
        client = std::make_unique<cr::ApiClient>(storage.get());
        client->configure(service->origin());
        signIn(QStringLiteral("user-1"));
        crtest::wait(store.save({}));
        engine = std::make_unique<cr::BackupEngine>(client.get(), cr::BackupDevice(storage.get()), &store);
    }

    devservice::StorageState& storageState() { return devservice::storageState(*service); }

    // May be called again to change the account. Plans made earlier keep the user id they were
    // given, because makePlan copies it from the client at that moment.
    void signIn(const QString& user) {
        auto& auth = devservice::authState(*service);
        session = auth.seedSession(user);
        crtest::wait(client->accept(cr::ApiReply{auth.signInData(session), auth.signInMisc(session)}));
    }

    // Only builds the plan; addPlan puts it into the store. Server and user come from the
    // signed-in client, and a fresh UUID keeps two plans over the same folder apart.
    cr::BackupPlan makePlan(const QString& root, std::int64_t keep = 0,
                            const QString& mode = QStringLiteral("interval")) {
        cr::BackupPlan p;
        p.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        p.name = QStringLiteral("Documents");
        p.root = root;
        p.server = client->server();
        p.userId = client->credentials()->userId;
        p.workspace = QStringLiteral("1");
        p.spaceId = QStringLiteral("space-1");
        p.schedule = cr::BackupSchedule{mode, 1, QStringLiteral("hours")};
        p.keepSnapshots = keep;
        p.status = cr::backup_status::ready;
        return p;
    }

    // Returns the plan as it was passed in. To see what a run has changed in the store, read it
    // again with stored().
    cr::BackupPlan addPlan(const cr::BackupPlan& plan) {
        storePlan(store, plan);
        return plan;
    }

    cr::BackupPlan stored(const QString& id) { return storedPlan(store, id); }

    Outcome run(const cr::BackupPlan& plan) { return outcomeOf(engine->run(plan)); }

    QList<OrderedJson> snapshots(const cr::BackupPlan& plan) { return crtest::wait(engine->snapshots(plan)); }

    Outcome restore(const cr::BackupPlan& plan, const OrderedJson& record, const QString& destination,
                    QList<cr::BackupProgress>* progress = nullptr) {
        // The callback is passed on even without a list, and then does nothing. The list only has
        // to live until restore returns, as the call blocks.
        std::function<void(cr::BackupProgress)> report = [progress](cr::BackupProgress p) {
            if (progress)
                progress->append(p);
        };
        return outcomeOf(engine->restore(plan, record, destination, report));
    }

    // Objects of the space whose path begins with the prefix.
    QList<devservice::StoredObject> objectsUnder(const QString& prefix) {
        QList<devservice::StoredObject> out;
        // Compares plain text, not path segments: the prefix "a/b" also finds "a/bc". The space is
        // the one that makePlan sets.
        for (const auto& o : storageState().space(QStringLiteral("space-1")).objects)
            if (o.objectPath.startsWith(prefix))
                out.append(o);
        return out;
    }

    // Members are destroyed in reverse order, so the engine goes before the store, client and
    // storage it was given pointers to, and the service goes last.
    std::unique_ptr<devservice::DevService> service;
    std::unique_ptr<cr::MemorySecureStorage> storage;
    std::unique_ptr<cr::ApiClient> client;
    cr::LocalBackupStore store;
    std::unique_ptr<cr::BackupEngine> engine;
    devservice::AuthSession session;
    QTemporaryDir work;
};

} // namespace enginetest
