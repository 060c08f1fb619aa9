// The preview resources and account pages in a real window: the list, its filter and the create
// form, the address restoring the open resource, tab and linked forms, the simulated deploy on a
// test clock, the account's changes, and not one request leaving the process.
#include "preview_resources_window_fixture.h"

using namespace cr;
using preview_resources_window_fixture::PreviewWindow;

namespace tst_preview_resources_window_ns {
// Drives the preview resource and account pages through a real window, and compares what they show
// with what the store holds. A test opens a location with at() and go(), presses buttons or fills
// the open form through the fixture, then polls the page, the address and the store, since a
// change may reach them on a later turn of the event loop. The helpers and tests share one window,
// which is built anew around each test run. Expected ids and texts come from the fixture's sample
// workspace.
const QString halvex = QStringLiteral("Halvex Vazaz");
// Puts the workspace into the query: "/ridira/apps" becomes
// "/ridira/apps?workspace=Halvex%20Vazaz", while "/ridira/apps?search=PORTAL" already has a query
// and gets "&workspace=Halvex%20Vazaz" at its end.
QString at(const QString& location) {
    return location + (location.contains(QLatin1Char('?')) ? QStringLiteral("&") : QStringLiteral("?")) +
           QStringLiteral("workspace=Halvex%20Vazaz");
}
// Builds the query key that names one open form, as a JSON array holding one id. The result starts
// with "&", so it must follow a location that already has a "?". The JSON is encoded because its
// quotes and brackets cannot stand in a query value as they are.
QString panels(const QString& id) {
    return QStringLiteral("&panels=") + urlform::encodeComponent(QStringLiteral(R"([{"id":"%1"}])").arg(id));
}


// Qt Test runs the private slots as tests, apart from init(), cleanup() and the _data() functions.
// A data row counts as a run of its own, so no row sees what another one changed.
class TestPreviewResourcesWindow : public QObject {
    Q_OBJECT
    std::unique_ptr<PreviewWindow> w;

    // Searches the sample workspace by id and gives null once the resource is gone. Callers look
    // it up again for each check instead of keeping the pointer, because an action may change the
    // list it points into.
    const ResourceItem* resource(const QString& id) {
        for (const auto& r : w->store().state().data.at(halvex).resources)
            if (r.id == id)
                return &r;
        return nullptr;
    }
    // Reads one labelled value of a resource. A missing resource and a missing label give two
    // different marker texts instead of a crash, so a polling comparison can wait for a deletion
    // (see the end of tabActionsChangeTheStore) and a failed one says which of the two was
    // missing.
    QString value(const QString& id, const QString& label) {
        const ResourceItem* r = resource(id);
        if (!r)
            return QStringLiteral("<gone>");
        for (const auto& [l, text] : r->values)
            if (l == label)
                return text;
        return QStringLiteral("<absent>");
    }
    // Waits for the path alone, not for the query. Moving from "/ridira/apps" to
    // "/ridira/apps?search=PORTAL" keeps the path, so this returns at once and the caller must
    // still poll for what the new query changes.
    void go(const QString& location) {
        w->router().go(at(location));
        QTRY_COMPARE(w->router().path(), urlform::parseLocation(location).path);
    }

private Q_SLOTS:
    // A fresh window also restarts the ids of made records: the first one is "local-20" both in
    // the create test and in the upload test.
    void init() {
        w = std::make_unique<PreviewWindow>();
        QVERIFY(w->ok());
    }
    void cleanup() {
        // Nothing of these pages reaches the service.
        QCOMPARE(w->sent(), QStringList());
        // A mismatch above returns before this line. The old window then stays until the next
        // init() replaces it.
        w.reset();
    }

