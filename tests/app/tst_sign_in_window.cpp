// The sign-in page in a real window against the local service: a new number reaches registration,
// and a document opens in the app's own reading sheet (dimmed barrier, its title, its paragraphs),
// which Escape closes again.
#include "app/root_view.h"
#include "area_signin.h"
#include "core/api/api_client.h"
#include "core/session/secure_storage_factory.h"
#include "core/session/session_controller.h"
#include "core/startup_providers.h"
#include "kit/widgets/app_bottom_sheet.h"
#include "live_window.h"
#include "navigation/router.h"
#include "test_support.h"

#include <QQuickItem>
#include <QQuickView>

using namespace cr;

namespace tst_sign_in_window_ns {

class TestSignInWindow : public QObject {
    Q_OBJECT

    std::unique_ptr<crtest::LiveWindow> w;

private Q_SLOTS:
    void init() {
        crtest::WindowOptions options;
        options.signIn = false;
        options.size = QSize(1000, 800);
        w = std::make_unique<crtest::LiveWindow>(std::move(options));
        QVERIFY(w->ok());
        QTRY_COMPARE(w->router().path(), QStringLiteral("/login"));
    }
    void cleanup() { w.reset(); }

    void termsOpenInTheReadingSheet() {
        QVERIFY(w->type(QStringLiteral("Phone number"), QStringLiteral("5550101234")));
        QVERIFY(w->press(QStringLiteral("WhatsApp OTP")));
        QVERIFY(w->type(QStringLiteral("Verification code"),
                        devservice::signInState(w->service()).developmentCode));
        QVERIFY(w->press(QStringLiteral("verifyButton")));
        QVERIFY(w->waitFor(QStringLiteral("registrationStep")));

        // The first document's title and paragraphs, as the page holds them.
        QObject* auth =
            w->find(QStringLiteral("liveAuthPage"))->findChild<QObject*>(QStringLiteral("liveAuthState"));
        QVERIFY(auth);
        QString title;
        QStringList paragraphs;
        QVERIFY(
            QMetaObject::invokeMethod(auth, "documentTitle", Q_RETURN_ARG(QString, title), Q_ARG(int, 1)));
        QVERIFY(QMetaObject::invokeMethod(auth, "documentText", Q_RETURN_ARG(QStringList, paragraphs),
                                          Q_ARG(int, 1)));
        QVERIFY(!paragraphs.isEmpty());
        QVERIFY(w->type(QStringLiteral("Email address"), QStringLiteral("new.user@example.com")));
        QVERIFY(w->press(w->find(title, w->find(QStringLiteral("registrationStep")))));

        // The app's sheet, in the page's sheet layer, over a barrier, titled with the document.
        QQuickItem* sheet = w->await(QStringLiteral("termsSheet"));
        QVERIFY(sheet);
        QQuickItem* layer = nullptr;
        for (QQuickItem* p = sheet; p && !layer; p = p->parentItem())
            if (p->objectName() == QLatin1String("sheetLayer"))
                layer = p;
        QVERIFY2(layer, "the reading sheet is not one of the app's sheets");
        QVERIFY(w->waitFor(QStringLiteral("overlay-barrier")));
        QTRY_VERIFY(w->textShown(title, layer));
        QTRY_VERIFY(w->textShown(paragraphs.first(), sheet));
        QCOMPARE(w->router().path(), QStringLiteral("/login"));
        // The page under the sheet takes no presses.
        QVERIFY(!w->whyNotPressable(w->find(QStringLiteral("createAccountButton"))).isEmpty());

        // Escape closes it; the registration form is still there, nothing typed lost.
        w->key(Qt::Key_Escape);
        QVERIFY(w->waitGone(QStringLiteral("termsSheet")));
        QVERIFY(w->find(QStringLiteral("registrationStep")));
        QCOMPARE(editorText(w->find(QStringLiteral("Email address"))),
                 QStringLiteral("new.user@example.com"));
    }

private:
    static QString editorText(QQuickItem* field) {
        QQuickItem* editor = crtest::editorIn(field);
        return editor ? editor->property("text").toString() : QString();
    }
};

} // namespace tst_sign_in_window_ns

CR_TEST_MAIN(tst_sign_in_window_ns::TestSignInWindow)
#include "tst_sign_in_window.moc"
