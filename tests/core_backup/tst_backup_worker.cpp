// The closed-app worker: its phases, status file, time limit and check mode inside this process, and
// the real program in worker mode against the local service, with the session in the Secret Service
// and a second process that runs the same plan at the same time.

#include "area_auth.h"
#include "area_storage.h"
#include "core/api/api_client.h"
#include "core/backup/backup_engine.h"
#include "core/backup/desktop_backup_worker.h"
#include "core/native/native_components.h"
#include "core/session/libsecret_storage_io.h"
#include "core/session/secure_storage_factory.h"
#include "plan_store_fixture.h"
#include "support/test_support.h"
#include "test_clock.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUuid>

using namespace cr;

namespace tst_backup_worker_ns {

// Makes the parent folders first, because a plan's root does not exist yet when its a.txt is
// written. Throws when the file can't be opened, so a failed setup ends the test there and not at
// some later comparison.
void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error("cannot write " + path.toStdString());
    f.write(bytes);
}

// A file that is missing and one that is empty both come back as empty bytes. statusFile builds on
// this: no bytes means no status.
QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Keeps the calls in the order they arrive, with their arguments, and answers success to all of
// them. Fixture::reported later judges the run by this list.
class RecordingChannel : public WorkerChannel {
public:
    QList<QPair<QString, QVariant>> calls;
    ChannelReply invokeMethod(const QString& method, const QVariant& argument) override {
        calls.append({method, argument});
        return ChannelReply::success();
    }
};

// Stands for a secure store that can't be reached. Just the read is replaced, since the check mode
// row that uses it stores no session first.
class BrokenStorage : public MemorySecureStorage {
public:
    QCoro::Task<std::optional<QString>> read(QString) override {
        throw std::runtime_error("no Secret Service");
        // Not reached, but the keyword makes this function a coroutine. The exception is therefore
        // kept in the task and comes out where the caller awaits it; without this line it would be
        // thrown by the call itself.
        co_return std::nullopt;
    }
};

// The real program, with the test's home and a secure-store scope of its own.
struct Program {
    std::unique_ptr<QProcess> process = std::make_unique<QProcess>();

    // Ties the child process to this test by two variables: the origin of the local service, and
    // the secret scope under which the test has stored the session. With another scope the child
    // would find nobody signed in.
    void start(const QStringList& args, const QString& origin, const QString& secretScope) {
        auto env = crtest::appEnvironment();
        env.insert(QStringLiteral("CORVANE_RIDIRA_SERVICE_ORIGIN"), origin);
        env.insert(QStringLiteral("CORVANE_RIDIRA_TEST_SECRET_SCOPE"), secretScope);
        // Taken out in case the environment carries it, so that the arguments given here are what
        // sets the mode.
        env.remove(QStringLiteral("CORVANE_RIDIRA_TEST_WORKER"));
        process->setProcessEnvironment(env);
        // What the child writes to its error output appears in the test's own output, which helps
        // when only an exit code differs.
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The program the scheduled task starts.
        process->start(crtest::workerBinary(), args);
        if (!process->waitForStarted(crtest::patienceMs))
            throw std::runtime_error("the program did not start");
    }
    // Keeps this process's event loop (and the local service in it) running meanwhile.
    int finish(int ms = 60000) { return crtest::finishRunning(*process, ms); }
    // A failed QCOMPARE returns from the test function at once, possibly with the child still at
    // work. Stopping it here keeps it from outliving the test and its local service.
    ~Program() { crtest::stopRunning(*process); }
};

// The state of one test row: a local service, a plan store and an in-process worker's
// surroundings. The service is the first member because the constructor needs its origin, and it
// is destroyed last for the same reason of order.
struct Fixture {
    std::unique_ptr<devservice::DevService> service = crtest::startService();
    MemorySecureStorage memory;
    // Where storeSession puts the session. The worker run in this process reads from the
    // registered component, which stays the memory store; tests of the real program point this at
    // the Secret Service instead.
    SecureStorage* storage = &memory;
    NativeComponents components;
    RecordingChannel channel;
    LocalBackupStore store;
    QTemporaryDir work;
    // The session as first seeded. It isn't updated after a renewal, so tests can tell the renewed
    // refresh token from this one.
    devservice::AuthSession session;

