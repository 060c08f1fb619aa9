/*
 * Feeds the QML resource pages from the session, the API cache and the workspace's event stream.
 * The page state follows the session: a workspace change is announced through changed, then
 * listen() moves the event subscription to match. Replies come in from QML as JS values, are
 * turned into Json, given to the catalog functions in ridira and handed back as JS values. The
 * cards model keeps the converted reply in data_ and derives its rows from it, so a configuration
 * change has to pass through rebuild() before views see it.
 */
#include "features/ridira/resources_state.h"

#include "features/ridira/application_editors.h"

#include "core/api/api_client.h"
#include "core/api/api_failure.h"
#include "core/api/api_query.h"
#include "core/api/event_streams.h"
#include "core/json_read.h"
#include "core/session/session_controller.h"
#include "kit/json_js.h"
#include "kit/record_details.h"
#include "navigation/app_context.h"
#include "navigation/js_async.h"

namespace cr {

using ridira::Json;

ResourcesPageState::ResourcesPageState(QObject* parent) : QObject(parent) {}

// The connected lambdas use members of this object, which are destroyed before the QObject base
// would drop the connections itself, so both are cut first.
ResourcesPageState::~ResourcesPageState() {
    QObject::disconnect(sessionConnection_);
    QObject::disconnect(streamConnection_);
}

// The signal reports later changes only, so the session is also read once here. Without a scope
// nothing is connected and the workspace stays empty.
void ResourcesPageState::componentComplete() {
    scope_ = AppContext::scopeOf(this);
    complete_ = true;
    if (scope_) {
        SessionController& session = scope_->read(sessionProvider);
        sessionConnection_ = connect(&session, &SessionController::changed, this, [this] { readSession(); });
    }
    readSession();
}

void ResourcesPageState::setKind(const QString& kind) {
    if (kind == kind_)
        return;
    kind_ = kind;
    // Title, icon, list path and the other kind-dependent properties share this one signal, so a
    // single emission makes their bindings read again.
    Q_EMIT changed();
}

QString ResourcesPageState::listPath() const {
    return workspace_.isEmpty() ? QString() : ridira::listPath(kind_, workspace_);
}

void ResourcesPageState::readSession() {
    if (!scope_)
        return;
    const QString next = scope_->read(sessionProvider).state().workspace;
    if (next != workspace_) {
        workspace_ = next;
        Q_EMIT changed();
    }
    // Runs on each session change, even with the same workspace; listen() returns at once when the
    // path is unchanged. It must come after workspace_ is set, because the event path is built
    // from it.
    listen();
}

// Listens to the workspace's events while there is one: a change reloads every cached query.
void ResourcesPageState::listen() {
    const QString path = workspace_.isEmpty() ? QString() : ridira::eventPath(workspace_);
    // Both are empty at the start, so nothing is opened until a workspace appears. Afterwards an
    // equal path keeps the running stream and its connection.
    if (path == streamPath_)
        return;
    QObject::disconnect(streamConnection_);
    streamSub_.reset();
    // Recorded before the early return below: when the workspace goes away, the empty path is
    // remembered, and coming back to the same workspace counts as a change again.
    streamPath_ = path;
    if (path.isEmpty() || !scope_)
        return;
    QPointer<ResourcesPageState> self(this);
    streamSub_ = scope_->watch(eventStreamProvider(path), [self] {
        // The stream was rebuilt (a new client or session): follow the new one.
        if (self)
            QMetaObject::invokeMethod(
                self.data(),
                [self] {
                    if (!self)
                        return;
                    QObject::disconnect(self->streamConnection_);
                    self->streamSub_.reset();
                    // Without this, listen() would find the path unchanged and return, leaving the
                    // page with no connection. If the workspace has become empty meanwhile, the
                    // paths match and the page rightly stays disconnected.
                    self->streamPath_.clear();
                    self->listen();
                },
                Qt::QueuedConnection);
    });
    EventStream& stream = scope_->read(eventStreamProvider(path));
    streamConnection_ = connect(&stream, &EventStream::eventArrived, this, [self](const ServerEvent& event) {
        // Events with another name are ignored. The scope is checked again because it is held by a
        // QPointer and may have gone since the connection was made.
        if (self && self->scope_ && event.event == QLatin1String("changed"))
            invalidateApiQueries(*self->scope_);
    });
}

QJSValue ResourcesPageState::entries(const QJSValue& data) const {
    QJSEngine* engine = qjsEngine(this);
    if (!engine)
        return {};
    const QList<Json> rows = ridira::listedRows(kind_, workspace_, jsToJson(data));
    QJSValue out = engine->newArray(quint32(rows.size()));
    // The icon depends on the kind alone, so it is looked up once for the whole list.
    const QString icon = info().icon;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const Json& row = rows.at(i);
        QJSValue e = engine->newObject();
        e.setProperty(QStringLiteral("id"), ridira::rowKey(row));
        e.setProperty(QStringLiteral("name"), ridira::rowName(row));
        e.setProperty(QStringLiteral("detail"), ridira::rowDetail(kind_, row));
        e.setProperty(QStringLiteral("meta"), ridira::rowMeta(row));
        e.setProperty(QStringLiteral("icon"), icon);
        // The full record travels with its entry, so QML can pass it back to recordId() and
        // sheetTitle() without another lookup.
        e.setProperty(QStringLiteral("row"), jsonToJs(*engine, row));
        out.setProperty(quint32(i), e);
    }
    return out;
}

