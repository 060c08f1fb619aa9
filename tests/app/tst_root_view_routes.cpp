/*
 * Runs the root view in a real window on a scope with live mode switched on and a fake router
 * environment, without going through the program's entry. Routes change through the router, a
 * pushed link, pressed items and ViewLinks expressions; the tests then wait for the address and
 * for the name of the page that got loaded. Overrides go in when the scope is built, and the
 * identity is set before the root view loads. Scope, root view and window are declared in that
 * order, so the window is destroyed first and the scope last.
 */
#include "app/root_view.h"
#include "core/startup_providers.h"
#include "core/view_state/view_state_store.h"
#include "live_window.h"
#include "navigation/router.h"
#include "router_fixture.h"
#include "test_support.h"

#include <QQmlContext>
#include <QQmlExpression>
#include <QQuickItem>
#include <QQuickView>

using namespace cr;

// The root view shows the page of the router's current route and follows incoming links.
class TestRootViewRoutes : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void showsTheRoutePages();
    void drawerCartOpensOverTheCurrentPage();

private:
    // Gives the page itself whether or not a shell surrounds it, by going one loader deeper when
    // the outer item is the shell. The result is null while either loader is missing or still
    // empty, so callers wait on pageName before they use the pointer.
    static QQuickItem* page(QQuickView& view) {
        auto* loader = view.rootObject()->findChild<QObject*>(QStringLiteral("routePage"));
        auto* item = loader ? loader->property("item").value<QQuickItem*>() : nullptr;
        // Shell routes: the page sits inside the shell.
        if (item && item->objectName() == QLatin1String("appShell")) {
            auto* inner = item->findChild<QObject*>(QStringLiteral("shellPage"));
            item = inner ? inner->property("item").value<QQuickItem*>() : nullptr;
        }
        return item;
    }
    // An empty name stands for no page yet, which lets QTRY_COMPARE poll while loaders change
    // their item.
    static QString pageName(QQuickView& view) {
        QQuickItem* item = page(view);
        return item ? item->objectName() : QString();
    }
};

