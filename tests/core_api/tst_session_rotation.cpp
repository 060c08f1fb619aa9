// Token rotation across processes: two processes whose access tokens expire together send one
// refresh to the service, and both go on with the new tokens.

#include "api_test_support.h"
#include "core/file_lock_io.h"
#include "core/session/session_lock_io.h"

#include <QCoroTimer>
#include <QDir>
#include <QProcess>

using namespace cr;

class SessionRotationTest : public QObject {
    Q_OBJECT

    std::unique_ptr<devservice::DevService> service;
    devservice::AuthState& auth() { return devservice::authState(*service); }

private Q_SLOTS:
    void initTestCase() { service = crtest::startService(); }

    void twoProcessesRefreshOnce() {
        const QString storeDir = QDir(crtest::isolatedRoot()).filePath(QStringLiteral("shared-store"));
        apitest::FileSecureStorage store(storeDir);
        ApiClient client(&store);
        client.configure(service->origin());
        const auto seed = auth().seedSession(QStringLiteral("user-1"));
        crtest::wait(client.accept(ApiReply{auth().signInData(seed), auth().signInMisc(seed)}));
        auth().expireAccess(seed.sessionId);
        auth().refreshCalls = 0;
        service->clearLog();

        // Hold the session lock so that both processes meet their 401 before either may rotate.
        FileLock held = crtest::wait(FileLock::acquire(sessionLockPath()));
        QVERIFY(held.held());

        QProcess helper;
        helper.setProcessChannelMode(QProcess::SeparateChannels);
        helper.start(QStringLiteral(CR_API_SESSION_HELPER), {service->origin(), storeDir});
        QVERIFY(helper.waitForStarted(crtest::patienceMs));
        QTRY_COMPARE_WITH_TIMEOUT(service->requestsTo(QStringLiteral("/api/v1/native/test/whoami")).size(), 1,
                                  20000);

        auto mine = apitest::start(
            client.request(QStringLiteral("GET"), QStringLiteral("/api/v1/native/test/whoami")));
        QTRY_COMPARE(service->requestsTo(QStringLiteral("/api/v1/native/test/whoami")).size(), 2);
        QTest::qWait(100); // let both reach the lock
        held.release();

        QTRY_VERIFY_WITH_TIMEOUT(mine->done && helper.state() == QProcess::NotRunning, 20000);
        const QByteArray out = helper.readAllStandardOutput() + helper.readAllStandardError();
        QCOMPARE(helper.exitCode(), 0);
        QVERIFY2(out.startsWith("ok user-1"), out.constData());
        QVERIFY(mine->outcome.ok);
        QCOMPARE(auth().refreshCalls, 1);
        QCOMPARE(service->requestsTo(QStringLiteral("/api/v1/native/test/whoami")).size(), 4);

        // Both hold the one current pair, and the stored entry is whole.
        const auto* current = auth().session(seed.sessionId);
        const auto stored =
            SessionCredentials::fromJson(*crtest::wait(store.read(SecureCredentialVault::key)));
        QCOMPARE(stored.refreshToken, current->refreshToken);
        QCOMPARE(stored.accessToken, current->accessToken);
        QCOMPARE(client.credentials()->refreshToken, current->refreshToken);
        for (const QString& secret :
             {seed.accessToken, seed.refreshToken, current->accessToken, current->refreshToken})
            QVERIFY2(!out.contains(secret.toUtf8()), "a token reached the helper's output");
    }

    // The queue in front of the file lock runs the users of one process one at a time, in call order,
    // and a failed action neither blocks the next nor keeps the lock.
    void sessionLockQueue() {
        QStringList order;
        auto a = apitest::start(withSessionLock([&]() -> QCoro::Task<void> {
            order << QStringLiteral("a");
            co_await QCoro::sleepFor(std::chrono::milliseconds(20));
            order << QStringLiteral("a-end");
            throw std::runtime_error("a failed");
        }));
        auto b = apitest::start(withSessionLock([&]() -> QCoro::Task<void> {
            order << QStringLiteral("b");
            co_return;
        }));
        QTRY_VERIFY(a->done && b->done);
        QCOMPARE(order, (QStringList{QStringLiteral("a"), QStringLiteral("a-end"), QStringLiteral("b")}));
        QVERIFY(!a->outcome.ok);
        QVERIFY(b->outcome.ok);
        FileLock free = crtest::wait(FileLock::acquire(sessionLockPath()));
        QVERIFY(free.held());
        const int answer = crtest::wait(
            withNativeWorkerLock<int>(QStringLiteral("backup"), []() -> QCoro::Task<int> { co_return 42; }));
        QCOMPARE(answer, 42);
    }
};

CR_TEST_MAIN(SessionRotationTest)
#include "tst_session_rotation.moc"
