/*
 * Backs the database pages with a result grid, a row editor and file transfers. Results become a
 * bounded grid, read in place from a reply handle or from a capped copy of a script value. The
 * editor lays ticks, texts and NULL switches over the loaded row and sends the ticked columns as
 * one POST or PATCH. An import streams a picked file, passes the returned token to a review and
 * discards the upload if it was not submitted; an export goes to a picked folder. The coroutines
 * can outlive their object, so they check guarded pointers after waiting before they use its
 * members again.
 */
#include "features/ridira/database_workflows.h"

#include "core/api/api_client.h"
#include "core/api/api_failure.h"
#include "core/api/api_query.h"
#include "core/backup/backup_files_io.h"
#include "core/json_read.h"
#include "core/native/native_components.h"
#include "core/startup_providers.h"
#include "kit/feedback.h"
#include "kit/json_js.h"
#include "navigation/app_context.h"
#include "navigation/js_async.h"

#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJSValueIterator>
#include <QMimeDatabase>
#include <QUrl>
#include <QUuid>

namespace cr {

using ridira::db::Json;

namespace {
QString workflowPlain(const Json* v) {
    // Missing and null values both become empty text, strings lose their quotes, and other values
    // appear as JSON: 42 gives "42", true gives "true".
    if (!v || v->is_null())
        return {};
    return v->is_string() ? QString::fromStdString(v->get<std::string>()) : QString::fromStdString(v->dump());
}
} // namespace

// ---- result grid ----

namespace {
bool isRowMap(const QJSValue& v) {
    // isObject() also holds for arrays, functions and wrapped QObjects, so these are ruled out one
    // by one.
    return v.isObject() && !v.isArray() && !v.isCallable() && !v.isQObject();
}

// A row list as the grid reads it: its first maps in full, every other element as null, so its
// length (which the note on the first rows counts) stays while a large result is not copied.
Json boundedRows(const QJSValue& list) {
    Json out = Json::array();
    const quint32 n = list.property(QStringLiteral("length")).toUInt();
    int maps = 0;
    for (quint32 i = 0; i < n; ++i) {
        // The cap counts maps, not positions, so a scalar uses up none of it. Past the cap an
        // element is not even read: with a cap of 2, five maps become two maps and three nulls.
        if (maps == ridira::db::ResultGrid::maxRows) {
            out.push_back(nullptr);
            continue;
        }
        const QJSValue element = list.property(i);
        if (isRowMap(element)) {
            out.push_back(jsToJson(element));
            ++maps;
        } else {
            out.push_back(nullptr);
        }
    }
    return out;
}

// The part of a script result that the grid can show.
Json boundedResult(const QJSValue& result, bool singleRow) {
    if (singleRow)
        return jsToJson(result);
    if (result.isArray())
        return boundedRows(result);
    if (!isRowMap(result))
        return jsToJson(result);
    // Only an array under "rows" is capped; the other members are converted in full.
    Json out = Json::object();
    QJSValueIterator it(result);
    while (it.next()) {
        const QJSValue value = it.value();
        out[it.name().toStdString()] = it.name() == QLatin1String("rows") && value.isArray() ? boundedRows(value)
                                                                                          : jsToJson(value);
    }
    return out;
}
} // namespace

void DatabaseResultModel::setResult(const QJSValue& result) {
    // Kept beside the copy because setSingleRow() has to cut a new copy from it when the shape
    // changes.
    result_ = result;
    // A reply handed over whole is read in place; a script value is copied as far as it is shown.
    if (std::optional<JsonHandle> handle = jsonHandleOf(result)) {
        fromScript_ = false;
        handle_ = std::move(*handle);
        json_ = nullptr;
    } else {
        fromScript_ = true;
        // rebuild() prefers a filled handle, so one left over from an earlier reply would hide the
        // new value.
        handle_ = {};
        json_ = boundedResult(result_, singleRow_);
    }
    rebuild();
}

void DatabaseResultModel::setSingleRow(bool single) {
    if (single == singleRow_)
        return;
    singleRow_ = single;
    // The bounded copy depends on the shape read.
    if (fromScript_)
        json_ = boundedResult(result_, singleRow_);
    rebuild();
}

void DatabaseResultModel::setJson(const Json& result, bool singleRow) {
    // With this off, a later setSingleRow() reads the same JSON again instead of replacing it with
    // a copy of result_.
    fromScript_ = false;
    handle_ = {};
    json_ = result;
    singleRow_ = singleRow;
    rebuild();
}

void DatabaseResultModel::rebuild() {
    // The whole grid is swapped inside a model reset, since rows and columns can both change.
    // changed() comes last so that bindings read the new grid.
    beginResetModel();
    grid_ = ridira::db::resultGrid(handle_.get() ? *handle_.get() : json_, singleRow_);
    endResetModel();
    Q_EMIT changed();
}

int DatabaseResultModel::rowCount(const QModelIndex& parent) const {
    // A table has no child rows. Together with columnCount(), this reports zero by zero when
    // either the columns or the cells are empty.
    return parent.isValid() || grid_.columns.isEmpty() ? 0 : int(grid_.cells.size());
}

int DatabaseResultModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() || grid_.cells.empty() ? 0 : int(grid_.columns.size());
}

