// The view-state store and its sample data: the operations the preview pages and the session mirror
// rely on.

#include "core/view_state/view_state_store.h"
#include "support/test_support.h"

#include <QSignalSpy>
#include <QtTest>

using namespace cr;
using Json = nlohmann::ordered_json;

// Each test builds its own store or provider scope, so the local ids start again at local-20 and
// no test depends on what another one changed.
class TestViewStateStore : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initialStateHoldsTheSampleData();
    void localIdsGrowAcrossSignOuts();
    void switchWorkspaceOnlyToKnownKeys();
    void settingsChangeOnlyGivenFields();
    void logoutRestoresSamplesAndKeepsTheme();
    void liveIdentityMirrorsTheAccount_data();
    void liveIdentityMirrorsTheAccount();
    void copyFileCopiesTheSubtree_data();
    void copyFileCopiesTheSubtree();
    void deleteFileRemovesTheSubtree_data();
    void deleteFileRemovesTheSubtree();
    void mailAndResourceEdits();
    void editsStayInTheirWorkspace();
    void providerTellsWatchers();
};

void TestViewStateStore::initialStateHoldsTheSampleData() {
    ViewStateStore store;
    const auto& s = store.state();
    QVERIFY(!s.signedIn);
    QCOMPARE(s.workspace, QStringLiteral("Halvex Vazaz"));
    // The lists are compared in order, so this fixes the sequence of the workspaces as well as
    // their names.
    QCOMPARE(s.data.keys(), (QStringList{"Halvex Vazaz", "Client projects", "Personal"}));
    QCOMPARE(s.mailbox, sample::primaryMailbox);
    QCOMPARE(s.phone.size(), 10);
    QCOMPARE(s.theme, ThemeChoice::System);
    QCOMPARE(s.sessions, (QStringList{"This device · Windows", "Android · Last active yesterday"}));

    for (const auto& key : s.data.keys()) {
        const auto& w = s.data.at(key);
        QCOMPARE(w.mails.size(), 8);
        int inbox = 0, unread = 0, starred = 0, attached = 0, second = 0;
        for (const auto& m : w.mails) {
            // A comparison adds 1 when true and 0 when false, so each counter ends as the number
            // of matching mails.
            inbox += m.folder == QLatin1String("Inbox");
            unread += m.unread;
            starred += m.starred;
            attached += m.attachments.size();
            second += m.mailbox == sample::secondMailbox;
            // A sample mail is addressed to the very mailbox it lies in, for the second mailbox
            // too.
            QCOMPARE(m.to, m.mailbox);
            QVERIFY(!m.delta);
        }
        // The same totals must hold in each of the three workspaces: 6 of the 8 mails are in the
        // Inbox, which leaves two for other folders.
        QCOMPARE(inbox, 6);
        QCOMPARE(unread, 4);
        QCOMPARE(starred, 1);
        QCOMPARE(attached, 2);
        QCOMPARE(second, 1);
        // The text is built from the workspace key, so the first mail of "Personal" begins with
        // "Your Personal application is running."
        QCOMPARE(w.mails.first().body,
                 QStringLiteral("Your ") + key +
                     " application is running. The latest deployment passed its health checks.");
        QCOMPARE(w.files.size(), 15);
        QCOMPARE(w.resources.size(), 10);
        QStringList ids;
        for (const auto& r : w.resources)
            ids << r.id;
        // These ids repeat in each workspace, so an id alone does not identify a resource. That is
        // why the edit methods take the workspace key as well.
        QCOMPARE(ids, (QStringList{"a1", "a2", "a3", "db1", "db2", "s1", "s2", "d1", "d2", "d3"}));
        QCOMPARE(w.notifications.first(), QStringLiteral("Ridirament completed for Halvex website"));
    }
    // current() follows the selected workspace, here "Halvex Vazaz". The first resource has
    // another name under "Personal" although its id is a1 in both.
    QCOMPARE(s.current().resources.first().name, QStringLiteral("Halvex website"));
    QCOMPARE(s.data.at("Personal").resources.first().name, QStringLiteral("Personal website"));
}

