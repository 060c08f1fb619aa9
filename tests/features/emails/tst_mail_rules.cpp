// The mail page's rules as tables: list addresses, row texts, folder order and grouping, the folder
// picker's rows, the split pane's arithmetic and the page buffer's merge and paging rules.
#include "core/clock.h"
#include "features/emails/mail_external_io.h"
#include "features/emails/mail_message_list_model.h"
#include "features/emails/mail_page_buffer.h"
#include "features/emails/mail_presentation.h"
#include "kit/widgets/resizable_mail_pane.h"
#include "test_support.h"

#include <QAbstractItemModelTester>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace cr;
using Json = nlohmann::ordered_json;

namespace tst_mail_rules_ns {
// Malformed text throws here, so a typing error in a fixture fails the test instead of passing on
// as a null value.
Json parse(const char* text) { return Json::parse(text); }

// A page of ids "<prefix><from>".."<prefix><from+count-1>" with the given total and position.
Json page(int from, int count, int total, int position = -1, const std::string& prefix = "m") {
    Json messages = Json::array();
    for (int i = from; i < from + count; ++i)
        messages.push_back({{"id", prefix + std::to_string(i)}, {"keywords", Json::object()}});
    // The total is independent of the count, so a page can stand for the start of a longer list:
    // page(0, 50, 120) holds m0 to m49 out of 120.
    Json p = {{"messages", messages}, {"total", total}};
    // With the default -1 the key is left out, and the buffer must then count from its configured
    // position, as bufferSeedRules expects when it goes from 100 to 103.
    if (position >= 0)
        p["position"] = position;
    return p;
}

// Each call moves its argument into a new object, so two calls with equal content still give two
// distinct replies. That matters because the buffer ignores a reply object it has already been
// given.
std::shared_ptr<const Json> shared(Json j) { return std::make_shared<const Json>(std::move(j)); }

// Answers page fetches from a table, or holds them until released.
struct Pages {
    // Replies by requested position. The key is what the buffer asks for, while the reply may
    // claim another position of its own.
    QHash<int, Json> answers;
    // Null lets answers come back at once. When set, the fetch stays suspended until the test
    // fires it.
    std::shared_ptr<Wakeup> hold;
    QList<int> asked;
    MailPageBuffer::Fetch fetch() {
        // The coroutine reaches its members through the closure's captured pointer, also after it
        // resumes. Both this object and the returned function must therefore outlive the running
        // fetch.
        return [this](int position) -> QCoro::Task<Json> {
            // Noted before the wait, so a request that is still held already counts as asked.
            asked << position;
            if (hold)
                co_await hold;
            // A position without an answer throws inside the task, so the failure reaches whoever
            // awaits the fetch.
            if (!answers.contains(position))
                throw std::runtime_error("offline");
            co_return answers.value(position);
        };
    }
};

QString errorText(const MailPageBuffer& buffer) {
    // No error gives an empty string, which lets the tables write "" for a load that must succeed.
    if (!buffer.error())
        return {};
    try {
        // An exception pointer can't be read directly; rethrowing is the way to reach its message.
        // Something not derived from std::exception would leave this function.
        std::rethrow_exception(buffer.error());
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
}

// Qt Test runs each private slot, and a slot with a "_data" partner runs once per row of that
// table. QFETCH and QTEST find columns by name, so a renamed column must be changed in both
// functions. Buffers and models are locals, so no state passes from one row to the next.
class TestMailRules : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void listAddress_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("address");
        const QString b = QStringLiteral("/api/v1/native/mail/workspaces/ws/mailboxes/mb");
        // An empty query still gives a complete address: the inbox role and position 0 are written
        // out. The expected strings also fix the parameter order as folder, position, search.
        QTest::newRow("defaults") << "" << b + "?folderRole=inbox&position=0";
        // When both keys are given, the role is dropped altogether and not sent beside the id.
        QTest::newRow("folder id wins") << "folder=sent&folderId=f7" << b + "?folderId=f7&position=0";
        QTest::newRow("role") << "folder=sent" << b + "?folderRole=sent&position=0";
        QTest::newRow("search and position") << "search=invoice&position=50"
                                             << b + "?folderRole=inbox&position=50&search=invoice";
        // Text that is no number falls back to 0 and must not be copied into the address.
        QTest::newRow("unreadable position") << "position=abc" << b + "?folderRole=inbox&position=0";
        // The search text is decoded by the query parser and has to be encoded again. A bare "&"
        // would end the search value at "b" and start a new parameter.
        QTest::newRow("search encoded") << "search=a+b%26c" << b + "?folderRole=inbox&position=0&search=a+b%26c";
        // The open message and the pane layout leave the list address as it is.
        QTest::newRow("other keys ignored") << "message=m1&layout=single&split=0.5"
                                            << b + "?folderRole=inbox&position=0";
    }
    void listAddress() {
        QFETCH(QString, query);
        QFETCH(QString, address);
        QCOMPARE(mail::listAddress(QStringLiteral("/api/v1/native/mail/workspaces/ws/mailboxes/mb"),
                                   urlform::parseQuery(query)),
                 address);
    }

