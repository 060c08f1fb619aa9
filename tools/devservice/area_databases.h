#pragma once
// The database explorer of the local service: for every database, a few hundred tables (one of
// 100,000 rows made on demand, one with a column of every common type, one without a key), row
// writes, SQL runs, saved queries, and import and export jobs with their uploads and downloads.
#include "dev_service.h"

#include <functional>
#include <map>
#include <set>
#include <vector>

namespace devservice {

struct DatabaseTable {
    QString schema;
    QString name;
    QString kind = QStringLiteral("table");
    Json columns = Json::array();
    // Stored rows; a generated table keeps only its changes.
    std::vector<Json> rows;
    qint64 generated = 0; // rows made from their index
    std::map<qint64, Json> edited;
    std::set<qint64> deleted;
    qint64 nextKey = 1;
};

struct DatabaseUpload {
    QString fileName;
    QByteArray contentType;
    qint64 size = 0;
    QByteArray sha256; // of the whole multipart body
};

struct ExplorerDatabase {
    QString name;
    std::vector<DatabaseTable> tables;
    Json savedQueries = Json::array();
    Json transfers = Json::array();
    std::map<QString, DatabaseUpload> uploads;
    std::vector<DatabaseUpload> received; // every upload, kept after it is used
    qint64 nextId = 100;
    // Every run of the SQL endpoint, as received.
    std::vector<Json> queries;

    DatabaseTable* find(const QString& schema, const QString& table);
};

struct DatabasesArea {
    static constexpr const char* key = "databases";
    static constexpr int pageSize = 25;
    std::map<QString, ExplorerDatabase> byId;
    // While set, upload replies wait in heldUploads until releaseHeld answers them.
    bool holdUploads = false;
    std::vector<std::function<void()>> heldUploads;
    void releaseHeld() {
        auto held = std::move(heldUploads);
        heldUploads.clear();
        for (auto& answer : held)
            answer();
    }
    ExplorerDatabase& database(const QString& id);
};

DatabasesArea& databasesArea(DevService& service);
// The row of a generated table at index i (0-based), as first made.
Json generatedRow(const DatabaseTable& table, qint64 i);

} // namespace devservice
