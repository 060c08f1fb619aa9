// Sheets in a real window: side panels from 600 logical pixels, bottom sheets below, Escape and the
// barrier subject to confirmDismiss, a picker over two sheets, the action menu, links that reopen
// sheets and a refusing sheet that keeps the location. Pictures only when CR_SCREENSHOT_DIR asks.
#include "core/url_form.h"
#include "kit/kit_engine.h"
#include "kit/theme/system_appearance_io.h"
#include "kit/theme/theme_state.h"
#include "kit/widgets/app_bottom_sheet.h"
#include "live_window.h"
#include "navigation/overlay_link_host.h"
#include "navigation/overlay_links.h"
#include "test_support.h"

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>

using namespace cr;

namespace {

// Stands in for the router: the veto is asked before a location is entered.
class TestRouter : public OverlayLocation {
    Q_OBJECT
    Q_PROPERTY(QString location READ current NOTIFY changed)
public:
    explicit TestRouter(QString start) : current_(std::move(start)) {}
    // Empty until init() assigns it; while it is empty, navigate() enters any target without
    // asking.
    std::function<QCoro::Task<bool>(QString)> veto;
    QString current() const override { return current_; }
    // Starts the navigation and drops its task, so a caller learns of a refusal just by reading
    // current() afterwards.
    void go(const QString& location) override { navigate(location); }
    // Runs as a coroutine that may suspend on the veto. The target is taken by value so that it
    // lives in the coroutine frame and outlasts the caller's string. A refusal returns false
    // before anything is stored or signalled.
    QCoro::Task<bool> navigate(QString target) {
        if (veto && !co_await veto(target))
            co_return false;
        // Stored before the signal goes out, because listeners read the location back through
        // current().
        current_ = target;
        Q_EMIT changed();
        co_return true;
    }

private:
    QString current_;
};

// Appends with "&", so path must already carry a query, as "/emails?workspace=w" does. Tests
// compare the result as a whole string, which makes key order and spacing in json matter.
QString withPanels(const QString& path, const QString& json) {
    return path + QStringLiteral("&panels=") + urlform::encodeComponent(json);
}

// Both answers are fixed: light, with reduced motion. It lets a test show that the desktop's wish
// alone stops the animation, without the switch in AppBottomSheetApi.
class StillDesktop : public SystemAppearance {
public:
    bool prefersDark() const override { return false; }
    bool reducedMotion() const override { return true; }
};

// Climbs the visual parents starting at the item itself, so an item bearing the name counts as
// inside. A null item gives false, which lets callers pass the result of top() unchecked and poll
// until it appears.
bool inside(QQuickItem* item, const char* ancestorName) {
    for (QQuickItem* p = item; p; p = p->parentItem())
        if (p->objectName() == QLatin1String(ancestorName))
            return true;
    return false;
}

} // namespace

// Each test gets a new router, view and scene from init(). Tests invoke functions on the scene's
// root item, then read back its counters (resultCount, confirmAsked) and lastResult, the sheet
// count of the host state and the router's location. Sheets open and close through the event loop,
// so most expectations are polled with QTRY_ macros before plain comparisons follow.
class TestSheetsWindow : public QObject {
    Q_OBJECT

    std::unique_ptr<TestRouter> router;
    // Declared after the router and therefore destroyed before it, since the scene holds a pointer
    // to the router.
    std::unique_ptr<QQuickView> view;
    // Owned by the view; it dangles once the view is reset and is set anew in init().
    QQuickItem* root = nullptr;
    OverlayLinkController* controller = nullptr;

