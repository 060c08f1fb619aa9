/*
 * Turns database explorer replies and typed row values into what the views need: request paths,
 * form descriptions, a size-limited text grid and checked column values. The free functions in the
 * inner namespace work on JSON, and the QObject at the end converts script values to JSON, calls
 * them and converts the result back, either as plain script values or as handles. No state is kept
 * between calls. Rows flow from a reply through the column list to the primary key names, and
 * those names with one row form the delete request. In the row editor, the column type decides how
 * a text is checked and sent.
 */
#include "features/ridira/database_explorer.h"

#include "core/api/api_failure.h"
#include "core/json_read.h"
#include "kit/json_handle.h"
#include "kit/json_js.h"
#include "kit/kit_values.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>

#include <cmath>
#include <limits>

namespace cr::ridira::db {

namespace {

std::string explorerUtf8(const QString& text) {
    return text.toStdString();
}

// Both sides are percent-encoded, so a name holding & or = cannot split the query: "schema" with
// "a&b" gives "schema=a%26b". The encoded bytes are plain ASCII, which is why reading them back as
// Latin-1 loses nothing.
QString q(const QString& key, const QString& value) {
    return QString::fromLatin1(QUrl::toPercentEncoding(key)) + QLatin1Char('=') +
           QString::fromLatin1(QUrl::toPercentEncoding(value));
}

// A missing member and a JSON null both give an empty text. A string comes back without its
// quotes, and other values as their JSON text, so 100 gives "100".
QString explorerPlain(const Json* v) {
    if (!v || v->is_null())
        return {};
    return v->is_string() ? QString::fromStdString(v->get<std::string>()) : QString::fromStdString(v->dump());
}

// Strict on purpose of type: the text "true" or the number 1 does not count, nor does a missing
// member.
bool isTrue(const Json& row, const char* key) {
    const Json* v = json::member(row, key);
    return v && v->is_boolean() && v->get<bool>();
}

// One input: key, label, initial text; flags: "o" optional, "n" number, "t" switch, "m" multi-line.
Json explorerField(const char* key, const QString& label, const QString& initial = {}, const char* flags = "",
                   const QList<QPair<QString, QString>>& options = {}) {
    // With no flags the input is a required single-line text. Flags are letters in one string, so
    // "om" means optional and multi-line.
    const std::string f(flags);
    auto has = [&f](char c) { return f.find(c) != std::string::npos; };
    Json out = Json::object();
    out["key"] = key;
    out["label"] = explorerUtf8(label);
    // The initial value is a text for switches and numbers too, so callers pass "true" or "100"
    // rather than JSON values.
    out["initial"] = explorerUtf8(initial);
    out["required"] = !has('o');
    out["number"] = has('n');
    out["toggle"] = has('t');
    out["multiline"] = has('m');
    if (!options.isEmpty()) {
        Json list = Json::array();
        // Each option is a two-element array, the value first and the label second. The "options"
        // key is left out altogether when there are no choices.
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

// The pattern comes first because toInt would accept surrounding spaces. Digits that overflow an
// int, such as "99999999999", pass the pattern but fail the conversion and give 1. Zero and
// negative numbers are returned as they are, so "-3" gives -3.
int pageOf(const QString& rowPage) {
    static const QRegularExpression integer(QStringLiteral("^[+-]?[0-9]+$"));
    if (!integer.match(rowPage).hasMatch())
        return 1;
    bool ok = false;
    const int n = rowPage.toInt(&ok);
    return ok ? n : 1;
}

// Table and page are written even when the table is empty; only an empty schema is dropped. Schema
// "s", table "t" and page 2 end in "rows?schema=s&table=t&page=2".
QString rowsPath(const QString& base, const QString& schema, const QString& table, int page) {
    QStringList parts;
    if (!schema.isEmpty())
        parts << q(QStringLiteral("schema"), schema);
    parts << q(QStringLiteral("table"), table) << q(QStringLiteral("page"), QString::number(page));
    return base + QStringLiteral("/explorer/rows?") + parts.join(QLatin1Char('&'));
}

// The keys are tried in order and the first non-null one wins. An empty string counts as found, so
// it stops the search.
QString objectName(const Json& object) {
    for (const char* key : {"name", "tableName", "table"})
        if (const Json* v = json::member(object, key); v && !v->is_null())
            return explorerPlain(v);
    return {};
}

// A null "schema" falls through to "schemaName", but an empty string does not: it is returned as
// it is and "public" is not used.
QString objectOpenSchema(const Json& object) {
    for (const char* key : {"schema", "schemaName"})
        if (const Json* v = json::member(object, key); v && !v->is_null())
            return explorerPlain(v);
    return QStringLiteral("public");
}

// Accepts two reply shapes: a bare array of objects, or a reply that carries them under "objects".
std::vector<Json> objectsOf(const Json& reply) {
    if (reply.is_array())
        return records(reply);
    return records(reply, QStringLiteral("objects"));
}

// Entries that are not objects are dropped, so later code can look up members on each column. A
// reply without a "columns" array gives an empty list.
std::vector<Json> columnsOf(const Json& rowsReply) {
    std::vector<Json> out;
    if (const Json* c = json::member(rowsReply, "columns"); c && c->is_array())
        for (const Json& col : *c)
            if (col.is_object())
                out.push_back(col);
    return out;
}

// Names keep the column order, and a composite key gives one name per part. Only a boolean true in
// "isPrimaryKey" marks a key column.
QStringList keyNamesOf(const std::vector<Json>& columns) {
    QStringList out;
    for (const Json& c : columns)
        if (isTrue(c, "isPrimaryKey"))
            out << explorerPlain(json::member(c, "name"));
    return out;
}

// For schema "s", table "t", key name "id" and a row with id 7, the result is schema "s", table
// "t" and keys [{"id": 7}]. The key map sits in an array even though it describes a single row.
Json deleteDefaults(const QString& schema, const QString& table, const QStringList& keyNames, const Json& row) {
    Json key = Json::object();
    for (const QString& name : keyNames) {
        const Json* v = json::member(row, name.toStdString().c_str());
        // The value is copied with its JSON type, so a numeric key stays a number. A key name the
        // row lacks is still written, as null.
        key[explorerUtf8(name)] = v ? *v : Json(nullptr);
    }
    Json out = Json::object();
    out["schema"] = schema.isEmpty() ? Json(nullptr) : Json(explorerUtf8(schema));
    out["table"] = explorerUtf8(table);
    out["keys"] = Json::array({std::move(key)});
    return out;
}

// One form covers all three operations, so the inputs that only some of them need, such as the
// trigger table, definition, signature and drop confirmation, are optional here.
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

// The switch starts at "false", and the confirmation is optional because a query that only reads
// does not ask for it.
Json runQueryFields() {
    return Json::array(
        {explorerField("query", QStringLiteral("SQL query"), {}, "m"),
         explorerField("allowChanges", QStringLiteral("Allow database changes"), QStringLiteral("false"),
                       "t"),
         explorerField("confirmation", QStringLiteral("For writes, type the database name"), {}, "o")});
}

// Serves a blank form as well as a filled one: an empty record gives empty texts, a row limit of
// "100" and both switches at "false".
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

// An empty list means the run needs no input. When the saved query allows changes, the one field
// has no "o" flag and is therefore required.
Json savedRunFields(const Json& record) {
    if (!isTrue(record, "allowChanges"))
        return Json::array();
    return Json::array({explorerField("confirmation", QStringLiteral("Type database name to allow writes"))});
}

// Values are copied as JSON, not turned into text as the edit form does. A missing query or id is
// written as null instead of being left out, and a missing or null row limit becomes the number
// 100, the same default savedQueryFields shows.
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

// Schema and table are optional because only table imports use them, while the confirmation is
// required in both modes.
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
        // The bound lies just below 2^53 (9007199254740992), up to which a double holds whole
        // numbers exactly, so the cast changes no digit. The finite test keeps infinities and NaN
        // away from it. 2.0 becomes 2, while 2.5 and 1e16 stay floats.
        if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) < 9.0e15)
            return static_cast<std::int64_t>(d);
        return value;
    }
    // Arrays and objects are rebuilt element by element, so a number nested in a JSON cell follows
    // the same rule as a top-level one. Object keys keep their order because Json is the ordered
    // variant.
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

// Strings are shown without quotes and are not passed through cellNumbers, so the text "2.0" stays
// "2.0". Arrays and objects appear as compact JSON.
QString cellText(const Json* value) {
    if (!value || value->is_null())
        return QStringLiteral("—");
    QString text = value->is_string() ? QString::fromStdString(value->get<std::string>())
                                      : QString::fromStdString(cellNumbers(*value).dump());
    // The length is counted in UTF-16 units. The ellipsis comes on top of the limit, so a cut cell
    // has 1001 units.
    if (text.size() > ResultGrid::maxCell)
        text = text.left(ResultGrid::maxCell) + QStringLiteral("…");
    return text;
}

// Works in stages: find the array of rows, take up to maxRows objects from it, collect column
// names, then write the cells. Each early return leaves a message in place of a grid.
ResultGrid resultGrid(const Json& result, bool singleRow) {
    ResultGrid grid;
    const Json* source = nullptr;
    Json single;
    if (singleRow) {
        // Wrapping the one record in an array lets the rest of the method treat it like any other
        // result.
        single = Json::array({result});
        source = &single;
    } else if (result.is_object()) {
        source = json::member(result, "rows");
    } else {
        source = &result;
    }
    // The rows are pointers into result or single, not copies, so both must stay unchanged until
    // the cells are written. The cells hold their own text, so the grid can outlive them.
    std::vector<const Json*> rows;
    if (source && source->is_array())
        for (const Json& r : *source) {
            if (!r.is_object())
                continue;
            // The limit counts accepted objects; skipped non-object entries do not use it up.
            if (int(rows.size()) == ResultGrid::maxRows)
                break;
            rows.push_back(&r);
        }
    if (rows.empty()) {
        // With no rows to show, a numeric count becomes the message, "affectedRows" before
        // "rowCount": {"affectedRows": 3} gives "3 rows affected."
        const Json* n = json::member(result, "affectedRows");
        if (!n || n->is_null())
            n = json::member(result, "rowCount");
        grid.message = result.is_object() && n && n->is_number()
                           ? QString::fromStdString(n->dump()) + QStringLiteral(" rows affected.")
                           : QStringLiteral("No rows returned.");
        return grid;
    }
    // Columns are the union of the row keys in the order first met, since rows need not share the
    // same keys: rows {a, b} and {b, c} give a, b, c. The set only makes the duplicate test quick;
    // the list holds the order.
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
    // Reached when the accepted rows are all empty objects.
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
            // A row that lacks a column gets the same dash as a null, so every line has one cell
            // per column.
            line << cellText(it == r->end() ? nullptr : &*it);
        }
        grid.cells.push_back(std::move(line));
    }
    const int nr = int(grid.cells.size());
    const int nc = int(grid.columns.size());
    grid.summary = QString::number(nr) + (nr == 1 ? QStringLiteral(" row") : QStringLiteral(" rows")) +
                   QStringLiteral(" / ") + QString::number(nc) +
                   (nc == 1 ? QStringLiteral(" column") : QStringLiteral(" columns"));
    // The column scan stops at the cap and does not look for further names, so reaching the cap is
    // what sets this note.
    grid.columnNote = nc == ResultGrid::maxColumns;
    // Compares the size of the source array, not the number of rows kept. The source cannot be
    // null here, because an empty row list has already returned.
    grid.rowNote = !singleRow && source->size() > size_t(ResultGrid::maxRows);
    return grid;
}