    Fixture() {
        // The worker restores the session of the built-in origin: here, the local service.
        qputenv("CORVANE_RIDIRA_SERVICE_ORIGIN", service->origin().toUtf8());
        // The plan file and the status file have fixed paths shared by all rows of this process.
        // Both are reset here, or a row would start with the plans and the phase of the one
        // before.
        crtest::wait(store.save({}));
        QFile::remove(workerStatusPath());
        components.registerComponent(component::secureStorage, &memory);
    }

    devservice::AuthState& auth() { return devservice::authState(*service); }
    devservice::StorageState& spaces() { return devservice::storageState(*service); }

    // Seeds a session on the service, then writes its tokens to the vault. A given server changes
    // nothing but the recorded origin, so the tokens are real and the origin alone makes the
    // worker turn the session down.
    void storeSession(const QString& server = {}) {
        session = auth().seedSession(QStringLiteral("user-1"));
        const SessionCredentials credentials{server.isEmpty() ? service->origin() : server,
                                             session.accessToken, session.refreshToken, session.userId,
                                             session.sessionId};
        crtest::wait(SecureCredentialVault(storage).write(credentials.toJson()));
    }

    // A plan of the signed-in user; "missing" has no folder, "done" ran a minute ago.
    BackupPlan addPlan(const QString& kind = QStringLiteral("due")) {
        BackupPlan p;
        // The id also names the source folder, so two plans of one test have separate roots.
        p.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        p.name = QStringLiteral("Documents");
        p.root = work.filePath(p.id);
        // For "missing" the root is still set, but nothing creates the folder, and the run of that
        // plan has to fail.
        if (kind != QLatin1String("missing"))
            writeFile(p.root + QStringLiteral("/a.txt"), "alpha " + p.id.toUtf8());
        p.server = service->origin();
        p.userId = QStringLiteral("user-1");
        p.workspace = QStringLiteral("1");
        p.spaceId = QStringLiteral("space-1");
        // With an interval of one hour, a run 60,000 ms ago leaves 59 minutes to go, so "done" is
        // not due. A plan with no earlier run is due at once.
        p.schedule = BackupSchedule::interval(1, QStringLiteral("hours"));
        p.status = backup_status::ready;
        if (kind == QLatin1String("done"))
            p.lastRun = p.lastAttempt = QDateTime::currentMSecsSinceEpoch() - 60000;
        storePlan(store, p);
        return p;
    }

    BackupPlan stored(const QString& id) { return storedPlan(store, id); }

    // Runs the worker to its end and gives the exit code it reported. The recorded calls are not
    // cleared, so a second run on the same Fixture would leave two of them and give -1.
    int runWorker(bool check = false, DesktopWorkerOptions options = {}) {
        crtest::wait(runDesktopBackupWorker(check, components, channel, options));
        return reported();
    }
    // The one "complete" the worker sent.
    int reported() const {
        // The count is tested first, since the other conditions index the first call. The type is
        // tested too, because toInt would also turn a text such as "0" into a number and hide a
        // wrong reply.
        if (channel.calls.size() != 1 || channel.calls[0].first != QLatin1String("complete") ||
            channel.calls[0].second.typeId() != QMetaType::Int)
            return -1;
        return channel.calls[0].second.toInt();
    }

    // Counts what the service holds, not what the plan claims. It goes to the service directly
    // because spaces() is not const.
    int snapshots() const {
        return int(devservice::storageState(*service).space(QStringLiteral("space-1")).backups.size());
    }
};

// Gives a null value for a missing or empty file, which checkedStatus recognises by its not being
// an object.
OrderedJson statusFile() {
    const QByteArray bytes = readFile(workerStatusPath());
    return bytes.isEmpty() ? OrderedJson() : OrderedJson::parse(bytes.toStdString());
}

