// What an assistive tool finds in the window: the sign-in page and the shell's chrome walked through
// the accessible tree. Every button, tile, chip and check box has a name and does its work when
// pressed through its accessible action; every text field is named by its label.
#include "app/root_view.h"
#include "core/startup_providers.h"
#include "core/view_state/view_state_store.h"
#include "features/auth/browser_sign_in_io.h"
#include "navigation/router.h"
#include "router_fixture.h"
#include "test_support.h"

#include <QAccessible>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>

using namespace cr;

namespace {

bool within(QQuickItem* item, const char* ancestorName) {
    for (QQuickItem* p = item; p; p = p->parentItem())
        if (p->objectName() == QLatin1String(ancestorName))
            return true;
    return false;
}

bool shown(QQuickItem* item) {
    return item->isVisible() && item->opacity() > 0 && item->width() > 0 && item->height() > 0;
}

// As when an assistive tool connects: controls then give their roles (and press actions) to the tree.
void assistiveToolPresent() {
    QAccessible::setActive(true);
}

// The names an assistive tool reaches by walking the accessible tree from the window.
QStringList reachableNames(QQuickWindow* window) {
    assistiveToolPresent();
    QStringList names;
    std::function<void(QAccessibleInterface*, int)> walk = [&](QAccessibleInterface* iface, int depth) {
        if (!iface || !iface->isValid() || depth > 200 || iface->state().invisible)
            return;
        const QString name = iface->text(QAccessible::Name);
        if (!name.isEmpty())
            names << name;
        for (int i = 0; i < iface->childCount(); ++i)
            walk(iface->child(i), depth + 1);
    };
    walk(QAccessible::queryAccessibleInterface(window), 0);
    return names;
}

enum class Kind { Press, Toggle, Field };

struct Control {
    QPointer<QQuickItem> item;
    Kind kind;
    QString describe() const {
        if (!item)
            return QStringLiteral("<gone>");
        return QStringLiteral("%1 \"%2\" (%3)")
            .arg(QString::fromLatin1(item->metaObject()->className()), item->objectName(),
                 item->property("text").toString());
    }
};

// Every shown control of the window but the page under the shell (its own area tests it).
QList<Control> controlsOf(QQuickItem* root) {
    QList<Control> out;
    std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
        if (!shown(item) || item->objectName() == QLatin1String("shellPage"))
            return;
        const bool editable = (item->inherits("QQuickTextInput") || item->inherits("QQuickTextEdit")) &&
                              !item->property("readOnly").toBool();
        if (item->inherits("QQuickCheckBox") || item->inherits("QQuickSwitch"))
            out << Control{item, Kind::Toggle};
        else if (item->inherits("QQuickAbstractButton"))
            out << Control{item, Kind::Press};
        else if (editable && item->isEnabled())
            out << Control{item, Kind::Field};
        for (QQuickItem* child : item->childItems())
            walk(child);
    };
    walk(root);
    return out;
}

// Names every control and presses every button through its accessible action; after each press
// the window goes back to where it was.
void checkControls(QQuickView& view, const std::function<void()>& reset) {
    assistiveToolPresent();
    const QList<Control> controls = controlsOf(view.contentItem());
    QVERIFY(!controls.isEmpty());
    QStringList faults;
    for (const Control& c : controls) {
        if (!c.item || !shown(c.item))
            continue;
        assistiveToolPresent();
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(c.item.data());
        // A text field's label may sit on the field's own input inside it.
        if (c.kind == Kind::Field) {
            QString name = iface ? iface->text(QAccessible::Name) : QString();
            for (QQuickItem* p = c.item->parentItem(); name.isEmpty() && p && p != view.contentItem();
                 p = p->parentItem())
                if (p->inherits("QQuickTextField") || p->inherits("QQuickTextArea"))
                    name = QAccessible::queryAccessibleInterface(p)->text(QAccessible::Name);
            if (name.isEmpty())
                faults << QStringLiteral("field without a name: ") + c.describe();
            continue;
        }
        if (!iface || iface->text(QAccessible::Name).isEmpty()) {
            faults << QStringLiteral("control without a name: ") + c.describe();
            continue;
        }
        QAccessibleActionInterface* actions = iface->actionInterface();
        const QString action = QAccessibleActionInterface::pressAction();
        if (!actions || !actions->actionNames().contains(action)) {
            faults << QStringLiteral("control without a press action: ") + c.describe();
            continue;
        }
        if (!c.item->isEnabled())
            continue;
        const QString before = c.describe();
        QSignalSpy clicked(c.item.data(), SIGNAL(clicked()));
        QSignalSpy toggled(c.item.data(), SIGNAL(checkedChanged()));
        actions->doAction(action);
        if (clicked.isEmpty() && (c.kind != Kind::Toggle || toggled.isEmpty()))
            faults << QStringLiteral("press action does nothing: ") + before;
        reset();
    }
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
}

} // namespace

