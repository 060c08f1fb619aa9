/*
 * Drives the router through its public calls and checks where each navigation ends. Most tests
 * wrap a fake store in a router environment, so sign-in state, workspace, live mode and the answer
 * to a pending navigation are under test control. A target passes through the redirect rules until
 * it settles, then the veto is asked, and only then do location, route name and page change. The
 * splash tests add a session start that the test can delay or make fail, and the view link tests
 * edit the query of the current location. Tests that hold a veto or a session must start the work,
 * give the decision, and only then wait for the result.
 */
#include "navigation/panel_header_store.h"
#include "navigation/router.h"
#include "app/splash_page_state.h"
#include "navigation/view_links.h"
#include "core/view_state/view_state_store.h"
#include "core/startup_providers.h"
#include "core/url_form.h"
#include "router_fixture.h"
#include "test_support.h"

#include <QCoroSignal>
#include <QSignalSpy>

using namespace cr;

// Test data columns and QFETCH carry values through QVariant, so the map of changes has to be a
// known metatype before viewLinksUpdate_data uses it as a column.
Q_DECLARE_METATYPE(cr::ViewLinks::Changes)

namespace {

// Kept in its encoded form because expected locations are compared as text, character for
// character. It is a JSON list with one entry whose id is native-cart.
const QString cartPanels = QStringLiteral("%5B%7B%22id%22%3A%22native-cart%22%7D%5D");

// The wanted location can hold its own question mark and ampersands, so it is encoded as one
// value. Otherwise the mailbox key of "/emails?workspace=w&mailbox=m" would become a key of the
// login address.
QString login(const QString& next) {
    return QStringLiteral("/login?next=") + urlform::encodeComponent(next);
}

// Waits until the navigation has an outcome. It suits only navigations that can end by themselves:
// when the store holds vetoes, the test must keep the task, decide, and then wait, as
// vetoKeepsTheLocation does.
Router::Outcome navigate(Router& router, const QString& target) {
    return crtest::wait(router.navigate(target));
}

} // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data supplies the rows for the
// slot it is named after. Each test builds its own store or provider scope, so the order of the
// tests does not matter.
class TestRouter : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void redirectsAndRoutes_data();
    void redirectsAndRoutes();
    void rulesReadTheStoreEachTime();
    void startsOnTheSplashPage();
    void rootScopeRouterReadsTheViewStateStore();
    void tooManyRedirectsShowTheErrorPage();
    void ruleThatCannotRunShowsTheErrorPage();
    void vetoKeepsTheLocation();
    void vetoSeesTheRedirectedTarget();
    void laterNavigationWins();
    void failingVetoBlocks();
    void splashGoesToTheStartLocation_data();
    void splashGoesToTheStartLocation();
    void splashWaitsForTheSessionOnTheNextTurn();
    void splashLeftBeforeTheSessionIsKnownDoesNothing();
    void splashStillAliveAfterANavigationDoesNothing();
    void viewLinksUpdate_data();
    void viewLinksUpdate();
    void viewLinksGoAndValue();
    void panelHeaderStoreStaysWithTheScope();
};