// Checks the file's form and gives its phase.
QString checkedStatus(int exitCode, const QString& failureType, int apiStatus) {
    const OrderedJson status = statusFile();
    // An answer and not an error: the rows of the check mode expect exactly this text as their
    // phase.
    if (!status.is_object())
        return QStringLiteral("<no status file>");
    // Collected in the file's own order, so the comparison below covers the order of the keys as
    // well as their presence.
    QStringList keys;
    for (auto it = status.begin(); it != status.end(); ++it)
        keys << QString::fromStdString(it.key());
    QStringList expectedKeys{"version", "startedAt", "finishedAt", "phase", "exitCode"};
    // An empty failureType, like a negative apiStatus, means that the key must be absent, not that
    // it may have any value.
    if (!failureType.isEmpty())
        expectedKeys << QStringLiteral("failureType");
    if (apiStatus >= 0)
        expectedKeys << QStringLiteral("apiStatus");
    // Takes three or six fraction digits, so 14:06:09.123Z and 14:06:09.123456Z pass and four
    // digits do not. The \z end is stricter than $, which would let a final line feed through.
    const QRegularExpression instant(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}(\\d{3})?Z\\z"));
    const auto text = [&](const char* k) { return QString::fromStdString(status[k].get<std::string>()); };
    // The keys come first on purpose. Once they match, the lookups that follow refer to keys that
    // exist. A mismatch returns the whole file as text, so the failed comparison in the test shows
    // what was written.
    if (keys != expectedKeys || status["version"] != 1 || status["exitCode"] != exitCode ||
        !instant.match(text("startedAt")).hasMatch() || !instant.match(text("finishedAt")).hasMatch() ||
        // As instants: a time on a whole millisecond is written without its microseconds, so the
        // texts do not sort as the times do.
        QDateTime::fromString(text("startedAt"), Qt::ISODateWithMs) >
            QDateTime::fromString(text("finishedAt"), Qt::ISODateWithMs) ||
        (!failureType.isEmpty() && text("failureType") != failureType) ||
        (apiStatus >= 0 && status["apiStatus"] != apiStatus))
        return QStringLiteral("<unexpected status: %1>").arg(QString::fromStdString(status.dump()));
    return text("phase");
}

// Tries a real read under the scope. Whether it finds a value is of no interest; an exception of
// any kind counts as unreachable, and the callers then skip and do not fail.
bool secretServiceReachable(const QString& scope) {
    try {
        LibsecretStorage probe(scope);
        crtest::wait(probe.read(QStringLiteral("probe")), 15000);
        return true;
    } catch (...) {
        return false;
    }
}


// The secret scope holds the process id, so two runs of this test at the same time don't replace
// each other's session in the Secret Service.
class BackupWorkerTest : public QObject {
    Q_OBJECT

