// The application wizard's state against the local service: what the user does, written as a short
// script, and the exact create body that reaches the service; every refusal with its text; the
// stage form's checks and result; and the busy flag that stands in for an idempotency key.
#include "area_auth.h"
#include "area_resources.h"
#include "core/api/api_client.h"
#include "core/api/api_failure.h"
#include "core/session/secure_storage_factory.h"
#include "features/ridira/application_stage_form.h"
#include "features/ridira/application_wizard.h"
#include "kit/feedback.h"
#include "test_support.h"

using namespace cr;
using Json = nlohmann::ordered_json;

namespace {
// Raw strings stay out of macros and hold no "//" (moc reads either wrongly); @gh/ stands for
// the repositories' common prefix.
QString t(const char* text) {
    // The prefix is filled in before the caller applies arg(), so a %1 in the text passes through
    // untouched and can still be replaced afterwards.
    return QString::fromUtf8(text).replace(QStringLiteral("@gh/"), QStringLiteral("https://github.com/halvex/"));
}
} // namespace

// Qt Test runs init() before and cleanup() after each test function, and for a test with a _data
// function it does so for each row. Every row therefore starts with its own service, client and
// signed-in account, and changes to the service's options or failure settings do not leak into the
// next one.
class TestAppWizard : public QObject {
    Q_OBJECT

    const QString apps = QStringLiteral("/api/v1/workspaces/1001/applications");
    // The service is declared first, so it is also destroyed last if cleanup() has not already
    // reset the members. The client and the scope talk to it and must go before it.
    std::unique_ptr<devservice::DevService> service;
    std::shared_ptr<ApiClient> client;
    std::shared_ptr<FeedbackQueue> notices;
    std::unique_ptr<ProviderScope> scope;

    // The reference points into the running service. Tests use it to change the options, hold
    // replies or set a failure status, and it is valid until cleanup() resets the service.
    devservice::ResourcesArea& area() { return devservice::resourcesArea(*service); }
    // The path has to be that of the request itself: scripts that also post to /analyze-source
    // still count one creation under apps. The list is a copy taken at the time of the call, so a
    // test that waits for a request has to call this again, as the QTRY_COMPARE checks do.
    QList<devservice::LoggedRequest> posts(const QString& path) const {
        QList<devservice::LoggedRequest> out;
        for (const auto& r : service->requestsTo(path))
            if (r.method == "POST")
                out << r;
        return out;
    }
    // The wizard is built on the scope, which supplies the client and the notices set up in
    // init(), so it must be destroyed before cleanup() resets that scope. Holding it in a local of
    // the test function does this. Options meant to differ from the usual ones have to be changed
    // before this call, because the wizard loads them here.
    std::unique_ptr<ApplicationWizardState> open() {
        auto wizard = std::make_unique<ApplicationWizardState>(scope.get(), apps);
        QTRY_VERIFY_WITH_TIMEOUT_HELPER(wizard->loaded(), 30000);
        return wizard;
    }
    // The same client takes a session for u-1002 in place of the u-1001 session from init(). A
    // wizard opened earlier thus sees its account change under it. The wait makes sure the new
    // session is in place before the next step runs.
    void signInAgain() {
        auto& auth = devservice::authState(*service);
        const devservice::AuthSession seed = auth.seedSession(QStringLiteral("u-1002"));
        crtest::wait(client->accept(ApiReply{auth.signInData(seed), auth.signInMisc(seed)}));
    }

