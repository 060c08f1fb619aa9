// The session controller against the local service: start-up restore, identity and workspace
// loading with the remembered choices, failures kept as the state's error, sign-out and the theme.

#include "area_auth.h"
#include "area_session.h"
#include "core/api/api_query.h"
#include "core/api/event_streams.h"
#include "core/session/secure_storage_factory.h"
#include "core/session/session_controller.h"
#include "core/session/session_lock_io.h"
#include "support/test_support.h"

#include <QtTest>

using namespace cr;

namespace {
// The secure storage entry that holds the credentials as JSON. storeSession writes it, and the
// tests look here to see whether a session was kept, renewed or removed.
const QString vaultKey = QStringLiteral("corvanedeploy.session.v1");
const QString sessionExpired = QStringLiteral("Your session has expired. Sign in again.");
const QString genericRequest = QStringLiteral("Unable to complete this request. Please try again shortly.");
} // namespace

// Each test runs against its own local service, storage, client and provider scope, which init
// builds and cleanup takes down. Most tests store a session, run initialize and then compare three
// places: the controller's state, the view state that mirrors part of it, and the requests the
// service logged. Failures and slow replies are armed on the service just before the call they
// should hit.
class TestSessionController : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void derivedTexts_data();
    void derivedTexts();
    void sessionLockKeepsTheActionsCaptures();

    void startupRestoresRefreshesAndActivatesRemembered();
    void startupFallsBackToDefaultWorkspaceAndFirstMailbox();
    void startupRefreshRefusedKeepsErrorAndStoredSession();
    void startupWithoutStoredSessionIsSignedOut();
    void failedIdentityLoadEndsLoadingWithError();
    void signInAcceptsAndLoadsIdentity();
    void signOutDuringIdentityLoadWins();
    void accountWithoutWorkspaces();
    void activateAndSelectRefuseUnknownIds();
    void failedMailboxesKeepWorkspaceAndShowError();
    void lateMailboxReplyOfEarlierSwitchIsDropped();
    void logoutEndsEverythingEvenOffline_data();
    void logoutEndsEverythingEvenOffline();
    void refusedRefreshDuringACallSignsOutLocally();
    void themeIsShownAtOnceAndStored();

private:
    // Only prepares the service and the storage; the controller learns of the session when
    // initialize runs, so this has to be called first.
    void storeSession();
    // Reads the controller through the scope on every call, so the first use in a test creates it.
    // The reference must not outlive the scope.
    SessionController& controller() { return scope->read(sessionProvider); }
    ViewStateStore& viewState() { return scope->read(viewStateProvider); }
    devservice::SessionArea& account() {
        return service->state<devservice::SessionArea>(devservice::SessionArea::key);
    }
    int calls(const QString& path) const { return int(service->requestsTo(path).size()); }

    std::unique_ptr<devservice::DevService> service;
    // Not owned here: init makes it a child of the client, so the pointer dangles once the client
    // is gone.
    MemorySecureStorage* storage = nullptr;
    std::shared_ptr<ApiClient> client;
    std::unique_ptr<ProviderScope> scope;
    devservice::AuthState& auth() { return devservice::authState(*service); }
    int refreshCalls() { return auth().refreshCalls; }
    // Arms the refusal only. It has to be called before the step that triggers the refresh, which
    // is initialize at start-up or a request with an expired access token.
    void refuseRefresh() { service->failNext(QStringLiteral("/api/v1/native/auth/refresh"), 401, 10); }
    // The session as it was seeded. The service renews its own copy on a refresh, so comparing the
    // two shows whether the tokens changed.
    devservice::AuthSession stored;
};