void TestViewStateStore::localIdsGrowAcrossSignOuts() {
    ViewStateStore store;
    // Each call to id() uses up a number. The logout between the two calls neither takes one nor
    // resets the counter, so 20 is followed by 21 and an id from before a sign-out cannot come
    // back after it.
    QCOMPARE(store.id(), QStringLiteral("local-20"));
    store.logout();
    QCOMPARE(store.id(), QStringLiteral("local-21"));
    QCOMPARE(store.signOutCount(), 1);
}

void TestViewStateStore::switchWorkspaceOnlyToKnownKeys() {
    ViewStateStore store;
    QSignalSpy spy(&store, &ViewStateStore::changed);
    // An unknown key is ignored without an exception: the selection stays and changed is not
    // emitted, so watchers do not redraw for nothing.
    store.switchWorkspace("Nowhere");
    QCOMPARE(store.state().workspace, QStringLiteral("Halvex Vazaz"));
    QCOMPARE(spy.count(), 0);
    store.switchWorkspace("Personal");
    QCOMPARE(store.state().workspace, QStringLiteral("Personal"));
    QCOMPARE(spy.count(), 1);
}

void TestViewStateStore::settingsChangeOnlyGivenFields() {
    ViewStateStore store;
    const ViewState before = store.state();
    // Fields left out of the braces stay unset, and settings() takes unset as "keep the present
    // value".
    const auto& after = store.settings({.mailbox = sample::secondMailbox, .theme = ThemeChoice::Dark});
    QCOMPARE(after.mailbox, sample::secondMailbox);
    QCOMPARE(after.theme, ThemeChoice::Dark);
    // Putting the two changed fields back must give the former state again, so a change to any
    // other field breaks this comparison.
    QVERIFY(after.copyWith({.mailbox = before.mailbox, .theme = before.theme}) == before);
}

void TestViewStateStore::logoutRestoresSamplesAndKeepsTheme() {
    ViewStateStore store;
    // These calls disturb different parts of the state: the sign-in, the theme, the selected
    // workspace, one workspace's notifications and another one's resources. The reset has to undo
    // each of them but the theme.
    store.login("5550001111");
    store.settings({.theme = ThemeChoice::Light});
    store.switchWorkspace("Personal");
    store.notify("Personal", "Something happened");
    store.deleteResource("Halvex Vazaz", "a1");
    store.logout();
    // A second logout finds nothing left to reset, yet it still counts, so signOutCount() reaches
    // 2.
    store.logout();
    ViewState expected = ViewState::initial();
    // The initial state has the System theme, so the kept choice must be put in by hand before the
    // whole states are compared.
    expected.theme = ThemeChoice::Light;
    QVERIFY(store.state() == expected);
    QCOMPARE(store.signOutCount(), 2);
}

void TestViewStateStore::liveIdentityMirrorsTheAccount_data() {
    QTest::addColumn<QString>("profile");
    QTest::addColumn<QString>("workspaces");
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QStringList>("texts"); // name, email, phone

    QTest::newRow("full profile")
        << R"({"displayName":"Ravi","email":"r@x.example","mobileE164":"+911234567890"})"
        << R"([{"publicId":"ws-b","name":"B"},{"publicId":"ws-a"}])"
        << "ws-a" << QStringList{"ws-b", "ws-a"} << QStringList{"Ravi", "r@x.example", "+911234567890"};
    // A numeric publicId is turned into text, so 42 becomes the key "42". Absent profile fields
    // become empty texts and raise no error.
    QTest::newRow("missing fields are empty texts") << R"({"id":"u1"})"
                                                    << R"([{"publicId":42}])"
                                                    << "42" << QStringList{"42"} << QStringList{"", "", ""};
    // An empty workspace list still leaves one entry, under the empty key, so the chosen key ""
    // names something that exists.
    QTest::newRow("no workspaces: the single empty key")
        << R"({"displayName":"Ravi"})"
        << "[]"
        << "" << QStringList{""} << QStringList{"Ravi", "", ""};
}

