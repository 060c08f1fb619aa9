/*
 * Keeps the editable copy of one application stage's configuration and turns it back into JSON on
 * save. Setup fills the fields, environment rows, chosen storage space and database links from the
 * incoming map; the setters then change that copy, and bump tells listeners about it. The wizard
 * options only supply the spaces and databases on offer, while the choices themselves live in the
 * form. Save calls result, which validates everything and either leaves messages behind or returns
 * the JSON that the saved signal carries.
 */
#include "features/ridira/application_stage_form.h"

#include "core/json_read.h"
#include "kit/feedback.h"
#include "kit/json_js.h"
#include "kit/kit_values.h"
#include "navigation/app_context.h"

#include <QRegularExpression>

#include <algorithm>

namespace cr {

using Json = nlohmann::ordered_json;

namespace {
std::string stageUtf8(const QString& text) {
    return text.toStdString();
}
// Gives a reference in either case, so callers can chain lookups without a null check. The
// fallback is static because a reference to a local would dangle, and a found member is only valid
// as long as the object passed in.
const Json& at(const Json& object, const char* key) {
    static const Json none;
    const Json* v = json::member(object, key);
    return v ? *v : none;
}
} // namespace

// The one list of text fields: setup creates an entry for each key, setFieldText refuses keys
// without one, and result writes its keys in this order. "domains" is the exception in both
// directions, being a list in JSON and one comma-separated text here.
const QStringList& ApplicationStageFormState::fieldKeysList() {
    static const QStringList list = {QStringLiteral("baseDirectory"), QStringLiteral("publishDirectory"),
                                     QStringLiteral("installCommand"), QStringLiteral("buildCommand"),
                                     QStringLiteral("startCommand"),   QStringLiteral("port"),
                                     QStringLiteral("domains")};
    return list;
}

// Running setup on empty objects creates every field entry at once, so setFieldText accepts edits
// even before a configuration arrives.
ApplicationStageFormState::ApplicationStageFormState(QObject* parent) : QObject(parent) {
    setup(Json::object(), Json::object());
}

// A new configuration replaces all edits made so far, whereas the options already received are
// passed back in and kept.
void ApplicationStageFormState::setStageConfigurationJs(const QJSValue& value) {
    stageConfigurationJs_ = value;
    setup(jsToJson(value), options_);
}

// Doesn't go through setup, so options that arrive late leave the user's edits and messages alone.
void ApplicationStageFormState::setWizardOptionsJs(const QJSValue& value) {
    wizardOptionsJs_ = value;
    options_ = jsToJson(value);
    bump();
}

void ApplicationStageFormState::setup(const Json& configuration, const Json& wizardOptions) {
    // The conditional yields a copy, which is why the caller above may pass options_ itself as the
    // argument.
    options_ = wizardOptions.is_object() ? wizardOptions : Json::object();
    fields_.clear();
    for (const QString& key : fieldKeysList()) {
        if (key == QLatin1String("domains")) {
            QStringList names;
            for (const Json& d : json::list(configuration, "domains"))
                names << json::text(d);
            fields_.insert(key, names.join(QStringLiteral(", ")));
        } else {
            fields_.insert(key, json::text(configuration, stageUtf8(key).c_str()));
        }
    }
    environment_.clear();
    // The whole record is kept beside the value: edits go to the value and the acknowledgement,
    // and result later picks the other keys out of the record.
    for (const Json& row : records(at(configuration, "environmentVariables")))
        environment_.push_back(Row{row, json::text(row, "value")});
    selectedSpace_ = json::text(configuration, "storageSpaceId");
    linked_.clear();
    for (const Json& db : records(at(configuration, "databases")))
        linked_.emplace_back(json::text(db, "databaseId"), json::text(db, "environmentPrefix"));
    messages_.clear();
    bump();
}

// Every change to the form ends here. The revision rises before the signal, so a handler that
// reads it sees the new number.
void ApplicationStageFormState::bump() {
    ++revision_;
    Q_EMIT changed();
}

QString ApplicationStageFormState::fieldLabel(const QString& key) const {
    return readable(key);
}

void ApplicationStageFormState::setFieldText(const QString& key, const QString& text) {
    // Unchanged text returns early, so writing back the same text raises no signal. Messages from
    // the last check stay until result or setup runs again.
    if (!fields_.contains(key) || fields_.value(key) == text)
        return;
    fields_[key] = text;
    bump();
}

QString ApplicationStageFormState::storageLabel() const {
    return selectedSpace_.isEmpty() ? QStringLiteral("Choose stage storage") : QStringLiteral("Storage selected");
}

// Rows come out in the order of environment_, and a row's position is the index that
// setEnvironmentValue and setEnvironmentAck expect. A scope of "both" counts as build too, and
// flags missing from the record read as false.
QVariantList ApplicationStageFormState::environmentRows() const {
    QVariantList out;
    for (const Row& row : environment_) {
        const QString key = json::text(row.record, "key");
        const QString scope = json::text(row.record, "scope");
        out.append(QVariantMap{
            {QStringLiteral("key"), key},
            {QStringLiteral("label"), QStringLiteral("Stage ") + key},
            {QStringLiteral("ackLabel"), QStringLiteral("Allow ") + key + QStringLiteral(" in build environment")},
            {QStringLiteral("secret"), json::boolean(row.record, "isSecret").value_or(false)},
            {QStringLiteral("build"), scope == QLatin1String("build") || scope == QLatin1String("both")},
            {QStringLiteral("ack"), json::boolean(row.record, "buildExposureAcknowledged").value_or(false)},
            {QStringLiteral("value"), row.value}});
    }
    return out;
}

void ApplicationStageFormState::setEnvironmentValue(int index, const QString& value) {
    if (index < 0 || size_t(index) >= environment_.size() || environment_[size_t(index)].value == value)
        return;
    environment_[size_t(index)].value = value;
    bump();
}

void ApplicationStageFormState::setEnvironmentAck(int index, bool ack) {
    if (index < 0 || size_t(index) >= environment_.size())
        return;
    environment_[size_t(index)].record["buildExposureAcknowledged"] = ack;
    bump();
}

QVariantList ApplicationStageFormState::spaceOptions() const {
    // The empty id of this first entry is how a selection is undone: pickSpace stores it, and
    // result then writes null for the space.
    QVariantList out{QVariantMap{{QStringLiteral("id"), QString()},
                                 {QStringLiteral("label"), QStringLiteral("No existing space")},
                                 {QStringLiteral("icon"), QStringLiteral("close")}}};
    for (const Json& space : records(at(options_, "spaces")))
        out.append(QVariantMap{{QStringLiteral("id"), json::text(space, "id")},
                               {QStringLiteral("label"), json::text(space, "name")},
                               {QStringLiteral("icon"), QStringLiteral("storage")}});
    return out;
}

void ApplicationStageFormState::pickSpace(const QString& id) {
    selectedSpace_ = id;
    bump();
}

// Lists the databases on offer and marks those whose id is in linked_. linkedRows reads linked_
// alone, so a link stays listed there even when the options don't contain its database.
QVariantList ApplicationStageFormState::databaseRows() const {
    QVariantList out;
    for (const Json& db : records(at(options_, "databases"))) {
        const QString id = json::text(db, "id");
        bool linked = false;
        for (const auto& [key, prefix] : linked_)
            linked = linked || key == id;
        out.append(QVariantMap{{QStringLiteral("id"), id},
                               {QStringLiteral("name"), json::text(db, "name")},
                               {QStringLiteral("linked"), linked}});
    }
    return out;
}

QVariantList ApplicationStageFormState::linkedRows() const {
    QVariantList out;
    for (const auto& [id, prefix] : linked_)
        out.append(QVariantMap{{QStringLiteral("id"), id}, {QStringLiteral("prefix"), prefix}});
    return out;
}

void ApplicationStageFormState::setDatabaseLinked(const QString& id, bool linked) {
    const auto it = std::find_if(linked_.begin(), linked_.end(), [&](const auto& p) { return p.first == id; });
    if (linked && it == linked_.end())
        linked_.emplace_back(id, QStringLiteral("DB") + QString::number(linked_.size() + 1));
    else if (!linked && it != linked_.end())
        linked_.erase(it);
    else
        return;
    bump();
}

void ApplicationStageFormState::setPrefix(const QString& id, const QString& prefix) {
    for (auto& [key, value] : linked_)
        if (key == id && value != prefix) {
            value = prefix;
            bump();
        }
}

// Checks the form first and builds the JSON only when it passes. Problems tied to one input go
// into messages_ under that input's key; the limit on links belongs to no single input and goes
// out through notice, which may be null.
std::optional<Json> ApplicationStageFormState::result(QString* notice) {
    // A prefix has 2 to 40 characters: "DB1" passes, "D" and "db1" don't. The \z matches only at
    // the very end, where $ would also accept a trailing newline.
    static const QRegularExpression prefixPattern(QStringLiteral("^[A-Z][A-Z0-9_]{1,39}\\z"));
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,6}\\z"));
    messages_.clear();
    const QString port = fields_.value(QStringLiteral("port")).trimmed();
    // An empty port is allowed. The pattern limits the text to six digits, so toInt can't
    // overflow: "70000" passes the pattern and is then stopped by the range.
    if (!port.isEmpty() && (!digits.match(port).hasMatch() || port.toInt() < 1 || port.toInt() > 65535))
        messages_.insert(QStringLiteral("port"), stageformtext::badPort);
    if (fields_.value(QStringLiteral("baseDirectory")).split(QLatin1Char('/')).contains(QStringLiteral("..")))
        messages_.insert(QStringLiteral("baseDirectory"), stageformtext::parentDirectory);
    for (const auto& [id, prefix] : linked_)
        if (!prefixPattern.match(prefix).hasMatch())
            messages_.insert(QStringLiteral("prefix:") + id, stageformtext::badPrefix);
    // Signals before any return, so that new messages appear on failure and old ones vanish on
    // success.
    bump();
    if (!messages_.isEmpty())
        return std::nullopt;
    // Five links are accepted and a sixth is refused, but only once no input has a message of its
    // own.
    if (linked_.size() > 5) {
        if (notice)
            *notice = stageformtext::tooManyDatabases;
        return std::nullopt;
    }
    Json out = Json::object();
    for (const QString& key : fieldKeysList()) {
        if (key == QLatin1String("domains"))
            continue;
        const QString text = fields_.value(key).trimmed();
        // A blank field is left out of the result altogether instead of being sent as an empty
        // text.
        if (text.isEmpty())
            continue;
        // The port goes out as a number, already checked above: " 080 " is trimmed and becomes 80.
        if (key == QLatin1String("port"))
            out[stageUtf8(key)] = text.toInt();
        else
            out[stageUtf8(key)] = stageUtf8(text);
    }
    Json environment = Json::array();
    for (const Row& row : environment_) {
        Json entry = Json::object();
        // Only these four keys are carried over, each only if the record has it; anything else in
        // the record is dropped. The value comes from the edited row.
        for (const char* key : {"key", "isSecret", "scope", "buildExposureAcknowledged"})
            if (const Json* v = json::member(row.record, key))
                entry[key] = *v;
        entry["value"] = stageUtf8(row.value);
        environment.push_back(entry);
    }
    out["environmentVariables"] = environment;
    Json domains = Json::array();
    // Empty parts are skipped, so "A.com, ,b.org" gives ["a.com", "b.org"], and a blank field
    // gives an empty list.
    for (const QString& part : fields_.value(QStringLiteral("domains")).split(QLatin1Char(','))) {
        const QString name = part.trimmed().toLower();
        if (!name.isEmpty())
            domains.push_back(stageUtf8(name));
    }
    out["domains"] = domains;
    out["storageSpaceId"] = selectedSpace_.isEmpty() ? Json(nullptr) : Json(stageUtf8(selectedSpace_));
    Json databases = Json::array();
    for (const auto& [id, prefix] : linked_)
        databases.push_back(Json::object({{"databaseId", stageUtf8(id)},
                                          {"environmentPrefix", stageUtf8(prefix)},
                                          {"autoInjectEnvironment", false}}));
    out["databases"] = databases;
    return out;
}

// Returns true once saved has been emitted. On failure the notice is filled only for too many
// links, so other problems show through their messages alone.
bool ApplicationStageFormState::save() {
    QString notice;
    std::optional<Json> configuration = result(&notice);
    if (!configuration) {
        if (!notice.isEmpty())
            if (ProviderScope* scope = AppContext::scopeOf(this))
                feedback(*scope, notice);
        return false;
    }
    QJSEngine* engine = qjsEngine(this);
    // An object without a QML engine still emits saved, but with an undefined value in place of
    // the configuration.
    Q_EMIT saved(engine ? jsonToJs(*engine, *configuration) : QJSValue());
    return true;
}

} // namespace cr
