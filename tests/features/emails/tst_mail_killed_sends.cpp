// A composer's process (this program again) killed in the middle of a send, many times over: before
// its status check, after its post was taken but before the reply, and a moment after the service
// took the message. The interface's retrier then settles what the killed processes left in the
// platform's secure store: every message ends accepted exactly once and no record or draft stays.
#include "area_auth.h"
#include "area_mail_reader.h"
#include "area_mail_send.h"
#include "core/api/api_client.h"
#include "core/session/secure_storage_factory.h"
#include "core/session/session_controller.h"
#include "core/session/session_credentials.h"
#include "core/startup_providers.h"
#include "features/emails/live_composer.h"
#include "features/emails/mail_outbox.h"
#include "features/emails/mail_outbox_records.h"
#include "features/emails/mail_outbox_scheduler.h"
#include "kit/feedback.h"
#include "test_support.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QUuid>
#include <QtTest>

using namespace cr;

namespace tst_mail_killed_sends_ns {
const QString mailbox = QStringLiteral("/api/v1/native/mail/workspaces/1002/mailboxes/mb-projects");
// Each child is a whole sanitized program start: the suite runs six, CR_KILLED_SEND_RUNS=100 the
// long form.
const int runs = qEnvironmentVariableIsSet("CR_KILLED_SEND_RUNS") ? qEnvironmentVariableIntValue("CR_KILLED_SEND_RUNS") : 6;

QString messageId(int i) { return QStringLiteral("m-kill-") + QString::number(i); }
QString subjectOf(int i) { return QStringLiteral("Re: Kill ") + QString::number(i); }

// Each child composes a reply to a message of its own, so no child restores another's draft.
void seedMessages(devservice::DevService& service) {
    auto& r = devservice::mailReaderArea(service);
    for (int i = 0; i < runs; ++i)
        r.messages[messageId(i)] = devservice::Json{
            {"id", messageId(i).toStdString()},
            {"subject", ("Kill " + std::to_string(i))},
            {"from", devservice::Json::array({{{"name", "Ann"}, {"email", "ann@halvex.example"}}})},
            {"textBody", devservice::Json::array({{{"partId", "t"}}})},
            {"bodyValues", {{"t", {{"value", "Please answer."}}}}}};
}

int total(const QHash<QString, int>& counts) {
    int n = 0;
    for (int v : counts)
        n += v;
    return n;
}


class TestMailKilledSends : public QObject {
    Q_OBJECT

    std::unique_ptr<devservice::DevService> service;
    std::unique_ptr<SecureStorage> platform;
    std::shared_ptr<ApiClient> client;
    std::shared_ptr<FeedbackQueue> notices;
    std::unique_ptr<ProviderScope> scope;

    static bool child() { return !qEnvironmentVariableIsEmpty("CR_KILLED_SEND_CHILD"); }
    devservice::MailSendArea& send() { return devservice::mailSendArea(*service); }

