// The backup engine against the local service: round trips, reuse, the files that change during a
// run, refused registrations, verification of restores, retention and cancelling before the lock.

#include "engine_fixture.h"

#include <QCoroTimer>
#include <QCryptographicHash>
#include <QSignalSpy>
#include <QTimer>

using namespace cr;
using namespace enginetest;

namespace {

using Tree = QMap<QString, QByteArray>;

// Existing files are overwritten and files not named are left alone, so a second call edits a tree
// but never removes anything from it. Parent folders of nested names are left to writeFile.
void makeTree(const QString& root, const Tree& files, const QStringList& folders = {}) {
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        writeFile(root + QLatin1Char('/') + it.key(), it.value());
    for (const QString& f : folders)
        QDir().mkpath(root + QLatin1Char('/') + f);
}

// Reads the manifest from the file behind the object's current version at the service, without
// going through the engine's own download and checks. If the object is no longer in space-1 the
// result is null, so callers that index into it need the object to exist.
OrderedJson manifestOf(Fixture& fx, const OrderedJson& record) {
    const auto* o = fx.storageState().object(QStringLiteral("space-1"),
                                             QString::fromStdString(record["objectId"].get<std::string>()));
    if (!o)
        return {};
    return OrderedJson::parse(readFile(o->current().file).toStdString());
}

} // namespace

