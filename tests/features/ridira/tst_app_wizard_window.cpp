// The application wizard in a real window against the local service: the four steps walked from the
// applications list to a created application with two stages, the step restored from the address,
// the create button held while its request runs, the environment variable dialog over the wizard,
// and screenshots of every step in both themes.
#include "area_resources.h"
#include "core/api/api_client.h"
#include "core/url_form.h"
#include "features/ridira/application_wizard.h"
#include "live_window.h"
#include "navigation/overlay_links.h"
#include "navigation/router.h"
#include "test_support.h"

#include <QQuickItem>
#include <QQuickView>

#include <cstdio>

using namespace cr;

namespace tst_app_wizard_window_ns {

using Json = nlohmann::ordered_json;

class TestAppWizardWindow : public QObject {
    Q_OBJECT

    const QString apps = QStringLiteral("/api/v1/workspaces/1001/applications");
    std::unique_ptr<crtest::LiveWindow> w;

    devservice::DevService& service() const { return w->service(); }
    QQuickItem* find(const QString& name) const { return w->find(name); }
    // The wizard's sheet scrolls: a control below the window's edge is scrolled to first, again
    // while the steps below it are still being laid out.
    bool reach(const QString& name, bool editor, crtest::Where where) {
        for (int attempt = 0; attempt < 20; ++attempt) {
            QQuickItem* item = w->await(name, where);
            QQuickItem* target = item && editor ? crtest::editorIn(item) : item;
            if (!target || !w->bringIntoView(target, where))
                return false;
            if (w->whyNotPressable(target).isEmpty())
                return true;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        }
        return true; // the press names why not
    }
    // The steps lay out over a few frames after they show: a press waits until its control stands
    // still, so that the press and the release meet it at one place.
    bool settled(const QString& name, crtest::Where where) {
        QPointF last(-1, -1);
        int still = 0;
        return crtest::waitUntil(
            [&] {
                QQuickItem* item = find(name);
                const QPointF at = item ? item->mapToScene(QPointF(0, 0)) : QPointF(-1, -1);
                still = item && at == last ? still + 1 : 0;
                last = at;
                return still >= 5;
            },
            QStringLiteral("'%1' to stand still").arg(name), 30000, where);
    }
    bool press(const QString& name, crtest::Where where = crtest::Where::current()) {
        return reach(name, false, where) && settled(name, where) && reach(name, false, where) &&
               w->press(name, where);
    }
    bool type(const QString& name, const QString& text, crtest::Where where = crtest::Where::current()) {
        return reach(name, true, where) && settled(name, where) && reach(name, true, where) &&
               w->type(name, text, where);
    }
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
    QObject* wizard() const {
        QQuickItem* item = find(QStringLiteral("applicationWizard"));
        return item ? item->property("form").value<QObject*>() : nullptr;
    }
    Json stageConfiguration(const QString& id) const {
        auto* state = qobject_cast<ApplicationWizardState*>(wizard());
        return state ? state->stageConfigurationJson(id) : Json();
    }
    bool busy() const { return wizard() && wizard()->property("busy").toBool(); }
    // The text a field shows.
    QString shownText(const QString& name) const {
        QQuickItem* field = find(name);
        QQuickItem* editor = field ? crtest::editorIn(field) : nullptr;
        return editor ? editor->property("text").toString() : QStringLiteral("<no field %1>").arg(name);
    }
    QList<devservice::LoggedRequest> posts() const {
        QList<devservice::LoggedRequest> out;
        for (const auto& r : service().requestsTo(apps))
            if (r.method == "POST")
                out << r;
        return out;
    }
    bool openWizard() {
        if (!w->open(QStringLiteral("/ridira/apps?workspace=1001")) ||
            !press(QStringLiteral("createResource")) || !w->waitFor(QStringLiteral("applicationWizard")))
            return false;
        return crtest::waitUntil([&] { return !busy(); }, QStringLiteral("the wizard's options"));
    }
    // Source and configure steps filled in as a user does.
    bool fillSourceAndConfigure() {
        return type(QStringLiteral("wizardField-name"), QStringLiteral("Storefront")) &&
               type(QStringLiteral("wizardField-repository"),
                    QStringLiteral("https://github.com/halvex/web")) &&
               type(QStringLiteral("wizardField-branch"), QStringLiteral("release")) &&
               press(QStringLiteral("wizardAnalyze")) && press(QStringLiteral("wizardCandidate-0")) &&
               w->waitFor(QStringLiteral("wizardConfigureStep")) &&
               type(QStringLiteral("wizardField-port"), QStringLiteral("8081")) &&
               type(QStringLiteral("wizardField-startCommand"), QStringLiteral("npm run serve")) &&
               type(QStringLiteral("wizardField-overrideReason"),
                    QStringLiteral("serve with the preview server")) &&
               type(QStringLiteral("wizardEnv-DATABASE_URL"), QStringLiteral("postgres://db")) &&
               press(QStringLiteral("wizardEnvAck-NEXT_PUBLIC_API"));
    }

private Q_SLOTS:
    void init() {
        crtest::WindowOptions options;
        options.workspace = QStringLiteral("1001");
        options.size = QSize(1280, 860);
        w = std::make_unique<crtest::LiveWindow>(std::move(options));
        QVERIFY(w->ok());
    }
    void cleanup() { w.reset(); }