    void listFiltersByNameAndCreatesAtTheEnd() {
        go(QStringLiteral("/ridira/apps"));
        QTRY_VERIFY(w->find(QStringLiteral("resourceCard-a1")));
        QVERIFY(w->textShown(QStringLiteral("Applications")));
        QVERIFY(w->textShown(QStringLiteral("Manage your Halvex Vazaz resources.")));
        // The path does not change here, so the test waits for a1 to vanish first. Checking a2
        // before that would also pass on the unfiltered list.
        go(QStringLiteral("/ridira/apps?search=PORTAL"));
        QTRY_VERIFY(!w->find(QStringLiteral("resourceCard-a1")));
        QVERIFY(w->find(QStringLiteral("resourceCard-a2")));

        QVERIFY(w->press(QStringLiteral("createResource")));
        QTRY_VERIFY(w->form());
        // The open form is part of the address, which is what lets linksReopenTheForms open forms
        // from a location.
        QTRY_VERIFY(w->router().location().contains(QStringLiteral("add-application")));
        QCOMPARE(w->formText(QStringLiteral("Repository")), QStringLiteral("halvex/website"));
        // A blank name is refused by the form and nothing is made.
        QVERIFY(w->submit());
        QVERIFY(w->form());
        QVERIFY(w->fill(QStringLiteral("Name"), QStringLiteral("Shop")));
        QVERIFY(w->submit());
        QTRY_VERIFY(resource(QStringLiteral("local-20")));
        QCOMPARE(resource(QStringLiteral("local-20"))->status, QStringLiteral("Stopped"));
        // New resources are appended, so the made one is the last of the list.
        QCOMPARE(w->store().state().data.at(halvex).resources.last().id, QStringLiteral("local-20"));
        // Not opened, and hidden by the filter that stays.
        QCOMPARE(w->query(QStringLiteral("search")), QStringLiteral("PORTAL"));
        // The form has to be gone before the card's absence means anything. "Shop" does not match
        // the search, so the new card stays hidden until the location without a search is opened
        // below.
        QTRY_VERIFY(!w->find(QStringLiteral("recordForm")));
        QVERIFY(!w->find(QStringLiteral("resourceCard-local-20")));
        go(QStringLiteral("/ridira/apps"));
        QTRY_VERIFY(w->find(QStringLiteral("resourceCard-local-20")));
        // The card's text joins the name and the repository. Either repository passes: the one the
        // form offered, or one that follows the new name.
        QVERIFY(w->textShown(QStringLiteral("Shop · halvex/shop")) ||
                w->textShown(QStringLiteral("Shop · halvex/website")));

        // A card opens its detail view on the Overview; the back button returns to the list.
        QVERIFY(w->press(QStringLiteral("resourceCard-a3")));
        // The card puts the resource key into the address, and the Overview tab is selected
        // without a tab key having been asked for.
        QTRY_COMPARE(w->query(QStringLiteral("resource")), QStringLiteral("a3"));
        QTRY_VERIFY(w->find(QStringLiteral("previewResourceDetail")));
        QVERIFY(w->find(QStringLiteral("tab-Overview"))->property("selected").toBool());
        QVERIFY(w->press(QStringLiteral("backToList")));
        QTRY_VERIFY(w->find(QStringLiteral("previewResourceList")));
        QVERIFY(w->query(QStringLiteral("resource")).isEmpty());
    }

