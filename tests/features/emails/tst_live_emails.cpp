// The live mail page in the real window against the local service: folders and the first page,
// paging on scroll, the search debounce, refreshes by "changed" and by period, the address keeping
// the page's view across a reload, the layouts by width (with screenshots in both themes) and the
// thumbnails' size limit.
#include "app/root_view.h"
#include "area_auth.h"
#include "area_mail.h"
#include "area_session.h"
#include "core/api/api_client.h"
#include "core/api/api_query.h"
#include "core/session/secure_storage_factory.h"
#include "core/session/session_controller.h"
#include "core/startup_providers.h"
#include "features/emails/live_emails_page_state.h"
#include "features/emails/mail_attachment_thumbnail.h"
#include "kit/theme/theme_state.h"
#include "kit/widgets/app_bottom_sheet.h"
#include "navigation/router.h"
#include "test_clock.h"
#include "test_support.h"

#include <QDir>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QtTest>

using namespace cr;

namespace tst_live_emails_ns {
const QString base = QStringLiteral("/api/v1/native/mail/workspaces/1002/mailboxes/mb-projects");

QQuickItem* findIn(QQuickItem* item, const QString& name) {
    if (!item)
        return nullptr;
    if (item->objectName() == name)
        return item;
    for (QQuickItem* child : item->childItems())
        if (QQuickItem* found = findIn(child, name))
            return found;
    return nullptr;
}
QQuickItem* findVisible(QQuickItem* item, const QString& name) {
    if (!item || !item->isVisible())
        return nullptr;
    if (item->objectName() == name)
        return item;
    for (QQuickItem* child : item->childItems())
        if (QQuickItem* found = findVisible(child, name))
            return found;
    return nullptr;
}
bool textShown(QQuickItem* item, const QString& text) {
    if (!item || !item->isVisible())
        return false;
    if (item->property("text").toString() == text)
        return true;
    for (QQuickItem* child : item->childItems())
        if (textShown(child, text))
            return true;
    return false;
}

class TestLiveEmails : public QObject {
    Q_OBJECT

    std::unique_ptr<devservice::DevService> service;
    std::shared_ptr<ApiClient> client;
    std::shared_ptr<TestClock> clock;
    std::unique_ptr<ProviderScope> scope;
    std::unique_ptr<RootView> root;
    std::unique_ptr<QQuickView> view;

    Router& router() { return scope->read(routerProvider); }
    QQuickItem* find(const QString& name) const { return findVisible(view->rootObject(), name); }
    LiveEmailsPageState* page() const {
        QQuickItem* item = findIn(view->rootObject(), QStringLiteral("liveEmailsPage"));
        return item ? item->property("pageState").value<LiveEmailsPageState*>() : nullptr;
    }
    int listGets(const QString& fragment = {}) const {
        int n = 0;
        for (const auto& r : service->requestsTo(base))
            n += r.method == "GET" && r.rawQuery.contains(fragment) ? 1 : 0;
        return n;
    }
    void click(QQuickItem* item) {
        QVERIFY(item);
        const QPointF c = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(view.get(), Qt::LeftButton, {}, c.toPoint());
    }
    void shot(const QString& name) {
        QCoreApplication::processEvents();
        QTest::qWait(250);
        const QString dir = QDir::temp().filePath(QStringLiteral("corvane-shots"));
        QDir().mkpath(dir);
        QVERIFY(view->grabWindow().save(dir + QStringLiteral("/mail-") + name + QStringLiteral(".png")));
    }
    void showList(const QString& location) {
        router().go(location);
        QTRY_VERIFY(page());
        QTRY_COMPARE(page()->listStatus(), QStringLiteral("data"));
    }

private Q_SLOTS:
    void initTestCase() { AppBottomSheetApi().setAnimationsDisabled(true); }

