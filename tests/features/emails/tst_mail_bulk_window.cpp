// The mail page's selection, bulk actions and folder manager in the real window against the local
// service: mouse and keyboard gestures, a bulk action over 200 messages (requests in flight,
// redraws, the notice), a partly failed one, a missing archive folder, the row star, the folder
// manager sheet (create, keyboard reorder, save, the discard question) and the double tap that
// opens a message in a mail window.
#include "area_mail.h"
#include "core/api/api_failure.h"
#include "core/startup_providers.h"
#include "features/emails/live_emails_page_state.h"
#include "features/emails/mail_folder_manager_state.h"
#include "live_window.h"
#include "navigation/router.h"
#include "test_clock.h"
#include "test_support.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QQuickItem>
#include <QSignalSpy>
#include <QStyleHints>
#include <QTemporaryDir>
#include <QtTest>

using namespace cr;

namespace tst_mail_bulk_window_ns {
const QString base = QStringLiteral("/api/v1/native/mail/workspaces/1002/mailboxes/mb-projects");

class TestMailBulkWindow : public QObject {
    Q_OBJECT

    std::shared_ptr<TestClock> clock;
    std::unique_ptr<crtest::LiveWindow> w;

    devservice::DevService& service() { return w->service(); }
    devservice::MailArea& mail() { return devservice::mailArea(service()); }
    QQuickItem* find(const QString& name, QQuickItem* within = nullptr) const {
        return w->find(name, within);
    }
    LiveEmailsPageState* page() const {
        QQuickItem* item = find(QStringLiteral("liveEmailsPage"));
        return item ? item->property("pageState").value<LiveEmailsPageState*>() : nullptr;
    }
    QString notice() const {
        QQuickItem* n = find(QStringLiteral("mailNotice"));
        return n ? n->property("message").toString() : QString();
    }
    QList<devservice::Json> posts() const {
        QList<devservice::Json> out;
        for (const auto& r : w->service().requestsTo(base))
            if (r.method == "POST")
                out << devservice::Json::parse(r.body.toStdString());
        return out;
    }
    bool showList(const QString& location) {
        return w->open(location) &&
               crtest::waitUntil([&] { return page() && page()->listStatus() == QLatin1String("data"); },
                                 QStringLiteral("the list of %1").arg(location));
    }
    QQuickItem* row(const QString& id) { return w->await(QStringLiteral("mailRow-") + id); }
    bool unread(int index) const {
        return page()
            ->messages()
            ->data(page()->messages()->index(index), MailMessageListModel::UnreadRole)
            .toBool();
    }
    // Drags the list towards its end until it holds count messages, or back to its top.
    bool loadUntil(int count) {
        return crtest::waitUntil(
            [&] {
                if (page()->messages()->count() >= count)
                    return true;
                if (QQuickItem* list = find(QStringLiteral("mailList")))
                    w->dragBy(list, 0, -(list->height() / 2 - 20));
                return false;
            },
            QStringLiteral("%1 messages in the list").arg(count), 120000);
    }
    bool backToTop() {
        return crtest::waitUntil(
            [&] {
                QQuickItem* list = find(QStringLiteral("mailList"));
                if (!list)
                    return false;
                if (list->property("contentY").toDouble() <= list->property("originY").toDouble() + 0.5 &&
                    !list->property("moving").toBool())
                    return true;
                w->dragBy(list, 0, list->height() - 40);
                return false;
            },
            QStringLiteral("the list at its top"), 60000);
    }
    // Pressed the way assistive tools press it: a press while the last sheet's action is still
    // ending is ignored (one at a time), so it is pressed again until the sheet is there.
    bool openManager() {
        return crtest::waitUntil(
            [&] {
                if (manager())
                    return true;
                w->pressAccessible(QStringLiteral("Manage folders"));
                return crtest::waitQuietly([this] { return manager() != nullptr; }, 1000);
            },
            QStringLiteral("the folder manager"));
    }
    MailFolderManagerState* manager() const {
        QQuickItem* m = find(QStringLiteral("mailFolderManager"));
        return m ? m->property("managerState").value<MailFolderManagerState*>() : nullptr;
    }
    QStringList managerIds() const {
        QStringList ids;
        for (const QVariant& r : manager()->folderRows())
            ids << r.toMap().value("id").toString();
        return ids;
    }
    // Tab through the sheet until the named row has the keyboard.
    bool focusByTab(const QString& name) {
        for (int i = 0; i < 60; ++i) {
            QQuickItem* item = find(name);
            if (item && item->hasActiveFocus())
                return true;
            w->key(Qt::Key_Tab);
        }
        return crtest::waitUntil([&] { return find(name) && find(name)->hasActiveFocus(); },
                                 QStringLiteral("%1 to take the keyboard").arg(name), 1000);
    }
    static QByteArray readAll(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private Q_SLOTS:
    void init() {
        clock = std::make_shared<TestClock>();
        crtest::WindowOptions options;
        options.size = QSize(1280, 1000);
        options.overrides.push_back(clockProvider.overrideWith(clock));
        w = std::make_unique<crtest::LiveWindow>(std::move(options));
        QVERIFY(w->ok());
        QTRY_COMPARE(w->session().state().mailbox, QStringLiteral("mb-projects"));
    }

    void cleanup() {
        w.reset();
        clock.reset();
        qunsetenv("CORVANE_RIDIRA_TEST_MAIL_WINDOW_LOG");
    }

    void selectionByMouseAndKeyboard() {
        QVERIFY(showList(QStringLiteral("/emails?workspace=1002")));
        LiveEmailsPageState* state = page();
        MailSelection* selection = state->selection();
        // Ctrl, then Shift: the range from the anchor; a plain tap then toggles; so does a checkbox.
        QVERIFY(w->pressWith(row(QStringLiteral("inbox-1")), Qt::ControlModifier));
        QTRY_COMPARE(selection->count(), 1);
        QVERIFY(w->waitFor(QStringLiteral("mailSelectionBar")));
        QTRY_COMPARE(find(QStringLiteral("mailSelectionCount"))->property("text").toString(),
                     QStringLiteral("1 selected"));
        QVERIFY(w->pressWith(row(QStringLiteral("inbox-4")), Qt::ShiftModifier));
        QTRY_COMPARE(selection->ids(), (QStringList{"inbox-1", "inbox-2", "inbox-3", "inbox-4"}));
        QVERIFY(w->press(row(QStringLiteral("inbox-6"))));
        QTRY_COMPARE(selection->count(), 5);
        QVERIFY(state->messageId().isEmpty());
        QVERIFY(w->press(find(QStringLiteral("mailRowCheck"), row(QStringLiteral("inbox-2")))));
        QTRY_VERIFY(!selection->contains(QStringLiteral("inbox-2")));
        QTRY_COMPARE(find(QStringLiteral("mailSelectionCount"))->property("text").toString(),
                     QStringLiteral("4 selected"));

        // A refresh of the same list keeps the selection.
        devservice::announceMailChanged(service(), QStringLiteral("1002"), QStringLiteral("mb-projects"));
        mail().keywords[QStringLiteral("inbox-0")] = devservice::Json::parse(R"({"$seen":true})");
        QTRY_VERIFY(!unread(0));
        QCOMPARE(selection->count(), 4);

        // The keyboard, from the row tapped last: Escape clears, Down moves, Space toggles,
        // Shift+Down extends.
        QTRY_VERIFY(find(QStringLiteral("mailList"))->hasActiveFocus());
        w->key(Qt::Key_Escape);
        QTRY_COMPARE(selection->count(), 0);
        w->key(Qt::Key_Down);
        w->key(Qt::Key_Space);
        QTRY_COMPARE(selection->ids(), QStringList{"inbox-7"});
        w->key(Qt::Key_Down, Qt::ShiftModifier);
        w->key(Qt::Key_Down, Qt::ShiftModifier);
        QTRY_COMPARE(selection->ids(), (QStringList{"inbox-7", "inbox-8", "inbox-9"}));
        w->key(Qt::Key_Up, Qt::ShiftModifier);
        QTRY_COMPARE(selection->ids(), (QStringList{"inbox-7", "inbox-8"}));
        // Enter opens the keyboard row.
        w->key(Qt::Key_Return);
        QTRY_COMPARE(state->messageId(), QStringLiteral("inbox-8"));

        // The bar's controls by their names.
        for (const char* name : {"bulk-read", "bulk-unread", "bulk-star", "bulk-archive", "bulk-trash", "selectAll",
                                 "clearSelection"})
            QVERIFY2(find(QString::fromLatin1(name)), name);
        QCOMPARE(find(QStringLiteral("bulk-trash"))->property("tooltip").toString(), QStringLiteral("Move to Trash"));
        QVERIFY(w->press(QStringLiteral("clearSelection")));
        QTRY_COMPARE(selection->count(), 0);

        // Ctrl while reading starts from the open message; another folder clears the selection.
        QVERIFY(w->pressWith(row(QStringLiteral("inbox-3")), Qt::ControlModifier));
        QTRY_COMPARE(selection->ids(), (QStringList{"inbox-8", "inbox-3"}));
        QVERIFY(w->press(QStringLiteral("folder-sent")));
        QTRY_COMPARE(selection->count(), 0);
    }

    // A selection across two pages survives a refresh that starts the list over (a new message on
    // top): its messages are still in the folder, only the later page is no longer loaded.
    void selectionSurvivesAListThatStartsOver() {
        QVERIFY(showList(QStringLiteral("/emails?workspace=1002")));
        LiveEmailsPageState* state = page();
        QVERIFY(loadUntil(100));
        QVERIFY(backToTop());
        // A drag's fling may have loaded a third page on the way.
        QTRY_VERIFY(!state->loadingMore());
        const int loaded = state->messages()->count();
        QVERIFY(loaded >= 100);
        QVERIFY(w->pressWith(row(QStringLiteral("inbox-0")), Qt::ControlModifier));
        QVERIFY(w->press(QStringLiteral("selectAll")));
        QTRY_COMPARE(state->selection()->count(), loaded);
        devservice::Json fresh = mail().message(QStringLiteral("inbox"), 0);
        fresh["id"] = "new-1";
        mail().addMessage(QStringLiteral("inbox"), fresh);
        devservice::announceMailChanged(service(), QStringLiteral("1002"), QStringLiteral("mb-projects"));
        QVERIFY(w->waitFor(QStringLiteral("mailRow-new-1")));
        QTRY_COMPARE(state->messages()->count(), 50);
        QCOMPARE(state->selection()->count(), loaded);
        QTRY_COMPARE(find(QStringLiteral("mailSelectionCount"))->property("text").toString(),
                     QStringLiteral("%1 selected").arg(loaded));
        QVERIFY(state->selection()->contains(QStringLiteral("inbox-%1").arg(loaded - 1)));
    }

    void bulkActionOverTwoHundredMessages() {
        mail().updateDelayMs = 10;
        QVERIFY(showList(QStringLiteral("/emails?workspace=1002&folderId=archive")));
        LiveEmailsPageState* state = page();
        QVERIFY(loadUntil(200));
        QVERIFY(backToTop());
        QVERIFY(w->pressWith(row(QStringLiteral("archive-0")), Qt::ControlModifier));
        QVERIFY(w->press(QStringLiteral("selectAll")));
        QTRY_COMPARE(state->selection()->count(), 200);

        QSignalSpy redraws(state, &LiveEmailsPageState::redrawn);
        QElapsedTimer took;
        took.start();
        QVERIFY(w->press(QStringLiteral("bulk-read")));
        QTRY_VERIFY(state->bulkBusy());
        QTRY_VERIFY(!find(QStringLiteral("mailRowCheck")));
        QTRY_VERIFY_WITH_TIMEOUT(!state->bulkBusy(), 120000);
        const qint64 ms = took.elapsed();
        QCOMPARE(posts().size(), 200);
        QCOMPARE(mail().maxUpdatesInFlight, 3);
        // At most one redraw per 100 ms, plus the start and the end.
        QVERIFY2(redraws.count() <= ms / 100 + 3, qPrintable(QStringLiteral("%1 redraws in %2 ms").arg(redraws.count()).arg(ms)));
        QCOMPARE(state->selection()->count(), 0);
        QTRY_COMPARE(notice(), QStringLiteral("200 messages updated"));
        QCOMPARE(posts().last().value("seen", false), true);
        QTRY_VERIFY(!unread(0));

        // Some fail: the first failure stops the workers; what was done leaves the selection.
        for (int i = 0; i < 10; ++i)
            QVERIFY(w->press(find(QStringLiteral("mailRowCheck"), row(QStringLiteral("archive-%1").arg(i)))));
        QTRY_COMPARE(state->selection()->count(), 10);
        mail().failingUpdates = {QStringLiteral("archive-3")};
        // The failure answers at once, the others after a long while: the third one's failure
        // is seen while the two beside it are still out, so nothing after them may start.
        mail().updateDelayMs = 400;
        const int before = posts().size();
        QVERIFY(w->pressWith(row(QStringLiteral("archive-5")), Qt::NoModifier, Qt::RightButton));
        QVERIFY(w->waitFor(QStringLiteral("menu-star")));
        QCOMPARE(state->selection()->count(), 10);
        QVERIFY(w->press(QStringLiteral("menu-star")));
        QTRY_VERIFY_WITH_TIMEOUT(!state->bulkBusy() && posts().size() > before, 60000);
        QTRY_VERIFY(!state->bulkBusy());
        const int sent = posts().size() - before;
        const int updated = sent - 1;
        QVERIFY(sent >= 4 && sent <= 6);
        QTRY_COMPARE(notice(),
                     QString::number(updated) + QStringLiteral(" updated. ") + failureTextForStatus(500));
        QCOMPARE(state->selection()->count(), 10 - updated);
        QVERIFY(state->selection()->contains(QStringLiteral("archive-3")));
        QVERIFY(state->selection()->contains(QStringLiteral("archive-9")));
        QCOMPARE(posts().last().value("flagged", false), true);
    }

    void missingArchiveFolderSendsNothing() {
        mail().hiddenRoles = {QStringLiteral("archive")};
        QVERIFY(showList(QStringLiteral("/emails?workspace=1002")));
        QVERIFY(w->pressWith(row(QStringLiteral("inbox-2")), Qt::ControlModifier));
        QVERIFY(w->press(QStringLiteral("bulk-archive")));
        QTRY_COMPARE(notice(), QStringLiteral("Folder unavailable"));
        QVERIFY(posts().isEmpty());
        QCOMPARE(page()->selection()->count(), 1);
        // The row star toggles, one command each, and the list refetches.
        QVERIFY(w->press(find(QStringLiteral("mailRowStar"), row(QStringLiteral("inbox-2")))));
        QTRY_COMPARE(posts().size(), 1);
        QCOMPARE(QString::fromStdString(posts().last().dump()),
                 QStringLiteral(R"({"action":"message.update","messageId":"inbox-2","flagged":true})"));
        QTRY_VERIFY(page()->messages()->data(page()->messages()->index(2), MailMessageListModel::FlaggedRole).toBool());
        QVERIFY(w->press(find(QStringLiteral("mailRowStar"), row(QStringLiteral("inbox-2")))));
        QTRY_COMPARE(posts().size(), 2);
        QCOMPARE(posts().last().value("flagged", true), false);
    }

    void folderManagerWithoutArrangeRight() {
        // The service's default mailbox does not allow arranging: only creation is offered.
        QVERIFY(!mail().arrangeable);
        QVERIFY(showList(QStringLiteral("/emails?workspace=1002")));
        QVERIFY(openManager());
        QVERIFY(w->waitFor(QStringLiteral("newFolderName")));
        QVERIFY(!manager()->canArrange());
        for (const char* name : {"folderManagerCancel", "folderManagerSave", "offcanvasFooter", "folderHandle-trash"})
            QVERIFY2(!find(QString::fromLatin1(name)), name);
        w->bothThemes(QStringLiteral("mail-folder-manager-no-arrange"));
    }

    void folderManagerSheet() {
        mail().arrangeable = true;
        mail().numericFolderIds = true;
        mail().folderLayout = devservice::Json::parse(R"({"primaryFolderIds":["inbox","sent"],"canSetDefault":true})");
        QVERIFY(showList(QStringLiteral("/emails?workspace=1002")));
        QVERIFY(openManager());
        QVERIFY(w->router().location().contains(QStringLiteral("manage-mail-folders")));
        const QStringList start{"lbl-receipts", "trash", "sent", "inbox", "lbl-acme", "drafts", "archive", "junk", "lbl-clients"};
        QTRY_COMPARE(managerIds(), start);
        for (const char* name : {"newFolderName", "newFolderParent", "createFolder", "workspaceDefault", "resetLayout",
                                 "folderManagerCancel", "folderManagerSave", "folderOptions-trash", "folderHandle-trash"})
            QVERIFY2(w->waitFor(QString::fromLatin1(name)), name);
        w->bothThemes(QStringLiteral("mail-folder-manager"));

        // A new folder by typing and Enter: appended, and the layout stays clean.
        QVERIFY(w->type(QStringLiteral("newFolderName"), QStringLiteral("  Quarterly ")));
        QTRY_COMPARE(manager()->name(), QStringLiteral("  Quarterly "));
        w->key(Qt::Key_Return);
        QVERIFY(w->waitFor(QStringLiteral("managerFolder-7001")));
        QCOMPARE(posts().size(), 1);
        QCOMPARE(posts().last().value("name", std::string()), std::string("Quarterly"));
        QCOMPARE(posts().last()["parentId"], devservice::Json());
        QVERIFY(manager()->name().isEmpty());
        QVERIFY(!manager()->layoutDirty());

        // Ctrl or Alt with the arrows moves the focused row, and the keyboard stays on it.
        QVERIFY(focusByTab(QStringLiteral("managerFolder-trash")));
        w->key(Qt::Key_Up, Qt::ControlModifier);
        QTRY_COMPARE(managerIds().first(), QStringLiteral("trash"));
        QTRY_VERIFY(find(QStringLiteral("managerFolder-trash"))->hasActiveFocus());
        w->key(Qt::Key_Down, Qt::AltModifier);
        QTRY_COMPARE(managerIds().at(1), QStringLiteral("trash"));
        QTRY_VERIFY(find(QStringLiteral("managerFolder-trash"))->hasActiveFocus());
        w->key(Qt::Key_Down, Qt::AltModifier);
        QTRY_COMPARE(managerIds().at(2), QStringLiteral("trash"));
        QVERIFY(manager()->layoutDirty());

        // The saved order names the new folder by the id the service gave it: a number.
        QVERIFY(w->press(QStringLiteral("folderManagerSave")));
        QVERIFY(w->waitGone(QStringLiteral("mailFolderManager")));
        QCOMPARE(posts().size(), 2);
        QCOMPARE(
            QString::fromStdString(posts().last().dump()),
            QStringLiteral(
                R"({"action":"folder.layout","scope":"personal","primaryFolderIds":["inbox","sent"],)"
                R"("folderIds":["lbl-receipts","sent","trash","inbox","lbl-acme","drafts","archive","junk","lbl-clients",7001]})"));
        QTRY_VERIFY(!w->router().location().contains(QStringLiteral("manage-mail-folders")));

        // The page reads the saved order again.
        QTRY_COMPARE(page()->primaryFolders().value(0).toMap().value("id").toString(), QStringLiteral("sent"));

        // Unsaved work asks before the sheet closes: the close button, then Cancel.
        QVERIFY(openManager());
        QTRY_COMPARE(managerIds().mid(0, 3), (QStringList{"lbl-receipts", "sent", "trash"}));
        QVERIFY(w->type(QStringLiteral("newFolderName"), QStringLiteral("Temp")));
        QTRY_COMPARE(manager()->name(), QStringLiteral("Temp"));
        QVERIFY(w->press(QStringLiteral("closePanelButton")));
        QVERIFY(w->waitFor(QStringLiteral("keepEditing")));
        QVERIFY(w->waitFor(QStringLiteral("discardChanges")));
        QVERIFY(manager()->confirming());
        w->bothThemes(QStringLiteral("mail-folder-manager-discard"));
        QVERIFY(w->press(QStringLiteral("keepEditing")));
        QVERIFY(w->waitGone(QStringLiteral("keepEditing")));
        QVERIFY(manager() && !manager()->confirming());
        QCOMPARE(manager()->name(), QStringLiteral("Temp"));
        QVERIFY(w->press(QStringLiteral("folderManagerCancel")));
        QVERIFY(w->press(QStringLiteral("discardChanges")));
        QVERIFY(w->waitGone(QStringLiteral("mailFolderManager")));
        QVERIFY(!find(QStringLiteral("discardChanges")));
        QCOMPARE(posts().size(), 2);
    }

    void doubleTapOpensMailWindow() {
        QTemporaryDir dir;
        const QString log = dir.filePath("windows.txt");
        qputenv("CORVANE_RIDIRA_TEST_MAIL_WINDOW_LOG", log.toUtf8());
        QVERIFY(showList(QStringLiteral("/emails?workspace=1002")));
        QQuickItem* text = find(QStringLiteral("mailRowText"), row(QStringLiteral("inbox-3")));
        QVERIFY(text);
        QStringList opened;
        connect(&w->router(), &Router::locationChanged, this, [&] {
            if (!w->query(QStringLiteral("message")).isEmpty())
                opened << w->query(QStringLiteral("message"));
        });
        QElapsedTimer since;
        since.start();
        QVERIFY(w->doubleClick(text));
        QTRY_COMPARE(readAll(log),
                     QByteArray("--mail-window\n/emails?workspace=1002&mailbox=mb-projects&message=inbox-3&mailWindow=1\n"));
        // The double tap is not also a tap: once its time has passed, the message is still not open
        // here, and a plain tap on the row opens it.
        const qint64 gesture = QGuiApplication::styleHints()->mouseDoubleClickInterval() + 100;
        QTRY_VERIFY(since.elapsed() > gesture);
        QVERIFY(opened.isEmpty());
        QVERIFY(page()->messageId().isEmpty());
        QCOMPARE(page()->selection()->count(), 0);
        QVERIFY(w->press(row(QStringLiteral("inbox-3"))));
        QTRY_COMPARE(page()->messageId(), QStringLiteral("inbox-3"));

        // A window that cannot start shows the generic text.
        qputenv("CORVANE_RIDIRA_TEST_MAIL_WINDOW_LOG", dir.path().toUtf8());
        QTRY_VERIFY(since.elapsed() > 2 * gesture);
        QVERIFY(w->doubleClick(find(QStringLiteral("mailRowText"), row(QStringLiteral("inbox-5")))));
        QTRY_COMPARE(notice(), QStringLiteral("Unable to complete this action. Please try again."));

        // What the new window shows on that link: the reader alone, with the message.
        QVERIFY(w->open(
            QStringLiteral("/emails?workspace=1002&mailbox=mb-projects&message=inbox-3&mailWindow=1")));
        QVERIFY(w->waitFor(QStringLiteral("mailReader")));
        QVERIFY(w->waitGone(QStringLiteral("mailList")));
        QVERIFY(w->waitFor(QStringLiteral("mailWindowBar")));
    }
};

} // namespace tst_mail_bulk_window_ns

CR_TEST_MAIN(tst_mail_bulk_window_ns::TestMailBulkWindow)
#include "tst_mail_bulk_window.moc"