    // Each row gives a location, an item that must appear, and the tab that must be selected. An
    // empty tab means that the list is expected instead of a detail view.
    void addressRestoresTheView_data() {
        QTest::addColumn<QString>("location");
        QTest::addColumn<QString>("shownItem");
        QTest::addColumn<QString>("selectedTab");
        QTest::newRow("database users") << "/ridira/dbs?resource=db1&tab=Users" << "usersTab" << "Users";
        QTest::newRow("database backups") << "/ridira/dbs?resource=db2&tab=Backups" << "backupsTab" << "Backups";
        QTest::newRow("application logs") << "/ridira/apps?resource=a1&tab=Logs" << "logsTab" << "Logs";
        QTest::newRow("application deployments") << "/ridira/apps?resource=a2&tab=Ridiraments" << "deploymentsTab"
                                                 << "Ridiraments";
        QTest::newRow("space objects") << "/ridira/spaces?resource=s1&tab=Objects" << "objectsTab" << "Objects";
        // The folder key holds an encoded id, "Team files-f1" once decoded. The expected item is
        // an object inside that folder, so finding it shows that the folder was opened and not
        // just the tab.
        QTest::newRow("space folder") << "/ridira/spaces?resource=s1&tab=Objects&objectFolder=Team%20files-f1"
                                      << "object-Team files-d3" << "Objects";
        QTest::newRow("space access") << "/ridira/spaces?resource=s2&tab=Access" << "accessKeysSection" << "Access";
        // The space in the tab's name is encoded in the address, while the tab button is looked up
        // by the decoded name.
        QTest::newRow("domain dns") << "/ridira/domains?resource=d1&tab=DNS%20records" << "dns-1" << "DNS records";
        QTest::newRow("domain tls") << "/ridira/domains?resource=d3&tab=TLS" << "tlsTab" << "TLS";
        QTest::newRow("settings") << "/ridira/domains?resource=d2&tab=Settings" << "settingsTab" << "Settings";
        QTest::newRow("no tab is the overview") << "/ridira/spaces?resource=s1" << "overviewTab" << "Overview";
        // a1 exists, but as an application. The id alone is not enough: it has to belong to the
        // kind named in the path.
        QTest::newRow("another kind shows the list") << "/ridira/dbs?resource=a1" << "previewResourceList" << "";
        QTest::newRow("unknown resource shows the list") << "/ridira/apps?resource=nothing" << "previewResourceList"
                                                         << "";
    }
    void addressRestoresTheView() {
        QFETCH(QString, location);
        QFETCH(QString, shownItem);
        QFETCH(QString, selectedTab);
        go(location);
        QTRY_VERIFY2(w->find(shownItem), qPrintable(location));
        // For the rows that end on the list, the unmatched resource key must still be in the
        // address: showing the list does not rewrite the location.
        if (!selectedTab.isEmpty())
            QVERIFY(w->find(QStringLiteral("tab-") + selectedTab)->property("selected").toBool());
        else
            QVERIFY(!w->query(QStringLiteral("resource")).isEmpty()); // the key stays
    }

    // An unknown tab is treated differently from a missing one: "tab=Nothing" selects none of the
    // four tabs and loads no content, whereas leaving the key out gives the Overview.
    void unknownTabShowsNoContent() {
        go(QStringLiteral("/ridira/apps?resource=a1&tab=Nothing"));
        QTRY_VERIFY(w->find(QStringLiteral("previewResourceDetail")));
        for (const char* tab : {"Overview", "Ridiraments", "Logs", "Settings"})
            QVERIFY(!w->find(QStringLiteral("tab-") + QLatin1String(tab))->property("selected").toBool());
        // The content holder itself exists, but the item it has loaded must be null.
        QVERIFY(!w->find(QStringLiteral("tabContent"))->property("item").value<QObject*>());
    }

