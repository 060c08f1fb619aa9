// The in-app SMS proof in the real web view against the local service's phone-proof page: only
// the trusted page loads, new windows are refused, and exactly one well-formed answer is accepted.

#include "app/root_view.h"
#include "area_signin.h"
#include "core/api/api_client.h"
#include "core/session/secure_storage_factory.h"
#include "features/auth/sms_proof.h"
#include "kit/theme/system_appearance_io.h"
#include "kit/theme/theme_state.h"
#include "support/live_window.h"
#include "support/test_support.h"

#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickView>
#include <QtTest>
#include <QtWebEngineQuick/qtwebenginequickglobal.h>

using namespace cr;

namespace {
// A light desktop that asks for no motion, so a change of form shows at once.
class StillAppearance : public SystemAppearance {
public:
    // Makes light the starting form, whatever the machine running the test prefers.
    bool prefersDark() const override { return false; }
    bool reducedMotion() const override { return true; }
};
} // namespace

// Opens the proof page over an empty item, as the app would over its own content, and talks to it
// from inside the page with scripts. A coroutine waits for the result and writes it into a
// Running, while the tests watch the page's state object and the service. What the page must
// refuse is checked by what does not change.
class TestSmsProofView : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void pageProvesThePhoneThroughTheHandler();
    void onlyOneWellFormedAnswerFromTheTrustedPage();
    void backClosesWithoutResult();
    // Pictures of the sign-in page and the proof page in both forms, when CR_SCREENSHOTS names a folder.
    void screenshots();

private:
    // Outcome of one proof, written by the coroutine in open. done is set last, so once it is true
    // the token or the failure is final.
    struct Running {
        std::optional<QString> token;
        std::optional<QString> failure;
        bool done = false;
    };
    Json requestChallenge();
    void open(Running& run);
    QObject* webView() const;
    SmsVerificationState* proof() const;
    // Runs script in the page; its promise's value lands in the page title.
    QString evaluate(const QString& promise);

    std::unique_ptr<devservice::DevService> service;
    std::unique_ptr<ApiClient> client;
    std::unique_ptr<StillAppearance> appearance;
    std::unique_ptr<ThemeState> theme;
    std::unique_ptr<QQuickView> view;
    // Guarded pointers turn null when the item is destroyed, so a null page is how the tests see
    // that the proof page has gone.
    QPointer<QQuickItem> page;
    QPointer<QQuickItem> root;
    // Keeps the waiting coroutine's task between open and cleanup.
    std::optional<QCoro::Task<void>> task;
};

void TestSmsProofView::init() {
    service = crtest::startService();
    client = std::make_unique<ApiClient>(new MemorySecureStorage);
    client->configure(service->origin());
    appearance = std::make_unique<StillAppearance>();
    theme = std::make_unique<ThemeState>(appearance.get());
    view = std::make_unique<QQuickView>();
    // The engine is prepared and given the theme before anything is created in it, since QML looks
    // up what it uses when it is loaded.
    RootView::prepareEngine(view->engine());
    theme->attach(view->engine());
    QQmlComponent component(view->engine());
    component.setData("import QtQuick\nItem {}", QUrl());
    root = qobject_cast<QQuickItem*>(component.create());
    QVERIFY(root);
    // Sets the visual parent, which does not own the item; that is why cleanup deletes root
    // itself.
    root->setParentItem(view->contentItem());
    root->setSize(QSizeF(900, 700));
    view->resize(900, 700);
    view->show();
}

void TestSmsProofView::cleanup() {
    if (proof())
        proof()->close();
    QTest::qWait(50);
    // The task goes before the items and the client it may refer to, the theme after the view
    // whose engine it is attached to, and the service last.
    task.reset();
    delete root;
    view.reset();
    theme.reset();
    appearance.reset();
    client.reset();
    service.reset();
}

// Asks as the page does for SMS: no token, and the channel header that makes the service answer
// with a challenge for this proof.
Json TestSmsProofView::requestChallenge() {
    RequestOptions o;
    o.authenticated = false;
    o.body = Json{{"mobile", "9876543210"}, {"countryCode", "+91"}};
    o.headers = {{QStringLiteral("x-cv-otp-channel"), QStringLiteral("firebase")}};
    return crtest::wait(
               client->request(QStringLiteral("POST"), QStringLiteral("/api/v1/native/auth/request"), o))
        .data;
}

