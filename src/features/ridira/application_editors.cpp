/*
 * Backs three QML objects: small tools for an application's pages, an editor for its environment
 * variables, and a backup download. The functions in the ridira namespace turn API replies into
 * rows, form fields, log text and file names, and rows back into a request body; those for the
 * variables throw ApiFailure on input they refuse. Network work runs in coroutines that hold the
 * QML object weakly and the API client by shared pointer, so they test whether the object still
 * exists before writing to it. The flags loading_, saving_ and busy_ keep a retry, a save or a
 * download from overlapping another.
 */
#include "features/ridira/application_editors.h"

#include "core/api/api_client.h"
#include "core/api/api_failure.h"
#include "core/api/api_query.h"
#include "core/backup/backup_files_io.h"
#include "core/json_read.h"
#include "core/native/native_components.h"
#include "core/startup_providers.h"
#include "core/session/session_controller.h"
#include "kit/feedback.h"
#include "kit/json_js.h"
#include "kit/kit_values.h"
#include "navigation/app_context.h"
#include "navigation/js_async.h"

#include <QCoroAsyncGenerator>
#include <QDir>
#include <QRegularExpression>
#include <QTimer>

namespace cr {

namespace ridira {

namespace {

QString plain(const Json& v) {
    if (v.is_null())
        return {};
    return json::text(v);
}

} // namespace

// A reply without the list throws instead of giving an empty result. load() then sets loadFailed_,
// so an unreadable reply is not mistaken for an application that has no variables.
std::vector<EnvironmentRow> environmentRows(const Json& data) {
    const Json* list = data.is_object() ? json::member(data, "environmentVariables") : nullptr;
    if (!list || !list->is_array())
        throw ApiFailure(failure::genericAction, 0);
    std::vector<EnvironmentRow> rows;
    for (const Json& e : *list) {
        EnvironmentRow r;
        const Json* key = json::member(e, "key");
        const Json* value = json::member(e, "value");
        const Json* secret = json::member(e, "isSecret");
        const Json* scope = json::member(e, "scope");
        const Json* ack = json::member(e, "buildExposureAcknowledged");
        r.key = key ? plain(*key) : QString();
        r.value = value ? plain(*value) : QString();
        // Flags count only as real JSON booleans: the string "true" or the number 1 reads as
        // false. The type test also keeps get<bool>() from throwing.
        r.isSecret = secret && secret->is_boolean() && secret->get<bool>();
        r.scope = scope && !scope->is_null() ? plain(*scope) : QStringLiteral("runtime");
        r.ack = ack && ack->is_boolean() && ack->get<bool>();
        rows.push_back(std::move(r));
    }
    return rows;
}

Json environmentBody(const std::vector<EnvironmentRow>& rows) {
    // Capitals, digits and underscores, with no digit in front: API_KEY2 passes, while 2KEY,
    // api_key and an empty key do not. The \z stands for the very end, where $ would also accept a
    // final line break.
    static const QRegularExpression name(QStringLiteral("^[A-Z_][A-Z0-9_]*\\z"));
    Json list = Json::array();
    for (const EnvironmentRow& r : rows) {
        const QString key = r.key.trimmed();
        // One bad name throws away the whole body, so no partial list is sent. A row whose key was
        // left empty therefore blocks saving until it is named or removed.
        if (!name.match(key).hasMatch())
            throw ApiFailure(badEnvironmentName, 0);
        list.push_back(Json{{"key", key.toStdString()},
                            {"value", r.value.toStdString()},
                            {"isSecret", r.isSecret},
                            {"scope", r.scope.toStdString()},
                            {"buildExposureAcknowledged", r.ack}});
    }
    return Json{{"environmentVariables", std::move(list)}};
}

// Describes settings as form fields, choosing the input by the JSON type of the value. symlinks
// gets no field, though readSettings() still returns it among the raw settings. Input that is no
// object gives an empty list.
Json settingsFields(const Json& settings) {
    static const QStringList emptiable = {QStringLiteral("migrationCommand"), QStringLiteral("seederCommand"),
                                          QStringLiteral("maintenanceExpiresAt"),
                                          QStringLiteral("comingSoonExpiresAt")};
    Json fields = Json::array();
    if (!settings.is_object())
        return fields;
    for (auto it = settings.begin(); it != settings.end(); ++it) {
        const QString key = QString::fromStdString(it.key());
        if (key == QLatin1String("symlinks"))
            continue;
        const Json& v = it.value();
        Json f{{"key", it.key()}, {"label", readable(key).toStdString()}, {"required", false}};
        // An array is editable only if its elements are all strings, and an empty array passes.
        // ["a","b"] becomes the text "a, b", while [1,2] becomes a read-only dump.
        bool texts = v.is_array();
        if (v.is_array())
            for (const Json& e : v)
                texts = texts && e.is_string();
        if (v.is_object() || (v.is_array() && !texts)) {
            // No input kind fits: shown as it is and sent back unchanged.
            f["initial"] = v.dump();
            f["readOnly"] = true;
        } else if (v.is_array()) {
            QStringList parts;
            for (const Json& e : v)
                parts << QString::fromStdString(e.get<std::string>());
            f["initial"] = parts.join(QStringLiteral(", ")).toStdString();
            f["list"] = true;
        } else {
            f["initial"] = plain(v).toStdString();
            f["number"] = v.is_number();
            f["toggle"] = v.is_boolean();
        }
        // The emptiable settings may be cleared even while they hold a value; the others are
        // nullable only if the value received is null.
        f["nullable"] = v.is_null() || emptiable.contains(key);
        if (key == QLatin1String("migrationRollbackCompatibility"))
            f["options"] = Json::parse(
                R"([["unknown","Unknown"],["backward_compatible","Backward compatible"],["blocked","Blocked"]])");
        else if (key == QLatin1String("publicErrorMode"))
            f["options"] = Json::parse(R"([["generic","Generic"],["message","Message"],["detailed","Detailed"]])");
        fields.push_back(std::move(f));
    }
    return fields;
}

// Takes the log as a bare string or array, or as an object with either under logs; other shapes
// give an empty view. Array elements that are no strings are skipped, and the rest are joined by
// line breaks.
LogView deploymentLog(const Json& data) {
    const Json* v = &data;
    if (data.is_object()) {
        // A static null, so that v can still point at it after this block ends. An object without
        // logs then matches neither branch below.
        static const Json none;
        const Json* logs = json::member(data, "logs");
        v = logs ? logs : &none;
    }
    QString log;
    if (v->is_string()) {
        log = QString::fromStdString(v->get<std::string>());
    } else if (v->is_array()) {
        QStringList lines;
        for (const Json& e : *v)
            if (e.is_string())
                lines << QString::fromStdString(e.get<std::string>());
        log = lines.join(QLatin1Char('\n'));
    }
    if (log.trimmed().isEmpty())
        return {};
    // Keeps the end of a long log and flags that its start is missing. A log of exactly logLimit
    // characters is returned whole.
    if (log.size() > logLimit)
        return {log.right(logLimit), true};
    return {log, false};
}

// With an id of 42, a dbs record gives backup-42.sql.gz if its metadata names that format and
// backup-42.dump otherwise. A domains record gives backup-42.zone, and other kinds give
// backup-42.tar.gz.
QString backupFileName(const QString& kind, const Json& record) {
    const Json* id = json::member(record, "id");
    QString ext = QStringLiteral("tar.gz");
    if (kind == QLatin1String("domains")) {
        ext = QStringLiteral("zone");
    } else if (kind == QLatin1String("dbs")) {
        const Json* meta = json::member(record, "metadata");
        const Json* format = meta ? json::member(*meta, "artifactFormat") : nullptr;
        ext = format && format->is_string() && format->get<std::string>() == "sql.gz" ? QStringLiteral("sql.gz")
                                                                                     : QStringLiteral("dump");
    }
    return QStringLiteral("backup-") + (id ? plain(*id) : QString()) + QLatin1Char('.') + ext;
}

} // namespace ridira

using ridira::Json;

namespace {

// Needs a live exception, which the callers get from std::current_exception() inside a catch;
// rethrowing a null pointer is undefined. An ApiFailure keeps its own message, and other
// exceptions become the generic text.
QString failureText(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const ApiFailure& f) {
        return f.message();
    } catch (...) {
        return failure::genericAction;
    }
}

} // namespace

