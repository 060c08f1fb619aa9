// The caption buttons, drag areas and sign-in frame of the frameless window, in a real window.
#include "core/startup_providers.h"
#include "kit/kit_engine.h"
#include "live_window.h"
#include "navigation/app_context.h"
#include "test_support.h"

#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickView>

using namespace cr;

namespace {

// Logs the calls that the tests look at and keeps a maximized flag. show(), focus() and the
// start-up methods do nothing and leave no entry, so the log can be compared as a whole.
class FakeWindowManager : public WindowManager {
public:
    QStringList calls;
    bool maximized = false;
    void ensureInitialized() override {}
    // Completes at once, so nobody awaiting it is held up.
    QCoro::Task<void> waitUntilReadyToShow(WindowOptions) override { co_return; }
    void show() override {}
    void focus() override {}
    void minimize() override { calls << QStringLiteral("minimize"); }
    // Besides logging, it changes the state and signals it, because the button's tooltip follows
    // that state.
    void maximize() override {
        calls << QStringLiteral("maximize");
        setMaximized(true);
    }
    void unmaximize() override {
        calls << QStringLiteral("unmaximize");
        setMaximized(false);
    }
    void close() override { calls << QStringLiteral("close"); }
    bool isMaximized() const override { return maximized; }
    void startDragging() override { calls << QStringLiteral("drag"); }
    void startResizing(Qt::Edges) override { calls << QStringLiteral("resize"); }
    // Leaves no entry in calls. Used directly, it plays a change that came from outside the
    // application's own buttons.
    void setMaximized(bool m) {
        maximized = m;
        Q_EMIT maximizedChanged(m);
    }
};

// A window showing one piece of QML inside an app context whose desktop-window flag is given.
struct Fixture {
    // The order of the members matters: they are destroyed from the last to the first, so the view
    // with its QML goes before the context, the scope and the window manager they depend on.
    FakeWindowManager wm;
    NativeComponents components;
    std::unique_ptr<ProviderScope> scope;
    std::unique_ptr<AppContext> context;
    QQuickView view;

    Fixture(bool desktopWindow, const QByteArray& qml) {
        components.registerComponent(component::windowManager, &wm);
        // The overrides put the test's flag and the fake window manager where the app context
        // reads them, so they must exist before the context is created.
        scope = std::make_unique<ProviderScope>(
            std::vector<ProviderOverride>{desktopWindowProvider.overrideWithValue(desktopWindow),
                                          nativeComponentsProvider.overrideWithValue({&components})});
        context = std::make_unique<AppContext>(scope.get());
        prepareKitEngine(view.engine());
        context->attach(view.engine());
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        view.resize(900, 400);
        QQmlComponent c(view.engine());
        // The imports are put in front, so snippets start with their root item and line numbers in
        // QML errors are three higher than in the snippet. The URL merely serves as the base
        // address of the inline text.
        c.setData("import QtQuick\nimport CorvaneRidira.Navigation\nimport CorvaneRidira.Kit\n" + qml,
                  QUrl(QStringLiteral("qrc:/test.qml")));
        auto* root = qobject_cast<QQuickItem*>(c.create());
        // Broken QML shows up as a warning with the component's errors. item() needs a root
        // object, so it cannot be used after that.
        if (!root)
            qWarning("%s", qPrintable(c.errorString()));
        view.setContent(QUrl(), &c, root);
        view.show();
        if (!QTest::qWaitForWindowExposed(&view))
            qWarning("the test window was not exposed");
    }

    // Searches the QObject tree and also finds invisible items, which the tests for hidden title
    // bars rely on. Null when no object has the name.
    QQuickItem* item(const char* name) const {
        return view.rootObject()->findChild<QQuickItem*>(QString::fromLatin1(name));
    }
    bool click(QQuickItem* item, crtest::Where where = crtest::Where::current()) {
        return crtest::WindowDriver(&view).press(item, where);
    }
};

// The drag area covers the left 600 of 900 pixels and the controls sit at the right edge. The
// point (100, 20) used for double clicks therefore lies in the drag area and away from the
// buttons.
const QByteArray controlsQml = "Item { width: 900; height: 400\n"
                               "  WindowDragSpace { objectName: 'drag'; width: 600; height: 56 }\n"
                               "  DesktopWindowControls { anchors.right: parent.right } }";

} // namespace