// Each row gives the store's state, the requested target and the settled result. Expected
// locations spell out key order and encoding, because the rules promise both and the comparison is
// on the whole string.
void TestRouter::redirectsAndRoutes_data() {
    QTest::addColumn<bool>("live");
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<QString>("workspace");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("route");
    // The page's file and its one property, as "file" or "file name=value".
    QTest::addColumn<QString>("page");

    const QString w1 = QStringLiteral("w1");
    // The space in this name makes the preview rows show how the added key is encoded: "Halvex
    // Vazaz" has to appear as Halvex+Vazaz.
    const QString sample = QStringLiteral("Halvex Vazaz");
    // Streams the values in the order in which the columns were added above. The two must change
    // together, since a value is matched to its column by position.
    auto row = [](const char* name, bool live, bool in, const QString& ws, const QString& target,
                  const QString& expected, const char* route, const char* page) {
        QTest::newRow(name) << live << in << ws << target << expected << QString::fromLatin1(route)
                            << QString::fromLatin1(page);
    };

    // Signed in, live.
    row("root goes to splash", true, true, w1, "/", "/splash", "splash", "SplashPage.qml");
    row("splash never gated nor keyed", true, true, w1, "/splash", "/splash", "splash", "SplashPage.qml");
    row("login never keyed", true, true, w1, "/login?next=%2Ffiles", "/login?next=%2Ffiles", "login",
        "Auth/LiveAuthPage.qml");
    // The order of the rules shows here: the prefix goes first, then the key is appended after the
    // existing x=1.
    row("app prefix stripped, then keyed", true, true, w1, "/app/files?x=1", "/files?x=1&workspace=w1",
        "files", "Files/LiveFilesPage.qml title=File Manager");
    // Stripping repeats until no prefix is left, so a doubled prefix does not end on the unknown
    // page.
    row("app prefix twice", true, true, w1, "/app/app/files", "/files?workspace=w1", "files",
        "Files/LiveFilesPage.qml title=File Manager");
    // Removing the prefix from "/app/" leaves "/", which the root rule then sends on to the splash
    // page.
    row("app with slash is the root", true, true, w1, "/app/", "/splash", "splash", "SplashPage.qml");
    // The prefix counts only with its closing slash. "/app" is therefore an ordinary unknown path,
    // which still receives the workspace key.
    row("app alone is not stripped", true, true, w1, "/app", "/app?workspace=w1", "unknown",
        "UnknownLocationPage.qml");
    row("cart opens the store with the cart sheet", true, true, w1, "/account/cart?workspace=w",
        "/account/store?workspace=w&panels=" + cartPanels, "account",
        "Account/LiveAccountPage.qml page=store");
    // The panels value x is overwritten where it stands, so panels stays ahead of workspace. In
    // the row before, panels was absent and went last.
    row("cart replaces earlier panels in place", true, true, w1, "/account/cart?panels=x&workspace=w",
        "/account/store?panels=" + cartPanels + "&workspace=w", "account",
        "Account/LiveAccountPage.qml page=store");
    row("cart without workspace gets it after the sheet", true, true, w1, "/account/cart",
        "/account/store?panels=" + cartPanels + "&workspace=w1", "account",
        "Account/LiveAccountPage.qml page=store");
    row("emails keyed", true, true, w1, "/emails", "/emails?workspace=w1", "emails",
        "Emails/LiveEmailsPage.qml");
    // A workspace named in the address wins over the store's: w2 stays although the store says w1.
    row("other workspace kept", true, true, w1, "/emails?workspace=w2", "/emails?workspace=w2", "emails",
        "Emails/LiveEmailsPage.qml");
    row("key order kept, workspace last", true, true, w1, "/emails?message=m&mailbox=b",
        "/emails?message=m&mailbox=b&workspace=w1", "emails", "Emails/LiveEmailsPage.qml");
    // An empty workspace still produces the key. The presence of the key, not its value, is what
    // stops the rule; otherwise "/files?workspace=" would be redirected to itself again and again.
    row("no workspaces gives an empty key", true, true, QString(), "/files", "/files?workspace=", "files",
        "Files/LiveFilesPage.qml title=File Manager");
    row("fragment dropped", true, true, w1, "/files#top", "/files?workspace=w1", "files",
        "Files/LiveFilesPage.qml title=File Manager");
    row("backups", true, true, w1, "/backups", "/backups?workspace=w1", "backups",
        "Backups/LiveBackupsPage.qml");
    row("resources of kind apps", true, true, w1, "/ridira/apps", "/ridira/apps?workspace=w1", "resources",
        "Ridira/LiveResourcesPage.qml kind=apps");
    row("resources of any kind", true, true, w1, "/ridira/x", "/ridira/x?workspace=w1", "resources",
        "Ridira/LiveResourcesPage.qml kind=x");
    // The kind after the slash is empty, so the resources route does not match, although the
    // location is keyed like any other.
    row("resources without kind", true, true, w1, "/ridira/", "/ridira/?workspace=w1", "unknown",
        "UnknownLocationPage.qml");
    row("account page", true, true, w1, "/account/settings?workspace=w", "/account/settings?workspace=w",
        "account", "Account/LiveAccountPage.qml page=settings");
    // The account route takes exactly one segment after /account/, so "settings/x" is not read as
    // a page name.
    row("account deeper path", true, true, w1, "/account/settings/x", "/account/settings/x?workspace=w1",
        "unknown", "UnknownLocationPage.qml");
    row("unknown path", true, true, w1, "/nowhere", "/nowhere?workspace=w1", "unknown",
        "UnknownLocationPage.qml");
    // In this form "app" stands where a host would and is dropped with the scheme, leaving
    // /emails. The fragment goes too.
    row("custom scheme", true, true, w1, "corvanedeploy://app/emails?workspace=w#f", "/emails?workspace=w",
        "emails", "Emails/LiveEmailsPage.qml");
    // The first "app" is the host part and the second is the path prefix. Both vanish, after which
    // the cart rule and the workspace rule apply as they do for a plain path.
    row("custom scheme with app prefix", true, true, w1, "corvanedeploy://app/app/account/cart",
        "/account/store?panels=" + cartPanels + "&workspace=w1", "account",
        "Account/LiveAccountPage.qml page=store");
    // The plus sign in the value survives as it is: the added key must not cause a+b to be encoded
    // a second time.
    row("web link", true, true, w1, "https://corvaneridira.com/app/ridira/dbs?tab=a+b",
        "/ridira/dbs?tab=a+b&workspace=w1", "resources", "Ridira/LiveResourcesPage.qml kind=dbs");
    // An address with nothing after the host counts as "/", so it ends on the splash page and not
    // on the unknown page.
    row("scheme without path is the root", true, true, w1, "https://corvaneridira.com", "/splash", "splash",
        "SplashPage.qml");

    // Signed out, live: everything but splash and login goes to sign-in, unknown paths too.
    row("out: emails", true, false, w1, "/emails", login("/emails"), "login",
        "Auth/LiveAuthPage.qml");
    row("out: root", true, false, w1, "/", "/splash", "splash", "SplashPage.qml");
    row("out: login", true, false, w1, "/login", "/login", "login", "Auth/LiveAuthPage.qml");
    row("out: splash", true, false, w1, "/splash", "/splash", "splash", "SplashPage.qml");
    // The keys after the first belong to next as well, so the user returns to the same mailbox
    // after signing in.
    row("out: whole location is next", true, false, w1, "/emails?workspace=w&mailbox=m",
        login("/emails?workspace=w&mailbox=m"), "login", "Auth/LiveAuthPage.qml");
    // The prefix is already gone from next, but no workspace was added: the sign-in rule comes
    // before the workspace rule.
    row("out: stripped first", true, false, w1, "/app/files?x=1", login("/files?x=1"), "login",
        "Auth/LiveAuthPage.qml");
    // The cart is rewritten before the sign-in check, so next already names the store page with
    // its sheet, again without a workspace key.
    row("out: cart", true, false, w1, "/account/cart", login("/account/store?panels=" + cartPanels), "login",
        "Auth/LiveAuthPage.qml");
    row("out: unknown", true, false, w1, "/nowhere", login("/nowhere"), "login",
        "Auth/LiveAuthPage.qml");
    // The query comes out form-encoded, so %20 turns into a plus sign before the whole location is
    // encoded into next.
    row("out: scheme", true, false, w1, "corvanedeploy://app/files?q=a%20b", login("/files?q=a+b"), "login",
        "Auth/LiveAuthPage.qml");

    // Preview.
    row("preview: cart is an account page", false, true, sample, "/account/cart",
        "/account/cart?workspace=Halvex+Vazaz", "account", "Preview/AccountPage.qml page=cart");
    row("preview: emails", false, true, sample, "/emails", "/emails?workspace=Halvex+Vazaz", "emails",
        "Preview/EmailsPage.qml");
    row("preview: files", false, true, sample, "/files?workspace=Personal", "/files?workspace=Personal",
        "files", "Preview/FilesPage.qml");
    // Preview shows a notice in place of a backups page, while the route name stays the same as in
    // live mode.
    row("preview: backups", false, true, sample, "/backups?workspace=Personal", "/backups?workspace=Personal",
        "backups", "Preview/PreviewBackupsNotice.qml");
    row("preview: resources", false, true, sample, "/ridira/spaces?workspace=Personal",
        "/ridira/spaces?workspace=Personal", "resources", "Preview/ResourcesPage.qml kind=spaces");
    row("preview: login", false, true, sample, "/login", "/login", "login", "Preview/AuthPage.qml");
    // The cart rewrite belongs to live mode. In preview next keeps /account/cart, whereas the live
    // row above carries /account/store.
    row("preview out: cart", false, false, sample, "/account/cart", login("/account/cart"), "login",
        "Preview/AuthPage.qml");
}

