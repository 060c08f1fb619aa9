// The live sign-in page's state against the local service: each flow ends signed in, stored, and on
// "next"; the checks of the inputs; the browser receiver played by real HTTP requests.

#include "navigation/router.h"
#include "area_signin.h"
#include "core/api/api_client.h"
#include "core/session/secure_storage_factory.h"
#include "core/session/session_controller.h"
#include "features/auth/browser_sign_in_io.h"
#include "features/auth/live_auth_page_state.h"
#include "features/auth/sign_in_tokens.h"
#include "features/auth/sms_proof.h"
#include "support/test_support.h"

#include <QAbstractItemModelTester>

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpSocket>
#include <QUrlQuery>
#include <QtTest>

using namespace cr;

namespace {
// Entry name the tests look up in the memory storage: present after a sign-in, absent after a
// refused proof. Changing the stored name in the client without changing it here would make the
// sign-in checks fail.
const QString vaultKey = QStringLiteral("corvanedeploy.session.v1");
// Compared byte for byte with what the receiver answers, so any change to that page's wording or
// markup has to be repeated here.
const QByteArray answerPage =
    "<!doctype html><title>Corvane Ridira</title><p>You can return to Corvane Ridira.</p>";

// Plays the system browser: follows the service's redirect to the loopback callback, or, with
// dropCode, calls the callback itself without the code.
class PlayingBrowser : public UrlLauncher {
public:
    // When false, launch still records the address but sends no request and reports that the
    // browser did not open.
    bool open = true;
    bool dropCode = false;
    QList<QUrl> launched;
    // Filled when a reply finishes, which may be after the sign-in itself has ended; tests wait
    // for an entry in bodies before reading either list.
    QList<int> statuses;
    QList<QByteArray> bodies;
    // Declared last, so it is destroyed first and takes its unfinished replies with it while the
    // lists their handlers write to still exist.
    QNetworkAccessManager nam;

    // Returns before the request is answered, as a real launcher would; the answer arrives through
    // the event loop while the sign-in is waiting.
    bool launch(const QUrl& url) override {
        launched << url;
        if (!open)
            return false;
        QUrl target = url;
        if (dropCode) {
            const QUrlQuery q(url);
            target = QUrl(q.queryItemValue(QStringLiteral("callback"), QUrl::FullyDecoded));
            target.setQuery(QStringLiteral("state=") + QUrl::toPercentEncoding(q.queryItemValue(
                                                           QStringLiteral("challenge"), QUrl::FullyDecoded)));
        }
        QNetworkRequest request(target);
        // Follows the service's redirect to the loopback receiver, but would refuse a step from
        // https to http. The recorded status and body are therefore those of the last hop, not of
        // the redirect.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             QNetworkRequest::NoLessSafeRedirectPolicy);
        QNetworkReply* reply = nam.get(request);
        // The reply is also the context object, so the connection ends with it and the handler
        // cannot run on a deleted reply.
        QObject::connect(reply, &QNetworkReply::finished, reply, [this, reply] {
            statuses << reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            bodies << reply->readAll();
            reply->deleteLater();
        });
        return true;
    }
};

// Status stays 0 when no HTTP answer came, which no test here takes for an answer from the
// receiver.
struct HttpResult {
    int status = 0;
    QByteArray body;
};

// Sends one request with any method and waits for the answer, so a test can call the receiver step
// by step. A POST carries a one-byte body; other methods go with an empty one.
HttpResult http(const QByteArray& method, const QUrl& url) {
    QNetworkAccessManager nam;
    QNetworkRequest request(url);
    QNetworkReply* reply =
        nam.sendCustomRequest(request, method, method == "POST" ? QByteArray("x") : QByteArray());
    // The event loop has to run during the wait for the reply to make progress. Qt's plain QTRY
    // macros leave the function with a bare return, which does not compile in a function that
    // returns a value.
    QTRY_VERIFY_WITH_TIMEOUT_HELPER(reply->isFinished(), 10000);
    // The body is read before the reply is deleted; readAll gives a copy of the data that outlives
    // it.
    HttpResult r{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll()};
    delete reply;
    return r;
}

// True when something is listening on the loopback port. The system completes the connection for a
// listening socket by itself, so this blocking check finds a port left open even though the event
// loop does not run meanwhile.
bool portOpen(quint16 port) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(2000);
}
} // namespace