    void mailBaseEncodesOnlyTheMailbox() {
        LiveSession s;
        s.workspace = QStringLiteral("ws-a");
        s.mailbox = QStringLiteral("box/1 two");
        // The slash inside the mailbox becomes %2F, since a plain one would split the id into two
        // path segments. The blank becomes %20, not the "+" used in queries.
        QCOMPARE(mail::mailBase(s), QStringLiteral("/api/v1/native/mail/workspaces/ws-a/mailboxes/box%2F1%20two"));
        const Json m = parse(R"({"id":"m 1","thumbnail":{"blobId":"b/1"}})");
        QCOMPARE(mail::thumbnailPath(QStringLiteral("/base"), m), QStringLiteral("/base/messages/m%201/attachments/b%2F1"));
        // A thumbnail that is a string instead of an object gives an empty path, not an exception.
        QCOMPARE(mail::thumbnailPath(QStringLiteral("/base"), parse(R"({"id":"m1","thumbnail":"x"})")), QString());
    }

    void rowTexts_data() {
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("sent");
        QTest::addColumn<bool>("unread");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("initial");
        QTest::addColumn<QString>("subject");
        // A message without a keywords map counts as unread.
        QTest::newRow("no keywords") << R"({"from":[{"name":"Meera","email":"m@x.example"}],"subject":"Hi"})" << false
                                     << true << "Meera" << "M" << "Hi";
        // Without a name the email address stands in, and the initial is taken from it in upper
        // case. A missing subject shows the placeholder.
        QTest::newRow("seen") << R"({"keywords":{"$seen":true},"from":[{"email":"z@x.example"}]})" << false << false
                              << "z@x.example" << "Z" << "(No subject)";
        // The flag has to be the boolean true; the text "true" leaves the message unread. An empty
        // subject is treated like a missing one, and an unknown sender's initial is "?", not the
        // "U" of the placeholder.
        QTest::newRow("seen as text") << R"({"keywords":{"$seen":"true"},"subject":""})" << false << true
                                      << "Unknown sender" << "?" << "(No subject)";
        // The name keeps its leading blank, but the initial skips it and takes the whole accented
        // letter in upper case.
        QTest::newRow("grapheme after a blank") << R"({"from":[{"name":" émile"}]})" << false << true << " émile"
                                                << "É" << "(No subject)";
        // In a sent folder the recipient replaces the sender, who is ignored even though present.
        QTest::newRow("sent shows recipient") << R"({"from":[{"name":"Me"}],"to":[{"name":"Lena"}]})" << true << true
                                              << "Lena" << "L" << "(No subject)";
        // An empty recipient list gives its own placeholder and does not fall back to the sender
        // "Me".
        QTest::newRow("sent without recipients") << R"({"from":[{"name":"Me"}],"to":[]})" << true << true
                                                 << "No recipients" << "?" << "(No subject)";
    }
    void rowTexts() {
        QFETCH(QString, message);
        QFETCH(bool, sent);
        const Json m = Json::parse(message.toStdString());
        QTEST(mail::mailIsUnread(m), "unread");
        QTEST(mail::mailPersonName(m, sent), "name");
        QTEST(mail::mailInitial(m, sent), "initial");
        QTEST(mail::mailSubject(m), "subject");
    }