// Generated and identity columns are hidden for new and existing rows alike. A primary key is
// hidden only while editing, so it can still be entered for a new row.
bool editorShows(const Json& column, bool editing) {
    if (isTrue(column, "isGenerated") || isTrue(column, "isIdentity"))
        return false;
    return !(editing && isTrue(column, "isPrimaryKey"));
}

// "dataType" takes precedence, and a null there falls through to "type". With neither, the empty
// type makes columnValue treat the input as plain text.
QString columnType(const Json& column) {
    for (const char* key : {"dataType", "type"})
        if (const Json* v = json::member(column, key); v && !v->is_null())
            return explorerPlain(v);
    return {};
}

namespace {

// The integer types by name, with their width in bits.
int integerBits(const QString& name) {
    static const QHash<QString, int> bits{
        {QStringLiteral("tinyint"), 8},  {QStringLiteral("smallint"), 16},
        {QStringLiteral("int2"), 16},    {QStringLiteral("smallserial"), 16},
        {QStringLiteral("serial2"), 16}, {QStringLiteral("mediumint"), 24},
        {QStringLiteral("int"), 32},     {QStringLiteral("integer"), 32},
        {QStringLiteral("int4"), 32},    {QStringLiteral("serial"), 32},
        {QStringLiteral("serial4"), 32}, {QStringLiteral("bigint"), 64},
        {QStringLiteral("int8"), 64},    {QStringLiteral("bigserial"), 64},
        {QStringLiteral("serial8"), 64}};
    // Zero stands for a name that is not an integer type, and the callers test it as false.
    return bits.value(name, 0);
}

// The type's first word ("numeric" of "numeric(10,2)"), its parameters, and whether it is unsigned.
struct TypeName {
    // Stays empty when the type could not be read, which matches no type name in the later checks.
    QString head;
    // In written order, so for numeric(10,2) the precision 10 is first and the scale 2 second.
    QList<int> parameters;
    bool isUnsigned = false;
};
TypeName typeName(const QString& lowerType) {
    // Captures the word, the optional parameter list and the rest. "int(11) unsigned" gives head
    // "int", parameters [11] and rest " unsigned". Only lower-case letters match, so the type must
    // be lowered first.
    static const QRegularExpression form(
        QRegularExpression::anchoredPattern(QStringLiteral("\\s*([a-z0-9_]+)(?:\\s*\\(([0-9 ,]*)\\))?(.*)")));
    TypeName out;
    const auto m = form.match(lowerType);
    if (!m.hasMatch())
        return out;
    // A word that goes on (int[], an array) names another type.
    const QString rest = m.captured(3);
    // For "int[]" the rest is "[]", which does not start with a space, so an empty TypeName is
    // returned and the column is not checked as an integer.
    if (!rest.isEmpty() && !rest.at(0).isSpace())
        return out;
    out.head = m.captured(1);
    for (const QString& p : m.captured(2).split(QLatin1Char(','), Qt::SkipEmptyParts))
        out.parameters << p.trimmed().toInt();
    out.isUnsigned = rest.contains(QStringLiteral("unsigned"));
    return out;
}

// The digits of a decimal text as an exact integer when it has no fraction, no exponent that
// makes one, and fits 64 bits; the text has already passed the number pattern.
std::optional<std::pair<bool, quint64>> wholeMagnitude(const QString& text) {
    // Only a sign and digits match, so "5.0" and "1e3" both give no value. Leading zeros are taken
    // out of the captured digits, but one digit must remain: "007" gives 7 and "000" gives 0.
    static const QRegularExpression whole(
        QRegularExpression::anchoredPattern(QStringLiteral("([+-]?)0*([0-9]+)")));
    const auto m = whole.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    bool ok = false;
    const quint64 n = m.captured(2).toULongLong(&ok);
    if (!ok)
        return std::pair<bool, quint64>{m.captured(1) == QLatin1String("-"), ~quint64(0)};
    // Sign and magnitude are kept apart so that one unsigned 64-bit number can carry values of
    // signed and unsigned types, including the lowest bigint, whose magnitude is 2^63.
    return std::pair<bool, quint64>{m.captured(1) == QLatin1String("-"), n};
}

// How many digits a decimal text has before its point once its exponent is applied (leading zeros
// not counted).
int integerDigits(const QString& text) {
    // Traced for "0012.5e2": the point is at 4, two leading zeros are dropped and the exponent
    // adds 2, so 4 - 2 + 2 = 4 digits, as in 1250. For "0.005" the sum is 1 - 3 = -2, which
    // becomes 0.
    QString mantissa = text;
    int exponent = 0;
    const int e = text.indexOf(QLatin1Char('e'), 0, Qt::CaseInsensitive);
    if (e >= 0) {
        mantissa = text.left(e);
        exponent = text.mid(e + 1).toInt();
    }
    if (mantissa.startsWith(QLatin1Char('+')) || mantissa.startsWith(QLatin1Char('-')))
        mantissa.remove(0, 1);
    // The position is taken before the point is removed, because afterwards the digits no longer
    // show where the whole part ends.
    const int point = mantissa.indexOf(QLatin1Char('.'));
    QString digits = mantissa;
    int before = point < 0 ? int(mantissa.size()) : point;
    digits.remove(QLatin1Char('.'));
    int lead = 0;
    while (lead < digits.size() && digits.at(lead) == QLatin1Char('0'))
        ++lead;
    // Zero in any spelling, such as "0" or "0.00", needs no digits before the point, whatever its
    // exponent.
    if (lead == digits.size())
        return 0;
    return std::max(0, before - lead + exponent);
}

// Why a number text does not fit the column's type (empty: it fits).
QString numberMisfit(const QString& name, const QString& lowerType, const QString& text) {
    // The text must already have passed the number pattern in columnValue; the helpers here rely
    // on that form. Integer types are tried first, then numeric with parameters, then floating
    // types.
    const TypeName type = typeName(lowerType);
    if (const int bits = integerBits(type.head)) {
        const auto magnitude = wholeMagnitude(text);
        if (!magnitude)
            return QStringLiteral("Enter a whole number for ") + name + QLatin1Char('.');
        const auto [negative, n] = *magnitude;
        // The 64-bit case is answered before the shift, because shifting a quint64 by 64 is
        // undefined. "-0" is accepted for unsigned types. Signed types reach one further below
        // zero: for 8 bits a negative magnitude may be 128 and a positive one at most 127, giving
        // -128 to 127.
        const bool fits = type.isUnsigned ? (!negative || n == 0) && (bits == 64 || n < (quint64(1) << bits))
                          : negative      ? n <= (quint64(1) << (bits - 1))
                                          : n < (quint64(1) << (bits - 1));
        return fits ? QString() : QStringLiteral("Value out of range for ") + name + QLatin1Char('.');
    }
    // Without parameters there is no declared precision to check against, so a bare numeric passes
    // through to the end.
    if ((type.head == QLatin1String("numeric") || type.head == QLatin1String("decimal")) &&
        !type.parameters.isEmpty()) {
        const int precision = type.parameters.value(0);
        const int scale = type.parameters.value(1, 0);
        // numeric(10,2) leaves 10 - 2 = 8 digits before the point, so 12345678.9 fits and
        // 123456789 is refused. Digits after the point are not counted.
        if (integerDigits(text) > precision - scale)
            return QStringLiteral("Value out of range for ") + name + QLatin1Char('.');
        return {};
    }
    // A float with a precision up to 24 is single; without one, the default of 53 makes it double.
    // The choice sets the limit below, so 1e39 is refused for real but accepted for double
    // precision.
    const bool single = type.head == QLatin1String("real") || type.head == QLatin1String("float4") ||
                        (type.head == QLatin1String("float") && type.parameters.value(0, 53) <= 24);
    const bool any =
        single || type.head.startsWith(QLatin1String("float")) || type.head == QLatin1String("double");
    if (any) {
        bool ok = false;
        const double d = text.toDouble(&ok);
        const double limit =
            single ? double(std::numeric_limits<float>::max()) : std::numeric_limits<double>::max();
        if (!ok || !std::isfinite(d) || std::fabs(d) > limit)
            return QStringLiteral("Value out of range for ") + name + QLatin1Char('.');
    }
    return {};
}

} // namespace

