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
#include "kit/feedback.h"
#include "kit/theme/theme_state.h"
#include "kit/widgets/app_bottom_sheet.h"
#include "live_window.h"
#include "navigation/router.h"
#include "test_support.h"

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickView>
#include <QUrl>

using namespace cr;

namespace tst_database_window_ns {

class TestDatabaseWindow : public QObject {
    Q_OBJECT

    std::unique_ptr<crtest::LiveWindow> w;

    devservice::DevService& service() { return w->service(); }
    QAbstractItemModel* rows() const {
        QQuickItem* list = w->find(QStringLiteral("collectionList"));
        return list ? list->property("rows").value<QAbstractItemModel*>() : nullptr;
    }
    int rowCount() const { return rows() ? rows()->rowCount() : -1; }

    const QString base = QStringLiteral("/api/v1/workspaces/1001/databases/db_orders");
    QStringList rowPages() {
        QStringList out;
        for (const auto& r : service().requestLog())
            if (r.path == base + QStringLiteral("/explorer/rows") && r.method == "GET")
                out << r.rawQuery;
        return out;
    }
    // The database's detail sheet, opened from its row of the list as a user does.
    bool openOrders() {
        if (!w->open(QStringLiteral("/ridira/dbs?workspace=1001&search=orders")))
            return false;
        if (!crtest::waitUntil([&] { return rowCount() == 1; }, QStringLiteral("one database row")))
            return false;
        return w->press(QStringLiteral("orders")) && w->waitFor(QStringLiteral("liveResourceDetail"));
    }

private Q_SLOTS:
    void init() {
        crtest::WindowOptions options;
        options.workspace = QStringLiteral("1001");
        w = std::make_unique<crtest::LiveWindow>(std::move(options));
        QVERIFY(w->ok());
    }
    void cleanup() { w.reset(); }

