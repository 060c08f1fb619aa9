// The resource pages in a real window against the local service: each kind lists, searches,
// sorts and opens its detail sheet, tabs are kept in the address, the sheet's restore reopens a
// record, and screenshots of every list and sheet in both themes.
#include "area_applications.h"
#include "area_resources.h"
#include "area_session.h"
#include "area_storage.h"
#include "core/clock.h"
#include "core/native/native_components.h"
#include "core/session/session_controller.h"
#include "live_window.h"
#include "navigation/router.h"
#include "test_support.h"

#include <QDir>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <QUrl>

#include <cstdio>

using namespace cr;

namespace tst_resources_page_ns {

using Json = nlohmann::ordered_json;

// The folder picker answers with one folder, as a user who picks it every time.
// The query cache retries a failed read for half a minute before a view shows the failure; here its
// short waits pass at once.
class ResourcesQuickRetryClock : public Clock {
public:
    QCoro::Task<void> sleep(std::chrono::milliseconds delay, CancellationHandle token) override {
        return Clock::sleep(delay < std::chrono::seconds(10) ? std::chrono::milliseconds(1) : delay, token);
    }
};

class OneFolder : public FileSelector {
    Q_OBJECT
public:
    QString folder;
    int asked = 0;
    QCoro::Task<std::optional<QString>> pickFolder(QString) override {
        ++asked;
        std::optional<QString> chosen = folder;
        co_return chosen;
    }
    QCoro::Task<QStringList> openFiles(QString, QList<FileFilter>, bool) override { co_return QStringList(); }
    QCoro::Task<std::optional<QString>> saveLocation(QString, QString) override { co_return std::nullopt; }
};

class TestResourcesPage : public QObject {
    Q_OBJECT

    std::unique_ptr<crtest::LiveWindow> w;
    OneFolder folders;

    devservice::DevService& service() const { return w->service(); }
    QQuickItem* find(const QString& name) const { return w->find(name); }
    QAbstractItemModel* rows() const {
        QQuickItem* list = find(QStringLiteral("collectionList"));
        return list ? list->property("rows").value<QAbstractItemModel*>() : nullptr;
    }
    int rowCount() const { return rows() ? rows()->rowCount() : -1; }
    QString rowName(int row) const { return rows() ? rows()->index(row, 0).data().toString() : QString(); }
    // A kind's first list builds its page and list views, which takes seconds in a sanitized build
    // and many more on a loaded machine: its rows are waited for longer than a step.
    static constexpr int listWait = 90000;
    bool openList(const QString& kind) {
        return w->open(QStringLiteral("/ridira/") + kind + QStringLiteral("?workspace=1001")) &&
               w->waitFor(QStringLiteral("liveResourcesPage")) &&
               crtest::waitUntil([&] { return rowCount() > 0; }, QStringLiteral("the list's rows"), listWait);
    }
    // A row opened as a user opens it: a press on its name.
    bool openRow(int row) {
        return w->press(rowName(row)) && w->waitFor(QStringLiteral("liveResourceDetail"));
    }
    bool closeSheet() {
        return w->press(QStringLiteral("closePanelButton")) &&
               w->waitGone(QStringLiteral("liveResourceDetail"));
    }
    int countEnvironmentSaves(const QString& base) const {
        int n = 0;
        for (const auto& r : service().requestsTo(base + QStringLiteral("/environment")))
            n += r.method == "POST";
        return n;
    }

private Q_SLOTS:
    void init() {
        crtest::WindowOptions options;
        options.workspace = QStringLiteral("1001");
        if (QLatin1String(QTest::currentTestFunction()) == QLatin1String("noWorkspaceShowsOnlyTheNotice")) {
            // An account without workspaces.
            options.workspace.clear();
            options.prepare = [](devservice::DevService& s) {
                s.state<devservice::SessionArea>(devservice::SessionArea::key).workspaces =
                    devservice::Json::array();
            };
        }
        if (QLatin1String(QTest::currentDataTag()) == QLatin1String("after a failed load"))
            options.overrides.push_back(clockProvider.overrideWith(makeShared<ResourcesQuickRetryClock>()));
        w = std::make_unique<crtest::LiveWindow>(std::move(options));
        QVERIFY(w->ok());
        w->components().registerComponent(component::fileSelector, &folders);
        folders.asked = 0;
    }
    void cleanup() { w.reset(); }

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
        QVERIFY(openList(kind));
        QCOMPARE(rowCount(), count); // spaces of other workspaces are left out
        QCOMPARE(rowName(0), firstName);
        w->bothThemes(QStringLiteral("ridira-%1-list").arg(kind));

