// The database explorer in a real window against the local service: the Tables tab lists the
// objects and SQL runs into the bounded grid, with screenshots of both in both themes.
#include "app/root_view.h"
#include "area_auth.h"
#include "area_databases.h"
#include "area_session.h"
#include "core/api/api_client.h"
#include "core/session/secure_storage_factory.h"
#include "core/session/session_controller.h"
#include "core/startup_providers.h"
#include "core/url_form.h"
#include "features/ridira/database_workflows.h"
#include "kit/api_form.h"
#include "kit/theme/theme_state.h"
#include "kit/widgets/app_bottom_sheet.h"
#include "navigation/router.h"
#include "test_support.h"

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickView>
#include <QUrl>

using namespace cr;

class TestDatabaseWindow : public QObject {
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
        router().go(QStringLiteral("/ridira/") + kind + QStringLiteral("?workspace=ws-halvex"));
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

    const QString base = QStringLiteral("/api/v1/workspaces/ws-halvex/databases/db_orders");
    QStringList rowPages() const {
        QStringList out;
        for (const auto& r : service->requestLog())
            if (r.path == base + QStringLiteral("/explorer/rows") && r.method == "GET")
                out << r.rawQuery;
        return out;
    }
    void click(QQuickItem* item) {
        QVERIFY(item);
        QTRY_VERIFY(item->isEnabled());
        const QPointF c = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(view.get(), Qt::LeftButton, {}, c.toPoint());
    }
    void bothThemes(const QString& name) {
        shot(name + QStringLiteral("-light"));
        root->theme()->setChoice(QStringLiteral("dark"));
        QTRY_VERIFY(root->theme()->dark());
        shot(name + QStringLiteral("-dark"));
        root->theme()->setChoice(QStringLiteral("light"));
        QTRY_VERIFY(!root->theme()->dark());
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
        crtest::wait(session.activate(QStringLiteral("ws-halvex")));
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

    void browseAndRun() {
        router().go(QStringLiteral("/ridira/dbs?workspace=ws-halvex&search=orders"));
        QTRY_VERIFY(find(QStringLiteral("liveResourcesPage")));
        QTRY_COMPARE(rowCount(), 1);
        openRow(0);
        press(find(QStringLiteral("tab-Tables")));
        QTRY_COMPARE(query(QStringLiteral("tab")), QStringLiteral("Tables"));
        QTRY_VERIFY(find(QStringLiteral("databaseTables")));
        QTRY_VERIFY(find(QStringLiteral("databaseObject-events")));
        QVERIFY(!service->requestsTo(base + QStringLiteral("/explorer/objects")).isEmpty());
        QCOMPARE(service->requestsTo(base + QStringLiteral("/explorer/objects")).first().rawQuery, QString());
        bothThemes(QStringLiteral("database-objects"));


        // Run SQL over the wide table: the result sheet shows the bounded grid.
        press(find(QStringLiteral("databaseRunQuery")));
        QTRY_VERIFY(find(QStringLiteral("apiForm")));
        auto* form = find(QStringLiteral("apiForm"))->property("form").value<ApiFormState*>();
        QVERIFY(form);
        form->setText(QStringLiteral("query"), QStringLiteral("select * from wide_metrics"));
        press(find(QStringLiteral("apiFormConfirm")));
        QTRY_VERIFY(find(QStringLiteral("databaseResultGrid")));
        QTRY_VERIFY(textShown(view->contentItem(), QStringLiteral("50 rows / 40 columns")));
        // Columns in the reply's order, not sorted by name.
        const QStringList wide = find(QStringLiteral("databaseResultDetails"))->property("columnNames").toStringList();
        QCOMPARE(wide.mid(0, 3), (QStringList{"metric_0", "metric_1", "metric_2"}));
        QVERIFY(textShown(view->contentItem(), QStringLiteral("Showing the first 50 rows. Use pagination to browse more.")));
        QVERIFY(textShown(view->contentItem(), QStringLiteral("Showing up to 40 columns. Select fewer columns in your query to inspect them.")));
        bothThemes(QStringLiteral("database-result-grid"));
        // A cell's text can be selected and copied: under the pointer it turns selectable, and it
        // stays so while it holds the selection.
        {
            QQuickItem* table = find(QStringLiteral("databaseResultTable"));
            QVERIFY(table);
            auto* cells = table->property("contentItem").value<QQuickItem*>();
            QQuickItem* cell = cells ? cells->childAt(20, 20) : nullptr;
            QVERIFY(cell);
            QCOMPARE(cell->objectName(), QStringLiteral("databaseResultCell"));
            const QString shown = cell->property("display").toString();
            QVERIFY(!shown.isEmpty() && shown.size() < 12);
            const QPoint start = cell->mapToScene(QPointF(9, 14)).toPoint();
            const QPoint end = cell->mapToScene(QPointF(200, 14)).toPoint();
            QTest::mouseMove(view.get(), start);
            QTRY_VERIFY(findIn(cell, QStringLiteral("databaseResultCellText")));
            QQuickItem* text = findIn(cell, QStringLiteral("databaseResultCellText"));
            QTest::mousePress(view.get(), Qt::LeftButton, {}, start);
            QTest::mouseMove(view.get(), end);
            QTest::mouseRelease(view.get(), Qt::LeftButton, {}, end);
            QTRY_COMPARE(text->property("selectedText").toString(), shown);
            QTest::mouseMove(view.get(), find(QStringLiteral("databaseResultSummary"))->mapToScene(QPointF(2, 2)).toPoint());
            QCOMPARE(findIn(cell, QStringLiteral("databaseResultCellText")), text);
            QTest::keySequence(view.get(), QKeySequence::Copy);
            QTRY_COMPARE(QGuiApplication::clipboard()->text(), shown);
        }
        const auto runs = devservice::databasesArea(*service).database(QStringLiteral("db_orders")).queries;
        QCOMPARE(QString::fromStdString(runs.back().dump()),
                 QStringLiteral(R"({"rowLimit":100,"query":"select * from wide_metrics","allowChanges":false})"));
        // The result sheet's own close button: the nearest one above the grid.
        QQuickItem* closeResult = nullptr;
        for (QQuickItem* up = find(QStringLiteral("databaseResultGrid")); up && !closeResult; up = up->parentItem())
            closeResult = findIn(up, QStringLiteral("closePanelButton"));
        press(closeResult);
        QTRY_VERIFY(!find(QStringLiteral("databaseResultGrid")));
        QVERIFY(find(QStringLiteral("liveResourceDetail")));

        // Back from the result: opening a table keeps the Tables tab and shows its first page of rows.
        press(find(QStringLiteral("databaseObject-events")));
        QTRY_COMPARE(query(QStringLiteral("table")), QStringLiteral("events"));
        QCOMPARE(query(QStringLiteral("tab")), QStringLiteral("Tables"));
        QTRY_VERIFY(find(QStringLiteral("databaseTablesBack")) && find(QStringLiteral("databaseTablesBack"))->isVisible());
        // One request for the table's first page: never one with the table but not yet its schema.
        QTRY_COMPARE(rowPages(), QStringList{QStringLiteral("schema=public&table=events&page=1")});
        QVERIFY(find(QStringLiteral("databaseTables")));
        QTRY_VERIFY(find(QStringLiteral("databaseRowCard")));
        QCOMPARE(findIn(find(QStringLiteral("databaseRowCard")), QStringLiteral("databaseResultDetails"))
                     ->property("columnNames").toStringList(),
                 (QStringList{"id", "kind", "amount", "ok", "at"}));
        press(find(QStringLiteral("databaseNextPage")));
        QTRY_COMPARE(query(QStringLiteral("rowPage")), QStringLiteral("2"));
        QTRY_COMPARE(rowPages().size(), 2);
        QCOMPARE(rowPages().last(), QStringLiteral("schema=public&table=events&page=2"));
        QVERIFY(find(QStringLiteral("databaseTables")));
        bothThemes(QStringLiteral("database-rows"));
    }

    // Running a saved query sends its id and shows the reply in the result sheet's grid.
    void savedQueryRunShowsTheGrid() {
        router().go(QStringLiteral("/ridira/dbs?workspace=ws-halvex&search=orders"));
        QTRY_VERIFY(find(QStringLiteral("liveResourcesPage")));
        QTRY_COMPARE(rowCount(), 1);
        openRow(0);
        press(find(QStringLiteral("tab-Saved queries")));
        QTRY_VERIFY(find(QStringLiteral("savedQueryCard")));
        std::function<QQuickItem*(QQuickItem*)> runButton = [&](QQuickItem* item) -> QQuickItem* {
            if (!item || !item->isVisible())
                return nullptr;
            if (item->objectName() == QStringLiteral("runSavedQuery") &&
                item->property("text").toString() == QStringLiteral("Run Open orders"))
                return item;
            for (QQuickItem* child : item->childItems())
                if (QQuickItem* found = runButton(child))
                    return found;
            return nullptr;
        };
        QTRY_VERIFY(runButton(view->contentItem()));
        bothThemes(QStringLiteral("database-saved-queries"));
        press(runButton(view->contentItem()));
        QTRY_VERIFY(find(QStringLiteral("apiFormConfirm")));
        press(find(QStringLiteral("apiFormConfirm")));
        QTRY_VERIFY(find(QStringLiteral("databaseResultGrid")));
        const auto runs = devservice::databasesArea(*service).database(QStringLiteral("db_orders")).queries;
        QCOMPARE(QString::fromStdString(runs.back().value("savedQueryId", std::string())), QStringLiteral("sq_1"));
        QQuickItem* details = find(QStringLiteral("databaseResultDetails"));
        QVERIFY(!details->property("columnNames").toStringList().isEmpty());
        QTRY_VERIFY(find(QStringLiteral("databaseResultCell")));
    }
};

CR_TEST_MAIN(TestDatabaseWindow)
#include "tst_database_window.moc"