    void deployRunsOnTheClock() {
        go(QStringLiteral("/ridira/apps?resource=a1"));
        QTRY_VERIFY(w->find(QStringLiteral("deployButton")));
        QVERIFY(w->press(QStringLiteral("deployButton")));
        QTRY_VERIFY(w->form());
        QCOMPARE(w->formText(QStringLiteral("Branch")), QStringLiteral("main"));
        QVERIFY(w->fill(QStringLiteral("Branch"), QStringLiteral("hotfix")));
        QVERIFY(w->submit());
        QTRY_COMPARE(resource(QStringLiteral("a1"))->status, QStringLiteral("Ridiraing"));
        QTRY_VERIFY(!w->find(QStringLiteral("deployButton"))->isEnabled());
        QTRY_COMPARE(w->find(QStringLiteral("resourceStatus"))->property("status").toString(),
                     QStringLiteral("Ridiraing"));
        // The test clock moves only when told to. The advance must come after the 2000 ms wait has
        // been registered, or there would be nothing yet for it to complete, and the count of 1
        // also shows that one submit started one run.
        QTRY_COMPARE(w->clock->waiting(2000), 1);
        w->clock->advance(2000);
        QTRY_COMPARE(resource(QStringLiteral("a1"))->status, QStringLiteral("Running"));
        // The typed branch is stored with the resource when the run ends, and the run is written
        // as a new first line of the history, so the older lines are left out of the comparison.
        QCOMPARE(value(QStringLiteral("a1"), QStringLiteral("Branch")), QStringLiteral("hotfix"));
        QVERIFY(value(QStringLiteral("a1"), QStringLiteral("Ridirament history"))
                    .startsWith(QStringLiteral("Successful · Just now · hotfix\n")));
        QVERIFY(w->find(QStringLiteral("deployButton"))->isEnabled());
        // Notifications are kept newest first, unlike resources, which are appended.
        QCOMPARE(w->store().state().data.at(halvex).notifications.first(),
                 QStringLiteral("Ridirament preview completed for Halvex website"));
    }

    void linksReopenTheForms() {
        // The edit form of one variable, from its link id alone.
        go(QStringLiteral("/ridira/apps?resource=a1&tab=Settings") + panels(QStringLiteral("edit-environment-a1-PORT")));
        // The id carries the form, the resource and the variable's key, and the current value is
        // looked up from them. Saving replaces the PORT line and leaves NODE_ENV and the order of
        // the lines as they were.
        QTRY_VERIFY(w->form());
        QCOMPARE(w->formText(QStringLiteral("Key")), QStringLiteral("PORT"));
        QCOMPARE(w->formText(QStringLiteral("Value")), QStringLiteral("3000"));
        QVERIFY(w->fill(QStringLiteral("Value"), QStringLiteral("9090")));
        QVERIFY(w->submit());
        QTRY_COMPARE(value(QStringLiteral("a1"), QStringLiteral("Environment variables")),
                     QStringLiteral("NODE_ENV=production\nPORT=9090"));

        // The DNS record form of a domain, reopened on another tab.
        go(QStringLiteral("/ridira/domains?resource=d1&tab=TLS") + panels(QStringLiteral("edit-dns-d1-1")));
        QTRY_VERIFY(w->form());
        QCOMPARE(w->formText(QStringLiteral("Type")), QStringLiteral("CNAME"));
        QCOMPARE(w->formText(QStringLiteral("TTL")), QStringLiteral("Auto"));
        // Saved without an edit, the CNAME record is written with four fields, the last being the
        // TTL the form showed. The A record was not opened and keeps its three.
        QVERIFY(w->submit());
        QTRY_COMPARE(value(QStringLiteral("d1"), QStringLiteral("DNS records")),
                     QStringLiteral("A|@|203.0.113.10\nCNAME|www|halvex.example|Auto"));

        // The create form of a kind, on the detail view too.
        go(QStringLiteral("/ridira/dbs?resource=db1") + panels(QStringLiteral("add-database")));
        QTRY_VERIFY(w->form());
        QCOMPARE(w->formText(QStringLiteral("Engine")), QStringLiteral("PostgreSQL"));
    }

