// The rules behind the access views: the grant body rules, the grant edit form's starting values,
// the storage policy form's starting values and the storage usage summary, each as a table.
#include "core/api/api_failure.h"
#include "features/ridira/database_access_editor.h"
#include "features/ridira/storage_access_editor.h"
#include "features/ridira/storage_policy.h"
#include "kit/storage_usage_summary.h"
#include "test_support.h"

using namespace cr;
using Json = nlohmann::ordered_json;

namespace tst_access_rules_ns {
// The starting texts of a form description's inputs, by key, as one JSON object.
QString initials(const Json& form) {
    // Both objects are ordered, so the text follows the form's field order, and a field that moves
    // fails the comparison just as a changed value does. Each field must have both key and
    // initial, because indexing a const object does not add a missing one.
    Json out = Json::object();
    for (const Json& f : form["fields"])
        out[f["key"].get<std::string>()] = f["initial"];
    // dump() without an indent writes no spaces or line breaks, so the expected texts in the
    // tables must be written just as tightly.
    return QString::fromStdString(out.dump());
}

// QtTest fills a table from the slot ending in _data and then runs the slot of the same name once
// per row. The rules take JSON and return JSON or plain values, so the slots share no state and
// need no window or service.
class TestAccessRules : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Bodies hold helper keys beside the real ones: scopeSchema, scopeTable and keepScopes steer
    // the result and are absent from every expected body. The remaining keys must keep their
    // order, as the comparison is on text.
    void grantBody_data() {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("sent"); // the body to send, or the refusal
        // The schema is trimmed, " public " to "public", and the empty table is left out of the
        // scope instead of being sent as "".
        QTest::newRow("custom with a schema") << R"({"accessLevel":"custom","privileges":["select","insert"],"scopes":[],"scopeSchema":" public ","scopeTable":""})"
                                              << R"({"accessLevel":"custom","privileges":["select","insert"],"scopes":[{"schema":"public"}]})";
        QTest::newRow("custom with a table") << R"({"accessLevel":"custom","privileges":["update"],"scopes":[],"scopeSchema":"app","scopeTable":"orders"})"
                                             << R"({"accessLevel":"custom","privileges":["update"],"scopes":[{"schema":"app","table":"orders"}]})";
        // A schema of blanks trims to nothing and counts as not given, so scopes stays empty and
        // no scope with an empty name is made.
        QTest::newRow("custom across schemas") << R"({"accessLevel":"custom","privileges":["delete"],"scopes":[],"scopeSchema":"  "})"
                                               << R"({"accessLevel":"custom","privileges":["delete"],"scopes":[]})";
        // Without a schema the table cannot be placed, so the body is refused; dropping the table
        // instead would widen the grant from one table to every schema.
        QTest::newRow("table without schema") << R"({"accessLevel":"custom","privileges":["select"],"scopes":[],"scopeTable":"orders"})"
                                              << ridira::access::tableNeedsSchema;
        // Privileges are matched by exact case; "SELECT" is refused, not lowered to "select".
        QTest::newRow("upper-case privilege") << R"({"accessLevel":"custom","privileges":["SELECT"],"scopes":[]})"
                                              << ridira::access::badPrivileges;
        // One bad entry refuses the whole list; the valid "select" is not sent on its own.
        QTest::newRow("unknown privilege") << R"({"accessLevel":"custom","privileges":["select","drop"],"scopes":[]})"
                                           << ridira::access::badPrivileges;
        QTest::newRow("no privileges") << R"({"accessLevel":"custom","privileges":[],"scopes":[]})"
                                       << ridira::access::badPrivileges;
        // A preset level empties privileges even though "select" is valid, and ignores schema and
        // table. Keys the rules do not deal with, such as userMode and username, pass through in
        // place.
        QTest::newRow("preset drops what was typed")
            << R"({"userMode":"new","username":"ro","accessLevel":"read_only","privileges":["select"],"scopes":[],"scopeSchema":"public","scopeTable":"t"})"
            << R"({"userMode":"new","username":"ro","accessLevel":"read_only","privileges":[],"scopes":[]})";
        // With keepScopes and a blank schema both scopes go out as they came. This is the body an
        // edit of a two-scope grant produces when the user leaves the schema input alone.
        QTest::newRow("kept scopes of a wide grant")
            << R"({"privileges":["select"],"scopes":[{"schema":"a"},{"schema":"b"}],"keepScopes":true,"accessLevel":"custom","scopeSchema":""})"
            << R"({"privileges":["select"],"scopes":[{"schema":"a"},{"schema":"b"}],"accessLevel":"custom"})";
        // Typed input wins over keepScopes: a and b both give way to c, which is not added as a
        // third scope.
        QTest::newRow("a typed schema replaces kept scopes")
            << R"({"privileges":["select"],"scopes":[{"schema":"a"},{"schema":"b"}],"keepScopes":true,"accessLevel":"custom","scopeSchema":"c"})"
            << R"({"privileges":["select"],"scopes":[{"schema":"c"}],"accessLevel":"custom"})";
    }
    // A body and a refusal land in the same variable, so a row that expects a body also fails when
    // the rules refuse it, and the other way round.
    void grantBody() {
        QFETCH(QString, body);
        QFETCH(QString, sent);
        QString got;
        try {
            got = QString::fromStdString(ridira::access::databaseGrantBody(Json::parse(body.toStdString())).dump());
        } catch (const ApiFailure& f) {
            // 0 is no HTTP status: the refusal comes from the body rules themselves and not from a
            // server's reply.
            QCOMPARE(f.status(), 0);
            got = f.message();
        }
        QCOMPARE(got, sent);
    }

