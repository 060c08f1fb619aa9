// The due batch (which plans run, in which order, and when it stops) and the folder watches of live
// plans with their quiet period.

#include "core/api/api_failure.h"
#include "core/backup/backup_batch.h"
#include "core/backup/backup_watch_registry.h"
#include "support/test_support.h"
#include "test_clock.h"

#include <QCoroTimer>
#include <QMap>
#include <QSet>

using namespace cr;

namespace tst_backup_batch_ns {

// Shared by plans and credentials, so that in the batch rows only the user id can make a plan
// belong to another account.
const QString server = QStringLiteral("https://service.example");

// Sets no lastRun; the batch rows expect such a plan to be due at once.
BackupPlan plan(const QString& id, const QString& user = QStringLiteral("user-1")) {
    BackupPlan p;
    p.id = id;
    p.name = id;
    p.root = QStringLiteral("/data/") + id;
    p.server = server;
    p.userId = user;
    p.workspace = QStringLiteral("1");
    p.spaceId = QStringLiteral("space-1");
    p.schedule = BackupSchedule::interval(1, QStringLiteral("hours"));
    return p;
}

std::shared_ptr<const SessionCredentials> signedIn(const QString& user = QStringLiteral("user-1")) {
    return std::make_shared<SessionCredentials>(
        SessionCredentials{server, QStringLiteral("a"), QStringLiteral("r"), user, QStringLiteral("s")});
}

// A change source that remembers its subscriptions; each stays alive as long as the registry keeps it.
struct Folders {
    // Enters itself in the owner's live set and leaves it on destruction, so the set shows what
    // the registry still holds. The destructor writes to the owner, so Folders must be declared
    // before the registry and outlive it.
    struct Sub : QObject {
        Sub(Folders* f, QString folder, std::function<void()> signal)
            : owner(f), folder(std::move(folder)), signal(std::move(signal)) {
            owner->live.insert(this);
        }
        ~Sub() override { owner->live.remove(this); }
        Folders* owner;
        QString folder;
        std::function<void()> signal;
    };
    QSet<Sub*> live;
    // Only grows, so its size counts the subscriptions ever made and reveals a watch that was
    // replaced by one on the same folder.
    QStringList subscribed;