class TestWindowControls : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void captionButtonsActOnTheWindow() {
        Fixture f(true, controlsQml);
        QVERIFY(f.item("desktopWindowControls")->isVisible());
        QQuickItem* maximize = f.item("maximizeButton");
        QCOMPARE(maximize->property("tooltip").toString(), QStringLiteral("Maximize window"));

        QVERIFY(f.click(f.item("minimizeButton")));
        // One button does both jobs: this click maximizes, the fake signals the new state, and the
        // next click on the same button restores.
        QVERIFY(f.click(maximize));
        QCOMPARE(maximize->property("tooltip").toString(), QStringLiteral("Restore window"));
        QVERIFY(f.click(maximize));
        QCOMPARE(maximize->property("tooltip").toString(), QStringLiteral("Maximize window"));
        QVERIFY(f.click(f.item("closeButton")));
        // The whole list is compared, so an extra or misplaced call fails the test too.
        QCOMPARE(f.wm.calls, (QStringList{QStringLiteral("minimize"), QStringLiteral("maximize"),
                                          QStringLiteral("unmaximize"), QStringLiteral("close")}));
    }

    void maximizeStateFollowsTheWindow() {
        Fixture f(true, controlsQml);
        QQuickItem* maximize = f.item("maximizeButton");
        // Snapped by the desktop, not by our buttons.
        f.wm.setMaximized(true);
        QCOMPARE(maximize->property("tooltip").toString(), QStringLiteral("Restore window"));
        // A double click on a drag area restores it, and the button follows.
        QQuickItem* drag = f.item("drag");
        QTest::mouseDClick(&f.view, Qt::LeftButton, {}, drag->mapToScene(QPointF(100, 20)).toPoint());
        // Looks for the entry instead of comparing the whole list, which leaves room for other
        // calls such as "drag" from the presses of the double click.
        QVERIFY(f.wm.calls.contains(QStringLiteral("unmaximize")));
        QCOMPARE(maximize->property("tooltip").toString(), QStringLiteral("Maximize window"));
        // The window is restored by now, so the same gesture has to maximize it.
        QTest::mouseDClick(&f.view, Qt::LeftButton, {}, drag->mapToScene(QPointF(100, 20)).toPoint());
        QCOMPARE(f.wm.calls.last(), QStringLiteral("maximize"));
    }

    void withoutADesktopWindowNothingOfATitleBar() {
        Fixture f(false, controlsQml);
        QVERIFY(!f.item("desktopWindowControls")->isVisible());
        QQuickItem* drag = f.item("drag");
        QTest::mouseDClick(&f.view, Qt::LeftButton, {}, drag->mapToScene(QPointF(100, 20)).toPoint());
        // Without a desktop window the double click must log nothing at all, not even the start of
        // a drag.
        QVERIFY(f.wm.calls.isEmpty());
    }

    // The title bar needs both conditions: a desktop window and a sign-in path. The rows "shell
    // route" and "no desktop window" each take one of them away.
    void signInFrame_data() {
        QTest::addColumn<bool>("desktopWindow");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("titleBar");
        QTest::newRow("login") << true << QStringLiteral("/login") << true;
        QTest::newRow("splash") << true << QStringLiteral("/splash") << true;
        QTest::newRow("shell route") << true << QStringLiteral("/emails") << false;
        QTest::newRow("account") << true << QStringLiteral("/account/profile") << false;
        QTest::newRow("no desktop window") << false << QStringLiteral("/login") << false;
    }

    void signInFrame() {
        QFETCH(bool, desktopWindow);
        QFETCH(QString, path);
        QFETCH(bool, titleBar);
        // The path is placed inside a single-quoted QML string, so a row must not contain a quote
        // character.
        const QByteArray qml =
            "DesktopAuthFrame { width: 900; height: 400; active: AppContext.authFramePath('" + path.toUtf8() +
            "')\n Rectangle { objectName: 'page'; anchors.fill: parent } }";
        Fixture f(desktopWindow, qml);
        QCOMPARE(f.item("authTitleBar")->isVisible(), titleBar);
        // The page fills what the title bar leaves.
        QCOMPARE(f.item("page")->mapToScene(QPointF(0, 0)).y(), titleBar ? 48.0 : 0.0);
    }
};

CR_TEST_MAIN(TestWindowControls)
#include "tst_window_controls.moc"
