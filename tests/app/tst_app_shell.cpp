// The shell in a real window, on the preview data: chrome by width, selection, the address's
// workspace, and screenshots in both themes.
#include "app/app_shell_state.h"
#include "app/root_view.h"
#include "core/startup_providers.h"
#include "core/url_form.h"
#include "core/view_state/view_state_store.h"
#include "kit/preview_state.h"
#include "kit/theme/theme_state.h"
#include "kit/widgets/app_bottom_sheet.h"
#include "live_window.h"
#include "navigation/panel_header_store.h"
#include "navigation/router.h"
#include "test_support.h"

#include <QDir>
#include <QQmlContext>
#include <QQmlExpression>
#include <QQuickItem>
#include <QQuickView>

using namespace cr;

namespace tst_app_shell_ns {

class TestAppShell : public QObject {
    Q_OBJECT

    std::unique_ptr<crtest::LiveWindow> w;

    QQuickItem* find(const char* name) const { return w->find(QString::fromLatin1(name)); }
    // The sheet open on top, as the window shows it.
    QQuickItem* barrier() const {
        QQuickItem* layer = find("sheetLayer");
        const QList<QQuickItem*> found =
            layer ? w->findAll(QStringLiteral("overlay-barrier"), layer) : QList<QQuickItem*>();
        return found.isEmpty() ? nullptr : found.last();
    }
    Router& router() { return w->router(); }
    QQuickView& view() { return w->view(); }

private Q_SLOTS:
    void init() {
        crtest::WindowOptions options;
        options.live = false;
        options.address = QStringLiteral("/emails");
        w = std::make_unique<crtest::LiveWindow>(std::move(options));
        QVERIFY(w->ok());
        QVERIFY(w->waitFor(QStringLiteral("appShell")));
    }

    void cleanup() { w.reset(); }

    void wideAndNarrowChrome() {
        QTRY_VERIFY(find("navigation-sidebar"));
        QVERIFY(!find("bottomNavigationBar"));
        w->shot(QStringLiteral("shell-1280-light"));
        view().resize(599, 800);
        QTRY_VERIFY(find("bottomNavigationBar"));
        QVERIFY(!find("navigation-sidebar"));
        QCOMPARE(find("narrowTitle")->property("text").toString(), QStringLiteral("Inbox"));
        w->shot(QStringLiteral("shell-599-light"));
        // The bar's tabs go where they name.
        QVERIFY(w->press(QStringLiteral("Files")));
        QTRY_COMPARE(router().path(), QStringLiteral("/files"));
        view().resize(600, 800);
        QTRY_VERIFY(find("navigation-sidebar"));
        view().resize(700, 800);
        w->bothThemes(QStringLiteral("shell-700"));
    }

    void deployChipsAndAddressWorkspace() {
        router().go(QStringLiteral("/ridira/dbs"));
        QTRY_VERIFY(find("chip-DBs"));
        QTRY_VERIFY(find("chip-DBs"));
        QVERIFY(find("chip-DBs")->property("selected").toBool());
        QVERIFY(!find("chip-Apps")->property("selected").toBool());

        // Another workspace of the account named by the address: the store switches to it.
        router().go(QStringLiteral("/files?workspace=Personal"));
        QTRY_COMPARE(w->scope().read(viewStateProvider).state().workspace, QStringLiteral("Personal"));
        // One the account lacks: the unknown-workspace notice.
        router().go(QStringLiteral("/files?workspace=Nobody"));
        QTRY_VERIFY(find("unknownWorkspace"));
    }

    void cartLinkOpensNothingOnThePreviewData() {
        // The cart is a live view: on the preview data its link has no sheet, and the sheet layer
        // drops it from the address (the live shell reopens it: the cart views test).
        router().go(QStringLiteral("/files?panels=%5B%7B%22id%22%3A%22native-cart%22%7D%5D"));
        QTRY_COMPARE(router().path(), QStringLiteral("/files"));
        QTRY_VERIFY(!router().location().contains(QStringLiteral("panels=")));
        QVERIFY(!w->textShown(QStringLiteral("Your cart / 0 items")));
        QVERIFY(!w->textShown(QStringLiteral("Sign in to continue.")));
    }

    void switcherOpensTheWorkspacePicker() {
        QVERIFY(w->press(QStringLiteral("workspaceSwitcher")));
        QVERIFY(w->waitForText(QStringLiteral("Client projects")));
        QTRY_VERIFY(router().location().contains(QStringLiteral("switch-workspace")));
        // The sheet keeps clear of the rail: the strip beside it stays the rail's.
        QTRY_VERIFY(barrier());
        QCOMPARE(barrier()->mapToScene(QPointF(0, 0)).x(), 80.0);
    }