        QVERIFY(openRow(0));
        QCOMPARE(w->query(QStringLiteral("record")).isEmpty(), false);
        QVERIFY(find(QStringLiteral("tab-Overview"))->property("selected").toBool());
        w->bothThemes(QStringLiteral("ridira-%1-detail").arg(kind));

        // A tab is kept in the address and shows its own data.
        QVERIFY(w->press(QStringLiteral("tab-") + tab));
        QTRY_COMPARE(w->query(QStringLiteral("tab")), tab);
        QTRY_VERIFY(find(QStringLiteral("tab-") + tab)->property("selected").toBool());
        QVERIFY(w->waitFor(content));
        w->bothThemes(QStringLiteral("ridira-%1-tab").arg(kind));
        QVERIFY(w->press(QStringLiteral("tab-Overview")));
        QTRY_COMPARE(w->query(QStringLiteral("tab")), QStringLiteral("Overview"));

        // Closing removes the record and the tab; the next row opens on its Overview.
        QVERIFY(closeSheet());
        QTRY_VERIFY(w->query(QStringLiteral("record")).isEmpty());
        QVERIFY(w->query(QStringLiteral("tab")).isEmpty());
        QVERIFY(openRow(1));
        QTRY_VERIFY(find(QStringLiteral("tab-Overview"))->property("selected").toBool());
        QVERIFY(w->query(QStringLiteral("tab")).isEmpty());
    }

    // The status column shows the service's words made readable, with no change of case; the
    // Overview shows the record's status as the service sent it (an application's resourceStatus is
    // not one of the record view's fields). One window for the table: each case is its own search.
    void statusesReadAsTheServiceWords() {
        struct Case {
            const char* kind;
            const char* search;
            const char* shown;
            const char* overview; // empty: not on the Overview
        };
        const Case cases[] = {{"apps", "nightly", "failed / build error", ""},
                              {"dbs", "analytics", "build Failed", "buildFailed"},
                              {"apps", "orders", "deploying / queued", ""},
                              {"domains", "shop", "pending verification", "pending_verification"}};
        for (const Case& c : cases) {
            const QString shown = QString::fromUtf8(c.shown);
            QVERIFY(w->open(QStringLiteral("/ridira/%1?workspace=1001&search=%2")
                                .arg(QLatin1String(c.kind), QLatin1String(c.search))));
            QVERIFY2(crtest::waitUntil([&] { return rowCount() == 1 && w->textShown(shown); },
                                       QStringLiteral("one row with the status \"%1\"").arg(shown), listWait),
                     c.search);
            QVERIFY2(!w->textShown(shown.left(1).toUpper() + shown.mid(1).toLower()), c.shown);
            if (!*c.overview)
                continue;
            QVERIFY(openRow(0));
            QVERIFY(w->waitForText(QString::fromUtf8(c.overview)));
            QVERIFY(closeSheet());
        }
    }

    void searchAndSortLiveInTheAddress() {
        QVERIFY(openList(QStringLiteral("apps")));
        QVERIFY(w->open(QStringLiteral("/ridira/apps?workspace=1001&search=orders")));
        QTRY_COMPARE(rowCount(), 1);
        QCOMPARE(rowName(0), QStringLiteral("Orders API"));
        // Status text matches too: "failed / build error".
        QVERIFY(w->open(QStringLiteral("/ridira/apps?workspace=1001&search=build%20error")));
        QTRY_COMPARE(rowCount(), 1);
        QCOMPARE(rowName(0), QStringLiteral("Nightly jobs"));
        QVERIFY(w->open(QStringLiteral("/ridira/apps?workspace=1001&sort=name-desc")));
        QTRY_COMPARE(rowCount(), 3);
        QTRY_COMPARE(rowName(0), QStringLiteral("Storefront web"));

        // Typing writes the address; emptying removes the key.
        QVERIFY(w->type(QStringLiteral("collectionSearch"), QStringLiteral("web")));
        QTRY_COMPARE(w->query(QStringLiteral("search")), QStringLiteral("web"));
        QTRY_COMPARE(rowCount(), 1);
        for (int i = 0; i < 3; ++i)
            w->key(Qt::Key_Backspace);
        QTRY_VERIFY(!w->router().location().contains(QStringLiteral("search=")));
    }

