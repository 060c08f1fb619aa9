// The API client against the local service: origin and path checks, envelope rules, the status
// table, time-outs and cancellation, and token refresh inside one process.

#include "api_test_support.h"
#include "core/session/session_lock_io.h"

#include <QBuffer>
#include <QCoroTimer>
#include <QCryptographicHash>
#include <QTcpServer>
#include <QTcpSocket>

using namespace cr;
using apitest::Outcome;

// Runs ApiClient against one local service that the whole class shares, while init() gives each
// test a new store and a new client. Sessions are put straight into the service and then handed to
// the client, so a test can expire, rotate or replace them behind the client's back. What happened
// is read from four places: the call's outcome, the client's credentials, the entry in the store
// and the service's request log.
class ApiClientTest : public QObject {
    Q_OBJECT

    std::unique_ptr<devservice::DevService> service;
    // The client keeps a plain pointer to this store. Being declared before the client, the store
    // is destroyed after it.
    std::unique_ptr<apitest::FailingSecureStorage> store;
    std::unique_ptr<ApiClient> client;
    // The session of the latest signIn() as it was at that moment. Its tokens are not updated by a
    // later rotation, so they serve as the old pair.
    devservice::AuthSession seed;
    int sessionLost = 0;
    // Upload requests left unanswered. Keeping the responder here leaves the client waiting until
    // the test ends or the call does.
    QList<std::shared_ptr<devservice::Responder>> heldSinks;

    devservice::AuthState& auth() { return devservice::authState(*service); }

    // A test that needs other time limits calls this again. That replaces the client and with it
    // any sign-in, so signIn() has to come afterwards.
    void makeClient(ApiTimeouts timeouts = {}) {
        client = std::make_unique<ApiClient>(store.get(), timeouts);
        client->configure(service->origin());
        client->setOnSessionLost([this] { ++sessionLost; });
    }

    // Makes a session in the service and passes accept() the reply a sign-in would have brought,
    // without going through a sign-in route. On a new client this raises the generation from 0 to
    // 1.
    void signIn(const QString& user = QStringLiteral("user-1")) {
        seed = auth().seedSession(user);
        crtest::wait(client->accept(ApiReply{auth().signInData(seed), auth().signInMisc(seed)}));
        QVERIFY(client->credentials());
    }

    // Runs the call to its end and turns an exception into an Outcome, so a test can compare the
    // message and status without a try block.
    Outcome call(const QString& method, const QString& path, RequestOptions options = {}) {
        return apitest::outcomeOf(client->request(method, path, std::move(options)));
    }

    // Reads the stored entry past the client, so a test sees what was really written and not what
    // the client holds in memory.
    std::optional<SessionCredentials> storedSession() {
        const auto it = store->entries.constFind(SecureCredentialVault::key);
        if (it == store->entries.constEnd())
            return std::nullopt;
        return SessionCredentials::fromJson(*it);
    }

private Q_SLOTS:
    void initTestCase() {
        service = crtest::startService();
        // Takes a streamed upload and answers with what arrived, framed as the path says, or holds
        // the answer back.
        service->route("PUT", QStringLiteral("/api/v1/native/test/sink/:framing"),
                       [this](const devservice::Request& request, auto responder) {
                           const QString framing = request.params.value(QStringLiteral("framing"));
                           if (framing == QLatin1String("hold")) {
                               // The responder is kept and nothing is sent, so the client gets no
                               // reply headers.
                               heldSinks.append(responder);
                               return;
                           }
                           // The answer carries the length and the hash of what arrived, which
                           // proves a large upload complete without sending it back.
                           const std::string text =
                               devservice::envelopeJson(
                                   devservice::Json::object({{"bytes", request.bodyLength},
                                                             {"sha256", request.bodySha256.toStdString()}}))
                                   .dump();
                           const QByteArray body(text.data(), qsizetype(text.size()));
                           if (framing == QLatin1String("length")) {
                               responder->send(200, "application/json", body);
                               return;
                           }
                           responder->begin(200, {{"Content-Type", "application/json"}});
                           // Pieces of 7 bytes cut through the JSON's names and values, so the
                           // client can parse the reply only after joining them. The last piece
                           // may be shorter.
                           for (qsizetype at = 0; at < body.size(); at += 7)
                               responder->write(body.mid(at, 7));
                           responder->end();
                       });
    }

    // The service lives on between tests, so its log, its planned faults and its refresh count are
    // cleared here. A fault one test did not use up would otherwise hit the next, and the exact
    // counts would be wrong.
    void init() {
        store = std::make_unique<apitest::FailingSecureStorage>();
        sessionLost = 0;
        makeClient();
        service->clearLog();
        service->clearFaults();
        auth().refreshCalls = 0;
    }

    // The client is closed first so that its open calls end before the service lets go of the
    // replies it holds back. It may already be gone, because one test destroys it itself.
    void cleanup() {
        if (client)
            client->close();
        auth().releaseHeld();
        heldSinks.clear();
        // The client must go before init() replaces the store it points to.
        client.reset();
    }

