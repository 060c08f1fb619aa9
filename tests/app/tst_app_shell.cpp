// The shell in a real window, on the preview data: chrome by width, selection, the address's
// workspace, and screenshots in both themes.
#include "app/app_shell_state.h"
#include "app/root_view.h"
#include "navigation/router.h"
#include "kit/theme/theme_state.h"
#include "core/view_state/view_state_store.h"
#include "core/startup_providers.h"
#include "kit/preview_state.h"
#include "kit/widgets/app_bottom_sheet.h"
#include "navigation/panel_header_store.h"
#include "core/url_form.h"
#include "test_support.h"

#include <QDir>
#include <QQmlContext>
#include <QQmlExpression>
#include <QQuickItem>
#include <QQuickView>

using namespace cr;

class TestAppShell : public QObject {
    Q_OBJECT

    std::unique_ptr<ProviderScope> scope;
    std::unique_ptr<RootView> root;
    std::unique_ptr<QQuickView> view;

    // By visual children: items a Repeater makes have no QObject parent to find them by.
    static QQuickItem* findIn(QQuickItem* item, const QString& name) {
        if (!item)
            return nullptr;
        if (item->objectName() == name)
            return item;
        for (QQuickItem* child : item->childItems())
            if (QQuickItem* found = findIn(child, name))
                return found;
        return nullptr;
    }
    static bool textShown(QQuickItem* item, const QString& text) {
        if (!item || !item->isVisible())
            return false;
        if (item->property("text").toString() == text)
            return true;
        for (QQuickItem* child : item->childItems())
            if (textShown(child, text))
                return true;
        return false;
    }
    // From the content item: the drawer sits on the window's overlay, beside the root object.
    QQuickItem* find(const char* name) const { return findIn(view->contentItem(), QString::fromLatin1(name)); }
    void click(QQuickItem* item) {
        QVERIFY(item);
        const QPointF c = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(view.get(), Qt::LeftButton, {}, c.toPoint());
    }
    // The sheet open on top, as the window shows it.
    QQuickItem* barrier() const {
        QQuickItem* layer = find("sheetLayer");
        QList<QQuickItem*> found;
        std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
            if (item->objectName() == QLatin1String("overlay-barrier") && item->isVisible())
                found << item;
            for (QQuickItem* child : item->childItems())
                walk(child);
        };
        if (layer)
            walk(layer);
        return found.isEmpty() ? nullptr : found.last();
    }

    Router& router() { return scope->read(routerProvider); }
    void shot(const QString& name) {
        QCoreApplication::processEvents();
        QTest::qWait(300);
        const QString dir = QDir::temp().filePath(QStringLiteral("corvane-shots"));
        QDir().mkpath(dir);
        view->grabWindow().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
    }

