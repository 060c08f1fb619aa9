// The database explorer against the local service: the row and page paths, the bounded grid, the
// row editor's value checks and requests, paging through the 100,000-row table, SQL runs, and the
// transfers' import (streamed upload, review, discard) and export download.
#include "area_auth.h"
#include "area_databases.h"
#include "core/api/api_client.h"
#include "core/api/api_failure.h"
#include "core/api/api_query.h"
#include "core/native/native_components.h"
#include "core/session/secure_storage_factory.h"
#include "core/startup_providers.h"
#include "features/ridira/database_explorer.h"
#include "features/ridira/database_workflows.h"
#include "kit/feedback.h"
#include "kit/json_handle.h"
#include "kit/json_js.h"
#include "test_support.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace cr;
using ridira::db::Json;
namespace db {
using namespace cr::ridira::db;
} // namespace db

namespace {

// Stands in for the native file dialogs. A test queues its answers before it starts a transfer,
// and each call takes the front one, so the order in the queue is the order of the dialogs. An
// empty queue answers as if nothing was chosen: no folder, or an empty file list.
class Dialogs : public FileSelector {
    Q_OBJECT
public:
    QList<std::optional<QString>> folders;
    QList<QStringList> files;
    QCoro::Task<std::optional<QString>> pickFolder(QString) override {
        co_return folders.isEmpty() ? std::nullopt : folders.takeFirst();
    }
    QCoro::Task<QStringList> openFiles(QString, QList<FileFilter>, bool) override {
        co_return files.isEmpty() ? QStringList() : files.takeFirst();
    }
    QCoro::Task<std::optional<QString>> saveLocation(QString, QString) override { co_return std::nullopt; }
};

// Every request path in the tests starts here. The last segment must stay the same as the name
// passed to database(), or the checks on the service's stored uploads and transfers would look at
// another database than the requests did.
const QString base = QStringLiteral("/api/v1/workspaces/1001/databases/db_orders");

} // namespace

// Service, client, notices and provider scope are rebuilt for each test function and each data
// row, so a deleted row or a changed account does not reach the next one. Only the dialogs and the
// component registry live for the whole run.
class TestDatabaseExplorer : public QObject {
    Q_OBJECT

    std::unique_ptr<devservice::DevService> service;
    std::shared_ptr<ApiClient> client;
    std::shared_ptr<FeedbackQueue> notices;
    Dialogs dialogs;
    NativeComponents components;
    std::unique_ptr<ProviderScope> scope;

    // Creates the session on the service directly and hands the client the matching reply as if it
    // had just signed in, so no sign-in request is needed. Calling it again with another user
    // replaces the client's account in the middle of a test, which is how the account-change
    // checks are made.
    devservice::AuthSession signIn(const QString& user) {
        auto& auth = devservice::authState(*service);
        const devservice::AuthSession seed = auth.seedSession(user);
        crtest::wait(client->accept(ApiReply{auth.signInData(seed), auth.signInMisc(seed)}));
        return seed;
    }
    // Blocks until the reply is in and returns only its data. A refused request surfaces as an
    // ApiFailure exception, so a caller that gets a value back has had a successful answer.
    Json get(const QString& path) { return crtest::wait(client->request(QStringLiteral("GET"), path)).data; }
    // Matches method and path exactly, so a suffix of /explorer/rows does not pick up
    // /explorer/objects. The log's order is kept: first() is the earliest match and last() the
    // latest. The log starts empty with each test's service, but counts add up within one test.
    QList<devservice::LoggedRequest> sent(const QByteArray& method, const QString& suffix) const {
        QList<devservice::LoggedRequest> out;
        for (const auto& r : service->requestLog())
            if (r.method == method && r.path == base + suffix)
                out << r;
        return out;
    }
    // Parsing and dumping again drops whitespace and normalises the text, but keeps the order of
    // keys. A check on the exact bytes has to read the request's body itself.
    static Json bodyOf(const devservice::LoggedRequest& r) { return Json::parse(r.body.toStdString()); }

private Q_SLOTS:
    // The registry keeps a pointer to the dialogs member, so registering once is enough for the
    // run. The member is declared before the registry and therefore outlives it.
    void initTestCase() { components.registerComponent(component::fileSelector, &dialogs); }
    // The order matters: the client needs the running service's origin, the scope needs the client
    // and the notices, and the sign-in needs a configured client.
    void init() {
        service = crtest::startService();
        auto* storage = new MemorySecureStorage();
        client = makeShared<ApiClient>(storage);
        // The client was given a plain pointer, so parenting the storage to it ties the two
        // lifetimes: the storage is deleted together with the client.
        storage->setParent(client.get());
        client->configure(service->origin());
        // The scheduling callback drops what it is given, so nothing timed ever runs and a notice
        // stays current until the test reads it, however slow the run is.
        notices = makeShared<FeedbackQueue>([](std::chrono::milliseconds, std::function<void()>) {});
        scope = std::make_unique<ProviderScope>(std::vector<ProviderOverride>{
            apiClientProvider.overrideWith(client), feedbackProvider.overrideWith(notices),
            nativeComponentsProvider.overrideWithValue({&components})});
        signIn(QStringLiteral("u-1001"));
        // The dialogs outlive a single test, so answers left over from one that stopped early
        // would otherwise be taken by the next.
        dialogs.folders.clear();
        dialogs.files.clear();
    }
    // Goes from user to provider: the scope holds the client, and the client talks to the service.
    // The short wait runs the event loop so that pending closes and deferred deletions are handled
    // while the service still exists.
    void cleanup() {
        scope.reset();
        client.reset();
        QTest::qWait(20);
        service.reset();
    }

