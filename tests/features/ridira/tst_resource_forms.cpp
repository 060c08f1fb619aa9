// Every form of the resource pages against the local service: the table below names each form by
// where it sits and its label, what the user types, and the request that must reach the service.
#include "area_auth.h"
#include "core/api/api_client.h"
#include "core/api/api_failure.h"
#include "core/clock.h"
#include "core/session/secure_storage_factory.h"
#include "features/ridira/resource_catalog.h"
#include "kit/api_form.h"
#include "kit/feedback.h"
#include "test_support.h"

using namespace cr;
using ridira::Json;

namespace {
// The records the forms start from (defined after the class: moc reads this file too).
Json record(const QString& kind);
Json stagesReply();
} // namespace

// QtTest runs init and cleanup around each table row, so a row starts with its own service, client
// and session. formSendsItsBody looks a control up in the catalog through findForm, builds a form
// from it, types the row's texts, submits, and compares the service's request log with the row. A
// buttons-only action takes no form and is covered by backUpPostsAnEmptyBody.
class TestResourceForms : public QObject {
    Q_OBJECT

    std::unique_ptr<devservice::DevService> service;
    // Shared with the provider override in the scope, so the client can live on until both have
    // let go of it.
    std::shared_ptr<ApiClient> client;
    std::unique_ptr<ProviderScope> scope;

    // The form of the catalog: source "create", "tab" (the tab's controls), "stage" (over the stages
    // reply) or "row" (the actions of one record of the tab).
    Json findForm(const QString& workspace, const QString& kind, const QString& tab, const QString& source,
                  const Json& row, const QString& label) {
        // The id and paths come from the same record the form is filled from. For "dbs" the path
        // id is the publicId, db_orders, and not the numeric id 21, as the expected requests show.
        const Json rec = record(kind);
        const QString id = ridira::recordId(rec);
        const QString base = ridira::basePath(kind, workspace, id);
        Json list;
        // A creation form is a single control, so it is wrapped in an array to pass through the
        // same search as the lists. The last branch takes any other word as "row", so a misspelt
        // source ends up among the row actions.
        if (source == QLatin1String("create"))
            list = Json::array({ridira::creationForm(kind, workspace)});
        else if (source == QLatin1String("tab"))
            list = ridira::tabControls(kind, tab, workspace, id, rec);
        else if (source == QLatin1String("stage"))
            list = ridira::stageForms(base, stagesReply());
        else
            list = ridira::rowActions(kind, tab, base, ridira::tabPath(kind, workspace, id, tab), row);
        // Entries that are not objects are skipped, and the first match wins if two controls share
        // a label. An object must carry a string label, since a const lookup of a missing key is
        // not allowed.
        for (const Json& c : list)
            if (c.is_object() && QString::fromStdString(c["label"].get<std::string>()) == label)
                return c;
        // This becomes a JSON null, so the caller's is_object() check fails and reports the label
        // that was not found.
        return nullptr;
    }

private Q_SLOTS:
    void init() {
        service = crtest::startService();
        // Created without an owner because the client needs it in its constructor; the client
        // becomes its parent two lines down. As a QObject child it is deleted by the client's base
        // destructor, after the client's own members are gone.
        auto* storage = new MemorySecureStorage();
        client = makeShared<ApiClient>(storage);
        storage->setParent(client.get());
        // The service has to be running by now, because its origin is what the client is pointed
        // at.
        client->configure(service->origin());
        // The scheduler handed to the queue drops the callback it gets, so nothing the queue puts
        // off ever runs during a test.
        auto notices = makeShared<FeedbackQueue>([](std::chrono::milliseconds, std::function<void()>) {});
        // The form under test gets this scope, and through it this client and this queue in place
        // of the usual ones.
        scope = std::make_unique<ProviderScope>(
            std::vector<ProviderOverride>{apiClientProvider.overrideWith(client), feedbackProvider.overrideWith(notices)});
        // The session is made directly in the service's state, and the client is handed the
        // matching sign-in reply. Waiting for accept means the forms start signed in.
        auto& auth = devservice::authState(*service);
        const devservice::AuthSession seed = auth.seedSession(QStringLiteral("u-1001"));
        crtest::wait(client->accept(ApiReply{auth.signInData(seed), auth.signInMisc(seed)}));
    }
    // Teardown runs against the order of setup: the scope was given the client, and the client
    // talks to the service.
    void cleanup() {
        scope.reset();
        client.reset();
        // Runs the event loop briefly so that pending events and deferred deletions are handled
        // while the service still exists.
        QTest::qWait(20);
        service.reset();
    }

