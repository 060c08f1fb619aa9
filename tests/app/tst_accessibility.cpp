// What an assistive tool finds in the window, walked and driven through the accessible tree as a
// screen reader does, on the pages of every area against the local service: every button, tile,
// chip and check box has a name, says whether it is enabled and does its work when pressed through
// its accessible action (and nothing while disabled); every text field is named by its label; record
// views, empty states and result cells give their values; an open sheet leaves only itself reachable.
#include "core/startup_providers.h"
#include "features/auth/browser_sign_in_io.h"
#include "features/auth/live_auth_page_state.h"
#include "live_window.h"
#include "navigation/router.h"
#include "test_support.h"

#include <QAccessible>
#include <QCoroSignal>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>

using namespace cr;

namespace tst_accessibility_ns {

// The web engine's items carry no type information the sanitizer's member-call check can read.
#if defined(__clang__) || defined(__GNUC__)
#define TST_A11Y_FOREIGN __attribute__((no_sanitize("vptr")))
#else
#define TST_A11Y_FOREIGN
#endif

// As when an assistive tool connects: controls then give their roles (and press actions) to the tree.
void toolConnects() {
    QAccessible::setActive(true);
}

// Every node a tool reaches by walking the tree from the window; a hidden node hides what it holds.
QList<QAccessibleInterface*> reachable(QQuickWindow* window) {
    toolConnects();
    QList<QAccessibleInterface*> out;
    std::function<void(QAccessibleInterface*, int)> walk = [&](QAccessibleInterface* iface, int depth) {
        if (!iface || !iface->isValid() || depth > 200 || iface->state().invisible)
            return;
        out << iface;
        for (int i = 0; i < iface->childCount(); ++i)
            walk(iface->child(i), depth + 1);
    };
    walk(QAccessible::queryAccessibleInterface(window), 0);
    return out;
}

// Nodes whose parent, as they give it, is not the node that lists them: a tool going up from one
// (as from the focused control) would land elsewhere than where it came down.
QStringList strayNodes(QQuickWindow* window) {
    QStringList out;
    for (QAccessibleInterface* iface : reachable(window))
        for (int i = 0; i < iface->childCount(); ++i)
            if (QAccessibleInterface* child = iface->child(i); child && child->parent() != iface)
                out << child->text(QAccessible::Name) + QStringLiteral(" (") +
                           crtest::describe(qobject_cast<QQuickItem*>(child->object())) + QLatin1Char(')');
    return out;
}

QStringList reachableNames(QQuickWindow* window) {
    QStringList names;
    for (QAccessibleInterface* iface : reachable(window))
        if (const QString name = iface->text(QAccessible::Name); !name.isEmpty())
            names << name;
    return names;
}

QAccessibleInterface* reachableNamed(QQuickWindow* window, const QString& name) {
    for (QAccessibleInterface* iface : reachable(window))
        if (iface->text(QAccessible::Name) == name)
            return iface;
    return nullptr;
}

// What a tool reads of a node besides its name.
QString spokenValue(QAccessibleInterface* iface) {
    return iface->text(QAccessible::Value);
}

TST_A11Y_FOREIGN bool inside(const QQuickItem* item, const QQuickItem* ancestor) {
    return item && ancestor && (item == ancestor || ancestor->isAncestorOf(item));
}

enum class Kind { Press, Toggle, Field };

struct Control {
    QPointer<QQuickItem> item;
    Kind kind;
};

TST_A11Y_FOREIGN int attachedRole(const QQuickItem* item) {
    for (const QObject* child : item->children())
        if (qstrcmp(child->metaObject()->className(), "QQuickAccessibleAttached") == 0)
            return child->property("role").toInt();
    return QAccessible::NoRole;
}

// Every shown control under root (but under an item named skip): buttons, check boxes, items in
// their roles and editable fields.
TST_A11Y_FOREIGN QList<Control> controlsOf(QQuickItem* root, const QString& skip = {}) {
    QList<Control> out;
    std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
        // A container without an area of its own (a column sized by nothing) may still show controls.
        if (!item->isVisible() || qFuzzyIsNull(item->opacity()) ||
            (!skip.isEmpty() && item->objectName() == skip))
            return;
        const bool shown = crtest::isShown(item);
        const bool editable = (item->inherits("QQuickTextInput") || item->inherits("QQuickTextEdit")) &&
                              !item->property("readOnly").toBool();
        const int role = attachedRole(item);
        if (!shown)
            ;
        else if (item->inherits("QQuickCheckBox") || item->inherits("QQuickSwitch") ||
                 role == QAccessible::CheckBox)
            out << Control{item, Kind::Toggle};
        else if (item->inherits("QQuickAbstractButton") || role == QAccessible::Button)
            out << Control{item, Kind::Press};
        else if (editable && item->isEnabled())
            out << Control{item, Kind::Field};
        for (QQuickItem* child : item->childItems())
            walk(child);
    };
    walk(root);
    return out;
}