// The order matters: the service must run before its origin can be put in the environment, and
// that happens before the client is created. The scope comes last because it overrides the client
// provider with this client, which lets the controller and the tests share one set of credentials.
void TestSessionController::init() {
    service = crtest::startService();
    qputenv("CORVANE_RIDIRA_SERVICE_ORIGIN", service->origin().toUtf8());
    storage = new MemorySecureStorage();
    client = makeShared<ApiClient>(storage);
    storage->setParent(client.get());
    scope = std::make_unique<ProviderScope>(
        std::vector<ProviderOverride>{apiClientProvider.overrideWith(client)});
    auto& prefs = Preferences::shared();
    // Preferences are shared by the whole process and outlive the scope, so choices remembered by
    // one test would steer the next. The keys hold the workspace per user and the mailbox per user
    // and workspace.
    for (const char* key : {"workspace.u-1001", "mailbox.u-1001.1001", "mailbox.u-1001.1002"})
        prefs.remove(QString::fromLatin1(key));
}

// Takes things down in the reverse order of init: the scope's values use the client, and the
// client talks to the service. The short wait runs the event loop so that deferred deletions
// finish while the service still exists.
void TestSessionController::cleanup() {
    scope.reset();
    client.reset();
    QTest::qWait(20);
    service.reset();
}

// Seeds one session on the service and writes the same tokens to the storage, so the restored
// credentials are ones the service knows. The service's origin is stored along with them.
void TestSessionController::storeSession() {
    stored = auth().seedSession(QStringLiteral("u-1001"));
    SessionCredentials c{service->origin(), stored.accessToken, stored.refreshToken, stored.userId,
                         stored.sessionId};
    storage->entries.insert(vaultKey, c.toJson());
}

void TestSessionController::derivedTexts_data() {
    QTest::addColumn<QString>("workspaces");
    QTest::addColumn<QString>("workspace");
    QTest::addColumn<QString>("mailboxes");
    QTest::addColumn<QString>("mailbox");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("address");
    QTest::newRow("both found") << R"([{"publicId":"w1","name":"One"}])"
                                << "w1"
                                << R"([{"id":"m1","address":"a@x"}])"
                                << "m1"
                                << "One"
                                << "a@x";
    // The service may send ids as numbers while the chosen id is kept as text, so 7 in the JSON
    // has to match "7".
    QTest::newRow("numeric ids compare as text") << R"([{"publicId":7,"name":"Seven"}])"
                                                 << "7"
                                                 << R"([{"id":9,"address":"n@x"}])"
                                                 << "9"
                                                 << "Seven"
                                                 << "n@x";
    // A workspace is on offer but none is chosen, so the prompt must appear and not the name of
    // the first entry.
    QTest::newRow("none chosen") << R"([{"publicId":"w1","name":"One"}])"
                                 << ""
                                 << "[]"
                                 << ""
                                 << "Choose workspace"
                                 << "Choose mailbox";
    // The ids match here, but the entries lack the field to show. The texts fall back to the same
    // prompts as with no choice at all.
    QTest::newRow("no name or address") << R"([{"publicId":"w1"}])"
                                        << "w1"
                                        << R"([{"id":"m1"}])"
                                        << "m1"
                                        << "Choose workspace"
                                        << "Choose mailbox";
}

void TestSessionController::derivedTexts() {
    QFETCH(QString, workspaces);
    QFETCH(QString, workspace);
    QFETCH(QString, mailboxes);
    QFETCH(QString, mailbox);
    LiveSession s;
    s.workspaces = Json::parse(workspaces.toStdString());
    s.mailboxes = Json::parse(mailboxes.toStdString());
    s.workspace = workspace;
    s.mailbox = mailbox;
    QTEST(s.workspaceName(), "name");
    QTEST(s.mailboxAddress(), "address");
    // A copy without an error clears it and keeps the user and workspaces.
    s.error = QStringLiteral("x");
    s.user = Json{{"id", "u"}};
    const LiveSession c = s.copy({.loading = true});
    QVERIFY(!c.error);
    QCOMPARE(c.user, s.user);
    QCOMPARE(c.workspaces, s.workspaces);
}

void TestSessionController::sessionLockKeepsTheActionsCaptures() {
    // A lambda handed to the session lock keeps its captures alive exactly once.
    auto token = std::make_shared<int>(1);
    QObject owner;
    QPointer<QObject> guard(&owner);
    // The lambda is a temporary that must survive until the coroutine has finished. An exception
    // thrown in the body comes out of wait and would fail the test.
    crtest::wait(withSessionLock([token, guard]() -> QCoro::Task<void> {
        if (!guard)
            throw std::runtime_error("lost capture");
        co_return;
    }));
    // Back to one owner: every copy of the closure made on the way has been destroyed, and none
    // was destroyed twice.
    QCOMPARE(token.use_count(), 1L);
}

