// The sending process (mail_send_helper) killed right after each of its writes to the platform's
// secure store, one run per write: in a send, in a send whose post the service refuses with 429
// (the unlock), and in the retrier's pass over what an earlier kill left. After each kill the
// program is started again: its retrier makes a pass, and the user reopens the reply and does what
// it shows (sends the text it still shows, or has a pending send checked). Every message ends
// accepted exactly once with its own text, and no pressed Send is ever out of the retrier's sight.
#include "area_auth.h"
#include "area_mail_reader.h"
#include "area_mail_send.h"
#include "core/api/api_client.h"
#include "core/session/secure_storage_factory.h"
#include "core/session/session_controller.h"
#include "core/startup_providers.h"
#include "features/emails/live_composer.h"
#include "features/emails/mail_outbox.h"
#include "features/emails/mail_outbox_records.h"
#include "features/emails/mail_outbox_scheduler.h"
#include "kit/feedback.h"
#include "live_window.h"
#include "test_support.h"

#include <QProcess>
#include <QUuid>
#include <QtTest>

using namespace cr;

namespace tst_mail_killed_sends_ns {

const QString mailbox = QStringLiteral("/api/v1/native/mail/workspaces/1002/mailboxes/mb-projects");
// Children started at once: each is a small program, and the runs of a batch touch other messages.
constexpr int batchSize = 3;

struct KilledRun {
    QString scenario;
    int k = 0;
    QString message;
    QString text;
    bool killed = false;
    QByteArray said;
};

class TestMailKilledSends : public QObject {
    Q_OBJECT

    std::unique_ptr<devservice::DevService> service;
    std::unique_ptr<SecureStorage> platform;
    std::shared_ptr<ApiClient> client;
    std::shared_ptr<FeedbackQueue> notices;
    std::unique_ptr<ProviderScope> scope;
    QProcessEnvironment env;
    int invisible = 0;

    devservice::MailSendArea& send() { return devservice::mailSendArea(*service); }
    MailScope mailScope() {
        return MailScope::of(*client->credentials(), scope->read(sessionProvider).state());
    }