void TestViewStateStore::liveIdentityMirrorsTheAccount() {
    QFETCH(QString, profile);
    QFETCH(QString, workspaces);
    QFETCH(QString, chosen);
    QFETCH(QStringList, keys);
    QFETCH(QStringList, texts);

    ViewStateStore store;
    // The theme is set before the account arrives, so the check below shows that taking over an
    // identity keeps it.
    store.settings({.theme = ThemeChoice::Dark});
    const auto& s =
        store.liveIdentity(Json::parse(profile.toStdString()), Json::parse(workspaces.toStdString()), chosen);
    QVERIFY(s.signedIn);
    QCOMPARE(s.workspace, chosen);
    QCOMPARE(s.data.keys(), keys);
    // A live workspace starts as a default WorkspaceData, which proves that no sample mail, file
    // or resource is carried into a real account.
    for (const auto& k : keys)
        QVERIFY(s.data.at(k) == WorkspaceData{});
    QCOMPARE((QStringList{s.name, s.email, s.phone}), texts);
    QCOMPARE(s.mailbox, QString());
    QCOMPARE(s.theme, ThemeChoice::Dark);
    QVERIFY(s.sessions.isEmpty() && s.connected.isEmpty());
    // The account supplies none of these values, so they stay at fixed defaults: notifications on
    // and remote images off among them.
    QCOMPARE(s.language, QStringLiteral("English"));
    QCOMPARE(s.cache, QStringLiteral("124 MB"));
    QVERIFY(s.notifications && !s.remoteImages);
}

void TestViewStateStore::copyFileCopiesTheSubtree_data() {
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QStringList>("added"); // "name@parent" of the appended items, parent as a new id index

    // An empty target means the top level. The file inside the folder is then listed with parent
    // "#0", the first of the new items.
    QTest::newRow("folder with a file to the top level")
        << "Team files-f1"
        << "" << QStringList{"Copy of Brand assets@", "Homepage.png@#0"};
    // Here the copy lands in the folder that is being copied. The contents must be taken as they
    // were before, or the copy would contain itself. Two items are added: the folder's copy and
    // its one file.
    QTest::newRow("folder into itself copies its former contents once")
        << "Team files-f1"
        << "Team files-f1" << QStringList{"Copy of Brand assets@Team files-f1", "Homepage.png@#0"};
    QTest::newRow("single file into a folder")
        << "Team files-d1"
        << "Team files-f2" << QStringList{"Copy of Brand guidelines.pdf@Team files-f2"};
}

void TestViewStateStore::copyFileCopiesTheSubtree() {
    QFETCH(QString, item);
    QFETCH(QString, target);
    QFETCH(QStringList, added);

    ViewStateStore store;
    const QString ws = store.state().workspace;
    // This is a copy of the list, not a reference, so it still shows the old contents after the
    // store has changed.
    const auto before = store.state().current().files;
    FileItem chosen;
    for (const auto& f : before)
        if (f.id == item)
            chosen = f;
    const auto& files = store.copyFile(ws, chosen, target).current().files;
    QCOMPARE(files.size(), before.size() + added.size());
    // The old items must stay unchanged and in place, with the copies appended behind them.
    QVERIFY(files.mid(0, before.size()) == before);
    QStringList newIds, got;
    for (qsizetype i = before.size(); i < files.size(); ++i) {
        newIds << files[i].id;
        // New ids are replaced by their position so that the rows need not know them. In the first
        // row the folder gets local-20 and has an empty parent; its file has parent local-20,
        // found at position 0, and becomes "Homepage.png@#0". A child listed before its folder
        // would keep the raw id and fail.
        QString parent = files[i].parent;
        if (newIds.contains(parent))
            parent = QStringLiteral("#") + QString::number(newIds.indexOf(parent));
        got << files[i].name + QLatin1Char('@') + parent;
        QCOMPARE(files[i].manager, chosen.manager);
        QCOMPARE(files[i].versions.size(), 3);
    }
    QCOMPARE(got, added);
    // The copied item itself takes the first new id, before its contents do.
    QCOMPARE(newIds.first(), QStringLiteral("local-20"));
}

void TestViewStateStore::deleteFileRemovesTheSubtree_data() {
    QTest::addColumn<QString>("id");
    QTest::addColumn<int>("removed");
    QTest::newRow("top-level folder and its file") << "Team files-f1" << 2;
    QTest::newRow("single file") << "Team files-d2" << 1;
    // Deleting an id that does not exist is no error and removes nothing.
    QTest::newRow("unknown id") << "nothing" << 0;
}

