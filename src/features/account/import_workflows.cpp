/*
 * Shapes the request bodies and paths of the import pages and keeps a plan's view up to date. The
 * free functions do the work on JSON values and throw ApiFailure with status 0 when they refuse
 * input. ImportWorkflows wraps them for QML: it converts script values to JSON, calls the function
 * and converts the result back, turning a refusal into a script error or an empty path.
 * ImportPlanEvents is separate: it holds one event stream for the current plan path and
 * invalidates the scope's cached queries as events arrive. Both QML types take their provider
 * scope in classBegin(), before anything reads it.
 */
#include "features/account/import_workflows.h"

#include "core/api/api_failure.h"
#include "core/api/api_query.h"
#include "core/api/event_streams.h"
#include "core/json_read.h"
#include "core/path_segment.h"
#include "core/session/session_controller.h"
#include "kit/json_js.h"
#include "kit/kit_values.h"
#include "navigation/app_context.h"

#include <QSet>

#include <algorithm>

namespace cr {

namespace {

QString checkedSegment(const QString& id) {
    // The raw id is checked before it is encoded, so a refused id never reaches a path. Status 0
    // tells callers that no HTTP reply was involved.
    if (!isSafeIdSegment(id))
        throw ApiFailure(failure::invalidPath, 0);
    return encodePathSegment(id);
}

// A missing key gives JSON null, so the bodies built from this carry the key with null instead of
// leaving it out.
Json importMember(const Json& object, const char* key) {
    const Json* m = json::member(object, key);
    return m ? *m : Json();
}

// A copy of row with every value of the form written over it, in place or appended.
Json writtenOver(const Json& row, const Json& values) {
    Json out = row.is_object() ? row : Json::object();
    if (values.is_object())
        for (auto it = values.begin(); it != values.end(); ++it)
            out[it.key()] = it.value();
    return out;
}

// Rows are matched by id; a row without one matches only itself, so an edit never spreads to
// every row that happens to lack an id. Itself whatever its key order: a row comes back from the
// page's list with its keys sorted.
bool sameRow(const Json& candidate, const Json& row) {
    // With an id, only the ids are compared, by JSON type as well as value: 5 does not match "5",
    // and a candidate without an id does not match. Without one, both sides become nlohmann::json,
    // which sorts object keys, so {"b":1,"a":2} equals {"a":2,"b":1}; the order inside arrays
    // still counts.
    const Json* id = json::member(row, "id");
    if (!id || id->is_null())
        return nlohmann::json(candidate) == nlohmann::json(row);
    const Json* other = json::member(candidate, "id");
    return other && *other == *id;
}

Json updateBody(Json document, const Json& revision) {
    Json body = Json::object();
    body["action"] = "update";
    body["expectedRevision"] = revision;
    body["document"] = std::move(document);
    return body;
}

Json documentCopy(const Json& document) {
    return document.is_object() ? document : Json::object();
}

} // namespace

QString importsPath(const QString& workspace) {
    return QStringLiteral("/api/v1/workspaces/") + checkedSegment(workspace) + QStringLiteral("/imports");
}

QString importPlanPath(const QString& workspace, const QString& planId) {
    return importsPath(workspace) + QStringLiteral("/plans/") + checkedSegment(planId);
}

QString importSection(const std::optional<QString>& addressValue) {
    // The match is exact, so "mail" is kept while "Mail" falls back to the first section.
    if (addressValue && importSections.contains(*addressValue))
        return *addressValue;
    return importSections.first();
}

Json importConnectionBody(const Json& formBody) {
    // The flat secret keys are removed even when their value is empty. For example, sshpassword
    // "x" with sshprivateKey "" leaves neither key in the body and adds ssh {"password":"x"}.
    Json body = formBody.is_object() ? formBody : Json::object();
    Json ssh = Json::object();
    static const std::pair<const char*, const char*> moved[] = {
        {"sshpassword", "password"}, {"sshprivateKey", "privateKey"}, {"sshpassphrase", "passphrase"}};
    for (const auto& [from, to] : moved) {
        const auto it = body.find(from);
        if (it == body.end())
            continue;
        // Copied before the erase, which invalidates the iterator.
        const Json value = *it;
        body.erase(from);
        if (value.is_string() && !value.get<std::string>().empty())
            ssh[to] = value;
    }
    if (!ssh.empty())
        body["ssh"] = std::move(ssh);
    return body;
}

Json migrationFolderMap(const Json& values) {
    Json map = Json::object();
    QSet<QString> targets;
    // Fills the map and the target set together, so that the comparison of their sizes after the
    // loop can reveal a shared target.
    auto add = [&](const QString& source, const QString& target) {
        map[source.toStdString()] = target.toStdString();
        targets.insert(target);
    };
    add(json::text(values, "sourceFolder"), json::text(values, "targetFolder"));
    const QStringList lines = json::text(values, "folderMappings").split(QLatin1Char('\n'));
    for (const QString& raw : lines) {
        // Text with CRLF line ends leaves a carriage return after the split. With it still there,
        // "A=" would pass the test for a trailing equals sign and be refused later with the wrong
        // message.
        const QString line = raw.endsWith(QLatin1Char('\r')) ? raw.chopped(1) : raw;
        if (line.trimmed().isEmpty())
            continue;
        // The first equals sign divides the line, so "A=B=C" maps A to "B=C" and a source name
        // cannot contain one. The test below covers no sign (-1), an empty left side (0) and an
        // empty right side.
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0 || eq == line.size() - 1)
            throw ApiFailure(importtext::folderLineForm, 0);
        const QString source = line.left(eq).trimmed();
        const QString target = line.mid(eq + 1).trimmed();
        // The main pair is already in the map, so a line that repeats the main source is refused
        // too.
        if (source.isEmpty() || target.isEmpty() || map.contains(source.toStdString()))
            throw ApiFailure(importtext::folderSourcesUnique, 0);
        add(source, target);
    }
    // Sources are unique by now, so fewer targets than map entries means that two sources share
    // one: A=X and B=X give two entries but one target. The limit includes the main pair, which
    // leaves room for 1999 lines.
    if (qsizetype(targets.size()) != qsizetype(map.size()) || map.size() > size_t(maxFolderMappings))
        throw ApiFailure(importtext::folderTargetsDistinct, 0);
    return map;
}