    void linkReopensTheRecordAndEventsReload() {
        // A link names the open sheet: the page finds the row by its record id and opens it.
        QVERIFY(w->open(QStringLiteral("/ridira/dbs?workspace=1001&record=db_x&tab=Diagnostics&panels=") +
                        QString::fromLatin1(QUrl::toPercentEncoding(
                            R"([{"id":"live-resource","args":{"record":"db_x"}}])"))));
        QVERIFY(w->waitFor(QStringLiteral("liveResourceDetail")));
        QCOMPARE(find(QStringLiteral("liveResourceDetail"))->property("recordId").toString(), QStringLiteral("db_x"));
        QTRY_VERIFY(find(QStringLiteral("tab-Diagnostics"))->property("selected").toBool());

        // A change in the workspace reloads the list and the open tab's data.
        const QString list = QStringLiteral("/api/v1/workspaces/1001/databases");
        const QString diagnostics = list + QStringLiteral("/db_x/diagnostics");
        QTRY_VERIFY(!service().requestsTo(diagnostics).isEmpty());
        auto& events = service().state<devservice::EventStreams>(devservice::EventStreams::key);
        const QString eventPath = QStringLiteral("/api/v1/native/workspaces/1001/events");
        QTRY_VERIFY(events.openCount(eventPath) > 0);
        const auto listed = service().requestsTo(list).size();
        const auto loaded = service().requestsTo(diagnostics).size();
        events.send(eventPath, QStringLiteral("changed"));
        QTRY_VERIFY(service().requestsTo(list).size() > listed);
        QTRY_VERIFY(service().requestsTo(diagnostics).size() > loaded);

        // Refresh reloads the list only.
        QVERIFY(closeSheet());
        const auto before = service().requestsTo(list).size();
        const auto mark = service().requestLog().size();
        QVERIFY(w->press(QStringLiteral("refreshResources")));
        QTRY_VERIFY(service().requestsTo(list).size() > before);
        const auto log = service().requestLog();
        for (auto i = mark; i < log.size(); ++i)
            QVERIFY2(!log[i].path.startsWith(list + QLatin1Char('/')), qPrintable(log[i].path));
    }

    void cardsCarryTheirActions() {
        QVERIFY(openList(QStringLiteral("domains")));
        QVERIFY(openRow(0));
        QVERIFY(w->press(QStringLiteral("tab-DNS records")));
        QTRY_COMPARE(w->count(QStringLiteral("resourceCard")), 3);
        QVERIFY(w->waitForText(QStringLiteral("Value: cv-verify=8c1f")));
        QVERIFY(w->textShown(QStringLiteral("TTL: 300 seconds")));
        QVERIFY(w->textShown(QStringLiteral("Value: —")));
        QVERIFY(w->textShown(QStringLiteral("Edit DNS record _verify")));
        QVERIFY(w->textShown(QStringLiteral("Add record")));
        // The Overview's deletion sits below the divider.
        QVERIFY(w->press(QStringLiteral("tab-Overview")));
        QVERIFY(w->waitForText(QStringLiteral("Remove domain ownership")));
    }

    // A space's Files tab is the files area's manager of that space; its Billing tab the storage
    // billing view; both read their own paths of that space.
    void spaceFilesAndBillingTabs() {
        auto& storage = devservice::storageState(service());
        storage.putBytes(QStringLiteral("sp_assets"), QStringLiteral("logo.png"), QByteArray("png"));
        storage.space(QStringLiteral("sp_assets")).billing = Json::parse(R"({
            "usage": {"storedBytes": 1536, "remainingBytes": 2048, "downloadedBytesThisMonth": 0},
            "allocations": [{"storageClass": "general", "allocatedBytes": 107374182400, "currency": "INR",
                             "monthlyAmountMinor": 49900}],
            "canManage": true, "paymentProviders": ["cashfree"]})");
        QVERIFY(openList(QStringLiteral("spaces")));
        QVERIFY(openRow(0));
        const QString base = QStringLiteral("/api/v1/storage/spaces/sp_assets");

