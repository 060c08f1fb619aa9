// Recipient texts as tables: parsing (separators, case-insensitive duplicates, a pasted list of 500),
// the accepted address form, and the owner text the recipient field reads and writes.
#include "features/emails/mail_recipients.h"
#include "test_support.h"

#include <QtTest>

using namespace cr;
using namespace cr::mail;

// Checks how recipient text is split, judged and stored. mailRecipients cuts a text into pieces
// without judging them, and isMailRecipient decides whether one piece is an address.
// commitRecipients joins existing chips with typed text into one owner text, and readRecipientText
// takes that text apart again into chips and a draft. In the owner text, chips are separated by
// commas and the last one is followed by a comma too; what stands after it is still being typed.
// Writing and reading must agree on this form, or a draft would turn into a chip or a chip into a
// draft.
class TestMailRecipients : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void parsing_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("empty") << QString() << QStringList();
        QTest::newRow("only separators") << QStringLiteral(" ,; \r\n ;, ") << QStringList();
        // Blanks around a piece are trimmed, and neighbouring separators such as ",," or a
        // carriage return with line feed leave no empty piece between them.
        QTest::newRow("mixed separators") << QStringLiteral(" a@x.io ;b@x.io\r\n c@x.io,,d@x.io ")
                                          << QStringList{"a@x.io", "b@x.io", "c@x.io", "d@x.io"};
        QTest::newRow("case duplicates keep the first") << QStringLiteral("Ann@X.io, bob@x.io; ann@x.IO")
                                                        << QStringList{"Ann@X.io", "bob@x.io"};
        QTest::newRow("chips and a typed remainder") << QStringLiteral("a@x.io, b@x.io,jo")
                                                     << QStringList{"a@x.io", "b@x.io", "jo"};
        // A quoted display name is not split inside and stays one (invalid) piece.
        QTest::newRow("quoted name kept whole") << QStringLiteral("\"Ann Lee\" <ann@x.io>; b@x.io")
                                                << QStringList{"\"Ann Lee\" <ann@x.io>", "b@x.io"};
        // Splitting keeps what is no address, so that the caller can hand it back to the user
        // instead of losing it.
        QTest::newRow("invalid pieces are not dropped") << QStringLiteral("nobody, a@x.io")
                                                        << QStringList{"nobody", "a@x.io"};
    }
    void parsing() {
        QFETCH(QString, text);
        QFETCH(QStringList, expected);
        QCOMPARE(mailRecipients(text), expected);
    }

    void address_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("plus and apostrophe inside") << QStringLiteral("o'neil+news@mail.example.ie") << true;
        QTest::newRow("dotted local part") << QStringLiteral("first.last@x.io") << true;
        QTest::newRow("upper case") << QStringLiteral("ANN@EXAMPLE.COM") << true;
        // An apostrophe is accepted inside the local part, as in o'neil above, but not as its last
        // character.
        QTest::newRow("local part ends in apostrophe") << QStringLiteral("ann'@x.io") << false;
        QTest::newRow("local part ends in dot") << QStringLiteral("ann.@x.io") << false;
        QTest::newRow("two dots") << QStringLiteral("a..b@x.io") << false;
        QTest::newRow("no top-level domain") << QStringLiteral("ann@localhost") << false;
        QTest::newRow("one-letter top-level domain") << QStringLiteral("ann@x.i") << false;
        QTest::newRow("space") << QStringLiteral("ann lee@x.io") << false;
        // In a regular expression, $ also matches before a final line feed, so the address must be
        // matched to its very end.
        QTest::newRow("final line feed") << QStringLiteral("ann@x.io\n") << false;
        QTest::newRow("quoted name") << QStringLiteral("\"Ann\" <ann@x.io>") << false;
        QTest::newRow("non-ASCII") << QStringLiteral("jos\u00e9@x.io") << false;
        QTest::newRow("address literal") << QStringLiteral("ann@[10.0.0.1]") << false;
        // The tail is 12 characters long, so local parts of 242 and 243 letters put the total on
        // either side of the limit of 254. The length of the local part alone is not limited here.
        const QString tail = QStringLiteral("@example.com");
        QTest::newRow("254 characters") << QString(254 - tail.size(), QLatin1Char('a')) + tail << true;
        QTest::newRow("255 characters") << QString(255 - tail.size(), QLatin1Char('a')) + tail << false;
    }
    void address() {
        QFETCH(QString, address);
        QFETCH(bool, accepted);
        QCOMPARE(isMailRecipient(address), accepted);
    }

    void ownerText_data() {
        QTest::addColumn<QString>("owner");
        QTest::addColumn<QStringList>("chips");
        QTest::addColumn<QString>("typing");
        QTest::newRow("empty") << QString() << QStringList() << QString();
        // Even a valid address stays a draft until a comma follows it, so a chip doesn't form
        // while the user is still typing.
        QTest::newRow("no comma is all draft") << QStringLiteral("  a@x.io") << QStringList() << QStringLiteral("a@x.io");
        QTest::newRow("two chips and a partial word") << QStringLiteral("a@x.io, b@x.io,jo")
                                                      << QStringList{"a@x.io", "b@x.io"} << QStringLiteral("jo");
        // The comma after bob doesn't make it a chip, because it is no address. It returns to the
        // draft, although it stood before the chip.
        QTest::newRow("bare name before a chip") << QStringLiteral("bob, a@x.io,") << QStringList{"a@x.io"}
                                                 << QStringLiteral("bob");
        QTest::newRow("leading blanks of the draft go") << QStringLiteral("a@x.io,   jo") << QStringList{"a@x.io"}
                                                        << QStringLiteral("jo");
    }
    void ownerText() {
        QFETCH(QString, owner);
        QFETCH(QStringList, chips);
        QFETCH(QString, typing);
        const RecipientFieldView view = readRecipientText(owner);
        QCOMPARE(view.chips, chips);
        QCOMPARE(view.typing, typing);
    }

    void commit_data() {
        QTest::addColumn<QStringList>("chips");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("owner");
        QTest::addColumn<QString>("remaining");
        // The comma written at the end is what makes the address read back as a chip; without it,
        // the same text would be a draft.
        QTest::newRow("one valid") << QStringList() << QStringLiteral("a@x.io") << QStringLiteral("a@x.io,") << QString();
        QTest::newRow("pasted pair with line feed") << QStringList() << QStringLiteral("a@x.io; b@x.io\n")
                                                    << QStringLiteral("a@x.io, b@x.io,") << QString();
        // A duplicate is dropped quietly: nothing remains in the field, it doesn't count as
        // rejected, and the existing chip keeps its spelling.
        QTest::newRow("case duplicate of a chip") << QStringList{"Ann@x.io"} << QStringLiteral("ann@X.IO")
                                                  << QStringLiteral("Ann@x.io,") << QString();
        QTest::newRow("bare name without chips") << QStringList() << QStringLiteral("bob") << QStringLiteral("bob")
                                                 << QStringLiteral("bob");
        // Rejected pieces are joined with a semicolon, not a comma, so the last comma of the owner
        // text still marks where the chips end and the draft begins.
        QTest::newRow("bare name after a chip") << QStringList{"a@x.io"} << QStringLiteral("bob, carl")
                                                << QStringLiteral("a@x.io,bob; carl") << QStringLiteral("bob; carl");
    }
    void commit() {
        QFETCH(QStringList, chips);
        QFETCH(QString, typed);
        QFETCH(QString, owner);
        QFETCH(QString, remaining);
        const RecipientCommit done = commitRecipients(chips, typed);
        QCOMPARE(done.owner, owner);
        QCOMPARE(done.remaining, remaining);
        // The rejected flag must agree with the remaining text: it is set exactly when something
        // is left to correct.
        QCOMPARE(done.rejected, !remaining.isEmpty());
        // The field reads its own writing back unchanged.
        QCOMPARE(readRecipientText(done.owner).typing, remaining);
    }

    // A pasted list of 500 addresses (mixed separators, some repeated in another case, a few
    // invalid) becomes 500 chips in order, and the owner text reads back to the same chips.
    void pastedList() {
        QString pasted;
        QStringList expected;
        const QStringList seps{QStringLiteral(", "), QStringLiteral(";"), QStringLiteral("\r\n"), QStringLiteral(" ; ")};
        // The separators repeat every four addresses and the team numbers every seven, so the
        // first entries are person.0@team0 followed by a comma and person.1@team1 followed by a
        // semicolon.
        for (int i = 0; i < 500; ++i) {
            const QString a = QStringLiteral("person.%1@team%2.example.com").arg(i).arg(i % 7);
            expected << a;
            pasted += a + seps.at(i % seps.size());
            // This holds for 0, 50 and so on up to 450, which adds ten upper-case copies, each
            // right after its original. They must not appear in the result.
            if (i % 50 == 0)
                pasted += a.toUpper() + QStringLiteral(", ");
        }
        // The blanks inside "not an address" don't split it, and "also@bad" has no top-level
        // domain, so these are two invalid pieces.
        pasted += QStringLiteral("not an address; also@bad");
        // The 500 addresses and the two invalid pieces make 502; with the ten copies it would be
        // 512.
        QCOMPARE(mailRecipients(pasted).size(), 502);
        const RecipientCommit done = commitRecipients({}, pasted);
        QCOMPARE(done.remaining, QStringLiteral("not an address; also@bad"));
        const RecipientFieldView view = readRecipientText(done.owner);
        // Comparing the whole list checks the order and the lower-case spelling as well as the
        // count.
        QCOMPARE(view.chips, expected);
        QCOMPARE(view.typing, done.remaining);
    }
};

CR_TEST_MAIN(TestMailRecipients)
#include "tst_mail_recipients.moc"
