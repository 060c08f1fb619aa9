// The plan store and the device identity shared by several processes of the user: a second process
// of our own (backup_test_helper) runs the same code against the same application-support folder.

#include "core/backup/backup_device_io.h"
#include "core/backup/backup_store_io.h"
#include "file_secure_storage.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>

#include <memory>

using namespace cr;

namespace tst_backup_processes_ns {

std::unique_ptr<QProcess> startHelper(const QStringList& args, bool slowPlanWrites = false) {
    auto p = std::make_unique<QProcess>();
#ifndef SLOW_PLAN_WRITES_OFF
    if (slowPlanWrites) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(SLOW_PLAN_WRITES));
        p->setProcessEnvironment(env);
    }
#else
    Q_UNUSED(slowPlanWrites);
#endif
    p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p->start(QStringLiteral(BACKUP_TEST_HELPER), args);
    if (!p->waitForStarted(crtest::patienceMs))
        throw std::runtime_error("the helper did not start");
    return p;
}

// Waits, with the event loop running, until the helper has written a line containing text.
void waitForOutput(QProcess& p, QByteArray& seen, const QByteArray& text, int timeoutMs = 30000) {
    QTRY_VERIFY_WITH_TIMEOUT_HELPER((seen += p.readAllStandardOutput()).contains(text), timeoutMs);
}

void finish(QProcess& p) {
    QTRY_VERIFY_WITH_TIMEOUT_HELPER(p.state() == QProcess::NotRunning, 60000);
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        throw std::runtime_error("the helper failed");
}

BackupPlan plan(const QString& id) {
    BackupPlan p;
    p.id = id;
    p.name = QStringLiteral("ui");
    p.root = QStringLiteral("/data/") + id;
    p.server = QStringLiteral("https://service.example");
    p.userId = QStringLiteral("user-1");
    p.workspace = QStringLiteral("1");
    p.spaceId = QStringLiteral("space-1");
    p.status = backup_status::ready;
    return p;
}

// Loads the list and fails the test, naming the error, when the file is not a whole list.
QList<BackupPlan> loadWhole(LocalBackupStore& store) {
    try {
        return crtest::wait(store.load());
    } catch (const std::exception& e) {
        QTest::qFail(qPrintable(QStringLiteral("a broken plan file: ") + QString::fromUtf8(e.what())),
                     __FILE__, __LINE__);
        throw;
    }
}

QCoro::Task<void> appendPlan(LocalBackupStore& store, QString id) {
    std::function<QCoro::Task<void>()> section = [&store, id]() -> QCoro::Task<void> {
        QList<BackupPlan> plans = co_await store.load();
        plans.append(plan(id));
        co_await store.save(plans);
    };
    co_await store.exclusive(std::move(section));
}


