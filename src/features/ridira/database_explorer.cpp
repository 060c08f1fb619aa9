#include "features/ridira/database_explorer.h"

#include "core/api/api_failure.h"
#include "core/json_read.h"
#include "kit/json_js.h"
#include "kit/kit_values.h"

#include <QRegularExpression>
#include <QSet>
#include <QUrl>

#include <cmath>

namespace cr::ridira::db {

namespace {

std::string explorerUtf8(const QString& text) {
    return text.toStdString();
}

QString q(const QString& key, const QString& value) {
    return QString::fromLatin1(QUrl::toPercentEncoding(key)) + QLatin1Char('=') +
           QString::fromLatin1(QUrl::toPercentEncoding(value));
}

QString explorerPlain(const Json* v) {
    if (!v || v->is_null())
        return {};
    return v->is_string() ? QString::fromStdString(v->get<std::string>()) : QString::fromStdString(v->dump());
}

bool isTrue(const Json& row, const char* key) {
    const Json* v = json::member(row, key);
    return v && v->is_boolean() && v->get<bool>();
}

// One input: key, label, initial text; flags: "o" optional, "n" number, "t" switch, "m" multi-line.
Json explorerField(const char* key, const QString& label, const QString& initial = {}, const char* flags = "",
                   const QList<QPair<QString, QString>>& options = {}) {
    const std::string f(flags);
    auto has = [&f](char c) { return f.find(c) != std::string::npos; };
    Json out = Json::object();
    out["key"] = key;
    out["label"] = explorerUtf8(label);
    out["initial"] = explorerUtf8(initial);
    out["required"] = !has('o');
    out["number"] = has('n');
    out["toggle"] = has('t');
    out["multiline"] = has('m');
    if (!options.isEmpty()) {
        Json list = Json::array();
        for (const auto& [k, l] : options)
            list.push_back(Json::array({explorerUtf8(k), explorerUtf8(l)}));
        out["options"] = std::move(list);
    }
    return out;
}

} // namespace

QString objectsPath(const QString& base, const QString& schema) {
    QString path = base + QStringLiteral("/explorer/objects");
    if (!schema.isEmpty())
        path += QLatin1Char('?') + q(QStringLiteral("schema"), schema);
    return path;
}

int pageOf(const QString& rowPage) {
    static const QRegularExpression integer(QStringLiteral("^[+-]?[0-9]+\\z"));
    if (!integer.match(rowPage).hasMatch())
        return 1;
    bool ok = false;
    const int n = rowPage.toInt(&ok);
    return ok ? n : 1;
}

QString rowsPath(const QString& base, const QString& schema, const QString& table, int page) {
    QStringList parts;
    if (!schema.isEmpty())
        parts << q(QStringLiteral("schema"), schema);
    parts << q(QStringLiteral("table"), table) << q(QStringLiteral("page"), QString::number(page));
    return base + QStringLiteral("/explorer/rows?") + parts.join(QLatin1Char('&'));
}

QString objectName(const Json& object) {
    for (const char* key : {"name", "tableName", "table"})
        if (const Json* v = json::member(object, key); v && !v->is_null())
            return explorerPlain(v);
    return {};
}

QString objectOpenSchema(const Json& object) {
    for (const char* key : {"schema", "schemaName"})
        if (const Json* v = json::member(object, key); v && !v->is_null())
            return explorerPlain(v);
    return QStringLiteral("public");
}

std::vector<Json> objectsOf(const Json& reply) {
    if (reply.is_array())
        return records(reply);
    return records(reply, QStringLiteral("objects"));
}

std::vector<Json> columnsOf(const Json& rowsReply) {
    std::vector<Json> out;
    if (const Json* c = json::member(rowsReply, "columns"); c && c->is_array())
        for (const Json& col : *c)
            if (col.is_object())
                out.push_back(col);
    return out;
}

QStringList keyNamesOf(const std::vector<Json>& columns) {
    QStringList out;
    for (const Json& c : columns)
        if (isTrue(c, "isPrimaryKey"))
            out << explorerPlain(json::member(c, "name"));
    return out;
}

Json deleteDefaults(const QString& schema, const QString& table, const QStringList& keyNames, const Json& row) {
    Json key = Json::object();
    for (const QString& name : keyNames) {
        const Json* v = json::member(row, name.toStdString().c_str());
        key[explorerUtf8(name)] = v ? *v : Json(nullptr);
    }
    Json out = Json::object();
    out["schema"] = schema.isEmpty() ? Json(nullptr) : Json(explorerUtf8(schema));
    out["table"] = explorerUtf8(table);
    out["keys"] = Json::array({std::move(key)});
    return out;
}

Json manageObjectFields() {
    return Json::array(
        {explorerField("operation", QStringLiteral("Operation"), QStringLiteral("create_or_replace"), "",
                       {{QStringLiteral("create_or_replace"), QStringLiteral("Create / replace")},
                        {QStringLiteral("refresh"), QStringLiteral("Refresh materialized view")},
                        {QStringLiteral("drop"), QStringLiteral("Drop object")}}),
         explorerField("kind", QStringLiteral("Object type"), QStringLiteral("view"), "",
                       {{QStringLiteral("view"), QStringLiteral("View")},
                        {QStringLiteral("materialized_view"), QStringLiteral("Materialized view")},
                        {QStringLiteral("function"), QStringLiteral("Function")},
                        {QStringLiteral("procedure"), QStringLiteral("Procedure")},
                        {QStringLiteral("sequence"), QStringLiteral("Sequence")},
                        {QStringLiteral("trigger"), QStringLiteral("Trigger")},
                        {QStringLiteral("event"), QStringLiteral("Event")}}),
         explorerField("schema", QStringLiteral("Schema")),
         explorerField("name", QStringLiteral("Object name")),
         explorerField("tableName", QStringLiteral("Trigger table"), {}, "o"),
         explorerField("definition", QStringLiteral("SQL definition"), {}, "om"),
         explorerField("signature", QStringLiteral("Function signature"), {}, "o"),
         explorerField("confirmation", QStringLiteral("For drop, type schema.name"), {}, "o")});
}

Json runQueryFields() {
    return Json::array(
        {explorerField("query", QStringLiteral("SQL query"), {}, "m"),
         explorerField("allowChanges", QStringLiteral("Allow database changes"), QStringLiteral("false"),
                       "t"),
         explorerField("confirmation", QStringLiteral("For writes, type the database name"), {}, "o")});
}

Json savedQueryFields(const Json& record) {
    const Json* limit = json::member(record, "rowLimit");
    return Json::array(
        {explorerField("name", QStringLiteral("Name"), explorerPlain(json::member(record, "name"))),
         explorerField("query", QStringLiteral("SQL query"), explorerPlain(json::member(record, "query")),
                       "m"),
         explorerField("description", QStringLiteral("Description"),
                       explorerPlain(json::member(record, "description")), "o"),
         explorerField("allowChanges", QStringLiteral("Allow writes"),
                       isTrue(record, "allowChanges") ? QStringLiteral("true") : QStringLiteral("false"),
                       "t"),
         explorerField("rowLimit", QStringLiteral("Row limit"),
                       limit && !limit->is_null() ? explorerPlain(limit) : QStringLiteral("100"), "n"),
         explorerField("isFavorite", QStringLiteral("Favorite"),
                       isTrue(record, "isFavorite") ? QStringLiteral("true") : QStringLiteral("false"),
                       "t")});
}

Json savedRunFields(const Json& record) {
    if (!isTrue(record, "allowChanges"))
        return Json::array();
    return Json::array({explorerField("confirmation", QStringLiteral("Type database name to allow writes"))});
}

Json savedRunDefaults(const Json& record) {
    Json out = Json::object();
    const Json* query = json::member(record, "query");
    out["query"] = query ? *query : Json(nullptr);
    const Json* id = json::member(record, "id");
    out["savedQueryId"] = id ? *id : Json(nullptr);
    out["allowChanges"] = isTrue(record, "allowChanges");
    const Json* limit = json::member(record, "rowLimit");
    out["rowLimit"] = limit && !limit->is_null() ? *limit : Json(100);
    return out;
}

Json exportTableFields() {
    return Json::array({explorerField("schema", QStringLiteral("Schema")),
                        explorerField("table", QStringLiteral("Table")),
                        explorerField("format", QStringLiteral("Format"), QStringLiteral("csv"), "",
                                      {{QStringLiteral("csv"), QStringLiteral("CSV")},
                                       {QStringLiteral("json"), QStringLiteral("JSON")}})});
}

Json importReviewFields() {
    return Json::array(
        {explorerField("mode", QStringLiteral("Import mode"), QStringLiteral("merge"), "",
                       {{QStringLiteral("merge"), QStringLiteral("Merge into database")},
                        {QStringLiteral("replace"), QStringLiteral("Replace database contents")}}),
         explorerField("schema", QStringLiteral("Schema (table imports)"), {}, "o"),
         explorerField("table", QStringLiteral("Table (table imports)"), {}, "o"),
         explorerField("applyCompatibilityAdjustments", QStringLiteral("Apply compatibility adjustments"),
                       QStringLiteral("true"), "t"),
         explorerField("confirmation",
                       QStringLiteral("Type the database name. A safety backup runs before import."))});
}

namespace {
// A number as script code reads it: a whole one within exact range has no fraction, so 2.0 shows
// as 2 whether a result came as a reply or as a script value.
Json cellNumbers(const Json& value) {
    if (value.is_number_float()) {
        const double d = value.get<double>();
        if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) < 9.0e15)
            return static_cast<std::int64_t>(d);
        return value;
    }
    if (value.is_array()) {
        Json out = Json::array();
        for (const Json& e : value)
            out.push_back(cellNumbers(e));
        return out;
    }
    if (value.is_object()) {
        Json out = Json::object();
        for (auto it = value.begin(); it != value.end(); ++it)
            out[it.key()] = cellNumbers(it.value());
        return out;
    }
    return value;
}
} // namespace