    QString secretScope =
        QStringLiteral("corvane-ridira-worker-test-%1").arg(QCoreApplication::applicationPid());

private Q_SLOTS:
    // An empty failureType and an apiStatus of -1 mean that the status file must lack those keys.
    // The last column counts requests to the renewal address, which shows how far the worker got.
    void scheduledRun_data() {
        QTest::addColumn<QString>("sessionKind"); // none, ok, other-origin
        QTest::addColumn<QStringList>("plans");
        QTest::addColumn<int>("refreshStatus"); // 0: the renewal works
        QTest::addColumn<bool>("corruptPlans");
        QTest::addColumn<QString>("phase");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("failureType");
        QTest::addColumn<int>("apiStatus");
        QTest::addColumn<int>("refreshes");

        QTest::newRow("nobody signed in")
            << "none" << QStringList{"due"} << 0 << false << "sign_in_required" << 1 << QString() << -1 << 0;
        QTest::newRow("session of another origin") << "other-origin" << QStringList{"due"} << 0 << false
                                                   << "sign_in_required" << 1 << QString() << -1 << 0;
        // The session is renewed even with nothing to back up, hence one refresh and exit code 0.
        QTest::newRow("nothing due") << "ok" << QStringList{"done"} << 0 << false << "completed" << 0
                                     << QString() << -1 << 1;
        QTest::newRow("no plans") << "ok" << QStringList{} << 0 << false << "completed" << 0 << QString()
                                  << -1 << 1;
        QTest::newRow("due plan") << "ok" << QStringList{"due", "done"} << 0 << false << "completed" << 0
                                  << QString() << -1 << 1;
        // The failing plan comes first, so the row shows that the second still runs. A plan's
        // failure gives exit code 1 without a failureType, unlike a failure of the worker's own
        // steps below.
        QTest::newRow("first of two fails") << "ok" << QStringList{"missing", "due"} << 0 << false
                                            << "backup_failed" << 1 << QString() << -1 << 1;
        // One refresh request means that the refused renewal was not tried again. The status 401
        // goes into the file as apiStatus.
        QTest::newRow("renewal refused") << "ok" << QStringList{"due"} << 401 << false << "session_refresh"
                                         << 1 << "ApiFailure" << 401 << 1;
        QTest::newRow("plan file unreadable")
            << "ok" << QStringList{} << 0 << true << "backup" << 1 << "BackupTypeError" << -1 << 1;
    }
    void scheduledRun() {
        QFETCH(QString, sessionKind);
        QFETCH(QStringList, plans);
        QFETCH(int, refreshStatus);
        QFETCH(bool, corruptPlans);
        QFETCH(QString, phase);
        QFETCH(int, exitCode);
        QFETCH(QString, failureType);
        QFETCH(int, apiStatus);
        QFETCH(int, refreshes);

        Fixture fx;
        if (sessionKind == QLatin1String("ok"))
            fx.storeSession();
        else if (sessionKind == QLatin1String("other-origin"))
            fx.storeSession(QStringLiteral("https://other.example"));
        // The plans as they were before the run, in the order of the plans column, so that index i
        // means the same plan in both lists.
        QList<BackupPlan> added;
        for (const QString& kind : plans)
            added << fx.addPlan(kind);
        // Comes after the plans are stored, because storing one would write the file anew. The
        // text is valid JSON of the wrong shape, an object in place of a list.
        if (corruptPlans)
            writeFile(LocalBackupStore::plansPath(), "{\"not\":\"a list\"}");
        if (refreshStatus)
            fx.service->failNext(QStringLiteral("/api/v1/native/auth/refresh"), refreshStatus);

        QCOMPARE(fx.runWorker(), exitCode);
        QCOMPARE(checkedStatus(exitCode, failureType, apiStatus), phase);
        QCOMPARE(fx.service->requestsTo(QStringLiteral("/api/v1/native/auth/refresh")).size(), refreshes);
        // Every due plan ran, a failing one included; the others were left alone.
        for (int i = 0; i < added.size(); ++i) {
            // In these rows the worker stops before it reaches the plans, or the plan file can't
            // be read back.
            if (corruptPlans || sessionKind != QLatin1String("ok") || refreshStatus)
                break;
            const BackupPlan now = fx.stored(added[i].id);
            const QString kind = plans[i];
            // A strict comparison of both kinds: "done" must keep its attempt of a minute ago,
            // while "missing" must show a new attempt even though it failed.
            QCOMPARE(now.lastAttempt > added[i].lastAttempt, kind != QLatin1String("done"));
            if (kind == QLatin1String("due"))
                QCOMPARE(now.status, backup_status::backedUp);
        }
        // A session of another origin is not just ignored; the worker removes it from the vault.
        if (sessionKind == QLatin1String("other-origin"))
            QCOMPARE(crtest::wait(SecureCredentialVault(fx.storage).read()), std::optional<QString>());
        // Covers the row with the unreadable plan file too: the renewal comes before the plans are
        // read, so its tokens must be stored although the run fails.
        if (sessionKind == QLatin1String("ok") && !refreshStatus) {
            // The renewed tokens are stored for the interface and later workers.
            const auto stored =
                SessionCredentials::fromJson(*crtest::wait(SecureCredentialVault(fx.storage).read()));
            QCOMPARE(stored.refreshToken, fx.auth().session(fx.session.sessionId)->refreshToken);
            // Without this, the comparison above would also hold if no renewal had taken place.
            QVERIFY(stored.refreshToken != fx.session.refreshToken);
        }
    }

