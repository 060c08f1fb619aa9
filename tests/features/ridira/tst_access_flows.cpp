// Credential reveals and the access forms against the local service: both reveal steps with the
// right and a wrong code, the minute on the test clock, the foreground rule and the account check;
// every access form's request body as a table, and what the service holds afterwards.
#include "area_access.h"
#include "area_auth.h"
#include "core/api/api_client.h"
#include "core/api/api_failure.h"
#include "core/clock.h"
#include "core/session/secure_storage_factory.h"
#include "features/ridira/database_access_editor.h"
#include "features/ridira/resource_catalog.h"
#include "features/ridira/secret_reveal.h"
#include "features/ridira/storage_access_editor.h"
#include "features/ridira/storage_policy.h"
#include "kit/api_form.h"
#include "kit/feedback.h"
#include "test_clock.h"
#include "test_support.h"

using namespace cr;
using Json = nlohmann::ordered_json;

namespace tst_access_flows_ns {
// Runs the reveal state and the access forms against a service started in the test, with no
// window. The reveal tests call run() once to ask for a code and again to send it, then move the
// test clock to see the result hidden. The form test builds a form's JSON description, turns it
// into a form state, types into it, submits, and checks the request, the recorded write and a
// later read. Client, clock and provider scope are shared by the tests and rebuilt around each
// run, and the client must be signed in first.
const QString flowsDb = QStringLiteral("/api/v1/workspaces/1001/databases/db_orders");
const QString flowsSpace = QStringLiteral("/api/v1/storage/spaces/sp_assets");
// Databases and database users share this one reveal address and are told apart by the body. A
// storage key has an address of its own below its space.
const QString flowsReveals = QStringLiteral("/api/v1/native/workspaces/1001/secret-reveals");
// Parsing and printing again removes differences in spacing and escapes, so "\/" and "/" compare
// equal. The JSON type keeps the order of keys, so a body with the same keys in another order
// still counts as different.
QString dumped(const QByteArray& body) {
    return QString::fromStdString(Json::parse(body.toStdString()).dump());
}

// init() and cleanup() run around each test and each data row, so a grant revoked in one row is
// there again in the next.
class TestAccessFlows : public QObject {
    Q_OBJECT

    std::unique_ptr<devservice::DevService> service;
    std::shared_ptr<ApiClient> client;
    std::shared_ptr<TestClock> clock;
    std::unique_ptr<ProviderScope> scope;