    void walkTheFourStepsAndCreate() {
        QVERIFY(openWizard());
        QVERIFY(find(QStringLiteral("wizardSourceStep")));
        QVERIFY(find(QStringLiteral("wizardStep-source"))->property("selected").toBool());
        w->bothThemes(QStringLiteral("wizard-source-empty"));

        QVERIFY(type(QStringLiteral("wizardField-name"), QStringLiteral("Storefront")));
        QVERIFY(
            type(QStringLiteral("wizardField-repository"), QStringLiteral("https://github.com/halvex/slow")));
        QVERIFY(press(QStringLiteral("wizardAnalyze")));
        // The slow analysis: everything is held and the progress bar shows.
        QTRY_VERIFY(busy());
        QVERIFY(find(QStringLiteral("wizardProgress")));
        QVERIFY(!find(QStringLiteral("wizardAnalyze"))->isEnabled());
        QVERIFY(!find(QStringLiteral("wizardStep-review"))->isEnabled());
        w->shot(QStringLiteral("wizard-source-busy-light"));
        QVERIFY(w->waitFor(QStringLiteral("wizardCandidate-0")));
        QVERIFY(!busy());
        w->bothThemes(QStringLiteral("wizard-source-analysed"));

        QVERIFY(press(QStringLiteral("wizardCandidate-0")));
        QTRY_COMPARE(w->query(QStringLiteral("createStep")), QStringLiteral("configure"));
        QVERIFY(w->waitFor(QStringLiteral("wizardConfigureStep")));
        QCOMPARE(find(QStringLiteral("wizardRuntime"))->property("text").toString(), QStringLiteral("node-20"));
        QVERIFY(type(QStringLiteral("wizardEnv-DATABASE_URL"), QStringLiteral("postgres://db")));
        QVERIFY(press(QStringLiteral("wizardEnvAck-NEXT_PUBLIC_API")));
        QTRY_VERIFY(find(QStringLiteral("wizardEnvAck-NEXT_PUBLIC_API"))->property("checked").toBool());
        w->bothThemes(QStringLiteral("wizard-configure"));

        QVERIFY(press(QStringLiteral("wizardToStagesButton")));
        QTRY_COMPARE(w->query(QStringLiteral("createStep")), QStringLiteral("stages"));
        QVERIFY(w->waitFor(QStringLiteral("wizardStageBranch-stg_prod")));
        QVERIFY(!find(QStringLiteral("wizardStageBranch-stg_staging")));
        QVERIFY(press(QStringLiteral("wizardStage-stg_staging")));
        QVERIFY(w->waitFor(QStringLiteral("wizardStageBranch-stg_staging")));
        QVERIFY(type(QStringLiteral("wizardStageBranch-stg_staging"), QStringLiteral("develop")));
        w->bothThemes(QStringLiteral("wizard-stages"));

        // The stage form opens over the wizard, which stays open beneath it.
        QVERIFY(press(QStringLiteral("wizardStageConfigure-stg_staging")));
        QVERIFY(w->waitFor(QStringLiteral("applicationStageForm")));
        QVERIFY(type(QStringLiteral("stageField-port"), QStringLiteral("8080")));
        QVERIFY(type(QStringLiteral("stageField-domains"), QStringLiteral("Staging.Halvex.example")));
        QVERIFY(press(QStringLiteral("stageDatabase-db_orders")));
        QVERIFY(w->waitFor(QStringLiteral("stagePrefix-db_orders")));
        w->bothThemes(QStringLiteral("wizard-stage-form"));
        QVERIFY(press(QStringLiteral("stageSave")));
        QVERIFY(w->waitGone(QStringLiteral("applicationStageForm")));
        QVERIFY(find(QStringLiteral("applicationWizard")));
        // The sheet's result reaches the wizard a few event-loop turns after it closes.
        QTRY_COMPARE(stageConfiguration(QStringLiteral("stg_staging"))["port"].dump(), Json(8080).dump());

        QVERIFY(press(QStringLiteral("wizardToReviewButton")));
        QTRY_COMPARE(w->query(QStringLiteral("createStep")), QStringLiteral("review"));
        QVERIFY(w->waitFor(QStringLiteral("wizardReviewStep")));
        // Not reviewed yet: the button works and says why nothing happens.
        QVERIFY(find(QStringLiteral("wizardCreate"))->isEnabled());
        QVERIFY(press(QStringLiteral("wizardCreate")));
        QTRY_COMPARE(find(QStringLiteral("wizardError"))->property("text").toString(),
                     QStringLiteral("Review the source, environment and stages first."));
        // The review shows what will be sent, each under its label.
        QVERIFY(w->waitFor(QStringLiteral("wizardReview")));
        const QStringList labels = detailLabels(find(QStringLiteral("wizardReview")));
        for (const char* label : {"Name", "Repository", "Branch", "Runtime", "Source", "Stages", "Environment keys"})
            QVERIFY2(labels.contains(QLatin1String(label)), label);
        QVERIFY(press(QStringLiteral("wizardReviewed")));
        QTRY_VERIFY(find(QStringLiteral("wizardReviewed"))->property("checked").toBool());
        w->bothThemes(QStringLiteral("wizard-review"));

        // While the request runs the button is disabled, and a click on it sends nothing more.
        devservice::resourcesArea(service()).holdCreations = true;
        QVERIFY(press(QStringLiteral("wizardCreate")));
        QTRY_COMPARE(posts().size(), 1);
        QVERIFY(busy());
        QQuickItem* create = find(QStringLiteral("wizardCreate"));
        QCOMPARE(w->whyNotPressable(create), QStringLiteral("is disabled"));
        QTest::mouseClick(&w->view(), Qt::LeftButton, {},
                          create->mapToScene(QPointF(create->width() / 2, create->height() / 2)).toPoint());
        devservice::resourcesArea(service()).releaseHeld();
        QVERIFY(w->waitGone(QStringLiteral("applicationWizard")));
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
        QTRY_VERIFY(find(QStringLiteral("collectionList")));
        QTRY_COMPARE(
            find(QStringLiteral("collectionList"))->property("rows").value<QAbstractItemModel*>()->rowCount(),
            4);
    }

