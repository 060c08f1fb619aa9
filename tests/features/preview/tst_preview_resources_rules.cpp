// The simulated actions of the preview resources and account pages on the real view-state store:
// what each one leaves in the store, and the deploy simulation's stages on a test clock.
#include "core/view_state/preview_account_store.h"
#include "core/view_state/preview_resources_store.h"
#include "test_clock.h"
#include "test_support.h"

using namespace cr;
using namespace cr::preview;

namespace tst_preview_resources_rules_ns {

// The workspace most of these tests read and change. It is looked up with at(), which adds no
// missing key, so the text must match a workspace of a fresh store exactly.
const QString halvex = QStringLiteral("Halvex Vazaz");

// Returns a copy, so a result taken earlier keeps its values when the store changes later. An
// unknown id throws, so it cannot pass as a resource with blank fields.
ResourceItem item(const ViewStateStore& store, const QString& id) {
    for (const auto& r : store.state().data.at(halvex).resources)
        if (r.id == id)
            return r;
    throw std::runtime_error("no resource " + id.toStdString());
}

// Keeps the fields in the order given, which matters because later checks read values by position.
// Texts are read as UTF-8, and a repeated label would simply be appended again.
FormResult form(std::initializer_list<std::pair<const char*, const char*>> fields) {
    FormResult out;
    for (const auto& [label, text] : fields)
        out.append({QString::fromUtf8(label), QString::fromUtf8(text)});
    return out;
}

// The same list under the type in which a resource keeps its values, so expected values can be
// written like form input.
OrderedTexts texts(std::initializer_list<std::pair<const char*, const char*>> fields) {
    return form(fields);
}

// Builds a resource outside the store with the fixed id "r1", by which the tests find it again
// after adding it. Without values it stands for a resource on which nothing has been set yet.
ResourceItem bare(const char* kind, OrderedTexts values = {}) {
    return ResourceItem{QStringLiteral("r1"), QStringLiteral("Sample"), QString::fromLatin1(kind),
                        QStringLiteral("Running"), QString(), std::move(values)};
}




// Tests that need state build their own ViewStateStore, so sample data and id numbers start afresh
// and the tests do not depend on their order. A slot ending in _data fills the table for the slot
// of the same name, which Qt Test then runs once per row.
class TestPreviewResourcesRules : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void createAppendsASampleOfTheKind_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<FormResult>("result");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("status");
        QTest::addColumn<OrderedTexts>("values");
        QTest::newRow("application")
            << "apps"
            << form({{"Name", "Shop"}, {"Repository", "halvex/shop"}, {"Branch", "main"},
                     {"Environment", "Staging"}, {"Runtime", "Docker"}})
            << "Shop" << "Stopped"
            << texts({{"Name", "Shop"}, {"Repository", "halvex/shop"}, {"Branch", "main"},
                      {"Environment", "Staging"}, {"Runtime", "Docker"}});
        // The password is never stored.
        QTest::newRow("database") << "dbs" << form({{"Name", "Orders"}, {"Engine", "MySQL"}, {"Password", "secret-pass"}})
                                  << "Orders" << "Available" << texts({{"Name", "Orders"}, {"Engine", "MySQL"}});
        QTest::newRow("space") << "spaces" << form({{"Name", "Media"}, {"Allocation", "50 GB"}}) << "Media"
                               << "Private" << texts({{"Name", "Media"}, {"Allocation", "50 GB"}});
        // This form has no "Name" field: the resource takes its name from "Domain", and the entry
        // stays in the values under that label.
        QTest::newRow("domain") << "domains" << form({{"Domain", "shop.example"}, {"Application", "Staging API"}})
                                << "shop.example" << "Needs verification"
                                << texts({{"Domain", "shop.example"}, {"Application", "Staging API"}});
    }
    void createAppendsASampleOfTheKind() {
        QFETCH(QString, kind);
        QFETCH(FormResult, result);
        QFETCH(QString, name);
        QFETCH(QString, status);
        QFETCH(OrderedTexts, values);
        ViewStateStore store;
        // Kept as a number taken before the creation, so the later size has something unchanged to
        // be compared with.
        const int before = int(store.state().data.at(halvex).resources.size());
        const CreateOutcome out = addCreatedResource(store, halvex, kind, result);
        QVERIFY(out.refusal.isEmpty());
        // Fetched after the call, so the reference looks into the state that the creation left.
        const auto& list = store.state().data.at(halvex).resources;
        QCOMPARE(list.size(), before + 1);
        const ResourceItem& made = list.last();
        // A fresh store hands out local-20 first, so this fixed id holds only as long as nothing
        // above draws a number.
        QCOMPARE(made.id, QStringLiteral("local-20"));
        QCOMPARE(made.name, name);
        QCOMPARE(made.kind, kind);
        QCOMPARE(made.status, status);
        QCOMPARE(made.summary, QString());
        // Order counts as well as content: the card line below joins the first two values, giving
        // "Shop · halvex/shop" for the application row.
        QCOMPARE(made.values, values);
        // Its card reads the name and the second field.
        QCOMPARE(cardLine(made), values[0].second + QStringLiteral(" · ") + values[1].second);
        // Numbers are one counter per store.
        QCOMPARE(store.id(), QStringLiteral("local-21"));
    }

    // A refusal must have no side effect: neither the state nor the id counter moves.
    void createRefusesAMalformedDomain() {
        ViewStateStore store;
        // A copy, not a reference; otherwise the later comparison would set the state against
        // itself.
        const auto before = store.state();
        const CreateOutcome out = addCreatedResource(store, halvex, QStringLiteral("domains"),
                                                     form({{"Domain", "not a domain"}, {"Application", "x"}}));
        QCOMPARE(out.refusal, QStringLiteral("Enter a domain such as example.com"));
        QVERIFY(store.state() == before);
        // The refused form used up no number: this is still the id that a successful creation gets
        // in a fresh store.
        QCOMPARE(store.id(), QStringLiteral("local-20"));
    }

    void createFormsByKind() {
        ViewStateStore store;
        const WorkspaceData& data = store.state().data.at(halvex);
        QStringList labels;
        for (const auto& f : createFields(QStringLiteral("apps"), data))
            labels << f.label;
        QCOMPARE(labels, (QStringList{"Name", "Repository", "Branch", "Environment", "Runtime"}));
        const auto domain = createFields(QStringLiteral("domains"), data);
        // The choices are the names of the workspace's applications, in list order, the same three
        // that an empty search gives in the filter test.
        QCOMPARE(domain[1].options.value(), (QStringList{"Halvex website", "Customer portal", "Staging API"}));
        // No application: the domain form's choice offers nothing.
        WorkspaceData empty;
        // The options are set but hold an empty list. Reading them through the arrow relies on
        // that, since an unset optional may not be dereferenced.
        QVERIFY(createFields(QStringLiteral("domains"), empty)[1].options->isEmpty());
        // The field is picked by position, so moving fields in the database form breaks this check
        // even if the password stays obscured.
        QVERIFY(createFields(QStringLiteral("dbs"), data)[2].obscure);
        // A kind that is none of the four created above falls back to this title.
        QCOMPARE(resourcesTitle(QStringLiteral("other")), QStringLiteral("Ridira"));
    }

    // An empty search keeps every application and case is ignored. A text found in no name gives
    // an empty list, not the full one.
    void filterLooksAtTheNameOnly_data() {
        QTest::addColumn<QString>("search");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("none") << "" << QStringList{"Halvex website", "Customer portal", "Staging API"};
        QTest::newRow("case") << "PORTAL" << QStringList{"Customer portal"};
        QTest::newRow("summary is not searched") << "halvex.example" << QStringList{};
        QTest::newRow("status is not searched") << "running" << QStringList{};
    }
    // Names are gathered in the order returned, so the comparison fixes the order of the list too.
    void filterLooksAtTheNameOnly() {
        QFETCH(QString, search);
        QFETCH(QStringList, names);
        ViewStateStore store;
        QStringList got;
        for (const auto& r : matchingResources(store.state().data.at(halvex), QStringLiteral("apps"), search))
            got << r.name;
        QCOMPARE(got, names);
    }

    // Both the id and the kind must match. "a1" is an application, so asking for it among the
    // databases finds nothing, just like an unknown id.
    void openResourceNeedsTheKind() {
        ViewStateStore store;
        const WorkspaceData& data = store.state().data.at(halvex);
        QVERIFY(openResource(data, QStringLiteral("apps"), QStringLiteral("a1")));
        QVERIFY(!openResource(data, QStringLiteral("dbs"), QStringLiteral("a1")));
        QVERIFY(!openResource(data, QStringLiteral("apps"), QStringLiteral("nothing")));
    }

    // Two different filters run over the same five entries. Both drop "Users" and the history, but
    // "PORT" is left out of the overview only, and "Last restore" out of the configuration only.
    void overviewHidesListEntries() {
        const ResourceItem app = bare("apps", texts({{"Runtime", "Docker"}, {"PORT", "1"}, {"Users", "x"},
                                                     {"Ridirament history", "y"}, {"Last restore", "z"}}));
        QCOMPARE(overviewRows(app), texts({{"Runtime", "Docker"}, {"Last restore", "z"}}));
        QCOMPARE(configurationRows(app), texts({{"Runtime", "Docker"}, {"PORT", "1"}}));
    }

    void configurationForm() {
        ViewStateStore store;
        store.addResource(halvex, bare("domains", texts({{"Domain", "a.example"}, {"Application", "Halvex website"}})));
        const ResourceItem domain = item(store, QStringLiteral("r1"));
        const auto fields = configurationFields(domain, store.state().data.at(halvex));
        QCOMPARE(fields.size(), 2);
        // The choice starts from the stored application, so saving the form without touching it
        // keeps that application.
        QCOMPARE(fields[1].value, QStringLiteral("Halvex website"));
        // The name changes, "Name" leaves the values, the old "Domain" entry stays.
        const ResourceItem changed =
            applyConfiguration(domain, form({{"Name", "b.example"}, {"Application", "Customer portal"}}));
        // "Name" from the form becomes the resource's own name, while the other fields are merged
        // into its values.
        QCOMPARE(changed.name, QStringLiteral("b.example"));
        QCOMPARE(changed.values, texts({{"Domain", "a.example"}, {"Application", "Customer portal"}}));
        // Existing entries keep their place, new ones go to the end.
        const ResourceItem app = applyConfiguration(bare("apps", texts({{"Name", "Sample"}, {"Branch", "dev"}})),
                                                    form({{"Name", "N"}, {"Branch", "main"}, {"PORT", "80"}}));
        // Traced: "Name" is taken out of the values, "Branch" changes from dev to main in its
        // place, and "PORT" is new and so goes last.
        QCOMPARE(app.values, texts({{"Branch", "main"}, {"PORT", "80"}}));
    }

    void environmentVariables_data() {
        QTest::addColumn<QString>("entry");  // "-" while absent
        QTest::addColumn<QString>("line");   // empty: add
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("after");  // "refused" when refused
        // "-" means the resource has no entry at all. The change then starts from the default two
        // lines, so the result has three.
        QTest::newRow("add to the default") << "-" << "" << "API" << "1" << "PORT=3000\nNODE_ENV=production\nAPI=1";
        // An edit removes the old line and appends the new one, so A=1 ahead of B=2 ends up as A=9
        // behind it.
        QTest::newRow("edit moves to the end") << "A=1\nB=2" << "A=1" << "A" << "9" << "B=2\nA=9";
        // Renaming A to B drops the edited line and also the old B=2, so the key B is left with a
        // single line.
        QTest::newRow("edit onto another key leaves one")
            << "A=1\nB=2\nC=3" << "A=1" << "B" << "7" << "C=3\nB=7";
        // Only the first equals sign separates key and value; the rest belongs to the value.
        QTest::newRow("value keeps its equals signs") << "A=1" << "A=1" << "A" << "x=y" << "A=x=y";
        // A key may not begin with a digit. The refusal comes back as no resource at all, so the
        // caller has nothing to store.
        QTest::newRow("bad key") << "A=1" << "" << "1BAD" << "v" << "refused";
    }
    void environmentVariables() {
        QFETCH(QString, entry);
        QFETCH(QString, line);
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(QString, after);
        const ResourceItem app =
            bare("apps", entry == QLatin1String("-") ? OrderedTexts{} : OrderedTexts{{"Environment variables", entry}});
        // An empty line column becomes nullopt, which asks for an addition; otherwise the text
        // names the existing line to edit.
        const auto next =
            withEnvironmentVariable(app, line.isEmpty() ? std::nullopt : std::optional<QString>(line), key, value);
        // Returns here because a refused change holds no values for the checks below to read.
        if (after == QLatin1String("refused")) {
            QVERIFY(!next);
            return;
        }
        QVERIFY(next);
        QCOMPARE(entryOr(next->values, QStringLiteral("Environment variables"), {}), after);
    }

    // Lines are matched by their whole text, not by position, so both copies of A=1 go and only
    // B=2 stays.
    void deletingAVariableRemovesEveryEqualLine() {
        const ResourceItem app = bare("apps", texts({{"Environment variables", "A=1\nB=2\nA=1"}}));
        QCOMPARE(entryOr(withoutEnvironmentLine(app, QStringLiteral("A=1")).values,
                         QStringLiteral("Environment variables"), {}),
                 QStringLiteral("B=2"));
        // Key and value split at the first equals sign, so "A=b=c" gives "A" and "b=c".
        QCOMPARE(environmentKey(QStringLiteral("A=b=c")), QStringLiteral("A"));
        QCOMPARE(environmentValue(QStringLiteral("A=b=c")), QStringLiteral("b=c"));
    }

    void listEntries_data() {
        QTest::addColumn<OrderedTexts>("values");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("after");
        // With no "Users" entry a sample user stands in. The first real user is not put in front
        // of it but takes its place.
        QTest::newRow("first user replaces the sample one")
            << OrderedTexts{} << "add user" << "Users" << "ana · Read only";
        QTest::newRow("users are prepended") << texts({{"Users", "bo · Read only"}}) << "add user" << "Users"
                                             << "ana · Read only\nbo · Read only";
        // The entry must end up present and empty. Were it absent, the sample user would stand in
        // again.
        QTest::newRow("removing the sample user leaves none") << OrderedTexts{} << "remove sample user" << "Users" << "";
        QTest::newRow("first snapshot") << OrderedTexts{} << "snapshot" << "Backups" << "Just now · Verified";
        QTest::newRow("restore") << OrderedTexts{} << "restore" << "Last restore" << "Daily";
        // The new text replaces the whole entry; no line is put in front of "2 active".
        QTest::newRow("revoke") << texts({{"Access keys", "2 active"}}) << "revoke" << "Access keys" << "No access keys";
        QTest::newRow("sharing link") << OrderedTexts{} << "share" << "Sharing" << "press · 7 days";
        QTest::newRow("renew") << OrderedTexts{} << "renew" << "Issuer" << "Let\u2019s Encrypt";
        QTest::newRow("verify") << OrderedTexts{} << "verify" << "Routing" << "Verified";
    }
    void listEntries() {
        QFETCH(OrderedTexts, values);
        QFETCH(QString, action);
        QFETCH(QString, label);
        QFETCH(QString, after);
        ViewStateStore store;
        // Every row works on a "dbs" resource, even those for domains and sharing, so the expected
        // texts must come out for that kind too.
        store.addResource(halvex, bare("dbs", values));
        // One function type lets lambdas with fixed arguments and plain functions such as
        // revokedKeys go through the same store call below.
        std::function<ResourceItem(const ResourceItem&)> change;
        if (action == QLatin1String("add user"))
            change = [](const ResourceItem& r) {
                // formLine joins the fields with " · " but leaves the password out, so the stored
                // line is "ana · Read only".
                return withPrependedLine(r, QStringLiteral("Users"),
                                         formLine(form({{"Username", "ana"}, {"Permission", "Read only"},
                                                        {"Password", "long-password"}})));
            };
        else if (action == QLatin1String("remove sample user"))
            change = [](const ResourceItem& r) {
                // Both texts are the sample user's line: with no "Users" entry, the line is taken
                // out of the sample text and nothing is left.
                return withoutLine(r, QStringLiteral("Users"), QStringLiteral("app_user · Read & write"),
                                   QStringLiteral("app_user · Read & write"));
            };
        else if (action == QLatin1String("snapshot"))
            change = [](const ResourceItem& r) { return withPrependedLine(r, QStringLiteral("Backups"), newSnapshotLine); };
        else if (action == QLatin1String("restore"))
            change = [](const ResourceItem& r) { return restoredSnapshot(r, QStringLiteral("Daily")); };
        else if (action == QLatin1String("revoke"))
            change = &revokedKeys;
        else if (action == QLatin1String("share"))
            change = [](const ResourceItem& r) {
                return withPrependedLine(r, QStringLiteral("Sharing"), formLine(form({{"Name", "press"}, {"Expires", "7 days"}})));
            };
        else if (action == QLatin1String("renew"))
            change = &renewedCertificate;
        else
            change = &verifiedDomain;
        // The change is applied through the store to the resource with this id, so the check
        // covers what is really kept, not just the function's result.
        store.resource(halvex, QStringLiteral("r1"), change);
        // Comparing optionals tells an empty entry from a missing one, which the row that removes
        // the sample user depends on.
        QCOMPARE(entry(item(store, QStringLiteral("r1")).values, label), std::optional<QString>(after));
        // Verifying changes two things, the "Routing" entry checked above and the status.
        if (action == QLatin1String("verify"))
            QCOMPARE(item(store, QStringLiteral("r1")).status, QStringLiteral("Connected"));
        // "x" is the text to show when the entry is missing. An empty entry must give no lines
        // instead of falling back to it.
        if (action == QLatin1String("remove sample user"))
            QVERIFY(shownLines(item(store, QStringLiteral("r1")), QStringLiteral("Users"), QStringLiteral("x")).isEmpty());
    }

    // Records are lines of type, name, value and an optional TTL, separated by bars. Listing skips
    // the blank line but keeps equal records.
    void dnsRecords() {
        ResourceItem d = bare("domains", texts({{"DNS records", "A|@|1.2.3.4\n\nTXT|x|v|300\nA|@|1.2.3.4"}}));
        QCOMPARE(dnsLines(d), (QStringList{"A|@|1.2.3.4", "TXT|x|v|300", "A|@|1.2.3.4"}));
        // Equal lines share one index, empty lines counted.
        QCOMPARE(dnsIndex(d, QStringLiteral("A|@|1.2.3.4")), 0);
        // Indexes count raw lines: 0 is the first A record, 1 the blank line, 2 the TXT record,
        // although TXT comes second in dnsLines.
        QCOMPARE(dnsIndex(d, QStringLiteral("TXT|x|v|300")), 2);
        QCOMPARE(dnsShown(QStringLiteral("TXT|x|v|300")), QStringLiteral("TXT   x   v   300"));
        QCOMPARE(dnsMenuLabel(QStringLiteral("TXT|x|v|300")), QStringLiteral("Actions for DNS TXT x v 300"));
        const auto fields = dnsFields(QStringLiteral("A|@|1.2.3.4"));
        // The record has only three parts, so the form fills the missing TTL with "Auto".
        QCOMPARE(fields[3].value, QStringLiteral("Auto"));
        // Without a record the form is for a new one and starts at type "A".
        QCOMPARE(dnsFields(std::nullopt)[0].value, QStringLiteral("A"));
        // Editing one of two equal lines replaces both, at the end.
        d = withDnsRecord(d, QStringLiteral("A|@|1.2.3.4"),
                          form({{"Type", "AAAA"}, {"Name", "@"}, {"Value", "::1"}, {"TTL", "300"}}));
        // Both equal A lines and the blank line are gone, TXT keeps its place and the single new
        // record follows it.
        QCOMPARE(entryOr(d.values, QStringLiteral("DNS records"), {}), QStringLiteral("TXT|x|v|300\nAAAA|@|::1|300"));
        d = withoutDnsRecord(d, QStringLiteral("TXT|x|v|300"));
        QCOMPARE(entryOr(d.values, QStringLiteral("DNS records"), {}), QStringLiteral("AAAA|@|::1|300"));
        // The action is turned to lower case within the id, while a variable's key keeps its case,
        // as "PORT" does below.
        QCOMPARE(dnsLinkId(QStringLiteral("Edit"), QStringLiteral("d1"), 2), QStringLiteral("edit-dns-d1-2"));
        QCOMPARE(environmentLinkId(QStringLiteral("Delete"), QStringLiteral("a1"), QStringLiteral("PORT")),
                 QStringLiteral("delete-environment-a1-PORT"));
    }

    // A missing folder argument means the top level. Objects inside a folder are listed only when
    // its id is passed.
    void spaceObjectsFollowTheFolder() {
        ViewStateStore store;
        const WorkspaceData& data = store.state().data.at(halvex);
        QStringList top;
        for (const auto& f : spaceObjects(data, QStringLiteral("Team files"), {}))
            top << f.name;
        QCOMPARE(top, (QStringList{"Brand assets", "Project briefs", "Brand guidelines.pdf", "Meeting notes.txt"}));
        // Has to come before the addFile below, which puts a second object into this folder.
        QCOMPARE(spaceObjects(data, QStringLiteral("Team files"), QStringLiteral("Team files-f1")).size(), 1);
        // The folder's parent is the top level; an unknown folder goes there too.
        QVERIFY(!parentFolder(data, QStringLiteral("Team files-f1")));
        QVERIFY(!parentFolder(data, QStringLiteral("nothing")));
        // The object takes the store's next number, local-20 here, and the following check looks
        // it up by that id. From here on the state is fetched anew.
        store.addFile(halvex, sampleObject(store.id(), QStringLiteral("Inner"), QStringLiteral("Team files"),
                                           QStringLiteral("Team files-f1")));
        QCOMPARE(parentFolder(store.state().data.at(halvex), QStringLiteral("local-20")),
                 std::optional<QString>(QStringLiteral("Team files-f1")));
        const FileItem made = store.state().data.at(halvex).files.last();
        QCOMPARE(made.size, QStringLiteral("84 KB"));
        QCOMPARE(made.versions.size(), 3);
        QVERIFY(!made.isFolder);
    }

    // Time moves only through clock->advance, so the test can stop just before and just after the
    // simulated wait ends.
    void deployRunsThroughItsStages() {
        ViewStateStore store;
        auto clock = std::make_shared<TestClock>();
        // Removes the sample history so that the line written on completion is the only one and
        // can be compared exactly. The other entries and fields stay.
        store.resource(halvex, QStringLiteral("a2"), [](const ResourceItem& r) {
            return r.copyWith({.values = withoutEntry(r.values, QStringLiteral("Ridirament history"))});
        });
        auto running = simulateDeploy(&store, clock, halvex, QStringLiteral("a2"), QStringLiteral("Customer portal"),
                                      QStringLiteral("hotfix"));
        // The first stage is set before any time passes; one wait of 2000 is then pending on the
        // clock.
        QCOMPARE(item(store, QStringLiteral("a2")).status, QStringLiteral("Ridiraing"));
        QCOMPARE(clock->waiting(2000), 1);
        // Other changes during the wait survive; "Start" sets Running, the completion again.
        store.resource(halvex, QStringLiteral("a2"), [](const ResourceItem& r) {
            // Renames and toggles in one change. The status passed in is "Ridiraing", not
            // "Running", so the toggle starts the resource instead of stopping it.
            return toggledRunning(r.copyWith({.name = QStringLiteral("Renamed")}), r.status);
        });
        QCOMPARE(item(store, QStringLiteral("a2")).status, QStringLiteral("Running"));
        // One tick short of 2000: the branch must still be the old one, since it changes only on
        // completion.
        clock->advance(1999);
        QCOMPARE(entry(item(store, QStringLiteral("a2")).values, QStringLiteral("Branch")),
                 std::optional<QString>(QStringLiteral("release")));
        clock->advance(1);
        // Retries while events are processed, because the completion may reach the store only
        // after advance has returned. Checking at once could read the old branch.
        QTRY_COMPARE(entry(item(store, QStringLiteral("a2")).values, QStringLiteral("Branch")),
                     std::optional<QString>(QStringLiteral("hotfix")));
        const ResourceItem done = item(store, QStringLiteral("a2"));
        QCOMPARE(done.status, QStringLiteral("Running"));
        // The completion works on the resource as it is now. Writing back a copy from the start of
        // the deploy would undo the rename.
        QCOMPARE(done.name, QStringLiteral("Renamed"));
        QCOMPARE(entry(done.values, QStringLiteral("Health")), std::optional<QString>(QStringLiteral("Healthy")));
        QCOMPARE(entry(done.values, QStringLiteral("Ridirament history")),
                 std::optional<QString>(QStringLiteral("Successful · Just now · hotfix")));
        // The notice carries the name passed in when the deploy began, not "Renamed", and new
        // notices go to the front.
        QCOMPARE(store.state().data.at(halvex).notifications.first(),
                 QStringLiteral("Ridirament preview completed for Customer portal"));
    }

    // Covers a deploy whose target disappears during the wait. After sign-out nothing at all is
    // written; after a deletion the notice still arrives but the resource does not come back.
    void deployEndsQuietlyAfterSignOutOrDeletion() {
        ViewStateStore store;
        auto clock = std::make_shared<TestClock>();
        auto first = simulateDeploy(&store, clock, halvex, QStringLiteral("a1"), QStringLiteral("A"), QStringLiteral("x"));
        store.logout();
        // Copied after the sign-out, so it is the state that the late completion must leave alone.
        const auto fresh = store.state();
        clock->advance(2000);
        // Gives a pending completion the chance to run. Without this the comparison could pass
        // merely because nothing had been delivered yet.
        QCoreApplication::processEvents();
        QVERIFY(store.state() == fresh); // no completion, no notification

        auto second = simulateDeploy(&store, clock, halvex, QStringLiteral("a3"), QStringLiteral("Staging API"),
                                     QStringLiteral("x"));
        store.deleteResource(halvex, QStringLiteral("a3"));
        // Counted after the deletion, so that only a notice from the completion can raise the
        // number.
        const int notices = int(store.state().data.at(halvex).notifications.size());
        clock->advance(2000);
        QTRY_COMPARE(store.state().data.at(halvex).notifications.size(), notices + 1);
        // Stands after the wait for the notice, when the completion has already run and would have
        // brought the resource back if it did so.
        QVERIFY(!openResource(store.state().data.at(halvex), QStringLiteral("apps"), QStringLiteral("a3")));
    }

    // Initials are the upper-case first letters of the first two words. In the row with extra
    // blanks that gives "AK": the third word is ignored, and repeated blanks make no empty words.
    void accountRules_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("initials");
        QTest::newRow("two words") << "asha verma" << "AV";
        QTest::newRow("one word") << "Asha" << "A";
        QTest::newRow("extra blanks") << "  asha   kumari verma " << "AK";
        QTest::newRow("empty") << "" << "";
    }
    void accountRules() {
        QFETCH(QString, name);
        QFETCH(QString, initials);
        // Needs the namespace because the fetched variable of the same name hides the function
        // here.
        QCOMPARE(preview::initials(name), initials);
    }

    void accountLists() {
        // A number without a leading plus gets the +91 prefix; one that already has a plus is
        // shown as it is.
        QCOMPARE(shownPhone(QStringLiteral("9876543210")), QStringLiteral("+91 9876543210"));
        QCOMPARE(shownPhone(QStringLiteral("+441234")), QStringLiteral("+441234"));
        // Connecting twice adds no second entry, and disconnecting something that is not in the
        // list changes nothing.
        QCOMPARE(withConnection({"Google"}, QStringLiteral("Google"), true), QStringList{"Google"});
        QCOMPARE(withConnection({"Google"}, QStringLiteral("GitHub"), true), (QStringList{"Google", "GitHub"}));
        QCOMPARE(withConnection({"Google"}, QStringLiteral("GitHub"), false), QStringList{"Google"});
        // Both equal sessions go, since they are matched by text. "This device" stays even when
        // its removal is asked for.
        QCOMPARE(withoutSession({"This device", "Phone", "Phone"}, QStringLiteral("Phone")), QStringList{"This device"});
        QCOMPARE(withoutSession({"This device"}, QStringLiteral("This device")), QStringList{"This device"});

        ViewStateStore store;
        store.notify(halvex, QStringLiteral("same"));
        store.notify(halvex, QStringLiteral("same"));
        store.notify(QStringLiteral("Personal"), QStringLiteral("same"));
        // Takes no workspace and here acts on the Halvex one: both equal notices go at once, while
        // the same text under "Personal" stays.
        preview::dismissNotification(store, QStringLiteral("same"));
        QVERIFY(!store.state().data.at(halvex).notifications.contains(QStringLiteral("same")));
        QVERIFY(store.state().data.at(QStringLiteral("Personal")).notifications.contains(QStringLiteral("same")));
        preview::clearNotifications(store);
        QVERIFY(store.state().data.at(halvex).notifications.isEmpty());
        // At least the notice added to "Personal" above is still there, so clearing reaches one
        // workspace and not the whole store.
        QVERIFY(!store.state().data.at(QStringLiteral("Personal")).notifications.isEmpty());
    }
};

} // namespace tst_preview_resources_rules_ns

// The class is defined in a .cpp file with Q_OBJECT, so the generated .moc has to be included
// after it; without that its meta-object code would be missing at link time.
CR_TEST_MAIN(tst_preview_resources_rules_ns::TestPreviewResourcesRules)
#include "tst_preview_resources_rules.moc"