    void configure_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("origin"); // empty: refused
        // An accepted address is reduced to one form: blanks around it and the trailing slash go,
        // scheme and host become lower case, and a default port is dropped. The stored origin can
        // then be compared as plain text, as restore() needs.
        QTest::newRow("blanks and trailing slash") << " https://example.com/ "
                                                   << "https://example.com";
        QTest::newRow("https default port") << "https://example.com:443"
                                            << "https://example.com";
        QTest::newRow("https other port") << "https://example.com:8443/"
                                          << "https://example.com:8443";
        QTest::newRow("upper-case scheme and host") << "HTTPS://Example.COM"
                                                    << "https://example.com";
        QTest::newRow("http localhost") << "http://localhost:8080"
                                        << "http://localhost:8080";
        QTest::newRow("http loopback v4") << "http://127.0.0.1:48620/"
                                          << "http://127.0.0.1:48620";
        QTest::newRow("http loopback v6") << "http://[::1]:9000"
                                          << "http://[::1]:9000";
        QTest::newRow("http default port") << "http://localhost:80"
                                           << "http://localhost";
        QTest::newRow("http private address") << "http://192.168.1.5"
                                              << "";
        QTest::newRow("http other host") << "http://example.com"
                                         << "";
        // The host merely begins with "localhost". The exception for plain HTTP must compare the
        // whole host name, not its start.
        QTest::newRow("http lookalike host") << "http://localhost.example.com"
                                             << "";
        QTest::newRow("other scheme") << "ftp://example.com"
                                      << "";
        QTest::newRow("file scheme") << "file:///etc"
                                     << "";
        QTest::newRow("path") << "https://example.com/api"
                              << "";
        QTest::newRow("query") << "https://example.com?x=1"
                               << "";
        // A bare question mark is refused too, although the query after it is empty.
        QTest::newRow("empty query") << "https://example.com/?"
                                     << "";
        QTest::newRow("fragment") << "https://example.com#top"
                                  << "";
        QTest::newRow("user") << "https://someone@example.com"
                              << "";
        QTest::newRow("user and password") << "https://someone:pw@example.com"
                                           << "";
        QTest::newRow("no scheme") << "example.com"
                                   << "";
        QTest::newRow("no host") << "https://"
                                 << "";
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("blank inside") << "https://exa mple.com"
                                      << "";
    }

    void configure() {
        QFETCH(QString, input);
        QFETCH(QString, origin);
        ApiClient fresh(nullptr);
        // A valid origin is set first, so the refused rows can show that a failed configure()
        // leaves the earlier one in force.
        fresh.configure(QStringLiteral("https://before.example"));
        try {
            fresh.configure(input);
            // Reaching this line means that the address was accepted, so a row with an empty
            // expected origin fails here.
            QVERIFY2(!origin.isEmpty(), "accepted an address that must be refused");
            QCOMPARE(fresh.server(), origin);
        } catch (const ApiFailure& f) {
            QVERIFY2(origin.isEmpty(), "refused an address that must be accepted");
            QCOMPARE(f.message(),
                     QStringLiteral("Enter an HTTPS server address (HTTP is allowed only on localhost)."));
            // Status 0 marks a failure that came from no HTTP reply.
            QCOMPARE(f.status(), 0);
            QCOMPARE(fresh.server(), QStringLiteral("https://before.example"));
        }
    }

    void url_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("plain") << "/api/v1/native/ping" << true;
        QTest::newRow("root") << "/" << true;
        QTest::newRow("single dot") << "/api/./x" << true;
        // The path rules end at the question mark: dots, slashes and their encoded forms are
        // allowed in the query.
        QTest::newRow("query holds everything") << "/api/v1/x?p=..%2F..%5C&q=/../" << true;
        QTest::newRow("encoded other characters") << "/api/v1/a%20b" << true;
        QTest::newRow("no leading slash") << "api/v1/x" << false;
        QTest::newRow("two slashes") << "//evil.example/x" << false;
        QTest::newRow("absolute address") << "https://evil.example/x" << false;
        QTest::newRow("dot dot") << "/api/../x" << false;
        QTest::newRow("trailing dot dot") << "/api/.." << false;
        // Encoded dots count as dots, in either letter case, since a server may decode them before
        // it resolves the path.
        QTest::newRow("encoded dot dot") << "/api/%2e%2E/x" << false;
        QTest::newRow("half encoded dot dot") << "/api/.%2e/x" << false;
        // An encoded slash is refused because decoding it later would give the path another
        // segment than the one checked here.
        QTest::newRow("encoded slash") << "/api/a%2Fb" << false;
        QTest::newRow("encoded backslash") << "/api/a%5cb" << false;
        QTest::newRow("backslash") << "/api/a\\b" << false;
        QTest::newRow("empty") << "" << false;
    }

    void url() {
        QFETCH(QString, path);
        QFETCH(bool, accepted);
        try {
            const QString address = client->url(path);
            QVERIFY(accepted);
            // The path is appended unchanged: "/api/v1/a%20b" keeps its %20 and is not encoded a
            // second time.
            QCOMPARE(address, service->origin() + path);
        } catch (const ApiFailure& f) {
            QVERIFY(!accepted);
            QCOMPARE(f.message(), QStringLiteral("Invalid API path."));
            QCOMPARE(f.status(), 0);
        }
        // Nothing refused is ever sent.
        if (!accepted) {
            // The call is made without authentication, so a missing sign-in cannot be the reason
            // that nothing was sent.
            const Outcome o = call(QStringLiteral("GET"), path, {.authenticated = false});
            QCOMPARE(o.message, QStringLiteral("Invalid API path."));
            QVERIFY(service->requestLog().isEmpty());
        }
    }

    void urlBeforeConfigure() {
        // No store is needed here, since url() fails on the missing origin before anything would
        // be read.
        ApiClient fresh(nullptr);
        try {
            fresh.url(QStringLiteral("/api/v1/native/ping"));
            QFAIL("url() without an origin must fail");
        } catch (const ApiFailure& f) {
            QCOMPARE(f.message(), QStringLiteral("Configure your Corvane Ridira server first."));
            QCOMPARE(f.status(), 0);
        }
    }

    void statusTable_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        const QString other = QStringLiteral("Unable to complete this request. Please try again shortly.");
        QTest::newRow("400") << 400 << "Check the entered details and try again.";
        QTest::newRow("422") << 422 << "Check the entered details and try again.";
        QTest::newRow("401") << 401 << "Your session has expired. Sign in again.";
        QTest::newRow("402") << 402 << "Review your workspace billing before continuing.";
        QTest::newRow("403") << 403 << "You do not have permission to perform this action.";
        QTest::newRow("404") << 404 << "This item is no longer available. Refresh and try again.";
        QTest::newRow("410") << 410 << "This item is no longer available. Refresh and try again.";
        QTest::newRow("409") << 409 << "This item has changed. Refresh before trying again.";
        QTest::newRow("413") << 413 << "This file is too large for this action.";
        QTest::newRow("415") << 415 << "This file type is not supported for this action.";
        QTest::newRow("423") << 423 << "This item is busy. Try again shortly.";
        QTest::newRow("429") << 429 << "Too many attempts. Wait a moment and try again.";
        // A reply with HTTP 200 still fails when its envelope says false, and the failure then
        // carries the status 200.
        QTest::newRow("200 with status false") << 200 << other;
        QTest::newRow("201") << 201 << other;
        QTest::newRow("302") << 302 << other;
        QTest::newRow("405") << 405 << other;
        QTest::newRow("407") << 407 << other;
        QTest::newRow("418") << 418 << other;
        QTest::newRow("500") << 500 << other;
        QTest::newRow("502") << 502 << other;
        QTest::newRow("503") << 503 << other;
        QTest::newRow("599") << 599 << other;
    }

    void statusTable() {
        QFETCH(int, status);
        QFETCH(QString, message);
        // Without authentication a 401 goes straight to the table. An authenticated call would try
        // to refresh the session first.
        const Outcome o =
            call(QStringLiteral("GET"), QStringLiteral("/api/v1/native/test/status/%1").arg(status),
                 {.authenticated = false});
        QVERIFY(o.apiFailure);
        QCOMPARE(o.message, message);
        QCOMPARE(o.status, status);
    }

    // The status table ends at 599. From 600 on the reply is treated as if none had come, with the
    // connection message and status 0.
    void statusAtOrAbove600IsTransportFailure() {
        const Outcome o = call(QStringLiteral("GET"), QStringLiteral("/api/v1/native/test/status/600"),
                               {.authenticated = false});
        QCOMPARE(o.message,
                 QStringLiteral("Unable to reach Corvane Ridira. Check your connection and try again."));
        QCOMPARE(o.status, 0);
    }

    // The envelope decides, not the HTTP status: its status field must be the boolean true. The
    // text "true" and the number 1 fail with HTTP 200, while a real true succeeds even with HTTP
    // 500.
    void envelope_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("outcome"); // 0 success, 1 ApiFailure, 2 another error
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("data"); // compact JSON of data, for successes
        QTest::addColumn<QString>("misc");
        QTest::newRow("html with 200") << "html" << 1 << 200 << ""
                                       << "";
        QTest::newRow("status false") << "status-false" << 1 << 200 << ""
                                      << "";
        QTest::newRow("status text true") << "status-text" << 1 << 200 << ""
                                          << "";
        QTest::newRow("status one") << "status-one" << 1 << 200 << ""
                                    << "";
        QTest::newRow("top-level array") << "top-array" << 1 << 200 << ""
                                         << "";
        QTest::newRow("empty JSON body") << "empty-json" << 1 << 200 << ""
                                         << "";
        QTest::newRow("broken JSON") << "broken-json" << 1 << 200 << ""
                                     << "";
        QTest::newRow("302 not followed") << "redirect" << 1 << 302 << ""
                                          << "";
        // The expected text has b before a. The reply is compared as dumped text, so sorting the
        // keys would fail this row.
        QTest::newRow("json suffix type, key order kept") << "suffix-json" << 0 << 200 << "[1,2]"
                                                          << R"({"b":1,"a":2})";
        QTest::newRow("text/json") << "text-json" << 0 << 200 << R"("x")"
                                   << "{}";
        // A missing or null misc becomes an empty object, so callers can look up fields in it
        // without testing for null first.
        QTest::newRow("no misc") << "no-misc" << 0 << 200 << R"({"z":1,"a":2})"
                                 << "{}";
        QTest::newRow("null misc") << "null-misc" << 0 << 200 << "null"
                                   << "{}";
        QTest::newRow("status true on 500") << "error-with-true" << 0 << 500 << R"("kept")"
                                            << "{}";
        // This reply breaks the envelope's form in a way that raises no ApiFailure. The status
        // column has no meaning in this row and is not compared.
        QTest::newRow("misc not an object") << "list-misc" << 2 << 0 << ""
                                            << "";
    }

    void envelope() {
        QFETCH(QString, kind);
        QFETCH(int, outcome);
        QFETCH(int, status);
        QFETCH(QString, data);
        QFETCH(QString, misc);
        try {
            const ApiReply reply = crtest::wait(
                client->request(QStringLiteral("GET"), QStringLiteral("/api/v1/native/test/reply/") + kind,
                                {.authenticated = false}));
            QCOMPARE(outcome, 0);
            QCOMPARE(QString::fromStdString(reply.data.dump()), data);
            QCOMPARE(QString::fromStdString(reply.misc.dump()), misc);
        } catch (const ApiFailure& f) {
            QCOMPARE(outcome, 1);
            QCOMPARE(f.message(),
                     QStringLiteral("Unable to complete this request. Please try again shortly."));
            QCOMPARE(f.status(), status);
        } catch (const std::exception& e) {
            QCOMPARE(outcome, 2);
            // Such an error has no message meant for the user, so safeFailureText() gives a
            // general sentence that reveals nothing of the parser's own text.
            QCOMPARE(safeFailureText(e), QStringLiteral("Unable to complete this action. Please try again."));
        }
        QVERIFY(service->requestsTo(QStringLiteral("/api/v1/native/ping"))
                    .isEmpty()); // redirects are not followed
    }

    void headers_data() {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<bool>("authenticated");
        QTest::addColumn<ApiHeaders>("headers");
        QTest::addColumn<QString>("contentType");
        QTest::addColumn<bool>("authorized");
        QTest::newRow("signed in") << true << true << ApiHeaders{} << "application/json" << true;
        QTest::newRow("unauthenticated call") << true << false << ApiHeaders{} << "application/json" << false;
        // A content type given by the caller replaces the default. The next row shows that header
        // names are matched without regard to letter case.
        QTest::newRow("caller content type")
            << true << true << ApiHeaders{{"content-type", "application/octet-stream"}}
            << "application/octet-stream" << true;
        QTest::newRow("caller content type in other case")
            << false << false << ApiHeaders{{"Content-Type", "text/plain"}} << "text/plain" << false;
    }

    void headers() {
        QFETCH(bool, signedIn);
        QFETCH(bool, authenticated);
        QFETCH(ApiHeaders, headers);
        QFETCH(QString, contentType);
        QFETCH(bool, authorized);
        // The second row signs in but asks for no authentication, which shows that the token is
        // sent on request and not merely because there is one.
        if (signedIn)
            signIn();
        // The keys are deliberately not in alphabetical order, so the echo shows whether the body
        // was sent in the order the caller gave.
        Json body = Json::object({{"b", 1}, {"a", 2}});
        const ApiReply reply = crtest::wait(
            client->request(QStringLiteral("PATCH"), QStringLiteral("/api/v1/native/test/echo?x=1"),
                            {.body = body, .authenticated = authenticated, .headers = headers}));
        QCOMPARE(reply.data["method"].get<std::string>(), std::string("PATCH"));
        QCOMPARE(reply.data["query"].get<std::string>(), std::string("x=1"));
        QCOMPARE(reply.data["accept"].get<std::string>(), std::string("application/json"));
        QCOMPARE(QString::fromStdString(reply.data["contentType"].get<std::string>()), contentType);
        QCOMPARE(reply.data["authorized"].get<bool>(), authorized);
        QCOMPARE(QString::fromStdString(reply.data["body"].dump()), QStringLiteral(R"({"b":1,"a":2})"));
        const auto logged = service->requestsTo(QStringLiteral("/api/v1/native/test/echo"));
        QCOMPARE(logged.size(), 1);
        // The header must hold the access token the client has now, after the word "Bearer".
        if (authorized)
            QCOMPARE(logged.first().headers.value("authorization"),
                     "Bearer " + client->credentials()->accessToken.toUtf8());
    }

    // An upload part: bytes sent unchanged with the caller's own length and offset headers.
    void byteArrayBody() {
        signIn();
        // At 70000 bytes the part is larger than the 65536 the log keeps. The full length is
        // therefore checked through the echo's count, and the log only confirms the beginning.
        const QByteArray part(70000, 'p');
        const ApiReply reply =
            crtest::wait(client->request(QStringLiteral("PUT"), QStringLiteral("/api/v1/native/test/echo"),
                                         {.body = part,
                                          .headers = {{"content-type", "application/octet-stream"},
                                                      {"content-length", "70000"},
                                                      {"x-file-offset", "140000"}}}));
        QCOMPARE(reply.data["bodyBytes"].get<qint64>(), qint64(70000));
        QCOMPARE(reply.data["fileOffset"].get<std::string>(), std::string("140000"));
        QCOMPARE(reply.data["contentType"].get<std::string>(), std::string("application/octet-stream"));
        QCOMPARE(service->requestsTo(QStringLiteral("/api/v1/native/test/echo")).first().body,
                 part.left(64 * 1024)); // the log keeps 64 KiB
    }

    // The 401 here is made by the client itself: without credentials the call fails before a
    // request is sent, as the empty log shows.
    void signedOutAuthenticatedCallSendsNothing() {
        const Outcome o = call(QStringLiteral("GET"), QStringLiteral("/api/v1/native/test/whoami"));
        QCOMPARE(o.message, QStringLiteral("Sign in to continue."));
        QCOMPARE(o.status, 401);
        QVERIFY(service->requestLog().isEmpty());
    }

    void multipartBody() {
        signIn();
        MultipartForm form;
        form.parts.append({"file", QStringLiteral("dump.sql"), "application/sql", "select 1;"});
        // A part may leave out the file name and the content type, as a plain form field does.
        form.parts.append({"note", {}, {}, "hello"});
        const ApiReply reply = crtest::wait(client->request(
            QStringLiteral("POST"), QStringLiteral("/api/v1/native/test/echo"), {.body = form}));
        // The client picks the boundary, so just the beginning of the header can be compared. The
        // usual JSON type must not be sent for a form.
        QVERIFY(QString::fromStdString(reply.data["contentType"].get<std::string>())
                    .startsWith(QStringLiteral("multipart/form-data; boundary=")));
        const QByteArray sent = service->requestsTo(QStringLiteral("/api/v1/native/test/echo")).first().body;
        QVERIFY(sent.contains("filename=\"dump.sql\""));
        QVERIFY(sent.contains("select 1;"));
    }

    void refreshOnUnauthorized() {
        signIn();
        const QString oldRefresh = seed.refreshToken;
        // The token expires in the service alone. The client still holds it as valid and learns of
        // it from the 401.
        auth().expireAccess(seed.sessionId);
        // Three calls that all meet the expired token fold into one rotation, and each is retried.
        auto a = apitest::start(
            client->request(QStringLiteral("GET"), QStringLiteral("/api/v1/native/test/whoami")));
        auto b = apitest::start(
            client->request(QStringLiteral("GET"), QStringLiteral("/api/v1/native/test/whoami")));
        auto c = apitest::start(
            client->request(QStringLiteral("GET"), QStringLiteral("/api/v1/native/test/whoami")));
        QTRY_VERIFY(a->done && b->done && c->done);
        QVERIFY(a->outcome.ok && b->outcome.ok && c->outcome.ok);
        // One refresh must serve the three calls. The service accepts a refresh token once, so
        // separate rotations with the same old token would end with a refusal.
        QCOMPARE(auth().refreshCalls, 1);
        const auto stored = storedSession();
        QVERIFY(stored);
        // Service, store and client must agree on the new pair. A stored token that lags behind
        // would be useless at the next start.
        QCOMPARE(stored->refreshToken, auth().session(seed.sessionId)->refreshToken);
        QVERIFY(stored->refreshToken != oldRefresh);
        QCOMPARE(client->credentials()->accessToken, stored->accessToken);
        QCOMPARE(client->generation(), qint64(1)); // a rotation is not a new session
        // The used refresh token is refused by the service.
        Json body = Json::object({{"refreshToken", oldRefresh.toStdString()}});
        // This call asks for no authentication, so its 401 reaches the test and does not start
        // another rotation.
        const Outcome reuse = call(QStringLiteral("POST"), QStringLiteral("/api/v1/native/auth/refresh"),
                                   {.body = body, .authenticated = false});
        QCOMPARE(reuse.status, 401);
    }

    // The path here is 401, refresh, second attempt, 401 again, and then the failure. That makes
    // two requests and one refresh; without this limit a route that keeps refusing would loop for
    // ever.
    void secondUnauthorizedIsNotRefreshed() {
        signIn();
        const Outcome o = call(QStringLiteral("GET"), QStringLiteral("/api/v1/native/test/always-401"));
        QCOMPARE(o.message, QStringLiteral("Your session has expired. Sign in again."));
        QCOMPARE(o.status, 401);
        QCOMPARE(auth().refreshCalls, 1);
        QCOMPARE(service->requestsTo(QStringLiteral("/api/v1/native/test/always-401")).size(), 2);
        QVERIFY(client->credentials()); // the session goes on with the renewed tokens
        QCOMPARE(sessionLost, 0);
    }

    // A stream that has been read cannot be sent again by the client. The rotation still takes
    // place, but the call then fails with a request to retry, and the caller has to supply the
    // stream anew.
    void unauthorizedStreamedUpload() {
        signIn();
        auth().expireAccess(seed.sessionId);
        auto buffer = std::make_shared<QBuffer>();
        buffer->setData(QByteArray(4096, 'u'));
        buffer->open(QIODevice::ReadOnly);
        const Outcome o =
            call(QStringLiteral("POST"), QStringLiteral("/api/v1/native/test/upload"),
                 {.body = ByteStreamBody{buffer, nullptr}, .headers = {{"content-type", "application/octet-stream"}}});
        QCOMPARE(o.message, QStringLiteral("Your session was renewed. Retry this upload."));
        QCOMPARE(o.status, 0);
        QCOMPARE(auth().refreshCalls, 1);
        // One request shows that the half-used stream was not sent a second time.
        QCOMPARE(service->requestsTo(QStringLiteral("/api/v1/native/test/upload")).size(), 1);
        QCOMPARE(client->credentials()->refreshToken, auth().session(seed.sessionId)->refreshToken);
        // A byte array is not a stream: it is sent again after the renewal.
        auth().expireAccess(seed.sessionId);
        const Outcome again = call(QStringLiteral("POST"), QStringLiteral("/api/v1/native/test/upload"),
                                   {.body = QByteArray(10, 'b')});
        QVERIFY(again.ok);
        // One request came from the stream and two from the byte array, the refused one and its
        // repetition, which makes 3.
        QCOMPARE(service->requestsTo(QStringLiteral("/api/v1/native/test/upload")).size(), 3);
    }

    // A streamed body goes out whole with its exact length, and the reply is read in either framing;
    // a reply that does not come ends by the receive limit, or by the caller's cancel.
    void streamedUpload_data() {
        QTest::addColumn<QString>("framing");
        QTest::addColumn<bool>("cancel");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("extraHeader");
        const QString unreachable =
            QStringLiteral("Unable to reach Corvane Ridira. Check your connection and try again.");
        QTest::newRow("reply with a length") << "length" << false << QString() << QString();
        QTest::newRow("chunked reply") << "chunked" << false << QString() << QString();
        QTest::newRow("no reply in time") << "hold" << false << unreachable << QString();
        QTest::newRow("cancelled while waiting")
            << "hold" << true << QStringLiteral("Request cancelled.") << QString();
        // A field with a line break would smuggle a header of its own into the request.
        QTest::newRow("line break in a header")
            << "length" << false << unreachable << QStringLiteral("a\r\nx-injected: 1");
    }

    void streamedUpload() {
        QFETCH(QString, framing);
        QFETCH(bool, cancel);
        QFETCH(QString, message);
        QFETCH(QString, extraHeader);
        // The limits stand in the order connect, receive, send. An unanswered upload ends after
        // 500 ms; in the cancel row the receive limit is 60 s, so within the 15 s wait below the
        // cancel is what ends the call.
        makeClient(ApiTimeouts{std::chrono::milliseconds(5000),
                               std::chrono::milliseconds(cancel ? 60000 : 500),
                               std::chrono::milliseconds(5000)});
        // This is 3145745 bytes. The odd 17 at the end leave a short last piece whenever the body
        // is sent in blocks of a round size.
        QByteArray bytes(3 * 1024 * 1024 + 17, Qt::Uninitialized);
        quint32 x = 2463534242u;
        for (char& c : bytes) {
            // A simple shift-and-xor generator with a fixed start gives the same bytes in each
            // run. They do not repeat in blocks, so a lost, doubled or swapped piece changes the
            // hash.
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            c = char(x);
        }
        auto buffer = std::make_shared<QBuffer>();
        buffer->setData(bytes);
        // The buffer must be open for reading before it is handed over as a stream.
        buffer->open(QIODevice::ReadOnly);
        auto token = newCancellation();
        RawOptions options{.body = ByteStreamBody{buffer, nullptr},
                           .authenticated = false,
                           .headers = {{"content-type", "application/octet-stream"}},
                           .cancellation = token};
        if (!extraHeader.isEmpty())
            options.headers.push_back({QStringLiteral("x-corvanedeploy-object-path"), extraHeader});
        // Shared with the coroutine, so the place for the reply still exists if a failed check
        // leaves this function early.
        auto reply = std::make_shared<HttpReply>();
        // apitest::start() drops a call's result, so this wrapper stores the reply where the test
        // can read it. It has no captures: what it needs comes in as parameters, which live in the
        // coroutine's own frame until it ends.
        auto sending = [](ApiClient* c, QString path, RawOptions o,
                          std::shared_ptr<HttpReply> out) -> QCoro::Task<void> {
            const QString method = QStringLiteral("PUT");
            auto call = c->raw(method, path, std::move(o));
            *out = co_await call;
        };
        const QString path = QStringLiteral("/api/v1/native/test/sink/") + framing;
        auto pending = apitest::start(sending(client.get(), path, std::move(options), reply));
        if (cancel) {
            // Once the route has stored the responder, the request has reached the service and the
            // client is waiting for the answer. Cancelling sooner would test another phase.
            QTRY_COMPARE(heldSinks.size(), 1);
            token->cancel();
        }
        QTRY_VERIFY_WITH_TIMEOUT(pending->done, 15000);
        QCOMPARE(pending->outcome.message, message);
        // The bad header stops the request before it is sent, although the message is the one for
        // a failed connection.
        if (!extraHeader.isEmpty())
            QCOMPARE(service->requestsTo(path).size(), 0);
        // The remaining checks read a reply, which the failing rows do not have.
        if (!message.isEmpty())
            return;
        QCOMPARE(reply->status, 200);
        const Json data = reply->json["data"];
        QCOMPARE(data["bytes"].get<qint64>(), qint64(bytes.size()));
        QCOMPARE(QString::fromStdString(data["sha256"].get<std::string>()),
                 QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()));
        QCOMPARE(service->requestsTo(path).size(), 1);
        // A finished upload must leave the list of live calls, or close() would later try to
        // cancel something that has ended.
        QCOMPARE(client->liveCallCount(), 0);
    }

    void refusedRefresh_data() {
        QTest::addColumn<int>("refreshStatus");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("endsSession");
        // A refresh answered with 401 or 403 means that the token is no longer accepted, so the
        // session ends. A 500 or 429 says nothing about the token, and the session is kept for a
        // later attempt.
        QTest::newRow("401") << 401 << "Your session has expired. Sign in again." << true;
        QTest::newRow("403") << 403 << "You do not have permission to perform this action." << true;
        QTest::newRow("500") << 500 << "Unable to complete this request. Please try again shortly." << false;
        QTest::newRow("429") << 429 << "Too many attempts. Wait a moment and try again." << false;
    }

    void refusedRefresh() {
        QFETCH(int, refreshStatus);
        QFETCH(QString, message);
        QFETCH(bool, endsSession);
        signIn();
        auth().expireAccess(seed.sessionId);
        // The fault is set on the refresh route. The first request therefore gets its ordinary 401
        // from the expired token, and the rotation is what fails.
        service->failNext(QStringLiteral("/api/v1/native/auth/refresh"), refreshStatus);
        const Outcome o = call(QStringLiteral("GET"), QStringLiteral("/api/v1/native/test/whoami"));
        QCOMPARE(o.message, message);
        // The caller sees the status of the failed refresh: 500 in the third row, not the 401 that
        // started it.
        QCOMPARE(o.status, refreshStatus);
        QCOMPARE(!client->credentials(), endsSession);
        // The credentials in memory and the stored entry must go together. An entry left behind
        // would bring the ended session back at the next start.
        QCOMPARE(!storedSession(), endsSession);
        QCOMPARE(sessionLost, endsSession ? 1 : 0);
        // Signing in made the generation 1. Losing the session raises it to 2, while a failure
        // that may pass leaves it alone.
        QCOMPARE(client->generation(), endsSession ? qint64(2) : qint64(1));
    }

    void rotationWithoutStoredEntry() {
        signIn();
        // The entry vanishes behind the client's back, as when another process signs out. The
        // rotation looks into the store before it asks the service, so no refresh is sent and the
        // session ends here too.
        store->entries.clear();
        auth().expireAccess(seed.sessionId);
        const Outcome o = call(QStringLiteral("GET"), QStringLiteral("/api/v1/native/test/whoami"));
        QCOMPARE(o.message, QStringLiteral("Sign in again."));
        QCOMPARE(o.status, 401);
        QCOMPARE(auth().refreshCalls, 0);
        QVERIFY(!client->credentials());
        QCOMPARE(sessionLost, 1);
    }

    void rotationAdoptsAnotherProcessesTokens() {
        signIn();
        // Another process renewed the session and stored the new pair.
        devservice::AuthSession renewed;
        // The rotation happens inside the service, so the refresh token this client holds is
        // already used up. Sending it would be refused.
        QVERIFY(auth().rotate(seed.refreshToken, &renewed));
        SessionCredentials theirs = *client->credentials();
        theirs.accessToken = renewed.accessToken;
        theirs.refreshToken = renewed.refreshToken;
        store->entries.insert(SecureCredentialVault::key, theirs.toJson());
        // The first attempt meets a 401, the rotation finds a newer pair in the store and takes it
        // over, and the call is repeated with it. The refresh count stays 0.
        const Outcome o = call(QStringLiteral("GET"), QStringLiteral("/api/v1/native/test/whoami"));
        QVERIFY(o.ok);
        QCOMPARE(auth().refreshCalls, 0);
        QCOMPARE(client->credentials()->refreshToken, renewed.refreshToken);
    }

    // After another process signed in as someone else, this process's rotation fails with
    // "Session changed." and ends its own session, but the newer sign-in stays stored.
    void rotationFindsAnotherSignIn() {
        signIn(QStringLiteral("user-1"));
        const devservice::AuthSession other = auth().seedSession(QStringLiteral("user-2"));
        // The fields are filled in the order server, access token, refresh token, user and
        // session. Only the server is the same as in this client's session.
        SessionCredentials theirs{client->server(), other.accessToken, other.refreshToken, other.userId,
                                  other.sessionId};
        store->entries.insert(SecureCredentialVault::key, theirs.toJson());
        auth().expireAccess(seed.sessionId);
        const Outcome o = call(QStringLiteral("GET"), QStringLiteral("/api/v1/native/test/whoami"));
        QCOMPARE(o.message, QStringLiteral("Session changed."));
        QCOMPARE(o.status, 401);
        // No refresh may be sent: the stored tokens belong to another user, and a rotation would
        // mix the two sessions.
        QCOMPARE(auth().refreshCalls, 0);
        QVERIFY(!client->credentials());
        QCOMPARE(sessionLost, 1);
        const auto stored = storedSession();
        QVERIFY2(stored, "the other process's sign-in was deleted");
        QCOMPARE(stored->userId, QStringLiteral("user-2"));
    }

    void signOutDuringRotation() {
        signIn();
        auth().expireAccess(seed.sessionId);
        // Another holder of the session lock keeps the rotation waiting.
        bool release = false;
        bool holding = false;
        auto holder = apitest::start(withSessionLock([&]() -> QCoro::Task<void> {
            holding = true;
            // The short sleeps hand control back to the event loop, so the request and the
            // sign-out can go on while the lock is held.
            while (!release)
                co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        }));
        // The lock must be taken before the request starts, or the rotation could be through
        // before anything blocks it.
        QTRY_VERIFY(holding);
        auto pending = apitest::start(
            client->request(QStringLiteral("GET"), QStringLiteral("/api/v1/native/test/whoami")));
        QTRY_COMPARE(service->requestsTo(QStringLiteral("/api/v1/native/test/whoami")).size(), 1);
        // The 401 has come back and the rotation waits behind the holder.
        QTRY_COMPARE(sessionLockWaiting(), std::size_t(1));
        // The sign-out is started while the rotation is still waiting, and the lock is released
        // after that. When its turn comes, the rotation has to notice that its session is gone and
        // stop without a refresh.
        auto signOut = apitest::start(client->clear());
        release = true;
        QTRY_VERIFY(pending->done && signOut->done && holder->done);
        QCOMPARE(pending->outcome.message, QStringLiteral("Session changed."));
        QCOMPARE(pending->outcome.status, 401);
        QVERIFY(signOut->outcome.ok);
        QCOMPARE(auth().refreshCalls, 0);
        QVERIFY(!storedSession());
        QCOMPARE(sessionLost, 0); // a sign-out is not a lost session
    }

    void signOutDuringCall() {
        signIn();
        auto pending = apitest::start(
            client->request(QStringLiteral("GET"), QStringLiteral("/api/v1/native/test/hold")));
        QTRY_COMPARE(auth().heldCount(), 1);
        // A call counts as live until its outcome is known, and it must be gone from the count
        // after the cancel below.
        QCOMPARE(client->liveCallCount(), 1);
        // clear() cancels the open call and does not wait for its answer, so the caller gets
        // "Request cancelled." with status 0, not a session failure.
        crtest::wait(client->clear());
        QTRY_VERIFY(pending->done);
        QCOMPARE(pending->outcome.message, QStringLiteral("Request cancelled."));
        QCOMPARE(pending->outcome.status, 0);
        QCOMPARE(client->liveCallCount(), 0);
        QVERIFY(!storedSession());
    }

    void newSignInDuringCall() {
        signIn(QStringLiteral("user-1"));
        auto pending = apitest::start(
            client->request(QStringLiteral("GET"), QStringLiteral("/api/v1/native/test/hold")));
        QTRY_COMPARE(auth().heldCount(), 1);
        // A second sign-in, unlike clear(), lets the open call run on. Its answer is thrown away
        // when it comes.
        signIn(QStringLiteral("user-2"));
        auth().releaseHeld(200);
        QTRY_VERIFY(pending->done);
        // The service answered 200, but for user-1. Handing that data over now would show it under
        // user-2, so the call ends as a 401.
        QCOMPARE(pending->outcome.message, QStringLiteral("Session changed."));
        QCOMPARE(pending->outcome.status, 401);
        QCOMPARE(client->credentials()->userId, QStringLiteral("user-2"));
    }

    void transportFailures_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("cancel");
        QTest::addColumn<QString>("message");
        const QString unreachable =
            QStringLiteral("Unable to reach Corvane Ridira. Check your connection and try again.");
        // The two hold routes cover two kinds of silence: in this row no headers come, and in the
        // next the headers arrive but the body stops. The receive limit has to end both.
        QTest::newRow("no reply headers in time") << "/api/v1/native/test/hold" << false << unreachable;
        QTest::newRow("body goes silent") << "/api/v1/native/test/hold-body" << false << unreachable;
        // "drop" and "refused" are not paths but marks that the test replaces with a real path
        // after arranging the fault.
        QTest::newRow("dropped connection") << "drop" << false << unreachable;
        QTest::newRow("nobody listening") << "refused" << false << unreachable;
        QTest::newRow("cancelled by the caller")
            << "/api/v1/native/test/hold" << true << "Request cancelled.";
    }

    void transportFailures() {
        QFETCH(QString, path);
        QFETCH(bool, cancel);
        QFETCH(QString, message);
        makeClient(ApiTimeouts{std::chrono::milliseconds(5000), std::chrono::milliseconds(200),
                               std::chrono::milliseconds(5000)});
        if (path == QLatin1String("drop")) {
            service->dropNext(QStringLiteral("/api/v1/native/ping"),
                              5); // the HTTP client retries a dropped GET by itself
            path = QStringLiteral("/api/v1/native/ping");
        } else if (path == QLatin1String("refused")) {
            // Listening for a moment finds a free port. Once the probe is closed nobody answers
            // there, so the connection is refused at once.
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost));
            const quint16 port = probe.serverPort();
            probe.close();
            client->configure(QStringLiteral("http://127.0.0.1:%1").arg(port));
            path = QStringLiteral("/api/v1/native/ping");
        }
        auto token = newCancellation();
        // raw() is used here in place of request(), which shows that it reports failures of the
        // connection in the same words.
        auto pending = apitest::start(
            client->raw(QStringLiteral("GET"), path, {.authenticated = false, .cancellation = token}));
        if (cancel) {
            // The cancel must wait until the service holds the request, so that it meets a call
            // already under way.
            QTRY_COMPARE(auth().heldCount(), 1);
            token->cancel();
        }
        QTRY_VERIFY_WITH_TIMEOUT(pending->done, 10000);
        QCOMPARE(pending->outcome.message, message);
        QCOMPARE(pending->outcome.status, 0);
        // A failed call must be taken off the list just like one that succeeded.
        QCOMPARE(client->liveCallCount(), 0);
    }

    // Each watchdog ends its own phase: the other limits are far away, so only the one under test
    // can end the call before the wait below gives up.
    void watchdogs_data() {
        QTest::addColumn<QString>("phase");
        QTest::newRow("connect") << "connect";
        QTest::newRow("send") << "send";
        QTest::newRow("send, streamed body") << "stream";
    }

    void watchdogs() {
        QFETCH(QString, phase);
        // The far limit is ten minutes and the wait below is 15 seconds, so a watchdog that does
        // not fire at 300 ms makes the test fail and cannot be covered by another.
        const std::chrono::milliseconds shortLimit(300), farAway(600000);
        // The limits are connect, receive and send in that order. The connect row shortens the
        // first, and both send rows shorten the last.
        makeClient(phase == QLatin1String("connect") ? ApiTimeouts{shortLimit, farAway, farAway}
                                                     : ApiTimeouts{farAway, farAway, shortLimit});
        // A peer whose accept queue is full, or that never reads what it accepted.
        QTcpServer peer;
        peer.setListenBacklogSize(0);
        QVERIFY(peer.listen(QHostAddress::LocalHost));
        // The sockets are kept until the test ends, because closing them would free their places
        // in the queue.
        std::vector<std::unique_ptr<QTcpSocket>> fillers;
        RequestOptions options{.authenticated = false};
        peer.pauseAccepting(); // what the kernel accepts stays unread
        if (phase == QLatin1String("connect")) {
            // These connections fill the peer's small queue, so the client's own attempt gets no
            // answer and stays in the connect phase.
            for (int i = 0; i < 4; ++i) {
                fillers.push_back(std::make_unique<QTcpSocket>());
                fillers.back()->connectToHost(QHostAddress::LocalHost, peer.serverPort());
            }
            // Gives the kernel time to queue the fillers before the client tries to connect.
            QTest::qWait(100);
        } else if (phase == QLatin1String("send")) {
            // 64 MiB is far more than the socket buffers on both sides hold. With a peer that
            // reads nothing, sending stalls part of the way.
            options.body = QByteArray(64 * 1024 * 1024, 'x');
        } else {
            auto buffer = std::make_shared<QBuffer>();
            // The same amount as a stream takes the client's other way of sending, which needs the
            // send limit just as much.
            buffer->setData(QByteArray(64 * 1024 * 1024, 's'));
            buffer->open(QIODevice::ReadOnly);
            options.body = ByteStreamBody{buffer, nullptr};
        }
        // The port is known once the peer listens, so the client is pointed at it here and no
        // longer at the service.
        client->configure(QStringLiteral("http://127.0.0.1:%1").arg(peer.serverPort()));
        auto pending = apitest::start(
            client->request(QStringLiteral("POST"), QStringLiteral("/upload"), std::move(options)));
        QTRY_VERIFY_WITH_TIMEOUT(pending->done, 15000);
        QCOMPARE(pending->outcome.message,
                 QStringLiteral("Unable to reach Corvane Ridira. Check your connection and try again."));
        QCOMPARE(pending->outcome.status, 0);
    }

    // A slow reply within the limits is not cut short by the connect watchdog.
    void slowHeadersWithinLimit() {
        makeClient(ApiTimeouts{std::chrono::milliseconds(100), std::chrono::milliseconds(5000),
                               std::chrono::milliseconds(5000)});
        auto pending = apitest::start(client->request(
            QStringLiteral("GET"), QStringLiteral("/api/v1/native/test/hold"), {.authenticated = false}));
        QTRY_COMPARE(auth().heldCount(), 1);
        // Waiting 300 ms passes the connect limit of 100 ms threefold but stays well below the
        // receive limit of 5 s. A connect watchdog left running after the connection was made
        // would end the call here.
        QTest::qWait(300);
        auth().releaseHeld(200);
        QTRY_VERIFY(pending->done);
        QVERIFY(pending->outcome.ok);
    }

    void closeCancelsEverything() {
        signIn();
        auto pending = apitest::start(
            client->request(QStringLiteral("GET"), QStringLiteral("/api/v1/native/test/hold")));
        QTRY_COMPARE(auth().heldCount(), 1);
        // close() is final: it ends the open call, and the call made afterwards fails although the
        // service is still there.
        client->close();
        QTRY_VERIFY(pending->done);
        QCOMPARE(pending->outcome.message, QStringLiteral("Request cancelled."));
        const Outcome later =
            call(QStringLiteral("GET"), QStringLiteral("/api/v1/native/ping"), {.authenticated = false});
        QVERIFY(!later.ok);
    }

    void destroyedDuringCall() {
        signIn();
        auto pending = apitest::start(
            client->request(QStringLiteral("GET"), QStringLiteral("/api/v1/native/test/hold")));
        auto download = apitest::start(client->download(QStringLiteral("/api/v1/native/test/hold-body")));
        QTRY_COMPARE(auth().heldCount(), 2);
        // The client is destroyed with two calls open. Their outcomes live in shared objects
        // outside it, so they can still be filled in and read.
        client.reset();
        QTRY_VERIFY(pending->done && download->done);
        QCOMPARE(pending->outcome.message, QStringLiteral("Request cancelled."));
        QVERIFY(download->outcome.apiFailure); // cancelled before or interrupted after its headers
    }

    void restore_data() {
        QTest::addColumn<QString>("entry"); // %1: the service origin
        QTest::addColumn<bool>("restored");
        QTest::addColumn<bool>("kept");
        // A null text stands for "store nothing", which is different from storing an entry that
        // cannot be read.
        QTest::newRow("nothing stored") << QString() << false << false;
        QTest::newRow("session of this origin")
            << R"({"server":"%1","access":"a","refresh":"r","userId":"u","sessionId":"s"})" << true << true;
        // An entry for another origin is deleted, not just skipped. Its tokens must not be sent to
        // this server, and the rows with a damaged entry are treated in the same way.
        QTest::newRow("another origin")
            << R"({"server":"https://other.example","access":"a","refresh":"r","userId":"u","sessionId":"s"})"
            << false << false;
        QTest::newRow("no session id")
            << R"({"server":"%1","access":"a","refresh":"r","userId":"u"})" << false << false;
        // A number is not converted to text here, so the entry counts as damaged.
        QTest::newRow("number where text belongs")
            << R"({"server":"%1","access":"a","refresh":"r","userId":7,"sessionId":"s"})" << false << false;
        QTest::newRow("not JSON") << "not json" << false << false;
    }

    void restore() {
        QFETCH(QString, entry);
        QFETCH(bool, restored);
        QFETCH(bool, kept);
        if (!entry.isNull())
            store->entries.insert(SecureCredentialVault::key,
                                  QString(entry).replace(QStringLiteral("%1"), service->origin()));
        // A second client on the same store behaves like the program after a restart: it knows
        // nothing but what was stored.
        ApiClient fresh(store.get());
        const bool result = crtest::wait(fresh.restore(service->origin()));
        QCOMPARE(result, restored);
        QCOMPARE(bool(fresh.credentials()), restored);
        // The origin is taken over together with the session. After a failed restore the client
        // has no server and must be configured first.
        QCOMPARE(fresh.server(), restored ? service->origin() : QString());
        QCOMPARE(store->entries.contains(SecureCredentialVault::key), kept);
        // Restoring goes on with an existing session, so the generation stays 0. A new sign-in
        // would raise it.
        QCOMPARE(fresh.generation(), qint64(0));
    }

    void acceptStoresTheSessionEntry() {
        signIn(QStringLiteral("user-9"));
        // The entry is compared as exact text, including the order of its fields. An entry written
        // before a program update must still be readable after it, so a change here would sign
        // users out.
        const QString expected =
            QStringLiteral(
                R"({"server":"%1","access":"%2","refresh":"%3","userId":"user-9","sessionId":"%4"})")
                .arg(service->origin(), seed.accessToken, seed.refreshToken, seed.sessionId);
        // The key is written out here, where the other tests use the constant, so changing the
        // constant fails this test.
        QCOMPARE(store->entries.value(QStringLiteral("corvanedeploy.session.v1")), expected);
        QCOMPARE(client->generation(), qint64(1));
    }

    // Each row breaks one thing in an otherwise complete reply: the user, the type of its id, the
    // session id, or the form of the data itself.
    void acceptRefusesIncompleteReply_data() {
        QTest::addColumn<QString>("data");
        QTest::addColumn<QString>("misc");
        QTest::newRow("no user") << R"({})"
                                 << R"({"accessToken":"a","refreshToken":"r","sessionId":"s"})";
        QTest::newRow("user id not text") << R"({"user":{"id":5}})"
                                          << R"({"accessToken":"a","refreshToken":"r","sessionId":"s"})";
        QTest::newRow("no session id") << R"({"user":{"id":"u"}})"
                                       << R"({"accessToken":"a","refreshToken":"r"})";
        QTest::newRow("data not an object") << R"([])"
                                            << R"({"accessToken":"a","refreshToken":"r","sessionId":"s"})";
    }

    void acceptRefusesIncompleteReply() {
        QFETCH(QString, data);
        QFETCH(QString, misc);
        const Outcome o = apitest::outcomeOf(
            client->accept(ApiReply{Json::parse(data.toStdString()), Json::parse(misc.toStdString())}));
        QVERIFY(!o.ok);
        // An incomplete reply raises an ordinary error, not an ApiFailure, so the user sees the
        // general text.
        QVERIFY(!o.apiFailure);
        QVERIFY(!client->credentials());
        // With the store empty and the generation at 0, the reply must have been checked before
        // anything was stored or changed.
        QVERIFY(store->entries.isEmpty());
        QCOMPARE(client->generation(), qint64(0));
    }

    void lastSessionCallWins() {
        const auto a = auth().seedSession(QStringLiteral("user-a"));
        const auto b = auth().seedSession(QStringLiteral("user-b"));
        auto first = apitest::start(client->accept(ApiReply{auth().signInData(a), auth().signInMisc(a)}));
        // The second accept() starts while the first may still be storing. Memory and store must
        // both end with user-b; if the slower write won, the next start would bring back user-a.
        auto second = apitest::start(client->accept(ApiReply{auth().signInData(b), auth().signInMisc(b)}));
        QTRY_VERIFY(first->done && second->done);
        QCOMPARE(client->credentials()->userId, QStringLiteral("user-b"));
        QCOMPARE(storedSession()->userId, QStringLiteral("user-b"));

        auto third = apitest::start(client->accept(ApiReply{auth().signInData(a), auth().signInMisc(a)}));
        // The same rule holds for a sign-out that follows a sign-in at once: the earlier accept()
        // must not write its session after the entry was cleared.
        auto signOut = apitest::start(client->clear());
        QTRY_VERIFY(third->done && signOut->done);
        QVERIFY(!client->credentials());
        QVERIFY(!storedSession());
    }

    void failedStoreLeavesSignedOut() {
        store->failWrites = true;
        const auto a = auth().seedSession(QStringLiteral("user-a"));
        const Outcome o =
            apitest::outcomeOf(client->accept(ApiReply{auth().signInData(a), auth().signInMisc(a)}));
        QVERIFY(!o.ok);
        // A session that could not be stored is not kept in memory either. It would otherwise work
        // until the program ends and then be gone without a word.
        QVERIFY(!client->credentials());
        // The failed write does not block the next one.
        store->failWrites = false;
        crtest::wait(client->accept(ApiReply{auth().signInData(a), auth().signInMisc(a)}));
        QVERIFY(client->credentials());
    }

    void providerClosesTheClient() {
        // Declared before the scope and so destroyed after it, because the client inside the scope
        // holds a plain pointer to this store.
        auto memory = std::make_unique<MemorySecureStorage>();
        auto scope = std::make_unique<ProviderScope>(std::vector<ProviderOverride>{
            liveModeProvider.overrideWithValue(true),
            secureStorageProvider.overrideWithValue(SecureStorageHandle{memory.get()})});
        ApiClient& shared = scope->read(apiClientProvider);
        // Each read gives the same client, so the whole program shares one session and one
        // rotation.
        QCOMPARE(&scope->read(apiClientProvider), &shared);
        QCOMPARE(shared.vault().storage(), memory.get());
        shared.configure(service->origin());
        auto pending = apitest::start(shared.request(
            QStringLiteral("GET"), QStringLiteral("/api/v1/native/test/hold"), {.authenticated = false}));
        QTRY_COMPARE(auth().heldCount(), 1);
        // Ending the scope closes the client, which ends the open call. The reference to it is
        // invalid from here on, so just the shared outcome is read below.
        scope.reset();
        QTRY_VERIFY(pending->done);
        QCOMPARE(pending->outcome.message, QStringLiteral("Request cancelled."));
    }

    // No token or code appears in a message, a failure text or the text of any other error.
    void noSecretsInOutput() {
        // The capture starts before the sign-in, so messages logged while the tokens are stored
        // are searched too.
        apitest::MessageCapture capture;
        QStringList texts;
        signIn();
        const QString firstAccess = seed.accessToken;
        const QString firstRefresh = seed.refreshToken;
        // The first expiry leads to a successful rotation and so to a second pair of tokens. The
        // second expiry meets a refused refresh, so both ways through the rotation are searched.
        auth().expireAccess(seed.sessionId);
        crtest::wait(client->request(QStringLiteral("GET"), QStringLiteral("/api/v1/native/test/whoami")));
        auth().expireAccess(seed.sessionId);
        service->failNext(QStringLiteral("/api/v1/native/auth/refresh"), 401);
        texts << call(QStringLiteral("GET"), QStringLiteral("/api/v1/native/test/whoami")).message;
        // The entry is valid JSON with real tokens but lacks the user and the session id. Parsing
        // fails on it while the tokens are at hand, which is when an error text might quote them.
        store->entries.insert(
            SecureCredentialVault::key,
            QStringLiteral(R"({"server":"x","access":"%1","refresh":"%2"})").arg(firstAccess, firstRefresh));
        ApiClient fresh(store.get());
        try {
            SessionCredentials::fromJson(store->entries.value(SecureCredentialVault::key));
        } catch (const std::exception& e) {
            texts << QString::fromUtf8(e.what());
        }
        texts << apitest::outcomeOf(fresh.restore(service->origin())).message;
        // The messages are collected last, so those of the failed restore are among them.
        texts << capture.messages();
        // These are four secrets: the pair from the sign-in and the pair the service holds after
        // the rotation.
        const QStringList secrets{firstAccess, firstRefresh, auth().session(seed.sessionId)->accessToken,
                                  auth().session(seed.sessionId)->refreshToken};
        for (const QString& text : std::as_const(texts))
            for (const QString& secret : secrets)
                QVERIFY2(!text.contains(secret), "a token leaked into a message or failure text");
    }
};

CR_TEST_MAIN(ApiClientTest)
#include "tst_api_client.moc"
