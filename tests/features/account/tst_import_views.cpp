// The imports page and a plan's review in a real window against the local service: a connection
// saved, a plan created and discovered, the review corrected section by section, a write on an older
// revision refused, approval, the routing cutover and its rollback, the plan and section restored
// from the address, a plan event reloading the view, and plan ids from the address kept to one path
// segment. With CR_SCREENSHOT_DIR set, pictures of the page and the review in both themes go there.
#include "account_window.h"
#include "area_imports.h"
#include "core/api/api_failure.h"
#include "core/clock.h"
#include "core/url_form.h"

#include <QQuickItem>
#include <QtTest>

using namespace cr;
using namespace accountwindow;

namespace tst_import_views_ns {

// The requests in the service's log are matched against this path, so its workspace has to be the
// one that go() puts into the address.
const QString importsBase = QStringLiteral("/api/v1/workspaces/1001/imports");
const QString oldPanel = QStringLiteral("https:") + QStringLiteral("//panel.old.example:8888");

// The query cache retries a failed read for half a minute before a view shows the failure; here the
// short waits pass at once, the long ones of the event streams as they are.
class QuickRetryClock : public Clock {
public:
    // A wait of two seconds becomes one millisecond, while one of exactly ten seconds or more
    // keeps its length. The token is passed on, so shortened waits can still be cancelled.
    QCoro::Task<void> sleep(std::chrono::milliseconds delay, CancellationHandle token) override {
        return Clock::sleep(delay < std::chrono::seconds(10) ? std::chrono::milliseconds(1) : delay, token);
    }
};

// Each test drives the window through its visible controls and then compares three things: the
// requests in the service's log, the service's own record of the plan, and what the window shows.
// The window follows the service with a delay, so checks on it wait with QTRY, while checks on the
// service can follow directly once a form has closed.
class TestImportViews : public QObject {
    Q_OBJECT
    RecordingBrowser browser;
    // Owns the window together with its service and client. Items, forms and references taken from
    // it are valid only until cleanup() resets it.
    std::unique_ptr<crtest::LiveWindow> w;