    // An empty table asks for the object list and any other for a page of rows. An empty schema is
    // left out of the query altogether instead of being sent as an empty value.
    void addressPaths_data() {
        QTest::addColumn<QString>("schema");
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("rowPage");
        QTest::addColumn<QString>("path");
        QTest::newRow("no address keys") << "" << "" << "" << "/explorer/objects";
        QTest::newRow("schema narrows the objects") << "reporting" << "" << "" << "/explorer/objects?schema=reporting";
        QTest::newRow("no page is page 1") << "public" << "events" << "" << "/explorer/rows?schema=public&table=events&page=1";
        // The whole text must be an integer: "2x" falls back to page 1 and does not become page 2.
        // The fallback is for unreadable text only, as the zero and negative rows below show.
        QTest::newRow("not an integer is page 1") << "public" << "events" << "2x" << "/explorer/rows?schema=public&table=events&page=1";
        QTest::newRow("signed page") << "public" << "events" << "+7" << "/explorer/rows?schema=public&table=events&page=7";
        QTest::newRow("zero is sent as it is") << "public" << "events" << "0" << "/explorer/rows?schema=public&table=events&page=0";
        QTest::newRow("negative is sent as it is") << "" << "events" << "-2" << "/explorer/rows?table=events&page=-2";
        // Without encoding, the & in the table name would end the value, and the service would see
        // table=a followed by a stray parameter b.
        QTest::newRow("keys are encoded") << "my schema" << "a&b" << "3" << "/explorer/rows?schema=my%20schema&table=a%26b&page=3";
    }
    void addressPaths() {
        QFETCH(QString, schema);
        QFETCH(QString, table);
        QFETCH(QString, rowPage);
        QFETCH(QString, path);
        const QString got = table.isEmpty() ? db::objectsPath(base, schema)
                                            : db::rowsPath(base, schema, table, db::pageOf(rowPage));
        QCOMPARE(got, base + path);
    }

    void objectsAndKeys() {
        const Json objects = get(db::objectsPath(base, {}));
        const auto list = db::objectsOf(objects);
        // Without a schema the list spans all of them, so it must be longer than the 300 objects
        // that the reporting schema alone returns.
        QVERIFY(list.size() > 300);
        QCOMPARE(db::objectsOf(get(db::objectsPath(base, QStringLiteral("reporting")))).size(), size_t(300));
        // Objects may name their parts differently: the schema comes from schemaName where there
        // is one and falls back to public, and the name may come from tableName.
        QCOMPARE(db::objectOpenSchema(Json::object({{"name", "x"}})), QStringLiteral("public"));
        QCOMPARE(db::objectOpenSchema(Json::object({{"schemaName", "s"}})), QStringLiteral("s"));
        QCOMPARE(db::objectName(Json::object({{"tableName", "t"}})), QStringLiteral("t"));
        const Json rows = get(db::rowsPath(base, QStringLiteral("public"), QStringLiteral("all_types"), 1));
        // A table may have a key of several columns, and their order is kept. The audit_log table
        // has none, and the result is then an empty list, not an error.
        QCOMPARE(db::keyNamesOf(db::columnsOf(rows)), QStringList({QStringLiteral("id"), QStringLiteral("code")}));
        const Json noKey = get(db::rowsPath(base, QStringLiteral("public"), QStringLiteral("audit_log"), 1));
        QVERIFY(db::keyNamesOf(db::columnsOf(noKey)).isEmpty());
        // Only key columns are copied from the row. Here id is 1, label is left out because it is
        // no key, and code, which the row lacks, is sent as null so that the key keeps all its
        // columns. An empty schema also becomes null.
        const Json d = db::deleteDefaults({}, QStringLiteral("all_types"), {QStringLiteral("id"), QStringLiteral("code")},
                                          Json::object({{"id", 1}, {"label", "x"}}));
        QCOMPARE(QString::fromStdString(d.dump()),
                 QStringLiteral(R"({"schema":null,"table":"all_types","keys":[{"id":1,"code":null}]})"));
    }

    // Paging through the 100,000 rows, one page at a time, and deleting a row shifts the page.
    void pagesThroughTheLargeTable() {
        auto idsOf = [](const Json& reply) {
            QList<qint64> ids;
            for (const Json& r : reply["rows"])
                ids << r["id"].get<qint64>();
            return ids;
        };
        const Json first = get(db::rowsPath(base, QStringLiteral("public"), QStringLiteral("events"), 1));
        QCOMPARE(int(idsOf(first).size()), devservice::DatabasesArea::pageSize);
        QCOMPARE(idsOf(first).first(), qint64(1));
        // Page 4000 ending at id 100000 and page 4001 being empty together fix the page size at
        // 25, since 4000 times 25 is 100,000. Past the end the service answers with an empty list,
        // not a failure.
        const Json last = get(db::rowsPath(base, QStringLiteral("public"), QStringLiteral("events"), 4000));
        QCOMPARE(idsOf(last).last(), qint64(100000));
        QVERIFY(get(db::rowsPath(base, QStringLiteral("public"), QStringLiteral("events"), 4001))["rows"].empty());
        // The delete form's body: its defaults and acceptedImpact.
        Json remove = db::deleteDefaults(QStringLiteral("public"), QStringLiteral("events"), {QStringLiteral("id")},
                                         first["rows"][0]);
        remove["acceptedImpact"] = true;
        crtest::wait(client->request(QStringLiteral("DELETE"), base + QStringLiteral("/explorer/rows"), {.body = remove}));
        // The added parameter makes this address differ from the first read of page 1, so the two
        // requests cannot be taken for the same one.
        const Json again = get(db::rowsPath(base, QStringLiteral("public"), QStringLiteral("events"), 1) +
                               QStringLiteral("&fresh=1"));
        // Pages are counted by position and not by id: with id 1 gone, the next row moves up and
        // page 1 starts at 2.
        QCOMPARE(idsOf(again).first(), qint64(2));
    }

