// Settling outbox records against the local service: the answers of the send-status check, the
// background retrier's back-off and review marks, and the races it must not lose (a record removed
// while its retry fails, a lost reply, a neighbouring mailbox's records, a mail window's process).
#include "app/root_view.h"
#include "area_auth.h"
#include "area_mail_send.h"
#include "core/api/api_client.h"
#include "core/session/secure_storage_factory.h"
#include "core/session/session_controller.h"
#include "core/startup_providers.h"
#include "features/emails/live_composer.h"
#include "features/emails/mail_outbox.h"
#include "features/emails/mail_outbox_scheduler.h"
#include "kit/feedback.h"
#include "test_clock.h"
#include "test_support.h"

#include <QCoroTimer>
#include <QtTest>

using namespace cr;

// The device store; its reads of outbox records can be made slow, as the platform's may be (the
// value is taken at once and handed back later).
class SlowRecordStore : public MemorySecureStorage {
public:
    bool slowRecordReads = false;
    int slowReadsInFlight = 0;
    QCoro::Task<std::optional<QString>> read(QString key) override {
        std::optional<QString> value = co_await MemorySecureStorage::read(key);
        if (slowRecordReads && key.startsWith(QLatin1String("mail-outbox."))) {
            ++slowReadsInFlight;
            co_await QCoro::sleepFor(std::chrono::milliseconds(300));
            --slowReadsInFlight;
        }
        co_return value;
    }
};

class TestMailOutbox : public QObject {
    Q_OBJECT

    std::unique_ptr<devservice::DevService> service;
    SlowRecordStore* store = nullptr;
    std::shared_ptr<ApiClient> client;
    std::shared_ptr<TestClock> clock;
    std::unique_ptr<ProviderScope> scope;

    devservice::MailSendArea& send() { return devservice::mailSendArea(*service); }
    LiveSession session() { return scope->read(sessionProvider).state(); }
    MailScope mailScope() { return MailScope::of(*client->credentials(), session()); }
    QString prefix() { return mailScope().outboxPrefix(); }

    MailSendBody body(const QString& key, const QString& subject = "Hello") {
        MailSendBody b;
        b.compose.to = {"ravi@halvex.example"};
        b.compose.subject = subject;
        b.compose.text = "Hi";
        b.compose.key = key;
        return b;
    }
    // A pending send as the composer leaves it: the record, and (unless draftKey is empty) its draft
    // holding the send of draftKey.
    MailOutboxRecord put(const QString& key, const QString& draftKey = {}) {
        const QString cacheKey = mailDraftKey(mailScope(), "new", "New");
        MailOutboxRecord r = MailOutboxRecord::composed(body(key), cacheKey, mailScope());
        r.storageKey = outboxRecordKey(prefix(), key);
        store->entries.insert(r.storageKey, r.encode());
        if (!draftKey.isEmpty()) {
            MailDeviceDraft d;
            d.subject = "Hello";
            d.key = draftKey;
            d.fingerprint = "f";
            d.pendingSend = body(draftKey);
            store->entries.insert(cacheKey, d.encode());
        }
        return r;
    }
    std::optional<MailOutboxRecord> stored(const QString& key) {
        const QString k = outboxRecordKey(prefix(), key);
        if (!store->entries.contains(k))
            return std::nullopt;
        return MailOutboxRecord::decode(store->entries.value(k), k);
    }
    QString draftText() { return store->entries.value(mailDraftKey(mailScope(), "new", "New")); }
    void noGuard() {}

private Q_SLOTS:
    void init() {
        service = crtest::startService();
        store = new SlowRecordStore();
        client = makeShared<ApiClient>(store);
        store->setParent(client.get());
        clock = makeShared<TestClock>();
        auto notices = makeShared<FeedbackQueue>([](std::chrono::milliseconds, std::function<void()>) {});
        scope = std::make_unique<ProviderScope>(std::vector<ProviderOverride>{
            apiClientProvider.overrideWith(client), liveModeProvider.overrideWithValue(true),
            clockProvider.overrideWith(std::static_pointer_cast<Clock>(clock)),
            feedbackProvider.overrideWith(notices),
            secureStorageProvider.overrideWithValue(SecureStorageHandle{store})});
        qputenv("CORVANE_RIDIRA_SERVICE_ORIGIN", service->origin().toUtf8());
        SessionController& controller = scope->read(sessionProvider);
        crtest::wait(controller.initialize());
        auto& auth = devservice::authState(*service);
        const auto signedIn = auth.seedSession(QStringLiteral("u-1001"));
        crtest::wait(controller.accept(ApiReply{auth.signInData(signedIn), auth.signInMisc(signedIn)}));
        QTRY_VERIFY(!controller.state().mailbox.isEmpty());
    }
    void cleanup() {
        scope.reset();
        client.reset();
        service.reset();
    }