    // Looked up through the root's "host" property on each call rather than kept. The host pointer
    // is used unchecked, so a loaded scene is a precondition.
    OverlayLinkHostState* hostState() const {
        return root->property("host").value<QObject*>()->property("hostState").value<OverlayLinkHostState*>();
    }
    QString text(const char* name) const {
        auto* item = top(name);
        return item ? item->property("text").toString() : QStringLiteral("<none>");
    }
    // A value assigned in QML script can arrive wrapped in a QJSValue, on which toMap() or
    // toStringList() would not give the contents. It is unwrapped here; other values pass through
    // as they are.
    QVariant js(const char* name) const {
        const QVariant v = root->property(name);
        return v.metaType() == QMetaType::fromType<QJSValue>() ? v.value<QJSValue>().toVariant() : v;
    }
    int sheets() const { return hostState()->sheetCount(); }
    // Collects matches depth first, parents before children, starting with the root. isVisible()
    // also reflects hidden ancestors, so the contents of a hidden branch drop out although the
    // walk still enters it.
    QList<QQuickItem*> named(const char* name) const {
        // Through the item tree: delegates are not QObject children of their view.
        QList<QQuickItem*> out;
        // A std::function, because the lambda has to call itself by name.
        std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
            if (item->objectName() == QLatin1String(name) && item->isVisible())
                out << item;
            for (auto* child : item->childItems())
                walk(child);
        };
        walk(root);
        return out;
    }
    // When several open sheets contain the same name, the last match in tree order is taken as the
    // uppermost one. Null means nothing visible has the name, so QTRY_VERIFY(top(...)) serves as a
    // wait.
    QQuickItem* top(const char* name) const {
        const auto items = named(name);
        return items.isEmpty() ? nullptr : items.last();
    }
    // An invalid QVariant stands for "argument not given". An empty QVariantMap or false is still
    // valid and is passed on. QML functions take their parameters as QVariant, hence the Q_ARG
    // type.
    void call(const char* method, const QVariant& a = {}, const QVariant& b = {}) {
        if (!b.isValid() && !a.isValid())
            QVERIFY(QMetaObject::invokeMethod(root, method));
        else if (!b.isValid())
            QVERIFY(QMetaObject::invokeMethod(root, method, Q_ARG(QVariant, a)));
        else
            QVERIFY(QMetaObject::invokeMethod(root, method, Q_ARG(QVariant, a), Q_ARG(QVariant, b)));
    }
    // A press as a user makes it; at a point of the item (outside a sheet, on its barrier) a plain click.
    void click(QQuickItem* item, QPointF at = {-1, -1}) {
        // A failed check returns from this helper, not from the calling test, so the null item is
        // not touched but the test runs on.
        QVERIFY(item);
        // A negative x means no point was given, and the driver's press() decides whether the item
        // can be pressed. With a point that check is bypassed, which is how a test can click a
        // disabled option.
        if (at.x() < 0) {
            QVERIFY(crtest::WindowDriver(view.get()).press(item));
            return;
        }
        QTest::mouseClick(view.get(), Qt::LeftButton, {}, item->mapToScene(at).toPoint());
    }
    // Window coordinates, so rectangles of items with different parents can be compared directly.
    QRectF sceneRect(QQuickItem* item) const {
        return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    }
    // Pictures only when CR_SCREENSHOT_DIR asks for them.
    void shot(const QString& name) {
        // The platform name is part of the picture's name, so runs on different platforms do not
        // overwrite each other: on "offscreen", "side-panel-600" becomes
        // "sheets-offscreen-side-panel-600".
        crtest::WindowDriver(view.get())
            .shot(QStringLiteral("sheets-%1-%2").arg(QGuiApplication::platformName(), name));
    }
    // A shown window may take its new size later, and the root follows the view through
    // SizeRootObjectToView. Waiting for the root's width keeps a test from opening a sheet under
    // the old layout.
    void resizeTo(int w, int h) {
        view->resize(w, h);
        QTRY_COMPARE(root->width(), qreal(w));
    }