    void tabActionsChangeTheStore() {
        // A user added to a database.
        go(QStringLiteral("/ridira/dbs?resource=db1&tab=Users"));
        QTRY_VERIFY(w->find(QStringLiteral("addUser")));
        QVERIFY(w->press(QStringLiteral("addUser")));
        QTRY_VERIFY(w->form());
        QVERIFY(w->fill(QStringLiteral("Username"), QStringLiteral("ana")));
        // Five characters are refused and the form stays open with the username kept, so just the
        // password is typed again before the second submit.
        QVERIFY(w->fill(QStringLiteral("Password"), QStringLiteral("short")));
        QVERIFY(w->submit());
        QVERIFY(w->form()); // the password needs 8 characters
        QVERIFY(w->fill(QStringLiteral("Password"), QStringLiteral("long enough")));
        QVERIFY(w->submit());
        // The new user goes on a line of its own before the existing text. The row on the page is
        // named after that whole line, access level included.
        QTRY_COMPARE(value(QStringLiteral("db1"), QStringLiteral("Users")),
                     QStringLiteral("ana · Read & write\napp, readonly"));
        QTRY_VERIFY(w->find(QStringLiteral("user-ana · Read & write")));

        // The snapshot button.
        go(QStringLiteral("/ridira/dbs?resource=db2&tab=Backups"));
        QTRY_VERIFY(w->find(QStringLiteral("createSnapshot")));
        QVERIFY(w->press(QStringLiteral("createSnapshot")));
        QTRY_VERIFY(value(QStringLiteral("db2"), QStringLiteral("Backups")).startsWith(QStringLiteral("Just now · Verified\n")));

        // An upload into the open folder of a space.
        go(QStringLiteral("/ridira/spaces?resource=s1&tab=Objects&objectFolder=Team%20files-f1"));
        QTRY_VERIFY(w->find(QStringLiteral("uploadPreview")));
        QVERIFY(w->press(QStringLiteral("uploadPreview")));
        QTRY_VERIFY(w->form());
        QVERIFY(w->submit());
        QTRY_VERIFY(w->find(QStringLiteral("object-local-20")));
        // A copy of the record, so the checks below do not depend on the store's list. Its parent
        // is the folder's id, "Team files-f1", and its manager is "Team files", without the id's
        // ending.
        const FileItem made = w->store().state().data.at(halvex).files.last();
        QCOMPARE(made.name, QStringLiteral("Sample document.pdf"));
        QCOMPARE(made.parent, QStringLiteral("Team files-f1"));
        QCOMPARE(made.manager, QStringLiteral("Team files"));
        // "Parent folder" returns to the top level.
        QVERIFY(w->press(QStringLiteral("parentFolder")));
        QTRY_VERIFY(w->query(QStringLiteral("objectFolder")).isEmpty());

        // The certificate renewal after its confirmation.
        go(QStringLiteral("/ridira/domains?resource=d3&tab=TLS"));
        QTRY_VERIFY(w->find(QStringLiteral("renewPreview")));
        QVERIFY(w->press(QStringLiteral("renewPreview")));
        QTRY_VERIFY(w->confirmButton(QStringLiteral("Renew")));
        // The action waits for its confirmation, so the press on "renewPreview" alone is not
        // enough. Confirming sets both the issuer and the TLS state.
        QVERIFY(w->press(w->confirmButton(QStringLiteral("Renew"))));
        QTRY_COMPARE(value(QStringLiteral("d3"), QStringLiteral("Issuer")), QStringLiteral("Let\u2019s Encrypt"));
        QCOMPARE(value(QStringLiteral("d3"), QStringLiteral("TLS")), QStringLiteral("Active"));

        // Deleting the resource returns to the list.
        go(QStringLiteral("/ridira/domains?resource=d3&tab=Settings"));
        QTRY_VERIFY(w->find(QStringLiteral("deleteResource")));
        QVERIFY(w->press(QStringLiteral("deleteResource")));
        QTRY_VERIFY(w->confirmButton(QStringLiteral("Delete")));
        QVERIFY(w->press(w->confirmButton(QStringLiteral("Delete"))));
        // The "<gone>" marker comes from value() once the resource itself is missing. The tab key
        // must leave the address too, or it would linger on the list.
        QTRY_COMPARE(value(QStringLiteral("d3"), QStringLiteral("TLS")), QStringLiteral("<gone>"));
        QTRY_VERIFY(w->find(QStringLiteral("previewResourceList")));
        QVERIFY(w->query(QStringLiteral("tab")).isEmpty());
    }