    void reconcileAnswers_data() {
        QTest::addColumn<QString>("known");     // the service's outcome before the check ("" none)
        QTest::addColumn<QString>("post");      // "", "no status", or a failing status
        QTest::addColumn<bool>("draftSameKey"); // the draft still holds this send
        QTest::addColumn<QString>("result");    // "true", "false" or the failure's text
        QTest::addColumn<int>("posts");
        QTest::addColumn<QString>("draft");     // "deleted", "unlocked" or "kept"
        const QString unconfirmed = outbox::unconfirmed;
        QTest::newRow("submitted at the check") << "submitted" << "" << true << "true" << 0 << "deleted";
        QTest::newRow("not_submitted at the check") << "not_submitted" << "" << true << "false" << 0 << "unlocked";
        QTest::newRow("not_found, posted and accepted") << "" << "" << true << "true" << 1 << "deleted";
        QTest::newRow("unknown status") << "processing" << "" << true << unconfirmed << 0 << "kept";
        QTest::newRow("post reply without status") << "" << "no status" << true << unconfirmed << 1 << "kept";
        QTest::newRow("post rejected 409") << "" << "409" << true << "Conflict" << 1 << "kept";
        QTest::newRow("post fails 500") << "" << "500" << true << "Server error" << 1 << "kept";
        QTest::newRow("draft holds another send") << "submitted" << "" << false << "true" << 0 << "kept";
    }
    void reconcileAnswers() {
        QFETCH(QString, known);
        QFETCH(QString, post);
        QFETCH(bool, draftSameKey);
        QFETCH(QString, result);
        QFETCH(int, posts);
        QFETCH(QString, draft);
        const QString key = newIdempotencyKey();
        const QString draftKey = draftSameKey ? key : newIdempotencyKey();
        const MailOutboxRecord record = put(key, draftKey);
        const QString draftBefore = draftText();
        if (!known.isEmpty())
            send().setOutcome(session().workspace, session().mailbox, key, known);
        if (post == "no status")
            send().omitPostStatus = true;
        else if (!post.isEmpty())
            send().failPostsNext(post.toInt());

        QString outcome;
        int status = -1;
        try {
            outcome = crtest::wait(reconcileOutboxItem(client.get(), [] {}, record, prefix(), session())) ? "true" : "false";
        } catch (const ApiFailure& f) {
            outcome = f.message();
            status = f.status();
        }
        if (result == "true" || result == "false" || result == outbox::unconfirmed)
            QCOMPARE(outcome, result);
        else
            QCOMPARE(status, post.toInt()); // the request's own failure passes through
        QCOMPARE(send().statusChecks.value(key), 1);
        QCOMPARE(send().sendPosts.value(key), posts);
        const bool settled = result == "true" || result == "false";
        QCOMPARE(stored(key).has_value(), !settled);
        if (draft == "deleted") {
            QCOMPARE(draftText(), QString());
        } else if (draft == "unlocked") {
            const auto d = MailDeviceDraft::decode(draftText());
            QVERIFY(!d.pendingSend);
            QVERIFY(isIdempotencyKey(d.key) && d.key != key);
            QCOMPARE(d.fingerprint, QString());
            QCOMPARE(d.subject, QString("Hello"));
        } else {
            QCOMPARE(draftText(), draftBefore);
        }
    }

    void recordsOfAnotherScopeAreNeverTouched() {
        const QString mine = newIdempotencyKey();
        put(mine);
        // Mailbox "<current>.x" shares the current mailbox's prefix as text.
        LiveSession neighbour = session();
        neighbour.mailbox += ".x";
        const MailScope other = MailScope::of(*client->credentials(), neighbour);
        const QString theirs = newIdempotencyKey();
        MailOutboxRecord foreign = MailOutboxRecord::composed(body(theirs), {}, other);
        foreign.storageKey = outboxRecordKey(other.outboxPrefix(), theirs);
        store->entries.insert(foreign.storageKey, foreign.encode());
        QVERIFY(foreign.storageKey.startsWith(prefix()));

        const OutboxListing listing = crtest::wait(readOutbox(store, prefix()));
        QCOMPARE(listing.records.size(), 1);
        QCOMPARE(listing.records.first().key(), mine);

        // Acting on it under this mailbox is refused before any request.
        for (const MailOutboxRecord& item : {foreign, [&] {
                 // The same record filed under this prefix: its stored scope still says otherwise.
                 MailOutboxRecord moved = foreign;
                 moved.storageKey = outboxRecordKey(prefix(), theirs);
                 return moved;
             }()}) {
            try {
                crtest::wait(reconcileOutboxItem(client.get(), [] {}, item, prefix(), session()));
                QFAIL("reconciled another scope's record");
            } catch (const ApiFailure& f) {
                QCOMPARE(f.message(), outbox::scopeMismatch);
            }
        }
        QCOMPARE(send().statusChecks.value(theirs), 0);

        // The retrier leaves it alone as well.
        MailOutboxScheduler scheduler(*scope);
        send().setOutcome(session().workspace, session().mailbox, mine, "submitted");
        crtest::wait(scheduler.runPass());
        QVERIFY(!stored(mine));
        QVERIFY(store->entries.contains(foreign.storageKey));
        QCOMPARE(send().statusChecks.value(theirs), 0);
    }

