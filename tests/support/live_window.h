#pragma once

// The real window of the program for window tests: the local service on a free port, a client
// signed in to it (or not, or preview mode), the root view in a QQuickView, and the ways a user
// reaches the window: presses at the centre of a shown, enabled control that nothing covers (or
// its accessible press action) and typing through key events.
//
// Every helper that can fail records the failure at the caller's line and returns false, so a test
// writes QVERIFY(window.press("Save")) and reads one message naming the control and why.

#include "core/native/native_components.h"
#include "core/providers.h"
#include "test_support.h"

#include <QKeySequence>
#include <QPointer>
#include <QQuickItem>
#include <QQuickView>
#include <QSize>

#include <functional>
#include <memory>
#include <source_location>
#include <vector>

namespace cr {
class ApiClient;
class MemorySecureStorage;
class RootView;
class SecureStorage;
class Router;
class SessionController;
} // namespace cr

namespace crtest {

using Where = std::source_location;

struct WindowOptions {
    // Live pages on the local service; false: the preview pages on the sample data.
    bool live = true;
    // Live: a seeded session of userId is signed in before the window opens (and workspace, when
    // given, activated). Preview: the sample account is signed in.
    bool signIn = true;
    QString userId = QStringLiteral("u-1001");
    QString workspace;
    QSize size{1280, 800};
    // The account's stored theme, so pictures start in a known one.
    QString theme = QStringLiteral("light");
    std::vector<cr::ProviderOverride> overrides;
    // Runs after the service started and before the sign-in: seeds of the test's own.
    std::function<void(devservice::DevService&)> prepare;
    // Address opened once the window shows (empty: where the router starts).
    QString address;
    // A service outside this process (the local service program) at this origin instead of one
    // started here: service() must not be used then, and signIn must be false (the user signs in
    // through the window).
    QString origin;
    // The client's secure store, kept by the test so that a later window resumes the session stored
    // in it (null: a store of the window's own).
    cr::SecureStorage* storage = nullptr;
    // The platform's secure store (under CORVANE_RIDIRA_TEST_SECRET_SCOPE) instead of one in memory,
    // so that a second process of the test sees the session, drafts and outbox records; storage()
    // is then not there, secureStore() is.
    bool platformStore = false;
};

// Shown to a user: effectively visible, not transparent and with an area.
bool isShown(const QQuickItem* item);
// A short description for failure messages: type, object name, text or accessible name.
QString describe(const QQuickItem* item);
// The accessible name a control gives: its Accessible.name, else a button's text.
QString accessibleNameOf(const QQuickItem* item);
// The first shown item under root whose object name, accessible name or button text is name.
QQuickItem* findShown(QQuickItem* root, const QString& name);
QList<QQuickItem*> findAllShown(QQuickItem* root, const QString& name);
// The first shown item under root whose text property is text.
QQuickItem* findText(QQuickItem* root, const QString& text);
// The first shown text input or text edit at or under item.
QQuickItem* editorIn(QQuickItem* item);
// Waits up to ms for condition; false when it never holds (waitUntil also records a failure at
// where, naming what).
bool waitQuietly(const std::function<bool()>& condition, int ms = patienceMs);
bool waitUntil(const std::function<bool()>& condition, const QString& what, int ms = patienceMs,
               Where where = Where::current());

// Finds and presses what a user sees in any Quick window (a test scene's, or the live window's).
class WindowDriver {
public:
    explicit WindowDriver(QQuickWindow* window = nullptr) : window_(window) {}
    virtual ~WindowDriver() = default;
    void setWindow(QQuickWindow* window) { window_ = window; }
    QQuickWindow* window() const { return window_; }
    QQuickItem* content() const;

    QQuickItem* find(const QString& name, QQuickItem* within = nullptr) const;
    QList<QQuickItem*> findAll(const QString& name, QQuickItem* within = nullptr) const;
    int count(const QString& name, QQuickItem* within = nullptr) const {
        return int(findAll(name, within).size());
    }
    bool textShown(const QString& text, QQuickItem* within = nullptr) const;
    // Waits until an item named name (or a text) is shown / no longer shown.
    bool waitFor(const QString& name, Where where = Where::current());
    bool waitForText(const QString& text, Where where = Where::current());
    bool waitGone(const QString& name, Where where = Where::current());
    // Waits for the named item and returns it (null, with a failure, when it never shows).
    QQuickItem* await(const QString& name, Where where = Where::current());