    void accountPagesChangeTheSampleAccount() {
        go(QStringLiteral("/account/profile"));
        QTRY_VERIFY(w->textShown(QStringLiteral("+91 9876543210")));
        QVERIFY(w->textShown(QStringLiteral("AV")));
        QVERIFY(w->press(QStringLiteral("editProfile")));
        QTRY_VERIFY(w->form());
        QVERIFY(w->fill(QStringLiteral("Email"), QStringLiteral("not-an-address")));
        QVERIFY(w->submit());
        // An address without an "@" is refused. The form stays open, and the next lines correct
        // the same form.
        QVERIFY(w->form());
        QVERIFY(w->fill(QStringLiteral("Name"), QStringLiteral("Ravi")));
        QVERIFY(w->fill(QStringLiteral("Email"), QStringLiteral("ravi@halvex.example")));
        QVERIFY(w->submit());
        QTRY_COMPARE(w->store().state().name, QStringLiteral("Ravi"));
        QCOMPARE(w->store().state().email, QStringLiteral("ravi@halvex.example"));
        // The initials follow the name: a name of one word leaves a single letter.
        QTRY_VERIFY(w->textShown(QStringLiteral("R")));

        // Linking GitHub through its confirmation.
        QVERIFY(w->press(QStringLiteral("Connect GitHub")));
        QTRY_VERIFY(w->confirmButton(QStringLiteral("Confirm")));
        QVERIFY(w->press(w->confirmButton(QStringLiteral("Confirm"))));
        QTRY_COMPARE(w->store().state().connected, (QStringList{"Google", "GitHub"}));

        go(QStringLiteral("/account/settings"));
        QTRY_VERIFY(w->find(QStringLiteral("theme-dark")));
        QVERIFY(w->press(QStringLiteral("theme-dark")));
        QTRY_COMPARE(w->store().state().theme, ThemeChoice::Dark);
        QVERIFY(w->press(QStringLiteral("remoteImagesSwitch")));
        QTRY_VERIFY(w->store().state().remoteImages);

        go(QStringLiteral("/account/notifications"));
        QTRY_VERIFY(w->find(QStringLiteral("clearAll")));
        // Emptying the list here also matters further down, where the support request must be the
        // sole notification.
        QVERIFY(w->press(QStringLiteral("clearAll")));
        QTRY_VERIFY(w->textShown(QStringLiteral("You are all caught up")));
        QVERIFY(w->store().state().data.at(halvex).notifications.isEmpty());

        // Help keeps its open question in the address.
        go(QStringLiteral("/account/help?topic=1"));
        QTRY_VERIFY(w->find(QStringLiteral("answer-1")));
        QVERIFY(!w->find(QStringLiteral("answer-0")));
        QVERIFY(w->press(QStringLiteral("How do I switch workspace?")));
        QTRY_COMPARE(w->query(QStringLiteral("topic")), QStringLiteral("0"));
        QTRY_VERIFY(w->find(QStringLiteral("answer-0")));
        QVERIFY(!w->find(QStringLiteral("answer-1")));
        QVERIFY(w->press(QStringLiteral("contactSupport")));
        QTRY_VERIFY(w->form());
        QVERIFY(w->fill(QStringLiteral("Subject"), QStringLiteral("Billing")));
        QVERIFY(w->fill(QStringLiteral("Message"), QStringLiteral("Private words")));
        QVERIFY(w->submit());
        // Comparing the whole list shows that the notification carries the subject and that the
        // typed message is not in it.
        QTRY_COMPARE(w->store().state().data.at(halvex).notifications,
                     QStringList{QStringLiteral("Support request preview saved: Billing")});
    }
};

} // namespace tst_preview_resources_window_ns

// The class with Q_OBJECT is declared in a .cpp file, so the generated .moc must be included after
// it for its meta-object code to be built.
CR_TEST_MAIN(tst_preview_resources_window_ns::TestPreviewResourcesWindow)
#include "tst_preview_resources_window.moc"