QString cellText(const Json* value) {
    if (!value || value->is_null())
        return QStringLiteral("—");
    QString text = value->is_string() ? QString::fromStdString(value->get<std::string>())
                                      : QString::fromStdString(cellNumbers(*value).dump());
    if (text.size() > ResultGrid::maxCell)
        text = text.left(ResultGrid::maxCell) + QStringLiteral("…");
    return text;
}

ResultGrid resultGrid(const Json& result, bool singleRow) {
    ResultGrid grid;
    const Json* source = nullptr;
    Json single;
    if (singleRow) {
        single = Json::array({result});
        source = &single;
    } else if (result.is_object()) {
        source = json::member(result, "rows");
    } else {
        source = &result;
    }
    std::vector<const Json*> rows;
    if (source && source->is_array())
        for (const Json& r : *source) {
            if (!r.is_object())
                continue;
            if (int(rows.size()) == ResultGrid::maxRows)
                break;
            rows.push_back(&r);
        }
    if (rows.empty()) {
        const Json* n = json::member(result, "affectedRows");
        if (!n || n->is_null())
            n = json::member(result, "rowCount");
        grid.message = result.is_object() && n && n->is_number()
                           ? QString::fromStdString(n->dump()) + QStringLiteral(" rows affected.")
                           : QStringLiteral("No rows returned.");
        return grid;
    }
    QSet<QString> seen;
    for (const Json* r : rows) {
        for (auto it = r->begin(); it != r->end() && grid.columns.size() < ResultGrid::maxColumns; ++it) {
            const QString name = QString::fromStdString(it.key());
            if (!seen.contains(name)) {
                seen.insert(name);
                grid.columns << name;
            }
        }
        if (grid.columns.size() == ResultGrid::maxColumns)
            break;
    }
    if (grid.columns.isEmpty()) {
        grid.message = QStringLiteral("No columns returned.");
        return grid;
    }
    grid.cells.reserve(rows.size());
    for (const Json* r : rows) {
        QStringList line;
        line.reserve(grid.columns.size());
        for (const QString& c : std::as_const(grid.columns)) {
            const auto it = r->find(c.toStdString());
            line << cellText(it == r->end() ? nullptr : &*it);
        }
        grid.cells.push_back(std::move(line));
    }
    const int nr = int(grid.cells.size());
    const int nc = int(grid.columns.size());
    grid.summary = QString::number(nr) + (nr == 1 ? QStringLiteral(" row") : QStringLiteral(" rows")) +
                   QStringLiteral(" / ") + QString::number(nc) +
                   (nc == 1 ? QStringLiteral(" column") : QStringLiteral(" columns"));
    grid.columnNote = nc == ResultGrid::maxColumns;
    grid.rowNote = !singleRow && source->size() > size_t(ResultGrid::maxRows);
    return grid;
}