QVariant DatabaseResultModel::data(const QModelIndex& index, int role) const {
    // isValid() already excludes negative positions. The column is tested against the column list,
    // so a row of cells must be at least as long as that list.
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= int(grid_.cells.size()) ||
        index.column() >= grid_.columns.size())
        return {};
    return grid_.cells[size_t(index.row())][index.column()];
}

void DatabaseResultModel::copyCell(int row, int column) const {
    // These numbers come from the caller and not from a model index, so negative ones are tested
    // too.
    if (row < 0 || row >= int(grid_.cells.size()) || column < 0 || column >= grid_.columns.size())
        return;
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        clipboard->setText(grid_.cells[size_t(row)][column]);
}

QHash<int, QByteArray> DatabaseResultModel::roleNames() const {
    return {{Qt::DisplayRole, "display"}};
}

// ---- row editor ----

DatabaseRowEditorState::DatabaseRowEditorState(QObject* parent) : QObject(parent) {}

DatabaseRowEditorState::DatabaseRowEditorState(ProviderScope* scope, QString base, QString schema, QString table,
                                               Json columns, QStringList keyNames, std::optional<Json> row,
                                               QObject* parent)
    : QObject(parent), scope_(scope), base_(std::move(base)), schema_(std::move(schema)),
      table_(std::move(table)), columns_(columns.is_array() ? std::move(columns) : Json::array()),
      keyNames_(std::move(keyNames)), row_(std::move(row)) {
    open();
}

void DatabaseRowEditorState::componentComplete() {
    if (!scope_)
        scope_ = AppContext::scopeOf(this);
    open();
}

void DatabaseRowEditorState::open() {
    // Runs once, and not before a scope is known. The generation noted here is the one submit()
    // compares with, so a form opened under one account is not sent under another.
    if (opened_ || !scope_)
        return;
    opened_ = true;
    epoch_ = scope_->read(apiClientProvider).generation();
    bump();
}

QString DatabaseRowEditorState::text(const QString& name) const {
    // An edited text wins even when it is empty, so a cleared field does not spring back to the
    // row's value.
    const auto it = texts_.constFind(name);
    if (it != texts_.constEnd())
        return *it;
    // Not edited yet: the row's value as text (JSON for numbers, booleans, maps and lists).
    return row_ ? workflowPlain(json::member(*row_, name.toStdString().c_str())) : QString();
}

void DatabaseRowEditorState::setColumnsJs(const QJSValue& v) {
    columnsJs_ = v;
    const Json c = jsToJson(v);
    columns_ = c.is_array() ? c : Json::array();
    Q_EMIT configChanged();
}

void DatabaseRowEditorState::setKeyNamesJs(const QJSValue& v) {
    keyNamesJs_ = v;
    keyNames_.clear();
    for (const Json& k : jsToJson(v))
        keyNames_ << workflowPlain(&k);
    Q_EMIT configChanged();
}

void DatabaseRowEditorState::setRowJs(const QJSValue& v) {
    rowJs_ = v;
    const Json r = jsToJson(v);
    // An object puts the editor in edit mode: submit() then sends PATCH and body() adds the key.
    // Other values mean a new row and a POST.
    if (r.is_object())
        row_ = r;
    else
        row_.reset();
    Q_EMIT configChanged();
}

QVariantList DatabaseRowEditorState::shown() const {
    QVariantList out;
    for (const Json& c : columns_) {
        if (!ridira::db::editorShows(c, editing()))
            continue;
        // Only a JSON true counts as nullable; a missing member or the text "true" does not.
        const Json* nullable = json::member(c, "isNullable");
        out.append(QVariantMap{
            {QStringLiteral("name"), workflowPlain(json::member(c, "name"))},
            {QStringLiteral("type"), ridira::db::columnType(c)},
            {QStringLiteral("nullable"), nullable && nullable->is_boolean() && nullable->get<bool>()}});
    }
    return out;
}

