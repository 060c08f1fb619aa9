/*
 * Builds the PATCH form for a storage policy from the server's reply. Each input starts from the
 * matching member of the reply's "effective" object, or from a fixed default when that member
 * can't be used, so a reply without the object still gives a complete form. Inputs are added in
 * display order: scope, toggles, numbers, channels. StoragePolicyRules only converts between
 * script values and JSON around this.
 */
#include "features/ridira/storage_policy.h"

#include "core/json_read.h"
#include "kit/json_js.h"
#include "kit/kit_values.h"

#include <cmath>

namespace cr::ridira::storage {

using Json = nlohmann::ordered_json;

namespace storage_policy_ns {

Json policyField(const char* key, const QString& label, const QString& initial) {
    return Json{{"key", key}, {"label", label.toStdString()}, {"initial", initial.toStdString()}, {"required", true}};
}
// A number as the form starts from it: text as sent, a whole number without decimals.
QString numberText(const Json* v, const QString& fallback) {
    // A missing member and an explicit JSON null both take the fallback.
    if (!v || v->is_null())
        return fallback;
    if (v->is_string())
        return QString::fromStdString(v->get<std::string>());
    if (v->is_number_float()) {
        const double d = v->get<double>();
        // The checks run before the cast because converting a non-finite or out-of-range double to
        // qint64 is undefined. Below 1e15 a double still holds whole numbers exactly. So 10.0
        // becomes "10", while 10.5 goes on to json::text.
        if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 1e15)
            return QString::number(qint64(d));
    }
    return json::text(*v);
}

} // namespace storage_policy_ns
using namespace storage_policy_ns;

Json policyForm(const QString& space, const Json& reply) {
    // This object is static so that the reference below has something to bind to when the reply
    // has no usable "effective" object.
    static const Json none = Json::object();
    const Json* found = json::member(reply, "effective");
    const Json& effective = found && found->is_object() ? *found : none;
    Json fields = Json::array();
    Json scope = policyField("scope", QStringLiteral("Policy scope"), QStringLiteral("space"));
    // Parsed from text to stay an array of pairs: nlohmann's brace lists would turn pairs that
    // begin with a string into one object.
    scope["options"] = Json::parse(R"([["space","This space"],["workspace","Workspace default"]])");
    fields.push_back(std::move(scope));
    for (const char* key : {"automaticDownscaleEnabled", "autoscaleEnabled", "inheritWorkspace", "notificationsEnabled"}) {
        const Json* v = json::member(effective, key);
        // Only a JSON true starts the toggle on. A missing member, null, 1 or the text "true"
        // starts it off.
        Json f = policyField(key, readable(QString::fromLatin1(key)),
                             v && v->is_boolean() && v->get<bool>() ? QStringLiteral("true")
                                                                    : QStringLiteral("false"));
        f["toggle"] = true;
        fields.push_back(std::move(f));
    }
    // Each key is paired with its fallback: a reply without maximumGib starts that input at "10".
    const std::pair<const char*, const char*> numbers[] = {
        {"maximumGib", "10"}, {"surgeThresholdGib", "0"}, {"surgeThresholdPercent", "0"}};
    for (const auto& [key, fallback] : numbers) {
        Json f = policyField(key, readable(QString::fromLatin1(key)),
                             numberText(json::member(effective, key), QString::fromLatin1(fallback)));
        f["number"] = true;
        fields.push_back(std::move(f));
    }
    // This default stays only when the member is missing or not an array; an empty array gives
    // empty text instead.
    QString channels = QStringLiteral("in_app");
    if (const Json* list = json::member(effective, "notificationChannels"); list && list->is_array()) {
        QStringList items;
        for (const Json& item : *list)
            items << json::text(item);
        channels = items.join(QLatin1Char(','));
    }
    Json f = policyField("notificationChannels", QStringLiteral("Notification channels (in_app, email)"),
                         channels);
    f["list"] = true;
    fields.push_back(std::move(f));
    return Json{{"type", "form"},
                {"label", "Edit storage policy"},
                {"path", (space + QStringLiteral("/policy")).toStdString()},
                {"method", "PATCH"},
                {"fields", std::move(fields)},
                {"defaults", Json::object()},
                {"impact", false}};
}

} // namespace cr::ridira::storage

namespace cr {

QJSValue StoragePolicyRules::policyForm(const QString& space, const QJSValue& reply) const {
    QJSEngine* engine = qjsEngine(this);
    return engine ? jsonToJs(*engine, ridira::storage::policyForm(space, jsToJson(reply))) : QJSValue();
}

} // namespace cr