    BackupWatchRegistry::ChangeSource source() {
        return [this](const QString& folder, std::function<void()> signal) {
            subscribed << folder;
            return BackupWatchRegistry::Subscription(new Sub(this, folder, std::move(signal)));
        };
    }
    // Sorted because a QSet has no fixed order. A folder with two subscriptions would appear
    // twice.
    QStringList liveFolders() const {
        QStringList out;
        for (Sub* s : live)
            out << s->folder;
        out.sort();
        return out;
    }
    void change(const QString& folder) {
        // Loops over a copy, because a signal may lead to subscriptions being added or dropped,
        // which changes the live set.
        for (Sub* s : QSet<Sub*>(live))
            if (s->folder == folder)
                s->signal();
    }
};


class BackupBatchTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // plans: id[:user][!] (! fails when run); stop / signOut: after how many runs (-1 never).
    void batch_data() {
        QTest::addColumn<QStringList>("plans");
        QTest::addColumn<QStringList>("notDue");
        QTest::addColumn<int>("stopAfter");
        QTest::addColumn<int>("signOutAfter");
        QTest::addColumn<QStringList>("ran");
        QTest::addColumn<int>("settled");
        QTest::addColumn<int>("failed");

        // A failure does not end the batch: b throws, c still runs, and all three count as
        // settled.
        QTest::newRow("second of three fails") << QStringList{"a", "b!", "c"} << QStringList{} << -1 << -1
                                               << QStringList{"a", "b", "c"} << 3 << 1;
        QTest::newRow("every one fails")
            << QStringList{"a!", "b!"} << QStringList{} << -1 << -1 << QStringList{"a", "b"} << 2 << 2;
        // a is not due and b belongs to user-2; neither is run or counted as settled.
        QTest::newRow("not due and other user skipped")
            << QStringList{"a", "b:user-2", "c"} << QStringList{"a"} << -1 << -1 << QStringList{"c"} << 1
            << 0;
        QTest::newRow("stop after the first")
            << QStringList{"a", "b"} << QStringList{} << 1 << -1 << QStringList{"a"} << 1 << 0;
        // The stop question is already true with no runs (0 >= 0), so it has to be asked before
        // the first plan.
        QTest::newRow("stopped before any")
            << QStringList{"a", "b"} << QStringList{} << 0 << -1 << QStringList{} << 0 << 0;
        // The credentials vanish while a runs. a still counts as settled and failed, and b is not
        // started.
        QTest::newRow("sign-out during the first")
            << QStringList{"a!", "b"} << QStringList{} << -1 << 1 << QStringList{"a"} << 1 << 1;
        QTest::newRow("nothing stored")
            << QStringList{} << QStringList{} << -1 << -1 << QStringList{} << 0 << 0;
    }
    void batch() {
        QFETCH(QStringList, plans);
        QFETCH(QStringList, notDue);
        QFETCH(int, stopAfter);
        QFETCH(int, signOutAfter);
        QFETCH(QStringList, ran);
        QFETCH(int, settled);
        QFETCH(int, failed);

        // A fixed time, so the result does not depend on the real clock. A plan listed in notDue
        // last ran one second before it, well inside its interval of one hour.
        const std::int64_t now = 1767225600000;
        QList<BackupPlan> list;
        QSet<QString> failing;
        for (const QString& row : plans) {
            QString id = row;
            // The mark is cut off before the split, as it would otherwise end up in the last part.
            // "b!" gives a failing plan b for user-1; "b:user-2" gives plan b for user-2.
            const bool fails = id.endsWith(QLatin1Char('!'));
            if (fails)
                id.chop(1);
            const QStringList parts = id.split(QLatin1Char(':'));
            BackupPlan p = plan(parts[0], parts.value(1, QStringLiteral("user-1")));
            if (notDue.contains(p.id))
                p.lastRun = now - 1000;
            if (fails)
                failing.insert(p.id);
            list << p;
        }
        QStringList order;
        int settledCount = 0;
        auto credentials = signedIn();
        auto run = [&](BackupPlan p) -> QCoro::Task<void> {
            // Recorded before the pause and the failure, so that a failed run counts too. The
            // length of this list also drives the stop and the sign-out.
            order << p.id;
            // The current plan is already in the list, so 1 signs out during the first run; -1
            // never matches.
            if (signOutAfter == order.size())
                credentials.reset();
            // Makes the run suspend for real, so the batch has to wait for it instead of finding
            // it finished at once.
            auto pause = QCoro::sleepFor(std::chrono::milliseconds(1));
            co_await pause;
            if (failing.contains(p.id))
                throw ApiFailure(QStringLiteral("Backup paused because its account or server changed."), 0);
        };
        BackupBatchOptions options;
        options.onPlanSettled = [&] { ++settledCount; };
        options.now = [now] { return now; };
        // Both questions read the test's current state each time they are asked, so a stop or
        // sign-out that happens during a run shows up within the same batch. The result is the
        // number of failed plans.
        const int result =
            crtest::wait(runDueBackupBatch([&] { return stopAfter >= 0 && order.size() >= stopAfter; },
                                           [&] { return credentials; }, list, run, options));
        QCOMPARE(order, ran);
        QCOMPARE(settledCount, settled);
        QCOMPARE(result, failed);
    }

