// The mail page's selection, bulk actions and folder manager in the real window against the local
// service: mouse and keyboard gestures, a bulk action over 200 messages (requests in flight,
// redraws, the notice), a partly failed one, a missing archive folder, the row star, the folder
// manager sheet (create, keyboard reorder, save, the discard question) and the double tap that
// opens a message in a mail window.
#include "app/root_view.h"
#include "area_auth.h"
#include "area_mail.h"
#include "area_session.h"
#include "core/api/api_client.h"
#include "core/api/api_failure.h"
#include "core/session/secure_storage_factory.h"
#include "core/session/session_controller.h"
#include "core/startup_providers.h"
#include "features/emails/live_emails_page_state.h"
#include "features/emails/mail_folder_manager_state.h"
#include "kit/theme/theme_state.h"
#include "kit/widgets/app_bottom_sheet.h"
#include "navigation/router.h"
#include "test_clock.h"
#include "test_support.h"

#include <QAccessible>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QStyleHints>
#include <QTemporaryDir>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QtTest>

using namespace cr;

namespace tst_mail_bulk_window_ns {
const QString base = QStringLiteral("/api/v1/native/mail/workspaces/1002/mailboxes/mb-projects");

QQuickItem* findIn(QQuickItem* item, const QString& name, bool visibleOnly) {
    if (!item || (visibleOnly && !item->isVisible()))
        return nullptr;
    if (item->objectName() == name)
        return item;
    for (QQuickItem* child : item->childItems())
        if (QQuickItem* found = findIn(child, name, visibleOnly))
            return found;
    return nullptr;
}

class TestMailBulkWindow : public QObject {
    Q_OBJECT

    std::unique_ptr<devservice::DevService> service;
    std::shared_ptr<ApiClient> client;
    std::shared_ptr<TestClock> clock;
    std::unique_ptr<ProviderScope> scope;
    std::unique_ptr<RootView> root;
    std::unique_ptr<QQuickView> view;