private Q_SLOTS:
    // Set through a temporary object, yet it holds for the tests that follow. A test that turns
    // animations on must therefore turn them off again.
    void initTestCase() { AppBottomSheetApi().setAnimationsDisabled(true); }

    void init() {
        router = std::make_unique<TestRouter>(QStringLiteral("/emails?workspace=w"));
        controller = overlaylinks::forRouter(router.get());
        // Captures the controller pointer by value. From here on, each navigation first asks the
        // open sheets through allowNavigation().
        router->veto = [c = controller](QString target) { return c->allowNavigation(target); };
        view = std::make_unique<QQuickView>();
        prepareKitEngine(view->engine());
        // Must come before setSource(), which creates the root object; bindings to router would
        // otherwise start without it.
        view->setInitialProperties({{"router", QVariant::fromValue<QObject*>(router.get())}});
        view->setResizeMode(QQuickView::SizeRootObjectToView);
        view->setSource(QUrl::fromLocalFile(QStringLiteral(SHEETS_SCENE)));
        // Printed before the status check, because a failing QCOMPARE leaves init() at once and
        // the QML errors would be lost.
        for (const auto& e : view->errors())
            qWarning() << e.toString();
        QCOMPARE(view->status(), QQuickView::Ready);
        root = view->rootObject();
        // Wide enough for side panels, so tests that do not call resizeTo() run with those.
        view->resize(1000, 700);
        view->show();
        // Mouse and key events need an exposed window to arrive reliably.
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
    }

    // The view goes first because its scene refers to the router. Events still queued are then
    // processed before the next init().
    void cleanup() {
        view.reset();
        router.reset();
        QCoreApplication::processEvents();
    }

    // 600 is the first width with a side panel; bottomSheetBelowSixHundred() covers 599. The wider
    // rows reach the limit on the panel's width.
    void sidePanelFromSixHundred_data() {
        QTest::addColumn<int>("width");
        QTest::newRow("600") << 600;
        QTest::newRow("1000") << 1000;
        QTest::newRow("1280") << 1280;
    }
    void sidePanelFromSixHundred() {
        QFETCH(int, width);
        resizeTo(width, 700);
        call("open", QStringLiteral("Edit record"), QVariantMap{});
        QTRY_COMPARE(sheets(), 1);
        QTRY_VERIFY(top("offcanvasSheet"));
        QQuickItem* panel = top("offcanvasSheet");
        QQuickItem* barrier = top("overlay-barrier");
        QVERIFY(barrier);
        // Rail and top bar stay free; the panel stands at the right edge, at most lg wide.
        QCOMPARE(sceneRect(barrier), QRectF(80, 56, width - 80, 700 - 56));
        const QRectF p = sceneRect(panel);
        QCOMPARE(p.right(), qreal(width));
        QCOMPARE(p.top(), 56.0);
        // At 600 the space beside the rail decides: 600 - 80 = 520. At 1000 and 1280 it would be
        // 920 and 1200, so the limit of 672 applies.
        QCOMPARE(p.width(), std::min<qreal>(672, width - 80));
        QVERIFY(!top("bottomSheet"));
        // The form's buttons are pinned in the panel's footer.
        QTRY_VERIFY(inside(top("formButtons"), "offcanvasFooter"));
        QVERIFY(top("offcanvasFooter")->height() > 0);
        // The open sheet is written into the location, with the title "Edit record" appearing as
        // the id "edit-record".
        QCOMPARE(router->current(), withPanels("/emails?workspace=w", "[{\"id\":\"edit-record\"}]"));
        shot(QStringLiteral("side-panel-%1").arg(width));

        // Saving pops with data, without asking anything.
        click(top("saveButton"));
        // The result can arrive before the sheet has left the stack, so the two are awaited
        // separately.
        QTRY_COMPARE(root->property("resultCount").toInt(), 1);
        QCOMPARE(js("lastResult").toMap().value("saved").toBool(), true);
        QTRY_COMPARE(sheets(), 0);
        QCOMPARE(router->current(), "/emails?workspace=w");
    }

    void bottomSheetBelowSixHundred() {
        resizeTo(599, 700);
        call("open", QStringLiteral("Edit record"), QVariantMap{});
        QTRY_COMPARE(sheets(), 1);
        QTRY_VERIFY(top("bottomSheet"));
        QVERIFY(!top("offcanvasSheet"));
        // Unlike the barrier of a side panel, this one covers the whole window, rail and top bar
        // included.
        QCOMPARE(sceneRect(top("overlay-barrier")), QRectF(0, 0, 599, 700));
        QQuickItem* sheetView = top("appBottomSheet");
        // The sheet takes its size from its content; before it has measured that, the size below
        // would not be the final one.
        QTRY_VERIFY(sheetView->property("measured").toBool());
        QQuickItem* body = top("bottomSheetBody");
        // The result is a fraction of the window height. A size of 0.5, for instance, would make a
        // sheet of 0.5 * 700 = 350 pixels in the height check that follows.
        const qreal expected = AppBottomSheetApi::measuredSize(body->height(), 64, 700);
        QCOMPARE(sheetView->property("size").toReal(), expected);
        QTRY_COMPARE(top("bottomSheet")->height(), std::round(expected * 700));
        QCOMPARE(sceneRect(top("bottomSheet")).bottom(), 700.0);
        // In a bottom sheet the footer stays in place, at the end of the content.
        QVERIFY(inside(top("formButtons"), "bottomSheetBody"));
        shot(QStringLiteral("bottom-sheet-599"));

        QTest::keyClick(view.get(), Qt::Key_Escape);
        QTRY_COMPARE(sheets(), 0);
        QCOMPARE(router->current(), "/emails?workspace=w");

        // Without confirmDismiss a tap on the barrier closes the sheet.
        call("open", QStringLiteral("Edit record"), QVariantMap{});
        QTRY_COMPARE(sheets(), 1);
        // A point near the top left corner, because the sheet rises from the bottom edge and would
        // cover a click further down.
        click(top("overlay-barrier"), QPointF(20, 20));
        QTRY_COMPARE(sheets(), 0);
        // Two results: the dismissal by Escape above was reported as well as this one.
        QTRY_COMPARE(root->property("resultCount").toInt(), 2);
    }

    // One width on either side of 600, so both forms of sheet go through the same steps.
    void escapeAndBarrierAskConfirmDismiss_data() {
        QTest::addColumn<int>("width");
        QTest::newRow("side panel") << 1000;
        QTest::newRow("bottom sheet") << 500;
    }
    void escapeAndBarrierAskConfirmDismiss() {
        QFETCH(int, width);
        resizeTo(width, 700);
        root->setProperty("allowClose", false);
        call("openGuarded", QStringLiteral("Compose"));
        QTRY_COMPARE(sheets(), 1);
        QTRY_VERIFY(top("overlay-barrier"));

        QTest::keyClick(view.get(), Qt::Key_Escape);
        // Waiting for the question first gives the next check its meaning: the sheet is still open
        // after the refusal, not merely because Escape has yet to be handled.
        QTRY_COMPARE(root->property("confirmAsked").toInt(), 1);
        QCOMPARE(sheets(), 1);
        // The barrier of a sheet with confirmDismiss does nothing.
        click(top("overlay-barrier"), QPointF(10, 10));
        // That nothing happens cannot be polled for, so pending events get a chance to act before
        // the counters are compared.
        QCoreApplication::processEvents();
        QCOMPARE(root->property("confirmAsked").toInt(), 1);
        QCOMPARE(sheets(), 1);
        // The close button does ask, unlike the barrier. Its object name depends on the form of
        // the sheet.
        click(top(width >= 600 ? "closePanelButton" : "closeSheetButton"));
        QTRY_COMPARE(root->property("confirmAsked").toInt(), 2);
        QCOMPARE(sheets(), 1);
        QVERIFY(router->current().contains("panels="));
        shot(QStringLiteral("refusing-%1").arg(width));

        root->setProperty("allowClose", true);
        QTest::keyClick(view.get(), Qt::Key_Escape);
        QTRY_COMPARE(sheets(), 0);
        // Just one result in all, so the two refused attempts reported nothing.
        QTRY_COMPARE(root->property("resultCount").toInt(), 1);
        QVERIFY(js("lastResult").isNull());
        QCOMPARE(router->current(), "/emails?workspace=w");
    }

    void pickerOverTwoSheetsClosesNothing() {
        call("open", QStringLiteral("Edit record"), QVariantMap{});
        QTRY_COMPARE(sheets(), 1);
        call("openOver", QStringLiteral("Record details"));
        QTRY_COMPARE(sheets(), 2);
        // The false asks for a single choice, where a click on an option finishes the picker;
        // multiplePickerApplies() passes true.
        call("pick", QStringLiteral("Folder"), false);
        QTRY_COMPARE(sheets(), 3);
        // The location lists the sheets from the bottom of the stack to the top.
        QTRY_COMPARE(
            router->current(),
            withPanels("/emails?workspace=w",
                       "[{\"id\":\"edit-record\"},{\"id\":\"record-details\"},{\"id\":\"folder\"}]"));
        QTRY_VERIFY(top("searchableSelect"));
        // A row can exist before the list has positioned it, at y 0. Waiting for a row below the
        // first one to move makes sure that later clicks land on the intended option.
        QTRY_VERIFY(top("option:archive") && top("option:archive")->y() > 0);
        QCOMPARE(top("offcanvasSheet")->width(), 448.0); // sm
        QVERIFY(top("option:inbox"));
        QVERIFY(top("option:mail"));
        shot(QStringLiteral("picker-over-two"));

        // Typing filters at once; a label that hides the id is what counts.
        crtest::WindowDriver window(view.get());
        QVERIFY(window.typeInto(top("pickerSearch"), QStringLiteral("mail")));
        QTRY_VERIFY(!top("option:mail"));
        QVERIFY(top("option:inbox"));
        // These keys are added to the text already in the field, making "mailzz", which matches no
        // option.
        window.keyClicks(QStringLiteral("zz"));
        QTRY_VERIFY(top("pickerEmpty"));
        QVERIFY(window.typeInto(top("pickerSearch"), QString()));
        QTRY_VERIFY(top("option:archive") && top("option:archive")->y() > 0);
        // A disabled option does not react, even to a click right on it.
        QCOMPARE(window.whyNotPressable(top("option:archive")), QStringLiteral("is disabled"));
        // The explicit point skips the driver's check, which would refuse a disabled item, so a
        // real mouse event reaches the row.
        click(top("option:archive"),
              QPointF(top("option:archive")->width() / 2, top("option:archive")->height() / 2));
        QCoreApplication::processEvents();
        QCOMPARE(sheets(), 3);

        click(top("option:inbox"));
        QTRY_COMPARE(sheets(), 2);
        QTRY_COMPARE(root->property("resultCount").toInt(), 1);
        // Even a single choice comes back as a list.
        QCOMPARE(js("lastResult").toStringList(), QStringList{"inbox"});
        QTRY_COMPARE(router->current(), withPanels("/emails?workspace=w",
                                                   "[{\"id\":\"edit-record\"},{\"id\":\"record-details\"}]"));
    }

    void multiplePickerApplies() {
        call("pick", QStringLiteral("Labels"), true);
        QTRY_VERIFY(top("pickerApply"));
        QTRY_VERIFY(top("option:mail") && top("option:mail")->y() > 0);
        // The count is 1 before any click, so "mail" starts out selected; choosing "inbox" makes
        // it 2.
        QCOMPARE(top("pickerApply")->property("text").toString(), "Apply (1)");
        click(top("option:inbox"));
        QTRY_COMPARE(text("pickerApply"), "Apply (2)");
        shot(QStringLiteral("picker-multiple"));
        click(top("pickerApply"));
        QTRY_COMPARE(root->property("resultCount").toInt(), 1);
        // The extra parentheses keep the comma inside the braces from splitting the macro's
        // arguments.
        QCOMPARE(js("lastResult").toStringList(), (QStringList{"mail", "inbox"}));
    }

    void actionMenuRunsOnceAndReports() {
        auto* menu = top("accountMenu");
        // The second click comes while the first run of the action is under way and must not open
        // a second menu.
        click(menu);
        click(menu);
        QTRY_COMPARE(sheets(), 1);
        QCoreApplication::processEvents();
        QCOMPARE(sheets(), 1);
        QTRY_COMPARE(router->current(), withPanels("/emails?workspace=w", "[{\"id\":\"account\"}]"));
        QStringList rows;
        // The row container may hold children other than rows, so the prefix selects them.
        // "option:" has 7 characters, and mid(7) turns "option:Profile" into "Profile".
        for (auto* row : named("pickerRows").last()->childItems())
            if (row->objectName().startsWith("option:"))
                rows << row->objectName().mid(7);
        QCOMPARE(rows, (QStringList{"Profile", "Settings", "Help", "Logout"}));
        shot(QStringLiteral("action-menu"));

        // Dismissing calls nothing.
        QTest::keyClick(view.get(), Qt::Key_Escape);
        QTRY_COMPARE(sheets(), 0);
        QCOMPARE(root->property("lastChoice").toString(), QString());
        // The action may still count as running when its sheet has gone. A click at that moment
        // would be ignored like the double one above, so the test waits before reopening.
        QTRY_VERIFY(!controller->actionRunning("account"));

        click(menu);
        QTRY_VERIFY(top("option:Logout"));
        click(top("option:Logout"));
        QTRY_COMPARE(root->property("lastChoice").toString(), "Logout");
        QTRY_COMPARE(sheets(), 0);
    }

    void keyboardStaysInTheOpenSheet() {
        call("open", QStringLiteral("Edit record"), QVariantMap{});
        QTRY_COMPARE(sheets(), 1);
        // Focus moves into the sheet some time after it opens; Tab presses before that would start
        // from outside.
        QTRY_VERIFY(view->activeFocusItem() && inside(view->activeFocusItem(), "overlaySheetArea"));
        // Forward with Tab, then backward with Shift+Tab, since focus could escape at either end.
        for (const auto modifiers : {Qt::NoModifier, Qt::ShiftModifier}) {
            QSet<QQuickItem*> visited;
            for (int i = 0; i < 12; ++i) {
                QTest::keyClick(view.get(), Qt::Key_Tab, modifiers);
                QQuickItem* focused = view->activeFocusItem();
                // The message names the class of the item that took the focus, or says that there
                // was none.
                QVERIFY2(focused && inside(focused, "overlaySheetArea"),
                         focused ? focused->metaObject()->className() : "no focus");
                // Focus stuck on one item would pass the check above too; the set shows that it
                // really moves.
                visited.insert(focused);
            }
            // Round and round: the name field, the buttons and the close button.
            QVERIFY(visited.size() >= 3);
        }
        QTest::keyClick(view.get(), Qt::Key_Escape);
        QTRY_COMPARE(sheets(), 0);
    }

    void desktopWithoutAnimationsOpensSheetsAtOnce() {
        // Must outlive the theme, which holds a pointer to it, hence the order of these two lines.
        StillDesktop desktop;
        ThemeState theme(&desktop);
        theme.attach(view->engine());
        // Lifts the test-wide switch, leaving the desktop's reduced motion as the reason for the
        // zero duration below.
        AppBottomSheetApi().setAnimationsDisabled(false);
        call("open", QStringLiteral("Edit record"), QVariantMap{});
        QTRY_COMPARE(sheets(), 1);
        QTRY_VERIFY(top("appOverlayRoute"));
        QCOMPARE(top("appOverlayRoute")->property("duration").toInt(), 0);
        // Compared without waiting: the sheet has to be fully in place already.
        QCOMPARE(top("appOverlayRoute")->property("progress").toReal(), 1.0);
        AppBottomSheetApi().setAnimationsDisabled(true);
        QTest::keyClick(view.get(), Qt::Key_Escape);
        QTRY_COMPARE(sheets(), 0);
        view.reset(); // before the theme it reads goes
    }

    void slidesInAndOutWhenAnimated() {
        AppBottomSheetApi().setAnimationsDisabled(false);
        call("open", QStringLiteral("Edit record"), QVariantMap{});
        QTRY_COMPARE(sheets(), 1);
        // Polled, because progress now has to run up to 1.0 over time.
        QTRY_COMPARE(top("appOverlayRoute")->property("progress").toReal(), 1.0);
        QTest::keyClick(view.get(), Qt::Key_Escape);
        QTRY_COMPARE(sheets(), 0);
        QTRY_COMPARE(root->property("resultCount").toInt(), 1);
        AppBottomSheetApi().setAnimationsDisabled(true);
    }

    void linksReopenSheets() {
        // The record is given as the number 5 but kept as the string "5", as the check on
        // jsonText() shows.
        crtest::wait(router->navigate(
            withPanels("/emails?workspace=w", "[{\"id\":\"edit-record\",\"args\":{\"record\":5}}]")));
        QTRY_COMPARE(sheets(), 1);
        QTRY_VERIFY(top("offcanvasSheet"));
        QCOMPARE(controller->openLinks().first().jsonText(),
                 "{\"id\":\"edit-record\",\"args\":{\"record\":\"5\"}}");

        crtest::wait(router->navigate(withPanels("/emails?workspace=w", "[{\"id\":\"account\"}]")));
        // One sheet was open before this navigation as well, so the count alone could not tell the
        // old sheet from the new one; the menu's row is awaited first.
        QTRY_VERIFY(top("option:Profile"));
        QTRY_COMPARE(sheets(), 1);

        // An id without a handler gives up with the message.
        crtest::wait(router->navigate(withPanels("/emails?workspace=w", "[{\"id\":\"nobody\"}]")));
        QTRY_COMPARE(hostState()->lastMessage(), "This linked panel is unavailable for the current record.");
        // The location with the unknown id is entered first and loses its panels afterwards, hence
        // the polling.
        QTRY_COMPARE(router->current(), "/emails?workspace=w");
        QCOMPARE(sheets(), 0);
    }

    void refusingSheetKeepsTheLocation() {
        root->setProperty("allowClose", false);
        call("openGuarded", QStringLiteral("Compose"));
        QTRY_COMPARE(sheets(), 1);
        // The copy taken next must already contain the sheet, or the comparison after the refusal
        // would fail.
        QTRY_VERIFY(router->current().contains("panels="));
        const QString before = router->current();

        QCOMPARE(crtest::wait(router->navigate("/files?workspace=w")), false);
        QCOMPARE(router->current(), before);
        QCOMPARE(root->property("confirmAsked").toInt(), 1);
        QCOMPARE(sheets(), 1);

        root->setProperty("allowClose", true);
        QCOMPARE(crtest::wait(router->navigate("/files?workspace=w")), true);
        QCOMPARE(router->current(), "/files?workspace=w");
        // The pass that closes it asks again.
        QTRY_COMPARE(sheets(), 0);
        // Three questions: one for the refused navigation, one for the permitted one, and one when
        // the sheet is actually closed.
        QCOMPARE(root->property("confirmAsked").toInt(), 3);
    }
};

// The .moc include below is needed because classes with Q_OBJECT are declared in this source file
// itself.
CR_TEST_MAIN(TestSheetsWindow)
#include "tst_sheets_window.moc"