    void init() {
        service = crtest::startService();
        service->state<devservice::SessionArea>(devservice::SessionArea::key).preferences =
            Json::parse(R"({"preferences":{"theme":"light"}})");
        auto* storage = new MemorySecureStorage();
        client = makeShared<ApiClient>(storage);
        storage->setParent(client.get());
        clock = std::make_shared<TestClock>();
        scope = std::make_unique<ProviderScope>(std::vector<ProviderOverride>{
            apiClientProvider.overrideWith(client), liveModeProvider.overrideWithValue(true),
            clockProvider.overrideWith(clock)});
        // The start page starts the session once; started here first, against this service, it
        // cannot drop the sign-in below when the window opens.
        qputenv("CORVANE_RIDIRA_SERVICE_ORIGIN", service->origin().toUtf8());
        SessionController& session = scope->read(sessionProvider);
        crtest::wait(session.initialize());
        auto& auth = devservice::authState(*service);
        const auto signedIn = auth.seedSession(QStringLiteral("u-1001"));
        crtest::wait(session.accept(ApiReply{auth.signInData(signedIn), auth.signInMisc(signedIn)}));
        QTRY_COMPARE(session.state().mailbox, QStringLiteral("mb-projects"));
        root = std::make_unique<RootView>(*scope, nullptr);
        view = std::make_unique<QQuickView>();
        view->resize(1280, 800);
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
    }

    void foldersFirstPageAndPaging() {
        showList(QStringLiteral("/emails?workspace=1002"));
        LiveEmailsPageState* state = page();
        QCOMPARE(state->listAddress(), base + QStringLiteral("?folderRole=inbox&position=0"));
        QTRY_COMPARE(state->messages()->count(), 50);
        QCOMPARE(state->footerText(), QStringLiteral("50 of 10000 messages"));
        QTRY_VERIFY(find(QStringLiteral("folder-inbox")));
        QCOMPARE(state->currentFolderName(), QStringLiteral("Inbox"));
        QCOMPARE(state->primaryFolders().first().toMap().value(QStringLiteral("id")).toString(), QStringLiteral("inbox"));
        QCOMPARE(state->labelFolders().size(), 3);
        // The nested label shows its path.
        QVERIFY(find(QStringLiteral("folder-lbl-acme")));
        QCOMPARE(find(QStringLiteral("folder-lbl-acme"))->property("text").toString(), QStringLiteral("Clients / Acme"));

        // Scrolling to the end loads the next page from position 50, and only then.
        QCOMPARE(listGets(QStringLiteral("position=50")), 0);
        QQuickItem* list = find(QStringLiteral("mailList"));
        QVERIFY(list);
        QMetaObject::invokeMethod(list, "positionViewAtEnd");
        QTRY_VERIFY(state->messages()->count() >= 100);
        QCOMPARE(listGets(QStringLiteral("position=50")), 1);
        QVERIFY(state->footerText().endsWith(QStringLiteral(" of 10000 messages")));

        // Labels fold away for this mailbox.
        click(find(QStringLiteral("labelsToggle")));
        QTRY_VERIFY(!find(QStringLiteral("folder-lbl-acme")));
        // A folder from the sidebar: the address names it by id and drops the search.
        router().go(QStringLiteral("/emails?workspace=1002&search=zzz"));
        QTRY_COMPARE(state->footerText(), QStringLiteral("0 of 0 messages"));
        QTRY_COMPARE(state->listStatus(), QStringLiteral("data"));
        QTRY_VERIFY(find(QStringLiteral("folder-sent")));
        QCoreApplication::processEvents();
        click(find(QStringLiteral("folder-sent")));
        QTRY_COMPARE(router().location(), QStringLiteral("/emails?workspace=1002&folderId=sent"));
        QTRY_COMPARE(state->listStatus(), QStringLiteral("data"));
        QTRY_COMPARE(state->messages()->count(), 40);
        // Sent rows show the recipient.
        const auto top = state->messages()->index(0);
        QCOMPARE(state->messages()->data(top, MailMessageListModel::NameRole).toString(), QStringLiteral("Meera Iyer"));
        QCOMPARE(state->currentFolderName(), QStringLiteral("Sent"));
    }

