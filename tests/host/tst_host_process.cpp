// The real corvane_ridira_app as a process: its modes, the hand-over to a running instance, its exit
// codes, and the SMS proof's web view on the software renderer.
#include "single_instance_io.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUuid>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace cr;

namespace {

// Narrows the folder to its owner, as a runtime directory requires, and returns its path. The
// folder goes when dir is destroyed, so the caller must keep dir for the whole test.
QString freshRuntimeDir(QTemporaryDir& dir) {
    ::chmod(dir.path().toLocal8Bit().constData(), 0700);
    return dir.path();
}

// A started program whose output lines can be waited for.
struct Running {
    std::unique_ptr<QProcess> process = std::make_unique<QProcess>();
    // Output is only appended and never trimmed. waitFor therefore also finds text that came
    // before the call, and a repeated text matches its earlier copy.
    QByteArray out;

    void start(const QStringList& args, const QProcessEnvironment& env, const QString& program = crtest::appBinary()) {
        process->setProcessEnvironment(env);
        // The lambda holds this. The unique_ptr member and the declared destructor keep a Running
        // from being copied or moved, so the pointer stays valid.
        QObject::connect(process.get(), &QProcess::readyReadStandardOutput,
                         [this] { out += process->readAllStandardOutput(); });
        process->start(program, args);
        // A failed start is recorded here but ends only start(). The calling test goes on, and its
        // waitFor leaves the loop at once because no process is running.
        QVERIFY(process->waitForStarted(crtest::patienceMs));
    }
    // Turns the event loop instead of blocking, because output arrives by signal and some tests
    // play the running instance in this same thread. It ends when the text is there, the time is
    // up or the process has ended.
    bool waitFor(const QByteArray& text, int ms = crtest::patienceMs) {
        QDeadlineTimer deadline(ms);
        while (!out.contains(text) && !deadline.hasExpired() && process->state() != QProcess::NotRunning)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // Picks up output not yet signalled when the loop ended, such as the last lines of a
        // process that has just exited.
        out += process->readAllStandardOutput();
        return out.contains(text);
    }
    int finish(int ms = crtest::patienceMs) { return crtest::finishRunning(*process, ms); }
    // Runs on early returns from failed checks too. Tests that leave a process running, such as
    // the held worker, rely on it.
    ~Running() { crtest::stopRunning(*process); }
};

// With the probe on, the program prints "probe:" lines and takes commands such as "close" on
// standard input. Tests that need neither use appEnvironment directly.
QProcessEnvironment probeEnv(const QString& runtimeDir) {
    auto env = crtest::appEnvironment(runtimeDir);
    env.insert(QStringLiteral("CORVANE_RIDIRA_TEST_PROBE"), QStringLiteral("1"));
    return env;
}

} // namespace