    // The service's side of the imports, reached directly and not through the API, so the tests
    // can inspect or change it without a request appearing in the log.
    devservice::ImportsArea& imports() { return devservice::importsArea(w->service()); }
    Router& router() { return w->router(); }
    QString query(const QString& key) const { return w->query(key); }
    // The text is appended to an address that already has a query, so it must be empty or begin
    // with "&". A failed QVERIFY in a helper like this returns only from the helper; the test
    // itself runs on, though it is marked as failed.
    void go(const QString& query) {
        QVERIFY(w->open(QStringLiteral("/account/imports?workspace=1001") + query));
    }
    // The shown controls whose text is this (form buttons, section chips).
    QList<QQuickItem*> controls(const QString& text) const {
        QList<QQuickItem*> out;
        // Plain labels can show the same text as a button, so only items derived from Qt Quick's
        // abstract button are kept. Otherwise a tap might land on a label.
        for (QQuickItem* item : w->findAll(text))
            if (item->inherits("QQuickAbstractButton"))
                out << item;
        return out;
    }
    // Looks once and does not wait, and gives nullptr when nothing matches. Wrap it in QTRY_VERIFY
    // when the control is still to appear or vanish. With several matches the first one counts,
    // such as the first row's "Edit mapping".
    QQuickItem* control(const QString& text) const {
        const auto all = controls(text);
        return all.isEmpty() ? nullptr : all.first();
    }
    // Presses the form button labelled button and gives the state of the form it opens.
    ApiFormState* openForm(const QString& button, crtest::Where where = crtest::Where::current()) {
        QQuickItem* b = nullptr;
        // The button may appear only after a reload, so it is awaited, and the lambda keeps the
        // item it found in b. Passing where along makes a failure point at the calling test and
        // not at this helper.
        if (!crtest::waitUntil([&] { return (b = control(button)) != nullptr; },
                               QStringLiteral("the button %1").arg(button), crtest::patienceMs, where))
            return nullptr;
        if (!tap(*w, b, where))
            return nullptr;
        return awaitForm(*w, where);
    }
    // Only presses the form's button. Whether the submission went through shows afterwards:
    // closedForm() waits for the form to go away, while a refused form stays open with its
    // messages.
    void confirmForm() { QVERIFY(confirm(*w)); }
    void closedForm() { QVERIFY(formClosed(*w)); }
    // The bodies sent with method to path, in order.
    QList<Json> bodies(const QByteArray& method, const QString& path) const {
        // Each matching body is parsed as JSON, so this suits methods that send one, such as POST
        // and PATCH, and not GET.
        QList<Json> out;
        for (const auto& r : w->service().requestsTo(path))
            if (r.method == method)
                out << Json::parse(r.body.toStdString());
        return out;
    }
    // The revision that the shown review carries, once it is the service's current one.
    void reviewCurrent(const QString& plan) {
        // A form sends the revision of the view it was opened on, so opening one before the view
        // has caught up would have the write refused as outdated. Call this before each form that
        // changes the review. The -1 stands for a review that is not on screen yet and matches no
        // revision.
        const int revision = reviewOf(plan)["revision"].get<int>();
        QTRY_COMPARE(top(*w, QStringLiteral("importReviewBody"))
                         ? top(*w, QStringLiteral("importReviewBody"))->property("revision").toInt()
                         : -1,
                     revision);
    }
    // Refers to the service's live record and not to a copy. A change made through it raises no
    // event, so the window does not learn of it until one is sent. The plan must exist, as the
    // pointer is not checked.
    Json& reviewOf(const QString& plan) { return imports().plan(QStringLiteral("1001"), plan)->review; }
    // A connection and a discovered plan, made through the service's own endpoints.
    QString seedPlan() {
        // Waits for each answer before the next request goes out, because the plan needs the
        // connection's id and the discovery needs the plan's.
        auto post = [&](const QString& path, const Json& body) {
            RequestOptions options;
            options.body = body;
            return crtest::wait(w->client().request(QStringLiteral("POST"), path, std::move(options))).data;
        };
        const Json connection =
            post(importsBase + "/connections",
                 Json{{"name", "Old panel"}, {"provider", "aapanel"}, {"baseUrl", oldPanel.toStdString()}});
        const Json plan =
            post(importsBase + "/plans", Json{{"name", "Move halvex"}, {"connectionId", connection["id"]}});
        const QString id = QString::fromStdString(plan["id"].get<std::string>());
        // Discovery is what fills the review with rows; a plan that was merely created would have
        // none to show or edit.
        post(importsBase + "/plans/" + id + "/discover", Json{{"includeProviderDns", true}});
        // The log is emptied so that a test which counts requests sees only those made after the
        // seeding.
        w->service().clearLog();
        return id;
    }

private Q_SLOTS:
    void init() {
        crtest::WindowOptions options;
        options.size = QSize(1200, 1000);
        // The provider holds a Clock pointer, hence the cast. The override has to be among the
        // options, so that it is in place when the window opens and its first reads begin.
        options.overrides.push_back(
            clockProvider.overrideWith(std::static_pointer_cast<Clock>(makeShared<QuickRetryClock>())));
        w = openWindow(browser, std::move(options));
        QVERIFY(w->ok());
        // Starts every test on the plain list; those that need a plan go on to its address
        // themselves.
        go({});
        QVERIFY(w->waitFor(QStringLiteral("workspaceImports")));
    }
    void cleanup() { w.reset(); }

