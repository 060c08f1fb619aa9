// Downloads against the local service and a TLS storage stand-in: the one followed redirect without
// the bearer token, the size cap, failures and sign-out during a transfer.

#include "api_test_support.h"

#include <QCoroTimer>

using namespace cr;
using apitest::Outcome;

// Checks how ApiClient downloads behave, both as one byte array and as a stream, against a local
// service and a second TLS server that plays the storage host. The two servers live for the whole
// run, and the service learns the storage origin before the first test. Each test then starts with
// a new store and a client signed in with a seeded session, and with the request logs cleared
// after that sign-in, so a log shows only what the test itself caused. Streams are read through
// readStream(), which keeps the bytes that arrived before a failure next to the failure itself.
class ApiDownloadsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<devservice::DevService> service;
    std::unique_ptr<devservice::DevService> storage;
    std::unique_ptr<MemorySecureStorage> store;
    std::unique_ptr<ApiClient> client;
    devservice::AuthSession seed;

    devservice::AuthState& auth() { return devservice::authState(*service); }

    // Reads a stream to its end, or to its failure.
    struct Read {
        Outcome outcome;
        QByteArray bytes;
        int pieces = 0;
    };
    // Takes the generator by value, so the coroutine frame owns the stream until reading ends. A
    // failure leaves this coroutine as an exception from one of the co_awaits, with the bytes
    // gathered so far already stored in *read.
    static QCoro::Task<void> readAll(QCoro::AsyncGenerator<QByteArray> stream, Read* read) {
        auto it = co_await stream.begin();
        while (it != stream.end()) {
            read->bytes += *it;
            ++read->pieces;
            co_await ++it;
        }
    }
    Read readStream(QCoro::AsyncGenerator<QByteArray> stream) {
        Read read;
        read.outcome = apitest::outcomeOf(readAll(std::move(stream), &read));
        return read;
    }