    // "Add environment variable" opens its dialog over the wizard, which stays open beneath it with
    // everything typed; back in the wizard a good new name is a new row, and nothing else changed.
    // (Which names are refused is the state's own table in tst_app_wizard.)
    void addVariableKeepsTheWizard_data() {
        QTest::addColumn<QString>("typed"); // empty: the dialog is closed without a name
        QTest::addColumn<QString>("added"); // empty: no row is added
        QTest::newRow("new name, upper-cased") << "api_key" << "API_KEY";
        QTest::newRow("refused name") << "A-B" << "";
        QTest::newRow("closed without a name") << "" << "";
    }
    void addVariableKeepsTheWizard() {
        QFETCH(QString, typed);
        QFETCH(QString, added);
        QVERIFY(openWizard());
        QVERIFY(fillSourceAndConfigure());
        const QString panels = w->query(QStringLiteral("panels"));

        QVERIFY(press(QStringLiteral("wizardAddVariable")));
        QVERIFY(w->waitFor(QStringLiteral("recordForm")));
        QVERIFY(w->textShown(QStringLiteral("Environment variable")));
        // The wizard is still open beneath the dialog, and the address names both.
        QVERIFY(find(QStringLiteral("applicationWizard")));
        QVERIFY(w->query(QStringLiteral("panels")).startsWith(panels.chopped(1)));
        QVERIFY(w->query(QStringLiteral("panels")).contains(QStringLiteral("environment-variable")));
        w->bothThemes(QStringLiteral("wizard-environment-variable"));
        if (typed.isEmpty()) {
            QQuickItem* close = nullptr;
            for (QQuickItem* up = find(QStringLiteral("recordForm")); up && !close; up = up->parentItem())
                close = w->find(QStringLiteral("closePanelButton"), up);
            QVERIFY(w->press(close));
        } else {
            QVERIFY(w->typeInto(w->await(QStringLiteral("recordField")), typed));
            QVERIFY(press(QStringLiteral("recordFormSubmit")));
        }
        QVERIFY(w->waitGone(QStringLiteral("recordForm")));
        QTRY_COMPARE(w->query(QStringLiteral("panels")), panels);

        // Every field as it was typed, on the configure step and on the source step.
        QVERIFY(w->waitFor(QStringLiteral("wizardConfigureStep")));
        QCOMPARE(w->query(QStringLiteral("createStep")), QStringLiteral("configure"));
        if (!added.isEmpty())
            QVERIFY(w->waitFor(QStringLiteral("wizardEnv-") + added));
        QCOMPARE(wizard()->property("environmentCount").toInt(), added.isEmpty() ? 2 : 3);
        QCOMPARE(shownText(QStringLiteral("wizardEnv-DATABASE_URL")), QStringLiteral("postgres://db"));
        QVERIFY(find(QStringLiteral("wizardEnvAck-NEXT_PUBLIC_API"))->property("checked").toBool());
        QCOMPARE(shownText(QStringLiteral("wizardField-port")), QStringLiteral("8081"));
        QCOMPARE(shownText(QStringLiteral("wizardField-startCommand")), QStringLiteral("npm run serve"));
        QCOMPARE(shownText(QStringLiteral("wizardField-framework")), QStringLiteral("Next.js"));
        QCOMPARE(find(QStringLiteral("wizardRuntime"))->property("text").toString(),
                 QStringLiteral("node-20"));
        QVERIFY(press(QStringLiteral("wizardStep-source")));
        QVERIFY(w->waitFor(QStringLiteral("wizardSourceStep")));
        QCOMPARE(shownText(QStringLiteral("wizardField-name")), QStringLiteral("Storefront"));
        QCOMPARE(shownText(QStringLiteral("wizardField-repository")),
                 QStringLiteral("https://github.com/halvex/web"));
        QCOMPARE(shownText(QStringLiteral("wizardField-branch")), QStringLiteral("release"));
        QVERIFY(w->waitFor(QStringLiteral("wizardCandidate-0")));

        // What goes to the service is what was typed, the new row included.
        QVERIFY(press(QStringLiteral("wizardStep-review")));
        QVERIFY(w->waitFor(QStringLiteral("wizardReview")));
        // The record view above the tick box lays out after it shows.
        QVERIFY(crtest::waitUntil(
            [&] {
                return detailLabels(find(QStringLiteral("wizardReview")))
                    .contains(QStringLiteral("Environment keys"));
            },
            QStringLiteral("the review's record view")));
        QVERIFY(press(QStringLiteral("wizardReviewed")));
        QTRY_VERIFY(find(QStringLiteral("wizardReviewed"))->property("checked").toBool());
        QVERIFY(press(QStringLiteral("wizardCreate")));
        QVERIFY2(crtest::waitQuietly([&] { return !find(QStringLiteral("applicationWizard")); }),
                 qPrintable(wizard() ? wizard()->property("error").toString() : QString()));
        QCOMPARE(posts().size(), 1);
        const Json body = Json::parse(posts().front().body.toStdString());
        QCOMPARE(body["name"].dump(), Json("Storefront").dump());
        QCOMPARE(body["repository"].dump(), Json("https://github.com/halvex/web").dump());
        QCOMPARE(body["port"].dump(), Json(8081).dump());
        QStringList keys;
        for (const Json& v : body["environmentVariables"])
            keys << QString::fromStdString(v["key"].get<std::string>());
        QStringList expected{QStringLiteral("DATABASE_URL"), QStringLiteral("NEXT_PUBLIC_API")};
        if (!added.isEmpty())
            expected << added;
        QCOMPARE(keys, expected);
        QCOMPARE(body["environmentVariables"][0]["value"].dump(), Json("postgres://db").dump());
    }