// Expects a type already in lower case, since both the integer lookup and the pattern are
// case-sensitive; columnValue lowers it before calling.
bool numericType(const QString& lowerType) {
    // Integer types by name: a search for "int" would also catch interval and point.
    static const QRegularExpression others(QStringLiteral("numeric|decimal|float|double|real"));
    if (integerBits(typeName(lowerType).head))
        return true;
    return others.match(lowerType).hasMatch();
}

bool boolType(const QString& lowerType) {
    return lowerType.contains(QStringLiteral("bool"));
}

// The null flag wins over the text, which is then not checked at all. After that the type chooses
// between number, boolean and plain text, and a refused value throws instead of returning.
Json columnValue(const QString& name, const QString& type, const QString& text, bool null) {
    if (null)
        return nullptr;
    const QString lower = type.toLower();
    if (numericType(lower)) {
        // Accepts forms such as "5.", ".5" and "-1.2e3". An empty text, spaces, hexadecimal and
        // "nan" are refused.
        static const QRegularExpression number(QRegularExpression::anchoredPattern(
            QStringLiteral("[+-]?(?:[0-9]+(?:\\.[0-9]*)?|\\.[0-9]+)(?:[eE][+-]?[0-9]+)?")));
        if (!number.match(text).hasMatch())
            throw ApiFailure(QStringLiteral("Invalid numeric value for ") + name + QLatin1Char('.'), 0);
        // Sent as the text itself, so no digit is lost; refused first when the type cannot hold it.
        if (const QString misfit = numberMisfit(name, lower, text); !misfit.isEmpty())
            throw ApiFailure(misfit, 0);
        return explorerUtf8(text);
    }
    if (boolType(lower)) {
        // Only the exact lower-case words are accepted, and they are sent as JSON booleans, unlike
        // numbers, which travel as text.
        if (text == QLatin1String("true"))
            return true;
        if (text == QLatin1String("false"))
            return false;
        throw ApiFailure(QStringLiteral("Use true or false for ") + name + QLatin1Char('.'), 0);
    }
    // Other types are sent as typed. An empty text stays an empty string here; only the null flag
    // produces null.
    return explorerUtf8(text);
}

} // namespace cr::ridira::db