    Router& router() { return scope->read(routerProvider); }
    devservice::MailArea& mail() { return devservice::mailArea(*service); }
    // From the content item: menus and dialogs sit on the window's overlay.
    QQuickItem* find(const QString& name) const { return findIn(view->contentItem(), name, true); }
    LiveEmailsPageState* page() const {
        QQuickItem* item = findIn(view->rootObject(), QStringLiteral("liveEmailsPage"), false);
        return item ? item->property("pageState").value<LiveEmailsPageState*>() : nullptr;
    }
    QString notice() const {
        QQuickItem* n = find(QStringLiteral("mailNotice"));
        return n ? n->property("message").toString() : QString();
    }
    QList<devservice::Json> posts() const {
        QList<devservice::Json> out;
        for (const auto& r : service->requestsTo(base))
            if (r.method == "POST")
                out << devservice::Json::parse(r.body.toStdString());
        return out;
    }
    // Brings an item inside every scrolling ancestor and the window before it is pressed.
    void reveal(QQuickItem* item) {
        for (QQuickItem* p = item->parentItem(); p; p = p->parentItem()) {
            if (!p->inherits("QQuickFlickable"))
                continue;
            QQuickItem* content = p->property("contentItem").value<QQuickItem*>();
            if (!content)
                continue;
            const QPointF at = item->mapToItem(content, QPointF(0, 0));
            const double top = p->property("contentY").toDouble();
            if (at.y() < top || at.y() + item->height() > top + p->height())
                p->setProperty("contentY", std::max(0.0, at.y() - 40));
        }
    }
    QPoint centre(QQuickItem* item) {
        return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    }
    void click(QQuickItem* item, Qt::KeyboardModifiers mods = {}, Qt::MouseButton button = Qt::LeftButton) {
        QVERIFY(item);
        reveal(item);
        QTest::mouseClick(view.get(), button, mods, centre(item));
    }
    void showList(const QString& location) {
        router().go(location);
        QTRY_VERIFY(page());
        QTRY_COMPARE(page()->listStatus(), QStringLiteral("data"));
    }
    QQuickItem* row(const QString& id) {
        QQuickItem* r = nullptr;
        [&] { QTRY_VERIFY((r = find(QStringLiteral("mailRow-") + id))); }();
        return r;
    }
    // Pressed the way assistive tools press it: the sidebar's rows are rebuilt with every reply, and
    // a mouse press during that layout lands on a row that still sits over the button.
    void openManager() {
        QTRY_VERIFY(find(QStringLiteral("sidebarManageFolders")));
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(find(QStringLiteral("sidebarManageFolders")));
        QVERIFY(a && a->actionInterface());
        QCOMPARE(a->text(QAccessible::Name), QStringLiteral("Manage folders"));
        // A press while the last sheet's action is still ending is ignored (one at a time): press again.
        QDeadlineTimer deadline(20000);
        while (!manager() && !deadline.hasExpired()) {
            a->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
            QTest::qWaitFor([this] { return manager() != nullptr; }, 1000);
        }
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
    void shot(const QString& name) {
        const QString dir = qEnvironmentVariable("CR_SCREENSHOT_DIR");
        if (dir.isEmpty())
            return;
        QTest::qWait(400); // let the theme's fade end before the grab
        QDir().mkpath(dir);
        view->grabWindow().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
    }
    void bothThemes(const QString& name) {
        if (qEnvironmentVariableIsEmpty("CR_SCREENSHOT_DIR"))
            return;
        shot(name + QStringLiteral("-light"));
        root->theme()->setChoice(QStringLiteral("dark"));
        QTRY_VERIFY(root->theme()->dark());
        shot(name + QStringLiteral("-dark"));
        root->theme()->setChoice(QStringLiteral("light"));
        QTRY_VERIFY(!root->theme()->dark());
    }
    void typeText(const QString& text) {
        for (const QChar c : text)
            QTest::keyClick(view.get(), c.toLatin1());
    }
    static QByteArray readAll(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private Q_SLOTS:
    void initTestCase() { AppBottomSheetApi().setAnimationsDisabled(true); }

    void init() {
        service = crtest::startService();
        service->state<devservice::SessionArea>(devservice::SessionArea::key).preferences =
            devservice::Json::parse(R"({"preferences":{"theme":"light"}})");
        auto* storage = new MemorySecureStorage();
        client = makeShared<ApiClient>(storage);
        storage->setParent(client.get());
        clock = std::make_shared<TestClock>();
        scope = std::make_unique<ProviderScope>(std::vector<ProviderOverride>{
            apiClientProvider.overrideWith(client), liveModeProvider.overrideWithValue(true),
            clockProvider.overrideWith(clock)});
        // The session starts here first, against this service, so the window cannot drop the sign-in.
        qputenv("CORVANE_RIDIRA_SERVICE_ORIGIN", service->origin().toUtf8());
        SessionController& session = scope->read(sessionProvider);
        crtest::wait(session.initialize());
        auto& auth = devservice::authState(*service);
        const auto signedIn = auth.seedSession(QStringLiteral("u-1001"));
        crtest::wait(session.accept(ApiReply{auth.signInData(signedIn), auth.signInMisc(signedIn)}));
        QTRY_COMPARE(session.state().mailbox, QStringLiteral("mb-projects"));
        root = std::make_unique<RootView>(*scope, nullptr);
        view = std::make_unique<QQuickView>();
        view->resize(1280, 1000);
        QVERIFY(root->load(view.get()));
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
    }

    void cleanup() {
        view.reset();
        root.reset();
        scope.reset();
        client.reset();
        QTest::qWait(20);
        service.reset();
        clock.reset();
        qunsetenv("CORVANE_RIDIRA_SERVICE_ORIGIN");
        qunsetenv("CORVANE_RIDIRA_TEST_MAIL_WINDOW_LOG");
    }

    void selectionByMouseAndKeyboard() {
        showList(QStringLiteral("/emails?workspace=1002"));
        LiveEmailsPageState* state = page();
        MailSelection* selection = state->selection();
        // Ctrl, then Shift: the range from the anchor; a plain tap then toggles; so does a checkbox.
        click(row(QStringLiteral("inbox-1")), Qt::ControlModifier);
        QTRY_COMPARE(selection->count(), 1);
        QTRY_VERIFY(find(QStringLiteral("mailSelectionBar")));
        QCOMPARE(find(QStringLiteral("mailSelectionCount"))->property("text").toString(), QStringLiteral("1 selected"));
        click(row(QStringLiteral("inbox-4")), Qt::ShiftModifier);
        QTRY_COMPARE(selection->ids(), (QStringList{"inbox-1", "inbox-2", "inbox-3", "inbox-4"}));
        click(row(QStringLiteral("inbox-6")));
        QTRY_COMPARE(selection->count(), 5);
        QVERIFY(state->messageId().isEmpty());
        click(findIn(row(QStringLiteral("inbox-2")), QStringLiteral("mailRowCheck"), true));
        QTRY_VERIFY(!selection->contains(QStringLiteral("inbox-2")));
        QCOMPARE(find(QStringLiteral("mailSelectionCount"))->property("text").toString(), QStringLiteral("4 selected"));

        // A refresh of the same list keeps the selection.
        devservice::announceMailChanged(*service, QStringLiteral("1002"), QStringLiteral("mb-projects"));
        mail().keywords[QStringLiteral("inbox-0")] = devservice::Json::parse(R"({"$seen":true})");
        QTRY_VERIFY(!state->messages()->data(state->messages()->index(0), MailMessageListModel::UnreadRole).toBool());
        QCOMPARE(selection->count(), 4);

        // The keyboard, from the row tapped last: Escape clears, Down moves, Space toggles,
        // Shift+Down extends.
        QQuickItem* list = find(QStringLiteral("mailList"));
        list->forceActiveFocus();
        QTest::keyClick(view.get(), Qt::Key_Escape);
        QTRY_COMPARE(selection->count(), 0);
        QTest::keyClick(view.get(), Qt::Key_Down);
        QTest::keyClick(view.get(), Qt::Key_Space);
        QTRY_COMPARE(selection->ids(), QStringList{"inbox-7"});
        QTest::keyClick(view.get(), Qt::Key_Down, Qt::ShiftModifier);
        QTest::keyClick(view.get(), Qt::Key_Down, Qt::ShiftModifier);
        QTRY_COMPARE(selection->ids(), (QStringList{"inbox-7", "inbox-8", "inbox-9"}));
        QTest::keyClick(view.get(), Qt::Key_Up, Qt::ShiftModifier);
        QTRY_COMPARE(selection->ids(), (QStringList{"inbox-7", "inbox-8"}));
        // Enter opens the keyboard row.
        QTest::keyClick(view.get(), Qt::Key_Return);
        QTRY_COMPARE(state->messageId(), QStringLiteral("inbox-8"));

        // The bar's controls by their names.
        for (const char* name : {"bulk-read", "bulk-unread", "bulk-star", "bulk-archive", "bulk-trash", "selectAll",
                                 "clearSelection"})
            QVERIFY2(find(QString::fromLatin1(name)), name);
        QCOMPARE(find(QStringLiteral("bulk-trash"))->property("tooltip").toString(), QStringLiteral("Move to Trash"));
        click(find(QStringLiteral("clearSelection")));
        QTRY_COMPARE(selection->count(), 0);

        // Ctrl while reading starts from the open message; another folder clears the selection.
        click(row(QStringLiteral("inbox-3")), Qt::ControlModifier);
        QTRY_COMPARE(selection->ids(), (QStringList{"inbox-8", "inbox-3"}));
        router().go(QStringLiteral("/emails?workspace=1002&folderId=sent"));
        QTRY_COMPARE(selection->count(), 0);
    }

    void bulkActionOverTwoHundredMessages() {
        mail().updateDelayMs = 10;
        showList(QStringLiteral("/emails?workspace=1002&folderId=archive"));
        LiveEmailsPageState* state = page();
        QQuickItem* list = find(QStringLiteral("mailList"));
        QVERIFY(list);
        while (state->messages()->count() < 200) {
            const int before = state->messages()->count();
            QMetaObject::invokeMethod(list, "positionViewAtEnd");
            QTRY_VERIFY(state->messages()->count() > before);
        }
        QMetaObject::invokeMethod(list, "positionViewAtBeginning");
        click(row(QStringLiteral("archive-0")), Qt::ControlModifier);
        QTRY_VERIFY(find(QStringLiteral("selectAll")));
        click(find(QStringLiteral("selectAll")));
        QTRY_COMPARE(state->selection()->count(), 200);

        QSignalSpy redraws(state, &LiveEmailsPageState::redrawn);
        QElapsedTimer took;
        took.start();
        click(find(QStringLiteral("bulk-read")));
        QTRY_VERIFY(state->bulkBusy());
        QTRY_VERIFY(!find(QStringLiteral("mailRowCheck")));
        QTRY_VERIFY_WITH_TIMEOUT(!state->bulkBusy(), 120000);
        const qint64 ms = took.elapsed();
        QCOMPARE(posts().size(), 200);
        QCOMPARE(mail().maxUpdatesInFlight, 3);
        // At most one redraw per 100 ms, plus the start and the end.
        QVERIFY2(redraws.count() <= ms / 100 + 3, qPrintable(QStringLiteral("%1 redraws in %2 ms").arg(redraws.count()).arg(ms)));
        QCOMPARE(state->selection()->count(), 0);
        QCOMPARE(notice(), QStringLiteral("200 messages updated"));
        QCOMPARE(posts().last().value("seen", false), true);
        QTRY_VERIFY(!state->messages()->data(state->messages()->index(0), MailMessageListModel::UnreadRole).toBool());

        // Some fail: the first failure stops the workers; what was done leaves the selection.
        for (int i = 0; i < 10; ++i)
            state->select(QStringLiteral("archive-%1").arg(i), {{"checkbox", true}, {"checked", true}}, 0);
        QCOMPARE(state->selection()->count(), 10);
        mail().failingUpdates = {QStringLiteral("archive-3")};
        // The failure answers at once, the others after a long while: the third one's failure
        // is seen while the two beside it are still out, so nothing after them may start.
        mail().updateDelayMs = 400;
        const int before = posts().size();
        click(row(QStringLiteral("archive-5")), {}, Qt::RightButton);
        QTRY_VERIFY(find(QStringLiteral("menu-star")));
        QCOMPARE(state->selection()->count(), 10);
        click(find(QStringLiteral("menu-star")));
        QTRY_VERIFY_WITH_TIMEOUT(!state->bulkBusy() && posts().size() > before, 60000);
        QTRY_VERIFY(!state->bulkBusy());
        const int sent = posts().size() - before;
        const int updated = sent - 1;
        QVERIFY(sent >= 4 && sent <= 6);
        QCOMPARE(notice(), QString::number(updated) + QStringLiteral(" updated. ") + failureTextForStatus(500));
        QCOMPARE(state->selection()->count(), 10 - updated);
        QVERIFY(state->selection()->contains(QStringLiteral("archive-3")));
        QVERIFY(state->selection()->contains(QStringLiteral("archive-9")));
        QCOMPARE(posts().last().value("flagged", false), true);
    }

    void missingArchiveFolderSendsNothing() {
        mail().hiddenRoles = {QStringLiteral("archive")};
        showList(QStringLiteral("/emails?workspace=1002"));
        click(row(QStringLiteral("inbox-2")), Qt::ControlModifier);
        QTRY_VERIFY(find(QStringLiteral("bulk-archive")));
        click(find(QStringLiteral("bulk-archive")));
        QTRY_COMPARE(notice(), QStringLiteral("Folder unavailable"));
        QVERIFY(posts().isEmpty());
        QCOMPARE(page()->selection()->count(), 1);
        // The row star toggles, one command each, and the list refetches.
        click(findIn(row(QStringLiteral("inbox-2")), QStringLiteral("mailRowStar"), true));
        QTRY_COMPARE(posts().size(), 1);
        QCOMPARE(QString::fromStdString(posts().last().dump()),
                 QStringLiteral(R"({"action":"message.update","messageId":"inbox-2","flagged":true})"));
        QTRY_VERIFY(page()->messages()->data(page()->messages()->index(2), MailMessageListModel::FlaggedRole).toBool());
        click(findIn(row(QStringLiteral("inbox-2")), QStringLiteral("mailRowStar"), true));
        QTRY_COMPARE(posts().size(), 2);
        QCOMPARE(posts().last().value("flagged", true), false);
    }

    void folderManagerWithoutArrangeRight() {
        // The service's default mailbox does not allow arranging: only creation is offered.
        QVERIFY(!mail().arrangeable);
        showList(QStringLiteral("/emails?workspace=1002"));
        openManager();
        QTRY_VERIFY(manager());
        QTRY_VERIFY(find(QStringLiteral("newFolderName")));
        QVERIFY(!manager()->canArrange());
        for (const char* name : {"folderManagerCancel", "folderManagerSave", "offcanvasFooter", "folderHandle-trash"})
            QVERIFY2(!find(QString::fromLatin1(name)), name);
        bothThemes(QStringLiteral("mail-folder-manager-no-arrange"));
    }

    void folderManagerSheet() {
        mail().arrangeable = true;
        mail().folderLayout = devservice::Json::parse(R"({"primaryFolderIds":["inbox","sent"],"canSetDefault":true})");
        showList(QStringLiteral("/emails?workspace=1002"));
        openManager();
        QTRY_VERIFY(manager());
        QVERIFY(router().location().contains(QStringLiteral("manage-mail-folders")));
        const QStringList start{"lbl-receipts", "trash", "sent", "inbox", "lbl-acme", "drafts", "archive", "junk", "lbl-clients"};
        QCOMPARE(managerIds(), start);
        for (const char* name : {"newFolderName", "newFolderParent", "createFolder", "workspaceDefault", "resetLayout",
                                 "folderManagerCancel", "folderManagerSave", "folderOptions-trash", "folderHandle-trash"})
            QVERIFY2(find(QString::fromLatin1(name)), name);
        bothThemes(QStringLiteral("mail-folder-manager"));

        // A new folder by typing and Enter: appended, and the layout stays clean.
        click(find(QStringLiteral("newFolderName")));
        typeText(QStringLiteral("  Quarterly "));
        QTRY_COMPARE(manager()->name(), QStringLiteral("  Quarterly "));
        QTest::keyClick(view.get(), Qt::Key_Return);
        QTRY_VERIFY(find(QStringLiteral("managerFolder-f-1")));
        QCOMPARE(posts().size(), 1);
        QCOMPARE(posts().last().value("name", std::string()), std::string("Quarterly"));
        QCOMPARE(posts().last()["parentId"], devservice::Json());
        QVERIFY(manager()->name().isEmpty());
        QVERIFY(!manager()->layoutDirty());

        // Ctrl or Alt with the arrows moves the focused row, and the keyboard stays on it.
        find(QStringLiteral("managerFolder-trash"))->forceActiveFocus();
        QTest::keyClick(view.get(), Qt::Key_Up, Qt::ControlModifier);
        QTRY_COMPARE(managerIds().first(), QStringLiteral("trash"));
        QTRY_VERIFY(find(QStringLiteral("managerFolder-trash"))->hasActiveFocus());
        QTest::keyClick(view.get(), Qt::Key_Down, Qt::AltModifier);
        QTRY_COMPARE(managerIds().at(1), QStringLiteral("trash"));
        QTRY_VERIFY(find(QStringLiteral("managerFolder-trash"))->hasActiveFocus());
        QTest::keyClick(view.get(), Qt::Key_Down, Qt::AltModifier);
        QTRY_COMPARE(managerIds().at(2), QStringLiteral("trash"));
        QVERIFY(manager()->layoutDirty());

        click(find(QStringLiteral("folderManagerSave")));
        QTRY_VERIFY(!find(QStringLiteral("mailFolderManager")));
        QCOMPARE(posts().size(), 2);
        QCOMPARE(QString::fromStdString(posts().last().dump()),
                 QStringLiteral(R"({"action":"folder.layout","scope":"personal","primaryFolderIds":["inbox","sent"],)"
                                R"("folderIds":["lbl-receipts","sent","trash","inbox","lbl-acme","drafts","archive","junk","lbl-clients","f-1"]})"));
        QTRY_VERIFY(!router().location().contains(QStringLiteral("manage-mail-folders")));

        // The page reads the saved order again.
        QTRY_COMPARE(page()->primaryFolders().value(0).toMap().value("id").toString(), QStringLiteral("sent"));

        // Unsaved work asks before the sheet closes: the close button, then Cancel.
        openManager();
        QTRY_VERIFY(manager());
        QTRY_COMPARE(managerIds().mid(0, 3), (QStringList{"lbl-receipts", "sent", "trash"}));
        click(find(QStringLiteral("newFolderName")));
        typeText(QStringLiteral("Temp"));
        QTRY_COMPARE(manager()->name(), QStringLiteral("Temp"));
        click(find(QStringLiteral("closePanelButton")));
        QTRY_VERIFY(find(QStringLiteral("keepEditing")) && find(QStringLiteral("discardChanges")));
        QVERIFY(manager()->confirming());
        bothThemes(QStringLiteral("mail-folder-manager-discard"));
        click(find(QStringLiteral("keepEditing")));
        QTRY_VERIFY(!find(QStringLiteral("keepEditing")));
        QVERIFY(manager() && !manager()->confirming());
        QCOMPARE(manager()->name(), QStringLiteral("Temp"));
        click(find(QStringLiteral("folderManagerCancel")));
        QTRY_VERIFY(find(QStringLiteral("discardChanges")));
        click(find(QStringLiteral("discardChanges")));
        QTRY_VERIFY(!find(QStringLiteral("mailFolderManager")));
        QVERIFY(!find(QStringLiteral("discardChanges")));
        QCOMPARE(posts().size(), 2);
    }

    void doubleTapOpensMailWindow() {
        QTemporaryDir dir;
        const QString log = dir.filePath("windows.txt");
        qputenv("CORVANE_RIDIRA_TEST_MAIL_WINDOW_LOG", log.toUtf8());
        showList(QStringLiteral("/emails?workspace=1002"));
        QQuickItem* text = findIn(row(QStringLiteral("inbox-3")), QStringLiteral("mailRowText"), true);
        QVERIFY(text);
        QTest::mouseDClick(view.get(), Qt::LeftButton, {}, centre(text));
        QTRY_COMPARE(readAll(log),
                     QByteArray("--mail-window\n/emails?workspace=1002&mailbox=mb-projects&message=inbox-3&mailWindow=1\n"));
        // The double tap is not also a tap: the message does not open here.
        QTest::qWait(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 100);
        QVERIFY(page()->messageId().isEmpty());
        QCOMPARE(page()->selection()->count(), 0);
        // A plain tap on the text still opens the message, once the double tap's time has passed.
        click(text);
        QTRY_COMPARE(page()->messageId(), QStringLiteral("inbox-3"));

        // A window that cannot start shows the generic text.
        qputenv("CORVANE_RIDIRA_TEST_MAIL_WINDOW_LOG", dir.path().toUtf8());
        QTest::mouseDClick(view.get(), Qt::LeftButton, {}, centre(findIn(row(QStringLiteral("inbox-5")), QStringLiteral("mailRowText"), true)));
        QTRY_COMPARE(notice(), QStringLiteral("Unable to complete this action. Please try again."));

        // What the new window shows on that link: the reader alone, with the message.
        router().go(QStringLiteral("/emails?workspace=1002&mailbox=mb-projects&message=inbox-3&mailWindow=1"));
        QTRY_VERIFY(find(QStringLiteral("mailReader")));
        QVERIFY(!find(QStringLiteral("mailList")));
        QTRY_VERIFY(find(QStringLiteral("mailWindowBar")));
    }
};

} // namespace tst_mail_bulk_window_ns

CR_TEST_MAIN(tst_mail_bulk_window_ns::TestMailBulkWindow)
#include "tst_mail_bulk_window.moc"