// Each test builds its own Fixture, so no plan, service state or folder carries over. The usual
// course is to make a source tree, add a plan, run it, and then compare three things: the stored
// plan, the objects at the service and a restored copy.
class BackupEngineTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void roundTrip_data() {
        QTest::addColumn<Tree>("files");
        QTest::addColumn<QStringList>("emptyFolders");
        QTest::newRow("nested folders") << Tree{{"a.txt", "top"},
                                                {"one/b.txt", "level one"},
                                                {"one/two/c.txt", "level two"},
                                                {"one/two/three/d.bin", patterned(5000, 1)}}
                                        << QStringList();
        // Empty files are listed in the manifest but have no content object, so this row expects
        // three files and a single stored content.
        QTest::newRow("empty files") << Tree{{"empty", ""}, {"sub/also-empty.txt", ""}, {"sub/full.txt", "x"}}
                                     << QStringList();
        // Empty folders take no part in the counts: one file is backed up here, and the restored
        // tree is compared by its files.
        QTest::newRow("empty folders")
            << Tree{{"kept.txt", "kept"}} << QStringList{"nothing", "deep/er/still"};
        // The names hold characters that have a meaning in URLs, such as %, #, & and +, as well as
        // letters outside ASCII. They must come back unchanged from the manifest.
        QTest::newRow("unusual names") << Tree{{"with space.txt", "1"},
                                               {QStringLiteral("Zürich ñ 東京.txt"), "2"},
                                               {".hidden", "3"},
                                               {"100% #1 & [x] {y} 'q'.md", "4"},
                                               {QStringLiteral("emoji 😀/ok;semi=eq+plus"), "5"},
                                               {"dir.with.dots/file", "6"}}
                                       << QStringList();
        // Each big file is 3 * 1024 * 1024 + 17 = 3145745 bytes, so its end does not fall on a
        // round boundary. Both use the same pattern, so three files lead to two content objects.
        QTest::newRow("several chunks and equal content")
            << Tree{{"big/one.bin", patterned(3 * 1024 * 1024 + 17, 2)},
                    {"big/same.bin", patterned(3 * 1024 * 1024 + 17, 2)},
                    {"small.txt", "small"}}
            << QStringList();
    }

    void roundTrip() {
        QFETCH(Tree, files);
        QFETCH(QStringList, emptyFolders);
        Fixture fx;
        const QString root = fx.work.filePath(QStringLiteral("source"));
        makeTree(root, files, emptyFolders);
        const BackupPlan plan = fx.addPlan(fx.makePlan(root));

        const Outcome ran = fx.run(plan);
        QVERIFY2(ran.ok, qPrintable(ran.message));
        const BackupPlan after = fx.stored(plan.id);
        QCOMPARE(after.status, backup_status::backedUp);
        QCOMPARE(after.error, std::nullopt);
        // This counts the files of the plan, not the objects sent: in the row with equal content
        // it is 3 although two contents are stored.
        QCOMPARE(after.uploaded, std::int64_t(files.size()));
        QVERIFY(after.lastRun >= after.lastAttempt);
        QVERIFY(after.sourceFingerprint.has_value());
        // The pending id is only kept while an uploaded manifest still waits for its registration,
        // so a finished run leaves none.
        QVERIFY(!after.pendingSnapshotObjectId);

        const QList<OrderedJson> snapshots = fx.snapshots(after);
        QCOMPARE(snapshots.size(), 1);
        const OrderedJson manifest = manifestOf(fx, snapshots[0]);
        QCOMPARE(QString::fromStdString(manifest["sourcePlatform"].get<std::string>()),
                 backupSourcePlatform());
        QCOMPARE(manifest["files"].size(), size_t(files.size()));
        // Equal content is stored once.
        QSet<QByteArray> distinct;
        // Empty files are left out because no content object is made for them.
        for (const QByteArray& bytes : files)
            if (!bytes.isEmpty())
                distinct.insert(bytes);
        QCOMPARE(fx.objectsUnder(BackupEngine::planPrefix(plan) + QStringLiteral("/content/")).size(),
                 distinct.size());

        const QString destination = fx.work.filePath(QStringLiteral("restored"));
        QDir().mkpath(destination);
        QList<BackupProgress> progress;
        const Outcome restored = fx.restore(after, snapshots[0], destination, &progress);
        QVERIFY2(restored.ok, qPrintable(restored.message));
        QCOMPARE(treeOf(destination), files);
        // There is one report before the first file and one after each file, so four files give
        // five reports, from 0 of 4 to 4 of 4.
        QCOMPARE(progress.size(), files.size() + 1);
        // Each report must raise the count by exactly one, even when files are restored at the
        // same time.
        for (qsizetype i = 0; i < progress.size(); ++i)
            QCOMPARE(progress[i], (BackupProgress{i, files.size()}));
    }

    void secondRunReusesContent_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("newSnapshots");
        QTest::addColumn<QString>("status");
        QTest::addColumn<int>("inventoryReads"); // by the second run
        // An interval plan records a snapshot on each run even if nothing changed. The contents
        // are found in the inventory, so the manifest is the single upload.
        QTest::newRow("interval plan: a new snapshot of reused content")
            << "interval" << 1 << backup_status::backedUp << 1;
        // A live plan with an unchanged source ends without reading the inventory, uploading or
        // registering, and goes back to watching.
        QTest::newRow("live plan: nothing new") << "live" << 0 << backup_status::watching << 0;
    }

    void secondRunReusesContent() {
        QFETCH(QString, mode);
        QFETCH(int, newSnapshots);
        QFETCH(QString, status);
        QFETCH(int, inventoryReads);
        Fixture fx;
        const QString root = fx.work.filePath(QStringLiteral("source"));
        makeTree(root, {{"a", "alpha"}, {"b/c", patterned(100000, 3)}, {"e", ""}});
        // The 0 keeps all snapshots, so retention cannot change the number counted below.
        const BackupPlan plan = fx.addPlan(fx.makePlan(root, 0, mode));
        const QString objects = QStringLiteral("/api/v1/storage/spaces/space-1/objects");
        // Counts the inventory reads in the service's log since it was last cleared; uploads to
        // the same path use another method and are left out.
        const auto inventoryGets = [&] {
            int n = 0;
            for (const auto& r : fx.service->requestsTo(objects))
                n += r.method == "GET";
            return n;
        };
        QVERIFY(fx.run(plan).ok);
        QCOMPARE(inventoryGets(), 1); // read once, whether or not the hashing was still going on
        // This counter is not part of the request log and goes on counting after clearLog(), so
        // the second run is measured as a difference.
        const int uploads = fx.storageState().uploadCount;
        const std::int64_t firstRun = fx.stored(plan.id).lastRun;
        // The second lastRun must be strictly later than the first, and without a pause both runs
        // could get the same time.
        QTest::qWait(5);
        fx.service->clearLog();
        const Outcome again = fx.run(plan);
        QVERIFY2(again.ok, qPrintable(again.message));
        QCOMPARE(inventoryGets(), inventoryReads);
        QCOMPARE(fx.storageState().uploadCount - uploads, newSnapshots); // the manifest only
        QCOMPARE(fx.snapshots(plan).size(), 1 + newSnapshots);
        QCOMPARE(fx.stored(plan.id).status, status);
        QVERIFY(fx.stored(plan.id).lastRun > firstRun);
    }

    void fileChangedBetweenHashingAndUpload_data() {
        QTest::addColumn<QByteArray>("changed");
        // The files were 4000 bytes long when hashed, so a size check alone would not notice this
        // change; the bytes themselves have to be compared. The other two rows change the size up
        // and down.
        QTest::newRow("same size, other bytes") << QByteArray(4000, 'z');
        QTest::newRow("grown") << QByteArray(9000, 'g');
        QTest::newRow("shrunk") << QByteArray(10, 's');
    }

    void fileChangedBetweenHashingAndUpload() {
        QFETCH(QByteArray, changed);
        Fixture fx;
        const QString root = fx.work.filePath(QStringLiteral("source"));
        // More files than uploads in flight: while the first upload to arrive waits at the service,
        // the later files (not sent yet) change on disk.
        Tree original, edited;
        // The files are named f00 to f47 and each is filled with a different byte, so they need 48
        // separate uploads and none is skipped as equal content.
        for (int i = 0; i < 48; ++i) {
            const QString name = QStringLiteral("f%1").arg(i, 2, 10, QLatin1Char('0'));
            original.insert(name, QByteArray(4000, char('a' + i)));
            edited.insert(name, changed);
        }
        makeTree(root, original);
        const BackupPlan plan = fx.addPlan(fx.makePlan(root));
        // The hold must be set before the run starts, or the first upload could get through before
        // the test has a chance to edit the files.
        fx.storageState().holdNext("PUT", QStringLiteral("/api/v1/storage/spaces/space-1/objects"));
        // The task is kept instead of waited for, so the test can edit the source while the run is
        // under way.
        auto running = fx.engine->run(plan);
        // One held upload shows that the run has moved from hashing to sending.
        QTRY_COMPARE(fx.storageState().heldCount(), 1);
        for (auto it = edited.cbegin(); it != edited.cend(); ++it)
            writeFile(root + QLatin1Char('/') + it.key(), it.value());
        // The upload is let go only after all files are rewritten, so whatever the run reads from
        // now on is the edited content.
        fx.storageState().releaseHeld();
        const Outcome failed = outcomeOf(std::move(running));
        QCOMPARE(failed.message, backup_text::fileChanged);
        QCOMPARE(fx.stored(plan.id).status, backup_status::needsAttention);
        QCOMPARE(fx.stored(plan.id).error, backup_text::fileChanged);
        // A snapshot that mixes old hashes with new bytes must not be registered, so the failed
        // run leaves none.
        QCOMPARE(fx.snapshots(plan).size(), 0);

        const Outcome next = fx.run(plan);
        QVERIFY2(next.ok, qPrintable(next.message));
        const QString destination = fx.work.filePath(QStringLiteral("restored"));
        QDir().mkpath(destination);
        QVERIFY(fx.restore(plan, fx.snapshots(plan).value(0), destination).ok);
        // The next run has to hash again rather than trust what the failed run found, so the
        // restored tree is the edited one.
        QCOMPARE(treeOf(destination), edited);
    }

    void refusedRegistrationIsRegisteredByTheNextRun() {
        Fixture fx;
        const QString root = fx.work.filePath(QStringLiteral("source"));
        makeTree(root, {{"a", "alpha"}, {"b", "beta"}});
        const BackupPlan plan = fx.addPlan(fx.makePlan(root));
        // Only the registration is refused. Contents and manifest are already uploaded by then,
        // which is the state the next run has to pick up from. The fault is used up by the first
        // run.
        devservice::Fault refused;
        refused.method = "POST";
        refused.pathPrefix = QStringLiteral("/api/v1/storage/spaces/space-1/device-backups");
        refused.status = 409;
        fx.service->addFault(refused);
        const Outcome failed = fx.run(plan);
        QCOMPARE(failed.message, QStringLiteral("This item has changed. Refresh before trying again."));
        const BackupPlan pending = fx.stored(plan.id);
        QCOMPARE(pending.status, backup_status::needsAttention);
        // Both ids are stored with the plan, since the next run needs the object and its version
        // to register the same manifest.
        QVERIFY(pending.pendingSnapshotObjectId && pending.pendingSnapshotVersionId);

        const int uploads = fx.storageState().uploadCount;
        const Outcome again = fx.run(plan);
        QVERIFY2(again.ok, qPrintable(again.message));
        QCOMPARE(fx.storageState().uploadCount, uploads); // registered only: no second manifest
        const BackupPlan done = fx.stored(plan.id);
        QCOMPARE(done.status, backup_status::backedUp);
        QVERIFY(!done.pendingSnapshotObjectId && !done.pendingSnapshotVersionId);
        const QList<OrderedJson> snapshots = fx.snapshots(plan);
        QCOMPARE(snapshots.size(), 1);
        // The registered snapshot is the object left pending by the first run, not a new one.
        QCOMPARE(QString::fromStdString(snapshots[0]["objectId"].get<std::string>()),
                 *pending.pendingSnapshotObjectId);
    }

    // Each row names a fault, the text the caller gets and the status the plan is left in. The
    // text is also expected in the plan's error field, so it can be shown later without the
    // outcome of the run.
    void failuresOfTheRun_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("status");
        QTest::newRow("no storage allowance")
            << "allowance" << backup_text::noAllowance << backup_status::needsAttention;
        QTest::newRow("session expired mid-run, upload not repeated")
            << "401" << failure::uploadRenewed << backup_status::needsAttention;
        QTest::newRow("dropped connection")
            << "drop" << failure::unreachable << backup_status::needsAttention;
        QTest::newRow("inventory refused (read while hashing), nothing uploaded")
            << "inventory" << failureTextForStatus(500) << backup_status::needsAttention;
        QTest::newRow("folder missing")
            << "missing"
            << QStringLiteral("The selected folder is unavailable. Reconnect the drive or choose it again.")
            << backup_status::needsAttention;
    }

    void failuresOfTheRun() {
        QFETCH(QString, fault);
        QFETCH(QString, message);
        QFETCH(QString, status);
        Fixture fx;
        const QString root = fx.work.filePath(QStringLiteral("source"));
        makeTree(root, {{"a", "alpha"}});
        BackupPlan plan = fx.makePlan(root);
        const QString objects = QStringLiteral("/api/v1/storage/spaces/space-1/objects");
        if (fault == QLatin1String("allowance")) {
            auto& billing = fx.storageState().space(QStringLiteral("space-1")).billing;
            // Without a lifetime pool the allocations decide, and each of these fails for its own
            // reason: the general one ended in 2001, and the archive one has no end but is of a
            // class that does not count for backups.
            billing["lifetimePool"] = nullptr;
            billing["allocations"] = OrderedJson::parse(
                R"([{"storageClass":"general","allocatedBytes":5,"termEndsAt":"2001-01-01T00:00:00Z"},
                    {"storageClass":"archive","allocatedBytes":5,"termEndsAt":null}])");
        } else if (fault == QLatin1String("401")) {
            devservice::Fault f;
            f.method = "PUT";
            f.pathPrefix = objects;
            f.status = 401;
            fx.service->addFault(f);
        } else if (fault == QLatin1String("drop")) {
            devservice::Fault f;
            f.kind = devservice::Fault::Kind::Drop;
            f.method = "PUT";
            f.pathPrefix = objects;
            f.remaining = 5; // the network layer repeats a request once on a dropped connection
            fx.service->addFault(f);
        } else if (fault == QLatin1String("missing")) {
            // The folder goes after the plan was made from it, so the run is the first to find it
            // missing.
            QDir(root).removeRecursively();
        } else if (fault == QLatin1String("inventory")) {
            // No status is set here; the expected message is the one for 500, which the fault
            // answers with by default.
            devservice::Fault f;
            f.method = "GET";
            f.pathPrefix = objects;
            fx.service->addFault(f);
            makeTree(root, {{"big", patterned(3000000, 7)}}); // several hashing jobs
        }
        // The plan is added after the fault is in place, so the run meets the fault from its first
        // request.
        fx.addPlan(plan);
        const Outcome failed = fx.run(plan);
        QCOMPARE(failed.message, message);
        // The inventory is read while the files are still being hashed. Its failure must stop the
        // run before any of them is sent.
        if (fault == QLatin1String("inventory"))
            QCOMPARE(fx.storageState().uploadCount, 0);
        QCOMPARE(fx.stored(plan.id).status, status);
        QCOMPARE(fx.stored(plan.id).error, message);
    }

    void allowanceByAllocation() {
        Fixture fx;
        const QString root = fx.work.filePath(QStringLiteral("source"));
        makeTree(root, {{"a", "alpha"}});
        auto& billing = fx.storageState().space(QStringLiteral("space-1")).billing;
        billing["lifetimePool"] = OrderedJson::object();
        // An open-ended allocation of the combined class is enough for the run to start, even with
        // a single allocated byte and a file of five.
        billing["allocations"] =
            OrderedJson::parse(R"([{"storageClass":"combined","allocatedBytes":1,"termEndsAt":null}])");
        const BackupPlan plan = fx.addPlan(fx.makePlan(root));
        QVERIFY(fx.run(plan).ok);
    }

    // A cancel while the run waits for another holder of the section is not lost.
    void cancelWhileWaitingForTheSection_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("cancelled") << "cancel";
        QTest::newRow("signed in as another user") << "switch";
    }

    // The run is made to wait behind another holder of the store's exclusive section. The cancel
    // or the change of user arrives during that wait, and the run has to notice it once it gets
    // the section, before it writes or sends anything.
    void cancelWhileWaitingForTheSection() {
        QFETCH(QString, how);
        Fixture fx;
        const QString root = fx.work.filePath(QStringLiteral("source"));
        makeTree(root, {{"a", "alpha"}});
        const BackupPlan plan = fx.addPlan(fx.makePlan(root));
        bool release = false;
        bool holding = false;
        // The coroutine refers to the two flags by reference, so they must outlive it; that is why
        // the holder is waited for before the test ends.
        std::function<QCoro::Task<void>()> hold = [&]() -> QCoro::Task<void> {
            holding = true;
            while (!release) {
                // Waiting on a timer returns to the event loop every 5 ms. A plain loop would
                // block the thread on which the run and the test also make progress.
                QTimer timer;
                timer.start(5);
                co_await timer;
            }
        };
        auto holder = fx.store.exclusive(std::move(hold));
        // The section has to be held before the run starts, or the run would enter it first and
        // there would be no wait to test.
        QTRY_VERIFY(holding);
        auto running = fx.engine->run(plan);
        // Gives the run time to reach the section and queue up behind the holder.
        QTest::qWait(20);
        if (how == QLatin1String("cancel"))
            fx.engine->cancel();
        else
            fx.signIn(QStringLiteral("user-2"));
        // The section is freed only after the cancel or the new sign-in, so the run enters it with
        // its scope already lost.
        release = true;
        const Outcome outcome = outcomeOf(std::move(running));
        QCOMPARE(outcome.message, backup_text::scopeLost);
        crtest::wait(std::move(holder));
        // The whole plan is compared, so not even a status, an error or the time of an attempt may
        // have been written.
        QCOMPARE(fx.stored(plan.id), plan); // untouched
        QVERIFY(!fx.engine->running());
        QCOMPARE(fx.storageState().uploadCount, 0);
    }

    // Faults in the manifest itself must be found before any file is written, so there
    // writesBefore is false. Faults that belong to a single file show up while restoring it, and
    // by then the file listed before it is still completed, so there it is true.
    void restoreVerification_data() {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("writesBefore"); // files before the failing one are written
        QTest::addColumn<int>("victimBytes");
        QTest::newRow("manifest checksum") << "integrity" << backup_text::integrity << false << 700000;
        QTest::newRow("manifest of another plan")
            << "other-plan" << backup_text::otherPlan << false << 700000;
        QTest::newRow("file list not a list")
            << "files-object" << backup_text::invalidFileList << false << 700000;
        QTest::newRow("object id not a uuid")
            << "bad-object-id" << backup_text::invalidFileRecord << false << 700000;
        QTest::newRow("hash in upper case")
            << "upper-hash" << backup_text::invalidFileRecord << false << 700000;
        QTest::newRow("negative size")
            << "negative-size" << backup_text::invalidFileRecord << false << 700000;
        QTest::newRow("path leaves the folder")
            << "dotdot" << QStringLiteral("Invalid path in backup snapshot.") << false << 700000;
        QTest::newRow("paths equal but for case")
            << "duplicate" << backup_text::duplicatePath << false << 700000;
        // The size and the missing object id are valid for an empty file, so the record passes the
        // manifest checks and fails only when that file is restored.
        QTest::newRow("empty file with a wrong hash")
            << "empty-hash" << backup_text::invalidEmptyChecksum << true << 700000;
        // A byte too many is reported as a wrong size, whereas a byte too few, in the next row, is
        // reported as a wrong checksum.
        QTest::newRow("one byte more") << "extra-byte" << backup_text::sizeVerification << true << 700000;
        QTest::newRow("one byte less")
            << "missing-byte" << backup_text::checksumVerification << true << 700000;
        QTest::newRow("other bytes") << "wrong-byte" << backup_text::checksumVerification << true << 700000;
        QTest::newRow("file exists in the destination")
            << "exists"
            << QStringLiteral("Restore would overwrite an existing file. Choose an empty destination.")
            << true << 700000;
        QTest::newRow("connection dropped mid-file")
            << "drop-mid" << failure::downloadInterrupted << true << 700000;
        // A file of several batches fails while earlier batches are still being hashed and written.
        QTest::newRow("other bytes, large file")
            << "wrong-byte" << backup_text::checksumVerification << true << 5 * 1024 * 1024 + 3;
        QTest::newRow("connection dropped mid-file, large file")
            << "drop-mid" << failure::downloadInterrupted << true << 5 * 1024 * 1024 + 3;
    }

    // Starts from a real backup, damages one thing, and restores it. Damage to the manifest is
    // stored and registered as a new snapshot, so it carries a correct checksum and gets past the
    // integrity check to the check under test.
    void restoreVerification() {
        QFETCH(QString, fixture);
        QFETCH(QString, message);
        QFETCH(bool, writesBefore);
        QFETCH(int, victimBytes);
        Fixture fx;
        const QString root = fx.work.filePath(QStringLiteral("source"));
        // "0-first" comes before the file that fails ("victim") in manifest order; the two are
        // restored at the same time, and the earlier one still finishes.
        makeTree(root, {{"0-first", patterned(300000, 4)}, {"victim", patterned(victimBytes, 9)}});
        BackupPlan plan = fx.addPlan(fx.makePlan(root));
        QVERIFY(fx.run(plan).ok);
        plan = fx.stored(plan.id);
        OrderedJson record = fx.snapshots(plan).value(0);
        OrderedJson manifest = manifestOf(fx, record);
        // Puts 0-first at index 0 whatever order the engine listed the files in, since the
        // expected results depend on it coming first.
        if (manifest["files"][0]["path"] != "0-first")
            std::swap(manifest["files"][0], manifest["files"][1]);
        OrderedJson& victim = manifest["files"][1];
        // The id is copied now because some fixtures below overwrite it or replace the whole list
        // that victim refers to.
        const QString victimObject = QString::fromStdString(victim["objectId"].get<std::string>());
        // A copy of the plan, so that one fixture can change its id for the restore while the
        // crafted manifest is still stored under the real plan's prefix.
        BackupPlan restoreAs = plan;
        auto& storage = fx.storageState();
        if (fixture == QLatin1String("other-plan"))
            restoreAs.id = QStringLiteral("another-plan");
        else if (fixture == QLatin1String("files-object"))
            manifest["files"] = OrderedJson::object();
        else if (fixture == QLatin1String("bad-object-id"))
            victim["objectId"] = "not-a-uuid";
        else if (fixture == QLatin1String("upper-hash"))
            victim["sha256"] =
                QString::fromStdString(victim["sha256"].get<std::string>()).toUpper().toStdString();
        else if (fixture == QLatin1String("negative-size"))
            victim["size"] = -1;
        else if (fixture == QLatin1String("dotdot"))
            victim["path"] = "a/../../outside";
        else if (fixture == QLatin1String("duplicate"))
            victim["path"] = "0-FIRST";
        else if (fixture == QLatin1String("empty-hash")) {
            // This makes the record look like an empty file, while sha256 remains the hash of the
            // original bytes and so cannot match.
            victim["size"] = 0;
            victim["objectId"] = nullptr;
        }
        // A crafted manifest, stored and registered as the service would.
        const QByteArray bytes = QByteArray::fromStdString(manifest.dump());
        const OrderedJson stored = storage.putBytes(
            QStringLiteral("space-1"),
            BackupEngine::planPrefix(plan) + QStringLiteral("/snapshots/crafted.json"), bytes);
        QString error;
        OrderedJson crafted = storage.registerBackup(
            QStringLiteral("space-1"), QString::fromStdString(stored["id"].get<std::string>()),
            QString::fromStdString(stored["versionId"].get<std::string>()), plan.name, plan.userId, &error);
        QVERIFY(error.isEmpty());
        // Listed snapshots have id equal to objectId, and the crafted record skips the listing, so
        // the field is filled in here.
        crafted["id"] = crafted["objectId"];
        // Only the checksum in the record is changed. The stored manifest is left as it is, so the
        // mismatch appears when its bytes are hashed.
        if (fixture == QLatin1String("integrity"))
            crafted["checksumSha256"] = std::string(64, '0');

        const QString destination = fx.work.filePath(QStringLiteral("restored"));
        QDir().mkpath(destination);
        // The destination already has a file of the victim's name; its content is checked
        // afterwards to show it was not overwritten.
        if (fixture == QLatin1String("exists"))
            writeFile(destination + QStringLiteral("/victim"), "mine");
        if (fixture == QLatin1String("extra-byte") || fixture == QLatin1String("missing-byte") ||
            fixture == QLatin1String("wrong-byte")) {
            // The first file's download is fine, the victim's is spoiled.
            const auto kind = fixture == QLatin1String("extra-byte")
                                  ? devservice::StorageState::DownloadFault::ExtraByte
                              : fixture == QLatin1String("missing-byte")
                                  ? devservice::StorageState::DownloadFault::MissingByte
                                  : devservice::StorageState::DownloadFault::WrongByte;
            // The fault is tied to the victim's object, so it strikes the same file in whatever
            // order the downloads start.
            storage.spoilDownloadsOf(victimObject, kind);
        }
        if (fixture == QLatin1String("drop-mid"))
            storage.spoilDownloadsOf(victimObject, devservice::StorageState::DownloadFault::DropMidBody);
        const Outcome failed = fx.restore(restoreAs, crafted, destination);
        QCOMPARE(failed.message, message);
        const Tree left = treeOf(destination);
        // Temporary files must be gone after a failure too, including those of other files that
        // were being written at that moment.
        QVERIFY2(partialFiles(destination).isEmpty(), qPrintable(partialFiles(destination).join(',')));
        if (fixture == QLatin1String("exists"))
            QCOMPARE(left.value(QStringLiteral("victim")), QByteArray("mine"));
        else
            QVERIFY(!left.contains(QStringLiteral("victim")));
        // Tells the two kinds of failure apart: 0-first is there if the fault belonged to the
        // victim alone, and absent if the manifest was rejected as a whole.
        QCOMPARE(left.contains(QStringLiteral("0-first")), writesBefore);
    }

    // Several files are restored at a time: a corrupt one, or a cancel, must still leave no file
    // under its name that was not verified in full, and nothing partial.
    void restoreWithSeveralInFlight_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("largeVictim");
        // Large files pass their download place on before their last write and move: what follows a
        // corrupt file of either size must still stop.
        QTest::newRow("one large file corrupt") << "corrupt" << backup_text::checksumVerification << true;
        QTest::newRow("one small file corrupt") << "corrupt" << backup_text::checksumVerification << false;
        QTest::newRow("cancelled mid-way") << "cancel" << backup_text::scopeLost << false;
    }

    void restoreWithSeveralInFlight() {
        QFETCH(QString, how);
        QFETCH(QString, message);
        QFETCH(bool, largeVictim);
        Fixture fx;
        const QString root = fx.work.filePath(QStringLiteral("source"));
        Tree files;
        // Every fourth file has 1500000 bytes, six of the 24, and the others a little over 200000.
        // Each uses its own pattern, so spoiling one object affects one file.
        for (int i = 0; i < 24; ++i)
            files.insert(QStringLiteral("d%1/f%2").arg(i % 3).arg(i, 2, 10, QLatin1Char('0')),
                         patterned(i % 4 == 0 ? 1500000 : 200000 + i, i));
        makeTree(root, files);
        BackupPlan plan = fx.addPlan(fx.makePlan(root));
        QVERIFY(fx.run(plan).ok);
        plan = fx.stored(plan.id);
        const OrderedJson record = fx.snapshots(plan).value(0);
        const OrderedJson listed = manifestOf(fx, record)["files"];
        // The first file from the ninth on of the wanted size, with large files before it.
        int victimAt = 8;
        // The limit of 1000000 separates the two sizes. If the list were in path order, the eight
        // files of d0 would take places 0 to 7, and the search would stop at d1/f01 for a small
        // victim and at d1/f04, one place on, for a large one.
        while ((listed[victimAt]["size"].get<std::int64_t>() > 1000000) != largeVictim)
            ++victimAt;
        const QString victim = QString::fromStdString(listed[victimAt]["path"].get<std::string>());
        // In the cancel row nothing is spoiled, so the cancel is the only reason for the restore
        // to stop.
        if (how == QLatin1String("corrupt"))
            fx.storageState().spoilDownloadsOf(
                QString::fromStdString(listed[victimAt]["objectId"].get<std::string>()),
                devservice::StorageState::DownloadFault::WrongByte);

        const QString destination = fx.work.filePath(QStringLiteral("restored"));
        QDir().mkpath(destination);
        QList<BackupProgress> progress;
        // The callback runs from inside the restore, so the cancel at the third finished file
        // arrives while others are still being downloaded or written.
        std::function<void(BackupProgress)> report = [&](BackupProgress p) {
            progress.append(p);
            if (how == QLatin1String("cancel") && p.done == 3)
                fx.engine->cancel();
        };
        const Outcome failed = outcomeOf(fx.engine->restore(plan, record, destination, report));
        QCOMPARE(failed.message, message);
        QVERIFY2(partialFiles(destination).isEmpty(), qPrintable(partialFiles(destination).join(',')));
        const Tree left = treeOf(destination);
        // A file under its final name must have its full content. A name that was never in the
        // source would be compared with an empty value and fail as well, unless it were empty
        // itself.
        for (auto it = left.cbegin(); it != left.cend(); ++it)
            QVERIFY2(files.value(it.key()) == it.value(), qPrintable(it.key()));
        // Some files must be missing, otherwise the restore ran to its end and the stop was not
        // tested.
        QVERIFY(left.size() < files.size());
        // The last report must agree with the disk: a file moved into place without being
        // reported, or reported without being there, would break this.
        QCOMPARE(progress.last().done, std::int64_t(left.size()));
        if (how == QLatin1String("corrupt")) {
            QVERIFY(!left.contains(victim));
            // Every file before the corrupt one in manifest order was restored.
            for (int i = 0; i < victimAt; ++i)
                QVERIFY(left.contains(QString::fromStdString(listed[i]["path"].get<std::string>())));
        }
    }

    void snapshotsOfOtherPlansAreNotListed() {
        Fixture fx;
        const QString root = fx.work.filePath(QStringLiteral("source"));
        makeTree(root, {{"a", "alpha"}});
        const BackupPlan plan = fx.addPlan(fx.makePlan(root));
        QVERIFY(fx.run(plan).ok);
        auto& backups = fx.storageState().space(QStringLiteral("space-1")).backups;
        // Both extra entries are copies of the real record, so the changed field is the only
        // reason to leave them out.
        OrderedJson other = backups[0];
        other["backup"]["planId"] = "someone-else";
        backups.append(other);
        OrderedJson broken = backups[0];
        // A record whose backup field is not an object is skipped, and must not make the whole
        // listing fail.
        broken["backup"] = "not an object";
        backups.append(broken);
        const QList<OrderedJson> listed = fx.snapshots(plan);
        QCOMPARE(listed.size(), 1);
        // The listing sets id to the manifest's object id, which the restore and the tests use to
        // find the object.
        QVERIFY(listed[0]["id"] == listed[0]["objectId"]);
    }

    // The rows cover fewer, as many and more runs than are kept. With 0 nothing is dropped, so all
    // four snapshots remain.
    void retention_data() {
        QTest::addColumn<int>("keep");
        QTest::addColumn<int>("runs");
        QTest::addColumn<bool>("aged"); // content older than seven days when it is dropped
        QTest::addColumn<int>("snapshotsLeft");
        QTest::newRow("keep 1 of 3") << 1 << 3 << true << 1;
        QTest::newRow("keep 3 of 5") << 3 << 5 << true << 3;
        QTest::newRow("keep 3 of 5, young content stays") << 3 << 5 << false << 3;
        QTest::newRow("keep 3 of 2") << 3 << 2 << true << 2;
        QTest::newRow("keep 2 of 2") << 2 << 2 << true << 2;
        QTest::newRow("keep 0 keeps all") << 0 << 4 << true << 4;
    }

    void retention() {
        QFETCH(int, keep);
        QFETCH(int, runs);
        QFETCH(bool, aged);
        QFETCH(int, snapshotsLeft);
        Fixture fx;
        const QString root = fx.work.filePath(QStringLiteral("source"));
        BackupPlan plan = fx.addPlan(fx.makePlan(root, keep));
        auto& storage = fx.storageState();
        // Content of another plan, old enough to go, is never touched.
        storage.clockOffsetMs = -30LL * 86400000;
        // This object is in the same space and belongs to the same user, so only the plan's part
        // of the path protects it from being cleaned up.
        storage.putBytes(
            QStringLiteral("space-1"),
            QStringLiteral(".corvanedeploy-backups/user-1/other-plan/content/") + QString(64, 'a'), "x");
        for (int i = 0; i < runs; ++i) {
            // Each run is later than the one before. With five runs the aged objects date from 20
            // to 16 days ago, well past seven days, and the young ones from five minutes to one
            // minute ago.
            storage.clockOffsetMs = aged ? -qint64(20 - i) * 86400000 : -qint64(runs - i) * 60000;
            makeTree(root, {{"shared", "always"}, {QStringLiteral("run-%1").arg(i), QByteArray::number(i)}});
            // makeTree leaves old files in place, so the file of the previous run is removed here.
            // Each snapshot then lists two files, "shared" and its own run file, which later tells
            // the snapshots apart.
            if (i > 0)
                QFile::remove(root + QStringLiteral("/run-%1").arg(i - 1));
            const Outcome ran = fx.run(plan);
            QVERIFY2(ran.ok, qPrintable(ran.message));
        }
        const QString prefix = BackupEngine::planPrefix(plan);
        const auto snapshotObjects = fx.objectsUnder(prefix + QStringLiteral("/snapshots/"));
        QCOMPARE(snapshotObjects.size(), snapshotsLeft);
        // The kept ones are the newest.
        const QList<OrderedJson> listed = fx.snapshots(plan);
        QStringList keptRuns;
        // The manifests of the objects that are left show which runs survived; counting the
        // objects would not reveal that a wrong one was dropped.
        for (const auto& o : snapshotObjects) {
            const OrderedJson m = OrderedJson::parse(readFile(o.current().file).toStdString());
            for (const auto& f : m["files"])
                if (QString::fromStdString(f["path"].get<std::string>()).startsWith(QLatin1String("run-")))
                    keptRuns.append(QString::fromStdString(f["path"].get<std::string>()));
        }
        // The objects come in no promised order. Run numbers stay below 10, so sorting them as
        // text matches sorting by number.
        keptRuns.sort();
        QStringList expectedRuns;
        // When 3 of 5 are kept, this runs from 5 - 3 = 2 to 4 and expects run-2, run-3 and run-4.
        for (int i = runs - snapshotsLeft; i < runs; ++i)
            expectedRuns.append(QStringLiteral("run-%1").arg(i));
        QCOMPARE(keptRuns, expectedRuns);
        // Content: the shared file and one per kept run, plus, while young, what dropped runs used.
        const int content = fx.objectsUnder(prefix + QStringLiteral("/content/")).size();
        // With 3 of 5 kept, aged content comes to 1 + 3 = 4 objects and young content to 1 + 5 =
        // 6, since what the dropped runs used is not yet old enough to go.
        QCOMPARE(content, 1 + (aged || keep == 0 ? snapshotsLeft : runs));
        QCOMPARE(fx.objectsUnder(QStringLiteral(".corvanedeploy-backups/user-1/other-plan/")).size(), 1);
        // Every kept snapshot still restores.
        for (const OrderedJson& record : listed) {
            // Each record gets its own folder because a restore refuses to overwrite, and "shared"
            // is in all of them.
            const QString into = fx.work.filePath(QStringLiteral("r-") +
                                                  QString::fromStdString(record["id"].get<std::string>()));
            QDir().mkpath(into);
            // Records whose manifest object is no longer in the store are passed over, as there is
            // nothing to restore from.
            if (fx.storageState().object(QStringLiteral("space-1"),
                                         QString::fromStdString(record["id"].get<std::string>()))) {
                const Outcome r = fx.restore(plan, record, into);
                QVERIFY2(r.ok, qPrintable(r.message));
            }
        }
    }

    void retentionRefusals_data() {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<QString>("message");
        QTest::newRow("snapshot without a date") << "no-date" << backup_text::retentionDates;
        QTest::newRow("kept snapshot lists missing content")
            << "missing-content" << backup_text::retentionUnavailable;
    }

    // One snapshot is kept and two runs are made, so the second run would have to drop the first
    // snapshot. Each fixture takes away something retention needs in order to decide, and it must
    // then remove nothing at all.
    void retentionRefusals() {
        QFETCH(QString, fixture);
        QFETCH(QString, message);
        Fixture fx;
        const QString root = fx.work.filePath(QStringLiteral("source"));
        BackupPlan plan = fx.addPlan(fx.makePlan(root, 1));
        auto& storage = fx.storageState();
        // The first snapshot is dated 20 days back, so its age would not stand in the way of
        // removing it or its content.
        storage.clockOffsetMs = -20LL * 86400000;
        makeTree(root, {{"a", "one"}});
        QVERIFY(fx.run(plan).ok);
        const QString prefix = BackupEngine::planPrefix(plan);
        if (fixture == QLatin1String("no-date")) {
            // Spoils the date of the snapshot object from the first run. Without it the two
            // snapshots cannot be put in order, so it is not known which is the older.
            for (auto& o : storage.space(QStringLiteral("space-1")).objects)
                if (o.objectPath.startsWith(prefix + QStringLiteral("/snapshots/")))
                    o.createdAt = QStringLiteral("not a date");
        }
        storage.clockOffsetMs = 0;
        makeTree(root, {{"a", "two"}});
        if (fixture == QLatin1String("missing-content")) {
            // The new snapshot's content vanishes from the inventory right after its upload.
            QObject::connect(
                fx.service.get(), &devservice::DevService::requestReceived, fx.service.get(),
                [&storage, prefix](const QString& method, const QString& path) {
                    // The registration comes after the uploads and before retention reads the
                    // inventory, so its arrival is the moment to remove the content: the run
                    // itself still succeeds, and only retention notices the loss.
                    if (method == QLatin1String("POST") && path.endsWith(QLatin1String("/device-backups"))) {
                        auto& objects = storage.space(QStringLiteral("space-1")).objects;
                        // Content objects are named after the SHA-256 of their bytes in lower-case
                        // hex, so the path can be worked out from the text "two".
                        for (qsizetype i = 0; i < objects.size(); ++i)
                            if (objects[i].objectPath ==
                                prefix + QStringLiteral("/content/") +
                                    QString::fromLatin1(
                                        QCryptographicHash::hash("two", QCryptographicHash::Sha256)
                                            .toHex())) {
                                objects.removeAt(i);
                                // Removing an entry shifts the ones after it, so the loop ends at
                                // the first match instead of going on with a stale index.
                                break;
                            }
                    }
                });
        }
        const Outcome failed = fx.run(plan);
        QCOMPARE(failed.message, message);
        // Nothing was removed: both snapshots are still there.
        QCOMPARE(fx.objectsUnder(prefix + QStringLiteral("/snapshots/")).size(), 2);
        const BackupPlan after = fx.stored(plan.id);
        // The plan asks for attention although its snapshot was stored and registered, because the
        // failed retention is reported through the same status and error fields.
        QCOMPARE(after.status, backup_status::needsAttention);
        QCOMPARE(after.error, message);
        // A refused retention must not wipe the time of the last run.
        QVERIFY(after.lastRun > 0);
    }
};

CR_TEST_MAIN(BackupEngineTest)
#include "tst_backup_engine.moc"
