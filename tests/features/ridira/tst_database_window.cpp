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
#include <QtQuickTest/quicktest.h>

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
    // The body of the last request of method to the rows endpoint, as the service received it.
    QByteArray lastRowWrite(const QByteArray& method) {
        QByteArray body;
        for (const auto& r : service().requestLog())
            if (r.path == base + QStringLiteral("/explorer/rows") && r.method == method)
                body = r.body;
        return body;
    }
    int rowWrites(const QByteArray& method) {
        int n = 0;
        for (const auto& r : service().requestLog())
            n += r.path == base + QStringLiteral("/explorer/rows") && r.method == method;
        return n;
    }
    // Reads of the rows the service answered since the last change of a row.
    int rowReadsSinceLastWrite() {
        int reads = 0;
        for (const auto& r : service().requestLog())
            if (r.path == base + QStringLiteral("/explorer/rows"))
                reads = r.method == "GET" ? reads + 1 : 0;
        return reads;
    }
    // The row card whose grid shows text in one of its cells.
    QQuickItem* cardShowing(const QString& text) {
        for (QQuickItem* card : w->findAll(QStringLiteral("databaseRowCard")))
            for (QQuickItem* cell : w->findAll(QStringLiteral("databaseResultCell"), card))
                if (cell->property("display").toString() == text)
                    return card;
        return nullptr;
    }
    const QString ledgerTarget = QStringLiteral("9007199254740993");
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
        QCOMPARE(wide.mid(9, 3), (QStringList{"metric_9", "metric_10", "metric_11"}));
        QVERIFY(w->textShown(QStringLiteral("Showing the first 50 rows. Use pagination to browse more.")));
        QVERIFY(w->textShown(
            QStringLiteral("Showing up to 40 columns. Select fewer columns in your query to inspect them.")));
        w->bothThemes(QStringLiteral("database-result-grid"));
        // A cell's text can be selected and copied: under the pointer it turns selectable, and it
        // stays so while it holds the selection.
        {
            QQuickItem* table = w->find(QStringLiteral("databaseResultTable"));
            QVERIFY(table);
            // The grid makes its cells when it is next laid out, which a loaded machine may not
            // have reached when the row count shows.
            QQuickItem* cell = nullptr;
            QTRY_VERIFY([&] {
                auto* cells = table->property("contentItem").value<QQuickItem*>();
                cell = cells ? cells->childAt(20, 20) : nullptr;
                return cell != nullptr;
            }());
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

    // The ledger table's rows as a user opens them from the Tables tab.
    bool openLedger() {
        if (!openOrders() || !w->press(QStringLiteral("tab-Tables")) ||
            !w->press(QStringLiteral("databaseObject-ledger")))
            return false;
        return crtest::waitUntil([&] { return cardShowing(ledgerTarget) != nullptr; },
                                 QStringLiteral("the ledger's rows"));
    }
    // Ticks a column of the row editor; what the tick shows (its value field) is laid out before
    // anything else is pressed, so the next press aims at where its control is drawn.
    bool tick(const QString& column) {
        return w->press(QStringLiteral("rowColumn-") + column) && QQuickTest::qWaitForPolish(&w->view());
    }
    // Opens the Edit row sheet of the card showing key and ticks column.
    QQuickItem* editColumn(const QString& key, const QString& column) {
        const auto editOf = [&]() -> QQuickItem* {
            QQuickItem* card = cardShowing(key);
            return card ? w->find(QStringLiteral("databaseEditRow"), card) : nullptr;
        };
        QQuickItem* edit = editOf();
        if (!edit || !QQuickTest::qWaitForPolish(&w->view()) || !w->scrollTo(edit))
            return nullptr;
        // Scrolling may hand the card to a new delegate: press the one now shown.
        edit = editOf();
        if (!edit || !w->press(edit) || !w->waitFor(QStringLiteral("databaseRowEditor")) || !tick(column))
            return nullptr;
        return w->await(QStringLiteral("rowValue-") + column);
    }

    // Rows whose keys and values are beyond what a double holds (2^53 + 1 beside its neighbour 2^53,
    // the 64-bit extremes): Edit left as prefilled and changed, a value the column cannot hold,
    // Insert and Delete, each through the window; the service receives exactly the values.
    void largeIntegerRowsGoBackExactly() {
        QVERIFY(openLedger());
        QCOMPARE(w->count(QStringLiteral("databaseRowCard")), 2);
        QQuickItem* target = cardShowing(ledgerTarget);
        QVERIFY(cardShowing(QStringLiteral("9007199254740992")) != target);
        QVERIFY(cardShowing(QStringLiteral("9223372036854775807")) == target);
        QVERIFY(cardShowing(QStringLiteral("-9223372036854775808")));

        // Edit, left as prefilled: the value and the key go back as received.
        QQuickItem* amount = editColumn(ledgerTarget, QStringLiteral("amount"));
        QVERIFY(amount);
        QCOMPARE(crtest::editorIn(amount)->property("text").toString(),
                 QStringLiteral("9223372036854775807"));
        w->shot(QStringLiteral("database-edit-large-row"));
        QVERIFY(w->press(QStringLiteral("rowEditorSave")));
        QVERIFY(w->waitGone(QStringLiteral("databaseRowEditor")));
        QCOMPARE(lastRowWrite("PATCH"),
                 QByteArray(R"({"schema":"public","table":"ledger","values":{"amount":9223372036854775807},)"
                            R"("key":{"id":9007199254740993}})"));

        // Changed: a value the column's type cannot hold is refused and nothing is sent; a value it
        // can hold goes as its text, and the key as received.
        // The rows are read again after a save and drawn anew: press what that read drew.
        QVERIFY(crtest::waitUntil([&] { return rowReadsSinceLastWrite() > 0; },
                                  QStringLiteral("the rows read again")));
        QVERIFY(w->waitForFrame() && w->waitForFrame());
        QVERIFY(crtest::waitUntil([&] { return cardShowing(ledgerTarget) != nullptr; },
                                  QStringLiteral("the rows again")));
        amount = editColumn(ledgerTarget, QStringLiteral("amount"));
        QVERIFY(amount);
        QVERIFY(w->typeInto(amount, QStringLiteral("9223372036854775808")));
        QVERIFY(w->press(QStringLiteral("rowEditorSave")));
        QVERIFY(w->waitForText(QStringLiteral("Value out of range for amount.")));
        QCOMPARE(rowWrites("PATCH"), 1);
        QVERIFY(w->typeInto(amount, QStringLiteral("-9007199254740993")));
        QVERIFY(w->press(QStringLiteral("rowEditorSave")));
        QVERIFY(w->waitGone(QStringLiteral("databaseRowEditor")));
        QCOMPARE(lastRowWrite("PATCH"),
                 QByteArray(R"({"schema":"public","table":"ledger","values":{"amount":"-9007199254740993"},)"
                            R"("key":{"id":9007199254740993}})"));
        QVERIFY(crtest::waitUntil([&] { return cardShowing(QStringLiteral("-9007199254740993")) != nullptr; },
                                  QStringLiteral("the changed value shown")));
        QCOMPARE(cardShowing(QStringLiteral("-9007199254740993")), cardShowing(ledgerTarget));

        // Insert: a key beyond 2^53 typed as text.
        QVERIFY(w->press(QStringLiteral("databaseInsertRow")));
        QVERIFY(w->waitFor(QStringLiteral("databaseRowEditor")));
        QVERIFY(tick(QStringLiteral("id")));
        QVERIFY(w->type(QStringLiteral("rowValue-id"), QStringLiteral("9007199254740995")));
        QVERIFY(tick(QStringLiteral("note")));
        QVERIFY(w->type(QStringLiteral("rowValue-note"), QStringLiteral("inserted")));
        QVERIFY(w->press(QStringLiteral("rowEditorSave")));
        QVERIFY(w->waitGone(QStringLiteral("databaseRowEditor")));
        QCOMPARE(
            lastRowWrite("POST"),
            QByteArray(
                R"({"schema":"public","table":"ledger","values":{"id":"9007199254740995","note":"inserted"}})"));
        QVERIFY(crtest::waitUntil([&] { return cardShowing(QStringLiteral("9007199254740995")) != nullptr; },
                                  QStringLiteral("the inserted row")));
        QCOMPARE(w->count(QStringLiteral("databaseRowCard")), 3);

        // Delete: the key as received, so the neighbour a double would take it for stays.
        target = cardShowing(ledgerTarget);
        QQuickItem* remove = w->find(QStringLiteral("databaseDeleteRow"), target);
        QVERIFY(remove && QQuickTest::qWaitForPolish(&w->view()) && w->scrollTo(remove));
        QVERIFY(w->press(remove));
        QVERIFY(w->press(QStringLiteral("apiFormImpact")));
        QVERIFY(w->press(QStringLiteral("apiFormConfirm")));
        QVERIFY(w->waitGone(QStringLiteral("apiForm")));
        QCOMPARE(
            lastRowWrite("DELETE"),
            QByteArray(
                R"({"schema":"public","table":"ledger","keys":[{"id":9007199254740993}],"acceptedImpact":true})"));
        QVERIFY(crtest::waitUntil([&] { return w->count(QStringLiteral("databaseRowCard")) == 2; },
                                  QStringLiteral("two rows left")));
        QVERIFY(!cardShowing(ledgerTarget));
        QVERIFY(cardShowing(QStringLiteral("9007199254740992")));
        QVERIFY(cardShowing(QStringLiteral("9007199254740995")));
    }

    // A table's rows show their columns in the reply's order (metric_10 after metric_9, not after
    // metric_1).
    void rowColumnsKeepTheReplyOrder() {
        QVERIFY(openOrders());
        QVERIFY(w->press(QStringLiteral("tab-Tables")));
        QVERIFY(w->press(QStringLiteral("databaseObject-wide_metrics")));
        QVERIFY(w->waitFor(QStringLiteral("databaseRowCard")));
        const QStringList names =
            w->find(QStringLiteral("databaseResultDetails"), w->find(QStringLiteral("databaseRowCard")))
                ->property("columnNames")
                .toStringList();
        QCOMPARE(names.size(), 40);
        for (int c = 0; c < 40; ++c)
            QCOMPARE(names.at(c), QStringLiteral("metric_%1").arg(c));
    }

    // A keyboard user reaches the grid with Tab, moves through its cells with the arrow keys and
    // copies the current cell.
    void keyboardSelectsAndCopiesACell() {
        QVERIFY(openOrders());
        QVERIFY(w->press(QStringLiteral("tab-Tables")));
        QVERIFY(w->waitFor(QStringLiteral("databaseObject-events")));
        QVERIFY(w->press(QStringLiteral("databaseRunQuery")));
        QVERIFY(w->waitFor(QStringLiteral("apiForm")));
        QVERIFY(w->type(QStringLiteral("SQL query"), QStringLiteral("select * from events")));
        QVERIFY(w->press(QStringLiteral("apiFormConfirm")));
        QVERIFY(w->waitFor(QStringLiteral("databaseResultGrid")));
        QVERIFY(w->waitForText(QStringLiteral("50 rows / 5 columns")));
        QQuickItem* table = w->await(QStringLiteral("databaseResultTable"));
        QVERIFY(table);
        for (int i = 0; i < 60 && !table->hasActiveFocus(); ++i)
            w->key(Qt::Key_Tab);
        QVERIFY2(table->hasActiveFocus(), "Tab never reached the result grid");
        QTRY_COMPARE(table->property("currentRow").toInt(), 0);
        QCOMPARE(table->property("currentColumn").toInt(), 0);
        QVERIFY(w->find(QStringLiteral("databaseResultCurrentCell")));
        w->key(Qt::Key_Right);
        w->key(Qt::Key_Down);
        QTRY_COMPARE(table->property("currentColumn").toInt(), 1);
        QTRY_COMPARE(table->property("currentRow").toInt(), 1);
        w->bothThemes(QStringLiteral("database-result-keyboard"));
        QGuiApplication::clipboard()->clear();
        w->keys(QKeySequence::Copy);
        // The second row's kind: rows are made from their index (signup, login, ...).
        QTRY_COMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("login"));
        w->key(Qt::Key_Right);
        QTRY_COMPARE(table->property("currentColumn").toInt(), 2);
        w->keys(QKeySequence::Copy);
        QTRY_COMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("1.25"));

        // Tab goes round the result sheet and never to the detail sheet or the shell below it.
        QQuickItem* sheet = nullptr;
        for (QQuickItem* p = table; p && !sheet; p = p->parentItem())
            if (p->objectName() == QLatin1String("appOverlayRoute"))
                sheet = p;
        QVERIFY(sheet);
        for (const auto modifiers : {Qt::NoModifier, Qt::ShiftModifier})
            for (int i = 0; i < 20; ++i) {
                QTest::keyClick(&w->view(), Qt::Key_Tab, modifiers);
                QQuickItem* focused = w->view().activeFocusItem();
                QVERIFY2(focused && sheet->isAncestorOf(focused), qPrintable(crtest::describe(focused)));
            }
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
