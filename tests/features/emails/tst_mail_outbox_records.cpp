// The device records of sending mail: keys and scopes, the two formats, and that a record is
// checked whole before anything of it is used.
#include "features/emails/mail_outbox_records.h"
#include "test_support.h"

#include <QtTest>

using namespace cr;

namespace {
// Builds send records and device drafts in memory, encodes them to JSON text, decodes them again
// and compares the results, then damages one member at a time and expects a refusal. The helpers
// supply one fixed scope and one complete send body, so a test changes only what it is about. A
// record's identity is spread over its storage key, its stored scope and the idempotency key in
// its body, and the tests check that these three agree. The slots share nothing but the constants
// and helpers, so they can run in any order.
const QString key1 = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");
const QString key2 = QStringLiteral("7c9e6679-7425-40de-944b-e07fc1f90ae7");

// Server and user come from the credentials, workspace and mailbox from the session. The first two
// are fixed, so two scopes made here can differ only in workspace or mailbox.
MailScope scope(const QString& workspace = "1001", const QString& mailbox = "mb-hello") {
    SessionCredentials c;
    c.server = QStringLiteral("https://mail.example");
    c.userId = QStringLiteral("user-1");
    LiveSession s;
    s.workspace = workspace;
    s.mailbox = mailbox;
    return MailScope::of(c, s);
}

// The key is the only thing that varies between two bodies. The attachment carries a "reference"
// member on purpose: the fingerprint test relies on it being present here and absent there.
MailSendBody sendBody(const QString& key) {
    MailSendBody b;
    b.compose.to = {"ravi@halvex.example"};
    b.compose.subject = QStringLiteral("Hello");
    b.compose.text = QStringLiteral("Hi\n");
    b.compose.html = QStringLiteral("<p>Hi</p>");
    b.compose.attachments = Json::array({{{"name", "a.png"}, {"type", "image/png"}, {"size", 3}, {"reference", "r1"}}});
    b.compose.replyTo = MailReplyTo{"mb-hello", "m-1"};
    b.compose.key = key;
    b.draftId = QStringLiteral("draft-1");
    return b;
}

// Names come out in the object's own iteration order, so comparing with a list checks the order of
// the written members as well as their presence.
QStringList keysOf(const Json& object) {
    QStringList out;
    for (auto it = object.begin(); it != object.end(); ++it)
        out << QString::fromStdString(it.key());
    return out;
}
} // namespace