// Checks every row twice: first the pure resolution, which also tells failure and the number of
// redirects, then a real navigation, which must reach the same location and set route, page and
// properties to match.
void TestRouter::redirectsAndRoutes() {
    QFETCH(bool, live);
    QFETCH(bool, signedIn);
    QFETCH(QString, workspace);
    QFETCH(QString, target);
    QFETCH(QString, expected);
    QFETCH(QString, route);
    QFETCH(QString, page);

    crtest::FakeStore store{signedIn, workspace, live};
    Router router(store.environment());
    const auto resolution = router.resolve(target);
    QVERIFY(!resolution.failed);
    QVERIFY(resolution.redirects <= Router::maxRedirects);
    QCOMPARE(resolution.location, expected);
    // The result is settled: one more pass changes nothing.
    QVERIFY(!redirect(expected, router.environment()));

    QCOMPARE(navigate(router, target), Router::Outcome::Entered);
    QCOMPARE(router.location(), expected);
    QCOMPARE(router.routeName(), route);
    // Splits at the first space only, so "Files/LiveFilesPage.qml title=File Manager" gives the
    // file and "title=File Manager", and the space inside the title is kept. A row's value must
    // not contain an equals sign.
    const auto space = page.indexOf(QLatin1Char(' '));
    QCOMPARE(router.page(), QUrl(QStringLiteral("qrc:/CorvaneRidira/") + page.left(space)));
    if (space < 0) {
        QVERIFY(router.pageProperties().isEmpty());
    } else {
        const auto prop = page.mid(space + 1).split(QLatin1Char('='));
        QCOMPARE(router.pageProperties().size(), 1);
        QCOMPARE(router.pageProperties().value(prop[0]).toString(), prop[1]);
    }
    // The shell surrounds the signed-in pages only; splash, login and unknown stand alone. A new
    // route without the shell has to be added to this condition.
    QCOMPARE(router.shellRoute(), route != QLatin1String("splash") && route != QLatin1String("login") &&
                                      route != QLatin1String("unknown"));
    QVERIFY(!router.failed());
}