    KilledRun newRun(const QString& scenario, int k) {
        KilledRun run{scenario, k, QStringLiteral("m-%1-%2").arg(scenario).arg(k),
                      QStringLiteral("Answer of %1 run %2.").arg(scenario).arg(k), false, {}};
        devservice::mailReaderArea(*service).messages[run.message] = devservice::Json{
            {"id", run.message.toStdString()},
            {"subject", ("Question " + run.message.toStdString())},
            {"from", devservice::Json::array({{{"name", "Ann"}, {"email", "ann@halvex.example"}}})},
            {"textBody", devservice::Json::array({{{"partId", "t"}}})},
            {"bodyValues", {{"t", {{"value", "Please answer."}}}}}};
        return run;
    }
    std::unique_ptr<QProcess> start(const QStringList& args, const QHash<QString, QString>& extra) {
        QProcessEnvironment e = env;
        for (auto it = extra.begin(); it != extra.end(); ++it)
            e.insert(it.key(), it.value());
        auto proc = std::make_unique<QProcess>();
        proc->setProcessEnvironment(e);
        proc->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        proc->start(QStringLiteral(CR_MAIL_SEND_HELPER), args);
        return proc;
    }
    // Runs the children of a batch to their end (killed by themselves, or finished).
    // The service lives in this process: every wait keeps its event loop turning.
    bool finish(std::vector<std::unique_ptr<QProcess>>& procs, QList<KilledRun*> runs) {
        const bool ended = crtest::waitUntil(
            [&] {
                for (const auto& p : procs)
                    if (p->state() != QProcess::NotRunning)
                        return false;
                return true;
            },
            QStringLiteral("the sending processes to end"), 240000);
        for (size_t i = 0; i < procs.size(); ++i) {
            runs[qsizetype(i)]->said += procs[i]->readAllStandardOutput();
            runs[qsizetype(i)]->killed = procs[i]->exitStatus() == QProcess::CrashExit;
        }
        return ended;
    }
    QCoro::Task<void> retrierPass() {
        MailOutboxScheduler scheduler(*scope);
        co_await scheduler.runPass();
    }
    int accepted(const QString& text) {
        int n = 0;
        for (const auto& body : send().sent)
            n += QString::fromStdString(body["compose"].value("text", std::string())).contains(text) ? 1 : 0;
        return n;
    }
    // The program started again after a run: its retrier's pass, then the user reopens the reply.
    void restart(const KilledRun& run) {
        send().postSwitches.clear(); // a refusal the killed process never reached
        crtest::wait(retrierPass());
        const QString draftKey = mailDraftKey(mailScope(), run.message, QStringLiteral("Reply"));
        if (const auto text = crtest::wait(platform->read(draftKey))) {
            const auto draft = MailDeviceDraft::tryDecode(*text);
            if (draft && draft->pendingSend && accepted(run.text) == 0 &&
                !crtest::wait(platform->read(outboxRecordKey(mailScope().outboxPrefix(), draft->key))))
                ++invisible; // a pressed Send that neither the retrier nor the outbox sheet would see
        }
        const ApiReply reply = crtest::wait(
            client->request(QStringLiteral("GET"), mailbox + QStringLiteral("?messageId=") + run.message));
        auto c = std::make_unique<LiveComposerState>();
        c->setScope(scope.get());
        c->setSource(reply.data["message"]);
        c->setMode(QStringLiteral("Reply"));
        c->componentComplete();
        QTRY_VERIFY_WITH_TIMEOUT(!c->restoring(), 30000);
        QVERIFY2(c->ownsDraft(), qPrintable(run.message));
        // What the user does with what the composer shows: a pending send is checked, the text still
        // shown is sent again; a composer back on the source message means the message went.
        if (c->pending() || c->document()->plainText().contains(run.text)) {
            crtest::wait(c->submit(true));
            QVERIFY2(c->finished(), qPrintable(run.message + QStringLiteral(": ") + c->error()));
        }
        crtest::wait(c->writesIdle());
    }

private Q_SLOTS:
    void init() {
        qputenv("CORVANE_RIDIRA_TEST_SECRET_SCOPE",
                (QStringLiteral("killed-sends-") + QUuid::createUuid().toString(QUuid::Id128)).toUtf8());
        service = crtest::startService();
        qputenv("CORVANE_RIDIRA_SERVICE_ORIGIN", service->origin().toUtf8());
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
        env = QProcessEnvironment::systemEnvironment();
        invisible = 0;
    }
    void cleanup() {
        scope.reset();
        client.reset();
        platform.reset();
        service.reset();
        qunsetenv("CORVANE_RIDIRA_SERVICE_ORIGIN");
        qunsetenv("CORVANE_RIDIRA_TEST_SECRET_SCOPE");
    }

    // A send, and a send whose post is refused with 429 and unlocked: killed after its k-th write for
    // every k until a run ends by itself.
    void killedAfterEveryWrite_data() {
        QTest::addColumn<QString>("scenario");
        QTest::newRow("send") << QStringLiteral("send");
        QTest::newRow("429 unlock") << QStringLiteral("unlock");
    }
    void killedAfterEveryWrite() {
        QFETCH(QString, scenario);
        QList<KilledRun> runs;
        bool ended = false;
        for (int first = 1; !ended && first < 40; first += batchSize) {
            QList<KilledRun*> batch;
            std::vector<std::unique_ptr<QProcess>> procs;
            for (int k = first; k < first + batchSize; ++k) {
                runs.append(newRun(scenario, k));
                if (scenario == QLatin1String("unlock"))
                    send().failPostsNext(429);
                procs.push_back(start({QStringLiteral("send"), runs.last().message, runs.last().text},
                                      {{QStringLiteral("CR_KILL_AFTER"), QString::number(k)}}));
            }
            for (qsizetype i = runs.size() - batchSize; i < runs.size(); ++i)
                batch << &runs[i];
            QVERIFY(finish(procs, batch));
            for (KilledRun* run : batch) {
                QVERIFY2(run->killed || run->said.contains("sent") || run->said.contains("failed: "),
                         run->said.constData());
                ended = ended || !run->killed;
                restart(*run);
                if (QTest::currentTestFailed())
                    return;
            }
        }
        QVERIFY(ended);
        QStringList counts;
        int writes = 0;
        for (const KilledRun& run : runs) {
            counts << QStringLiteral("k=%1%2: %3")
                          .arg(run.k)
                          .arg(run.killed ? "" : " (ran to its end)")
                          .arg(accepted(run.text));
            writes = run.killed ? run.k : writes;
        }
        qInfo("%s: %d writes, killed after each; messages accepted per run: %s; pressed sends out of the "
              "retrier's sight: %d",
              qPrintable(scenario), writes, qPrintable(counts.join(QStringLiteral(", "))), invisible);
        for (const KilledRun& run : runs)
            QVERIFY2(accepted(run.text) == 1, qPrintable(run.text + QStringLiteral(" accepted ") +
                                                         QString::number(accepted(run.text)) + " times"));
        QCOMPARE(invisible, 0);
        const OutboxListing left = crtest::wait(readOutbox(platform.get(), mailScope().outboxPrefix()));
        QCOMPARE(left.records.size(), 0);
    }