    void statusFileIsReplacedWhole() {
        Fixture fx;
        // Named after another process id, as the unfinished file of some other worker would be. It
        // must still be there afterwards, since that worker could be at work.
        const QString stale = workerStatusPath() + QStringLiteral(".99999.next");
        writeFile(stale, "left by a crashed worker");
        // Longer than a real status. If the file were written over in place without being cut, the
        // rest of these bytes would stay behind and spoil the JSON.
        writeFile(workerStatusPath(), QByteArray(4096, 'x'));
        QCOMPARE(fx.runWorker(), 1);
        QCOMPARE(checkedStatus(1, QString(), -1), QStringLiteral("sign_in_required"));
        QVERIFY(QFile::exists(stale));
        // The worker runs in this process, so its own temporary name carries this process id. The
        // file must be gone once it has taken the place of the status file.
        const QString own = workerStatusPath() + QLatin1Char('.') +
                            QString::number(QCoreApplication::applicationPid()) + QStringLiteral(".next");
        QVERIFY(!QFile::exists(own));
    }

    void timeLimitEndsTheRun() {
        Fixture fx;
        fx.storeSession();
        const BackupPlan first = fx.addPlan();
        const BackupPlan second = fx.addPlan();
        // Holds the first object upload, so the worker is caught inside the first plan when the
        // time runs out.
        fx.spaces().holdNext("PUT", QStringLiteral("/api/v1/storage/spaces/space-1/objects"));
        auto clock = std::make_shared<TestClock>();
        // Starts at the real time, so the plans are judged due as usual; from here on the test
        // alone moves this clock.
        clock->now = QDateTime::currentMSecsSinceEpoch();
        DesktopWorkerOptions options;
        options.clock = clock;
        // Kept and not awaited yet. The waiting loop below runs the events that carry the worker
        // up to the held upload.
        auto running = runDesktopBackupWorker(false, fx.components, fx.channel, options);
        QTRY_COMPARE_WITH_TIMEOUT(fx.spaces().heldCount(), 1, 30000);
        QCOMPARE(clock->dogs.size(), 1);
        // 420,000 ms are seven minutes. At 419,999 nothing may have been reported, and the one
        // millisecond more has to end the run.
        QCOMPARE(clock->dogs[0]->limit, std::chrono::milliseconds(420000));
        clock->advance(419999);
        QVERIFY(fx.channel.calls.isEmpty());
        clock->advance(1);
        crtest::wait(std::move(running));
        // Drops the held upload unanswered, so it can't complete while the results are checked.
        fx.spaces().heldRequests.clear();

        QCOMPARE(fx.reported(), 1);
        QCOMPARE(checkedStatus(1, QString(), -1), QStringLiteral("backup_failed"));
        // The interrupted plan is paused, not failed. The second was not begun, so its lastAttempt
        // is still 0, and no snapshot exists.
        QCOMPARE(fx.stored(first.id).status, backup_status::paused);
        QCOMPARE(fx.stored(second.id).lastAttempt, 0);
        QCOMPARE(fx.snapshots(), 0);
    }