    void browseAndRun() {
        QVERIFY(openOrders());
        QVERIFY(w->press(QStringLiteral("tab-Tables")));
        QTRY_COMPARE(w->query(QStringLiteral("tab")), QStringLiteral("Tables"));
        QVERIFY(w->waitFor(QStringLiteral("databaseTables")));
        QVERIFY(w->waitFor(QStringLiteral("databaseObject-events")));
        QVERIFY(!service().requestsTo(base + QStringLiteral("/explorer/objects")).isEmpty());
        QCOMPARE(service().requestsTo(base + QStringLiteral("/explorer/objects")).first().rawQuery,
                 QString());
        w->bothThemes(QStringLiteral("database-objects"));

        // Run SQL over the wide table: the result sheet shows the bounded grid.
        QVERIFY(w->press(QStringLiteral("databaseRunQuery")));
        QVERIFY(w->waitFor(QStringLiteral("apiForm")));
        QVERIFY(w->type(QStringLiteral("SQL query"), QStringLiteral("select * from wide_metrics")));
        QStringList notices;
        FeedbackQueue& feedbackLine = w->scope().read(feedbackProvider);
        const auto recorder = connect(&feedbackLine, &FeedbackQueue::currentChanged, this, [&] {
            if (!feedbackLine.current().isEmpty())
                notices << feedbackLine.current();
        });
        QVERIFY(w->press(QStringLiteral("apiFormConfirm")));
        QVERIFY(w->waitFor(QStringLiteral("databaseResultGrid")));
        // A query's run is a form like every write: its success says "Saved.", also for a SELECT.
        QTRY_COMPARE(notices, QStringList{QStringLiteral("Saved.")});
        disconnect(recorder);
        QVERIFY(w->waitForText(QStringLiteral("50 rows / 40 columns")));
        // Columns in the reply's order, not sorted by name.
        const QStringList wide =
            w->find(QStringLiteral("databaseResultDetails"))->property("columnNames").toStringList();
        QCOMPARE(wide.mid(0, 3), (QStringList{"metric_0", "metric_1", "metric_2"}));
        QVERIFY(w->textShown(QStringLiteral("Showing the first 50 rows. Use pagination to browse more.")));
        QVERIFY(w->textShown(
            QStringLiteral("Showing up to 40 columns. Select fewer columns in your query to inspect them.")));
        w->bothThemes(QStringLiteral("database-result-grid"));
        // A cell's text can be selected and copied: under the pointer it turns selectable, and it
        // stays so while it holds the selection.
        {
            QQuickItem* table = w->find(QStringLiteral("databaseResultTable"));
            QVERIFY(table);
            auto* cells = table->property("contentItem").value<QQuickItem*>();
            QQuickItem* cell = cells ? cells->childAt(20, 20) : nullptr;
            QVERIFY(cell);
            QCOMPARE(cell->objectName(), QStringLiteral("databaseResultCell"));
            const QString shown = cell->property("display").toString();
            QVERIFY(!shown.isEmpty() && shown.size() < 12);
            const QPoint start = cell->mapToScene(QPointF(9, 14)).toPoint();
            const QPoint end = cell->mapToScene(QPointF(200, 14)).toPoint();
            QQuickView* view = &w->view();
            QTest::mouseMove(view, start);
            QTRY_VERIFY(w->find(QStringLiteral("databaseResultCellText"), cell));
            QQuickItem* text = w->find(QStringLiteral("databaseResultCellText"), cell);
            QTest::mousePress(view, Qt::LeftButton, {}, start);
            QTest::mouseMove(view, end);
            QTest::mouseRelease(view, Qt::LeftButton, {}, end);
            QTRY_COMPARE(text->property("selectedText").toString(), shown);
            QTest::mouseMove(
                view, w->find(QStringLiteral("databaseResultSummary"))->mapToScene(QPointF(2, 2)).toPoint());
            QCOMPARE(w->find(QStringLiteral("databaseResultCellText"), cell), text);
            w->keys(QKeySequence::Copy);
            QTRY_COMPARE(QGuiApplication::clipboard()->text(), shown);
        }
        // Without a pointer: Tab reaches the grid, the arrows move the current cell, Ctrl+C copies
        // it, Enter opens its text selected whole and Escape goes back to the grid.
        {
            QQuickItem* table = w->find(QStringLiteral("databaseResultTable"));
            QVERIFY(table);
            QTest::mouseMove(
                &w->view(),
                w->find(QStringLiteral("databaseResultSummary"))->mapToScene(QPointF(2, 2)).toPoint());
            // The grid itself, not a cell's text inside it.
            const auto gridFocused = [&] { return w->view().activeFocusItem() == table; };
            for (int tab = 0; tab < 80 && !gridFocused(); ++tab)
                w->key(Qt::Key_Tab);
            QVERIFY(gridFocused());
            const auto cellAt = [&](int row, int column) -> QQuickItem* {
                for (QQuickItem* cell : w->findAll(QStringLiteral("databaseResultCell"), table))
                    if (cell->property("row").toInt() == row && cell->property("column").toInt() == column)
                        return cell;
                return nullptr;
            };
            QVERIFY(cellAt(0, 0) && cellAt(0, 0)->property("current").toBool());
            QVERIFY(w->find(QStringLiteral("databaseResultCurrentCell"), cellAt(0, 0)));
            w->key(Qt::Key_Right);
            w->key(Qt::Key_Right);
            w->key(Qt::Key_Down);
            QTRY_VERIFY(cellAt(1, 2) && cellAt(1, 2)->property("current").toBool());
            QVERIFY(!cellAt(0, 0)->property("current").toBool());
            QGuiApplication::clipboard()->clear();
            w->keys(QKeySequence::Copy);
            const QString third = cellAt(1, 2)->property("display").toString();
            QVERIFY(!third.isEmpty());
            QTRY_COMPARE(QGuiApplication::clipboard()->text(), third);
            // Moving past the last column stays on it.
            for (int i = 0; i < 45; ++i)
                w->key(Qt::Key_Right);
            QTRY_VERIFY(cellAt(1, 39) && cellAt(1, 39)->property("current").toBool());
            w->key(Qt::Key_Home);
            QTRY_VERIFY(cellAt(1, 0) && cellAt(1, 0)->property("current").toBool());
            w->key(Qt::Key_Return);
            QQuickItem* text = w->find(QStringLiteral("databaseResultCellText"), cellAt(1, 0));
            QVERIFY(text);
            QTRY_VERIFY(text->hasActiveFocus());
            QCOMPARE(text->property("selectedText").toString(), cellAt(1, 0)->property("display").toString());
            w->key(Qt::Key_Escape);
            QTRY_VERIFY(gridFocused());
            QVERIFY(w->find(QStringLiteral("databaseResultGrid")));
            w->shot(QStringLiteral("database-result-grid-keyboard-light"));
        }
        const auto runs = devservice::databasesArea(service()).database(QStringLiteral("db_orders")).queries;
        QCOMPARE(
            QString::fromStdString(runs.back().dump()),
            QStringLiteral(R"({"rowLimit":100,"query":"select * from wide_metrics","allowChanges":false})"));
        // The result sheet's own close button: the nearest one above the grid.
        QQuickItem* closeResult = nullptr;
        for (QQuickItem* up = w->find(QStringLiteral("databaseResultGrid")); up && !closeResult;
             up = up->parentItem())
            closeResult = w->find(QStringLiteral("closePanelButton"), up);
        QVERIFY(w->press(closeResult));
        QVERIFY(w->waitGone(QStringLiteral("databaseResultGrid")));
        QVERIFY(w->find(QStringLiteral("liveResourceDetail")));

        // Back from the result: opening a table keeps the Tables tab and shows its first page of rows.
        QVERIFY(w->press(QStringLiteral("databaseObject-events")));
        QTRY_COMPARE(w->query(QStringLiteral("table")), QStringLiteral("events"));
        QCOMPARE(w->query(QStringLiteral("tab")), QStringLiteral("Tables"));
        QVERIFY(w->waitFor(QStringLiteral("databaseTablesBack")));
        // One request for the table's first page: never one with the table but not yet its schema.
        QTRY_COMPARE(rowPages(), QStringList{QStringLiteral("schema=public&table=events&page=1")});
        QVERIFY(w->find(QStringLiteral("databaseTables")));
        QVERIFY(w->waitFor(QStringLiteral("databaseRowCard")));
        QCOMPARE(w->find(QStringLiteral("databaseResultDetails"), w->find(QStringLiteral("databaseRowCard")))
                     ->property("columnNames")
                     .toStringList(),
                 (QStringList{"id", "kind", "amount", "ok", "at"}));
        // One card per row of the page, each the grid of its one row under its own heading.
        QTRY_COMPARE(w->count(QStringLiteral("databaseRowCard")), int(devservice::DatabasesArea::pageSize));
        for (QQuickItem* card : w->findAll(QStringLiteral("databaseRowCard"))) {
            QCOMPARE(w->count(QStringLiteral("databaseResultDetails"), card), 1);
            QVERIFY(w->textShown(QStringLiteral("Database results"), card));
            QVERIFY(w->textShown(QStringLiteral("1 row / 5 columns"), card));
        }
        QVERIFY(w->press(QStringLiteral("databaseNextPage")));
        QTRY_COMPARE(w->query(QStringLiteral("rowPage")), QStringLiteral("2"));
        QTRY_COMPARE(rowPages().size(), 2);
        QCOMPARE(rowPages().last(), QStringLiteral("schema=public&table=events&page=2"));
        QVERIFY(w->find(QStringLiteral("databaseTables")));
        w->bothThemes(QStringLiteral("database-rows"));
    }

    // Running a saved query sends its id and shows the reply in the result sheet's grid.
    void savedQueryRunShowsTheGrid() {
        QVERIFY(openOrders());
        QVERIFY(w->press(QStringLiteral("tab-Saved queries")));
        QVERIFY(w->waitFor(QStringLiteral("savedQueryCard")));
        w->bothThemes(QStringLiteral("database-saved-queries"));
        QVERIFY(w->press(QStringLiteral("Run Open orders")));
        QVERIFY(w->press(QStringLiteral("apiFormConfirm")));
        QVERIFY(w->waitFor(QStringLiteral("databaseResultGrid")));
        const auto runs = devservice::databasesArea(service()).database(QStringLiteral("db_orders")).queries;
        QCOMPARE(QString::fromStdString(runs.back().value("savedQueryId", std::string())),
                 QStringLiteral("sq_1"));
        QQuickItem* details = w->find(QStringLiteral("databaseResultDetails"));
        QVERIFY(!details->property("columnNames").toStringList().isEmpty());
        QVERIFY(w->waitFor(QStringLiteral("databaseResultCell")));
    }
};

} // namespace tst_database_window_ns

CR_TEST_MAIN(tst_database_window_ns::TestDatabaseWindow)
#include "tst_database_window.moc"