    // A row keeps its texts packed: each comes back as the message gave it, and the id as the map
    // held it.
    void packedRowGivesBackEveryField_data() {
        QTest::addColumn<QString>("message");
        // Holds the id as dumped JSON, so a string keeps its quotes and a number has none. This
        // shows whether the row preserved the id's type.
        QTest::addColumn<QString>("rawId");
        QTest::newRow("plain") << R"({"id":"inbox-7","from":[{"name":"Ravi","email":"r@x.example"}],"to":[{"name":"Asha"}],)"
                                  R"("subject":"Build failed","preview":"The pipeline stopped"})"
                               << R"("inbox-7")";
        // The id is 2^53 + 1, which a double can't hold: it would come back as 9007199254740992.
        // The row must keep the integer exactly.
        QTest::newRow("beyond 2^53") << R"({"id":9007199254740993,"subject":"n","thumbnail":{"blobId":"b-9"}})"
                                     << "9007199254740993";
        // An empty blob id still counts as having a thumbnail. Presence and content are separate
        // facts, so the row can't infer one from the other.
        QTest::newRow("non-ascii and empty") << R"({"id":"é-✓","from":[{"name":"Émile Durand"}],"subject":"",)"
                                                R"("preview":"","thumbnail":{"blobId":""}})"
                                             << R"("é-✓")";
        // The preview has 70001 characters, and 70002 bytes in UTF-8 because "ü" takes two. Both
        // exceed 65535, so a length kept in 16 bits would cut it, and the last letter shows
        // whether the end survived.
        const QString longPreview = QString(70000, QLatin1Char('p')) + QStringLiteral("ü");
        QTest::newRow("long preview") << QStringLiteral(R"({"id":"l","subject":"s","preview":"%1"})").arg(longPreview)
                                      << R"("l")";
    }
    void packedRowGivesBackEveryField() {
        QFETCH(QString, message);
        const Json m = Json::parse(message.toStdString());
        const MailRow row = MailRow::from(m);
        // The expected values come from the same mail functions applied to the unpacked message,
        // so a row can't drift from what those functions show. The const lookup requires each
        // message of the table to have an id.
        QCOMPARE(row.id(), mail::text(m["id"]));
        QTEST(QString::fromStdString(row.rawId().dump()), "rawId");
        // One row has to answer for both kinds of folder, so sender and recipient are both checked
        // on the same object.
        for (const bool sent : {false, true}) {
            QCOMPARE(row.name(sent), mail::mailPersonName(m, sent));
            QCOMPARE(row.initial(sent), mail::mailInitial(m, sent));
        }
        QCOMPARE(row.subject(), mail::mailSubject(m));
        QCOMPARE(row.preview(), mail::text(m.value("preview", Json())));
        QCOMPARE(row.hasThumbnail(), m.contains("thumbnail"));
        // The condition guards the lookup: indexing a const JSON object with a missing key is
        // undefined behaviour in this library.
        QCOMPARE(row.thumbnailBlob(), row.hasThumbnail() ? mail::text(m["thumbnail"]["blobId"]) : QString());
        QVERIFY(row == MailRow::from(m));
    }

    void dates_data() {
        QTest::addColumn<QString>("at");
        QTest::addColumn<QString>("shown");
        const QDateTime now(QDate(2026, 6, 10), QTime(15, 0));
        // Turns a local wall-clock time into UTC text, the form in which the message carries it.
        // The expected texts then hold in whatever time zone the test runs.
        const auto local = [](QDate d, QTime t) { return QDateTime(d, t).toUTC().toString(Qt::ISODate); };
        // A time on the same day as "now" shows the clock in 24-hour form; other days show the
        // date, with the year added when it differs.
        QTest::newRow("today") << local(now.date(), QTime(9, 5)) << "09:05";
        QTest::newRow("this year") << local(QDate(2026, 3, 5), QTime(12, 0)) << "Mar 5";
        QTest::newRow("earlier year") << local(QDate(2024, 3, 5), QTime(12, 0)) << "Mar 5 2024";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("unreadable") << "yesterday" << "";
    }
    void dates() {
        QFETCH(QString, at);
        // Must equal the "now" in dates_data, because the rows for today and this year are chosen
        // relative to it.
        const QDateTime now(QDate(2026, 6, 10), QTime(15, 0));
        QTEST(mail::mailDate(Json(at.toStdString()), now), "shown");
        // A null date shows nothing, just like the empty and unreadable texts in the table.
        QCOMPARE(mail::mailDate(Json(), now), QString());
    }

