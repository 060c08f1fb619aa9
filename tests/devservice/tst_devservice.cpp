// The local service itself: envelopes, routing, the request log and the fault switches that the
// client's tests lean on.
#include "test_support.h"

#include <QCoroNetworkReply>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>

using devservice::Json;

namespace {
// What is left of an exchange once its QNetworkReply is gone. The status stays 0 when no HTTP
// answer came, since the missing attribute converts to 0.
struct Reply {
    int status = 0;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QByteArray body;
    QByteArray contentType;
};

// Method, address and body are taken by value so that they live in the coroutine frame across the
// wait; nam is a reference and must outlive the task.
QCoro::Task<Reply> fetch(QNetworkAccessManager& nam, QByteArray method, QUrl url, QByteArray body = {}) {
    QNetworkRequest req(url);
    // A redirect is handed back as it came, so a test sees the service's own answer.
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    if (!body.isEmpty())
        req.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    // The caller owns a reply from the manager; holding it here frees it after the fields below
    // are copied out.
    std::unique_ptr<QNetworkReply> reply(nam.sendCustomRequest(req, method, body));
    co_await reply.get();
    Reply r;
    r.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    r.error = reply->error();
    r.body = reply->readAll();
    r.contentType = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
    co_return r;
}
} // namespace

class TestDevService : public QObject {
    Q_OBJECT
    std::unique_ptr<devservice::DevService> service;
    QNetworkAccessManager nam;

    // The origin is asked for on each call, because init() puts a new service in place for every
    // test.
    QUrl url(const QString& path) const { return QUrl(service->origin() + path); }

private Q_SLOTS:
    // Runs before each test function, so routes, log entries and pending faults of one test do not
    // reach the next.
    void init() {
        service = crtest::startService();
        // Echoes what the service made of the request, so that tests can check path parameters,
        // query decoding, body length and where the body was kept.
        service->route("POST", QStringLiteral("/api/v1/test/echo/:id"), [](const devservice::Request& r, auto out) {
            Json data = Json::object();
            data["id"] = r.params.value(QStringLiteral("id")).toStdString();
            data["query"] = r.queryValue(QStringLiteral("q")).toStdString();
            data["length"] = r.bodyLength;
            data["onDisk"] = !r.bodyFile.isEmpty();
            data["body"] = r.json();
            out->envelope(data, Json{{"note", "misc"}});
        });
        service->route("GET", QStringLiteral("/api/v1/test/files/*"), [](const devservice::Request& r, auto out) {
            out->send(200, "text/plain", r.params.value(QStringLiteral("*")).toUtf8());
        });
        // Answers in two writes rather than one send, which gives the slow and broken body faults
        // a streamed body to work on.
        service->route("GET", QStringLiteral("/api/v1/test/stream"), [](const devservice::Request&, auto out) {
            out->begin(200, {{"Content-Type", "text/plain"}});
            out->write("one ");
            out->write("two");
            out->end();
        });
    }

    void envelopeKeepsKeyOrderAndRoutesParams() {
        const auto r = crtest::wait(fetch(nam, "POST", url(QStringLiteral("/api/v1/test/echo/42?q=a+b")),
                                          R"({"z":1,"a":2})"));
        QCOMPARE(r.status, 200);
        QVERIFY(r.contentType.startsWith("application/json"));
        // Sorted keys would put "a" before "z", so comparing raw bytes proves that the order is
        // kept. The body is 13 bytes long, and the plus sign in the query arrives as a space.
        QCOMPARE(r.body, QByteArray(R"({"status":true,"data":{"id":"42","query":"a b","length":13,"onDisk":false,)"
                                    R"("body":{"z":1,"a":2}},"misc":{"note":"misc"}})"));
        // The log is looked up by the path without its query string.
        const auto log = service->requestsTo(QStringLiteral("/api/v1/test/echo/42"));
        QCOMPARE(log.size(), 1);
        QCOMPARE(log.first().method, QByteArray("POST"));
        QCOMPARE(log.first().body, QByteArray(R"({"z":1,"a":2})"));
    }