// Drives the page state as the sign-in page would and then looks at both ends: the page, client,
// storage and router on one side, the requests recorded by the service on the other. Qt Test calls
// init and cleanup around each test row, so no session, request count or route carries over. SMS
// proof and browser launch are replaced by played versions; the HTTP traffic is real.
class TestLiveAuth : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void nextTarget_data();
    void nextTarget();
    void phoneChecks_data();
    void phoneChecks();
    void codeAndRegistrationChecks();
    void whatsAppFlowEndsOnNext();
    void tokensAreKeptWhenThePageIsGone();
    void requestWithTokenSignsInAtOnce_data();
    void requestWithTokenSignsInAtOnce();
    void registrationFlowSendsAcceptancesInOrder();
    void failingTermsOfferContinueRegistration();
    void smsFlowVerifiesTheProofToken();
    void smsProofAfterGenerationChangeIsRefused();
    void browserFlowExchangesCodeAndVerifier();
    void browserCallbackChecks_data();
    void browserCallbackChecks();
    void browserReceiverAnswersOnlyTheCallback();
    void browserReceiverFailuresClosePort_data();
    void browserReceiverFailuresClosePort();
    void pkceAndTokensAreFresh();
    void termsParagraphs();
    void trustedProofAddress_data();
    void trustedProofAddress();
    void proofTokenShapeAndNames();

private:
    void expectSignedIn(const QString& path);
    // Refers into the running service, so a change the service makes during a test is seen at the
    // next call.
    devservice::SignInState& signIn() { return devservice::signInState(*service); }
    Router& router() { return scope->read(routerProvider); }

    std::unique_ptr<devservice::DevService> service;
    // Not owned here: init makes the client its parent, so it must not be used after the client is
    // gone. The same holds for browser below.
    MemorySecureStorage* storage = nullptr;
    std::shared_ptr<ApiClient> client;
    std::unique_ptr<ProviderScope> scope;
    std::unique_ptr<LiveAuthPageState> page;
    PlayingBrowser* browser = nullptr;
    // Counts calls of the played proof, which lets a test show that no proof was asked for.
    int proofCalls = 0;
    // Optional hook that runs after the proof's answer has arrived and before its token is handed
    // to the page: the moment at which a test can change the session under a running flow.
    std::function<void()> duringProof;
};

// Builds the parts in the order they depend on each other: the service gives the origin, the
// client is pointed at it, the scope carries the client, and the page reads its providers from the
// scope.
void TestLiveAuth::init() {
    service = crtest::startService();
    storage = new MemorySecureStorage();
    // Shared, because the provider override below holds the client as well as this fixture.
    client = makeShared<ApiClient>(storage);
    // Ties the storage's life to the client that reads and writes it, while the raw pointer stays
    // usable for checks.
    storage->setParent(client.get());
    client->configure(service->origin());
    browser = new PlayingBrowser;
    browser->setParent(client.get());
    proofCalls = 0;
    duringProof = nullptr;
    PlayingBrowser* playing = browser;
    devservice::DevService* svc = service.get();
    // The proof page's part, played over HTTP: prove the phone with the development code.
    SmsProofFn proof = [this, svc](QObject*, QString origin, Json challenge) -> QCoro::Task<QString> {
        // The parameters are taken by value, so they live in the coroutine's frame across the
        // co_await; references to the caller's strings could be gone when it resumes.
        ++proofCalls;
        // Makes a flow fail if the page hands the proof any origin but that of the configured
        // service.
        if (origin != svc->origin())
            throw std::runtime_error("proof for another server");
        QNetworkAccessManager nam;
        QNetworkRequest request(QUrl(origin + QStringLiteral("/api/v1/native/phone/proof")));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        Json body{{"challengeId", challenge["challengeId"]},
                  {"code", devservice::signInState(*svc).developmentCode.toStdString()}};
        QNetworkReply* reply = nam.post(request, QByteArray::fromStdString(body.dump()));
        // Suspends until the reply is finished; the test's event loop goes on running in between.
        co_await reply;
        const Json answer = Json::parse(reply->readAll().toStdString());
        delete reply;
        if (duringProof)
            duringProof();
        co_return QString::fromStdString(answer["data"]["idToken"].get<std::string>());
    };
    // Not a coroutine itself: it reads its capture at once and returns the task, so the captured
    // pointer is not needed later through this closure. Ownership of the launcher stays with the
    // fixture.
    BrowserSignInFn signInFn = [playing](QString origin, QString challenge) {
        BrowserSignInOptions options;
        options.launcher = playing;
        return browserSignIn(std::move(origin), std::move(challenge), std::move(options));
    };
    // The real client in live mode, with just the two steps that would need a person replaced:
    // proving the phone and opening a browser.
    scope = std::make_unique<ProviderScope>(std::vector<ProviderOverride>{
        apiClientProvider.overrideWith(client), liveModeProvider.overrideWithValue(true),
        smsProofProvider.overrideWithValue(proof), browserSignInProvider.overrideWithValue(signInFn)});
    page = std::make_unique<LiveAuthPageState>();
    page->setScope(scope.get());
    // The encoded next decodes to /ridira/apps, which is why the complete flows below expect to
    // end on that path.
    router().go(QStringLiteral("/login?next=%2Fridira%2Fapps"));
    // The login route must be in place before a flow starts, as the flow's end is judged by the
    // path moving away from it.
    QTRY_COMPARE(router().path(), QStringLiteral("/login"));
}

// Takes things down in reverse of init: the page before the scope it points to, the scope before
// the client, and the client, with its storage and browser, before the service.
void TestLiveAuth::cleanup() {
    page.reset();
    scope.reset();
    client.reset();
    // Lets queued events run, such as deferred deletions, while the service still exists to see
    // connections close.
    QTest::qWait(20);
    service.reset();
}

