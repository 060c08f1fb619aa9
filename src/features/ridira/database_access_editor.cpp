/*
 * Builds the form descriptions for a database's access grants and turns a submitted grant form's
 * body into the one to send. DatabaseAccess::view takes the server's reply, makes the create and
 * grant-existing forms once, and adds edit, revoke and user-action forms for each grant. The three
 * grant forms carry a transform name and extra inputs that databaseGrantBody folds into the scopes
 * list. The input keys and the keepScopes default written by the form builders must therefore
 * match the keys that function takes out. Nothing is stored between calls.
 */
#include "features/ridira/database_access_editor.h"

#include "core/api/api_failure.h"
#include "core/json_read.h"
#include "features/ridira/resource_catalog.h"
#include "kit/json_js.h"

namespace cr::ridira::access {

namespace database_access_ns {

std::string str(const QString& text) {
    return text.toStdString();
}
// A missing member and a null one both give an empty string, so callers test only for emptiness.
QString accessPlain(const Json& value, const char* key) {
    const Json* v = json::member(value, key);
    return v && !v->is_null() ? json::text(*v) : QString();
}
// Inputs are required unless the caller passes false; choice() builds on this default, so a choice
// is always required.
Json input(const char* key, const QString& label, const QString& initial = {}, bool required = true) {
    return Json{{"key", key}, {"label", str(label)}, {"initial", str(initial)}, {"required", required}};
}
Json choice(const char* key, const QString& label, const QString& initial, const Json& options) {
    Json f = input(key, label, initial);
    f["options"] = options;
    return f;
}
Json levels() {
    // In nlohmann json, nested braces holding two strings each would become an object with three
    // keys. Parsing the text keeps an array of [value, label] pairs, the same shape that
    // userChoices returns.
    return Json::parse(R"([["read_only","Read only"],["read_write","Read and write"],
                           ["custom","Custom privileges and scope"]])");
}
// The three shared inputs, with their starting texts.
void sharedInputs(Json& fields, const QString& privileges = {}, const QString& schema = {},
                  const QString& table = {}, bool keepsScopes = false) {
    // databaseGrantBody accepts privileges only as an array of strings, so a typed "select,insert"
    // must have been split before it arrives there.
    Json p = input("privileges", QStringLiteral("Custom privileges (select, insert, update, delete)"), privileges, false);
    p["list"] = true;
    fields.push_back(std::move(p));
    fields.push_back(input("scopeSchema",
                           keepsScopes ? QStringLiteral("Custom schema (blank keeps the current scopes)")
                                       : QStringLiteral("Custom schema (blank grants across eligible schemas)"),
                           schema, false));
    fields.push_back(input("scopeTable", QStringLiteral("Custom table (optional)"), table, false));
}
Json level(const QString& initial) {
    return choice("accessLevel", QStringLiteral("Access level"), initial, levels());
}
// The two trailing flags are easy to swap: impact is set by the user actions, grant by the create,
// grant-existing and edit forms.
Json form(const QString& label, const QString& path, const QString& method, Json fields, Json defaults,
          bool impact = false, bool grant = false) {
    Json out{{"type", "form"},        {"label", str(label)},      {"path", str(path)},
             {"method", str(method)}, {"fields", std::move(fields)}, {"defaults", std::move(defaults)},
             {"impact", impact}};
    // Revoke and user-action forms get no transform key, because their bodies have no privileges
    // or scopes to rework.
    if (grant)
        out["transform"] = str(grantTransform);
    return out;
}
// Reads and removes in one step, so a key that exists only for the form does not stay in the body.
// Missing, null and blank text all give an empty string.
QString takeText(Json& body, const char* key) {
    QString out;
    if (const auto it = body.find(key); it != body.end()) {
        out = it->is_null() ? QString() : json::text(*it).trimmed();
        body.erase(it);
    }
    return out;
}

} // namespace database_access_ns

using namespace database_access_ns;