QString ResourcesPageState::recordId(const QJSValue& row) const {
    return ridira::recordId(jsToJson(row));
}

QString ResourcesPageState::sheetTitle(const QJSValue& row) const {
    return ridira::sheetTitle(jsToJson(row), title());
}

QJSValue ResourcesPageState::creationForm() const {
    QJSEngine* engine = qjsEngine(this);
    return engine ? jsonToJs(*engine, ridira::creationForm(kind_, workspace_)) : QJSValue();
}

void ResourcesPageState::refresh() {
    // With no workspace listPath() is empty and there is no query to reload.
    if (scope_ && !workspace_.isEmpty())
        scope_->invalidate(apiQueryProvider(listPath()));
}

namespace {
// Parameters are taken by value because the coroutine outlives the call that started it. The
// copied kind and workspace also make sure the reply is read as what was asked for, even if the
// page changes during the request.
QCoro::Task<void> fetchRow(QPointer<ResourcesPageState> self, std::shared_ptr<ApiClient> client, QString path,
                           QString kind, QString workspace, QString wanted, JsDeferred deferred) {
    Json found;
    try {
        ApiReply reply = co_await client->request(QStringLiteral("GET"), path);
        for (const Json& row : ridira::listedRows(kind, workspace, reply.data))
            if (ridira::recordId(row) == wanted) {
                found = row;
                break;
            }
    } catch (...) {
        // A failed restore opens nothing.
    }
    // The page may have been destroyed during the request, and the engine is reached through it.
    if (!self)
        co_return;
    QJSEngine* engine = qjsEngine(self.data());
    // A request that failed and a list without the wanted id both leave found null, so they end in
    // the same null result.
    deferred.resolve(engine && !found.is_null() ? jsonToJs(*engine, found) : QJSValue(QJSValue::NullValue));
}
} // namespace

QJSValue ResourcesPageState::findRow(const QString& wanted) {
    QJSEngine* engine = qjsEngine(this);
    // Created before the checks so that each path hands QML a promise, including the one that
    // sends no request.
    JsDeferred deferred = JsDeferred::create(engine);
    if (!scope_ || workspace_.isEmpty() || wanted.isEmpty()) {
        deferred.resolve(QJSValue(QJSValue::NullValue));
        return deferred.promise();
    }
    // The task is not awaited: a QCoro task starts at once and carries on after its handle is
    // dropped, reporting through the deferred.
    fetchRow(this, scope_->readShared(apiClientProvider), listPath(), kind_, workspace_, wanted, deferred);
    return deferred.promise();
}

QStringList RidiraCatalog::tabs(const QString& kind) const {
    QStringList out;
    for (const auto& [name, sub] : ridira::tabTable(kind))
        out << name;
    return out;
}

QString RidiraCatalog::chosenTab(const QString& kind, const QVariant& addressTab) const {
    // An address without a tab arrives as undefined or null; both become an empty string, and the
    // catalog decides what that selects.
    return ridira::chosenTab(kind, addressTab.isValid() && !addressTab.isNull() ? addressTab.toString() : QString());
}

QString RidiraCatalog::basePath(const QString& kind, const QString& workspace, const QString& id) const {
    return ridira::basePath(kind, workspace, id);
}

QString RidiraCatalog::tabPath(const QString& kind, const QString& workspace, const QString& id,
                               const QString& tab) const {
    return ridira::tabPath(kind, workspace, id, tab);
}

QJSValue RidiraCatalog::controls(const QString& kind, const QString& tab, const QString& workspace,
                                 const QString& id, const QJSValue& record) const {
    QJSEngine* engine = qjsEngine(this);
    return engine ? jsonToJs(*engine, ridira::tabControls(kind, tab, workspace, id, jsToJson(record))) : QJSValue();
}

QJSValue RidiraCatalog::stageForms(const QString& base, const QJSValue& reply) const {
    QJSEngine* engine = qjsEngine(this);
    return engine ? jsonToJs(*engine, ridira::stageForms(base, jsToJson(reply))) : QJSValue();
}

QJSValue RidiraCatalog::transformBody(const QString& transform, const QJSValue& body,
                                      const QString& expected) const {
    QJSEngine* engine = qjsEngine(this);
    if (!engine)
        return {};
    QJSValue out = engine->newObject();
    try {
        out.setProperty(QStringLiteral("body"),
                        jsonToJs(*engine, ridira::transformBody(transform, jsToJson(body), expected)));
    } catch (const ApiFailure& failure) {
        out.setProperty(QStringLiteral("message"), failure.message());
        out.setProperty(QStringLiteral("status"), failure.status());
    }
    return out;
}