    // A result gives either a message or a summary, and the other one stays empty. The two notes
    // tell that columns or rows were left out of the grid.
    void resultGrid_data() {
        QTest::addColumn<QString>("result");
        QTest::addColumn<bool>("single");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("summary");
        QTest::addColumn<bool>("columnNote");
        QTest::addColumn<bool>("rowNote");
        QTest::newRow("affected rows") << R"({"rows":[],"affectedRows":3})" << false << "3 rows affected." << "" << false << false;
        QTest::newRow("row count zero") << R"({"rows":[],"rowCount":0})" << false << "0 rows affected." << "" << false << false;
        // Only a JSON number counts as a row count. The string "3" is ignored, so the empty result
        // reads as one without rows.
        QTest::newRow("count not a number") << R"({"rows":[],"affectedRows":"3"})" << false << "No rows returned." << "" << false << false;
        QTest::newRow("map without rows") << R"({"affectedRows":1})" << false << "1 rows affected." << "" << false << false;
        QTest::newRow("bare list") << R"([{"a":1},{"b":2}])" << false << "" << "2 rows / 2 columns" << false << false;
        QTest::newRow("single row") << R"({"a":1})" << true << "" << "1 row / 1 column" << false << false;
        // Two rows exist, but neither has a key, so there is nothing to make a column of and the
        // message takes the grid's place.
        QTest::newRow("empty maps") << R"([{},{}])" << false << "No columns returned." << "" << false << false;
        // Longer than the grid: later rows bring no columns, non-maps count only for the note.
        QString mixed = QStringLiteral(R"([1,"x",null,[{"inner":1}])");
        // Four elements that are no maps come before 70 maps, 74 in all. Each map adds its own key
        // next to the shared k, so the 50 rows shown hold 51 different keys, over the limit of 40,
        // and both notes are due. The map inside the nested list gives no column.
        for (int r = 0; r < 70; ++r)
            mixed += QStringLiteral(R"(,{"r%1":%1,"k":"v"})").arg(r);
        mixed += QStringLiteral("]");
        QTest::newRow("long mixed list") << mixed << false << "" << "50 rows / 40 columns" << true << true;
        // A count next to rows that can be shown does not replace them: the grid wins over the
        // affected-rows message.
        QTest::newRow("long rows with a count") << QStringLiteral(R"({"affectedRows":9,"rows":%1})").arg(mixed) << false
                                                << "" << "50 rows / 40 columns" << true << true;
        // In single-row mode the outer map itself is the row. Its only key is rows, so the long
        // list becomes the content of one cell and neither limit is reached.
        QTest::newRow("one map of a long list") << QStringLiteral(R"({"rows":%1})").arg(mixed) << true << ""
                                                << "1 row / 1 column" << false << false;
    }
    // The grid of the result, and the same through the view's model from a script value or a reply's
    // handle, also when singleRow changes after the result was set.
    void resultGrid() {
        QFETCH(QString, result);
        QFETCH(bool, single);
        const Json json = Json::parse(result.toStdString());
        const db::ResultGrid g = db::resultGrid(json, single);
        QTEST(g.message, "message");
        QTEST(g.summary, "summary");
        QTEST(g.columnNote, "columnNote");
        QTEST(g.rowNote, "rowNote");

        QJSEngine engine;
        // Runs all four combinations of when singleRow is set and how the result is carried. Each
        // must end in the same grid as the direct call.
        for (const bool late : {false, true})
            for (const bool handle : {false, true}) {
                DatabaseResultModel model;
                if (!late)
                    model.setSingleRow(single);
                model.setResult(handle ? jsonHandleJs(engine, json) : jsonToJs(engine, json));
                // In the late case this is the first time the mode is set, so the model has to
                // work the grid out again from the result it kept. In the other case it repeats
                // the value already set, and nothing may change.
                model.setSingleRow(single);
                QCOMPARE(model.message(), g.message);
                QCOMPARE(model.summary(), g.summary);
                QCOMPARE(model.columnNames(), g.columns);
                QCOMPARE(model.rowNote(), g.rowNote);
                // Rows without columns are not reported to the view. For [{},{}] the model must
                // therefore have no rows, whatever the grid's own cell list holds.
                QCOMPARE(model.rowCount(), g.columns.isEmpty() ? 0 : int(g.cells.size()));
                for (int r = 0; r < model.rowCount(); ++r)
                    for (int c = 0; c < model.columnCount(); ++c)
                        QCOMPARE(model.data(model.index(r, c), Qt::DisplayRole).toString(), g.cells[size_t(r)][c]);
            }
    }

