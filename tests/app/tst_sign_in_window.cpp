// The sign-in page in a real window against the local service: a new number reaches registration,
// and a document opens in the app's own reading sheet (dimmed barrier, its title, its paragraphs),
// which Escape closes again.
#include "app/root_view.h"
#include "core/api/api_client.h"
#include "core/session/secure_storage_factory.h"
#include "core/session/session_controller.h"
#include "core/startup_providers.h"
#include "kit/widgets/app_bottom_sheet.h"
#include "navigation/router.h"
#include "area_signin.h"
#include "test_support.h"

#include <QQuickItem>
#include <QQuickView>

using namespace cr;

class TestSignInWindow : public QObject {
    Q_OBJECT

    std::unique_ptr<devservice::DevService> service;
    std::shared_ptr<ApiClient> client;
    std::unique_ptr<ProviderScope> scope;
    std::unique_ptr<RootView> root;
    std::unique_ptr<QQuickView> view;

    static void collect(QQuickItem* item, const QString& name, QList<QQuickItem*>& out) {
        if (!item)
            return;
        if (item->objectName() == name && item->isVisible())
            out << item;
        for (QQuickItem* child : item->childItems())
            collect(child, name, out);
    }
    QQuickItem* find(const QString& name) const {
        QList<QQuickItem*> found;
        collect(view->contentItem(), name, found);
        return found.isEmpty() ? nullptr : found.last();
    }
    static bool shows(QQuickItem* item, const QString& text) {
        if (!item || !item->isVisible())
            return false;
        if (item->property("text").toString() == text)
            return true;
        for (QQuickItem* child : item->childItems())
            if (shows(child, text))
                return true;
        return false;
    }
    static QQuickItem* buttonWithText(QQuickItem* item, const QString& text) {
        if (!item || !item->isVisible())
            return nullptr;
        if (item->inherits("QQuickAbstractButton") && item->property("text").toString() == text)
            return item;
        for (QQuickItem* child : item->childItems())
            if (QQuickItem* b = buttonWithText(child, text))
                return b;
        return nullptr;
    }
    void click(QQuickItem* item) {
        QVERIFY(item);
        const QPointF c = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(view.get(), Qt::LeftButton, {}, c.toPoint());
    }
    Router& router() { return scope->read(routerProvider); }

private Q_SLOTS:
    void initTestCase() { AppBottomSheetApi().setAnimationsDisabled(true); }

    void init() {
        service = crtest::startService();
        auto* storage = new MemorySecureStorage();
        client = makeShared<ApiClient>(storage);
        storage->setParent(client.get());
        scope = std::make_unique<ProviderScope>(std::vector<ProviderOverride>{
            apiClientProvider.overrideWith(client), liveModeProvider.overrideWithValue(true)});
        qputenv("CORVANE_RIDIRA_SERVICE_ORIGIN", service->origin().toUtf8());
        crtest::wait(scope->read(sessionProvider).initialize());
        root = std::make_unique<RootView>(*scope, nullptr);
        view = std::make_unique<QQuickView>();
        view->resize(1000, 800);
        QVERIFY(root->load(view.get()));
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        QTRY_COMPARE(router().path(), QStringLiteral("/login"));
    }

    void cleanup() {
        view.reset();
        root.reset();
        scope.reset();
        client.reset();
        QTest::qWait(20);
        service.reset();
        qunsetenv("CORVANE_RIDIRA_SERVICE_ORIGIN");
    }

    void termsOpenInTheReadingSheet() {
        QTRY_VERIFY(find(QStringLiteral("liveAuthPage")));
        QObject* auth = find(QStringLiteral("liveAuthPage"))->findChild<QObject*>(QStringLiteral("liveAuthState"));
        QVERIFY(auth);
        auth->setProperty("phone", QStringLiteral("5550101234"));
        QVERIFY(QMetaObject::invokeMethod(auth, "send", Q_ARG(QString, QStringLiteral("WhatsApp"))));
        QTRY_COMPARE(auth->property("step").toString(), QStringLiteral("code"));
        auth->setProperty("code", devservice::signInState(*service).developmentCode);
        click(find(QStringLiteral("verifyButton")));
        QTRY_COMPARE(auth->property("step").toString(), QStringLiteral("registration"));

        QStringList titles;
        QStringList paragraphs;
        QVERIFY(QMetaObject::invokeMethod(auth, "documentTitle", Q_RETURN_ARG(QString, titles.emplaceBack()),
                                          Q_ARG(int, 1)));
        QVERIFY(QMetaObject::invokeMethod(auth, "documentText", Q_RETURN_ARG(QStringList, paragraphs),
                                          Q_ARG(int, 1)));
        QVERIFY(!paragraphs.isEmpty());
        QTRY_VERIFY(buttonWithText(find(QStringLiteral("registrationStep")), titles.first()));
        click(buttonWithText(find(QStringLiteral("registrationStep")), titles.first()));

        // The app's sheet, in the page's sheet layer, over a barrier, titled with the document.
        QTRY_VERIFY(find(QStringLiteral("termsSheet")));
        QQuickItem* sheet = find(QStringLiteral("termsSheet"));
        QQuickItem* layer = nullptr;
        for (QQuickItem* p = sheet; p && !layer; p = p->parentItem())
            if (p->objectName() == QLatin1String("sheetLayer"))
                layer = p;
        QVERIFY2(layer, "the reading sheet is not one of the app's sheets");
        QTRY_VERIFY(find(QStringLiteral("overlay-barrier")));
        QTRY_VERIFY(shows(layer, titles.first()));
        QTRY_VERIFY(shows(sheet, paragraphs.first()));
        QCOMPARE(router().path(), QStringLiteral("/login"));

        // Escape closes it; the registration form is still there, nothing typed lost.
        auth->setProperty("email", QStringLiteral("new.user@example.com"));
        QTest::keyClick(view.get(), Qt::Key_Escape);
        QTRY_VERIFY(!find(QStringLiteral("termsSheet")));
        QCOMPARE(auth->property("step").toString(), QStringLiteral("registration"));
        QCOMPARE(auth->property("email").toString(), QStringLiteral("new.user@example.com"));
    }
};

CR_TEST_MAIN(TestSignInWindow)
#include "tst_sign_in_window.moc"