    // One step per semicolon: repo NAME, text KEY=VALUE, analyze, manual, risk, runtime CODE, choose N,
    // connection ID, env N=VALUE, ack N, stage ID on|off, branch ID=VALUE, auto ID on|off,
    // method M, config ID JSON, review, signin, create.
    void play(ApplicationWizardState& w, const QString& script) {
        // A semicolon always ends a step, so no value in a script may contain one. Skipping empty
        // parts allows a semicolon at the very end, but a part made of blanks is not empty and
        // would end in the "unknown step" exception.
        for (const QString& raw : script.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            // Trimming the step removes blanks at the end of a value but keeps those right after
            // the equals sign. "text branch= main " hands over " main", while "text branch= "
            // hands over an empty text. The env step reads raw instead, for values whose blanks
            // matter.
            const QString step = raw.trimmed();
            const QString verb = step.section(QLatin1Char(' '), 0, 0);
            const QString rest = step.section(QLatin1Char(' '), 1);
            // The split is at the first equals sign, and any later ones stay in the value. Steps
            // without one, such as "stage stg_prod off", get the whole rest in left, which is why
            // the stage step cuts it again at the blank.
            const QString left = rest.section(QLatin1Char('='), 0, 0);
            const QString right = rest.section(QLatin1Char('='), 1);
            if (verb == QLatin1String("repo"))
                w.setText(QStringLiteral("repository"), QStringLiteral("https://github.com/halvex/") + rest);
            else if (verb == QLatin1String("text"))
                w.setText(left, right);
            else if (verb == QLatin1String("analyze"))
                crtest::wait(w.analyzeAsync(false));
            else if (verb == QLatin1String("manual")) {
                // There is no task to wait for here as there is with analyzeAsync(), so the step
                // watches the busy flag instead. When the wizard refuses the manual analysis, the
                // flag is already clear and the script goes on at once, leaving the error for the
                // test to read.
                w.analyzeManual();
                QTRY_VERIFY_WITH_TIMEOUT_HELPER(!w.busy(), 30000);
            } else if (verb == QLatin1String("risk"))
                w.setRiskAccepted(true);
            else if (verb == QLatin1String("runtime"))
                w.pickRuntime(rest);
            else if (verb == QLatin1String("choose"))
                w.choose(rest.toInt());
            else if (verb == QLatin1String("connection"))
                w.pickConnection(rest);
            else if (verb == QLatin1String("env")) // the value as typed, blanks included
                w.setEnvironmentValue(left.toInt(), raw.section(QLatin1Char('='), 1));
            else if (verb == QLatin1String("ack"))
                w.setEnvironmentAck(rest.toInt(), true);
            else if (verb == QLatin1String("stage"))
                w.setStageEnabled(left.section(QLatin1Char(' '), 0, 0),
                                  rest.section(QLatin1Char(' '), 1) == QLatin1String("on"));
            else if (verb == QLatin1String("branch"))
                w.setStageBranch(left, right);
            else if (verb == QLatin1String("auto"))
                w.setStageAuto(rest.section(QLatin1Char(' '), 0, 0), rest.section(QLatin1Char(' '), 1) == QLatin1String("on"));
            else if (verb == QLatin1String("method"))
                w.setDeploymentMethod(rest);
            else if (verb == QLatin1String("config"))
                w.setStageConfigurationJson(rest.section(QLatin1Char(' '), 0, 0),
                                            Json::parse(rest.section(QLatin1Char(' '), 1).toStdString()));
            else if (verb == QLatin1String("review"))
                w.setReviewed(true);
            else if (verb == QLatin1String("signin"))
                signInAgain();
            else if (verb == QLatin1String("create"))
                crtest::wait(w.createAsync());
            else
                throw std::runtime_error("unknown step " + step.toStdString());
        }
    }

private Q_SLOTS:
    // The order matters: the service must run before its origin can be given to the client, and
    // the client must exist before the scope can hand it out. The sign-in comes last because it
    // goes through the configured client.
    void init() {
        service = crtest::startService();
        // The client's constructor needs the storage before there is a client to own it, so the
        // storage is created without a parent. Setting the parent right afterwards lets the client
        // delete it, and nothing else may.
        auto* storage = new MemorySecureStorage();
        client = makeShared<ApiClient>(storage);
        storage->setParent(client.get());
        client->configure(service->origin());
        // The function passed in takes a delay and a callback and does nothing with either, so no
        // timed callback ever runs. A notice can then be read from current() without racing a
        // timer.
        notices = makeShared<FeedbackQueue>([](std::chrono::milliseconds, std::function<void()>) {});
        // Everything that asks this scope for the client or the feedback queue gets the objects
        // made above, so a test can look at the same queue the wizard writes to.
        scope = std::make_unique<ProviderScope>(
            std::vector<ProviderOverride>{apiClientProvider.overrideWith(client), feedbackProvider.overrideWith(notices)});
        auto& auth = devservice::authState(*service);
        const devservice::AuthSession seed = auth.seedSession(QStringLiteral("u-1001"));
        crtest::wait(client->accept(ApiReply{auth.signInData(seed), auth.signInMisc(seed)}));
    }
    // Teardown runs against the order of init(): first the scope, whose overrides were made from
    // the client and the notices, then those two, and the service last. The short wait runs the
    // event loop, so events left over from the client's end, deferred deletions included, are
    // handled while the service still exists.
    void cleanup() {
        scope.reset();
        notices.reset();
        client.reset();
        QTest::qWait(20);
        service.reset();
    }

    void loadingPreselectsProductionAndPrefills() {
        auto w = open();
        QVERIFY(w->error().isEmpty());
        // stages() holds the enabled stages as pairs of stage id and entered values. One entry
        // means that production alone is ticked after loading, which is why most scripts below
        // need no stage step.
        QCOMPARE(w->stages().size(), size_t(1));
        QCOMPARE(w->stages().front().first, QStringLiteral("stg_prod"));
        QCOMPARE(w->stages().front().second.branch, QStringLiteral("main"));
        QCOMPARE(w->text(QStringLiteral("port")), QStringLiteral("3000"));
        QCOMPARE(w->text(QStringLiteral("baseDirectory")), QStringLiteral("/"));
        QVERIFY(w->hasConnections());

        // The static candidate: no port in its contract, publish directory only outside it, no
        // environment keys of its own (the analysis's are taken).
        play(*w, QStringLiteral("repo storefront; branch stg_prod=release; analyze; choose 1"));
        // The branch step comes before both the analysis and the choice of a candidate, so this
        // shows that neither of them writes over a stage branch the user typed.
        QCOMPARE(w->stages().front().second.branch, QStringLiteral("release")); // typed: kept
        QCOMPARE(w->text(QStringLiteral("port")), QStringLiteral("3000"));
        QCOMPARE(w->text(QStringLiteral("publishDirectory")), QStringLiteral("dist"));
        QCOMPARE(w->text(QStringLiteral("runtimeCode")), QStringLiteral("static-web"));
        QCOMPARE(w->environmentCount(), 1);
        QCOMPARE(w->environmentRow(0).value(QStringLiteral("key")).toString(), QStringLiteral("LOG_LEVEL"));
        // A second candidate replaces the rows; values typed before are gone.
        play(*w, QStringLiteral("env 0=debug; choose 0"));
        // Candidate 0 brings two rows of its own, so row 0 is now another variable and the "debug"
        // typed into the former row 0 must not turn up in it.
        QCOMPARE(w->environmentCount(), 2);
        // The star marks a variable that must have a value. Emptying this row is refused with
        // requiredEnvironment in the refusal table below, while the unstarred row 1 is sent with
        // an empty value.
        QCOMPARE(w->environmentRow(0).value(QStringLiteral("label")).toString(), QStringLiteral("DATABASE_URL *"));
        QCOMPARE(w->environmentRow(1).value(QStringLiteral("build")).toBool(), true);
        QCOMPARE(w->text(QStringLiteral("runtimeCode")), QStringLiteral("node-20")); // node-18 is inactive
        // The key is put in upper case before it is stored and compared. "api_key" becomes API_KEY
        // in row 2, after the two rows of the candidate, so the later "API_KEY" is refused as a
        // duplicate. A leading digit and a hyphen are refused as well.
        QVERIFY(w->addVariable(QStringLiteral("api_key")));
        QVERIFY(!w->addVariable(QStringLiteral("1KEY")));
        QVERIFY(!w->addVariable(QStringLiteral("A-B")));
        QVERIFY(!w->addVariable(QStringLiteral("API_KEY")));
        QCOMPARE(w->environmentRow(2).value(QStringLiteral("key")).toString(), QStringLiteral("API_KEY"));

        // A failed options request leaves the wizard usable, with no stage preselected.
        service->failNext(apps + QStringLiteral("/options"), 500);
        // The failure was armed before this call because the options are requested while the
        // wizard loads. This second wizard shares the scope with the first but none of its entered
        // state.
        auto failed = open();
        QCOMPARE(failed->error(), failureTextForStatus(500));
        QVERIFY(!failed->busy());
        QVERIFY(failed->stages().empty());
    }