bool editorShows(const Json& column, bool editing) {
    if (isTrue(column, "isGenerated") || isTrue(column, "isIdentity"))
        return false;
    return !(editing && isTrue(column, "isPrimaryKey"));
}

QString columnType(const Json& column) {
    for (const char* key : {"dataType", "type"})
        if (const Json* v = json::member(column, key); v && !v->is_null())
            return explorerPlain(v);
    return {};
}

bool numericType(const QString& lowerType) {
    // Integer types by name: a search for "int" would also catch interval and point.
    static const QSet<QString> integers{
        QStringLiteral("int"),         QStringLiteral("integer"),    QStringLiteral("smallint"),
        QStringLiteral("bigint"),      QStringLiteral("tinyint"),    QStringLiteral("mediumint"),
        QStringLiteral("int2"),        QStringLiteral("int4"),       QStringLiteral("int8"),
        QStringLiteral("serial"),      QStringLiteral("smallserial"), QStringLiteral("bigserial"),
        QStringLiteral("serial2"),     QStringLiteral("serial4"),    QStringLiteral("serial8")};
    static const QRegularExpression others(QStringLiteral("numeric|decimal|float|double|real"));
    static const QRegularExpression head(QStringLiteral("^\\s*([a-z0-9_]+)\\s*(?:\\(|\\z|\\s)"));
    const auto m = head.match(lowerType);
    if (m.hasMatch() && integers.contains(m.captured(1)))
        return true;
    return others.match(lowerType).hasMatch();
}