// One router lives through all the changes to the store. If it copied the values when it was
// built, the later steps would still go to sign-in or add w1.
void TestRouter::rulesReadTheStoreEachTime() {
    crtest::FakeStore store{false, QStringLiteral("w1"), true};
    Router router(store.environment());
    navigate(router, QStringLiteral("/emails"));
    QCOMPARE(router.location(), login(QStringLiteral("/emails")));

    store.signedIn = true;
    navigate(router, QStringLiteral("/emails"));
    QCOMPARE(router.location(), QStringLiteral("/emails?workspace=w1"));

    store.workspace = QStringLiteral("w9");
    navigate(router, QStringLiteral("/files"));
    QCOMPARE(router.location(), QStringLiteral("/files?workspace=w9"));

    // Only the mode changes here. The user is still signed in with w9, so the cart keeping its
    // path is due to preview alone.
    store.live = false;
    navigate(router, QStringLiteral("/account/cart"));
    QCOMPARE(router.location(), QStringLiteral("/account/cart?workspace=w9"));
}

void TestRouter::startsOnTheSplashPage() {
    crtest::FakeStore store;
    Router router(store.environment());
    QCOMPARE(router.location(), QStringLiteral("/splash"));
    QCOMPARE(router.routeName(), QStringLiteral("splash"));
}

// Uses the real providers in place of the fake store, which shows that the router in a scope takes
// its sign-in state and workspace from the view state store of that same scope.
void TestRouter::rootScopeRouterReadsTheViewStateStore() {
    ProviderScope scope({liveModeProvider.overrideWithValue(true)});
    Router& router = scope.read(routerProvider);
    navigate(router, QStringLiteral("/emails"));
    QCOMPARE(router.location(), login(QStringLiteral("/emails")));

    ViewStateStore& store = scope.read(viewStateProvider);
    store.login(QStringLiteral("5550100100"));
    const QString first = store.state().workspace;
    // Without this check an empty workspace would satisfy the comparison below, because the key is
    // then expected to be empty too.
    QVERIFY(!first.isEmpty());
    navigate(router, QStringLiteral("/emails"));
    // The workspace chosen at login is not written into the test, so it is read back and encoded
    // the way the router encodes it.
    QCOMPARE(router.location(), "/emails?workspace=" + urlform::encodeComponent(first));

    store.switchWorkspace(QStringLiteral("Personal"));
    navigate(router, QStringLiteral("/account/cart"));
    QCOMPARE(router.location(), "/account/store?panels=" + cartPanels + "&workspace=Personal");
    QCOMPARE(router.routeName(), QStringLiteral("account"));
    QCOMPARE(router.page().fileName(), QStringLiteral("LiveAccountPage.qml"));
}