    void topBarSheetsReopenFromTheAddress_data() {
        QTest::addColumn<QString>("panels");
        QTest::addColumn<QString>("shownText");
        QTest::newRow("workspace picker") << R"([{"id":"switch-workspace"}])"
                                          << "Client projects";
        QTest::newRow("account menu") << R"([{"id":"account-menu"}])"
                                      << "Logout";
    }
    void topBarSheetsReopenFromTheAddress() {
        QFETCH(QString, panels);
        QFETCH(QString, shownText);
        const QString base = router().location();
        router().go(base + QStringLiteral("&panels=") + urlform::encodeComponent(panels));
        QTRY_VERIFY(find("sheetLayer") && w->textShown(shownText, find("sheetLayer")));
    }

    void accountMenuGoesToTheChosenPage() {
        QVERIFY(w->press(QStringLiteral("accountMenu")));
        QTRY_VERIFY(router().location().contains(QStringLiteral("account-menu")));
        // The press waits until the sheet has slid in and the option stands uncovered.
        QVERIFY(w->press(QStringLiteral("option:Settings")));
        QTRY_COMPARE(router().path(), QStringLiteral("/account/settings"));
    }

    void narrowDrawerOpensThePickerOverThePage() {
        view().resize(599, 800);
        QTRY_VERIFY(find("bottomNavigationBar"));
        QVERIFY(w->press(QStringLiteral("Open menu")));
        QVERIFY(w->press(QStringLiteral("drawerWorkspaceTile")));
        QTRY_VERIFY(router().location().contains(QStringLiteral("switch-workspace")));
        QTRY_VERIFY(find("sheetLayer") &&
                    w->textShown(QStringLiteral("Client projects"), find("sheetLayer")));
    }

    void mailWindowSheetsCoverTheWholeWidth() {
        router().go(QStringLiteral("/emails?workspace=Halvex%20Vazaz&mailWindow=1"));
        QTRY_VERIFY(find("mailWindowBar"));
        QVERIFY(!find("navigation-sidebar"));
        auto* shell = find("appShell");
        QQmlExpression open(
            qmlContext(shell), shell,
            QStringLiteral("SearchableSelect.show(shell, [SearchableSelect.option('One')], 'Pick')"));
        open.evaluate();
        QVERIFY(!open.hasError());
        QTRY_VERIFY(barrier());
        // No rail in a mail window, so nothing beside the barrier is left undimmed.
        QCOMPARE(barrier()->mapToScene(QPointF(0, 0)).x(), 0.0);
        QCOMPARE(barrier()->width(), qreal(view().width()));
    }

    void shellHandsThePanelHeaderStoreToSheets() {
        auto* shell = find("appShell");
        QVERIFY(shell);
        QCOMPARE(shell->property("panelHeaderStore").value<QObject*>(),
                 static_cast<QObject*>(&w->scope().read(panelHeaderProvider)));
    }

    void themeToggleFlipsTheShownForm() {
        const bool wasDark = w->root().theme()->dark();
        QVERIFY(w->press(QStringLiteral("themeToggle")));
        QTRY_COMPARE(w->root().theme()->dark(), !wasDark);
        QCOMPARE(w->root().theme()->choice(), wasDark ? QStringLiteral("light") : QStringLiteral("dark"));
    }

    void previewPagesAreGatedAndLogoutResetsTheState() {
        PreviewStateStore& store = w->scope().read(previewStateProvider);
        store.setState(PreviewStateStore::State::Offline);
        QVERIFY(w->waitForText(QStringLiteral("Offline \u00B7 Showing sample data")));
        // The account pages are never gated, so the state picker stays reachable.
        router().go(QStringLiteral("/account/settings"));
        QTRY_COMPARE(router().path(), QStringLiteral("/account/settings"));
        QTRY_VERIFY(!w->textShown(QStringLiteral("Offline \u00B7 Showing sample data")));
        router().go(QStringLiteral("/files"));
        store.setState(PreviewStateStore::State::Error);
        QVERIFY(w->waitForText(QStringLiteral("Try again")));

        QVERIFY(w->press(QStringLiteral("accountMenu")));
        QVERIFY(w->press(QStringLiteral("Logout")));
        QTRY_COMPARE(store.state(), PreviewStateStore::State::Ready);
        QTRY_COMPARE(router().path(), QStringLiteral("/login"));
    }
};

} // namespace tst_app_shell_ns

CR_TEST_MAIN(tst_app_shell_ns::TestAppShell)
#include "tst_app_shell.moc"