QString describeControl(const Control& c) {
    return crtest::describe(c.item);
}

// What is wrong with the shown controls under root, as a tool meets them: no name, not where its
// parent lists it, no press (or toggle) action, or announced enabled while disabled (or the reverse).
QStringList controlFaults(QQuickItem* root, const QString& where, const QString& skip = {}) {
    toolConnects();
    QStringList faults;
    const QList<Control> controls = controlsOf(root, skip);
    if (controls.isEmpty())
        faults << where + QStringLiteral(": no controls at all");
    for (const Control& c : controls) {
        if (!c.item)
            continue;
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(c.item.data());
        // A text field's label may sit on the field around its input.
        if (c.kind == Kind::Field) {
            QString name = iface ? iface->text(QAccessible::Name) : QString();
            for (QQuickItem* p = c.item->parentItem(); name.isEmpty() && p && p != root; p = p->parentItem())
                if (p->inherits("QQuickTextField") || p->inherits("QQuickTextArea"))
                    name = QAccessible::queryAccessibleInterface(p)->text(QAccessible::Name);
            if (name.isEmpty())
                faults << where + QStringLiteral(": field without a name: ") + describeControl(c);
            continue;
        }
        if (!iface || iface->text(QAccessible::Name).isEmpty()) {
            faults << where + QStringLiteral(": control without a name: ") + describeControl(c);
            continue;
        }
        // A tool that walks up from the control (as it does from the focus) finds it again below.
        QAccessibleInterface* up = iface->parent();
        const int index = up ? up->indexOfChild(iface) : -1;
        if (index < 0 || up->child(index) != iface)
            faults << where + QStringLiteral(": control not among its parent's children: ") +
                          describeControl(c);
        QAccessibleActionInterface* actions = iface->actionInterface();
        const QStringList names = actions ? actions->actionNames() : QStringList();
        if (!names.contains(QAccessibleActionInterface::pressAction()) ||
            (c.kind == Kind::Toggle && !names.contains(QAccessibleActionInterface::toggleAction())))
            faults << where + QStringLiteral(": control without a press action: ") + describeControl(c);
        if (iface->state().disabled == c.item->isEnabled())
            faults << where +
                          (c.item->isEnabled()
                               ? QStringLiteral(": enabled control announced as disabled: ")
                               : QStringLiteral(": disabled control announced as enabled: ")) +
                          describeControl(c);
    }
    return faults;
}

#define CHECK_CONTROLS(root, ...)                                                                            \
    do {                                                                                                     \
        const QStringList faults_ = controlFaults(root, __VA_ARGS__);                                        \
        QVERIFY2(faults_.isEmpty(), qPrintable(faults_.join(QLatin1Char('\n'))));                            \
    } while (0)

// Presses every shown, enabled control under root through its accessible action: each press clicks
// (or toggles) it; after each the window goes back to where it was. A page may build its controls
// anew after a press (a sort, a visit elsewhere and back), so the next one is looked up again.
void pressEveryControl(QQuickItem* rootItem, const std::function<void()>& reset, const QString& skip = {}) {
    toolConnects();
    const QPointer<QQuickItem> root(rootItem);
    QStringList faults;
    int pressed = 0;
    for (int n = 0; root && n < 200; ++n) {
        QList<Control> pressable;
        for (const Control& c : controlsOf(root, skip))
            if (c.kind != Kind::Field)
                pressable << c;
        if (n >= pressable.size())
            break;
        const Control c = pressable.at(n);
        if (!c.item || !c.item->isEnabled())
            continue;
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(c.item.data());
        if (!iface || !iface->actionInterface())
            continue;
        const QString before = describeControl(c);
        const bool button = c.item->inherits("QQuickAbstractButton");
        QSignalSpy clicked(c.item.data(), button ? SIGNAL(clicked()) : SIGNAL(destroyed()));
        QSignalSpy toggled(c.item.data(), button ? SIGNAL(checkedChanged()) : SIGNAL(destroyed()));
        iface->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        ++pressed;
        if (button && clicked.isEmpty() && (c.kind != Kind::Toggle || toggled.isEmpty()))
            faults << QStringLiteral("press action does nothing: ") + before;
        reset();
    }
    if (pressed == 0)
        faults << QStringLiteral("nothing to press");
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
}