    // Each row pairs a script with the whole body it must produce. The configuration fields appear
    // twice by design: once at the top level for the application and again inside each stage,
    // which repeats them unless it has values of its own.
    void createSendsItsBody_data() {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("body");
        // The prefilled application configuration of the first storefront source, with its two
        // environment rows, is written once and reused.
        const QString env =
            R"([{"key":"DATABASE_URL","value":" postgres://db ","isSecret":true,"scope":"runtime","buildExposureAcknowledged":false},)"
            R"({"key":"NEXT_PUBLIC_API","value":"","isSecret":false,"scope":"build","buildExposureAcknowledged":true}])";
        // This is a run of fields without enclosing braces, so the same text can be placed in the
        // top-level object and in a stage object. The rows add the braces, and a row's closing
        // "}]}" ends the last stage, the stage list and the body.
        const QString cfg = t(R"("baseDirectory":"apps/web","port":3000,"environmentVariables":%1,)"
                                           R"("installCommand":"npm ci","buildCommand":"npm run build","startCommand":"npm start","publishDirectory":".next")")
                                .arg(env);
        const QString head = t(
            R"({"name":"Storefront","repository":"@gh/storefront","branch":"main",)");
        // The override list is empty because these rows leave the detected values alone. A changed
        // field must be listed with its original value, the new one and the reason, as later rows
        // show.
        const QString scan = t(R"("sourceScanId":"scan_77","sourceCandidateId":"sc_web","sourceOverrides":[],)");
        // The blanks around the database URL are deliberate: environment values are sent exactly
        // as typed, unlike branch or port, which are trimmed. "ack 1" acknowledges the
        // build-scoped row, and that turns its buildExposureAcknowledged to true in the expected
        // body.
        const QString ready = QStringLiteral(
            "text name=Storefront; repo storefront; analyze; choose 0; env 0= postgres://db ; ack 1;");

        // No step sets the runtime, the framework, the build pack, the commands or the port, so
        // these values can come only from the analysis and the chosen candidate or from loading.
        QTest::newRow("production stage, detected configuration")
            << ready + "review; create"
            << head + scan +
                   t(R"("runtimeCode":"node-20","framework":"Next.js","buildPack":"nixpacks",)"
                                  R"("environmentDefaultsReviewed":true,"deploymentMethod":"branch_based","autoRidiraEnabled":false,)") +
                   cfg + t(R"(,"stages":[{"stageDefinitionId":"stg_prod","branch":"main","autoRidiraEnabled":false,)") +
                   cfg + "}]}";

        // The stage's own configuration wins key by key over the application's. Port 8080 and the
        // empty variable list replace 3000 and the two rows, the directories and commands are
        // still taken from the application, and keys the application does not have follow at the
        // end. The branch " develop " is sent trimmed, and the automatic flag of staging leaves
        // production and the application at false.
        QTest::newRow("two stages, own port and domains, automatic staging")
            << ready +
                   R"(stage stg_staging on; branch stg_staging= develop ; auto stg_staging on;)"
                   R"(config stg_staging {"port":8080,"environmentVariables":[],"domains":["staging.halvex.example"],"storageSpaceId":"sp_assets","databases":[]}; review; create)"
            << head + scan +
                   t(R"("runtimeCode":"node-20","framework":"Next.js","buildPack":"nixpacks",)"
                                  R"("environmentDefaultsReviewed":true,"deploymentMethod":"branch_based","autoRidiraEnabled":false,)") +
                   cfg + t(R"(,"stages":[{"stageDefinitionId":"stg_prod","branch":"main","autoRidiraEnabled":false,)") + cfg +
                   t(R"(},{"stageDefinitionId":"stg_staging","branch":"develop","autoRidiraEnabled":true,)"
                                  R"("baseDirectory":"apps/web","port":8080,"environmentVariables":[],)"
                                  R"("installCommand":"npm ci","buildCommand":"npm run build","startCommand":"npm start","publishDirectory":".next",)"
                                  R"("domains":["staging.halvex.example"],"storageSpaceId":"sp_assets","databases":[]}]})");

        // With manual_promotion the branch typed for staging is ignored when the body is built:
        // "develop" is entered, yet both stages send "main", the branch of production, the first
        // enabled stage.
        QTest::newRow("promotion: every stage takes the first enabled branch")
            << ready + "stage stg_staging on; branch stg_staging=develop; method manual_promotion; review; create"
            << head + scan +
                   t(R"("runtimeCode":"node-20","framework":"Next.js","buildPack":"nixpacks",)"
                                  R"("environmentDefaultsReviewed":true,"deploymentMethod":"manual_promotion","autoRidiraEnabled":false,)") +
                   cfg + t(R"(,"stages":[{"stageDefinitionId":"stg_prod","branch":"main","autoRidiraEnabled":false,)") + cfg +
                   t(R"(},{"stageDefinitionId":"stg_staging","branch":"main","autoRidiraEnabled":false,)") + cfg + "}]}";

        // Emptied fields are treated differently: installCommand disappears from the body, while
        // baseDirectory stays as an empty text. Neither counts as an override, so the changed
        // start command is the one entry in the list. Both %1 places, in the application and in
        // the stage, are filled by a single arg().
        QTest::newRow("production unticked, staging alone; changed start command, emptied install")
            << ready +
                   "stage stg_prod off; stage stg_staging on; text installCommand=; text baseDirectory=;"
                   "text startCommand=node server.js; text overrideReason=Custom server entry; review; create"
            << head +
                   t(
                       R"("sourceScanId":"scan_77","sourceCandidateId":"sc_web","sourceOverrides":[{"field":"startCommand",)"
                       R"("originalValue":"npm start","overriddenValue":"node server.js","reason":"Custom server entry"}],)"
                       R"("runtimeCode":"node-20","framework":"Next.js","buildPack":"nixpacks",)"
                       R"("environmentDefaultsReviewed":true,"deploymentMethod":"branch_based","autoRidiraEnabled":false,)"
                       R"("baseDirectory":"","port":3000,"environmentVariables":%1,"buildCommand":"npm run build","startCommand":"node server.js","publishDirectory":".next",)"
                       R"("stages":[{"stageDefinitionId":"stg_staging","branch":"main","autoRidiraEnabled":false,)"
                       R"("baseDirectory":"","port":3000,"environmentVariables":%1,"buildCommand":"npm run build","startCommand":"node server.js","publishDirectory":".next"}]})")
                       .arg(env);

        // The publish directory was not typed but still counts as an override, because the
        // candidate's contract does not cover it; its original value is sent as the text "None".
        // The port appears as text in the override and as the number 8081 in the configuration. An
        // absent framework is sent as null, whereas the absent install and start commands are left
        // out.
        QTest::newRow("connected account, static source with publish directory outside its contract")
            << QStringLiteral("connection gh_1; text name=Docs; repo storefront; text branch= main ; analyze; choose 1;"
                              "text overrideReason=Static docs only; runtime static-web; text port= 8081 ; review; create")
            << t(
                   R"({"name":"Docs","repository":"@gh/storefront","branch":"main","githubConnectionId":"gh_1",)"
                   R"("sourceScanId":"scan_77","sourceCandidateId":"sc_docs","sourceOverrides":[)"
                   R"({"field":"port","originalValue":"3000","overriddenValue":"8081","reason":"Static docs only"},)"
                   R"({"field":"publishDirectory","originalValue":"None","overriddenValue":"dist","reason":"Static docs only"}],)"
                   R"("runtimeCode":"static-web","framework":null,"buildPack":"static","environmentDefaultsReviewed":true,)"
                   R"("deploymentMethod":"branch_based","autoRidiraEnabled":false,"baseDirectory":"docs","port":8081,)"
                   R"("environmentVariables":[{"key":"LOG_LEVEL","value":"","isSecret":false,"scope":"runtime","buildExposureAcknowledged":false}],)"
                   R"("buildCommand":"make html","publishDirectory":"dist","stages":[{"stageDefinitionId":"stg_prod","branch":"main",)"
                   R"("autoRidiraEnabled":false,"baseDirectory":"docs","port":8081,)"
                   R"("environmentVariables":[{"key":"LOG_LEVEL","value":"","isSecret":false,"scope":"runtime","buildExposureAcknowledged":false}],)"
                   R"("buildCommand":"make html","publishDirectory":"dist"}]})");

        // A manual source carries manualSourceOverride in place of the scan id, the candidate id
        // and the override list. No step enters the stack: "python" goes with the runtime
        // python-3.12. The runtime, the reason and the accepted risk must be entered before the
        // manual step, since that step sends them.
        QTest::newRow("manual override proven by the server")
            << QStringLiteral("text name=Runner; repo unproven; analyze; runtime python-3.12; text framework=Flask;"
                              "text overrideReason=Plain script app; risk; manual; choose 0; review; create")
            << t(
                   R"({"name":"Runner","repository":"@gh/unproven","branch":"main",)"
                   R"("manualSourceOverride":{"acceptedRisk":true,"reason":"Plain script app","runtimeCode":"python-3.12","stack":"python","framework":"Flask"},)"
                   R"("runtimeCode":"python-3.12","framework":"Flask","buildPack":"nixpacks","environmentDefaultsReviewed":true,)"
                   R"("deploymentMethod":"branch_based","autoRidiraEnabled":false,"baseDirectory":"/","port":8080,"environmentVariables":[],)"
                   R"("startCommand":"./run.sh","stages":[{"stageDefinitionId":"stg_prod","branch":"main","autoRidiraEnabled":false,)"
                   R"("baseDirectory":"/","port":8080,"environmentVariables":[],"startCommand":"./run.sh"}]})");
    }
    // The error is checked before the request, so a script that is refused fails with the wizard's
    // own text and not with a bare count of zero.
    void createSendsItsBody() {
        QFETCH(QString, script);
        QFETCH(QString, body);
        auto w = open();
        int created = 0;
        // The signal is counted, not merely noticed, so that reporting one creation twice would
        // fail the test too.
        connect(w.get(), &ApplicationWizardState::createdData, this, [&created] { ++created; });
        play(*w, script);
        QVERIFY2(w->error().isEmpty(), qPrintable(w->error()));
        const auto sent = posts(apps);
        QCOMPARE(sent.size(), 1);
        // Parsing and dumping both sides removes differences in white space. The ordered JSON type
        // keeps the keys as they were written, so the order of the fields is part of the
        // comparison.
        QCOMPARE(Json::parse(sent.front().body.toStdString()).dump(), Json::parse(body.toStdString()).dump());
        QCOMPARE(created, 1);
        QCOMPARE(notices->current(), wizardtext::queued);
    }

