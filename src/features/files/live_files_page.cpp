/*
 * Drives the workspace's file page: it builds checked API paths, shapes JSON replies into rows for
 * QML, and opens managers, uploads and downloads. These three go through one runner, which lets
 * one action run at a time, keeps the busy flag and the error text, and has the lists loaded again
 * after a success. The coroutines can outlive the page, so they hold guarded pointers and shared
 * handles and test the page before touching it again. Calls from QML get a promise at once, which
 * is resolved when the coroutine behind it ends.
 */
#include "features/files/live_files_page.h"

#include <QDir>

#include "core/api/api_failure.h"
#include "core/api/api_query.h"
#include "core/api/presentation.h"
#include "core/backup/backup_files_io.h"
#include "core/backup/backup_providers.h"
#include "core/session/session_controller.h"
#include "core/startup_providers.h"
#include "kit/json_js.h"
#include "kit/kit_values.h"
#include "kit/record_details.h"
#include "navigation/app_context.h"
#include "navigation/js_async.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <QMimeDatabase>
#include <QUrl>

namespace cr {

namespace files {

namespace {
bool controlChar(QChar c) {
    return c.unicode() < 0x20 || c.unicode() == 0x7f;
}
} // namespace

QString pathSegment(const QString& value) {
    // Percent encoding leaves dots as they are, so "." and ".." would pass through it and change
    // which path is asked for. The length is counted before encoding, in UTF-16 units; "a b" then
    // becomes "a%20b".
    const bool refused = value.isEmpty() || value == QLatin1String(".") || value == QLatin1String("..") ||
                         value.size() > 512 || value.contains(QLatin1Char('/')) ||
                         value.contains(QLatin1Char('\\')) || std::any_of(value.begin(), value.end(), controlChar);
    if (refused)
        throw ApiFailure(failure::invalidPath, 0);
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

QString spacePath(const QString& spaceId, const QString& rest) {
    return QStringLiteral("/api/v1/storage/spaces/") + pathSegment(spaceId) + rest;
}

QString objectPath(const QString& spaceId, const QString& objectId, const QString& rest) {
    return spacePath(spaceId, QStringLiteral("/objects/") + pathSegment(objectId) + rest);
}

QString text(const Json& value) {
    // Ids and sizes may come as text or as numbers: "12" and 12 both give "12". Null, arrays and
    // objects give an empty text, the same as a missing member.
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    if (value.is_number() || value.is_boolean())
        return QString::fromStdString(value.dump());
    return {};
}

QString member(const Json& row, const char* key) {
    if (!row.is_object())
        return {};
    const auto it = row.find(key);
    return it == row.end() ? QString() : text(*it);
}

// The listing is flat, so the direct entries of a folder are found by their paths. For "a/", the
// rows "a/b.txt" and "a/b/" stay, while "a/b/c.txt" is left to the folder below. The folder must
// be empty (the top) or end in a slash.
std::vector<Json> folderRows(const Json& reply, const QString& folder) {
    std::vector<Json> out;
    for (Json& row : records(reply)) {
        const QString path = member(row, "objectPath");
        if (path.startsWith(backupArea) || !path.startsWith(folder))
            continue;
        QString rest = path.mid(folder.size());
        if (rest.endsWith(QLatin1Char('/')))
            rest.chop(1);
        // An empty rest is the folder's own object: no entry of the folder, since opening it would
        // lead back to the same folder.
        if (rest.isEmpty() || rest.contains(QLatin1Char('/')))
            continue;
        out.push_back(std::move(row));
    }
    return out;
}

// A folder's path may come with or without its slash: "a/b" and "a/b/" both give "a/b/", the form
// that folderRows and parentFolder expect.
QString folderOf(const QString& objectPath) {
    QString path = objectPath;
    if (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path + QLatin1Char('/');
}

QString parentFolder(const QString& folder) {
    if (folder.isEmpty())
        return {};
    // The last character is cut unseen, so the folder must end in a slash. "a/b/" becomes the
    // pieces a and b and gives "a/"; "a/" leaves no piece and gives the top, an empty text.
    QStringList pieces = folder.left(folder.size() - 1).split(QLatin1Char('/'));
    pieces.removeLast();
    const QString joined = pieces.join(QLatin1Char('/'));
    return joined.isEmpty() ? QString() : joined + QLatin1Char('/');
}

QString displayName(const Json& row) {
    QString name = member(row, "displayName");
    if (name.isEmpty())
        name = member(row, "objectPath");
    return name.isEmpty() ? QStringLiteral("File") : name;
}

double sizeOf(const Json& row) {
    bool ok = false;
    const double value = member(row, "sizeBytes").trimmed().toDouble(&ok);
    return ok ? value : 0;
}

// Where sizeOf turns an unknown size into 0, this gives nothing, so that a missing size is not
// taken for that of an empty file when a download is measured against it.
std::optional<qint64> listedBytes(const Json& row) {
    if (!row.is_object())
        return std::nullopt;
    const auto it = row.find("sizeBytes");
    if (it == row.end())
        return std::nullopt;
    if (it->is_number_unsigned())
        return qint64(it->get<std::uint64_t>());
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
        return qint64(it->get<std::int64_t>());
    if (it->is_string()) {
        const QString digits = text(*it).trimmed();
        bool ok = false;
        const qint64 n = digits.toLongLong(&ok);
        // toLongLong also takes a sign, so "+5" would convert; the digit test refuses it.
        if (ok && n >= 0 && std::all_of(digits.begin(), digits.end(), [](QChar c) { return c.isDigit(); }))
            return n;
    }
    return std::nullopt;
}

QString versionText(const Json& row) {
    // A row without a count is taken to have one version; the word follows the text, "1 version"
    // but "3 versions".
    QString count = member(row, "versionCount");
    if (count.isEmpty())
        count = QStringLiteral("1");
    return count + (count == QLatin1String("1") ? QStringLiteral(" version") : QStringLiteral(" versions"));
}

QString uploadPath(const QString& folder, const QString& localPath) {
    // The platform's own file-name part: never the folders of this computer.
    const QString name = QFileInfo(localPath).fileName();
    // The folder is tested together with the name, because the whole path is later sent as a
    // header value, which cannot hold a line break. "a/" and "/tmp/b.txt" give "a/b.txt".
    const QString path = folder + name;
    if (name.isEmpty() || std::any_of(path.begin(), path.end(), controlChar))
        throw ApiFailure(badFileName, 0);
    return path;
}

} // namespace files

namespace {

bool isFolderRow(const Json& row) {
    // The const operator[] must not be used for a missing key, so contains comes first. Only a
    // boolean true makes a folder; a text "true" or a 1 leaves the row a file.
    return row.is_object() && row.contains("isFolder") && row["isFolder"].is_boolean() &&
           row["isFolder"].get<bool>();
}

// A file read for an upload that says how far the reading got.
class ProgressFile : public QFile {
public:
    ProgressFile(const QString& path, std::function<void(qint64)> onRead)
        : QFile(path), onRead_(std::move(onRead)) {}

protected:
    // Counts what is read from the disk, which can run ahead of what has been sent. The end of the
    // file (0) and a read error (-1) report nothing.
    qint64 readData(char* data, qint64 maxSize) override {
        const qint64 n = QFile::readData(data, maxSize);
        if (n > 0) {
            read_ += n;
            if (onRead_)
                onRead_(read_);
        }
        return n;
    }

private:
    std::function<void(qint64)> onRead_;
    qint64 read_ = 0;
};

QString percentText(qint64 done, qint64 total) {
    // The division cuts down, so 199 of 200 shows 99% and 100% appears only once everything is
    // read. An empty file counts as done and avoids a division by zero.
    const int percent = total > 0 ? int(done * 100 / total) : 100;
    return QString::number(percent) + QStringLiteral("%");
}

} // namespace

LiveFilesPageState::LiveFilesPageState(QObject* parent) : QObject(parent) {}

LiveFilesPageState::~LiveFilesPageState() = default;

void LiveFilesPageState::componentComplete() {
    if (!scope_)
        setScope(AppContext::scopeOf(this));
}

void LiveFilesPageState::setScope(ProviderScope* scope) {
    scope_ = scope;
    if (!scope_)
        return;
    // The former connection is cut first, or every further scope would add another call of
    // readSession for each change.
    disconnect(sessionConnection_);
    sessionConnection_ =
        connect(&scope_->read(sessionProvider), &SessionController::changed, this, [this] { readSession(); });
    // The connection reports later changes only, so the present workspace is read here once.
    readSession();
}

void LiveFilesPageState::readSession() {
    const QString next = scope_ ? scope_->read(sessionProvider).state().workspace : QString();
    // The comparison keeps session changes that leave the workspace alone from making the page
    // read its properties again.
    if (next != workspace_) {
        workspace_ = next;
        Q_EMIT changed();
    }
}

// The value is the share done, from 0 to 1; run sets -1 with an empty text when no action is going
// on any more.
void LiveFilesPageState::setProgress(double value, QString text) {
    progress_ = value;
    progressText_ = std::move(text);
    Q_EMIT progressChanged();
}

QString LiveFilesPageState::spaceApi(const QString& spaceId, const QString& rest) const {
    // QML gets an empty text in place of the exception when an id cannot be a path segment.
    // findRow relies on this and asks for nothing then.
    try {
        return files::spacePath(spaceId, rest);
    } catch (const ApiFailure&) {
        return {};
    }
}

QString LiveFilesPageState::objectApi(const QString& spaceId, const QString& objectId, const QString& rest) const {
    try {
        return files::objectPath(spaceId, objectId, rest);
    } catch (const ApiFailure&) {
        return {};
    }
}

QString LiveFilesPageState::versionApi(const QString& spaceId, const QString& objectId,
                                       const QString& versionId) const {
    try {
        return files::objectPath(spaceId, objectId, QStringLiteral("/versions/") + files::pathSegment(versionId));
    } catch (const ApiFailure&) {
        return {};
    }
}

QJSValue LiveFilesPageState::managerEntries(const QJSValue& data) const {
    // An object that does not belong to a QML engine has none, and without one no JavaScript value
    // can be built.
    QJSEngine* engine = qjsEngine(this);
    if (!engine)
        return {};
    Json out = Json::array();
    for (const Json& row : records(jsToJson(data))) {
        // Only managers of the present workspace are offered, so the result depends on workspace_
        // as well as on the data and goes stale when the workspace changes.
        if (files::member(row, "publicId") != workspace_)
            continue;
        const QString label = files::member(row, "label");
        Json entry = Json::object();
        entry["id"] = files::member(row, "publicId").toStdString();
        entry["name"] = (label.isEmpty() ? QStringLiteral("File manager") : label).toStdString();
        entry["detail"] = "Workspace files";
        entry["meta"] = "";
        entry["icon"] = "folder";
        // The whole row travels along, because openManager later needs its publicId, not just the
        // texts shown.
        entry["row"] = row;
        out.push_back(std::move(entry));
    }
    return jsonToJs(*engine, out);
}

QJSValue LiveFilesPageState::objectEntries(const QJSValue& data, const QString& folder) const {
    QJSEngine* engine = qjsEngine(this);
    if (!engine)
        return {};
    Json out = Json::array();
    for (const Json& row : files::folderRows(jsToJson(data), folder)) {
        const bool isFolder = isFolderRow(row);
        Json entry = Json::object();
        entry["id"] = files::member(row, "id").toStdString();
        entry["name"] = files::displayName(row).toStdString();
        // row.value throws for anything but an object. folderRows has already dropped rows without
        // a path, and a row with one is an object. A missing size is passed on as null.
        entry["detail"] = isFolder ? std::string("Folder") : storageSize(row.value("sizeBytes", Json())).toStdString();
        entry["meta"] = isFolder ? std::string() : files::versionText(row).toStdString();
        entry["icon"] = isFolder ? "folder" : "document";
        entry["size"] = files::sizeOf(row);
        entry["first"] = isFolder;
        entry["folder"] = isFolder;
        entry["menu"] = Json::array({"Versions", "Move", "Copy", "Recycle"});
        entry["row"] = row;
        out.push_back(std::move(entry));
    }
    return jsonToJs(*engine, out);
}

QJSValue LiveFilesPageState::versionRows(const QJSValue& data) const {
    QJSEngine* engine = qjsEngine(this);
    if (!engine)
        return {};
    Json out = Json::array();
    for (const Json& row : records(jsToJson(data))) {
        Json entry = Json::object();
        entry["id"] = files::member(row, "id").toStdString();
        entry["title"] = (QStringLiteral("Version ") + files::member(row, "versionNumber")).toStdString();
        entry["line"] = (displayDate(files::member(row, "createdAt")) + QStringLiteral(" / ") +
                         storageSize(files::sizeOf(row)))
                            .toStdString();
        entry["row"] = row;
        out.push_back(std::move(entry));
    }
    return jsonToJs(*engine, out);
}

QJSValue LiveFilesPageState::recycledRows(const QJSValue& data) const {
    QJSEngine* engine = qjsEngine(this);
    if (!engine)
        return {};
    Json out = Json::array();
    for (const Json& row : records(jsToJson(data))) {
        Json entry = Json::object();
        entry["id"] = files::member(row, "id").toStdString();
        entry["name"] = files::member(row, "displayName").toStdString();
        entry["row"] = row;
        out.push_back(std::move(entry));
    }
    return jsonToJs(*engine, out);
}

QVariantMap LiveFilesPageState::shareDetails(const QJSValue& data) const {
    QVariantMap node = dataDetailsNode(jsToJson(data));
    QVariantList items = node.value(QStringLiteral("items")).toList();
    for (QVariant& item : items) {
        // toMap gives a copy, so the changed entry has to be put back into the list, and the list
        // into the node afterwards.
        QVariantMap entry = item.toMap();
        if (entry.value(QStringLiteral("key")).toString() == QLatin1String("url")) {
            entry.insert(QStringLiteral("label"), files::shareLinkLabel);
            item = entry;
        }
    }
    // A node that came without items stays so and does not gain an empty list.
    if (node.contains(QStringLiteral("items")))
        node.insert(QStringLiteral("items"), items);
    return node;
}

QString LiveFilesPageState::displayName(const QJSValue& row) const {
    return files::displayName(jsToJson(row));
}

QString LiveFilesPageState::rowId(const QJSValue& row) const {
    return files::member(jsToJson(row), "id");
}

// Shows an error without going through run, so the busy flag and the progress stay untouched. The
// next run clears the text.
void LiveFilesPageState::refuse(const QString& message) {
    error_ = message;
    Q_EMIT changed();
}

// The action is taken by value for a reason: a lambda coroutine reads its captures from the
// closure, which must live until the coroutine ends. Here it lies in this coroutine's own frame.
QCoro::Task<bool> LiveFilesPageState::run(Action action) {
    // A second action is turned away with false and no error text, and the one under way goes on
    // undisturbed.
    if (busy_)
        co_return false;
    QPointer<LiveFilesPageState> self(this);
    QPointer<ProviderScope> scope = scope_;
    busy_ = true;
    error_.clear();
    Q_EMIT changed();
    // The exception is kept and handled below, because the page has to be tested before its error
    // text can be set.
    std::exception_ptr error;
    try {
        co_await action();
    } catch (...) {
        error = std::current_exception();
    }
    // The page may have been destroyed during the wait, and its members with it.
    if (!self)
        co_return false;
    busy_ = false;
    setProgress(-1, {});
    if (error) {
        error_ = safeFailureText(error);
        Q_EMIT changed();
        co_return false;
    }
    // After a success the API queries and the backup plans are marked stale. The scope has a guard
    // of its own, since it can go at another time than the page.
    if (scope) {
        invalidateApiQueries(*scope);
        scope->invalidate(backupPlansProvider);
    }
    Q_EMIT changed();
    co_return true;
}

QCoro::Task<QString> LiveFilesPageState::openManagerTask(Json row) {
    // An action returns nothing, so the id comes out through this shared text, which both the
    // lambda and this coroutine hold.
    auto space = std::make_shared<QString>();
    QPointer<LiveFilesPageState> self(this);
    std::shared_ptr<ApiClient> client = scope_ ? scope_->readShared(apiClientProvider) : nullptr;
    Action action = [client, row, space]() -> QCoro::Task<void> {
        if (!client)
            throw ApiFailure(failure::genericAction, 0);
        Json body = Json::object();
        body["ownerPublicId"] = row.is_object() && row.contains("publicId") ? row["publicId"] : Json(nullptr);
        RequestOptions options;
        options.body = body;
        const ApiReply reply =
            co_await client->request(QStringLiteral("POST"), QStringLiteral("/api/v1/storage/file-managers"),
                                     std::move(options));
        // Not being an ApiFailure, this error reaches the user as the generic text.
        if (!reply.data.is_object())
            throw std::runtime_error("The file manager reply is not a map.");
        *space = files::member(reply.data, "id");
        // The id goes into every later path: refuse one that could not be.
        files::pathSegment(*space);
    };
    const bool done = co_await run(action);
    // The id is already written when pathSegment refuses it, so the result of run decides whether
    // it is handed out.
    co_return done && self ? *space : QString();
}

QCoro::Task<void> LiveFilesPageState::sendFile(QString spaceId, QString folder, QString localPath) {
    // Both paths are checked before the file is opened, so a bad id or name ends the upload with
    // nothing sent.
    const QString path = files::spacePath(spaceId, QStringLiteral("/objects"));
    const QString objectPath = files::uploadPath(folder, localPath);
    const QFileInfo info(localPath);
    const qint64 size = info.size();
    QPointer<LiveFilesPageState> self(this);
    const QString name = info.fileName();
    // The request may go on reading after the page has gone, hence the guarded pointer. An empty
    // file reports 1.0, as there is nothing to divide by.
    auto device = std::make_shared<ProgressFile>(localPath, [self, size, name](qint64 done) {
        if (self)
            self->setProgress(size > 0 ? double(done) / double(size) : 1.0,
                              QStringLiteral("Uploading ") + name + QStringLiteral(" · ") + percentText(done, size));
    });
    if (!device->open(QIODevice::ReadOnly))
        throw ApiFailure(QStringLiteral("The file could not be read."), 0);
    setProgress(0, QStringLiteral("Uploading ") + name + QStringLiteral(" · 0%"));
    // The type is judged by the file's name alone; the content is not read for it.
    const QString type = QMimeDatabase().mimeTypeForFile(info, QMimeDatabase::MatchExtension).name();
    RequestOptions options;
    options.headers = {{QStringLiteral("x-corvanedeploy-object-path"), objectPath},
                       {QStringLiteral("x-corvanedeploy-upload-size"), QString::number(size)},
                       {QStringLiteral("content-type"),
                        type.isEmpty() || type == QLatin1String("application/octet-stream")
                            ? QStringLiteral("application/octet-stream")
                            : type},
                       {QStringLiteral("content-length"), QString::number(size)}};
    // The request shares ownership of the open file, so the body can be read for as long as the
    // request needs it.
    options.body = ByteStreamBody{device, nullptr};
    std::shared_ptr<ApiClient> client = scope_->readShared(apiClientProvider);
    co_await client->request(QStringLiteral("PUT"), path, std::move(options));
}

QCoro::Task<bool> LiveFilesPageState::uploadFiles(QString spaceId, QString folder, QStringList paths) {
    if (paths.isEmpty() || !scope_)
        co_return false;
    QPointer<LiveFilesPageState> self(this);
    Action action = [self, spaceId, folder, paths]() -> QCoro::Task<void> {
        // The files go one after another, and the first failure ends the loop: with three files
        // and the second failing, the first stays uploaded and the third is not tried.
        for (const QString& local : paths) {
            // Once the page is closed, the remaining files are not sent.
            if (!self)
                co_return;
            auto sending = self->sendFile(spaceId, folder, local);
            co_await sending;
        }
    };
    co_return co_await run(action);
}

QCoro::Task<bool> LiveFilesPageState::uploadPicked(QString spaceId, QString folder) {
    // run would refuse a second action anyway; testing here keeps the picker from opening for
    // nothing.
    if (busy_ || !scope_)
        co_return false;
    NativeComponents* components = scope_->read(nativeComponentsProvider).components;
    FileSelector* selector = components ? components->fileSelector() : nullptr;
    if (!selector) {
        refuse(QStringLiteral("File picking is not available on this system."));
        co_return false;
    }
    QPointer<LiveFilesPageState> self(this);
    const QList<FileFilter> anyType;
    const QStringList paths = co_await selector->openFiles(QString(), anyType, true);
    // A cancelled picker gives no paths and ends without an error text.
    if (!self || paths.isEmpty())
        co_return false;
    // Another action may have begun while the picker was open, so the busy test in run still
    // counts.
    co_return co_await uploadFiles(spaceId, folder, paths);
}

QCoro::Task<bool> LiveFilesPageState::downloadTask(QString spaceId, Json row, QString versionId,
                                                   Json version) {
    const QString saved = co_await downloadSaved(spaceId, row, versionId, version);
    co_return !saved.isEmpty();
}

QCoro::Task<QString> LiveFilesPageState::downloadSaved(QString spaceId, Json row, QString versionId,
                                                       Json version) {
    if (!scope_)
        co_return QString();
    QPointer<LiveFilesPageState> self(this);
    std::shared_ptr<ApiClient> client = scope_->readShared(apiClientProvider);
    NativeComponents* components = scope_->read(nativeComponentsProvider).components;
    QPointer<FileSelector> selector = components ? components->fileSelector() : nullptr;
    auto picked = std::make_shared<QString>();
    // The file must come to the size listed for it (the object's, or the version's): a reply that
    // ends short, or one that is not this file's, never takes the file's name.
    const std::optional<qint64> listed = files::listedBytes(versionId.isEmpty() ? row : version);
    QPointer<ProviderScope> scope = scope_;
    Action action = [client, selector, row, spaceId, versionId, picked, listed,
                     scope]() -> QCoro::Task<void> {
        const QString objectId = files::member(row, "id");
        // Built before the folder is asked for, so an id that cannot be in a path fails without
        // opening the picker.
        const QString path = versionId.isEmpty()
                                 ? files::objectPath(spaceId, objectId, QStringLiteral("/download"))
                                 : files::objectPath(spaceId, objectId,
                                                     QStringLiteral("/versions/") + files::pathSegment(versionId));
        const BackupFiles writer(selector.data());
        const std::optional<QString> folder = co_await writer.pickDirectory();
        // Cancelling ends the action as a success with the picked path still empty; the caller
        // gets an empty text and no error is shown.
        if (!folder)
            co_return;
        const QString name = files::member(row, "displayName");
        std::exception_ptr failed;
        try {
            co_await BackupFiles::write(*folder, name, client->downloadStream(path, listed));
        } catch (...) {
            failed = std::current_exception();
        }
        // run marks the queries stale only after a success, so a failed download has to do it
        // here. The exception then goes on to run, which sets the error text.
        if (failed) {
            // The listing may be older than the file: it is loaded again, so its rows show the size now.
            if (scope)
                invalidateApiQueries(*scope);
            std::rethrow_exception(failed);
        }
        *picked = QDir(*folder).filePath(name);
    };
    const bool done = co_await run(action);
    co_return done && self ? *picked : QString();
}

namespace {

// QCoro starts a task at once and lets it run on when the returned object is dropped, so callers
// need not keep it. If the page has gone by the end, the promise stays unresolved.
QCoro::Task<void> answer(QPointer<LiveFilesPageState> self, QCoro::Task<QJSValue> work, JsDeferred deferred) {
    const QJSValue value = co_await work;
    if (self)
        deferred.resolve(value);
}

QCoro::Task<QJSValue> asJs(QPointer<LiveFilesPageState> self, QCoro::Task<bool> work) {
    const bool done = co_await work;
    co_return QJSValue(done && self);
}

// A plain text becomes a QJSValue without an engine, so no page pointer is needed; answer tests
// the page before it resolves.
QCoro::Task<QJSValue> textJs(QCoro::Task<QString> work) {
    const QString value = co_await work;
    co_return QJSValue(value);
}

QCoro::Task<QJSValue> fetchRow(QPointer<LiveFilesPageState> self, std::shared_ptr<ApiClient> client, QString path,
                               QString wanted) {
    Json found;
    try {
        const ApiReply reply = co_await client->request(QStringLiteral("GET"), path);
        for (const Json& row : records(reply.data))
            if (files::member(row, "id") == wanted) {
                // Copied, since the reply ends with the try block.
                found = row;
                break;
            }
    } catch (...) {
        // A link that cannot be followed opens nothing.
    }
    // The engine is looked up after the wait, when the page may be gone. A failed request, an
    // unknown id and a closed page all end in null.
    QJSEngine* engine = self ? qjsEngine(self.data()) : nullptr;
    co_return engine && !found.is_null() ? jsonToJs(*engine, found) : QJSValue(QJSValue::NullValue);
}

} // namespace

QJSValue LiveFilesPageState::openManager(const QJSValue& row) {
    JsDeferred deferred = JsDeferred::create(qjsEngine(this));
    // The row is turned into JSON before the coroutine starts, so no JavaScript value is held
    // across its waits.
    answer(this, textJs(openManagerTask(jsToJson(row))), deferred);
    return deferred.promise();
}

QJSValue LiveFilesPageState::upload(const QString& spaceId, const QString& folder) {
    JsDeferred deferred = JsDeferred::create(qjsEngine(this));
    answer(this, asJs(this, uploadPicked(spaceId, folder)), deferred);
    return deferred.promise();
}

QJSValue LiveFilesPageState::download(const QString& spaceId, const QJSValue& row, const QString& versionId,
                                      const QJSValue& version) {
    JsDeferred deferred = JsDeferred::create(qjsEngine(this));
    answer(this, textJs(downloadSaved(spaceId, jsToJson(row), versionId, jsToJson(version))), deferred);
    return deferred.promise();
}

QJSValue LiveFilesPageState::findRow(const QString& spaceId, const QString& wanted) {
    JsDeferred deferred = JsDeferred::create(qjsEngine(this));
    const QString path = spaceApi(spaceId, QStringLiteral("/objects"));
    // The lookup does not go through run: it neither marks the page busy nor leaves an error text,
    // and it works while an upload is going on.
    if (!scope_ || path.isEmpty() || wanted.isEmpty()) {
        // Resolving before the promise is returned is fine, since handlers added to a settled
        // promise still run.
        deferred.resolve(QJSValue(QJSValue::NullValue));
        return deferred.promise();
    }
    answer(this, fetchRow(this, scope_->readShared(apiClientProvider), path, wanted), deferred);
    return deferred.promise();
}

} // namespace cr