// The sheet on top of the window's sheet layer (none when no sheet is open).
TST_A11Y_FOREIGN QQuickItem* topSheet(crtest::LiveWindow& w) {
    QQuickItem* layer = w.find(QStringLiteral("sheetLayer"));
    QQuickItem* top = nullptr;
    for (QQuickItem* area : w.findAll(QStringLiteral("overlaySheetArea"), layer))
        top = area;
    return top;
}

// While a sheet is open a tool reaches the sheet (titled, with its close button) and nothing of the
// page, the shell or the sheets beneath it, nor the dimming barrier.
void checkOnlySheetReachable(crtest::LiveWindow& w, const QString& title) {
    QQuickItem* sheet = topSheet(w);
    QVERIFY2(sheet, qPrintable(title));
    QQuickItem* host = w.find(QStringLiteral("overlayLinkHost"));
    QStringList beneath;
    for (QAccessibleInterface* iface : reachable(&w.view())) {
        auto* item = qobject_cast<QQuickItem*>(iface->object());
        const QString name = iface->text(QAccessible::Name);
        if (item && !name.isEmpty() && inside(item, host) && !inside(item, sheet))
            beneath << QStringLiteral("%1 (%2)").arg(name, crtest::describe(item));
    }
    QVERIFY2(beneath.isEmpty(), qPrintable(QStringLiteral("reachable beneath the sheet \"%1\": %2")
                                               .arg(title, beneath.join(QStringLiteral(", ")))));
    const QStringList names = reachableNames(&w.view());
    QVERIFY2(names.contains(title), qPrintable(names.join(QLatin1Char('|'))));
    QVERIFY(names.contains(QStringLiteral("Close panel")));
    QVERIFY(!names.contains(QStringLiteral("Dismiss overlay")));
    const QStringList stray = strayNodes(&w.view());
    QVERIFY2(stray.isEmpty(), qPrintable(stray.join(QStringLiteral(", "))));
}

// The helpers record a failure and return; the test stops there too.
#define CHECK_ONLY_SHEET(...)                                                                                \
    do {                                                                                                     \
        checkOnlySheetReachable(__VA_ARGS__);                                                                \
        if (QTest::currentTestFailed())                                                                      \
            return;                                                                                          \
    } while (0)
#define PRESS_EVERY_CONTROL(...)                                                                             \
    do {                                                                                                     \
        pressEveryControl(__VA_ARGS__);                                                                      \
        if (QTest::currentTestFailed())                                                                      \
            return;                                                                                          \
    } while (0)

// A browser hand-over that waits until the test lets it end (and then fails).
class Latch : public QObject {
    Q_OBJECT
public:
    int calls = 0;
    void open() { Q_EMIT opened(); }
Q_SIGNALS:
    void opened();
};

QCoro::Task<QString> heldBrowser(QPointer<Latch> latch) {
    if (latch) {
        ++latch->calls;
        co_await qCoro(latch.data(), &Latch::opened);
    }
    throw std::runtime_error("no browser in this test");
}

crtest::WindowOptions atWorkspace(const QString& address = {}) {
    crtest::WindowOptions options;
    options.workspace = QStringLiteral("1001");
    options.address = address;
    return options;
}

// Whether a popup (a menu, a drop-down's list) shows in the window's overlay.
TST_A11Y_FOREIGN bool popupShown(QQuickWindow* window) {
    for (QQuickItem* layer : window->contentItem()->childItems())
        if (layer->inherits("QQuickOverlay"))
            for (QQuickItem* popup : layer->childItems())
                if (popup->isVisible())
                    return true;
    return false;
}