void TestSessionController::startupRestoresRefreshesAndActivatesRemembered() {
    storeSession();
    Preferences::shared().setValue("workspace.u-1001", "1001");
    Preferences::shared().setValue("mailbox.u-1001.1001", "mb-support");

    // A second caller meanwhile (a splash page built again) goes on only when the session is known.
    bool secondDone = false;
    bool secondSawUser = false;
    // Notes what the view state says at the moment its own initialize call returns. Returning
    // early, while the first call is still under way, would record signedIn as false.
    auto second = [&]() -> QCoro::Task<void> {
        co_await controller().initialize();
        secondDone = true;
        secondSawUser = viewState().state().signedIn;
    };
    // A QCoro task starts running when it is called, so the first initialize is already in
    // progress when the second caller arrives.
    auto first = controller().initialize();
    auto waiting = second();
    crtest::wait(std::move(first));
    QTRY_VERIFY(secondDone);
    QVERIFY(secondSawUser);
    const LiveSession& s = controller().state();
    QVERIFY(s.ready);
    QVERIFY(!s.loading);
    QVERIFY2(!s.error, qPrintable(s.error.value_or(QString())));
    QCOMPARE(s.user.value("displayName", ""), std::string("Asha Verma"));
    QCOMPARE(s.workspaces.size(), size_t(2));
    // The remembered 1001 wins over the profile's default, which is 1002, and within it the
    // remembered mailbox wins over the first one, mb-hello.
    QCOMPARE(s.workspace, QStringLiteral("1001"));
    QCOMPARE(s.mailbox, QStringLiteral("mb-support"));
    QCOMPARE(s.mailboxAddress(), QStringLiteral("support@halvex.example"));
    QCOMPARE(s.workspaceName(), QStringLiteral("Halvex Vazaz"));

    // Two callers, but one refresh: the second joined the running start-up and did not send the
    // refresh token again.
    QCOMPARE(refreshCalls(), 1);
    QCOMPARE(Json::parse(service->requestsTo("/api/v1/native/auth/refresh").first().body.toStdString())
                 .value("refreshToken", ""),
             stored.refreshToken.toStdString());
    QCOMPARE(calls("/api/v1/auth/profile"), 1);
    QCOMPARE(calls("/api/v1/workspaces"), 1);
    QCOMPARE(calls("/api/v1/native/mail/workspaces/1001/mailboxes"), 1);
    const QString renewed = auth().sessions.value(stored.sessionId).accessToken;
    QVERIFY(renewed != stored.accessToken);
    // The profile was asked for with the renewed token, which proves that the refresh came before
    // the identity load.
    QCOMPARE(service->requestsTo("/api/v1/auth/profile").first().headers.value("authorization"),
             "Bearer " + renewed.toUtf8());
    // The refresh also changes the refresh token. The new one has to reach the storage, or the
    // next start would present an outdated token.
    QVERIFY(storage->entries.value(vaultKey).contains(auth().sessions.value(stored.sessionId).refreshToken));

    // The view-state mirror: signed in, the workspace, the account's theme; no mailbox.
    QVERIFY(viewState().state().signedIn);
    QCOMPARE(viewState().state().workspace, QStringLiteral("1001"));
    // The view state has an entry for each workspace of the account, not just for the active one.
    QCOMPARE(viewState().state().data.keys(), (QStringList{"1001", "1002"}));
    QCOMPARE(viewState().state().theme, ThemeChoice::Dark);
    QCOMPARE(viewState().state().name, QStringLiteral("Asha Verma"));
    QCOMPARE(viewState().state().mailbox, QString());

    // initialize runs once.
    crtest::wait(controller().initialize());
    QCOMPARE(refreshCalls(), 1);
}