    void automaticDeploymentsNeedTheOptions() {
        // The limit is switched off before open(), because the wizard takes its options while
        // loading.
        area().wizardOptions["limits"]["deployments"]["autoEnabled"] = false;
        auto w = open();
        play(*w, QStringLiteral("text name=Storefront; repo storefront; analyze; choose 0; env 0=x;"
                                "auto stg_prod on; review; create"));
        // value(0) yields an empty entry if no creation was sent, and parsing its empty body
        // throws, so a refused script cannot pass here unseen.
        const Json body = Json::parse(posts(apps).value(0).body.toStdString());
        // The script turned production's automatic flag on, but the options forbid it, so both the
        // application and the stage must send false.
        QCOMPARE(body["autoRidiraEnabled"].dump(), Json(false).dump());
        QCOMPARE(body["stages"][0]["autoRidiraEnabled"].dump(), Json(false).dump());
    }

    void everyRefusalHasItsText_data() {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("message");
        // This script is complete enough to be created once reviewed, as the passing rows further
        // down show. A row that adds one change to it therefore fails for that change alone.
        const QString ready = QStringLiteral("text name=Storefront; repo storefront; analyze; choose 0; env 0=x;");
        QTest::newRow("account changed") << ready + "review; signin; create" << wizardtext::accountChanged;
        // The form is empty here, so many checks would fail. Getting this text shows that the
        // review mark is checked before the repository, the name and the source.
        QTest::newRow("not reviewed, nothing filled") << QStringLiteral("create") << wizardtext::notReviewed;
        // The name is empty as well, yet the repository text appears: whether the analysis still
        // fits is decided before name and runtime are looked at.
        QTest::newRow("nothing analysed") << QStringLiteral("review; create") << wizardtext::repositoryChanged;
        // An analysis counts only for the repository and branch it was made with. The review step
        // comes after the edit, so the cleared review mark is not what stops the creation.
        QTest::newRow("branch edited after analysis")
            << ready + "text branch=dev; review; create" << wizardtext::repositoryChanged;
        QTest::newRow("connection changed after analysis")
            << ready + "connection gh_2; review; create" << wizardtext::repositoryChanged;
        QTest::newRow("one-character name") << ready + "text name=A; review; create" << wizardtext::nameAndRuntime;
        // The chosen candidate is a Node one, and a runtime has to suit its candidate's language.
        // This shares its text with the name that is too short.
        QTest::newRow("runtime of another language")
            << ready + "runtime python-3.12; review; create" << wizardtext::nameAndRuntime;
        // The manual analysis ran without a framework. Entering Django afterwards makes the
        // override differ from what the service was asked about, so it has to be analysed again.
        QTest::newRow("manual framework changed")
            << QStringLiteral("text name=Runner; repo unproven; analyze; runtime python-3.12; text overrideReason=Plain script app;"
                              "risk; manual; choose 0; text framework=Django; review; create")
            << wizardtext::manualChanged;
        // Ports 1 to 65535 are accepted, and the passing rows cover both ends. No override reason
        // is typed in these four rows, yet the port text is the one shown, so the port check comes
        // before the reason check.
        QTest::newRow("port 0") << ready + "text port=0; review; create" << wizardtext::badPort;
        QTest::newRow("port 65536") << ready + "text port=65536; review; create" << wizardtext::badPort;
        QTest::newRow("port letters") << ready + "text port=http; review; create" << wizardtext::badPort;
        QTest::newRow("port empty") << ready + "text port=; review; create" << wizardtext::badPort;
        QTest::newRow("no source chosen")
            << QStringLiteral("text name=Storefront; repo storefront; analyze; runtime custom; review; create")
            << wizardtext::noSource;
        QTest::newRow("unsupported repository")
            << QStringLiteral("text name=Storefront; repo unsupported; analyze; choose 0; env 0=x; review; create")
            << wizardtext::analysisErrors;
        QTest::newRow("required value empty") << ready + "env 0=; review; create" << wizardtext::requiredEnvironment;
        // Between one and four stages may be enabled. Production is ticked from the start, so
        // unticking it leaves none, and the four added in the next row make five.
        QTest::newRow("no stage") << ready + "stage stg_prod off; review; create" << wizardtext::stageCount;
        QTest::newRow("five stages")
            << ready + "stage stg_staging on; stage stg_preview on; stage stg_dev on; stage stg_qa on; review; create"
            << wizardtext::stageCount;
        // A command that differs from the detected one needs a reason of at least ten characters.
        // Nine are refused here and ten pass below.
        QTest::newRow("override reason of nine characters")
            << ready + "text startCommand=node app; text overrideReason=123456789; review; create"
            << wizardtext::overrideReason;
        // These scripts end at the analysis, which itself refuses the address: it must be https
        // and on github.com. An empty branch gets the same text, even with a good address.
        QTest::newRow("http repository") << QStringLiteral("text repository=http://github.com/halvex/storefront; analyze")
                                         << wizardtext::badRepository;
        QTest::newRow("other host") << QStringLiteral("text repository=https://gitlab.com/halvex/storefront; analyze")
                                    << wizardtext::badRepository;
        QTest::newRow("empty branch") << QStringLiteral("repo storefront; text branch= ; analyze") << wizardtext::badRepository;
        // A manual analysis needs both a reason of at least ten characters and the accepted risk.
        // This row lacks the length and the next one lacks the acceptance; the text is the same.
        QTest::newRow("manual reason of nine characters")
            << QStringLiteral("repo unproven; analyze; runtime python-3.12; text overrideReason=123456789; risk; manual")
            << wizardtext::manualRefused;
        QTest::newRow("manual risk not accepted")
            << QStringLiteral("repo unproven; analyze; runtime python-3.12; text overrideReason=Plain script app; manual")
            << wizardtext::manualRefused;
        QTest::newRow("failing analysis shows the status text, not the server's")
            << QStringLiteral("repo broken; analyze") << failureTextForStatus(502);
    }
    void everyRefusalHasItsText() {
        QFETCH(QString, script);
        QFETCH(QString, message);
        // A runtime of no language suits a candidate of none: the only way to reach "no source".
        area().wizardOptions["runtimes"].push_back(Json::parse(R"({"code":"custom","status":"active"})"));
        auto w = open();
        play(*w, script);
        QCOMPARE(w->error(), message);
        QVERIFY(!w->busy());
        // Every refusal must be decided before anything is sent to create the application.
        // Analysis requests go to their own path and do not count here.
        QVERIFY(posts(apps).isEmpty());
    }