// --- ApplicationTools

void ApplicationTools::classBegin() {
    scope_ = AppContext::scopeOf(this);
}

QJSValue ApplicationTools::actions() const {
    // Parsed once and kept, but converted again at each call, because a JavaScript object belongs
    // to one engine. Without an engine the answer is undefined.
    static const Json table = Json::parse(R"([
        {"action":"redeploy","label":"Ridira"},
        {"action":"restart","label":"Restart"},
        {"action":"stop","label":"Stop"},
        {"action":"start","label":"Start"},
        {"action":"rebuild","label":"Rebuild"},
        {"action":"deactivate","label":"Deactivate"},
        {"action":"reactivate","label":"Reactivate"},
        {"action":"cancel_current_and_ridira_latest","label":"Cancel current and deploy latest"}])");
    QJSEngine* engine = qjsEngine(this);
    return engine ? jsonToJs(*engine, table) : QJSValue();
}

QJSValue ApplicationTools::deploymentLog(const QJSValue& data) const {
    const ridira::LogView log = ridira::deploymentLog(jsToJson(data));
    QJSEngine* engine = qjsEngine(this);
    if (!engine)
        return {};
    QJSValue out = engine->newObject();
    out.setProperty(QStringLiteral("text"), log.text);
    out.setProperty(QStringLiteral("cut"), log.cut);
    return out;
}