    // The steps build on each other: the plan needs the connection, the edits need the discovered
    // rows, approval ends editing, and the routing steps come after approval. The revision counter
    // runs through it all, so a write added or removed in the middle shifts the revisions expected
    // later.
    void connectPlanDiscoverCorrectApproveAndCutOver() {
        QTRY_VERIFY(w->textShown(QStringLiteral("No import plans yet.")));

        // A connection: the SSH password nested, the key trimmed, the switch on by default.
        ApiFormState* form = openForm(QStringLiteral("Connect import source"));
        QCOMPARE(form->fieldCount(), 18);
        // The form is submitted empty first to bring up the messages of its required fields.
        confirmForm();
        QTRY_COMPARE(form->message(QStringLiteral("name")), QStringLiteral("Enter connection name."));
        QCOMPARE(form->message(QStringLiteral("baseUrl")),
                 QStringLiteral("Enter api url / storage endpoint."));
        QVERIFY(fill(*w, QStringLiteral("name"), QStringLiteral("Old panel")));
        QVERIFY(fill(*w, QStringLiteral("baseUrl"), oldPanel));
        // A field that is not required is still checked once it holds text: "2x" is no number.
        QVERIFY(fill(*w, QStringLiteral("port"), QStringLiteral("2x")));
        confirmForm();
        QTRY_COMPARE(form->message(QStringLiteral("port")), QStringLiteral("Enter a number."));
        QVERIFY(fill(*w, QStringLiteral("port"), QStringLiteral("22")));
        QVERIFY(fill(*w, QStringLiteral("sshpassword"), QStringLiteral("hunter2")));
        QVERIFY(fill(*w, QStringLiteral("sshprivateKey"), QStringLiteral("-----KEY-----\n")));
        w->bothThemes(QStringLiteral("imports-connection-form"));
        confirmForm();
        closedForm();
        QList<Json> sent = bodies("POST", importsBase + "/connections");
        // One body in all, so neither of the two refused submissions above reached the service.
        QCOMPARE(sent.size(), 1);
        // Fields left untouched and empty are not sent, so few of the 18 appear. The provider and
        // the method come from the form's defaults, the port goes out as a number, and the two
        // fields beginning with ssh end up inside one ssh object.
        QCOMPARE(
            QString::fromStdString(sent[0].dump()),
            R"({"name":"Old panel","provider":"aapanel","method":"api_ssh","baseUrl":")" + oldPanel +
                R"(",)"
                R"("port":22,"deleteCredentialsAfterImport":true,"ssh":{"password":"hunter2","privateKey":"-----KEY-----"}})");

        // A plan from it; the list reloads and opens the plan by its row.
        // The choice offers the connections as they were when the form opened.
        QTRY_COMPARE(
            top(*w, QStringLiteral("workspaceImports"))->property("connectionOptions").toList().size(), 1);
        form = openForm(QStringLiteral("Create import plan"));
        // Fields are counted from 0, so 1 is the connection choice after the name.
        QCOMPARE(form->options(1).size(), 1);
        QVERIFY(fill(*w, QStringLiteral("name"), QStringLiteral("Move halvex")));
        QVERIFY(choose(*w, QStringLiteral("connectionId"),
                       form->options(1)[0].toMap()[QStringLiteral("key")].toString()));
        confirmForm();
        closedForm();
        QTRY_COMPARE(w->count(QStringLiteral("importPlanRow")), 1);
        // The service assigns the id, so it is read from there and then compared with what the
        // tapped row puts into the address.
        const QString plan =
            QString::fromStdString(imports().workspaces["1001"].plans[0].record["id"].get<std::string>());
        w->bothThemes(QStringLiteral("imports-plans"));
        QVERIFY(tap(*w, w->findAll(QStringLiteral("importPlanRow")).value(0)));
        QTRY_COMPARE(query(QStringLiteral("importPlan")), plan);
        const QString planPath = importsBase + "/plans/" + plan;

        // Discovery fills the review; every section shows its rows.
        form = openForm(QStringLiteral("Discover source inventory"));
        QCOMPARE(form->text(QStringLiteral("includeProviderDns")), QStringLiteral("true"));
        confirmForm();
        closedForm();
        QCOMPARE(QString::fromStdString(bodies("POST", planPath + "/discover").value(0).dump()),
                 R"({"includeProviderDns":true})");
        QTRY_COMPARE(w->count(QStringLiteral("importRowCard")), 2); // projects
        // Projects is already on show and comes last on purpose of order: the loop really changes
        // the section at each step and ends on projects, where the next edit takes place.
        const std::vector<std::pair<QString, int>> sections = {
            {"databases", 1}, {"storage", 1}, {"domains", 2}, {"jobs", 1},
            {"mail", 2},      {"cutover", 1}, {"projects", 2}};
        for (const auto& [section, rows] : sections) {
            QVERIFY(tap(*w, control(section)));
            QTRY_COMPARE(query(QStringLiteral("importSection")), section);
            QTRY_COMPARE(w->count(QStringLiteral("importRowCard")), rows);
        }