// Builds the body from named fields only, so the raw folder texts are not sent, just the map made
// from them. Values keep the JSON type that the form gave them.
Json mailboxMigrationBody(const Json& formBody) {
    Json folderMap = migrationFolderMap(formBody);
    Json source = Json::object();
    for (const char* key : {"host", "port", "username", "password"})
        source[key] = importMember(formBody, key);
    Json body = Json::object();
    body["action"] = "create";
    body["expectedRevision"] = importMember(formBody, "expectedRevision");
    body["sourceRowId"] = importMember(formBody, "sourceRowId");
    body["targetMailboxId"] = importMember(formBody, "targetMailboxId");
    body["source"] = std::move(source);
    body["folderMap"] = std::move(folderMap);
    return body;
}

// The acceptance is a condition checked here and is not copied into the body.
Json routingStepBody(const Json& formBody) {
    const Json action = importMember(formBody, "action");
    if (json::text(action) != QLatin1String("verify_cutover") &&
        json::boolean(formBody, "routingAccepted") != true)
        throw ApiFailure(importtext::routingImpact, 0);
    Json body = Json::object();
    body["action"] = action;
    body["expectedRevision"] = importMember(formBody, "expectedRevision");
    body["hostname"] = importMember(formBody, "hostname");
    return body;
}