    // These rows sit just inside the limits that the refusal table crosses, so the two tables
    // together pin each limit from both sides.
    void passingEdgesOfTheChecks_data() {
        QTest::addColumn<QString>("script");
        const QString ready = QStringLiteral("text name=Storefront; repo storefront; analyze; choose 0; env 0=x;");
        QTest::newRow("two-character name") << ready + "text name=Ab; review; create";
        // Port 1 is in range but differs from the detected 3000, so it also needs a reason.
        // Without one, the row would be refused for that and say nothing about the range.
        QTest::newRow("port 1") << ready + "text port=1; text overrideReason=Low port on purpose; review; create";
        QTest::newRow("port 65535") << ready + "text port=65535; text overrideReason=High port on purpose; review; create";
        // The address is compared with the analysed one without its outer blanks, so the earlier
        // analysis stays valid.
        QTest::newRow("blanks around the URL") << ready + "text repository=  https://github.com/halvex/storefront ; review; create";
        // A required value must not be empty, but blanks count as a value, in line with
        // environment values being sent untrimmed.
        QTest::newRow("required value of blanks") << ready + "env 0=   ; review; create";
        QTest::newRow("four stages")
            << ready + "stage stg_staging on; stage stg_preview on; stage stg_dev on; review; create";
        QTest::newRow("reason of ten characters")
            << ready + "text startCommand=node app; text overrideReason=1234567890; review; create";
        QTest::newRow("manual reason of ten characters")
            << QStringLiteral("text name=Runner; repo unproven; analyze; runtime python-3.12; text overrideReason=1234567890;"
                              "risk; manual; choose 0; review; create");
    }
    void passingEdgesOfTheChecks() {
        QFETCH(QString, script);
        auto w = open();
        play(*w, script);
        QVERIFY2(w->error().isEmpty(), qPrintable(w->error()));
        QCOMPARE(posts(apps).size(), 1);
    }