QString ApplicationTools::backupFileName(const QString& kind, const QJSValue& record) const {
    return ridira::backupFileName(kind, jsToJson(record));
}

namespace {

// Parameters are taken by value, because the coroutine runs on after readSettings() has returned
// and references would dangle. A failure does not reject the promise: it resolves with an error
// key in place of settings and fields, so the caller has to test for that key.
QCoro::Task<void> readSettingsTask(QPointer<ApplicationTools> self, std::shared_ptr<ApiClient> client,
                                   QString path, JsDeferred deferred) {
    Json out;
    try {
        const ApiReply reply = co_await client->request(QStringLiteral("GET"), path);
        const Json* settings = reply.data.is_object() ? json::member(reply.data, "settings") : nullptr;
        if (!settings || !settings->is_object())
            throw ApiFailure(failure::genericAction, 0);
        out = Json{{"settings", *settings}, {"fields", ridira::settingsFields(*settings)}};
    } catch (...) {
        out = Json{{"error", failureText(std::current_exception()).toStdString()}};
    }
    if (!self)
        co_return;
    QJSEngine* engine = qjsEngine(self.data());
    if (engine)
        deferred.resolve(jsonToJs(*engine, out));
}

} // namespace

QJSValue ApplicationTools::readSettings(const QString& path) {
    JsDeferred deferred = JsDeferred::create(qjsEngine(this));
    if (!scope_) {
        deferred.resolve(QJSValue(QJSValue::NullValue));
        return deferred.promise();
    }
    // A QCoro task starts at once and runs on when the returned Task is dropped, so the result can
    // be ignored here. The promise reports the outcome.
    readSettingsTask(this, scope_->readShared(apiClientProvider), path, deferred);
    return deferred.promise();
}

void ApplicationTools::notice(const QString& text) {
    if (scope_)
        feedback(*scope_, text);
}

// --- EnvironmentEditorState

struct EnvironmentEditorRun {
    static QCoro::Task<void> load(QPointer<EnvironmentEditorState> self, std::shared_ptr<ApiClient> client,
                                  QString path) {
        QString error;
        std::vector<ridira::EnvironmentRow> rows;
        try {
            const ApiReply reply = co_await client->request(QStringLiteral("GET"), path);
            rows = ridira::environmentRows(reply.data);
        } catch (...) {
            error = failureText(std::current_exception());
        }
        if (!self)
            co_return;
        // A full reset, because the new rows need not match the old ones and views must drop their
        // indexes. After a failure rows is empty, so the list is cleared, and loadFailed_ marks it
        // as unknown rather than really empty.
        self->beginResetModel();
        self->rows_ = std::move(rows);
        self->endResetModel();
        self->loading_ = false;
        self->loadFailed_ = !error.isEmpty();
        self->error_ = error;
        Q_EMIT self->stateChanged();
    }

    static QCoro::Task<void> save(QPointer<EnvironmentEditorState> self, std::shared_ptr<ApiClient> client,
                                  QString path, Json body) {
        QString error;
        try {
            RequestOptions options;
            options.body = body;
            const ApiReply reply = co_await client->request(QStringLiteral("POST"), path, options);
            Q_UNUSED(reply)
        } catch (...) {
            error = failureText(std::current_exception());
        }
        if (!self)
            co_return;
        // Cleared before the signal, so that handlers already find the editor open to changes.
        // After a failure the rows stay as typed and save() can be called again.
        self->saving_ = false;
        self->error_ = error;
        Q_EMIT self->stateChanged();
        if (error.isEmpty()) {
            if (self->scope_) {
                invalidateApiQueries(*self->scope_);
                feedback(*self->scope_, QStringLiteral("Environment saved."));
            }
            Q_EMIT self->saved();
        }
    }
};

EnvironmentEditorState::EnvironmentEditorState(QObject* parent) : QAbstractListModel(parent) {}

// The connections have this as their context, but QObject drops them only in its own destructor,
// after generation_ and workspace_ are gone. Cutting them here keeps check from running on a
// half-destroyed object.
EnvironmentEditorState::~EnvironmentEditorState() {
    QObject::disconnect(sessionWatch_);
    QObject::disconnect(clientWatch_);
}

