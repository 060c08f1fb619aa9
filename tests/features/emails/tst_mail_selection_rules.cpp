// The selection and folder manager's rules as tables: gestures (anchor, ranges, toggles, the open
// message, a refresh that keeps or drops ids), bulk bodies and targets, the folder manager's save
// and create bodies, drops, and when closing it asks.
#include "features/emails/live_emails_page_state.h"
#include "features/emails/mail_folder_manager_state.h"
#include "features/emails/mail_page_buffer.h"
#include "features/emails/mail_selection.h"
#include "test_support.h"

#include <QtTest>

using namespace cr;
using Json = nlohmann::ordered_json;

namespace {
// The number in each id is its row index (m0 at 0, m9 at 9), so a range such as m2 to m4 can be
// read straight off the expected text.
QStringList tenIds() {
    QStringList ids;
    for (int i = 0; i < 10; ++i)
        ids << QStringLiteral("m%1").arg(i);
    return ids;
}

// Letters combine, so "SC" gives Shift and Control together, and an empty text gives no modifiers,
// which is a plain tap.
Qt::KeyboardModifiers modsOf(const QString& text) {
    Qt::KeyboardModifiers m;
    if (text.contains(QLatin1Char('S')))
        m |= Qt::ShiftModifier;
    if (text.contains(QLatin1Char('C')))
        m |= Qt::ControlModifier;
    if (text.contains(QLatin1Char('M')))
        m |= Qt::MetaModifier;
    return m;
}

// The total equals the number of ids given, so a shortened list reads as a smaller mailbox and not
// as one with rows still to load.
Json pageOf(const QStringList& ids) {
    Json messages = Json::array();
    for (const QString& id : ids)
        messages.push_back({{"id", id.toStdString()}});
    return {{"messages", messages}, {"total", int(ids.size())}};
}

// The ids mix strings with the number 7, and acme's parentId is that same number. The expected
// bodies rely on this: 7 must come back unquoted. Row indexes in the edits follow this order,
// inbox at 0 to acme at 3.
const char* const mailboxFolders = R"([
    {"id":"inbox","name":"Inbox","role":"inbox","parentId":null},
    {"id":"sent","name":"Sent","role":"sent","parentId":null},
    {"id":7,"name":"Clients","role":null,"parentId":null},
    {"id":"acme","name":"Acme","role":null,"parentId":7}])";
} // namespace