void TestRootViewRoutes::showsTheRoutePages() {
    // Declared before the scope so that it outlives the environment handed over below.
    crtest::FakeStore store{true, QStringLiteral("w1"), true};
    auto links = makeShared<LinkStream>();
    ProviderScope scope({liveModeProvider.overrideWithValue(true), incomingLinksProvider.overrideWith(links),
                         routerEnvironmentProvider.overrideWithValue(store.environment())});
    Router& router = scope.read(routerProvider);
    // The shell knows the workspaces the view-state store holds.
    scope.read(viewStateProvider)
        .liveIdentity(ViewStateStore::Json{{"name", "Asha"}},
                      ViewStateStore::Json::array(
                          {{{"publicId", "w1"}, {"name", "One"}}, {{"publicId", "w2"}, {"name", "Two"}}}),
                      QStringLiteral("w1"));
    RootView root(scope, nullptr);
    QQuickView view;
    view.resize(1280, 800);
    QVERIFY(root.load(&view));
    view.show();

    // The splash page goes on once the session is known.
    QTRY_COMPARE(router.location(), QStringLiteral("/emails?workspace=w1"));
    QTRY_COMPARE(pageName(view), QStringLiteral("liveEmailsPage"));

    router.go(QStringLiteral("/files"));
    QTRY_COMPARE(pageName(view), QStringLiteral("liveFilesPage"));
    QCOMPARE(page(view)->property("title").toString(), QStringLiteral("File Manager"));

    // A path without a route keeps the window usable: its page offers a button that leads back to
    // the emails.
    router.go(QStringLiteral("/nowhere?workspace=w1"));
    QTRY_COMPARE(pageName(view), QStringLiteral("unknownLocationPage"));
    crtest::WindowDriver window(&view);
    QVERIFY(window.waitFor(QStringLiteral("openEmailsButton")));
    QCOMPARE(window.find(QStringLiteral("openEmailsButton"))->property("text").toString(),
             QStringLiteral("Open Emails"));
    QVERIFY(window.press(QStringLiteral("openEmailsButton")));
    QTRY_COMPARE(router.location(), QStringLiteral("/emails?workspace=w1"));
    QTRY_COMPARE(pageName(view), QStringLiteral("liveEmailsPage"));

    links->push(QUrl(QStringLiteral("corvanedeploy://app/ridira/apps")));
    QTRY_COMPARE(pageName(view), QStringLiteral("liveResourcesPage"));
    QCOMPARE(page(view)->property("kind").toString(), QStringLiteral("apps"));

    // Pages reach the address through ViewLinks: changes apply in the order written.
    QQmlExpression update(qmlContext(view.rootObject()), view.rootObject(),
                          QStringLiteral("ViewLinks.update({zeta: '1', workspace: 'w3', alpha: 'a b'}); "
                                         "ViewLinks.update({zeta: null})"));
    // The first call sets zeta, workspace and alpha in that order; the second removes zeta. What
    // remains is workspace=w3&alpha=a+b, not sorted by name and with the space written as a plus.
    update.evaluate();
    QVERIFY2(!update.hasError(), qPrintable(update.error().toString()));
    QTRY_COMPARE(router.location(), QStringLiteral("/ridira/apps?workspace=w3&alpha=a+b"));
    QQmlExpression value(
        qmlContext(view.rootObject()), view.rootObject(),
        QStringLiteral("[ViewLinks.value('alpha'), ViewLinks.value('zeta'), ViewLinks.uri()]"));
    // Reading decodes again, so a+b comes back as "a b". A removed parameter reads as null, not as
    // an empty string.
    const QVariantList values = value.evaluate().toList();
    QCOMPARE(values.value(0).toString(), QStringLiteral("a b"));
    QVERIFY(values.value(1).isNull());
    QCOMPARE(values.value(2).toString(), router.location());

    // Another kind is another page.
    QPointer<QQuickItem> apps = page(view);
    router.go(QStringLiteral("/ridira/dbs"));
    QTRY_COMPARE(page(view)->property("kind").toString(), QStringLiteral("dbs"));
    // The kind alone would also change if one item were updated in place. The QPointer turns null
    // only once the old item is destroyed, so this proves that the page was replaced.
    QTRY_VERIFY(apps.isNull());
}

void TestRootViewRoutes::drawerCartOpensOverTheCurrentPage() {
    crtest::FakeStore store{true, QStringLiteral("w1"), true};
    ProviderScope scope({liveModeProvider.overrideWithValue(true),
                         routerEnvironmentProvider.overrideWithValue(store.environment())});
    Router& router = scope.read(routerProvider);
    scope.read(viewStateProvider)
        .liveIdentity(ViewStateStore::Json{{"name", "Asha"}},
                      ViewStateStore::Json::array({{{"publicId", "w1"}, {"name", "One"}}}),
                      QStringLiteral("w1"));
    RootView root(scope, nullptr);
    QQuickView view;
    // 599 is the widest window that still gets the narrow layout with its menu button; at 600 the
    // sidebar takes over.
    view.resize(599, 800);
    QVERIFY(root.load(&view));
    view.show();
    // The presses below need a window that is really on screen.
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    router.go(QStringLiteral("/files?workspace=w1"));
    QTRY_COMPARE(pageName(view), QStringLiteral("liveFilesPage"));

    crtest::WindowDriver window(&view);
    QVERIFY(window.press(QStringLiteral("Open menu")));
    // The drawer slides in: the press waits until the cart entry stands uncovered in the window.
    QVERIFY(window.press(QStringLiteral("drawerCart")));
    // The cart opens as a sheet over the files page, which stays.
    QTRY_VERIFY(router.location().contains(QStringLiteral("native-cart")));
    // The sheet is kept in the query part of the address, so location() changes while path() stays
    // at /files.
    QCOMPARE(router.path(), QStringLiteral("/files"));
    QCOMPARE(pageName(view), QStringLiteral("liveFilesPage"));
}

CR_TEST_MAIN(TestRootViewRoutes)
#include "tst_root_view_routes.moc"