    void reviewMarkFollowsTheChanges() {
        auto w = open();
        play(*w, QStringLiteral("text name=Storefront; repo storefront; analyze; choose 0; review"));
        w->addVariable(QStringLiteral("EXTRA"));
        w->setRiskAccepted(true);
        QVERIFY(w->reviewed()); // neither clears it
        // The changes pile up on one wizard, but each is played after a fresh review step, so a
        // cleared mark can come only from that change. Some entries set what is already there,
        // such as runtime node-20, and they must clear the mark too.
        for (const QString& change : {QStringLiteral("env 0=y"), QStringLiteral("ack 1"), QStringLiteral("text framework=Remix"),
                                      QStringLiteral("stage stg_qa on"), QStringLiteral("auto stg_prod on"),
                                      QStringLiteral("branch stg_prod=x"), QStringLiteral("method manual_promotion"),
                                      QStringLiteral("runtime node-20"), QStringLiteral("config stg_prod {}"),
                                      QStringLiteral("analyze")}) {
            play(*w, QStringLiteral("review; ") + change);
            QVERIFY2(!w->reviewed(), qPrintable(change));
        }
        // A connection change empties the analysis instead.
        play(*w, QStringLiteral("choose 0; review; connection gh_1"));
        // The mark survives here, but create() would still stop, because without an analysis the
        // repository check refuses first.
        QVERIFY(w->reviewed());
        QVERIFY(!w->hasAnalysis());
        QVERIFY(w->source().empty());
    }

    void analysisCarriesTheOverrideOnlyWhenManual() {
        auto w = open();
        play(*w, QStringLiteral("repo unproven; analyze"));
        // An analysis that proves no source opens the manual block, and the later script fills in
        // what that block asks for.
        QVERIFY(w->manualBlock());
        play(*w, QStringLiteral("runtime python-3.12; text overrideReason=Plain script app; risk; manual"));
        const Json manualBody = Json::parse(t(R"({"repository":"@gh/unproven","branch":"main", "manualOverride":{"acceptedRisk":true,"reason":"Plain script app","runtimeCode":"python-3.12","stack":"python"}})").toStdString());
        // Two analyses have been posted by now, the plain one and the manual one, so last() picks
        // the manual one.
        Json sent = Json::parse(posts(apps + QStringLiteral("/analyze-source")).last().body.toStdString());
        QCOMPARE(sent.dump(), manualBody.dump());
        QVERIFY(!w->manualBlock()); // the server proved a source
        play(*w, QStringLiteral("connection gh_2; analyze"));
        // The ordinary analysis after the manual one must not carry the override along, although a
        // manual analysis was accepted before. The expected body has the connection id in its
        // place.
        const Json connectedBody = Json::parse(t(R"({"repository":"@gh/unproven","branch":"main", "githubConnectionId":"gh_2"})").toStdString());
        sent = Json::parse(posts(apps + QStringLiteral("/analyze-source")).last().body.toStdString());
        QCOMPARE(sent.dump(), connectedBody.dump());
        QVERIFY(!w->manualOverride());
        // An empty repository shows no manual block; a failed analysis keeps the previous one.
        play(*w, QStringLiteral("repo empty; analyze"));
        // Having an analysis is not the same as having a manual block: the request for the empty
        // repository succeeded, so there is a result, but it offers nothing to override.
        QVERIFY(w->hasAnalysis() && !w->manualBlock());
        play(*w, QStringLiteral("repo broken; analyze"));
        QVERIFY(w->hasAnalysis());
    }