    void searchFollowsTheFieldAfterTheDebounce() {
        showList(QStringLiteral("/emails?workspace=1002&position=100"));
        QVERIFY(find(QStringLiteral("backToNewest")) || textShown(view->rootObject(), QStringLiteral("Back to newest")));
        QQuickItem* field = find(QStringLiteral("mailSearch"));
        QVERIFY(field);
        field->forceActiveFocus();
        int changes = 0;
        connect(&router(), &Router::locationChanged, this, [&] { ++changes; });
        for (const char c : {'i', 'n', 'v', 'o', 'i', 'c', 'e'})
            QTest::keyClick(view.get(), c);
        QTRY_COMPARE(router().location(), QStringLiteral("/emails?workspace=1002&search=invoice"));
        QTest::qWait(500);
        QCOMPARE(changes, 1);
        QTRY_COMPARE(page()->listStatus(), QStringLiteral("data"));
        QTRY_COMPARE(page()->footerText(), QStringLiteral("50 of 1000 messages"));
        // Clearing the field removes the search.
        QTest::keySequence(view.get(), QKeySequence::SelectAll);
        QTest::keyClick(view.get(), Qt::Key_Backspace);
        QTRY_COMPARE(router().location(), QStringLiteral("/emails?workspace=1002"));
    }

    void changedEventsAndThePeriodRefetch() {
        showList(QStringLiteral("/emails?workspace=1002"));
        LiveEmailsPageState* state = page();
        auto& events = service->state<devservice::EventStreams>(devservice::EventStreams::key);
        QTRY_COMPARE(events.openCount(base + QStringLiteral("/events")), 1);
        auto& mail = devservice::mailArea(*service);
        QVERIFY(state->messages()->data(state->messages()->index(0), MailMessageListModel::UnreadRole).toBool());
        const int before = listGets();
        // Another event name does nothing; "changed" refetches and merges in place.
        events.send(base + QStringLiteral("/events"), QStringLiteral("ping"));
        mail.keywords[QStringLiteral("inbox-0")] = Json::parse(R"({"$seen":true})");
        devservice::announceMailChanged(*service, QStringLiteral("1002"), QStringLiteral("mb-projects"));
        QTRY_VERIFY(!state->messages()->data(state->messages()->index(0), MailMessageListModel::UnreadRole).toBool());
        QCOMPARE(listGets(), before + 1);
        QCOMPARE(state->messages()->count(), 50);

        // The refresh period: a new message on top arrives after 45 seconds.
        Json fresh = mail.message(QStringLiteral("inbox"), 0);
        fresh["id"] = "new-1";
        fresh["subject"] = "Fresh news";
        mail.addMessage(QStringLiteral("inbox"), fresh);
        clock->advance(44000);
        QTest::qWait(200);
        QCOMPARE(listGets(), before + 1);
        clock->advance(1000);
        QTRY_COMPARE(state->messages()->data(state->messages()->index(0), MailMessageListModel::SubjectRole).toString(),
                     QStringLiteral("Fresh news"));
        QCOMPARE(state->footerText(), QStringLiteral("50 of 10001 messages"));
    }

    void aFailedRefreshShowsTheFailure() {
        showList(QStringLiteral("/emails?workspace=1002"));
        LiveEmailsPageState* state = page();
        QTRY_COMPARE(state->messages()->count(), 50);
        QTRY_VERIFY(find(QStringLiteral("mailRow-inbox-0")));
        // Every retry of the cache fails too; only after the last one does the page see the failure.
        service->failNext(base, 500, 1000);
        state->refreshList();
        for (int retry = 0; retry < query::maxRetries; ++retry) {
            const qint64 wait = query::retryDelay(retry).count();
            QTRY_VERIFY(clock->waiting(wait) > 0);
            QVERIFY(find(QStringLiteral("mailRow-inbox-0")));
            clock->advance(wait);
        }
        QTRY_COMPARE(state->listStatus(), QStringLiteral("failure"));
        QVERIFY(!state->errorText().isEmpty());
        QTRY_VERIFY(find(QStringLiteral("mailListFailure")));
        QVERIFY(textShown(view->rootObject(), state->errorText()));
        QVERIFY(!find(QStringLiteral("mailList")));
        QVERIFY(!find(QStringLiteral("mailRow-inbox-0")));
        // "Retry" brings the list back.
        service->clearFaults();
        click(find(QStringLiteral("mailListRetry")));
        QTRY_COMPARE(state->listStatus(), QStringLiteral("data"));
        QTRY_VERIFY(find(QStringLiteral("mailRow-inbox-0")));
        QCOMPARE(state->footerText(), QStringLiteral("50 of 10000 messages"));
    }