// Replaces the redirect rules with a rule of known length, to test the largest number of redirects
// allowed and the first number beyond it.
void TestRouter::tooManyRedirectsShowTheErrorPage() {
    crtest::FakeStore store;
    // Each pass adds one more step, until the limit given by the test.
    int limit = 0;
    // The limit is captured by reference, so the test can raise it after the router has taken the
    // rule. The local variable must therefore outlive the router.
    auto stepping = [&limit](const QString& location, const RouterEnvironment&) -> std::optional<QString> {
        // "/step/" is six characters long, so "/step/3" yields 3. Text that is not a number reads
        // as 0, which a limit of 0 leaves alone.
        const int step = location.mid(6).toInt();
        if (step >= limit)
            return std::nullopt;
        return QStringLiteral("/step/%1").arg(step + 1);
    };
    Router router(store.environment(), nullptr, stepping);

    // The steps run from 0 to 5, which is five redirects, and the next pass finds nothing to
    // change. That is exactly the number allowed, so the page is entered.
    limit = Router::maxRedirects;
    QCOMPARE(navigate(router, QStringLiteral("/step/0")), Router::Outcome::Entered);
    QCOMPARE(router.location(), QStringLiteral("/step/5"));
    QVERIFY(!router.failed());

    // One more step exceeds the limit. The router then keeps the address that was asked for,
    // /step/0, and not the step at which it gave up, so the error page belongs to the request.
    limit = Router::maxRedirects + 1;
    QCOMPARE(navigate(router, QStringLiteral("/step/0")), Router::Outcome::Failed);
    QVERIFY(router.failed());
    QCOMPARE(router.routeName(), QStringLiteral("unknown"));
    QCOMPARE(router.location(), QStringLiteral("/step/0"));
}

void TestRouter::ruleThatCannotRunShowsTheErrorPage() {
    crtest::FakeStore store;
    RouterEnvironment env = store.environment();
    // The exception comes out of the rules while they read the store. The router has to turn it
    // into a failed outcome with the requested address kept, and not let it reach the caller of
    // navigate.
    env.signedIn = []() -> bool { throw std::runtime_error("no store"); };
    Router router(env);
    QCOMPARE(navigate(router, QStringLiteral("/emails")), Router::Outcome::Failed);
    QVERIFY(router.failed());
    QCOMPARE(router.routeName(), QStringLiteral("unknown"));
    QCOMPARE(router.location(), QStringLiteral("/emails"));
}

void TestRouter::vetoKeepsTheLocation() {
    crtest::FakeStore store{true, QStringLiteral("w1"), true};
    Router router(store.environment());
    navigate(router, QStringLiteral("/emails"));
    // Set only after the first navigation, which otherwise would wait for a decision that no one
    // gives.
    store.holdVetoes = true;

    // The spy starts after the first navigation, so its count covers the vetoed attempt and the
    // allowed one alone: 0, then 1.
    QSignalSpy changes(&router, &Router::locationChanged);
    auto task = router.navigate(QStringLiteral("/files"));
    // The task runs at once up to the veto, without a turn of the event loop, so the question is
    // already there when navigate returns.
    QCOMPARE(store.pending.size(), size_t(1));
    store.pending[0]->decide(false);
    QCOMPARE(crtest::wait(std::move(task)), Router::Outcome::Vetoed);
    QCOMPARE(router.location(), QStringLiteral("/emails?workspace=w1"));
    QCOMPARE(changes.size(), 0);

    task = router.navigate(QStringLiteral("/files"));
    // Answered questions stay in the list, so the second navigation is at index 1.
    store.pending[1]->decide(true);
    QCOMPARE(crtest::wait(std::move(task)), Router::Outcome::Entered);
    QCOMPARE(router.location(), QStringLiteral("/files?workspace=w1"));
    QCOMPARE(changes.size(), 1);
}

void TestRouter::vetoSeesTheRedirectedTarget() {
    crtest::FakeStore store{true, QStringLiteral("w1"), true};
    store.holdVetoes = true;
    Router router(store.environment());
    // go hands back no task to wait for, which is why the end of this test polls the location.
    router.go(QStringLiteral("/account/cart"));
    QCOMPARE(store.pending.size(), size_t(1));
    // The question carries the settled address, not the cart address that was requested, so
    // whoever answers judges the page that would really open.
    QCOMPARE(store.pending[0]->target, "/account/store?panels=" + cartPanels + "&workspace=w1");
    // Nothing moves until the sheets answer.
    QCOMPARE(router.location(), QStringLiteral("/splash"));
    store.pending[0]->decide(true);
    QTRY_COMPARE(router.location(), store.pending[0]->target);
}

