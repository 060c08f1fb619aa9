// The live mail page in the real window against the local service: the folders and the first page,
// and the next page loaded when the list is scrolled to its end.
#include "app/root_view.h"
#include "area_auth.h"
#include "area_session.h"
#include "core/api/api_client.h"
#include "core/session/secure_storage_factory.h"
#include "core/session/session_controller.h"
#include "core/startup_providers.h"
#include "features/emails/live_emails_page_state.h"
#include "kit/widgets/app_bottom_sheet.h"
#include "navigation/router.h"
#include "test_clock.h"
#include "test_support.h"

#include <QQuickItem>
#include <QQuickView>
#include <QtTest>

using namespace cr;

namespace {
const QString base = QStringLiteral("/api/v1/native/mail/workspaces/ws-clients/mailboxes/mb-projects");

QQuickItem* findIn(QQuickItem* item, const QString& name, bool visibleOnly) {
    if (!item || (visibleOnly && !item->isVisible()))
        return nullptr;
    if (item->objectName() == name)
        return item;
    for (QQuickItem* child : item->childItems())
        if (QQuickItem* found = findIn(child, name, visibleOnly))
            return found;
    return nullptr;
}
} // namespace

class TestLiveEmails : public QObject {
    Q_OBJECT

    std::unique_ptr<devservice::DevService> service;
    std::shared_ptr<ApiClient> client;
    std::shared_ptr<TestClock> clock;
    std::unique_ptr<ProviderScope> scope;
    std::unique_ptr<RootView> root;
    std::unique_ptr<QQuickView> view;

    Router& router() { return scope->read(routerProvider); }
    QQuickItem* find(const QString& name) const { return findIn(view->rootObject(), name, true); }
    LiveEmailsPageState* page() const {
        QQuickItem* item = findIn(view->rootObject(), QStringLiteral("liveEmailsPage"), false);
        return item ? item->property("pageState").value<LiveEmailsPageState*>() : nullptr;
    }
    int listGets(const QString& fragment) const {
        int n = 0;
        for (const auto& r : service->requestsTo(base))
            n += r.method == "GET" && r.rawQuery.contains(fragment) ? 1 : 0;
        return n;
    }

private Q_SLOTS:
    void initTestCase() { AppBottomSheetApi().setAnimationsDisabled(true); }

    void init() {
        service = crtest::startService();
        service->state<devservice::SessionArea>(devservice::SessionArea::key).preferences =
            Json::parse(R"({"preferences":{"theme":"light"}})");
        auto* storage = new MemorySecureStorage();
        client = makeShared<ApiClient>(storage);
        storage->setParent(client.get());
        clock = std::make_shared<TestClock>();
        scope = std::make_unique<ProviderScope>(std::vector<ProviderOverride>{
            apiClientProvider.overrideWith(client), liveModeProvider.overrideWithValue(true),
            clockProvider.overrideWith(clock)});
        // The start page starts the session once; started here first, against this service, it
        // cannot drop the sign-in below when the window opens.
        qputenv("CORVANE_RIDIRA_SERVICE_ORIGIN", service->origin().toUtf8());
        SessionController& session = scope->read(sessionProvider);
        crtest::wait(session.initialize());
        auto& auth = devservice::authState(*service);
        const auto signedIn = auth.seedSession(QStringLiteral("u-1001"));
        crtest::wait(session.accept(ApiReply{auth.signInData(signedIn), auth.signInMisc(signedIn)}));
        QTRY_COMPARE(session.state().mailbox, QStringLiteral("mb-projects"));
        root = std::make_unique<RootView>(*scope, nullptr);
        view = std::make_unique<QQuickView>();
        view->resize(1280, 800);
        QVERIFY(root->load(view.get()));
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
    }

    void cleanup() {
        view.reset();
        root.reset();
        scope.reset();
        client.reset();
        QTest::qWait(20);
        service.reset();
        clock.reset();
        qunsetenv("CORVANE_RIDIRA_SERVICE_ORIGIN");
    }

    void firstPageAndPagingOnScroll() {
        router().go(QStringLiteral("/emails?workspace=ws-clients"));
        QTRY_VERIFY(page());
        LiveEmailsPageState* state = page();
        QTRY_COMPARE(state->listStatus(), QStringLiteral("data"));
        QCOMPARE(state->listAddress(), base + QStringLiteral("?folderRole=inbox&position=0"));
        QTRY_COMPARE(state->messages()->count(), 50);
        QCOMPARE(state->footerText(), QStringLiteral("50 of 10000 messages"));
        QCOMPARE(state->currentFolderName(), QStringLiteral("Inbox"));
        QTRY_VERIFY(find(QStringLiteral("folder-inbox")));
        QCOMPARE(state->labelFolders().size(), 3);

        // The next page comes from position 50, and only once the end is near.
        QCOMPARE(listGets(QStringLiteral("position=50")), 0);
        QTRY_VERIFY(find(QStringLiteral("mailList")));
        QMetaObject::invokeMethod(find(QStringLiteral("mailList")), "positionViewAtEnd");
        QTRY_VERIFY(state->messages()->count() >= 100);
        QCOMPARE(listGets(QStringLiteral("position=50")), 1);
        QVERIFY(state->footerText().endsWith(QStringLiteral(" of 10000 messages")));
    }
};

CR_TEST_MAIN(TestLiveEmails)
#include "tst_live_emails.moc"
