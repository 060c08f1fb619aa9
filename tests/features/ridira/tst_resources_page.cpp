// The resource pages in a real window against the local service: each kind lists, searches,
// sorts and opens its detail sheet, tabs are kept in the address, the sheet's restore reopens a
// record, and screenshots of every list and sheet in both themes.
#include "app/root_view.h"
#include "area_applications.h"
#include "area_auth.h"
#include "area_resources.h"
#include "area_session.h"
#include "area_storage.h"
#include "core/api/api_client.h"
#include "core/session/secure_storage_factory.h"
#include "core/session/session_controller.h"
#include "core/startup_providers.h"
#include "core/url_form.h"
#include "kit/theme/theme_state.h"
#include "kit/widgets/app_bottom_sheet.h"
#include "navigation/router.h"
#include "test_support.h"

#include <QDir>
#include <QQuickItem>
#include <QQuickView>

using namespace cr;

class TestResourcesPage : public QObject {
    Q_OBJECT

    std::unique_ptr<devservice::DevService> service;
    std::shared_ptr<ApiClient> client;
    std::unique_ptr<ProviderScope> scope;
    std::unique_ptr<RootView> root;
    std::unique_ptr<QQuickView> view;

    static QQuickItem* findIn(QQuickItem* item, const QString& name) {
        if (!item)
            return nullptr;
        if (item->objectName() == name && item->isVisible())
            return item;
        for (QQuickItem* child : item->childItems())
            if (QQuickItem* found = findIn(child, name))
                return found;
        return nullptr;
    }
    static int countIn(QQuickItem* item, const QString& name) {
        if (!item || !item->isVisible())
            return 0;
        int n = item->objectName() == name ? 1 : 0;
        for (QQuickItem* child : item->childItems())
            n += countIn(child, name);
        return n;
    }
    static bool textShown(QQuickItem* item, const QString& text) {
        if (!item || !item->isVisible())
            return false;
        if (item->property("text").toString() == text)
            return true;
        for (QQuickItem* child : item->childItems())
            if (textShown(child, text))
                return true;
        return false;
    }
    QQuickItem* find(const QString& name) const { return findIn(view->contentItem(), name); }
    Router& router() { return scope->read(routerProvider); }
    QString query(const QString& key) const {
        // The address is form encoded (a space is '+'), so it is read with the client's own rules.
        const auto location = urlform::parseLocation(scope->read(routerProvider).location());
        return urlform::queryValue(location.query, key).value_or(QString());
    }
    QAbstractItemModel* rows() const {
        QQuickItem* list = find(QStringLiteral("collectionList"));
        return list ? list->property("rows").value<QAbstractItemModel*>() : nullptr;
    }
    int rowCount() const { return rows() ? rows()->rowCount() : -1; }
    void press(QQuickItem* item) { QVERIFY(item && QMetaObject::invokeMethod(item, "clicked")); }
    // Screenshots only when asked for: they cost time on every row.
    void shot(const QString& name) {
        const QString dir = qEnvironmentVariable("CR_SCREENSHOT_DIR");
        if (dir.isEmpty())
            return;
        QTest::qWait(200);
        QDir().mkpath(dir);
        view->grabWindow().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
    }
    void openList(const QString& kind) {
        router().go(QStringLiteral("/ridira/") + kind + QStringLiteral("?workspace=1001"));
        QTRY_VERIFY(find(QStringLiteral("liveResourcesPage")));
        QTRY_VERIFY(rowCount() > 0);
    }
    void openRow(int row) {
        QVERIFY(QMetaObject::invokeMethod(rows(), "open", Q_ARG(int, row)));
        QTRY_VERIFY(find(QStringLiteral("liveResourceDetail")));
    }
    void closeSheet() {
        press(find(QStringLiteral("closePanelButton")));
        QTRY_VERIFY(!find(QStringLiteral("liveResourceDetail")));
    }

private Q_SLOTS:
    void initTestCase() { AppBottomSheetApi().setAnimationsDisabled(true); }