void TestSessionController::startupFallsBackToDefaultWorkspaceAndFirstMailbox() {
    storeSession();
    // Both remembered ids name things the account no longer has. They must be passed over, not
    // reported as errors.
    Preferences::shared().setValue("workspace.u-1001", "ws-gone");
    Preferences::shared().setValue("mailbox.u-1001.1002", "mb-gone");
    account().preferences = Json::parse(R"({"theme":"purple"})");
    // A local theme is set first so that the result can be told apart: the unknown "purple" from
    // the account turns into System and does not leave Light in place.
    viewState().settings({.theme = ThemeChoice::Light});

    crtest::wait(controller().initialize());
    const LiveSession& s = controller().state();
    QCOMPARE(s.workspace, QStringLiteral("1002")); // the profile's default workspace, id 2
    QCOMPARE(s.mailbox, QStringLiteral("mb-projects"));
    // The workspace actually used is written back, so the stale id is gone from the preferences.
    QCOMPARE(Preferences::shared().stringValue("workspace.u-1001"), QStringLiteral("1002"));
    QCOMPARE(viewState().state().theme, ThemeChoice::System);

    // Without a default, the first workspace.
    account().profile.erase("defaultWorkspaceId");
    // The first load has just stored 1002 as the remembered workspace. Left there, it would be
    // chosen again and the fallback to the first workspace would not be reached.
    Preferences::shared().remove("workspace.u-1001");
    // Calls loadIdentity directly because a second initialize does nothing.
    crtest::wait(controller().loadIdentity());
    QCOMPARE(controller().state().workspace, QStringLiteral("1001"));
    QCOMPARE(controller().state().mailbox, QStringLiteral("mb-hello"));
}

// A refusal at start-up shows the error but keeps the stored session and the client's credentials.
// This differs from a refusal during a later call, which ends the session and clears the storage.
void TestSessionController::startupRefreshRefusedKeepsErrorAndStoredSession() {
    storeSession();
    refuseRefresh();
    crtest::wait(controller().initialize());
    const LiveSession& s = controller().state();
    // Ready means that start-up has finished, not that it succeeded, so it is set along with the
    // error.
    QVERIFY(s.ready);
    QVERIFY(!s.loading);
    QCOMPARE(s.error.value_or(QString()), sessionExpired);
    QVERIFY(s.user.empty());
    QVERIFY(storage->entries.contains(vaultKey));
    QVERIFY(client->credentials());
    QVERIFY(!viewState().state().signedIn);
    QCOMPARE(calls("/api/v1/auth/profile"), 0);
}

void TestSessionController::startupWithoutStoredSessionIsSignedOut() {
    crtest::wait(controller().initialize());
    QVERIFY(controller().state() == LiveSession::signedOut());
    // With nothing in the storage, the origin can only come from the environment variable set in
    // init.
    QCOMPARE(client->server(), service->origin());
    QCOMPARE(refreshCalls(), 0);
    // Being signed out is decided locally, without a single request.
    QVERIFY(service->requestLog().isEmpty());
}

void TestSessionController::failedIdentityLoadEndsLoadingWithError() {
    storeSession();
    crtest::wait(controller().initialize());
    const Json user = controller().state().user;
    // Armed after initialize, so the start-up load succeeds and there is a user and a workspace
    // that the failed reload has to preserve.
    service->failNext("/api/v1/workspaces", 500);
    // The failure goes both ways: it is thrown to the caller and kept as the state's error.
    QVERIFY_THROWS_EXCEPTION(ApiFailure, crtest::wait(controller().loadIdentity()));
    const LiveSession& s = controller().state();
    QVERIFY(!s.loading);
    QCOMPARE(s.error.value_or(QString()), genericRequest);
    QCOMPARE(s.user, user);
    QCOMPARE(s.workspace, QStringLiteral("1002"));
    // A retry clears it.
    crtest::wait(controller().loadIdentity());
    QVERIFY(!controller().state().error);
}

