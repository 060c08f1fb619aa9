/*
 * Answers the database explorer of the local service from memory: objects, rows, SQL, saved
 * queries, transfers and imports. A request passes the session check, then gets its database,
 * which is seeded when first named and keeps later changes. Big tables are not stored: their rows
 * are computed from an index, with deleted keys and edited rows kept beside them, and pageOf joins
 * these with the stored rows. Row writes check values against the column types before they change
 * anything. An import takes two steps, an upload that gives a token and a request that spends it.
 */
#include "area_databases.h"
#include "service_journal.h"

#include "area_session.h"

#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <QUuid>

namespace devservice {

namespace {

// The flag, "isIdentity" or "isGenerated", is written just when given. Readers must therefore ask
// with a default of false instead of expecting the field.
Json column(const char* name, const char* type, bool key = false, bool nullable = false, const char* flag = nullptr) {
    Json c = Json::object({{"name", name}, {"dataType", type}, {"isPrimaryKey", key}, {"isNullable", nullable}});
    if (flag)
        c[flag] = true;
    return c;
}

// Reads a field as text whatever its JSON type. A non-object, a missing key and null all give an
// empty string, so callers can test isEmpty without looking at the shape first.
QString databaseText(const Json& v, const char* key) {
    if (!v.is_object() || !v.contains(key) || v[key].is_null())
        return {};
    // A number is written out as JSON, so a job id of 3 becomes "3" and can be compared with the
    // text from a request path.
    return v[key].is_string() ? QString::fromStdString(v[key].get<std::string>())
                              : QString::fromStdString(v[key].dump());
}

// Each table stands for a case of its own: plain rows, generated rows, many types with a two-part
// key, no key, many columns, 64-bit extremes, a view, and a long list of tables.
std::vector<DatabaseTable> seedTables() {
    std::vector<DatabaseTable> out;
    DatabaseTable orders;
    orders.schema = QStringLiteral("public");
    orders.name = QStringLiteral("orders");
    orders.columns = Json::array({column("id", "integer", true, false, "isIdentity"), column("customer", "text"),
                                  column("total", "numeric(10,2)"), column("paid", "boolean"),
                                  column("created_at", "timestamp with time zone")});
    // Row 3 has the total "30.50", is unpaid as 3 divides by three, and falls on day 13. The day
    // runs from 10 to 27, so it has two digits without padding.
    for (int i = 1; i <= 30; ++i)
        orders.rows.push_back(Json::object({{"id", i},
                                            {"customer", "Customer " + std::to_string(i)},
                                            {"total", std::to_string(10 * i) + ".50"},
                                            {"paid", i % 3 != 0},
                                            {"created_at", "2026-11-" + std::to_string(10 + i % 18) + "T09:00:00Z"}}));
    // Must stay above the highest seeded id, 30, or an inserted row would share a key with a
    // seeded one.
    orders.nextKey = 31;
    out.push_back(std::move(orders));

    DatabaseTable events;
    events.schema = QStringLiteral("public");
    events.name = QStringLiteral("events");
    events.columns = Json::array({column("id", "bigint", true), column("kind", "varchar(32)"),
                                  column("amount", "double precision", false, true), column("ok", "boolean"),
                                  column("at", "timestamp")});
    // The rows are counted here and not stored. Their keys are 1 to 100000, so the next key starts
    // right after them.
    events.generated = 100000;
    events.nextKey = 100001;
    out.push_back(std::move(events));

    DatabaseTable types;
    types.schema = QStringLiteral("public");
    types.name = QStringLiteral("all_types");
    // The id and code columns are both marked as primary key, so a client must send the two
    // together to name a row. The generated column refuses writes, which the row handler checks.
    types.columns = Json::array(
        {column("id", "bigint", true, false, "isIdentity"), column("code", "varchar(16)", true),
         column("small", "smallint", false, true), column("whole", "integer", false, true),
         column("big", "bigint", false, true), column("amount", "numeric(12,2)", false, true),
         column("ratio", "real", false, true), column("score", "double precision", false, true),
         column("flag", "boolean", false, true), column("tiny", "tinyint(1)", false, true),
         column("span", "interval", false, true), column("spot", "point", false, true),
         column("label", "text", false, true), column("doc", "jsonb", false, true),
         column("tags", "text[]", false, true), column("uid", "uuid", false, true),
         column("created", "timestamp with time zone", false, true),
         column("doubled", "integer", false, true, "isGenerated")});
    // The big value is 2^53 + 1, which a double cannot hold. The doubled value is 84, twice the 42
    // in whole, but it is fixed text in the seed: a write to whole does not recompute it.
    types.rows.push_back(Json::object({{"id", 1},
                                       {"code", "first"},
                                       {"small", 7},
                                       {"whole", 42},
                                       {"big", 9007199254740993LL},
                                       {"amount", "12.50"},
                                       {"ratio", 0.5},
                                       {"score", 1.25e3},
                                       {"flag", true},
                                       {"tiny", 1},
                                       {"span", "1 day 02:00:00"},
                                       {"spot", "(1,2)"},
                                       {"label", "hello"},
                                       {"doc", Json::object({{"a", 1}, {"b", Json::array({1, 2})}})},
                                       {"tags", Json::array({"x", "y"})},
                                       {"uid", "5b0c7d62-6a4b-4bb6-9c67-2f1b1e2d3a4f"},
                                       {"created", "2026-12-01T10:00:00Z"},
                                       {"doubled", 84}}));
    types.nextKey = 2;
    out.push_back(std::move(types));

    DatabaseTable audit;
    audit.schema = QStringLiteral("public");
    audit.name = QStringLiteral("audit_log");
    // Neither column is a primary key and there is no id, so keyOf gives -1 for these rows and
    // they are matched by their fields.
    audit.columns = Json::array({column("at", "timestamp"), column("message", "text")});
    audit.rows.push_back(Json::object({{"at", "2026-12-01T10:00:00Z"}, {"message", "Signed in"}}));
    audit.rows.push_back(Json::object({{"at", "2026-12-01T10:05:00Z"}, {"message", "Exported orders"}}));
    out.push_back(std::move(audit));

    DatabaseTable wide;
    wide.schema = QStringLiteral("public");
    wide.name = QStringLiteral("wide_metrics");
    // Just metric_0 is an integer and the key. The names must agree with those generatedRow
    // builds, since nothing else ties the rows to the columns.
    for (int c = 0; c < 50; ++c)
        wide.columns.push_back(column(("metric_" + std::to_string(c)).c_str(), c == 0 ? "integer" : "double precision",
                                      c == 0));
    wide.generated = 1000;
    out.push_back(std::move(wide));

    // Keys and values beyond what a double holds: 2^53 and 2^53 + 1 are neighbours that a double
    // cannot tell apart, beside the 64-bit extremes.
    DatabaseTable ledger;
    ledger.schema = QStringLiteral("public");
    ledger.name = QStringLiteral("ledger");
    ledger.columns = Json::array({column("id", "bigint", true), column("amount", "bigint", false, true),
                                  column("note", "text", false, true)});
    // The smallest 64-bit value is written as a subtraction because its digits without the sign do
    // not fit a signed 64-bit literal.
    ledger.rows.push_back(Json::object(
        {{"id", 9007199254740992LL}, {"amount", -9223372036854775807LL - 1}, {"note", "neighbour"}}));
    ledger.rows.push_back(
        Json::object({{"id", 9007199254740993LL}, {"amount", 9223372036854775807LL}, {"note", "target"}}));
    out.push_back(std::move(ledger));

    DatabaseTable view;
    view.schema = QStringLiteral("public");
    view.name = QStringLiteral("open_orders");
    view.kind = QStringLiteral("view");
    // A view without rows: it can be listed and read, and reading gives an empty page, while the
    // row writes refuse it by its kind.
    view.columns = Json::array({column("id", "integer"), column("customer", "text")});
    out.push_back(std::move(view));

    for (int t = 1; t <= 300; ++t) {
        DatabaseTable r;
        r.schema = QStringLiteral("reporting");
        // The number is padded to three digits, as in report_007, so sorting by name gives the
        // same order as sorting by number.
        r.name = QStringLiteral("report_%1").arg(t, 3, 10, QLatin1Char('0'));
        r.columns = Json::array({column("id", "integer", true), column("value", "numeric")});
        // The value is the table number times the row number as text: row 3 of report_007 holds
        // "21", so rows of different tables can be told apart.
        for (int i = 1; i <= 3; ++i)
            r.rows.push_back(Json::object({{"id", i}, {"value", std::to_string(t * i)}}));
        r.nextKey = 4;
        out.push_back(std::move(r));
    }
    return out;
}

// The jobs cover the states a client must tell apart: finished exports, a running one that can be
// cancelled, a failed import that can be retried, and entries that leave out canManage or
// canRetry, which the PATCH route reads as false.
Json seedTransfers() {
    return Json::parse(R"([
        {"id":1,"direction":"export","scope":"table","table":"orders","format":"csv","status":"completed",
         "outputName":"orders.csv","canManage":false,"canRetry":false},
        {"id":2,"direction":"export","scope":"database","format":"native","status":"completed","canManage":false},
        {"id":3,"direction":"export","scope":"database","format":"native","status":"running","canManage":true},
        {"id":4,"direction":"import","status":"failed","canRetry":true,"canManage":false},
        {"id":5,"direction":"import","status":"completed"},
        {"id":6,"direction":"export","status":"queued","canManage":false}])");
}

// Gives -1 when there is no integer id. Callers test for a key of at least 1, so such rows go on
// to the comparison by fields.
qint64 keyOf(const Json& row) {
    const auto it = row.find("id");
    return it != row.end() && it->is_number_integer() ? it->get<qint64>() : -1;
}

// The rows of a table as shown, page by page (1-based); the generated ones are made on demand.
Json pageOf(const DatabaseTable& t, int page) {
    // Page 0 and negative pages give no rows, which also keeps the start index below from going
    // negative.
    Json rows = Json::array();
    if (page < 1)
        return rows;
    // The cast comes before the multiplication, so a large page number is multiplied in 64 bits
    // and does not overflow an int.
    const qint64 from = qint64(page - 1) * DatabasesArea::pageSize;
    qint64 skipped = 0;
    if (t.generated > 0) {
        // Deleted rows before the page shift it; the set is small.
        qint64 index = from;
        // Turns a position among the remaining rows into an index among all generated ones, and
        // relies on the keys coming in ascending order. With keys 2 and 3 deleted and a start of
        // 2, key 2 moves the index to 3 and key 3 moves it to 4, which is key 5: the third row
        // still there after 1 and 4.
        for (qint64 d : t.deleted)
            if (d - 1 <= index)
                ++index;
        // Deleted keys inside the page are passed over without counting, so the page still fills
        // up. An edited row comes from its kept copy, the others are computed.
        for (; index < t.generated && qint64(rows.size()) < DatabasesArea::pageSize; ++index) {
            const qint64 key = index + 1;
            if (t.deleted.count(key))
                continue;
            const auto e = t.edited.find(key);
            rows.push_back(e != t.edited.end() ? e->second : generatedRow(t, index));
        }
        // The number of generated rows still present, which is where the stored rows begin in the
        // overall order.
        skipped = t.generated - qint64(t.deleted.size());
    }
    // Stored rows follow the generated ones. With 99999 generated rows left and a page of 50
    // starting at 99950, from - skipped is -49; the maximum makes it 0, so the 49 generated rows
    // are followed by the first stored one. Without generated rows, skipped is 0 and from is used
    // as it is.
    for (qint64 i = std::max<qint64>(0, from - skipped);
         i < qint64(t.rows.size()) && qint64(rows.size()) < DatabasesArea::pageSize; ++i)
        rows.push_back(t.rows[size_t(i)]);
    return rows;
}

// A value the service would store for a column, or an error text.
QString refusal(const Json& col, const Json& value) {
    // An empty result means the value is accepted; otherwise the text goes to the client as the
    // error message. The type is lowered so the comparisons need one spelling.
    const QString type = databaseText(col, "dataType").toLower();
    const QString name = databaseText(col, "name");
    // Null is settled before the type checks, so those see real values. A column without
    // isNullable counts as not nullable.
    if (value.is_null())
        return col.value("isNullable", false) ? QString() : name + QStringLiteral(" cannot be NULL.");
    // Takes "12", "12.", ".5" and "-1e3", and refuses an empty text, "1,5" and text with spaces
    // around the number.
    static const QRegularExpression number(QRegularExpression::anchoredPattern(
        QStringLiteral("[+-]?(?:[0-9]+(?:\\.[0-9]*)?|\\.[0-9]+)(?:[eE][+-]?[0-9]+)?")));
    // The open ends after tinyint and numeric let in sizes such as "numeric(10,2)". The anchoring
    // makes the whole type match, so "interval" is not taken for "int".
    static const QRegularExpression numeric(QRegularExpression::anchoredPattern(
        QStringLiteral("smallint|integer|bigint|int|tinyint.*|numeric.*|real|double precision")));
    // Numbers as text or as JSON numbers; JSON columns and arrays take their own values too.
    if (numeric.match(type).hasMatch())
        return value.is_number() ||
                       (value.is_string() &&
                        number.match(QString::fromStdString(value.get<std::string>())).hasMatch())
                   ? QString()
                   : name + QStringLiteral(" needs a number.");
    // Takes JSON true and false; the text "true" and the number 1 are refused.
    if (type == QLatin1String("boolean"))
        return value.is_boolean() ? QString() : name + QStringLiteral(" needs true or false.");
    // Any JSON value fits these columns, a plain number or string included, so there is nothing to
    // check.
    if (type == QLatin1String("json") || type == QLatin1String("jsonb"))
        return QString();
    // An array given as text passes too, through the last line of this function.
    if (type.endsWith(QLatin1String("[]")) && value.is_array())
        return QString();
    // Types not named above, such as uuid, interval and timestamps, need a string, but its format
    // is not checked.
    return value.is_string() ? QString() : name + QStringLiteral(" needs text.");
}

// A value as the table stores it: an integer column keeps an integer given as text as that integer.
Json stored(const Json& col, const Json& value) {
    // Full-type match as in refusal, but narrower: tinyint, numeric and floating types are left
    // out, so their values stay as they were sent.
    static const QRegularExpression integer(
        QRegularExpression::anchoredPattern(QStringLiteral("smallint|integer|bigint|int")));
    static const QRegularExpression digits(
        QRegularExpression::anchoredPattern(QStringLiteral("[+-]?[0-9]+")));
    if (!value.is_string() || !integer.match(databaseText(col, "dataType").toLower()).hasMatch())
        return value;
    const QString text = QString::fromStdString(value.get<std::string>());
    bool ok = false;
    // "42" becomes the integer 42, so a later key of 42 finds the row, as JSON text and number do
    // not compare equal. "1.5" and numbers beyond 64 bits fail the conversion and stay text.
    const qint64 n = text.toLongLong(&ok);
    return ok && digits.match(text).hasMatch() ? Json(n) : value;
}

} // namespace