private Q_SLOTS:
    void initTestCase() {
        service = crtest::startService();
        storage = apitest::startTlsStorage();
        // The storage server has to be started first, because its origin exists only then; the
        // service needs it for its redirect targets.
        auth().storageOrigin = storage->origin();
    }

    void init() {
        store = std::make_unique<MemorySecureStorage>();
        client = std::make_unique<ApiClient>(store.get());
        client->configure(service->origin());
        seed = auth().seedSession(QStringLiteral("user-1"));
        // Signs the client in with the seeded session's own sign-in data, so the tests can later
        // act on that session through seed.sessionId.
        crtest::wait(client->accept(ApiReply{auth().signInData(seed), auth().signInMisc(seed)}));
        // Clearing comes after the sign-in so that set-up traffic cannot count:
        // streamStartsWhenRead() expects an entirely empty log.
        service->clearLog();
        service->clearFaults();
        storage->clearLog();
    }

    void cleanup() {
        client->close();
        // The client was given a raw pointer to the store, and the next init() replaces the store,
        // so the client has to go first.
        client.reset();
    }

    void download_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<qint64>("maxBytes");
        QTest::addColumn<qint64>("expected"); // bytes, or -1 with the failure below
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("status");
        const QString invalid = QStringLiteral("Invalid download URL.");
        QTest::newRow("direct") << "/api/v1/native/test/download/700000" << qint64(20971520) << qint64(700000)
                                << "" << 0;
        QTest::newRow("empty") << "/api/v1/native/test/download/0" << qint64(20971520) << qint64(0) << ""
                               << 0;
        // The cap is inclusive: 20971520 bytes (20 * 1024 * 1024) pass under a cap of 20971520,
        // and the next row fails with one byte more.
        QTest::newRow("exactly the default cap")
            << "/api/v1/native/test/download/20971520" << qint64(20971520) << qint64(20971520) << "" << 0;
        QTest::newRow("one byte over the default cap")
            << "/api/v1/native/test/download/20971521" << qint64(20971520) << qint64(-1)
            << "Download exceeds the allowed size." << 0;
        // One byte over a cap chosen by the caller, which shows that maxBytes is obeyed and not
        // just the default size.
        QTest::newRow("smaller cap") << "/api/v1/native/test/download/256001" << qint64(256000) << qint64(-1)
                                     << "Download exceeds the allowed size." << 0;
        // The failure keeps the HTTP status 404 but carries the general download message.
        QTest::newRow("404 is not the status table") << "/api/v1/native/test/status/404" << qint64(20971520)
                                                     << qint64(-1) << "Download failed." << 404;
        QTest::newRow("https redirect followed") << "/api/v1/native/test/download-redirect/ok?size=300000"
                                                 << qint64(20971520) << qint64(300000) << "" << 0;
        QTest::newRow("303 followed") << "/api/v1/native/test/download-redirect/see-other?size=12"
                                      << qint64(20971520) << qint64(12) << "" << 0;
        // The first redirect is followed and the second is not, so the second answer's own 302
        // becomes the status of the failure.
        QTest::newRow("second redirect") << "/api/v1/native/test/download-redirect/twice" << qint64(20971520)
                                         << qint64(-1) << "Download failed." << 302;
        // A refused redirect target is reported with status 0, unlike an HTTP failure such as the
        // 404 row. The four rows after this one expect the same.
        QTest::newRow("plain http location") << "/api/v1/native/test/download-redirect/plain-http?size=12"
                                             << qint64(20971520) << qint64(-1) << invalid << 0;
        QTest::newRow("user information") << "/api/v1/native/test/download-redirect/user-info?size=12"
                                          << qint64(20971520) << qint64(-1) << invalid << 0;
        QTest::newRow("relative location") << "/api/v1/native/test/download-redirect/relative"
                                           << qint64(20971520) << qint64(-1) << invalid << 0;
        QTest::newRow("no host") << "/api/v1/native/test/download-redirect/no-host" << qint64(20971520)
                                 << qint64(-1) << invalid << 0;
        QTest::newRow("no location") << "/api/v1/native/test/download-redirect/none" << qint64(20971520)
                                     << qint64(-1) << invalid << 0;
        // %2e%2e is the percent-encoded form of "..", so the path is refused in its encoded form
        // too, with a message of its own.
        QTest::newRow("invalid path")
            << "/api/v1/native/test/%2e%2e/x" << qint64(20971520) << qint64(-1) << "Invalid API path." << 0;
    }

    void download() {
        QFETCH(QString, path);
        QFETCH(qint64, maxBytes);
        QFETCH(qint64, expected);
        QFETCH(QString, message);
        QFETCH(int, status);
        try {
            const QByteArray bytes = crtest::wait(client->download(path, {.maxBytes = maxBytes}));
            // A row that should fail but succeeds is caught here, since a size can never equal the
            // expected -1.
            QCOMPARE(qint64(bytes.size()), expected);
            QVERIFY(bytes == devservice::downloadBytes(0, expected));
        } catch (const ApiFailure& f) {
            // A row that should succeed but fails is caught here: its expected size is 0 or more,
            // not -1.
            QCOMPARE(expected, qint64(-1));
            QCOMPARE(f.message(), message);
            QCOMPARE(f.status(), status);
        }
        // Holds after success and failure alike: a finished download must not stay registered as a
        // live call.
        QCOMPARE(client->liveCallCount(), 0);
        // Whatever reached the storage host carried no credentials.
        for (const auto& r : storage->requestLog()) {
            QVERIFY(!r.headers.contains("authorization"));
            QCOMPARE(r.headers.value("accept"), QByteArray("application/octet-stream"));
        }
        // Rows that never reach storage leave its log empty, and the loop above then checks
        // nothing. This row demands exactly one request there, so the header checks really run.
        if (path.contains(QLatin1String("redirect/ok")))
            QCOMPARE(storage->requestLog().size(), 1);
    }

    void postDownload() {
        Json body = Json::object({{"id", "x"}});
        // Giving a postBody turns the download into a POST, as the logged method and body below
        // confirm.
        const QByteArray bytes = crtest::wait(
            client->download(QStringLiteral("/api/v1/native/test/download/100"), {.postBody = body}));
        QCOMPARE(bytes, devservice::downloadBytes(0, 100));
        const auto logged = service->requestsTo(QStringLiteral("/api/v1/native/test/download/100"));
        QCOMPARE(logged.first().method, QByteArray("POST"));
        QCOMPARE(logged.first().body, QByteArray(R"({"id":"x"})"));
        // A POST download is never redirected elsewhere.
        const Outcome o = apitest::outcomeOf(client->download(
            QStringLiteral("/api/v1/native/test/download-redirect/ok?size=5"), {.postBody = body}));
        QCOMPARE(o.message, QStringLiteral("Invalid download URL."));
        // The refusal has to come before any contact: the storage host must not have seen a
        // request at all.
        QVERIFY(storage->requestLog().isEmpty());
    }

    // A stream is lazy: creating it sends nothing. The 50 ms wait runs the event loop, so a
    // request sent too early would have time to appear in the log before it is checked.
    void streamStartsWhenRead() {
        auto stream = client->downloadStream(QStringLiteral("/api/v1/native/test/download/10"));
        QTest::qWait(50);
        QVERIFY(service->requestLog().isEmpty());
        const Read read = readStream(std::move(stream));
        QVERIFY(read.outcome.ok);
        QCOMPARE(read.bytes, devservice::downloadBytes(0, 10));
    }

    // With the access token expired, the caller still gets the whole body and no error, and the
    // refresh counter proves that a token refresh took place on the way.
    void refreshedOnUnauthorized() {
        auth().expireAccess(seed.sessionId);
        const Read read =
            readStream(client->downloadStream(QStringLiteral("/api/v1/native/test/download/1000")));
        QVERIFY(read.outcome.ok);
        QCOMPARE(read.bytes.size(), 1000);
        QCOMPARE(auth().refreshCalls > 0, true);
    }

    void signOutDuringTransfer() {
        Read read;
        bool stop = false;
        // The lambda captures nothing and gets pointers as parameters. Parameters are copied into
        // the coroutine frame, while captures would die with the temporary lambda at the end of
        // this statement, long before the coroutine is done.
        auto pending = apitest::start([](ApiClient* c, Read* read, bool* stop) -> QCoro::Task<void> {
            auto stream = c->downloadStream(QStringLiteral("/api/v1/native/test/download/20000000"));
            auto it = co_await stream.begin();
            while (it != stream.end()) {
                read->bytes += *it;
                ++read->pieces;
                // The 1000 makes a late piece visible in the count: the held first piece leaves 1,
                // and a second one after the sign-out would give 2 + 1000 = 1002, failing the
                // check for less than 1000 below.
                if (*stop)
                    read->pieces += 1000; // marks a piece delivered after the sign-out
                // The first piece holds the stream open until the sign-out: in a fast build the whole
                // body had arrived before the test looked.
                while (read->pieces == 1 && !*stop)
                    co_await QCoro::sleepFor(std::chrono::milliseconds(1));
                co_await ++it;
            }
        }(client.get(), &read, &stop));
        QTRY_VERIFY(read.pieces > 0);
        // The reader is parked on its first piece here, so the transfer is certain to be still
        // open when the sign-out begins.
        QCOMPARE(client->liveCallCount(), 1);
        crtest::wait(client->clear());
        // Set only after clear() has finished, so the reader asks for its next piece when the
        // session is already gone. The other order could let a piece through before the sign-out.
        stop = true;
        QTRY_VERIFY(pending->done);
        QCOMPARE(pending->outcome.message, QStringLiteral("Session changed."));
        QCOMPARE(pending->outcome.status, 401);
        QVERIFY(read.pieces < 1000);
        QCOMPARE(client->liveCallCount(), 0);
    }

    // The body breaks off after the transfer has begun, so the user sees the interrupted message
    // with status 0, although the stream may have handed out part of the 3000000 bytes.
    void connectionDropsMidBody() {
        devservice::Fault fault;
        fault.kind = devservice::Fault::Kind::DropMidBody;
        fault.pathPrefix = QStringLiteral("/api/v1/native/test/download/");
        service->addFault(fault);
        const Read read =
            readStream(client->downloadStream(QStringLiteral("/api/v1/native/test/download/3000000")));
        QCOMPARE(read.outcome.message,
                 QStringLiteral("Download interrupted. Check your connection and try again."));
        QCOMPARE(read.outcome.status, 0);
        QVERIFY(read.bytes.size() < 3000000);
    }

    void silentBodyTimesOut() {
        // Replaces the client from init() with one whose middle limit is only 200 ms, so a silent
        // body fails quickly while the other two limits stay at 5 seconds.
        client = std::make_unique<ApiClient>(store.get(), ApiTimeouts{std::chrono::milliseconds(5000),
                                                                      std::chrono::milliseconds(200),
                                                                      std::chrono::milliseconds(5000)});
        client->configure(service->origin());
        const auto s = auth().seedSession(QStringLiteral("user-2"));
        crtest::wait(client->accept(ApiReply{auth().signInData(s), auth().signInMisc(s)}));
        const Read read = readStream(client->downloadStream(QStringLiteral("/api/v1/native/test/hold-body")));
        QCOMPARE(read.outcome.message,
                 QStringLiteral("Download interrupted. Check your connection and try again."));
        // The 16 bytes sent before the silence still reach the reader; the timeout strikes in the
        // middle of the body.
        QCOMPARE(read.bytes.size(), 16);
        auth().releaseHeld();
    }

    void leavingTheStreamEndsTheTransfer() {
        {
            auto stream = client->downloadStream(QStringLiteral("/api/v1/native/test/download/20000000"));
            Read read;
            // The coroutine gets a pointer to the stream, not the stream itself, so it can finish
            // after one piece while the generator stays alive in this scope. The transfer is then
            // still counted as live, and only the closing brace, which destroys the generator,
            // ends it.
            auto pending =
                apitest::start([](QCoro::AsyncGenerator<QByteArray>* s, Read* read) -> QCoro::Task<void> {
                    auto it = co_await s->begin();
                    read->bytes += *it;
                }(&stream, &read));
            QTRY_VERIFY(pending->done);
            QCOMPARE(client->liveCallCount(), 1);
        }
        QCOMPARE(client->liveCallCount(), 0);
    }
};

CR_TEST_MAIN(ApiDownloadsTest)
#include "tst_api_downloads.moc"