        QVERIFY(w->press(QStringLiteral("tab-Files")));
        QVERIFY(w->waitFor(QStringLiteral("liveFilesPage")));
        QCOMPARE(find(QStringLiteral("liveFilesPage"))->property("spaceId").toString(), QStringLiteral("sp_assets"));
        QCOMPARE(find(QStringLiteral("liveFilesPage"))->property("title").toString(), QStringLiteral("Space files"));
        QVERIFY(w->waitForText(QStringLiteral("logo.png")));
        QVERIFY(!service().requestsTo(base + QStringLiteral("/objects")).isEmpty());
        // Still inside the space's sheet.
        QVERIFY(find(QStringLiteral("liveResourceDetail")));
        w->bothThemes(QStringLiteral("ridira-space-files"));

        QVERIFY(w->press(QStringLiteral("tab-Billing")));
        QVERIFY(w->waitFor(QStringLiteral("storageBilling")));
        QVERIFY(w->waitForText(QStringLiteral("₹499.00 / month")));
        QVERIFY(find(QStringLiteral("storageUsageSummary")));
        QVERIFY(w->textShown(QStringLiteral("Change allocation")));
        QCOMPARE(service().requestsTo(base + QStringLiteral("/billing")).size(), 1);
        w->bothThemes(QStringLiteral("ridira-space-billing"));
        QVERIFY(w->press(QStringLiteral("tab-Files")));
        QVERIFY(w->waitForText(QStringLiteral("logo.png")));
    }

    // An application's commands are sent only after their confirmation; its editors and log open
    // from their tabs; the environment editor closes when the workspace changes.
    void applicationActionsEditorsAndLog() {
        const QString base = QStringLiteral("/api/v1/workspaces/1001/applications/app_jobs");
        QVERIFY(openList(QStringLiteral("apps")));
        QVERIFY(openRow(0));
        QVERIFY(w->waitFor(QStringLiteral("applicationActions")));
        w->bothThemes(QStringLiteral("ridira-app-actions"));
        service().clearLog();
        QVERIFY(w->press(QStringLiteral("applicationRidira")));
        QVERIFY(w->waitFor(QStringLiteral("apiForm")));
        QVERIFY(find(QStringLiteral("liveResourceDetail")));
        QVERIFY(w->textShown(QStringLiteral("Ridira")));
        w->bothThemes(QStringLiteral("ridira-app-confirm"));
        QCOMPARE(service().requestsTo(base + QStringLiteral("/action")).size(), 0);
        QVERIFY(w->press(QStringLiteral("apiFormConfirm")));
        QTRY_COMPARE(service().requestsTo(base + QStringLiteral("/action")).size(), 1);
        QCOMPARE(service().requestsTo(base + QStringLiteral("/action")).first().body,
                 QByteArray(R"({"action":"redeploy"})"));
        QVERIFY(w->waitGone(QStringLiteral("apiForm")));

        // A menu command: cancelled sends nothing, confirmed sends its key.
        QVERIFY(w->press(QStringLiteral("applicationMoreActions")));
        QVERIFY(w->waitFor(QStringLiteral("applicationAction-cancel_current_and_ridira_latest")));
        QVERIFY(!find(QStringLiteral("applicationAction-redeploy")));
        QVERIFY(w->press(QStringLiteral("applicationAction-cancel_current_and_ridira_latest")));
        QVERIFY(w->waitFor(QStringLiteral("apiForm")));
        QVERIFY(w->press(QStringLiteral("apiFormCancel")));
        QVERIFY(w->waitGone(QStringLiteral("apiForm")));
        QCOMPARE(service().requestsTo(base + QStringLiteral("/action")).size(), 1);
        QVERIFY(w->press(QStringLiteral("applicationMoreActions")));
        QVERIFY(w->press(QStringLiteral("applicationAction-stop")));
        QVERIFY(w->waitFor(QStringLiteral("apiForm")));
        // The server's refusal stays in the panel.
        devservice::applicationsArea(service()).actionFailStatus = 409;
        QVERIFY(w->press(QStringLiteral("apiFormConfirm")));
        QVERIFY(w->waitForText(QStringLiteral("This item has changed. Refresh before trying again.")));
        devservice::applicationsArea(service()).actionFailStatus = 0;
        QVERIFY(w->press(QStringLiteral("apiFormConfirm")));
        QVERIFY(w->waitGone(QStringLiteral("apiForm")));
        QCOMPARE(service().requestsTo(base + QStringLiteral("/action")).last().body,
                 QByteArray(R"({"action":"stop"})"));

        // The environment editor over the sheet.
        QVERIFY(w->press(QStringLiteral("tab-Environment")));
        QVERIFY(w->press(QStringLiteral("editEnvironment")));
        QTRY_COMPARE(w->count(QStringLiteral("environmentRow")), 3);
        QVERIFY(find(QStringLiteral("liveResourceDetail")));
        w->bothThemes(QStringLiteral("ridira-app-environment"));
        QCOMPARE(countEnvironmentSaves(base), 0);
        QVERIFY(w->press(QStringLiteral("environmentSave")));
        QTRY_COMPARE(countEnvironmentSaves(base), 1);
        QVERIFY(w->waitGone(QStringLiteral("environmentEditor")));

        // A workspace change closes it, so that it never writes under the other one. (The press
        // that opened it ends once its sheet has closed; until then a press is ignored.)
        QVERIFY(crtest::waitUntil(
            [&] {
                return find(QStringLiteral("environmentEditor")) ||
                       (find(QStringLiteral("editEnvironment")) &&
                        w->whyNotPressable(find(QStringLiteral("editEnvironment"))).isEmpty() &&
                        w->press(find(QStringLiteral("editEnvironment"))) &&
                        crtest::waitQuietly(
                            [&] { return find(QStringLiteral("environmentEditor")) != nullptr; }, 2000));
            },
            QStringLiteral("the environment editor to open again")));
        QVERIFY(w->waitFor(QStringLiteral("environmentRow")));
        // The workspace picker opens over the editor (the rail stays under the pointer while a
        // sheet is open; assistive tools reach only the sheet); the choice changes the session's
        // workspace.
        QVERIFY(w->press(QStringLiteral("Switch workspace")));
        QVERIFY(w->waitFor(QStringLiteral("Client projects")));
        QVERIFY(find(QStringLiteral("environmentEditor")));
        QVERIFY(w->press(QStringLiteral("Client projects")));
        QTRY_COMPARE(w->session().state().workspace, QStringLiteral("1002"));
        QVERIFY(w->waitGone(QStringLiteral("environmentEditor")));
        QCOMPARE(countEnvironmentSaves(base), 1);
    }

    // "Edit environment" stands above the summary: it is there while the summary loads and after
    // its load failed, and opens the editor.
    void editEnvironmentWhileTheSummaryLoads_data() {
        QTest::addColumn<bool>("failed");
        QTest::newRow("while it loads") << false;
        QTest::newRow("after a failed load") << true;
    }
    void editEnvironmentWhileTheSummaryLoads() {
        QFETCH(bool, failed);
        const QString base = QStringLiteral("/api/v1/workspaces/1001/applications/app_jobs");
        devservice::Fault failing;
        failing.method = "GET";
        failing.pathPrefix = base + QStringLiteral("/environment");
        failing.status = 503;
        failing.remaining = 1000;
        service().addFault(failing);
        QVERIFY(openList(QStringLiteral("apps")));
        QVERIFY(openRow(0));
        QVERIFY(w->press(QStringLiteral("tab-Environment")));
        if (failed) {
            QVERIFY(w->waitFor(QStringLiteral("apiContentFailure")));
            QVERIFY(!find(QStringLiteral("apiContentProgress")));
        } else {
            QVERIFY(crtest::waitUntil(
                [&] { return service().requestsTo(base + QStringLiteral("/environment")).size() >= 2; },
                QStringLiteral("the summary's retries")));
            QVERIFY(find(QStringLiteral("apiContentProgress")));
        }
        QVERIFY(!find(QStringLiteral("environmentHeading")));
        w->bothThemes(failed ? QStringLiteral("ridira-app-environment-failed")
                             : QStringLiteral("ridira-app-environment-loading"));
        QVERIFY(w->press(QStringLiteral("editEnvironment")));
        QVERIFY(w->waitFor(QStringLiteral("environmentEditor")));
        QVERIFY(find(QStringLiteral("liveResourceDetail")));
        service().clearFaults();
    }

    void applicationSettingsLogAndDownload() {
        QVERIFY(openList(QStringLiteral("apps")));
        QVERIFY(openRow(0));
        QVERIFY(w->press(QStringLiteral("tab-Settings")));
        QVERIFY(w->press(QStringLiteral("editSettings")));
        QVERIFY(w->waitFor(QStringLiteral("apiForm")));
        QVERIFY(w->textShown(QStringLiteral("public Error Mode")));
        // The long form lays out after it shows: its buttons end below its first input.
        QVERIFY(crtest::waitUntil(
            [&] {
                QQuickItem* input = find(QStringLiteral("apiFormInput"));
                QQuickItem* cancel = find(QStringLiteral("apiFormCancel"));
                return input && cancel &&
                       cancel->mapToScene(QPointF(0, 0)).y() >=
                           input->mapToScene(QPointF(0, input->height())).y();
            },
            QStringLiteral("the settings form's layout")));
        w->bothThemes(QStringLiteral("ridira-app-settings"));
        QVERIFY(w->press(QStringLiteral("apiFormCancel")));
        QVERIFY(w->waitGone(QStringLiteral("apiForm")));

        // A 5 MB log: its last 100,000 characters, selectable.
        QVERIFY(w->press(QStringLiteral("tab-Logs")));
        QQuickItem* log = w->await(QStringLiteral("deploymentLogText"));
        QVERIFY(log);
        QCOMPARE(log->property("length").toInt(), 100000);
        QVERIFY(log->property("selectByMouse").toBool());
        QVERIFY(find(QStringLiteral("deploymentLogCut")));
        w->bothThemes(QStringLiteral("ridira-app-log"));

        QVERIFY(w->press(QStringLiteral("tab-Backups")));
        QVERIFY(w->waitFor(QStringLiteral("downloadBackup")));
        w->bothThemes(QStringLiteral("ridira-app-backups"));

        // A backup downloads into a new file of the folder picked; a second download into that
        // folder, which now holds the name, fails with the writer's message before anything is
        // fetched, and the file stays as it was.
        QTemporaryDir dir;
        folders.folder = dir.path();
        devservice::applicationsArea(service()).artifactBytes = 256 * 1024 + 3;
        const QString path =
            QStringLiteral("/api/v1/workspaces/1001/applications/app_jobs/backups/bk_1/download");
        QVERIFY(w->press(QStringLiteral("downloadBackup")));
        QVERIFY(w->waitForText(QStringLiteral("Backup downloaded. Existing files were preserved.")));
        const QString saved = dir.filePath(QStringLiteral("backup-bk_1.tar.gz"));
        QTRY_COMPARE(QFileInfo(saved).size(), qint64(256 * 1024 + 3));
        QCOMPARE(service().requestsTo(path).size(), 1);

        QFile mine(saved);
        QVERIFY(mine.open(QIODevice::WriteOnly | QIODevice::Truncate));
        mine.write("mine");
        mine.close();
        QVERIFY(w->press(QStringLiteral("downloadBackup")));
        QTRY_COMPARE(folders.asked, 2);
        QVERIFY(w->waitForText(
            QStringLiteral("Restore would overwrite an existing file. Choose an empty destination.")));
        w->bothThemes(QStringLiteral("ridira-app-backup-refused"));
        QCOMPARE(service().requestsTo(path).size(), 1);
        QCOMPARE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
                 QStringList{QStringLiteral("backup-bk_1.tar.gz")});
        QVERIFY(mine.open(QIODevice::ReadOnly));
        QCOMPARE(mine.readAll(), QByteArray("mine"));
    }

    void noWorkspaceShowsOnlyTheNotice() {
        // An account without workspaces (see init): the page shows the notice and asks for nothing.
        QTRY_VERIFY(w->session().state().workspace.isEmpty());
        service().clearLog();
        QVERIFY(w->open(QStringLiteral("/ridira/apps")));
        QVERIFY(w->waitFor(QStringLiteral("chooseWorkspace")));
        QVERIFY(!find(QStringLiteral("collectionList")));
        QVERIFY(!find(QStringLiteral("pageContent")));
        for (const auto& r : service().requestLog())
            QVERIFY2(!r.path.contains(QStringLiteral("/applications")), qPrintable(r.path));
    }
};

// Before the application object: output goes out line by line, so a run that is killed still shows
// how far it came, and QtTest's own watchdog names a function that hangs before the suite's limit
// of 300 s ends the process without a word.
void beforeApplication() {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (qEnvironmentVariableIsEmpty("QTEST_FUNCTION_TIMEOUT"))
        qputenv("QTEST_FUNCTION_TIMEOUT", "240000");
}

} // namespace tst_resources_page_ns

CR_TEST_MAIN_WITH(tst_resources_page_ns::TestResourcesPage, tst_resources_page_ns::beforeApplication)
#include "tst_resources_page.moc"