    void init() {
        service = crtest::startService();
        // The account's stored theme is the light one, so the pictures start light.
        service->state<devservice::SessionArea>(devservice::SessionArea::key).preferences =
            Json::parse(R"({"preferences":{"theme":"light"}})");
        auto* storage = new MemorySecureStorage();
        client = makeShared<ApiClient>(storage);
        storage->setParent(client.get());
        scope = std::make_unique<ProviderScope>(std::vector<ProviderOverride>{
            liveModeProvider.overrideWithValue(true), apiClientProvider.overrideWith(client)});
        // The start page starts the session once when the window opens; started here first,
        // against this service, it cannot point the client elsewhere and drop the sign-in below.
        qputenv("CORVANE_RIDIRA_SERVICE_ORIGIN", service->origin().toUtf8());
        SessionController& session = scope->read(sessionProvider);
        crtest::wait(session.initialize());
        auto& auth = devservice::authState(*service);
        const devservice::AuthSession seed = auth.seedSession(QStringLiteral("u-1001"));
        crtest::wait(session.accept(ApiReply{auth.signInData(seed), auth.signInMisc(seed)}));
        crtest::wait(session.activate(QStringLiteral("1001")));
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
        qunsetenv("CORVANE_RIDIRA_SERVICE_ORIGIN");
    }

