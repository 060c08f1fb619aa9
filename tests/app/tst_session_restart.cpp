#include "area_auth.h"
#include "core/api/api_client.h"
#include "core/session/libsecret_storage_io.h"
#include "core/url_form.h"
#include "test_support.h"

#include <QProcess>
#include <QUuid>

// The real program, started twice on the session a sign-in stored: each start resumes it and lands
// in the shell on the remembered workspace, never on the sign-in page.
class TestSessionRestart : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void storedSessionIsResumedOnEveryStart();
    // A cold start with a link while a session is stored: the link waits for the session and opens
    // where it points, never the sign-in page.
    void coldStartLinkOpensAfterTheStoredSession_data();
    void coldStartLinkOpensAfterTheStoredSession();
};

namespace {

struct Program {
    QProcess process;
    QByteArray out;

    void start(const QString& origin, const QString& secretScope, const QString& runtimeDir,
               const QStringList& args = {}) {
        auto env = crtest::appEnvironment(runtimeDir);
        env.insert(QStringLiteral("CORVANE_RIDIRA_SERVICE_ORIGIN"), origin);
        env.insert(QStringLiteral("CORVANE_RIDIRA_TEST_SECRET_SCOPE"), secretScope);
        env.insert(QStringLiteral("CORVANE_RIDIRA_TEST_PROBE"), QStringLiteral("1"));
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(crtest::appBinary(), args);
    }
    // Locations the program's router entered so far, in order.
    QStringList locations() {
        out += process.readAllStandardOutput();
        QStringList found;
        for (const QByteArray& line : out.split('\n'))
            if (line.startsWith("probe: location "))
                found << QString::fromUtf8(line.mid(16));
        return found;
    }
    QString last() {
        const QStringList all = locations();
        return all.isEmpty() ? QString() : all.last();
    }
    ~Program() { crtest::stopRunning(process); }
};

bool inShell(const QString& location) {
    const auto parsed = cr::urlform::parseLocation(location);
    return parsed.path == QLatin1String("/emails") &&
           cr::urlform::queryValue(parsed.query, "workspace") == std::optional<QString>(QStringLiteral("1002"));
}

// The end of a sign-in: the client accepts the reply and stores the session where the program
// looks for it.
void storeSignedInSession(devservice::DevService& service, const QString& scope) {
    cr::LibsecretStorage storage(scope);
    cr::ApiClient client(&storage);
    client.configure(service.origin());
    auto& auth = devservice::authState(service);
    const devservice::AuthSession session = auth.seedSession(QStringLiteral("u-1001"));
    cr::ApiReply reply;
    reply.data = auth.signInData(session);
    reply.misc = auth.signInMisc(session);
    crtest::wait(client.accept(reply));
    client.close();
}

} // namespace

void TestSessionRestart::storedSessionIsResumedOnEveryStart() {
    auto service = crtest::startService();
    const QString scope = QStringLiteral("restart-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    QTemporaryDir runtime(crtest::isolatedRoot() + QStringLiteral("/restart-XXXXXX"));
    QVERIFY(runtime.isValid());
    QFile::setPermissions(runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    storeSignedInSession(*service, scope);

    for (int start = 1; start <= 2; ++start) {
        Program program;
        program.start(service->origin(), scope, runtime.path());
        QVERIFY(program.process.waitForStarted(crtest::patienceMs));
        // Each start renews the session (a rotated refresh token the next start must find).
        QTRY_VERIFY2_WITH_TIMEOUT(inShell(program.last()), qPrintable(program.locations().join(QLatin1Char(' '))),
                                  60000);
        const QStringList seen = program.locations();
        QCOMPARE(seen.first(), QStringLiteral("/splash"));
        for (const QString& location : seen)
            QVERIFY2(!location.startsWith(QLatin1String("/login")), qPrintable(seen.join(QLatin1Char(' '))));
        QCOMPARE(devservice::authState(*service).refreshCalls, start);

        // Quit as the user does: the window closes and the program ends.
        program.process.write("close\n");
        QCOMPARE(crtest::finishRunning(program.process, crtest::patienceMs), 0);
    }
}

void TestSessionRestart::coldStartLinkOpensAfterTheStoredSession_data() {
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("panels");
    QTest::newRow("files") << "corvanedeploy://app/files"
                           << "/files" << QString();
    QTest::newRow("cart") << "corvanedeploy://app/account/cart"
                          << "/account/store" << QStringLiteral(R"([{"id":"native-cart"}])");
}

void TestSessionRestart::coldStartLinkOpensAfterTheStoredSession() {
    QFETCH(QString, link);
    QFETCH(QString, path);
    QFETCH(QString, panels);
    auto service = crtest::startService();
    const QString scope = QStringLiteral("link-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    QTemporaryDir runtime(crtest::isolatedRoot() + QStringLiteral("/link-XXXXXX"));
    QVERIFY(runtime.isValid());
    QFile::setPermissions(runtime.path(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    storeSignedInSession(*service, scope);

    Program program;
    program.start(service->origin(), scope, runtime.path(), {link});
    QVERIFY(program.process.waitForStarted(10000));
    const auto arrived = [&] {
        const auto shown = cr::urlform::parseLocation(program.last());
        return shown.path == path && cr::urlform::queryValue(shown.query, "workspace") ==
                                         std::optional<QString>(QStringLiteral("1002"));
    };
    QTRY_VERIFY2_WITH_TIMEOUT(arrived(), qPrintable(program.locations().join(QLatin1Char(' '))), 60000);
    const auto shown = cr::urlform::parseLocation(program.last());
    if (!panels.isEmpty())
        QCOMPARE(cr::urlform::queryValue(shown.query, "panels"), std::optional<QString>(panels));

    program.process.write("close\n");
    QCOMPARE(crtest::finishRunning(program.process, 30000), 0);
    // The session was restored first: the sign-in page never showed, and nothing (the start page's
    // own target) replaced the link before the window closed.
    const QStringList seen = program.locations();
    for (const QString& location : seen)
        QVERIFY2(!location.startsWith(QLatin1String("/login")), qPrintable(seen.join(QLatin1Char(' '))));
    QVERIFY2(arrived(), qPrintable(seen.join(QLatin1Char(' '))));
}

CR_TEST_MAIN(TestSessionRestart)
#include "tst_session_restart.moc"