void DatabaseRowEditorState::setTicked(const QString& name, bool on) {
    // Ticks are frozen while a save runs. The second test keeps a name from entering selected_
    // twice.
    if (saving_ || on == selected_.contains(name))
        return;
    if (on)
        selected_.append(name);
    else
        selected_.removeAll(name);
    bump();
}

void DatabaseRowEditorState::setNull(const QString& name, bool on) {
    // The typed text is left alone, so switching NULL off brings it back.
    if (saving_ || on == nulls_.contains(name))
        return;
    if (on)
        nulls_.insert(name);
    else
        nulls_.remove(name);
    bump();
}

void DatabaseRowEditorState::setText(const QString& name, const QString& text) {
    // value() gives empty text for a missing entry too, so contains() is asked first; otherwise
    // clearing a prefilled field would go unrecorded.
    if (texts_.contains(name) && texts_.value(name) == text)
        return;
    texts_.insert(name, text);
    bump();
}

Json DatabaseRowEditorState::body() const {
    Json values = Json::object();
    for (const QString& name : selected_) {
        const Json* column = nullptr;
        for (const Json& c : columns_)
            if (workflowPlain(json::member(c, "name")) == name) {
                column = &c;
                break;
            }
        const QString type = column ? ridira::db::columnType(*column) : QString();
        // A value left as it was prefilled goes back as received, byte for byte (a large integer
        // stays that integer, a nested value that value); an edited one is read with the type.
        const Json* received = row_ ? json::member(*row_, name.toStdString().c_str()) : nullptr;
        // With 42 received and "42" still in the field, the received JSON itself is sent. A
        // received null is left to columnValue(), because its text is empty and could not be told
        // from an empty entry.
        if (!nulls_.contains(name) && received && !received->is_null() &&
            text(name) == workflowPlain(received))
            values[name.toStdString()] = *received;
        else
            values[name.toStdString()] =
                ridira::db::columnValue(name, type, text(name), nulls_.contains(name));
    }
    // Raised as an ApiFailure so that submit() shows this message instead of the generic one.
    if (values.empty())
        throw ApiFailure(ridira::db::text::selectColumn, 0);
    Json out = Json::object();
    out["schema"] = schema_.toStdString();
    out["table"] = table_.toStdString();
    out["values"] = std::move(values);
    if (row_) {
        Json key = Json::object();
        // The key comes from the row as loaded, not from the edited texts, so changing a key
        // column still addresses the old row. A key column missing from the row is sent as null.
        for (const QString& k : keyNames_) {
            const Json* v = json::member(*row_, k.toStdString().c_str());
            key[k.toStdString()] = v ? *v : Json(nullptr);
        }
        out["key"] = std::move(key);
    }
    return out;
}

void DatabaseRowEditorState::save() {
    // The task can be dropped because a QCoro task starts at once and runs on without an awaiter.
    // The outcome arrives through saving, error and saved().
    submit();
}

QCoro::Task<bool> DatabaseRowEditorState::submit() {
    if (saving_ || !scope_)
        co_return false;
    QPointer<DatabaseRowEditorState> self(this);
    // Set before the first wait, so a second call made meanwhile returns false at the top.
    saving_ = true;
    error_.clear();
    bump();
    bool done = false;
    QString failure;
    try {
        Json request = body();
        std::shared_ptr<ApiClient> client = scope_->readShared(apiClientProvider);
        if (client->generation() != epoch_)
            throw ApiFailure(ridira::db::text::rowAccountChanged, 0);
        auto sending = client->request(row_ ? QStringLiteral("PATCH") : QStringLiteral("POST"),
                                       base_ + QStringLiteral("/explorer/rows"), {.body = std::move(request)});
        co_await sending;
        done = true;
    } catch (const ApiFailure& e) {
        failure = e.message();
    } catch (...) {
        failure = failure::genericAction;
    }
    // The editor may have been destroyed during the request; from here on its members are touched
    // only if it still exists.
    if (!self)
        co_return done;
    saving_ = false;
    error_ = failure;
    bump();
    // Queries are invalidated before saved() is emitted, so the refresh does not depend on what a
    // slot does with the editor.
    if (done) {
        if (scope_)
            invalidateApiQueries(*scope_);
        Q_EMIT saved();
    }
    co_return done;
}