    void watchKeyFollowsTheFolderAndAccount() {
        auto clock = std::make_shared<TestClock>();
        Folders folders;
        int handled = 0;
        BackupWatchRegistry registry(
            folders.source(), [&] { ++handled; }, clock);

        BackupPlan a = plan(QStringLiteral("a"));
        registry.reconcile({a, plan(QStringLiteral("b"))});
        QCOMPARE(folders.liveFolders(), (QStringList{"/data/a", "/data/b"}));

        // Name, schedule, exclusions and retention keep the watch as it is.
        BackupPlan renamed = a;
        renamed.name = QStringLiteral("Renamed");
        renamed.schedule = BackupSchedule{QStringLiteral("live"), 1, QStringLiteral("hours")};
        renamed.excludes = QStringList{QStringLiteral("*.tmp")};
        renamed.keepSnapshots = 3;
        registry.reconcile({renamed, plan(QStringLiteral("b"))});
        // Still the two subscriptions of the first call, so the watch of a was kept and not closed
        // and opened again.
        QCOMPARE(folders.subscribed.size(), 2);

        // A new folder, workspace or space is a new watch; the old one ends with its pending timer.
        folders.change(QStringLiteral("/data/b"));
        // Makes sure that a timer is running for b; without it, the check for zero calls below
        // would prove nothing.
        QVERIFY(registry.timerPending(BackupWatchRegistry::watchKey(plan(QStringLiteral("b")))));
        BackupPlan moved = plan(QStringLiteral("b"));
        moved.root = QStringLiteral("/data/b2");
        BackupPlan otherSpace = a;
        otherSpace.spaceId = QStringLiteral("space-2");
        registry.reconcile({otherSpace, moved});
        QCOMPARE(folders.liveFolders(), (QStringList{"/data/a", "/data/b2"}));
        // Plan a kept its folder and changed only its space, so the folder list cannot show its
        // new watch. The count can: two subscriptions at first and one more each for a and b.
        QCOMPARE(folders.subscribed.size(), 4);
        // Longer than the quiet period of four seconds, so the timer of the old b would have fired
        // by now had it survived.
        clock->advance(5000);
        QCOMPARE(handled, 0);

        // The same key twice: the later plan counts, one watch.
        BackupPlan sameKey = moved;
        sameKey.name = QStringLiteral("Other name");
        registry.reconcile({moved, sameKey});
        // The watch on /data/a has ended as well, since the new list holds no plan for it.
        QCOMPARE(folders.liveFolders(), (QStringList{"/data/b2"}));

        registry.dispose();
        QVERIFY(folders.live.isEmpty());
        // A disposed registry takes no new plans: nothing is subscribed and no key appears.
        registry.reconcile({a});
        QVERIFY(folders.live.isEmpty());
        QCOMPARE(registry.keys(), QStringList{});
    }

    void changesWaitForQuiet() {
        auto clock = std::make_shared<TestClock>();
        Folders folders;
        int handled = 0;
        BackupWatchRegistry registry(
            folders.source(), [&] { ++handled; }, clock);
        registry.reconcile({plan(QStringLiteral("a")), plan(QStringLiteral("b"))});

        // Changes every second for ten seconds: nothing until four seconds after the last one.
        for (int i = 0; i < 10; ++i) {
            folders.change(QStringLiteral("/data/a"));
            clock->advance(1000);
        }
        // The last change came at 9 s and the clock now stands at 10 s, so 1000 ms of the 4000
        // have passed. Another 2999 make 3999, still too early, and the next one completes the
        // period.
        QCOMPARE(handled, 0);
        clock->advance(2999);
        QCOMPARE(handled, 0);
        clock->advance(1);
        QCOMPARE(handled, 1);
        // One burst gives one call; the timer does not repeat.
        clock->advance(60000);
        QCOMPARE(handled, 1);

        // Each folder has its own timer; the handler runs once per quiet folder.
        folders.change(QStringLiteral("/data/a"));
        clock->advance(2000);
        folders.change(QStringLiteral("/data/b"));
        clock->advance(2000);
        // Counted from the change in a, b changed at 2000 ms. At 4000 only a has been quiet long
        // enough; b follows at 6000.
        QCOMPARE(handled, 2);
        clock->advance(2000);
        QCOMPARE(handled, 3);

        // A folder that leaves the watched set takes its pending timer with it.
        folders.change(QStringLiteral("/data/a"));
        // Leaves a out while its timer is pending. The four seconds that follow would have fired
        // it.
        registry.reconcile({plan(QStringLiteral("b"))});
        clock->advance(4000);
        QCOMPARE(handled, 3);

        // After dispose, signals do nothing.
        folders.change(QStringLiteral("/data/b"));
        // The change came just before, so a timer is pending here and dispose has to cancel it as
        // well.
        registry.dispose();
        clock->advance(4000);
        QCOMPARE(handled, 3);
    }
};

} // namespace tst_backup_batch_ns

CR_TEST_MAIN(tst_backup_batch_ns::BackupBatchTest)
#include "tst_backup_batch.moc"