// One entry gives "1 environment variable", three give "3 environment variables" and an empty
// array "No environment variables yet". A reply without that array gets the neutral heading,
// because its count is unknown.
QString RidiraCatalog::environmentHeading(const QJSValue& reply) const {
    const Json data = jsToJson(reply);
    const Json* list = json::member(data, "environmentVariables");
    if (!data.is_object() || !list || !list->is_array())
        return QStringLiteral("Environment settings");
    const auto n = list->size();
    if (n == 0)
        return QStringLiteral("No environment variables yet");
    return QString::number(n) + QStringLiteral(" environment ") +
           (n == 1 ? QStringLiteral("variable") : QStringLiteral("variables"));
}

ResourceCardsModel::ResourceCardsModel(QObject* parent) : QAbstractListModel(parent) {
    // Property writes and setReply() meet here. The reply is converted once per change, so data()
    // can work on Json without the JS engine for most roles.
    connect(this, &ResourceCardsModel::configChanged, this, [this] {
        data_ = jsToJson(reply_);
        rebuild();
    });
}

int ResourceCardsModel::rowCount(const QModelIndex& parent) const {
    // A flat list: a valid parent is a card, and cards have no children.
    return parent.isValid() ? 0 : int(rows_.size());
}

QVariant ResourceCardsModel::data(const QModelIndex& index, int role) const {
    // Also rejects rows beyond the end, so the rows_.at() calls below stay in range.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const int row = index.row();
    switch (role) {
    case DetailsRole:
        return dataDetailsNode(rows_.at(size_t(row)));
    case ValueLineRole:
        return valueLine(row);
    case TtlLineRole:
        return ttlLine(row);
    case ActionsRole: {
        QJSEngine* engine = qjsEngine(this);
        return engine ? QVariant::fromValue(jsonToJs(*engine, actions(row))) : QVariant();
    }
    case IdRole:
        return ridira::textOf(rows_.at(size_t(row)), "id");
    case FileNameRole:
        return tab_ == QLatin1String("Backups") && kind_ != QLatin1String("spaces")
                   ? ridira::backupFileName(kind_, rows_.at(size_t(row)))
                   : QString();
    default:
        return {};
    }
}

QHash<int, QByteArray> ResourceCardsModel::roleNames() const {
    return {{DetailsRole, "details"}, {ValueLineRole, "valueLine"}, {TtlLineRole, "ttlLine"},
            {ActionsRole, "actions"}, {IdRole, "recordId"}, {FileNameRole, "fileName"}};
}

void ResourceCardsModel::setReply(const QJSValue& reply) {
    reply_ = reply;
    Q_EMIT configChanged();
}

// Does not emit configChanged: the constructor's handler would replace data_ with the conversion
// of reply_, which this call leaves untouched.
void ResourceCardsModel::setConfig(QString kind, QString tab, QString path, QString base, Json reply) {
    kind_ = std::move(kind);
    tab_ = std::move(tab);
    path_ = std::move(path);
    base_ = std::move(base);
    data_ = std::move(reply);
    rebuild();
}

void ResourceCardsModel::rebuild() {
    beginResetModel();
    // The Logs tab of apps is excluded whatever cardTab() says. Without rows cards() is false,
    // which tells the view to show the whole reply.
    rows_ = ridira::cardTab(tab_) && !(kind_ == QLatin1String("apps") && tab_ == QLatin1String("Logs"))
                ? ridira::tabRecords(tab_, data_)
                : std::vector<Json>{};
    endResetModel();
    // Emitted after the reset has ended, so whoever reads cards() or rows() in response sees the
    // new rows.
    Q_EMIT rowsChanged();
}

QString ResourceCardsModel::valueLine(int row) const {
    if (!(kind_ == QLatin1String("domains") && tab_ == QLatin1String("DNS records")))
        return {};
    const Json& r = rows_.at(size_t(row));
    // The first key that is present and not null wins: a null "content" falls through to "value",
    // while an empty "content" is still used. With neither, the dash is shown.
    for (const char* key : {"content", "value"})
        if (const Json* v = json::member(r, key); v && !v->is_null())
            return QStringLiteral("Value: ") + json::text(*v);
    return QStringLiteral("Value: —");
}

QString ResourceCardsModel::ttlLine(int row) const {
    if (!(kind_ == QLatin1String("domains") && tab_ == QLatin1String("DNS records")))
        return {};
    const Json* ttl = json::member(rows_.at(size_t(row)), "ttl");
    // Only numbers get a line: 3600 gives "TTL: 3600 seconds", and a textual or missing ttl gives
    // an empty string.
    if (!ttl || !ttl->is_number())
        return {};
    return QStringLiteral("TTL: ") + json::text(*ttl) + QStringLiteral(" seconds");
}

// Built on request from the current base_ and path_. Neither affects rows_, but changing one still
// resets the model through configChanged, which makes views ask for the actions again.
Json ResourceCardsModel::actions(int row) const {
    return ridira::rowActions(kind_, tab_, base_, path_, rows_.at(size_t(row)));
}

} // namespace cr