    // The bounds: 50 rows, 40 columns, 1,000 characters a cell; keys in first-met order.
    void gridBounds() {
        // One row and five columns more than the grid takes, so both limits are crossed in one
        // result.
        Json rows = Json::array();
        for (int r = 0; r < 51; ++r) {
            Json row = Json::object();
            for (int c = 0; c < 45; ++c)
                row["c" + std::to_string(c)] = r * c;
            rows.push_back(row);
        }
        // A text of exactly 1,000 characters stays whole. At 1,001 the first 1,000 are kept and an
        // ellipsis is added, so a cut cell is itself 1,001 characters long.
        rows[0]["c0"] = std::string(1000, 'x');
        rows[1]["c0"] = std::string(1001, 'y');
        rows[2]["c1"] = Json::object({{"k", Json::array({1, 2})}});
        // A null and a missing key look the same in the grid, a dash. The first row still has c3,
        // so erasing it here leaves the column in its place.
        rows[3]["c2"] = nullptr;
        rows[4].erase("c3");
        db::ResultGrid g = db::resultGrid(Json::object({{"rows", rows}}), false);
        QCOMPARE(int(g.cells.size()), 50);
        QCOMPARE(int(g.columns.size()), 40);
        QVERIFY(g.columnNote && g.rowNote);
        QCOMPARE(int(g.cells[0][0].size()), 1000);
        QCOMPARE(g.cells[1][0], QString(1000, QLatin1Char('y')) + QStringLiteral("…"));
        QCOMPARE(g.cells[2][1], QStringLiteral(R"({"k":[1,2]})"));
        QCOMPARE(g.cells[3][2], QStringLiteral("—"));
        QCOMPARE(g.cells[4][3], QStringLiteral("—"));
        // Numbers read from a reply show as from a script value, and large integers stay exact.
        const Json numbers = Json::parse(R"({"w":2.0,"f":0.125,"big":9007199254740993,"m":{"k":[1.0,-0.5]}})");
        g = db::resultGrid(numbers, true);
        // 9007199254740993 is 2 to the power of 53 plus 1, which a double cannot hold, so it shows
        // whether the value passed through one. Whole fractions lose their zero, inside nested
        // values too: 2.0 reads as 2 and [1.0,-0.5] as [1,-0.5].
        QCOMPARE(g.cells[0], (QStringList{"2", "0.125", "9007199254740993", R"({"k":[1,-0.5]})"}));
        // 51 elements of which 50 are maps: 50 rows and the note.
        Json mixed = Json::array({1});
        for (int r = 0; r < 50; ++r)
            mixed.push_back(Json::object({{"b", r}, {"a", r}}));
        g = db::resultGrid(mixed, false);
        QCOMPARE(int(g.cells.size()), 50);
        QVERIFY(g.rowNote);
        // With b met before a, the order shows that columns are not sorted by name.
        QCOMPARE(g.columns, QStringList({QStringLiteral("b"), QStringLiteral("a")}));
        // Union of keys in first-met order.
        g = db::resultGrid(Json::parse(R"([{"x":1},{"y":2,"x":3}])"), false);
        QCOMPARE(g.columns, QStringList({QStringLiteral("x"), QStringLiteral("y")}));
        QCOMPARE(g.cells[0][1], QStringLiteral("—"));
    }