    void foldersOrderAndGroups_data() {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QStringList>("primary");
        QTest::addColumn<QStringList>("labels");
        // The reply order l2, t, i, l1, s differs from both sorted orders, so a list left unsorted
        // can't pass the first row by chance.
        const char* folders = R"([{"id":"l2","name":"beta"},{"id":"t","name":"Trash","role":"trash"},
            {"id":"i","name":"Inbox","role":"inbox"},{"id":"l1","name":"Alpha","parentId":"l2"},
            {"id":"s","name":"Sent","role":"sent"}])";
        // Without a layout, folders with a role are primary and come as inbox, sent, trash. The
        // others are labels sorted by name, which puts Alpha (l1) before beta (l2).
        QTest::newRow("ordered by role, no layout") << QString::fromLatin1(R"({"folders":)") + folders + "}"
                                                    << QStringList{"i", "s", "t"} << QStringList{"l1", "l2"};
        // When folders can't be arranged, the split by role stays, but both groups keep the order
        // of the reply.
        QTest::newRow("server order kept") << QString::fromLatin1(R"({"canArrangeFolders":false,"folders":)") +
                                                  folders + "}"
                                           << QStringList{"t", "i", "s"} << QStringList{"l2", "l1"};
        // The layout decides which folders are primary but not their order: it lists l2 before i,
        // yet the inbox comes first. Sent and Trash are not listed, so they move to the labels,
        // ahead of l1, which has no role.
        QTest::newRow("primary by layout") << QString::fromLatin1(R"({"folderLayout":{"primaryFolderIds":["l2","i"]},"folders":)") +
                                                  folders + "}"
                                           << QStringList{"i", "l2"} << QStringList{"s", "t", "l1"};
        QTest::newRow("no labels") << R"({"folders":[{"id":"i","name":"Inbox","role":"inbox"}]})" << QStringList{"i"}
                                   << QStringList{};
    }
    void foldersOrderAndGroups() {
        QFETCH(QString, reply);
        const auto groups = mail::groupFolders(Json::parse(reply.toStdString()));
        QStringList primary, labels;
        for (const auto& f : groups.primary)
            primary << mail::text(f["id"]);
        for (const auto& f : groups.labels)
            labels << mail::text(f["id"]);
        QTEST(primary, "primary");
        QTEST(labels, "labels");
    }

    void folderPaths() {
        const Json folders = parse(R"([{"id":"a","name":"Clients"},{"id":"b","name":"Acme","parentId":"a"},
            {"id":"c","name":"Loop","parentId":"d"},{"id":"d","name":"Back","parentId":"c"},
            {"id":"e","name":"Lost","parentId":"zz"}])");
        QCOMPARE(mail::mailFolderPath(folders[1], folders), QStringLiteral("Clients / Acme"));
        // Loop and Back are each other's parent. The walk has to stop when it would return to a
        // folder already visited: from c it adds d and ends, giving two names instead of running
        // forever.
        QCOMPARE(mail::mailFolderPath(folders[2], folders), QStringLiteral("Back / Loop"));
        // A parent id that no folder has ends the path, leaving the folder's own name.
        QCOMPARE(mail::mailFolderPath(folders[4], folders), QStringLiteral("Lost"));
        // Two folders with the parent's id: the first one names it.
        const Json twice = parse(R"([{"id":"x","name":"Child","parentId":"p"},{"id":"p","name":"First"},
            {"id":"p","name":"Second"}])");
        QCOMPARE(mail::mailFolderPath(twice[0], twice), QStringLiteral("First / Child"));
    }

    // Only a bare "/emails" address opens a mail window; any other is refused before a process starts.
    void mailWindowLinks_data() {
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("opens");
        QTest::newRow("the reader's link")
            << "/emails?workspace=w1&mailbox=m1&message=42&mailWindow=1" << true;
        QTest::newRow("a web address") << "https://app.example/emails?message=42&mailWindow=1" << false;
        // This starts with a slash like a local path, but "//" introduces a host, so testing the
        // first character is not enough.
        QTest::newRow("a host without scheme") << "//app.example/emails?message=42" << false;
        QTest::newRow("the app's own scheme") << "corvanedeploy://app/emails?message=42" << false;
        QTest::newRow("another page") << "/ridira" << false;
        // The path has to match exactly; "/emails" as a mere prefix is refused.
        QTest::newRow("a path below") << "/emails/42" << false;
    }
    void mailWindowLinks() {
        QFETCH(QString, link);
        QFETCH(bool, opens);
        QTemporaryDir dir;
        // Each row gets a new directory, so a file written for an earlier row can't be mistaken
        // for this one's.
        const QString log = dir.filePath("windows.txt");
        // Set before the call, since the existence of this file is how the test tells that a
        // window was opened.
        qputenv("CORVANE_RIDIRA_TEST_MAIL_WINDOW_LOG", log.toUtf8());
        QString refused;
        try {
            crtest::wait(mail::openMailWindow(link));
        } catch (const std::invalid_argument& e) {
            refused = QString::fromUtf8(e.what());
        }
        // Cleared before the comparisons, because a failing QCOMPARE returns from the function at
        // once and would leave the variable set for later tests.
        qunsetenv("CORVANE_RIDIRA_TEST_MAIL_WINDOW_LOG");
        QCOMPARE(refused, opens ? QString() : QStringLiteral("Invalid mail window"));
        QCOMPARE(QFile::exists(log), opens);
    }

    void folderPicker_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("open");
        QTest::addColumn<QStringList>("rows");
        // The heading is expected in every result, even when no primary folder matches.
        const QStringList head{"heading:Primary folders"};
        QTest::newRow("all open") << "" << true
                                  << head + QStringList{"folder:Inbox:3 unread", "folder:Sent:0 unread", "labels:Labels",
                                                        "folder:receipts:0 unread"};
        // Collapsing hides the label folders but keeps their "Labels" row.
        QTest::newRow("collapsed") << "" << false
                                   << head + QStringList{"folder:Inbox:3 unread", "folder:Sent:0 unread", "labels:Labels"};
        // Matching ignores case, and a query that finds a label shows it although the group is
        // collapsed.
        QTest::newRow("query shows collapsed labels") << "RECE" << false
                                                      << head + QStringList{"labels:Labels", "folder:receipts:0 unread"};
        // With no matching label the "Labels" row disappears too, even though the group is open.
        QTest::newRow("only primary match") << "inbox" << true << head + QStringList{"folder:Inbox:3 unread"};
        QTest::newRow("nothing") << "zzz" << true << head + QStringList{"empty:No matching folders."};
    }
    void folderPicker() {
        QFETCH(QString, query);
        QFETCH(bool, open);
        // Sent and receipts have no unread count, and the table expects "0 unread" for them.
        const Json folders = parse(R"([{"id":"i","name":"Inbox","unreadEmails":3},{"id":"s","name":"Sent"},
            {"id":"r","name":"receipts"}])");
        QStringList rows;
        for (const auto& r : mail::folderPickerRows(folders, {"i", "s"}, query, open)) {
            QString line = mail::text(r["kind"]) + QLatin1Char(':') + mail::text(r["text"]);
            // Headings carry no detail, so their lines end after the text: "labels:Labels" against
            // "folder:Inbox:3 unread".
            if (r.contains("detail"))
                line += QLatin1Char(':') + mail::text(r["detail"]);
            rows << line;
        }
        QTEST(rows, "rows");
        QCOMPARE(mail::folderPickerRows(Json::array(), {}, QString(), true).size(), size_t(2));
    }

    void paneWidths_data() {
        QTest::addColumn<QVariant>("split");
        QTest::addColumn<QVariant>("dragged");
        QTest::addColumn<double>("available");
        QTest::addColumn<double>("width");
        QTest::addColumn<QString>("percent");
        // No stored share means 34 percent: 0.34 of 1200 is 408.
        QTest::newRow("default share") << QVariant() << QVariant() << 1200.0 << 408.0 << "34 percent";
        // A stored share is capped at 65 percent: 0.65 of 1200 is 780, not the 1080 that 0.9 would
        // give.
        QTest::newRow("share above the range") << QVariant("0.9") << QVariant() << 1200.0 << 780.0 << "65 percent";
        // 0.1 of 1200 would be 120, but the pane gets its minimum of 280. The percentage follows
        // the resulting width: 280 / 1200 is 23.3, shown as 23.
        QTest::newRow("share below the minimum") << QVariant("0.1") << QVariant() << 1200.0 << 280.0 << "23 percent";
        QTest::newRow("not a number") << QVariant("wide") << QVariant() << 1200.0 << 408.0 << "34 percent";
        // A dragged width takes precedence over the stored share. 900 is cut to 744, which leaves
        // the reader 340 of the 1084, and this may exceed the 65 percent cap on stored shares: 744
        // / 1084 rounds to 69.
        QTest::newRow("dragged beyond the reader") << QVariant("0.3") << QVariant(900.0) << 1084.0 << 744.0
                                                   << "69 percent";
        // The share written for that dragged width does not restore it: 0.686 is capped at 0.65,
        // and 0.65 of 1084 is 704.6.
        QTest::newRow("written share read back") << QVariant("0.686") << QVariant() << 1084.0 << 704.6 << "65 percent";
        // 0.187 of 1500 would be 280.5, above the minimum width, yet the result is 300: a stored
        // share is also raised to at least 20 percent.
        QTest::newRow("small share read back") << QVariant("0.187") << QVariant() << 1500.0 << 300.0 << "20 percent";
    }
    void paneWidths() {
        QFETCH(QVariant, split);
        QFETCH(QVariant, dragged);
        QFETCH(double, available);
        QFETCH(double, width);
        ResizableMailPaneRules rules;
        const double w = rules.width(split, dragged, available);
        // Products such as 0.65 * 1084 need not be exact in floating point, so a tiny difference
        // is allowed. The message prints the width actually computed.
        QVERIFY2(qAbs(w - width) < 1e-9, qPrintable(QString::number(w)));
        QTEST(rules.percent(w, available), "percent");
    }

    void paneSplitText() {
        // Shares are written with three decimals: 500 / 1200 = 0.41666 becomes 0.417.
        QCOMPARE(ResizableMailPaneRules::splitText(500, 1200), QStringLiteral("0.417"));
        // This and the next text are the shares that paneWidths_data reads back.
        QCOMPARE(ResizableMailPaneRules::splitText(744, 1084), QStringLiteral("0.686"));
        QCOMPARE(ResizableMailPaneRules::splitText(280, 1500), QStringLiteral("0.187"));
        // At the upper bound a further step right stays there.
        QCOMPARE(ResizableMailPaneRules::clampWidth(744 + 16, 1084), 744.0);
    }

    // Each row: a first page seeded, optionally a later page loaded, then a second first page seeded.
    void bufferMerge_data() {
        QTest::addColumn<QString>("refetch");
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("generationKept");
        QTest::addColumn<bool>("firstRead");
        // The 50 rows of the first page are updated in place and the 50 loaded after them stay,
        // giving 100. The new read state must still arrive.
        QTest::newRow("same ids and total: merged, later pages kept") << "same-read" << 100 << true << true;
        QTest::newRow("new message on top: reset") << "new-top" << 50 << false << false;
        QTest::newRow("same ids, other total: reset") << "other-total" << 50 << false << false;
        // The total is unchanged at 120 here, so the shorter id list alone has to cause the reset.
        QTest::newRow("fewer messages: reset") << "shorter" << 49 << false << false;
    }
    void bufferMerge() {
        QFETCH(QString, refetch);
        MailPageBuffer buffer;
        buffer.configure(QStringLiteral("A"), 0);
        buffer.seed(shared(page(0, 50, 120)));
        QCOMPARE(buffer.nextPosition(), 50);
        Pages pages;
        pages.answers[50] = page(50, 50, 120, 50);
        crtest::wait(buffer.loadMore(pages.fetch()));
        QCOMPARE(buffer.messages().size(), size_t(100));
        // Taken after the later page has loaded, so a different value below can come only from the
        // second seed.
        const qint64 generation = buffer.generation();

        Json next = page(0, 50, 120);
        // Changing a keyword leaves ids and total alone, which is the condition for a merge. The
        // other branches each break one part of it.
        if (refetch == QLatin1String("same-read"))
            next["messages"][0]["keywords"]["$seen"] = true;
        else if (refetch == QLatin1String("new-top"))
            next = page(0, 50, 121, -1, "n");
        else if (refetch == QLatin1String("other-total"))
            next = page(0, 50, 121);
        else
            next = page(0, 49, 120);
        buffer.seed(shared(next));
        QTEST(int(buffer.messages().size()), "count");
        QTEST(buffer.generation() == generation, "generationKept");
        QTEST(!buffer.messages()[0].unread(), "firstRead");
        // Ids and messages are parallel lists and have to stay the same length after a merge as
        // well as after a reset.
        QCOMPARE(buffer.ids().size(), qsizetype(buffer.messages().size()));
        QCOMPARE(buffer.total(), int(next["total"].get<int>()));
    }

    void bufferSeedRules() {
        MailPageBuffer buffer;
        int resets = 0;
        connect(&buffer, &MailPageBuffer::reset, this, [&] { ++resets; });
        buffer.configure(QStringLiteral("A"), 100);
        // Repeating the same address and position must not reset, or the list would be emptied for
        // no change.
        buffer.configure(QStringLiteral("A"), 100);
        QCOMPARE(resets, 1);
        // The same id twice shows once; the position still moves by the whole page.
        Json p = page(0, 3, 10);
        // The page now reads m0, m1, m0: two distinct messages, but still three places in the
        // server's list, so the next position is 100 + 3.
        p["messages"][2]["id"] = "m0";
        const auto first = shared(p);
        buffer.seed(first);
        QCOMPARE(buffer.ids(), (QStringList{"m0", "m1"}));
        QCOMPARE(buffer.nextPosition(), 103);
        // The same reply object again changes nothing.
        buffer.seed(first);
        // One reset came from the first configure and one from the first seed; the repeated seed
        // adds none.
        QCOMPARE(resets, 2);
        // Numeric ids are compared as text.
        buffer.configure(QStringLiteral("B"), 0);
        // The number 7 and the text "7" both become the id "7", so the second message counts as a
        // duplicate.
        buffer.seed(shared(parse(R"({"messages":[{"id":7},{"id":"7"}],"total":2})")));
        QCOMPARE(buffer.ids(), QStringList{"7"});
        // A first page without a total makes seed throw to its caller, whereas a malformed later
        // page is kept in the buffer's error.
        QVERIFY_THROWS_EXCEPTION(std::exception, buffer.seed(shared(parse(R"({"messages":[]})"))));
        // Another address empties the list and starts at its position.
        buffer.configure(QStringLiteral("C"), 40);
        QVERIFY(buffer.messages().empty());
        QCOMPARE(buffer.nextPosition(), 40);
        QCOMPARE(buffer.total(), 0);
    }

    void bufferLoadMore_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("exhausted");
        QTest::addColumn<QString>("error");
        // The rows start from a buffer holding m0 to m49 of 120, so two new messages make 52.
        QTest::newRow("next page") << R"({"position":50,"total":120,"messages":[{"id":"m50"},{"id":"m51"}]})" << 52
                                   << false << "";
        // The buffer asked for 50 and the reply says 49, so the whole page is refused and even the
        // new m50 is not added.
        QTest::newRow("moved position") << R"({"position":49,"total":120,"messages":[{"id":"m50"}]})" << 50 << false
                                        << "Mailbox page position changed";
        // Both ids are already held while the total promises more. Asking again would make no
        // progress, so the buffer stops and reports the change.
        QTest::newRow("nothing new before the total")
            << R"({"position":50,"total":120,"messages":[{"id":"m1"},{"id":"m2"}]})" << 50 << true
            << "Mailbox changed. Refresh to load the latest list.";
        // An empty page with the total reached is the normal end: exhausted, but without an error.
        QTest::newRow("empty at the end") << R"({"position":50,"total":50,"messages":[]})" << 50 << true << "";
        // m60 is added once and the known m3 is skipped. One new message is enough for the load to
        // count as progress.
        QTest::newRow("duplicates inside the page")
            << R"({"position":50,"total":120,"messages":[{"id":"m60"},{"id":"m60"},{"id":"m3"}]})" << 51 << false << "";
        QTest::newRow("malformed") << R"({"position":50,"total":120})" << 50 << false << "list reply without messages";
    }
    void bufferLoadMore() {
        QFETCH(QString, answer);
        MailPageBuffer buffer;
        buffer.configure(QStringLiteral("A"), 0);
        buffer.seed(shared(page(0, 50, 120)));
        Pages pages;
        pages.answers[50] = Json::parse(answer.toStdString());
        // A bad reply does not throw out of this wait; the outcome is read from the buffer's state
        // below.
        crtest::wait(buffer.loadMore(pages.fetch()));
        QTEST(int(buffer.messages().size()), "count");
        QTEST(buffer.exhausted(), "exhausted");
        QTEST(errorText(buffer), "error");
        QVERIFY(!buffer.loading());
        // A failed or exhausted buffer asks for nothing more until the next seed.
        if (buffer.error() || buffer.exhausted()) {
            QVERIFY(!buffer.canLoadMore());
            // A new reply object with the same content as the first seed. It has to clear the
            // error and the exhausted state even though ids match.
            buffer.seed(shared(page(0, 50, 120)));
            QVERIFY(!buffer.error());
            QVERIFY(!buffer.exhausted());
        }
    }

    void bufferDropsAnswersOfAnEarlierGeneration() {
        MailPageBuffer buffer;
        buffer.configure(QStringLiteral("A"), 0);
        buffer.seed(shared(page(0, 50, 120)));
        Pages pages;
        pages.hold = std::make_shared<Wakeup>();
        pages.answers[50] = page(50, 50, 120, 50);
        bool done = false;
        // The lambda has a name because the coroutine uses its captures through the closure, which
        // must still exist when the coroutine resumes.
        auto run = [&]() -> QCoro::Task<void> {
            co_await buffer.loadMore(pages.fetch());
            done = true;
        };
        // A QCoro task runs at once up to its first suspension, so the fetch is already held when
        // the next line checks loading.
        auto task = run();
        QVERIFY(buffer.loading());
        // A second call while one runs asks for nothing.
        crtest::wait(buffer.loadMore(pages.fetch()));
        // The wait above returned although the hold has not been fired, and position 50 was
        // requested a single time.
        QCOMPARE(pages.asked, QList<int>{50});
        // A changed first page resets: the page in flight is dropped.
        buffer.seed(shared(page(0, 50, 121, -1, "n")));
        // The reset ends the loading state itself, without waiting for the held fetch to finish.
        QVERIFY(!buffer.loading());
        pages.hold->fire();
        // Waiting for the flag makes sure the late answer has been handled before the checks
        // below; otherwise they could pass too early.
        QTRY_VERIFY(done);
        // The late page with m50 to m99 is neither appended to the new list nor reported as an
        // error.
        QCOMPARE(buffer.messages().size(), size_t(50));
        QCOMPARE(buffer.ids().first(), QStringLiteral("n0"));
        QVERIFY(!buffer.error());
    }

    void modelFollowsTheBuffer() {
        MailPageBuffer buffer;
        MailMessageListModel model(&buffer);
        // Attached before the first change, so the tester checks the model's signals and indexes
        // through all the steps below and reports a breach as a test failure.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setPresentation(false, QStringLiteral("/base"));
        buffer.configure(QStringLiteral("A"), 0);
        // Kept as a local value and changed again later. Seeding passes a copy, so that later edit
        // can't reach the page the buffer already holds.
        Json first = page(0, 50, 120);
        first["messages"][0] = parse(R"({"id":"m0","from":[{"name":"Ravi"}],"subject":"Hello","preview":"p",
            "keywords":{"$flagged":true},"thumbnail":{"blobId":"b-1"}})");
        buffer.seed(shared(first));
        QCOMPARE(model.rowCount(), 50);
        const QModelIndex top = model.index(0);
        QCOMPARE(model.data(top, MailMessageListModel::NameRole).toString(), QStringLiteral("Ravi"));
        QCOMPARE(model.data(top, MailMessageListModel::InitialRole).toString(), QStringLiteral("R"));
        QVERIFY(model.data(top, MailMessageListModel::FlaggedRole).toBool());
        // The message has a keywords map but no "$seen" in it, which also counts as unread.
        QVERIFY(model.data(top, MailMessageListModel::UnreadRole).toBool());
        QCOMPARE(model.data(top, MailMessageListModel::ThumbnailRole).toString(),
                 QStringLiteral("/base/messages/m0/attachments/b-1"));
        Pages pages;
        pages.answers[50] = page(50, 50, 120, 50);
        // Created after the first seed, so it counts just the loaded page: 50 rows have to arrive
        // in one insertion, not row by row.
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        crtest::wait(buffer.loadMore(pages.fetch()));
        QCOMPARE(inserted.count(), 1);
        QCOMPARE(model.rowCount(), 100);
        // A merge changes rows in place.
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        // Ids and total stay the same, so the next seed merges and the model keeps its 100 rows.
        first["messages"][0]["keywords"]["$seen"] = true;
        buffer.seed(shared(first));
        QCOMPARE(model.rowCount(), 100);
        QVERIFY(!changed.isEmpty());
        QVERIFY(!model.data(model.index(0), MailMessageListModel::UnreadRole).toBool());
        // Another address empties the buffer, and the model has to follow without a new page being
        // seeded.
        buffer.configure(QStringLiteral("B"), 0);
        QCOMPARE(model.rowCount(), 0);
    }
};

} // namespace tst_mail_rules_ns

// The Q_OBJECT class is defined in this source file and not in a header, so its generated moc code
// has to be included after it.
CR_TEST_MAIN(tst_mail_rules_ns::TestMailRules)
#include "tst_mail_rules.moc"