// A row {"id":"7","name":"shop","tags":["a","b"],"tls":true} gives three inputs: name as text,
// tags as a list starting with "a, b", and tls as a toggle. A null value sets only nullable, since
// it does not show which type belongs there.
QList<InputSpec> rowEditInputs(const Json& row) {
    QList<InputSpec> out;
    if (!row.is_object())
        return out;
    for (auto it = row.begin(); it != row.end(); ++it) {
        const Json& v = it.value();
        if (it.key() == "id" || it.key() == "projectId" || v.is_object())
            continue;
        // Joined text could not hold nested objects, so such lists are left out of the form. An
        // empty list passes this test and becomes a list input with no text.
        if (v.is_array() && std::any_of(v.begin(), v.end(), [](const Json& e) { return e.is_object(); }))
            continue;
        InputSpec s;
        s.key = QString::fromStdString(it.key());
        s.label = readable(s.key);
        s.required = false;
        if (v.is_array()) {
            QStringList parts;
            for (const Json& e : v)
                parts << json::text(e);
            s.initial = parts.join(QStringLiteral(", "));
            s.list = true;
        } else {
            s.initial = json::text(v);
        }
        s.number = v.is_number();
        s.toggle = v.is_boolean();
        s.nullable = v.is_null();
        out.append(s);
    }
    return out;
}

QString rowEditTitle(const QString& section, const Json& row) {
    QString title;
    for (const char* key : {"name", "hostname", "address", "id"}) {
        const Json* m = json::member(row, key);
        // The first key that is present and not null wins, even if its text is empty.
        if (m && !m->is_null()) {
            title = json::text(*m);
            break;
        }
    }
    return QStringLiteral("Edit import ") + section + QLatin1Char(' ') + title;
}

QString rowEditLabel(const QString& section, const Json& row) {
    const Json* id = json::member(row, "id");
    // The cutover section is a single object that may have no id, so a fixed word stands in:
    // "import-edit-cutover-cutover".
    const QString rowId = id && !id->is_null() ? json::text(*id) : QStringLiteral("cutover");
    return QStringLiteral("import-edit-") + section + QLatin1Char('-') + rowId;
}

Json rowUpdateBody(const Json& document, const QString& section, const Json& row, const Json& values,
                   const Json& revision) {
    // The whole document goes back with one section changed, so the copy keeps all the other
    // sections as they were received.
    Json doc = documentCopy(document);
    const std::string key = section.toStdString();
    if (section == QLatin1String("cutover")) {
        // Over the document's own value, as received, not the page's copy of it.
        const Json* own = json::member(doc, key.c_str());
        doc[key] = writtenOver(own && own->is_object() ? *own : row, values);
    } else {
        // Elements that do not match, including those that are not objects, are copied unchanged,
        // which keeps length and order. For rows with ids 1 and 2, editing id 2 with {"name":"c"}
        // changes only that name; the row's other fields stay.
        Json rows = Json::array();
        for (const Json& r : json::list(doc, key.c_str()))
            rows.push_back(r.is_object() && sameRow(r, row) ? writtenOver(r, values) : r);
        doc[key] = std::move(rows);
    }
    return updateBody(std::move(doc), revision);
}

Json dnsRecordUpdateBody(const Json& document, const Json& domainRow, std::optional<int> index,
                         const Json& values, const Json& revision) {
    // The new list starts from the records of the row passed in, not from the document's own copy
    // of that row, which serves only to find the place to write to.
    Json records = json::list(domainRow, "records");
    const Json record = values.is_object() ? values : Json::object();
    // With three records, index 1 replaces the second, while 3 or more appends, as no index does.
    // The replacement is not merged, so a field missing from the form's values is gone from the
    // record.
    if (index && *index >= 0 && size_t(*index) < records.size())
        records[size_t(*index)] = record;
    else
        records.push_back(record);
    Json doc = documentCopy(document);
    Json domains = Json::array();
    for (const Json& r : json::list(doc, "domains")) {
        if (r.is_object() && sameRow(r, domainRow)) {
            Json changed = r;
            changed["records"] = records;
            domains.push_back(std::move(changed));
        } else {
            domains.push_back(r);
        }
    }
    doc["domains"] = std::move(domains);
    return updateBody(std::move(doc), revision);
}

// --- ImportWorkflows

void ImportWorkflows::classBegin() {
    // Without a scope nothing is connected and workspace() stays empty. Otherwise both the session
    // and the API client feed the one signal that makes QML read the workspace and the imports
    // path again.
    scope_ = AppContext::scopeOf(this);
    if (!scope_)
        return;
    auto changed = [this] { Q_EMIT sessionChanged(); };
    connect(&scope_->read(sessionProvider), &SessionController::changed, this, changed);
    connect(&scope_->read(apiClientProvider), &ApiClient::sessionChanged, this, changed);
}

