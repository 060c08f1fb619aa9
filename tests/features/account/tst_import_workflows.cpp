// The import forms' rules: the connection body's SSH secrets, the mailbox folder map, the routing
// acceptance, the row and DNS corrections of the review document, and the plan ids as path segments.
#include "core/api/api_failure.h"
#include "core/path_segment.h"
#include "features/account/import_workflows.h"
#include "test_support.h"

#include <QtTest>

using namespace cr;

namespace tst_import_workflows_ns {

// Runs f and turns an ApiFailure into "message/status", so one comparison covers both; the "/0"
// endings expected below are failures with status 0. A normal return gives an empty string, and
// exceptions of other types are not caught here.
QString failureOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const ApiFailure& e) {
        return e.message() + QLatin1Char('/') + QString::number(e.status());
    }
    return {};
}

// The main pair is fixed at INBOX to INBOX, so each map expected below starts with that entry, and
// a mapping line that names INBOX on either side collides with it.
Json formValues(const QString& mappings) {
    Json v = Json::parse(R"({"sourceFolder":"INBOX","targetFolder":"INBOX"})");
    v["folderMappings"] = mappings.toStdString();
    return v;
}



// Slots ending in _data fill the table for the slot of the same name, which Qt Test then runs once
// per row. Json keeps its keys in the order they were added, so comparing dumped text also checks
// the key order of the bodies.
class TestImportWorkflows : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void connectionBodyNestsSshSecrets_data() {
        QTest::addColumn<QString>("form");
        QTest::addColumn<QString>("sent");
        // The ssh object goes after the remaining form keys: port follows sshpassword in the form
        // but comes before ssh in the body.
        QTest::newRow("password only") << R"({"name":"Old host","sshpassword":"pw","port":22})"
                                       << R"({"name":"Old host","port":22,"ssh":{"password":"pw"}})";
        QTest::newRow("all three") << R"({"sshpassword":"pw","sshprivateKey":"KEY","sshpassphrase":"pp","bucket":"b"})"
                                   << R"({"bucket":"b","ssh":{"password":"pw","privateKey":"KEY","passphrase":"pp"}})";
        // Without any secret there is no ssh key at all, not an empty object, and other keys pass
        // through with their values unchanged.
        QTest::newRow("none") << R"({"name":"S3","deleteCredentialsAfterImport":true})"
                              << R"({"name":"S3","deleteCredentialsAfterImport":true})";
        // An empty secret counts as absent. With both given as "" neither the flat keys nor an ssh
        // object is sent, so a blank field does not reach the service as a blank password.
        QTest::newRow("empty secrets dropped") << R"({"sshpassword":"","sshprivateKey":"","name":"x"})"
                                               << R"({"name":"x"})";
    }
    void connectionBodyNestsSshSecrets() {
        QFETCH(QString, form);
        QFETCH(QString, sent);
        QCOMPARE(QString::fromStdString(importConnectionBody(Json::parse(form.toStdString())).dump()), sent);
    }

    void folderMap_data() {
        QTest::addColumn<QString>("mappings");
        QTest::addColumn<QString>("result"); // the map, or the failure text and status
        // Spaces around each name are trimmed, so "  Drafts=Drafts" gives the key "Drafts", while
        // the inner space of "Sent Items" stays. The lines follow the main pair in the order
        // typed.
        QTest::newRow("defaults and two lines") << "Sent = Sent Items\n  Drafts=Drafts"
                                                << R"({"INBOX":"INBOX","Sent":"Sent Items","Drafts":"Drafts"})";
        // Lines that are empty or hold only spaces are skipped, and the carriage return must not
        // end up in the target: "Archive = Old\r" gives "Old".
        QTest::newRow("blank lines and CRLF") << "\r\n  \nArchive = Old\r\n" << R"({"INBOX":"INBOX","Archive":"Old"})";
        QTest::newRow("no mappings") << "" << R"({"INBOX":"INBOX"})";
        // The main source folder already takes part in the uniqueness rule, so a single mapping
        // line is enough to break it.
        QTest::newRow("source repeats the main one") << "INBOX = Other" << importtext::folderSourcesUnique + "/0";
        QTest::newRow("source repeats a line") << "A = B\nA = C" << importtext::folderSourcesUnique + "/0";
        // Folder names are compared by exact case, so "inbox" and "INBOX" are two sources and may
        // stand side by side.
        QTest::newRow("case counts") << "inbox = Lower" << R"({"INBOX":"INBOX","inbox":"Lower"})";
        QTest::newRow("no equals sign") << "Sent Items" << importtext::folderLineForm + "/0";
        QTest::newRow("equals first") << "= Sent" << importtext::folderLineForm + "/0";
        QTest::newRow("equals last") << "Sent =" << importtext::folderLineForm + "/0";
        // Leading spaces change which text is reported: "= Sent" breaks the line form, while this
        // line gets the text about unique sources.
        QTest::newRow("spaces then equals") << "   = Sent" << importtext::folderSourcesUnique + "/0";
        QTest::newRow("spaces around the target") << "Sent =   x" << R"({"INBOX":"INBOX","Sent":"x"})";
        // Targets must differ as well as sources, so two old folders cannot be merged into one;
        // the next row shows that the main target counts too.
        QTest::newRow("two sources one target") << "A = Same\nB = Same" << importtext::folderTargetsDistinct + "/0";
        QTest::newRow("a line onto the main target") << "Old = INBOX" << importtext::folderTargetsDistinct + "/0";
        QStringList many;
        // Stops one short of the limit because the main INBOX pair takes the remaining place: with
        // a limit of 2000, S1 to S1999 plus INBOX make exactly 2000 entries.
        for (int i = 1; i < maxFolderMappings; ++i)
            many << QStringLiteral("S%1 = T%1").arg(i);
        // The null result means that only success and the entry count are checked, which spares
        // writing out a map of this size.
        QTest::newRow("2000 entries") << many.join('\n') << QString();
        // One more line passes the limit. The literal 2000 continues the series only while
        // maxFolderMappings is 2000; under a larger limit S2000 would already be in the list and
        // the row would test a repeated source instead.
        many << QStringLiteral("S2000 = T2000");
        QTest::newRow("2001 entries") << many.join('\n') << importtext::folderTargetsDistinct + "/0";
    }
    void folderMap() {
        QFETCH(QString, mappings);
        QFETCH(QString, result);
        Json map;
        const QString failure = failureOf([&] { map = migrationFolderMap(formValues(mappings)); });
        // The form of the expected text picks the check: empty means a full-sized map, a leading
        // brace means the dumped map, and anything else is the failure text with its status.
        if (result.isEmpty()) {
            QVERIFY2(failure.isEmpty(), qPrintable(failure));
            QCOMPARE(int(map.size()), maxFolderMappings);
        } else if (result.startsWith('{')) {
            // Checked before the map, so that an unexpected refusal is reported with its own text
            // and not as a difference from an empty map.
            QVERIFY2(failure.isEmpty(), qPrintable(failure));
            QCOMPARE(QString::fromStdString(map.dump()), result);
        } else {
            QCOMPARE(failure, result);
        }
    }

    // The flat form is regrouped: host, port, username and password move under source, while
    // sourceFolder, targetFolder and the mapping lines become the one folderMap. None of those
    // three folder fields is sent under its own name.
    void migrationBodyShape() {
        Json form = Json::parse(R"({"action":"create","expectedRevision":4,"sourceRowId":"mail-1",
            "targetMailboxId":"mb-hello","folderMappings":"Sent = Sent Items","host":"imap.old.example","port":993,
            "username":"hello@halvex.example","password":"secret","sourceFolder":"INBOX","targetFolder":"INBOX"})");
        QCOMPARE(QString::fromStdString(mailboxMigrationBody(form).dump()),
                 R"({"action":"create","expectedRevision":4,"sourceRowId":"mail-1","targetMailboxId":"mb-hello",)"
                 R"("source":{"host":"imap.old.example","port":993,"username":"hello@halvex.example","password":"secret"},)"
                 R"("folderMap":{"INBOX":"INBOX","Sent":"Sent Items"}})");
    }

    void routingNeedsAcceptance_data() {
        QTest::addColumn<QString>("form");
        QTest::addColumn<QString>("result");
        // The body expected on success has no routingAccepted key: the acceptance decides whether
        // the step may go ahead and is then left out of what is sent.
        const QString sent = R"({"action":"%1","expectedRevision":3,"hostname":"halvex.example"})";
        for (const char* step : {"prepare_routing", "apply_routing", "rollback_routing"}) {
            QTest::addRow("%s accepted", step)
                << QStringLiteral(R"({"action":"%1","expectedRevision":3,"hostname":"halvex.example","routingAccepted":true})").arg(step)
                << sent.arg(step);
            QTest::addRow("%s not accepted", step)
                << QStringLiteral(R"({"action":"%1","expectedRevision":3,"hostname":"halvex.example","routingAccepted":false})").arg(step)
                << importtext::routingImpact + "/0";
        }
        // This form has no routingAccepted key at all and still passes, so the acceptance is asked
        // for by action and not for each step.
        QTest::newRow("verify needs none") << R"({"action":"verify_cutover","expectedRevision":3,"hostname":"halvex.example"})"
                                           << sent.arg("verify_cutover");
    }
    void routingNeedsAcceptance() {
        QFETCH(QString, form);
        QFETCH(QString, result);
        Json body;
        const QString failure = failureOf([&] { body = routingStepBody(Json::parse(form.toStdString())); });
        QCOMPARE(failure.isEmpty() ? QString::fromStdString(body.dump()) : failure, result);
    }

    // Strings, booleans, numbers, nulls and lists of strings become inputs. The row's id and
    // projectId, the nested source object and the owners list of objects are not offered for
    // editing.
    void rowEditOffersPlainEntries() {
        const Json row = Json::parse(R"({"id":"prj-1","projectId":"src-1","name":"halvex.example","enabled":true,
            "aliases":["www.halvex.example","halvex.test"],"source":{"path":"/www"},"owners":[{"id":1}],"size":12,"note":null})");
        const QList<InputSpec> inputs = rowEditInputs(row);
        QStringList shape;
        for (const InputSpec& s : inputs) {
            // Each position stands for one flag, in the order required, toggle, list, number,
            // nullable, so "-s---" is a plain toggle. A wrong flag then shows up in the text of
            // the failed comparison.
            QString flags;
            flags += s.required ? 'r' : '-';
            flags += s.toggle ? 's' : '-';
            flags += s.list ? 'l' : '-';
            flags += s.number ? 'n' : '-';
            flags += s.nullable ? '0' : '-';
            shape << s.key + '|' + s.label + '|' + s.initial + '|' + flags;
        }
        QCOMPARE(shape, (QStringList{"name|name|halvex.example|-----", "enabled|enabled|true|-s---",
                                     "aliases|aliases|www.halvex.example, halvex.test|--l--", "size|size|12|---n-",
                                     "note|note||----0"}));
        // The title names the row by its name, or by its address where it has no name. The label
        // uses the id, and for a row without one repeats the section, as in
        // "import-edit-cutover-cutover".
        QCOMPARE(rowEditTitle("projects", row), QStringLiteral("Edit import projects halvex.example"));
        QCOMPARE(rowEditTitle("mail", Json::parse(R"({"id":"m1","address":"a@b.example"})")),
                 QStringLiteral("Edit import mail a@b.example"));
        QCOMPARE(rowEditLabel("projects", row), QStringLiteral("import-edit-projects-prj-1"));
        QCOMPARE(rowEditLabel("cutover", Json::parse(R"({"status":"x"})")), QStringLiteral("import-edit-cutover-cutover"));
    }

    void correctionsReplaceOneRowOfTheWholeDocument() {
        const Json doc = Json::parse(R"({"projects":[{"id":"p1","name":"a"},{"id":"p2","name":"b"}],
            "domains":[{"id":"d1","hostname":"x.example","records":[{"type":"A","name":"@","content":"1","ttl":60},
                {"type":"CNAME","name":"www","content":"x.example","ttl":60,"note":"old"},{"type":"TXT","name":"@","content":"v","ttl":60}]},
                {"id":"d2","hostname":"y.example","records":[]}],
            "cutover":{"status":"not_started","domain":null},"mailDiscovery":{"status":"complete"}})");
        const Json row = Json::parse(R"({"id":"p2","name":"b"})");
        // The correction is merged into the matching row: name is overwritten, extra is added, and
        // the id, which the correction does not mention, stays. Row p1 and the other sections must
        // come back untouched, because the whole document is sent.
        Json body = rowUpdateBody(doc, "projects", row, Json::parse(R"({"name":"renamed","extra":1})"), 7);
        QCOMPARE(QString::fromStdString(body["action"].dump()), QStringLiteral("\"update\""));
        QCOMPARE(body["expectedRevision"], Json(7));
        QCOMPARE(QString::fromStdString(body["document"]["projects"].dump()),
                 R"([{"id":"p1","name":"a"},{"id":"p2","name":"renamed","extra":1}])");
        QCOMPARE(body["document"]["domains"], doc["domains"]);
        QCOMPARE(body["document"]["mailDiscovery"], doc["mailDiscovery"]);

        // The cutover section is a single object and not a list of rows, so the correction is
        // merged straight into it and domain keeps its null.
        body = rowUpdateBody(doc, "cutover", doc["cutover"], Json::parse(R"({"status":"planned"})"), 7);
        QCOMPARE(QString::fromStdString(body["document"]["cutover"].dump()), R"({"status":"planned","domain":null})");
        // The page hands a row back from its list with the keys sorted: the document keeps its own
        // order, and a row without an id is still found.
        body = rowUpdateBody(doc, "cutover", Json::parse(R"({"domain":null,"status":"not_started"})"),
                             Json::parse(R"({"status":"planned"})"), 7);
        QCOMPARE(QString::fromStdString(body["document"]["cutover"].dump()),
                 R"({"status":"planned","domain":null})");
        const Json idless = Json::parse(
            R"({"mail":[{"address":"a@x.example","box":"a"},{"address":"b@x.example","box":"b"}]})");
        // With no id to go by, the row is found by its content: box and address are given in the
        // other order but still match the second entry. The result keeps address first, as in the
        // document.
        body = rowUpdateBody(idless, "mail", Json::parse(R"({"box":"b","address":"b@x.example"})"),
                             Json::parse(R"({"box":"c"})"), 7);
        QCOMPARE(QString::fromStdString(body["document"]["mail"].dump()),
                 R"([{"address":"a@x.example","box":"a"},{"address":"b@x.example","box":"c"}])");

        // Record 2 of three replaced wholly (its other keys dropped); a new record appended.
        const Json record = Json::parse(R"({"type":"CNAME","name":"www","content":"new.example","ttl":300})");
        // The record index counts from zero, so 1 is the CNAME entry. Unlike a row correction this
        // one does not merge: the old "note" must be gone afterwards.
        body = dnsRecordUpdateBody(doc, doc["domains"][0], 1, record, 7);
        // This reference points into body, so the checks through it have to come before body is
        // assigned again below.
        const Json& records = body["document"]["domains"][0]["records"];
        QCOMPARE(int(records.size()), 3);
        QCOMPARE(records[0], doc["domains"][0]["records"][0]);
        QCOMPARE(records[1], record);
        QCOMPARE(records[2], doc["domains"][0]["records"][2]);
        QCOMPARE(body["document"]["domains"][1], doc["domains"][1]);
        // No index means a new record: the empty list of y.example becomes a list of one.
        body = dnsRecordUpdateBody(doc, doc["domains"][1], std::nullopt, record, 7);
        QCOMPARE(QString::fromStdString(body["document"]["domains"][1]["records"].dump()),
                 QStringLiteral("[") + QString::fromStdString(record.dump()) + "]");
    }

    void idsStayOneSegment_data() {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("encoded");
        QTest::addColumn<bool>("safe");
        QTest::newRow("plain") << "imp-1" << "imp-1" << true;
        // The dots are harmless once the slash is encoded: "..%2Fx" is one segment and no longer a
        // step up in the path.
        QTest::newRow("../x") << "../x" << "..%2Fx" << true;
        QTest::newRow("a?b") << "a?b" << "a%3Fb" << true;
        QTest::newRow("a#b") << "a#b" << "a%23b" << true;
        QTest::newRow("a/b") << "a/b" << "a%2Fb" << true;
        // Characters outside ASCII are encoded byte by byte from their UTF-8 form, so the single
        // letter U+00E9 becomes the two escapes %C3%A9.
        QTest::newRow("space and unicode") << "a b\u00e9" << "a%20b%C3%A9" << true;
        QTest::newRow("unreserved kept") << "A-z_0.9~" << "A-z_0.9~" << true;
        // Dots are unreserved characters and pass through the encoding as they are, so "." and
        // ".." would still act as path steps. Encoding cannot help here, which is why such ids are
        // refused; an empty id is refused as well.
        QTest::newRow("dot") << "." << "." << false;
        QTest::newRow("dot dot") << ".." << ".." << false;
        QTest::newRow("empty") << "" << "" << false;
    }
    void idsStayOneSegment() {
        QFETCH(QString, id);
        QFETCH(QString, encoded);
        QFETCH(bool, safe);
        QCOMPARE(encodePathSegment(id), encoded);
        QCOMPARE(isSafeIdSegment(id), safe);
        QString path;
        // Ties the two helpers together: an id that isSafeIdSegment accepts is placed in the path
        // in its encoded form, and one it rejects raises the invalid path failure with status 0.
        const QString failure = failureOf([&] { path = importPlanPath("ws-1", id); });
        if (safe)
            QCOMPARE(path, "/api/v1/workspaces/ws-1/imports/plans/" + encoded);
        else
            QCOMPARE(failure, failure::invalidPath + "/0");
        // The workspace id is held to the same rule as the plan id.
        QCOMPARE(failureOf([&] { importsPath(".."); }), failure::invalidPath + "/0");
    }

    // Both a missing section and an unknown one fall back to projects, so a mistyped address still
    // opens a section that exists.
    void sectionFromTheAddress() {
        QCOMPARE(importSection(std::nullopt), QStringLiteral("projects"));
        QCOMPARE(importSection(QStringLiteral("cutover")), QStringLiteral("cutover"));
        QCOMPARE(importSection(QStringLiteral("bogus")), QStringLiteral("projects"));
    }
};

} // namespace tst_import_workflows_ns

CR_TEST_MAIN(tst_import_workflows_ns::TestImportWorkflows)
#include "tst_import_workflows.moc"