        // A row corrected: the whole document goes back with that row changed, at the revision read.
        reviewCurrent(plan);
        // A copy, taken before the first edit. Later checks compare against it to show that an
        // edit left everything else as it was.
        const Json before = reviewOf(plan)["document"];
        // The base for the revisions expected below: the project edit goes out at this one, the
        // DNS edit at + 1 and the mailbox migration at + 2.
        const int revision = reviewOf(plan)["revision"].get<int>();
        form = openForm(QStringLiteral("Edit mapping"));
        QCOMPARE(form->fieldCount(), 4); // name, type, enabled, aliases; not id, projectId or source
        QCOMPARE(form->kind(2), QStringLiteral("switch"));
        // The list of aliases is edited as one line of text, joined by commas.
        QCOMPARE(form->text(QStringLiteral("aliases")), QStringLiteral("www.halvex.example, halvex.test"));
        QVERIFY(fill(*w, QStringLiteral("name"), QStringLiteral("halvex.example (new)")));
        confirmForm();
        closedForm();
        sent = bodies("PATCH", planPath + "/review");
        QCOMPARE(sent.size(), 1);
        // Comparing the complete document catches an edit that would drop a field the form does
        // not show, such as the id or the source.
        Json expected = before;
        expected["projects"][0]["name"] = "halvex.example (new)";
        QCOMPARE(QString::fromStdString(sent[0]["action"].dump()), QStringLiteral("\"update\""));
        QCOMPARE(sent[0]["expectedRevision"], Json(revision));
        QCOMPARE(sent[0]["document"], expected);
        QCOMPARE(reviewOf(plan)["revision"], Json(revision + 1));

        // A DNS record corrected: all three records, the second replaced.
        QVERIFY(tap(*w, control(QStringLiteral("domains"))));
        QTRY_VERIFY(control(QStringLiteral("Edit record 3")));
        // One button for each of the two domain cards.
        QCOMPARE(controls(QStringLiteral("Add DNS record")).size(), 2);
        reviewCurrent(plan);
        w->bothThemes(QStringLiteral("imports-review-domains"));
        // The labels count from 1, so record 2 is records[1] in the document.
        form = openForm(QStringLiteral("Edit record 2"));
        QCOMPARE(form->text(QStringLiteral("type")), QStringLiteral("CNAME"));
        QCOMPARE(form->text(QStringLiteral("ttl")), QStringLiteral("3600"));
        QCOMPARE(form->text(QStringLiteral("priority")), QString());
        QVERIFY(fill(*w, QStringLiteral("content"), QStringLiteral("edge.halvex.example")));
        QVERIFY(fill(*w, QStringLiteral("ttl"), QStringLiteral("300")));
        confirmForm();
        closedForm();
        sent = bodies("PATCH", planPath + "/review");
        QCOMPARE(sent.size(), 2);
        QCOMPARE(sent[1]["expectedRevision"], Json(revision + 1));
        const Json& records = sent[1]["document"]["domains"][0]["records"];
        QCOMPARE(int(records.size()), 3);
        // The empty priority is left out and not sent as an empty text or 0, and the ttl typed as
        // text goes back as a number.
        QCOMPARE(QString::fromStdString(records[1].dump()),
                 R"({"type":"CNAME","name":"www","content":"edge.halvex.example","ttl":300})");
        QCOMPARE(records[0], before["domains"][0]["records"][0]);
        QCOMPARE(records[2], before["domains"][0]["records"][2]);
        // The second write starts from the document as the first one left it. Had it used an older
        // copy, it would have undone the project's new name.
        QCOMPARE(sent[1]["document"]["projects"][0]["name"], Json("halvex.example (new)"));