// The row depends on the table name and index alone, so reading a page twice gives the same values
// without storing them. The index counts from 0 and the key from 1.
Json generatedRow(const DatabaseTable& table, qint64 i) {
    Json row = Json::object();
    if (table.name == QLatin1String("wide_metrics")) {
        row["metric_0"] = i + 1;
        // Dividing by 8 gives fractions a double holds exactly: row 0 has 0.5 in metric_4.
        for (int c = 1; c < 50; ++c)
            row["metric_" + std::to_string(c)] = double((i + 1) * c) / 8.0;
        return row;
    }
    static const char* const kinds[] = {"signup", "login", "purchase", "refund", "logout"};
    // The moduli differ so the columns vary independently. Index 12 gives id 13, "purchase",
    // 12.25, true and 2026-12-13T10:00:00.
    row["id"] = i + 1;
    row["kind"] = kinds[i % 5];
    // Index 0 and each seventh after it give null, in the one nullable column of this table.
    row["amount"] = i % 7 == 0 ? Json(nullptr) : Json(double(i % 1000) + 0.25);
    row["ok"] = i % 11 != 0;
    row["at"] = "2026-12-" + std::to_string(1 + i % 28) + "T" + std::to_string(10 + i % 12) + ":00:00";
    return row;
}

// An empty schema takes the first table of that name in seed order. The names are compared
// exactly, case included. The pointer goes into the table list, so it must not be kept across a
// change to that list.
DatabaseTable* ExplorerDatabase::find(const QString& schema, const QString& table) {
    for (DatabaseTable& t : tables)
        if (t.name == table && (schema.isEmpty() || t.schema == schema))
            return &t;
    return nullptr;
}

