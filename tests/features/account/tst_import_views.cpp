// The imports page and a plan's review in a real window against the local service: a connection
// saved, a plan created and discovered, the review corrected section by section, a write on an older
// revision refused, approval, the routing cutover and its rollback, the plan and section restored
// from the address, a plan event reloading the view, and plan ids from the address kept to one path
// segment. With CR_SCREENSHOT_DIR set, pictures of the page and the review in both themes go there.
#include "area_auth.h"
#include "area_imports.h"
#include "area_session.h"
#include "core/api/api_client.h"
#include "core/api/api_failure.h"
#include "core/clock.h"
#include "core/session/secure_storage_factory.h"
#include "core/session/session_controller.h"
#include "core/startup_providers.h"
#include "core/url_form.h"
#include "kit/api_form.h"
#include "kit/feedback.h"
#include "kit/kit_engine.h"
#include "kit/theme/theme_state.h"
#include "kit/widgets/app_bottom_sheet.h"
#include "navigation/app_context.h"
#include "navigation/router.h"
#include "test_support.h"

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QtTest>

using namespace cr;

namespace cr::qml {
void register_cr_feature_account();
}

namespace tst_import_views_ns {

const QString importsBase = QStringLiteral("/api/v1/workspaces/1001/imports");
const QString oldPanel = QStringLiteral("https:") + QStringLiteral("//panel.old.example:8888");

// The query cache retries a failed read for half a minute before a view shows the failure; here the
// short waits pass at once, the long ones of the event streams as they are.
class QuickRetryClock : public Clock {
public:
    QCoro::Task<void> sleep(std::chrono::milliseconds delay, CancellationHandle token) override {
        return Clock::sleep(delay < std::chrono::seconds(10) ? std::chrono::milliseconds(1) : delay, token);
    }
};



class TestImportViews : public QObject {
    Q_OBJECT
    std::unique_ptr<devservice::DevService> service;
    std::shared_ptr<ApiClient> client;
    std::shared_ptr<FeedbackQueue> notices;
    std::unique_ptr<ProviderScope> scope;
    std::unique_ptr<AppContext> context;
    std::unique_ptr<ThemeState> theme;
    std::unique_ptr<QQuickView> view;

    devservice::ImportsArea& imports() { return devservice::importsArea(*service); }
    Router& router() { return scope->read(routerProvider); }
    QString query(const QString& key) const {
        const auto location = urlform::parseLocation(scope->read(routerProvider).location());
        return urlform::queryValue(location.query, key).value_or(QString());
    }
    void go(const QString& query) {
        router().go(QStringLiteral("/account/imports?workspace=1001") + query);
    }

