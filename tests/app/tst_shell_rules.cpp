// The shell's plain rules: what the location selects and what the address's workspace asks.
#include "app/app_shell_state.h"
#include "test_support.h"

using namespace cr;

// Calls the shell's functions directly with literal inputs and compares their results, without
// opening a window or starting a service. The path rules run from a table, one run per row, while
// the other slots hold their own inputs. No slot leaves state behind for another, so they can run
// in any order.
class TestShellRules : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test pairs this table with selections() by the _data suffix. Each row streams its values
    // in the order of the addColumn calls, and QFETCH looks them up by column name, so a renamed
    // column must change in both places.
    void selections_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("rail");
        QTest::addColumn<QString>("bottom");
        QTest::addColumn<QString>("chip");
        QTest::addColumn<QString>("title");
        QTest::newRow("files") << "/files" << "files" << "files" << "" << "Files";
        QTest::newRow("emails") << "/emails" << "emails" << "email" << "" << "Inbox";
        QTest::newRow("backups") << "/backups" << "backups" << "more" << "" << "Backups";
        QTest::newRow("dbs") << "/ridira/dbs" << "ridira" << "ridira" << "/ridira/dbs" << "Ridira";
        QTest::newRow("apps") << "/ridira/apps" << "ridira" << "ridira" << "/ridira/apps" << "Ridira";
        // A path under /ridira/ without a chip of its own keeps both ridira selections but gives
        // an empty chip.
        QTest::newRow("other kind") << "/ridira/logs" << "ridira" << "ridira" << "" << "Ridira";
        // Account pages select emails on the rail and more at the bottom; only the title tells
        // them apart.
        QTest::newRow("settings") << "/account/settings" << "emails" << "more" << "" << "Settings";
        QTest::newRow("notifications") << "/account/notifications" << "emails" << "more" << "" << "Notifications";
        QTest::newRow("trailing slash") << "/account/" << "emails" << "more" << "" << "Account";
    }

    void selections() {
        QFETCH(QString, path);
        QFETCH(QString, rail);
        QFETCH(QString, bottom);
        QFETCH(QString, chip);
        QFETCH(QString, title);
        QCOMPARE(shell::railSelection(path), rail);
        QCOMPARE(shell::bottomSelection(path), bottom);
        QCOMPARE(shell::selectedChip(path), chip);
        QCOMPARE(shell::narrowTitle(path), title);
    }

    void widthSplitAndAvatar() {
        // 600 is the first wide width, so the boundary itself is checked from both sides.
        QVERIFY(!shell::isWide(599));
        QVERIFY(shell::isWide(600));
        // An empty name falls back to "C"; otherwise the first letter keeps its case, so "asha"
        // gives "a".
        QCOMPARE(shell::avatarLetter(QString()), QStringLiteral("C"));
        QCOMPARE(shell::avatarLetter(QStringLiteral("asha")), QStringLiteral("a"));
        QCOMPARE(shell::pageKey(QStringLiteral("w1"), QStringLiteral("/files")), QStringLiteral("w1:/files"));
    }

    void workspaceAndMailbox() {
        const QStringList known{QStringLiteral("w1"), QStringLiteral("w2")};
        using S = shell::WorkspaceStep;
        // The arguments are the requested workspace, the known ones and the current one. No
        // request keeps the current one shown.
        QCOMPARE(shell::workspaceStep(std::nullopt, known, QStringLiteral("w1")), S::Show);
        QCOMPARE(shell::workspaceStep(QStringLiteral("w1"), known, QStringLiteral("w1")), S::Show);
        QCOMPARE(shell::workspaceStep(QStringLiteral("w2"), known, QStringLiteral("w1")), S::Switch);
        QCOMPARE(shell::workspaceStep(QStringLiteral("w9"), known, QStringLiteral("w1")), S::Unknown);

        const QStringList boxes{QStringLiteral("m1"), QStringLiteral("m2")};
        QCOMPARE(shell::mailboxToSelect(QStringLiteral("m2"), boxes, QStringLiteral("m1")), std::optional<QString>(QStringLiteral("m2")));
        // The current one again causes no selection (and no refresh of cached queries).
        QCOMPARE(shell::mailboxToSelect(QStringLiteral("m1"), boxes, QStringLiteral("m1")), std::nullopt);
        // Unlike an unknown workspace, an unknown mailbox has no result of its own: m9 gives
        // nullopt, just as no request does.
        QCOMPARE(shell::mailboxToSelect(QStringLiteral("m9"), boxes, QStringLiteral("m1")), std::nullopt);
        QCOMPARE(shell::mailboxToSelect(std::nullopt, boxes, QStringLiteral("m1")), std::nullopt);
    }
};

CR_TEST_MAIN(TestShellRules)
#include "tst_shell_rules.moc"