    void formSendsItsBody_data() {
        QTest::addColumn<QString>("workspace");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("tab");
        // One of "create", "tab", "stage" or "row", the words findForm chooses by.
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("row");
        QTest::addColumn<QString>("label");
        // A JSON object from field name to typed text. Values are strings even for switches and
        // lists, as in "copyDatabase":"true", because they go through setText.
        QTest::addColumn<QString>("texts");
        // Serves twice: the form must ask for the impact tick exactly when this is true, and the
        // test then ticks it or leaves it.
        QTest::addColumn<bool>("tick");
        QTest::addColumn<QString>("request"); // "METHOD path", or the form's error
        // An empty string means the form must refuse and send nothing; "{}" means a request with
        // an empty JSON object.
        QTest::addColumn<QString>("body");

        const QString app = QStringLiteral("/api/v1/workspaces/42/applications/app_web");
        const QString db = QStringLiteral("/api/v1/workspaces/42/databases/db_orders");
        const QString dom = QStringLiteral("/api/v1/workspaces/42/domains/dom_halvex");
        const QString sp = QStringLiteral("/api/v1/storage/spaces/sp_assets");
        // The row and the workspace come last because most calls leave them at their defaults, so
        // the parameter order differs from the column order.
        auto add = [](const char* name, const char* kind, const char* tab, const char* source, const char* label,
                      const char* texts, bool tick, const QString& request, const char* body, const char* row = "{}",
                      const char* workspace = "42") {
            // Values go into the columns by position, so this order must stay that of the
            // addColumn calls above.
            QTest::newRow(name) << workspace << kind << tab << source << row << label << texts << tick << request
                                << body;
        };
        // Just the name is typed; engine, quota and connection limit in the expected body come
        // from the form's defaults.
        add("create database", "dbs", "", "create", "Create database", R"({"name":"orders2"})", false,
            "POST /api/v1/workspaces/42/databases",
            R"({"name":"orders2","engine":"postgresql","storageQuotaMb":1024,"connectionLimit":10})");
        // The workspace goes into the query as text and into the body as the number 42, which is
        // why the next row's "ws-halvex" cannot be sent.
        add("create space", "spaces", "", "create", "Create space", R"({"name":"Media"})", false,
            "POST /api/v1/storage/spaces?workspacePublicId=42",
            R"({"ownerWorkspacePublicId":42,"visibility":"private","name":"Media"})");
        add("create space, id not a number", "spaces", "", "create", "Create space", R"({"name":"Media"})", false,
            ridira::text::workspaceNotNumber, "", "{}", "ws-halvex");
        add("register domain", "domains", "", "create", "Register domain", R"({"hostname":"new.example"})", false,
            "POST /api/v1/workspaces/42/domain-ownership", R"({"hostname":"new.example"})");
        add("delete application", "apps", "Overview", "tab", "Delete application", R"({"confirmationName":"web"})",
            true, "DELETE " + app, R"({"acceptedImpact":true,"confirmationName":"web"})");
        add("run command", "apps", "Overview", "tab", "Run application command", R"({"command":"ls -la"})", false,
            "POST " + app + "/commands", R"({"command":"ls -la","timeoutSeconds":300})");
        // An emptied text is left out of the body, so no "name" is expected. The branch and port
        // come from the record, whose applicationPort 3000 is sent as "port".
        add("edit application, name emptied", "apps", "Overview", "tab", "Edit application", R"({"name":""})", false,
            "POST " + app, R"({"branch":"dev","baseDirectory":"/","port":3000})");
        add("create schedule", "apps", "Schedules", "tab", "Create schedule", R"({"name":"n"})", false,
            "POST " + app + "/cron-jobs", R"({"isEnabled":true,"name":"n","frequency":"0 * * * *","timeoutSeconds":300})");
        add("attach domain", "apps", "Domains", "tab", "Attach domain", R"({"hostname":"a.example"})", false,
            "POST " + app + "/domains", R"({"hostname":"a.example"})");
        add("promote stage", "apps", "Stages", "stage", "Promote deployment stage",
            R"({"sourceApplicationBuildId":"st_1","targetApplicationBuildId":"st_2"})", true,
            "POST " + app + "/stages/promote",
            R"({"acceptedImpact":true,"sourceApplicationBuildId":"st_1","targetApplicationBuildId":"st_2"})");
        // The text "true" becomes a boolean, and switches left alone are sent as false.
        // acceptedDestructiveImpact is an ordinary field here, not the impact tick, so the tick is
        // false.
        add("copy stage", "apps", "Stages", "stage", "Copy stage resources",
            R"({"sourceApplicationBuildId":"st_2","targetApplicationBuildId":"st_1","copyDatabase":"true"})", false,
            "POST " + app + "/stages/copy",
            R"({"sourceApplicationBuildId":"st_2","targetApplicationBuildId":"st_1","copyEnvironment":false,"copyDatabase":true,"copyStorage":false,"acceptedDestructiveImpact":false})");
        // The names are split at commas, trimmed, and blanks dropped: " web, ,api " gives
        // ["web","api"].
        add("delete database", "dbs", "Overview", "tab", "Delete database",
            R"({"confirmationName":"orders","connectedApplicationNames":" web, ,api "})", true, "DELETE " + db,
            R"({"acceptedImpact":true,"confirmationName":"orders","connectedApplicationNames":["web","api"]})");
        add("clone database", "dbs", "Overview", "tab", "Clone database", R"({"name":"o2","confirmationName":"orders"})",
            false, "POST " + db + "/clone", R"({"name":"o2","confirmationName":"orders"})");
        add("rename database", "dbs", "Overview", "tab", "Rename database",
            R"({"name":"o3","confirmationName":"orders"})", true, "POST " + db + "/rename",
            R"({"acceptedImpact":true,"name":"o3","confirmationName":"orders"})");
        // A list field left untouched is still sent, as an empty array.
        add("remove domain ownership", "domains", "Overview", "tab", "Remove domain ownership",
            R"({"confirmationName":"halvex.example"})", true, "DELETE /api/v1/workspaces/42/domain-ownership/dom_halvex",
            R"({"acceptedImpact":true,"confirmationName":"halvex.example","connectedResourceNames":[]})");
        add("add dns record", "domains", "DNS records", "tab", "Add record", R"({"content":"203.0.113.9"})", false,
            "POST " + dom + "/dns/records", R"({"type":"A","name":"@","content":"203.0.113.9","ttl":300})");
        // The body names the domain by its numeric id 31, while other domain requests put
        // dom_halvex in the path.
        add("request certificate", "domains", "TLS certificates", "tab", "Request certificate",
            R"({"subdomain":"www"})", false, "POST /api/v1/workspaces/42/ssl-certificates",
            R"({"domainId":31,"subdomain":"www"})");
        add("create forwarding", "domains", "Forwarding", "tab", "Create forwarding rule",
            R"({"destinationUrl":"https:\/\/x.example"})", false, "POST " + dom + "/forwarding",
            R"({"sourceName":"@","destinationUrl":"https:\/\/x.example","redirectCode":301,"preservePath":true,"preserveQuery":true,"isEnabled":true})");
        // The typed name is checked in the form and not sent, so the body is "{}".
        add("delete space", "spaces", "Overview", "tab", "Delete space", R"({"confirmationName":"Assets"})", false,
            "DELETE " + sp, "{}");
        // The check respects case: "assets" does not match the record's "Assets", and no request
        // goes out.
        add("delete space, other name", "spaces", "Overview", "tab", "Delete space", R"({"confirmationName":"assets"})",
            false, ridira::text::spaceNameMismatch, "");
        add("edit space", "spaces", "Overview", "tab", "Edit space", "{}", false, "PATCH " + sp,
            R"({"name":"Assets","visibility":"private","status":"active"})");
        add("clone backup", "dbs", "Backups", "row", "Clone backup bk_1",
            R"({"targetDatabaseId":"db_cache","confirmation":"cache"})", false, "POST " + db + "/backups/bk_1/clone",
            R"({"targetDatabaseId":"db_cache","confirmation":"cache"})", R"({"id":"bk_1"})");
        add("delete backup", "dbs", "Backups", "row", "Delete manual backup bk_1", R"({"confirmationName":"orders"})",
            true, "DELETE " + db + "/backups/bk_1", R"({"acceptedImpact":true,"confirmationName":"orders"})",
            R"({"id":"bk_1"})");
        add("verify backup", "apps", "Backups", "row", "Verify backup bk_1", "{}", false,
            "POST " + app + "/backups/bk_1/verify", "{}", R"({"id":"bk_1"})");
        add("restore backup", "domains", "Backups", "row", "Restore backup bk_1", R"({"confirmation":"halvex.example"})",
            false, "POST " + dom + "/backups/bk_1/restore", R"({"confirmation":"halvex.example"})", R"({"id":"bk_1"})");
        // Emptying this field sends null, unlike the emptied name and command of the application
        // forms, which are left out.
        add("edit dns record, priority emptied", "domains", "DNS records", "row", "Edit DNS record @",
            R"({"priority":""})", false, "PATCH " + dom + "/dns/records/r_1",
            R"({"type":"A","name":"@","content":"203.0.113.10","ttl":300,"priority":null,"proxied":true})",
            R"({"id":"r_1","type":"A","name":"@","content":"203.0.113.10","ttl":300,"priority":5,"proxied":true})");
        add("remove dns record", "domains", "DNS records", "row", "Remove @", R"({"confirmationName":"@"})", true,
            "DELETE " + dom + "/dns/records/r_1",
            R"({"acceptedImpact":true,"confirmationName":"@","connectedResourceNames":[]})", R"({"id":"r_1","name":"@"})");
        add("retry certificate", "domains", "TLS certificates", "row", "Retry certificate halvex.example", "{}", false,
            "POST /api/v1/workspaces/42/ssl-certificates/crt_1", R"({"action":"repair"})",
            R"({"id":"crt_1","hostname":"halvex.example"})");
        // The row holds the command "run"; once emptied, the key is missing from the body, neither
        // "" nor null.
        add("edit schedule, command emptied", "apps", "Schedules", "row", "Edit schedule Nightly", R"({"command":""})",
            false, "PATCH " + app + "/cron-jobs/cj_1",
            R"({"name":"Nightly","frequency":"0 2 * * *","timeoutSeconds":600,"isEnabled":true})",
            R"({"id":"cj_1","name":"Nightly","command":"run","frequency":"0 2 * * *","timeoutSeconds":600,"isEnabled":true})");
        // The label takes the stage's code, and the branch is filled from sourceRef. The row has
        // no autoRidiraEnabled, so false is sent.
        add("edit stage", "apps", "Stages", "row", "Edit stage staging", "{}", false, "PATCH " + app + "/stages/st_2",
            R"({"branch":"develop","autoRidiraEnabled":false})", R"({"id":"st_2","code":"staging","sourceRef":"develop"})");
        add("remove attached domain", "apps", "Domains", "row", "Remove www.halvex.example",
            R"({"confirmationName":"www.halvex.example","connectedResourceNames":"web"})", true,
            "DELETE " + app + "/domains/ad_1",
            R"({"acceptedImpact":true,"confirmationName":"www.halvex.example","connectedResourceNames":["web"]})",
            R"({"id":"ad_1","hostname":"www.halvex.example"})");
        // The typed "true" replaces the row's false for preserveQuery. The row's isEnabled is the
        // text "yes", not a boolean, and is sent as false.
        add("edit forwarding", "domains", "Forwarding", "row", "Edit forwarding old.halvex.example",
            R"({"preserveQuery":"true"})", false, "PATCH " + dom + "/forwarding/fw_1",
            R"({"destinationUrl":"https:\/\/halvex.example","redirectCode":301,"preservePath":true,"preserveQuery":true,"isEnabled":false})",
            R"({"id":"fw_1","sourceHostname":"old.halvex.example","destinationUrl":"https:\/\/halvex.example","redirectCode":301,"preservePath":true,"preserveQuery":false,"isEnabled":"yes"})");
        add("remove forwarding", "domains", "Forwarding", "row", "Remove old.halvex.example",
            R"({"confirmationName":"old.halvex.example"})", true, "DELETE " + dom + "/forwarding/fw_1",
            R"({"acceptedImpact":true,"confirmationName":"old.halvex.example","connectedResourceNames":[]})",
            R"({"id":"fw_1","sourceHostname":"old.halvex.example"})");
    }
    void formSendsItsBody() {
        QFETCH(QString, workspace);
        QFETCH(QString, kind);
        QFETCH(QString, tab);
        QFETCH(QString, source);
        QFETCH(QString, row);
        QFETCH(QString, label);
        QFETCH(QString, texts);
        QFETCH(bool, tick);
        QFETCH(QString, request);
        QFETCH(QString, body);

        const Json control = findForm(workspace, kind, tab, source, Json::parse(row.toStdString()), label);
        // Stops here when the lookup gave null, before the control's members are read.
        QVERIFY2(control.is_object(), qPrintable(label));
        QCOMPARE(control.value("impact", false), tick);
        ApiFormConfig config;
        config.path = QString::fromStdString(control["path"].get<std::string>());
        config.method = QString::fromStdString(control["method"].get<std::string>());
        config.fields = ridira::inputSpecs(control["fields"]);
        config.defaults = control["defaults"];
        config.impact = control["impact"].get<bool>();
        if (control.contains("transform")) {
            const QString transform = QString::fromStdString(control["transform"].get<std::string>());
            const QString expected = QString::fromStdString(control.value("expected", std::string()));
            // Both strings are captured by value, so the function stays usable inside the form,
            // apart from these locals.
            config.bodyTransform = [transform, expected](const Json& b) -> std::optional<Json> {
                return ridira::transformBody(transform, b, expected);
            };
        }
        ApiFormState form(scope.get(), config);
        const Json typed = Json::parse(texts.toStdString());
        // Fields not named in the row keep the form's defaults. A value that is not a JSON string
        // would throw here.
        for (auto it = typed.begin(); it != typed.end(); ++it)
            form.setText(QString::fromStdString(it.key()), QString::fromStdString(it.value().get<std::string>()));
        form.setImpactAccepted(tick);
        // Requests from before the submit must not count, since the log's exact size is checked
        // below.
        service->clearLog();
        crtest::wait(form.submit());

        const QList<devservice::LoggedRequest> log = service->requestLog();
        // For a refused form the request column holds the error text, and the log must stay empty.
        if (body.isEmpty()) {
            QCOMPARE(form.errorText(), request);
            QCOMPARE(log.size(), 0);
            return;
        }
        QCOMPARE(form.errorText(), QString());
        // Exactly one request: a repeat or an extra read during the submit would fail the row.
        QCOMPARE(log.size(), 1);
        const auto& sent = log.first();
        // The "?" is added just when there is a query, so rows without one are written as a plain
        // path.
        QCOMPARE(QString::fromLatin1(sent.method) + QLatin1Char(' ') + sent.path +
                     (sent.rawQuery.isEmpty() ? QString() : QLatin1Char('?') + sent.rawQuery),
                 request);
        // Compared as parsed JSON: the table writes "/" as "\/" (moc reads this file).
        QCOMPARE(QString::fromStdString(Json::parse(sent.body.toStdString()).dump()),
                 QString::fromStdString(Json::parse(body.toStdString()).dump()));
    }