void TestSessionController::signInAcceptsAndLoadsIdentity() {
    crtest::wait(controller().initialize());
    QVERIFY(controller().state() == LiveSession::signedOut());
    const devservice::AuthSession session = auth().seedSession(QStringLiteral("u-1001"));
    // Puts together the reply a sign-in would give, from the service's own data. accept then
    // stores the tokens and loads the identity without a further call from here.
    ApiReply reply;
    reply.data = auth().signInData(session);
    reply.misc = auth().signInMisc(session);
    crtest::wait(controller().accept(reply));
    QVERIFY(storage->entries.value(vaultKey).contains(session.refreshToken));
    QCOMPARE(controller().state().workspace, QStringLiteral("1002"));
    QCOMPARE(controller().state().mailbox, QStringLiteral("mb-projects"));
    QVERIFY(viewState().state().signedIn);
}

void TestSessionController::signOutDuringIdentityLoadWins() {
    storeSession();
    crtest::wait(controller().initialize());
    // Holds the workspace list back long enough for the sign-out to happen while the load is still
    // waiting for it.
    service->slowBodyNext("/api/v1/workspaces", 8, 20);
    bool loaded = false;
    auto loadInBackground = [&]() -> QCoro::Task<void> {
        // Whether the overtaken load throws or returns is left open; the test only needs to know
        // when it has ended.
        try {
            co_await controller().loadIdentity();
        } catch (...) {
        }
        loaded = true;
    };
    auto load = loadInBackground();
    // The first request came from initialize, so the second one shows that the background load has
    // reached the slow reply.
    QTRY_VERIFY(service->requestsTo("/api/v1/workspaces").size() == 2);
    crtest::wait(controller().logout());
    // The state is checked only after the load has ended. Checked earlier, it would miss a late
    // reply that signs the user back in.
    QTRY_VERIFY_WITH_TIMEOUT(loaded, 20000);
    QVERIFY(controller().state() == LiveSession::signedOut());
    QVERIFY(!viewState().state().signedIn);
}

void TestSessionController::accountWithoutWorkspaces() {
    storeSession();
    account().workspaces = Json::array();
    crtest::wait(controller().initialize());
    const LiveSession& s = controller().state();
    QVERIFY(s.ready && !s.loading && !s.error);
    QCOMPARE(s.workspace, QString());
    QCOMPARE(s.workspaceName(), QStringLiteral("Choose workspace"));
    QCOMPARE(viewState().state().data.keys(), QStringList{QString()});
    // Without a workspace there is no id to ask mailboxes for, so no such request may appear in
    // the whole log.
    for (const auto& r : service->requestLog())
        QVERIFY(!r.path.endsWith("/mailboxes"));
}

void TestSessionController::activateAndSelectRefuseUnknownIds() {
    storeSession();
    crtest::wait(controller().initialize());
    // Written as try and catch because the message and the status both count, not only the type of
    // the exception.
    try {
        crtest::wait(controller().activate("ws-other"));
        QFAIL("activate accepted an unknown workspace");
    } catch (const ApiFailure& f) {
        QCOMPARE(f.message(), QStringLiteral("Workspace access unavailable."));
        QCOMPARE(f.status(), 403);
    }
    try {
        // The active workspace is 1002, and this mailbox belongs to 1001. selectMailbox is not a
        // coroutine, so it throws directly from the call.
        controller().selectMailbox("mb-hello"); // of another workspace
        QFAIL("selectMailbox accepted an unknown mailbox");
    } catch (const ApiFailure& f) {
        QCOMPARE(f.message(), QStringLiteral("Mailbox access unavailable."));
        QCOMPARE(f.status(), 403);
    }
    QCOMPARE(controller().state().workspace, QStringLiteral("1002"));
    QCOMPARE(controller().state().mailbox, QStringLiteral("mb-projects"));

    // Selecting invalidates the cached queries and is remembered for the workspace.
    crtest::wait(controller().activate("1001"));
    // The subscription keeps the query alive between the steps, so the later request comes from
    // the invalidation and not from an expired value.
    auto sub = scope->watch(apiQueryProvider("/api/v1/workspaces"));
    QTRY_VERIFY(!scope->read(apiQueryProvider("/api/v1/workspaces")).loading());
    const int before = calls("/api/v1/workspaces");
    controller().selectMailbox("mb-support");
    QCOMPARE(controller().state().mailbox, QStringLiteral("mb-support"));
    QCOMPARE(Preferences::shared().stringValue("mailbox.u-1001.1001"), QStringLiteral("mb-support"));
    // Reading the invalidated query starts it again. Once it has loaded, the count must have risen
    // by exactly one.
    QTRY_VERIFY(!scope->read(apiQueryProvider("/api/v1/workspaces")).loading());
    QCOMPARE(calls("/api/v1/workspaces"), before + 1);
    // The chosen mailbox lives in the controller's state and is not copied to the view state.
    QCOMPARE(viewState().state().mailbox, QString());
}