void EnvironmentEditorState::classBegin() {
    scope_ = AppContext::scopeOf(this);
}

void EnvironmentEditorState::componentComplete() {
    watchSession();
    // On the next turn, once the view is up.
    QTimer::singleShot(0, this, [this] { load(); });
}

// For callers that hold the scope and path themselves: it does the work of classBegin() and
// componentComplete() and loads at once, without the timer.
void EnvironmentEditorState::attach(ProviderScope* scope, QString path) {
    scope_ = scope;
    path_ = std::move(path);
    watchSession();
    load();
}

void EnvironmentEditorState::watchSession() {
    if (!scope_)
        return;
    ApiClient& client = scope_->read(apiClientProvider);
    SessionController& session = scope_->read(sessionProvider);
    // The rows belong to this client generation and workspace and must not be saved under another.
    // If 4 is noted here and the client later says 5, the view is asked to close.
    generation_ = client.generation();
    workspace_ = session.state().workspace;
    // The signals can also come for changes that leave both values alone, hence the comparison.
    // Once a value differs, further signals emit closeRequested again, so its handler must bear
    // repeats.
    auto check = [this] {
        if (!scope_)
            return;
        if (scope_->read(apiClientProvider).generation() != generation_ ||
            scope_->read(sessionProvider).state().workspace != workspace_)
            Q_EMIT closeRequested();
    };
    sessionWatch_ = connect(&session, &SessionController::changed, this, check);
    clientWatch_ = connect(&client, &ApiClient::sessionChanged, this, check);
}

// Does not set loading_ itself; retry() does so before calling. With no scope or path there is
// nothing to fetch, and loading_ is cleared to end the wait.
void EnvironmentEditorState::load() {
    if (!scope_ || path_.isEmpty()) {
        loading_ = false;
        Q_EMIT stateChanged();
        return;
    }
    EnvironmentEditorRun::load(this, scope_->readShared(apiClientProvider), path_);
}

void EnvironmentEditorState::retry() {
    if (loading_ || saving_)
        return;
    loading_ = true;
    loadFailed_ = false;
    error_.clear();
    Q_EMIT stateChanged();
    load();
}

int EnvironmentEditorState::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(rows_.size());
}

QVariant EnvironmentEditorState::data(const QModelIndex& index, int role) const {
    // Refuses an index from another model, one past the end or one with a parent, so rows_.at()
    // below stays in range.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const ridira::EnvironmentRow& r = rows_.at(size_t(index.row()));
    switch (role) {
    case KeyRole:
        return r.key;
    case ValueRole:
        return r.value;
    case SecretRole:
        return r.isSecret;
    case ScopeRole:
        return r.scope;
    case AckRole:
        return r.ack;
    default:
        return {};
    }
}

QHash<int, QByteArray> EnvironmentEditorState::roleNames() const {
    return {{KeyRole, "key"}, {ValueRole, "value"}, {SecretRole, "isSecret"}, {ScopeRole, "scope"}, {AckRole, "ack"}};
}

void EnvironmentEditorState::add() {
    // Adding would let a save replace variables the editor could not load.
    if (loading_ || saving_ || loadFailed_)
        return;
    // First and last are both the index the new row will have: with two rows present, 2 and 2. The
    // begin and end calls must surround the change to rows_, or views lose step with the list.
    beginInsertRows({}, int(rows_.size()), int(rows_.size()));
    rows_.emplace_back();
    endInsertRows();
    Q_EMIT stateChanged();
}

void EnvironmentEditorState::remove(int row) {
    if (saving_ || row < 0 || row >= count())
        return;
    beginRemoveRows({}, row, row);
    rows_.erase(rows_.begin() + row);
    endRemoveRows();
    Q_EMIT stateChanged();
}

// Called after the row is written, because views may answer dataChanged by calling data() at once.
// Naming the role spares the row's other fields an update.
void EnvironmentEditorState::change(int row, int role) {
    const QModelIndex i = index(row);
    Q_EMIT dataChanged(i, i, {role});
}

