// The application wizard in a real window against the local service: the four steps walked from the
// applications list to a created application with two stages, the step restored from the address,
// the create button held while its request runs, and screenshots of every step in both themes.
#include "app/root_view.h"
#include "area_auth.h"
#include "area_resources.h"
#include "area_session.h"
#include "core/api/api_client.h"
#include "core/session/secure_storage_factory.h"
#include "core/session/session_controller.h"
#include "core/startup_providers.h"
#include "core/url_form.h"
#include "features/ridira/application_wizard.h"
#include "kit/theme/theme_state.h"
#include "kit/widgets/app_bottom_sheet.h"
#include "navigation/overlay_links.h"
#include "navigation/router.h"
#include "test_support.h"

#include <QDir>
#include <QQuickItem>
#include <QQuickView>

using namespace cr;
using Json = nlohmann::ordered_json;

class TestAppWizardWindow : public QObject {
    Q_OBJECT

    const QString apps = QStringLiteral("/api/v1/workspaces/1001/applications");
    std::unique_ptr<devservice::DevService> service;
    std::shared_ptr<ApiClient> client;
    std::unique_ptr<ProviderScope> scope;
    std::unique_ptr<RootView> root;
    std::unique_ptr<QQuickView> view;

    static QQuickItem* findIn(QQuickItem* item, const QString& name) {
        if (!item || !item->isVisible())
            return nullptr;
        if (item->objectName() == name)
            return item;
        for (QQuickItem* child : item->childItems())
            if (QQuickItem* found = findIn(child, name))
                return found;
        return nullptr;
    }
    static QQuickItem* editorIn(QQuickItem* item) {
        if (!item || !item->isVisible())
            return nullptr;
        const QByteArray type = item->metaObject()->className();
        if (type.startsWith("QQuickTextEdit") || type.startsWith("QQuickTextInput"))
            return item;
        for (QQuickItem* child : item->childItems())
            if (QQuickItem* found = editorIn(child))
                return found;
        return nullptr;
    }
    QQuickItem* find(const QString& name) const { return findIn(view->contentItem(), name); }
    // The labels of a record view's top-level entries, in order.
    static QStringList detailLabels(QQuickItem* details) {
        QStringList out;
        std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
            for (QQuickItem* child : item->childItems()) {
                if (child->objectName() == QLatin1String("detailItem")) {
                    out << child->property("itemLabel").toString();
                    continue;
                }
                walk(child);
            }
        };
        walk(details);
        return out;
    }
    Router& router() { return scope->read(routerProvider); }
    QString query(const QString& key) const {
        const auto location = urlform::parseLocation(scope->read(routerProvider).location());
        return urlform::queryValue(location.query, key).value_or(QString());
    }
    QObject* wizard() const {
        QQuickItem* item = find(QStringLiteral("applicationWizard"));
        return item ? item->property("form").value<QObject*>() : nullptr;
    }
    Json stageConfiguration(const QString& id) const {
        auto* state = qobject_cast<ApplicationWizardState*>(wizard());
        return state ? state->stageConfigurationJson(id) : Json();
    }
    bool busy() const { return wizard() && wizard()->property("busy").toBool(); }
    QList<devservice::LoggedRequest> posts() const {
        QList<devservice::LoggedRequest> out;
        for (const auto& r : service->requestsTo(apps))
            if (r.method == "POST")
                out << r;
        return out;
    }
    void press(const QString& name) {
        QTRY_VERIFY2(find(name), qPrintable(name));
        QVERIFY(QMetaObject::invokeMethod(find(name), "clicked"));
    }
    // A tick as the user makes it: the box changes, then reports the change.
    void tick(const QString& name) {
        QTRY_VERIFY2(find(name), qPrintable(name));
        QQuickItem* box = find(name);
        QVERIFY(QMetaObject::invokeMethod(box, "toggle"));
        QVERIFY(QMetaObject::invokeMethod(box, "toggled"));
    }
    void type(const QString& name, const QString& text) {
        QTRY_VERIFY2(find(name), qPrintable(name));
        QQuickItem* input = editorIn(find(name));
        QVERIFY(input);
        input->forceActiveFocus();
        QTRY_VERIFY(input->hasActiveFocus());
        QTest::keySequence(view.get(), QKeySequence::SelectAll);
        QTest::keyClick(view.get(), Qt::Key_Backspace);
        for (const QChar c : text)
            QTest::keyClick(view.get(), c.toLatin1());
    }
    void shot(const QString& name) {
        const QString dir = qEnvironmentVariable("CR_SCREENSHOT_DIR");
        if (dir.isEmpty())
            return;
        QTest::qWait(250);
        QDir().mkpath(dir);
        view->grabWindow().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
    }
    void bothThemes(const QString& name) {
        shot(name + QStringLiteral("-light"));
        root->theme()->setChoice(QStringLiteral("dark"));
        shot(name + QStringLiteral("-dark"));
        root->theme()->setChoice(QStringLiteral("light"));
    }
    void openWizard() {
        router().go(QStringLiteral("/ridira/apps?workspace=1001"));
        QTRY_VERIFY(find(QStringLiteral("liveResourcesPage")));
        press(QStringLiteral("createResource"));
        QTRY_VERIFY(find(QStringLiteral("applicationWizard")));
        QTRY_VERIFY(!busy());
    }