// After a press: back at base, with any sheet or menu the press opened closed.
std::function<void()> backTo(crtest::LiveWindow& w, const QString& base) {
    return [&w, base] {
        // What the press started (a sheet opening in steps) lands first: the address, the sheets
        // and the menus stay as they are over three frames in a row.
        const auto seen = [&w] {
            return w.router().location() +
                   QString::number(w.findAll(QStringLiteral("overlaySheetArea")).size()) +
                   (popupShown(&w.view()) ? QStringLiteral("+menu") : QString());
        };
        QString last = seen();
        for (int still = 0, frames = 0; still < 3 && frames < 200; ++frames) {
            QVERIFY(w.settle());
            const QString now = seen();
            still = now == last ? still + 1 : 0;
            last = now;
        }
        // A menu closes on Escape, as a user closes it.
        if (popupShown(&w.view()))
            w.key(Qt::Key_Escape);
        QTRY_VERIFY(!popupShown(&w.view()));
        QTRY_VERIFY([&] {
            if (w.router().location() != base)
                w.router().go(base);
            return w.router().location() == base && topSheet(w) == nullptr;
        }());
    };
}

class TestAccessibility : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init() { toolConnects(); }
    void signInPage();
    void registration();
    void shellChrome();
    void mail();
    void files();
    void backups();
    void resources();
    void databaseExplorer();
    void account();
};

void TestAccessibility::signInPage() {
    Latch latch;
    BrowserSignInFn browser = [held = QPointer<Latch>(&latch)](QString, QString) {
        return heldBrowser(held);
    };
    crtest::WindowOptions options;
    options.signIn = false;
    options.size = QSize(1000, 800);
    options.address = QStringLiteral("/login");
    options.overrides.push_back(browserSignInProvider.overrideWithValue(browser));
    crtest::LiveWindow w(std::move(options));
    QVERIFY(w.ok());

    QTRY_VERIFY(reachableNames(&w.view()).contains(QStringLiteral("Welcome back")));
    const QStringList names = reachableNames(&w.view());
    for (const char* expected : {"Code", "Phone number", "Send OTP", "Google", "GitHub", "WhatsApp OTP"})
        QVERIFY2(names.contains(QLatin1String(expected)), expected);
    CHECK_CONTROLS(w.content(), QStringLiteral("sign-in"));

    // While a sign-in runs, its buttons say they are disabled and do nothing when pressed.
    QVERIFY(w.pressAccessible(QStringLiteral("Google")));
    QTRY_COMPARE(latch.calls, 1);
    QTRY_VERIFY(reachableNamed(&w.view(), QStringLiteral("Please wait\u2026")));
    for (const char* busy : {"Please wait\u2026", "Google", "GitHub", "WhatsApp OTP"}) {
        QAccessibleInterface* button = reachableNamed(&w.view(), QString::fromUtf8(busy));
        QVERIFY2(button && button->state().disabled, busy);
    }
    CHECK_CONTROLS(w.content(), QStringLiteral("sign-in while busy"));
    reachableNamed(&w.view(), QStringLiteral("GitHub"))
        ->actionInterface()
        ->doAction(QAccessibleActionInterface::pressAction());
    QCoreApplication::processEvents();
    QCOMPARE(latch.calls, 1);
    latch.open();
    QTRY_VERIFY(!reachableNamed(&w.view(), QStringLiteral("Google"))->state().disabled);
    QVERIFY(reachableNamed(&w.view(), QStringLiteral("Send OTP")));

    const QString base = w.router().location();
    PRESS_EVERY_CONTROL(w.content(), [&] {
        QCoreApplication::processEvents();
        if (w.router().location() != base)
            w.router().go(base);
        QTRY_COMPARE(w.router().location(), base);
    });
}