    // A required environment value left empty: the error line keeps its words, the line below it
    // and the field itself say which value it is, until it is filled; nothing is sent.
    void emptyRequiredValueIsNamed() {
        QVERIFY(openWizard());
        QVERIFY(type(QStringLiteral("wizardField-name"), QStringLiteral("Storefront")));
        QVERIFY(
            type(QStringLiteral("wizardField-repository"), QStringLiteral("https://github.com/halvex/web")));
        QVERIFY(press(QStringLiteral("wizardAnalyze")));
        QVERIFY(press(QStringLiteral("wizardCandidate-0")));
        QVERIFY(w->waitFor(QStringLiteral("wizardConfigureStep")));
        QVERIFY(w->waitFor(QStringLiteral("wizardEnv-DATABASE_URL")));
        QCOMPARE(find(QStringLiteral("wizardEnv-DATABASE_URL"))->property("message").toString(), QString());
        QVERIFY(!find(QStringLiteral("wizardMissingEnvironment")));
        QVERIFY(press(QStringLiteral("wizardStep-review")));
        QVERIFY(w->waitFor(QStringLiteral("wizardReviewStep")));
        QVERIFY(press(QStringLiteral("wizardReviewed")));
        QTRY_VERIFY(find(QStringLiteral("wizardReviewed"))->property("checked").toBool());
        QVERIFY(press(QStringLiteral("wizardCreate")));
        QTRY_COMPARE(find(QStringLiteral("wizardError"))->property("text").toString(),
                     QStringLiteral("Fill all required environment values."));
        QVERIFY(w->waitFor(QStringLiteral("wizardMissingEnvironment")));
        QCOMPARE(find(QStringLiteral("wizardMissingEnvironment"))->property("text").toString(),
                 QStringLiteral("Required values left empty: DATABASE_URL."));
        w->bothThemes(QStringLiteral("wizard-missing-environment"));
        QVERIFY(posts().isEmpty());

        // On the configure step the empty field is marked, the optional one is not.
        QVERIFY(press(QStringLiteral("wizardStep-configure")));
        QVERIFY(w->waitFor(QStringLiteral("wizardConfigureStep")));
        QVERIFY(w->waitFor(QStringLiteral("wizardEnv-DATABASE_URL")));
        QCOMPARE(find(QStringLiteral("wizardEnv-DATABASE_URL"))->property("message").toString(),
                 QStringLiteral("Required value left empty."));
        QVERIFY(w->textShown(QStringLiteral("Required value left empty."),
                             find(QStringLiteral("wizardEnv-DATABASE_URL"))));
        QCOMPARE(find(QStringLiteral("wizardEnv-NEXT_PUBLIC_API"))->property("message").toString(),
                 QString());
        w->bothThemes(QStringLiteral("wizard-missing-environment-field"));

        // Filled in (blanks count as filled): the marks go, the failure's own line stays.
        QVERIFY(type(QStringLiteral("wizardEnv-DATABASE_URL"), QStringLiteral(" ")));
        QTRY_COMPARE(find(QStringLiteral("wizardEnv-DATABASE_URL"))->property("message").toString(),
                     QString());
        QVERIFY(w->waitGone(QStringLiteral("wizardMissingEnvironment")));
        QCOMPARE(find(QStringLiteral("wizardError"))->property("text").toString(),
                 QStringLiteral("Fill all required environment values."));
        QVERIFY(posts().isEmpty());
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
        QVERIFY(openWizard());
        QVERIFY(press(QStringLiteral("wizardStep-") + step));
        QTRY_COMPARE(w->query(QStringLiteral("createStep")), step);
        QVERIFY(w->waitFor(content));
        const QString location = w->router().location();
        QVERIFY(location.contains(overlaylinks::id(QStringLiteral("Create applications"))));
        // Away and back to the same address: the sheet and its step come back.
        QVERIFY(w->open(QStringLiteral("/ridira/dbs?workspace=1001")));
        QVERIFY(w->waitGone(QStringLiteral("applicationWizard")));
        QVERIFY(w->open(location));
        QVERIFY(w->waitFor(QStringLiteral("applicationWizard")));
        QVERIFY(w->waitFor(content));
        QVERIFY(find(QStringLiteral("wizardStep-") + step)->property("selected").toBool());
        QTRY_VERIFY(!busy());
        w->bothThemes(QStringLiteral("wizard-step-") + step);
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
        QVERIFY(openWizard());
        QVERIFY(press(QStringLiteral("wizardStep-stages")));
        QVERIFY(press(QStringLiteral("wizardStageConfigure-stg_prod")));
        QVERIFY(w->waitFor(QStringLiteral("applicationStageForm")));
        QString location = w->router().location();
        QVERIFY(location.contains(QStringLiteral("stage-configuration-stg-prod")));
        location.replace(QStringLiteral("stage-configuration-stg-prod"), QStringLiteral("stage-configuration-") + stage);
        QVERIFY(w->open(QStringLiteral("/ridira/dbs?workspace=1001")));
        QVERIFY(w->waitGone(QStringLiteral("applicationWizard")));
        QVERIFY(w->open(location));
        QVERIFY(w->waitFor(QStringLiteral("applicationWizard")));
        QVERIFY(w->waitFor(QStringLiteral("wizardStagesStep")));
        if (restored) {
            QVERIFY(w->waitFor(QStringLiteral("applicationStageForm")));
            QVERIFY(type(QStringLiteral("stageField-port"), QStringLiteral("8081")));
            QVERIFY(press(QStringLiteral("stageSave")));
            QVERIFY(w->waitGone(QStringLiteral("applicationStageForm")));
            QVERIFY(find(QStringLiteral("applicationWizard")));
            QTRY_VERIFY(!w->router().location().contains(QStringLiteral("stage-configuration")));
            QTRY_COMPARE(stageConfiguration(QStringLiteral("stg_prod"))["port"].dump(), Json(8081).dump());
        } else {
            QTRY_VERIFY(!w->router().location().contains(QStringLiteral("stage-configuration")));
            QVERIFY(!find(QStringLiteral("applicationStageForm")));
            QVERIFY(find(QStringLiteral("applicationWizard")));
        }
    }
};

// Before the application object: output goes out line by line, so a run that is killed still shows
// how far it came, and QtTest's own watchdog names a function that hangs before the suite's limit
// of 300 s ends the process without a word.
void beforeApplication() {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (qEnvironmentVariableIsEmpty("QTEST_FUNCTION_TIMEOUT"))
        qputenv("QTEST_FUNCTION_TIMEOUT", "240000");
}

} // namespace tst_app_wizard_window_ns

CR_TEST_MAIN_WITH(tst_app_wizard_window_ns::TestAppWizardWindow, tst_app_wizard_window_ns::beforeApplication)
#include "tst_app_wizard_window.moc"