    // Editing starts from the grant as it is: a custom grant keeps its level, privileges and scope.
    void editFormStartsFromTheGrant_data() {
        QTest::addColumn<QString>("grant");
        QTest::addColumn<QString>("initials");
        QTest::addColumn<QString>("defaults");
        // The privileges array becomes comma-separated text for its one input, and the single
        // scope is split over the schema and table inputs. This grant has no expiry, which starts
        // as empty text.
        QTest::newRow("custom, one scope")
            << R"({"id":"gr_2","accessLevel":"custom","privileges":["select","insert"],"scopes":[{"schema":"public","table":"orders"}]})"
            << R"({"privileges":"select,insert","scopeSchema":"public","scopeTable":"orders","accessLevel":"custom","expiresAt":""})"
            << R"({"privileges":[],"scopes":[]})";
        QTest::newRow("custom, every schema")
            << R"({"id":"gr_3","accessLevel":"custom","privileges":["delete"],"scopes":[]})"
            << R"({"privileges":"delete","scopeSchema":"","scopeTable":"","accessLevel":"custom","expiresAt":""})"
            << R"({"privileges":[],"scopes":[]})";
        // One pair of inputs cannot show two scopes, so both stay blank and the scopes travel in
        // defaults with keepScopes. Without that flag a blank schema would read as every schema,
        // as in the row above.
        QTest::newRow("custom, two scopes")
            << R"({"id":"gr_4","accessLevel":"custom","privileges":["select"],"scopes":[{"schema":"a"},{"schema":"b","table":"t"}]})"
            << R"({"privileges":"select","scopeSchema":"","scopeTable":"","accessLevel":"custom","expiresAt":""})"
            << R"({"privileges":[],"scopes":[{"schema":"a"},{"schema":"b","table":"t"}],"keepScopes":true})";
        // The privileges listed in a preset grant are not shown, and a grant without a scopes key
        // is treated like one with none.
        QTest::newRow("read and write") << R"({"id":"gr_1","accessLevel":"read_write","privileges":["select"]})"
                                        << R"({"privileges":"","scopeSchema":"","scopeTable":"","accessLevel":"read_write","expiresAt":""})"
                                        << R"({"privileges":[],"scopes":[]})";
        // A level the form does not know starts as read_only, so saving such a form unchanged
        // sends read_only and not "owner".
        QTest::newRow("unknown level") << R"({"id":"gr_5","accessLevel":"owner"})"
                                       << R"({"privileges":"","scopeSchema":"","scopeTable":"","accessLevel":"read_only","expiresAt":""})"
                                       << R"({"privileges":[],"scopes":[]})";
    }
    void editFormStartsFromTheGrant() {
        QFETCH(QString, grant);
        QFETCH(QString, initials);
        QFETCH(QString, defaults);
        const Json form = ridira::access::editGrantForm(QStringLiteral("/db"), Json::parse(grant.toStdString()));
        // The local text hides the helper of the same name, hence the qualified call.
        QCOMPARE(tst_access_rules_ns::initials(form), initials);
        QCOMPARE(QString::fromStdString(form["defaults"].dump()), defaults);
        QCOMPARE(form["method"].get<std::string>(), std::string("PATCH"));
        QCOMPARE(form["transform"].get<std::string>(), ridira::access::grantTransform.toStdString());
    }