class TestMailOutboxRecords : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void keysAndScopes() {
        const MailScope s = scope();
        const QString digest = mailOriginDigest("https://mail.example");
        // The \z matches only at the very end; a $ would also let a final line feed through.
        QVERIFY(QRegularExpression("^[0-9a-f]{64}\\z").match(digest).hasMatch());
        QCOMPARE(s.outboxPrefix(), "mail-outbox." + digest + ".user-1.1001.mb-hello.");
        QCOMPARE(draftScopeOf(s.outboxPrefix()), s.draftPrefix());
        // Text that is not an outbox prefix yields an empty scope instead of a guess.
        QCOMPARE(draftScopeOf("mail-draft.x."), QString());
        // Without a message id the key has "new" in the id's place.
        QCOMPARE(mailDraftKey(s, {}, "Edit draft"), s.draftPrefix() + "new.Edit draft");
        QCOMPARE(mailDraftKey(s, "m-7", "Reply"), s.draftPrefix() + "m-7.Reply");
        QVERIFY(isIdempotencyKey(newIdempotencyKey()));
        QVERIFY(newIdempotencyKey() != newIdempotencyKey());
        QCOMPARE(mailRecordTimestamp(QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5, 678), Qt::UTC)),
                 QString("2026-01-02T03:04:05.678Z"));
    }

    // Each row's last column is the idempotency key expected back; an empty one means the storage
    // key must be refused.
    void keyUnderPrefix_data() {
        QTest::addColumn<QString>("storageKey");
        QTest::addColumn<QString>("mailbox");
        QTest::addColumn<QString>("found");
        const QString m = scope("ws", "m").outboxPrefix();
        QTest::newRow("one key") << m + key1 << "m" << key1;
        // The prefix for mailbox m.x begins with the whole prefix for m, so a plain starts-with
        // test would accept this record. What remains after the prefix is "x." and the UUID, which
        // is not a key.
        QTest::newRow("record of mailbox m.x under m") << scope("ws", "m.x").outboxPrefix() + key1 << "m" << "";
        QTest::newRow("key in capitals") << m + key1.toUpper() << "m" << "";
        // Differs from the first key in one digit: the third group is 169f instead of 469f, which
        // makes it a version 1 UUID.
        QTest::newRow("not version 4") << m + "0f8fad5b-d9cb-169f-a165-70867728950e" << "m" << "";
        QTest::newRow("something after the key") << m + key1 + ".x" << "m" << "";
        QTest::newRow("prefix alone") << m << "m" << "";
        QTest::newRow("another mailbox") << scope("ws", "n").outboxPrefix() + key1 << "m" << "";
    }
    void keyUnderPrefix() {
        QFETCH(QString, storageKey);
        QFETCH(QString, mailbox);
        QFETCH(QString, found);
        QCOMPARE(outboxKeyUnder(storageKey, scope("ws", mailbox).outboxPrefix()).value_or(QString()), found);
    }

    void outboxRecordRoundTrip() {
        const MailScope s = scope();
        MailOutboxRecord r = MailOutboxRecord::composed(sendBody(key1), mailDraftKey(s, "m-1", "Reply"), s);
        QVERIFY(QRegularExpression(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z\z)").match(r.createdAt).hasMatch());
        // A freshly composed record writes only these four members; attempts, needsReview,
        // retryAfter and lastError are absent until set.
        QCOMPARE(keysOf(r.toJson()), QStringList({"body", "cacheKey", "createdAt", "scope"}));
        QCOMPARE(keysOf(r.toJson()["body"]), QStringList({"action", "compose", "draftId"}));
        QCOMPARE(keysOf(r.toJson()["body"]["compose"]),
                 QStringList({"to", "cc", "bcc", "subject", "text", "html", "attachments", "replyTo", "key"}));
        // Set by hand so that the round trip below also covers a record that has already been
        // tried.
        r.attempts = 3;
        r.needsReview = false;
        r.retryAfter = QStringLiteral("2026-01-02T03:05:05.678Z");
        r.lastError = QStringLiteral("Server error.");
        const QString storageKey = outboxRecordKey(s.outboxPrefix(), key1);
        const MailOutboxRecord back = MailOutboxRecord::decode(r.encode(), storageKey);
        QCOMPARE(back.encode(), r.encode());
        // The storage key is handed to decode beside the text and is not part of the JSON, so
        // comparing the encoded texts would not notice its loss.
        QCOMPARE(back.storageKey, storageKey);
        QVERIFY(!back.toJson().contains("storageKey"));
        QVERIFY(back.belongsTo(s));
        QVERIFY(!back.belongsTo(scope("1001", "mb-other")));

        // Workspace "a.b" with mailbox "c" spells the same prefix as workspace "a" with mailbox "b.c":
        // the stored scope tells them apart.
        const MailScope one = scope("a.b", "c"), other = scope("a", "b.c");
        QCOMPARE(one.outboxPrefix(), other.outboxPrefix());
        MailOutboxRecord mine = MailOutboxRecord::composed(sendBody(key2), {}, one);
        mine.storageKey = outboxRecordKey(one.outboxPrefix(), key2);
        QVERIFY(mine.belongsTo(one));
        QVERIFY(!mine.belongsTo(other));
        // A record whose key does not end in its own idempotency key is not acted on.
        mine.storageKey = outboxRecordKey(one.outboxPrefix(), key1);
        QVERIFY(!mine.belongsTo(one));
    }

    // The path names a member by its slash-separated place in a valid record, and the value is the
    // JSON put there. An empty value removes the member; an empty path makes the value the entire
    // text.
    void badOutboxRecords_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("value");
        QTest::newRow("not JSON") << "" << "{";
        QTest::newRow("no body") << "body" << "";
        QTest::newRow("body is text") << "body" << R"("x")";
        QTest::newRow("a draft save") << "body/action" << R"("draft.save")";
        QTest::newRow("key not a UUID") << "body/compose/key" << R"("abc")";
        // In the raw string \n stays two characters, and the JSON parser turns it into a line
        // feed. The key is thus a valid UUID plus one character, which a pattern ending in $ would
        // let pass.
        QTest::newRow("key with a final line feed") << "body/compose/key" << R"("11111111-1111-4111-8111-111111111111\n")";
        QTest::newRow("to not a list") << "body/compose/to" << R"("a@b.example")";
        QTest::newRow("an attachment not an object") << "body/compose/attachments" << "[1]";
        QTest::newRow("no createdAt") << "createdAt" << "";
        QTest::newRow("no scope") << "scope" << "";
        QTest::newRow("scope without mailbox") << "scope/mailbox" << "";
        // A proper number, so it is refused for its range and not for its type; the next row
        // covers the type.
        QTest::newRow("attempts 11") << "attempts" << "11";
        QTest::newRow("attempts a text") << "attempts" << R"("1")";
        QTest::newRow("needsReview a text") << "needsReview" << R"("yes")";
        QTest::newRow("cacheKey a number") << "cacheKey" << "5";
    }
    // Starts from a record that decodes and makes one change, so a refusal can only come from that
    // change. The same text goes through both decoders: tryDecode must return nothing and fill in
    // the error, decode must throw.
    void badOutboxRecords() {
        QFETCH(QString, path);
        QFETCH(QString, value);
        Json record = MailOutboxRecord::composed(sendBody(key1), "c", scope()).toJson();
        QString text;
        if (path.isEmpty()) {
            text = value;
        } else {
            // For "scope/mailbox" the pointer is /scope/mailbox; erasing goes through its parent
            // /scope with the last part, mailbox, as the name.
            const Json::json_pointer pointer(("/" + path).toStdString());
            if (value.isEmpty())
                record[pointer.parent_pointer()].erase(pointer.back());
            else
                record[pointer] = Json::parse(value.toStdString());
            text = QString::fromStdString(record.dump());
        }
        QString error;
        QVERIFY(!MailOutboxRecord::tryDecode(text, {}, &error));
        QVERIFY(!error.isEmpty());
        QVERIFY_THROWS_EXCEPTION(MailRecordError, MailOutboxRecord::decode(text));
    }

    void deviceDrafts() {
        MailDeviceDraft d;
        // A draft holds recipients as one text, here with a trailing comma, where the send body
        // holds a list.
        d.to = QStringLiteral("ravi@halvex.example,");
        d.subject = QStringLiteral("Hello");
        d.delta = Json::array({{{"insert", "Hi\n"}}});
        d.key = key1;
        d.fingerprint = sendBody(key1).compose.fingerprint();
        // Must use the same key as the draft itself, or decoding refuses the draft.
        d.pendingSend = sendBody(key1);
        d.draftId = QStringLiteral("draft-1");
        d.attachments = Json::array({{{"name", "a.png"}}});
        d.convertedSources = {"b-1"};
        // cc, bcc and acceptMissingFiles are not set above and are written all the same.
        QCOMPARE(keysOf(d.toJson()), QStringList({"to", "cc", "bcc", "subject", "delta", "key", "fingerprint",
                                                  "pendingSend", "draftId", "attachments", "acceptMissingFiles",
                                                  "convertedSources"}));
        QCOMPARE(MailDeviceDraft::decode(d.encode()).encode(), d.encode());

        // Only the members a restore needs are required.
        const auto minimal = MailDeviceDraft::decode(
            QString(R"({"to":"","cc":"","bcc":"","subject":"S","delta":[],"key":"%1","attachments":[]})").arg(key1));
        QCOMPARE(minimal.subject, QString("S"));
        QVERIFY(!minimal.pendingSend);
        QCOMPARE(minimal.fingerprint, QString());

        // A pending send must be whole and carry the draft's key.
        Json other = d.toJson();
        // Changes only the draft's key to key2; the pending send inside still carries key1.
        other["key"] = key2.toStdString();
        QVERIFY(!MailDeviceDraft::tryDecode(QString::fromStdString(other.dump())));
        for (const char* member : {"to", "delta", "key", "attachments"}) {
            Json broken = d.toJson();
            // A number is the wrong type for each of the four, so one value serves them all.
            broken[member] = 7;
            QVERIFY2(!MailDeviceDraft::tryDecode(QString::fromStdString(broken.dump())), member);
        }
        Json half = d.toJson();
        // One missing member of the pending send refuses the whole draft; it is not restored
        // without the send.
        half["pendingSend"]["compose"].erase("html");
        QVERIFY(!MailDeviceDraft::tryDecode(QString::fromStdString(half.dump())));

        // Unlocking drops the pending send, clears the fingerprint and replaces the key with a new
        // valid one.
        d.unlock();
        QVERIFY(!d.pendingSend);
        QVERIFY(isIdempotencyKey(d.key) && d.key != key1);
        QCOMPARE(d.fingerprint, QString());
    }

    // The two bodies differ in key and action only, so equal fingerprints show that neither
    // counts.
    void fingerprintLeavesOutKeyAndAction() {
        MailSendBody a = sendBody(key1), b = sendBody(key2);
        b.action = MailSendBody::draftAction;
        QCOMPARE(a.compose.fingerprint(), b.compose.fingerprint());
        QVERIFY(!a.compose.fingerprint().contains(key1));
        QVERIFY(!a.compose.fingerprint().contains("reference"));
        // A list passed in takes the place of the body's own attachments: the result has the
        // blobId and lacks the type and size that sendBody gave. "reference" is dropped from this
        // list too.
        const Json maps = Json::array({{{"name", "a.png"}, {"blobId", "b-9"}, {"reference", "r1"}}});
        QCOMPARE(QString::fromStdString(Json::parse(a.compose.fingerprint(maps).toStdString())["attachments"].dump()),
                 QString(R"([{"name":"a.png","blobId":"b-9"}])"));
        // Shows that content does count; without this, a constant fingerprint would pass the
        // checks on equality.
        b.compose.subject = QStringLiteral("Changed");
        QVERIFY(a.compose.fingerprint() != b.compose.fingerprint());
    }
};

CR_TEST_MAIN(TestMailOutboxRecords)
#include "tst_mail_outbox_records.moc"
