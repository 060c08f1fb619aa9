// The kit's views in a real window: the collection list filters, sorts and becomes a table from 760
// wide; a server-driven form opened as a sheet sends its body to the local service, refreshes what
// the page shows and keeps the fixed failure text; the record form and the confirmation answer their
// promises; a record view still loading draws the theme's loading bar. With CR_SCREENSHOT_DIR set,
// pictures of a list, a record view and a form in both themes are written there.
#include "area_auth.h"
#include "area_storage.h"
#include "core/api/api_client.h"
#include "core/api/api_query.h"
#include "core/session/secure_storage_factory.h"
#include "kit/api_content_state.h"
#include "kit/api_form.h"
#include "kit/feedback.h"
#include "kit/json_handle.h"
#include "kit/json_js.h"
#include "kit/kit_engine.h"
#include "kit/preview_state.h"
#include "kit/theme/system_appearance_io.h"
#include "kit/theme/theme_state.h"
#include "kit/widgets/app_bottom_sheet.h"
#include "live_window.h"
#include "navigation/app_context.h"
#include "test_support.h"

#include <QAccessible>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>

using namespace cr;

namespace tst_kit_views_ns {
// The forms post to this path and the record view reads from it, so the tests tell the two apart
// by request method when they look through the service's log.
const QString recordsPath = QStringLiteral("/api/v1/kit/records");

// What the desktop portal sends when the user changes the text size, from a connection of its own.
bool sendTextScale(double scale) {
    // A connection opened under a name is separate from sessionBus(), so the signal has a sender
    // other than the application's own connection. A second call with the same name gets the same
    // connection back.
    QDBusConnection bus =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("portal"));
    // The arguments are namespace, key and value. The value is wrapped in a QDBusVariant so that
    // the signature is ssv; a bare double would make it ssd, which a receiver of the portal's
    // signal does not match.
    QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/portal/desktop"),
                                                     QStringLiteral("org.freedesktop.portal.Settings"),
                                                     QStringLiteral("SettingChanged"));
    signal << QStringLiteral("org.gnome.desktop.interface") << QStringLiteral("text-scaling-factor")
           << QVariant::fromValue(QDBusVariant(scale));
    // send() only queues the message, so true does not mean that the change has arrived. Callers
    // wait for its effect with a QTRY check.
    return bus.isConnected() && bus.send(signal);
}

// Qt Test runs the private slots on one object, so the members are shared by all tests; init()
// builds them afresh before each test or data row and cleanup() takes them down. Tests act on the
// page through root's properties or js(), and judge by what the window shows and what the service
// has logged.
class TestKitViews : public QObject {
    Q_OBJECT

    std::unique_ptr<devservice::DevService> service;
    // Shared with the scope's override, so a request made here and one made by a page go through
    // the same signed-in client.
    std::shared_ptr<ApiClient> client;
    // The scope hands out this same queue, which is how a test can read a notice that a page has
    // posted.
    std::shared_ptr<FeedbackQueue> notices;
    std::unique_ptr<ProviderScope> scope;
    NativeComponents components;
    // Built on a plain pointer to scope, so it has to go before scope does.
    std::unique_ptr<AppContext> context;
    // theme is given a plain pointer to this, so theme is destroyed first.
    std::unique_ptr<PortalAppearance> appearance;
    std::unique_ptr<ThemeState> theme;
    std::unique_ptr<QQuickView> view;
    // Owned by view. The pointer dangles from view.reset() until the next init() sets it again.
    QQuickItem* root = nullptr;

    // Walks the visual tree from the window's content item, not from root, so that sheets and
    // menus parented outside the page are found too. Results come parent before child, in
    // childItems() order. isVisible() is the effective state: an item under a hidden parent is
    // left out.
    QList<QQuickItem*> named(const char* name) const {
        QList<QQuickItem*> out;
        // A lambda kept in auto cannot name itself, hence the std::function for the recursion.
        std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
            if (item->objectName() == QLatin1String(name) && item->isVisible())
                out << item;
            for (auto* child : item->childItems())
                walk(child);
        };
        walk(view->contentItem());
        return out;
    }
    // The last match in walk order, so of several sheets the one added later; z values are not
    // looked at. Null when nothing visible has the name, so it serves as a condition, but wait for
    // the item before reading a property from it.
    QQuickItem* top(const char* name) const {
        const auto items = named(name);
        return items.isEmpty() ? nullptr : items.last();
    }
    // Gives the order in which the walk meets the rows, not their y positions. Hidden rows do not
    // count, so a comparison checks filtering and sorting at once.
    QStringList rowNames() const {
        QStringList out;
        for (auto* row : named("collectionRow"))
            out << row->property("name").toString();
        return out;
    }
    // A press as a user makes it: on the shown, enabled control that nothing covers.
    bool click(QQuickItem* item, crtest::Where where = crtest::Where::current()) {
        // The default for where is evaluated at each call of click(), and is handed on so that the
        // driver gets the caller's value instead of one made on this line.
        return crtest::WindowDriver(view.get()).press(item, where);
    }
    bool typeInto(QQuickItem* field, const QString& text, crtest::Where where = crtest::Where::current()) {
        return crtest::WindowDriver(view.get()).typeInto(field, text, true, where);
    }
    // The text field of the open form labelled label.
    QQuickItem* field(const QString& label) const {
        // An open API form wins over a record form. With neither shown the search would start from
        // null, so callers first wait until their form is there.
        return crtest::WindowDriver(view.get())
            .find(label, top("apiForm") ? top("apiForm") : top("recordForm"));
    }
    // The root follows the window's size, so its width tells when the resize has arrived; the
    // height is not waited for. A failed check returns from this helper only, and the calling test
    // runs on, already marked as failed.
    void resizeTo(int w, int h) {
        view->resize(w, h);
        QTRY_COMPARE(root->width(), qreal(w));
        QTest::qWait(20); // the list relays out after the next frame
    }
    // Counts since this test's service started. POSTs share the path and are left out, so a rise
    // means that a record view has loaded again.
    int getsOfRecords() const {
        int n = 0;
        for (const auto& r : service->requestsTo(recordsPath))
            n += r.method == "GET";
        return n;
    }
    // The code is put after "return" inside a function, so it has to be a single expression, and
    // root is a parameter, not a global. A script error is not thrown into C++: it comes back as
    // the returned value.
    QJSValue js(const QString& code) {
        QJSValue fn = view->engine()->evaluate(QStringLiteral("(function (root) { return ") + code +
                                               QStringLiteral("; })"));
        return fn.call({view->engine()->newQObject(root)});
    }
    // The entries are chosen so that the orders differ. By name they run Alpha notes, beta.png,
    // report.pdf; by size 5368709120, 1536, 10. zeta is last by name and smallest by size, so only
    // its first flag can put it on top. The largest size does not fit in 32 bits.
    void setEntries() {
        js(QStringLiteral("root.entries = ["
                          "{id: 'f1', name: 'report.pdf', detail: '1.5 KB', meta: 'pdf', size: 1536},"
                          "{id: 'f2', name: 'Alpha notes', detail: '', meta: 'txt', size: 10},"
                          "{id: 'd1', name: 'zeta', detail: '', meta: '', size: 0, first: true},"
                          "{id: 'f3', name: 'beta.png', detail: '5.0 GB', meta: 'png', size: 5368709120,"
                          " menu: ['Rename', 'Delete']}]"));
    }
    // Saves the whole window; the .png suffix selects the format. As in resizeTo(), a failed check
    // leaves only this helper.
    void shot(const QString& dir, const QString& name) {
        QImage image = view->grabWindow();
        QVERIFY(!image.isNull());
        QVERIFY(image.save(dir + QLatin1Char('/') + name + QStringLiteral(".png")));
    }

