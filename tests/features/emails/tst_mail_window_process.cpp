// "Open message in new window" in the real program: the interface process, signed in through the
// platform's secure store, starts the program again with exactly "--mail-window" and the message's
// link, and that second process restores the stored session, fetches that message alone and shows it
// under the bare "Email" bar. Everything about the second process is read from outside: its command
// line from /proc, its requests from the local service's log (the interface is held still meanwhile),
// its shown texts from the test probe.
#include "area_auth.h"
#include "area_mail_reader.h"
#include "area_session.h"
#include "core/api/api_client.h"
#include "core/session/libsecret_storage_io.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QUrlQuery>
#include <QUuid>
#include <QtTest>

#include <csignal>

using namespace cr;

namespace tst_mail_window_process_ns {

const QString windowMessage = QStringLiteral("win-42");
const QString windowSubject = QStringLiteral("Harbour survey results");
const QString windowLink =
    QStringLiteral("/emails?workspace=1002&mailbox=mb-projects&message=win-42&mailWindow=1");

// The NUL-separated arguments of a process, program first.
QStringList commandLineOf(qint64 pid) {
    QFile f(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QByteArray bytes = f.readAll();
    if (bytes.endsWith('\0'))
        bytes.chop(1);
    QStringList out;
    for (const QByteArray& part : bytes.split('\0'))
        out << QString::fromLocal8Bit(part);
    return out;
}

// Whether the process pid runs with this run's own secure-store scope (inherited from the program
// this test started): a mail window of another test or another user's program is not this run's.
bool startedByThisRun(qint64 pid) {
    QFile f(QStringLiteral("/proc/%1/environ").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray mine = "CORVANE_RIDIRA_TEST_SECRET_SCOPE=" + qgetenv("CORVANE_RIDIRA_TEST_SECRET_SCOPE");
    for (const QByteArray& entry : f.readAll().split('\0'))
        if (entry == mine)
            return true;
    return false;
}

// Every running process of this run whose program is the app and whose first argument is
// "--mail-window".
QList<qint64> mailWindows() {
    const QString app = QFileInfo(crtest::appBinary()).canonicalFilePath();
    QList<qint64> out;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number)
            continue;
        const QStringList args = commandLineOf(pid);
        if (args.size() >= 2 && QFileInfo(args[0]).canonicalFilePath() == app &&
            args[1] == QLatin1String("--mail-window") && startedByThisRun(pid))
            out << pid;
    }
    return out;
}

// The interface process and what it and the mail windows it starts print.
struct Program {
    QProcess process;
    QByteArray out;
    bool waitFor(const std::function<bool()>& done, int ms) {
        QDeadlineTimer deadline(ms);
        while (!done() && !deadline.hasExpired() && process.state() != QProcess::NotRunning) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            out += process.readAllStandardOutput();
        }
        return done();
    }
    QByteArray probeLines(const QByteArray& prefix) const {
        QByteArray lines;
        for (const QByteArray& line : out.split('\n'))
            if (line.startsWith(prefix))
                lines += line + '\n';
        return lines;
    }
    // The last texts line of the process pid, or none.
    std::optional<QString> textsOf(qint64 pid) const {
        const QByteArray tag = "probe: texts " + QByteArray::number(pid) + ": ";
        const qsizetype at = out.lastIndexOf(tag);
        if (at < 0)
            return std::nullopt;
        const qsizetype end = out.indexOf('\n', at);
        return QString::fromUtf8(out.mid(at + tag.size(), end < 0 ? -1 : end - at - tag.size()));
    }
};

class TestMailWindowProcess : public QObject {
    Q_OBJECT

    std::unique_ptr<devservice::DevService> service;
    QList<qint64> started;

    // Under a real display with CR_SCREENSHOT_DIR set: the screen, the mail window on top.
    static void screenshot() {
        const QString dir = qEnvironmentVariable("CR_SCREENSHOT_DIR");
        if (dir.isEmpty() || qEnvironmentVariableIsEmpty("DISPLAY"))
            return;
        QDir().mkpath(dir);
        QTest::qWait(1500); // the window's last paint
        const QString theme = qEnvironmentVariable("CR_SCREENSHOT_THEME", QStringLiteral("light"));
        QProcess::execute(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"),
                                                     dir + QStringLiteral("/mail-window-process-") + theme +
                                                         QStringLiteral(".png")});
    }

