/*
 * Opens the application's root view in a real window and drives it as a user would, with pointer,
 * wheel and key events. The window is built from the bottom up, from service, secure store and
 * client through provider scope and session to the view, and is taken down in the opposite order.
 * The driver finds items by walking the visible scene, works out which item would receive a press
 * at a given point, scrolls hidden items into view, and clicks only when the target can be
 * reached. Nearly every action waits by running the event loop until a condition holds, and
 * reports a timeout at the caller's line. Failures are recorded without throwing, so callers have
 * to look at the returned value.
 */
#include "live_window.h"

#include "app/root_view.h"
#include "area_auth.h"
#include "area_session.h"
#include "core/api/api_client.h"
#include "core/session/secure_storage_factory.h"
#include "core/session/session_controller.h"
#include "core/startup_providers.h"
#include "core/url_form.h"
#include "core/view_state/view_state_store.h"
#include "kit/feedback.h"
#include "kit/theme/theme_state.h"
#include "kit/widgets/app_bottom_sheet.h"
#include "navigation/router.h"

#include <QAccessible>
#include <QDeadlineTimer>
#include <QDir>
#include <QGuiApplication>
#include <QPointingDevice>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <set>

namespace crtest {

namespace {

// The web engine's own items come from code built without type information, which the sanitizer's
// check of every member call cannot tell from a broken object: the walks over the scene skip it.
#if defined(__clang__) || defined(__GNUC__)
#define CR_WALKS_FOREIGN_ITEMS __attribute__((no_sanitize("vptr")))
#else
#define CR_WALKS_FOREIGN_ITEMS
#endif

// Stamps a wheel event on the clock QTest stamps its mouse and key events with, a step later than
// the last: a view takes no velocity from an event no later than the one before, and QTest's clock
// runs ahead of real time (every click moves it on), so a wheel stamped with the real time after a
// drag was ignored until real time caught up.
void stampWheel(QWheelEvent& wheel) {
    // Advances the shared clock and does not merely read it, so wheel events in a row also differ:
    // from 1000 they get 1050, then 1100. Clicks that follow continue from there.
    QTest::lastMouseTimestamp += 50;
    wheel.setTimestamp(ulong(QTest::lastMouseTimestamp));
}

// QObject::inherits, without the header's inline call the sanitizer checks.
CR_WALKS_FOREIGN_ITEMS bool isA(const QObject* object, const char* className) {
    // Compares class names along the whole inheritance chain. Qt's private item classes can thus
    // be recognised without their headers, and a type defined in QML matches through its C++ base.
    for (const QMetaObject* m = object->metaObject(); m; m = m->superClass())
        if (qstrcmp(m->className(), className) == 0)
            return true;
    return false;
}

// Records the failure at the place in the test that called the helper. It neither throws nor
// returns from the caller, so each use is followed by a return of its own.
void failAt(const QString& message, const Where& where) {
    QTest::qFail(qPrintable(message), where.file_name(), int(where.line()));
}

// Opacity multiplies down the tree: an item at 1.0 inside two parents at 0.5 is painted at 0.25,
// although its own property still says 1.0.
CR_WALKS_FOREIGN_ITEMS double effectiveOpacity(const QQuickItem* item) {
    double opacity = 1.0;
    for (const QQuickItem* p = item; p; p = p->parentItem())
        opacity *= p->opacity();
    return opacity;
}

// Children in the order they are painted (and the reverse of the order presses reach them).
CR_WALKS_FOREIGN_ITEMS QList<QQuickItem*> paintOrder(const QQuickItem* item) {
    // The sort must be stable, because siblings with equal z are painted in child order. Children
    // a, b and c with z of 0, 1 and 0 become a, c, b.
    QList<QQuickItem*> children = item->childItems();
    std::stable_sort(children.begin(), children.end(),
                     [](const QQuickItem* a, const QQuickItem* b) { return a->z() < b->z(); });
    return children;
}

// Tells whether an item could take a left press, by itself or through an enabled handler. It says
// nothing about what lies above the item; pressTakerAt decides that.
CR_WALKS_FOREIGN_ITEMS bool takesPresses(const QQuickItem* item) {
    if (item->acceptedMouseButtons() & Qt::LeftButton)
        return true;
    // Tap and drag handlers are children of the item they serve.
    for (const QObject* child : item->children())
        if ((isA(child, "QQuickTapHandler") || isA(child, "QQuickDragHandler")) &&
            child->property("enabled").toBool())
            return true;
    return false;
}

CR_WALKS_FOREIGN_ITEMS bool isOverlay(const QQuickItem* item) {
    return isA(item, "QQuickOverlay");
}

// The overlay of Qt's popups lets presses through unless a modal popup dims the window.
CR_WALKS_FOREIGN_ITEMS bool overlayBlocks(const QQuickItem* overlay) {
    // A visible child with a width that is not a popup item is taken for the dimming layer of a
    // modal popup. A popup without one leaves the rest of the window open to presses.
    for (const QQuickItem* child : overlay->childItems())
        if (child->isVisible() && !isA(child, "QQuickPopupItem") && child->width() > 0)
            return true;
    return false;
}

// The item a press at scenePos reaches first, as the window delivers it: the topmost shown and
// enabled item that contains the point and takes presses.
CR_WALKS_FOREIGN_ITEMS QQuickItem* pressTakerAt(QQuickItem* item, const QPointF& scenePos) {
    const QPointF local = item->mapFromScene(scenePos);
    const bool inside = item->contains(local);
    // A clipping item hides whatever of its children lies outside it, so the whole branch is
    // skipped. Without clipping a child may stick out and still be hit, which is why "inside" is
    // tested for the item itself only after its children.
    if (item->clip() && !inside)
        return nullptr;
    const QList<QQuickItem*> children = paintOrder(item);
    // Goes backwards through the paint order, so the child painted last, on top of the others,
    // gets the first chance.
    for (auto it = children.crbegin(); it != children.crend(); ++it) {
        QQuickItem* child = *it;
        // A hidden or disabled child takes its whole branch out of the search, and the press falls
        // through to what lies behind it.
        if (!child->isVisible() || !child->isEnabled())
            continue;
        if (QQuickItem* hit = pressTakerAt(child, scenePos))
            return hit;
    }
    if (!inside || !takesPresses(item))
        return nullptr;
    if (isOverlay(item) && !overlayBlocks(item))
        return nullptr;
    return item;
}

// isAncestorOf does not count an item as its own ancestor, hence the separate comparison. A null
// item is never within anything.
CR_WALKS_FOREIGN_ITEMS bool within(const QQuickItem* item, const QQuickItem* ancestor) {
    return item && (item == ancestor || ancestor->isAncestorOf(item));
}

// The items that may take a press meant for target: target and what it holds, or, for a target
// that takes no presses itself (a label on a row), the nearest ancestor that does.
CR_WALKS_FOREIGN_ITEMS bool reachesTarget(const QQuickItem* taker, const QQuickItem* target) {
    if (within(taker, target))
        return true;
    // The first ancestor that takes presses decides. If a label sits on a row inside a clickable
    // card, the row is accepted and the card is not, since the row would have taken the press.
    for (const QQuickItem* p = target->parentItem(); p; p = p->parentItem())
        if (takesPresses(p))
            return p == taker;
    return false;
}

// A grab can belong to an item or to a pointer handler, and a handler's parent is the item it
// serves. A null grabber gives null.
QQuickItem* itemOfGrabber(QObject* grabber) {
    if (auto* item = qobject_cast<QQuickItem*>(grabber))
        return item;
    return grabber ? qobject_cast<QQuickItem*>(grabber->parent()) : nullptr;
}

Qt::Key keyOf(QChar c) {
    if (c == QLatin1Char('\n'))
        return Qt::Key_Return;
    if (c == QLatin1Char('\t'))
        return Qt::Key_Tab;
    // Letters share one key code for both cases: 'a' becomes 'A', 0x41, which is Qt::Key_A.
    // Characters outside printable ASCII get the unknown key and are carried only by the text of
    // the event.
    const ushort u = c.toUpper().unicode();
    if (u >= 0x20 && u < 0x7f)
        return Qt::Key(u);
    return Qt::Key_unknown;
}

CR_WALKS_FOREIGN_ITEMS bool nameMatches(const QQuickItem* item, const QString& name) {
    return item->objectName() == name || accessibleNameOf(item) == name;
}

// Searches depth first and lists a parent before its children. A hidden item ends its branch, but
// opacity and size are not looked at here. Without firstOnly the search goes on below a match, so
// nested items with the same name are all listed.
CR_WALKS_FOREIGN_ITEMS void collect(QQuickItem* item, const std::function<bool(QQuickItem*)>& match,
                                    QList<QQuickItem*>& out, bool firstOnly) {
    if (!item || !item->isVisible())
        return;
    if (match(item)) {
        out << item;
        if (firstOnly)
            return;
    }
    for (QQuickItem* child : item->childItems()) {
        collect(child, match, out, firstOnly);
        if (firstOnly && !out.isEmpty())
            return;
    }
}

// Finds the first valid, visible element with the name that also offers actions, so a plain text
// with the same name is passed over. The depth bound ends the walk even if the tree should loop.
QAccessibleInterface* accessibleNamed(QAccessibleInterface* iface, const QString& name, int depth = 0) {
    if (!iface || !iface->isValid() || depth > 200 || iface->state().invisible)
        return nullptr;
    if (iface->text(QAccessible::Name) == name && iface->actionInterface())
        return iface;
    for (int i = 0; i < iface->childCount(); ++i)
        if (QAccessibleInterface* hit = accessibleNamed(iface->child(i), name, depth + 1))
            return hit;
    return nullptr;
}

} // namespace

// Stricter than visible: an item that has no area or is practically transparent does not count as
// shown. Null is allowed and gives false.
CR_WALKS_FOREIGN_ITEMS bool isShown(const QQuickItem* item) {
    return item && item->isVisible() && item->width() > 0 && item->height() > 0 &&
           effectiveOpacity(item) > 0.01;
}

CR_WALKS_FOREIGN_ITEMS QString accessibleNameOf(const QQuickItem* item) {
    // The QML Accessible attached object is a child of the item it describes.
    for (const QObject* child : item->children())
        if (isA(child, "QQuickAccessibleAttached")) {
            const QString name = child->property("name").toString();
            if (!name.isEmpty())
                return name;
        }
    // A button without an explicit accessible name is known by its text, so tests can name it by
    // the label a user reads.
    if (isA(item, "QQuickAbstractButton"))
        return item->property("text").toString();
    return {};
}

CR_WALKS_FOREIGN_ITEMS QString describe(const QQuickItem* item) {
    if (!item)
        return QStringLiteral("<none>");
    QString out = QString::fromLatin1(item->metaObject()->className());
    // Types defined in QML carry a generated suffix. A class called "Row_QMLTYPE_12" is reported
    // as "Row", which keeps failure messages the same from run to run.
    const int cut = out.indexOf(QLatin1String("_QML"));
    if (cut > 0)
        out.truncate(cut);
    if (!item->objectName().isEmpty())
        out += QStringLiteral(" '%1'").arg(item->objectName());
    const QString name = accessibleNameOf(item);
    // The text is used only if there is no accessible name, and is cut to 60 characters so that a
    // long document does not fill the message.
    const QString text = item->property("text").toString();
    if (!name.isEmpty())
        out += QStringLiteral(" \"%1\"").arg(name);
    else if (!text.isEmpty())
        out += QStringLiteral(" \"%1\"").arg(text.left(60));
    return out;
}

QQuickItem* findShown(QQuickItem* root, const QString& name) {
    QList<QQuickItem*> out;
    collect(
        root, [&](QQuickItem* i) { return nameMatches(i, name); }, out, true);
    // value(0) on an empty list gives null, so nothing found needs no separate branch. The same
    // holds for findText and editorIn.
    return out.value(0);
}

// Returns every visible match, for cases where several items share a name. pressableNamed relies
// on this to skip a copy that cannot be pressed.
QList<QQuickItem*> findAllShown(QQuickItem* root, const QString& name) {
    QList<QQuickItem*> out;
    collect(
        root, [&](QQuickItem* i) { return nameMatches(i, name); }, out, false);
    return out;
}

QQuickItem* findText(QQuickItem* root, const QString& text) {
    QList<QQuickItem*> out;
    // Compares the whole text, not a part of it. Items without a text property read as empty, so
    // searching for an empty string would match the first of those.
    collect(
        root, [&](QQuickItem* i) { return i->property("text").toString() == text; }, out, true);
    return out.value(0);
}

// The search includes the item itself, so passing the text input returns that same input. Null in
// gives null out.
QQuickItem* editorIn(QQuickItem* item) {
    QList<QQuickItem*> out;
    collect(
        item, [](QQuickItem* i) { return isA(i, "QQuickTextInput") || isA(i, "QQuickTextEdit"); }, out, true);
    return out.value(0);
}

// The condition is tested before the deadline, so it gets at least one look even with a wait of 0,
// and one more after the last round of events. The condition may run events itself, as the
// scrolling helpers do.
bool waitQuietly(const std::function<bool()>& condition, int ms) {
    QDeadlineTimer deadline(ms);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// The same wait with a recorded failure when time runs out. Use waitQuietly where a timeout is an
// ordinary answer and not an error.
bool waitUntil(const std::function<bool()>& condition, const QString& what, int ms, Where where) {
    if (waitQuietly(condition, ms))
        return true;
    failAt(QStringLiteral("timed out waiting for %1").arg(what), where);
    return false;
}

// ok_ is assigned only on the last line, so every early return leaves it as it was. A test has to
// check it before using the window, because later members may not have been created yet.
LiveWindow::LiveWindow(WindowOptions options) : options_(std::move(options)) {
    // Bottom sheets open and close without animation, so a press does not have to wait for a
    // moving sheet.
    cr::AppBottomSheetApi().setAnimationsDisabled(true);
    QString origin = options_.origin;
    if (origin.isEmpty()) {
        service_ = startService();
        auto& account = service_->state<devservice::SessionArea>(devservice::SessionArea::key);
        if (!options_.theme.isEmpty())
            account.preferences =
                devservice::Json{{"preferences", {{"theme", options_.theme.toStdString()}}}};
        // The caller's preparation runs after the theme has been stored and before any client
        // knows the service, so the first request already sees the prepared state.
        if (options_.prepare)
            options_.prepare(*service_);
        origin = service_->origin();
    } else if (options_.signIn) {
        // signIn seeds a session directly in the service started above. With an outside origin
        // there is no such service, so the combination is refused before anything else is built.
        failAt(QStringLiteral("a window on an outside service signs in through the window (signIn false)"),
               Where::current());
        return;
    }
    // The store is picked in this order: one handed in by the test, then the platform's if asked
    // for, then one in memory.
    cr::SecureStorage* secureStore = options_.storage;
    if (!secureStore && options_.platformStore) {
        platformStorage_ = cr::createSecureStorage();
        secureStore = platformStorage_.get();
    }
    if (!secureStore) {
        // The in-memory store has no owner until it is made a child of the client a few lines
        // below. From then on it lives as long as the client, which uses it.
        storage_ = new cr::MemorySecureStorage();
        secureStore = storage_;
    }
    secure_ = secureStore;
    client_ = cr::makeShared<cr::ApiClient>(secureStore);
    if (storage_)
        storage_->setParent(client_.get());
    // The start page starts the session once the window opens; pointed here first, it cannot point
    // the client elsewhere and drop the sign-in below.
    qputenv("CORVANE_RIDIRA_SERVICE_ORIGIN", origin.toUtf8());
    client_->configure(origin);
    std::vector<cr::ProviderOverride> overrides{
        cr::liveModeProvider.overrideWithValue(options_.live), cr::apiClientProvider.overrideWith(client_),
        cr::secureStorageProvider.overrideWithValue(cr::SecureStorageHandle{secureStore}),
        cr::nativeComponentsProvider.overrideWithValue({&components_})};
    // Moved one by one into the list after the window's own overrides. The source is then cleared,
    // because what remains in it has been moved from.
    for (auto& o : options_.overrides)
        overrides.push_back(std::move(o));
    options_.overrides.clear();
    scope_ = std::make_unique<cr::ProviderScope>(std::move(overrides));
    cr::FeedbackQueue& feedback = scope_->read(cr::feedbackProvider);
    // Collects every notice as it appears, since a message may be gone again before the test looks
    // for it. The scope is the context object, so the connection ends with the scope.
    QObject::connect(&feedback, &cr::FeedbackQueue::currentChanged, scope_.get(), [this, &feedback] {
        if (!feedback.current().isEmpty())
            notices_ << feedback.current();
    });
    if (options_.live) {
        try {
            // The session is started here, before the view exists. Any exception becomes a
            // recorded failure and the construction stops.
            wait(session().initialize());
        } catch (const std::exception& e) {
            failAt(QStringLiteral("the session did not start: %1").arg(QString::fromUtf8(e.what())),
                   Where::current());
            return;
        }
        // Signing in before the view loads means that the first page already sees the session and
        // does not pass through login.
        if (options_.signIn && !signIn(options_.userId, options_.workspace))
            return;
    } else if (options_.signIn) {
        // In preview no session is started with a service, so a login in the view state store is
        // enough.
        scope_->read(cr::viewStateProvider).login(QStringLiteral("9876543210"));
    }
    root_ = std::make_unique<cr::RootView>(*scope_, nullptr);
    view_ = std::make_unique<QQuickView>();
    view_->resize(options_.size);
    if (!root_->load(view_.get())) {
        failAt(QStringLiteral("the root view did not load"), Where::current());
        return;
    }
    view_->show();
    // From here on the driver's methods have a window. Before this call content() gives null.
    setWindow(view_.get());
    // Drawing frames and delivering presses depend on an exposed window, so the first address is
    // opened only afterwards.
    if (!QTest::qWaitForWindowExposed(view_.get())) {
        failAt(QStringLiteral("the window was not exposed"), Where::current());
        return;
    }
    ok_ = options_.address.isEmpty() || open(options_.address);
}

LiveWindow::~LiveWindow() {
    // The order follows the dependencies: the driver lets go of the window, then view, root view,
    // scope and client go, each before what it was built on. The service stays for last, because
    // replies may still be under way.
    setWindow(nullptr);
    view_.reset();
    root_.reset();
    scope_.reset();
    client_.reset();
    platformStorage_.reset();
    // Let finished replies and deferred deletes run before the service goes.
    QCoreApplication::processEvents();
    // Deferred deletes are not run by processEvents alone when no event loop is active, so they
    // are sent explicitly.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    service_.reset();
    // The variable belongs to the whole process. Left set, it would point the next window at a
    // service that no longer exists.
    qunsetenv("CORVANE_RIDIRA_SERVICE_ORIGIN");
}

// Read from the scope on every call, so the reference is good only while the scope lives and after
// the constructor has created it.
cr::Router& LiveWindow::router() const {
    return scope_->read(cr::routerProvider);
}

cr::SessionController& LiveWindow::session() const {
    return scope_->read(cr::sessionProvider);
}

QQuickItem* WindowDriver::content() const {
    return window_ ? window_->contentItem() : nullptr;
}

// Works only with the service that the window started itself. An empty workspace leaves the choice
// to the session.
bool LiveWindow::signIn(const QString& userId, const QString& workspace, Where where) {
    try {
        auto& auth = devservice::authState(*service_);
        const devservice::AuthSession seeded = auth.seedSession(userId);
        // Hands the controller the same data and misc parts that a sign-in reply would hold, so
        // the session is accepted through its normal path without filling in the login form.
        wait(session().accept(cr::ApiReply{auth.signInData(seeded), auth.signInMisc(seeded)}));
        if (!workspace.isEmpty())
            wait(session().activate(workspace));
    } catch (const std::exception& e) {
        failAt(QStringLiteral("signing in failed: %1").arg(QString::fromUtf8(e.what())), where);
        return false;
    }
    return true;
}

bool LiveWindow::open(const QString& address, Where where) {
    // Only the path is compared, since the router may add keys such as the workspace. The address
    // should therefore name the path on which the rules settle: in live mode /account/cart becomes
    // /account/store, and waiting for the cart path would time out.
    const QString path = cr::urlform::parseLocation(address).path;
    router().go(address);
    return waitUntil([&] { return router().path() == path; }, QStringLiteral("the address %1").arg(address),
                     patienceMs, where);
}

QString LiveWindow::query(const QString& key) const {
    const auto location = cr::urlform::parseLocation(router().location());
    // A key that is missing and a key with an empty value both come back as an empty string.
    return cr::urlform::queryValue(location.query, key).value_or(QString());
}

QQuickItem* WindowDriver::find(const QString& name, QQuickItem* within) const {
    return findShown(within ? within : content(), name);
}

QList<QQuickItem*> WindowDriver::findAll(const QString& name, QQuickItem* within) const {
    return findAllShown(within ? within : content(), name);
}

// Looks at the first visible item with this text and then requires that it has an area and is not
// transparent.
bool WindowDriver::textShown(const QString& text, QQuickItem* within) const {
    return isShown(findText(within ? within : content(), text));
}

bool WindowDriver::waitFor(const QString& name, Where where) {
    return waitUntil([&] { return find(name) != nullptr; }, QStringLiteral("'%1' to show").arg(name),
                     patienceMs, where);
}

bool WindowDriver::waitForText(const QString& text, Where where) {
    return waitUntil([&] { return textShown(text); }, QStringLiteral("the text \"%1\"").arg(text), patienceMs,
                     where);
}

// An item that still exists but is hidden counts as gone, because find passes over invisible
// items.
bool WindowDriver::waitGone(const QString& name, Where where) {
    return waitUntil([&] { return find(name) == nullptr; }, QStringLiteral("'%1' to close").arg(name),
                     patienceMs, where);
}

bool LiveWindow::waitForNotice(const QString& text, Where where) {
    // Searches all notices collected since the window was built, so one that appeared before this
    // call satisfies it at once.
    return waitUntil([&] { return notices_.contains(text); }, QStringLiteral("the notice \"%1\"").arg(text),
                     patienceMs, where);
}

QQuickItem* WindowDriver::await(const QString& name, Where where) {
    // Looks the item up again after the wait, since the wait itself only tells whether something
    // was there.
    return waitFor(name, where) ? find(name) : nullptr;
}

QPointF WindowDriver::centreOf(QQuickItem* item) const {
    // Mapping the centre through the scene takes scale and rotation of the parents into account,
    // which adding up positions would not.
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
}

// An empty result means that the item can be pressed now. Otherwise the text completes a sentence
// beginning with "it". outOfView and bringIntoView compare the beginnings of two of these texts,
// so their wording must be changed in all places together.
CR_WALKS_FOREIGN_ITEMS QString WindowDriver::whyNotPressable(QQuickItem* item) const {
    if (!item)
        return QStringLiteral("is not there");
    if (!item->isVisible())
        return QStringLiteral("is hidden");
    if (effectiveOpacity(item) <= 0.01)
        return QStringLiteral("is transparent");
    if (item->width() <= 0 || item->height() <= 0)
        return QStringLiteral("has no size");
    if (!item->isEnabled())
        return QStringLiteral("is disabled");
    if (item->window() != window_)
        return QStringLiteral("is in another window");
    const QPointF c = centreOf(item);
    // The centre alone decides: a control half outside the window can be pressed as long as its
    // middle is inside.
    if (!QRectF(QPointF(0, 0), QSizeF(window_->size())).contains(c))
        return QStringLiteral("lies outside the window");
    // A clipping parent can cut off the centre although the point lies inside the window, as with
    // a row above the top edge of a scrolled list.
    for (const QQuickItem* p = item->parentItem(); p; p = p->parentItem())
        if (p->clip() && !p->contains(p->mapFromScene(c)))
            return QStringLiteral("is scrolled out of view in %1").arg(describe(p));
    // The last check asks the scene itself who would receive the press, which finds covers such as
    // an open sheet or a dimming layer.
    QQuickItem* taker = pressTakerAt(content(), c);
    if (!taker)
        return QStringLiteral("takes no press at its centre");
    if (!reachesTarget(taker, item))
        return QStringLiteral("is covered by %1").arg(describe(taker));
    return {};
}

// Records no failure when the item cannot be reached; the caller reports it. It returns true once
// no scrollable parent hides the centre, or if there is no such parent.
bool WindowDriver::ensureInView(QQuickItem* item) {
    // The nearest scrolled view that hides the item's centre, scrolled as a wheel does. A view may
    // drop the item while it scrolls (a list's delegate out of its cache).
    const QPointer<QQuickItem> guard(item);
    for (int step = 0; step < 400 && guard; ++step) {
        const QPointF c = centreOf(item);
        QQuickItem* flickable = nullptr;
        // Inner views come first. Once the nearest one shows the centre, the next round looks
        // further out, so nested views are scrolled from the inside to the outside.
        for (QQuickItem* p = item->parentItem(); p && !flickable; p = p->parentItem())
            if (isA(p, "QQuickFlickable")) {
                // What of the view the window shows: a view taller than the window hides its end too.
                const QRectF shown = QRectF(p->mapToScene(QPointF(0, 0)), QSizeF(p->width(), p->height()))
                                         .intersected(QRectF(QPointF(0, 0), QSizeF(window_->size())));
                if (!shown.contains(c))
                    flickable = p;
            }
        if (!flickable)
            return true;
        const QRectF shown =
            QRectF(flickable->mapToScene(QPointF(0, 0)), QSizeF(flickable->width(), flickable->height()))
                .intersected(QRectF(QPointF(0, 0), QSizeF(window_->size())));
        // With the visible part from 100 to 500 and a centre at y 560 the direction is -1, which
        // is a wheel turned towards the user and moves the content up. A centre at y 40 gives 1.
        const int direction = c.y() > shown.bottom() ? -1 : (c.y() < shown.top() ? 1 : 0);
        const int sideways = c.x() > shown.right() ? -1 : (c.x() < shown.left() ? 1 : 0);
        // Both offsets are added into one number, which is enough to notice whether a step moved
        // the view at all.
        const double before =
            flickable->property("contentY").toDouble() + flickable->property("contentX").toDouble();
        // Aims at the middle of the part inside the window. The middle of a view taller than the
        // window could lie outside, where no item receives the wheel.
        const QPointF at = shown.center();
        const QPoint pixels(sideways * 60, direction * 60);
        QWheelEvent wheel(at, window_->mapToGlobal(at), pixels, pixels * 2, Qt::NoButton,
                          sideways ? Qt::ShiftModifier : Qt::NoModifier, Qt::NoScrollPhase, false);
        stampWheel(wheel);
        QGuiApplication::sendEvent(window_, &wheel);
        // The view may animate the step: wait until it settles.
        waitUntil([&] { return !flickable->property("moving").toBool(); },
                  QStringLiteral("the scroll to settle"), 5000);
        QCoreApplication::processEvents();
        const double after =
            flickable->property("contentY").toDouble() + flickable->property("contentX").toDouble();
        // Less than half a pixel means that the view has reached its end. The first step is
        // forgiven, as the view may not yet have reacted.
        if (std::abs(after - before) < 0.5 && step > 0)
            return false;
    }
    return false;
}

// More patient than ensureInView: a view that does not move is tried again until 30 seconds have
// passed, because its content may still be loading. It checks against the view's own bounds only,
// not against the window.
bool WindowDriver::scrollTo(QQuickItem* item, Where where) {
    QPointer<QQuickItem> target(item);
    QPointer<QQuickItem> stuck;
    // Bounds the whole scroll, however many steps it takes, whereas the waits inside the loop
    // bound one step each.
    QDeadlineTimer deadline(30000);
    while (target && !deadline.hasExpired()) {
        const QPointF c = centreOf(target);
        QQuickItem* flickable = nullptr;
        for (QQuickItem* p = target->parentItem(); p && !flickable; p = p->parentItem())
            if (isA(p, "QQuickFlickable")) {
                const QRectF shown(p->mapToScene(QPointF(0, 0)), QSizeF(p->width(), p->height()));
                if (!shown.contains(c))
                    flickable = p;
            }
        if (!flickable)
            return true;
        const QPointF top = flickable->mapToScene(QPointF(0, 0));
        const int direction = c.y() > top.y() + flickable->height() ? -1 : (c.y() < top.y() ? 1 : 0);
        const int sideways = c.x() > top.x() + flickable->width() ? -1 : (c.x() < top.x() ? 1 : 0);
        const auto offset = [&] {
            return flickable->property("contentY").toDouble() + flickable->property("contentX").toDouble();
        };
        const double before = offset();
        const QPointF at = flickable->mapToScene(QPointF(flickable->width() / 2, flickable->height() / 2));
        const QPoint pixels(sideways * 60, direction * 60);
        QWheelEvent wheel(at, window_->mapToGlobal(at), pixels, pixels * 2, Qt::NoButton,
                          sideways ? Qt::ShiftModifier : Qt::NoModifier, Qt::NoScrollPhase, false);
        stampWheel(wheel);
        QGuiApplication::sendEvent(window_, &wheel);
        // A view may animate the step: it has moved once its offset changed, and settled once it
        // stops moving. One that does not move may still be laying out what it holds.
        if (waitQuietly([&] { return std::abs(offset() - before) >= 0.5; }, 1000)) {
            waitQuietly([&] { return !flickable->property("moving").toBool(); }, 5000);
            // A step that moved clears the note, so the failure message names a view only if that
            // view refused the last step.
            stuck = nullptr;
        } else {
            stuck = flickable;
        }
    }
    // Reached when the time is up or the item was destroyed while scrolling. The guarded pointer
    // tells the two apart.
    if (!target)
        failAt(QStringLiteral("the item to scroll to went away"), where);
    else
        failAt(QStringLiteral("cannot scroll %1 into view%2")
                   .arg(describe(target), stuck ? QStringLiteral(": %1 does not move").arg(describe(stuck)) : QString()),
               where);
    return false;
}

namespace {
bool outOfView(const QString& why) {
    // Compared by its beginning, because the full text goes on to name the view that hides the
    // item.
    return why.startsWith(QLatin1String("is scrolled out")) ||
           why == QLatin1String("lies outside the window");
}
} // namespace

// Several items may share a name, for example in a page and in a sheet above it. The first one
// that can be pressed is taken, and scrolling is tried only if none can.
QQuickItem* WindowDriver::pressableNamed(const QString& name, Where where) {
    QQuickItem* chosen = nullptr;
    QString why = QStringLiteral("is not shown");
    const bool found = waitQuietly(
        [&] {
            const QList<QQuickItem*> all = findAll(name);
            // Cleared on each look, since an item found on the last look may have been replaced in
            // the meantime.
            chosen = nullptr;
            why = all.isEmpty() ? QStringLiteral("is not shown") : QString();
            for (QQuickItem* candidate : all) {
                const QString reason = whyNotPressable(candidate);
                if (reason.isEmpty()) {
                    chosen = candidate;
                    return true;
                }
                // Keeps the reason of the first match only, so the message speaks of one item even
                // if several failed for different reasons.
                if (why.isEmpty())
                    why = reason;
            }
            // A control scrolled away is brought into view as a user would.
            for (QQuickItem* candidate : all)
                if (outOfView(whyNotPressable(candidate)) && ensureInView(candidate) &&
                    whyNotPressable(candidate).isEmpty()) {
                    chosen = candidate;
                    return true;
                }
            return false;
        },
        patienceMs);
    if (!found) {
        failAt(QStringLiteral("cannot press '%1': it %2").arg(name, why), where);
        return nullptr;
    }
    return chosen;
}

bool WindowDriver::press(const QString& name, Where where) {
    QQuickItem* chosen = pressableNamed(name, where);
    // The found item goes through the press below, which adds the check that it stays in place.
    return chosen && press(chosen, where);
}

// Tells whether a frame was drawn. False is no failure in itself: pressableFound goes on
// regardless, while waitForFrame turns it into one.
bool WindowDriver::settle() {
    // A frame drawn after everything queued so far ran: bindings, callLater hand-overs, polish.
    if (!window_ || !window_->isExposed()) {
        QCoreApplication::processEvents();
        return false;
    }
    bool swapped = false;
    auto frame = QObject::connect(window_, &QQuickWindow::frameSwapped, [&] { swapped = true; });
    // An idle window draws nothing, so a frame has to be requested before waiting for one.
    window_->update();
    waitQuietly([&] { return swapped; }, 2000);
    // The connected lambda writes to a local variable, so it has to be cut off before this
    // function returns.
    QObject::disconnect(frame);
    QCoreApplication::processEvents();
    return swapped;
}

bool WindowDriver::waitForFrame(Where where) {
    if (settle())
        return true;
    failAt(QStringLiteral("the window drew no frame"), where);
    return false;
}

// Returns an item only after two looks in a row at the same place, each after a drawn frame, so
// the click that follows does not miss a control that is still being laid out.
QQuickItem* WindowDriver::pressableFound(const std::function<QQuickItem*()>& finder, const QString& what,
                                         Where where) {
    QPointer<QQuickItem> target;
    QString why;
    // Pressable in two frames in a row at the same place: a control that moves or is handed to
    // another parent in the next frame is not where a user would find it yet. The finder is asked
    // on every look, so a control made again (a list that reloaded) is the one pressed.
    QRectF last;
    const bool ready = waitQuietly(
        [&] {
            settle();
            QQuickItem* found = finder();
            // A different item starts the count afresh. The place of the old one says nothing
            // about whether the new one has come to rest.
            if (found != target.data()) {
                target = found;
                last = QRectF();
            }
            why = whyNotPressable(target);
            if (outOfView(why) && ensureInView(target))
                why = whyNotPressable(target);
            if (!why.isEmpty()) {
                last = QRectF();
                return false;
            }
            const QRectF now = target->mapRectToScene(QRectF(0, 0, target->width(), target->height()));
            // On the first look last is an empty rectangle. A pressable item has a size, so it can
            // never be called steady before the second look.
            const bool steady = now == last;
            last = now;
            return steady;
        },
        patienceMs);
    if (!ready) {
        failAt(QStringLiteral("cannot press %1: it %2")
                   .arg(what, why.isEmpty() ? QStringLiteral("keeps moving") : why),
               where);
        return nullptr;
    }
    return target;
}

// Wraps one given item as a finder. If the item is destroyed during the wait, the finder gives
// null and the reason becomes "is not there".
bool WindowDriver::readyToPress(QQuickItem* item, Where where) {
    const QPointer<QQuickItem> fixed(item);
    return pressableFound([&] { return fixed.data(); }, describe(item), where) != nullptr;
}

bool WindowDriver::pressFound(const std::function<QQuickItem*()>& finder, const QString& what, Where where) {
    QQuickItem* target = pressableFound(finder, what, where);
    return target && clickAt(target, Qt::NoModifier, Qt::LeftButton, false, where);
}

bool WindowDriver::press(QQuickItem* item, Where where) {
    return readyToPress(item, where) && clickAt(item, Qt::NoModifier, Qt::LeftButton, false, where);
}

bool WindowDriver::pressWith(const QString& name, Qt::KeyboardModifiers modifiers, Qt::MouseButton button,
                             Where where) {
    QQuickItem* chosen = pressableNamed(name, where);
    return chosen && pressWith(chosen, modifiers, button, where);
}

bool WindowDriver::pressWith(QQuickItem* item, Qt::KeyboardModifiers modifiers, Qt::MouseButton button,
                             Where where) {
    return readyToPress(item, where) && clickAt(item, modifiers, button, false, where);
}

bool WindowDriver::doubleClick(QQuickItem* item, Where where) {
    return readyToPress(item, where) && clickAt(item, Qt::NoModifier, Qt::LeftButton, true, where);
}

// Sends the press at the item's centre and, for single clicks, checks through the pointer grabs
// who received it. This catches what the earlier look at the scene may have judged differently
// from the real delivery.
bool WindowDriver::clickAt(QQuickItem* item, Qt::KeyboardModifiers modifiers, Qt::MouseButton button,
                           bool twice, Where where) {
    QPointer<QQuickItem> target(item);
    // The press must reach the control: whoever grabs it first is the control or what it holds.
    QPointer<QObject> firstGrabber;
    bool reached = false;
    const QPointingDevice* device = QPointingDevice::primaryPointingDevice();
    auto grabs = QObject::connect(device, &QPointingDevice::grabChanged,
                                  [&](QObject* grabber, QPointingDevice::GrabTransition transition,
                                      const QPointerEvent*, const QEventPoint&) {
                                      // Only new grabs tell who took the press. Releases and
                                      // cancellations arrive through the same signal and are
                                      // ignored.
                                      if (transition != QPointingDevice::GrabExclusive &&
                                          transition != QPointingDevice::GrabPassive)
                                          return;
                                      if (!firstGrabber)
                                          firstGrabber = grabber;
                                      // One matching grab is enough. Several handlers may grab the
                                      // same press passively, and the target need not be the first
                                      // of them.
                                      reached = reached || reachesTarget(itemOfGrabber(grabber), target);
                                  });
    const QPoint at = centreOf(target).toPoint();
    // A double click is sent without the grab check, so true means here only that it was sent.
    if (twice) {
        QObject::disconnect(grabs);
        QTest::mouseDClick(window_, button, modifiers, at);
        return true;
    }
    QTest::mousePress(window_, button, modifiers, at);
    // Disconnected before the release, so that grabs made by whatever the click opens are not
    // counted.
    QObject::disconnect(grabs);
    // Described while the button is still down, because the release may close the page and destroy
    // the item.
    const QString taker = firstGrabber ? describe(itemOfGrabber(firstGrabber)) : QStringLiteral("nothing");
    QTest::mouseRelease(window_, button, modifiers, at);
    // A button other than the left one may open what it opens on the press (a menu) without a grab.
    if (!reached && target && button == Qt::LeftButton) {
        // Reached only if the target still exists. A press that already destroyed its target, such
        // as a button that closes its sheet, is not reported.
        failAt(QStringLiteral("the press on %1 was taken by %2").arg(describe(target), taker), where);
        return false;
    }
    return true;
}

bool WindowDriver::bringIntoView(const QString& name, Where where) {
    QQuickItem* item = await(name, where);
    return item && bringIntoView(item, where);
}

// Uses notched wheel events without pixel values, like a plain mouse wheel. It stops as soon as
// the item is in sight, so the item may still be covered or disabled and press has to check that
// itself.
bool WindowDriver::bringIntoView(QQuickItem* item, Where where) {
    QPointer<QQuickItem> target(item);
    QString why = QStringLiteral("is not shown");
    for (int step = 0; step < 400 && target && isShown(target); ++step) {
        why = whyNotPressable(target);
        if (!why.startsWith(QLatin1String("lies outside")) && !why.startsWith(QLatin1String("is scrolled out")))
            return true;
        // The nearest scrolled view that hides the item's centre, scrolled with the wheel over its
        // middle, else over its margins, where no field or list inside it takes the wheel first.
        const QPointF c = centreOf(target);
        QQuickItem* flickable = nullptr;
        for (QQuickItem* p = target->parentItem(); p && !flickable; p = p->parentItem())
            if (p->inherits("QQuickFlickable") &&
                !QRectF(p->mapToScene(QPointF(0, 0)), QSizeF(p->width(), p->height())).contains(c))
                flickable = p;
        // Without a view that hides the centre there is nothing left to turn, as with an item
        // placed outside a page that does not scroll.
        if (!flickable)
            break;
        const QPointF top = flickable->mapToScene(QPointF(0, 0));
        const int direction = c.y() > top.y() + flickable->height() ? -1 : (c.y() < top.y() ? 1 : 0);
        const int sideways = c.x() > top.x() + flickable->width() ? -1 : (c.x() < top.x() ? 1 : 0);
        const double before =
            flickable->property("contentY").toDouble() + flickable->property("contentX").toDouble();
        double after = before;
        // Three places are tried in turn, the middle, the left margin and the top margin, until
        // one of them moves the view by at least half a pixel.
        for (const QPointF local : {QPointF(flickable->width() / 2, flickable->height() / 2),
                                    QPointF(4, flickable->height() / 2), QPointF(flickable->width() / 2, 4)}) {
            // A mouse wheel's notch: an angle and no pixels.
            const QPointF at = flickable->mapToScene(local);
            // 120 is the angle Qt reports for one notch of an ordinary wheel, so each round turns
            // the wheel by one notch.
            const QPoint notch(sideways * 120, direction * 120);
            QWheelEvent wheel(at, window_->mapToGlobal(at), QPoint(), notch, Qt::NoButton,
                              sideways ? Qt::ShiftModifier : Qt::NoModifier, Qt::NoScrollPhase, false);
            stampWheel(wheel);
            QGuiApplication::sendEvent(window_, &wheel);
            waitQuietly([&] { return !flickable->property("moving").toBool(); }, 5000);
            QCoreApplication::processEvents();
            after = flickable->property("contentY").toDouble() + flickable->property("contentX").toDouble();
            if (std::abs(after - before) >= 0.5)
                break;
        }
        // None of the three places moved the view, so further rounds would repeat the same step.
        // The reason then names the view.
        if (std::abs(after - before) < 0.5) {
            why = QStringLiteral("does not move when %1 is scrolled").arg(describe(flickable));
            break;
        }
    }
    failAt(QStringLiteral("cannot bring %1 into sight: it %2").arg(describe(target), why), where);
    return false;
}

// Brings the centre inside the window and inside each clipping parent, and does not ask whether
// the item can be pressed. That suits items that are only to be looked at.
bool WindowDriver::reveal(QQuickItem* item, Where where) {
    QPointer<QQuickItem> target(item);
    if (!target) {
        failAt(QStringLiteral("nothing to scroll into view"), where);
        return false;
    }
    const QRectF window(QPointF(0, 0), QSizeF(window_->size()));
    // The guarded pointer is tested on every call, since the item can vanish while events run
    // between two looks.
    const auto inView = [&] {
        if (!target)
            return false;
        const QPointF c = centreOf(target);
        if (!window.contains(c))
            return false;
        for (const QQuickItem* p = target->parentItem(); p; p = p->parentItem())
            if (p->clip() && !p->contains(p->mapFromScene(c)))
                return false;
        return true;
    };
    // One pass of wheel steps over the views that hide the centre, until none moves any more.
    const auto scrollOnce = [&] {
        for (int step = 0; target && step < 400; ++step) {
            const QPointF c = centreOf(target);
            QQuickItem* flickable = nullptr;
            for (QQuickItem* p = target->parentItem(); p && !flickable; p = p->parentItem())
                if (p->inherits("QQuickFlickable")) {
                    const QRectF shown(p->mapToScene(QPointF(0, 0)), QSizeF(p->width(), p->height()));
                    if (!shown.contains(c))
                        flickable = p;
                }
            if (!flickable)
                return;
            const QPointF top = flickable->mapToScene(QPointF(0, 0));
            const int direction = c.y() > top.y() + flickable->height() ? -1 : (c.y() < top.y() ? 1 : 0);
            const int sideways = c.x() > top.x() + flickable->width() ? -1 : (c.x() < top.x() ? 1 : 0);
            const double before =
                flickable->property("contentY").toDouble() + flickable->property("contentX").toDouble();
            const QPointF at =
                flickable->mapToScene(QPointF(flickable->width() / 2, flickable->height() / 2));
            // One axis per step, sideways first: an item to the right and below gets (-120, 0)
            // until its column is reached and then (0, -120). The sideways angle is given
            // directly, without the Shift key.
            const QPoint angle = sideways ? QPoint(sideways * 120, 0) : QPoint(0, direction * 120);
            QWheelEvent wheel(at, window_->mapToGlobal(at), QPoint(), angle, Qt::NoButton, Qt::NoModifier,
                              Qt::NoScrollPhase, false);
            stampWheel(wheel);
            QGuiApplication::sendEvent(window_, &wheel);
            waitQuietly([&] { return !flickable->property("moving").toBool(); }, 5000);
            QCoreApplication::processEvents();
            const double after =
                flickable->property("contentY").toDouble() + flickable->property("contentX").toDouble();
            // The view is at its end or not ready yet. Returning leaves it to the outer wait to
            // look again and start another pass.
            if (std::abs(after - before) < 0.5)
                return;
        }
    };
    // A page that is still laying out (a reload) may move the control again: tried until it stays.
    const bool shown = waitQuietly(
        [&] {
            if (inView())
                return true;
            scrollOnce();
            return inView();
        },
        patienceMs);
    if (!shown) {
        // The item may be gone by now. The position is then reported as 0, 0 and the description
        // says that there is none.
        const QPointF c = target ? centreOf(target) : QPointF();
        failAt(QStringLiteral("cannot scroll %1 into view (its centre stays at %2, %3)")
                   .arg(describe(target))
                   .arg(c.x())
                   .arg(c.y()),
               where);
    }
    return shown;
}

// Needs three comparisons in a row without change, which is four looks at the same rectangle. It
// does not ask whether the item can be pressed or seen.
bool WindowDriver::waitStill(QQuickItem* item, Where where) {
    QPointer<QQuickItem> target(item);
    QRectF last;
    int still = 0;
    const bool settled = waitQuietly(
        [&] {
            if (!target)
                return false;
            const QRectF now = target->mapRectToScene(QRectF(0, 0, target->width(), target->height()));
            // Any movement puts the count back to zero, so a pause in the middle of an animation
            // must last for all the looks to be taken for rest.
            still = now == last ? still + 1 : 0;
            last = now;
            return still >= 3;
        },
        patienceMs);
    if (!settled)
        failAt(QStringLiteral("%1 %2").arg(describe(target), target ? QStringLiteral("keeps moving")
                                                                    : QStringLiteral("went away")),
               where);
    return settled;
}

// Presses through the accessibility interface, as a screen reader would, with no pointer involved.
// It therefore does not show that the control can be reached with the mouse.
bool WindowDriver::pressAccessible(const QString& name, Where where) {
    QAccessible::setActive(true);
    QAccessibleInterface* target = nullptr;
    const bool found = waitUntil(
        [&] {
            // Fetched again on every look, because interfaces change as the page is rebuilt. The
            // last one found is used right after the wait.
            target = accessibleNamed(QAccessible::queryAccessibleInterface(window_), name);
            return target && !target->state().disabled;
        },
        QStringLiteral("an enabled control named \"%1\" for assistive tools").arg(name), patienceMs, where);
    if (!found)
        return false;
    QAccessibleActionInterface* actions = target->actionInterface();
    if (!actions->actionNames().contains(QAccessibleActionInterface::pressAction()) &&
        !actions->actionNames().contains(QAccessibleActionInterface::toggleAction())) {
        failAt(QStringLiteral("\"%1\" has no press action for assistive tools").arg(name), where);
        return false;
    }
    // Press is preferred. Toggle serves controls that offer only that, such as a switch, and the
    // check above made sure that one of the two exists.
    actions->doAction(actions->actionNames().contains(QAccessibleActionInterface::pressAction())
                          ? QAccessibleActionInterface::pressAction()
                          : QAccessibleActionInterface::toggleAction());
    return true;
}

bool WindowDriver::type(const QString& name, const QString& text, Where where) {
    QQuickItem* field = await(name, where);
    if (!field)
        return false;
    QQuickItem* editor = editorIn(field);
    if (!editor) {
        failAt(QStringLiteral("'%1' holds no text field").arg(name), where);
        return false;
    }
    // Replaces what the field holds. To add to the present text, call typeInto with clear set to
    // false.
    return typeInto(editor, text, true, where);
}

bool WindowDriver::typeInto(QQuickItem* field, const QString& text, bool clear, Where where) {
    // The name often belongs to a wrapper, so the real editor inside it is used. A null field
    // passes through here unharmed and is reported by the next check.
    if (QQuickItem* editor = editorIn(field))
        field = editor;
    if (!field) {
        failAt(QStringLiteral("no text field to type into"), where);
        return false;
    }
    if (field->property("readOnly").toBool()) {
        failAt(QStringLiteral("%1 is read-only").arg(describe(field)), where);
        return false;
    }
    // A field that already has the focus is not pressed again, since a click would move the cursor
    // and change where the text goes.
    if (!field->hasActiveFocus() && !press(field, where))
        return false;
    if (!waitUntil([&] { return field->hasActiveFocus(); },
                   QStringLiteral("%1 to take the focus").arg(describe(field)), patienceMs, where))
        return false;
    if (clear) {
        // Selecting everything and pressing Backspace empties the field through key events, so the
        // same handlers run as when a user clears it.
        keys(QKeySequence::SelectAll);
        key(Qt::Key_Backspace);
    }
    keyClicks(text);
    return true;
}

void WindowDriver::keyClicks(const QString& text) {
    // A line break is sent as the Return key with a carriage return as its text, which is what a
    // real Return key delivers.
    for (const QChar c : text)
        QTest::sendKeyEvent(QTest::Click, window_, keyOf(c),
                            c == QLatin1Char('\n') ? QStringLiteral("\r") : QString(c), Qt::NoModifier);
}

void WindowDriver::key(Qt::Key k, Qt::KeyboardModifiers modifiers) {
    QTest::keyClick(window_, k, modifiers);
}

void WindowDriver::keys(const QKeySequence& sequence) {
    QTest::keySequence(window_, sequence);
}

// Negative steps turn the wheel towards the user: -3 sends three events of -120 each and moves the
// view towards its end. It does not wait for an animated view to settle.
void WindowDriver::scroll(QQuickItem* item, int steps) {
    const QPointF at = centreOf(item);
    for (int i = 0; i < std::abs(steps); ++i) {
        const QPoint delta(0, steps < 0 ? -120 : 120);
        QWheelEvent wheel(at, window_->mapToGlobal(at), delta / 2, delta, Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        stampWheel(wheel);
        QGuiApplication::sendEvent(window_, &wheel);
        QCoreApplication::processEvents();
    }
}

void WindowDriver::dragBy(QQuickItem* item, qreal dx, qreal dy) {
    const QPointF from = centreOf(item);
    constexpr int moves = 12;
    QTest::mousePress(window_, Qt::LeftButton, {}, from.toPoint());
    // The way is split into twelve moves with a short wait after each, so drag handlers see the
    // pointer travel past their threshold. A dx of 120 gives moves of 10 pixels.
    for (int i = 1; i <= moves; ++i) {
        const QPointF at = from + QPointF(dx * i / moves, dy * i / moves);
        // A move reports no button of its own but lists the left button as held; without the
        // latter it would be a hover and not a drag.
        QMouseEvent move(QEvent::MouseMove, at, window_->mapToGlobal(at), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QGuiApplication::sendEvent(window_, &move);
        QTest::qWait(10);
    }
    QTest::mouseRelease(window_, Qt::LeftButton, {}, (from + QPointF(dx, dy)).toPoint());
    QCoreApplication::processEvents();
}

// Pictures are taken only if the environment names a folder, so ordinary runs skip the cost.
bool WindowDriver::screenshotsWanted() {
    return !qEnvironmentVariable("CR_SCREENSHOT_DIR").isEmpty();
}

void WindowDriver::shot(const QString& name) {
    if (!screenshotsWanted())
        return;
    const QString dir = qEnvironmentVariable("CR_SCREENSHOT_DIR");
    QDir().mkpath(dir);
    window_->grabWindow().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

// The window has to be in the light theme on entry, since the first picture is taken without
// choosing one. Afterwards the theme is set to light again, so later steps are not affected.
void LiveWindow::bothThemes(const QString& name) {
    if (!screenshotsWanted())
        return;
    shot(name + QStringLiteral("-light"));
    root_->theme()->setChoice(QStringLiteral("dark"));
    // The colours cross-fade: the picture is taken once the fade has ended and was drawn.
    waitUntil([&] { return root_->theme()->dark() && !root_->theme()->animating(); },
              QStringLiteral("the dark theme"));
    // The end of the fade is a change of state, not yet a picture; the grab waits for one more
    // drawn frame.
    settle();
    shot(name + QStringLiteral("-dark"));
    root_->theme()->setChoice(QStringLiteral("light"));
    waitUntil([&] { return !root_->theme()->dark() && !root_->theme()->animating(); },
              QStringLiteral("the light theme"));
    settle();
}

} // namespace crtest