// Two navigations wait for their answers at the same time. The one started last decides, whatever
// order the answers come in.
void TestRouter::laterNavigationWins() {
    crtest::FakeStore store{true, QStringLiteral("w1"), true};
    store.holdVetoes = true;
    Router router(store.environment());
    auto first = router.navigate(QStringLiteral("/files"));
    auto second = router.navigate(QStringLiteral("/emails"));
    store.pending[1]->decide(true);
    QCOMPARE(crtest::wait(std::move(second)), Router::Outcome::Entered);
    // The first answer comes late: the user has moved on.
    store.pending[0]->decide(true);
    // The first was allowed, yet it must not move the window back to the files page. Its caller
    // learns this through an outcome of its own, distinct from a veto.
    QCOMPARE(crtest::wait(std::move(first)), Router::Outcome::Superseded);
    QCOMPARE(router.location(), QStringLiteral("/emails?workspace=w1"));
}

void TestRouter::failingVetoBlocks() {
    crtest::FakeStore store{true, QStringLiteral("w1"), true};
    RouterEnvironment env = store.environment();
    // The co_return that is never reached makes this lambda a coroutine. The exception is then
    // stored in the task and appears when the router awaits it, not at the call itself.
    env.allowNavigation = [](QString) -> QCoro::Task<bool> {
        throw std::runtime_error("the sheet is gone");
        co_return true;
    };
    Router router(env);
    // A question that fails counts as a no. Failed is kept for rules that cannot run, and there
    // the address changes; here the window stays where it was.
    QCOMPARE(navigate(router, QStringLiteral("/files")), Router::Outcome::Vetoed);
    QCOMPARE(router.location(), QStringLiteral("/splash"));
}

// target is what the splash page announces, and location is where the router ends. They differ
// where the router still adds the workspace, as "/emails" becomes "/emails?workspace=w1".
void TestRouter::splashGoesToTheStartLocation_data() {
    QTest::addColumn<bool>("live");
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<bool>("sessionFails");
    QTest::addColumn<QString>("mailRoute");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("location");

    const QString mail = QStringLiteral("/emails?workspace=w&mailbox=m&message=x&mailWindow=1");
    QTest::newRow("signed in") << true << true << false << QString() << "/emails"
                               << "/emails?workspace=w1";
    QTest::newRow("signed out") << true << false << false << QString() << login("/emails")
                                << login("/emails");
    QTest::newRow("failed session start")
        << true << false << true << QString() << login("/emails") << login("/emails");
    // The mail address brings its own workspace, so the router leaves it unchanged and target and
    // location are equal.
    QTest::newRow("mail window") << true << true << false << mail << mail << mail;
    QTest::newRow("mail window signed out") << true << false << false << mail << login(mail) << login(mail);
    QTest::newRow("preview") << false << true << false << QString() << "/emails"
                             << "/emails?workspace=w1";
}

void TestRouter::splashGoesToTheStartLocation() {
    QFETCH(bool, live);
    QFETCH(bool, signedIn);
    QFETCH(bool, sessionFails);
    QFETCH(QString, mailRoute);
    QFETCH(QString, target);
    QFETCH(QString, location);

    // The store begins signed out, and only the awaited callback signs it in. A splash page that
    // chose its target before the wait ended would go to login and fail the signed-in rows.
    crtest::FakeStore store{false, QStringLiteral("w1"), live};
    RouterEnvironment env = store.environment();
    int sessionStarts = 0;
    int previewWaits = 0;
    env.initializeSession = [&]() -> QCoro::Task<void> {
        ++sessionStarts;
        // Throws before the sign-in state is set, so a failed start leaves the user signed out and
        // the splash page must still go on to login.
        if (sessionFails)
            throw std::runtime_error("offline");
        store.signedIn = signedIn;
        co_return;
    };
    env.previewWait = [&]() -> QCoro::Task<void> {
        ++previewWaits;
        store.signedIn = signedIn;
        co_return;
    };
    if (!mailRoute.isEmpty())
        env.startupMailRoute = [mailRoute] { return std::optional<QString>(mailRoute); };
    auto router = makeShared<Router>(env);

    SplashPageState state;
    QSignalSpy finished(&state, &SplashPageState::finished);
    state.start(router);
    QVERIFY(finished.wait(5000));
    QCOMPARE(finished.at(0).at(0).toString(), target);
    QTRY_COMPARE(router->location(), location);
    // Exactly one of the two waits runs, and once: the session in live mode, the preview wait
    // otherwise.
    QCOMPARE(sessionStarts, live ? 1 : 0);
    QCOMPARE(previewWaits, live ? 0 : 1);
}