    // A mouse click at the centre of the control named name (or item), as a user makes it: waits
    // until it is shown, enabled and uncovered (scrolling it into view as a wheel would) and fails
    // naming it when it never is.
    bool press(const QString& name, Where where = Where::current());
    bool press(QQuickItem* item, Where where = Where::current());
    // Scrolls the views that hold the control named name (or item) with the wheel, as a user does,
    // until its centre is in sight, also when it lies below the window's edge; false, with a
    // failure naming it, when it never shows or cannot be brought into sight.
    bool bringIntoView(const QString& name, Where where = Where::current());
    bool bringIntoView(QQuickItem* item, Where where = Where::current());
    // The same for the control that finder gives, looked up afresh on every look (a row's control
    // that a reload makes again); what names it in a failure.
    bool pressFound(const std::function<QQuickItem*()>& finder, const QString& what,
                    Where where = Where::current());
    // Scrolls, as a wheel does, the views that hide the centre of item (a long page, a long sheet)
    // until it shows in the window; fails naming it when it cannot.
    bool reveal(QQuickItem* item, Where where = Where::current());
    // Waits until item stays in place (a sheet or list still being laid out moves its controls;
    // a press computed before would land where the control no longer is).
    bool waitStill(QQuickItem* item, Where where = Where::current());
    // A click with modifier keys held (or another button), at the centre of the same kind of control.
    bool pressWith(const QString& name, Qt::KeyboardModifiers modifiers,
                   Qt::MouseButton button = Qt::LeftButton, Where where = Where::current());
    bool pressWith(QQuickItem* item, Qt::KeyboardModifiers modifiers, Qt::MouseButton button = Qt::LeftButton,
                   Where where = Where::current());
    // A double click at the centre of a shown, enabled, uncovered control.
    bool doubleClick(QQuickItem* item, Where where = Where::current());
    // The same control pressed through its accessible press action, as an assistive tool does.
    bool pressAccessible(const QString& name, Where where = Where::current());
    // Why item cannot be pressed now (empty: it can).
    QString whyNotPressable(QQuickItem* item) const;
    // Clicks into the text field named name, clears it and types text through key events.
    bool type(const QString& name, const QString& text, Where where = Where::current());
    bool typeInto(QQuickItem* field, const QString& text, bool clear = true, Where where = Where::current());
    // Key events to the window's focused item.
    void keyClicks(const QString& text);
    void key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    void keys(const QKeySequence& sequence);
    // Wheel steps over item (negative: down), as a user scrolls a list.
    void scroll(QQuickItem* item, int steps);
    // Wheel steps over the scrolled views that hold item, each waited for until it has moved, until
    // item's centre shows in all of them (also one below the window's edge, which press() does not
    // scroll to); fails naming item when a view stops moving before.
    bool scrollTo(QQuickItem* item, Where where = Where::current());
    // A mouse drag from the centre of item by (dx, dy), in small moves, as a user drags or flicks
    // (a list dragged upwards scrolls towards its end).
    void dragBy(QQuickItem* item, qreal dx, qreal dy);

    // A picture of the window, only when CR_SCREENSHOT_DIR names a folder.
    void shot(const QString& name);
    static bool screenshotsWanted();

    // Waits for a frame drawn after everything queued so far ran; false when the window draws none.
    bool settle();
    // Waits until the window has drawn a frame of what it holds now (a failure when it draws none):
    // a control that has just been laid out is then pressed where it is drawn.
    bool waitForFrame(Where where = Where::current());

private:
    bool ensureInView(QQuickItem* item);
    QQuickItem* pressableNamed(const QString& name, Where where);
    QQuickItem* pressableFound(const std::function<QQuickItem*()>& finder, const QString& what, Where where);
    bool readyToPress(QQuickItem* item, Where where);
    bool clickAt(QQuickItem* item, Qt::KeyboardModifiers modifiers, Qt::MouseButton button, bool twice,
                 Where where);
    QPointF centreOf(QQuickItem* item) const;

    QQuickWindow* window_ = nullptr;
};

class LiveWindow : public WindowDriver {
public:
    explicit LiveWindow(WindowOptions options = {});
    ~LiveWindow() override;
    LiveWindow(const LiveWindow&) = delete;
    LiveWindow& operator=(const LiveWindow&) = delete;

    // The window showed its root view (the constructor records a failure when it did not).
    bool ok() const { return ok_; }

    devservice::DevService& service() const { return *service_; }
    cr::ApiClient& client() const { return *client_; }
    std::shared_ptr<cr::ApiClient> clientHandle() const { return client_; }
    // The window's own store (not when WindowOptions.storage gave one).
    cr::MemorySecureStorage& storage() const { return *storage_; }
    // The window's secure store: its own in memory, the one the options gave, or the platform's.
    cr::SecureStorage& secureStore() const { return *secure_; }
    cr::ProviderScope& scope() const { return *scope_; }
    cr::Router& router() const;
    cr::SessionController& session() const;
    cr::RootView& root() const { return *root_; }
    QQuickView& view() const { return *view_; }
    // Native components of the window: tests register their stand-ins before using them.
    cr::NativeComponents& components() { return components_; }

    // Signs the seeded user in (when the options did not) and activates workspace when given.
    bool signIn(const QString& userId = QStringLiteral("u-1001"), const QString& workspace = {},
                Where where = Where::current());

    // Opens an address as a link does and waits until the router stands on its path.
    bool open(const QString& address, Where where = Where::current());
    // A value of the current address's query, read with the client's own form rules.
    QString query(const QString& key) const;

    // Pictures in the light and the dark theme (only when asked for), back in the light one.
    void bothThemes(const QString& name);

    // Every notice the window's feedback line has shown since the window opened, in order (one
    // entry per showing).
    QStringList notices() const { return notices_; }
    // Waits until the feedback line has shown text (now or earlier).
    bool waitForNotice(const QString& text, Where where = Where::current());

private:
    WindowOptions options_;
    bool ok_ = false;
    std::unique_ptr<devservice::DevService> service_;
    std::shared_ptr<cr::ApiClient> client_;
    cr::MemorySecureStorage* storage_ = nullptr; // owned by client_
    std::unique_ptr<cr::SecureStorage> platformStorage_;
    cr::SecureStorage* secure_ = nullptr;
    cr::NativeComponents components_;
    std::unique_ptr<cr::ProviderScope> scope_;
    std::unique_ptr<cr::RootView> root_;
    std::unique_ptr<QQuickView> view_;
    QStringList notices_;
};

} // namespace crtest