private Q_SLOTS:
    // Done once, before any view exists. Some checks look for a closed sheet to be gone as soon as
    // its result has arrived, which leaves no time for it to slide out.
    void initTestCase() { AppBottomSheetApi().setAnimationsDisabled(true); }

    // The order matters: the client needs the origin of a running service, the scope needs the
    // client, and the engine needs context and theme before the scene is loaded.
    void init() {
        service = crtest::startService();
        // Created without an owner and then made a child of the client. QObject children are
        // deleted after the client's own destructor has run, so the storage outlives the client's
        // use of it.
        auto* storage = new MemorySecureStorage();
        client = makeShared<ApiClient>(storage);
        storage->setParent(client.get());
        client->configure(service->origin());
        // Signs in without a sign-in page: a reply put together by hand, with the user in data and
        // the tokens in misc, is given to the client. Waiting for accept() lets it finish before
        // any view can send a request.
        ApiReply reply;
        reply.data = Json::parse(R"({"user":{"id":"u-1001"}})");
        reply.misc = Json::object({{"accessToken", "a1"}, {"refreshToken", "r1"}, {"sessionId", "s1"}});
        crtest::wait(client->accept(reply));
        // Notices stay up here: the test reads what is shown.
        notices = makeShared<FeedbackQueue>([](std::chrono::milliseconds, std::function<void()>) {});
        // Whatever asks the scope for these two providers gets the objects made above, so the test
        // and the page see the same requests and notices.
        scope = std::make_unique<ProviderScope>(std::vector<ProviderOverride>{
            apiClientProvider.overrideWith(client), feedbackProvider.overrideWith(notices)});
        context = std::make_unique<AppContext>(scope.get());
        appearance = std::make_unique<PortalAppearance>();
        theme = std::make_unique<ThemeState>(appearance.get());
        view = std::make_unique<QQuickView>();
        // Engine preparation, context and theme all come before setSource(), because the scene's
        // imports are resolved and its bindings first run there.
        prepareKitEngine(view->engine());
        context->attach(view->engine());
        theme->attach(view->engine());
        view->setResizeMode(QQuickView::SizeRootObjectToView);
        // KIT_SCENE has to be a string literal defined by the build. A local file loads
        // synchronously, so the status can be checked right after.
        view->setSource(QUrl::fromLocalFile(QStringLiteral(KIT_SCENE)));
        // Printed before the comparison, which on failure would show only the status and return.
        for (const auto& e : view->errors())
            qWarning() << e.toString();
        QCOMPARE(view->status(), QQuickView::Ready);
        root = view->rootObject();
        // Wide enough for the table form, which the list test expects before it has resized
        // anything.
        view->resize(1000, 700);
        view->show();
        // Presses and grabbed pictures need a window that is on screen, so no test starts before
        // that.
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
    }

    // Takes things down in the reverse of their use. The view goes first because its bindings read
    // context and theme; theme goes before appearance and context before scope, since each holds a
    // plain pointer to the next. The scope gives up its shares of client and notices before these
    // are reset.
    void cleanup() {
        view.reset();
        theme.reset();
        appearance.reset();
        context.reset();
        scope.reset();
        client.reset();
        notices.reset();
        // Runs the event loop once more, deferred deletions included, so that what the client left
        // behind is dealt with while the service still exists.
        QTest::qWait(20);
        service.reset();
    }

    // The steps build on each other: the query has to be cleared before the sorting is checked,
    // and the name-desc order set halfway decides which row is second when one is pressed at the
    // end.
    void listFiltersSortsAndBecomesATable() {
        setEntries();
        // Folders first, then by lower-case name.
        QTRY_COMPARE(rowNames(), (QStringList{"zeta", "Alpha notes", "beta.png", "report.pdf"}));
        QCOMPARE(top("collectionCount")->property("text").toString(), QStringLiteral("4 items"));

        // Typing in the search field reports the text; the page's query filters (any column).
        auto* search = top("collectionSearch");
        QVERIFY(search);
        QVERIFY(typeInto(search, QStringLiteral("PDF")));
        // No wait here: the text has to be in the page's property by the time the typing is done.
        QCOMPARE(root->property("query").toString(), QStringLiteral("PDF"));
        // Upper-case PDF finds report.pdf, so case is ignored. No other entry has these letters in
        // any of its values.
        QTRY_COMPARE(rowNames(), QStringList{"report.pdf"});
        QCOMPARE(top("collectionCount")->property("text").toString(), QStringLiteral("1 item"));
        // Nothing matches: the fixed texts, whatever the page's empty title says.
        root->setProperty("query", QStringLiteral("nothing-like-this"));
        QTRY_VERIFY(top("collectionEmpty"));
        QCOMPARE(top("emptyState")->property("title").toString(), QStringLiteral("No matching items"));
        QCOMPARE(top("collectionCount")->property("text").toString(), QStringLiteral("0 items"));
        // The page clears the query: the field follows.
        root->setProperty("query", QString());
        // The user has typed into the field by now, so this also shows that typing did not cut it
        // off from the page's value.
        QTRY_COMPARE(search->property("text").toString(), QString());
        QTRY_COMPARE(rowNames().size(), 4);

        // The sort menu reports the key; the folder stays first even by size.
        QVERIFY(click(top("collectionSortButton")));
        // Filled inside the retried check below, so it ends up as the item found by the last,
        // successful try.
        QQuickItem* largest = nullptr;
        // The menu opens outside the page's own items, so the search starts at the window's
        // content item. The class test is needed because the label inside a menu item carries the
        // same text as the item itself.
        QTRY_VERIFY((largest = [&]() -> QQuickItem* {
            std::function<QQuickItem*(QQuickItem*)> find = [&](QQuickItem* item) -> QQuickItem* {
                if (item->isVisible() &&
                    item->property("text").toString() == QStringLiteral("Largest first") &&
                    item->inherits("QQuickMenuItem"))
                    return item;
                for (auto* c : item->childItems())
                    if (auto* f = find(c))
                        return f;
                return nullptr;
            };
            return find(view->contentItem());
        }()));
        QVERIFY(click(largest));
        QTRY_COMPARE(root->property("sort").toString(), QStringLiteral("size"));
        QTRY_COMPARE(rowNames(), (QStringList{"zeta", "beta.png", "report.pdf", "Alpha notes"}));
        // Set by the page this time, not through the menu. The names run backwards, yet zeta stays
        // on top through its flag.
        root->setProperty("sort", QStringLiteral("name-desc"));
        QTRY_COMPARE(rowNames(), (QStringList{"zeta", "report.pdf", "beta.png", "Alpha notes"}));

        // Table form from 760 wide: a header strip; below it a list without one.
        QQuickItem* list = root->property("list").value<QQuickItem*>();
        QVERIFY(list);
        QVERIFY(list->property("tableMode").toBool());
        QVERIFY(top("collectionHeader"));
        // Widths that put the list at 759 and 760 exactly: the page pads 24 on each side from 600 to 999.
        resizeTo(759 + 48, 600);
        // Checks the padding assumed above first: 807 less 2 × 24 is 759. Should the page's
        // padding change, this line fails and not the table check after it.
        QCOMPARE(list->width(), 759.0);
        QVERIFY(!list->property("tableMode").toBool());
        QVERIFY(!top("collectionHeader"));
        // One more pixel, 808 less 48, reaches the limit itself, so 760 counts as wide.
        resizeTo(760 + 48, 600);
        QCOMPARE(list->width(), 760.0);
        QVERIFY(list->property("tableMode").toBool());
        QVERIFY(top("collectionHeader"));
        // The desktop's large text keeps the list form even when wide, as soon as it is set.
        if (QDBusConnection::sessionBus().isConnected()) {
            // The signal travels over the bus, so the header is waited for; once it has gone,
            // tableMode has to agree at once. Without a session bus the whole step is left out.
            QVERIFY(sendTextScale(1.6));
            QTRY_VERIFY(!top("collectionHeader"));
            QVERIFY(!list->property("tableMode").toBool());
            // Back to the normal size at an unchanged width, so the table returns because of the
            // text size alone.
            QVERIFY(sendTextScale(1.0));
            QTRY_VERIFY(top("collectionHeader"));
        }

        // Pressing a row runs its open action.
        QSignalSpy opened(list, SIGNAL(opened(QString)));
        QVERIFY(click(named("collectionRow").at(1)));
        QTRY_COMPARE(opened.size(), 1);
        QCOMPARE(opened.first().first().toString(), QStringLiteral("f1")); // report.pdf, second by name Z–A
    }

    void cardsAndFieldsTakeTheThemesShapes() {
        // A card carries 10 below its frame; a field's border is outline-variant until focused.
        auto* card = qobject_cast<QQuickItem*>(
            js(QStringLiteral("Qt.createQmlObject('import QtQuick; import CorvaneRidira.Kit; "
                              "KitCard { width: 300; Item { width: 10; implicitHeight: 40 } }', root)"))
                .toQObject());
        // createQmlObject() throws on bad QML. js() then returns an error value, toQObject() gives
        // null and the test stops here.
        QVERIFY(card);
        // value(0) gives null for a card without children, where at(0) would assert.
        QQuickItem* frame = card->childItems().value(0);
        QVERIFY(frame);
        // 40 of content plus 16 of padding above and below is 72; with the 10 under the frame the
        // card asks for 82.
        QCOMPARE(frame->height(), 40.0 + 2 * 16);
        QCOMPARE(card->implicitHeight(), frame->height() + 10);
        auto* field = qobject_cast<QQuickItem*>(
            js(QStringLiteral("Qt.createQmlObject('import QtQuick; import CorvaneRidira.Kit; "
                              "KitTextField { label: \"Name\" }', root)"))
                .toQObject());
        QVERIFY(field);
        // The border is looked for by shape: the first rectangle in the walk with rounded corners.
        // Its border is a grouped object with a colour of its own, read here as a plain QObject.
        // Once set, it is not replaced.
        QObject* border = nullptr;
        std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
            if (!border && item->inherits("QQuickRectangle") && item->property("border").isValid() &&
                item->property("radius").toReal() > 0)
                border = item->property("border").value<QObject*>();
            for (QQuickItem* child : item->childItems())
                walk(child);
        };
        walk(field);
        QVERIFY(border);
        // In the dark form the two outline colours differ.
        theme->setChoice(ThemeState::darkChoice);
        // While the theme fades its colours are in-between values, so they are read only after it
        // has settled.
        QTRY_VERIFY(!theme->animating());
        // Written with alpha, so two colours that differ only in opacity count as different.
        const auto shown = [&](const char* role) {
            return theme->color()->value(QString::fromLatin1(role)).value<QColor>().name(QColor::HexArgb);
        };
        // Guards the next check: with equal outline colours it would pass whichever of the two the
        // border used.
        QVERIFY(shown("outline") != shown("outlineVariant"));
        QTRY_COMPARE(border->property("color").value<QColor>().name(QColor::HexArgb),
                     shown("outlineVariant"));
        theme->setChoice(ThemeState::system);
        // Both have root as their parent. Deleting a child takes it off its parent's list, so the
        // view will not delete it a second time.
        delete card;
        delete field;
    }

    // A record view still loading shows the theme's bar: its primary colour on a faint track of it
    // over the page, in light and dark alike (not blocks of the platform's dark colour).
    void loadingBarTakesTheThemesColours() {
        root->setProperty("view", QStringLiteral("content"));
        // The service keeps the reply to this path back, which leaves the view loading for as long
        // as the test needs.
        root->setProperty("contentPath", QStringLiteral("/api/v1/native/test/hold"));
        QTRY_VERIFY(top("apiContentProgress"));
        QQuickItem* bar = top("apiContentProgress");
        // The bar can show before the request has arrived. Waiting for the held request makes sure
        // that there is one for the guard below to release.
        QTRY_COMPARE(devservice::authState(*service).heldCount(), 1);
        // Runs on every way out, including the return of a failed check, so cleanup() does not
        // meet a request that still waits for its answer.
        const auto release = qScopeGuard([this] { devservice::authState(*service).releaseHeld(); });
        // Straight-line distance in RGB on the 0 to 255 scale, alpha ignored. Black to white is
        // about 442, so the limit of 24 used below is a small difference.
        const auto distance = [](QColor a, QColor b) {
            return std::hypot(a.red() - b.red(), a.green() - b.green(), a.blue() - b.blue());
        };
        // How far colour lies from every blend of from and to.
        const auto offBlend = [&](QColor colour, QColor from, QColor to) {
            // Larger than any distance between two colours, so the first step always replaces it.
            double best = 1e9;
            // 21 samples from one end to the other. Even between black and white neighbouring
            // samples are about 22 apart, so a true blend lies within about 11 of one of them,
            // well under the limit of 24.
            for (int step = 0; step <= 20; ++step) {
                const double t = step / 20.0;
                const QColor mix = QColor::fromRgbF(float(from.redF() + t * (to.redF() - from.redF())),
                                                    float(from.greenF() + t * (to.greenF() - from.greenF())),
                                                    float(from.blueF() + t * (to.blueF() - from.blueF())));
                best = std::min(best, distance(colour, mix));
            }
            return best;
        };
        for (const QString& form : {QStringLiteral("light"), ThemeState::darkChoice}) {
            theme->setChoice(form);
            QTRY_VERIFY(!theme->animating());
            const QColor primary = theme->color()->value(QStringLiteral("primary")).value<QColor>();
            // Scene coordinates are used below as pixel positions in the grabbed picture, which
            // holds while one unit is one device pixel. The area is worked out anew for each form.
            const QRect area = bar->mapRectToScene(QRectF(0, 0, bar->width(), bar->height())).toRect();
            // With an empty area the loops below would find no faults and the test would pass
            // without having looked at anything.
            QVERIFY(area.width() > 100 && area.height() > 0);
            QImage image;
            // The busy bar runs: wait for a frame with a stretch of it on the track.
            const auto showsPrimary = [&] {
                // Stored outside the lambda, so the checks after the wait look at the last frame
                // grabbed, which is one that passed.
                image = view->grabWindow();
                int drawn = 0;
                // Counts along the middle row of the bar; each comparison adds 0 or 1. QRect's
                // right() is the last column inside the area, hence the <=.
                for (int x = area.left(); x <= area.right(); ++x)
                    drawn += distance(image.pixelColor(x, area.center().y()), primary) < 24;
                return drawn >= 16;
            };
            QTRY_VERIFY2(showsPrimary(), qPrintable(form));
            // The page's colour, taken 4 above the bar. It is one end of the allowed blend, so
            // that spot has to show plain page.
            const QColor under = image.pixelColor(area.center().x(), area.top() - 4);
            QStringList faults;
            // Every pixel of the bar has to lie between page and primary colour. A block in a
            // foreign colour fails with its position; the message names at most eight such pixels.
            for (int y = area.top(); y <= area.bottom(); ++y)
                for (int x = area.left(); x <= area.right(); ++x)
                    if (const QColor c = image.pixelColor(x, y); offBlend(c, under, primary) > 24)
                        faults << QStringLiteral("%1 at %2,%3").arg(c.name()).arg(x).arg(y);
            QVERIFY2(faults.isEmpty(), qPrintable(form + QStringLiteral(": ") + faults.mid(0, 8).join(", ")));
            // Saves the same frame that was just checked, and only once it has passed.
            if (const QString dir = qEnvironmentVariable("CR_SCREENSHOT_DIR"); !dir.isEmpty()) {
                QDir().mkpath(dir);
                QVERIFY(image.save(dir + QStringLiteral("/kit-loading-") + form + QStringLiteral(".png")));
            }
        }
        theme->setChoice(ThemeState::system);
    }

    // One row on each side of the limit, so a change from "from 600" to "above 600" would fail.
    void pageActionStandsRightFromSixHundred_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("right");
        QTest::newRow("599: below the header") << 599 << false;
        QTest::newRow("600: to the right") << 600 << true;
    }
    void pageActionStandsRightFromSixHundred() {
        QFETCH(int, width);
        QFETCH(bool, right);
        resizeTo(width, 600);
        QQuickItem* action = nullptr;
        // The action can exist before it has been laid out, when its x and y say nothing yet. A
        // width above 0 shows that it has a size.
        QTRY_VERIFY((action = top("pageAction")) && action->width() > 0);
        // y is 0 when the action shares the header's row and larger when it stands below. This is
        // waited for, and then x is read from the settled layout.
        QTRY_COMPARE(action->y() == 0, right);
        QCOMPARE(action->x() > 0, right);
    }

    void apiFormSheetSendsRefreshesAndShowsFailures() {
        // The path is set before the view is shown, so the view's first load is already the one
        // counted below.
        root->setProperty("contentPath", recordsPath);
        root->setProperty("view", QStringLiteral("content"));
        QTRY_COMPARE(getsOfRecords(), 1);
        // One input of each kind: text, number, list and switch. Only name has neither a required:
        // false nor a starting value, so it is the one an untouched form complains about.
        js(QStringLiteral("root.openApiForm([{key: 'name', label: 'Name'},"
                          "{key: 'sizeBytes', label: 'Size', number: true, required: false},"
                          "{key: 'tags', label: 'Tags', list: true, required: false},"
                          "{key: 'public', label: 'Public', toggle: true, initial: 'false'}],"
                          "'/api/v1/kit/records', 'Add record', {defaults: {kind: 'sample'}})"));
        QQuickItem* panel = nullptr;
        QTRY_VERIFY((panel = top("apiForm")));
        auto* form = panel->property("form").value<ApiFormState*>();
        QVERIFY(form);
        // The inputs are created from the field list and may come later than the panel. Later
        // steps index into this list, so it has to be complete.
        QTRY_COMPARE(named("apiFormInput").size(), 4);

        // Nothing typed: the message shows under the input and nothing is sent.
        QVERIFY(click(top("apiFormConfirm")));
        QTRY_COMPARE(form->message(QStringLiteral("name")), QStringLiteral("Enter name."));
        // The single request is the GET from the start. This counts all methods, so a POST would
        // make it 2.
        QCOMPARE(service->requestsTo(recordsPath).size(), 1);

        // A single-line field takes no line break, pasted or set.
        std::function<QQuickItem*(QQuickItem*)> textField = [&](QQuickItem* item) -> QQuickItem* {
            // Recognises the text field by the two properties it offers, not by type or name, as
            // it lies somewhere inside the named input.
            if (item->property("maxLines").isValid() && item->property("inputItem").isValid())
                return item;
            for (QQuickItem* child : item->childItems())
                if (QQuickItem* found = textField(child))
                    return found;
            return nullptr;
        };
        QQuickItem* nameField = textField(named("apiFormInput").value(0));
        QVERIFY(nameField);
        // The inner item that takes the keys; the outer field only mirrors its text.
        auto* edit = nameField->property("inputItem").value<QQuickItem*>();
        // Typed with its line breaks: the field keeps none of them.
        QVERIFY(typeInto(edit, QStringLiteral("Ma\nin\n")));
        QCOMPARE(nameField->property("text").toString(), QStringLiteral("Main"));
        QTRY_COMPARE(form->text(QStringLiteral("name")), QStringLiteral("Main"));

        // A failure keeps the form open with the fixed text, never the server's words.
        QVERIFY(typeInto(field(QStringLiteral("Name")), QStringLiteral("  Main ")));
        QVERIFY(typeInto(field(QStringLiteral("Size")), QStringLiteral("42")));
        QVERIFY(typeInto(field(QStringLiteral("Tags")), QStringLiteral("a, ,b,")));
        // Fails one request only, so the second confirm below goes through with no further setup.
        service->failNext(recordsPath, 500);
        QVERIFY(click(top("apiFormConfirm")));
        // Looked up anew on each try, since the error line does not exist until the failure has
        // come back.
        QTRY_COMPARE(top("apiFormError") ? top("apiFormError")->property("text").toString() : QString(),
                     failureTextForStatus(500));
        QVERIFY(top("apiForm"));
        // The failure is told inside the form alone, not in a notice as well.
        QVERIFY(notices->current().isEmpty());

        // Confirmed again: the body goes out, the sheet closes with the reply, "Saved." shows and the
        // page's record view loads again.
        QVERIFY(click(named("apiFormSwitch").value(0)));
        QTRY_COMPARE(form->text(QStringLiteral("public")), QStringLiteral("true"));
        // Taken after the failed try and right before the new one, so any rise comes from the
        // successful save.
        const int before = getsOfRecords();
        QVERIFY(click(top("apiFormConfirm")));
        QTRY_COMPARE(root->property("resultCount").toInt(), 1);
        // Keeps the last POST in the log, so one logged for the failed try is passed over.
        QByteArray posted;
        for (const auto& r : service->requestsTo(recordsPath))
            if (r.method == "POST")
                posted = r.body;
        // Compared as bytes, so order and types count. The defaults come first, then the fields in
        // form order. "  Main " is trimmed, "42" becomes a number, "a, ,b," is split at the commas
        // and loses its blank parts, and the switch gives a real true.
        QCOMPARE(
            posted,
            QByteArray(R"({"kind":"sample","name":"Main","sizeBytes":42,"tags":["a","b"],"public":true})"));
        // Not waited for: the sheet has to be gone by the time the page has its result.
        QVERIFY(!top("apiForm"));
        QCOMPARE(notices->current(), QStringLiteral("Saved."));
        QTRY_COMPARE(top("feedbackText")->property("text").toString(), QStringLiteral("Saved."));
        QTRY_VERIFY(getsOfRecords() > before);
        // By default the reply reaches the page as a script value whose members can be read
        // directly; with replyHandle, tested further down, it is a handle.
        const QVariant saved = root->property("savedData");
        QCOMPARE(saved.value<QJSValue>().property(QStringLiteral("id")).toString(), QStringLiteral("rec-1"));
        // The record view shows the new record's name.
        QTRY_VERIFY([&] {
            for (auto* v : named("detailValue"))
                if (v->property("text").toString() == QStringLiteral("Main"))
                    return true;
            return false;
        }() || top("detailGroup"));
    }

    // Values through the boundary and back into a request body: the service's reply, read through the
    // query cache into script as a page reads it, copied member by member as pages do (and once more
    // through a variant, as a list's model does), and sent back by a form whose defaults it is. The
    // service receives each value byte for byte, and script shows a number as its JSON text.
    void valuesSurviveTheRoundTrip_data() {
        // value is JSON text, parsed by the test and expected again in the posted body.
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("text"); // String() of the value in script
        QTest::newRow("int64 max") << "9223372036854775807"
                                   << "9223372036854775807";
        QTest::newRow("int64 min") << "-9223372036854775808"
                                   << "-9223372036854775808";
        QTest::newRow("uint64 max") << "18446744073709551615"
                                    << "18446744073709551615";
        // The first whole number a double cannot hold: as a plain script number it would turn into
        // 9007199254740992.
        QTest::newRow("2^53 + 1") << "9007199254740993"
                                  << "9007199254740993";
        QTest::newRow("-(2^53 + 1)") << "-9007199254740993"
                                     << "-9007199254740993";
        QTest::newRow("2^53 is exact in script") << "9007199254740992"
                                                 << "9007199254740992";
        // Script writes -0 as "0", so only the posted body can show whether the sign was kept.
        QTest::newRow("negative zero") << "-0.0"
                                       << "0";
        QTest::newRow("1e308") << "1e+308"
                               << "1e+308";
        QTest::newRow("5e-324") << "5e-324"
                                << "5e-324";
        // Its body holds 2, not 2.0: script has one number type, so the decimal point is not kept,
        // only the value.
        QTest::newRow("a whole decimal keeps its value") << "2.0"
                                                         << "2";
        QTest::newRow("a fraction") << "0.1"
                                    << "0.1";
        // Text that looks like a number has to stay text: as a number it would come back as 7.
        QTest::newRow("numeric text") << R"("007")"
                                      << "007";
        QTest::newRow("null") << "null"
                              << "null";
        QTest::newRow("nested objects keep their order")
            << R"({"z":1,"a":{"y":9007199254740993,"b":[1,-0.0,"2"]},"m":null})"
            << "[object Object]";
        // A plain script object lists whole-number keys in rising order, 2 before 10. Here
        // String() gives the JSON text itself, with the keys in the order they were sent.
        QTest::newRow("index-like keys keep their order") << R"({"10":"ten","2":"two","b":{"1":1,"0":0}})"
                                                          << R"({"10":"ten","2":"two","b":{"1":1,"0":0}})";
        // On a plain script object, assigning to this key sets the prototype and adds no member,
        // so copying member by member would lose it.
        QTest::newRow("a __proto__ key") << R"({"__proto__":{"x":1},"k":2})"
                                         << R"({"__proto__":{"x":1},"k":2})";
        // String() of an array joins its elements with commas. The empty list at the end becomes
        // empty text, which leaves the trailing comma.
        QTest::newRow("a list of mixed values") << R"([9007199254740993,true,"x",{"b":1,"a":2},[]])"
                                                << "9007199254740993,true,x,[object Object],";
    }
    void valuesSurviveTheRoundTrip() {
        QFETCH(QString, value);
        QFETCH(QString, text);
        const Json given = Json::parse(value.toStdString());
        // The members on either side of value show that it also keeps its place in the record.
        const Json record = Json::object({{"first", "a"}, {"value", given}, {"last", 1}});
        // This first POST goes straight through the client; its reply supplies the id under which
        // the record is read back.
        const Json made =
            crtest::wait(client->request(QStringLiteral("POST"), recordsPath, {.body = record})).data;
        ApiContentState content(scope.get(), recordsPath + QStringLiteral("/") +
                                                 QString::fromStdString(made["id"].get<std::string>()));
        view->engine()->newQObject(&content);
        // newQObject() leaves an object without a parent to the script's garbage collector by
        // default. This one lives on the stack, so C++ ownership has to be set or the collector
        // might delete it.
        QJSEngine::setObjectOwnership(&content, QJSEngine::CppOwnership);
        QTRY_COMPARE(content.status(), ApiContentState::Status::Data);

        // Evaluated directly and not through js(), as it needs several statements and two
        // arguments. The id is left out because the service added it. The form has no fields, so
        // its body is the defaults alone.
        QJSValue page = view->engine()->evaluate(QStringLiteral(R"((function (root, content) {
            var read = content.data
            var back = {}
            for (var key in read)
                if (key !== "id")
                    back[key] = read[key]
            root.openApiForm([], "/api/v1/kit/records", "Send back", { defaults: back })
            return String(read.value)
        }))"));
        const QJSValue shown =
            page.call({view->engine()->newQObject(root), view->engine()->newQObject(&content)});
        // A script error would otherwise show up below only as an odd text in place of the value.
        QVERIFY2(!shown.isError(), qPrintable(shown.toString()));
        QCOMPARE(shown.toString(), text);
        QTRY_VERIFY(top("apiFormConfirm"));
        click(top("apiFormConfirm"));
        QTRY_COMPARE(root->property("resultCount").toInt(), 1);
        // The log holds two POSTs, the client's own and the form's; the loop ends with the later
        // one.
        QByteArray sent;
        for (const auto& r : service->requestsTo(recordsPath))
            if (r.method == "POST")
                sent = r.body;
        // A whole decimal within 64 bits is a script number: it comes back as the integer of its
        // value.
        const double d = given.is_number_float() ? given.get<double>() : 0.5;
        // Anything but a decimal was given 0.5 above and so is never whole. 2.0 is whole and
        // becomes the integer 2. 0.1 and 5e-324 have a fraction, 1e308 is past 2^63, where the
        // cast below would be undefined, and -0.0 is kept by the sign test.
        const bool whole = std::trunc(d) == d && std::fabs(d) < 9223372036854775808.0 && !std::signbit(d);
        const Json back = whole ? Json(std::int64_t(d)) : given;
        const Json expected = Json::object({{"first", "a"}, {"value", back}, {"last", 1}});
        QCOMPARE(QString::fromUtf8(sent), QString::fromStdString(expected.dump()));

        // Through a variant and back, as a list's model hands each element to its delegate: the
        // values stay as they were (a variant map sorts keys, so order is the one thing it loses).
        const QJSValue converted = jsonToJs(*view->engine(), record);
        const QJSValue viaVariant = view->engine()->toScriptValue(converted.toVariant());
        // nlohmann::json sorts its keys while Json keeps them as given. Passing both sides through
        // it takes order out of the comparison and leaves the values.
        const auto sorted = [](const Json& v) { return QString::fromStdString(nlohmann::json(v).dump()); };
        QCOMPARE(sorted(jsToJson(viaVariant.property(QStringLiteral("value")))), sorted(back));
        // Without the variant in between, the order has to survive as well, so the texts are
        // compared unsorted.
        QCOMPARE(QString::fromStdString(jsToJson(converted).dump()), QString::fromStdString(expected.dump()));
    }

    // A storage space's billing as the kit shows it: monthly prices beyond 2^53 minor units, read
    // from the reply through script, show every digit.
    void storageBillingShowsExactPrices() {
        // Replaces the hand-made sign-in of init() with a session the service itself has created.
        auto& auth = devservice::authState(*service);
        const devservice::AuthSession seed = auth.seedSession(QStringLiteral("u-1001"));
        crtest::wait(client->accept(ApiReply{auth.signInData(seed), auth.signInMisc(seed)}));
        // Set before the component is created, so its first read already gets these prices. The
        // first is 2^53 + 1 and the second the largest 64-bit integer. Rounded to a double, the
        // first would end in 992 and show as .92, not .93.
        devservice::storageState(*service).space(QStringLiteral("sp_big")).billing = Json::parse(R"({
            "allocations": [{"storageClass": "general", "currency": "INR", "monthlyAmountMinor": 9007199254740993},
                            {"storageClass": "media", "currency": "USD", "monthlyAmountMinor": 9223372036854775807}],
            "canManage": false})");
        // Uses the view's engine, because the billing needs the theme and context attached there.
        QQmlComponent component(view->engine());
        component.setData(
            "import QtQuick\nimport CorvaneRidira.Kit\nStorageBilling { spaceId: \"sp_big\" }\n", QUrl());
        // Owned here. setParentItem() below only places it in the window, so it is destroyed when
        // the test ends, while the view still exists.
        std::unique_ptr<QObject> billing(component.create());
        QVERIFY2(billing, qPrintable(component.errorString()));
        qobject_cast<QQuickItem*>(billing.get())->setParentItem(root);
        QTRY_COMPARE(named("allocationCard").size(), 2);
        QStringList shown;
        // Collects the visible texts inside the cards. The checks below look for a complete entry,
        // so each price and its "/ month" have to stand in one text item.
        std::function<void(QQuickItem*)> texts = [&](QQuickItem* item) {
            if (item->isVisible() && item->inherits("QQuickText"))
                shown << item->property("text").toString();
            for (QQuickItem* child : item->childItems())
                texts(child);
        };
        for (QQuickItem* card : named("allocationCard"))
            texts(card);
        QVERIFY2(shown.contains(QStringLiteral("₹90071992547409.93 / month")), qPrintable(shown.join(" | ")));
        QVERIFY2(shown.contains(QStringLiteral("$92233720368547758.07 / month")),
                 qPrintable(shown.join(" | ")));
    }

    // Asked for, the reply reaches the page whole as one handle of its JSON instead of script objects.
    void apiFormHandsTheReplyWhole() {
        root->setProperty("contentPath", recordsPath);
        root->setProperty("view", QStringLiteral("content"));
        QTRY_COMPARE(getsOfRecords(), 1);
        js(QStringLiteral(
            "root.openApiForm([{key: 'name', label: 'Name'}], '/api/v1/kit/records', 'Add record',"
            "{defaults: {kind: 'sample'}, replyHandle: true})"));
        QQuickItem* panel = nullptr;
        QTRY_VERIFY((panel = top("apiForm")));
        auto* form = panel->property("form").value<ApiFormState*>();
        QVERIFY(form);
        QVERIFY(typeInto(field(QStringLiteral("Name")), QStringLiteral("Main")));
        QVERIFY(click(top("apiFormConfirm")));
        QTRY_COMPARE(root->property("resultCount").toInt(), 1);
        const QVariant saved = root->property("savedData");
        // A script property can hold the handle directly or wrapped in a script value, so both
        // forms are brought to one optional.
        const std::optional<JsonHandle> handle = saved.metaType() == QMetaType::fromType<JsonHandle>()
                                                     ? std::optional(saved.value<JsonHandle>())
                                                     : jsonHandleOf(saved.value<QJSValue>());
        QVERIFY(handle && handle->get());
        // An absent id gives the empty default and fails the comparison, where at() would throw.
        QCOMPARE(QString::fromStdString((*handle->get()).value("id", std::string())),
                 QStringLiteral("rec-1"));
    }

    void formButtonOpensOneFormAndMarksDeletes() {
        root->setProperty("view", QStringLiteral("content"));
        QTRY_VERIFY(top("addRecordButton"));
        QCOMPARE(top("deleteRecordButton")->property("tone").value<QColor>(),
                 theme->color()->value(QStringLiteral("error")).value<QColor>());
        QVERIFY(top("addRecordButton")->property("tone").value<QColor>() !=
                theme->color()->value(QStringLiteral("error")).value<QColor>());
        // A second press while its form is open does nothing.
        auto* add = top("addRecordButton");
        QVERIFY(click(add));
        QTRY_VERIFY(top("apiForm"));
        // Under its own form the button takes no press; pressed for the user (as an assistive
        // tool would), it opens nothing more.
        QVERIFY(!crtest::WindowDriver(view.get()).whyNotPressable(add).isEmpty());
        // Proves that the press below reaches the button; otherwise a single open form would show
        // nothing about the second press.
        QSignalSpy pressed(add, SIGNAL(clicked()));
        // Switched on by hand, since no assistive tool runs here to do it.
        QAccessible::setActive(true);
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(add);
        QVERIFY(iface && iface->actionInterface());
        iface->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QTRY_COMPARE(pressed.size(), 1);
        // Gives a second form the chance to appear before the forms are counted.
        QCoreApplication::processEvents();
        QCOMPARE(named("apiForm").size(), 1);
        QVERIFY(click(top("apiFormCancel")));
        QTRY_VERIFY(!top("apiForm"));
    }

    void recordFormAndConfirmationAnswer() {
        js(QStringLiteral(
            "root.openRecordForm([{label: 'Name', value: ' Main '}, {label: 'Email', value: ''},"
            "{label: 'Plan', value: 'Basic', options: ['Basic', 'Pro']}], 'Edit record')"));
        QQuickItem* panel = nullptr;
        QTRY_VERIFY((panel = top("recordForm")));
        // Handled as a plain QObject: its properties and its message() are reached by name through
        // the meta-object.
        QObject* form = panel->property("form").value<QObject*>();
        QVERIFY(form);
        QVERIFY(click(top("recordFormSubmit")));
        // Once revision has moved, the submit has been checked, and the message for Email can be
        // asked for.
        QTRY_COMPARE(form->property("revision").toInt() > 0, true);
        QString message;
        QMetaObject::invokeMethod(form, "message", Q_RETURN_ARG(QString, message),
                                  Q_ARG(QString, QStringLiteral("Email")));
        QCOMPARE(message, QStringLiteral("Email is required"));
        QVERIFY(typeInto(field(QStringLiteral("Email")), QStringLiteral("ops@example.com")));
        QVERIFY(click(top("recordFormSubmit")));
        // resultCount adds up over the whole test. Each later step waits for the next number, so
        // lastResult is never read while it still holds the previous answer.
        QTRY_COMPARE(root->property("resultCount").toInt(), 1);
        const QJSValue result = root->property("lastResult").value<QJSValue>();
        // The starting value ' Main ' comes back trimmed although nobody edited it; Plan, also
        // untouched, keeps its choice.
        QCOMPARE(result.property(QStringLiteral("Name")).toString(), QStringLiteral("Main"));
        QCOMPARE(result.property(QStringLiteral("Email")).toString(), QStringLiteral("ops@example.com"));
        QCOMPARE(result.property(QStringLiteral("Plan")).toString(), QStringLiteral("Basic"));

        // Dismissed, the record form gives null; the confirmation gives false, its action true.
        js(QStringLiteral("root.openRecordForm([{label: 'Name', value: 'x'}], 'Rename')"));
        QTRY_VERIFY(top("recordForm"));
        QVERIFY(click(top("closePanelButton")));
        QTRY_COMPARE(root->property("resultCount").toInt(), 2);
        QVERIFY(root->property("lastResult").isNull());
        js(QStringLiteral("root.openConfirm('Delete record', 'This cannot be undone.', {action: 'Delete', "
                          "destructive: true})"));
        QTRY_VERIFY(top("confirmAction"));
        QVERIFY(click(top("closePanelButton")));
        QTRY_COMPARE(root->property("resultCount").toInt(), 3);
        QCOMPARE(root->property("lastResult").toBool(), false);
        js(QStringLiteral("root.openConfirm('Delete record', 'This cannot be undone.', {action: 'Delete', "
                          "destructive: true})"));
        QTRY_VERIFY(top("confirmAccept"));
        QVERIFY(click(top("confirmAccept")));
        QTRY_COMPARE(root->property("resultCount").toInt(), 4);
        QCOMPARE(root->property("lastResult").toBool(), true);
    }

    void previewGateShowsTheChosenState() {
        root->setProperty("view", QStringLiteral("gate"));
        // The store comes from the same scope the page uses, so a state set here reaches the page
        // without any control being pressed.
        PreviewStateStore& store = scope->read(previewStateProvider);
        QTRY_VERIFY(top("gatedBody"));
        QVERIFY(!top("previewOfflineBanner"));

        // Offline: a banner above the page, which stays usable; Reset preview removes it.
        store.setState(PreviewStateStore::State::Offline);
        QTRY_VERIFY(top("previewOfflineBanner"));
        QVERIFY(top("gatedBody"));
        // The banner pushes the page down instead of covering it: the body starts at least 52
        // below the window's top.
        QVERIFY(top("gatedBody")->mapToScene(QPointF()).y() >= 52);
        QQuickItem* reset = nullptr;
        // findChildren() follows QObject parents, not the visual tree that named() walks, and
        // searches at every depth. The last item with the text is kept.
        for (auto* b : named("previewOfflineBanner").first()->findChildren<QQuickItem*>())
            if (b->property("text").toString() == QStringLiteral("Reset preview"))
                reset = b;
        QVERIFY(click(reset));
        QTRY_COMPARE(store.state(), PreviewStateStore::State::Ready);

        // Loading, empty and error replace the page; the one button returns to it.
        const QList<QPair<PreviewStateStore::State, QString>> states = {
            {PreviewStateStore::State::Loading, QStringLiteral("Return to sample data")},
            {PreviewStateStore::State::Empty, QStringLiteral("Return to sample data")},
            {PreviewStateStore::State::Error, QStringLiteral("Try again")}};
        // Each round ends in Ready with the page back, so the next state again starts from the
        // page.
        for (const auto& [state, button] : states) {
            store.setState(state);
            QTRY_VERIFY(top("previewStateScreen"));
            QVERIFY(!top("gatedBody"));
            QCOMPARE(top("previewStateButton")->property("text").toString(), button);
            QVERIFY(click(top("previewStateButton")));
            QTRY_COMPARE(store.state(), PreviewStateStore::State::Ready);
            QTRY_VERIFY(top("gatedBody"));
        }

        // The sample attachment's download writes nothing and says so.
        const QStringList before = QDir(QDir::currentPath()).entryList(QDir::Files);
        // The files in the working directory were listed just before; the same names have to be
        // there after the download has been reported.
        js(QStringLiteral("root.openAttachment('Project overview.pdf')"));
        QTRY_VERIFY(top("downloadPreview"));
        QVERIFY(click(top("downloadPreview")));
        QTRY_COMPARE(notices->current(), QStringLiteral("Download preview \u00B7 No file was written"));
        QCOMPARE(QDir(QDir::currentPath()).entryList(QDir::Files), before);
    }

    // Development aid: CR_SCREENSHOT_DIR=/some/dir writes the pictures there.
    void screenshots() {
        const QString dir = qEnvironmentVariable("CR_SCREENSHOT_DIR");
        // In an ordinary run the test is reported as skipped, not as passed.
        if (dir.isEmpty())
            QSKIP("CR_SCREENSHOT_DIR is not set");
        QDir().mkpath(dir);
        setEntries();
        // js() returns the object as a script value, which goes into the property inside a
        // variant. The status and the date are there to be seen in the record picture.
        root->setProperty(
            "detailsData",
            QVariant::fromValue(js(QStringLiteral(
                "({name: 'shop-frontend', status: 'Running', region: 'eu-central', createdAt: "
                "'2026-11-02T09:15:00Z',"
                " currency: 'INR', totalMinor: 12345, stages: [{name: 'build', status: 'Pending'}]})"))));
        for (const QString& form : {QStringLiteral("light"), QStringLiteral("dark")}) {
            theme->setChoice(form);
            QTest::qWait(300); // the theme fades over 200 ms
            root->setProperty("view", QStringLiteral("list"));
            resizeTo(1000, 700);
            QTest::qWait(50);
            shot(dir, QStringLiteral("kit-list-wide-") + form);
            // Under 760, so this picture shows the list form and the one before it the table.
            resizeTo(560, 700);
            QTest::qWait(50);
            shot(dir, QStringLiteral("kit-list-narrow-") + form);
            resizeTo(1000, 700);
            root->setProperty("view", QStringLiteral("details"));
            QTest::qWait(50);
            shot(dir, QStringLiteral("kit-record-") + form);
            js(QStringLiteral(
                "root.openApiForm([{key: 'name', label: 'Name'}, {key: 'region', label: 'Region',"
                " options: {eu: 'Europe', us: 'United States'}, initial: ''},"
                "{key: 'token', label: 'Token', secret: true, required: false},"
                "{key: 'notes', label: 'Notes', multiline: true, required: false},"
                "{key: 'public', label: 'Public', toggle: true, initial: 'true'}],"
                "'/api/v1/kit/records', 'Add record', {impact: true})"));
            QTRY_VERIFY(top("apiForm"));
            // Pressed with the name still empty: nothing is sent, and the picture shows the form
            // with its messages.
            QVERIFY(click(top("apiFormConfirm")));
            QTest::qWait(50);
            shot(dir, QStringLiteral("kit-form-") + form);
            // Closed before the record form opens, so the sheets do not stack and each picture
            // shows one.
            QVERIFY(click(top("closePanelButton")));
            QTRY_VERIFY(!top("apiForm"));
            js(QStringLiteral(
                "root.openRecordForm([{label: 'Name', value: 'Main'}, {label: 'Password', value: '',"
                " obscure: true}, {label: 'Plan', value: 'Basic', options: ['Basic', 'Pro']}],"
                " 'Edit record', {notice: 'Changes apply to the sample data only.'})"));
            QTRY_VERIFY(top("recordForm"));
            QTest::qWait(50);
            shot(dir, QStringLiteral("kit-record-form-") + form);
            QVERIFY(click(top("closePanelButton")));
            QTRY_VERIFY(!top("recordForm"));
            root->setProperty("view", QStringLiteral("gate"));
            PreviewStateStore& store = scope->read(previewStateProvider);
            // The name goes into the file name, for example kit-gate-offline-light.png.
            for (const auto& [state, name] :
                 {std::pair{PreviewStateStore::State::Offline, QStringLiteral("offline")},
                  std::pair{PreviewStateStore::State::Error, QStringLiteral("error")}}) {
                store.setState(state);
                QTest::qWait(50);
                shot(dir, QStringLiteral("kit-gate-%1-").arg(name) + form);
            }
            // The store lives as long as the scope, so without this the dark round would begin
            // with the error state still set.
            store.reset();
        }
    }
};

} // namespace tst_kit_views_ns

// The class is declared in a .cpp file, so the generated meta-object code is included at the end,
// after its full definition.
CR_TEST_MAIN(tst_kit_views_ns::TestKitViews)
#include "tst_kit_views.moc"