void TestRouter::splashWaitsForTheSessionOnTheNextTurn() {
    crtest::FakeStore store{true, QStringLiteral("w1"), true};
    RouterEnvironment env = store.environment();
    // Serves as a gate here: the session start stays suspended until the test calls decide, and
    // its target text is not used.
    crtest::Decision sessionKnown{QString()};
    int starts = 0;
    env.initializeSession = [&]() -> QCoro::Task<void> {
        ++starts;
        co_await qCoro(&sessionKnown, &crtest::Decision::decided);
    };
    auto router = makeShared<Router>(env);
    SplashPageState state;
    state.start(router);
    // Calling start must not begin the session at once. The count goes from 0 to 1 only when the
    // event loop runs.
    QCOMPARE(starts, 0);
    QTRY_COMPARE(starts, 1);
    // Gives a splash page that does not wait a chance to move, so the check that follows would
    // catch it.
    QCoreApplication::processEvents();
    QCOMPARE(router->location(), QStringLiteral("/splash"));
    sessionKnown.decide(true);
    QTRY_COMPARE(router->location(), QStringLiteral("/emails?workspace=w1"));
}

void TestRouter::splashLeftBeforeTheSessionIsKnownDoesNothing() {
    crtest::FakeStore store{true, QStringLiteral("w1"), true};
    RouterEnvironment env = store.environment();
    crtest::Decision sessionKnown{QString()};
    bool waiting = false;
    env.initializeSession = [&]() -> QCoro::Task<void> {
        waiting = true;
        co_await qCoro(&sessionKnown, &crtest::Decision::decided);
    };
    auto router = makeShared<Router>(env);
    // Held by pointer so that it can be destroyed while its session start is still suspended.
    auto state = std::make_unique<SplashPageState>();
    state->start(router);
    QTRY_VERIFY(waiting);
    // A link took the user elsewhere; the splash page is gone.
    navigate(*router, QStringLiteral("/files"));
    // The order matters: the page goes first and the session answers afterwards, so whatever
    // resumes must cope with the missing page and leave /files in place.
    state.reset();
    sessionKnown.decide(true);
    QCoreApplication::processEvents();
    QCOMPARE(router->location(), QStringLiteral("/files?workspace=w1"));
}

void TestRouter::splashStillAliveAfterANavigationDoesNothing() {
    // The page's deletion may come later than the wait's end (a loaded machine orders them so):
    // the window has moved on, and the start target must not throw that away.
    crtest::FakeStore store{true, QStringLiteral("w1"), true};
    RouterEnvironment env = store.environment();
    crtest::Decision sessionKnown{QString()};
    bool waiting = false;
    env.initializeSession = [&]() -> QCoro::Task<void> {
        waiting = true;
        co_await qCoro(&sessionKnown, &crtest::Decision::decided);
    };
    auto router = makeShared<Router>(env);
    SplashPageState state;
    QSignalSpy finished(&state, &SplashPageState::finished);
    state.start(router);
    QTRY_VERIFY(waiting);
    navigate(*router, QStringLiteral("/files?panels=%5B%5D"));
    sessionKnown.decide(true);
    // Several turns, because a wrong navigation could need more than one before it becomes
    // visible. Nothing is expected to happen, so there is no condition to wait for.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    QCOMPARE(router->location(), QStringLiteral("/files?panels=%5B%5D&workspace=w1"));
    // The page must not even announce a target, since a listener could act on it although the
    // router stayed put.
    QCOMPARE(finished.size(), 0);
}

// Covers how changes are merged into an address: a value sets its key, while no value or an empty
// text removes it. An existing key keeps its place.
void TestRouter::viewLinksUpdate_data() {
    QTest::addColumn<QString>("location");
    QTest::addColumn<ViewLinks::Changes>("changes");
    QTest::addColumn<QString>("expected");

    const QString mail = QStringLiteral("/emails?workspace=w&message=m&tab=t");
    const auto none = std::optional<QString>();
    auto text = [](const char* v) { return std::optional<QString>(QString::fromUtf8(v)); };
    QTest::newRow("empty text removes")
        << mail << ViewLinks::Changes{{"message", text("")}} << "/emails?workspace=w&tab=t";
    QTest::newRow("none removes") << mail << ViewLinks::Changes{{"tab", none}}
                                  << "/emails?workspace=w&message=m";
    // With the last key gone the question mark goes as well, so the result is "/emails" and not
    // "/emails?".
    QTest::newRow("all removed is the bare path")
        << mail << ViewLinks::Changes{{"workspace", none}, {"message", text("")}, {"tab", none}} << "/emails";
    QTest::newRow("removing an absent key keeps the address")
        << mail << ViewLinks::Changes{{"panels", none}} << mail;
    // workspace is replaced in the first position. zeta and alpha are new and follow tab in the
    // order given, not sorted by name.
    QTest::newRow("existing keys keep their place, new ones go last in the order given")
        << mail << ViewLinks::Changes{{"zeta", text("1")}, {"workspace", text("w2")}, {"alpha", text("2")}}
        << "/emails?workspace=w2&message=m&tab=t&zeta=1&alpha=2";
    QTest::newRow("values are form-encoded")
        << "/files?workspace=w" << ViewLinks::Changes{{"search", text("a b&c")}}
        << "/files?workspace=w&search=a+b%26c";
    // The panels value is not part of the change and must come out letter for letter, neither
    // decoded nor encoded twice.
    QTest::newRow("encoded values survive the round trip")
        << "/emails?workspace=w&panels=" + cartPanels << ViewLinks::Changes{{"message", text("m")}}
        << "/emails?workspace=w&panels=" + cartPanels + "&message=m";
}