    void checkMode_data() {
        QTest::addColumn<bool>("session");
        QTest::addColumn<bool>("corruptPlans");
        QTest::addColumn<bool>("brokenStore");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("signed in") << true << false << false << 0;
        // Having no session is a normal state for the check. Just an unreadable plan file or a
        // failing secure store gives 1.
        QTest::newRow("nobody signed in") << false << false << false << 0;
        QTest::newRow("plan file unreadable") << true << true << false << 1;
        QTest::newRow("secure store failing") << false << false << true << 1;
    }
    void checkMode() {
        QFETCH(bool, session);
        QFETCH(bool, corruptPlans);
        QFETCH(bool, brokenStore);
        QFETCH(int, exitCode);
        Fixture fx;
        BrokenStorage broken;
        if (brokenStore) {
            // Starts from an empty set, so the failing store is the one the worker finds and the
            // memory store registered by the Fixture is gone.
            fx.components = NativeComponents();
            fx.components.registerComponent(component::secureStorage, &broken);
        }
        if (session)
            fx.storeSession();
        fx.addPlan();
        // A list this time, but with an entry that is no plan, so the check has to look at the
        // entries as well.
        if (corruptPlans)
            writeFile(LocalBackupStore::plansPath(), "[1]");
        fx.service->clearLog();
        QCOMPARE(fx.runWorker(/*check=*/true), exitCode);
        QVERIFY(!QFile::exists(workerStatusPath()));
        // Reads only: nothing renewed, nothing backed up, nothing asked of the service.
        QCOMPARE(fx.auth().refreshCalls, 0);
        QCOMPARE(fx.service->requestLog().size(), 0);
    }

    // The real program in worker mode, its session in the Secret Service under this test's scope.
    void workerProgram_data() {
        QTest::addColumn<bool>("session");
        QTest::addColumn<QString>("plan");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("phase");
        QTest::addColumn<int>("snapshots");
        const QStringList worker{QStringLiteral("--backup-worker")};
        const QStringList check{QStringLiteral("--backup-worker-check")};
        QTest::newRow("nobody signed in") << false << "due" << worker << 1 << "sign_in_required" << 0;
        QTest::newRow("due plan") << true << "due" << worker << 0 << "completed" << 1;
        QTest::newRow("failing plan") << true << "missing" << worker << 1 << "backup_failed" << 0;
        // The expected phase is the text checkedStatus gives when there is no file: the check
        // leaves none behind.
        QTest::newRow("check") << true << "due" << check << 0 << "<no status file>" << 0;
        QTest::newRow("check, plan file unreadable")
            << true << "corrupt" << check << 1 << "<no status file>" << 0;
    }
    void workerProgram() {
        QFETCH(bool, session);
        QFETCH(QString, plan);
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QString, phase);
        QFETCH(int, snapshots);
        // Asked before the Fixture is made, so a skipped row starts no service and touches no
        // files.
        if (!secretServiceReachable(secretScope))
            QSKIP("no Secret Service reachable (run under dbus-run-session with an unlocked keyring)");

        Fixture fx;
        LibsecretStorage secrets(secretScope);
        fx.storage = &secrets;
        // Entries in the Secret Service outlive the process. A row that failed before its cleanup
        // could have left a session, and "nobody signed in" would then find one.
        crtest::wait(secrets.remove(SecureCredentialVault::key));
        if (session)
            fx.storeSession();
        // addPlan knows no "corrupt" kind, so a due plan is stored first and the file is
        // overwritten afterwards.
        BackupPlan added = fx.addPlan(plan == QLatin1String("corrupt") ? QStringLiteral("due") : plan);
        if (plan == QLatin1String("corrupt"))
            writeFile(LocalBackupStore::plansPath(), "not json");

