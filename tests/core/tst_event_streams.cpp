// Live event streams and the query cache against the local service, on a fake clock: reconnection
// and back-off, resuming with the last event id, silent ends, cache retries and invalidation.

#include "area_auth.h"
#include "area_session.h"
#include "core/api/api_query.h"
#include "core/api/event_streams.h"
#include "core/session/secure_storage_factory.h"
#include "test_clock.h"
#include "support/test_support.h"

#include <QtTest>

using namespace cr;

namespace {
// Only workspace 1001 is streamed. The query path lists the workspaces of the signed-in user, two
// of them at the start of a test.
const QString streamPath = QStringLiteral("/api/v1/native/workspaces/1001/events");
const QString queryPath = QStringLiteral("/api/v1/workspaces");
} // namespace

// Each test gets its own service, signed-in client, fake clock and provider scope from init().
// Waits between attempts are held by the clock until the test releases them, so a test reads the
// delay with nextWait(), checks what happened so far and calls releaseAll() to let the next
// attempt run. Network traffic still takes real time, which is why its effects are polled with the
// QTRY macros.
class TestEventStreams : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void normalEndReconnectsAfterOneSecondWithLastEventId();
    void failedAttemptsBackOffUpTo32Seconds_data();
    void failedAttemptsBackOffUpTo32Seconds();
    void failureOnAGoodConnectionWaitsTwoSeconds_data();
    void failureOnAGoodConnectionWaitsTwoSeconds();
    void keepAlivesAreNotEvents();
    void expiredAccessIsRenewedInsideTheConnect();
    void endsSilentlyOnSignOut();
    void endsSilentlyOnWorkspaceChangeAndReconnects();
    void queryRetriesTenTimesThenHoldsTheFailure();
    void queryDoesNotRetryProgrammingErrors();
    void changedEventReloadsTheQuery();
    void unwatchedQueryIsDroppedAndFetchedAgain();

private:
    void signIn();
    devservice::EventStreams& streams() {
        return service->state<devservice::EventStreams>(devservice::EventStreams::key);
    }
    // Counts requests that reached the service, including those it refused, and not the streams
    // open now; openCount() tells the latter.
    int connections() const { return int(service->requestsTo(streamPath).size()); }
    // Waits for the reader to ask for its next wait and returns it.
    qint64 nextWait();

    std::unique_ptr<devservice::DevService> service;
    // Not owned through this pointer: init() makes the storage a child of the client, so it goes
    // away with the client and must not be deleted here.
    MemorySecureStorage* storage = nullptr;
    std::shared_ptr<ApiClient> client;
    std::shared_ptr<TestClock> clock;
    std::unique_ptr<ProviderScope> scope;
    // Filled by the listener through plain pointers, as is the flag below, and reset in init() so
    // that nothing carries over between tests.
    QList<ServerEvent> received;
    bool completed = false;
};

// The order matters: the client needs the origin of a running service, the scope needs the client
// and the clock for its overrides, and signing in needs both the service and the client.
void TestEventStreams::init() {
    service = crtest::startService();
    storage = new MemorySecureStorage();
    client = makeShared<ApiClient>(storage);
    storage->setParent(client.get());
    client->configure(service->origin());
    clock = makeShared<TestClock>();
    // The overrides make the providers under test use this client and this clock, so that their
    // delays land in clock->pending instead of running in real time.
    scope = std::make_unique<ProviderScope>(std::vector<ProviderOverride>{
        apiClientProvider.overrideWith(client), clockProvider.overrideWith(clock)});
    received.clear();
    completed = false;
    signIn();
}

// The scope goes first because its overrides share the client and the clock; resetting those two
// here only drops the fixture's own references. The service goes last, after the event loop has
// had time to finish with connections that still point to it.
void TestEventStreams::cleanup() {
    scope.reset();
    client.reset();
    clock.reset();
    QTest::qWait(20); // let deferred deletions and aborted connections settle
    service.reset();
}