void TestSessionController::failedMailboxesKeepWorkspaceAndShowError() {
    storeSession();
    crtest::wait(controller().initialize());
    service->failNext("/api/v1/native/mail/workspaces/1001/mailboxes", 403);
    // The switch returns normally although the mailbox request is refused: activate reports this
    // only through the state's error, whereas loadIdentity throws.
    crtest::wait(controller().activate("1001"));
    LiveSession s = controller().state();
    QCOMPARE(s.workspace, QStringLiteral("1001"));
    QVERIFY(!s.loading);
    QVERIFY(s.mailboxes.empty());
    QCOMPARE(s.error.value_or(QString()),
             QStringLiteral("You do not have permission to perform this action."));
    QCOMPARE(viewState().state().workspace, QStringLiteral("1001"));
    // The next successful switch clears the error and fills the mailboxes again.
    crtest::wait(controller().activate("1002"));
    QVERIFY(!controller().state().error);
    QCOMPARE(controller().state().mailbox, QStringLiteral("mb-projects"));
}

void TestSessionController::lateMailboxReplyOfEarlierSwitchIsDropped() {
    storeSession();
    crtest::wait(controller().initialize());
    // Delays the reply for 1001 so that the switch to 1002, started later, finishes first.
    service->slowBodyNext("/api/v1/native/mail/workspaces/1001/mailboxes", 8, 20);
    bool firstDone = false;
    // The closure is named: a coroutine lambda reads its captures through it after each wait.
    auto switchFirst = [&]() -> QCoro::Task<void> {
        co_await controller().activate("1001");
        firstDone = true;
    };
    auto first = switchFirst();
    crtest::wait(controller().activate("1002"));
    // Confirms the overlap: the later switch is complete while the earlier one is still waiting.
    // Without it the test could pass with no late reply at all.
    QVERIFY(!firstDone);
    // Lets the late reply arrive before the state is checked. Its mailboxes must not replace the
    // single one of workspace 1002, nor may it leave loading set.
    QTRY_VERIFY_WITH_TIMEOUT(firstDone, 20000);
    QCOMPARE(controller().state().workspace, QStringLiteral("1002"));
    QCOMPARE(controller().state().mailbox, QStringLiteral("mb-projects"));
    QCOMPARE(controller().state().mailboxes.size(), size_t(1));
    QVERIFY(!controller().state().loading);
}

void TestSessionController::logoutEndsEverythingEvenOffline_data() {
    QTest::addColumn<bool>("offline");
    QTest::newRow("online") << false;
    QTest::newRow("offline") << true;
}