// Each data row starts from a fresh state object, runs its steps in order and compares the result
// at the end, so one row can't affect the next. The expected texts depend on order as well as
// content, both for joined ids and for dumped JSON.
class TestMailSelectionRules : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Steps: "tap:<id>:<mods>", "check:<id>:<1|0>:<mods>", "menu:<id>", "all", "clear";
    // mods of S (Shift), C (Ctrl), M (Meta).
    void gestures_data() {
        // The id of the message being read, empty for none. It is an input to the tap and checkbox
        // rules and stays the same through all steps of a row.
        QTest::addColumn<QString>("open");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("selected");
        QTest::addColumn<QString>("anchor");
        // The answer of the last tap in the row; checkbox, menu, all and clear steps leave it as
        // it was.
        QTest::addColumn<bool>("opened");
        QTest::newRow("plain tap, nothing selected: opens") << "" << QStringList{"tap:m2:"} << "" << "" << true;
        // After the first two taps m2 and m5 are selected with the anchor at m5. The third tap
        // removes m2 yet moves the anchor there, so the anchor can be a row that isn't selected.
        QTest::newRow("ctrl taps toggle and move the anchor")
            << "" << QStringList{"tap:m2:C", "tap:m5:M", "tap:m2:C"} << "m5" << "m2" << false;
        QTest::newRow("plain tap with a selection toggles the row")
            << "" << QStringList{"tap:m1:C", "tap:m4:"} << "m1,m4" << "m4" << false;
        // The anchor is m2, the last row toggled, so the range is m2 to m4 and m7 drops out. The
        // anchor stays at m2, so a further shift tap would measure from the same row.
        QTest::newRow("shift tap: range from the anchor replaces the selection")
            << "" << QStringList{"tap:m7:C", "tap:m2:C", "tap:m4:S"} << "m2,m3,m4" << "m2" << false;
        // Ids keep the order in which they were selected, not list order: m8 was first and stays
        // in front of the added range.
        QTest::newRow("shift and ctrl: range added to the rest")
            << "" << QStringList{"tap:m8:C", "tap:m2:C", "tap:m4:SC"} << "m8,m2,m3,m4" << "m2" << false;
        // Traced: m2, then m2 to m5, then m8 added, then m2 toggled off with the anchor on it,
        // leaving m3, m4, m5, m8. The shift tap lands on m4, which is selected, so m2 to m4 is
        // cleared and m5, m8 remain.
        QTest::newRow("shift tap on a selected row removes the range")
            << "" << QStringList{"tap:m2:C", "tap:m5:S", "tap:m8:C", "tap:m2:C", "tap:m4:S"} << "m5,m8" << "m2" << false;
        // The first shift tap selects m3 but sets no anchor, so the second has nothing to measure
        // from and gives m6 alone, not m3 to m6.
        QTest::newRow("shift without an anchor: the row only, no anchor")
            << "" << QStringList{"tap:m3:S", "tap:m6:S"} << "m6" << "" << false;
        // With nothing selected yet, the open message counts as the starting selection, so the
        // ctrl tap adds m5 beside m3.
        QTest::newRow("reading m3, ctrl tap on m5") << "m3" << QStringList{"tap:m5:C"} << "m3,m5" << "m5" << false;
        // Here the open message also serves as the anchor: the range runs from m3 and the anchor
        // stays there.
        QTest::newRow("reading m3, shift tap on m5") << "m3" << QStringList{"tap:m5:S"} << "m3,m4,m5" << "m3" << false;
        // x9 has no position in the list, so it neither joins the selection nor acts as an anchor,
        // and the shift tap falls back to the single row.
        QTest::newRow("reading a message not in the list") << "x9" << QStringList{"tap:m5:S"} << "m5" << "" << false;
        // Unlike a ctrl tap, a checkbox doesn't bring in the open message: m3 is being read but
        // isn't in the result.
        QTest::newRow("checkbox keeps the rest") << "m3" << QStringList{"check:m1:1:", "check:m6:1:"} << "m1,m6" << "m6" << false;
        // The anchor is m9 and the range runs upwards to m4. Ids already selected keep their
        // place, so m4 to m8 are appended after m1 and m9.
        QTest::newRow("checkbox with shift sets the range")
            << "" << QStringList{"check:m1:1:", "check:m9:1:", "check:m4:1:S"} << "m1,m9,m4,m5,m6,m7,m8" << "m9" << false;
        // Before the last step m2 to m6 and m9 are selected with the anchor at m9. Unchecking m4
        // with shift clears m4 to m9, including m7 and m8, which weren't selected, and leaves m2,
        // m3.
        QTest::newRow("checkbox off with shift clears the range")
            << "" << QStringList{"tap:m2:C", "tap:m6:S", "check:m9:1:", "check:m4:0:S"} << "m2,m3" << "m9" << false;
        QTest::newRow("menu on an unselected row: that row alone")
            << "" << QStringList{"tap:m1:C", "tap:m2:C", "menu:m7"} << "m7" << "m7" << false;
        // The anchor stays at m2, the last row toggled, although the menu was opened on m1.
        QTest::newRow("menu on a selected row keeps the selection")
            << "" << QStringList{"tap:m1:C", "tap:m2:C", "menu:m1"} << "m1,m2" << "m2" << false;
        // m8 was already selected and keeps its first place; the other nine follow in list order.
        QTest::newRow("select all keeps the anchor, clear drops it")
            << "" << QStringList{"tap:m8:C", "all"} << "m8,m0,m1,m2,m3,m4,m5,m6,m7,m9" << "m8" << false;
        // The tap after the clear opens m1 because the selection is empty again; with m8 still
        // selected it would have toggled the row.
        QTest::newRow("clear") << "" << QStringList{"tap:m8:C", "clear", "tap:m1:"} << "" << "" << true;
    }
    void gestures() {
        QFETCH(QString, open);
        QFETCH(QStringList, steps);
        MailSelection selection;
        const QStringList list = tenIds();
        bool opened = false;
        for (const QString& step : steps) {
            // Empty parts are kept, so the closing colon in "tap:m2:" matters: it makes p[2] an
            // empty text instead of an index past the end. A check step needs four parts for the
            // same reason.
            const QStringList p = step.split(QLatin1Char(':'));
            if (p[0] == QLatin1String("tap"))
                opened = LiveEmailsPageState::applyTap(selection, list, open, p[1], modsOf(p[2]));
            else if (p[0] == QLatin1String("check"))
                LiveEmailsPageState::applySelect(selection, list, open, p[1],
                                                 {{"checkbox", true}, {"checked", p[2] == QLatin1String("1")}},
                                                 modsOf(p[3]));
            else if (p[0] == QLatin1String("menu")) {
                // The menu rule is spelled out here rather than called: a selected row is left
                // alone, and an unselected one replaces the selection. The last flag is false for
                // that; the refresh test passes true and keeps the earlier row.
                if (!selection.contains(p[1]))
                    selection.select(p[1], list, {true, false, false});
            } else if (p[0] == QLatin1String("all"))
                selection.addAll(list);
            else
                selection.clear();
        }
        QTEST(selection.ids().join(QLatin1Char(',')), "selected");
        QTEST(selection.anchorText(), "anchor");
        QTEST(opened, "opened");
    }

    void refreshKeepsOrDropsTheSelection_data() {
        QTest::addColumn<QStringList>("refreshed");
        QTest::addColumn<QString>("selected");
        QTest::addColumn<QString>("anchor");
        QTest::newRow("same list: kept") << tenIds() << "m2,m5" << "m5";
        // The same list is shortened step by step, so the second row lacks m2 and the third lacks
        // both m2 and m5.
        QStringList without = tenIds();
        without.removeAll(QStringLiteral("m2"));
        QTest::newRow("a selected message left") << without << "m5" << "m5";
        without.removeAll(QStringLiteral("m5"));
        QTest::newRow("the anchor left too") << without << "" << "";
    }
    void refreshKeepsOrDropsTheSelection() {
        QFETCH(QStringList, refreshed);
        MailPageBuffer buffer;
        buffer.configure(QStringLiteral("A"), 0);
        buffer.seed(std::make_shared<const Json>(pageOf(tenIds())));
        MailSelection selection;
        // With the last flag true the second call adds to the first, giving m2, m5 with the anchor
        // at m5.
        selection.select(QStringLiteral("m2"), buffer.ids(), {true, false, true});
        selection.select(QStringLiteral("m5"), buffer.ids(), {true, false, true});
        // Seeding the same buffer again stands for the refresh. The selection doesn't change by
        // itself; pruneSelection compares it with the buffer's new ids, so it has to come after
        // the seed.
        buffer.seed(std::make_shared<const Json>(pageOf(refreshed)));
        LiveEmailsPageState::pruneSelection(selection, buffer);
        QTEST(selection.ids().join(QLatin1Char(',')), "selected");
        QTEST(selection.anchorText(), "anchor");
    }

    void bulkBodies_data() {
        QTest::addColumn<QString>("key");
        // Compared as dumped text, so the order of the keys and the quoted "7" are part of the
        // expectation.
        QTest::addColumn<QString>("body");
        QTest::newRow("read") << "read" << R"({"action":"message.update","messageId":"7","seen":true})";
        QTest::newRow("unread") << "unread" << R"({"action":"message.update","messageId":"7","seen":false})";
        QTest::newRow("star") << "star" << R"({"action":"message.update","messageId":"7","flagged":true})";
        QTest::newRow("archive") << "archive" << R"({"action":"message.update","messageId":"7","folderId":"arc"})";
        QTest::newRow("trash") << "trash" << R"({"action":"message.update","messageId":"7","folderId":"bin"})";
    }
    void bulkBodies() {
        QFETCH(QString, key);
        // Two folders have the archive role; the expected "arc" shows that the first one wins.
        const Json reply = Json::parse(R"({"folders":[{"id":"i","role":"inbox"},{"id":"arc","role":"archive"},
            {"id":"arc2","role":"archive"},{"id":"bin","role":"trash"}]})");
        // The target is worked out for each key, also for read, unread and star, whose bodies
        // carry no folderId.
        const QString target = LiveEmailsPageState::bulkTarget(reply, key);
        QTEST(QString::fromStdString(LiveEmailsPageState::bulkBody(key, QStringLiteral("7"), target).dump()), "body");
        // Without the role there is no target: archive and trash then send nothing.
        QCOMPARE(LiveEmailsPageState::bulkTarget(Json::parse(R"({"folders":[{"id":"i","role":"inbox"}]})"), key), QString());
    }

    void folderManagerBodies_data() {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<QString>("edits");
        QTest::addColumn<QString>("body");
        QTest::addColumn<bool>("dirty");
        // A null layout gives the folder.order body, which has neither scope nor primary list.
        // Moving row 0 down swaps inbox and sent.
        QTest::newRow("no layout: the order only")
            << "null" << "down:0" << R"({"action":"folder.order","folderIds":["sent","inbox",7,"acme"]})" << true;
        QTest::newRow("layout, personal, primary from the roles")
            << "{}" << "" << R"({"action":"folder.layout","scope":"personal","primaryFolderIds":["inbox","sent"],"folderIds":["inbox","sent",7,"acme"]})"
            << false;
        // "gone" matches no folder in the mailbox but stays in the saved list, so a save doesn't
        // drop ids this list can't show. The toggled acme goes to the end.
        QTest::newRow("layout's list, an unknown id kept, a label made primary last")
            << R"({"primaryFolderIds":["sent","gone"],"canSetDefault":true})" << "primary:acme,default"
            << R"({"action":"folder.layout","scope":"default","primaryFolderIds":["sent","gone","acme"],"folderIds":["inbox","sent",7,"acme"]})"
            << true;
        // Dirty compares with the starting order instead of remembering that something moved: sent
        // goes from 1 to 2 and back to 1.
        QTest::newRow("down and up again is clean")
            << "{}" << "down:1,up:2" << R"({"action":"folder.layout","scope":"personal","primaryFolderIds":["inbox","sent"],"folderIds":["inbox","sent",7,"acme"]})"
            << false;
        QTest::newRow("a section toggled twice is clean")
            << "{}" << "primary:sent,primary:sent"
            << R"({"action":"folder.layout","scope":"personal","primaryFolderIds":["inbox","sent"],"folderIds":["inbox","sent",7,"acme"]})" << false;
        // The second number of a drop is a gap between rows, counted before the row is taken out:
        // with four rows, 0 is above the first and 4 below the last.
        QTest::newRow("first row dropped below the last")
            << "null" << "drop:0:4" << R"({"action":"folder.order","folderIds":["sent",7,"acme","inbox"]})" << true;
        QTest::newRow("last row dropped above the first")
            << "null" << "drop:3:0" << R"({"action":"folder.order","folderIds":["acme","inbox","sent",7]})" << true;
        // Gaps 1 and 2 both touch row 1, so neither drop moves it. up:0 aims at -1 and down:3 at
        // 4, and both are ignored.
        QTest::newRow("a drop in its own place, moves out of range")
            << "null" << "drop:1:1,drop:1:2,up:0,down:3" << R"({"action":"folder.order","folderIds":["inbox","sent",7,"acme"]})" << false;
    }
    void folderManagerBodies() {
        QFETCH(QString, layout);
        QFETCH(QString, edits);
        MailFolderManagerState state;
        // The second value allows arranging; the test without arranging passes false there and its
        // moves have no effect.
        state.start({QStringLiteral("/base"), true, Json::parse(mailboxFolders), Json::parse(layout.toStdString())});
        QVERIFY(!state.layoutDirty());
        bool wantDefault = false;
        for (const QString& edit : edits.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            const QStringList p = edit.split(QLatin1Char(':'));
            if (p[0] == QLatin1String("down"))
                state.move(p[1].toInt(), p[1].toInt() + 1);
            else if (p[0] == QLatin1String("up"))
                state.move(p[1].toInt(), p[1].toInt() - 1);
            else if (p[0] == QLatin1String("drop"))
                state.drop(p[1].toInt(), p[2].toInt());
            else if (p[0] == QLatin1String("primary"))
                state.togglePrimary(p[1]);
            else if (p[0] == QLatin1String("default")) {
                state.setWorkspaceDefault(true);
                wantDefault = true;
            }
        }
        QCOMPARE(state.workspaceDefault(), wantDefault);
        // saveBody gets all it needs as arguments, so the test hands it the state's own folders,
        // layout flag, scope and primary order.
        QTEST(QString::fromStdString(
                  MailFolderManagerState::saveBody(state.folders(), state.hasLayout(), state.workspaceDefault(),
                                                   state.primaryOrder())
                      .dump()),
              "body");
        QTEST(state.layoutDirty(), "dirty");
        QCOMPARE(state.saveLabel(), wantDefault ? QStringLiteral("Save default") : QStringLiteral("Save layout"));
    }

    void folderManagerWithoutArranging() {
        MailFolderManagerState state;
        state.start({QStringLiteral("/base"), false, Json::parse(mailboxFolders), Json()});
        // Both edits are ignored, which the row checks below rely on: inbox must still be at 0 and
        // acme at 3.
        state.move(0, 1);
        state.togglePrimary(QStringLiteral("acme"));
        QVERIFY(!state.layoutDirty());
        // Paths and sections of the rows; a nested folder names its path.
        const QVariantMap nested = state.folderRows().at(3).toMap();
        QCOMPARE(nested.value("subtitle").toString(), QStringLiteral("Clients / Acme · Labels"));
        QCOMPARE(state.folderRows().at(0).toMap().value("subtitle").toString(), QStringLiteral("Primary folders"));
        // Acme is folder row 3 but option 4, because the options have one more entry ahead of it.
        QCOMPARE(state.parentOptions().at(4).toMap().value("label").toString(), QStringLiteral("Clients / Acme"));
        // The create body: trimmed name, the parent as the server gave it, always a parentId.
        state.setParentFolder(QStringLiteral("7"));
        QCOMPARE(state.parentLabel(), QStringLiteral("Clients"));
        QCOMPARE(QString::fromStdString(MailFolderManagerState::createBody(QStringLiteral("k"), QStringLiteral("Q1"),
                                                                           Json(7)).dump()),
                 QStringLiteral(R"({"action":"folder.create","key":"k","name":"Q1","parentId":7})"));
        QCOMPARE(QString::fromStdString(MailFolderManagerState::createBody(QStringLiteral("k"), QStringLiteral("Q1"),
                                                                           std::nullopt).dump()),
                 QStringLiteral(R"({"action":"folder.create","key":"k","name":"Q1","parentId":null})"));
    }

    // Edits, then the answers of repeated close attempts ("allow", "ask", "refuse") with the
    // question answered by k (keep editing) or d (discard).
    void confirmDismiss_data() {
        QTest::addColumn<QString>("edit");
        QTest::addColumn<QString>("answers");
        QTest::addColumn<QStringList>("steps");
        QTest::newRow("no changes: closes at once") << "" << "" << QStringList{"allow"};
        // Traced: ask, k closes the question and keeps the name; ask again, d discards; after that
        // both attempts are allowed.
        QTest::newRow("a typed name asks; keep editing asks again; discard allows for good")
            << "name" << "kd" << QStringList{"ask", "ask", "allow", "allow"};
        QTest::newRow("blanks count as pending") << "blank" << "k" << QStringList{"ask"};
        QTest::newRow("a chosen parent asks") << "parent" << "d" << QStringList{"ask", "allow"};
        QTest::newRow("a moved row asks") << "move" << "d" << QStringList{"ask", "allow"};
        // With no answer given, the question from the first attempt is still open when the second
        // one comes.
        QTest::newRow("while the question shows, refused") << "name" << "" << QStringList{"ask", "refuse"};
    }
    void confirmDismiss() {
        QFETCH(QString, edit);
        QFETCH(QString, answers);
        QFETCH(QStringList, steps);
        MailFolderManagerState state;
        // Arranging is allowed here, otherwise the move edit would be ignored and nothing would be
        // asked.
        state.start({QStringLiteral("/base"), true, Json::parse(mailboxFolders), Json()});
        if (edit == QLatin1String("name"))
            state.setName(QStringLiteral("Projects"));
        else if (edit == QLatin1String("blank"))
            state.setName(QStringLiteral("  "));
        else if (edit == QLatin1String("parent"))
            state.setParentFolder(QStringLiteral("inbox"));
        else if (edit == QLatin1String("move"))
            state.move(2, 0);
        int answer = 0;
        for (const QString& expected : steps) {
            // This call changes the state: when it returns "ask" the question is now showing. Call
            // it once per close attempt.
            const QString step = state.dismissStep();
            QCOMPARE(step, expected);
            // When the answers run out the question is left open, which is how the "refuse" row
            // gets its second step.
            if (step == QLatin1String("ask") && answer < answers.size()) {
                QVERIFY(state.confirming());
                state.answerDismiss(answers[answer++] == QLatin1Char('d'));
                QVERIFY(!state.confirming());
            }
        }
    }
};

CR_TEST_MAIN(TestMailSelectionRules)
#include "tst_mail_selection_rules.moc"