// ---- multipart upload body ----

MultipartFileDevice::MultipartFileDevice(const QString& path, const QString& fileName, const QByteArray& contentType,
                                         QObject* parent)
    : QIODevice(parent), file_(path) {
    // A fresh random boundary per upload makes it practically impossible for the file's bytes to
    // contain the delimiter.
    boundary_ = "----corvane" + QUuid::createUuid().toByteArray(QUuid::Id128);
    QByteArray name = fileName.toUtf8();
    // A quote or line break in the name would end the quoted value or start a new header line. For
    // example, a"b.txt is sent as a%22b.txt.
    name.replace('"', "%22").replace('\r', "%0D").replace('\n', "%0A");
    head_ = "--" + boundary_ + "\r\ncontent-disposition: form-data; name=\"file\"; filename=\"" + name +
            "\"\r\ncontent-type: " + contentType + "\r\n\r\n";
    // The leading line break belongs to the delimiter and not to the file; the closing dashes mark
    // the last part.
    tail_ = "\r\n--" + boundary_ + "--\r\n";
    fileSize_ = QFileInfo(path).size();
}

bool MultipartFileDevice::open(OpenMode mode) {
    if (!file_.open(QIODevice::ReadOnly))
        return false;
    // Replaces the constructor's estimate with the opened file's size. size() and the three spans
    // in readData() rest on this number.
    fileSize_ = file_.size();
    return QIODevice::open(mode);
}

void MultipartFileDevice::close() {
    file_.close();
    QIODevice::close();
}

qint64 MultipartFileDevice::size() const {
    return head_.size() + fileSize_ + tail_.size();
}

bool MultipartFileDevice::seek(qint64 pos) {
    return pos >= 0 && pos <= size() && QIODevice::seek(pos);
}

qint64 MultipartFileDevice::readData(char* data, qint64 maxSize) {
    // The body is three spans laid end to end: head, file, tail. With a head of 200 bytes, a file
    // of 1000 and a tail of 50, a read of 512 from 0 copies 200 head bytes and 312 file bytes, and
    // the next read starts at file offset 312.
    qint64 at = pos();
    qint64 done = 0;
    while (done < maxSize && at < size()) {
        qint64 n = 0;
        if (at < head_.size()) {
            n = std::min<qint64>(maxSize - done, head_.size() - at);
            memcpy(data + done, head_.constData() + at, size_t(n));
        } else if (at < head_.size() + fileSize_) {
            const qint64 inFile = at - head_.size();
            if (file_.pos() != inFile && !file_.seek(inFile))
                return -1;
            n = file_.read(data + done, std::min<qint64>(maxSize - done, fileSize_ - inFile));
            // The file ended before its noted size. What was already copied is handed over first,
            // and a following read that gets nothing reports the error.
            if (n <= 0)
                return done > 0 ? done : -1;
        } else {
            const qint64 inTail = at - head_.size() - fileSize_;
            n = std::min<qint64>(maxSize - done, tail_.size() - inTail);
            memcpy(data + done, tail_.constData() + inTail, size_t(n));
        }
        done += n;
        at += n;
    }
    // Only the furthest position counts, so reading again after a seek back does not move the
    // progress backwards.
    if (at > sent_) {
        sent_ = at;
        Q_EMIT progressed(sent_, size());
    }
    return done;
}

QByteArray mediaTypeOf(const QString& fileName) {
    static const QMimeDatabase mimes;
    if (QFileInfo(fileName).suffix().isEmpty())
        return "application/octet-stream";
    // Matching uses the name alone and does not open the file.
    const QMimeType type = mimes.mimeTypeForFile(fileName, QMimeDatabase::MatchExtension);
    return type.isValid() && !type.isDefault() ? type.name().toUtf8() : QByteArray("application/octet-stream");
}

// ---- transfers ----

DatabaseTransfersState::DatabaseTransfersState(QObject* parent) : QObject(parent) {}

DatabaseTransfersState::DatabaseTransfersState(ProviderScope* scope, QString base, QObject* parent)
    : QObject(parent), scope_(scope), base_(std::move(base)) {}

void DatabaseTransfersState::componentComplete() {
    if (!scope_)
        scope_ = AppContext::scopeOf(this);
}

void DatabaseTransfersState::refresh() {
    if (scope_)
        scope_->invalidate(apiQueryProvider(base_ + QStringLiteral("/transfers")));
}