        // A mailbox migration and one of its runs' actions.
        QVERIFY(tap(*w, control(QStringLiteral("mail"))));
        reviewCurrent(plan);
        form = openForm(QStringLiteral("Configure mailbox migration"));
        QVERIFY(choose(*w, QStringLiteral("sourceRowId"), QStringLiteral("mail-1")));
        QVERIFY(choose(*w, QStringLiteral("targetMailboxId"), QStringLiteral("mb-hello")));
        QVERIFY(fill(*w, QStringLiteral("host"), QStringLiteral("imap.old.example")));
        QVERIFY(fill(*w, QStringLiteral("username"), QStringLiteral("hello@halvex.example")));
        QVERIFY(fill(*w, QStringLiteral("password"), QStringLiteral("pw")));
        // INBOX is always mapped to itself, as the body below shows, though it is never typed
        // here. Mapping "Sent Items" to INBOX therefore gives that target a second source and is
        // refused.
        QVERIFY(fill(*w, QStringLiteral("folderMappings"), QStringLiteral("Sent Items = INBOX")));
        confirmForm();
        QTRY_COMPARE(formError(*w), QStringLiteral("Each source folder needs a distinct target folder."));
        // One mapping a line. Spaces around the equals sign and at the start of a line are
        // dropped, while the space inside "Sent Items" stays.
        QVERIFY(
            fill(*w, QStringLiteral("folderMappings"), QStringLiteral("Sent = Sent Items\n  Drafts=Drafts")));
        confirmForm();
        closedForm();
        sent = bodies("POST", planPath + "/mail-migrations");
        QCOMPARE(sent.size(), 1);
        // Port 993 was not entered and comes from the form's default. INBOX stands first in the
        // folder map, before the two typed entries.
        QCOMPARE(
            QString::fromStdString(sent[0].dump()),
            QStringLiteral(
                R"({"action":"create","expectedRevision":%1,"sourceRowId":"mail-1","targetMailboxId":"mb-hello",)"
                R"("source":{"host":"imap.old.example","port":993,"username":"hello@halvex.example","password":"pw"},)"
                R"("folderMap":{"INBOX":"INBOX","Sent":"Sent Items","Drafts":"Drafts"}})")
                .arg(revision + 2));
        QTRY_COMPARE(w->count(QStringLiteral("importRunCard")), 1);
        reviewCurrent(plan);
        const QString run =
            QString::fromStdString(imports().plan("1001", plan)->runs[0]["id"].get<std::string>());
        // The button's text ends in the run's id, which tells the buttons of several runs apart.
        // Its form has no fields and serves only as a confirmation.
        form = openForm(QStringLiteral("capture mailbox migration ") + run);
        QCOMPARE(form->fieldCount(), 0);
        confirmForm();
        closedForm();
        QCOMPARE(imports().plan("1001", plan)->runs[0]["status"], Json("captured"));
        w->bothThemes(QStringLiteral("imports-review-mail"));