// Starts a proof and returns once its page has loaded. A failed check returns from this function
// alone, so callers look at currentTestFailed before they go on.
void TestSmsProofView::open(Running& run) {
    const Json challenge = requestChallenge();
    // The lambda captures nothing and gets what it needs as parameters, which are kept in the
    // coroutine's frame. Captures would live in this temporary closure, which is gone after the
    // statement.
    task = [](QQuickItem* context, QString origin, Json c, Running* out) -> QCoro::Task<void> {
        try {
            auto proving = showInAppSms(context, origin, c);
            out->token = co_await proving;
        } catch (const ApiFailure& f) {
            out->failure = f.message();
        }
        out->done = true;
    }(root, service->origin(), challenge, &run);
    QTRY_VERIFY(view->contentItem()->findChild<QQuickItem*>(QStringLiteral("smsVerificationPage")));
    page = view->contentItem()->findChild<QQuickItem*>(QStringLiteral("smsVerificationPage"));
    QVERIFY(proof());
    QCOMPARE(proof()->payload()["challenge"], challenge);
    // The page is told the form in use now, so the expected address follows the theme rather than
    // a fixed word.
    QCOMPARE(proof()->pageUrl(), QUrl(service->origin() + QStringLiteral("/native/phone?theme=") +
                                      (theme->dark() ? QStringLiteral("dark") : QStringLiteral("light"))));
    // The injection ran after the trusted page loaded: the cover goes.
    QTRY_VERIFY_WITH_TIMEOUT(!proof()->loading(), 20000);
    QCOMPARE(proof()->error(), QString());
}

// Looked up anew at each call and null once the page is gone, so callers that may outlast the page
// must test it.
QObject* TestSmsProofView::webView() const {
    return page ? page->findChild<QObject*>(QStringLiteral("smsWebView")) : nullptr;
}

SmsVerificationState* TestSmsProofView::proof() const {
    return page ? page->property("proof").value<SmsVerificationState*>() : nullptr;
}