// Shared end check of the flows. A failing check returns from this function alone, so the calling
// test still runs its next lines with the failure already recorded.
void TestLiveAuth::expectSignedIn(const QString& path) {
    QVERIFY2(page->error().isEmpty(), qPrintable(page->error()));
    QVERIFY(!page->busy());
    QVERIFY(client->credentials());
    QVERIFY(storage->entries.contains(vaultKey));
    // Storage and memory must hold the same session: an entry left from another token would pass
    // the check above but not this one.
    QVERIFY(storage->entries.value(vaultKey).contains(client->credentials()->accessToken));
    // The route may change a little after the task has finished, hence the waiting form of the
    // comparison.
    QTRY_COMPARE(router().path(), path);
    QVERIFY(scope->read(sessionProvider).state().ready);
}

// Targets under the app's known areas come back unchanged, query included; the others fall back to
// /emails.
void TestLiveAuth::nextTarget_data() {
    QTest::addColumn<QString>("next");
    QTest::addColumn<QString>("target");
    QTest::newRow("absent") << ""
                            << "/emails";
    // The encoded slash must stay encoded: decoding a%2Fb and writing it back as a/b would change
    // the query.
    QTest::newRow("files with query") << "/files?space=s1&path=a%2Fb"
                                      << "/files?space=s1&path=a%2Fb";
    QTest::newRow("ridira deep link") << "/ridira/apps"
                                      << "/ridira/apps";
    QTest::newRow("backups") << "/backups"
                             << "/backups";
    QTest::newRow("account page") << "/account/profile?x=1"
                                  << "/account/profile?x=1";
    QTest::newRow("emails") << "/emails?workspace=w"
                            << "/emails?workspace=w";
    QTest::newRow("deploy is no route") << "/deploy/apps"
                                        << "/emails";
    QTest::newRow("settings") << "/settings"
                              << "/emails";
    // Begins with the letters of a known area but is another path, so a bare prefix comparison
    // would wrongly let it pass.
    QTest::newRow("emailsx") << "/emailsx"
                             << "/emails";
    QTest::newRow("absolute") << "https://evil.example/emails"
                              << "/emails";
    // Two leading slashes name a host, not a path, so a check for one leading slash is not enough.
    QTest::newRow("protocol relative") << "//evil.example/emails"
                                       << "/emails";
    // Going back to the sign-in page after signing in would leave the user where they started.
    QTest::newRow("login") << "/login"
                           << "/emails";
    QTest::newRow("relative") << "emails"
                              << "/emails";
}

void TestLiveAuth::nextTarget() {
    QFETCH(QString, next);
    QTEST(LiveAuthPageState::nextTarget(next), "target");
}

// Country codes of a plus with one and with four digits pass, with none or five they do not. The
// number itself is refused at five digits.
void TestLiveAuth::phoneChecks_data() {
    QTest::addColumn<QString>("countryCode");
    QTest::addColumn<QString>("phone");
    QTest::addColumn<bool>("passes");
    QTest::newRow("plus alone") << "+"
                                << "9876543210" << false;
    QTest::newRow("digits without plus") << "91"
                                         << "9876543210" << false;
    QTest::newRow("plus five digits") << "+12345"
                                      << "9876543210" << false;
    QTest::newRow("plus one digit") << "+1"
                                    << "5550100000" << true;
    QTest::newRow("plus four digits") << "+1234"
                                      << "5550100000" << true;
    QTest::newRow("five digit phone") << "+91"
                                      << "98765" << false;
    // In a regular expression, $ also matches before a final line feed, so a pattern ending in it
    // would let this row pass.
    QTest::newRow("country code with a line feed") << "+91\n"
                                                   << "9876543210" << false;
    // Blanks around the number are removed, not refused; the request must carry 9876543210.
    QTest::newRow("blanks around phone") << "+91"
                                         << "  9876543210 " << true;
}

// Runs requestCode for each pair and reads the outcome from the service's record, so a refused
// input is shown to have been stopped before the network.
void TestLiveAuth::phoneChecks() {
    QFETCH(QString, countryCode);
    QFETCH(QString, phone);
    QFETCH(bool, passes);
    page->setCountryCode(countryCode);
    page->setPhone(phone);
    crtest::wait(page->requestCode(QStringLiteral("WhatsApp")));
    const auto sent = service->requestsTo(QStringLiteral("/api/v1/native/auth/request"));
    if (!passes) {
        QCOMPARE(page->error(), LiveAuthPageState::invalidPhoneText);
        QCOMPARE(sent.size(), 0);
        return;
    }
    QCOMPARE(sent.size(), 1);
    const Json body = Json::parse(sent.first().body.toStdString());
    // Json keeps the order in which keys were added, so comparing the dumps checks the order of
    // the two fields as well, and that no third field is sent.
    QCOMPARE(
        body.dump(),
        Json({{"mobile", phone.trimmed().toStdString()}, {"countryCode", countryCode.toStdString()}}).dump());
    QCOMPARE(sent.first().headers.value("x-cv-otp-channel"), QByteArray("whatsapp"));
    // Nobody is signed in yet, so the request must go out without a token.
    QVERIFY(!sent.first().headers.contains("authorization"));
    QCOMPARE(page->step(), QStringLiteral("code"));
}