    void everyKindListsAndOpens_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("firstName");
        QTest::addColumn<QString>("tab");
        QTest::addColumn<QString>("content"); // the tab's view
        QTest::newRow("apps") << "apps" << 3 << "Nightly jobs" << "Schedules" << "resourceDataView";
        QTest::newRow("dbs") << "dbs" << 3 << "analytics" << "Backups" << "resourceDataView";
        QTest::newRow("spaces") << "spaces" << 2 << "Assets" << "Shares" << "storageAccessEditor";
        QTest::newRow("domains") << "domains" << 2 << "halvex.example" << "DNS records" << "resourceDataView";
    }
    void everyKindListsAndOpens() {
        QFETCH(QString, kind);
        QFETCH(int, count);
        QFETCH(QString, firstName);
        QFETCH(QString, tab);
        QFETCH(QString, content);
        openList(kind);
        QCOMPARE(rowCount(), count); // spaces of other workspaces are left out
        QCOMPARE(rows()->index(0, 0).data().toString(), firstName);
        shot(QStringLiteral("ridira-%1-list-light").arg(kind));

        openRow(0);
        QCOMPARE(query(QStringLiteral("record")).isEmpty(), false);
        QVERIFY(find(QStringLiteral("tab-Overview"))->property("selected").toBool());
        shot(QStringLiteral("ridira-%1-detail-light").arg(kind));

        // A tab is kept in the address and shows its own data.
        press(find(QStringLiteral("tab-") + tab));
        QTRY_COMPARE(query(QStringLiteral("tab")), tab);
        QTRY_VERIFY(find(QStringLiteral("tab-") + tab)->property("selected").toBool());
        QTRY_VERIFY(find(content));
        shot(QStringLiteral("ridira-%1-tab-light").arg(kind));

        root->theme()->setChoice(QStringLiteral("dark"));
        shot(QStringLiteral("ridira-%1-tab-dark").arg(kind));
        press(find(QStringLiteral("tab-Overview")));
        QTRY_COMPARE(query(QStringLiteral("tab")), QStringLiteral("Overview"));
        shot(QStringLiteral("ridira-%1-detail-dark").arg(kind));

        // Closing removes the record and the tab; the next row opens on its Overview.
        closeSheet();
        QTRY_VERIFY(query(QStringLiteral("record")).isEmpty());
        QVERIFY(query(QStringLiteral("tab")).isEmpty());
        shot(QStringLiteral("ridira-%1-list-dark").arg(kind));
        root->theme()->setChoice(QStringLiteral("light"));
    }

    void searchAndSortLiveInTheAddress() {
        openList(QStringLiteral("apps"));
        router().go(QStringLiteral("/ridira/apps?workspace=1001&search=orders"));
        QTRY_COMPARE(rowCount(), 1);
        QCOMPARE(rows()->index(0, 0).data().toString(), QStringLiteral("Orders API"));
        // Status text matches too: "failed / build error".
        router().go(QStringLiteral("/ridira/apps?workspace=1001&search=build%20error"));
        QTRY_COMPARE(rowCount(), 1);
        QCOMPARE(rows()->index(0, 0).data().toString(), QStringLiteral("Nightly jobs"));
        router().go(QStringLiteral("/ridira/apps?workspace=1001&sort=name-desc"));
        QTRY_COMPARE(rowCount(), 3);
        QTRY_COMPARE(rows()->index(0, 0).data().toString(), QStringLiteral("Storefront web"));

        // Typing writes the address; emptying removes the key.
        QQuickItem* search = find(QStringLiteral("collectionSearch"));
        QVERIFY(search);
        search->forceActiveFocus();
        for (char c : {'w', 'e', 'b'})
            QTest::keyClick(view.get(), c);
        QTRY_COMPARE(query(QStringLiteral("search")), QStringLiteral("web"));
        QTRY_COMPARE(rowCount(), 1);
        for (int i = 0; i < 3; ++i)
            QTest::keyClick(view.get(), Qt::Key_Backspace);
        QTRY_VERIFY(!router().location().contains(QStringLiteral("search=")));
    }

    void linkReopensTheRecordAndEventsReload() {
        // A link names the open sheet: the page finds the row by its record id and opens it.
        router().go(QStringLiteral("/ridira/dbs?workspace=1001&record=db_x&tab=Diagnostics&panels=") +
                    QString::fromLatin1(QUrl::toPercentEncoding(R"([{"id":"live-resource","args":{"record":"db_x"}}])")));
        QTRY_VERIFY(find(QStringLiteral("liveResourceDetail")));
        QCOMPARE(find(QStringLiteral("liveResourceDetail"))->property("recordId").toString(), QStringLiteral("db_x"));
        QTRY_VERIFY(find(QStringLiteral("tab-Diagnostics"))->property("selected").toBool());

        // A change in the workspace reloads the list and the open tab's data.
        const QString list = QStringLiteral("/api/v1/workspaces/1001/databases");
        const QString diagnostics = list + QStringLiteral("/db_x/diagnostics");
        QTRY_VERIFY(!service->requestsTo(diagnostics).isEmpty());
        auto& events = service->state<devservice::EventStreams>(devservice::EventStreams::key);
        const QString eventPath = QStringLiteral("/api/v1/native/workspaces/1001/events");
        QTRY_VERIFY(events.openCount(eventPath) > 0);
        const auto listed = service->requestsTo(list).size();
        const auto loaded = service->requestsTo(diagnostics).size();
        events.send(eventPath, QStringLiteral("changed"));
        QTRY_VERIFY(service->requestsTo(list).size() > listed);
        QTRY_VERIFY(service->requestsTo(diagnostics).size() > loaded);

        // Refresh reloads the list only.
        closeSheet();
        const auto before = service->requestsTo(list).size();
        const auto mark = service->requestLog().size();
        press(find(QStringLiteral("refreshResources")));
        QTRY_VERIFY(service->requestsTo(list).size() > before);
        const auto log = service->requestLog();
        for (auto i = mark; i < log.size(); ++i)
            QVERIFY2(!log[i].path.startsWith(list + QLatin1Char('/')), qPrintable(log[i].path));
    }

    void cardsCarryTheirActions() {
        openList(QStringLiteral("domains"));
        openRow(0);
        press(find(QStringLiteral("tab-DNS records")));
        QTRY_COMPARE(countIn(view->contentItem(), QStringLiteral("resourceCard")), 3);
        QTRY_VERIFY(textShown(view->contentItem(), QStringLiteral("Value: cv-verify=8c1f")));
        QVERIFY(textShown(view->contentItem(), QStringLiteral("TTL: 300 seconds")));
        QVERIFY(textShown(view->contentItem(), QStringLiteral("Value: —")));
        QVERIFY(textShown(view->contentItem(), QStringLiteral("Edit DNS record _verify")));
        QVERIFY(textShown(view->contentItem(), QStringLiteral("Add record")));
        // The Overview's deletion sits below the divider.
        press(find(QStringLiteral("tab-Overview")));
        QTRY_VERIFY(textShown(view->contentItem(), QStringLiteral("Remove domain ownership")));
    }

    // A space's Files tab is the files area's manager of that space; its Billing tab the storage
    // billing view; both read their own paths of that space.
    void spaceFilesAndBillingTabs() {
        auto& storage = devservice::storageState(*service);
        storage.putBytes(QStringLiteral("sp_assets"), QStringLiteral("logo.png"), QByteArray("png"));
        storage.space(QStringLiteral("sp_assets")).billing = Json::parse(R"({
            "usage": {"storedBytes": 1536, "remainingBytes": 2048, "downloadedBytesThisMonth": 0},
            "allocations": [{"storageClass": "general", "allocatedBytes": 107374182400, "currency": "INR",
                             "monthlyAmountMinor": 49900}],
            "canManage": true, "paymentProviders": ["cashfree"]})");
        openList(QStringLiteral("spaces"));
        openRow(0);
        const QString base = QStringLiteral("/api/v1/storage/spaces/sp_assets");

        press(find(QStringLiteral("tab-Files")));
        QTRY_VERIFY(find(QStringLiteral("liveFilesPage")));
        QCOMPARE(find(QStringLiteral("liveFilesPage"))->property("spaceId").toString(), QStringLiteral("sp_assets"));
        QCOMPARE(find(QStringLiteral("liveFilesPage"))->property("title").toString(), QStringLiteral("Space files"));
        QTRY_VERIFY(textShown(view->contentItem(), QStringLiteral("logo.png")));
        QVERIFY(!service->requestsTo(base + QStringLiteral("/objects")).isEmpty());
        // Still inside the space's sheet.
        QVERIFY(find(QStringLiteral("liveResourceDetail")));
        shot(QStringLiteral("ridira-space-files-light"));

        press(find(QStringLiteral("tab-Billing")));
        QTRY_VERIFY(find(QStringLiteral("storageBilling")));
        QTRY_VERIFY(textShown(view->contentItem(), QStringLiteral("₹499.00 / month")));
        QVERIFY(find(QStringLiteral("storageUsageSummary")));
        QVERIFY(textShown(view->contentItem(), QStringLiteral("Change allocation")));
        QCOMPARE(service->requestsTo(base + QStringLiteral("/billing")).size(), 1);
        shot(QStringLiteral("ridira-space-billing-light"));
        root->theme()->setChoice(QStringLiteral("dark"));
        shot(QStringLiteral("ridira-space-billing-dark"));
        press(find(QStringLiteral("tab-Files")));
        QTRY_VERIFY(textShown(view->contentItem(), QStringLiteral("logo.png")));
        shot(QStringLiteral("ridira-space-files-dark"));
        root->theme()->setChoice(QStringLiteral("light"));
    }

    // An application's commands are sent only after their confirmation; its editors and log open
    // from their tabs; the environment editor closes when the workspace changes.
    void applicationActionsEditorsAndLog() {
        const QString base = QStringLiteral("/api/v1/workspaces/1001/applications/app_jobs");
        openList(QStringLiteral("apps"));
        openRow(0);
        QTRY_VERIFY(find(QStringLiteral("applicationActions")));
        shot(QStringLiteral("ridira-app-actions-light"));
        service->clearLog();
        press(find(QStringLiteral("applicationRidira")));
        QTRY_VERIFY(find(QStringLiteral("apiForm")));
        QVERIFY(find(QStringLiteral("liveResourceDetail")));
        QVERIFY(textShown(view->contentItem(), QStringLiteral("Ridira")));
        shot(QStringLiteral("ridira-app-confirm-light"));
        QCOMPARE(service->requestsTo(base + QStringLiteral("/action")).size(), 0);
        press(find(QStringLiteral("apiFormConfirm")));
        QTRY_COMPARE(service->requestsTo(base + QStringLiteral("/action")).size(), 1);
        QCOMPARE(service->requestsTo(base + QStringLiteral("/action")).first().body, QByteArray(R"({"action":"redeploy"})"));
        QTRY_VERIFY(!find(QStringLiteral("apiForm")));

        // A menu command: cancelled sends nothing, confirmed sends its key.
        press(find(QStringLiteral("applicationMoreActions")));
        QTRY_VERIFY(find(QStringLiteral("applicationAction-cancel_current_and_ridira_latest")));
        QVERIFY(!find(QStringLiteral("applicationAction-redeploy")));
        QVERIFY(QMetaObject::invokeMethod(find(QStringLiteral("applicationAction-cancel_current_and_ridira_latest")), "triggered"));
        QTRY_VERIFY(find(QStringLiteral("apiForm")));
        press(find(QStringLiteral("apiFormCancel")));
        QTRY_VERIFY(!find(QStringLiteral("apiForm")));
        QCOMPARE(service->requestsTo(base + QStringLiteral("/action")).size(), 1);
        press(find(QStringLiteral("applicationMoreActions")));
        QTRY_VERIFY(find(QStringLiteral("applicationAction-stop")));
        QVERIFY(QMetaObject::invokeMethod(find(QStringLiteral("applicationAction-stop")), "triggered"));
        QTRY_VERIFY(find(QStringLiteral("apiForm")));
        // The server's refusal stays in the panel.
        devservice::applicationsArea(*service).actionFailStatus = 409;
        press(find(QStringLiteral("apiFormConfirm")));
        QTRY_VERIFY(textShown(view->contentItem(), QStringLiteral("This item has changed. Refresh before trying again.")));
        devservice::applicationsArea(*service).actionFailStatus = 0;
        press(find(QStringLiteral("apiFormConfirm")));
        QTRY_VERIFY(!find(QStringLiteral("apiForm")));
        QCOMPARE(service->requestsTo(base + QStringLiteral("/action")).last().body, QByteArray(R"({"action":"stop"})"));

        // The environment editor over the sheet.
        press(find(QStringLiteral("tab-Environment")));
        QTRY_VERIFY(find(QStringLiteral("editEnvironment")));
        press(find(QStringLiteral("editEnvironment")));
        QTRY_COMPARE(countIn(view->contentItem(), QStringLiteral("environmentRow")), 3);
        QVERIFY(find(QStringLiteral("liveResourceDetail")));
        shot(QStringLiteral("ridira-app-environment-light"));
        root->theme()->setChoice(QStringLiteral("dark"));
        shot(QStringLiteral("ridira-app-environment-dark"));
        root->theme()->setChoice(QStringLiteral("light"));
        auto saves = [&] {
            int n = 0;
            for (const auto& r : service->requestsTo(base + QStringLiteral("/environment")))
                n += r.method == "POST";
            return n;
        };
        QCOMPARE(saves(), 0);
        press(find(QStringLiteral("environmentSave")));
        QTRY_COMPARE(saves(), 1);
        QTRY_VERIFY(!find(QStringLiteral("environmentEditor")));

        // A workspace change closes it, so that it never writes under the other one. (The press
        // that opened it ends once its sheet has closed; until then a press is ignored.)
        QTRY_VERIFY(find(QStringLiteral("editEnvironment")) &&
                    QMetaObject::invokeMethod(find(QStringLiteral("editEnvironment")), "clicked") &&
                    find(QStringLiteral("environmentEditor")));
        crtest::wait(scope->read(sessionProvider).activate(QStringLiteral("1002")));
        QTRY_VERIFY(!find(QStringLiteral("environmentEditor")));
        crtest::wait(scope->read(sessionProvider).activate(QStringLiteral("1001")));
    }

    void applicationSettingsLogAndDownload() {
        openList(QStringLiteral("apps"));
        openRow(0);
        press(find(QStringLiteral("tab-Settings")));
        QTRY_VERIFY(find(QStringLiteral("editSettings")));
        press(find(QStringLiteral("editSettings")));
        QTRY_VERIFY(find(QStringLiteral("apiForm")));
        QVERIFY(textShown(view->contentItem(), QStringLiteral("public Error Mode")));
        shot(QStringLiteral("ridira-app-settings-light"));
        root->theme()->setChoice(QStringLiteral("dark"));
        shot(QStringLiteral("ridira-app-settings-dark"));
        root->theme()->setChoice(QStringLiteral("light"));
        press(find(QStringLiteral("apiFormCancel")));
        QTRY_VERIFY(!find(QStringLiteral("apiForm")));

        // A 5 MB log: its last 100,000 characters, selectable.
        press(find(QStringLiteral("tab-Logs")));
        QTRY_VERIFY(find(QStringLiteral("deploymentLogText")));
        QCOMPARE(find(QStringLiteral("deploymentLogText"))->property("length").toInt(), 100000);
        QVERIFY(find(QStringLiteral("deploymentLogText"))->property("selectByMouse").toBool());
        QVERIFY(find(QStringLiteral("deploymentLogCut")));
        shot(QStringLiteral("ridira-app-log-light"));
        root->theme()->setChoice(QStringLiteral("dark"));
        shot(QStringLiteral("ridira-app-log-dark"));

        press(find(QStringLiteral("tab-Backups")));
        QTRY_VERIFY(find(QStringLiteral("downloadBackup")));
        shot(QStringLiteral("ridira-app-backups-dark"));
        root->theme()->setChoice(QStringLiteral("light"));
        shot(QStringLiteral("ridira-app-backups-light"));
    }

    void noWorkspaceShowsOnlyTheNotice() {
        // An account without workspaces: the page shows the notice and asks for nothing.
        service->state<devservice::SessionArea>(devservice::SessionArea::key).workspaces =
            devservice::Json::array();
        crtest::wait(scope->read(sessionProvider).loadIdentity());
        QTRY_VERIFY(scope->read(sessionProvider).state().workspace.isEmpty());
        service->clearLog();
        router().go(QStringLiteral("/ridira/apps"));
        QTRY_VERIFY(find(QStringLiteral("chooseWorkspace")));
        QVERIFY(!find(QStringLiteral("collectionList")));
        QVERIFY(!find(QStringLiteral("pageContent")));
        for (const auto& r : service->requestLog())
            QVERIFY2(!r.path.contains(QStringLiteral("/applications")), qPrintable(r.path));
    }
};

CR_TEST_MAIN(TestResourcesPage)
#include "tst_resources_page.moc"
