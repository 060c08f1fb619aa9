// The plan form against the local service: its checks, what a new plan and an edited plan store,
// and the refusals (changed account, removed plan, failed enrolment).

#include "backups_fixture.h"
#include "features/backups/backup_plan_form.h"

#include <QSignalSpy>
#include <QTemporaryDir>

using namespace cr;
using backupstest::Fixture;

// Each test, and each data row, gets its own Fixture through init and cleanup, so stored plans,
// devices and the service's request log start afresh. The forms are driven without any window: set
// the fields, wait for submit, then compare the form's state, the store and the requests made.
class TestBackupPlanForm : public QObject {
    Q_OBJECT
    std::unique_ptr<Fixture> f;
    // Shared by all tests of the object; they use only its path as a plan root and write nothing
    // into it.
    QTemporaryDir folder;

    // Without a plan the form creates one for the temporary folder; with a plan it edits that plan
    // at its own root. The target records the account and server as they are now, so a test that
    // changes the session must do so after this call.
    std::unique_ptr<BackupPlanFormState> form(std::optional<BackupPlan> plan = std::nullopt) {
        BackupPlanFormState::Target target{plan, plan ? plan->root : folder.path(), Fixture::workspace,
                                           QStringLiteral("space-1"), Fixture::userId, f->client->server()};
        return std::make_unique<BackupPlanFormState>(f->scope.get(), target);
    }
    // Counts requests, not successes: an enrolment the service refuses still counts. Other
    // requests to the same path are left out by looking for "enroll" in the body.
    int enrolments() const {
        int n = 0;
        for (const auto& r : f->service->requestsTo(QStringLiteral("/api/v1/native/backup-devices")))
            n += r.body.contains("enroll") ? 1 : 0;
        return n;
    }

private Q_SLOTS:
    void init() { f = std::make_unique<Fixture>(); }
    void cleanup() { f.reset(); }