private Q_SLOTS:
    void init() {
        scope = std::make_unique<ProviderScope>(
            std::vector<ProviderOverride>{liveModeProvider.overrideWithValue(false)});
        scope->read(viewStateProvider).login(QStringLiteral("9876543210"));
        root = std::make_unique<RootView>(*scope, nullptr);
        view = std::make_unique<QQuickView>();
        view->resize(1280, 800);
        QVERIFY(root->load(view.get()));
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        router().go(QStringLiteral("/emails"));
        QTRY_COMPARE(router().path(), QStringLiteral("/emails"));
        QTRY_VERIFY(find("appShell"));
    }

    void cleanup() {
        view.reset();
        root.reset();
        scope.reset();
    }

    void wideAndNarrowChrome() {
        QTRY_VERIFY(find("navigation-sidebar")->isVisible());
        QVERIFY(!find("bottomNavigationBar")->isVisible());
        shot(QStringLiteral("shell-1280-light"));
        view->resize(599, 800);
        QTRY_VERIFY(find("bottomNavigationBar")->isVisible());
        QVERIFY(!find("navigation-sidebar")->isVisible());
        QCOMPARE(find("narrowTitle")->property("text").toString(), QStringLiteral("Inbox"));
        shot(QStringLiteral("shell-599-light"));
        view->resize(600, 800);
        QTRY_VERIFY(find("navigation-sidebar")->isVisible());
        view->resize(700, 800);
        shot(QStringLiteral("shell-700-light"));
        root->theme()->setChoice(QStringLiteral("dark"));
        QTest::qWait(300);
        shot(QStringLiteral("shell-700-dark"));
        view->resize(1280, 800);
        shot(QStringLiteral("shell-1280-dark"));
    }

    void deployChipsAndAddressWorkspace() {
        router().go(QStringLiteral("/ridira/dbs"));
        QTRY_VERIFY(find("chip-DBs"));
        QTRY_VERIFY(find("chip-DBs")->isVisible());
        QVERIFY(find("chip-DBs")->property("selected").toBool());
        QVERIFY(!find("chip-Apps")->property("selected").toBool());

        // Another workspace of the account named by the address: the store switches to it.
        router().go(QStringLiteral("/files?workspace=Personal"));
        QTRY_COMPARE(scope->read(viewStateProvider).state().workspace, QStringLiteral("Personal"));
        // One the account lacks: the unknown-workspace notice.
        router().go(QStringLiteral("/files?workspace=Nobody"));
        QTRY_VERIFY(find("unknownWorkspace")->isVisible());
    }

    void cartLinkOpensNothingOnThePreviewData() {
        // The cart is a live view: on the preview data its link has no sheet, and the sheet layer
        // drops it from the address (the live shell reopens it: the cart views test).
        router().go(QStringLiteral("/files?panels=%5B%7B%22id%22%3A%22native-cart%22%7D%5D"));
        QTRY_COMPARE(router().path(), QStringLiteral("/files"));
        QTRY_VERIFY(!router().location().contains(QStringLiteral("panels=")));
        QVERIFY(!textShown(view->rootObject(), QStringLiteral("Your cart / 0 items")));
        QVERIFY(!textShown(view->rootObject(), QStringLiteral("Sign in to continue.")));
    }

    void switcherOpensTheWorkspacePicker() {
        QTRY_VERIFY(find("workspaceSwitcher") && find("workspaceSwitcher")->width() > 0);
        click(find("workspaceSwitcher"));
        QTRY_VERIFY(textShown(view->rootObject(), QStringLiteral("Client projects")));
        QTRY_VERIFY(router().location().contains(QStringLiteral("switch-workspace")));
        // The sheet keeps clear of the rail: the strip beside it stays the rail's.
        QTRY_VERIFY(barrier());
        QCOMPARE(barrier()->mapToScene(QPointF(0, 0)).x(), 80.0);
    }

    void topBarSheetsReopenFromTheAddress_data() {
        QTest::addColumn<QString>("panels");
        QTest::addColumn<QString>("shownText");
        QTest::newRow("workspace picker") << R"([{"id":"switch-workspace"}])" << "Client projects";
        QTest::newRow("account menu") << R"([{"id":"account-menu"}])" << "Logout";
    }
    void topBarSheetsReopenFromTheAddress() {
        QFETCH(QString, panels);
        QFETCH(QString, shownText);
        const QString base = router().location();
        router().go(base + QStringLiteral("&panels=") + urlform::encodeComponent(panels));
        QTRY_VERIFY(textShown(find("sheetLayer"), shownText));
    }

    void accountMenuGoesToTheChosenPage() {
        QTRY_VERIFY(find("accountMenu"));
        click(find("accountMenu"));
        QTRY_VERIFY(router().location().contains(QStringLiteral("account-menu")));
        QQuickItem* settings = nullptr;
        // Once the sheet has slid in.
        QTRY_VERIFY((settings = find("option:Settings")) && settings->isVisible() &&
                    settings->mapToScene(QPointF(settings->width(), 0)).x() <= view->width());
        click(settings);
        QTRY_COMPARE(router().path(), QStringLiteral("/account/settings"));
    }

    void narrowDrawerOpensThePickerOverThePage() {
        view->resize(599, 800);
        QTRY_VERIFY(find("bottomNavigationBar") && find("bottomNavigationBar")->isVisible());
        auto* shell = find("appShell");
        QQmlExpression open(qmlContext(shell), shell, QStringLiteral("drawer.open()"));
        open.evaluate();
        QQuickItem* tile = nullptr;
        QTRY_VERIFY((tile = find("drawerWorkspaceTile")) && tile->isVisible() && tile->mapToScene(QPointF(0, 0)).x() >= 0);
        click(tile);
        QTRY_VERIFY(router().location().contains(QStringLiteral("switch-workspace")));
        QTRY_VERIFY(textShown(find("sheetLayer"), QStringLiteral("Client projects")));
    }

    void mailWindowSheetsCoverTheWholeWidth() {
        router().go(QStringLiteral("/emails?workspace=Halvex%20Vazaz&mailWindow=1"));
        QTRY_VERIFY(find("mailWindowBar") && find("mailWindowBar")->isVisible());
        QVERIFY(!find("navigation-sidebar")->isVisible());
        auto* shell = find("appShell");
        QQmlExpression open(qmlContext(shell), shell,
                            QStringLiteral("SearchableSelect.show(shell, [SearchableSelect.option('One')], 'Pick')"));
        open.evaluate();
        QVERIFY(!open.hasError());
        QTRY_VERIFY(barrier());
        // No rail in a mail window, so nothing beside the barrier is left undimmed.
        QCOMPARE(barrier()->mapToScene(QPointF(0, 0)).x(), 0.0);
        QCOMPARE(barrier()->width(), qreal(view->width()));
    }

    void shellHandsThePanelHeaderStoreToSheets() {
        auto* shell = find("appShell");
        QVERIFY(shell);
        QCOMPARE(shell->property("panelHeaderStore").value<QObject*>(),
                 static_cast<QObject*>(&scope->read(panelHeaderProvider)));
    }

    void themeToggleFlipsTheShownForm() {
        const bool wasDark = root->theme()->dark();
        QQuickItem* toggle = find("themeToggle");
        QVERIFY(toggle);
        const QPointF c = toggle->mapToScene(QPointF(toggle->width() / 2, toggle->height() / 2));
        QTest::mouseClick(view.get(), Qt::LeftButton, {}, c.toPoint());
        QTRY_COMPARE(root->theme()->dark(), !wasDark);
        QCOMPARE(root->theme()->choice(), wasDark ? QStringLiteral("light") : QStringLiteral("dark"));
    }

    void previewPagesAreGatedAndLogoutResetsTheState() {
        PreviewStateStore& store = scope->read(previewStateProvider);
        store.setState(PreviewStateStore::State::Offline);
        QTRY_VERIFY(textShown(view->rootObject(), QStringLiteral("Offline \u00B7 Showing sample data")));
        // The account pages are never gated, so the state picker stays reachable.
        router().go(QStringLiteral("/account/settings"));
        QTRY_COMPARE(router().path(), QStringLiteral("/account/settings"));
        QTRY_VERIFY(!textShown(view->rootObject(), QStringLiteral("Offline \u00B7 Showing sample data")));
        router().go(QStringLiteral("/files"));
        store.setState(PreviewStateStore::State::Error);
        QTRY_VERIFY(textShown(view->rootObject(), QStringLiteral("Try again")));

        auto* shell = view->rootObject()->findChild<AppShellState*>();
        QVERIFY(shell);
        shell->logout();
        QCOMPARE(store.state(), PreviewStateStore::State::Ready);
        QTRY_COMPARE(router().path(), QStringLiteral("/login"));
    }
};

CR_TEST_MAIN(TestAppShell)
#include "tst_app_shell.moc"