    QList<QQuickItem*> named(const char* name) const {
        QList<QQuickItem*> out;
        std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
            if (!item->isVisible())
                return;
            if (item->objectName() == QLatin1String(name))
                out << item;
            for (auto* child : item->childItems())
                walk(child);
        };
        walk(view->contentItem());
        return out;
    }
    QQuickItem* top(const char* name) const {
        const auto items = named(name);
        return items.isEmpty() ? nullptr : items.last();
    }
    QList<QQuickItem*> controls(const QString& text) const {
        QList<QQuickItem*> found;
        std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
            if (!item->isVisible())
                return;
            if (item->inherits("QQuickAbstractButton") && item->property("text").toString() == text)
                found << item;
            for (auto* child : item->childItems())
                walk(child);
        };
        walk(view->contentItem());
        return found;
    }
    QQuickItem* control(const QString& text) const {
        const auto all = controls(text);
        return all.isEmpty() ? nullptr : all.first();
    }
    bool showsText(const QString& text) const {
        bool found = false;
        std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
            if (!item->isVisible())
                return;
            if (item->inherits("QQuickText") && item->property("text").toString() == text)
                found = true;
            for (auto* child : item->childItems())
                walk(child);
        };
        walk(view->contentItem());
        return found;
    }
    void click(QQuickItem* item) {
        QVERIFY(item);
        QVERIFY(item->isEnabled());
        for (QQuickItem* p = item->parentItem(); p; p = p->parentItem())
            if (p->inherits("QQuickFlickable")) {
                auto* contentItem = p->property("contentItem").value<QQuickItem*>();
                const QPointF at = item->mapToItem(contentItem, QPointF(0, 0));
                const qreal maxY = std::max<qreal>(0, p->property("contentHeight").toReal() - p->height());
                p->setProperty("contentY", std::clamp<qreal>(at.y() - 100, 0, maxY));
                break;
            }
        QTest::qWait(1);
        QTest::mouseClick(view.get(), Qt::LeftButton, {},
                          item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
    }
    ApiFormState* openForm(const QString& button) {
        QQuickItem* b = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT_HELPER((b = control(button)), 30000);
        click(b);
        QQuickItem* panel = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT_HELPER((panel = top("apiForm")), 30000);
        return panel->property("form").value<ApiFormState*>();
    }
    void confirm() { click(top("apiFormConfirm")); }
    void formClosed() { QTRY_VERIFY(!top("apiForm")); }
    QString formError() const {
        QQuickItem* e = top("apiFormError");
        return e ? e->property("text").toString() : QString();
    }
    // The bodies sent with method to path, in order.
    QList<Json> bodies(const QByteArray& method, const QString& path) const {
        QList<Json> out;
        for (const auto& r : service->requestsTo(path))
            if (r.method == method)
                out << Json::parse(r.body.toStdString());
        return out;
    }
    // The revision that the shown review carries, once it is the service's current one.
    void reviewCurrent(const QString& plan) {
        const int revision = reviewOf(plan)["revision"].get<int>();
        QTRY_COMPARE(top("importReviewBody") ? top("importReviewBody")->property("revision").toInt() : -1, revision);
    }
    Json& reviewOf(const QString& plan) { return imports().plan(QStringLiteral("1001"), plan)->review; }
    void shot(const QString& name) {
        const QString dir = qEnvironmentVariable("CR_SCREENSHOT_DIR");
        if (dir.isEmpty())
            return;
        for (const QString& choice : {QStringLiteral("light"), QStringLiteral("dark")}) {
            theme->setChoice(choice);
            QTest::qWait(900); // the theme change fades in
            QVERIFY(view->grabWindow().save(dir + QStringLiteral("/imports-%1-%2.png").arg(name, choice)));
        }
        theme->setChoice(QStringLiteral("light"));
    }
    // A connection and a discovered plan, made through the service's own endpoints.
    QString seedPlan() {
        auto post = [&](const QString& path, const Json& body) {
            RequestOptions options;
            options.body = body;
            return crtest::wait(client->request(QStringLiteral("POST"), path, std::move(options))).data;
        };
        const Json connection = post(importsBase + "/connections",
                                     Json{{"name", "Old panel"}, {"provider", "aapanel"}, {"baseUrl", oldPanel.toStdString()}});
        const Json plan = post(importsBase + "/plans", Json{{"name", "Move halvex"}, {"connectionId", connection["id"]}});
        const QString id = QString::fromStdString(plan["id"].get<std::string>());
        post(importsBase + "/plans/" + id + "/discover", Json{{"includeProviderDns", true}});
        service->clearLog();
        return id;
    }

private Q_SLOTS:
    void initTestCase() {
        AppBottomSheetApi().setAnimationsDisabled(true);
        qml::register_cr_feature_account();
    }

    void init() {
        service = crtest::startService();
        auto* storage = new MemorySecureStorage();
        client = makeShared<ApiClient>(storage);
        storage->setParent(client.get());
        client->configure(service->origin());
        notices = makeShared<FeedbackQueue>([](std::chrono::milliseconds, std::function<void()>) {});
        RouterEnvironment env;
        env.signedIn = [] { return true; };
        env.currentWorkspace = [] { return QStringLiteral("1001"); };
        env.liveMode = [] { return true; };
        scope = std::make_unique<ProviderScope>(std::vector<ProviderOverride>{
            apiClientProvider.overrideWith(client), feedbackProvider.overrideWith(notices),
            liveModeProvider.overrideWithValue(true),
            routerEnvironmentProvider.overrideWithValue(env.withDefaults()),
            clockProvider.overrideWith(std::static_pointer_cast<Clock>(makeShared<QuickRetryClock>()))});
        auto& auth = devservice::authState(*service);
        const devservice::AuthSession seeded = auth.seedSession(QStringLiteral("u-1001"));
        crtest::wait(client->accept(ApiReply{auth.signInData(seeded), auth.signInMisc(seeded)}));
        crtest::wait(scope->read(sessionProvider).loadIdentity());
        crtest::wait(scope->read(sessionProvider).activate(QStringLiteral("1001")));
        go({});

        context = std::make_unique<AppContext>(scope.get());
        theme = std::make_unique<ThemeState>(nullptr);
        view = std::make_unique<QQuickView>();
        prepareKitEngine(view->engine());
        context->attach(view->engine());
        theme->attach(view->engine());
        theme->setChoice(QStringLiteral("light"));
        view->setResizeMode(QQuickView::SizeRootObjectToView);
        view->setSource(QUrl::fromLocalFile(QStringLiteral(IMPORTS_SCENE)));
        for (const auto& e : view->errors())
            qWarning() << e.toString();
        QCOMPARE(view->status(), QQuickView::Ready);
        view->resize(1200, 1000);
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        QTRY_VERIFY(top("workspaceImports"));
    }
    void cleanup() {
        view.reset();
        theme.reset();
        context.reset();
        QTest::qWait(20);
        scope.reset();
        client.reset();
        notices.reset();
        service.reset();
    }

    void connectPlanDiscoverCorrectApproveAndCutOver() {
        QTRY_VERIFY(showsText(QStringLiteral("No import plans yet.")));

        // A connection: the SSH password nested, the key trimmed, the switch on by default.
        ApiFormState* form = openForm(QStringLiteral("Connect import source"));
        QCOMPARE(form->fieldCount(), 18);
        confirm();
        QTRY_COMPARE(form->message(QStringLiteral("name")), QStringLiteral("Enter connection name."));
        QCOMPARE(form->message(QStringLiteral("baseUrl")), QStringLiteral("Enter api url / storage endpoint."));
        form->setText(QStringLiteral("name"), QStringLiteral("Old panel"));
        form->setText(QStringLiteral("baseUrl"), oldPanel);
        form->setText(QStringLiteral("port"), QStringLiteral("2x"));
        confirm();
        QTRY_COMPARE(form->message(QStringLiteral("port")), QStringLiteral("Enter a number."));
        form->setText(QStringLiteral("port"), QStringLiteral("22"));
        form->setText(QStringLiteral("sshpassword"), QStringLiteral("hunter2"));
        form->setText(QStringLiteral("sshprivateKey"), QStringLiteral("-----KEY-----\n"));
        shot(QStringLiteral("connection-form"));
        confirm();
        formClosed();
        QList<Json> sent = bodies("POST", importsBase + "/connections");
        QCOMPARE(sent.size(), 1);
        QCOMPARE(QString::fromStdString(sent[0].dump()),
                 R"({"name":"Old panel","provider":"aapanel","method":"api_ssh","baseUrl":")" + oldPanel + R"(",)"
                 R"("port":22,"deleteCredentialsAfterImport":true,"ssh":{"password":"hunter2","privateKey":"-----KEY-----"}})");

        // A plan from it; the list reloads and opens the plan by its row.
        // The choice offers the connections as they were when the form opened.
        QTRY_COMPARE(top("workspaceImports")->property("connectionOptions").toList().size(), 1);
        form = openForm(QStringLiteral("Create import plan"));
        QCOMPARE(form->options(1).size(), 1);
        form->setText(QStringLiteral("name"), QStringLiteral("Move halvex"));
        form->setText(QStringLiteral("connectionId"), form->options(1)[0].toMap()[QStringLiteral("key")].toString());
        confirm();
        formClosed();
        QTRY_COMPARE(named("importPlanRow").size(), 1);
        const QString plan = QString::fromStdString(imports().workspaces["1001"].plans[0].record["id"].get<std::string>());
        shot(QStringLiteral("plans"));
        click(named("importPlanRow")[0]);
        QTRY_COMPARE(query(QStringLiteral("importPlan")), plan);
        const QString planPath = importsBase + "/plans/" + plan;

        // Discovery fills the review; every section shows its rows.
        form = openForm(QStringLiteral("Discover source inventory"));
        QCOMPARE(form->text(QStringLiteral("includeProviderDns")), QStringLiteral("true"));
        confirm();
        formClosed();
        QCOMPARE(QString::fromStdString(bodies("POST", planPath + "/discover").value(0).dump()), R"({"includeProviderDns":true})");
        QTRY_COMPARE(named("importRowCard").size(), 2); // projects
        const std::vector<std::pair<QString, int>> sections = {
            {"databases", 1}, {"storage", 1}, {"domains", 2}, {"jobs", 1}, {"mail", 2}, {"cutover", 1}, {"projects", 2}};
        for (const auto& [section, rows] : sections) {
            click(control(section));
            QTRY_COMPARE(query(QStringLiteral("importSection")), section);
            QTRY_COMPARE(named("importRowCard").size(), rows);
        }

        // A row corrected: the whole document goes back with that row changed, at the revision read.
        reviewCurrent(plan);
        const Json before = reviewOf(plan)["document"];
        const int revision = reviewOf(plan)["revision"].get<int>();
        form = openForm(QStringLiteral("Edit mapping"));
        QCOMPARE(form->fieldCount(), 4); // name, type, enabled, aliases; not id, projectId or source
        QCOMPARE(form->kind(2), QStringLiteral("switch"));
        QCOMPARE(form->text(QStringLiteral("aliases")), QStringLiteral("www.halvex.example, halvex.test"));
        form->setText(QStringLiteral("name"), QStringLiteral("halvex.example (new)"));
        confirm();
        formClosed();
        sent = bodies("PATCH", planPath + "/review");
        QCOMPARE(sent.size(), 1);
        Json expected = before;
        expected["projects"][0]["name"] = "halvex.example (new)";
        QCOMPARE(QString::fromStdString(sent[0]["action"].dump()), QStringLiteral("\"update\""));
        QCOMPARE(sent[0]["expectedRevision"], Json(revision));
        QCOMPARE(sent[0]["document"], expected);
        QCOMPARE(reviewOf(plan)["revision"], Json(revision + 1));

        // A DNS record corrected: all three records, the second replaced.
        click(control(QStringLiteral("domains")));
        QTRY_VERIFY(control(QStringLiteral("Edit record 3")));
        QCOMPARE(controls(QStringLiteral("Add DNS record")).size(), 2);
        reviewCurrent(plan);
        shot(QStringLiteral("review-domains"));
        form = openForm(QStringLiteral("Edit record 2"));
        QCOMPARE(form->text(QStringLiteral("type")), QStringLiteral("CNAME"));
        QCOMPARE(form->text(QStringLiteral("ttl")), QStringLiteral("3600"));
        QCOMPARE(form->text(QStringLiteral("priority")), QString());
        form->setText(QStringLiteral("content"), QStringLiteral("edge.halvex.example"));
        form->setText(QStringLiteral("ttl"), QStringLiteral("300"));
        confirm();
        formClosed();
        sent = bodies("PATCH", planPath + "/review");
        QCOMPARE(sent.size(), 2);
        QCOMPARE(sent[1]["expectedRevision"], Json(revision + 1));
        const Json& records = sent[1]["document"]["domains"][0]["records"];
        QCOMPARE(int(records.size()), 3);
        QCOMPARE(QString::fromStdString(records[1].dump()),
                 R"({"type":"CNAME","name":"www","content":"edge.halvex.example","ttl":300})");
        QCOMPARE(records[0], before["domains"][0]["records"][0]);
        QCOMPARE(records[2], before["domains"][0]["records"][2]);
        QCOMPARE(sent[1]["document"]["projects"][0]["name"], Json("halvex.example (new)"));

        // A mailbox migration and one of its runs' actions.
        click(control(QStringLiteral("mail")));
        reviewCurrent(plan);
        form = openForm(QStringLiteral("Configure mailbox migration"));
        form->setText(QStringLiteral("sourceRowId"), QStringLiteral("mail-1"));
        form->setText(QStringLiteral("targetMailboxId"), QStringLiteral("mb-hello"));
        form->setText(QStringLiteral("host"), QStringLiteral("imap.old.example"));
        form->setText(QStringLiteral("username"), QStringLiteral("hello@halvex.example"));
        form->setText(QStringLiteral("password"), QStringLiteral("pw"));
        form->setText(QStringLiteral("folderMappings"), QStringLiteral("Sent Items = INBOX"));
        confirm();
        QTRY_COMPARE(formError(), QStringLiteral("Each source folder needs a distinct target folder."));
        form->setText(QStringLiteral("folderMappings"), QStringLiteral("Sent = Sent Items\n  Drafts=Drafts"));
        confirm();
        formClosed();
        sent = bodies("POST", planPath + "/mail-migrations");
        QCOMPARE(sent.size(), 1);
        QCOMPARE(QString::fromStdString(sent[0].dump()),
                 QStringLiteral(R"({"action":"create","expectedRevision":%1,"sourceRowId":"mail-1","targetMailboxId":"mb-hello",)"
                                R"("source":{"host":"imap.old.example","port":993,"username":"hello@halvex.example","password":"pw"},)"
                                R"("folderMap":{"INBOX":"INBOX","Sent":"Sent Items","Drafts":"Drafts"}})").arg(revision + 2));
        QTRY_COMPARE(named("importRunCard").size(), 1);
        reviewCurrent(plan);
        const QString run = QString::fromStdString(imports().plan("1001", plan)->runs[0]["id"].get<std::string>());
        form = openForm(QStringLiteral("capture mailbox migration ") + run);
        QCOMPARE(form->fieldCount(), 0);
        confirm();
        formClosed();
        QCOMPARE(imports().plan("1001", plan)->runs[0]["status"], Json("captured"));
        shot(QStringLiteral("review-mail"));

        // Approval, then the cutover steps; all but verify need the routing impact accepted.
        reviewCurrent(plan);
        form = openForm(QStringLiteral("Approve reviewed import"));
        confirm();
        formClosed();
        QCOMPARE(reviewOf(plan)["status"], Json("approved"));
        QTRY_VERIFY(!control(QStringLiteral("Approve reviewed import")));
        QVERIFY(!control(QStringLiteral("Delegate import review")));
        click(control(QStringLiteral("cutover")));
        QTRY_VERIFY(control(QStringLiteral("prepare routing")));
        QVERIFY(!control(QStringLiteral("Edit mapping"))); // canEdit is off after approval
        reviewCurrent(plan);
        const int before_steps = bodies("POST", planPath + "/mail-migrations").size();
        form = openForm(QStringLiteral("prepare routing"));
        form->setText(QStringLiteral("hostname"), QStringLiteral("halvex.example"));
        confirm();
        QTRY_COMPARE(formError(), QStringLiteral("Review and accept the routing impact."));
        QCOMPARE(bodies("POST", planPath + "/mail-migrations").size(), before_steps);
        form->setText(QStringLiteral("routingAccepted"), QStringLiteral("true"));
        confirm();
        formClosed();
        const QList<Json> steps = bodies("POST", planPath + "/mail-migrations");
        QCOMPARE(QString::fromStdString(steps.last().dump()),
                 QStringLiteral(R"({"action":"prepare_routing","expectedRevision":%1,"hostname":"halvex.example"})")
                     .arg(reviewOf(plan)["revision"].get<int>() - 1));
        for (const auto& [step, state] : std::vector<std::pair<QString, QString>>{
                 {"apply routing", "applied"}, {"verify cutover", "verified"}, {"rollback routing", "rolled_back"}}) {
            reviewCurrent(plan);
            form = openForm(step);
            form->setText(QStringLiteral("hostname"), QStringLiteral("halvex.example"));
            if (step != QLatin1String("verify cutover"))
                form->setText(QStringLiteral("routingAccepted"), QStringLiteral("true"));
            else
                QCOMPARE(form->fieldCount(), 1);
            confirm();
            formClosed();
            QCOMPARE(QString::fromStdString(reviewOf(plan)["document"]["cutover"]["status"].get<std::string>()), state);
        }
        shot(QStringLiteral("review-cutover"));

        // "All import plans" returns to the list.
        click(control(QStringLiteral("All import plans")));
        QTRY_COMPARE(query(QStringLiteral("importPlan")), QString());
        QTRY_COMPARE(named("importPlanRow").size(), 1);
    }

    void staleRevisionIsRefused() {
        const QString plan = seedPlan();
        go(QStringLiteral("&importPlan=") + plan);
        QTRY_COMPARE(named("importRowCard").size(), 2);
        reviewCurrent(plan);
        const int revision = reviewOf(plan)["revision"].get<int>();
        ApiFormState* form = openForm(QStringLiteral("Edit mapping"));
        // Someone else changes the review while the form is open; the view reloads, the form keeps
        // what it was opened on.
        imports().touch(*service, QStringLiteral("1001"), plan, QStringLiteral("review.update"));
        form->setText(QStringLiteral("name"), QStringLiteral("late edit"));
        confirm();
        QTRY_COMPARE(formError(), failureTextForStatus(409));
        QCOMPARE(formError(), QStringLiteral("This item has changed. Refresh before trying again."));
        QVERIFY(top("apiForm"));
        const QList<Json> sent = bodies("PATCH", importsBase + "/plans/" + plan + "/review");
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent[0]["expectedRevision"], Json(revision));
        QCOMPARE(reviewOf(plan)["document"]["projects"][0]["name"], Json("halvex.example"));
    }

    void addressRestoresPlanAndSectionAndEventsReload() {
        const QString plan = seedPlan();
        const QString events = devservice::ImportsArea::eventPath(QStringLiteral("1001"), plan);
        auto& streams = service->state<devservice::EventStreams>(devservice::EventStreams::key);
        go(QStringLiteral("&importPlan=") + plan + QStringLiteral("&importSection=domains"));
        QTRY_VERIFY(control(QStringLiteral("Edit record 1")));
        QCOMPARE(named("importRowCard").size(), 2);
        QVERIFY(control(QStringLiteral("domains"))->property("selected").toBool());
        QTRY_COMPARE(streams.openCount(events), 1);

        // A change on the service shows after any event of the plan, whatever its name.
        reviewOf(plan)["document"]["domains"].push_back(Json::parse(R"({"id":"dom-3","hostname":"new.halvex.example","records":[]})"));
        reviewOf(plan)["canEdit"] = false;
        streams.send(events, QStringLiteral("something-else"));
        QTRY_COMPARE(named("importRowCard").size(), 3);
        QVERIFY(!control(QStringLiteral("Edit record 1")));
        QVERIFY(!control(QStringLiteral("Edit mapping")));
        QVERIFY(!control(QStringLiteral("Delegate import review")));
        QVERIFY(control(QStringLiteral("Approve reviewed import")));

        // Leaving the plan closes its stream.
        click(control(QStringLiteral("All import plans")));
        QTRY_COMPARE(streams.openCount(events), 0);
    }

    void planIdsFromTheAddressStayOneSegment_data() {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("sentPath"); // the raw path asked for, empty when nothing may be sent
        QTest::addColumn<QString>("shown");
        const QString gone = failureTextForStatus(404);
        QTest::newRow("../x") << "../x" << QString() << failure::invalidPath;
        QTest::newRow("a?b") << "a?b" << importsBase + "/plans/a%3Fb" << gone;
        QTest::newRow("a#b") << "a#b" << importsBase + "/plans/a%23b" << gone;
        QTest::newRow("a/b") << "a/b" << QString() << failure::invalidPath;
        QTest::newRow("..") << ".." << QString() << failure::invalidPath;
    }
    void planIdsFromTheAddressStayOneSegment() {
        QFETCH(QString, id);
        QFETCH(QString, sentPath);
        QFETCH(QString, shown);
        seedPlan();
        urlform::QueryItems q{{QStringLiteral("workspace"), QStringLiteral("1001")}, {QStringLiteral("importPlan"), id}};
        router().go(urlform::formatLocation(QStringLiteral("/account/imports"), q));
        QTRY_COMPARE(query(QStringLiteral("importPlan")), id);
        QTRY_VERIFY(showsText(shown));
        QStringList asked;
        for (const auto& r : service->requestLog())
            if (r.method == "GET" && r.rawPath.startsWith(importsBase + "/plans/"))
                asked << r.rawPath;
        if (sentPath.isEmpty()) {
            QCOMPARE(asked, QStringList());
        } else {
            QVERIFY2(asked.contains(sentPath), qPrintable(asked.join(' ')));
            for (const QString& p : asked)
                QVERIFY2(p.startsWith(sentPath), qPrintable(p));
        }
    }
};

} // namespace tst_import_views_ns

CR_TEST_MAIN(tst_import_views_ns::TestImportViews)
#include "tst_import_views.moc"
