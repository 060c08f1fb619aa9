// The composer's send against the local service, one row per outcome the service can give: what
// the user is told, whether the send stays pending (locked, "Check / retry send"), what was posted,
// whether the key changed, and what stays on the device.
#include "area_auth.h"
#include "area_mail_send.h"
#include "core/api/api_client.h"
#include "core/api/api_failure.h"
#include "core/session/secure_storage_factory.h"
#include "core/session/session_controller.h"
#include "core/startup_providers.h"
#include "features/emails/live_composer.h"
#include "features/emails/mail_outbox_records.h"
#include "kit/feedback.h"
#include "test_support.h"

#include <QSignalSpy>
#include <QtTest>

using namespace cr;

namespace tst_live_composer_send_ns {

// The device store, whose removals of outbox records can be made to fail.
class FlakyStore : public MemorySecureStorage {
public:
    // Off by default. Refuses just the removals under the "mail-outbox." prefix, so drafts and
    // other entries can still be removed while it is on.
    bool failRecordRemovals = false;
    // A coroutine, so the throw is kept in the returned task and rains on whoever awaits it, not
    // on the plain call. The key is taken by value because it must outlive a suspension.
    QCoro::Task<void> remove(QString key) override {
        if (failRecordRemovals && key.startsWith(QLatin1String("mail-outbox.")))
            throw std::runtime_error("the store refused");
        co_await MemorySecureStorage::remove(key);
    }
};

// Qt Test runs init and cleanup around each test function and each data row, so every row of
// outcomes starts with its own service, store and signed-in session.
class TestLiveComposerSend : public QObject {
    Q_OBJECT

    std::unique_ptr<devservice::DevService> service;
    std::shared_ptr<ApiClient> client;
    std::shared_ptr<FeedbackQueue> notices;
    // Not owned here: init makes the client its QObject parent, so it goes when the client goes.
    FlakyStore* store = nullptr;
    std::unique_ptr<ProviderScope> scope;

    devservice::MailSendArea& send() { return devservice::mailSendArea(*service); }
    LiveSession session() { return scope->read(sessionProvider).state(); }
    // The current notice followed by those queued behind it, so a check passes even when an
    // earlier notice is still in front.
    QStringList shownNotices() const { return QStringList{notices->current()} + notices->waiting(); }
    // Scope and mode are set before componentComplete, and the fields are filled once restoring
    // has ended, so the restore cannot run over them. The plain QTRY_VERIFY expands to a bare
    // return, which does not fit a function that returns a value.
    std::unique_ptr<LiveComposerState> composer() {
        auto c = std::make_unique<LiveComposerState>();
        c->setScope(scope.get());
        c->setMode(QStringLiteral("New"));
        c->componentComplete();
        QTRY_VERIFY_WITH_TIMEOUT_HELPER(!c->restoring(), 30000);
        // The trailing comma ends the address; without it the text would still count as being
        // typed.
        c->setTo(QStringLiteral("ann@halvex.example,"));
        c->setSubject(QStringLiteral("Quarterly figures"));
        c->document()->loadText(QStringLiteral("The figures are attached."));
        return c;
    }
    // Looks into the store directly and takes the key as an argument, because after a send the
    // composer may already hold another one.
    bool recordStored(const QString& outboxScope, const QString& key) const {
        return store->entries.contains(outboxRecordKey(outboxScope, key));
    }
    // Seeds a session for the user on the service and hands its sign-in reply to the session
    // controller, with no sign-in form involved. A second call after a logout gives a new session
    // for the same user.
    void signIn() {
        auto& auth = devservice::authState(*service);
        const auto signedIn = auth.seedSession(QStringLiteral("u-1001"));
        crtest::wait(scope->read(sessionProvider)
                         .accept(ApiReply{auth.signInData(signedIn), auth.signInMisc(signedIn)}));
        // The mailbox can arrive after accept has finished, and outcomes passes it to setOutcome,
        // so tests must not start before it is there.
        QTRY_COMPARE(session().mailbox, QStringLiteral("mb-projects"));
    }

private Q_SLOTS:
    void init() {
        service = crtest::startService();
        store = new FlakyStore();
        client = makeShared<ApiClient>(store);
        store->setParent(client.get());
        // The scheduler drops its callback, so nothing the queue times ever happens and a notice
        // cannot expire before a test looks for it.
        notices = makeShared<FeedbackQueue>([](std::chrono::milliseconds, std::function<void()>) {});
        // The client and the storage provider get the same store object, so what a test reads from
        // it, or makes it refuse, is what the composer works with.
        scope = std::make_unique<ProviderScope>(std::vector<ProviderOverride>{
            apiClientProvider.overrideWith(client), liveModeProvider.overrideWithValue(true),
            feedbackProvider.overrideWith(notices),
            secureStorageProvider.overrideWithValue(SecureStorageHandle{store})});
        qputenv("CORVANE_RIDIRA_SERVICE_ORIGIN", service->origin().toUtf8());
        crtest::wait(scope->read(sessionProvider).initialize());
        signIn();
    }
    // The scope goes first because it shares the client, then the client with its store, and the
    // service last, once its users are gone.
    void cleanup() {
        scope.reset();
        client.reset();
        service.reset();
        qunsetenv("CORVANE_RIDIRA_SERVICE_ORIGIN");
    }