// For example, accessLevel "custom" with privileges ["select"], scopeSchema " sales " and
// scopeTable "orders" ends with scopes [{"schema":"sales","table":"orders"}] and neither scope
// input. Keys not named here, such as userMode, pass through unchanged.
Json databaseGrantBody(const Json& in) {
    static const QStringList allowed = {QStringLiteral("select"), QStringLiteral("insert"), QStringLiteral("update"),
                                        QStringLiteral("delete")};
    Json body = in.is_object() ? in : Json::object();
    const QString schema = takeText(body, "scopeSchema");
    const QString table = takeText(body, "scopeTable");
    // Set by the edit form of a grant with several scopes: a blank schema keeps them as they are.
    const bool keepScopes = body.value("keepScopes", false) == true;
    // Removed before the first return, so that no path sends this marker on.
    body.erase("keepScopes");
    // This comes before the checks: with a preset level, text left over in the custom inputs is
    // dropped instead of refused.
    if (accessPlain(body, "accessLevel") != QLatin1String("custom")) {
        body["privileges"] = Json::array();
        body["scopes"] = Json::array();
        return body;
    }
    const Json* privileges = json::member(body, "privileges");
    if (!privileges || !privileges->is_array() || privileges->empty())
        throw ApiFailure(badPrivileges, 0);
    // The match is exact, so "SELECT" is refused. A repeated privilege passes and stays repeated.
    for (const Json& p : *privileges)
        if (!p.is_string() || !allowed.contains(QString::fromStdString(p.get<std::string>())))
            throw ApiFailure(badPrivileges, 0);
    if (!table.isEmpty() && schema.isEmpty())
        throw ApiFailure(tableNeedsSchema, 0);
    // A blank schema keeps the scopes already in the body only when keepScopes is true and they
    // are an array; otherwise the list is emptied. A typed schema goes on below and replaces all
    // of them with one scope.
    if (schema.isEmpty()) {
        const Json* kept = json::member(body, "scopes");
        if (!keepScopes || !kept || !kept->is_array())
            body["scopes"] = Json::array();
        return body;
    }
    Json scope{{"schema", str(schema)}};
    if (!table.isEmpty())
        scope["table"] = str(table);
    body["scopes"] = Json::array({std::move(scope)});
    return body;
}

Json userChoices(const Json& reply) {
    Json out = Json::array();
    const Json* users = json::member(reply, "availableUsers");
    if (!users || !users->is_array())
        return out;
    for (const Json& u : *users) {
        const QString id = accessPlain(u, "id");
        const std::string name = str(accessPlain(u, "username"));
        bool replaced = false;
        // With ids "7", "8", "7" and names "ann", "bob", "eve", the result is
        // [["7","eve"],["8","bob"]].
        for (Json& pair : out)
            if (pair[0].get<std::string>() == str(id))
                pair[1] = name, replaced = true;
        if (!replaced)
            out.push_back(Json::array({str(id), name}));
    }
    return out;
}

Json grantsOf(const Json& reply) {
    Json out = Json::array();
    const Json* grants = json::member(reply, "grants");
    // Entries that are not objects are skipped, since the form builders read each grant by its
    // member names.
    if (grants && grants->is_array())
        for (const Json& g : *grants)
            if (g.is_object())
                out.push_back(g);
    return out;
}

Json createUserForm(const QString& base) {
    Json fields = Json::array();
    sharedInputs(fields);
    fields.push_back(input("username", QStringLiteral("Username suffix")));
    Json password = input("password", QStringLiteral("Password"), {}, false);
    password["secret"] = true;
    fields.push_back(std::move(password));
    fields.push_back(level(QStringLiteral("read_only")));
    fields.push_back(input("expiresAt", QStringLiteral("Expiry (ISO date/time)"), {}, false));
    return form(QStringLiteral("Create database user"), base + QStringLiteral("/access"), QStringLiteral("POST"),
                std::move(fields), Json{{"userMode", "new"}, {"privileges", Json::array()}, {"scopes", Json::array()}},
                false, true);
}

Json grantExistingForm(const QString& base, const Json& reply) {
    const Json users = userChoices(reply);
    // Becomes a JSON null, which view passes on as grantExisting.
    if (users.empty())
        return nullptr;
    Json fields = Json::array();
    sharedInputs(fields);
    fields.push_back(choice("databaseUserId", QStringLiteral("Database user"), {}, users));
    fields.push_back(level(QStringLiteral("read_only")));
    return form(QStringLiteral("Grant existing user access"), base + QStringLiteral("/access"), QStringLiteral("POST"),
                std::move(fields),
                Json{{"userMode", "existing"}, {"privileges", Json::array()}, {"scopes", Json::array()}}, false, true);
}