void TestLiveAuth::codeAndRegistrationChecks() {
    page->setPhone(QStringLiteral("9876543210"));
    crtest::wait(page->requestCode(QStringLiteral("WhatsApp")));
    QCOMPARE(page->title(), QStringLiteral("Check WhatsApp"));
    // Too short, too long, a blank in front, a letter, a line feed at the end. Unlike the phone
    // number, the code is not trimmed: six digits and nothing else.
    for (const char* bad : {"12345", "1234567", " 246810", "24681a", "246810\n"}) {
        page->setCode(QString::fromLatin1(bad));
        crtest::wait(page->verifyCode());
        QCOMPARE(page->error(), LiveAuthPageState::invalidCodeText);
    }
    QCOMPARE(service->requestsTo(QStringLiteral("/api/v1/native/auth/verify")).size(), 0);
    // A wrong code is the service's refusal, shown with the client's own text.
    page->setCode(QStringLiteral("111111"));
    // 111111 has the right shape, so this time the request does reach the service.
    crtest::wait(page->verifyCode());
    QCOMPARE(page->error(), QStringLiteral("Check the entered details and try again."));

    // Resend is a short notice, not an error.
    QSignalSpy notices(page.get(), &LiveAuthPageState::notice);
    crtest::wait(page->resendCode());
    QCOMPARE(notices.size(), 1);
    QCOMPARE(notices.first().first().toString(), LiveAuthPageState::resentText);
    // Counted by the service, so the notice stands for a resend that really took place.
    QCOMPARE(signIn().resendCount, 1);
    // The refusal of 111111 was still showing before the resend, which has to clear it.
    QVERIFY(page->error().isEmpty());

    // Change number keeps what was typed.
    page->changeNumber();
    QCOMPARE(page->step(), QStringLiteral("phone"));
    QCOMPARE(page->title(), QStringLiteral("Welcome back"));
    QCOMPARE(page->phone(), QStringLiteral("9876543210"));
    // This test sets no country code, so +91 is the page's own starting value.
    QCOMPARE(page->countryCode(), QStringLiteral("+91"));
}

// The whole path with a code typed in: request, challenge, verify, stored session, and the route
// taken from next.
void TestLiveAuth::whatsAppFlowEndsOnNext() {
    page->setPhone(QStringLiteral("9876543210"));
    crtest::wait(page->requestCode(QStringLiteral("WhatsApp")));
    QVERIFY(page->challengeId());
    page->setCode(signIn().developmentCode);
    crtest::wait(page->verifyCode());
    expectSignedIn(QStringLiteral("/ridira/apps"));
    QCOMPARE(client->credentials()->userId, QStringLiteral("u-1001"));
    // The next target named no workspace, yet the final location carries one. An absent parameter
    // becomes an empty string and fails the comparison, instead of an empty optional being read.
    QCOMPARE(
        urlform::queryValue(router().parsedLocation().query, QStringLiteral("workspace")).value_or(QString()),
        QStringLiteral("1002"));
}

// The task is held apart from the page, so it can outlive it. Whatever runs after the reply must
// store the tokens and move the route without touching the page object.
void TestLiveAuth::tokensAreKeptWhenThePageIsGone() {
    page->setPhone(QStringLiteral("9876543210"));
    crtest::wait(page->requestCode(QStringLiteral("WhatsApp")));
    page->setCode(signIn().developmentCode);
    // The page goes while the reply with the tokens is on its way: the server's session is kept.
    auto verifying = page->verifyCode();
    page.reset();
    crtest::wait(std::move(verifying));
    // The page can no longer be asked about the outcome, so client, storage and router are checked
    // directly.
    QTRY_VERIFY(client->credentials());
    QVERIFY(storage->entries.value(vaultKey).contains(client->credentials()->accessToken));
    QTRY_COMPARE(router().path(), QStringLiteral("/ridira/apps"));
}

void TestLiveAuth::requestWithTokenSignsInAtOnce_data() {
    QTest::addColumn<QString>("channel");
    QTest::newRow("WhatsApp") << "WhatsApp";
    QTest::newRow("SMS") << "SMS";
}

// For this number the service answers the first request with tokens, so the flow ends without a
// code being typed on either channel.
void TestLiveAuth::requestWithTokenSignsInAtOnce() {
    QFETCH(QString, channel);
    page->setPhone(QStringLiteral("9000000001"));
    crtest::wait(page->requestCode(channel));
    expectSignedIn(QStringLiteral("/ridira/apps"));
    // On the SMS row this shows that the page looks for tokens in the answer before it starts a
    // proof.
    QCOMPARE(proofCalls, 0);
    QCOMPARE(service->requestsTo(QStringLiteral("/api/v1/native/auth/request"))
                 .first()
                 .headers.value("x-cv-otp-channel"),
             channel == QLatin1String("SMS") ? QByteArray("firebase") : QByteArray("whatsapp"));
}