QString ImportWorkflows::workspace() const {
    return scope_ ? scope_->read(sessionProvider).state().workspace : QString();
}

QString ImportWorkflows::importsPathJs() const {
    try {
        return importsPath(workspace());
    } catch (const ApiFailure&) {
        return {};
    }
}

// This is a call, not a property, so a QML binding on it is not evaluated again when the workspace
// changes unless it also reads a property that notifies.
QString ImportWorkflows::planPath(const QString& planId) const {
    try {
        return importPlanPath(workspace(), planId);
    } catch (const ApiFailure&) {
        return {};
    }
}

QString ImportWorkflows::section(const QVariant& addressValue) const {
    return importSection(addressValue.isNull() || !addressValue.isValid()
                             ? std::nullopt
                             : std::optional<QString>(addressValue.toString()));
}

QString ImportWorkflows::readable(const QString& key) const {
    // The qualifier is needed: inside the class the bare name finds this member, which would call
    // itself.
    return cr::readable(key);
}

QJSValue ImportWorkflows::toJs(const Json& value) const {
    QJSEngine* engine = qjsEngine(this);
    // An object that was not created by a QML engine has none, and the result is then undefined.
    return engine ? jsonToJs(*engine, value) : QJSValue();
}

// Must be called with a caught exception, and its result returned at once: throwError() only marks
// the error on the engine, and the script sees it when the C++ call returns. The exception is
// rethrown here just to read its status; anything but an ApiFailure reports 0.
QJSValue ImportWorkflows::refuse(const std::exception_ptr& error) const {
    QJSEngine* engine = qjsEngine(this);
    if (!engine)
        return {};
    int status = 0;
    try {
        std::rethrow_exception(error);
    } catch (const ApiFailure& f) {
        status = f.status();
    } catch (...) {
    }
    QJSValue e = engine->newErrorObject(QJSValue::GenericError, safeFailureText(error));
    e.setProperty(QStringLiteral("status"), status);
    engine->throwError(e);
    return {};
}

// Gives an array in both cases, so the page can list the single cutover object like other rows. A
// cutover that is missing or not an object gives an empty array.
QJSValue ImportWorkflows::rows(const QJSValue& document, const QString& section) const {
    const Json doc = jsToJson(document);
    Json out = Json::array();
    if (section == QLatin1String("cutover")) {
        const Json* cutover = json::member(doc, "cutover");
        if (cutover && cutover->is_object())
            out.push_back(*cutover);
    } else {
        for (Json& r : cr::records(importMember(doc, section.toStdString().c_str())))
            out.push_back(std::move(r));
    }
    return toJs(out);
}

QJSValue ImportWorkflows::records(const QJSValue& data) const {
    Json out = Json::array();
    for (Json& r : cr::records(jsToJson(data)))
        out.push_back(std::move(r));
    return toJs(out);
}

QJSValue ImportWorkflows::connectionBody(const QJSValue& formBody) const {
    return toJs(importConnectionBody(jsToJson(formBody)));
}

QJSValue ImportWorkflows::migrationBody(const QJSValue& formBody) const {
    try {
        return toJs(mailboxMigrationBody(jsToJson(formBody)));
    } catch (...) {
        return refuse(std::current_exception());
    }
}

QJSValue ImportWorkflows::routingBody(const QJSValue& formBody) const {
    try {
        return toJs(routingStepBody(jsToJson(formBody)));
    } catch (...) {
        return refuse(std::current_exception());
    }
}

// The property names follow the InputSpec fields, so a field added there has to be added here
// before QML can see it.
QJSValue ImportWorkflows::rowInputs(const QJSValue& row) const {
    Json out = Json::array();
    for (const InputSpec& s : rowEditInputs(jsToJson(row)))
        out.push_back(Json{{"key", s.key.toStdString()},
                           {"label", s.label.toStdString()},
                           {"initial", s.initial.toStdString()},
                           {"required", s.required},
                           {"number", s.number},
                           {"toggle", s.toggle},
                           {"list", s.list},
                           {"nullable", s.nullable}});
    return toJs(out);
}