Json editGrantForm(const QString& base, const Json& grant) {
    const QString id = accessPlain(grant, "id");
    QString current = accessPlain(grant, "accessLevel");
    // A missing or unrecognised level starts as read_only, so the initial value is one that
    // levels() offers.
    if (current != QLatin1String("read_write") && current != QLatin1String("custom"))
        current = QStringLiteral("read_only");
    QString privileges, schema, table;
    Json defaults{{"privileges", Json::array()}, {"scopes", Json::array()}};
    bool keeps = false;
    // Preset levels leave these inputs blank, as databaseGrantBody empties both lists for them
    // anyway.
    if (current == QLatin1String("custom")) {
        QStringList names;
        if (const Json* p = json::member(grant, "privileges"); p && p->is_array())
            for (const Json& name : *p)
                names << json::text(name);
        privileges = names.join(QLatin1Char(','));
        const Json* scopes = json::member(grant, "scopes");
        // A single scope fits the schema and table inputs and is rebuilt from them on saving. With
        // no scopes both stay blank, which sends an empty list again.
        if (scopes && scopes->is_array() && scopes->size() == 1) {
            schema = accessPlain((*scopes)[0], "schema");
            table = accessPlain((*scopes)[0], "table");
        } else if (scopes && scopes->is_array() && scopes->size() > 1) {
            // One schema input cannot hold them: they travel as they are unless a schema is typed.
            defaults["scopes"] = *scopes;
            // Without this marker databaseGrantBody would empty the scopes whenever the schema is
            // left blank.
            defaults["keepScopes"] = true;
            keeps = true;
        }
    }
    Json fields = Json::array();
    sharedInputs(fields, privileges, schema, table, keeps);
    fields.push_back(level(current));
    fields.push_back(input("expiresAt", QStringLiteral("Expiry (ISO date/time)"), {}, false));
    return form(QStringLiteral("Edit access ") + id, base + QStringLiteral("/access/") + segment(id),
                QStringLiteral("PATCH"), std::move(fields), std::move(defaults), false, true);
}

Json revokeGrantForm(const QString& base, const Json& grant) {
    const QString id = accessPlain(grant, "id");
    return form(QStringLiteral("Revoke access ") + id, base + QStringLiteral("/access/") + segment(id),
                QStringLiteral("DELETE"),
                Json::array({input("confirmation", QStringLiteral("Confirm username")),
                             input("reason", QStringLiteral("Reason"))}),
                Json::object());
}

// The four forms post to the same path; only the action value in their defaults tells the server
// which one was chosen.
Json userActionForms(const QString& base, const Json& grant) {
    const QString user = accessPlain(grant, "databaseUserId");
    Json out = Json::array();
    for (const char* action : {"rotate", "suspend", "restore", "delete"}) {
        Json fields = Json::array({input("confirmation", QStringLiteral("Type the exact database username")),
                                   input("reason", QStringLiteral("Reason"), {}, false)});
        if (QByteArray(action) == "rotate") {
            Json password = input("password", QStringLiteral("New password (blank generates one)"), {}, false);
            password["secret"] = true;
            fields.push_back(std::move(password));
        }
        out.push_back(form(QString::fromLatin1(action) + QStringLiteral(" database user ") + user,
                           base + QStringLiteral("/users/") + segment(user) + QStringLiteral("/action"),
                           QStringLiteral("POST"), std::move(fields), Json{{"action", action}}, true));
    }
    return out;
}

} // namespace cr::ridira::access

namespace cr {

QJSValue DatabaseAccess::view(const QString& base, const QJSValue& replyJs) const {
    using namespace ridira::access;
    const Json reply = jsToJson(replyJs);
    Json out{{"create", createUserForm(base)}, {"grantExisting", grantExistingForm(base, reply)}};
    Json grants = Json::array();
    for (const Json& g : grantsOf(reply)) {
        const Json* user = json::member(g, "databaseUserId");
        grants.push_back(
            Json{{"record", g},
                 {"id", database_access_ns::accessPlain(g, "id").toStdString()},
                 {"userId", user && !user->is_null() ? json::text(*user).toStdString() : std::string()},
                 {"edit", editGrantForm(base, g)},
                 {"revoke", revokeGrantForm(base, g)},
                 {"actions", userActionForms(base, g)}});
    }
    out["grants"] = std::move(grants);
    // An instance that no QML engine knows, such as one made directly in C++, has no engine here,
    // and the result is undefined.
    QJSEngine* engine = qjsEngine(this);
    return engine ? jsonToJs(*engine, out) : QJSValue();
}

} // namespace cr