        // Approval, then the cutover steps; all but verify need the routing impact accepted.
        reviewCurrent(plan);
        form = openForm(QStringLiteral("Approve reviewed import"));
        confirmForm();
        closedForm();
        QCOMPARE(reviewOf(plan)["status"], Json("approved"));
        // Waiting for this button to go shows that the view has reloaded after the approval. The
        // check on the next line can then look just once.
        QTRY_VERIFY(!control(QStringLiteral("Approve reviewed import")));
        QVERIFY(!control(QStringLiteral("Delegate import review")));
        QVERIFY(tap(*w, control(QStringLiteral("cutover"))));
        QTRY_VERIFY(control(QStringLiteral("prepare routing")));
        QVERIFY(!control(QStringLiteral("Edit mapping"))); // canEdit is off after approval
        reviewCurrent(plan);
        // The routing steps use the same path as the mailbox migrations, so the log already holds
        // some bodies. The count from before shows that the refused attempt added none.
        const int before_steps = bodies("POST", planPath + "/mail-migrations").size();
        form = openForm(QStringLiteral("prepare routing"));
        QVERIFY(choose(*w, QStringLiteral("hostname"), QStringLiteral("halvex.example")));
        confirmForm();
        QTRY_COMPARE(formError(*w), QStringLiteral("Review and accept the routing impact."));
        QCOMPARE(bodies("POST", planPath + "/mail-migrations").size(), before_steps);
        QVERIFY(flip(*w, QStringLiteral("routingAccepted")));
        confirmForm();
        closedForm();
        const QList<Json> steps = bodies("POST", planPath + "/mail-migrations");
        // The step itself has raised the revision by one, so the value it was sent with is the
        // present one less 1. The accepted routing impact is a condition of the form only and does
        // not appear in the body.
        QCOMPARE(QString::fromStdString(steps.last().dump()),
                 QStringLiteral(
                     R"({"action":"prepare_routing","expectedRevision":%1,"hostname":"halvex.example"})")
                     .arg(reviewOf(plan)["revision"].get<int>() - 1));
        // The order matters, because each step continues from the cutover state the one before it
        // left.
        for (const auto& [step, state] :
             std::vector<std::pair<QString, QString>>{{"apply routing", "applied"},
                                                      {"verify cutover", "verified"},
                                                      {"rollback routing", "rolled_back"}}) {
            reviewCurrent(plan);
            form = openForm(step);
            QVERIFY(choose(*w, QStringLiteral("hostname"), QStringLiteral("halvex.example")));
            // Verifying has only the hostname field, so there is no switch to flip.
            if (step != QLatin1String("verify cutover"))
                QVERIFY(flip(*w, QStringLiteral("routingAccepted")));
            else
                QCOMPARE(form->fieldCount(), 1);
            confirmForm();
            closedForm();
            // Read without waiting: the form closes only once the service has accepted the step,
            // so its record is already up to date.
            QCOMPARE(
                QString::fromStdString(reviewOf(plan)["document"]["cutover"]["status"].get<std::string>()),
                state);
        }
        w->bothThemes(QStringLiteral("imports-review-cutover"));