namespace cr {

using ridira::db::Json;

// qjsEngine gives null when this object is not tied to a QML engine, and the result is then
// undefined. The other methods that build script values test for the same case.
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
    // objectsOf returns its own vector, so the loop does not depend on the temporary converted
    // reply, which is gone before the first pass.
    for (const Json& o : ridira::db::objectsOf(jsToJson(reply))) {
        // "schema" is only what the object itself states, while "openSchema" has the fallbacks. An
        // object {"name": "t"} gives an empty schema and "public" as the schema to open.
        const Json* schema = json::member(o, "schema");
        out.push_back(Json::object({{"name", ridira::db::objectName(o).toStdString()},
                                    {"schema", schema && !schema->is_null()
                                                   ? (schema->is_string() ? schema->get<std::string>() : schema->dump())
                                                   : std::string()},
                                    {"openSchema", ridira::db::objectOpenSchema(o).toStdString()}}));
    }
    return js(out);
}

QJSValue DatabaseExplorer::handles(const std::vector<Json>& records) const {
    QJSEngine* engine = qjsEngine(this);
    if (!engine)
        return {};
    // The array is created at its final length and filled by index, so handles keep the order of
    // the records. An empty list gives an empty array, not undefined.
    QJSValue out = engine->newArray(quint32(records.size()));
    quint32 i = 0;
    for (const Json& r : records)
        out.setProperty(i++, jsonHandleJs(*engine, r));
    return out;
}