    void grantChoicesAndPaths() {
        const Json reply = Json::parse(R"({"availableUsers":[{"id":501,"username":"a"},{"id":"x/y","username":"b"},
                                                            {"id":501,"username":"c"}]})");
        // Numeric ids become text. For the repeated id 501 the later name "c" replaces "a" but
        // keeps the first position, so 501 still comes before x/y.
        QCOMPARE(QString::fromStdString(ridira::access::userChoices(reply).dump()), R"([["501","c"],["x/y","b"]])");
        QVERIFY(ridira::access::grantExistingForm(QStringLiteral("/db"), Json::object()).is_null());
        // Ids from the server stay one path segment.
        const Json grant = Json::parse(R"({"id":"g/../1","databaseUserId":"7?x"})");
        // Left as they are, the slashes would let "g/../1" resolve to /db/access/1, the path of
        // another grant.
        QCOMPARE(ridira::access::revokeGrantForm(QStringLiteral("/db"), grant)["path"].get<std::string>(),
                 std::string("/db/access/g%2F..%2F1"));
        const Json actions = ridira::access::userActionForms(QStringLiteral("/db"), grant);
        QCOMPARE(actions.size(), size_t(4));
        QStringList labels;
        for (const Json& a : actions)
            labels << QString::fromStdString(a["label"].get<std::string>());
        // Labels show the id as it came; only paths encode it.
        QCOMPARE(labels, QStringList({"rotate database user 7?x", "suspend database user 7?x",
                                      "restore database user 7?x", "delete database user 7?x"}));
        // A bare ? would end the path at /db/users/7 and turn the rest, with /action, into a
        // query.
        QCOMPARE(actions[0]["path"].get<std::string>(), std::string("/db/users/7%3Fx/action"));
        QCOMPARE(ridira::storage::keyRevealPath(QStringLiteral("/sp"), QStringLiteral("a/b")),
                 QStringLiteral("/sp/access-keys/a%2Fb/reveal"));
    }

    void policyFormStartsFromTheEffectiveValues_data() {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("initials");
        // Without effective values every field still gets a usable start: flags false, a maximum
        // of 10, surge thresholds of 0 and the in_app channel.
        QTest::newRow("no effective values")
            << R"({"scope":"space"})"
            << R"({"scope":"space","automaticDownscaleEnabled":"false","autoscaleEnabled":"false","inheritWorkspace":"false","notificationsEnabled":"false","maximumGib":"10","surgeThresholdGib":"0","surgeThresholdPercent":"0","notificationChannels":"in_app"})";
        // Flags count only as JSON booleans, so the text "true" starts as false. Numbers are more
        // lenient: 50.0 shows as 50, the text "7.5" is taken, and null falls back to 0. The reply
        // names no scope, and the field still starts as space.
        QTest::newRow("effective values")
            << R"({"effective":{"automaticDownscaleEnabled":true,"autoscaleEnabled":"true","inheritWorkspace":false,"notificationsEnabled":true,"maximumGib":50.0,"surgeThresholdGib":"7.5","surgeThresholdPercent":null,"notificationChannels":["in_app","email"]}})"
            << R"({"scope":"space","automaticDownscaleEnabled":"true","autoscaleEnabled":"false","inheritWorkspace":"false","notificationsEnabled":"true","maximumGib":"50","surgeThresholdGib":"7.5","surgeThresholdPercent":"0","notificationChannels":"in_app,email"})";
    }
    void policyFormStartsFromTheEffectiveValues() {
        QFETCH(QString, reply);
        QFETCH(QString, initials);
        const Json form = ridira::storage::policyForm(QStringLiteral("/sp"), Json::parse(reply.toStdString()));
        QCOMPARE(tst_access_rules_ns::initials(form), initials);
        QStringList labels;
        for (const Json& f : form["fields"])
            labels << QString::fromStdString(f["label"].get<std::string>());
        // Labels of the flags and numbers are their keys with a space before each capital, first
        // letter left small. The window test finds its inputs by these labels, so a new wording
        // breaks it too.
        QCOMPARE(labels, QStringList({"Policy scope", "automatic Downscale Enabled", "autoscale Enabled",
                                      "inherit Workspace", "notifications Enabled", "maximum Gib",
                                      "surge Threshold Gib", "surge Threshold Percent",
                                      "Notification channels (in_app, email)"}));
    }

    void usageSummary_data() {
        QTest::addColumn<QString>("billing");
        QTest::addColumn<QStringList>("metrics");
        QTest::addColumn<QStringList>("cards"); // title | size | price | term
        QTest::newRow("empty") << "{}" << QStringList() << QStringList();
        // Sizes count in steps of 1024, so 1536 gives 1.5 KB. Usage figures may also be numeric
        // text, and a null one is left out instead of shown as zero.
        QTest::newRow("metrics, text and null")
            << R"({"usage":{"storedBytes":1536,"remainingBytes":"2048","downloadedBytesThisMonth":null}})"
            << QStringList({"Space used 1.5 KB", "Space available 2.0 KB"}) << QStringList();
        // 49900 in minor units is 499.00 with two decimals, and 1073741824 is 1024 to the third
        // power, 1.0 GB. The cancelled term reads "Ends" where a running one reads "Current term
        // ends".
        QTest::newRow("rupees") << R"({"allocations":[{"storageClass":"media","allocatedBytes":1073741824,"monthlyAmountMinor":49900,"currency":"INR","termEndsAt":"2027-03-31","cancelAtPeriodEnd":true}]})"
                                << QStringList() << QStringList({"Media storage|1.0 GB|₹499.00 / month|Ends 31 Mar 2027"});
        QTest::newRow("yen has no minor unit")
            << R"({"allocations":[{"storageClass":"general","monthlyAmountMinor":1500,"currency":"JPY","termEndsAt":"2027-03-31"}]})"
            << QStringList() << QStringList({"File storage||JPY 1500 / month|Current term ends 31 Mar 2027"});
        // The exponent sets the decimals: 12345 with 3 is 12.345.
        QTest::newRow("record's own exponent")
            << R"({"allocations":[{"storageClass":"combined","monthlyAmountMinor":12345,"currency":"KWD","exponent":3}]})"
            << QStringList() << QStringList({"Combined storage||KWD 12.345 / month|"});
        // Zero is a real exponent and must not be taken for a missing one: 499 stays $499, not
        // $4.99. Without a storage class the title is plain "Storage".
        QTest::newRow("exponent zero beats the currency")
            << R"({"allocations":[{"monthlyAmountMinor":499,"currency":"USD","exponent":0}]})"
            << QStringList() << QStringList({"Storage||$499 / month|"});
        // An exponent that is out of range or text gives no price at all, since a wrong guess
        // would be off by powers of ten.
        QTest::newRow("unusable exponent")
            << R"({"allocations":[{"monthlyAmountMinor":1,"currency":"KWD","exponent":9},{"monthlyAmountMinor":1,"exponent":"2"}]})"
            << QStringList() << QStringList({"Storage||Price unavailable / month|", "Storage||Price unavailable / month|"});
        // Unlike usage figures, allocation numbers given as text leave their part empty. The 7 is
        // no object and yields no card.
        QTest::newRow("text amounts and sizes are not shown")
            << R"({"allocations":[{"storageClass":"media","allocatedBytes":"1024","monthlyAmountMinor":"100"},7]})"
            << QStringList() << QStringList({"Media storage|||"});
        // An empty allocations list does not hide the single allocation object beside it.
        QTest::newRow("single allocation") << R"({"allocations":[],"allocation":{"storageClass":"general","allocatedBytes":2048}})"
                                           << QStringList() << QStringList({"File storage|2.0 KB||"});
    }
    void usageSummary() {
        QFETCH(QString, billing);
        QFETCH(QStringList, metrics);
        QFETCH(QStringList, cards);
        const usage::Summary s = usage::summarize(Json::parse(billing.toStdString()));
        QStringList gotMetrics, gotCards;
        for (const auto& m : s.metrics)
            gotMetrics << m.label + QLatin1Char(' ') + m.value;
        // Empty parts keep their separators, so an expected card shows which part is missing.
        for (const auto& a : s.allocations)
            gotCards << QStringList({a.title, a.size, a.price, a.term}).join(QLatin1Char('|'));
        QCOMPARE(gotMetrics, metrics);
        QCOMPARE(gotCards, cards);
    }
};

} // namespace tst_access_rules_ns

// The test class is declared in this source file, so its moc output has to be included here, after
// the class.
CR_TEST_MAIN(tst_access_rules_ns::TestAccessRules)
#include "tst_access_rules.moc"
