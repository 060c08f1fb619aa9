/*
 * Describes resource pages as data: addresses, tabs, list rows, and the forms and actions a page
 * offers. A kind and a tab name select the entries, and chosenTab() first maps an unknown tab to
 * the overview. Forms are JSON objects built by control() and catalogField(); inputSpec() turns
 * their fields back into typed input descriptions, and transformBody() checks or rewrites a
 * filled-in body by the transform named in the form. The functions keep no state between calls,
 * but they share literal strings for kinds, tabs and transforms, so a renamed string has to change
 * wherever it is compared.
 */
#include "features/ridira/resource_catalog.h"

#include "core/api/api_failure.h"
#include "core/json_read.h"
#include "features/ridira/database_access_editor.h"
#include "kit/kit_values.h"

#include <QRegularExpression>
#include <QUrl>

namespace cr::ridira {

namespace {

// First entry of each tab table and the fallback of chosenTab(), which is why code below compares
// with this constant.
const QString overview = QStringLiteral("Overview");

std::string catalogUtf8(const QString& text) {
    return text.toStdString();
}

bool present(const Json& row, const char* key) {
    // Missing and null are treated alike. An empty string counts as present, so firstText() stops
    // at it instead of trying the next key.
    const Json* v = json::member(row, key);
    return v && !v->is_null();
}

// One input: key, label, initial text; flags in a short string ("n" number, "t" toggle, "l" list,
// "u" nullable, "m" multiline, "o" optional).
Json catalogField(const char* key, const QString& label, const QString& initial = {}, const char* flags = "",
                  const QList<QPair<QString, QString>>& options = {}) {
    // The letters combine in any order: "no" is an optional number, "lo" an optional list and
    // "nou" an optional number that may be null. An empty string is a required plain text.
    const std::string f(flags);
    auto has = [&f](char c) { return f.find(c) != std::string::npos; };
    Json out = Json::object();
    out["key"] = key;
    out["label"] = catalogUtf8(label);
    out["initial"] = catalogUtf8(initial);
    // The one inverted flag: a field is required unless "o" is given, matching inputSpec(), which
    // also takes a missing member as required.
    out["required"] = !has('o');
    out["number"] = has('n');
    out["toggle"] = has('t');
    out["list"] = has('l');
    out["nullable"] = has('u');
    out["multiline"] = has('m');
    // The member is left out when there are no choices. Pairs are written as two-element arrays,
    // the form inputSpec() reads back.
    if (!options.isEmpty()) {
        Json list = Json::array();
        for (const auto& [k, l] : options)
            list.push_back(Json::array({catalogUtf8(k), catalogUtf8(l)}));
        out["options"] = std::move(list);
    }
    return out;
}

Json control(const char* type, const QString& label, const QString& path, const QString& method, Json fields,
             bool impact = false, Json defaults = Json::object()) {
    // The common shape of a form or action. defaults holds values that have no field of their own,
    // such as isEnabled for a new schedule; extra members like icon, title or transform are added
    // by the caller afterwards.
    Json out = Json::object();
    out["type"] = type;
    out["label"] = catalogUtf8(label);
    out["path"] = catalogUtf8(path);
    out["method"] = catalogUtf8(method);
    out["fields"] = std::move(fields);
    out["defaults"] = std::move(defaults);
    out["impact"] = impact;
    return out;
}

QString toggleText(const Json& record, const char* key) {
    // Gives the initial text of a toggle field. Only a JSON true gives "true"; a missing member,
    // null, 1 or the text "true" gives "false".
    const Json* v = json::member(record, key);
    return v && v->is_boolean() && v->get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
}

QString firstText(const Json& row, std::initializer_list<const char*> keys, const QString& fallback) {
    // The order of the keys is the order of preference, and the fallback is used only if none of
    // them is present.
    for (const char* k : keys)
        if (present(row, k))
            return textOf(row, k);
    return fallback;
}

// Used by both the add and the edit form for DNS records, so the two offer the same types. Key and
// label are equal here because the type names are shown as they are sent.
const QList<QPair<QString, QString>> dnsTypes = {
    {QStringLiteral("A"), QStringLiteral("A")},       {QStringLiteral("AAAA"), QStringLiteral("AAAA")},
    {QStringLiteral("CNAME"), QStringLiteral("CNAME")}, {QStringLiteral("MX"), QStringLiteral("MX")},
    {QStringLiteral("TXT"), QStringLiteral("TXT")},   {QStringLiteral("NS"), QStringLiteral("NS")},
    {QStringLiteral("SRV"), QStringLiteral("SRV")},   {QStringLiteral("CAA"), QStringLiteral("CAA")}};

} // namespace

KindInfo kindInfo(const QString& kind) {
    // The second value is the word listPath() puts into the address, so "apps" is listed under
    // "applications". It is part of a path and not a display text.
    if (kind == QLatin1String("apps"))
        return {kind, QStringLiteral("applications"), QStringLiteral("Applications"),
                QStringLiteral("Your projects and their current status."), QStringLiteral("Visibility"),
                QStringLiteral("rocket"), QStringLiteral("application")};
    if (kind == QLatin1String("dbs"))
        return {kind, QStringLiteral("databases"), QStringLiteral("Databases"),
                QStringLiteral("Manage your application data."), QStringLiteral("Engine"), QStringLiteral("dns"),
                QStringLiteral("database")};
    if (kind == QLatin1String("spaces"))
        return {kind, QStringLiteral("spaces"), QStringLiteral("Spaces"),
                QStringLiteral("Private storage for your projects."), QStringLiteral("Details"),
                QStringLiteral("storage"), QStringLiteral("space")};
    if (kind == QLatin1String("domains"))
        return {kind, QStringLiteral("domains"), QStringLiteral("Domains"),
                QStringLiteral("Your domains and connections."), QStringLiteral("Details"),
                QStringLiteral("language"), QStringLiteral("domain connection")};
    // An unknown kind is not refused: its own name serves as collection and title, with general
    // words for the rest.
    return {kind, kind, kind, QStringLiteral("Your domains and connections."), QStringLiteral("Details"),
            QStringLiteral("storage"), QStringLiteral("space")};
}

QString segment(const QString& text) {
    // Slashes, question marks and spaces are escaped too, so an id stays one path segment: "a/b"
    // becomes "a%2Fb". The encoded text is plain ASCII, so reading it as Latin-1 loses nothing.
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

QString listPath(const QString& kind, const QString& workspace) {
    // Spaces are not nested under a workspace, so the workspace goes into the query. For workspace
    // 12, databases are listed at /api/v1/workspaces/12/databases and spaces at
    // /api/v1/storage/spaces?workspacePublicId=12.
    if (kind == QLatin1String("spaces"))
        return QStringLiteral("/api/v1/storage/spaces?workspacePublicId=") + segment(workspace);
    return QStringLiteral("/api/v1/workspaces/") + segment(workspace) + QLatin1Char('/') +
           segment(kindInfo(kind).collection);
}

QString eventPath(const QString& workspace) {
    return QStringLiteral("/api/v1/native/workspaces/") + segment(workspace) + QStringLiteral("/events");
}

QString basePath(const QString& kind, const QString& workspace, const QString& id) {
    // The address of a space does not contain the workspace, so that argument has no effect here.
    if (kind == QLatin1String("spaces"))
        return QStringLiteral("/api/v1/storage/spaces/") + segment(id);
    // Repeats the collection words of kindInfo() for applications and databases; the two have to
    // agree, or a list and its entries would use different addresses. Database 7 in workspace 12
    // is /api/v1/workspaces/12/databases/7.
    const QString word = kind == QLatin1String("apps")  ? QStringLiteral("applications")
                         : kind == QLatin1String("dbs") ? QStringLiteral("databases")
                                                        : kind;
    return QStringLiteral("/api/v1/workspaces/") + segment(workspace) + QLatin1Char('/') + segment(word) +
           QLatin1Char('/') + segment(id);
}

QList<QPair<QString, QString>> tabTable(const QString& kind) {
    using P = QPair<QString, QString>;
    // Each pair is a tab's name and the path added to basePath(). The name doubles as the
    // identifier that tabControls(), tabRecords(), rowActions() and cardTab() compare with, so
    // changing one here means changing it there.
    if (kind == QLatin1String("apps"))
        return {P(overview, {}),
                P(QStringLiteral("Ridiraments"), QStringLiteral("/deployments")),
                P(QStringLiteral("Logs"), QStringLiteral("/logs")),
                P(QStringLiteral("Environment"), QStringLiteral("/environment")),
                P(QStringLiteral("Stages"), QStringLiteral("/stages")),
                P(QStringLiteral("Domains"), QStringLiteral("/domains")),
                P(QStringLiteral("Schedules"), QStringLiteral("/cron-jobs")),
                P(QStringLiteral("Backups"), QStringLiteral("/backups")),
                P(QStringLiteral("Settings"), QStringLiteral("/settings"))};
    if (kind == QLatin1String("dbs"))
        return {P(overview, {}),
                P(QStringLiteral("Access"), QStringLiteral("/access")),
                P(QStringLiteral("Tables"), QStringLiteral("/explorer/objects")),
                P(QStringLiteral("Diagnostics"), QStringLiteral("/diagnostics")),
                P(QStringLiteral("Saved queries"), QStringLiteral("/saved-queries")),
                P(QStringLiteral("Transfers"), QStringLiteral("/transfers")),
                P(QStringLiteral("Backups"), QStringLiteral("/backups"))};
    // DNS records and Forwarding share one address, because both lists come in the same reply;
    // tabRecords() picks the right one.
    if (kind == QLatin1String("domains"))
        return {P(overview, {}),
                P(QStringLiteral("DNS records"), QStringLiteral("/dns")),
                P(QStringLiteral("TLS certificates"), QStringLiteral("/certificates")),
                P(QStringLiteral("Forwarding"), QStringLiteral("/dns")),
                P(QStringLiteral("Backups"), QStringLiteral("/backups"))};
    // Every kind not matched above gets the tabs of a space. Files and Versions also share one
    // address.
    return {P(overview, {}),
            P(QStringLiteral("Files"), QStringLiteral("/objects")),
            P(QStringLiteral("Versions"), QStringLiteral("/objects")),
            P(QStringLiteral("Shares"), QStringLiteral("/shares")),
            P(QStringLiteral("Access keys"), QStringLiteral("/access-keys")),
            P(QStringLiteral("Billing"), QStringLiteral("/billing")),
            P(QStringLiteral("Policy"), QStringLiteral("/policy"))};
}

QString chosenTab(const QString& kind, const QString& addressTab) {
    // The match is exact, and a tab of another kind does not count: "Logs" is a tab of
    // applications, but for a database it leads to the overview.
    for (const auto& [name, sub] : tabTable(kind))
        if (name == addressTab)
            return name;
    return overview;
}

QString tabPath(const QString& kind, const QString& workspace, const QString& id, const QString& tab) {
    const QString name = chosenTab(kind, tab);
    // Certificates are addressed per workspace, not per domain, so this tab bypasses its entry in
    // the table. The name is compared after chosenTab(), so an unknown tab cannot end up here.
    if (kind == QLatin1String("domains") && name == QLatin1String("TLS certificates"))
        return QStringLiteral("/api/v1/workspaces/") + segment(workspace) + QStringLiteral("/ssl-certificates");
    // The overview has an empty suffix and so gives the resource's own address.
    for (const auto& [n, sub] : tabTable(kind))
        if (n == name)
            return basePath(kind, workspace, id) + sub;
    return basePath(kind, workspace, id);
}

QString textOf(const Json& row, const char* key) {
    return json::text(row, key);
}

QString rowKey(const Json& row) {
    // The identity of a list row: id first, publicId only as a substitute. recordId() prefers them
    // the other way round, so the two can differ for the same row and must not be mixed.
    return present(row, "id") ? textOf(row, "id") : textOf(row, "publicId");
}

QString recordId(const Json& row) {
    // A publicId counts only if it is a string; otherwise the id is used. With id 7 and publicId
    // "p7" this gives "p7", where rowKey() reads the id.
    const Json* pub = json::member(row, "publicId");
    return pub && pub->is_string() ? QString::fromStdString(pub->get<std::string>()) : textOf(row, "id");
}

QString rowName(const Json& row) {
    return firstText(row, {"name", "hostname", "displayName", "databaseName"}, QStringLiteral("Resource"));
}

QString sheetTitle(const Json& row, const QString& pageTitle) {
    // Unlike rowName(), this leaves out displayName and falls back to the page's title instead of
    // a fixed word.
    return firstText(row, {"name", "hostname", "databaseName"}, pageTitle);
}

QString rowDetail(const QString& kind, const Json& row) {
    // Applications show their visibility even if the row has an engine. Other kinds show the
    // engine when there is one and the visibility otherwise.
    const QString value = kind == QLatin1String("apps") ? textOf(row, "visibility")
                          : present(row, "engine")      ? textOf(row, "engine")
                                                        : textOf(row, "visibility");
    return readable(value);
}

QString rowMeta(const Json& row) {
    // The service's words, readable: "failed:build_error" reads "failed / build error".
    const QString status =
        present(row, "resourceStatus") ? textOf(row, "resourceStatus") : textOf(row, "status");
    // The colon is replaced before readable() sees the text. The copy is needed because replace()
    // changes the string it is called on and status is const.
    return readable(QString(status).replace(QLatin1Char(':'), QStringLiteral(" / ")));
}

bool listed(const QString& kind, const QString& workspace, const Json& row) {
    // Only spaces are filtered by owner: one that belongs to another workspace, or names no owner,
    // is left out. Rows of the other kinds pass unchecked.
    if (kind != QLatin1String("spaces"))
        return true;
    return present(row, "ownerWorkspacePublicId") && textOf(row, "ownerWorkspacePublicId") == workspace;
}

QList<Json> listedRows(const QString& kind, const QString& workspace, const Json& data) {
    QList<Json> out;
    // Rows are moved out of the list that records() returns, not out of data, and keep their
    // order.
    for (Json& row : records(data))
        if (listed(kind, workspace, row))
            out.append(std::move(row));
    return out;
}

QList<CollectionEntry> entries(const QString& kind, const QString& workspace, const Json& data) {
    // The icon depends on the kind alone, so it is looked up once for the whole list.
    const QString icon = kindInfo(kind).icon;
    QList<CollectionEntry> out;
    for (const Json& row : listedRows(kind, workspace, data)) {
        CollectionEntry e;
        e.id = rowKey(row);
        e.name = rowName(row);
        e.detail = rowDetail(kind, row);
        e.meta = rowMeta(row);
        e.icon = icon;
        out.append(std::move(e));
    }
    return out;
}

std::optional<qint64> workspaceNumber(const QString& workspace) {
    // The number's own text only: "007" would name workspace 7.
    static const QRegularExpression digits(
        QRegularExpression::anchoredPattern(QStringLiteral("0|[1-9][0-9]{0,14}")));
    if (!digits.match(workspace).hasMatch())
        return std::nullopt;
    // At most 15 digits pass the pattern, so the conversion cannot overflow: the largest value is
    // 999999999999999. It also stays below 2^53, so a reader that stores numbers as doubles keeps
    // it exact. Empty text, "-3" and "12a" give no number.
    return workspace.toLongLong();
}

Json creationForm(const QString& kind, const QString& workspace) {
    // Databases and spaces are created by a POST to the address that lists them; for a space this
    // includes the workspace in the query.
    const QString path = listPath(kind, workspace);
    Json form;
    if (kind == QLatin1String("dbs")) {
        form = control(
            "form", QStringLiteral("Create database"), path, QStringLiteral("POST"),
            Json::array({catalogField("name", QStringLiteral("Database name")),
                         catalogField("engine", QStringLiteral("Engine"), QStringLiteral("postgresql"), "",
                                      {{QStringLiteral("postgresql"), QStringLiteral("PostgreSQL")},
                                       {QStringLiteral("mysql"), QStringLiteral("MySQL")}}),
                         catalogField("storageQuotaMb", QStringLiteral("Storage quota (MB)"),
                                      QStringLiteral("1024"), "n"),
                         catalogField("connectionLimit", QStringLiteral("Connection limit"),
                                      QStringLiteral("10"), "n")}));
    } else if (kind == QLatin1String("domains")) {
        // A domain starts with a claim of ownership, so the form posts to the workspace's
        // domain-ownership address and not to the domain list.
        form = control(
            "form", QStringLiteral("Register domain"),
            QStringLiteral("/api/v1/workspaces/") + segment(workspace) + QStringLiteral("/domain-ownership"),
            QStringLiteral("POST"), Json::array({catalogField("hostname", QStringLiteral("Domain name"))}));
    } else if (kind == QLatin1String("spaces")) {
        form = control("form", QStringLiteral("Create space"), path, QStringLiteral("POST"),
                       Json::array({catalogField("name", QStringLiteral("Space name"))}));
        // The owner travels as a number; an id that is not one is refused before anything is sent.
        if (const auto n = workspaceNumber(workspace)) {
            // Workspace "12" is sent as the number 12. Neither value has a field, so the form
            // itself asks for the name alone.
            form["defaults"] = Json::object({{"ownerWorkspacePublicId", *n}, {"visibility", "private"}});
        } else {
            // The form is still offered, but transformBody() throws for this transform when the
            // form is sent.
            form["defaults"] = Json::object({{"visibility", "private"}});
            form["transform"] = "owner-workspace";
        }
    } else {
        // Any other kind ends here as well, so a caller has to expect null instead of a form.
        return nullptr; // applications open the wizard
    }
    return form;
}

Json tabControls(const QString& kind, const QString& tabName, const QString& workspace, const QString& id,
                 const Json& record) {
    // From here on the tab is one that exists for this kind, so an unknown name gets the
    // overview's controls. A tab without a branch below returns an empty array.
    const QString tab = chosenTab(kind, tabName);
    const QString base = basePath(kind, workspace, id);
    const QString post = QStringLiteral("POST");
    Json out = Json::array();
    // Applications, databases and domains share this action. It has no fields, and the address
    // follows from base, so each backup is requested for the resource being shown.
    auto backUp = [&] {
        Json c = control("action", QStringLiteral("Back Up"), base + QStringLiteral("/backups"), post, Json::array());
        c["icon"] = "backup";
        out.push_back(std::move(c));
    };
    if (kind == QLatin1String("apps")) {
        if (tab == overview) {
            // The typed name travels in the body as confirmationName; nothing here compares it
            // with the record. The last argument sets the impact flag.
            out.push_back(control("form", QStringLiteral("Delete application"), base,
                                  QStringLiteral("DELETE"),
                                  Json::array({catalogField("confirmationName",
                                                            QStringLiteral("Type the exact resource name"))}),
                                  true));
            // The result members are added afterwards because control() has no parameter for them.
            Json run = control(
                "form", QStringLiteral("Run application command"), base + QStringLiteral("/commands"), post,
                Json::array({catalogField("command", QStringLiteral("Command"), {}, "m"),
                             catalogField("timeoutSeconds", QStringLiteral("Timeout (seconds)"),
                                          QStringLiteral("300"), "n")}));
            run["resultTitle"] = "Command result";
            run["resultLinkId"] = "application-command-result";
            out.push_back(std::move(run));
            // The fields start from the record, with fallbacks where it has no value. A record
            // without branch but with sourceRef "dev" starts at "dev"; with neither it starts at
            // "main". The port is read from applicationPort but sent as port.
            out.push_back(control(
                "form", QStringLiteral("Edit application"), base, post,
                Json::array(
                    {catalogField("name", QStringLiteral("Name"), textOf(record, "name"), "o"),
                     catalogField("branch", QStringLiteral("Branch"),
                                  firstText(record, {"branch", "sourceRef"}, QStringLiteral("main"))),
                     catalogField("baseDirectory", QStringLiteral("Base directory"),
                                  firstText(record, {"baseDirectory"}, QStringLiteral("/"))),
                     catalogField("port", QStringLiteral("Application port"),
                                  firstText(record, {"applicationPort"}, QStringLiteral("3000")), "n")})));
        } else if (tab == QLatin1String("Environment")) {
            // Above the summary, so it is there while the summary loads or after it failed.
            out.push_back(control("environment", QStringLiteral("Edit environment"),
                                  base + QStringLiteral("/environment"), post, Json::array()));
        } else if (tab == QLatin1String("Stages")) {
            // Carries just the address and no fields, because the stage forms need the list of
            // stages first; stageForms() builds them from that reply.
            out.push_back(control("stages", QStringLiteral("Stages"), base + QStringLiteral("/stages"), post,
                                  Json::array()));
        } else if (tab == QLatin1String("Domains")) {
            out.push_back(control("outlined", QStringLiteral("Attach domain"),
                                  base + QStringLiteral("/domains"), post,
                                  Json::array({catalogField("hostname", QStringLiteral("Hostname"))})));
        } else if (tab == QLatin1String("Schedules")) {
            // The initial expression runs at the start of each hour. isEnabled has no field here
            // and goes in as a default, whereas the edit form in rowActions() offers it as a
            // toggle.
            out.push_back(
                control("form", QStringLiteral("Create schedule"), base + QStringLiteral("/cron-jobs"), post,
                        Json::array({catalogField("name", QStringLiteral("Schedule name")),
                                     catalogField("command", QStringLiteral("Command"), {}, "o"),
                                     catalogField("frequency", QStringLiteral("Cron expression"),
                                                  QStringLiteral("0 * * * *")),
                                     catalogField("timeoutSeconds", QStringLiteral("Timeout (seconds)"),
                                                  QStringLiteral("300"), "n")}),
                        false, Json::object({{"isEnabled", true}})));
        } else if (tab == QLatin1String("Backups")) {
            backUp();
        }
    } else if (kind == QLatin1String("dbs")) {
        if (tab == overview) {
            // The connected applications are an optional list, so the field may stay blank for a
            // database that none is connected to.
            out.push_back(control(
                "form", QStringLiteral("Delete database"), base, QStringLiteral("DELETE"),
                Json::array(
                    {catalogField("confirmationName", QStringLiteral("Type the exact resource name")),
                     catalogField("connectedApplicationNames",
                                  QStringLiteral("Type connected application names (comma separated)"), {},
                                  "lo")}),
                true));
            out.push_back(control(
                "outlined", QStringLiteral("Clone database"), base + QStringLiteral("/clone"), post,
                Json::array(
                    {catalogField("name", QStringLiteral("New database name")),
                     catalogField("confirmationName", QStringLiteral("Confirm current database name"))})));
            // Asks for the same two names as cloning, but renaming carries the impact flag because
            // it changes the database itself.
            out.push_back(control(
                "form", QStringLiteral("Rename database"), base + QStringLiteral("/rename"), post,
                Json::array(
                    {catalogField("name", QStringLiteral("New database name")),
                     catalogField("confirmationName", QStringLiteral("Confirm current database name"))}),
                true));
        } else if (tab == QLatin1String("Backups")) {
            backUp();
        }
    } else if (kind == QLatin1String("domains")) {
        if (tab == overview) {
            // Removal goes to the ownership address that registration also uses, not to base. Here
            // the domain's id follows it as the last segment.
            out.push_back(control(
                "form", QStringLiteral("Remove domain ownership"),
                QStringLiteral("/api/v1/workspaces/") + segment(workspace) +
                    QStringLiteral("/domain-ownership/") + segment(id),
                QStringLiteral("DELETE"),
                Json::array(
                    {catalogField("confirmationName", QStringLiteral("Type domain name")),
                     catalogField("connectedResourceNames",
                                  QStringLiteral("Connected resource names (comma separated)"), {}, "lo")}),
                true));
        } else if (tab == QLatin1String("Backups")) {
            backUp();
        } else if (tab == QLatin1String("DNS records")) {
            // "@" is the usual DNS shorthand for the domain itself. The priority is optional
            // because types such as A and TXT have none, while MX and SRV do.
            Json add = control(
                "outlined", QStringLiteral("Add record"), base + QStringLiteral("/dns/records"), post,
                Json::array({catalogField("type", QStringLiteral("Type"), QStringLiteral("A"), "", dnsTypes),
                             catalogField("name", QStringLiteral("Name"), QStringLiteral("@")),
                             catalogField("content", QStringLiteral("Value")),
                             catalogField("ttl", QStringLiteral("TTL"), QStringLiteral("300"), "n"),
                             catalogField("priority", QStringLiteral("Priority"), {}, "no")}));
            add["title"] = "Add DNS record";
            out.push_back(std::move(add));
        } else if (tab == QLatin1String("TLS certificates")) {
            Json defaults = Json::object();
            // The record's own id is preferred because it keeps its JSON type, such as a number;
            // the id from the address can only be sent as text. contains() has to come first:
            // reading a missing key from a const object is undefined, and on a record that is not
            // an object it simply gives false.
            defaults["domainId"] = record.contains("id") ? record["id"] : Json(catalogUtf8(id));
            out.push_back(control("form", QStringLiteral("Request certificate"),
                                  QStringLiteral("/api/v1/workspaces/") + segment(workspace) +
                                      QStringLiteral("/ssl-certificates"),
                                  post, Json::array({catalogField("subdomain", QStringLiteral("Subdomain"))}),
                                  false, std::move(defaults)));
        } else if (tab == QLatin1String("Forwarding")) {
            // The rule is written to its own address, although the existing rules are read from
            // the shared DNS reply. The toggles start as the text "true", since initial values are
            // strings for every type of field.
            out.push_back(control(
                "form", QStringLiteral("Create forwarding rule"), base + QStringLiteral("/forwarding"), post,
                Json::array(
                    {catalogField("sourceName", QStringLiteral("Hostname"), QStringLiteral("@")),
                     catalogField("destinationUrl", QStringLiteral("Destination URL")),
                     catalogField("redirectCode", QStringLiteral("Redirect code"), QStringLiteral("301"),
                                  "n"),
                     catalogField("preservePath", QStringLiteral("Preserve path"), QStringLiteral("true"),
                                  "t"),
                     catalogField("preserveQuery", QStringLiteral("Preserve query"), QStringLiteral("true"),
                                  "t"),
                     catalogField("isEnabled", QStringLiteral("Enabled"), QStringLiteral("true"), "t")})));
        }
    } else if (tab == overview) {
        // Reached for spaces and for unknown kinds, matching the fallback in tabTable().
        Json del =
            control("form", QStringLiteral("Delete space"), base, QStringLiteral("DELETE"),
                    Json::array({catalogField("confirmationName", QStringLiteral("Type space name"))}));
        // The name is compared on this side: transformBody() checks the typed text against
        // expected, which is the name in the record this form was built from.
        del["transform"] = "space-name";
        del["expected"] = catalogUtf8(textOf(record, "name"));
        out.push_back(std::move(del));
        // Missing values start at "private" and "active". Both fields are limited to the listed
        // choices, whose first element is sent and second shown.
        out.push_back(control(
            "form", QStringLiteral("Edit space"), base, QStringLiteral("PATCH"),
            Json::array({catalogField("name", QStringLiteral("Space name"), textOf(record, "name")),
                         catalogField("visibility", QStringLiteral("Visibility"),
                                      firstText(record, {"visibility"}, QStringLiteral("private")), "",
                                      {{QStringLiteral("private"), QStringLiteral("Private")},
                                       {QStringLiteral("public"), QStringLiteral("Public")}}),
                         catalogField("status", QStringLiteral("Status"),
                                      firstText(record, {"status"}, QStringLiteral("active")), "",
                                      {{QStringLiteral("active"), QStringLiteral("Active")},
                                       {QStringLiteral("archived"), QStringLiteral("Archived")}})})));
    }
    return out;
}

Json stageForms(const QString& base, const Json& stagesReply) {
    QList<QPair<QString, QString>> stages;
    // Each stage becomes a choice with its id as the value and its name as the label, or its code,
    // or the id again. A stage without a name and with code "qa" is shown as "qa".
    for (const Json& row : records(stagesReply))
        stages.append({textOf(row, "id"), firstText(row, {"name", "code", "id"}, QString())});
    auto pick = [&stages](const char* key, const QString& label) {
        // catalogField() leaves options out when the list is empty. An empty array is put back
        // here, so that inputSpec() still finds choices and the field is not taken for free text.
        Json f = catalogField(key, label, {}, "", stages);
        if (stages.isEmpty())
            f["options"] = Json::array();
        return f;
    };
    Json out = Json::array();
    // Source and target offer the same list, and nothing here prevents the same stage from being
    // chosen twice.
    out.push_back(control("form", QStringLiteral("Promote deployment stage"), base + QStringLiteral("/stages/promote"),
                          QStringLiteral("POST"),
                          Json::array({pick("sourceApplicationBuildId", QStringLiteral("Source stage")),
                                       pick("targetApplicationBuildId", QStringLiteral("Target stage"))}),
                          true));
    // The toggles start off, so what gets copied and the acceptance of replacing the target's
    // resources both have to be switched on by hand.
    out.push_back(control(
        "form", QStringLiteral("Copy stage resources"), base + QStringLiteral("/stages/copy"),
        QStringLiteral("POST"),
        Json::array(
            {pick("sourceApplicationBuildId", QStringLiteral("Source stage")),
             pick("targetApplicationBuildId", QStringLiteral("Target stage")),
             catalogField("copyEnvironment", QStringLiteral("Copy environment"), QStringLiteral("false"),
                          "t"),
             catalogField("copyDatabase", QStringLiteral("Copy database"), QStringLiteral("false"), "t"),
             catalogField("copyStorage", QStringLiteral("Copy storage"), QStringLiteral("false"), "t"),
             catalogField("acceptedDestructiveImpact",
                          QStringLiteral("I accept replacement of the selected target resources"),
                          QStringLiteral("false"), "t")})));
    return out;
}

bool cardTab(const QString& tab) {
    // These are the same seven tabs that rowActions() has a branch for; other tabs get no actions
    // for their rows.
    static const QStringList tabs = {QStringLiteral("Backups"),  QStringLiteral("DNS records"),
                                     QStringLiteral("TLS certificates"), QStringLiteral("Forwarding"),
                                     QStringLiteral("Schedules"), QStringLiteral("Domains"),
                                     QStringLiteral("Stages")};
    return tabs.contains(tab);
}

std::vector<Json> tabRecords(const QString& tab, const Json& data) {
    // The DNS reply holds both lists, so the member has to be named: "records" here and
    // "forwardingRules" for the next tab. Other replies are left to the general lookup in
    // records().
    if (tab == QLatin1String("DNS records"))
        return records(data, QStringLiteral("records"));
    if (tab == QLatin1String("Forwarding"))
        return records(data, QStringLiteral("forwardingRules"));
    return records(data);
}

Json rowActions(const QString& kind, const QString& tab, const QString& base, const QString& path,
                const Json& record) {
    // Addresses use the record's id and not its publicId. at is that id as an escaped path
    // segment, so a record with id 7 adds "/7".
    const QString id = textOf(record, "id");
    const QString at = QLatin1Char('/') + segment(id);
    const QString post = QStringLiteral("POST");
    const QString patch = QStringLiteral("PATCH");
    Json out = Json::array();
    // DNS records, domains and forwarding rules are removed by the same form and differ only in
    // sub. The label takes the first name found, so a rule without name or hostname is called by
    // its sourceHostname.
    auto removal = [&](const QString& sub) {
        out.push_back(control(
            "form",
            QStringLiteral("Remove ") + firstText(record, {"name", "hostname", "sourceHostname", "id"}, id),
            base + sub + at, QStringLiteral("DELETE"),
            Json::array(
                {catalogField("confirmationName", QStringLiteral("Type the exact record name")),
                 catalogField("connectedResourceNames",
                              QStringLiteral("Connected resource names (comma separated)"), {}, "lo")}),
            true));
    };
    if (tab == QLatin1String("Backups")) {
        const QString backup = base + QStringLiteral("/backups") + at;
        // Only a database backup can be cloned into another database, so its form names a target
        // and asks for the target's name.
        if (kind == QLatin1String("dbs"))
            out.push_back(control(
                "form", QStringLiteral("Clone backup ") + id, backup + QStringLiteral("/clone"), post,
                Json::array({catalogField("targetDatabaseId", QStringLiteral("Target database ID")),
                             catalogField("confirmation", QStringLiteral("Type target database name"))})));
        out.push_back(control(
            "form", QStringLiteral("Delete manual backup ") + id, backup, QStringLiteral("DELETE"),
            Json::array({catalogField("confirmationName", QStringLiteral("Type resource name"))}), true));
        // Verification needs no input, so the fields are an empty array and not null.
        out.push_back(control("form", QStringLiteral("Verify backup ") + id, backup + QStringLiteral("/verify"), post,
                              Json::array()));
        out.push_back(
            control("form", QStringLiteral("Restore backup ") + id, backup + QStringLiteral("/restore"), post,
                    Json::array({catalogField("confirmation", QStringLiteral("Confirm resource name"))})));
    } else if (tab == QLatin1String("DNS records")) {
        // Starts from the record's priority. Unlike the field in the add form it is nullable as
        // well as optional, so an existing record can be edited without one.
        Json priority =
            catalogField("priority", QStringLiteral("Priority"), textOf(record, "priority"), "nou");
        // Filled from the record, so unchanged fields go back with their current values. The
        // proxied toggle is offered here but not when a record is added.
        out.push_back(control(
            "form", QStringLiteral("Edit DNS record ") + textOf(record, "name"),
            base + QStringLiteral("/dns/records") + at, patch,
            Json::array({catalogField("type", QStringLiteral("Type"), textOf(record, "type"), "", dnsTypes),
                         catalogField("name", QStringLiteral("Name"), textOf(record, "name")),
                         catalogField("content", QStringLiteral("Value"), textOf(record, "content")),
                         catalogField("ttl", QStringLiteral("TTL"), textOf(record, "ttl"), "n"),
                         std::move(priority),
                         catalogField("proxied", QStringLiteral("Proxy traffic"),
                                      toggleText(record, "proxied"), "t")})));
        removal(QStringLiteral("/dns/records"));
    } else if (tab == QLatin1String("TLS certificates")) {
        // Uses path and not base: certificates belong to the workspace, and tabPath() gives their
        // address. There is nothing to type, so the default action is all the form brings along.
        out.push_back(control("form",
                              QStringLiteral("Retry certificate ") + firstText(record, {"hostname"}, id), path + at,
                              post, Json::array(), false, Json::object({{"action", "repair"}})));
    } else if (tab == QLatin1String("Schedules")) {
        // path already ends in the tab's own suffix, so the schedule's id is enough to complete
        // the address.
        out.push_back(control(
            "form", QStringLiteral("Edit schedule ") + textOf(record, "name"), path + at, patch,
            Json::array(
                {catalogField("name", QStringLiteral("Name"), textOf(record, "name")),
                 catalogField("command", QStringLiteral("Command"), textOf(record, "command"), "o"),
                 catalogField("frequency", QStringLiteral("Cron expression"), textOf(record, "frequency")),
                 catalogField("timeoutSeconds", QStringLiteral("Timeout (seconds)"),
                              textOf(record, "timeoutSeconds"), "n"),
                 catalogField("isEnabled", QStringLiteral("Enabled"), toggleText(record, "isEnabled"),
                              "t")})));
    } else if (tab == QLatin1String("Stages")) {
        // The stage's port is read from applicationPort and sent as port, like in the
        // application's form, but here it may stay empty and has no fallback of 3000.
        out.push_back(control(
            "form", QStringLiteral("Edit stage ") + firstText(record, {"name", "code"}, id),
            base + QStringLiteral("/stages") + at, patch,
            Json::array(
                {catalogField("branch", QStringLiteral("Branch"),
                              firstText(record, {"branch", "sourceRef"}, QStringLiteral("main"))),
                 catalogField("autoRidiraEnabled", QStringLiteral("Auto deploy"),
                              toggleText(record, "autoRidiraEnabled"), "t"),
                 catalogField("port", QStringLiteral("Port"), textOf(record, "applicationPort"), "no")})));
    } else if (tab == QLatin1String("Domains")) {
        removal(QStringLiteral("/domains"));
    } else if (tab == QLatin1String("Forwarding")) {
        // Actions keep the order in which they are added, so for a forwarding rule removal
        // precedes editing, the reverse of DNS records.
        removal(QStringLiteral("/forwarding"));
        out.push_back(control("form", QStringLiteral("Edit forwarding ") + textOf(record, "sourceHostname"),
                              base + QStringLiteral("/forwarding") + at, patch,
                              Json::array({catalogField("destinationUrl", QStringLiteral("Destination URL"),
                                                        textOf(record, "destinationUrl")),
                                           catalogField("redirectCode", QStringLiteral("Redirect code"),
                                                        textOf(record, "redirectCode"), "n"),
                                           catalogField("preservePath", QStringLiteral("Preserve path"),
                                                        toggleText(record, "preservePath"), "t"),
                                           catalogField("preserveQuery", QStringLiteral("Preserve query"),
                                                        toggleText(record, "preserveQuery"), "t"),
                                           catalogField("isEnabled", QStringLiteral("Enabled"),
                                                        toggleText(record, "isEnabled"), "t")})));
    }
    return out;
}

Json transformBody(const QString& transform, const Json& body, const QString& expected) {
    if (transform == QLatin1String("space-name")) {
        // The comparison is exact, including case and spaces. On a match the body is replaced by
        // an empty object, so the typed name is not sent along.
        if (textOf(body, "confirmationName") != expected)
            throw ApiFailure(text::spaceNameMismatch, 0);
        return Json::object();
    }
    // creationForm() sets this transform only when the workspace id is not a plain number, so
    // there is no body to build and the form is refused.
    if (transform == QLatin1String("owner-workspace"))
        throw ApiFailure(text::workspaceNotNumber, 0);
    if (transform == access::grantTransform)
        return access::databaseGrantBody(body);
    // A form without a transform, or with one not known here, is sent as it was filled in.
    return body;
}

InputSpec inputSpec(const Json& f) {
    InputSpec input;
    input.key = textOf(f, "key");
    input.label = textOf(f, "label");
    input.initial = textOf(f, "initial");
    auto flag = [&f](const char* k) { return json::boolean(f, k).value_or(false); };
    // The one flag that defaults to true when missing; the others default to false. A field
    // description that omits it therefore asks for a value.
    input.required = json::boolean(f, "required").value_or(true);
    input.number = flag("number");
    input.toggle = flag("toggle");
    input.list = flag("list");
    input.nullable = flag("nullable");
    input.multiline = flag("multiline");
    // catalogField() does not write readOnly or secret, so they stay false for the fields built in
    // this catalog and serve descriptions that set them directly.
    input.readOnly = flag("readOnly");
    input.secret = flag("secret");
    if (const Json* options = json::member(f, "options"); options && options->is_array()) {
        // Entries that are not arrays of exactly two elements are skipped. The list is assigned
        // even if it ends up empty, which keeps the empty choices from stageForms() apart from a
        // field without options.
        QList<QPair<QString, QString>> list;
        for (const Json& pair : *options)
            if (pair.is_array() && pair.size() == 2)
                list.append({json::text(pair[0]), json::text(pair[1])});
        input.options = list;
    }
    return input;
}

QList<InputSpec> inputSpecs(const Json& fields) {
    QList<InputSpec> out;
    // Anything but an array, such as null, gives an empty list. Otherwise the inputs keep the
    // order of the form's fields.
    if (fields.is_array())
        for (const Json& f : fields)
            out.append(inputSpec(f));
    return out;
}

} // namespace cr::ridira