QJSValue DatabaseExplorer::rowsView(const QJSValue& reply) const {
    QJSEngine* engine = qjsEngine(this);
    if (!engine)
        return {};
    const Json data = jsToJson(reply);
    const std::vector<Json> columns = ridira::db::columnsOf(data);
    QJSValue keys = engine->newArray();
    quint32 k = 0;
    // Passed as plain strings, the form in which deleteDefaults reads them back.
    for (const QString& name : ridira::db::keyNamesOf(columns))
        keys.setProperty(k++, name);
    // Rows and columns stay as received: the grid, the editor and the delete read them in C++.
    QJSValue out = engine->newObject();
    out.setProperty(QStringLiteral("columns"), jsonHandleJs(*engine, Json(columns)));
    out.setProperty(QStringLiteral("keyNames"), keys);
    // Rows are read only from an object reply; any other reply gives an empty array.
    out.setProperty(QStringLiteral("rows"), handles(data.is_object() ? records(data) : std::vector<Json>()));
    return out;
}

QJSValue DatabaseExplorer::deleteDefaults(const QString& schema, const QString& table, const QJSValue& keyNames,
                                          const QJSValue& row) const {
    QStringList keys;
    for (const Json& k : jsToJson(keyNames))
        if (k.is_string())
            keys << QString::fromStdString(k.get<std::string>());
    QJSEngine* engine = qjsEngine(this);
    return engine ? jsonHandleJs(*engine, ridira::db::deleteDefaults(schema, table, keys, jsToJson(row)))
                  : QJSValue();
}