// Creates a session in the service's own state and hands the client the matching reply directly,
// instead of sending a sign-in request. Both sides then agree on the session.
void TestEventStreams::signIn() {
    auto& auth = devservice::authState(*service);
    const devservice::AuthSession session = auth.seedSession(QStringLiteral("u-1001"));
    ApiReply reply;
    reply.data = auth.signInData(session);
    reply.misc = auth.signInMisc(session);
    crtest::wait(client->accept(reply));
}

// Runs the event loop for up to 10 seconds until a wait is pending, then returns the first one's
// delay in milliseconds. It does not release the wait; the caller does that. Qt's plain
// QTRY_VERIFY does not fit in a function with a result, since it leaves by a bare return.
qint64 TestEventStreams::nextWait() {
    QTRY_VERIFY_WITH_TIMEOUT_HELPER(!clock->pending.isEmpty(), 10000);
    return clock->pending.first().delay.count();
}

// A listener of the stream as a page holds it: it re-reads after an invalidation.
struct StreamListener {
    // The pointers refer to members of the test object, which outlive a listener declared inside a
    // test function. The callback in attach() captures the listener's own address, so a listener
    // must not be copied or moved once attached.
    ProviderScope* scope;
    QString path;
    QList<ServerEvent>* received;
    bool* completed;
    ProviderSubscription sub;
    QMetaObject::Connection a, b;
    // Runs once from the test and again from the watch callback after each invalidation. It drops
    // the connections to the old stream before it connects to the current one; on the first run
    // both handles are empty and disconnecting them does nothing.
    void attach() {
        QObject::disconnect(a);
        QObject::disconnect(b);
        // The new watch exists before the assignment gives up the old one, so the provider is not
        // left unwatched in between.
        sub = scope->watch(eventStreamProvider(path), [this] { attach(); });
        auto& stream = scope->read(eventStreamProvider(path));
        // Captures the target pointer and not the listener, so the connection does not depend on
        // the listener's lifetime.
        a = QObject::connect(&stream, &EventStream::eventArrived,
                             [r = received](const ServerEvent& e) { r->append(e); });
        b = QObject::connect(&stream, &EventStream::completed, [c = completed] { *c = true; });
    }
};

void TestEventStreams::normalEndReconnectsAfterOneSecondWithLastEventId() {
    StreamListener listener{scope.get(), streamPath, &received, &completed, {}, {}, {}};
    listener.attach();
    QTRY_COMPARE(streams().openCount(streamPath), 1);
    QVERIFY(!service->requestsTo(streamPath).first().headers.contains("last-event-id"));
    QCOMPARE(service->requestsTo(streamPath).first().headers.value("accept"),
             QByteArray("text/event-stream"));

    streams().send(streamPath, "changed", QStringLiteral("e1"));
    // Sent without an id: the event is expected to carry e1 from the one before it.
    streams().send(streamPath, "other");
    QTRY_COMPARE(received.size(), 2);
    QCOMPARE(received[0], (ServerEvent{"changed", QStringLiteral("e1")}));
    QCOMPARE(received[1], (ServerEvent{"other", QStringLiteral("e1")}));

    streams().close(streamPath);
    QCOMPARE(nextWait(), 1000);
    // Still one connection, since the one-second wait is held by the fake clock and has not been
    // released.
    QCOMPARE(connections(), 1);
    streams().send(streamPath, "changed", QStringLiteral("e2")); // sent while the client is away
    clock->releaseAll();
    QTRY_COMPARE(connections(), 2);
    QCOMPARE(service->requestsTo(streamPath).last().headers.value("last-event-id"), QByteArray("e1"));
    // The service replays what came after e1.
    QTRY_COMPARE(received.size(), 3);
    QCOMPARE(received[2], (ServerEvent{"changed", QStringLiteral("e2")}));
    // A stream that reconnects has not ended for its listener, so completed must not have fired.
    QVERIFY(!completed);
}

void TestEventStreams::failedAttemptsBackOffUpTo32Seconds_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("wrong content type") << "type";
    QTest::newRow("status 500") << "500";
}