    void theNarrowFolderPickerMovesTheAddress() {
        view->resize(599, 800);
        showList(QStringLiteral("/emails?workspace=1002&position=50&search=report"));
        QTRY_VERIFY(find(QStringLiteral("folderButton")));
        click(find(QStringLiteral("folderButton")));
        // The search of the picker brings the folder to the top of the sheet.
        QTRY_VERIFY(find(QStringLiteral("folderSearch")));
        find(QStringLiteral("folderSearch"))->setProperty("text", QStringLiteral("arch"));
        QTRY_VERIFY(find(QStringLiteral("pickerFolder-archive")));
        click(find(QStringLiteral("pickerFolder-archive")));
        // The folder is in the address, the search stays, the position and the sheet are gone.
        QTRY_COMPARE(router().location(), QStringLiteral("/emails?workspace=1002&search=report&folderId=archive"));
        QTRY_VERIFY(!find(QStringLiteral("mailFolderPicker")));
        QTRY_COMPARE(page()->listAddress(), base + QStringLiteral("?folderId=archive&position=0&search=report"));
        QTRY_COMPARE(page()->currentFolderName(), QStringLiteral("Archive"));
        // A reload of that address shows the same folder.
        const QString at = router().location();
        router().go(QStringLiteral("/files?workspace=1002"));
        QTRY_VERIFY(!page());
        showList(at);
        QCOMPARE(page()->currentFolderName(), QStringLiteral("Archive"));
        QTRY_COMPARE(find(QStringLiteral("folderButton"))->property("text").toString(), QStringLiteral("Archive"));
    }

    void theAddressKeepsTheView() {
        // Folder, position and split: a reload of the address shows the same view.
        const QString at = QStringLiteral("/emails?workspace=1002&folderId=archive&position=100&split=0.5");
        for (int pass = 0; pass < 2; ++pass) {
            showList(at);
            QCOMPARE(page()->listAddress(), base + QStringLiteral("?folderId=archive&position=100"));
            QCOMPARE(page()->currentFolderName(), QStringLiteral("Archive"));
            QTRY_COMPARE(page()->footerText(), QStringLiteral("50 of 200 messages"));
            QTRY_VERIFY(find(QStringLiteral("mail-pane-divider")));
            QTRY_COMPARE(find(QStringLiteral("mail-pane-divider"))->property("valueText").toString(),
                         QStringLiteral("50 percent"));
            QVERIFY(find(QStringLiteral("backToNewest")));
            router().go(QStringLiteral("/files?workspace=1002"));
            QTRY_VERIFY(!page());
        }

        // Search and layout, the same way.
        const QString where = QStringLiteral("/emails?workspace=1002&folderId=archive&search=report&layout=single");
        for (int pass = 0; pass < 2; ++pass) {
            showList(where);
            QCOMPARE(page()->listAddress(), base + QStringLiteral("?folderId=archive&position=0&search=report"));
            QCOMPARE(page()->currentFolderName(), QStringLiteral("Archive"));
            QCOMPARE(find(QStringLiteral("mailSearch"))->property("text").toString(), QStringLiteral("report"));
            QTRY_COMPARE(page()->footerText(), QStringLiteral("20 of 20 messages"));
            QVERIFY(page()->singleLayout());
            QVERIFY(!find(QStringLiteral("mail-split-view")));
            if (pass == 0) {
                router().go(QStringLiteral("/files?workspace=1002"));
                QTRY_VERIFY(!page());
            }
        }
        // The layout button goes back to the split view.
        click(find(QStringLiteral("readingLayoutButton")));
        QTRY_VERIFY(find(QStringLiteral("mail-split-view")));
        QVERIFY(!router().location().contains(QStringLiteral("layout=single")));
        QVERIFY(router().location().contains(QStringLiteral("search=report")));
    }