QCoro::Task<void> DatabaseTransfersState::run(std::function<QCoro::Task<void>()> action) {
    // Imports and downloads share this flag, so a second transfer started meanwhile returns
    // without an error.
    if (busy_)
        co_return;
    QPointer<DatabaseTransfersState> self(this);
    busy_ = true;
    error_.clear();
    Q_EMIT changed();
    QString failure;
    try {
        // Failures end here and become error_, which is why the script promises of importFile()
        // and download() resolve after a failed transfer as well.
        co_await action();
    } catch (const ApiFailure& e) {
        failure = e.message();
    } catch (...) {
        failure = failure::genericAction;
    }
    if (!self)
        co_return;
    if (!failure.isEmpty())
        error_ = failure;
    busy_ = false;
    progress_ = -1;
    Q_EMIT changed();
}

QCoro::Task<void> DatabaseTransfersState::runImport(Review review) {
    QPointer<DatabaseTransfersState> self(this);
    // The closure is a coroutine that reads its captures after it resumes. run() takes it by value
    // and so keeps them alive until it has finished.
    std::function<QCoro::Task<void>()> action = [self, review]() -> QCoro::Task<void> {
        if (self)
            co_await self->importSteps(review);
    };
    auto running = run(std::move(action));
    co_await running;
}

QCoro::Task<void> DatabaseTransfersState::runDownload(Json record) {
    QPointer<DatabaseTransfersState> self(this);
    std::function<QCoro::Task<void>()> action = [self, record]() -> QCoro::Task<void> {
        if (self)
            co_await self->downloadSteps(record);
    };
    auto running = run(std::move(action));
    co_await running;
}

QCoro::Task<void> DatabaseTransfersState::importSteps(Review review) {
    if (!scope_)
        co_return;
    QPointer<DatabaseTransfersState> self(this);
    // Copies of what the last steps need: once the review has been awaited, this object may be
    // gone.
    QPointer<ProviderScope> scope = scope_;
    const QString base = base_;
    std::shared_ptr<ApiClient> client = scope_->readShared(apiClientProvider);
    const qint64 generation = client->generation();
    NativeComponents* components = scope_->read(nativeComponentsProvider).components;
    QPointer<FileSelector> selector = components ? components->fileSelector() : nullptr;
    if (!selector)
        throw ApiFailure(QStringLiteral("File picking is not available on this system."), 0);
    const QList<FileFilter> anyType;
    auto asking = selector->openFiles(QString(), anyType, false);
    const QStringList picked = co_await asking;
    // Cancelling the picker gives an empty list, which ends the import without an error.
    if (!self || picked.isEmpty())
        co_return;
    const QString path = picked.first();
    const QFileInfo info(path);
    if (info.size() > ridira::db::importLimit)
        throw ApiFailure(ridira::db::text::importTooLarge, 0);
    // The picker can stay open for long, so the generation is compared again before the upload
    // starts.
    if (client->generation() != generation)
        throw ApiFailure(ridira::db::text::importAccountChanged, 0);

    auto device = std::make_shared<MultipartFileDevice>(path, info.fileName(), mediaTypeOf(info.fileName()));
    if (!device->open(QIODevice::ReadOnly))
        throw ApiFailure(QStringLiteral("Unable to read the chosen file."), 0);
    // Progress in steps of a hundredth, so a large file does not flood the view.
    QObject::connect(device.get(), &MultipartFileDevice::progressed, this, [this](qint64 sent, qint64 total) {
        const double p = total > 0 ? double(sent) / double(total) : 0;
        // From 0.50, a report of 0.505 is skipped and one of 0.51 or more is shown. The end is let
        // through even when the last step is smaller.
        if (p - progress_ >= 0.01 || p >= 1) {
            progress_ = p;
            Q_EMIT changed();
        }
    });
    progress_ = 0;
    Q_EMIT changed();
    // The length covers head, file and tail, so it has to match what the device delivers.
    const ApiHeaders headers{
        {QStringLiteral("content-type"), QStringLiteral("multipart/form-data; boundary=") +
                                             QString::fromLatin1(device->boundary())},
        {QStringLiteral("content-length"), QString::number(device->size())}};
    auto uploading = client->request(QStringLiteral("POST"), base + QStringLiteral("/import/upload"),
                                     {.body = ByteStreamBody{device, nullptr}, .headers = headers});
    const ApiReply reply = co_await uploading;
    device->close();
    if (!self || client->generation() != generation)
        co_return;
    progress_ = -1;
    Q_EMIT changed();
    const QString token = workflowPlain(json::member(reply.data, "uploadToken"));
    bool submitted = false;
    // C++ does not allow co_await inside a catch block, so the failure is kept, the upload
    // discarded below, and the failure thrown again afterwards.
    std::exception_ptr reviewFailure;
    try {
        submitted = co_await review(token);
    } catch (...) {
        reviewFailure = std::current_exception();
    }
    // A declined or failed review leaves an unused upload behind. It is discarded only while the
    // client still has the generation it was uploaded under.
    if (!submitted && client->generation() == generation) {
        auto discarding = client->request(QStringLiteral("DELETE"), base + QStringLiteral("/import/upload"),
                                          {.body = Json::object({{"uploadToken", token.toStdString()}})});
        co_await discarding;
    }
    if (reviewFailure)
        std::rethrow_exception(reviewFailure);
    if (scope)
        invalidateApiQueries(*scope);
}