// The faults are set before the listener attaches, so the very first attempt already fails. Seven
// failures are enough to reach the 32-second ceiling and to show that the delay stays there.
void TestEventStreams::failedAttemptsBackOffUpTo32Seconds() {
    QFETCH(QString, kind);
    const int failures = 7;
    if (kind == QLatin1String("type"))
        streams().wrongContentTypeNext(streamPath, failures);
    else
        service->failNext(streamPath, 500, failures);

    StreamListener listener{scope.get(), streamPath, &received, &completed, {}, {}, {}};
    listener.attach();
    QList<qint64> waits;
    for (int i = 0; i < failures; ++i) {
        waits << nextWait();
        // While the client is waiting, exactly one request has been made for each failure so far.
        QCOMPARE(connections(), i + 1);
        clock->releaseAll();
    }
    // The delay doubles from 2 s and is capped: the fifth failure gives 2 × 2 × 2 × 2 × 2 = 32 s,
    // and the sixth gives 32 s again instead of 64 s.
    QCOMPARE(waits, (QList<qint64>{2000, 4000, 8000, 16000, 32000, 32000, 32000}));
    // The next attempt is good, and a normal end after it waits 1 s again.
    QTRY_COMPARE(streams().openCount(streamPath), 1);
    streams().close(streamPath);
    QCOMPARE(nextWait(), 1000);
    QVERIFY(received.isEmpty());
    QVERIFY(!completed);
}

void TestEventStreams::failureOnAGoodConnectionWaitsTwoSeconds_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("connection broken") << "drop";
    QTest::newRow("no event for 60 s") << "quiet";
    QTest::newRow("event over the size limit") << "large";
    QTest::newRow("malformed UTF-8") << "utf8";
}

// The connection first delivers one event, so each kind of failure strikes a stream that has
// proved good and has an id to resume from. All four must end in the same 2-second wait and keep
// that id.
void TestEventStreams::failureOnAGoodConnectionWaitsTwoSeconds() {
    QFETCH(QString, kind);
    StreamListener listener{scope.get(), streamPath, &received, &completed, {}, {}, {}};
    listener.attach();
    QTRY_COMPARE(streams().openCount(streamPath), 1);
    streams().send(streamPath, "changed", QStringLiteral("e7"));
    QTRY_COMPARE(received.size(), 1);
    // There is one watchdog for the open stream, limited to 60,000 ms. The "quiet" row makes it
    // expire by hand and need not wait a real minute.
    QCOMPARE(clock->dogs.size(), 1);
    QCOMPARE(clock->dogs.first()->limit.count(), 60000);

    if (kind == QLatin1String("drop"))
        streams().drop(streamPath);
    else if (kind == QLatin1String("quiet"))
        clock->expireWatchdogs();
    else if (kind == QLatin1String("large"))
        streams().sendRaw(streamPath, "data: " + QByteArray(1000000, 'x') + "\n\n");
    else
        streams().sendRaw(streamPath, "data: \xff\n\n");
    QCOMPARE(nextWait(), 2000);
    // The event that broke the connection must not have been delivered, so only e7 is there.
    QCOMPARE(received.size(), 1);
    clock->releaseAll();
    QTRY_COMPARE(connections(), 2);
    QCOMPARE(service->requestsTo(streamPath).last().headers.value("last-event-id"), QByteArray("e7"));
    QVERIFY(!completed);
}

void TestEventStreams::keepAlivesAreNotEvents() {
    // Set before the connection is opened, so that about ten comments fit into the 100 ms wait
    // below.
    streams().keepAliveMs = 10;
    StreamListener listener{scope.get(), streamPath, &received, &completed, {}, {}, {}};
    listener.attach();
    QTRY_COMPARE(streams().openCount(streamPath), 1);
    QTest::qWait(100); // several comment lines arrive
    QVERIFY(received.isEmpty());
    // Comments do not count as events for the 60 s limit.
    QCOMPARE(clock->dogs.size(), 1);
    QCOMPARE(clock->dogs.first()->restarts, 0);
    streams().send(streamPath, "changed");
    QTRY_COMPARE(received.size(), 1);
    // A real event does restart the watchdog, which shows that the zero above is not just a
    // counter that stays still.
    QCOMPARE(clock->dogs.first()->restarts, 1);
}