    // The service's own state for this area. It tells the tests the right code and lists the
    // writes that were accepted, with their bodies.
    devservice::AccessArea& access() { return devservice::accessArea(*service); }
    // Seeds a session in the service and hands the client the matching reply directly, in place of
    // going through the sign-in form. Calling it again makes a new session, even for the same
    // user, which failuresShowTheirFixedText relies on.
    void signIn(const QString& user) {
        auto& auth = devservice::authState(*service);
        const devservice::AuthSession seed = auth.seedSession(user);
        crtest::wait(client->accept(ApiReply{auth.signInData(seed), auth.signInMisc(seed)}));
    }
    // Reads through the same signed-in client as the code under test, so these reads land in the
    // request log as well. formSendsItsBody clears the log after its own reads for that reason.
    Json get(const QString& path) { return crtest::wait(client->request(QStringLiteral("GET"), path)).data; }
    // Fetches the list anew each time and picks one grant from it. An unknown id gives a JSON
    // null.
    Json grant(const QString& id) {
        const Json reply = get(flowsDb + QStringLiteral("/access"));
        for (const Json& g : reply["grants"])
            if (g["id"] == id.toStdString())
                return g;
        return nullptr;
    }
    // The kinds differ in their second step. A storage key is verified with PATCH at its own path.
    // The other two leave the path empty, which ends at the shared reveal address, and use POST.
    ridira::reveal::Target target(const QString& kind) {
        if (kind == QLatin1String("storage_key"))
            return {QStringLiteral("1001"), QStringLiteral("ak_1"), kind,
                    ridira::storage::keyRevealPath(flowsSpace, QStringLiteral("ak_1")), QStringLiteral("PATCH"),
                    QStringLiteral("id")};
        return {QStringLiteral("1001"),
                kind == QLatin1String("database") ? QStringLiteral("db_orders") : QStringLiteral("502"), kind,
                QString(), QStringLiteral("POST"), QStringLiteral("challengeId")};
    }
    // Both steps of a reveal go to the same path, so the log for it grows by one entry for each
    // run() that sends something.
    QList<devservice::LoggedRequest> revealLog(const QString& path) {
        return service->requestsTo(path);
    }

private Q_SLOTS:
    void init() {
        service = crtest::startService();
        // The client is given a plain pointer, so the storage must live as long as the client
        // does. Making it the client's child ties the two lifetimes together.
        auto* storage = new MemorySecureStorage();
        client = makeShared<ApiClient>(storage);
        storage->setParent(client.get());
        client->configure(service->origin());
        clock = std::make_shared<TestClock>();
        // The scheduler given to the queue does nothing, so a delayed callback handed to it is
        // dropped and no real timer runs on behalf of a notice.
        auto notices = makeShared<FeedbackQueue>([](std::chrono::milliseconds, std::function<void()>) {});
        // The code under test finds its client, notices and clock through this scope. The cast is
        // needed because the clock's provider is declared for the base type, while the test keeps
        // its own pointer to advance time.
        scope = std::make_unique<ProviderScope>(std::vector<ProviderOverride>{
            apiClientProvider.overrideWith(client), feedbackProvider.overrideWith(notices),
            clockProvider.overrideWith(std::static_pointer_cast<Clock>(clock))});
        signIn(QStringLiteral("u-1001"));
    }
    void cleanup() {
        // The scope goes first because it holds the client too, then the test's own reference. The
        // short wait lets queued events run while the service is still there, and the service is
        // stopped last.
        scope.reset();
        client.reset();
        QTest::qWait(20);
        service.reset();
    }

    // A row holds the kind, the path of both steps, the method of the second step, the body of the
    // first and the revealed lines. The storage key's first body is empty because its path already
    // names the key.
    void revealsWithTheCode_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("verifyMethod");
        QTest::addColumn<QString>("firstBody");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("database") << "database" << flowsReveals << "POST" << R"({"kind":"database","resourceId":"db_orders"})"
                                  << QStringList({"host: db.internal.halvex.example", "port: 5432",
                                                  "username: owner_db_orders", "password: Pw-database-db_orders-q7Zr"});
        QTest::newRow("database user") << "database_user" << flowsReveals << "POST"
                                       << R"({"kind":"database_user","resourceId":"502"})"
                                       << QStringList({"host: db.internal.halvex.example", "port: 5432",
                                                       "username: user_502", "password: Pw-database_user-502-q7Zr"});
        QTest::newRow("storage key") << "storage_key" << flowsSpace + "/access-keys/ak_1/reveal" << "PATCH" << "{}"
                                     << QStringList({"keyIdentifier: CVKAK_1", "secret: sk-live-ak_1-9fQ2x"});
    }
    void revealsWithTheCode() {
        QFETCH(QString, kind);
        QFETCH(QString, path);
        QFETCH(QString, verifyMethod);
        QFETCH(QString, firstBody);
        QFETCH(QStringList, lines);
        SecretRevealState state(scope.get(), target(kind));

        // The same call does both steps. Without a challenge it asks for a code, and once one is
        // awaited it sends what was typed.
        crtest::wait(state.run());
        QCOMPARE(state.error(), QString());
        QVERIFY(state.awaitingCode());
        auto log = revealLog(path);
        QCOMPARE(log.size(), 1);
        QCOMPARE(log[0].method, QByteArray("POST"));
        QCOMPARE(log[0].headers.value("x-cv-otp-channel"), QByteArray("whatsapp"));
        QCOMPARE(dumped(log[0].body), firstBody);
        // Copied now, because the state drops the challenge when the reveal is hidden, and the
        // sent body is compared with it further down.
        const QString challenge = *state.challengeId();
        QVERIFY(!challenge.isEmpty());

        // A wrong code: the fixed text of the status, and the code can be corrected and sent again.
        state.setCode(QStringLiteral("111111"));
        crtest::wait(state.run());
        QCOMPARE(state.error(), QStringLiteral("Check the entered details and try again."));
        QVERIFY(state.awaitingCode());
        QCOMPARE(state.code(), QStringLiteral("111111"));
        QVERIFY(!state.revealed());

        state.setCode(access().otpCode);
        crtest::wait(state.run());
        QCOMPARE(state.error(), QString());
        QVERIFY(state.revealed());
        QCOMPARE(state.lines(), lines);
        // The typed code is cleared as soon as it has worked, whereas after the wrong one it was
        // kept for correction.
        QCOMPARE(state.code(), QString());
        log = revealLog(path);
        // One request for the code and two attempts with it, the wrong one at index 1 and the
        // right one at index 2.
        QCOMPARE(log.size(), 3);
        for (int i = 1; i < 3; ++i) {
            QCOMPARE(log[i].method, verifyMethod.toLatin1());
            QCOMPARE(log[i].headers.value("x-cv-otp-channel"), QByteArray("whatsapp"));
        }
        // The second step names the challenge "challengeId" for all three kinds, the storage key
        // included.
        QCOMPARE(dumped(log[1].body),
                 QString::fromStdString(Json{{"challengeId", challenge.toStdString()}, {"otp", "111111"}}.dump()));

        // Hidden after a minute, and nothing of it is left in the state.
        clock->advance(59999);
        QVERIFY(state.revealed());
        clock->advance(1);
        QVERIFY(!state.revealed());
        QVERIFY(!state.awaitingCode());
        QVERIFY(state.lines().isEmpty());
        QVERIFY(!state.challengeId());
    }