        // Declared after the Fixture and so destroyed before it: the child is stopped while the
        // service still exists.
        Program program;
        program.start(args, fx.service->origin(), secretScope);
        QCOMPARE(program.finish(), exitCode);
        QCOMPARE(checkedStatus(exitCode, QString(), -1), phase);
        QCOMPARE(fx.snapshots(), snapshots);
        // Compares whole arguments, so --backup-worker-check does not count as --backup-worker.
        const bool scheduled = args.contains(QStringLiteral("--backup-worker"));
        QCOMPARE(fx.auth().refreshCalls, scheduled && session ? 1 : 0);
        if (scheduled && session) {
            const auto stored =
                SessionCredentials::fromJson(*crtest::wait(SecureCredentialVault(&secrets).read()));
            QCOMPARE(stored.refreshToken, fx.auth().session(fx.session.sessionId)->refreshToken);
        }
        if (plan == QLatin1String("due") && snapshots)
            QCOMPARE(fx.stored(added.id).status, backup_status::backedUp);
        // The session and the device entry are both removed, so the test leaves neither in the
        // user's keyring.
        crtest::wait(secrets.remove(SecureCredentialVault::key));
        crtest::wait(secrets.remove(BackupDevice::storageKey));
    }

    // The worker holds the plan store's section in the middle of an upload while a run of the
    // interface asks for the same plan: it waits, finds the plan backed up, and changes nothing.
    void workerAndInterfaceNeverRepeatAPlan() {
        if (!secretServiceReachable(secretScope))
            QSKIP("no Secret Service reachable (run under dbus-run-session with an unlocked keyring)");
        Fixture fx;
        LibsecretStorage secrets(secretScope);
        fx.storage = &secrets;
        fx.storeSession();
        const BackupPlan plan = fx.addPlan();
        auto& storage = fx.spaces();
        storage.holdNext("PUT", QStringLiteral("/api/v1/storage/spaces/space-1/objects"));

        Program worker;
        worker.start({QStringLiteral("--backup-worker")}, fx.service->origin(), secretScope);
        // Goes on only when the worker is in the middle of its upload. An earlier start of the
        // second run could get to the plan first.
        QTRY_COMPARE_WITH_TIMEOUT(storage.heldCount(), 1, 30000);

        // The interface: a session of its own for the same user, and its own engine.
        const auto other = fx.auth().seedSession(QStringLiteral("user-1"));
        // Uses the memory store, so the interface's tokens don't replace those of the worker in
        // the Secret Service. Both work on the same plan store.
        ApiClient client(&fx.memory);
        client.configure(fx.service->origin());
        crtest::wait(client.accept(ApiReply{fx.auth().signInData(other), fx.auth().signInMisc(other)}));
        BackupEngine engine(&client, BackupDevice(&fx.memory), &fx.store);
        bool done = false;
        std::exception_ptr error;
        // The coroutine uses its locals through the closure, so the closure needs a name and must
        // live until the run is over; a temporary one would be gone at the first suspension.
        auto interfaceRun = [&]() -> QCoro::Task<void> {
            try {
                auto run = engine.run(plan, /*scheduled=*/true);
                co_await run;
            } catch (...) {
                error = std::current_exception();
            }
            // Set after a failure as well, so the wait below ends in both cases and the stored
            // exception is then checked by itself.
            done = true;
        };
        auto task = interfaceRun();
        // Up to 50 rounds of 10 ms, about half a second, in which a run that does not wait for the
        // worker would have time to finish.
        for (int i = 0; i < 50; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QVERIFY(!done);
        QVERIFY(engine.running());

        storage.releaseHeld();
        QCOMPARE(worker.finish(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(done, 30000);
        QVERIFY(!error);
        QCOMPARE(checkedStatus(0, QString(), -1), QStringLiteral("completed"));
        QCOMPARE(fx.snapshots(), 1);
        // A second pass over the plan would ask for billing again, so a single request shows that
        // the interface turned back before it began one.
        QCOMPARE(fx.service->requestsTo(QStringLiteral("/api/v1/storage/spaces/space-1/billing")).size(), 1);
        const BackupPlan after = fx.stored(plan.id);
        QCOMPARE(after.status, backup_status::backedUp);
        QVERIFY(after.lastRun >= after.lastAttempt);
        crtest::wait(secrets.remove(SecureCredentialVault::key));
        crtest::wait(secrets.remove(BackupDevice::storageKey));
    }
};

} // namespace tst_backup_worker_ns

CR_TEST_MAIN(tst_backup_worker_ns::BackupWorkerTest)
#include "tst_backup_worker.moc"