    void layoutsByWidthInBothThemes() {
        showList(QStringLiteral("/emails?workspace=1002"));
        QTRY_COMPARE(page()->messages()->count(), 50);
        struct Width {
            int width;
            qreal sidebar;
            bool split;
        };
        for (const Width& w : {Width{1280, 220, true}, Width{1000, 220, false}, Width{700, 184, false}}) {
            view->resize(w.width, 800);
            QTRY_COMPARE(find(QStringLiteral("mailFolderSidebar")) ? find(QStringLiteral("mailFolderSidebar"))->width() : 0.0, w.sidebar);
            QTRY_COMPARE(bool(find(QStringLiteral("mail-split-view"))), w.split);
            for (const char* theme : {"light", "dark"}) {
                root->theme()->setChoice(QString::fromLatin1(theme));
                shot(QString::number(w.width) + QLatin1Char('-') + QString::fromLatin1(theme));
            }
            root->theme()->setChoice(QStringLiteral("light"));
        }
        view->resize(599, 800);
        QTRY_VERIFY(!find(QStringLiteral("mailFolderSidebar")));
        QTRY_VERIFY(find(QStringLiteral("folderButton")));
        shot(QStringLiteral("599-light"));

        // Wide: the reader stands beside the list; the divider moves by keys and writes the split.
        view->resize(1280, 800);
        QTRY_VERIFY(find(QStringLiteral("mail-split-view")));
        QVERIFY(textShown(view->rootObject(), QStringLiteral("Select a message")));
        QQuickItem* divider = find(QStringLiteral("mail-pane-divider"));
        QVERIFY(divider);
        const QString before = divider->property("valueText").toString();
        QCOMPARE(before, QStringLiteral("34 percent"));
        divider->forceActiveFocus();
        QTest::keyClick(view.get(), Qt::Key_Right);
        QTRY_VERIFY(router().location().contains(QStringLiteral("split=0.")));
        // Opening a message in the split view keeps it in the address and shows it beside the list.
        page()->setMessage(QStringLiteral("inbox-3"));
        QTRY_VERIFY(!find(QStringLiteral("readerEmpty")));
        QVERIFY(!router().location().contains(QStringLiteral("live-message")));

        // Narrower: the address's message opens the "Message" sheet.
        view->resize(1000, 800);
        QTRY_VERIFY(router().location().contains(QStringLiteral("live-message")));
    }

    void thumbnailsWithinTheByteLimit_data() {
        QTest::addColumn<int>("bytes");
        QTest::addColumn<bool>("shown");
        QTest::newRow("a small picture") << 0 << true;
        QTest::newRow("exactly the limit") << 256000 << true;
        QTest::newRow("one byte over") << 256001 << false;
    }
    void thumbnailsWithinTheByteLimit() {
        QFETCH(int, bytes);
        QFETCH(bool, shown);
        devservice::mailArea(*service).thumbnailBytes = bytes;
        showList(QStringLiteral("/emails?workspace=1002"));
        QQmlComponent component(view->engine());
        component.setData("import CorvaneRidira.Emails\nMailAttachmentThumbnail { width: 34; height: 34 }", QUrl());
        std::unique_ptr<QObject> made(component.create());
        auto* thumb = qobject_cast<MailAttachmentThumbnail*>(made.get());
        QVERIFY2(thumb, qPrintable(component.errorString()));
        const QString path = base + QStringLiteral("/messages/inbox-4/attachments/b-4");
        thumb->setPath(path);
        QTRY_VERIFY(thumb->ready() || thumb->failed());
        QCOMPARE(thumb->ready(), shown);
        if (shown)
            QCOMPARE(thumb->image().size(), QSize(68, 68));
        // The same path loads once; another path loads again.
        thumb->setPath(path);
        QCOMPARE(thumb->loads(), 1);
        // The rows of the list show theirs.
        if (shown)
            QTRY_VERIFY(find(QStringLiteral("mailThumbnail")) &&
                        find(QStringLiteral("mailThumbnail"))->property("ready").toBool());
    }
};

} // namespace tst_live_emails_ns

CR_TEST_MAIN(tst_live_emails_ns::TestLiveEmails)
#include "tst_live_emails.moc"