private Q_SLOTS:
    void init() {
        // This run's own entries in the private keyring.
        qputenv("CORVANE_RIDIRA_TEST_SECRET_SCOPE",
                (QStringLiteral("mail-window-") + QUuid::createUuid().toString(QUuid::Id128)).toUtf8());
        service = crtest::startService();
        devservice::mailReaderArea(*service).messages[windowMessage] = devservice::Json{
            {"id", windowMessage.toStdString()},
            {"subject", windowSubject.toStdString()},
            {"from", devservice::Json::array({{{"name", "Ann Tern"}, {"email", "ann@halvex.example"}}})},
            {"textBody", devservice::Json::array({{{"partId", "t"}}})},
            {"bodyValues", {{"t", {{"value", "The survey is done."}}}}}};
        qputenv("CORVANE_RIDIRA_SERVICE_ORIGIN", service->origin().toUtf8());
        if (qEnvironmentVariableIsSet("CR_SCREENSHOT_THEME"))
            service->state<devservice::SessionArea>(devservice::SessionArea::key).preferences = devservice::Json{
                {"preferences", {{"theme", qEnvironmentVariable("CR_SCREENSHOT_THEME").toStdString()}}}};

        // The end of a sign-in, stored in the platform's secure store where both processes look.
        LibsecretStorage storage(qEnvironmentVariable("CORVANE_RIDIRA_TEST_SECRET_SCOPE"));
        ApiClient client(&storage);
        client.configure(service->origin());
        auto& auth = devservice::authState(*service);
        const auto signedIn = auth.seedSession(QStringLiteral("u-1001"));
        ApiReply reply;
        reply.data = auth.signInData(signedIn);
        reply.misc = auth.signInMisc(signedIn);
        crtest::wait(client.accept(reply));
        client.close();
    }

    void cleanup() {
        for (qint64 pid : std::as_const(started))
            ::kill(pid_t(pid), SIGKILL);
        started.clear();
        service.reset();
        qunsetenv("CORVANE_RIDIRA_SERVICE_ORIGIN");
    }

    void openMessageInNewWindowStartsTheProgramOnThatMessage() {
        QVERIFY(mailWindows().isEmpty());
        QTemporaryDir runtime;
        QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QProcessEnvironment env = crtest::appEnvironment(runtime.path());
        env.insert(QStringLiteral("CORVANE_RIDIRA_TEST_PROBE"), QStringLiteral("1"));
        env.insert(QStringLiteral("CORVANE_RIDIRA_TEST_PROBE_TEXTS"), QStringLiteral("1"));
        if (!qEnvironmentVariableIsEmpty("CR_SCREENSHOT_DIR") && !qEnvironmentVariableIsEmpty("DISPLAY"))
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));

        Program app;
        app.process.setProcessEnvironment(env);
        app.process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        app.process.start(crtest::appBinary(), QStringList{});
        QVERIFY(app.process.waitForStarted(20000));
        const qint64 parent = app.process.processId();
        // The stored session resumed, the message comes as a link handed to the running program.
        QVERIFY2(app.waitFor([&] { return app.out.contains("probe: location /emails?workspace=1002"); }, 180000),
                 app.out.constData());
        const auto handedOver = crtest::runApp(
            {QStringLiteral("corvanedeploy://app/emails?workspace=1002&mailbox=mb-projects&message=") + windowMessage},
            env, 120000);
        QVERIFY2(handedOver.finished && handedOver.exitCode == 0, handedOver.err.constData());
        // The interface shows the message beside the list, its button among the reader's actions.
        QVERIFY2(app.waitFor([&] { return app.out.contains("probe: ready"); }, 180000), app.out.constData());
        QVERIFY2(app.waitFor([&] {
            const auto texts = app.textsOf(parent);
            return texts && texts->contains(windowSubject) && texts->contains(QLatin1String("Inbox"));
        }, 180000), (app.probeLines("probe: l") + app.textsOf(parent).value_or(QString()).toUtf8()).constData());

        // Pressed as assistive tools press it; a press that finds no shown button yet is repeated.
        const QByteArray pressed = "probe: pressed Open message in new window";
        QDeadlineTimer pressing(120000);
        while (!app.out.contains(pressed) && !pressing.hasExpired()) {
            const qsizetype misses = app.out.count("probe: no control");
            app.process.write("press Open message in new window\n");
            QVERIFY(app.waitFor([&] { return app.out.contains(pressed) || app.out.count("probe: no control") > misses; },
                                60000));
        }
        QVERIFY2(app.out.contains(pressed), app.out.right(4000).constData());

        // Exactly one new process of the program, with exactly the two arguments.
        QList<qint64> windows;
        QTRY_VERIFY_WITH_TIMEOUT(!(windows = mailWindows()).isEmpty(), 60000);
        started = windows;
        QCOMPARE(windows.size(), 1);
        const qint64 child = windows.first();
        QVERIFY(child != parent);
        QCOMPARE(commandLineOf(child).mid(1), (QStringList{QStringLiteral("--mail-window"), windowLink}));

        // From here on the interface is held still, so every later request is the window's.
        QCOMPARE(::kill(pid_t(parent), SIGSTOP), 0);
        const qsizetype mark = service->requestLog().size();
        const auto childFetches = [&] {
            QStringList ids;
            const auto log = service->requestLog();
            for (qsizetype i = mark; i < log.size(); ++i) {
                const QString id = QUrlQuery(log[i].rawQuery).queryItemValue(QStringLiteral("messageId"));
                if (log[i].method == "GET" && !id.isEmpty())
                    ids << id;
            }
            return ids;
        };
        // It restores the stored session and shows that message alone under the bare "Email" bar.
        QVERIFY2(app.waitFor([&] {
            const auto texts = app.textsOf(child);
            return texts && texts->contains(windowSubject) && !childFetches().isEmpty();
        }, 180000), app.out.right(4000).constData());
        const QString shown = *app.textsOf(child);
        QVERIFY2(shown.startsWith(QLatin1String("Email | ")), qPrintable(shown));
        QVERIFY2(shown.contains(QLatin1String("ann@halvex.example")), qPrintable(shown));
        QVERIFY2(shown.contains(QLatin1String("The survey is done.")), qPrintable(shown));
        // No list, no folders, no navigation: the page shows the reader only.
        for (const char* absent : {"Inbox", "Search emails", "File Manager", "Select a message"})
            QVERIFY2(!shown.contains(QLatin1String(absent)), absent);
        const QStringList fetched = childFetches();
        QCOMPARE(QSet<QString>(fetched.begin(), fetched.end()), QSet<QString>{windowMessage});
        screenshot();

        QCOMPARE(::kill(pid_t(parent), SIGCONT), 0);
        app.process.write("close\n");
        QCOMPARE(crtest::finishRunning(app.process, 60000), 0);
        // The window lives on its own: the interface's end does not end it.
        QVERIFY(QFileInfo::exists(QStringLiteral("/proc/%1").arg(child)));
    }
};

} // namespace tst_mail_window_process_ns

CR_TEST_MAIN(tst_mail_window_process_ns::TestMailWindowProcess)
#include "tst_mail_window_process.moc"