    // The retrier's pass over what a killed send left (its record, or only its draft's pending send),
    // itself killed after each of its writes.
    void killedRetrier_data() {
        QTest::addColumn<QString>("left");
        QTest::newRow("a record and its draft") << QStringLiteral("record");
        QTest::newRow("only the draft's pending send") << QStringLiteral("draft");
    }
    void killedRetrier() {
        QFETCH(QString, left);
        QList<KilledRun> runs;
        bool ended = false;
        for (int k = 1; !ended && k < 12; ++k) {
            runs.append(newRun(QStringLiteral("retry-") + left, k));
            KilledRun& run = runs.last();
            // The send that leaves it: held in its post until killed, or killed after its draft.
            std::vector<std::unique_ptr<QProcess>> procs;
            if (left == QLatin1String("record")) {
                send().hangPostsNext();
                procs.push_back(start({QStringLiteral("send"), run.message, run.text}, {}));
                QTRY_VERIFY_WITH_TIMEOUT(
                    !send().hung.isEmpty() || procs.back()->state() == QProcess::NotRunning, 240000);
                QVERIFY(!send().hung.isEmpty());
                procs.back()->kill();
                QVERIFY(finish(procs, {&run}));
                send().releaseHung();
            } else {
                procs.push_back(start({QStringLiteral("send"), run.message, run.text},
                                      {{QStringLiteral("CR_KILL_ON"), QStringLiteral("pending-draft")}}));
                QVERIFY(finish(procs, {&run}));
                QVERIFY2(run.killed, run.said.constData());
            }
            QCOMPARE(accepted(run.text), 0);
            std::vector<std::unique_ptr<QProcess>> retrier;
            retrier.push_back(
                start({QStringLiteral("retry")}, {{QStringLiteral("CR_KILL_AFTER"), QString::number(k)}}));
            run.said.clear();
            QVERIFY(finish(retrier, {&run}));
            ended = !run.killed;
            restart(run);
            if (QTest::currentTestFailed())
                return;
        }
        QVERIFY(ended);
        QStringList counts;
        for (const KilledRun& run : runs)
            counts << QStringLiteral("k=%1%2: %3")
                          .arg(run.k)
                          .arg(run.killed ? "" : " (ran to its end)")
                          .arg(accepted(run.text));
        qInfo("retrier over %s: killed after each write; messages accepted per run: %s",
              qPrintable(left == QLatin1String("record") ? QStringLiteral("a record")
                                                         : QStringLiteral("a pending draft")),
              qPrintable(counts.join(QStringLiteral(", "))));
        for (const KilledRun& run : runs)
            QVERIFY2(accepted(run.text) == 1, qPrintable(run.text + QStringLiteral(" accepted ") +
                                                         QString::number(accepted(run.text)) + " times"));
        const OutboxListing remaining = crtest::wait(readOutbox(platform.get(), mailScope().outboxPrefix()));
        QCOMPARE(remaining.records.size(), 0);
    }
};

} // namespace tst_mail_killed_sends_ns

CR_TEST_MAIN(tst_mail_killed_sends_ns::TestMailKilledSends)
#include "tst_mail_killed_sends.moc"
