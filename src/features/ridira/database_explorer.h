#pragma once
// The database explorer's rules: the paths of its object list and row pages, the forms it hands to
// the kit, the bounded result grid and the row editor's value checks.
#include <QJSValue>
#include <QObject>
#include <QQmlEngine>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <vector>

namespace cr::ridira::db {

using Json = nlohmann::ordered_json;

// "<base>/explorer/objects", with "?schema=" when a schema is given.
QString objectsPath(const QString& base, const QString& schema);
// The address's page: a decimal integer with an optional sign, else 1.
int pageOf(const QString& rowPage);
// "<base>/explorer/rows?schema=&table=&page=", present keys only, in that order.
QString rowsPath(const QString& base, const QString& schema, const QString& table, int page);

QString objectName(const Json& object);
// The schema a tap opens: schema, else schemaName, else "public".
QString objectOpenSchema(const Json& object);
std::vector<Json> objectsOf(const Json& reply);

std::vector<Json> columnsOf(const Json& rowsReply);
QStringList keyNamesOf(const std::vector<Json>& columns);
// The delete's defaults: schema (null when empty), table and one map of the key values.
Json deleteDefaults(const QString& schema, const QString& table, const QStringList& keyNames, const Json& row);

// The forms (plain input descriptions, as the catalog writes them).
Json manageObjectFields();
Json runQueryFields();
Json savedQueryFields(const Json& record);
Json savedRunFields(const Json& record);
Json savedRunDefaults(const Json& record);
Json exportTableFields();
Json importReviewFields();

// The bounded grid of one result.
struct ResultGrid {
    static constexpr int maxRows = 50;
    static constexpr int maxColumns = 40;
    static constexpr int maxCell = 1000;
    QStringList columns;
    std::vector<QStringList> cells; // by row, then column
    QString message;                // set when there is no grid
    QString summary;
    bool columnNote = false;
    bool rowNote = false;
};
QString cellText(const Json* value);
ResultGrid resultGrid(const Json& result, bool singleRow);

// The row editor: columns it shows, and the value of one ticked column (throws ApiFailure, status 0).
bool editorShows(const Json& column, bool editing);
QString columnType(const Json& column);
bool numericType(const QString& lowerType);
bool boolType(const QString& lowerType);
Json columnValue(const QString& name, const QString& type, const QString& text, bool null);

namespace text {
inline const QString selectColumn = QStringLiteral("Select at least one column to write.");
inline const QString rowAccountChanged = QStringLiteral("Account changed. Reopen the row.");
inline const QString importTooLarge = QStringLiteral("Choose an import smaller than 1 GB.");
inline const QString importAccountChanged = QStringLiteral("Account changed. Choose the file again.");
inline const QString downloadAccountChanged = QStringLiteral("Account changed. Retry the download.");
inline const QString exportDownloaded = QStringLiteral("Export downloaded.");
} // namespace text

inline constexpr qint64 importLimit = 1073741824;

} // namespace cr::ridira::db

namespace cr {

// The explorer's rules for its QML views.
class DatabaseExplorer : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;
    Q_INVOKABLE QString objectsPath(const QString& base, const QString& schema) const;
    Q_INVOKABLE int pageOf(const QString& rowPage) const { return ridira::db::pageOf(rowPage); }
    Q_INVOKABLE QString rowsPath(const QString& base, const QString& schema, const QString& table, int page) const;
    // [{name, schema, openSchema}] of an object list reply.
    Q_INVOKABLE QJSValue objects(const QJSValue& reply) const;
    // {columns, keyNames, rows} of a rows reply: the column list and each row as a handle on the
    // reply's own value, the key names as texts.
    Q_INVOKABLE QJSValue rowsView(const QJSValue& reply) const;
    // A handle: the page passes it to the form as it is.
    Q_INVOKABLE QJSValue deleteDefaults(const QString& schema, const QString& table, const QJSValue& keyNames,
                                        const QJSValue& row) const;
    Q_INVOKABLE QJSValue manageObjectFields() const;
    Q_INVOKABLE QJSValue runQueryFields() const;
    // A handle per record.
    Q_INVOKABLE QJSValue savedQueries(const QJSValue& reply) const;
    Q_INVOKABLE QJSValue savedQueryFields(const QJSValue& record) const;
    Q_INVOKABLE QJSValue savedRunFields(const QJSValue& record) const;
    // A handle.
    Q_INVOKABLE QJSValue savedRunDefaults(const QJSValue& record) const;
    Q_INVOKABLE QJSValue exportTableFields() const;
    Q_INVOKABLE QJSValue importReviewFields() const;
    // A handle per record.
    Q_INVOKABLE QJSValue transfers(const QJSValue& reply) const;
    Q_INVOKABLE QString recordText(const QJSValue& record, const QString& key) const;
    // Whether the record's key holds exactly true.
    Q_INVOKABLE bool recordFlag(const QJSValue& record, const QString& key) const;

private:
    QJSValue js(const ridira::db::Json& value) const;
    QJSValue handles(const std::vector<ridira::db::Json>& records) const;
};

} // namespace cr
