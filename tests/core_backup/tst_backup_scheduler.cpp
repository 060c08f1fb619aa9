// The in-app scheduler inside a provider scope, against the local service, on a clock the test
// moves: the minute checks, session changes, one pass at a time, and live plans after their folder
// has been quiet.

#include "area_auth.h"
#include "area_backup_devices.h"
#include "area_storage.h"
#include "core/api/api_client.h"
#include "core/backup/backup_providers.h"
#include "core/session/secure_storage_factory.h"
#include "core/session/session_controller.h"
#include "plan_store_fixture.h"
#include "support/test_support.h"
#include "test_clock.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>

using namespace cr;

namespace tst_backup_scheduler_ns {

// Creates missing parent folders and replaces the old content. QFile closes when it goes out of
// scope, so the bytes are flushed before the function returns. The tests use it both to seed a
// plan's folder and to cause the changes that a live plan's watch must notice.
void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error("cannot write " + path.toStdString());
    f.write(bytes);
}

// Gives queued events and resumed coroutines a chance to run. Each turn handles what is pending
// for up to 5 ms, so the default is a ceiling of about 100 ms, not a fixed delay. The tests call
// it before checking that something did not happen.
void settle(int turns = 20) {
    for (int i = 0; i < turns; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Everything one test needs, rebuilt for each test. The scope is handed a bare pointer to storage
// and shares the clock, so both are declared before it and outlive it.
struct Fixture {
    std::unique_ptr<devservice::DevService> service = crtest::startService();
    MemorySecureStorage storage;
    std::shared_ptr<TestClock> clock = std::make_shared<TestClock>();
    std::unique_ptr<ProviderScope> scope;
    // Keeps the scheduler alive: once this subscription is reset, the scheduler is destroyed,
    // which disposalStopsEverything relies on.
    ProviderSubscription watching;
    devservice::AuthSession session;
    QTemporaryDir work;
    LocalBackupStore store;

    // The overrides go in before the scope exists, so that nothing is ever read with the real
    // clock or storage. The client must know the service's origin before signIn() and before
    // addPlan(), which copies the client's server into the plan.
    Fixture() {
        std::vector<ProviderOverride> overrides;
        overrides.push_back(secureStorageProvider.overrideWithValue(SecureStorageHandle{&storage}));
        overrides.push_back(clockProvider.overrideWith(clock));
        overrides.push_back(liveModeProvider.overrideWithValue(true));
        scope = std::make_unique<ProviderScope>(std::move(overrides));
        // The plan list lives on disk outside the fixture, so plans left by an earlier test are
        // wiped here.
        crtest::wait(store.save({}));
        devservice::backupDevicesState(*service).spaces.insert(
            QStringLiteral("space-2"), {QStringLiteral("1001"), QStringLiteral("Sample workspace")});
        client().configure(service->origin());
        signIn();
    }
    // The scheduler goes first, then the scope, and the event loop is drained while the service,
    // storage and clock still exist, so that late work does not touch destroyed members.
    ~Fixture() {
        watching.reset();
        scope.reset();
        settle();
    }

    ApiClient& client() { return scope->read(apiClientProvider); }
    SessionController& sessionController() { return scope->read(sessionProvider); }

    // Hands the client a ready sign-in reply for a seeded session instead of going through a
    // sign-in request.
    void signIn() {
        auto& auth = devservice::authState(*service);
        session = auth.seedSession(QStringLiteral("user-1"));
        crtest::wait(client().accept(ApiReply{auth.signInData(session), auth.signInMisc(session)}));
    }

    // The returned reference is valid only while watching holds its subscription. Add the plans
    // that the first pass should see before calling this.
    BackupScheduler& start() {
        watching = scope->watch(backupSchedulerProvider);
        return scope->read(backupSchedulerProvider);
    }

    // Stores a plan with its own folder holding one file, so there is something to back up. It
    // writes straight to the store: a scheduler that is already running does not learn of the plan
    // until a trigger comes or backupPlansProvider is invalidated.
    BackupPlan addPlan(const QString& space, const QString& mode = QStringLiteral("interval"),
                       const QString& user = QStringLiteral("user-1"),
                       const QString& every = QStringLiteral("minutes"),
                       const QString& workspace = QStringLiteral("1")) {
        BackupPlan p;
        p.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        p.name = QStringLiteral("Documents");
        p.root = work.filePath(p.id);
        writeFile(p.root + QStringLiteral("/a.txt"), "alpha");
        p.server = client().server();
        p.userId = user;
        p.workspace = workspace;
        p.spaceId = space;
        // For a live plan the parameter every is ignored; an interval plan is always due after one
        // unit, such as one minute or one hour.
        p.schedule = mode == QLatin1String("live") ? BackupSchedule{mode, 1, QStringLiteral("hours")}
                                                   : BackupSchedule::interval(1, every);
        p.status = backup_status::ready;
        storePlan(store, p);
        return p;
    }

    BackupPlan stored(const QString& id) { return storedPlan(store, id); }

    // Runs of the plans of a space: every run reads the space's storage allowance once.
    int runs(const QString& space) {
        return int(
            service
                ->requestsTo(QStringLiteral("/api/v1/storage/spaces/") + space + QStringLiteral("/billing"))
                .size());
    }
    // passes is the total since the scheduler started, not a number of further passes. A pass is
    // counted while it is still running, so running() has to be checked as well. The match is
    // exact: one pass too many makes this time out.
    void waitIdle(BackupScheduler& scheduler, int passes) {
        QTRY_VERIFY_WITH_TIMEOUT_HELPER(scheduler.passes() == passes && !scheduler.running(), 30000);
        settle();
    }
};


class BackupSchedulerTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void runsDuePlansEveryMinuteOnePassAtATime() {
        Fixture fx;
        const BackupPlan plan = fx.addPlan(QStringLiteral("space-1"));
        const BackupPlan stranger =
            fx.addPlan(QStringLiteral("space-2"), QStringLiteral("interval"), QStringLiteral("user-2"));
        BackupScheduler& scheduler = fx.start();

        // The first plan load runs the due plans.
        fx.waitIdle(scheduler, 1);
        QCOMPARE(fx.runs(QStringLiteral("space-1")), 1);
        QCOMPARE(fx.stored(plan.id).status, backup_status::backedUp);

        // 59 s plus 1 s makes the full minute: the count stays at 1 after the first step and
        // reaches 2 after the second.
        fx.clock->advance(59000);
        fx.waitIdle(scheduler, 1);
        fx.clock->advance(1000);
        fx.waitIdle(scheduler, 2);
        QCOMPARE(fx.runs(QStringLiteral("space-1")), 2);

        // A pass held in the middle of its upload: the next minute and a session change are dropped.
        auto& storage = devservice::storageState(*fx.service);
        // The hold is set before the clock moves, because that move is what starts the pass whose
        // upload it must catch.
        storage.holdNext("PUT", QStringLiteral("/api/v1/storage/spaces/space-1/objects"));
        fx.clock->advance(60000);
        QTRY_COMPARE_WITH_TIMEOUT(storage.heldCount(), 1, 30000);
        QVERIFY(scheduler.running());
        fx.clock->advance(60000);
        crtest::wait(fx.sessionController().loadIdentity());
        settle();
        QCOMPARE(scheduler.passes(), 3);
        storage.releaseHeld();
        fx.waitIdle(scheduler, 3);
        QCOMPARE(fx.runs(QStringLiteral("space-1")), 3);
        // Nothing was queued behind the held pass.
        settle(50);
        QCOMPARE(scheduler.passes(), 3);

        fx.clock->advance(60000);
        fx.waitIdle(scheduler, 4);
        QCOMPARE(fx.runs(QStringLiteral("space-1")), 4);
        // Another user's plan on this device never ran.
        QCOMPARE(fx.runs(QStringLiteral("space-2")), 0);
        // Zero shows that the plan was not even tried, which a count of service requests alone
        // would not tell.
        QCOMPARE(fx.stored(stranger.id).lastAttempt, 0);
    }

    // The clock is never advanced in this test, so no pass here can come from the minute check,
    // and the hourly plan, run once at the start, does not fall due again.
    void sessionChangesRunDuePlansAtOnce() {
        Fixture fx;
        const BackupPlan hourly = fx.addPlan(QStringLiteral("space-1"), QStringLiteral("interval"),
                                             QStringLiteral("user-1"), QStringLiteral("hours"));
        BackupScheduler& scheduler = fx.start();
        fx.waitIdle(scheduler, 1);
        QCOMPARE(fx.runs(QStringLiteral("space-1")), 1);

        // A new plan is not run before a trigger; signing out runs nothing.
        const BackupPlan added = fx.addPlan(QStringLiteral("space-2"));
        crtest::wait(fx.sessionController().logout(false));
        QTRY_VERIFY_WITH_TIMEOUT(!scheduler.running(), 30000);
        settle();
        QCOMPARE(fx.runs(QStringLiteral("space-2")), 0);
        const int passesSignedOut = scheduler.passes();
        // Signing out does start a pass, at least the second one, but that pass runs no plan.
        QVERIFY(passesSignedOut >= 2);

        // Signing in again runs the due plan at once, without waiting for the minute.
        auto& auth = devservice::authState(*fx.service);
        fx.session = auth.seedSession(QStringLiteral("user-1"));
        try {
            crtest::wait(fx.sessionController().accept(
                ApiReply{auth.signInData(fx.session), auth.signInMisc(fx.session)}));
        } catch (const ApiFailure&) {
            // The identity load is not what this test is about.
        }
        QTRY_VERIFY_WITH_TIMEOUT(fx.runs(QStringLiteral("space-2")) == 1, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!scheduler.running(), 30000);
        QCOMPARE(fx.runs(QStringLiteral("space-1")), 1);
        QCOMPARE(fx.stored(added.id).status, backup_status::backedUp);
        // Equal times mean that the passes after the first recorded no further attempt for the
        // hourly plan.
        QCOMPARE(fx.stored(hourly.id).lastRun, fx.stored(hourly.id).lastAttempt);
    }

    void livePlanRunsWhenItsFolderIsQuiet() {
        Fixture fx;
        BackupPlan live = fx.addPlan(QStringLiteral("space-1"), QStringLiteral("live"));
        const BackupPlan otherUser =
            fx.addPlan(QStringLiteral("space-2"), QStringLiteral("live"), QStringLiteral("user-2"));
        BackupScheduler& scheduler = fx.start();
        fx.waitIdle(scheduler, 1);
        QCOMPARE(fx.runs(QStringLiteral("space-1")), 1);
        // Live plans of every workspace of the signed-in user are watched; another user's are not.
        const BackupPlan otherWorkspace =
            fx.addPlan(QStringLiteral("space-2"), QStringLiteral("live"), QStringLiteral("user-1"),
                       QStringLiteral("hours"), QStringLiteral("2"));
        // Makes the scheduler reload the list, since addPlan() changed only the stored file.
        fx.scope->invalidate(backupPlansProvider);
        const QString key = BackupWatchRegistry::watchKey(live);
        const QString otherKey = BackupWatchRegistry::watchKey(otherWorkspace);
        QStringList both{key, otherKey};
        // The registry's keys are compared as an ordered list, so the expected ones are sorted
        // too.
        both.sort();
        QTRY_COMPARE_WITH_TIMEOUT(scheduler.registry()->keys(), both, 10000);
        QVERIFY(!scheduler.registry()->keys().contains(BackupWatchRegistry::watchKey(otherUser)));

        // Two changes three seconds apart: the pass comes four seconds after the second.
        writeFile(live.root + QStringLiteral("/b.txt"), "beta");
        // File change notices arrive in real time while the timer runs on the test clock. The
        // clock may move only after the timer exists, or the quiet period would be counted from
        // too late a moment.
        QTRY_VERIFY_WITH_TIMEOUT(scheduler.registry()->timerPending(key), 10000);
        settle();
        fx.clock->advance(3000);
        settle();
        QCOMPARE(scheduler.passes(), 1);
        // The timer is already pending, so timerPending() cannot show that the second write
        // restarted it; a new 4000 ms request to the clock can. Counting from the first write, the
        // restart at 3000 moves the due time from 4000 to 7000: no pass at 6000, one at 7000. All
        // of this stays below the minute check.
        const int before = fx.clock->requested.count(4000);
        writeFile(live.root + QStringLiteral("/b.txt"), "beta, again");
        QTRY_VERIFY_WITH_TIMEOUT(fx.clock->requested.count(4000) > before, 10000);
        settle();
        fx.clock->advance(3000);
        settle();
        QCOMPARE(scheduler.passes(), 1);
        fx.clock->advance(1000);
        fx.waitIdle(scheduler, 2);
        QCOMPARE(fx.runs(QStringLiteral("space-1")), 2);
        QCOMPARE(fx.stored(live.id).status, backup_status::backedUp);

        // Pausing the plan ends its watch once the list reloads, with any pending timer.
        writeFile(live.root + QStringLiteral("/c.txt"), "gamma");
        QTRY_VERIFY_WITH_TIMEOUT(scheduler.registry()->timerPending(key), 10000);
        // Load, change and save happen inside one exclusive section, so that no other writer's
        // save can fall between them and be lost.
        std::function<QCoro::Task<void>()> pause = [&fx, id = live.id]() -> QCoro::Task<void> {
            auto loading = fx.store.load();
            QList<BackupPlan> plans = co_await loading;
            for (BackupPlan& p : plans)
                if (p.id == id)
                    p.enabled = false;
            auto saving = fx.store.save(plans);
            co_await saving;
        };
        crtest::wait(fx.store.exclusive(std::move(pause)));
        fx.scope->invalidate(backupPlansProvider);
        QTRY_COMPARE_WITH_TIMEOUT(scheduler.registry()->keys(), QStringList{otherKey}, 10000);
        QVERIFY(!scheduler.registry()->timerPending(key));
        // Long enough for the timer set by the c.txt change to have fired, had it survived the end
        // of the watch.
        fx.clock->advance(4000);
        settle();
        QCOMPARE(scheduler.passes(), 2);
    }

    void disposalStopsEverything() {
        Fixture fx;
        fx.addPlan(QStringLiteral("space-1"), QStringLiteral("live"));
        BackupScheduler& scheduler = fx.start();
        fx.waitIdle(scheduler, 1);
        // Turns null when the scheduler is destroyed. The plain reference dangles from then on, so
        // the later checks ask only the guard, the clock and the service.
        QPointer<BackupScheduler> guard(&scheduler);
        QVERIFY(!scheduler.registry()->keys().isEmpty());
        fx.watching.reset();
        QTRY_VERIFY_WITH_TIMEOUT(!guard, 10000);
        // No minute wait may remain registered on the clock; the two minutes that follow would
        // otherwise set off further checks.
        QCOMPARE(fx.clock->waiting(60000), 0);
        fx.clock->advance(120000);
        settle();
        QCOMPARE(fx.runs(QStringLiteral("space-1")), 1);
    }
};

} // namespace tst_backup_scheduler_ns

// The test class with Q_OBJECT is declared in a source file, so the generated moc code has to be
// included after it.
CR_TEST_MAIN(tst_backup_scheduler_ns::BackupSchedulerTest)
#include "tst_backup_scheduler.moc"