        // "All import plans" returns to the list.
        QVERIFY(tap(*w, control(QStringLiteral("All import plans"))));
        QTRY_COMPARE(query(QStringLiteral("importPlan")), QString());
        QTRY_COMPARE(w->count(QStringLiteral("importPlanRow")), 1);
    }

    // Guards against a lost update: the form must send the revision it was opened on, even though
    // the view behind it has moved on to a newer one.
    void staleRevisionIsRefused() {
        const QString plan = seedPlan();
        go(QStringLiteral("&importPlan=") + plan);
        QTRY_COMPARE(w->count(QStringLiteral("importRowCard")), 2);
        reviewCurrent(plan);
        const int revision = reviewOf(plan)["revision"].get<int>();
        QVERIFY(openForm(QStringLiteral("Edit mapping")));
        // Someone else changes the review while the form is open; the view reloads, the form keeps
        // what it was opened on.
        imports().touch(w->service(), QStringLiteral("1001"), plan, QStringLiteral("review.update"));
        QVERIFY(fill(*w, QStringLiteral("name"), QStringLiteral("late edit")));
        confirmForm();
        // The first check ties the message to status 409, the second pins its wording, so a
        // changed text for that status is noticed here.
        QTRY_COMPARE(formError(*w), failureTextForStatus(409));
        QCOMPARE(formError(*w), QStringLiteral("This item has changed. Refresh before trying again."));
        // The form stays open after the refusal, so what the user typed is not lost.
        QVERIFY(top(*w, QStringLiteral("apiForm")));
        const QList<Json> sent = bodies("PATCH", importsBase + "/plans/" + plan + "/review");
        QCOMPARE(sent.size(), 1);
        // Had the form picked up the newer revision from the reloaded view, the service would have
        // accepted the write over the other person's change.
        QCOMPARE(sent[0]["expectedRevision"], Json(revision));
        QCOMPARE(reviewOf(plan)["document"]["projects"][0]["name"], Json("halvex.example"));
    }

    void addressRestoresPlanAndSectionAndEventsReload() {
        const QString plan = seedPlan();
        const QString events = devservice::ImportsArea::eventPath(QStringLiteral("1001"), plan);
        auto& streams = w->service().state<devservice::EventStreams>(devservice::EventStreams::key);
        go(QStringLiteral("&importPlan=") + plan + QStringLiteral("&importSection=domains"));
        QTRY_VERIFY(control(QStringLiteral("Edit record 1")));
        QCOMPARE(w->count(QStringLiteral("importRowCard")), 2);
        QVERIFY(control(QStringLiteral("domains"))->property("selected").toBool());
        // An event reaches only streams that are open at the time, so sending one before this
        // point could leave the view unchanged.
        QTRY_COMPARE(streams.openCount(events), 1);

        // A change on the service shows after any event of the plan, whatever its name.
        reviewOf(plan)["document"]["domains"].push_back(
            Json::parse(R"({"id":"dom-3","hostname":"new.halvex.example","records":[]})"));
        // Takes away the editing and delegating buttons but not the approval, which does not
        // depend on this flag.
        reviewOf(plan)["canEdit"] = false;
        streams.send(events, QStringLiteral("something-else"));
        // The third card proves that the reload has happened. Only then do the checks for absent
        // buttons, which do not wait, mean anything.
        QTRY_COMPARE(w->count(QStringLiteral("importRowCard")), 3);
        QVERIFY(!control(QStringLiteral("Edit record 1")));
        QVERIFY(!control(QStringLiteral("Edit mapping")));
        QVERIFY(!control(QStringLiteral("Delegate import review")));
        QVERIFY(control(QStringLiteral("Approve reviewed import")));

        // Leaving the plan closes its stream.
        QVERIFY(tap(*w, control(QStringLiteral("All import plans"))));
        QTRY_COMPARE(streams.openCount(events), 0);
    }

    void planIdsFromTheAddressStayOneSegment_data() {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("sentPath"); // the raw path asked for, empty when nothing may be sent
        QTest::addColumn<QString>("shown");
        const QString gone = failureTextForStatus(404);
        QTest::newRow("../x") << "../x" << QString() << failure::invalidPath;
        // Unencoded, the question mark would begin a query and the request would ask for plan "a".
        // The # in the next row would likewise cut the path short. Encoded, both remain part of
        // the id, and the service answers that there is no such plan.
        QTest::newRow("a?b") << "a?b" << importsBase + "/plans/a%3Fb" << gone;
        QTest::newRow("a#b") << "a#b" << importsBase + "/plans/a%23b" << gone;
        // A slash would split the id into two segments. It is refused before anything is sent and
        // not encoded as the characters above are.
        QTest::newRow("a/b") << "a/b" << QString() << failure::invalidPath;
        QTest::newRow("..") << ".." << QString() << failure::invalidPath;
    }
    void planIdsFromTheAddressStayOneSegment() {
        QFETCH(QString, id);
        QFETCH(QString, sentPath);
        QFETCH(QString, shown);
        seedPlan();
        // formatLocation() encodes the id for the address, so the page receives it whole. Plain
        // joining, as go() does it, would let "?" and "#" change the address itself.
        urlform::QueryItems q{{QStringLiteral("workspace"), QStringLiteral("1001")},
                              {QStringLiteral("importPlan"), id}};
        router().go(urlform::formatLocation(QStringLiteral("/account/imports"), q));
        QTRY_COMPARE(query(QStringLiteral("importPlan")), id);
        QTRY_VERIFY(w->textShown(shown));
        QStringList asked;
        // The slash at the end leaves out the reads of the plan list. The raw path is used because
        // a decoded one would show "?" again and hide whether it had been encoded.
        for (const auto& r : w->service().requestLog())
            if (r.method == "GET" && r.rawPath.startsWith(importsBase + "/plans/"))
                asked << r.rawPath;
        if (sentPath.isEmpty()) {
            QCOMPARE(asked, QStringList());
        } else {
            QVERIFY2(asked.contains(sentPath), qPrintable(asked.join(' ')));
            // Only the beginning is compared, as the view may also read paths below the plan, such
            // as its events.
            for (const QString& p : asked)
                QVERIFY2(p.startsWith(sentPath), qPrintable(p));
        }
    }
};

} // namespace tst_import_views_ns

// The class lives in a namespace, so its name is given in full. The moc file has to be included in
// this source, since a Q_OBJECT class defined in a .cpp file has its generated code compiled along
// with it.
CR_TEST_MAIN(tst_import_views_ns::TestImportViews)
#include "tst_import_views.moc"