    // The leading space and the short length both reach the service: the state neither trims the
    // code nor holds back one of fewer than six characters. Its one limit is the cut, so eight
    // typed digits leave the first six.
    void codeIsSentAsTyped() {
        SecretRevealState state(scope.get(), target(QStringLiteral("database")));
        crtest::wait(state.run());
        state.setCode(QStringLiteral(" 12"));
        crtest::wait(state.run());
        QCOMPARE(service->requestLog().last().body.contains(R"("otp":" 12")"), true);
        // The field stops at six characters.
        state.setCode(QStringLiteral("12345678"));
        QCOMPARE(state.code(), QStringLiteral("123456"));
    }

    void leavingTheForegroundHides() {
        SecretRevealState state(scope.get(), target(QStringLiteral("database")));
        // While the code is awaited: back to "Send verification code" with an empty field.
        crtest::wait(state.run());
        state.setCode(QStringLiteral("24"));
        // Losing the focus is enough to drop the challenge and the half-typed code. The reveal
        // then starts again from its first step, which is why run() is called twice below.
        state.applicationStateChanged(Qt::ApplicationInactive);
        QVERIFY(!state.awaitingCode());
        QCOMPARE(state.code(), QString());
        state.applicationStateChanged(Qt::ApplicationActive);

        // A reveal hidden by the lifecycle; the next reveal gets a full minute of its own.
        crtest::wait(state.run());
        state.setCode(access().otpCode);
        crtest::wait(state.run());
        QVERIFY(state.revealed());
        // The second reveal starts at 30 s on the test clock, so its minute ends at 90 s. At 60 s
        // the first reveal's timer would be due and must not hide the second one. The last advance
        // reaches 90 s.
        clock->advance(30000);
        state.applicationStateChanged(Qt::ApplicationHidden);
        QVERIFY(!state.revealed());
        crtest::wait(state.run());
        state.setCode(access().otpCode);
        crtest::wait(state.run());
        QVERIFY(state.revealed());
        clock->advance(30000); // the first reveal's minute ends here
        QVERIFY(state.revealed());
        clock->advance(30000);
        QVERIFY(!state.revealed());
    }