QJSValue DatabaseExplorer::manageObjectFields() const {
    return js(ridira::db::manageObjectFields());
}
QJSValue DatabaseExplorer::runQueryFields() const {
    return js(ridira::db::runQueryFields());
}
QJSValue DatabaseExplorer::savedQueries(const QJSValue& reply) const {
    return handles(records(jsToJson(reply)));
}
QJSValue DatabaseExplorer::savedQueryFields(const QJSValue& record) const {
    const Json r = jsToJson(record);
    // A record that is not an object, such as the undefined of a new query, is replaced by an
    // empty one so the form opens with its defaults.
    return js(ridira::db::savedQueryFields(r.is_object() ? r : Json::object()));
}
QJSValue DatabaseExplorer::savedRunFields(const QJSValue& record) const {
    return js(ridira::db::savedRunFields(jsToJson(record)));
}
QJSValue DatabaseExplorer::savedRunDefaults(const QJSValue& record) const {
    QJSEngine* engine = qjsEngine(this);
    return engine ? jsonHandleJs(*engine, ridira::db::savedRunDefaults(jsToJson(record))) : QJSValue();
}
QJSValue DatabaseExplorer::exportTableFields() const {
    return js(ridira::db::exportTableFields());
}
QJSValue DatabaseExplorer::importReviewFields() const {
    return js(ridira::db::importReviewFields());
}
QJSValue DatabaseExplorer::transfers(const QJSValue& reply) const {
    return handles(records(jsToJson(reply)));
}
bool DatabaseExplorer::recordFlag(const QJSValue& record, const QString& key) const {
    // The converted record is held in a local because the pointer from the lookup refers into it.
    const Json r = jsToJson(record);
    const Json* v = json::member(r, key.toStdString().c_str());
    return v && v->is_boolean() && v->get<bool>();
}
QString DatabaseExplorer::recordText(const QJSValue& record, const QString& key) const {
    const Json r = jsToJson(record);
    const Json* v = json::member(r, key.toStdString().c_str());
    // Follows the same rules as explorerPlain: missing and null give an empty text, strings lose
    // their quotes, and other values come as JSON text.
    if (!v || v->is_null())
        return {};
    return v->is_string() ? QString::fromStdString(v->get<std::string>()) : QString::fromStdString(v->dump());
}

} // namespace cr