bool boolType(const QString& lowerType) {
    return lowerType.contains(QStringLiteral("bool"));
}

Json columnValue(const QString& name, const QString& type, const QString& text, bool null) {
    if (null)
        return nullptr;
    const QString lower = type.toLower();
    if (numericType(lower)) {
        static const QRegularExpression number(
            QStringLiteral("^[+-]?(?:[0-9]+(?:\\.[0-9]*)?|\\.[0-9]+)(?:[eE][+-]?[0-9]+)?\\z"));
        if (!number.match(text).hasMatch())
            throw ApiFailure(QStringLiteral("Invalid numeric value for ") + name + QLatin1Char('.'), 0);
        return explorerUtf8(text);
    }
    if (boolType(lower)) {
        if (text == QLatin1String("true"))
            return true;
        if (text == QLatin1String("false"))
            return false;
        throw ApiFailure(QStringLiteral("Use true or false for ") + name + QLatin1Char('.'), 0);
    }
    return explorerUtf8(text);
}

} // namespace cr::ridira::db

namespace cr {

using ridira::db::Json;

QJSValue DatabaseExplorer::js(const Json& value) const {
    QJSEngine* engine = qjsEngine(this);
    return engine ? jsonToJs(*engine, value) : QJSValue();
}

QString DatabaseExplorer::objectsPath(const QString& base, const QString& schema) const {
    return ridira::db::objectsPath(base, schema);
}

QString DatabaseExplorer::rowsPath(const QString& base, const QString& schema, const QString& table,
                                   int page) const {
    return ridira::db::rowsPath(base, schema, table, page);
}

QJSValue DatabaseExplorer::objects(const QJSValue& reply) const {
    Json out = Json::array();
    for (const Json& o : ridira::db::objectsOf(jsToJson(reply))) {
        const Json* schema = json::member(o, "schema");
        out.push_back(Json::object({{"name", ridira::db::objectName(o).toStdString()},
                                    {"schema", schema && !schema->is_null()
                                                   ? (schema->is_string() ? schema->get<std::string>() : schema->dump())
                                                   : std::string()},
                                    {"openSchema", ridira::db::objectOpenSchema(o).toStdString()}}));
    }
    return js(out);
}

QJSValue DatabaseExplorer::rowsView(const QJSValue& reply) const {
    const Json data = jsToJson(reply);
    const std::vector<Json> columns = ridira::db::columnsOf(data);
    Json keys = Json::array();
    for (const QString& k : ridira::db::keyNamesOf(columns))
        keys.push_back(k.toStdString());
    Json rows = Json::array();
    if (data.is_object())
        for (Json& r : records(data))
            rows.push_back(std::move(r));
    return js(Json::object({{"columns", Json(columns)}, {"keyNames", std::move(keys)}, {"rows", std::move(rows)}}));
}

QJSValue DatabaseExplorer::deleteDefaults(const QString& schema, const QString& table, const QJSValue& keyNames,
                                          const QJSValue& row) const {
    QStringList keys;
    for (const Json& k : jsToJson(keyNames))
        if (k.is_string())
            keys << QString::fromStdString(k.get<std::string>());
    return js(ridira::db::deleteDefaults(schema, table, keys, jsToJson(row)));
}

QJSValue DatabaseExplorer::manageObjectFields() const {
    return js(ridira::db::manageObjectFields());
}
QJSValue DatabaseExplorer::runQueryFields() const {
    return js(ridira::db::runQueryFields());
}
QJSValue DatabaseExplorer::savedQueries(const QJSValue& reply) const {
    return js(Json(records(jsToJson(reply))));
}
QJSValue DatabaseExplorer::savedQueryFields(const QJSValue& record) const {
    const Json r = jsToJson(record);
    return js(ridira::db::savedQueryFields(r.is_object() ? r : Json::object()));
}
QJSValue DatabaseExplorer::savedRunFields(const QJSValue& record) const {
    return js(ridira::db::savedRunFields(jsToJson(record)));
}
QJSValue DatabaseExplorer::savedRunDefaults(const QJSValue& record) const {
    return js(ridira::db::savedRunDefaults(jsToJson(record)));
}
QJSValue DatabaseExplorer::exportTableFields() const {
    return js(ridira::db::exportTableFields());
}
QJSValue DatabaseExplorer::importReviewFields() const {
    return js(ridira::db::importReviewFields());
}
QJSValue DatabaseExplorer::transfers(const QJSValue& reply) const {
    return js(Json(records(jsToJson(reply))));
}
QString DatabaseExplorer::recordText(const QJSValue& record, const QString& key) const {
    const Json r = jsToJson(record);
    const Json* v = json::member(r, key.toStdString().c_str());
    if (!v || v->is_null())
        return {};
    return v->is_string() ? QString::fromStdString(v->get<std::string>()) : QString::fromStdString(v->dump());
}

} // namespace cr