    // A scope on the platform's secure store, as the program has.
    std::unique_ptr<ProviderScope> platformScope() {
        platform = createSecureStorage();
        client = makeShared<ApiClient>(platform.get());
        notices = makeShared<FeedbackQueue>([](std::chrono::milliseconds, std::function<void()>) {});
        auto s = std::make_unique<ProviderScope>(std::vector<ProviderOverride>{
            apiClientProvider.overrideWith(client), liveModeProvider.overrideWithValue(true),
            feedbackProvider.overrideWith(notices),
            secureStorageProvider.overrideWithValue(SecureStorageHandle{platform.get()})});
        return s;
    }

private Q_SLOTS:
    void childSender();
    void killedSendsSettleExactlyOnce();
};

// The killed process's half: finds the session its parent stored, replies to its message and sends;
// the parent kills it somewhere in the send. Skipped unless the parent started it.
void TestMailKilledSends::childSender() {
    if (!child())
        QSKIP("the second process of killedSendsSettleExactlyOnce");
    qputenv("CORVANE_RIDIRA_SERVICE_ORIGIN", qgetenv("CR_KILLED_SEND_ORIGIN"));
    scope = platformScope();
    SessionController& session = scope->read(sessionProvider);
    crtest::wait(session.initialize());
    QTRY_COMPARE_WITH_TIMEOUT(session.state().mailbox, QStringLiteral("mb-projects"), 60000);
    const QString id = qEnvironmentVariable("CR_KILLED_SEND_MESSAGE");
    const ApiReply reply =
        crtest::wait(client->request(QStringLiteral("GET"), mailbox + QStringLiteral("?messageId=") + id));
    LiveComposerState c;
    c.setScope(scope.get());
    c.setSource(reply.data["message"]);
    c.setMode(QStringLiteral("Reply"));
    c.componentComplete();
    QTRY_VERIFY_WITH_TIMEOUT(!c.restoring(), 30000);
    c.runSubmit(true);
    QTRY_VERIFY_WITH_TIMEOUT(!c.working(), 60000);
    std::fputs(c.error().isEmpty() ? "sent\n" : qPrintable(QStringLiteral("failed: ") + c.error() + u'\n'), stdout);
    std::fflush(stdout);
    QTest::qWait(120000); // until the parent kills this process
}

void TestMailKilledSends::killedSendsSettleExactlyOnce() {
    if (child())
        QSKIP("the parent's half");
    const QString secretScope = QStringLiteral("killed-sends-") + QUuid::createUuid().toString(QUuid::Id128);
    qputenv("CORVANE_RIDIRA_TEST_SECRET_SCOPE", secretScope.toUtf8());
    service = crtest::startService();
    seedMessages(*service);
    qputenv("CORVANE_RIDIRA_SERVICE_ORIGIN", service->origin().toUtf8());
    scope = platformScope();
    SessionController& session = scope->read(sessionProvider);
    crtest::wait(session.initialize());
    auto& auth = devservice::authState(*service);
    const auto signedIn = auth.seedSession(QStringLiteral("u-1001"));
    crtest::wait(session.accept(ApiReply{auth.signInData(signedIn), auth.signInMisc(signedIn)}));
    QTRY_COMPARE(session.state().mailbox, QStringLiteral("mb-projects"));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("CR_KILLED_SEND_CHILD"), QStringLiteral("1"));
    env.insert(QStringLiteral("CR_KILLED_SEND_ORIGIN"), service->origin());
    const quint32 seed = QRandomGenerator::global()->generate();
    QRandomGenerator random(seed);
    int killedBeforeStatus = 0, killedAfterPost = 0, killedLater = 0, finishedFirst = 0;
    // One child at a time: concurrent program starts on a small machine outlast any fair timeout.
    constexpr int batch = 1;
    for (int first = 0; first < runs; first += batch) {
        const int count = std::min(batch, runs - first);
        const int point = int(random.bounded(3));
        const int checksBefore = total(send().statusChecks);
        const qsizetype sentBefore = send().sent.size();
        for (int k = 0; k < count; ++k) {
            if (point == 0)
                send().hangStatusNext();
            else if (point == 1)
                send().actThenHangNext();
        }
        std::vector<std::unique_ptr<QProcess>> procs;
        std::vector<QByteArray> said(count);
        for (int k = 0; k < count; ++k) {
            env.insert(QStringLiteral("CR_KILLED_SEND_MESSAGE"), messageId(first + k));
            auto proc = std::make_unique<QProcess>();
            proc->setProcessEnvironment(env);
            proc->setProcessChannelMode(QProcess::ForwardedErrorChannel);
            proc->start(QCoreApplication::applicationFilePath(),
                        {QStringLiteral("tst_mail_killed_sends"), QStringLiteral("childSender")});
            QVERIFY(proc->waitForStarted());
            procs.push_back(std::move(proc));
        }
        const auto reached = [&] {
            for (int k = 0; k < count; ++k)
                if (procs[k]->state() == QProcess::NotRunning)
                    return true; // fails below
            const int inSend = point == 0 ? total(send().statusChecks) - checksBefore
                                          : int(send().sent.size() - sentBefore);
            return inSend >= count;
        };
        QTRY_VERIFY_WITH_TIMEOUT(reached(), 240000);
        if (point == 2)
            QTest::qWait(int(random.bounded(40))); // a random moment after the service took them
        for (int k = 0; k < count; ++k) {
            said[k] += procs[k]->readAllStandardOutput();
            QVERIFY2(procs[k]->state() != QProcess::NotRunning, said[k].constData());
            QVERIFY2(!said[k].contains("failed: "), said[k].constData());
            finishedFirst += said[k].contains("sent\n") ? 1 : 0;
            procs[k]->kill(); // SIGKILL: no destructor, no final write
        }
        for (auto& proc : procs)
            QVERIFY(proc->waitForFinished(10000));
        (point == 0 ? killedBeforeStatus : point == 1 ? killedAfterPost : killedLater) += count;
        send().releaseHung();
    }
    const int acceptedByChildren = int(send().sent.size());
    const int postsByChildren = total(send().sendPosts);

    // The interface's retrier settles every record the killed processes left.
    const MailScope mailScope = MailScope::of(*client->credentials(), session.state());
    MailOutboxScheduler scheduler(*scope);
    crtest::wait(scheduler.runPass());
    const OutboxListing left = crtest::wait(readOutbox(platform.get(), mailScope.outboxPrefix()));
    QCOMPARE(left.records.size(), 0);
    QCOMPARE(left.unreadable, 0);

    QHash<QString, int> accepted;
    for (const auto& body : send().sent)
        ++accepted[QString::fromStdString(body["compose"].value("subject", std::string()))];
    for (int i = 0; i < runs; ++i) {
        QVERIFY2(accepted.value(subjectOf(i)) == 1, qPrintable(subjectOf(i)));
        QVERIFY(!crtest::wait(platform->read(mailDraftKey(mailScope, messageId(i), QStringLiteral("Reply")))));
    }
    QCOMPARE(send().sent.size(), runs);
    qInfo("seed %u: %d runs killed before the status check, %d after the post was taken, %d a moment later "
          "(%d of them had finished); the children's posts: %d, accepted: %d; after the retrier's pass: "
          "posts %d, status checks %d, accepted %d, each message once, no record left",
          seed, killedBeforeStatus, killedAfterPost, killedLater, finishedFirst, postsByChildren,
          acceptedByChildren, total(send().sendPosts), total(send().statusChecks), int(send().sent.size()));
}

} // namespace tst_mail_killed_sends_ns

CR_TEST_MAIN(tst_mail_killed_sends_ns::TestMailKilledSends)
#include "tst_mail_killed_sends.moc"