    // The request has no idempotency key: a press while it runs is dropped, not kept for later, and
    // a failure reply does not send it again.
    void aSecondPressSendsNothing() {
        auto w = open();
        play(*w, QStringLiteral("text name=Storefront; repo storefront; analyze; choose 0; env 0=x; review"));
        // Holding the reply keeps the first request open for as long as the test needs, so the
        // further presses surely fall into the busy time. The 503 is what the held request is
        // answered with once released.
        area().holdCreations = true;
        area().createFailStatus = 503;
        w->create();
        QVERIFY(w->busy());
        // The first request must have reached the service before the next presses, otherwise a
        // count of one could not tell a dropped press from a late one.
        QTRY_COMPARE(posts(apps).size(), 1);
        w->create();
        w->create();
        // This wait returns although the first request is still held, so a dropped press finishes
        // at once and does not wait for the running one.
        crtest::wait(w->createAsync());
        QVERIFY(w->busy());
        area().releaseHeld();
        QTRY_VERIFY(!w->busy());
        QCOMPARE(w->error(), failureTextForStatus(503));
        QVERIFY(w->reviewed()); // a failure keeps what was entered
        // Nothing was queued behind the busy flag: the service hears no more.
        crtest::wait(client->request(QStringLiteral("GET"), apps + QStringLiteral("/options")));
        QCOMPARE(posts(apps).size(), 1);
        QCOMPARE(area().heldCreations.size(), size_t(0));
        // Only a fresh press sends again.
        area().holdCreations = false;
        area().createFailStatus = 0;
        // No review step is needed before this press, because the failure kept the mark. The count
        // of 2 includes the failed request from before.
        crtest::wait(w->createAsync());
        QCOMPARE(posts(apps).size(), 2);
        QVERIFY(w->error().isEmpty());
    }

    // Here the account changes after the request has left, unlike the "account changed" row above,
    // where nothing is sent. The creation may have succeeded on the service, but its reply belongs
    // to the former account, so the wizard reports accountChanged and emits no createdData. The
    // busy flag must still be cleared.
    void accountChangeDuringTheRequestDropsTheReply() {
        auto w = open();
        play(*w, QStringLiteral("text name=Storefront; repo storefront; analyze; choose 0; env 0=x; review"));
        int created = 0;
        connect(w.get(), &ApplicationWizardState::createdData, this, [&created] { ++created; });
        area().holdCreations = true;
        w->create();
        // The request has to be on its way before the sign-in; otherwise this would test the check
        // made before sending.
        QTRY_COMPARE(posts(apps).size(), 1);
        signInAgain();
        area().releaseHeld();
        QTRY_VERIFY(!w->busy());
        QCOMPARE(w->error(), wizardtext::accountChanged);
        QCOMPARE(created, 0);
    }