    // This control has the type "action", so it is posted through apiAction rather than through
    // ApiFormState.
    void backUpPostsAnEmptyBody() {
        const Json controls = ridira::tabControls(QStringLiteral("dbs"), QStringLiteral("Backups"), QStringLiteral("42"),
                                                  QStringLiteral("db_orders"), record(QStringLiteral("dbs")));
        QCOMPARE(controls.size(), size_t(1));
        QCOMPARE(controls[0]["type"].get<std::string>(), std::string("action"));
        service->clearLog();
        crtest::wait(apiAction(*scope, QString::fromStdString(controls[0]["path"].get<std::string>()), Json::object()));
        const auto log = service->requestsTo(QStringLiteral("/api/v1/workspaces/42/databases/db_orders/backups"));
        QCOMPARE(log.size(), 1);
        QCOMPARE(log[0].method, QByteArray("POST"));
        // Compared as raw bytes, so a request with no body at all would fail too.
        QCOMPARE(log[0].body, QByteArray("{}"));
    }
};

namespace {
const char* const appRecord =
    R"({"id":11,"publicId":"app_web","name":"web","branch":"dev","applicationPort":3000})";
const char* const dbRecord = R"({"id":21,"publicId":"db_orders","name":"orders","engine":"postgresql"})";
const char* const domainRecord = R"({"id":31,"publicId":"dom_halvex","hostname":"halvex.example"})";
const char* const spaceRecord = R"({"id":41,"publicId":"sp_assets","name":"Assets","ownerWorkspacePublicId":42})";

Json record(const QString& kind) {
    // A kind other than the three named here gets the space record.
    const char* r = kind == QLatin1String("apps")  ? appRecord
                    : kind == QLatin1String("dbs") ? dbRecord
                    : kind == QLatin1String("domains") ? domainRecord
                                                       : spaceRecord;
    return Json::parse(r);
}
// The first stage has a name and no code, the second a code and no name, so stage forms are built
// from both shapes.
Json stagesReply() {
    return Json::parse(R"({"stages":[{"id":"st_1","name":"Production"},{"id":"st_2","code":"staging"}]})");
}
} // namespace


CR_TEST_MAIN(TestResourceForms)
#include "tst_resource_forms.moc"