    void outcomes_data() {
        QTest::addColumn<QString>("service"); // what the service does with the check and the post
        QTest::addColumn<QString>("error");   // the composer's error afterwards
        QTest::addColumn<bool>("pending");    // the send still waits for confirmation
        QTest::addColumn<int>("posts");       // posts of the key
        QTest::addColumn<int>("accepted");    // messages the service took
        QTest::addColumn<bool>("newKey");     // the composer holds another key afterwards
        QTest::addColumn<bool>("record");     // the outbox record is still on the device
        QTest::newRow("the first check answers submitted: nothing posted")
            << "submitted"
            << "" << false << 0 << 0 << false << false;
        // The service already has a final answer for this key, so nothing is posted; the record
        // goes and the composer moves to a new key.
        QTest::newRow("not_submitted")
            << "not_submitted" << mail::notSentText << false << 0 << 0 << true << false;
        QTest::newRow("accepted") << ""
                                  << "" << false << 1 << 1 << false << false;
        // A 500 leaves the outcome open, so key and record stay for a later check. The 429 and 413
        // rows below are refusals, which free the composer to start again under a new key.
        QTest::newRow("500, then not_found: still pending")
            << "500" << failureTextForStatus(500) << true << 1 << 0 << false << true;
        QTest::newRow("429, then not_found: unlocked with a new key")
            << "429" << failureTextForStatus(429) << false << 1 << 0 << true << false;
        QTest::newRow("413, then not_found: unlocked with a new key")
            << "413" << failureTextForStatus(413) << false << 1 << 0 << true << false;
        // The service did take the message (accepted is 1), but the composer cannot tell from the
        // reply, so it must stay pending and not offer a fresh send.
        QTest::newRow("a reply without status: unconfirmed")
            << "no status" << mail::unconfirmedText << true << 1 << 1 << false << true;
        // Unlocking depends on removing the outbox record. When that fails the old key has to
        // stay, or the record left behind would no longer match the composer.
        QTest::newRow("429 while the device refuses the unlock: still pending on its old key")
            << "429, store fails" << mail::deviceWriteFailedText << true << 1 << 0 << false << true;
    }
    void outcomes() {
        QFETCH(QString, service);
        QFETCH(QString, error);
        QFETCH(bool, pending);
        QFETCH(int, posts);
        QFETCH(int, accepted);
        QFETCH(bool, newKey);
        QFETCH(bool, record);
        auto c = composer();
        // Key, draft key and outbox scope are read before the send, since the checks below are
        // about the old key even where the composer has changed it.
        const QString key = c->key();
        const QString draftKey = c->cacheKey(), outboxScope = c->outboxScope();
        // Turns the row's word into service behaviour. "429, store fails" is cut at the comma and
        // becomes 429; "no status" is matched earlier because it is not a number. An empty word
        // leaves the service as it is.
        if (service == QLatin1String("submitted") || service == QLatin1String("not_submitted"))
            send().setOutcome(session().workspace, session().mailbox, key, service);
        else if (service == QLatin1String("no status"))
            send().omitPostStatus = true;
        else if (!service.isEmpty())
            send().failPostsNext(service.section(QLatin1Char(','), 0, 0).toInt());
        // Set after the composer has been restored, so the refusal strikes during the send.
        store->failRecordRemovals = service.endsWith(QLatin1String("store fails"));

        QSignalSpy closed(c.get(), &LiveComposerState::closeRequested);
        crtest::wait(c->submit(true));
        QCOMPARE(c->error(), error);
        // "not_submitted" is not pending either, but it has an error, so it does not count as
        // confirmed and the composer must stay open.
        const bool confirmed = error.isEmpty() && !pending;
        QCOMPARE(c->finished(), confirmed);
        QCOMPARE(closed.count(), confirmed ? 1 : 0);
        if (!confirmed) {
            QCOMPARE(c->pending(), pending);
            QCOMPARE(c->locked(), pending);
            QCOMPARE(c->document()->readOnly(), pending);
            QCOMPARE(c->sendLabel(), pending ? QStringLiteral("Check / retry send") : QStringLiteral("Send"));
        }
        // Counted under the old key; a key that was never posted gives 0.
        QCOMPARE(send().sendPosts.value(key), posts);
        QCOMPARE(int(send().sent.size()), accepted);
        QCOMPARE(c->key() != key, newKey);
        if (pending) {
            // Still pending on its old key: "Check / retry send" checks it again.
            QCOMPARE(c->key(), key);
        }
        if (newKey)
            QVERIFY(isIdempotencyKey(c->key()));
        QCOMPARE(recordStored(outboxScope, key), record);
        if (confirmed) {
            QVERIFY(!store->entries.contains(draftKey));
            QTRY_VERIFY(shownNotices().contains(mail::acceptedText));
        } else {
            // The draft on the device says what the composer shows.
            const auto draft = MailDeviceDraft::decode(store->entries.value(draftKey));
            // The stored draft must agree with the composer on both points, or a composer restored
            // from it would resume with the wrong key or lose the pending state.
            QCOMPARE(draft.pendingSend.has_value(), pending);
            QCOMPARE(draft.key, c->key());
        }
    }

