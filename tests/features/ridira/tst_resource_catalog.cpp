// The resource catalog's rules: the rows of a list reply, the sheet title, the tab choice and
// paths, the owner of a new space, and the cards of a tab's records.
#include "core/api/api_failure.h"
#include "features/ridira/resource_catalog.h"
#include "features/ridira/resources_state.h"
#include "test_support.h"

#include <QJSEngine>
#include <QJsonDocument>

using namespace cr;
using ridira::Json;

// Checks the catalog's functions as plain calls on JSON literals, with no window and no service.
// The slots share no state: each builds its own rows, model or catalog, so they can run alone or
// in any order. Qt Test pairs a slot with the one of the same name ending in _data and calls it
// once per row there, so the two must be renamed together and agree on column names and types.
class TestResourceCatalog : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The columns after "listed" hold what the reader of the row should get. For refused rows they
    // stay empty and are not compared, because the test returns before reaching them.
    void listRows_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("row");
        QTest::addColumn<bool>("listed");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("recordId");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("sheetTitle");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<QString>("meta");
        // The owner matches the workspace whether the service sends it as the number 42 or, as in
        // the next row, as the text "42".
        QTest::newRow("space owned, number") << "spaces" << R"({"id":1,"name":"A","ownerWorkspacePublicId":42})"
                                             << true << "1" << "1" << "A" << "A" << "" << "";
        QTest::newRow("space owned, text") << "spaces" << R"({"id":2,"name":"B","ownerWorkspacePublicId":"42"})"
                                           << true << "2" << "2" << "B" << "B" << "" << "";
        QTest::newRow("space of another") << "spaces" << R"({"id":3,"name":"C","ownerWorkspacePublicId":7})"
                                          << false << "" << "" << "" << "" << "" << "";
        // A space that names no owner is left out just like one owned by another workspace.
        QTest::newRow("space without owner") << "spaces" << R"({"id":4,"name":"D"})" << false << "" << "" << ""
                                             << "" << "" << "";
        // Without a name the two texts fall back differently: the list entry says "Resource",
        // while the sheet title takes the title of the kind.
        QTest::newRow("no name") << "spaces" << R"({"id":5,"ownerWorkspacePublicId":"42"})" << true << "5"
                                 << "5" << "Resource" << "Spaces" << "" << "";
        QTest::newRow("display name only") << "dbs" << R"({"id":6,"displayName":"Shown"})" << true << "6" << "6"
                                           << "Shown" << "Databases" << "" << "";
        // The list key comes from id (7) and the record id from publicId (db_x), so one must not
        // be used for the other. The colon in the status is shown as " / ".
        QTest::newRow("key and record id differ")
            << "dbs" << R"({"id":7,"publicId":"db_x","name":"x","engine":"mysql","status":"deploying:queued"})"
            << true << "7" << "db_x" << "x" << "x" << "mysql" << "deploying / queued";
        // Several fallbacks at once: with no id the key is publicId, with no engine the detail is
        // the visibility, and resourceStatus wins over status. The camel-case "buildFailed" is
        // split into "build Failed", keeping its capital.
        QTest::newRow("database without engine")
            << "dbs" << R"({"publicId":"p","databaseName":"d","visibility":"private","resourceStatus":"buildFailed","status":"x"})"
            << true << "p" << "p" << "d" << "d" << "private" << "build Failed";
        // For apps the visibility is the detail even though an engine is present, the reverse of
        // the dbs row with mysql. Underscores become blanks, and a numeric publicId still gives a
        // text record id.
        QTest::newRow("application shows visibility")
            << "apps" << R"({"id":9,"publicId":9,"hostname":"h","engine":"node","visibility":"internal_only","status":"failed:build_error"})"
            << true << "9" << "9" << "h" << "h" << "internal only" << "failed / build error";
    }
    void listRows() {
        QFETCH(QString, kind);
        QFETCH(QString, row);
        QFETCH(bool, listed);
        // The row is wrapped in an "items" list, the shape of a list reply, so a refused row shows
        // up as zero entries.
        const Json data = Json::object({{"items", Json::array({Json::parse(row.toStdString())})}});
        const QList<CollectionEntry> entries = ridira::entries(kind, QStringLiteral("42"), data);
        QCOMPARE(entries.size(), listed ? 1 : 0);
        if (!listed)
            return;
        // recordId and sheetTitle work on the raw JSON row, not on the entry, so the row is
        // fetched again through listedRows. The size check above makes first() meaningful.
        const Json r = ridira::listedRows(kind, QStringLiteral("42"), data).first();
        QTEST(entries[0].id, "key");
        QTEST(ridira::recordId(r), "recordId");
        QTEST(entries[0].name, "name");
        QTEST(ridira::sheetTitle(r, ridira::kindInfo(kind).title), "sheetTitle");
        QTEST(entries[0].detail, "detail");
        QTEST(entries[0].meta, "meta");
    }

    void tabsAndPaths() {
        QCOMPARE(ridira::chosenTab(QStringLiteral("dbs"), QStringLiteral("overview")), QStringLiteral("Overview"));
        // "Files" is no tab of a database, so the choice falls back to Overview; the same name is
        // kept for spaces in the next check.
        QCOMPARE(ridira::chosenTab(QStringLiteral("dbs"), QStringLiteral("Files")), QStringLiteral("Overview"));
        QCOMPARE(ridira::chosenTab(QStringLiteral("spaces"), QStringLiteral("Files")), QStringLiteral("Files"));
        QCOMPARE(ridira::chosenTab(QStringLiteral("other"), QStringLiteral("Policy")), QStringLiteral("Policy"));
        const QString ws = QStringLiteral("ws-1");
        // Certificates are read for the whole workspace: the domain id d1 does not appear in the
        // path.
        QCOMPARE(ridira::tabPath(QStringLiteral("domains"), ws, QStringLiteral("d1"), QStringLiteral("TLS certificates")),
                 QStringLiteral("/api/v1/workspaces/ws-1/ssl-certificates"));
        // Both tabs read one reply, which carries the DNS records and the forwarding rules under
        // separate keys.
        QCOMPARE(ridira::tabPath(QStringLiteral("domains"), ws, QStringLiteral("d1"), QStringLiteral("Forwarding")),
                 ridira::tabPath(QStringLiteral("domains"), ws, QStringLiteral("d1"), QStringLiteral("DNS records")));
        // Paths of spaces do not contain the workspace, unlike those of the domains and apps
        // checked here.
        QCOMPARE(ridira::tabPath(QStringLiteral("spaces"), ws, QStringLiteral("s1"), QStringLiteral("Versions")),
                 QStringLiteral("/api/v1/storage/spaces/s1/objects"));
        QCOMPARE(ridira::tabPath(QStringLiteral("apps"), ws, QStringLiteral("a1"), QStringLiteral("Schedules")),
                 QStringLiteral("/api/v1/workspaces/ws-1/applications/a1/cron-jobs"));
        // Ids from the service never change the shape of the path.
        QCOMPARE(ridira::basePath(QStringLiteral("dbs"), QStringLiteral("w/1"), QStringLiteral("../x?y")),
                 QStringLiteral("/api/v1/workspaces/w%2F1/databases/..%2Fx%3Fy"));
        // An unescaped "&" would end the parameter and start another one, so the id a&b has to
        // arrive as a%26b.
        QCOMPARE(ridira::listPath(QStringLiteral("spaces"), QStringLiteral("a&b")),
                 QStringLiteral("/api/v1/storage/spaces?workspacePublicId=a%26b"));
    }

    // The owner is the workspace id read as a number: only a number's own decimal text, to its
    // last character, is one.
    void spaceOwnerIsANumberOrRefused_data() {
        QTest::addColumn<QString>("workspace");
        QTest::addColumn<qint64>("owner"); // -1: refused
        QTest::newRow("decimal") << "42" << qint64(42);
        QTest::newRow("seeded") << "1001" << qint64(1001);
        QTest::newRow("zero") << "0" << qint64(0);
        // The longest accepted length. Any number of fifteen digits lies below 2^53
        // (9007199254740992), so it also survives a reader that keeps numbers as doubles.
        QTest::newRow("fifteen digits") << "999999999999999" << qint64(999999999999999);
        QTest::newRow("not a number") << "ws-halvex" << qint64(-1);
        QTest::newRow("signed") << "-3" << qint64(-1);
        QTest::newRow("plus sign") << "+42" << qint64(-1);
        QTest::newRow("blank around") << " 42" << qint64(-1);
        // A pattern ending in "$" can match before a final line feed, and a lenient number parser
        // may skip blanks, so line breaks have their own rows.
        QTest::newRow("final line feed") << "1001\n" << qint64(-1);
        QTest::newRow("leading line feed") << "\n1001" << qint64(-1);
        QTest::newRow("final carriage return") << "1001\r" << qint64(-1);
        // 007 would read as 7, whose own text is "7", so the id would not survive the round trip.
        // A lone "0" does.
        QTest::newRow("leading zeros") << "007" << qint64(-1);
        QTest::newRow("two zeros") << "00" << qint64(-1);
        QTest::newRow("empty") << "" << qint64(-1);
        QTest::newRow("exponent") << "1e3" << qint64(-1);
        // The limit is the count of digits, not the range of the type: this value would fit in a
        // qint64.
        QTest::newRow("sixteen digits") << "1000000000000000" << qint64(-1);
        QTest::newRow("too long") << "12345678901234567890" << qint64(-1);
    }
    void spaceOwnerIsANumberOrRefused() {
        QFETCH(QString, workspace);
        QFETCH(qint64, owner);
        // -1 can stand for "refused" because signed ids are refused, so no accepted id yields it.
        QCOMPARE(ridira::workspaceNumber(workspace).value_or(-1), owner);
        const Json form = ridira::creationForm(QStringLiteral("spaces"), workspace);
        if (owner >= 0) {
            // Comparing the dumped text shows that the owner is a bare number, 42 and not "42".
            QCOMPARE(form["defaults"].dump(),
                     Json::object({{"ownerWorkspacePublicId", owner}, {"visibility", "private"}}).dump());
            QVERIFY(!form.contains("transform"));
            return;
        }
        // The form is still built for a refused id. It names a transform instead of an owner, and
        // the refusal comes when that transform is applied to the body.
        QCOMPARE(form["transform"].get<std::string>(), std::string("owner-workspace"));
        try {
            ridira::transformBody(QStringLiteral("owner-workspace"), Json::object({{"name", "x"}}), {});
            QFAIL("an id that is not a number was accepted");
        } catch (const ApiFailure& failure) {
            // Status 0 is no HTTP status: the failure arises while the body is prepared, with no
            // reply behind it.
            QCOMPARE(failure.status(), 0);
            QCOMPARE(failure.message(), ridira::text::workspaceNotNumber);
        }
    }

    void cardsOfTabRecords() {
        ResourceCardsModel model;
        // Three records for three cases: "a" has both content and value and a numeric ttl, "b" has
        // just a value and a ttl that is text, "c" has neither.
        model.setConfig(QStringLiteral("domains"), QStringLiteral("DNS records"), QStringLiteral("/d/dns"),
                        QStringLiteral("/d"), Json::parse(R"({"records":[
            {"id":"a","name":"@","content":"1.2.3.4","value":"no","ttl":300},
            {"id":"b","name":"t","value":"v","ttl":"auto"},
            {"id":"c","name":"m"}],"forwardingRules":[{"id":"f"}]})"));
        // The forwarding rule in the same reply is not counted on the DNS tab.
        QCOMPARE(model.rowCount(), 3);
        QCOMPARE(model.valueLine(0), QStringLiteral("Value: 1.2.3.4"));
        QCOMPARE(model.ttlLine(0), QStringLiteral("TTL: 300 seconds"));
        QCOMPARE(model.valueLine(1), QStringLiteral("Value: v"));
        // "auto" is not a number of seconds, so the line is empty rather than "TTL: auto seconds".
        QCOMPARE(model.ttlLine(1), QString());
        QCOMPARE(model.valueLine(2), QStringLiteral("Value: —"));
        const Json actions = model.actions(0);
        QCOMPARE(actions.size(), size_t(2));
        QCOMPARE(actions[0]["label"].get<std::string>(), std::string("Edit DNS record @"));
        QCOMPARE(actions[1]["label"].get<std::string>(), std::string("Remove @"));

        // Forwarding reads its own key of the same reply.
        model.setConfig(QStringLiteral("domains"), QStringLiteral("Forwarding"), QStringLiteral("/d/dns"),
                        QStringLiteral("/d"), Json::parse(R"({"records":[{"id":"a"}],"forwardingRules":[{"id":"f","sourceHostname":"old"}]})"));
        // The model is reused on purpose: its three earlier rows must give way to the single rule,
        // and record "a" must not be counted.
        QCOMPARE(model.rowCount(), 1);
        // The rule has no name, so its label is taken from sourceHostname.
        QCOMPARE(model.actions(0)[1]["label"].get<std::string>(), std::string("Edit forwarding old"));

        // No records, or a tab without cards: the whole reply instead.
        model.setConfig(QStringLiteral("apps"), QStringLiteral("Backups"), {}, {}, Json::parse(R"({"backups":[]})"));
        QVERIFY(!model.cards());
        model.setConfig(QStringLiteral("apps"), QStringLiteral("Settings"), {}, {}, Json::parse(R"([{"id":1}])"));
        QVERIFY(!model.cards());
    }

    void backupActionsByKind() {
        const Json row = Json::parse(R"({"id":"b1"})");
        // Returns the action labels in the order rowActions gives them, so the comparisons below
        // fix the order as well as the set.
        auto labels = [&row](const char* kind) {
            QStringList out;
            for (const Json& a : ridira::rowActions(QString::fromLatin1(kind), QStringLiteral("Backups"),
                                                     QStringLiteral("/base"), QStringLiteral("/base/backups"), row))
                out << QString::fromStdString(a["label"].get<std::string>());
            return out;
        };
        // The row has no name, so the labels use its id. Databases offer a clone ahead of the
        // three actions they share with apps.
        QCOMPARE(labels("dbs"), QStringList({"Clone backup b1", "Delete manual backup b1", "Verify backup b1",
                                              "Restore backup b1"}));
        QCOMPARE(labels("apps"), QStringList({"Delete manual backup b1", "Verify backup b1", "Restore backup b1"}));
    }

    void environmentHeading() {
        RidiraCatalog catalog;
        QJSEngine engine;
        // Turns the reply into a script value, the form environmentHeading takes. The engine is
        // declared outside so that it outlives the values made from it.
        auto heading = [&](const char* reply) {
            return catalog.environmentHeading(engine.toScriptValue(QJsonDocument::fromJson(reply).toVariant()));
        };
        QCOMPARE(heading(R"({"environmentVariables":[{"name":"A"}]})"), QStringLiteral("1 environment variable"));
        // Empty objects count too: the heading goes by the length of the list and does not look
        // for names.
        QCOMPARE(heading(R"({"environmentVariables":[{},{},{}]})"), QStringLiteral("3 environment variables"));
        QCOMPARE(heading(R"({"environmentVariables":[]})"), QStringLiteral("No environment variables yet"));
        // A reply without the list gets a neutral heading, as opposed to an empty list, which is
        // reported as having no variables.
        QCOMPARE(heading(R"({"other":1})"), QStringLiteral("Environment settings"));
    }
};

CR_TEST_MAIN(TestResourceCatalog)
#include "tst_resource_catalog.moc"