private Q_SLOTS:
    void initTestCase() { AppBottomSheetApi().setAnimationsDisabled(true); }

    void init() {
        service = crtest::startService();
        service->state<devservice::SessionArea>(devservice::SessionArea::key).preferences =
            Json::parse(R"({"preferences":{"theme":"light"}})");
        auto* storage = new MemorySecureStorage();
        client = makeShared<ApiClient>(storage);
        storage->setParent(client.get());
        scope = std::make_unique<ProviderScope>(std::vector<ProviderOverride>{
            liveModeProvider.overrideWithValue(true), apiClientProvider.overrideWith(client)});
        qputenv("CORVANE_RIDIRA_SERVICE_ORIGIN", service->origin().toUtf8());
        SessionController& session = scope->read(sessionProvider);
        crtest::wait(session.initialize());
        auto& auth = devservice::authState(*service);
        const devservice::AuthSession seed = auth.seedSession(QStringLiteral("u-1001"));
        crtest::wait(session.accept(ApiReply{auth.signInData(seed), auth.signInMisc(seed)}));
        crtest::wait(session.activate(QStringLiteral("1001")));
        root = std::make_unique<RootView>(*scope, nullptr);
        view = std::make_unique<QQuickView>();
        view->resize(1280, 860);
        QVERIFY(root->load(view.get()));
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
    }
    void cleanup() {
        view.reset();
        root.reset();
        scope.reset();
        client.reset();
        QTest::qWait(20);
        service.reset();
        qunsetenv("CORVANE_RIDIRA_SERVICE_ORIGIN");
    }

    void walkTheFourStepsAndCreate() {
        openWizard();
        QVERIFY(find(QStringLiteral("wizardSourceStep")));
        QVERIFY(find(QStringLiteral("wizardStep-source"))->property("selected").toBool());
        bothThemes(QStringLiteral("wizard-source-empty"));

        type(QStringLiteral("wizardField-name"), QStringLiteral("Storefront"));
        type(QStringLiteral("wizardField-repository"), QStringLiteral("https://github.com/halvex/slow"));
        press(QStringLiteral("wizardAnalyze"));
        // The slow analysis: everything is held and the progress bar shows.
        QTRY_VERIFY(busy());
        QVERIFY(find(QStringLiteral("wizardProgress")));
        QVERIFY(!find(QStringLiteral("wizardAnalyze"))->isEnabled());
        QVERIFY(!find(QStringLiteral("wizardStep-review"))->isEnabled());
        shot(QStringLiteral("wizard-source-busy-light"));
        QTRY_VERIFY(find(QStringLiteral("wizardCandidate-0")));
        QVERIFY(!busy());
        bothThemes(QStringLiteral("wizard-source-analysed"));

        press(QStringLiteral("wizardCandidate-0"));
        QTRY_COMPARE(query(QStringLiteral("createStep")), QStringLiteral("configure"));
        QTRY_VERIFY(find(QStringLiteral("wizardConfigureStep")));
        QCOMPARE(find(QStringLiteral("wizardRuntime"))->property("text").toString(), QStringLiteral("node-20"));
        type(QStringLiteral("wizardEnv-DATABASE_URL"), QStringLiteral("postgres://db"));
        tick(QStringLiteral("wizardEnvAck-NEXT_PUBLIC_API"));
        bothThemes(QStringLiteral("wizard-configure"));

        press(QStringLiteral("wizardToStagesButton"));
        QTRY_COMPARE(query(QStringLiteral("createStep")), QStringLiteral("stages"));
        QTRY_VERIFY(find(QStringLiteral("wizardStageBranch-stg_prod")));
        QVERIFY(!find(QStringLiteral("wizardStageBranch-stg_staging")));
        tick(QStringLiteral("wizardStage-stg_staging"));
        QTRY_VERIFY(find(QStringLiteral("wizardStageBranch-stg_staging")));
        type(QStringLiteral("wizardStageBranch-stg_staging"), QStringLiteral("develop"));
        bothThemes(QStringLiteral("wizard-stages"));

        // The stage form opens over the wizard, which stays open beneath it.
        press(QStringLiteral("wizardStageConfigure-stg_staging"));
        QTRY_VERIFY(find(QStringLiteral("applicationStageForm")));
        type(QStringLiteral("stageField-port"), QStringLiteral("8080"));
        type(QStringLiteral("stageField-domains"), QStringLiteral("Staging.Halvex.example"));
        tick(QStringLiteral("stageDatabase-db_orders"));
        QTRY_VERIFY(find(QStringLiteral("stagePrefix-db_orders")));
        bothThemes(QStringLiteral("wizard-stage-form"));
        press(QStringLiteral("stageSave"));
        QTRY_VERIFY(!find(QStringLiteral("applicationStageForm")));
        QVERIFY(find(QStringLiteral("applicationWizard")));
        // The sheet's result reaches the wizard a few event-loop turns after it closes.
        QTRY_COMPARE(stageConfiguration(QStringLiteral("stg_staging"))["port"].dump(), Json(8080).dump());

        press(QStringLiteral("wizardToReviewButton"));
        QTRY_COMPARE(query(QStringLiteral("createStep")), QStringLiteral("review"));
        QTRY_VERIFY(find(QStringLiteral("wizardReviewStep")));
        // Not reviewed yet: the button works and says why nothing happens.
        QVERIFY(find(QStringLiteral("wizardCreate"))->isEnabled());
        press(QStringLiteral("wizardCreate"));
        QTRY_COMPARE(find(QStringLiteral("wizardError"))->property("text").toString(),
                     QStringLiteral("Review the source, environment and stages first."));
        // The review shows what will be sent, each under its label.
        QTRY_VERIFY(find(QStringLiteral("wizardReview")));
        const QStringList labels = detailLabels(find(QStringLiteral("wizardReview")));
        for (const char* label : {"Name", "Repository", "Branch", "Runtime", "Source", "Stages", "Environment keys"})
            QVERIFY2(labels.contains(QLatin1String(label)), label);
        tick(QStringLiteral("wizardReviewed"));
        bothThemes(QStringLiteral("wizard-review"));

        // While the request runs the button is disabled, and a press that reaches it anyway sends
        // nothing more.
        devservice::resourcesArea(*service).holdCreations = true;
        press(QStringLiteral("wizardCreate"));
        QTRY_COMPARE(posts().size(), 1);
        QVERIFY(busy());
        QVERIFY(!find(QStringLiteral("wizardCreate"))->isEnabled());
        press(QStringLiteral("wizardCreate"));
        devservice::resourcesArea(*service).releaseHeld();
        QTRY_VERIFY(!find(QStringLiteral("applicationWizard")));
        QCOMPARE(posts().size(), 1);

        const Json body = Json::parse(posts().front().body.toStdString());
        QCOMPARE(body["name"].dump(), Json("Storefront").dump());
        QCOMPARE(body["stages"].size(), size_t(2));
        QCOMPARE(body["stages"][0]["stageDefinitionId"].dump(), Json("stg_prod").dump());
        QCOMPARE(body["stages"][0]["port"].dump(), Json(3000).dump());
        QCOMPARE(body["stages"][1]["stageDefinitionId"].dump(), Json("stg_staging").dump());
        QCOMPARE(body["stages"][1]["branch"].dump(), Json("develop").dump());
        // The stage form's configuration goes with its stage only.
        QCOMPARE(body["stages"][1]["port"].dump(), Json(8080).dump());
        QCOMPARE(body["stages"][1]["domains"].dump(), Json::array({"staging.halvex.example"}).dump());
        QCOMPARE(body["stages"][1]["databases"].dump(),
                 Json::parse(R"([{"databaseId":"db_orders","environmentPrefix":"DB1","autoInjectEnvironment":false}])").dump());
        QVERIFY(!body["stages"][0].contains("domains"));
        QCOMPARE(body["port"].dump(), Json(3000).dump());
        QCOMPARE(body["environmentVariables"][0]["value"].dump(), Json("postgres://db").dump());
        QCOMPARE(body["environmentVariables"][1]["buildExposureAcknowledged"].dump(), Json(true).dump());
        // The list reloads and shows the new application.
        QTRY_VERIFY(findIn(view->contentItem(), QStringLiteral("collectionList")));
        QTRY_COMPARE(findIn(view->contentItem(), QStringLiteral("collectionList"))
                         ->property("rows").value<QAbstractItemModel*>()->rowCount(), 4);
    }

    void reloadRestoresTheStep_data() {
        QTest::addColumn<QString>("step");
        QTest::addColumn<QString>("content");
        QTest::newRow("source") << "source" << "wizardSourceStep";
        QTest::newRow("configure") << "configure" << "wizardConfigureStep";
        QTest::newRow("stages") << "stages" << "wizardStagesStep";
        QTest::newRow("review") << "review" << "wizardReviewStep";
    }
    void reloadRestoresTheStep() {
        QFETCH(QString, step);
        QFETCH(QString, content);
        openWizard();
        press(QStringLiteral("wizardStep-") + step);
        QTRY_COMPARE(query(QStringLiteral("createStep")), step);
        QTRY_VERIFY(find(content));
        const QString location = router().location();
        QVERIFY(location.contains(overlaylinks::id(QStringLiteral("Create applications"))));
        // Away and back to the same address: the sheet and its step come back.
        router().go(QStringLiteral("/ridira/dbs?workspace=1001"));
        QTRY_VERIFY(!find(QStringLiteral("applicationWizard")));
        router().go(location);
        QTRY_VERIFY(find(QStringLiteral("applicationWizard")));
        QTRY_VERIFY(find(content));
        QVERIFY(find(QStringLiteral("wizardStep-") + step)->property("selected").toBool());
        QTRY_VERIFY(!busy());
        bothThemes(QStringLiteral("wizard-step-") + step);
    }

    // The stage form is kept in the address: coming back to it opens it again over the wizard for
    // a stage that is in use, and gives up the link of one that is not.
    void reloadRestoresTheStageForm_data() {
        QTest::addColumn<QString>("stage");
        QTest::addColumn<bool>("restored");
        QTest::newRow("enabled stage") << "stg-prod" << true;
        QTest::newRow("stage not in use") << "stg-staging" << false;
    }
    void reloadRestoresTheStageForm() {
        QFETCH(QString, stage);
        QFETCH(bool, restored);
        openWizard();
        press(QStringLiteral("wizardStep-stages"));
        press(QStringLiteral("wizardStageConfigure-stg_prod"));
        QTRY_VERIFY(find(QStringLiteral("applicationStageForm")));
        QString location = router().location();
        QVERIFY(location.contains(QStringLiteral("stage-configuration-stg-prod")));
        location.replace(QStringLiteral("stage-configuration-stg-prod"), QStringLiteral("stage-configuration-") + stage);
        router().go(QStringLiteral("/ridira/dbs?workspace=1001"));
        QTRY_VERIFY(!find(QStringLiteral("applicationWizard")));
        router().go(location);
        QTRY_VERIFY(find(QStringLiteral("applicationWizard")));
        QTRY_VERIFY(find(QStringLiteral("wizardStagesStep")));
        if (restored) {
            QTRY_VERIFY(find(QStringLiteral("applicationStageForm")));
            type(QStringLiteral("stageField-port"), QStringLiteral("8081"));
            press(QStringLiteral("stageSave"));
            QTRY_VERIFY(!find(QStringLiteral("applicationStageForm")));
            QVERIFY(find(QStringLiteral("applicationWizard")));
            QTRY_VERIFY(!router().location().contains(QStringLiteral("stage-configuration")));
            QTRY_COMPARE(stageConfiguration(QStringLiteral("stg_prod"))["port"].dump(), Json(8081).dump());
        } else {
            QTRY_VERIFY(!router().location().contains(QStringLiteral("stage-configuration")));
            QVERIFY(!find(QStringLiteral("applicationStageForm")));
            QVERIFY(find(QStringLiteral("applicationWizard")));
        }
    }
};

CR_TEST_MAIN(TestAppWizardWindow)
#include "tst_app_wizard_window.moc"