QString ImportWorkflows::rowTitle(const QString& section, const QJSValue& row) const {
    return rowEditTitle(section, jsToJson(row));
}

QString ImportWorkflows::rowLabel(const QString& section, const QJSValue& row) const {
    return rowEditLabel(section, jsToJson(row));
}

QJSValue ImportWorkflows::rowUpdate(const QJSValue& document, const QString& section, const QJSValue& row,
                                    const QJSValue& values, const QJSValue& revision) const {
    return toJs(rowUpdateBody(jsToJson(document), section, jsToJson(row), jsToJson(values), jsToJson(revision)));
}

QJSValue ImportWorkflows::dnsUpdate(const QJSValue& document, const QJSValue& domainRow, int index,
                                    const QJSValue& values, const QJSValue& revision) const {
    // A script passes a plain int, so a negative index stands for none and leads to an append.
    return toJs(dnsRecordUpdateBody(jsToJson(document), jsToJson(domainRow),
                                    index < 0 ? std::nullopt : std::optional<int>(index), jsToJson(values),
                                    jsToJson(revision)));
}

// --- ImportPlanEvents

ImportPlanEvents::ImportPlanEvents(ProviderScope* scope, QString planPath, QObject* parent)
    : QObject(parent), scope_(scope), planPath_(std::move(planPath)), complete_(true) {
    // complete_ is already true here because no QML engine will call componentComplete() for an
    // object built in C++.
    listen();
}

void ImportPlanEvents::classBegin() {
    scope_ = AppContext::scopeOf(this);
}

void ImportPlanEvents::componentComplete() {
    // While QML sets the initial properties, setPlanPath() also calls listen(), which returns
    // early. Setting this flag lets the stream open once, with the final path.
    complete_ = true;
    listen();
}

void ImportPlanEvents::setPlanPath(const QString& path) {
    if (path == planPath_)
        return;
    planPath_ = path;
    Q_EMIT planPathChanged();
    listen();
}

// Brings the stream in line with planPath_ and can be called repeatedly: the same path with a live
// subscription changes nothing. An empty path only closes the old stream.
void ImportPlanEvents::listen() {
    if (!complete_)
        return;
    const QString path = planPath_.isEmpty() ? QString() : planPath_ + QStringLiteral("/events");
    if (path == streamPath_ && sub_.active())
        return;
    // The old stream is let go completely before the new path is stored, so events of two plans
    // are never counted together.
    QObject::disconnect(connection_);
    sub_.reset();
    streamPath_ = path;
    if (path.isEmpty() || !scope_)
        return;
    QPointer<ImportPlanEvents> self(this);
    // The watch is set before the stream is read, so a rebuild between the two steps is not
    // missed.
    sub_ = scope_->watch(eventStreamProvider(path), [self] {
        // The stream was rebuilt for a new client or session: follow the new one.
        if (self)
            QMetaObject::invokeMethod(
                self.data(),
                [self] {
                    // Queued because this step resets sub_, the subscription whose callback asked
                    // for it; doing so directly would drop that callback while it runs. The reset
                    // also makes sub_ inactive, without which listen() would return early for the
                    // unchanged path. The object may be gone by now, hence the second check.
                    if (!self)
                        return;
                    QObject::disconnect(self->connection_);
                    self->sub_.reset();
                    self->listen();
                },
                Qt::QueuedConnection);
    });
    EventStream& stream = scope_->read(eventStreamProvider(path));
    connection_ = connect(&stream, &EventStream::eventArrived, this, [self](const ServerEvent&) {
        if (!self || !self->scope_)
            return;
        // Counts events over the object's whole life; a new plan path does not set it back to
        // zero.
        ++self->received_;
        Q_EMIT self->receivedChanged();
        invalidateApiQueries(*self->scope_);
    });
}

} // namespace cr