void TestAccessibility::registration() {
    crtest::WindowOptions options;
    options.signIn = false;
    options.address = QStringLiteral("/login");
    crtest::LiveWindow w(std::move(options));
    QVERIFY(w.ok());
    const QString registrations = QStringLiteral("/api/v1/native/auth/registration");

    // A phone number the service does not know: after its code the account is made.
    QVERIFY(w.type(QStringLiteral("Phone number"), QStringLiteral("5550101234")));
    QVERIFY(w.pressAccessible(QStringLiteral("WhatsApp OTP")));
    QVERIFY(w.type(QStringLiteral("Verification code"), w.service().property("signInCode").toString()));
    QVERIFY(w.pressAccessible(QStringLiteral("Verify & continue")));
    QVERIFY(w.type(QStringLiteral("Email address"), QStringLiteral("new.user@example.com")));
    CHECK_CONTROLS(w.content(), QStringLiteral("registration"));
    const qsizetype asked = w.service().requestsTo(registrations).size();

    // The terms box's toggle and press actions tick it as a click does: the page hears them.
    const QString terms = QStringLiteral("I accept the current terms and privacy policies");
    QAccessibleInterface* box = reachableNamed(&w.view(), terms);
    QVERIFY(box && box->actionInterface());
    QVERIFY(!box->state().checked);
    QQuickItem* authPage = w.find(QStringLiteral("liveAuthPage"));
    QObject* page = authPage ? authPage->findChild<QObject*>(QStringLiteral("liveAuthState")) : nullptr;
    QVERIFY(page);
    box->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    QTRY_VERIFY(box->state().checked);
    QVERIFY(page->property("accepted").toBool());
    box->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    QTRY_VERIFY(!box->state().checked);
    QVERIFY(!page->property("accepted").toBool());
    QVERIFY(w.pressAccessible(terms));
    QTRY_VERIFY(box->state().checked);

    QVERIFY(w.pressAccessible(QStringLiteral("Create account")));
    QVERIFY(crtest::waitUntil([&] { return w.router().path() != QLatin1String("/login"); },
                              QStringLiteral("the new account to sign in")));
    QVERIFY(!w.textShown(LiveAuthPageState::registrationInputText));
    QCOMPARE(w.service().requestsTo(registrations).size(), asked + 1);
}

void TestAccessibility::shellChrome() {
    crtest::WindowOptions options;
    options.live = false;
    options.address = QStringLiteral("/emails");
    crtest::LiveWindow w(std::move(options));
    QVERIFY(w.ok());
    QTRY_VERIFY(reachableNames(&w.view()).contains(QStringLiteral("Switch workspace")));

    const QStringList names = reachableNames(&w.view());
    for (const char* expected : {"Switch workspace", "Account menu", "Notifications", "File Manager",
                                 "Emails", "Ridira", "Backups", "Settings"})
        QVERIFY2(names.contains(QLatin1String(expected)), expected);

    // Every control of the chrome (the page under the shell has its own check).
    const QString page = QStringLiteral("shellPage");
    CHECK_CONTROLS(w.content(), QStringLiteral("shell"), page);
    const QString base = w.router().location();
    PRESS_EVERY_CONTROL(
        w.content(),
        [&] {
            QCoreApplication::processEvents();
            if (w.router().location() != base)
                w.router().go(base);
            QTRY_COMPARE(w.router().location(), base);
        },
        page);

    // The sample profile's rows: each value is read with its label.
    QVERIFY(w.open(QStringLiteral("/account/profile")));
    QTRY_VERIFY(reachableNamed(&w.view(), QStringLiteral("Phone")));
    for (const char* label : {"Name", "Email", "Phone"}) {
        QAccessibleInterface* row = reachableNamed(&w.view(), QLatin1String(label));
        QVERIFY2(row && !spokenValue(row).isEmpty(), label);
        QCOMPARE(spokenValue(row), row->object()->property("text").toString());
    }
    QVERIFY(w.open(base));

    // The workspace picker and the account menu open as sheets kept in the address; the menu leaves
    // only itself reachable.
    QVERIFY(w.pressAccessible(QStringLiteral("Switch workspace")));
    QTRY_VERIFY(w.router().location().contains(QStringLiteral("switch-workspace")));
    w.router().go(base);
    QTRY_COMPARE(w.router().location(), base);
    QVERIFY(w.pressAccessible(QStringLiteral("Account menu")));
    QTRY_VERIFY(w.router().location().contains(QStringLiteral("account-menu")));
    QTRY_VERIFY(reachableNames(&w.view()).contains(QStringLiteral("Logout")));
    QVERIFY(!reachableNames(&w.view()).contains(QStringLiteral("Switch workspace")));
}