void TestViewStateStore::deleteFileRemovesTheSubtree() {
    QFETCH(QString, id);
    QFETCH(int, removed);
    ViewStateStore store;
    // A nested copy makes the subtree three levels deep.
    if (id == QLatin1String("Team files-f1")) {
        // The item is copied out of the list because copyFile() below changes that list.
        const auto folder = store.state().current().files.first();
        store.copyFile(store.state().workspace, folder, folder.id);
        // The copy adds a folder and a file inside the deleted folder, so 2 expected removals
        // become 4.
        removed += 2;
    }
    const auto before = store.state().current().files;
    const auto& after = store.deleteFile(store.state().workspace, id).current().files;
    QCOMPARE(after.size(), before.size() - removed);
    // This looks at the item and its direct children. A deeper item left behind is caught by the
    // size comparison above.
    for (const auto& f : after)
        QVERIFY(f.id != id && f.parent != id);
}

void TestViewStateStore::mailAndResourceEdits() {
    ViewStateStore store;
    const QString ws = store.state().workspace;
    // The callback returns a changed copy, which takes the old mail's place: m2 is still at index
    // 1 afterwards.
    store.mail(ws, "m2", [](const MailItem& m) { return m.copyWith({.starred = false, .unread = false}); });
    const auto& m2 = store.state().current().mails.at(1);
    QVERIFY(!m2.starred && !m2.unread);

    MailItem edited = store.state().current().mails.first();
    edited.subject = "Edited";
    // Saving under an existing id takes the old mail out and appends the new one. The count stays
    // 8, m1 moves from first to last and m2 becomes the first.
    const auto& mails = store.saveMail(ws, edited).current().mails;
    QCOMPARE(mails.size(), 8);
    QCOMPARE(mails.last().id, QStringLiteral("m1"));
    QCOMPARE(mails.last().subject, QStringLiteral("Edited"));
    QCOMPARE(mails.first().id, QStringLiteral("m2"));

    // Unlike saveMail(), this edit keeps the position, so a3 is still found at index 2.
    store.resource(ws, "a3", [](const ResourceItem& r) { return r.copyWith({.status = "Running"}); });
    QCOMPARE(store.state().current().resources.at(2).status, QStringLiteral("Running"));
    store.addResource(ws, ResourceItem{"x1", "New", "apps", "Running", "", {}});
    QCOMPARE(store.state().current().resources.last().id, QStringLiteral("x1"));
    store.deleteResource(ws, "x1");
    QCOMPARE(store.state().current().resources.size(), 10);

    // The newest notification goes to the front of the list.
    store.notify(ws, "Newest");
    QCOMPARE(store.state().current().notifications.first(), QStringLiteral("Newest"));
    // Writing to an unknown workspace throws, whereas switchWorkspace() ignores an unknown key. A
    // caller must therefore pass a key that exists.
    QVERIFY_THROWS_EXCEPTION(std::out_of_range, store.notify("Nowhere", "x"));
}

void TestViewStateStore::editsStayInTheirWorkspace() {
    ViewStateStore store;
    // The whole state is copied first. A reference would follow the edits and make the comparisons
    // meaningless.
    const ViewState before = store.state();
    store.deleteFile("Client projects", "Team files-f1");
    store.saveMail("Client projects",
                   MailItem{"m9", "You", "s", "b", "Sent", "t", "t", {}, false, false, {}});
    QVERIFY(store.state().data.at("Halvex Vazaz") == before.data.at("Halvex Vazaz"));
    QVERIFY(store.state().data.at("Personal") == before.data.at("Personal"));
    // The edited workspace must differ, or the two checks above would also pass if the edits had
    // done nothing.
    QVERIFY(!(store.state().data.at("Client projects") == before.data.at("Client projects")));
}

void TestViewStateStore::providerTellsWatchers() {
    ProviderScope scope;
    int told = 0;
    auto sub = scope.watch(viewStateProvider, [&] { ++told; });
    auto& store = scope.read(viewStateProvider);
    store.login("5550001111");
    store.switchWorkspace("Personal");
    // Exactly two calls are expected: one for the sign-in and one for the switch. Registering the
    // watcher and first reading the store must not count as changes.
    QCOMPARE(told, 2);
    // A second read gives the same store, so changes made through one reference are visible
    // through the other.
    QCOMPARE(&scope.read(viewStateProvider), &store);
}

CR_TEST_MAIN(TestViewStateStore)
#include "tst_view_state_store.moc"