void TestEventStreams::expiredAccessIsRenewedInsideTheConnect() {
    auto& auth = devservice::authState(*service);
    // Only the service side is told that the access has expired. The client finds out when its
    // connect is refused, renews it once and tries again within the same attempt.
    auth.expireAccess(client->credentials()->sessionId);
    StreamListener listener{scope.get(), streamPath, &received, &completed, {}, {}, {}};
    listener.attach();
    QTRY_COMPARE(streams().openCount(streamPath), 1);
    QCOMPARE(auth.refreshCalls, 1);
    QCOMPARE(connections(), 2); // the refused one and its retry
    // No wait was asked for, so the refusal did not count as a failed attempt with back-off.
    QVERIFY(clock->requested.isEmpty());
}

void TestEventStreams::endsSilentlyOnSignOut() {
    StreamListener listener{scope.get(), streamPath, &received, &completed, {}, {}, {}};
    listener.attach();
    QTRY_COMPARE(streams().openCount(streamPath), 1);
    // Clearing the session must close the open connection and report completion, without any wait
    // or new request.
    crtest::wait(client->clear());
    QTRY_VERIFY(completed);
    QTRY_COMPARE(streams().openCount(streamPath), 0);
    streams().send(streamPath, "changed");
    // Gives a late event or an unwanted reconnection time to show up before the checks that
    // nothing happened.
    QTest::qWait(50);
    QVERIFY(received.isEmpty());
    QVERIFY(clock->requested.isEmpty());
    QCOMPARE(connections(), 1);
}

void TestEventStreams::endsSilentlyOnWorkspaceChangeAndReconnects() {
    StreamListener listener{scope.get(), streamPath, &received, &completed, {}, {}, {}};
    listener.attach();
    QTRY_COMPARE(streams().openCount(streamPath), 1);
    EventStream* first = &scope->read(eventStreamProvider(streamPath));
    bool firstCompleted = false;
    // Connected separately because attach() disconnects the listener from the old stream as soon
    // as it learns of the invalidation.
    QObject::connect(first, &EventStream::completed, [&] { firstCompleted = true; });

    invalidateEventStreams(*scope); // what a workspace change does
    QTRY_VERIFY(firstCompleted);
    // The listener is still there and got a new stream at once.
    QTRY_COMPARE(connections(), 2);
    QTRY_COMPARE(streams().openCount(streamPath), 1);
    streams().send(streamPath, "changed");
    QTRY_COMPARE(received.size(), 1);
    QVERIFY(clock->requested.isEmpty());
}

void TestEventStreams::queryRetriesTenTimesThenHoldsTheFailure() {
    // A hundred faults are more than the eleven attempts can use up, so none succeeds until
    // clearFaults().
    service->failNext(queryPath, 500, 100);
    auto sub = scope->watch(apiQueryProvider(queryPath));
    auto& entry = scope->read(apiQueryProvider(queryPath));
    QList<qint64> waits;
    for (int i = 0; i < 10; ++i) {
        waits << nextWait();
        // Between attempts the entry shows the error and still counts as loading; loading ends
        // only when the last retry has failed.
        QVERIFY(entry.loading());
        QCOMPARE(entry.errorText(),
                 QStringLiteral("Unable to complete this request. Please try again shortly."));
        clock->releaseAll();
    }
    QTRY_VERIFY(!entry.loading());
    // The delay doubles from 200 ms and stops at 6,400 ms: 6,200 for the first five waits and 5 ×
    // 6,400 for the rest give 38,200 in all.
    QCOMPARE(waits, (QList<qint64>{200, 400, 800, 1600, 3200, 6400, 6400, 6400, 6400, 6400}));
    qint64 total = 0;
    for (auto w : waits)
        total += w;
    QCOMPARE(total, 38200);
    // The first request plus ten retries.
    QCOMPARE(service->requestsTo(queryPath).size(), 11);
    QCOMPARE(entry.attempts(), 11);
    QVERIFY(!entry.hasData());
    QCOMPARE(entry.errorText(), QStringLiteral("Unable to complete this request. Please try again shortly."));
    QTest::qWait(50);
    QCOMPARE(service->requestsTo(queryPath).size(), 11);

    // An invalidation starts again, and the service answers now.
    service->clearFaults();
    scope->invalidate(apiQueryProvider(queryPath));
    // Read again after the invalidation instead of using the earlier reference. The attempt count
    // starts over, so one good answer leaves it at 1.
    auto& again = scope->read(apiQueryProvider(queryPath));
    const Json data = crtest::wait(again.result());
    QCOMPARE(data.size(), size_t(2));
    QCOMPARE(again.attempts(), 1);
}