    void retrierBackoffAndReview_data() {
        QTest::addColumn<int>("before");  // attempts already on the record
        QTest::addColumn<int>("failure"); // status of the failing check; 0: the connection drops
        QTest::addColumn<int>("attempts");
        QTest::addColumn<bool>("review");
        QTest::addColumn<int>("delay"); // seconds
        QTest::newRow("first transport failure") << 0 << 0 << 1 << false << 60;
        QTest::newRow("500 after three") << 3 << 500 << 4 << false << 480;
        QTest::newRow("429 is retried") << 1 << 429 << 2 << false << 120;
        QTest::newRow("404 needs review") << 0 << 404 << 1 << true << 60;
        QTest::newRow("422 needs review") << 5 << 422 << 6 << true << 1920;
        QTest::newRow("seventh failure waits an hour") << 6 << 500 << 7 << false << 3600;
        QTest::newRow("count stops at ten") << 10 << 500 << 10 << false << 3600;
    }
    void retrierBackoffAndReview() {
        QFETCH(int, before);
        QFETCH(int, failure);
        QFETCH(int, attempts);
        QFETCH(bool, review);
        QFETCH(int, delay);
        const QString key = newIdempotencyKey();
        MailOutboxRecord r = put(key);
        if (before > 0) {
            r.attempts = before;
            r.retryAfter = "not a time"; // counts as due
            store->entries.insert(r.storageKey, r.encode());
        }
        if (failure == 0)
            send().dropStatusNext();
        else
            send().failStatusNext(failure);
        MailOutboxScheduler scheduler(*scope);
        crtest::wait(scheduler.runPass());
        const auto after = stored(key);
        QVERIFY(after);
        QCOMPARE(after->attempts, attempts);
        QCOMPARE(after->needsReview, review);
        QCOMPARE(QDateTime::fromString(*after->retryAfter, Qt::ISODateWithMs).toMSecsSinceEpoch(),
                 clock->now + qint64(delay) * 1000);
        QVERIFY(after->lastError && !after->lastError->isEmpty());
        QCOMPARE(after->body, r.body);
        QCOMPARE(send().sendPosts.value(key), 0);

        // Not due yet, or under review: the next passes leave it alone.
        send().statusSwitches.clear(); // what a resend left of the drop
        const int checks = send().statusChecks.value(key);
        clock->now += qint64(delay) * 1000 - 1;
        crtest::wait(scheduler.runPass());
        QCOMPARE(send().statusChecks.value(key), checks);
        clock->now += 1;
        crtest::wait(scheduler.runPass());
        QCOMPARE(send().statusChecks.value(key), review ? checks : checks + 1);
        QCOMPARE(stored(key).has_value(), review);
    }

    void retrierStartsAtOnceAndStopsWhenDisposed() {
        const QString key = newIdempotencyKey();
        put(key, key);
        send().setOutcome(session().workspace, session().mailbox, key, "not_submitted");
        {
            ProviderSubscription watch = scope->watch(mailOutboxSchedulerProvider);
            QTRY_VERIFY(!stored(key));
            QVERIFY(!MailDeviceDraft::decode(draftText()).pendingSend);
            QCOMPARE(clock->waiting(30000), 1);
        }
        QTRY_VERIFY(!scope->exists(mailOutboxSchedulerProvider.key()));
        QTRY_COMPARE(clock->waiting(30000), 0);
    }

