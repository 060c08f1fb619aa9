// A mail window (this program again, started through the module's entry with the mail-window
// arguments, on the platform's secure store and its stored session) sends a reply while the
// interface's retrier keeps passing over the same outbox record, with the service misbehaving at
// random moments: a held status check, a hung post, a post taken but not answered, 500 and 429.
// The service must see each message accepted once, never a post of a record while another post of
// it is open, never a post of a record it had already taken, and no record or draft may remain.
#include "app/app_entry.h"
#include "area_auth.h"
#include "area_mail_reader.h"
#include "area_mail_send.h"
#include "core/api/api_client.h"
#include "core/session/secure_storage_factory.h"
#include "core/session/session_controller.h"
#include "core/startup_providers.h"
#include "features/emails/live_composer.h"
#include "features/emails/mail_external_io.h"
#include "features/emails/mail_outbox.h"
#include "features/emails/mail_outbox_records.h"
#include "features/emails/mail_outbox_scheduler.h"
#include "kit/feedback.h"
#include "test_support.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QUuid>
#include <QtTest>

using namespace cr;

namespace tst_mail_outbox_race_ns {
const QString raceMailbox = QStringLiteral("/api/v1/native/mail/workspaces/1002/mailboxes/mb-projects");
// Each run starts a whole sanitized program: the suite runs a few, CR_MAIL_RACE_RUNS=100 the long form.
const int raceRuns = qEnvironmentVariableIsSet("CR_MAIL_RACE_RUNS") ? qEnvironmentVariableIntValue("CR_MAIL_RACE_RUNS") : 4;

// What the service does to the next request of the send, whoever makes it (the window or the retrier).
enum class Trouble { HangPost, TooManyRequests, TakeThenHang, HoldStatus, ServerError, None };
constexpr int troubleKinds = 6;
const char* troubleName(Trouble t) {
    switch (t) {
    case Trouble::HangPost: return "hung post";
    case Trouble::TooManyRequests: return "429";
    case Trouble::TakeThenHang: return "taken, reply hung";
    case Trouble::HoldStatus: return "held status check";
    case Trouble::ServerError: return "500";
    case Trouble::None: return "none";
    }
    return "";
}

QString raceMessageId(int i) { return QStringLiteral("m-race-") + QString::number(i); }
QString raceSubject(int i) { return QStringLiteral("Re: Race ") + QString::number(i); }

// The send's requests as the service saw them, for a failure's message.
QString sendTrail(const devservice::DevService& service, qsizetype from) {
    QStringList lines;
    const auto log = service.requestLog();
    for (qsizetype n = from; n < log.size(); ++n) {
        const auto& r = log[n];
        if (r.path.contains(QStringLiteral("/send-status/")))
            lines << r.at.toString(QStringLiteral("ss.zzz")) + u' ' + r.path.section(u'/', -1);
        else if (r.method == "POST" && r.path.endsWith(QStringLiteral("/mb-projects")))
            lines << r.at.toString(QStringLiteral("ss.zzz")) + QStringLiteral(" POST ") +
                         QString::fromStdString(devservice::Json::parse(r.body.toStdString(), nullptr, false)
                                                    .value("compose", devservice::Json::object())
                                                    .value("key", std::string()));
    }
    return lines.join(QStringLiteral("; "));
}

// Every test process gets folders of its own; a mail window shares the user's with the interface
// (the session lock, the outbox claims), so the window takes the parent's.
const char* const sharedFolders[] = {"HOME", "XDG_RUNTIME_DIR", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"};
void useTheInterfacesFolders() {
    if (qEnvironmentVariableIsEmpty("CR_MAIL_RACE_CHILD"))
        return;
    for (const char* var : sharedFolders)
        qputenv(var, qgetenv((QByteArray("CR_MAIL_RACE_SHARED_") + var).constData()));
}

int sum(const QHash<QString, int>& counts) {
    int n = 0;
    for (int v : counts)
        n += v;
    return n;
}

class TestMailOutboxRace : public QObject {
    Q_OBJECT

    std::unique_ptr<devservice::DevService> service;
    std::unique_ptr<SecureStorage> platform;
    std::shared_ptr<ApiClient> client;
    std::shared_ptr<FeedbackQueue> notices;
    std::unique_ptr<ProviderScope> scope;
    NativeComponents components;
    std::shared_ptr<AppRuntime> runtime;

    static bool child() { return !qEnvironmentVariableIsEmpty("CR_MAIL_RACE_CHILD"); }
    devservice::MailSendArea& send() { return devservice::mailSendArea(*service); }

private Q_SLOTS:
    void mailWindowComposer();
    void windowAndRetrierNeverBothPost();
};

// The mail window's half: the module's entry with the arguments the list starts a window with,
// then a reply sent (and checked again after each failure) until the service took it.
void TestMailOutboxRace::mailWindowComposer() {
    if (!child())
        QSKIP("the mail window of windowAndRetrierNeverBothPost");
    qputenv("CORVANE_RIDIRA_SERVICE_ORIGIN", qgetenv("CR_MAIL_RACE_ORIGIN"));
    const QString id = qEnvironmentVariable("CR_MAIL_RACE_MESSAGE");
    platform = createSecureStorage();
    components.registerComponent(component::secureStorage, platform.get());
    runtime = std::make_shared<AppRuntime>();
    EntryHooks hooks;
    bool backgroundWork = false;
    hooks.initializeBackgroundBackups = [&backgroundWork]() -> QCoro::Task<void> {
        backgroundWork = true;
        co_return;
    };
    hooks.refreshClosedAppBackups = [&backgroundWork]() -> QCoro::Task<void> {
        backgroundWork = true;
        co_return;
    };
    const QStringList args{QStringLiteral("--mail-window"),
                           mail::mailWindowLink(QStringLiteral("1002"), QStringLiteral("mb-projects"), id)};
    crtest::wait(app::main(HostContext{args, &components, nullptr, nullptr}, runtime, hooks));
    QCoreApplication::processEvents();
    QVERIFY(runtime->kind == ProcessKind::MailWindow);
    QVERIFY(!backgroundWork);
    // The window never retries the outbox; only the interface does.
    ProviderScope& s = *runtime->scope;
    QVERIFY(!s.exists(mailOutboxSchedulerProvider.key()));
    std::fputs("window without retrier\n", stdout);

    SessionController& session = s.read(sessionProvider);
    crtest::wait(session.initialize());
    QTRY_COMPARE_WITH_TIMEOUT(session.state().mailbox, QStringLiteral("mb-projects"), 60000);
    std::shared_ptr<ApiClient> api = s.readShared(apiClientProvider);
    const ApiReply reply =
        crtest::wait(api->request(QStringLiteral("GET"), raceMailbox + QStringLiteral("?messageId=") + id));
    LiveComposerState c;
    c.setScope(&s);
    c.setSource(reply.data["message"]);
    c.setMode(QStringLiteral("Reply"));
    c.componentComplete();
    QTRY_VERIFY_WITH_TIMEOUT(!c.restoring(), 30000);
    QRandomGenerator jitter(quint32(qEnvironmentVariableIntValue("CR_MAIL_RACE_SEED")));
    QStringList errors;
    int submits = 0;
    while (!c.finished() && submits < 40) {
        ++submits;
        c.runSubmit(true);
        QTRY_VERIFY_WITH_TIMEOUT(!c.working(), 120000);
        if (c.finished())
            break;
        errors << c.error();
        QTest::qWait(int(jitter.bounded(5, 60))); // the user presses "Check / retry send" again
    }
    QVERIFY2(c.finished(), qPrintable(errors.join(u'|')));
    std::fputs(qPrintable(QStringLiteral("sent after %1 submit(s) %2\n").arg(submits).arg(errors.join(u'|'))), stdout);
    std::fflush(stdout);
}

void TestMailOutboxRace::windowAndRetrierNeverBothPost() {
    if (child())
        QSKIP("the interface's half");
    const QString secretScope = QStringLiteral("outbox-race-") + QUuid::createUuid().toString(QUuid::Id128);
    qputenv("CORVANE_RIDIRA_TEST_SECRET_SCOPE", secretScope.toUtf8());
    service = crtest::startService();
    auto& reader = devservice::mailReaderArea(*service);
    for (int i = 0; i < raceRuns; ++i)
        reader.messages[raceMessageId(i)] = devservice::Json{
            {"id", raceMessageId(i).toStdString()},
            {"subject", ("Race " + std::to_string(i))},
            {"from", devservice::Json::array({{{"name", "Ann"}, {"email", "ann@halvex.example"}}})},
            {"textBody", devservice::Json::array({{{"partId", "t"}}})},
            {"bodyValues", {{"t", {{"value", "Please answer."}}}}}};
    qputenv("CORVANE_RIDIRA_SERVICE_ORIGIN", service->origin().toUtf8());

    // The interface: the platform's store, a signed-in session, and the retrier as the root view
    // keeps it.
    platform = createSecureStorage();
    client = makeShared<ApiClient>(platform.get());
    notices = makeShared<FeedbackQueue>([](std::chrono::milliseconds, std::function<void()>) {});
    scope = std::make_unique<ProviderScope>(std::vector<ProviderOverride>{
        apiClientProvider.overrideWith(client), liveModeProvider.overrideWithValue(true),
        feedbackProvider.overrideWith(notices),
        secureStorageProvider.overrideWithValue(SecureStorageHandle{platform.get()})});
    SessionController& session = scope->read(sessionProvider);
    crtest::wait(session.initialize());
    auto& auth = devservice::authState(*service);
    const auto signedIn = auth.seedSession(QStringLiteral("u-1001"));
    crtest::wait(session.accept(ApiReply{auth.signInData(signedIn), auth.signInMisc(signedIn)}));
    QTRY_COMPARE(session.state().mailbox, QStringLiteral("mb-projects"));
    ProviderSubscription watch = scope->watch(mailOutboxSchedulerProvider);
    MailOutboxScheduler& retrier = scope->read(mailOutboxSchedulerProvider);
    const MailScope mailScope = MailScope::of(*client->credentials(), session.state());

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("CR_MAIL_RACE_CHILD"), QStringLiteral("1"));
    env.insert(QStringLiteral("CR_MAIL_RACE_ORIGIN"), service->origin());
    for (const char* var : sharedFolders)
        env.insert(QStringLiteral("CR_MAIL_RACE_SHARED_") + QLatin1String(var), qEnvironmentVariable(var));
    const quint32 seed = QRandomGenerator::global()->generate();
    QRandomGenerator random(seed);
    int byTrouble[troubleKinds] = {};
    int released = 0, lookedTwice = 0, resubmitted = 0;
    for (int i = 0; i < raceRuns; ++i) {
        const Trouble trouble = Trouble(i % troubleKinds);
        switch (trouble) {
        case Trouble::HangPost: send().hangPostsNext(); break;
        case Trouble::TooManyRequests: send().failPostsNext(429); break;
        case Trouble::TakeThenHang: send().actThenHangNext(); break;
        case Trouble::HoldStatus: send().hangStatusNext(); break;
        case Trouble::ServerError: send().failPostsNext(500); break;
        case Trouble::None: break;
        }
        ++byTrouble[int(trouble)];
        const int checksBefore = sum(send().statusChecks);
        const qsizetype logBefore = service->requestLog().size();
        env.insert(QStringLiteral("CR_MAIL_RACE_MESSAGE"), raceMessageId(i));
        env.insert(QStringLiteral("CR_MAIL_RACE_SEED"), QString::number(random.generate() & 0x7fffffff));
        QProcess window;
        window.setProcessEnvironment(env);
        window.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        window.start(QCoreApplication::applicationFilePath(),
                     {QStringLiteral("tst_mail_outbox_race"), QStringLiteral("mailWindowComposer")});
        QVERIFY(window.waitForStarted());
        // The retrier passes over the store every few milliseconds while the window sends; a hung
        // request is ended (503) after a random time.
        QElapsedTimer limit;
        limit.start();
        QElapsedTimer hungFor;
        int releaseAfter = 0;
        while (window.state() != QProcess::NotRunning) {
            QVERIFY2(limit.elapsed() < 240000, "the mail window did not finish");
            if (!retrier.running())
                retrier.runPass();
            if (send().hung.isEmpty()) {
                hungFor.invalidate();
            } else if (!hungFor.isValid()) {
                hungFor.start();
                releaseAfter = int(random.bounded(20, 400));
            } else if (hungFor.elapsed() >= releaseAfter) {
                send().releaseHung(503);
                hungFor.invalidate();
                ++released;
            }
            QTest::qWait(int(random.bounded(1, 12)));
        }
        const QByteArray said = window.readAllStandardOutput();
        QVERIFY2(window.exitStatus() == QProcess::NormalExit && window.exitCode() == 0, said.constData());
        QVERIFY2(said.contains("window without retrier\n") && said.contains("sent after "), said.constData());
        resubmitted += said.contains("sent after 1 ") ? 0 : 1;
        QTRY_VERIFY(!retrier.running());
        send().releaseHung(503);

        // One acceptance of this message, and nothing of its send left on the device.
        int accepted = 0;
        for (const auto& body : send().sent)
            accepted += body["compose"].value("subject", std::string()) == raceSubject(i).toStdString() ? 1 : 0;
        QVERIFY2(accepted == 1, qPrintable(QStringLiteral("%1 (%2): accepted %3 times: %4 / %5")
                                               .arg(raceSubject(i), QLatin1String(troubleName(trouble)))
                                               .arg(accepted)
                                               .arg(sendTrail(*service, logBefore), QString::fromUtf8(said))));
        QVERIFY2(sum(send().overlappingPosts) == 0,
                 qPrintable(raceSubject(i) + QStringLiteral(": a second post while the first was open (") +
                            QLatin1String(troubleName(trouble)) + QStringLiteral("): ") +
                            sendTrail(*service, logBefore)));
        QVERIFY2(sum(send().postsAfterAccepted) == 0,
                 qPrintable(raceSubject(i) + QStringLiteral(": posted again after the service took it (") +
                            QLatin1String(troubleName(trouble)) + QStringLiteral("): ") +
                            sendTrail(*service, logBefore)));
        const OutboxListing left = crtest::wait(readOutbox(platform.get(), mailScope.outboxPrefix()));
        QCOMPARE(left.records.size(), 0);
        QCOMPARE(left.unreadable, 0);
        QVERIFY(!crtest::wait(platform->read(mailDraftKey(mailScope, raceMessageId(i), QStringLiteral("Reply")))));
        lookedTwice += sum(send().statusChecks) - checksBefore > 1 ? 1 : 0;
    }
    QCOMPARE(int(send().sent.size()), raceRuns);
    QString kinds;
    for (int k = 0; k < troubleKinds; ++k)
        kinds += QStringLiteral("%1 %2%3").arg(byTrouble[k]).arg(QLatin1String(troubleName(Trouble(k))))
                     .arg(k + 1 < troubleKinds ? QStringLiteral(", ") : QString());
    qInfo("seed %u, %d runs (%s): %d hung requests ended, %d windows sent again after a failure, %d records "
          "checked more than once; posts %d, status checks %d, retrier passes %d, accepted %d, each message "
          "once, no overlapping post, no post after acceptance, no record or draft left",
          seed, raceRuns, qPrintable(kinds), released, resubmitted, lookedTwice, sum(send().sendPosts),
          sum(send().statusChecks), retrier.passes(), int(send().sent.size()));
}

} // namespace tst_mail_outbox_race_ns

CR_TEST_MAIN_WITH(tst_mail_outbox_race_ns::TestMailOutboxRace, tst_mail_outbox_race_ns::useTheInterfacesFolders)
#include "tst_mail_outbox_race.moc"