QString TestSmsProofView::evaluate(const QString& promise) {
    // Gives each call its own tag, so a title left by an earlier script is not taken for the new
    // answer. A third call that yields false sets the title r3:false and returns false.
    static int serial = 0;
    const QString tag = QStringLiteral("r%1:").arg(++serial);
    // Both arguments are filled in by one arg call, so a percent sign inside the promise is not
    // replaced in a second pass. A rejected promise comes back as text that starts with error.
    const QString script =
        QStringLiteral("Promise.resolve(%1).then(function (v) { document.title = '%2' + v; }, "
                       "function (e) { document.title = '%2error ' + e; });")
            .arg(promise, tag);
    QMetaObject::invokeMethod(webView(), "runJavaScript", Q_ARG(QString, script));
    QDeadlineTimer deadline(10000);
    // The view is fetched again on each turn, because processing events may close the page.
    while (!(webView() && webView()->property("title").toString().startsWith(tag)) && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (!webView() || !webView()->property("title").toString().startsWith(tag)) {
        qWarning("no answer to %s (title %s)", qPrintable(promise),
                 webView() ? qPrintable(webView()->property("title").toString()) : "none");
        return QStringLiteral("no answer");
    }
    return webView()->property("title").toString().mid(tag.size());
}

void TestSmsProofView::pageProvesThePhoneThroughTheHandler() {
    Running run;
    open(run);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(proof()->handler().startsWith(QStringLiteral("cvSms_")));
    QCOMPARE(evaluate(QStringLiteral("window.cvNativeSmsInput.nonce")), proof()->nonce());
    QCOMPARE(evaluate(QStringLiteral("document.body.className")), QStringLiteral("light"));

    // A new window is refused; a main-frame navigation elsewhere is cancelled.
    evaluate(QStringLiteral("(window.open('https://example.com/x'), 1)"));
    // Refusals are counted, so the test can wait for this one instead of sleeping.
    QTRY_COMPARE(proof()->refusedWindows(), 1);
    // One letter more than the trusted path. The comma expression gives the script a plain value
    // to report, whatever the navigation does.
    evaluate(QStringLiteral("(location.href = '/native/phonex', 1)"));
    // Something that must not happen cannot be waited for, so the navigation gets time to show
    // before the address is read.
    QTest::qWait(300);
    QCOMPARE(webView()->property("url").toUrl().path(), QStringLiteral("/native/phone"));
    QCOMPARE(proof()->error(), QString());

    // The service's page proves the phone with the development code and answers the handler.
    const QString code = devservice::signInState(*service).developmentCode;
    // requestSubmit raises the submit event that the page's script can handle; form.submit would
    // skip it.
    QMetaObject::invokeMethod(
        webView(), "runJavaScript",
        Q_ARG(QString, QStringLiteral("document.getElementById('code').value = '%1';"
                                      "document.getElementById('proof').requestSubmit();")
                           .arg(code)));
    QTRY_VERIFY_WITH_TIMEOUT(run.done, 10000);
    QVERIFY(!run.failure);
    QVERIFY(run.token && SmsVerificationState::wellFormedToken(*run.token));
    QTRY_VERIFY(!page);

    // The token verifies the challenge.
    const auto& challenges = devservice::signInState(*service).challenges;
    QCOMPARE(challenges.size(), 1);
    // The service's own record must hold the same token, so it came from proving this challenge.
    QCOMPARE(challenges.begin()->idToken, *run.token);
}

void TestSmsProofView::onlyOneWellFormedAnswerFromTheTrustedPage() {
    Running run;
    open(run);
    if (QTest::currentTestFailed())
        return;
    const QString h = proof()->handler();
    // 60 + 1 + 37 + 1 + 1 = 100 characters in three parts, the shortest token that passes, so the
    // refusals below are not due to its shape.
    const QString good = QStringLiteral("'a'.repeat(60) + '.' + 'b'.repeat(37) + '.c'");
    const auto call = [&](const QString& args) {
        return evaluate(QStringLiteral("window.cvNative.callHandler('%1', %2)").arg(h, args));
    };
    const QString nonce = QStringLiteral("'") + proof()->nonce() + QStringLiteral("'");
    QCOMPARE(call(QStringLiteral("{nonce: 'wrong', firebaseIdToken: %1}").arg(good)),
             QStringLiteral("false"));
    QCOMPARE(call(QStringLiteral("{firebaseIdToken: %1}").arg(good)), QStringLiteral("false"));
    // 96 + 1 + 1 + 1 = 99, one character too short, under the right nonce.
    QCOMPARE(call(QStringLiteral("{nonce: %1, firebaseIdToken: 'x'.repeat(96) + '.y.'}").arg(nonce)),
             QStringLiteral("false"));
    // 120 characters are long enough, but 40 dots make 41 parts instead of three.
    QCOMPARE(call(QStringLiteral("{nonce: %1, firebaseIdToken: 'a.b'.repeat(40)}").arg(nonce)),
             QStringLiteral("false"));
    // Right nonce and token with a second argument after them: the handler accepts exactly one.
    QCOMPARE(call(QStringLiteral("{nonce: %1, firebaseIdToken: %2}, 2").arg(nonce, good)),
             QStringLiteral("false"));
    QCOMPARE(call(QStringLiteral("'text'")), QStringLiteral("false"));
    // None of the refused answers may end the wait; a right one must still be possible.
    QVERIFY(!run.done);

    // Two answers at once: the first is accepted and closes the page; the second is refused, or
    // never answered when the page is already closed by then (a loaded machine orders them so).
    const QString both =
        QStringLiteral("Promise.all([window.cvNative.callHandler('%1', {nonce: %2, firebaseIdToken: %3}),"
                       " window.cvNative.callHandler('%1', {nonce: %2, firebaseIdToken: %3})])")
            .arg(h, nonce, good);
    // Set up before the two calls go out, and it keeps what it recorded even when the page closes.
    QSignalSpy answers(proof(), &SmsVerificationState::answered);
    // Not through evaluate, which waits for the title of a page that the first accepted answer
    // closes.
    QMetaObject::invokeMethod(webView(), "runJavaScript", Q_ARG(QString, both));
    QTRY_VERIFY(run.done);
    QTRY_VERIFY(!answers.isEmpty());
    QCOMPARE(answers[0].first().toBool(), true);
    for (qsizetype i = 1; i < answers.size(); ++i)
        QCOMPARE(answers[i].first().toBool(), false);
    QCOMPARE(run.token.value_or(QString()).size(), 100);
}

void TestSmsProofView::backClosesWithoutResult() {
    Running run;
    open(run);
    if (QTest::currentTestFailed())
        return;
    crtest::WindowDriver window(view.get());
    QVERIFY(window.press(QStringLiteral("smsBackButton")));
    QTRY_VERIFY(run.done);
    // Going back reaches the waiting caller as a failure with its own text, not as an empty token.
    QCOMPARE(run.failure.value_or(QString()), SmsVerificationState::cancelledText);
}

void TestSmsProofView::screenshots() {
    const QString dir = qEnvironmentVariable("CR_SCREENSHOTS");
    if (dir.isEmpty())
        QSKIP("CR_SCREENSHOTS is not set");
    for (const QString& form : {QStringLiteral("light"), QStringLiteral("dark")}) {
        theme->setChoice(form);
        QTRY_COMPARE(theme->dark(), form == QLatin1String("dark"));
        // A picture taken while the colours are still changing would show neither form.
        QTRY_VERIFY(!theme->animating());
        QQmlComponent component(view->engine(),
                                QUrl(QStringLiteral("qrc:/CorvaneRidira/Auth/LiveAuthPage.qml")));
        auto* signIn = qobject_cast<QQuickItem*>(component.create());
        QVERIFY2(signIn, qPrintable(component.errorString()));
        signIn->setParentItem(root);
        signIn->setSize(root->size());
        QTest::qWait(600);
        QVERIFY(view->grabWindow().save(dir + QStringLiteral("/signin-") + form + QStringLiteral(".png")));
        // Removed before the proof page opens, so that it does not show in the second picture.
        delete signIn;

        Running run;
        open(run);
        if (QTest::currentTestFailed())
            return;
        QTest::qWait(1500);
        QVERIFY(view->grabWindow().save(dir + QStringLiteral("/sms-") + form + QStringLiteral(".png")));
        proof()->close();
        // run belongs to this turn of the loop and the coroutine writes into it, so the turn must
        // not end before done is set.
        QTRY_VERIFY(run.done);
    }
}

// The real web view needs QtWebEngine set up before the application object.
void initializeWebEngine() {
    // Takes effect only when set before the application object exists, which is why the main macro
    // is given this function to run first.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QtWebEngineQuick::initialize();
}

CR_TEST_MAIN_WITH(TestSmsProofView, initializeWebEngine)

#include "tst_sms_proof_view.moc"