// A number without an account: verifying the code leads to the registration step with its
// documents, and a session exists only after createAccount.
void TestLiveAuth::registrationFlowSendsAcceptancesInOrder() {
    page->setPhone(QStringLiteral("5550101234"));
    crtest::wait(page->requestCode(QStringLiteral("WhatsApp")));
    page->setCode(signIn().developmentCode);
    crtest::wait(page->verifyCode());
    QVERIFY2(page->error().isEmpty(), qPrintable(page->error()));
    QCOMPARE(page->step(), QStringLiteral("registration"));
    QCOMPARE(page->title(), QStringLiteral("Complete your account"));
    QCOMPARE(page->documents().size(), 2);
    // What the page shows of them: the titles and, once opened, one document's paragraphs, as models.
    QAbstractItemModelTester titles(page->documentTitles(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    // Both testers keep watching their models until the test ends, so the change made by
    // showDocument below is checked for correct model signals too.
    QAbstractItemModelTester shown(page->shownDocument(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(page->documentTitles()->count(), 2);
    QCOMPARE(page->documentTitles()->texts().at(0), page->documentTitle(0));
    // Counts from 0, so this opens the second of the two documents.
    page->showDocument(1);
    QCOMPARE(page->shownDocument()->texts(), page->documentText(1));
    QVERIFY(!page->shownDocument()->texts().isEmpty());
    const QModelIndex first = page->shownDocument()->index(0);
    QCOMPARE(page->shownDocument()->data(first, TextListModel::TextRole).toString(), page->documentText(1).first());

    // Unticked, or an e-mail with a blank around it, is refused before anything is sent.
    page->setEmail(QStringLiteral("new.user@example.com"));
    // The e-mail is good here but the box is unticked; the next attempt has it the other way
    // round, so each condition is seen to refuse by itself.
    crtest::wait(page->createAccount());
    QCOMPARE(page->error(), LiveAuthPageState::registrationInputText);
    page->setAccepted(true);
    page->setEmail(QStringLiteral(" new.user@example.com"));
    crtest::wait(page->createAccount());
    QCOMPARE(page->error(), LiveAuthPageState::registrationInputText);
    // The one request is the one that loaded the documents after verification; the two refused
    // attempts added none.
    QCOMPARE(service->requestsTo(QStringLiteral("/api/v1/native/auth/registration")).size(), 1);

    page->setEmail(QStringLiteral("new.user@example.com"));
    crtest::wait(page->createAccount());
    expectSignedIn(QStringLiteral("/ridira/apps"));
    // The submission is the last request to this path, as the first one fetched the documents.
    const Json sent = Json::parse(
        service->requestsTo(QStringLiteral("/api/v1/native/auth/registration")).last().body.toStdString());
    QCOMPARE(sent["registration"]["email"], Json("new.user@example.com"));
    // The second document has a null id: its documentId is sent.
    QCOMPARE(sent["registration"]["acceptances"].dump(),
             std::string(R"([{"documentId":"terms","version":"2026-03","contentHash":"sha256:5f1c0a9e"},)"
                         R"({"documentId":"privacy","version":"7","contentHash":"sha256:88ab41d2"}])"));
    // Three calls of createAccount, of which one passed the checks, leave one account.
    QCOMPARE(signIn().accounts.size(), 1);
}

// The code is accepted but loading the documents fails, which must not cost the user the verified
// code: the page offers to go on from there.
void TestLiveAuth::failingTermsOfferContinueRegistration() {
    page->setPhone(QStringLiteral("5550101234"));
    crtest::wait(page->requestCode(QStringLiteral("WhatsApp")));
    page->setCode(signIn().developmentCode);
    // Set before verifyCode, because that call goes on to load the documents by itself. It affects
    // one request, so the later attempt succeeds.
    service->failNext(QStringLiteral("/api/v1/native/auth/registration"), 503);
    crtest::wait(page->verifyCode());
    QVERIFY(!page->error().isEmpty());
    QCOMPARE(page->step(), QStringLiteral("continue"));
    QCOMPARE(page->title(), QStringLiteral("Check WhatsApp"));
    // Repeats the loading without another code being asked for or sent.
    crtest::wait(page->continueRegistration());
    QVERIFY(page->error().isEmpty());
    QCOMPARE(page->step(), QStringLiteral("registration"));
}

// On this channel requestCode alone carries the flow to its end: request, proof, verification with
// the proof's token, session.
void TestLiveAuth::smsFlowVerifiesTheProofToken() {
    page->setPhone(QStringLiteral("9876543210"));
    crtest::wait(page->requestCode(QStringLiteral("SMS")));
    QCOMPARE(proofCalls, 1);
    expectSignedIn(QStringLiteral("/ridira/apps"));
    const auto sent = service->requestsTo(QStringLiteral("/api/v1/native/auth/request"));
    QCOMPARE(sent.first().headers.value("x-cv-otp-channel"), QByteArray("firebase"));
    const Json verify = Json::parse(
        service->requestsTo(QStringLiteral("/api/v1/native/auth/verify")).first().body.toStdString());
    // The verification carries either a proof token or a typed code; sending both would leave it
    // open which one counts.
    QVERIFY(verify.contains("firebaseIdToken"));
    QVERIFY(!verify.contains("otp"));
}

// The hook clears the client after the proof was answered. The page must notice that the session
// changed since it began, drop the token, send no verification and store nothing.
void TestLiveAuth::smsProofAfterGenerationChangeIsRefused() {
    // A sign-out elsewhere during the proof makes the proof worthless.
    duringProof = [this] { client->clear(); };
    page->setPhone(QStringLiteral("9876543210"));
    crtest::wait(page->requestCode(QStringLiteral("SMS")));
    QCOMPARE(page->error(), LiveAuthPageState::signInChangedText);
    QCOMPARE(service->requestsTo(QStringLiteral("/api/v1/native/auth/verify")).size(), 0);
    QVERIFY(!storage->entries.contains(vaultKey));
}

// The challenge goes through the browser's address, while the verifier stays in the app until the
// code is exchanged; the test takes both from the recorded traffic and checks that they belong
// together.
void TestLiveAuth::browserFlowExchangesCodeAndVerifier() {
    crtest::wait(page->signInWithBrowser());
    expectSignedIn(QStringLiteral("/ridira/apps"));
    QCOMPARE(browser->launched.size(), 1);
    const QUrl launched = browser->launched.first();
    QCOMPARE(launched.path(), QStringLiteral("/native/connect"));
    const QUrlQuery q(launched);
    const QString challenge = q.queryItemValue(QStringLiteral("challenge"), QUrl::FullyDecoded);
    // The callback must be the loopback address with an explicit port, and \z allows nothing after
    // the path, not even a line feed.
    QVERIFY(QRegularExpression(QStringLiteral("^http://127\\.0\\.0\\.1:\\d+/callback\\z"))
                .match(q.queryItemValue(QStringLiteral("callback"), QUrl::FullyDecoded))
                .hasMatch());
    const Json consume = Json::parse(
        service->requestsTo(QStringLiteral("/api/v1/native/browser/consume")).first().body.toStdString());
    const QString verifier = QString::fromStdString(consume["verifier"].get<std::string>());
    // 43 characters is the shortest verifier that PKCE permits.
    QCOMPARE(verifier.size(), 43);
    QCOMPARE(pkceChallengeOf(verifier), challenge);
    // The browser may get its page after the app has finished signing in.
    QTRY_COMPARE(browser->bodies.size(), 1);
    QCOMPARE(browser->statuses.first(), 200);
    QCOMPARE(browser->bodies.first(), answerPage);
}

// %1 stands for the real challenge. The first row has the right state without a code, the second a
// code under another state.
void TestLiveAuth::browserCallbackChecks_data() {
    QTest::addColumn<QString>("query");
    QTest::newRow("no code") << "state=%1";
    QTest::newRow("other state with code") << "state=other&code=c1";
}

// The fake receiver hands back an address without checking it, so the page's own check is what
// refuses it.
void TestLiveAuth::browserCallbackChecks() {
    QFETCH(QString, query);
    BrowserSignInFn fake = [query](QString, QString challenge) -> QCoro::Task<QString> {
        // The placeholder is filled in only where there is one, since QString::arg warns about a
        // string without it.
        co_return QStringLiteral("http://127.0.0.1:1/callback?") +
            (query.contains(QStringLiteral("%1")) ? query.arg(challenge) : query);
    };
    // The assignment destroys the scope the page was using, so the page must get the new one
    // before its next call.
    scope = std::make_unique<ProviderScope>(std::vector<ProviderOverride>{
        apiClientProvider.overrideWith(client), liveModeProvider.overrideWithValue(true),
        browserSignInProvider.overrideWithValue(fake)});
    page->setScope(scope.get());
    crtest::wait(page->signInWithBrowser());
    QCOMPARE(page->error(), LiveAuthPageState::invalidCallbackText);
    // A refused callback must end the flow before the code is exchanged.
    QCOMPARE(service->requestsTo(QStringLiteral("/api/v1/native/browser/consume")).size(), 0);
    QVERIFY(!client->credentials());
}

// Talks to the receiver directly, without the page: wrong calls are answered but do not end the
// wait, and the first right one does.
void TestLiveAuth::browserReceiverAnswersOnlyTheCallback() {
    const PkcePair pkce = makePkcePair();
    quint16 port = 0;
    BrowserSignInOptions options;
    // The launcher only records; this test plays the browser itself.
    struct Recorder : UrlLauncher {
        bool launch(const QUrl&) override { return true; }
    } recorder;
    options.launcher = &recorder;
    // The port is known only once the receiver listens, and it is needed to build the callback
    // addresses below.
    options.onListening = [&port](quint16 p) { port = p; };
    QString result;
    bool done = false;
    // The coroutine lambda is named: its captures must outlive the coroutine.
    auto signIn = [&]() -> QCoro::Task<void> {
        auto t = browserSignIn(service->origin(), pkce.challenge, options);
        result = co_await t;
        done = true;
    };
    // The task must be kept in a variable while the requests below are made, as it stands for the
    // sign-in still in progress.
    auto waiting = signIn();
    QTRY_VERIFY(port != 0);
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(port);
    const QString good =
        base + QStringLiteral("/callback?state=") + pkce.challenge + QStringLiteral("&code=c1");

    // One fault at a time: a wrong state on the right path, then the right state on another path,
    // then the right address with the wrong method.
    QCOMPARE(http("GET", QUrl(base + QStringLiteral("/callback?state=wrong&code=c0"))).status, 400);
    QCOMPARE(http("GET", QUrl(base + QStringLiteral("/other?state=") + pkce.challenge)).status, 400);
    const HttpResult post = http("POST", QUrl(good));
    QCOMPARE(post.status, 400);
    QVERIFY(post.body.isEmpty());
    // After three refused calls the wait must still be open, or a stray request could end the
    // user's sign-in.
    QVERIFY(!done);

    const HttpResult first = http("GET", QUrl(good));
    QCOMPARE(first.status, 200);
    QCOMPARE(first.body, answerPage);
    QTRY_VERIFY(done);
    // The whole address comes back, state and code included, so that the caller can check them
    // itself.
    QCOMPARE(result, good);
    // The port is closed once the wait is over.
    QVERIFY(!portOpen(port));
}

void TestLiveAuth::browserReceiverFailuresClosePort_data() {
    QTest::addColumn<bool>("opens");
    QTest::addColumn<QString>("message");
    QTest::newRow("browser cannot open") << false << "Unable to open your browser.";
    QTest::newRow("no callback in time") << true << "Browser sign-in timed out. Please try again.";
}

// Both ways of failing must give the user's message and close the port.
void TestLiveAuth::browserReceiverFailuresClosePort() {
    QFETCH(bool, opens);
    struct Launcher : UrlLauncher {
        bool opens = true;
        bool launch(const QUrl&) override { return opens; }
    } launcher;
    launcher.opens = opens;
    quint16 port = 0;
    BrowserSignInOptions options;
    options.launcher = &launcher;
    // Short enough for a test. It decides the second row only, as the first fails as soon as the
    // launcher says no.
    options.timeLimit = std::chrono::milliseconds(100);
    options.onListening = [&port](quint16 p) { port = p; };
    try {
        crtest::wait(browserSignIn(service->origin(), makePkcePair().challenge, options));
        QFAIL("the wait did not fail");
    } catch (const ApiFailure& failure) {
        QTEST(failure.message(), "message");
        // Status 0 tells a failure on this side from a refusal that came with an HTTP status.
        QCOMPARE(failure.status(), 0);
    }
    // The receiver was listening before the launcher was asked, so in both rows there really was a
    // port to close.
    QVERIFY(port != 0);
    QVERIFY(!portOpen(port));
}

void TestLiveAuth::pkceAndTokensAreFresh() {
    const PkcePair a = makePkcePair();
    const PkcePair b = makePkcePair();
    QCOMPARE(a.verifier.size(), 43);
    // The S256 challenge is a SHA-256 hash: 256 bits at 6 bits a character make 43 characters
    // without padding.
    QCOMPARE(a.challenge.size(), 43);
    QVERIFY(a.verifier != b.verifier);
    QVERIFY(!a.verifier.contains(QLatin1Char('=')));
    // S256 worked out independently of this code.
    QCOMPARE(pkceChallengeOf(QStringLiteral("dBjftJeZ4CVP-mB92K27uhbUJU1p1r7wW1gFWFOEjXk")),
             QStringLiteral("bwWFMyPfdG9qreDhH2lmftFx_dFeLDalzcT1gb_j68g"));
    // A callback with a missing code, from the real receiver, fails the flow.
    browser->dropCode = true;
    crtest::wait(page->signInWithBrowser());
    QCOMPARE(page->error(), LiveAuthPageState::invalidCallbackText);
    QTRY_COMPARE(browser->bodies.size(), 1);
    // The receiver is content with the right state and shows the usual page; that the code is
    // absent is found afterwards, by the page state.
    QCOMPARE(browser->bodies.first(), answerPage);
}

// The result is a flat list, one text for each block; a heading and the parts under it are joined
// within that text by blank lines.
void TestLiveAuth::termsParagraphs() {
    const Json doc = devservice::signInState(*service).documents[0];
    const QStringList p = LiveAuthPageState::documentParagraphs(doc);
    QCOMPARE(p.size(), 4);
    QCOMPARE(p[0], QStringLiteral("These terms govern your use of Corvane Ridira."));
    QCOMPARE(p[1], QStringLiteral(
                       "Accounts\n\nKeep your sign-in details safe.\n\nOne person per account.\n\nYou are "
                       "responsible for your workspaces."));
    QCOMPARE(p[2],
             QStringLiteral(
                 "Contact\n\nSupport: https://corvaneridira.example/support Questions about these terms"));
    QCOMPARE(p[3], QStringLiteral("Plain closing paragraph."));
    // A block with nothing but content gives just that text, without blank lines for the missing
    // heading.
    QCOMPARE(LiveAuthPageState::documentParagraphs(Json::parse(R"({"blocks":[{"content":"c"}]})")),
             QStringList{QStringLiteral("c")});
}

// Scheme, host, port and path must match exactly, without user information; query and fragment do
// not count.
void TestLiveAuth::trustedProofAddress_data() {
    QTest::addColumn<QString>("origin");
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("trusted");
    QTest::newRow("page with query") << "https://r.example"
                                     << "https://r.example/native/phone?theme=dark#x" << true;
    // 443 is the default for https, so writing it out names the same place.
    QTest::newRow("default port written") << "https://r.example"
                                          << "https://r.example:443/native/phone" << true;
    QTest::newRow("local http with port") << "http://127.0.0.1:4862"
                                          << "http://127.0.0.1:4862/native/phone" << true;
    QTest::newRow("other port") << "https://r.example"
                                << "https://r.example:8443/native/phone" << false;
    QTest::newRow("other scheme") << "https://r.example"
                                  << "http://r.example/native/phone" << false;
    QTest::newRow("user information") << "https://r.example"
                                      << "https://u:p@r.example/native/phone" << false;
    // The path is compared as a whole: one slash more makes it another page.
    QTest::newRow("trailing slash") << "https://r.example"
                                    << "https://r.example/native/phone/" << false;
    QTest::newRow("other path") << "https://r.example"
                                << "https://r.example/native/phonex" << false;
    QTest::newRow("other host") << "https://r.example"
                                << "https://evil.example/native/phone" << false;
    QTest::newRow("file") << "https://r.example"
                          << "file:///native/phone" << false;
    QTest::newRow("empty") << "https://r.example"
                           << "" << false;
}

void TestLiveAuth::trustedProofAddress() {
    QFETCH(QString, origin);
    QFETCH(QString, url);
    QTEST(SmsVerificationState::trusted(QUrl(url), origin), "trusted");
}

void TestLiveAuth::proofTokenShapeAndNames() {
    // The length is the sum of the three parts plus two dots, so 50, 47 and 0 give 99 and 50, 48
    // and 0 give 100, the shortest accepted.
    const auto token = [](int first, int middle, int last) {
        return QString(first, QLatin1Char('a')) + QLatin1Char('.') + QString(middle, QLatin1Char('b')) +
               QLatin1Char('.') + QString(last, QLatin1Char('c'));
    };
    QVERIFY(!SmsVerificationState::wellFormedToken(token(50, 47, 0)));  // 99
    QVERIFY(SmsVerificationState::wellFormedToken(token(50, 48, 0)));   // 100
    QVERIFY(SmsVerificationState::wellFormedToken(token(16382, 0, 0))); // 16,384, empty middle part
    // 16383 + 2 = 16,385, one more than the longest accepted.
    QVERIFY(!SmsVerificationState::wellFormedToken(token(16383, 0, 0)));
    // 122 characters are within the limits, but one dot makes two parts instead of three.
    QVERIFY(!SmsVerificationState::wellFormedToken(QString(120, QLatin1Char('a')) + QStringLiteral(".b")));

    SmsVerificationState a(service->origin(), Json{{"challengeId", "c"}}, QStringLiteral("dark"));
    SmsVerificationState b(service->origin(), Json{{"challengeId", "c"}}, QStringLiteral("dark"));
    // Equal inputs must still give different values, so an answer meant for one proof page does
    // not fit another.
    QVERIFY(a.nonce() != b.nonce() && a.handler() != b.handler());
    QCOMPARE(a.nonce().size(), 43);
    QVERIFY(QRegularExpression(QStringLiteral("^cvSms_[A-Za-z0-9_]{43}\\z")).match(a.handler()).hasMatch());
    // The input is assigned before the event is sent, so a listener finds it already there.
    QCOMPARE(
        a.injectionScript(),
        QStringLiteral(R"(window.cvNativeSmsInput = {"challenge":{"challengeId":"c"},"handler":")") +
            a.handler() + QStringLiteral(R"(","nonce":")") + a.nonce() +
            QStringLiteral(R"(","theme":"dark"}; window.dispatchEvent(new Event("cvNativeSmsBegin"));)"));
    QCOMPARE(a.pageUrl().toString(), service->origin() + QStringLiteral("/native/phone?theme=dark"));
}

// The moc include after this is needed because the Q_OBJECT class is defined in a .cpp and not in
// a header.
CR_TEST_MAIN(TestLiveAuth)
#include "tst_live_auth.moc"