class TestBackupProcesses : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { QDir(LocalBackupStore::directory()).removeRecursively(); }

    void concurrentWritersLoseNothing() {
        auto a = startHelper({"append", "A", "40"});
        auto b = startHelper({"append", "B", "40"});
        LocalBackupStore store;
        int tornReads = 0;
        for (int i = 0; i < 40; ++i) {
            crtest::wait(appendPlan(store, QStringLiteral("C-%1").arg(i)));
            try {
                crtest::wait(store.load()); // no lock: the old or the new whole list
            } catch (...) {
                ++tornReads;
            }
        }
        finish(*a);
        finish(*b);
        QCOMPARE(tornReads, 0);
        const QList<BackupPlan> plans = crtest::wait(store.load());
        QCOMPARE(plans.size(), 120);
        QHash<QString, int> next;
        for (const BackupPlan& p : plans) {
            const QStringList parts = p.id.split(QLatin1Char('-'));
            QCOMPARE(parts.value(1).toInt(), next[parts.value(0)]); // each writer's plans in its order
            ++next[parts.value(0)];
        }
        QCOMPARE(next.value("A"), 40);
        QCOMPARE(next.value("B"), 40);
        QCOMPARE(next.value("C"), 40);
    }

    void killedWriterLeavesAWholeFile() {
        // The helper's writes of the plan file are slowed down, so that most kills land inside a save.
        const int size = 1500;
        LocalBackupStore store;
        int reads = 0;
        for (int round = 0; round < 8; ++round) {
            auto churn = startHelper({"churn", QString::number(size)}, /*slowPlanWrites=*/true);
            QByteArray seen;
            waitForOutput(*churn, seen, "saved 0");
            // Readers take no lock: whatever they catch is a whole list of one generation.
            const QByteArray until =
                "saved " + QByteArray::number(1 + QRandomGenerator::global()->bounded(0, 2));
            while (!(seen += churn->readAllStandardOutput()).contains(until)) {
                const QList<BackupPlan> plans = loadWhole(store);
                QCOMPARE(plans.size(), size);
                QCOMPARE(plans.last().name, plans.first().name);
                ++reads;
            }
            // Then kill it at some point of a later save: writing .next, flushing or renaming.
            QTest::qWait(QRandomGenerator::global()->bounded(0, 150));
            churn->kill();
            QVERIFY(churn->waitForFinished(10000));
            const QList<BackupPlan> plans = loadWhole(store);
            QCOMPARE(plans.size(), size);
            for (const BackupPlan& p : plans)
                QCOMPARE(p.name, plans.first().name); // one generation, never a mix
        }
        QVERIFY(reads > 0);
        // A later save of this process goes through whatever the killed one left.
        crtest::wait(appendPlan(store, QStringLiteral("after")));
        QCOMPARE(crtest::wait(store.load()).size(), size + 1);
        QVERIFY(!QFile::exists(LocalBackupStore::plansPath() + ".next"));
    }

    void editWaitsForTheOtherProcess() {
        auto holder = startHelper({"hold"});
        QByteArray seen;
        waitForOutput(*holder, seen, "holding");
        LocalBackupStore store;
        bool done = false;
        auto editBody = [&]() -> QCoro::Task<void> {
            co_await appendPlan(store, QStringLiteral("from-ui"));
            done = true;
        };
        auto edit = editBody();
        // The lock is held elsewhere: the edit must not get through while it is.
        for (int i = 0; i < 30 && !done; ++i)
            QTest::qWait(10);
        QVERIFY(!done);
        holder->write("go\n");
        holder->closeWriteChannel();
        QTRY_VERIFY_WITH_TIMEOUT(done, 30000);
        finish(*holder);
        const QList<BackupPlan> plans = crtest::wait(store.load());
        QCOMPARE(plans.size(), 2);
        QCOMPARE(plans[0].id, QStringLiteral("from-helper")); // it read what the other one saved
        QCOMPARE(plans[1].id, QStringLiteral("from-ui"));
    }

    void processesStartingTogetherShareOneIdentity() {
        const QString storeFile = crtest::isolatedRoot() + "/shared-secure-store.json";
        QFile::remove(storeFile);
        // Every read is slow, so without the session lock each process would make its own identity.
        std::vector<std::unique_ptr<QProcess>> helpers;
        for (int i = 0; i < 3; ++i)
            helpers.push_back(startHelper({"identity", storeFile, "300"}));
        crtest::FileSecureStorage storage(storeFile, 300);
        BackupDevice device(&storage);
        const BackupDeviceIdentity mine = crtest::wait(device.identity());
        QSet<QByteArray> printed;
        for (auto& helper : helpers) {
            finish(*helper);
            printed.insert(helper->readAllStandardOutput().trimmed());
        }
        QCOMPARE(printed.size(), 1);
        QCOMPARE(*printed.begin(), QByteArray::fromStdString(mine.toJson().dump()));
        QFile f(storeFile);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const auto entries = nlohmann::ordered_json::parse(f.readAll().toStdString());
        QCOMPARE(entries.size(), 1u);
        QCOMPARE(
            QByteArray::fromStdString(entries[BackupDevice::storageKey.toStdString()].get<std::string>()),
            *printed.begin());
    }
};

} // namespace tst_backup_processes_ns

CR_TEST_MAIN(tst_backup_processes_ns::TestBackupProcesses)
#include "tst_backup_processes.moc"