    void unknownPathsAndMethods() {
        auto r = crtest::wait(fetch(nam, "GET", url(QStringLiteral("/api/v1/nothing"))));
        QCOMPARE(r.status, 404);
        QVERIFY(Json::parse(r.body.toStdString())["status"] == false);
        // The path matches a route that exists for POST only, hence 405 and not 404.
        r = crtest::wait(fetch(nam, "DELETE", url(QStringLiteral("/api/v1/test/echo/1"))));
        QCOMPARE(r.status, 405);
        r = crtest::wait(fetch(nam, "GET", url(QStringLiteral("/api/v1/test/files/a/b/c.txt"))));
        // The star takes the whole rest of the path, slashes included.
        QCOMPARE(r.body, QByteArray("a/b/c.txt"));
    }

    void faultSwitches() {
        service->failNext(QStringLiteral("/api/v1/native/ping"), 503);
        auto r = crtest::wait(fetch(nam, "GET", url(QStringLiteral("/api/v1/native/ping"))));
        QCOMPARE(r.status, 503);
        r = crtest::wait(fetch(nam, "GET", url(QStringLiteral("/api/v1/native/ping"))));
        QCOMPARE(r.status, 200); // only the next one

        // Qt's client resends a request twice when the connection closes before any answer.
        service->dropNext(QStringLiteral("/api/v1/native/ping"), 3);
        r = crtest::wait(fetch(nam, "GET", url(QStringLiteral("/api/v1/native/ping"))));
        QCOMPARE(r.status, 0);
        QVERIFY(r.error != QNetworkReply::NoError);

        service->slowBodyNext(QStringLiteral("/api/v1/test/stream"), 2, 30);
        QElapsedTimer t;
        t.start();
        r = crtest::wait(fetch(nam, "GET", url(QStringLiteral("/api/v1/test/stream"))));
        QCOMPARE(r.body, QByteArray("one two"));
        // "one two" is 7 bytes, so pieces of 2 make four (2, 2, 2, 1) with three pauses of 30 ms
        // between them, at least 90 ms in all.
        QVERIFY2(t.elapsed() >= 30 * 3, "the body came in slow pieces");
    }

    void dropInTheMiddleOfABody() {
        // Unlike a drop before any answer, this one breaks off after the answer has started, so
        // the client must report an error and not pass off a partial body as whole.
        devservice::Fault f;
        f.kind = devservice::Fault::Kind::DropMidBody;
        f.pathPrefix = QStringLiteral("/api/v1/test/stream");
        service->addFault(f);
        const auto r = crtest::wait(fetch(nam, "GET", url(QStringLiteral("/api/v1/test/stream"))));
        QVERIFY(r.error != QNetworkReply::NoError);
        QVERIFY(r.body != QByteArray("one two"));
    }

    void largeBodiesGoToDiskAndConnectionsAreReused() {
        // The filler is 9437184 bytes and the JSON around it adds 11, so the reported length must
        // be 9437195. A body of this size has to be kept in a file, where the 13-byte one above
        // was not.
        QByteArray big = "{\"blob\":\"" + QByteArray(9 * 1024 * 1024, 'x') + "\"}";
        const auto r = crtest::wait(fetch(nam, "POST", url(QStringLiteral("/api/v1/test/echo/big")), big), 120000);
        QCOMPARE(r.status, 200);
        const Json j = Json::parse(r.body.toStdString());
        QVERIFY(j["data"]["onDisk"] == true);
        QCOMPARE(j["data"]["length"].get<qint64>(), big.size());
        // The same manager keeps connections open between requests, so a service that lost its
        // place after the large body would fail on these.
        for (int i = 0; i < 5; ++i)
            QCOMPARE(crtest::wait(fetch(nam, "GET", url(QStringLiteral("/api/v1/native/ping")))).status, 200);
    }
};

CR_TEST_MAIN(TestDevService)
#include "tst_devservice.moc"