void TestAccessibility::mail() {
    crtest::LiveWindow w(atWorkspace(QStringLiteral("/emails?workspace=1001")));
    QVERIFY(w.ok());
    QVERIFY(w.waitFor(QStringLiteral("mailRow-inbox-0")));
    CHECK_CONTROLS(w.content(), QStringLiteral("mail"));
    PRESS_EVERY_CONTROL(w.find(QStringLiteral("shellPage")), backTo(w, w.router().location()));

    // The outbox sheet: its empty state is read; the page and the rail beneath it are not.
    QVERIFY(w.pressAccessible(QStringLiteral("Outbox")));
    QVERIFY(w.waitFor(QStringLiteral("mailOutbox")));
    QTRY_VERIFY(reachableNamed(&w.view(), QStringLiteral("Your outbox is empty.")));
    CHECK_ONLY_SHEET(w, QStringLiteral("Outbox"));
    CHECK_CONTROLS(topSheet(w), QStringLiteral("outbox"));
    QVERIFY(w.pressAccessible(QStringLiteral("Close panel")));
    QVERIFY(w.waitGone(QStringLiteral("mailOutbox")));
    QTRY_VERIFY(reachableNamed(&w.view(), QStringLiteral("Compose email")));

    // The composer: nothing to undo or redo yet, and a tool hears so.
    QVERIFY(w.pressAccessible(QStringLiteral("Compose email")));
    QTRY_VERIFY(reachableNamed(&w.view(), QStringLiteral("Redo")));
    for (const char* history : {"Undo", "Redo"})
        QVERIFY2(reachableNamed(&w.view(), QLatin1String(history))->state().disabled, history);
    CHECK_ONLY_SHEET(w, QStringLiteral("Compose email"));
    CHECK_CONTROLS(topSheet(w), QStringLiteral("composer"));
}

void TestAccessibility::files() {
    crtest::LiveWindow w(atWorkspace(QStringLiteral("/files?workspace=1001")));
    QVERIFY(w.ok());
    QTRY_VERIFY(reachableNamed(&w.view(), QStringLiteral("Halvex Vazaz files")));
    CHECK_CONTROLS(w.content(), QStringLiteral("file managers"));
    PRESS_EVERY_CONTROL(w.find(QStringLiteral("shellPage")), backTo(w, w.router().location()));
    QVERIFY(w.pressAccessible(QStringLiteral("Halvex Vazaz files")));
    QVERIFY(crtest::waitUntil([&] { return !w.query(QStringLiteral("space")).isEmpty(); },
                              QStringLiteral("the file manager to open")));
    QVERIFY(w.waitFor(QStringLiteral("uploadFiles")));
    // An empty folder says so to a tool too.
    QTRY_VERIFY(reachableNamed(&w.view(), QStringLiteral("Upload files or create a folder to get started.")));
    CHECK_CONTROLS(w.content(), QStringLiteral("file manager"));

    QVERIFY(w.pressAccessible(QStringLiteral("New folder")));
    QVERIFY(w.waitFor(QStringLiteral("apiForm")));
    CHECK_ONLY_SHEET(w, QStringLiteral("Create folder"));
    CHECK_CONTROLS(topSheet(w), QStringLiteral("new folder form"));
    QVERIFY(w.pressAccessible(QStringLiteral("Close panel")));
    QVERIFY(w.waitGone(QStringLiteral("apiForm")));
    QTRY_VERIFY(reachableNamed(&w.view(), QStringLiteral("New folder")));
}