void TestRouter::viewLinksUpdate() {
    QFETCH(QString, location);
    QFETCH(ViewLinks::Changes, changes);
    QFETCH(QString, expected);

    // The pure function is checked for every row, including the one whose result has no workspace
    // and which the router would therefore alter.
    QCOMPARE(ViewLinks::updated(location, changes), expected);

    // Through the router, for a location that the rules leave alone.
    if (!urlform::queryValue(urlform::parseLocation(expected).query, QStringLiteral("workspace")))
        return;
    crtest::FakeStore store{true, QStringLiteral("w1"), true};
    Router router(store.environment());
    navigate(router, location);
    // Confirms that the rules left the starting address alone, so any difference after the update
    // is due to the update.
    QCOMPARE(router.location(), location);
    QCOMPARE(crtest::wait(ViewLinks::update(router, changes)), Router::Outcome::Entered);
    QCOMPARE(router.location(), expected);
}

// Where update keeps the other keys, go starts a new query. It carries over only the workspace, so
// message=m is gone after the move to /files.
void TestRouter::viewLinksGoAndValue() {
    crtest::FakeStore store{true, QStringLiteral("w1"), true};
    Router router(store.environment());
    navigate(router, QStringLiteral("/emails?workspace=w&message=m"));
    QCOMPARE(ViewLinks::uri(router), QStringLiteral("/emails?workspace=w&message=m"));
    QCOMPARE(ViewLinks::value(router, QStringLiteral("message")),
             std::optional<QString>(QStringLiteral("m")));
    // A missing key is reported as no value, which callers can tell apart from a key with an empty
    // text.
    QCOMPARE(ViewLinks::value(router, QStringLiteral("tab")), std::nullopt);

    // Every other key is dropped; the workspace stays unless another is given.
    QCOMPARE(ViewLinks::goTarget(router, QStringLiteral("/files"), std::nullopt),
             QStringLiteral("/files?workspace=w"));
    QCOMPARE(ViewLinks::goTarget(router, QStringLiteral("/files"), QStringLiteral("w2")),
             QStringLiteral("/files?workspace=w2"));
    crtest::wait(ViewLinks::go(router, QStringLiteral("/files")));
    QCOMPARE(router.location(), QStringLiteral("/files?workspace=w"));

    // Without a workspace in the address there is no query; the router then adds the store's.
    navigate(router, QStringLiteral("/login"));
    // The login address has no workspace to carry over, so the target is the bare path. The w1 in
    // the final location comes from the router's own rule.
    QCOMPARE(ViewLinks::goTarget(router, QStringLiteral("/emails"), std::nullopt), QStringLiteral("/emails"));
    crtest::wait(ViewLinks::go(router, QStringLiteral("/emails")));
    QCOMPARE(router.location(), QStringLiteral("/emails?workspace=w1"));
}

void TestRouter::panelHeaderStoreStaysWithTheScope() {
    ProviderScope scope;
    {
        // The watch ends with this block. What is tested is that the store survives its last
        // watcher.
        auto watch = scope.watch(panelHeaderProvider);
        QVERIFY(!scope.read(panelHeaderProvider).state());
    }
    // Lets a clean-up that was queued when the watch ended run first; without it the check could
    // pass too early.
    QCoreApplication::processEvents();
    QVERIFY(scope.exists(panelHeaderProvider.key()));
    // Both ways of reading must give the same object, not a fresh one made after the watch ended.
    QCOMPARE(&scope.read(panelHeaderProvider), scope.readShared(panelHeaderProvider).get());
}

CR_TEST_MAIN(TestRouter)
#include "tst_router.moc"