// Any id works: an unknown one gets its own freshly seeded database, so there is no 404 at this
// level. Changes to one database do not show in another, and references stay good as the map
// grows.
ExplorerDatabase& DatabasesArea::database(const QString& id) {
    auto it = byId.find(id);
    if (it == byId.end()) {
        ExplorerDatabase db;
        // The id "db_shop" gives the name "shop". This name, not the id, is what the query and
        // import routes expect as confirmation.
        db.name = id.startsWith(QLatin1String("db_")) ? id.mid(3) : id;
        db.tables = seedTables();
        db.transfers = seedTransfers();
        // The second entry leaves out the description, row limit and favourite mark, so a client
        // has to read them as optional.
        db.savedQueries = Json::parse(R"([
            {"id":"sq_1","name":"Open orders","query":"select * from orders where paid = false","description":"Not yet paid",
             "allowChanges":false,"rowLimit":50,"isFavorite":true},
            {"id":"sq_2","name":"Archive paid","query":"delete from orders where paid = true","allowChanges":true}])");
        it = byId.emplace(id, std::move(db)).first;
    }
    return it->second;
}

DatabasesArea& databasesArea(DevService& service) {
    return service.state<DatabasesArea>(DatabasesArea::key);
}

// Registered before the resources' catch-all routes of one database (areas run in file order).
DEVSERVICE_AREA(databasesRoutes) {
    DevService* svc = &service;
    using Body = std::function<void(ExplorerDatabase&, const Request&, std::shared_ptr<Responder>)>;
    // Looks up the session and the database on each request instead of holding references to them.
    // The database is fetched after the session check, so a refused request does not create one.
    const auto guarded = [svc](Body body) {
        return [svc, body](const Request& request, std::shared_ptr<Responder> responder) {
            if (!svc->state<SessionArea>(SessionArea::key).authorized(request)) {
                responder->fail(401, QStringLiteral("Sign in to continue."));
                return;
            }
            body(databasesArea(*svc).database(request.params.value(QStringLiteral("db"))), request, responder);
        };
    };
    const QString base = QStringLiteral("/api/v1/workspaces/:ws/databases/:db");
    // Returns false after it has already answered 400, so the caller must return at once and not
    // answer again. On true, out is an object and value() can be called on it.
    const auto jsonBody = [](const Request& request, const std::shared_ptr<Responder>& responder,
                             Json& out) -> bool {
        out = request.json();
        if (!out.is_object()) {
            responder->fail(400, QStringLiteral("Body is not a JSON object."));
            return false;
        }
        return true;
    };

    // Without a schema this lists all tables and the view, 307 entries in the seed, which is the
    // long list for the client.
    service.route("GET", base + QStringLiteral("/explorer/objects"),
                  guarded([](ExplorerDatabase& db, const Request& request, auto responder) {
                      const QString schema = request.queryValue(QStringLiteral("schema"));
                      Json objects = Json::array();
                      for (const DatabaseTable& t : db.tables)
                          if (schema.isEmpty() || t.schema == schema)
                              objects.push_back(Json::object({{"name", t.name.toStdString()},
                                                              {"schema", t.schema.toStdString()},
                                                              {"kind", t.kind.toStdString()}}));
                      responder->envelope(Json::object({{"objects", std::move(objects)}}));
                  }));

    service.route("GET", base + QStringLiteral("/explorer/rows"),
                  guarded([](ExplorerDatabase& db, const Request& request, auto responder) {
                      DatabaseTable* t = db.find(request.queryValue(QStringLiteral("schema")),
                                                 request.queryValue(QStringLiteral("table")));
                      if (!t) {
                          responder->fail(404, QStringLiteral("No such table."));
                          return;
                      }
                      bool ok = false;
                      // A missing or non-numeric page is refused, while 0 or a negative number
                      // converts and gets an empty page from pageOf.
                      const int page = request.queryValue(QStringLiteral("page")).toInt(&ok);
                      if (!ok) {
                          responder->fail(422, QStringLiteral("Give a page."));
                          return;
                      }
                      // The columns go with each page, so the client can draw a table that has no
                      // rows.
                      responder->envelope(Json::object({{"columns", t->columns},
                                                        {"rows", pageOf(*t, page)},
                                                        {"page", page},
                                                        {"pageSize", DatabasesArea::pageSize}}));
                  }));

    // Row writes: the values travel as fields and are checked against the column types here too.
    const auto rowWrite = [jsonBody](const QByteArray& method) {
        // One handler serves three methods. DELETE is finished first, as it carries keys and no
        // values; POST and PATCH share the value checks and part after them.
        return [jsonBody, method](ExplorerDatabase& db, const Request& request, std::shared_ptr<Responder> responder) {
            Json body;
            if (!jsonBody(request, responder, body))
                return;
            DatabaseTable* t = db.find(databaseText(body, "schema"), databaseText(body, "table"));
            // A view is answered like a missing table, so writes reach real tables only.
            if (!t || t->kind != QLatin1String("table")) {
                responder->fail(404, QStringLiteral("No such table."));
                return;
            }
            if (method == "DELETE") {
                // The client has to confirm the impact and may delete a single row per request;
                // several keys are refused as a whole.
                if (body.value("acceptedImpact", false) != true || !body["keys"].is_array() || body["keys"].size() != 1) {
                    responder->fail(422, QStringLiteral("Confirm the impact and give one key."));
                    return;
                }
                const qint64 key = keyOf(body["keys"][0]);
                // A generated row has no stored copy to remove, so its key is noted and pageOf
                // leaves it out. A key already noted goes to the other branch, finds nothing among
                // the stored rows and gets 404.
                if (t->generated > 0 && key >= 1 && key <= t->generated && !t->deleted.count(key)) {
                    t->deleted.insert(key);
                } else {
                    const auto before = t->rows.size();
                    // The key's fields must all be present and equal, which is what a two-part key
                    // such as id and code needs. Values compare as JSON, so the text "1" does not
                    // match the number 1.
                    std::erase_if(t->rows, [&](const Json& r) {
                        for (auto it = body["keys"][0].begin(); it != body["keys"][0].end(); ++it)
                            if (!r.contains(it.key()) || r[it.key()] != it.value())
                                return false;
                        return true;
                    });
                    // The size before and after tells whether a row was found.
                    if (t->rows.size() == before) {
                        responder->fail(404, QStringLiteral("No such row."));
                        return;
                    }
                }
                responder->envelope(Json::object({{"deleted", 1}}));
                return;
            }
            const Json given = body.value("values", Json());
            if (!given.is_object() || given.empty()) {
                responder->fail(422, QStringLiteral("Give at least one value."));
                return;
            }
            // Values are gathered here and written after the loop, so a refused column leaves the
            // row as it was even when earlier ones were fine.
            Json values = Json::object();
            for (auto it = given.begin(); it != given.end(); ++it) {
                const Json* col = nullptr;
                for (const Json& c : t->columns)
                    if (c["name"] == it.key())
                        col = &c;
                // Generated columns are refused with the unknown ones, since the table and not the
                // client supplies them.
                if (!col || col->value("isGenerated", false)) {
                    responder->fail(422, QStringLiteral("Unknown or generated column."));
                    return;
                }
                const QString refused = refusal(*col, it.value());
                if (!refused.isEmpty()) {
                    responder->fail(422, refused);
                    return;
                }
                // Converted before storing, so a number typed as text in an integer column
                // compares equal to a JSON number in later keys.
                values[it.key()] = stored(*col, it.value());
            }
            if (method == "POST") {
                // The row starts with null in all columns so readers find each field. The new id
                // comes next and the given values last, so an id sent by the client wins over the
                // counter.
                Json row = Json::object();
                for (const Json& c : t->columns)
                    row[c["name"].get<std::string>()] = nullptr;
                // Applies to tables whose first column is an identity and to those with generated
                // rows. The counter moves on even when the client's own id replaces this one.
                if (t->columns[0].value("isIdentity", false) || t->generated > 0)
                    row["id"] = t->nextKey++;
                for (auto it = values.begin(); it != values.end(); ++it)
                    row[it.key()] = it.value();
                // Joins the stored rows, so in a table with generated rows it appears after the
                // last of them.
                t->rows.push_back(std::move(row));
                responder->envelope(Json::object({{"inserted", 1}}));
                return;
            }
            // From here on the method is PATCH, as DELETE and POST have returned.
            const Json key = body.value("key", Json());
            if (!key.is_object() || key.empty()) {
                responder->fail(422, QStringLiteral("Give the row's key."));
                return;
            }
            const qint64 k = keyOf(key);
            // A generated row that is still there is edited through its copy; other keys are
            // looked for among the stored rows.
            if (t->generated > 0 && k >= 1 && k <= t->generated && !t->deleted.count(k)) {
                auto e = t->edited.find(k);
                // The first edit makes a full copy, with k - 1 as the index because keys start at
                // 1: key 5 is index 4. Later edits change that copy, so earlier ones are kept.
                if (e == t->edited.end())
                    e = t->edited.emplace(k, generatedRow(*t, k - 1)).first;
                for (auto it = values.begin(); it != values.end(); ++it)
                    e->second[it.key()] = it.value();
                responder->envelope(Json::object({{"updated", 1}}));
                return;
            }
            // The first stored row whose fields match the whole key is changed and the search ends
            // there. Columns not named in values keep their content.
            for (Json& r : t->rows) {
                bool match = true;
                for (auto it = key.begin(); it != key.end(); ++it)
                    match = match && r.contains(it.key()) && r[it.key()] == it.value();
                if (match) {
                    for (auto it = values.begin(); it != values.end(); ++it)
                        r[it.key()] = it.value();
                    responder->envelope(Json::object({{"updated", 1}}));
                    return;
                }
            }
            responder->fail(404, QStringLiteral("No such row."));
        };
    };
    // The method name is copied into the closure as a QByteArray, so it does not depend on the
    // loop variable.
    for (const char* method : {"POST", "PATCH", "DELETE"})
        service.route(method, base + QStringLiteral("/explorer/rows"), guarded(rowWrite(method)));

    // Checks the confirmation and the name and then accepts. The database is not touched, so the
    // object list stays the same afterwards.
    service.route("POST", base + QStringLiteral("/explorer/advanced"),
                  guarded([jsonBody](ExplorerDatabase&, const Request& request, auto responder) {
                      Json body;
                      if (!jsonBody(request, responder, body))
                          return;
                      if (body.value("acceptedImpact", false) != true ||
                          databaseText(body, "name").isEmpty()) {
                          responder->fail(422, QStringLiteral("Confirm the impact and name the object."));
                          return;
                      }
                      responder->envelope(Json::object({{"accepted", true}}));
                  }));

    // SQL: reads answer rows of the named table; writes need allowChanges and the database's name.
    service.route("POST", base + QStringLiteral("/explorer/query"),
                  guarded([jsonBody](ExplorerDatabase& db, const Request& request, auto responder) {
                      Json body;
                      if (!jsonBody(request, responder, body))
                          return;
                      // Recorded before any check, so refused and empty queries can be seen here
                      // as well.
                      db.queries.push_back(body);
                      // Lowered as a whole because the patterns below know lower case only. The
                      // seeded table names are lower case too, so "FROM Orders" finds orders.
                      const QString sql = databaseText(body, "query").trimmed().toLower();
                      if (sql.isEmpty()) {
                          responder->fail(422, QStringLiteral("Enter a query."));
                          return;
                      }
                      // The first word alone decides between read and write. The word boundary
                      // keeps a longer word such as "selection" from counting as select.
                      static const QRegularExpression reads(QStringLiteral("^(select|with|show|explain)\\b"));
                      if (!reads.match(sql).hasMatch()) {
                          // The two refusals differ in status so the client can tell them apart:
                          // 409 asks for permission to write, 422 for the right database name.
                          if (body.value("allowChanges", false) != true) {
                              responder->fail(409, QStringLiteral("This query changes the database."));
                              return;
                          }
                          if (databaseText(body, "confirmation") != db.name) {
                              responder->fail(422, QStringLiteral("Type the database name to allow writes."));
                              return;
                          }
                          // The write is not carried out: the tables keep their rows and the count
                          // of 3 is fixed.
                          responder->envelope(Json::object({{"rows", Json::array()}, {"affectedRows", 3}}));
                          return;
                      }
                      // A missing or non-integer limit counts as 100. The clamp then turns 0 and
                      // negative numbers into 1.
                      qint64 limit = body.value("rowLimit", Json(100)).is_number_integer()
                                         ? body["rowLimit"].get<qint64>()
                                         : 100;
                      // As many rows as asked for, up to the size of the largest table.
                      limit = std::clamp<qint64>(limit, 1, 100000);
                      // Finds the first table after "from", with an optional schema: "from
                      // reporting.report_007" gives both parts, "from orders" leaves the schema
                      // empty, which find takes as any. Conditions, ordering and column lists are
                      // ignored, so whole rows come back.
                      static const QRegularExpression from(QStringLiteral("\\bfrom\\s+(?:([a-z_0-9]+)\\.)?([a-z_0-9]+)"));
                      const auto m = from.match(sql);
                      Json rows = Json::array();
                      if (!m.hasMatch()) {
                          // A query without a table answers one row, with the column name
                          // PostgreSQL gives an unnamed expression.
                          rows.push_back(Json::object({{"?column?", 1}}));
                      } else {
                          DatabaseTable* t = db.find(m.captured(1), m.captured(2));
                          if (!t) {
                              responder->fail(404, QStringLiteral("No such table."));
                              return;
                          }
                          // Collects page after page until the limit is reached or an empty page
                          // marks the end. With a limit inside a page, the inner test stops the
                          // copying partway.
                          for (int p = 1; qint64(rows.size()) < limit; ++p) {
                              const Json page = pageOf(*t, p);
                              if (page.empty())
                                  break;
                              for (const Json& r : page)
                                  if (qint64(rows.size()) < limit)
                                      rows.push_back(r);
                          }
                      }
                      // Taken before the rows are moved into the answer; read afterwards, the size
                      // would be that of the emptied list.
                      const auto count = rows.size();
                      responder->envelope(Json::object({{"rows", std::move(rows)}, {"rowCount", count}}));
                  }));

    // Saved queries.
    service.route("GET", base + QStringLiteral("/saved-queries"),
                  guarded([](ExplorerDatabase& db, const Request&, auto responder) {
                      responder->envelope(Json::object({{"items", db.savedQueries}}));
                  }));
    service.route("POST", base + QStringLiteral("/saved-queries"),
                  guarded([jsonBody](ExplorerDatabase& db, const Request& request, auto responder) {
                      Json body;
                      if (!jsonBody(request, responder, body))
                          return;
                      if (databaseText(body, "name").isEmpty() || databaseText(body, "query").isEmpty()) {
                          responder->fail(422, QStringLiteral("Name the query and give its text."));
                          return;
                      }
                      // Replaces an id sent by the client. The counter is shared with transfers
                      // and imports, so the numbers of saved queries can have gaps.
                      body["id"] = "sq_" + std::to_string(++db.nextId);
                      db.savedQueries.push_back(body);
                      responder->envelope(body);
                  }));
    for (const char* method : {"PATCH", "DELETE"})
        service.route(method, base + QStringLiteral("/saved-queries/:query"),
                      guarded([method](ExplorerDatabase& db, const Request& request, auto responder) {
                          const std::string id = request.params.value(QStringLiteral("query")).toStdString();
                          for (auto it = db.savedQueries.begin(); it != db.savedQueries.end(); ++it) {
                              // The object test comes first, because reading a key of a value that
                              // is not an object would throw.
                              if (!it->is_object() || (*it)["id"] != id)
                                  continue;
                              if (std::string(method) == "DELETE") {
                                  // Erasing ends the life of the iterator, so the handler answers
                                  // and returns without going round the loop again.
                                  db.savedQueries.erase(it);
                                  responder->envelope(Json::object({{"deleted", true}}));
                                  return;
                              }
                              // The body replaces the whole entry, so fields left out are gone. It
                              // is parsed once the entry is found, so an unknown id gets 404 even
                              // with a bad body.
                              Json body = request.json();
                              if (!body.is_object()) {
                                  responder->fail(400, QStringLiteral("Body is not a JSON object."));
                                  return;
                              }
                              // The id from the path is put back, so an edit can neither drop nor
                              // change it.
                              body["id"] = id;
                              *it = body;
                              responder->envelope(body);
                              return;
                          }
                          responder->fail(404, QStringLiteral("No such query."));
                      }));

    // Transfers.
    service.route("GET", base + QStringLiteral("/transfers"),
                  guarded([](ExplorerDatabase& db, const Request&, auto responder) {
                      responder->envelope(Json::object({{"items", db.transfers}}));
                  }));
    service.route("POST", base + QStringLiteral("/transfers"),
                  guarded([jsonBody](ExplorerDatabase& db, const Request& request, auto responder) {
                      Json body;
                      if (!jsonBody(request, responder, body))
                          return;
                      // The number is taken before the choice is checked, so a refused export uses
                      // one up too.
                      Json job = Json::object({{"id", ++db.nextId}, {"direction", "export"}});
                      const QString scope = databaseText(body, "scope");
                      // Two forms are accepted: the whole database as native, or an existing table
                      // as csv or json. Other mixes, such as a table as native, get 422.
                      if (scope == QLatin1String("database") &&
                          databaseText(body, "format") == QLatin1String("native")) {
                          job["scope"] = "database";
                          job["format"] = "native";
                      } else if (scope == QLatin1String("table") &&
                                 db.find(databaseText(body, "schema"), databaseText(body, "table")) &&
                                 (databaseText(body, "format") == QLatin1String("csv") ||
                                  databaseText(body, "format") == QLatin1String("json"))) {
                          job["scope"] = "table";
                          job["schema"] = body["schema"];
                          job["table"] = body["table"];
                          job["format"] = body["format"];
                          job["outputName"] = databaseText(body, "table").toStdString() + "." +
                                              databaseText(body, "format").toStdString();
                      } else {
                          responder->fail(422, QStringLiteral("Choose what to export."));
                          return;
                      }
                      // The export is finished as soon as it is asked for, so it can be downloaded
                      // at once and offers neither cancel nor retry.
                      job["status"] = "completed";
                      job["canManage"] = false;
                      job["canRetry"] = false;
                      db.transfers.push_back(job);
                      responder->envelope(job);
                  }));
    service.route("PATCH", base + QStringLiteral("/transfers/:job"),
                  guarded([](ExplorerDatabase& db, const Request& request, auto responder) {
                      const Json body = request.json();
                      const QString action = databaseText(body, "action");
                      // Seeded ids are numbers and the path gives text, so the comparison goes
                      // through databaseText.
                      for (Json& job : db.transfers)
                          if (databaseText(job, "id") == request.params.value(QStringLiteral("job"))) {
                              // The flags decide, not the status. Cancelling seeded job 3 clears
                              // canManage and retrying job 4 clears canRetry, so repeating either
                              // gets 409. A retried job stays queued, as nothing here runs it.
                              if (action == QLatin1String("cancel") && job.value("canManage", false) == true) {
                                  job["status"] = "cancelled";
                                  job["canManage"] = false;
                              } else if (action == QLatin1String("retry") && job.value("canRetry", false) == true) {
                                  job["status"] = "queued";
                                  job["canRetry"] = false;
                              } else {
                                  responder->fail(409, QStringLiteral("This job cannot do that now."));
                                  return;
                              }
                              responder->envelope(job);
                              return;
                          }
                      responder->fail(404, QStringLiteral("No such job."));
                  }));
    service.route("GET", base + QStringLiteral("/transfers/:job/download"),
                  guarded([](ExplorerDatabase& db, const Request& request, auto responder) {
                      for (const Json& job : db.transfers)
                          if (databaseText(job, "id") == request.params.value(QStringLiteral("job"))) {
                              // Imports and unfinished exports have no file, and get 409 instead
                              // of the 404 of an unknown job.
                              if (databaseText(job, "direction") != QLatin1String("export") ||
                                  databaseText(job, "status") != QLatin1String("completed")) {
                                  responder->fail(409, QStringLiteral("Nothing to download yet."));
                                  return;
                              }
                              // The content is the same 2000 numbered lines for each export,
                              // whatever its table or format, so a client can check the length and
                              // the order.
                              QByteArray bytes = "id,kind\n";
                              for (int i = 1; i <= 2000; ++i)
                                  bytes += QByteArray::number(i) + ",row " + QByteArray::number(i) + '\n';
                              responder->send(200, "application/octet-stream", bytes);
                              return;
                          }
                      responder->fail(404, QStringLiteral("No such job."));
                  }));

    // Imports: a multipart upload of one file part named "file", then a review that consumes it.
    service.route("POST", base + QStringLiteral("/import/upload"),
                  guarded([svc](ExplorerDatabase& db, const Request& request, auto responder) {
                      const QByteArray type = request.header("content-type");
                      const int at = type.indexOf("boundary=");
                      // The first 4096 bytes are enough for the part's header. Size and hash come
                      // from the request, so a large file is not loaded into memory.
                      QByteArray head = request.body.left(4096);
                      // A body that was written to disk is read from there. The file is removed
                      // before the checks below, so a refused upload leaves none behind.
                      if (!request.bodyFile.isEmpty()) {
                          QFile f(request.bodyFile);
                          if (f.open(QIODevice::ReadOnly))
                              head = f.read(4096);
                          f.close();
                          QFile::remove(request.bodyFile);
                      }
                      if (!type.startsWith("multipart/form-data") || at < 0) {
                          responder->fail(415, QStringLiteral("Send the file as multipart/form-data."));
                          return;
                      }
                      // The 9 is the length of "boundary=", and the rest of the header is taken as
                      // the boundary.
                      const QByteArray boundary = type.mid(at + 9).trimmed();
                      const int end = head.indexOf("\r\n\r\n");
                      // Without a blank line in the bytes read, the header is empty, the pattern
                      // fails and the upload ends in 422.
                      const QByteArray partHead = end < 0 ? QByteArray() : head.left(end);
                      static const QRegularExpression disposition(
                          QStringLiteral("content-disposition: form-data; name=\"file\"; filename=\"([^\"]*)\""),
                          QRegularExpression::CaseInsensitiveOption);
                      const auto m = disposition.match(QString::fromUtf8(partHead));
                      // The body must open with the boundary line, and its first part must be
                      // named "file" and carry a file name, which may be empty.
                      if (!head.startsWith("--" + boundary + "\r\n") || !m.hasMatch()) {
                          responder->fail(422, QStringLiteral("Give one file part named file."));
                          return;
                      }
                      DatabaseUpload upload;
                      upload.fileName = m.captured(1);
                      // Searched in a lowered copy, but cut from the original so the value keeps
                      // its case. The 14 is the length of "content-type: " and the split ends the
                      // value at the line end.
                      const int typeAt = partHead.toLower().indexOf("content-type: ");
                      if (typeAt >= 0)
                          upload.contentType = partHead.mid(typeAt + 14).split('\r').first();
                      // Takes off the header with its blank line, then the closing line: CRLF and
                      // two dashes, the boundary, two dashes and CRLF, which is 8 bytes plus the
                      // boundary. With a total of 642, the blank line at 120 and a boundary of 10,
                      // that is 642 - 124 - 18 = 500. This holds for a single part with a final
                      // CRLF.
                      upload.size = request.bodyLength - (end + 4) - (boundary.size() + 8);
                      upload.sha256 = request.bodySha256;
                      // Id128 writes the UUID as 32 hex digits without braces or dashes, so the
                      // token is one plain word.
                      const QString token = QStringLiteral("up_") + serviceUuid().toString(QUuid::Id128);
                      // The entry under the token is removed when the upload is discarded or
                      // imported, while received keeps its record of it.
                      db.uploads[token] = upload;
                      db.received.push_back(upload);
                      // Holds its own share of the responder and copies of the values, so it can
                      // run after this handler has returned.
                      auto answer = [responder, token, upload] {
                          responder->envelope(Json::object({{"uploadToken", token.toStdString()},
                                                            {"fileName", upload.fileName.toStdString()},
                                                            {"sizeBytes", upload.size}}));
                      };
                      auto& area = databasesArea(*svc);
                      // While uploads are held the answer waits in the list. The upload is already
                      // registered by then, so the service knows a token the client has not yet
                      // seen.
                      if (area.holdUploads)
                          area.heldUploads.push_back(answer);
                      else
                          answer();
                  }));
    service.route("DELETE", base + QStringLiteral("/import/upload"),
                  guarded([](ExplorerDatabase& db, const Request& request, auto responder) {
                      // A body that is not an object gives an empty token and ends in the same 404
                      // as an unknown one.
                      const QString token = databaseText(request.json(), "uploadToken");
                      if (!db.uploads.erase(token)) {
                          responder->fail(404, QStringLiteral("No such upload."));
                          return;
                      }
                      responder->envelope(Json::object({{"discarded", true}}));
                  }));
    service.route("POST", base + QStringLiteral("/import"),
                  guarded([jsonBody](ExplorerDatabase& db, const Request& request, auto responder) {
                      Json body;
                      if (!jsonBody(request, responder, body))
                          return;
                      const auto upload = db.uploads.find(databaseText(body, "uploadToken"));
                      if (upload == db.uploads.end()) {
                          responder->fail(404, QStringLiteral("No such upload."));
                          return;
                      }
                      // A wrong name leaves the upload in place, so the client can correct it and
                      // use the same token again.
                      if (databaseText(body, "confirmation") != db.name) {
                          responder->fail(422, QStringLiteral("Type the database name."));
                          return;
                      }
                      // Without a mode the import counts as "merge". The job can be cancelled
                      // through the transfers route but not retried, as canRetry is absent, and it
                      // stays queued because nothing here runs it.
                      Json job = Json::object({{"id", ++db.nextId},
                                               {"direction", "import"},
                                               {"status", "queued"},
                                               {"fileName", upload->second.fileName.toStdString()},
                                               {"mode", body.value("mode", Json("merge"))},
                                               {"canManage", true}});
                      // The token is good for one import, and a second request with it gets 404.
                      // This must come after the job has copied the file name, since the iterator
                      // is dead afterwards.
                      db.uploads.erase(upload);
                      db.transfers.push_back(job);
                      responder->envelope(job);
                  }));
}

} // namespace devservice