    // The program starts with a record left by a crash: the first pass runs once the stored session
    // is back, without waiting for the period.
    void retrierPassesOnceTheStoredSessionIsBack() {
        const QString key = newIdempotencyKey();
        put(key, key);
        send().setOutcome(session().workspace, session().mailbox, key, "submitted");
        auto restarted = makeShared<ApiClient>(store);
        auto notices = makeShared<FeedbackQueue>([](std::chrono::milliseconds, std::function<void()>) {});
        ProviderScope again({apiClientProvider.overrideWith(restarted),
                             liveModeProvider.overrideWithValue(true),
                             clockProvider.overrideWith(std::static_pointer_cast<Clock>(clock)),
                             feedbackProvider.overrideWith(notices),
                             secureStorageProvider.overrideWithValue(SecureStorageHandle{store})});
        ProviderSubscription watch = again.watch(mailOutboxSchedulerProvider);
        QTest::qWait(0);
        QCOMPARE(again.read(mailOutboxSchedulerProvider).passes(), 0); // nobody signed in yet
        crtest::wait(again.read(sessionProvider).initialize());
        QTRY_VERIFY(!stored(key));
        QCOMPARE(again.read(mailOutboxSchedulerProvider).passes(), 1);
        QCOMPARE(send().sendPosts.value(key), 0);
        QCOMPARE(draftText(), QString());
    }

    // A composer's rewrite of a record (closing it, or "Check / retry send") that comes while the
    // retrier writes its failure onto the record waits for the retrier's claim: the composer's write
    // is the last, so the review mark it clears stays cleared.
    void aComposersRewriteIsNeverCrossedByTheRetrier() {
        const QString key = newIdempotencyKey();
        put(key, key);
        auto composer = std::make_unique<LiveComposerState>();
        composer->setScope(scope.get());
        composer->setMode(QStringLiteral("New"));
        composer->componentComplete();
        QTRY_VERIFY(!composer->restoring());
        QVERIFY(composer->pending());
        send().failStatusNext(404);
        store->slowRecordReads = true;
        MailOutboxScheduler scheduler(*scope);
        bool done = false;
        QObject::connect(&scheduler, &MailOutboxScheduler::passFinished, [&] { done = true; });
        scheduler.runPass();
        // The retrier reads the record again to write its failure onto it; the composer closes.
        QTRY_VERIFY(send().statusChecks.value(key) == 1 && store->slowReadsInFlight > 0);
        composer.reset();
        QTRY_VERIFY(done);
        QTRY_VERIFY(stored(key) && !stored(key)->attempts);
        QVERIFY(!stored(key)->needsReview.value_or(false));
        store->slowRecordReads = false;
    }

    // A pressed Send whose record never reached the device (the program ended between the draft's
    // write and the record's, or inside an unlock) is settled by the retrier all the same; a draft
    // that a composer is settling, or one of a mailbox whose id continues this one's, is left alone.
    void retrierAdoptsAPendingDraftWithoutRecord() {
        const QString key = newIdempotencyKey();
        put(key, key);
        store->entries.remove(outboxRecordKey(prefix(), key));
        // A neighbour "<mailbox>.x" spells a draft key under this mailbox's draft prefix.
        LiveSession neighbour = session();
        neighbour.mailbox += ".x";
        const MailScope other = MailScope::of(*client->credentials(), neighbour);
        const QString theirs = newIdempotencyKey();
        MailDeviceDraft foreign;
        foreign.key = theirs;
        foreign.pendingSend = body(theirs);
        const QString foreignKey = mailDraftKey(other, "new", "New");
        store->entries.insert(foreignKey, foreign.encode());
        QVERIFY(foreignKey.startsWith(draftScopeOf(prefix())));

        {
            // Held by a composer storing or settling it: not this pass's.
            std::optional<OutboxClaim> held = OutboxClaim::tryTake(outboxRecordKey(prefix(), key));
            QVERIFY(held);
            MailOutboxScheduler scheduler(*scope);
            crtest::wait(scheduler.runPass());
            QCOMPARE(send().statusChecks.value(key), 0);
            QVERIFY(!stored(key));
        }
        MailOutboxScheduler scheduler(*scope);
        crtest::wait(scheduler.runPass());
        QCOMPARE(send().sendPosts.value(key), 1);
        QCOMPARE(send().acceptedCount.value(key), 1);
        QVERIFY(!stored(key));
        QCOMPARE(draftText(), QString());
        QCOMPARE(send().statusChecks.value(theirs), 0);
        QVERIFY(store->entries.contains(foreignKey));
        QVERIFY(!store->entries.contains(outboxRecordKey(prefix(), theirs)));
    }