// This kind of failure is final at once: one request, no wait on the clock, and a different text
// from the one shown when retries run out.
void TestEventStreams::queryDoesNotRetryProgrammingErrors() {
    const QString path = QStringLiteral("/api/v1/native/session-test/bad-envelope");
    auto sub = scope->watch(apiQueryProvider(path));
    auto& entry = scope->read(apiQueryProvider(path));
    QTRY_VERIFY(!entry.loading());
    QCOMPARE(service->requestsTo(path).size(), 1);
    QVERIFY(clock->requested.isEmpty());
    QCOMPARE(entry.errorText(), QStringLiteral("Unable to complete this action. Please try again."));
}

void TestEventStreams::changedEventReloadsTheQuery() {
    // A page: shows the query and, on "changed", invalidates it.
    int rebuilt = 0;
    // Reading inside the callback fetches the query again after an invalidation, as a page does
    // when it is rebuilt. The subscription is declared after the counter, so it is destroyed
    // before the counter it refers to.
    auto querySub = scope->watch(apiQueryProvider(queryPath), [&] {
        ++rebuilt;
        scope->read(apiQueryProvider(queryPath));
    });
    QTRY_VERIFY(!scope->read(apiQueryProvider(queryPath)).loading());
    QCOMPARE(scope->read(apiQueryProvider(queryPath)).data().size(), size_t(2));

    auto streamSub = scope->watch(eventStreamProvider(streamPath));
    // Connected to this one stream object. That is enough here because the test never invalidates
    // the stream, only the query.
    QObject::connect(&scope->read(eventStreamProvider(streamPath)), &EventStream::eventArrived,
                     [&](const ServerEvent& e) {
                         if (e.event == QLatin1String("changed"))
                             scope->invalidate(apiQueryProvider(queryPath));
                     });
    QTRY_COMPARE(streams().openCount(streamPath), 1);

    auto& account = service->state<devservice::SessionArea>(devservice::SessionArea::key);
    // Added on the service before the event is sent, so the reload has a third workspace to find.
    account.workspaces.push_back(Json::parse(R"({"id":3,"publicId":"ws-new","name":"New"})"));
    // The handler does not match this name, so it invalidates nothing; only the "changed" event
    // after it leads to the second request.
    streams().send(streamPath, "ignored");
    streams().send(streamPath, "changed");
    QTRY_COMPARE(service->requestsTo(queryPath).size(), 2);
    QTRY_VERIFY(!scope->read(apiQueryProvider(queryPath)).loading());
    QCOMPARE(scope->read(apiQueryProvider(queryPath)).data().size(), size_t(3));
    // Only a lower bound, because the number of callbacks for one reload is not what this test
    // fixes.
    QVERIFY(rebuilt >= 1);
}

// The inner block ends the only watch, after which the scope lets the query go. Watching it again
// sends a second request instead of showing the old result.
void TestEventStreams::unwatchedQueryIsDroppedAndFetchedAgain() {
    {
        auto sub = scope->watch(apiQueryProvider(queryPath));
        QTRY_VERIFY(!scope->read(apiQueryProvider(queryPath)).loading());
    }
    // The provider is looked up by its textual name, built from the family prefix, the path and a
    // closing parenthesis. It is polled because the drop need not happen the moment the watch
    // ends.
    QTRY_VERIFY(!scope->exists(apiQueryFamilyPrefix + queryPath + ")"));
    auto sub = scope->watch(apiQueryProvider(queryPath));
    QTRY_VERIFY(!scope->read(apiQueryProvider(queryPath)).loading());
    QCOMPARE(service->requestsTo(queryPath).size(), 2);
}

CR_TEST_MAIN(TestEventStreams)
#include "tst_event_streams.moc"