void TestAccessibility::backups() {
    crtest::LiveWindow w(atWorkspace(QStringLiteral("/backups?workspace=1001")));
    QVERIFY(w.ok());
    QVERIFY(w.waitFor(QStringLiteral("Restore a device")));
    QTRY_VERIFY(reachableNamed(&w.view(), QStringLiteral("Choose folders to keep backed up.")));
    CHECK_CONTROLS(w.content(), QStringLiteral("backups"));
    // A press there works before a sheet opens: back only once it opened or the page is idle again.
    const auto idle = [&] {
        QQuickItem* restore = w.find(QStringLiteral("restoreDevice"));
        return restore && restore->isEnabled();
    };
    const auto back = backTo(w, w.router().location());
    PRESS_EVERY_CONTROL(w.find(QStringLiteral("shellPage")), [&] {
        QVERIFY(crtest::waitUntil([&] { return topSheet(w) != nullptr || idle(); },
                                  QStringLiteral("a sheet or the page idle")));
        back();
        QVERIFY(crtest::waitUntil(idle, QStringLiteral("the page idle")));
    });

    // Restoring a device starts in a sheet: only it is reachable, with its empty state.
    QVERIFY(w.pressAccessible(QStringLiteral("Restore a device")));
    QVERIFY(crtest::waitUntil([&] { return topSheet(w) != nullptr; }, QStringLiteral("the restore sheet")));
    QTRY_VERIFY(reachableNamed(&w.view(), QStringLiteral("Close panel")));
    QTRY_VERIFY(reachableNamed(&w.view(), QStringLiteral("No backups to restore yet.")));
    CHECK_ONLY_SHEET(w, QStringLiteral("Restore a backup"));
    CHECK_CONTROLS(topSheet(w), QStringLiteral("restore a device"));
    QVERIFY(w.pressAccessible(QStringLiteral("Close panel")));
    QVERIFY(crtest::waitUntil([&] { return topSheet(w) == nullptr; }, QStringLiteral("the sheet to close")));
    QTRY_VERIFY(reachableNamed(&w.view(), QStringLiteral("Add folder")));
}

void TestAccessibility::resources() {
    crtest::LiveWindow w(atWorkspace(QStringLiteral("/ridira/apps?workspace=1001")));
    QVERIFY(w.ok());
    struct Kind {
        const char* chip;
        const char* path;
        const char* row;
    };
    for (const Kind& kind :
         {Kind{"Apps", "/ridira/apps", "Orders API"}, Kind{"DBs", "/ridira/dbs", "orders"},
          Kind{"Spaces", "/ridira/spaces", "Assets"}, Kind{"Domains", "/ridira/domains", "halvex.example"}}) {
        QVERIFY(w.pressAccessible(QLatin1String(kind.chip)));
        QTRY_COMPARE(w.router().path(), QLatin1String(kind.path));
        QTRY_VERIFY(reachableNamed(&w.view(), QLatin1String(kind.row)));
        CHECK_CONTROLS(w.content(), QLatin1String(kind.path));
        PRESS_EVERY_CONTROL(w.find(QStringLiteral("shellPage")), backTo(w, w.router().location()));

        // The detail sheet of one: only it is reachable, and its record gives its values.
        QVERIFY(w.pressAccessible(QLatin1String(kind.row)));
        QVERIFY(w.waitFor(QStringLiteral("liveResourceDetail")));
        QTRY_VERIFY(reachableNamed(&w.view(), QStringLiteral("Close panel")));
        CHECK_ONLY_SHEET(w, QLatin1String(kind.row));
        CHECK_CONTROLS(topSheet(w), QLatin1String(kind.path) + QStringLiteral(" detail"));
        QVERIFY(w.pressAccessible(QStringLiteral("Close panel")));
        QVERIFY(w.waitGone(QStringLiteral("liveResourceDetail")));
    }
}