void TestSessionController::logoutEndsEverythingEvenOffline() {
    QFETCH(bool, offline);
    storeSession();
    crtest::wait(controller().initialize());
    // The account's own theme is Dark, so Light after the sign-out shows that the local choice was
    // kept.
    viewState().settings({.theme = ThemeChoice::Light});
    const QString streamPath = QStringLiteral("/api/v1/native/workspaces/1002/events");
    bool streamCompleted = false;
    auto sub = scope->watch(eventStreamProvider(streamPath));
    QObject::connect(&scope->read(eventStreamProvider(streamPath)), &EventStream::completed,
                     [&] { streamCompleted = true; });
    auto& streams = service->state<devservice::EventStreams>(devservice::EventStreams::key);
    // The stream has to be open before the sign-out; otherwise the count of 0 at the end would
    // prove nothing.
    QTRY_COMPARE(streams.openCount(streamPath), 1);
    if (offline)
        service->dropNext("/api/v1/native/auth/logout", 5);

    const qint64 generation = controller().generation();
    crtest::wait(controller().logout());
    QVERIFY(controller().state() == LiveSession::signedOut());
    // One sign-out raises the generation by exactly one, in both runs.
    QCOMPARE(controller().generation(), generation + 1);
    QVERIFY(!client->credentials());
    QVERIFY(!storage->entries.contains(vaultKey));
    // The dropped call never counts as a logout on the service, yet the request is logged and
    // everything local is cleared all the same.
    QCOMPARE(account().logoutCount, offline ? 0 : 1);
    QCOMPARE(service->requestsTo("/api/v1/native/auth/logout").first().body, QByteArray("{}"));
    QVERIFY(!viewState().state().signedIn);
    QCOMPARE(viewState().state().theme, ThemeChoice::Light);
    QCOMPARE(viewState().signOutCount(), 1);
    QCOMPARE(viewState().state().workspace, QStringLiteral("Halvex Vazaz"));
    // The stream may end after logout has returned, so both its signal and the service's count of
    // open streams are polled.
    QTRY_VERIFY(streamCompleted);
    QTRY_COMPARE(streams.openCount(streamPath), 0);
}

void TestSessionController::refusedRefreshDuringACallSignsOutLocally() {
    storeSession();
    crtest::wait(controller().initialize());
    QVERIFY(viewState().state().signedIn);
    // The access token expires and the refresh is refused: the session ends without telling the service.
    auth().expireAccess(stored.sessionId);
    refuseRefresh();
    // The caller gets the failure of its own request. The sign-out reaches the controller
    // separately and perhaps later, so it is polled for.
    QVERIFY_THROWS_EXCEPTION(ApiFailure, crtest::wait(client->request("GET", "/api/v1/workspaces")));
    QTRY_VERIFY(controller().state() == LiveSession::signedOut());
    QTRY_VERIFY(!viewState().state().signedIn);
    QVERIFY(!storage->entries.contains(vaultKey));
    QCOMPARE(calls("/api/v1/native/auth/logout"), 0);
}

void TestSessionController::themeIsShownAtOnceAndStored() {
    storeSession();
    crtest::wait(controller().initialize());
    const auto prefs = apiQueryProvider("/api/v1/account/preferences");
    // The callback's read restarts the query after an invalidation, because a watcher is told but
    // the value is built only when read. The GET expected at the end depends on it.
    auto sub = scope->watch(prefs, [&] { scope->read(prefs); }); // as a page re-reads
    QTRY_VERIFY(!scope->read(prefs).loading());

    // The task is kept and not awaited yet, so the next line sees what setTheme did before its
    // first wait.
    auto task = controller().setTheme(ThemeChoice::Light);
    QCOMPARE(viewState().state().theme, ThemeChoice::Light); // before the service answers
    crtest::wait(std::move(task));
    const auto sent = service->requestsTo("/api/v1/account/preferences");
    // Index 2 is the PATCH: the GET from start-up and the GET of the watched query come before it.
    QCOMPARE(sent.at(2).method, QByteArray("PATCH"));
    QCOMPARE(sent.at(2).body, QByteArray(R"({"theme":"light"})"));
    QCOMPARE(account().preferences["preferences"]["theme"], Json("light"));
    // The fourth request shows that a stored theme invalidates the cached preferences.
    QTRY_COMPARE(calls("/api/v1/account/preferences"), 4); // GET at start-up, GET, PATCH, GET again

    // A refused PATCH reaches the caller and keeps the local choice.
    service->failNext("/api/v1/account/preferences", 500);
    // The theme is applied before the request is sent and is not rolled back when that fails, so
    // Dark stays although the service still has "light".
    QVERIFY_THROWS_EXCEPTION(ApiFailure, crtest::wait(controller().setTheme(ThemeChoice::Dark)));
    QCOMPARE(viewState().state().theme, ThemeChoice::Dark);
}

CR_TEST_MAIN(TestSessionController)
#include "tst_session_controller.moc"