    // An empty message means that the field is accepted. Unlike the wizard's own port, a stage's
    // port may be empty.
    void stageFormChecksAndResult_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message");
        QTest::newRow("port 0") << "port" << "0" << stageformtext::badPort;
        QTest::newRow("port 65536") << "port" << "65536" << stageformtext::badPort;
        QTest::newRow("port letters") << "port" << "web" << stageformtext::badPort;
        QTest::newRow("port empty") << "port" << "" << "";
        QTest::newRow("port with blanks") << "port" << " 8080 " << "";
        // The rule looks at whole parts between slashes: "app/../etc" has a part that is exactly
        // "..", while "app/..hidden" has a part that merely begins with two dots and passes.
        QTest::newRow("parent part") << "baseDirectory" << "app/../etc" << stageformtext::parentDirectory;
        QTest::newRow("two dots alone") << "baseDirectory" << ".." << stageformtext::parentDirectory;
        QTest::newRow("dots that begin a part") << "baseDirectory" << "app/..hidden" << "";
        QTest::newRow("publish directory has no rule") << "publishDirectory" << "../out" << "";
        // A prefix has 2 to 40 characters and starts with an upper-case letter; lower-case letters
        // are refused. The rows cover 1, 2, 40 and 41 characters.
        QTest::newRow("prefix DB") << "prefix" << "DB" << "";
        QTest::newRow("prefix one letter") << "prefix" << "D" << stageformtext::badPrefix;
        QTest::newRow("prefix lower case") << "prefix" << "Db" << stageformtext::badPrefix;
        QTest::newRow("prefix digit first") << "prefix" << "1DB" << stageformtext::badPrefix;
        // In a regular expression, a closing $ also matches before a final line feed, so a check
        // written that way would let this text through. The row keeps the match exact.
        QTest::newRow("prefix with a final line feed") << "prefix"
                                                       << "DB\n"
                                                       << stageformtext::badPrefix;
        QTest::newRow("prefix of 41") << "prefix" << QString(41, QLatin1Char('A')) << stageformtext::badPrefix;
        QTest::newRow("prefix of 40") << "prefix" << QString(40, QLatin1Char('A')) << "";
    }
    void stageFormChecksAndResult() {
        QFETCH(QString, field);
        QFETCH(QString, text);
        QFETCH(QString, message);
        ApplicationStageFormState form;
        form.setup(Json::object(), ApplicationStageFormState::Json::parse(
                                       R"({"databases":[{"id":"db_orders","name":"orders"}]})"));
        // Messages are looked up by field name, but a prefix belongs to one linked database, so
        // its key carries the database id as well.
        QString key = field;
        if (field == QLatin1String("prefix")) {
            // The database is linked first because the prefix is a property of the link.
            form.setDatabaseLinked(QStringLiteral("db_orders"), true);
            form.setPrefix(QStringLiteral("db_orders"), text);
            key = QStringLiteral("prefix:db_orders");
        } else {
            form.setFieldText(field, text);
        }
        const auto result = form.result();
        QCOMPARE(form.message(key), message);
        // One refused field withholds the whole result, so a value and a message never come
        // together in these rows.
        QCOMPARE(result.has_value(), message.isEmpty());
        // The port is typed as " 8080 " but must come out trimmed and as a JSON number, not as
        // text.
        if (result && field == QLatin1String("port") && !text.trimmed().isEmpty())
            QCOMPARE((*result)["port"].dump(), Json(8080).dump());
        // An empty port leaves the key out entirely. In the wizard's body, a stage without its own
        // port then takes the application's, as it does for other keys it lacks.
        if (result && field == QLatin1String("port") && text.isEmpty())
            QVERIFY(!result->contains("port"));
    }

    void stageFormBuildsItsConfiguration() {
        ApplicationStageFormState form;
        const Json options = Json::parse(R"({"spaces":[{"id":"sp_assets","name":"Assets"}],"databases":[ {"id":"a","name":"A"},{"id":"b","name":"B"},{"id":"c","name":"C"},{"id":"d","name":"D"}, {"id":"e","name":"E"},{"id":"f","name":"F"}]})");
        // The input is uneven on purpose: TOKEN has a key the form does not know, which must not
        // reach the result, and MODE has no value, which must come out as an empty text.
        form.setup(Json::parse(R"({"environmentVariables":[ {"key":"TOKEN","value":"  s3cret","isSecret":true,"scope":"both","buildExposureAcknowledged":false,"extra":1}, {"key":"MODE","scope":"runtime"}],"port":9000,"domains":["a.example","b.example"],"storageSpaceId":"sp_assets"})"),
                   options);
        QCOMPARE(form.fieldText(QStringLiteral("port")), QStringLiteral("9000"));
        QCOMPARE(form.fieldText(QStringLiteral("domains")), QStringLiteral("a.example, b.example"));
        QCOMPARE(form.fieldLabel(QStringLiteral("baseDirectory")), QStringLiteral("base Directory"));
        QCOMPARE(form.storageLabel(), QStringLiteral("Storage selected"));
        form.setEnvironmentAck(0, true);
        // The list is split at the commas, each name is trimmed and put in lower case, and the
        // empty entry between the two commas is dropped, leaving shop.example and api.example.
        form.setFieldText(QStringLiteral("domains"), QStringLiteral(" Shop.Example ,, API.example "));
        form.setFieldText(QStringLiteral("startCommand"), QStringLiteral("  npm run serve "));
        // The default prefix follows the number of links at the moment of linking. Linking b makes
        // two, hence DB2; removing a leaves one, so linking c makes two again and gives DB2 a
        // second time.
        form.setDatabaseLinked(QStringLiteral("a"), true);
        form.setDatabaseLinked(QStringLiteral("b"), true);
        form.setDatabaseLinked(QStringLiteral("a"), false);
        form.setDatabaseLinked(QStringLiteral("c"), true); // DB2 like b: prefixes are not made unique
        // Picking an empty id clears the storage chosen in the configuration. The result then
        // holds an explicit null for storageSpaceId and does not leave the key out.
        form.pickSpace(QString());
        QCOMPARE(form.storageLabel(), QStringLiteral("Choose stage storage"));
        auto result = form.result();
        QVERIFY(result);
        const Json expected = Json::parse(R"({"startCommand":"npm run serve","port":9000,"environmentVariables":[ {"key":"TOKEN","isSecret":true,"scope":"both","buildExposureAcknowledged":true,"value":"  s3cret"}, {"key":"MODE","scope":"runtime","value":""}],"domains":["shop.example","api.example"],"storageSpaceId":null, "databases":[{"databaseId":"b","environmentPrefix":"DB2","autoInjectEnvironment":false}, {"databaseId":"c","environmentPrefix":"DB2","autoInjectEnvironment":false}]})");
        QCOMPARE(result->dump(), expected.dump());
        // Five databases pass; six are refused with the notice.
        for (const char* id : {"a", "d", "e"})
            form.setDatabaseLinked(QString::fromLatin1(id), true);
        // b and c are still linked from above, so the loop brings the count to exactly five.
        // Linking f next makes six.
        QVERIFY(form.result());
        form.setDatabaseLinked(QStringLiteral("f"), true);
        QString notice;
        // Too many databases is a fault of no single field, so its text is handed back through the
        // pointer and not through message().
        QVERIFY(!form.result(&notice));
        QCOMPARE(notice, stageformtext::tooManyDatabases);
    }
};

// The test class is declared in a .cpp file, so the code moc generates for it has to be included
// here, after the class, for its slots and signal connections to be built.
CR_TEST_MAIN(TestAppWizard)
#include "tst_app_wizard.moc"