    // A saved draft and then a send of the same content go under one key; changed content gets
    // another.
    void draftSaveThenSendKeepsTheKey() {
        auto c = composer();
        crtest::wait(c->submit(false));
        QCOMPARE(c->error(), QString());
        QTRY_VERIFY(shownNotices().contains(mail::draftSavedText));
        const auto saved =
            QString::fromStdString(send().draftSaves.last()["compose"].value("key", std::string()));
        crtest::wait(c->submit(true));
        QVERIFY(c->finished());
        QCOMPARE(QString::fromStdString(send().sent.last()["compose"].value("key", std::string())), saved);
        // The send also names the draft the save created, so the service can tie the two together.
        QCOMPARE(QString::fromStdString(send().sent.last().value("draftId", std::string())),
                 QStringLiteral("draft-1"));

        auto other = composer();
        crtest::wait(other->submit(false));
        const auto first =
            QString::fromStdString(send().draftSaves.last()["compose"].value("key", std::string()));
        // Only the subject differs between the two saves, which is enough to require another key.
        other->setSubject(QStringLiteral("Quarterly figures, revised"));
        crtest::wait(other->submit(false));
        const auto second =
            QString::fromStdString(send().draftSaves.last()["compose"].value("key", std::string()));
        QVERIFY(first != second);
    }

    // A composer left open across a sign-out and a new sign-in refuses every step; one opened
    // without an account offers none.
    void anotherSessionRefusesEveryStep() {
        auto c = composer();
        // The post reaches the service but gets no answer yet. runSubmit does not wait for the
        // result, so the logout can happen in the middle of the send.
        send().hangPostsNext();
        c->runSubmit(true);
        QTRY_COMPARE(send().hung.size(), 1);
        crtest::wait(scope->read(sessionProvider).logout(false));
        send().releaseHung();
        QTRY_VERIFY(!c->working());
        QVERIFY(c->pending());
        signIn();
        // The baseline for the comparison after the loop: an unchanged count shows that both steps
        // were refused before any status check went out.
        const int checks = send().statusChecks.value(c->key());
        for (bool sending : {true, false}) {
            crtest::wait(c->submit(sending));
            QCOMPARE(c->error(), mail::accountChangedText);
        }
        QCOMPARE(send().statusChecks.value(c->key()), checks);
        // The one post is the held one from before the logout.
        QCOMPARE(send().sendPosts.value(c->key()), 1);
        QCOMPARE(int(send().sent.size()), 0);

        crtest::wait(scope->read(sessionProvider).logout(false));
        // Built without the helper, which waits for restoring to end; here it must already be over
        // when componentComplete returns.
        auto signedOut = std::make_unique<LiveComposerState>();
        signedOut->setScope(scope.get());
        signedOut->componentComplete();
        QVERIFY(!signedOut->restoring());
        QVERIFY(signedOut->locked());
        QVERIFY(!signedOut->canSend());
        QVERIFY(!signedOut->canSaveDraft());
        QVERIFY(!signedOut->canAttach());
        QCOMPARE(signedOut->error(), mail::accountChangedText);
        // Filling in a recipient must not lift the refusal, and the refused submit must not leave
        // the composer working.
        signedOut->setTo(QStringLiteral("ann@halvex.example,"));
        crtest::wait(signedOut->submit(true));
        QCOMPARE(signedOut->error(), mail::accountChangedText);
        QVERIFY(!signedOut->working());
    }
};

} // namespace tst_live_composer_send_ns

CR_TEST_MAIN(tst_live_composer_send_ns::TestLiveComposerSend)
#include "tst_live_composer_send.moc"