QCoro::Task<void> DatabaseTransfersState::downloadSteps(Json record) {
    if (!scope_)
        co_return;
    QPointer<DatabaseTransfersState> self(this);
    QPointer<ProviderScope> scope = scope_;
    std::shared_ptr<ApiClient> client = scope_->readShared(apiClientProvider);
    const qint64 generation = client->generation();
    NativeComponents* components = scope_->read(nativeComponentsProvider).components;
    const BackupFiles writer(components ? components->fileSelector() : nullptr);
    const std::optional<QString> folder = co_await writer.pickDirectory();
    if (!self || !folder)
        co_return;
    if (client->generation() != generation)
        throw ApiFailure(ridira::db::text::downloadAccountChanged, 0);
    const QString id = workflowPlain(json::member(record, "id"));
    const Json* output = json::member(record, "outputName");
    // Without an output name, id 12 is saved as database-export-12.dump.
    const QString name = output && !output->is_null()
                             ? workflowPlain(output)
                             : QStringLiteral("database-export-") + id + QStringLiteral(".dump");
    const QString path = base_ + QStringLiteral("/transfers/") + QString::fromLatin1(QUrl::toPercentEncoding(id)) +
                         QStringLiteral("/download");
    auto writing = BackupFiles::write(*folder, name, client->downloadStream(path));
    co_await writing;
    if (self && scope)
        feedback(*scope, ridira::db::text::exportDownloaded);
}

QJSValue DatabaseTransfersState::importFile(const QJSValue& reviewFn) {
    QJSEngine* engine = qjsEngine(this);
    auto deferred = JsDeferred::create(engine);
    QPointer<QJSEngine> guard(engine);
    // Adapts the script function to Review. A value that cannot be called counts as not submitted,
    // so importSteps() discards the upload; the awaited result is read by script truthiness, so
    // undefined counts as no.
    Review review = [guard, reviewFn](QString token) -> QCoro::Task<bool> {
        if (!guard || !reviewFn.isCallable())
            co_return false;
        const QJSValueList args{QJSValue(token)};
        auto calling = callJs(guard.data(), reviewFn, args);
        const QJSValue result = co_await calling;
        co_return result.toBool();
    };
    // The lambda captures nothing and takes everything as parameters: the temporary closure is
    // gone after this statement, while parameters live in the coroutine's frame.
    [](QPointer<DatabaseTransfersState> self, Review review, JsDeferred deferred,
       QPointer<QJSEngine> guard) -> QCoro::Task<void> {
        if (self)
            co_await self->runImport(std::move(review));
        if (guard)
            deferred.resolve(QJSValue());
    }(this, std::move(review), deferred, guard);
    return deferred.promise();
}

QJSValue DatabaseTransfersState::download(const QJSValue& record) {
    QJSEngine* engine = qjsEngine(this);
    auto deferred = JsDeferred::create(engine);
    QPointer<QJSEngine> guard(engine);
    // The record is converted before the coroutine starts, so later changes to the script object
    // do not reach the download.
    [](QPointer<DatabaseTransfersState> self, Json record, JsDeferred deferred,
       QPointer<QJSEngine> guard) -> QCoro::Task<void> {
        if (self)
            co_await self->runDownload(std::move(record));
        if (guard)
            deferred.resolve(QJSValue());
    }(this, jsToJson(record), deferred, guard);
    return deferred.promise();
}

} // namespace cr