    void failedRetryNeverBringsBackARemovedRecord() {
        const QString key = newIdempotencyKey();
        put(key);
        send().hangStatusNext();
        MailOutboxScheduler scheduler(*scope);
        bool done = false;
        QObject::connect(&scheduler, &MailOutboxScheduler::passFinished, [&] { done = true; });
        scheduler.runPass();
        QTRY_COMPARE(send().hung.size(), 1);
        // The sheet (or the composer) settles the record meanwhile.
        store->entries.remove(outboxRecordKey(prefix(), key));
        send().releaseHung(503);
        QTRY_VERIFY(done);
        QVERIFY(!stored(key));
        QCOMPARE(send().sendPosts.value(key), 0);
    }

    void lostReplyIsSettledByALaterCheck() {
        const QString key = newIdempotencyKey();
        put(key, key);
        send().actThenDropNext();
        MailOutboxScheduler scheduler(*scope);
        crtest::wait(scheduler.runPass());
        // The service took the message but the reply was lost: the record waits with a back-off.
        QCOMPARE(send().acceptedCount.value(key), 1);
        QVERIFY(stored(key));
        QCOMPARE(stored(key)->attempts, 1);
        const int postsBefore = send().sendPosts.value(key);
        clock->now += 60000;
        crtest::wait(scheduler.runPass());
        QVERIFY(!stored(key));
        QCOMPARE(draftText(), QString());
        QCOMPARE(send().sendPosts.value(key), postsBefore); // the later pass only checked
        QCOMPARE(send().acceptedCount.value(key), 1);
        QCOMPARE(send().sent.size(), 1);
        qInfo("lost reply: %d post request(s) reached the service, %d message(s) accepted",
              send().sendPosts.value(key), int(send().sent.size()));
    }

    // What keeps two settlers of one record apart (the composer and the retrier, in one process or
    // two): the record's claim, and a fresh read of the record under it.
    void claimedOrSettledRecordsAreLeftAlone() {
        const QString key = newIdempotencyKey();
        const MailOutboxRecord record = put(key, key);
        std::optional<OutboxClaim> held = OutboxClaim::tryTake(record.storageKey);
        QVERIFY(held);
        QVERIFY(!OutboxClaim::tryTake(record.storageKey)); // a second claim of this process too
        QVERIFY(OutboxClaim::tryTake(outboxRecordKey(prefix(), newIdempotencyKey())));

        // Claimed elsewhere: the retrier skips it without a request and without marking it.
        MailOutboxScheduler scheduler(*scope);
        crtest::wait(scheduler.runPass());
        QCOMPARE(send().statusChecks.value(key), 0);
        QVERIFY(!stored(key)->attempts);

        // The sheet's check waits for the claim; its holder settles the record meanwhile (a composer told
        // "not sent" that unlocked its draft): the waiting copy is never checked or posted.
        bool done = false;
        bool settledElsewhere = false;
        [](MailOutboxRecord item, QPointer<ApiClient> api, QString p, LiveSession s, bool& settled,
           bool& finished) -> QCoro::Task<void> {
            const OutboxGuard none = [] {};
            try {
                co_await reconcileOutboxItem(api, none, item, p, s);
            } catch (const OutboxRecordSettled&) {
                settled = true;
            }
            finished = true;
        }(record, client.get(), prefix(), session(), settledElsewhere, done);
        store->entries.remove(record.storageKey);
        held->release();
        QTRY_VERIFY(done);
        QVERIFY(settledElsewhere);
        QCOMPARE(send().statusChecks.value(key), 0);
        QCOMPARE(send().sendPosts.value(key), 0);

        // Released with the record still there: the next pass settles it.
        put(key, key);
        crtest::wait(scheduler.runPass());
        QVERIFY(!stored(key));
        QCOMPARE(send().sendPosts.value(key), 1);
        QCOMPARE(draftText(), QString());
    }

    void onlyTheInterfaceProcessRetries() {
        {
            ProviderScope windowScope({apiClientProvider.overrideWith(client), liveModeProvider.overrideWithValue(true),
                                       startupMailRouteProvider.overrideWithValue(
                                           std::optional<QString>(QStringLiteral("/emails?message=m-1")))});
            RootView root(windowScope, nullptr);
            QCoreApplication::processEvents();
            QVERIFY(!windowScope.exists(mailOutboxSchedulerProvider.key()));
        }
        ProviderScope mainScope({apiClientProvider.overrideWith(client), liveModeProvider.overrideWithValue(true),
                                 startupMailRouteProvider.overrideWithValue(std::optional<QString>())});
        RootView root(mainScope, nullptr);
        QVERIFY(mainScope.exists(mailOutboxSchedulerProvider.key()));
    }
};

CR_TEST_MAIN(TestMailOutbox)
#include "tst_mail_outbox.moc"