class TestHostProcess : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The test plays the running instance; the program must hand over exactly when it is a plain start.
    void handsOverOnlyAPlainStart_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("handsOver");
        // Compared only in rows that hand over; the others leave it empty.
        QTest::addColumn<QString>("link");
        QTest::newRow("no arguments") << QStringList{} << true << QString();
        QTest::newRow("a link") << QStringList{QStringLiteral("corvanedeploy://app/files")} << true
                                << QStringLiteral("corvanedeploy://app/files");
        // A near miss of a flag is an ordinary argument: the start is plain and is handed over,
        // but it brings no link.
        QTest::newRow("flag in other case")
            << QStringList{QStringLiteral("--Backup-Worker")} << true << QString();
        QTest::newRow("glued value") << QStringList{QStringLiteral("--backup-worker=1")} << true << QString();
        // The flag alone makes the start not plain, so it opens its own window although an
        // instance is running.
        QTest::newRow("mail window without link")
            << QStringList{QStringLiteral("--mail-window")} << false << QString();
        QTest::newRow("worker wins over mail window")
            << QStringList{QStringLiteral("--backup-worker"), QStringLiteral("--mail-window"),
                           QStringLiteral("/emails")}
            << false << QString();
    }

    void handsOverOnlyAPlainStart() {
        QFETCH(QStringList, args);
        QFETCH(bool, handsOver);
        QFETCH(QString, link);

        QTemporaryDir runtime;
        const QString dir = freshRuntimeDir(runtime);
        // The socket must have the name the program looks for in its runtime folder. Otherwise the
        // program would find nobody and the hand-over rows would fail.
        host::SingleInstance primary(std::string(),
                                     QDir(dir).filePath(QStringLiteral("corvane-ridira.sock")));
        QVERIFY(!primary.handOver()); // nobody there: we are the primary
        // Has to come before the program starts, or the program would find nobody to hand over to.
        primary.startListening();
        QList<QUrl> links;
        primary.incomingLinks()->listen(this, [&](const QUrl& u) { links << u; });
        QSignalSpy activations(&primary, &host::SingleInstance::activationRequested);

        auto env = probeEnv(dir);
        // Makes a worker start report 0, which lets the worker row end with exit code 0.
        env.insert(QStringLiteral("CORVANE_RIDIRA_TEST_WORKER"), QStringLiteral("0"));
        Running app;
        app.start(args, env);
        if (handsOver) {
            QCOMPARE(app.finish(), 0);
            QCOMPARE(activations.count(), 1);
            // A start without a link activates the instance but must deliver nothing, not even an
            // empty URL.
            QCOMPARE(links, link.isEmpty() ? QList<QUrl>{} : QList<QUrl>{QUrl(link)});
            return;
        }
        // The worker is asked for first, because the row with both flags must run as a worker and
        // open no window.
        if (args.contains(QStringLiteral("--backup-worker"))) {
            QCOMPARE(app.finish(), 0);
            QVERIFY(app.out.contains("worker check=0"));
        } else {
            // This start stays open until told to close, so the command is sent only once the
            // program says it is ready.
            QVERIFY2(app.waitFor("probe: ready"), app.out.constData());
            app.process->write("close\n");
            QCOMPARE(app.finish(), 0);
        }
        // Checked after the program has ended, when a hand-over would already have happened.
        QCOMPARE(activations.count(), 0);
    }

    void secondStartHandsItsLinkToTheRunningInstance() {
        QTemporaryDir runtime;
        const QString dir = freshRuntimeDir(runtime);
        Running first;
        first.start({}, probeEnv(dir));
        QVERIFY2(first.waitFor("probe: ready"), first.out.constData());
        // The line is compared up to its newline, so the names, their order and the end of the
        // list all count. A component added to the window start has to be added here.
        QVERIFY(
            first.out.contains("probe: components app_links,file_selector,embedded_web_view,secure_storage,"
                               "screen_information,url_launcher,window_manager\n"));

        Running second;
        // The same runtime folder for both programs is what lets the second find the first one's
        // socket.
        second.start({QStringLiteral("corvanedeploy://app/account/cart")}, probeEnv(dir));
        QCOMPARE(second.finish(), 0);
        QVERIFY(!second.out.contains("probe: ready")); // it never opened a window
        QVERIFY2(first.waitFor("probe: link corvanedeploy://app/account/cart"), first.out.constData());

        // Closing the window ends the process with 0.
        first.process->write("close\n");
        QCOMPARE(first.finish(), 0);
    }

    void staleSocketDoesNotBlockTheNextStart() {
        QTemporaryDir runtime;
        const QString dir = freshRuntimeDir(runtime);
        // A socket file left behind by a crashed instance: bound, never listened, never removed.
        const QByteArray path = QDir(dir).filePath(QStringLiteral("corvane-ridira.sock")).toLocal8Bit();
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // The zeroed struct supplies the closing NUL, so the path must be shorter than sun_path,
        // which has 108 bytes on Linux.
        std::memcpy(addr.sun_path, path.constData(), size_t(path.size()));
        // bind creates the file and closing the descriptor does not remove it, which leaves a path
        // with nobody behind it.
        QCOMPARE(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
        ::close(fd);

        Running app;
        app.start({}, probeEnv(dir));
        QVERIFY2(app.waitFor("probe: ready"), app.out.constData());
        // Getting ready is not enough: a second start shows that the first one now listens on the
        // path the stale file had taken.
        Running second;
        second.start({QStringLiteral("corvanedeploy://app/emails")}, probeEnv(dir));
        QCOMPARE(second.finish(), 0);
        QVERIFY(app.waitFor("probe: link corvanedeploy://app/emails"));
        app.process->write("close\n");
        QCOMPARE(app.finish(), 0);
    }

    // Both programs: the interface program's own worker mode and the worker program the task starts.
    void workerEndsWithTheReportedCode_data() {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("script");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        // How many of the scripted calls the channel has to refuse before it accepts one.
        QTest::addColumn<int>("refusals");
        for (const QString& program : {crtest::appBinary(), crtest::workerBinary()}) {
            // The file name in the row name keeps the two programs' rows apart and tells which one
            // failed.
            const QByteArray name = QFileInfo(program).fileName().toUtf8();
            QTest::newRow(name + " 0") << program << QStringLiteral("0")
                                       << QStringList{QStringLiteral("--backup-worker")} << 0 << 0;
            QTest::newRow(name + " 1") << program << QStringLiteral("1")
                                       << QStringList{QStringLiteral("--backup-worker")} << 1 << 0;
            QTest::newRow(name + " check") << program << QStringLiteral("0")
                                           << QStringList{QStringLiteral("--backup-worker-check")} << 0 << 0;
            // The calls 2, text:0 and none are refused in turn, which gives three refusals. The
            // fourth call, 1, is accepted and becomes the exit code, so a refusal must not end the
            // worker.
            QTest::newRow(name + " malformed calls first")
                << program << QStringLiteral("2,text:0,none,1") << QStringList{QStringLiteral("--backup-worker")}
                << 1 << 3;
        }
    }

    void workerEndsWithTheReportedCode() {
        QFETCH(QString, program);
        QFETCH(QString, script);
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(int, refusals);

        QTemporaryDir runtime;
        auto env = crtest::appEnvironment(freshRuntimeDir(runtime));
        // No display at all: the worker must not need one.
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.insert(QStringLiteral("CORVANE_RIDIRA_TEST_WORKER"), script);
        const auto r = crtest::runApp(args, env, crtest::patienceMs, program);
        QVERIFY2(r.finished, r.err.constData());
        QCOMPARE(r.exitCode, exitCode);
        QCOMPARE(int(r.out.count("invalid_exit_code Expected a worker result.")), refusals);
        // deriveFlags sets worker for both flags alike; this line shows that the program still
        // tells a check from a full run.
        QVERIFY(r.out.contains(args.contains(QStringLiteral("--backup-worker-check")) ? "worker check=1"
                                                                                      : "worker check=0"));
        // A worker sets up this one component, against the seven of a window start. The newline
        // shows that no other name follows.
        QVERIFY(r.out.contains("components=secure_storage\n"));
    }

    void workerThatNeverReportsKeepsRunning() {
        QTemporaryDir runtime;
        auto env = crtest::appEnvironment(freshRuntimeDir(runtime));
        // One refused call, and then the worker holds without reporting a result.
        env.insert(QStringLiteral("CORVANE_RIDIRA_TEST_WORKER"), QStringLiteral("2,hold"));
        Running app;
        app.start({QStringLiteral("--backup-worker")}, env);
        QVERIFY(app.waitFor("complete(2): invalid_exit_code"));
        // Gives a worker that wrongly ends after a refusal the time to do so before its state is
        // read.
        QTest::qWait(500);
        QCOMPARE(app.process->state(), QProcess::Running);
    }

    // The worker program maps no interface library (Qt Gui, QML, Quick, the web engine) and refuses a
    // start that is not a worker start.
    void workerProgramLoadsNoInterface() {
        QTemporaryDir runtime;
        auto env = crtest::appEnvironment(freshRuntimeDir(runtime));
        // Keeps the worker alive without a result, so that its memory map can be read.
        env.insert(QStringLiteral("CORVANE_RIDIRA_TEST_WORKER"), QStringLiteral("hold"));
        Running worker;
        worker.start({QStringLiteral("--backup-worker-check")}, env, crtest::workerBinary());
        QVERIFY(worker.waitFor("worker check=1 components=secure_storage\n"));
        // The map lists every file mapped into the process, so it also shows a library that came
        // in through another one. This works on Linux only.
        QFile maps(QStringLiteral("/proc/%1/maps").arg(worker.process->processId()));
        QVERIFY(maps.open(QIODevice::ReadOnly));
        const QByteArray mapped = maps.readAll();
        // Shows that the map was read and names Qt libraries in this form; without it the missing
        // names below would prove nothing.
        QVERIFY(mapped.contains("libQt6Core"));
        // Matched as parts of names, so libQt6Quick also catches libraries such as
        // libQt6QuickControls2.
        for (const char* library : {"libQt6Gui", "libQt6Qml", "libQt6Quick", "libQt6WebEngine"})
            QVERIFY2(!mapped.contains(library), library);

        // No arguments is not a worker start and ends with 2, apart from the reported codes 0 and
        // 1. The environment still says "hold", so the refusal must come before the script is
        // followed.
        const auto plain = crtest::runApp({}, env, crtest::patienceMs, crtest::workerBinary());
        QVERIFY(plain.finished);
        QCOMPARE(plain.exitCode, 2);
    }

    // Where there is no graphics device the window draws with Qt Quick's software renderer, and no
    // shared OpenGL context is made at start. The SMS proof's web view still opens there: the phone
    // number typed, "Send OTP" pressed, the service's trusted page loads and its cover goes (the
    // program crashed as the page opened).
    void smsProofOpensOnTheSoftwareRenderer() {
        // Declared before the program, so it is destroyed after it and the program has its service
        // to the end.
        auto service = crtest::startService();
        QTemporaryDir dir;
        auto env = probeEnv(freshRuntimeDir(dir));
        env.insert(QStringLiteral("CORVANE_RIDIRA_SERVICE_ORIGIN"), service->origin());
        // A new id for each run keeps the stored secrets of one run out of the next.
        env.insert(QStringLiteral("CORVANE_RIDIRA_TEST_SECRET_SCOPE"),
                   QStringLiteral("sms-software-") + QUuid::createUuid().toString(QUuid::Id128));
        env.insert(QStringLiteral("CORVANE_RIDIRA_TEST_PROBE_TEXTS"), QStringLiteral("1"));
        // Named outright, so the test draws in software even on a machine with a graphics device.
        env.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
        Running app;
        app.start({}, env);
        QVERIFY2(app.waitFor("probe: ready"), app.out.constData());
        QVERIFY2(app.waitFor("Send OTP"), app.out.constData());
        // A tab divides the field's label from the text to type, since the label itself contains a
        // space.
        app.process->write("type Phone number\t9876543210\n");
        QVERIFY2(app.waitFor("probe: typed Phone number"), app.out.constData());
        app.process->write("press Send OTP\n");
        QVERIFY2(app.waitFor("probe: pressed Send OTP"), app.out.constData());
        // The proof page up and settled: its Back button shown, its loading cover gone and no failure
        // on it or under it. The probe samples the texts four times a second, so a page that loads
        // at once may never be seen with its cover.
        const qsizetype pressed = app.out.indexOf("probe: pressed Send OTP");
        // Returns the newest texts line that began after the press, or nothing. A line still being
        // written has no newline: end is -1, which is not above last, so the result is empty and
        // the loop tries again.
        const auto lastTexts = [&] {
            const qsizetype last = app.out.lastIndexOf("probe: texts ");
            if (last < pressed)
                return QByteArray();
            const qsizetype end = app.out.indexOf('\n', last);
            return end > last ? app.out.mid(last, end - last) : QByteArray();
        };
        // An empty sample fails endsWith, so having no sample yet counts as not settled.
        const auto settled = [&] {
            const QByteArray texts = lastTexts();
            return texts.endsWith("| Back") && !texts.contains("Preparing secure SMS verification...");
        };
        QDeadlineTimer deadline(crtest::patienceMs);
        // waitFor would not do here: it matches any earlier output, while this condition is about
        // the latest sample.
        while (!settled() && !deadline.hasExpired() && app.process->state() == QProcess::Running) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            app.out += app.process->readAllStandardOutput();
        }
        // Checked before the texts, so a crash is reported with its exit status and not as a
        // missing text.
        QVERIFY2(app.process->state() == QProcess::Running,
                 qPrintable(QStringLiteral("the program ended (exit status %1, code %2)")
                                .arg(int(app.process->exitStatus()))
                                .arg(app.process->exitCode())));
        QVERIFY2(settled(), app.out.right(2000).constData());
        // settled() looks only at the Back button and the cover, which a failed page could satisfy
        // too, so the failure words are looked for separately.
        const QByteArray texts = lastTexts();
        for (const char* failure : {"cancelled", "Unable to load", "try again"})
            QVERIFY2(!texts.contains(failure), texts.constData());
        app.process->write("close\n");
        QCOMPARE(app.finish(), 0);
    }

    void windowedStartWithoutDisplayEndsWithOne() {
        QTemporaryDir runtime;
        auto env = crtest::appEnvironment(freshRuntimeDir(runtime));
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        // Qt aborts a program whose display cannot be opened. An ordinary exit code of 1 therefore
        // means that the program deals with the missing display itself.
        const auto r = crtest::runApp({QStringLiteral("--mail-window"), QStringLiteral("/emails")}, env);
        QVERIFY(r.finished);
        QCOMPARE(r.exitCode, 1);
    }
};

CR_TEST_MAIN(TestHostProcess)
#include "tst_host_process.moc"