void TestAccessibility::databaseExplorer() {
    crtest::LiveWindow w(atWorkspace(QStringLiteral("/ridira/dbs?workspace=1001&search=orders")));
    QVERIFY(w.ok());
    QVERIFY(w.pressAccessible(QStringLiteral("orders")));
    QVERIFY(w.waitFor(QStringLiteral("liveResourceDetail")));
    QVERIFY(w.pressAccessible(QStringLiteral("Tables")));
    QVERIFY(w.waitFor(QStringLiteral("databaseObject-events")));

    // A result in its own sheet over the database's: its cells are read, the sheet beneath is not.
    QVERIFY(w.pressAccessible(QStringLiteral("Run SQL query")));
    QVERIFY(w.waitFor(QStringLiteral("apiForm")));
    QVERIFY(w.type(QStringLiteral("SQL query"), QStringLiteral("select * from wide_metrics")));
    QVERIFY(w.press(QStringLiteral("apiFormConfirm")));
    QVERIFY(w.waitFor(QStringLiteral("databaseResultGrid")));
    QQuickItem* cell = nullptr;
    QVERIFY(
        crtest::waitUntil([&] { return (cell = w.find(QStringLiteral("databaseResultCell"))) != nullptr; },
                          QStringLiteral("a result cell")));
    const QString shown = cell->property("display").toString();
    QVERIFY(!shown.isEmpty());
    QAccessibleInterface* read = QAccessible::queryAccessibleInterface(cell);
    QVERIFY(read);
    QCOMPARE(read->text(QAccessible::Name), shown);
    QVERIFY(reachable(&w.view()).contains(read));
    CHECK_ONLY_SHEET(w, QStringLiteral("Query result"));
    QVERIFY(w.pressAccessible(QStringLiteral("Close panel")));
    QVERIFY(w.waitGone(QStringLiteral("databaseResultGrid")));

    // The rows of a table, on their first page: "Previous" is disabled, says so and does nothing.
    QVERIFY(w.pressAccessible(QStringLiteral("events")));
    QVERIFY(w.waitFor(QStringLiteral("databasePreviousPage")));
    QAccessibleInterface* previous = reachableNamed(&w.view(), QStringLiteral("Previous"));
    QVERIFY(previous);
    QVERIFY(previous->state().disabled);
    previous->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QCoreApplication::processEvents();
    QCOMPARE(w.query(QStringLiteral("rowPage")), QString());
    QVERIFY(w.pressAccessible(QStringLiteral("Next")));
    QTRY_COMPARE(w.query(QStringLiteral("rowPage")), QStringLiteral("2"));
    QTRY_VERIFY(!reachableNamed(&w.view(), QStringLiteral("Previous"))->state().disabled);
    CHECK_CONTROLS(topSheet(w), QStringLiteral("database rows"));
}

void TestAccessibility::account() {
    crtest::LiveWindow w(atWorkspace(QStringLiteral("/account/profile?workspace=1001")));
    QVERIFY(w.ok());

    // The profile's record: each value is read with its label.
    QVERIFY(w.waitForText(QStringLiteral("Asha Verma")));
    QAccessibleInterface* name = reachableNamed(&w.view(), QStringLiteral("Name"));
    QVERIFY(name);
    QCOMPARE(spokenValue(name), QStringLiteral("Asha Verma"));
    CHECK_CONTROLS(w.content(), QStringLiteral("profile"));

    QVERIFY(w.open(QStringLiteral("/account/settings?workspace=1001")));
    QVERIFY(w.waitFor(QStringLiteral("desktopBackupSwitch")));
    CHECK_CONTROLS(w.content(), QStringLiteral("settings"));
    PRESS_EVERY_CONTROL(w.find(QStringLiteral("shellPage")), backTo(w, w.router().location()));

    // A row of the settings list is pressed as a click presses it.
    QVERIFY(w.pressAccessible(QStringLiteral("Orders & invoices")));
    QTRY_COMPARE(w.router().path(), QStringLiteral("/account/invoices"));
    QVERIFY(w.waitFor(QStringLiteral("olderOrders")));
    CHECK_CONTROLS(w.content(), QStringLiteral("orders"));

    QVERIFY(w.open(QStringLiteral("/account/billing?workspace=1001")));
    QVERIFY(w.waitFor(QStringLiteral("Refresh billing")));
    CHECK_CONTROLS(w.content(), QStringLiteral("billing"));

    QVERIFY(w.open(QStringLiteral("/account/store?workspace=1001")));
    QVERIFY(w.waitFor(QStringLiteral("Add Memory to cart")));
    CHECK_CONTROLS(w.content(), QStringLiteral("store"));

    // The cart, empty: its empty state is read, and only the cart is reachable.
    const QString store = w.router().location();
    QVERIFY(w.pressAccessible(QStringLiteral("Your cart")));
    QTRY_VERIFY(reachableNamed(&w.view(), QStringLiteral("Your cart is empty")));
    QVERIFY(reachableNamed(&w.view(), QStringLiteral("Choose something from the Store to get started.")));
    CHECK_ONLY_SHEET(w, QStringLiteral("Your cart"));
    QVERIFY(w.pressAccessible(QStringLiteral("Close panel")));
    QVERIFY(crtest::waitUntil([&] { return topSheet(w) == nullptr; }, QStringLiteral("the cart to close")));

    // Then every control of the store (some fill the cart).
    PRESS_EVERY_CONTROL(w.find(QStringLiteral("shellPage")), backTo(w, store));
}

} // namespace tst_accessibility_ns

CR_TEST_MAIN(tst_accessibility_ns::TestAccessibility)
#include "tst_accessibility.moc"
