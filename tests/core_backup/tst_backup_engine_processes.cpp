// A backup run killed in the middle, in a process of its own, and then run again: the plan ends with
// one correct snapshot (the stored but unregistered manifest is registered, not made twice).

#include "engine_fixture.h"

#include <QProcess>

#include <csignal>

using namespace cr;
using namespace enginetest;

// Runs a plan in a helper process, stops it at a chosen storage request by holding that request,
// and kills it there. The plan is then read back from the store and run again inside the test
// process, so the second run knows only what the first one had already saved.
class BackupEngineProcessTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void killedRunIsCompletedByTheNextRun_data() {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("serviceRegistered"); // the held registration still lands at the service
        QTest::addColumn<int>("manifests");
        QTest::newRow("during an upload") << QByteArray("PUT") << QStringLiteral("/objects") << false << 1;
        QTest::newRow("during registration, lost")
            << QByteArray("POST") << QStringLiteral("/device-backups") << false << 1;
        QTest::newRow("during registration, landed")
            << QByteArray("POST") << QStringLiteral("/device-backups") << true << 1;
    }

    void killedRunIsCompletedByTheNextRun() {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(bool, serviceRegistered);
        QFETCH(int, manifests);
        Fixture fx;
        const QString root = fx.work.filePath(QStringLiteral("source"));
        // The mix covers nested folders, a file of 2 MiB and an empty file, which has no content
        // to upload but must still come back in the restored tree.
        const QMap<QString, QByteArray> files{{"a.txt", "alpha"},
                                              {"deep/b.bin", patterned(2 * 1024 * 1024, 4)},
                                              {"deep/er/c", patterned(300000, 5)},
                                              {"empty", ""}};
        for (auto it = files.cbegin(); it != files.cend(); ++it)
            writeFile(root + QLatin1Char('/') + it.key(), it.value());
        const BackupPlan plan = fx.addPlan(fx.makePlan(root));
        auto& storage = fx.storageState();
        storage.holdNext(method, QStringLiteral("/api/v1/storage/spaces/space-1") + path);

        QProcess helper;
        helper.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        helper.start(QStringLiteral(ENGINE_HELPER),
                     {fx.service->origin(), fx.session.userId, fx.session.accessToken,
                      fx.session.refreshToken, fx.session.sessionId, plan.id});
        QVERIFY(helper.waitForStarted());
        // Waiting for the held request pins the kill to the point the row names. Killed earlier,
        // the helper might not have sent it yet.
        QTRY_COMPARE_WITH_TIMEOUT(storage.heldCount(), 1, 30000);
        ::kill(pid_t(helper.processId()), SIGKILL);
        QVERIFY(helper.waitForFinished(10000));
        // The helper is dead by now, so it cannot see an answer either way. Releasing lets the
        // registration take effect at the service; clearing drops the request as if it had never
        // arrived.
        if (serviceRegistered)
            storage.releaseHeld();
        else
            storage.heldRequests.clear();

        const BackupPlan left = fx.stored(plan.id);
        QVERIFY(left.lastAttempt > 0);
        // The ids of the stored manifest must be saved in the plan before registration is
        // requested. Without them the next run could not tell that a manifest is waiting.
        if (method == "POST")
            QVERIFY(left.pendingSnapshotObjectId && left.pendingSnapshotVersionId);

        const Outcome again = fx.run(left);
        QVERIFY2(again.ok, qPrintable(again.message));
        const BackupPlan done = fx.stored(plan.id);
        QCOMPARE(done.status, backup_status::backedUp);
        QVERIFY(!done.pendingSnapshotObjectId && !done.pendingSnapshotVersionId);
        // This counts manifest objects in storage, while the check on the snapshot list below
        // counts registrations. A second upload of the manifest would show up here even if just
        // one were registered.
        QCOMPARE(fx.objectsUnder(BackupEngine::planPrefix(plan) + QStringLiteral("/snapshots/")).size(),
                 manifests);
        const QList<OrderedJson> snapshots = fx.snapshots(done);
        QCOMPARE(snapshots.size(), 1);
        const QString destination = fx.work.filePath(QStringLiteral("restored"));
        QDir().mkpath(destination);
        const Outcome restored = fx.restore(done, snapshots[0], destination);
        QVERIFY2(restored.ok, qPrintable(restored.message));
        QCOMPARE(treeOf(destination), files);
    }
};

CR_TEST_MAIN(BackupEngineProcessTest)
#include "tst_backup_engine_processes.moc"