    // The rows sit on both sides of the limits: every is a whole number from 1 to 1000, keep from
    // 0 to 1000. Live mode does not excuse a bad every, although a live plan does not run by it: 0
    // is refused there too.
    void checks_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("every");
        QTest::addColumn<QString>("keep");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("blank name") << "   " << "interval" << "1" << "0" << false;
        QTest::newRow("every 0") << "Docs" << "interval" << "0" << "0" << false;
        QTest::newRow("every 1001") << "Docs" << "interval" << "1001" << "0" << false;
        QTest::newRow("every not whole") << "Docs" << "interval" << "1.5" << "0" << false;
        QTest::newRow("every 0 while live") << "Docs" << "live" << "0" << "0" << false;
        QTest::newRow("every 1000") << "Docs" << "interval" << "1000" << "0" << true;
        QTest::newRow("keep -1") << "Docs" << "interval" << "1" << "-1" << false;
        QTest::newRow("keep 1001") << "Docs" << "interval" << "1" << "1001" << false;
        QTest::newRow("keep not a number") << "Docs" << "interval" << "1" << "all" << false;
        QTest::newRow("keep 1000") << "Docs" << "interval" << "1" << "1000" << true;
        QTest::newRow("keep 0 while live") << "Docs" << "live" << "5" << "0" << true;
    }
    void checks() {
        QFETCH(QString, name);
        QFETCH(QString, mode);
        QFETCH(QString, every);
        QFETCH(QString, keep);
        QFETCH(bool, accepted);
        auto state = form();
        state->setName(name);
        state->setMode(mode);
        state->setEvery(every);
        state->setKeep(keep);
        QSignalSpy saved(state.get(), &BackupPlanFormState::saved);
        crtest::wait(state->submit());
        QVERIFY(!state->saving());
        // Refused input must stop before any side effect: no device is enrolled and no plan is
        // written.
        if (!accepted) {
            QCOMPARE(state->errorText(), BackupPlanFormState::invalidText);
            QCOMPARE(saved.count(), 0);
            QCOMPARE(enrolments(), 0);
            QVERIFY(f->storedPlans().isEmpty());
            return;
        }
        QVERIFY2(state->errorText().isEmpty(), qPrintable(state->errorText()));
        QCOMPARE(saved.count(), 1);
        const QList<BackupPlan> plans = f->storedPlans();
        QCOMPARE(plans.size(), 1);
        QCOMPARE(plans[0].name, name.trimmed());
        QCOMPARE(plans[0].schedule->mode, mode);
        // Holds for live plans too: the "keep 0 while live" row stores its 5 unchanged.
        QCOMPARE(plans[0].schedule->every, every.toInt());
        QCOMPARE(plans[0].keepSnapshots, keep.toLongLong());
    }

    void newPlanIsStoredReadyWithTrimmedExclusions() {
        auto state = form();
        QCOMPARE(state->name(), QStringLiteral("My folder"));
        QCOMPARE(state->mode(), QStringLiteral("interval"));
        QCOMPARE(state->every(), QStringLiteral("1"));
        QCOMPARE(state->unit(), QStringLiteral("hours"));
        QCOMPARE(state->keep(), QStringLiteral("0"));
        QCOMPARE(state->excludes(), QStringLiteral(".git,node_modules,.gradle,build"));
        QCOMPARE(state->saveLabel(), QStringLiteral("Enable backup"));
        state->setMode(QStringLiteral("live"));
        state->setUnit(QStringLiteral("days"));
        // Split at the commas this gives six parts; trimming leaves three of them empty, and those
        // are dropped, so dist, *.tmp and cache remain in their order.
        state->setExcludes(QStringLiteral(" dist , ,*.tmp,, cache ,"));
        crtest::wait(state->submit());
        QVERIFY2(state->errorText().isEmpty(), qPrintable(state->errorText()));
        const QList<BackupPlan> plans = f->storedPlans();
        QCOMPARE(plans.size(), 1);
        const BackupPlan& p = plans[0];
        // An id that does not parse gives a null UUID, whose version is not Random, so this also
        // checks the id's form.
        QCOMPARE(QUuid::fromString(p.id).version(), QUuid::Random);
        QCOMPARE(p.excludes, (QStringList{"dist", "*.tmp", "cache"}));
        QCOMPARE(p.schedule, (BackupSchedule{QStringLiteral("live"), 1, QStringLiteral("days")}));
        QVERIFY(p.enabled);
        QCOMPARE(p.status, backup_status::ready);
        // This field does not follow the schedule: it is 60 here although the unit is days. The
        // schedule field carries the chosen timing.
        QCOMPARE(p.intervalMinutes, 60);
        QCOMPARE(p.lastRun, 0);
        QCOMPARE(p.lastAttempt, 0);
        QCOMPARE(p.uploaded, 0);
        QCOMPARE(p.root, folder.path());
        QCOMPARE(p.workspace, Fixture::workspace);
        QCOMPARE(p.spaceId, QStringLiteral("space-1"));
        QCOMPARE(p.userId, Fixture::userId);
        QCOMPARE(p.server, f->client->server());
        QVERIFY(!p.error && !p.sourceFingerprint && !p.pendingSnapshotObjectId);
        QCOMPARE(enrolments(), 1);
        QCOMPARE(f->devices().devices.size(), 1);
    }

    void editChangesOnlyTheSettings() {
        BackupPlan plan = f->makePlan(folder.path());
        // With no schedule the form falls back to intervalMinutes, so 90 must show as every 90
        // minutes.
        plan.schedule.reset();
        plan.intervalMinutes = 90;
        plan.enabled = false;
        plan.status = backup_status::backedUp;
        plan.lastRun = 5000;
        plan.uploaded = 7;
        plan.error = QStringLiteral("An earlier failure.");
        f->addPlan(plan);
        auto state = form(plan);
        QCOMPARE(state->mode(), QStringLiteral("interval"));
        QCOMPARE(state->every(), QStringLiteral("90"));
        QCOMPARE(state->unit(), QStringLiteral("minutes"));
        QCOMPARE(state->saveLabel(), QStringLiteral("Save backup plan"));
        state->setName(QStringLiteral("  Photos "));
        state->setKeep(QStringLiteral("3"));
        // A run stores progress while the form is open: the save keeps it.
        BackupPlan progressed = plan;
        progressed.uploaded = 9;
        crtest::wait(f->store.save({progressed}));
        crtest::wait(state->submit());
        QVERIFY2(state->errorText().isEmpty(), qPrintable(state->errorText()));
        const BackupPlan p = f->stored(plan.id);
        QCOMPARE(p.name, QStringLiteral("Photos"));
        QCOMPARE(p.keepSnapshots, 3);
        // Saving moves the timing into the schedule: the 90 goes there as minutes, and this field
        // returns to 60.
        QCOMPARE(p.intervalMinutes, 60);
        QCOMPARE(p.schedule, BackupSchedule::interval(90, QStringLiteral("minutes")));
        // Saving settings neither resumes a paused plan nor clears its status, last run or earlier
        // error.
        QVERIFY(!p.enabled);
        QCOMPARE(p.status, backup_status::backedUp);
        QCOMPARE(p.lastRun, 5000);
        // The 9 can only come from the store; writing back the copy the form was opened with would
        // give 7.
        QCOMPARE(p.uploaded, 9);
        QCOMPARE(p.error, plan.error);
    }

    // The enrolled column shows how far submit gets. A changed account is noticed before any
    // request, hence 0; a removed plan is noticed only after enrolment, hence 1; the refused
    // enrolment is itself the one request.
    void refusals_data() {
        QTest::addColumn<QString>("cause");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("enrolled");
        QTest::newRow("plan removed") << "removed" << BackupPlanFormState::planGoneText << 1;
        QTest::newRow("signed in again") << "account" << BackupPlanFormState::accountChangedText << 0;
        QTest::newRow("enrolment refused") << "enrol" << "You do not have permission to perform this action." << 1;
    }
    void refusals() {
        QFETCH(QString, cause);
        QFETCH(QString, message);
        QFETCH(int, enrolled);
        const BackupPlan plan = f->makePlan(folder.path());
        // For the "removed" row the plan is never stored, so the form edits one that the store
        // does not have.
        if (cause != QLatin1String("removed"))
            f->addPlan(plan);
        auto state = form(plan);
        state->setName(QStringLiteral("Changed"));
        // The new session has the same user, workspace and server as the form's target, so
        // comparing those alone would not catch the change.
        if (cause == QLatin1String("account"))
            f->signIn();
        // Set just before submit so that the form's own enrolment request is the one answered with
        // 403.
        if (cause == QLatin1String("enrol"))
            f->service->failNext(QStringLiteral("/api/v1/native/backup-devices"), 403);
        QSignalSpy saved(state.get(), &BackupPlanFormState::saved);
        crtest::wait(state->submit());
        QCOMPARE(state->errorText(), message);
        QVERIFY(!state->saving());
        QCOMPARE(saved.count(), 0);
        QCOMPARE(enrolments(), enrolled);
        // Whole plans are compared, so a refused save may not leave the name "Changed" or any
        // other edit behind. A removed plan must not come back through the save either.
        const QList<BackupPlan> plans = f->storedPlans();
        if (cause == QLatin1String("removed"))
            QVERIFY(plans.isEmpty());
        else
            QCOMPARE(plans, QList<BackupPlan>{plan});
    }
};

// The moc include after this is needed because the Q_OBJECT class is declared in a .cpp file.
CR_TEST_MAIN(TestBackupPlanForm)
#include "tst_backup_plan_form.moc"