    void failuresShowTheirFixedText() {
        SecretRevealState state(scope.get(), target(QStringLiteral("database")));
        // The next request to this path is answered with 429. The state must come back idle with
        // no challenge, so the following run() can ask for a code again.
        service->failNext(flowsReveals, 429);
        crtest::wait(state.run());
        QCOMPARE(state.error(), QStringLiteral("Too many attempts. Wait a moment and try again."));
        QVERIFY(!state.awaitingCode());
        QVERIFY(!state.busy());

        // A sign-in since the sheet opened: every step is refused before anything is sent.
        crtest::wait(state.run());
        QVERIFY(state.awaitingCode());
        // The user is the same, but the session is new, and that already counts as a changed
        // account. The log's size is taken after this sign-in, so the comparison covers just the
        // refused step.
        signIn(QStringLiteral("u-1001"));
        const auto sent = service->requestLog().size();
        state.setCode(access().otpCode);
        crtest::wait(state.run());
        QCOMPARE(state.error(), ridira::reveal::accountChanged);
        QCOMPARE(service->requestLog().size(), sent);
        QVERIFY(!state.revealed());
    }

    // Each access form: what is typed, the request that reaches the service (or the form's error),
    // its body, and a read afterwards that shows the change.
    void formSendsItsBody_data() {
        // When the body column is empty, the request column holds the error text expected from the
        // form instead of a method and path.
        QTest::addColumn<QString>("form");
        QTest::addColumn<QString>("texts");
        QTest::addColumn<bool>("tick");
        QTest::addColumn<QString>("request");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("after"); // "GET path|text the reply holds"
        const QString db = flowsDb;
        const QString sp = flowsSpace;
        auto add = [](const char* name, const char* form, const char* texts, bool tick, const QString& request,
                      const char* body, const QString& after = {}) {
            QTest::newRow(name) << form << texts << tick << request << body << after;
        };
        // Typed lists are split at commas and trimmed: " select , insert " becomes two privileges.
        // A schema alone makes a scope without a table.
        add("create user, custom", "create", R"({"username":"reports","accessLevel":"custom","privileges":" select , insert ","scopeSchema":"public"})",
            false, "POST " + db + "/access",
            R"({"userMode":"new","privileges":["select","insert"],"scopes":[{"schema":"public"}],"username":"reports","accessLevel":"custom"})",
            db + "/access|db_reports");
        // No access level is typed, so the default, read_only, applies. Privileges and scopes go
        // out empty whatever was typed into them, because they belong to custom access.
        add("create user, read only drops typed scope", "create", R"({"username":"ro","privileges":"select","scopeSchema":"public","scopeTable":"t","password":"Xy-1"})",
            false, "POST " + db + "/access",
            R"({"userMode":"new","privileges":[],"scopes":[],"username":"ro","password":"Xy-1","accessLevel":"read_only"})");
        add("create user, table without schema", "create", R"({"username":"x","accessLevel":"custom","privileges":"select","scopeTable":"t"})",
            false, ridira::access::tableNeedsSchema, "");
        // Privilege names must be in lower case here: "Select" is refused before a request is
        // made.
        add("create user, bad privilege", "create", R"({"username":"x","accessLevel":"custom","privileges":"Select"})",
            false, ridira::access::badPrivileges, "");
        add("grant existing user", "existing", R"({"databaseUserId":"501"})", false, "POST " + db + "/access",
            R"({"userMode":"existing","privileges":[],"scopes":[],"databaseUserId":"501","accessLevel":"read_only"})",
            db + "/access|\"databaseUserId\":501");
        // With nothing typed, the body comes from the grant's current values, so saving an
        // untouched form sends the same privileges and scope back.
        add("edit custom grant unchanged", "edit gr_2", "{}", false, "PATCH " + db + "/access/gr_2",
            R"({"privileges":["select","insert"],"scopes":[{"schema":"public","table":"orders"}],"accessLevel":"custom"})");
        // Changing the level empties the privileges and scopes in the body, so details of the
        // former level are not carried over.
        add("edit grant to read only", "edit gr_1", R"({"accessLevel":"read_only","expiresAt":"2027-01-01"})", false,
            "PATCH " + db + "/access/gr_1",
            R"({"privileges":[],"scopes":[],"accessLevel":"read_only","expiresAt":"2027-01-01"})",
            db + "/access|\"accessLevel\":\"read_only\"");
        add("revoke grant", "revoke gr_2", R"({"confirmation":"orders_audit","reason":"Left the team"})", false,
            "DELETE " + db + "/access/gr_2", R"({"confirmation":"orders_audit","reason":"Left the team"})",
            db + "/access|\"username\":\"orders_audit\"}");
        add("rotate user", "rotate", R"({"confirmation":"orders_audit"})", true, "POST " + db + "/users/502/action",
            R"({"action":"rotate","acceptedImpact":true,"confirmation":"orders_audit"})");
        add("suspend user", "suspend", R"({"confirmation":"orders_audit","reason":"Audit"})", true,
            "POST " + db + "/users/502/action",
            R"({"action":"suspend","acceptedImpact":true,"confirmation":"orders_audit","reason":"Audit"})",
            db + "/access|\"status\":\"suspended\"");
        add("delete user, impact not accepted", "delete", R"({"confirmation":"orders_audit"})", false,
            "Confirm the impact before continuing.", "");
        // With just a name typed, the other values are the form's defaults: read permission, 30
        // days and two empty lists.
        add("create key", "create key", R"({"name":"CI"})", false, "POST " + sp + "/access-keys",
            R"({"name":"CI","permissions":["read"],"expiresInDays":30,"ipAllowlist":[],"allowedContentTypes":[]})",
            sp + "/access-keys|\"name\":\"CI\"");
        add("create key, every input", "create key",
            R"({"name":"Deploy","permissions":"read, write","basePath":"/releases","ipAllowlist":"10.0.0.1, ","allowedContentTypes":"image/png","maximumFileSizeBytes":"1048576","expiresInDays":"7"})",
            false, "POST " + sp + "/access-keys",
            R"({"name":"Deploy","permissions":["read","write"],"basePath":"\/releases","expiresInDays":7,"ipAllowlist":["10.0.0.1"],"allowedContentTypes":["image\/png"],"maximumFileSizeBytes":1048576})");
        // Clearing the field is not the same as leaving it alone: the default of 30 days does not
        // come back, and the form asks for a value.
        add("create key, expiry cleared", "create key", R"({"name":"CI","expiresInDays":""})", false,
            "Enter expiry in days.", "");
        add("revoke key", "revoke key ak_1", "{}", false, "DELETE " + sp + "/access-keys/ak_1", "{}",
            sp + "/access-keys|{\"keys\":[]}");
        add("revoke share", "revoke share sh_1", "{}", false, "DELETE " + sp + "/shares/sh_1", "{}",
            sp + "/shares|{\"shares\":[]}");
        // Three inputs are typed and the rest come from the policy read just before, so the
        // request carries the whole policy. "80" becomes a number and "true" a boolean.
        add("edit policy", "policy", R"({"maximumGib":"80","autoscaleEnabled":"true","notificationChannels":" email ,"})",
            false, "PATCH " + sp + "/policy",
            R"({"scope":"space","automaticDownscaleEnabled":true,"autoscaleEnabled":true,"inheritWorkspace":false,"notificationsEnabled":true,"maximumGib":80,"surgeThresholdGib":5,"surgeThresholdPercent":80,"notificationChannels":["email"]})",
            sp + "/policy|\"maximumGib\":80");
        add("edit policy, not a number", "policy", R"({"maximumGib":"lots"})", false, "Enter a number.", "");
    }
    void formSendsItsBody() {
        QFETCH(QString, form);
        QFETCH(QString, texts);
        QFETCH(bool, tick);
        QFETCH(QString, request);
        QFETCH(QString, body);
        QFETCH(QString, after);

        Json control;
        const Json accessReply = get(flowsDb + QStringLiteral("/access"));
        // The form's name selects the builder, and mid() cuts off the words before the id: "edit
        // gr_1" gives "gr_1" and "revoke key ak_1" gives "ak_1". Names without a branch of their
        // own, such as "rotate", are matched against the start of the labels of the user actions
        // for gr_2.
        if (form == QLatin1String("create"))
            control = ridira::access::createUserForm(flowsDb);
        else if (form == QLatin1String("existing"))
            control = ridira::access::grantExistingForm(flowsDb, accessReply);
        else if (form.startsWith(QLatin1String("edit ")))
            control = ridira::access::editGrantForm(flowsDb, grant(form.mid(5)));
        else if (form.startsWith(QLatin1String("revoke gr")))
            control = ridira::access::revokeGrantForm(flowsDb, grant(form.mid(7)));
        else if (form == QLatin1String("create key"))
            control = ridira::storage::createKeyForm(flowsSpace);
        else if (form.startsWith(QLatin1String("revoke key ")))
            control = ridira::storage::revokeForm(flowsSpace, QStringLiteral("Access keys"), form.mid(11));
        else if (form.startsWith(QLatin1String("revoke share ")))
            control = ridira::storage::revokeForm(flowsSpace, QStringLiteral("Shares"), form.mid(13));
        else if (form == QLatin1String("policy"))
            control = ridira::storage::policyForm(flowsSpace, get(flowsSpace + QStringLiteral("/policy")));
        else
            for (const Json& a : ridira::access::userActionForms(flowsDb, grant(QStringLiteral("gr_2"))))
                if (a["label"].get<std::string>().rfind(form.toStdString() + " ", 0) == 0)
                    control = a;
        // A name that matched no branch and no label leaves the description null, and the row
        // stops here with that name.
        QVERIFY2(control.is_object(), qPrintable(form));

        ApiFormConfig config;
        config.path = QString::fromStdString(control["path"].get<std::string>());
        config.method = QString::fromStdString(control["method"].get<std::string>());
        config.fields = ridira::inputSpecs(control["fields"]);
        config.defaults = control["defaults"];
        config.impact = control["impact"].get<bool>();
        // The transform is optional and given by name. The name is captured by value, because the
        // form calls the function on submit, after this block has ended.
        if (control.contains("transform")) {
            const QString transform = QString::fromStdString(control["transform"].get<std::string>());
            config.bodyTransform = [transform](const Json& b) -> std::optional<Json> {
                return ridira::transformBody(transform, b, {});
            };
        }
        ApiFormState state(scope.get(), config);
        const Json typed = Json::parse(texts.toStdString());
        // Inputs that the row does not mention keep the defaults from the description.
        for (auto it = typed.begin(); it != typed.end(); ++it)
            state.setText(QString::fromStdString(it.key()), QString::fromStdString(it.value().get<std::string>()));
        state.setImpactAccepted(tick);
        // Both are taken after the reads that built the form. What is counted below therefore
        // comes from submit() alone.
        const auto writes = access().writes.size();
        service->clearLog();
        crtest::wait(state.submit());

        const QList<devservice::LoggedRequest> log = service->requestLog();
        if (body.isEmpty()) {
            // The form's error line, or else the messages under its inputs.
            QString shown = state.errorText();
            // The first message in field order is used, and just when the form has no error line
            // of its own.
            for (const InputSpec& f : config.fields)
                if (shown.isEmpty())
                    shown = state.message(f.key);
            QCOMPARE(shown, request);
            // A refused form must stop before the network: no request in the log and no new write
            // in the service.
            QCOMPARE(log.size(), 0);
            QCOMPARE(access().writes.size(), writes);
            return;
        }
        QCOMPARE(state.errorText(), QString());
        QCOMPARE(log.size(), 1);
        QCOMPARE(QString::fromLatin1(log[0].method) + QLatin1Char(' ') + log[0].path, request);
        QCOMPARE(access().writes.size(), writes + 1);
        // Compares the body the service recorded with the expected one, both printed the same way,
        // so values, types and the order of keys must agree.
        QCOMPARE(QString::fromStdString(access().writes.back().body.dump()),
                 QString::fromStdString(Json::parse(body.toStdString()).dump()));
        if (!after.isEmpty()) {
            // The part before the bar is the path to read, the part after it a piece of the
            // printed reply. Printing puts no spaces in, so the expected pieces have none around
            // their colons. A revoked grant is judged by its id being gone from the list.
            const QStringList parts = after.split(QLatin1Char('|'));
            const QString reply = QString::fromStdString(get(parts[0]).dump());
            if (form.startsWith(QLatin1String("revoke gr")))
                QVERIFY2(!reply.contains(QStringLiteral("\"id\":\"gr_2\"")), qPrintable(reply));
            else
                QVERIFY2(reply.contains(parts[1]), qPrintable(reply));
        }
    }
};

} // namespace tst_access_flows_ns

// The test class is defined in this .cpp file, so its generated .moc has to follow it.
CR_TEST_MAIN(tst_access_flows_ns::TestAccessFlows)
#include "tst_access_flows.moc"