class TestAccessibility : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void signInPage();
    void shellChrome();
};

void TestAccessibility::signInPage() {
    crtest::FakeStore store{false};
    // Google and GitHub hand over to the system browser: here the hand-over fails at once.
    BrowserSignInFn noBrowser = [](QString, QString) -> QCoro::Task<QString> {
        throw std::runtime_error("no browser in this test");
        co_return QString();
    };
    ProviderScope scope({liveModeProvider.overrideWithValue(true),
                         routerEnvironmentProvider.overrideWithValue(store.environment()),
                         browserSignInProvider.overrideWithValue(noBrowser)});
    Router& router = scope.read(routerProvider);
    RootView root(scope, nullptr);
    QQuickView view;
    view.resize(1000, 800);
    QVERIFY(root.load(&view));
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QTRY_COMPARE(router.path(), QStringLiteral("/login"));

    QTRY_VERIFY(reachableNames(&view).contains(QStringLiteral("Welcome back")));
    const QStringList names = reachableNames(&view);
    for (const char* expected : {"Code", "Phone number", "Google", "GitHub", "WhatsApp OTP"})
        QVERIFY2(names.contains(QLatin1String(expected)), expected);

    const QString base = router.location();
    checkControls(view, [&] {
        QCoreApplication::processEvents();
        if (router.location() != base)
            router.go(base);
        QTRY_COMPARE(router.location(), base);
    });
}

void TestAccessibility::shellChrome() {
    ProviderScope scope({liveModeProvider.overrideWithValue(false)});
    scope.read(viewStateProvider).login(QStringLiteral("9876543210"));
    Router& router = scope.read(routerProvider);
    RootView root(scope, nullptr);
    QQuickView view;
    view.resize(1280, 800);
    QVERIFY(root.load(&view));
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    router.go(QStringLiteral("/emails"));
    QTRY_COMPARE(router.path(), QStringLiteral("/emails"));
    QTRY_VERIFY(reachableNames(&view).contains(QStringLiteral("Switch workspace")));

    const QStringList names = reachableNames(&view);
    for (const char* expected :
         {"Switch workspace", "Account menu", "Notifications", "File Manager", "Emails", "Ridira", "Backups", "Settings"})
        QVERIFY2(names.contains(QLatin1String(expected)), expected);

    const QString base = router.location();
    checkControls(view, [&] {
        QCoreApplication::processEvents();
        if (router.location() != base)
            router.go(base);
        QTRY_COMPARE(router.location(), base);
    });

    // The workspace picker and the account menu open as sheets kept in the address.
    auto press = [&](const QString& name) {
        std::function<QAccessibleInterface*(QAccessibleInterface*)> find = [&](QAccessibleInterface* i) -> QAccessibleInterface* {
            if (!i || i->state().invisible)
                return nullptr;
            if (i->text(QAccessible::Name) == name && i->actionInterface())
                return i;
            for (int c = 0; c < i->childCount(); ++c)
                if (auto* hit = find(i->child(c)))
                    return hit;
            return nullptr;
        };
        assistiveToolPresent();
        QAccessibleInterface* target = find(QAccessible::queryAccessibleInterface(&view));
        QVERIFY2(target, qPrintable(name));
        target->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    };
    press(QStringLiteral("Switch workspace"));
    QTRY_VERIFY(router.location().contains(QStringLiteral("switch-workspace")));
    router.go(base);
    QTRY_COMPARE(router.location(), base);
    press(QStringLiteral("Account menu"));
    QTRY_VERIFY(router.location().contains(QStringLiteral("account-menu")));
    QTRY_VERIFY(reachableNames(&view).contains(QStringLiteral("Logout")));
}

CR_TEST_MAIN(TestAccessibility)
#include "tst_accessibility.moc"
