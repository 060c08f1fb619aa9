/*
 * Turns a storage space's path, the chosen tab and a server reply into ordered JSON that describes
 * requests: a form to create a key, and a card with a revoke form and a reveal path for each
 * record. The free functions hold the rules and work on parsed JSON alone. The StorageAccessRules
 * methods convert script values on the way in, call those functions and convert the result back.
 * Nothing is kept between calls, so they can run in any order.
 */
#include "features/ridira/storage_access_editor.h"

#include "core/json_read.h"
#include "features/ridira/resource_catalog.h"
#include "kit/json_js.h"
#include "kit/kit_values.h"

namespace cr::ridira::storage {

namespace storage_access_ns {
// A kind of "list" or "number" adds a flag of that name set to true. Other kinds, including the
// default, leave both flags out rather than setting them to false.
Json storageInput(const char* key, const QString& label, const QString& initial, bool required,
                  const char* kind = "") {
    Json f{{"key", key}, {"label", label.toStdString()}, {"initial", initial.toStdString()}, {"required", required}};
    // QByteArray compares characters here; comparing the bare pointers would test addresses
    // instead.
    if (QByteArray(kind) == "list")
        f["list"] = true;
    if (QByteArray(kind) == "number")
        f["number"] = true;
    return f;
}
} // namespace storage_access_ns
using namespace storage_access_ns;

// The match is on the exact tab text, so an empty or differently capitalised tab counts as shares.
bool keysMode(const QString& tab) {
    return tab == keysTab;
}

// With the space "/s/1", "Access keys" gives "/s/1/access-keys" and other tabs give "/s/1/shares".
QString listPath(const QString& space, const QString& tab) {
    return space + (keysMode(tab) ? QStringLiteral("/access-keys") : QStringLiteral("/shares"));
}

Json createKeyForm(const QString& space) {
    Json fields = Json::array(
        {storageInput("name", QStringLiteral("Key name"), {}, true),
         storageInput("permissions", QStringLiteral("Permissions (read, write, delete)"),
                      QStringLiteral("read"), true, "list"),
         storageInput("basePath", QStringLiteral("Folder restriction"), {}, false),
         storageInput("expiresInDays", QStringLiteral("Expiry in days"), QStringLiteral("30"), true,
                      "number"),
         storageInput("ipAllowlist", QStringLiteral("Allowed IP addresses"), {}, false, "list"),
         storageInput("allowedContentTypes", QStringLiteral("Allowed content types"), {}, false, "list"),
         storageInput("maximumFileSizeBytes", QStringLiteral("Maximum file size (bytes)"), {}, false,
                      "number")});
    return Json{{"type", "outlined"},
                {"label", "Create access key"},
                {"path", (space + QStringLiteral("/access-keys")).toStdString()},
                {"method", "POST"},
                {"fields", std::move(fields)},
                {"defaults", Json::object()},
                {"impact", false}};
}

Json recordsOf(const Json& reply) {
    Json out = Json::array();
    for (const Json& r : records(reply))
        out.push_back(r);
    return out;
}

// The form has no inputs, so confirming it is all the user does. The label shows the id as it is,
// while the path passes it through segment() first.
Json revokeForm(const QString& space, const QString& tab, const QString& id) {
    const QString label = (keysMode(tab) ? QStringLiteral("Revoke key ") : QStringLiteral("Revoke share ")) + id;
    return Json{{"type", "form"},
                {"label", label.toStdString()},
                {"path", (listPath(space, tab) + QLatin1Char('/') + segment(id)).toStdString()},
                {"method", "DELETE"},
                {"fields", Json::array()},
                {"defaults", Json::object()},
                {"impact", false}};
}

QString keyRevealPath(const QString& space, const QString& id) {
    return space + QStringLiteral("/access-keys/") + segment(id) + QStringLiteral("/reveal");
}

QStringList newKeyLines(const Json& created) {
    return {QStringLiteral("Key: ") + json::text(created, "keyIdentifier"),
            QStringLiteral("Secret: ") + json::text(created, "secret")};
}

} // namespace cr::ridira::storage

namespace cr {

// Without a QML engine behind this object no script value can be built, so the result is
// undefined.
QJSValue StorageAccessRules::js(const ridira::storage::Json& value) const {
    QJSEngine* engine = qjsEngine(this);
    return engine ? jsonToJs(*engine, value) : QJSValue();
}

QString StorageAccessRules::listPath(const QString& space, const QString& tab) const {
    return ridira::storage::listPath(space, tab);
}

QJSValue StorageAccessRules::createKeyForm(const QString& space) const {
    return js(ridira::storage::createKeyForm(space));
}

QJSValue StorageAccessRules::cards(const QString& space, const QString& tab, const QJSValue& reply) const {
    using namespace ridira::storage;
    Json out = Json::array();
    // recordsOf returns its own array of copies, and the loop keeps that array alive. Before C++23
    // the temporary from jsToJson is gone by the first pass, so the range must not refer into it.
    for (const Json& r : recordsOf(jsToJson(reply))) {
        const QString id = json::text(r, "id");
        out.push_back(Json{{"record", r},
                           {"id", id.toStdString()},
                           {"revoke", revokeForm(space, tab, id)},
                           {"revealPath", keyRevealPath(space, id).toStdString()}});
    }
    return js(out);
}

QStringList StorageAccessRules::newKeyLines(const QJSValue& created) const {
    return ridira::storage::newKeyLines(jsToJson(created));
}

} // namespace cr