    // Each row is one entry in the editor: the column's type, the typed text and the NULL tick.
    // What comes out is either the JSON to send or the refusal's message, so one text column can
    // hold both.
    void values_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("null");
        QTest::addColumn<QString>("sent"); // JSON, or the refusal
        const QString num = QStringLiteral("Invalid numeric value for col.");
        const QString boo = QStringLiteral("Use true or false for col.");
        auto add = [](const char* name, const char* type, const char* text, const QString& sent, bool null = false) {
            QTest::newRow(name) << type << text << null << sent;
        };
        // Numbers are sent as JSON strings holding the text as typed. A value such as "12." or a
        // long bigint reaches the service digit for digit and is not rounded on the way.
        add("signed integer", "integer", "-42", R"("-42")");
        add("digits ending in a point", "numeric(10,2)", "12.", R"("12.")");
        add("fraction from the point", "numeric", ".5", R"(".5")");
        add("exponent", "double precision", "1.5E+3", R"("1.5E+3")");
        add("exponent after a point", "real", ".5e-2", R"(".5e-2")");
        add("bigint", "bigint", "9007199254740993", R"("9007199254740993")");
        add("int with width", "int(11) unsigned", "7", R"("7")");
        // The type is judged as a number despite its width of 1, so 1 is accepted and true is
        // refused.
        add("tinyint(1) is numeric", "tinyint(1)", "1", R"("1")");
        add("tinyint(1) refuses true", "tinyint(1)", "true", num);
        add("letters after digits", "integer", "12a", num);
        add("decimal comma", "numeric", "1,5", num);
        add("leading blank", "integer", " 1", num);
        add("trailing blank", "integer", "1 ", num);
        add("empty", "smallint", "", num);
        // Both interval and point contain the letters "int", so the type cannot be recognised by
        // searching for that text anywhere in its name.
        add("interval is text", "interval", "1 day 02:00:00", R"("1 day 02:00:00")");
        add("point is text", "point", "(1,2)", "\"(1,2)\"");
        // A boolean is sent as a real JSON true or false, not as text. The type's name may be in
        // either case, but the typed text must match exactly, so True and 1 are refused.
        add("boolean true", "boolean", "true", "true");
        add("boolean false", "BOOLEAN", "false", "false");
        add("capitalised True", "boolean", "True", boo);
        add("boolean one", "boolean", "1", boo);
        // The NULL tick is decided first: the text is not checked at all, and null is sent.
        add("NULL over a bad value", "integer", "not a number", "null", true);
        add("text unchanged", "text", "  spaced  ", R"("  spaced  ")");
        // Typed JSON is not parsed. It goes out as one string with its quotes escaped.
        add("json as text", "jsonb", R"({"a":1})", "\"{\\\"a\\\":1}\"");
        add("no type", "", "x", R"("x")");
        // What the column's type cannot hold is refused before anything is sent.
        const QString range = QStringLiteral("Value out of range for col.");
        const QString whole = QStringLiteral("Enter a whole number for col.");
        // The 64-bit limits are tested on both sides: the largest and smallest values pass, and
        // the next one up is refused. The comparison has to work on digits, because a double would
        // not tell these neighbours apart.
        add("bigint max", "bigint", "9223372036854775807", R"("9223372036854775807")");
        add("bigint min", "int8", "-9223372036854775808", R"("-9223372036854775808")");
        add("bigint beyond 64 bits", "bigint", "9223372036854775808", range);
        add("bigint far beyond", "bigint", "123456789012345678901234567890", range);
        // Leading zeros do not count towards the size. Judging by the length of the text would
        // refuse this value, which is exactly the minimum.
        add("leading zeros still fit", "bigint", "-0009223372036854775808", R"("-0009223372036854775808")");
        add("integer with a fraction", "integer", "1.5", whole);
        // The notation is refused even though 1e3 equals the whole number 1000.
        add("integer with an exponent", "integer", "1e3", whole);
        add("integer max", "integer", "2147483647", R"("2147483647")");
        add("integer beyond", "int4", "2147483648", range);
        add("smallint min", "smallint", "-32768", R"("-32768")");
        add("smallint beyond", "smallint", "32768", range);
        // The text is a valid number, so the refusal speaks of the range and not of an invalid
        // value.
        add("unsigned refuses a sign", "int(11) unsigned", "-1", range);
        add("unsigned max", "int(11) unsigned", "4294967295", R"("4294967295")");
        // The width in brackets is no limit on the value. The type's own maximum of 127 is what
        // counts.
        add("tinyint beyond", "tinyint(1)", "128", range);
        // Four digits of which two follow the point leave two before it. 123.4 has three and is
        // refused, while 12.345 only has too many decimals and passes. The exponent is applied
        // first: 1.5e2 is 150 and too long, 150e-2 is 1.50 and fits.
        add("numeric precision", "numeric(4,2)", "123.4", range);
        add("numeric scale is rounded by the service", "numeric(4,2)", "12.345", R"("12.345")");
        add("numeric exponent counts", "numeric(4,2)", "1.5e2", range);
        add("numeric small exponent fits", "numeric(4,2)", "150e-2", R"("150e-2")");
        // Without a precision there is no range to check, so even a value beyond a double is
        // passed on.
        add("numeric without precision", "numeric", "1e400", R"("1e400")");
        add("real beyond", "real", "1e39", range);
        add("real within", "real", "3.4e38", R"("3.4e38")");
        add("double beyond", "double precision", "1e309", range);
        // The name starts with int, but an array is no number, so its literal is sent unchanged.
        add("an integer array is text", "int[]", "{1,2}", R"("{1,2}")");
        // Guards the end of the number pattern: an end anchor that also matches before a final
        // line feed would let this text through.
        add("a trailing line feed", "integer", "1\n", num);
    }
    void values() {
        QFETCH(QString, type);
        QFETCH(QString, text);
        QFETCH(bool, null);
        QFETCH(QString, sent);
        QString got;
        try {
            got = QString::fromStdString(db::columnValue(QStringLiteral("col"), type, text, null).dump());
        } catch (const ApiFailure& e) {
            // Status 0 marks a refusal made in the client, with no answer from the service behind
            // it.
            QCOMPARE(e.status(), 0);
            got = e.message();
        }
        QCOMPARE(got, sent);
    }

    // The editor's requests: ticked columns in tick order, the key of an edit, the client checks
    // before anything is sent, and a changed account.
    void rowEditorRequests() {
        const Json rows = get(db::rowsPath(base, QStringLiteral("public"), QStringLiteral("all_types"), 1));
        const Json cols = rows["columns"];
        const QStringList keys = db::keyNamesOf(db::columnsOf(rows));

        // No key names and no row make this an insert. An edit is given both.
        DatabaseRowEditorState insert(scope.get(), base, QStringLiteral("public"), QStringLiteral("all_types"), cols,
                                      {}, std::nullopt);
        QStringList shown;
        for (const QVariant& v : insert.shown())
            shown << v.toMap().value(QStringLiteral("name")).toString();
        QVERIFY(!shown.contains(QStringLiteral("id")));      // identity
        QVERIFY(!shown.contains(QStringLiteral("doubled"))); // generated
        QVERIFY(shown.contains(QStringLiteral("code")));     // a key, shown for an insert
        QVERIFY(!crtest::wait(insert.submit()));
        QCOMPARE(insert.error(), db::text::selectColumn);
        QVERIFY(sent("POST", QStringLiteral("/explorer/rows")).isEmpty());

        // The order of these ticks sets the order of the values in the body. The texts below are
        // set in another order, which must not show in the request.
        for (const char* name : {"span", "code", "flag", "whole", "spot", "label"})
            insert.setTicked(QString::fromLatin1(name), true);
        insert.setText(QStringLiteral("code"), QStringLiteral("second"));
        insert.setText(QStringLiteral("span"), QStringLiteral("3 hours"));
        insert.setText(QStringLiteral("spot"), QStringLiteral("(3,4)"));
        insert.setText(QStringLiteral("flag"), QStringLiteral("True"));
        insert.setText(QStringLiteral("whole"), QStringLiteral("12"));
        insert.setNull(QStringLiteral("label"), true);
        QVERIFY(!crtest::wait(insert.submit()));
        QCOMPARE(insert.error(), QStringLiteral("Use true or false for flag."));
        QVERIFY(sent("POST", QStringLiteral("/explorer/rows")).isEmpty());
        // A refused submit leaves the editor as it was, so mending the one value is enough to send
        // the rest.
        insert.setText(QStringLiteral("flag"), QStringLiteral("false"));
        QVERIFY(crtest::wait(insert.submit()));
        QCOMPARE(int(sent("POST", QStringLiteral("/explorer/rows")).size()), 1);
        QCOMPARE(QString::fromStdString(bodyOf(sent("POST", QStringLiteral("/explorer/rows")).first()).dump()),
                 QStringLiteral("{\"schema\":\"public\",\"table\":\"all_types\",\"values\":{\"span\":\"3 hours\",\"code\":\"second\","
                                "\"flag\":false,\"whole\":\"12\",\"spot\":\"(3,4)\",\"label\":null}}"));

        // An edit: key columns hidden, texts start from the row, PATCH with the key as received.
        const Json row = rows["rows"][0];
        DatabaseRowEditorState edit(scope.get(), base, QStringLiteral("public"), QStringLiteral("all_types"), cols,
                                    keys, row);
        for (const QVariant& v : edit.shown())
            QVERIFY(!keys.contains(v.toMap().value(QStringLiteral("name")).toString()));
        // The texts come from the row without loss: the large integer keeps its last digit, and a
        // nested value appears as compact JSON.
        QCOMPARE(edit.text(QStringLiteral("big")), QStringLiteral("9007199254740993"));
        QCOMPARE(edit.text(QStringLiteral("doc")), QStringLiteral(R"({"a":1,"b":[1,2]})"));
        // Unticking takes a column out again, so of the two only amount may be in the body.
        edit.setTicked(QStringLiteral("score"), true);
        edit.setTicked(QStringLiteral("amount"), true);
        edit.setTicked(QStringLiteral("score"), false);
        edit.setText(QStringLiteral("amount"), QStringLiteral("99.95"));
        QVERIFY(crtest::wait(edit.submit()));
        QCOMPARE(QString::fromStdString(bodyOf(sent("PATCH", QStringLiteral("/explorer/rows")).first()).dump()),
                 QStringLiteral(R"({"schema":"public","table":"all_types","values":{"amount":"99.95"},)"
                                R"("key":{"id":1,"code":"first"}})"));
        // Reads the row back from the service, so the change is seen to be stored and not just
        // sent.
        QVERIFY(get(db::rowsPath(base, QStringLiteral("public"), QStringLiteral("all_types"), 1) +
                    QStringLiteral("&fresh=1"))["rows"][0]["amount"] == Json("99.95"));

        // A ticked value left as prefilled goes back as received, byte for byte (a large integer
        // stays that integer, a nested value that value); an edited one follows the column's type.
        const Json fresh = get(db::rowsPath(base, QStringLiteral("public"), QStringLiteral("all_types"), 1) +
                               QStringLiteral("&fresh=2"))["rows"][0];
        DatabaseRowEditorState unchanged(scope.get(), base, QStringLiteral("public"),
                                         QStringLiteral("all_types"), cols, keys, fresh);
        for (const char* name : {"big", "doc", "ratio", "tags", "label"})
            unchanged.setTicked(QString::fromLatin1(name), true);
        // What counts is whether the text differs from the prefilled one, not whether it was set.
        // It is the same here, so ratio goes back as the number 0.5, where an edited value would
        // be sent as the string "0.5".
        unchanged.setText(QStringLiteral("ratio"), QStringLiteral("0.5")); // typed back as it was
        unchanged.setText(QStringLiteral("label"), QStringLiteral("hello!"));
        QVERIFY(crtest::wait(unchanged.submit()));
        // Compares the raw bytes, since parsing and dumping the body again could hide a difference
        // in how it was written.
        QCOMPARE(QString::fromUtf8(sent("PATCH", QStringLiteral("/explorer/rows")).last().body),
                 QStringLiteral(R"({"schema":"public","table":"all_types","values":{"big":9007199254740993,)"
                                R"("doc":{"a":1,"b":[1,2]},"ratio":0.5,"tags":["x","y"],"label":"hello!"},)"
                                R"("key":{"id":1,"code":"first"}})"));

        // Another sign-in after the editor opened: refused after the checks, nothing sent.
        DatabaseRowEditorState stale(scope.get(), base, QStringLiteral("public"), QStringLiteral("orders"),
                                     get(db::rowsPath(base, QStringLiteral("public"), QStringLiteral("orders"), 1))["columns"],
                                     {}, std::nullopt);
        stale.setTicked(QStringLiteral("total"), true);
        stale.setText(QStringLiteral("total"), QStringLiteral("x"));
        // The editor was opened under the first account. It must notice the change at submit time,
        // though none of its own fields were touched.
        signIn(QStringLiteral("u-1002"));
        QVERIFY(!crtest::wait(stale.submit()));
        // The value check comes before the account check, so the bad number is reported first.
        // Only with a valid 5 does the changed account become the reason.
        QCOMPARE(stale.error(), QStringLiteral("Invalid numeric value for total."));
        stale.setText(QStringLiteral("total"), QStringLiteral("5"));
        QVERIFY(!crtest::wait(stale.submit()));
        QCOMPARE(stale.error(), db::text::rowAccountChanged);
        // The one request counted here is the earlier insert, so neither of the two refused
        // submits sent anything.
        QCOMPARE(int(sent("POST", QStringLiteral("/explorer/rows")).size()), 1);
    }

    // SQL runs: the forms' bodies, and what the service answers to writes with and without leave.
    void sqlRuns() {
        const Json saved = Json::parse(R"({"id":"sq_9","query":"select 1","allowChanges":"yes"})");
        // Only a JSON true allows changes: the text "yes" becomes false. A missing row limit
        // becomes 100.
        QCOMPARE(QString::fromStdString(db::savedRunDefaults(saved).dump()),
                 QStringLiteral(R"({"query":"select 1","savedQueryId":"sq_9","allowChanges":false,"rowLimit":100})"));
        // A saved query that may not write needs no further input before it runs. One with
        // allowChanges true asks for a single required field.
        QVERIFY(db::savedRunFields(saved).empty());
        const Json writes = Json::parse(R"({"id":"sq_2","query":"delete from x","allowChanges":true,"rowLimit":5})");
        QCOMPARE(db::savedRunFields(writes).size(), size_t(1));
        QVERIFY(db::savedRunFields(writes)[0]["required"] == Json(true));
        QVERIFY(db::savedQueryFields(Json::object())[4]["initial"] == Json("100"));

        auto run = [this](const Json& body) {
            return crtest::wait(client->request(QStringLiteral("POST"), base + QStringLiteral("/explorer/query"),
                                                {.body = body}))
                .data;
        };
        const Json read = run(Json::parse(R"({"rowLimit":100,"query":"select * from events","allowChanges":false})"));
        // The run asks for up to 100 rows and the grid shows 50 of them, so the note must appear
        // although the query itself succeeded.
        QCOMPARE(int(db::resultGrid(read, false).cells.size()), 50);
        QVERIFY(db::resultGrid(read, false).rowNote);
        try {
            run(Json::parse(R"({"rowLimit":100,"query":"delete from orders","allowChanges":false})"));
            QFAIL("a write without leave ran");
        } catch (const ApiFailure& e) {
            // The service itself refuses a write sent without allowChanges, so the rule does not
            // rest on the form alone.
            QCOMPARE(e.status(), 409);
        }
        const Json wrote =
            run(Json::parse(R"({"rowLimit":100,"query":"delete from orders","allowChanges":true,"confirmation":"orders"})"));
        // All three orders are still there to delete, which also shows that the refused run above
        // changed nothing.
        QCOMPARE(db::resultGrid(wrote, false).message, QStringLiteral("3 rows affected."));
    }

    // Import: the size limit before any request, the streamed multipart upload, one discard when
    // the review is closed, none when it was submitted; then an export download twice.
    void importAndDownload() {
        QTemporaryDir dir;
        DatabaseTransfersState transfers(scope.get(), base);
        const QString big = dir.filePath(QStringLiteral("too-big.sql"));
        {
            QFile f(big);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // One byte over the limit, the smallest size that must be refused.
            QVERIFY(f.resize(db::importLimit + 1)); // sparse: nothing is written
        }
        dialogs.files = {{big}};
        crtest::wait(transfers.runImport([](QString) -> QCoro::Task<bool> { co_return true; }));
        QCOMPARE(transfers.error(), db::text::importTooLarge);
        QVERIFY(sent("POST", QStringLiteral("/import/upload")).isEmpty());

        const QString small = dir.filePath(QStringLiteral("orders dump.csv"));
        // Gives 2,288,890 bytes, enough for the upload to be more than one small write. The size
        // is compared with what the service received further down.
        QByteArray content;
        for (int i = 0; i < 200000; ++i)
            content += "line " + QByteArray::number(i) + '\n';
        {
            QFile f(small);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        QString token;
        dialogs.files = {{small}};
        // Returning false tells the transfer that the review was closed without an import. The
        // token is kept so that the discard can be matched to this upload.
        crtest::wait(transfers.runImport([&token](QString t) -> QCoro::Task<bool> {
            token = t;
            co_return false;
        }));
        QCOMPARE(transfers.error(), QString());
        QVERIFY(token.startsWith(QStringLiteral("up_")));
        const auto uploads = sent("POST", QStringLiteral("/import/upload"));
        QCOMPARE(int(uploads.size()), 1);
        QVERIFY(uploads.first().headers.value("content-type").startsWith("multipart/form-data; boundary="));
        const auto discards = sent("DELETE", QStringLiteral("/import/upload"));
        QCOMPARE(int(discards.size()), 1);
        QVERIFY(bodyOf(discards.first())["uploadToken"] == Json(token.toStdString()));
        // The discard has taken effect on the service as well: no upload is left waiting.
        QVERIFY(devservice::databasesArea(*service).database(QStringLiteral("db_orders")).uploads.empty());

        // Submitted: the review posts the import; no discard follows.
        dialogs.files = {{small}};
        crtest::wait(transfers.runImport([this](QString t) -> QCoro::Task<bool> {
            auto posting = client->request(QStringLiteral("POST"), base + QStringLiteral("/import"),
                                           {.body = Json::object({{"uploadToken", t.toStdString()},
                                                                  {"mode", "merge"},
                                                                  {"applyCompatibilityAdjustments", true},
                                                                  {"confirmation", "orders"}})});
            co_await posting;
            co_return true;
        }));
        QCOMPARE(transfers.error(), QString());
        // Still the one discard from the closed review. Another here would mean that an upload
        // already handed over to an import was thrown away.
        QCOMPARE(int(sent("DELETE", QStringLiteral("/import/upload")).size()), 1);
        const auto& area = devservice::databasesArea(*service).database(QStringLiteral("db_orders"));
        QVERIFY(area.transfers.back()["fileName"] == Json("orders dump.csv"));

        // The upload as the service saw it: one file part with the file's bytes and media type.
        const auto& received = devservice::databasesArea(*service).database(QStringLiteral("db_orders")).received;
        // The two uploads of the small file. The one over the limit never reached the service.
        QCOMPARE(int(received.size()), 2);
        QCOMPARE(received.front().size, qint64(content.size()));
        QCOMPARE(received.front().fileName, QStringLiteral("orders dump.csv"));
        QCOMPARE(received.front().contentType, QByteArray("text/csv"));

        // Download: no outputName saves as database-export-<id>.dump; a second time is refused.
        QTemporaryDir into;
        // One answer for each of the two downloads, both the same folder, so that the second meets
        // the file written by the first.
        dialogs.folders = {into.path(), into.path()};
        const Json record = Json::parse(R"({"id":2,"direction":"export","status":"completed"})");
        crtest::wait(transfers.runDownload(record));
        QCOMPARE(transfers.error(), QString());
        QFile file(into.filePath(QStringLiteral("database-export-2.dump")));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray first = file.readAll();
        QVERIFY(first.startsWith("id,kind\n"));
        QCOMPARE(notices->current(), db::text::exportDownloaded);
        crtest::wait(transfers.runDownload(record));
        QCOMPARE(transfers.error(), QStringLiteral("Restore would overwrite an existing file. Choose an empty destination."));
        // The first read left the position at the end of the file, so it has to go back to read
        // the content again.
        file.seek(0);
        QCOMPARE(file.readAll(), first);
    }

    // A file of exactly the limit is sent whole, read as it goes: memory stays flat and the
    // progress reaches the end.
    void importOfTheLimitStreams() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("full.bin"));
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QVERIFY(f.resize(db::importLimit)); // sparse
        }
        // Takes the resident size in KiB from the VmRSS line. Where the status file cannot be
        // opened it gives 0 each time, and the measured growth is then 0 too.
        auto residentKb = [] {
            QFile status(QStringLiteral("/proc/self/status"));
            if (!status.open(QIODevice::ReadOnly))
                return qint64(0);
            for (const QByteArray& line : status.readAll().split('\n'))
                if (line.startsWith("VmRSS:"))
                    return line.mid(6).trimmed().split(' ').first().toLongLong();
            return qint64(0);
        };
        DatabaseTransfersState transfers(scope.get(), base);
        const qint64 before = residentKb();
        qint64 peak = before;
        double lastProgress = 0;
        // Memory is sampled on each change the transfer reports, so the peak covers the upload
        // while it runs and not just its end. A negative progress means there is none to show and
        // must not overwrite the last real value.
        connect(&transfers, &DatabaseTransfersState::changed, this, [&] {
            peak = std::max(peak, residentKb());
            if (transfers.progress() >= 0)
                lastProgress = transfers.progress();
        });
        dialogs.files = {{path}};
        crtest::wait(transfers.runImport([](QString) -> QCoro::Task<bool> { co_return false; }), 600000);
        QCOMPARE(transfers.error(), QString());
        const auto& received = devservice::databasesArea(*service).database(QStringLiteral("db_orders")).received;
        QCOMPARE(int(received.size()), 1);
        // The limit itself is allowed: this size passes whole, while one byte more is refused
        // before any request.
        QCOMPARE(received.front().size, db::importLimit);
        // The media type follows the file's extension: .bin gets the general binary type, where
        // .csv was sent as text/csv.
        QCOMPARE(received.front().contentType, QByteArray("application/octet-stream"));
        QCOMPARE(lastProgress, 1.0);
        // Well below the file's size: the sanitizer's quarantine keeps up to 256 MiB of freed
        // buffers, so the bound is a third of the file rather than a few chunks.
        QVERIFY2(peak - before < db::importLimit / 1024 / 3,
                 qPrintable(QStringLiteral("grew by %1 KiB").arg(peak - before)));
    }

    // Another account after the upload: no review and no discard.
    void accountChangeDuringUpload() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("a.sql"));
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QByteArray(3 * 1024 * 1024, 'a'));
        }
        auto& area = devservice::databasesArea(*service);
        // The service keeps the upload unanswered until it is released, which gives a fixed moment
        // for changing the account while the transfer is still waiting.
        area.holdUploads = true;
        DatabaseTransfersState transfers(scope.get(), base);
        dialogs.files = {{path}};
        bool reviewed = false;
        bool finished = false;
        // The review would return false, which normally leads to a discard. It must not even be
        // called here, and the flag tells if it was.
        DatabaseTransfersState::Review review = [&reviewed](QString) -> QCoro::Task<bool> {
            reviewed = true;
            co_return false;
        };
        // Lets the import run alongside the test, which could not change the account if it blocked
        // on the transfer. The review and the flags are used by reference, so they have to outlive
        // the run.
        auto importing = [&]() -> QCoro::Task<void> {
            auto run = transfers.runImport(review);
            co_await run;
            finished = true;
        };
        auto running = importing();
        // Signing in before the upload has arrived would test a change before the upload, not one
        // during it.
        QTRY_COMPARE(int(area.heldUploads.size()), 1);
        signIn(QStringLiteral("u-1002"));
        area.releaseHeld();
        // Either sign is taken as the end of the run. The checks below are only meaningful after
        // that, since a review or a discard could otherwise still follow.
        QTRY_VERIFY(finished || !transfers.busy());
        QVERIFY(!reviewed);
        // The upload belongs to the first account, so no request about it may go out under the
        // second.
        QVERIFY(sent("DELETE", QStringLiteral("/import/upload")).isEmpty());
    }
};

// Q_OBJECT classes declared in a source file need their generated moc code included in that same
// file, after the classes.
CR_TEST_MAIN(TestDatabaseExplorer)
#include "tst_database_explorer.moc"