// Edits are dropped while a save runs, since its body was already built from rows_. An unchanged
// text sends no signal, so a field that writes back what it was just given starts no loop. The
// comma keeps both the assignment and the signal under the if.
void EnvironmentEditorState::setKey(int row, const QString& text) {
    if (row >= 0 && row < count() && !saving_ && rows_[size_t(row)].key != text)
        rows_[size_t(row)].key = text, change(row, KeyRole);
}
void EnvironmentEditorState::setValue(int row, const QString& text) {
    if (row >= 0 && row < count() && !saving_ && rows_[size_t(row)].value != text)
        rows_[size_t(row)].value = text, change(row, ValueRole);
}
void EnvironmentEditorState::setSecret(int row, bool on) {
    if (row >= 0 && row < count() && !saving_)
        rows_[size_t(row)].isSecret = on, change(row, SecretRole);
}
void EnvironmentEditorState::setScope(int row, const QString& scope) {
    if (row >= 0 && row < count() && !saving_)
        rows_[size_t(row)].scope = scope, change(row, ScopeRole);
}
void EnvironmentEditorState::setAck(int row, bool on) {
    if (row >= 0 && row < count() && !saving_)
        rows_[size_t(row)].ack = on, change(row, AckRole);
}

void EnvironmentEditorState::setError(QString text) {
    error_ = std::move(text);
    Q_EMIT stateChanged();
}

void EnvironmentEditorState::save() {
    // After a failed load only Retry is offered: a save would replace the unseen list.
    if (loading_ || saving_ || loadFailed_ || !scope_)
        return;
    Json body;
    // The body is built before saving_ is set, so a refused name shows its message and leaves the
    // rows editable.
    try {
        body = ridira::environmentBody(rows_);
    } catch (...) {
        setError(failureText(std::current_exception()));
        return;
    }
    saving_ = true;
    error_.clear();
    Q_EMIT stateChanged();
    EnvironmentEditorRun::save(this, scope_->readShared(apiClientProvider), path_, std::move(body));
}

// --- ResourceDownloadState

struct DownloadRun {
    // Passes the chunks through unchanged and counts their bytes on the way. If the page goes away
    // the counting stops but the chunks still flow, so a write in progress can finish.
    static QCoro::AsyncGenerator<QByteArray> counted(QPointer<ResourceDownloadState> self,
                                                     QCoro::AsyncGenerator<QByteArray> chunks) {
        QCORO_FOREACH(QByteArray & chunk, chunks) {
            if (self) {
                self->received_ += chunk.size();
                Q_EMIT self->progressChanged();
            }
            co_yield chunk;
        }
    }

    static QCoro::Task<void> run(QPointer<ResourceDownloadState> self, std::shared_ptr<ApiClient> client,
                                 QPointer<FileSelector> selector, QString path, QString fileName) {
        // Noted before the folder dialog, which can stay open for long. A different generation
        // afterwards means the session changed, and the run ends before the download is requested.
        const qint64 generation = client->generation();
        QString error;
        QString saved;
        try {
            const BackupFiles files(selector.data());
            const std::optional<QString> folder = co_await files.pickDirectory();
            // A cancelled dialog is no error: busy_ is cleared and error_ stays empty. If the page
            // is gone by now, nothing is downloaded.
            if (!folder || !self) {
                if (self) {
                    self->busy_ = false;
                    Q_EMIT self->changed();
                }
                co_return;
            }
            if (client->generation() != generation)
                throw ApiFailure(ridira::downloadAccountChanged, 0);
            // The writer refuses a name that is taken before the stream starts: nothing is fetched
            // and the file already there stays as it was.
            co_await BackupFiles::write(*folder, fileName, counted(self, client->downloadStream(path)));
            // Reached only when the write has finished, so a failed download leaves savedPath_
            // empty.
            saved = QDir(*folder).filePath(fileName);
        } catch (...) {
            error = failureText(std::current_exception());
        }
        if (!self)
            co_return;
        self->busy_ = false;
        self->error_ = error;
        self->savedPath_ = saved;
        Q_EMIT self->changed();
        // progressText() depends on busy_, so this signal makes the byte count disappear now that
        // the run is over.
        Q_EMIT self->progressChanged();
        if (error.isEmpty() && self->scope_)
            feedback(*self->scope_, ridira::backupDownloaded);
    }
};

void ResourceDownloadState::classBegin() {
    scope_ = AppContext::scopeOf(this);
}

QString ResourceDownloadState::progressText() const {
    return busy_ && received_ > 0 ? storageSize(double(received_)) + QStringLiteral(" received") : QString();
}

void ResourceDownloadState::start() {
    if (busy_ || !scope_)
        return;
    // Set before the task starts, so a second call while the dialog is open returns above. The old
    // error, path and count are cleared as well, or they would show beside the new run.
    busy_ = true;
    error_.clear();
    savedPath_.clear();
    received_ = 0;
    Q_EMIT changed();
    Q_EMIT progressChanged();
    NativeComponents* components = scope_->read(nativeComponentsProvider).components;
    DownloadRun::run(this, scope_->readShared(apiClientProvider), components ? components->fileSelector() : nullptr,
                     path_, fileName_);
}

} // namespace cr
