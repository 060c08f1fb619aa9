// The live mail page in the real window against the local service: folders and the first page,
// paging on scroll, the search debounce, refreshes by "changed" and by period, a first page that
// cannot be read, the address keeping the page's view across a reload, the header and the layouts
// by width (pictures in both themes when asked for) and the thumbnails' size limit.
#include "area_mail.h"
#include "area_session.h"
#include "core/api/api_query.h"
#include "core/startup_providers.h"
#include "features/emails/live_emails_page_state.h"
#include "features/emails/mail_attachment_thumbnail.h"
#include "live_window.h"
#include "navigation/router.h"
#include "test_clock.h"
#include "test_support.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QtTest>

using namespace cr;

namespace tst_live_emails_ns {
const QString base = QStringLiteral("/api/v1/native/mail/workspaces/1002/mailboxes/mb-projects");

class TestLiveEmails : public QObject {
    Q_OBJECT

    std::shared_ptr<TestClock> clock;
    std::unique_ptr<crtest::LiveWindow> w;

    devservice::DevService& service() { return w->service(); }
    devservice::MailArea& mail() { return devservice::mailArea(service()); }
    LiveEmailsPageState* page() const {
        QQuickItem* item = w->find(QStringLiteral("liveEmailsPage"));
        return item ? item->property("pageState").value<LiveEmailsPageState*>() : nullptr;
    }
    QStringList listQueries(const QString& fragment = {}) const {
        QStringList out;
        for (const auto& r : w->service().requestsTo(base))
            if (r.method == "GET" && r.rawQuery.contains(fragment) &&
                !r.rawQuery.contains(QLatin1String("messageId")))
                out << r.rawQuery;
        return out;
    }
    int listGets(const QString& fragment = {}) const { return int(listQueries(fragment).size()); }
    QString rowText(int index, int role) const {
        return page()->messages()->data(page()->messages()->index(index), role).toString();
    }
    bool showList(const QString& location) {
        if (!w->open(location))
            return false;
        return crtest::waitUntil([&] { return page() && page()->listStatus() == QLatin1String("data"); },
                                 QStringLiteral("the list of %1").arg(location));
    }
    // Drags the list towards its end until it holds at least count messages.
    bool scrollUntil(int count) {
        return crtest::waitUntil(
            [&] {
                if (page()->messages()->count() >= count)
                    return true;
                if (QQuickItem* list = w->find(QStringLiteral("mailList")))
                    w->dragBy(list, 0, -(list->height() / 2 - 20));
                return false;
            },
            QStringLiteral("%1 messages in the list").arg(count), 60000);
    }

private Q_SLOTS:
    void init() {
        clock = std::make_shared<TestClock>();
        crtest::WindowOptions options;
        options.overrides.push_back(clockProvider.overrideWith(clock));
        w = std::make_unique<crtest::LiveWindow>(std::move(options));
        QVERIFY(w->ok());
        QTRY_COMPARE(w->session().state().mailbox, QStringLiteral("mb-projects"));
    }
    void cleanup() {
        w.reset();
        clock.reset();
    }

    void foldersFirstPageAndPaging() {
        QVERIFY(showList(QStringLiteral("/emails?workspace=1002")));
        LiveEmailsPageState* state = page();
        QCOMPARE(state->listAddress(), base + QStringLiteral("?folderRole=inbox&position=0"));
        QTRY_COMPARE(state->messages()->count(), 50);
        QTRY_COMPARE(state->footerText(), QStringLiteral("50 of 10000 messages"));
        QVERIFY(w->waitFor(QStringLiteral("folder-inbox")));
        QTRY_COMPARE(state->currentFolderName(), QStringLiteral("Inbox"));
        QCOMPARE(state->primaryFolders().first().toMap().value(QStringLiteral("id")).toString(),
                 QStringLiteral("inbox"));
        QCOMPARE(state->labelFolders().size(), 3);
        // The nested label shows its path, with the plain folder icon of a folder without a role.
        QQuickItem* acme = w->await(QStringLiteral("folder-lbl-acme"));
        QVERIFY(acme);
        QCOMPARE(acme->property("text").toString(), QStringLiteral("Clients / Acme"));
        QCOMPARE(w->find(QStringLiteral("folderIcon"), acme)->property("name").toString(),
                 QStringLiteral("folder"));
        QCOMPARE(w->find(QStringLiteral("folderIcon"), w->find(QStringLiteral("folder-sent")))
                     ->property("name")
                     .toString(),
                 QStringLiteral("send"));

        // Scrolling to the end loads the next page from position 50, and only then; with it in,
        // the view stands a page from the end and asks for nothing more.
        QCOMPARE(listGets(QStringLiteral("position=50")), 0);
        QVERIFY(scrollUntil(100));
        QTRY_COMPARE(listGets(QStringLiteral("position=50")), 1);
        QTRY_COMPARE(state->messages()->count(), 100);
        w->settle();
        w->settle();
        QCOMPARE(state->pageFetches(), 1);
        QTRY_VERIFY(state->footerText().endsWith(QStringLiteral(" of 10000 messages")));

        // Labels fold away for this mailbox.
        QVERIFY(w->press(QStringLiteral("labelsToggle")));
        QVERIFY(w->waitGone(QStringLiteral("folder-lbl-acme")));
        // A folder from the sidebar: the address names it by id and drops the search.
        QVERIFY(showList(QStringLiteral("/emails?workspace=1002&search=zzz")));
        QTRY_COMPARE(state->footerText(), QStringLiteral("0 of 0 messages"));
        QTRY_COMPARE(state->listStatus(), QStringLiteral("data"));
        QVERIFY(w->press(QStringLiteral("folder-sent")));
        QTRY_COMPARE(w->router().location(), QStringLiteral("/emails?workspace=1002&folderId=sent"));
        QTRY_COMPARE(state->listStatus(), QStringLiteral("data"));
        QTRY_COMPARE(state->messages()->count(), 40);
        // Sent rows show the recipient.
        QTRY_COMPARE(rowText(0, MailMessageListModel::NameRole), QStringLiteral("Meera Iyer"));
        QTRY_COMPARE(state->currentFolderName(), QStringLiteral("Sent"));
    }

    // The search goes to the address once the typing settles: one request per settled search, the
    // last of them for the whole word.
    void searchFollowsTheFieldAfterTheDebounce() {
        QVERIFY(showList(QStringLiteral("/emails?workspace=1002&position=100")));
        QVERIFY(w->waitFor(QStringLiteral("backToNewest")));
        service().clearLog();
        QVERIFY(w->type(QStringLiteral("mailSearch"), QStringLiteral("invoice")));
        QTRY_COMPARE(w->router().location(), QStringLiteral("/emails?workspace=1002&search=invoice"));
        QTRY_COMPARE(page()->listStatus(), QStringLiteral("data"));
        QTRY_COMPARE(page()->footerText(), QStringLiteral("50 of 1000 messages"));
        QTRY_COMPARE(listGets(QStringLiteral("search=invoice")), 1);
        const QStringList searched = listQueries(QStringLiteral("search="));
        QCOMPARE(QSet<QString>(searched.begin(), searched.end()).size(), searched.size());
        QCOMPARE(searched.last(), QStringLiteral("folderRole=inbox&position=0&search=invoice"));
        // Clearing the field removes the search.
        w->keys(QKeySequence::SelectAll);
        w->key(Qt::Key_Backspace);
        QTRY_COMPARE(w->router().location(), QStringLiteral("/emails?workspace=1002"));
    }

    void changedEventsAndThePeriodRefetch() {
        QVERIFY(showList(QStringLiteral("/emails?workspace=1002")));
        LiveEmailsPageState* state = page();
        auto& events = service().state<devservice::EventStreams>(devservice::EventStreams::key);
        QTRY_COMPARE(events.openCount(base + QStringLiteral("/events")), 1);
        QTRY_COMPARE(state->messages()->count(), 50);
        QVERIFY(page()
                    ->messages()
                    ->data(page()->messages()->index(0), MailMessageListModel::UnreadRole)
                    .toBool());
        const int before = listGets();
        // Another event name does nothing; "changed" refetches and merges in place.
        events.send(base + QStringLiteral("/events"), QStringLiteral("ping"));
        mail().keywords[QStringLiteral("inbox-0")] = Json::parse(R"({"$seen":true})");
        devservice::announceMailChanged(service(), QStringLiteral("1002"), QStringLiteral("mb-projects"));
        QTRY_VERIFY(!page()
                         ->messages()
                         ->data(page()->messages()->index(0), MailMessageListModel::UnreadRole)
                         .toBool());
        QTRY_COMPARE(listGets(), before + 1);
        QCOMPARE(state->messages()->count(), 50);

        // The refresh period: a new message on top arrives after 45 seconds.
        Json fresh = mail().message(QStringLiteral("inbox"), 0);
        fresh["id"] = "new-1";
        fresh["subject"] = "Fresh news";
        mail().addMessage(QStringLiteral("inbox"), fresh);
        QTRY_VERIFY(clock->waiting(LiveEmailsPageState::refreshPeriod.count()) > 0);
        clock->advance(44000);
        QCOMPARE(listGets(), before + 1);
        clock->advance(1000);
        QTRY_COMPARE(rowText(0, MailMessageListModel::SubjectRole), QStringLiteral("Fresh news"));
        QTRY_COMPARE(state->footerText(), QStringLiteral("50 of 10001 messages"));
    }

    void aFailedRefreshShowsTheFailure() {
        QVERIFY(showList(QStringLiteral("/emails?workspace=1002")));
        LiveEmailsPageState* state = page();
        QTRY_COMPARE(state->messages()->count(), 50);
        QVERIFY(w->waitFor(QStringLiteral("mailRow-inbox-0")));
        // Every retry of the cache fails too; only after the last one does the page see the failure.
        service().failNext(base, 500, 1000);
        devservice::announceMailChanged(service(), QStringLiteral("1002"), QStringLiteral("mb-projects"));
        for (int retry = 0; retry < query::maxRetries; ++retry) {
            const qint64 wait = query::retryDelay(retry).count();
            QTRY_VERIFY(clock->waiting(wait) > 0);
            QVERIFY(w->find(QStringLiteral("mailRow-inbox-0")));
            clock->advance(wait);
        }
        QTRY_COMPARE(state->listStatus(), QStringLiteral("failure"));
        QVERIFY(!state->errorText().isEmpty());
        QVERIFY(w->waitFor(QStringLiteral("mailListFailure")));
        QVERIFY(w->waitForText(state->errorText()));
        QVERIFY(w->waitGone(QStringLiteral("mailList")));
        QVERIFY(!w->find(QStringLiteral("mailRow-inbox-0")));
        // "Retry" brings the list back.
        service().clearFaults();
        QVERIFY(w->press(QStringLiteral("mailListRetry")));
        QTRY_COMPARE(state->listStatus(), QStringLiteral("data"));
        QVERIFY(w->waitFor(QStringLiteral("mailRow-inbox-0")));
        QTRY_COMPARE(state->footerText(), QStringLiteral("50 of 10000 messages"));
    }

    // A first page holding a message without an id is shown as the list's failure and leaves the
    // loaded list whole: the next good page, and the changes after it, merge as usual.
    void aFirstPageThatCannotBeReadKeepsTheListWhole() {
        QVERIFY(showList(QStringLiteral("/emails?workspace=1002")));
        LiveEmailsPageState* state = page();
        QTRY_COMPARE(state->messages()->count(), 50);
        QVERIFY(scrollUntil(100));
        mail().addMessage(QStringLiteral("inbox"), Json{{"subject", "No id"}, {"from", Json::array()}});
        devservice::announceMailChanged(service(), QStringLiteral("1002"), QStringLiteral("mb-projects"));
        QTRY_COMPARE(state->listStatus(), QStringLiteral("failure"));
        QVERIFY(w->waitForText(LiveEmailsPageState::unreadableListText));
        QVERIFY(w->waitFor(QStringLiteral("mailListRetry")));

        // The bad message is gone again: Retry shows the list; later refreshes merge into it.
        mail().added[QStringLiteral("inbox")].clear();
        QVERIFY(w->press(QStringLiteral("mailListRetry")));
        QTRY_COMPARE(state->listStatus(), QStringLiteral("data"));
        QVERIFY(w->waitFor(QStringLiteral("mailList")));
        QTRY_VERIFY(state->messages()->count() >= 50);
        mail().keywords[QStringLiteral("inbox-1")] = Json::parse(R"({"$seen":true})");
        devservice::announceMailChanged(service(), QStringLiteral("1002"), QStringLiteral("mb-projects"));
        QTRY_VERIFY(!page()
                         ->messages()
                         ->data(page()->messages()->index(1), MailMessageListModel::UnreadRole)
                         .toBool());
        Json fresh = mail().message(QStringLiteral("inbox"), 0);
        fresh["id"] = "new-2";
        fresh["subject"] = "After the bad page";
        mail().addMessage(QStringLiteral("inbox"), fresh);
        devservice::announceMailChanged(service(), QStringLiteral("1002"), QStringLiteral("mb-projects"));
        QTRY_COMPARE(rowText(0, MailMessageListModel::SubjectRole), QStringLiteral("After the bad page"));
        // However many pages the view has asked for by now, they are one run: the new message, then
        // the inbox in order, none missing or twice.
        const auto oneRun = [&] {
            const int count = state->messages()->count();
            if (count < 50 || rowText(0, MailMessageListModel::IdRole) != QLatin1String("new-2"))
                return false;
            for (int i = 1; i < count; ++i)
                if (rowText(i, MailMessageListModel::IdRole) != QStringLiteral("inbox-%1").arg(i - 1))
                    return false;
            return true;
        };
        QTRY_VERIFY(oneRun());
        QVERIFY(w->waitFor(QStringLiteral("mailRow-new-2")));
    }

    void theNarrowFolderPickerMovesTheAddress() {
        w->view().resize(599, 800);
        QVERIFY(showList(QStringLiteral("/emails?workspace=1002&position=50&search=report")));
        QVERIFY(w->press(QStringLiteral("folderButton")));
        // The sheet opens low: its header dragged up shows the folders.
        QQuickItem* header = w->await(QStringLiteral("bottomSheetHeader"));
        QVERIFY(header);
        w->dragBy(header, 0, -600);
        // The search of the picker brings the folder to the top of the sheet.
        QVERIFY(w->type(QStringLiteral("folderSearch"), QStringLiteral("arch")));
        QVERIFY(w->press(QStringLiteral("pickerFolder-archive")));
        // The folder is in the address, the search stays, the position and the sheet are gone.
        QTRY_COMPARE(w->router().location(),
                     QStringLiteral("/emails?workspace=1002&search=report&folderId=archive"));
        QVERIFY(w->waitGone(QStringLiteral("mailFolderPicker")));
        QTRY_COMPARE(page()->listAddress(),
                     base + QStringLiteral("?folderId=archive&position=0&search=report"));
        QTRY_COMPARE(page()->currentFolderName(), QStringLiteral("Archive"));
        // A reload of that address shows the same folder.
        const QString at = w->router().location();
        QVERIFY(w->open(QStringLiteral("/files?workspace=1002")));
        QTRY_VERIFY(!page());
        QVERIFY(showList(at));
        QTRY_COMPARE(page()->currentFolderName(), QStringLiteral("Archive"));
        QTRY_COMPARE(w->await(QStringLiteral("folderButton"))->property("text").toString(),
                     QStringLiteral("Archive"));
    }

    void theAddressKeepsTheView() {
        // Folder, position and split: a reload of the address shows the same view.
        const QString at = QStringLiteral("/emails?workspace=1002&folderId=archive&position=100&split=0.5");
        for (int pass = 0; pass < 2; ++pass) {
            QVERIFY(showList(at));
            QCOMPARE(page()->listAddress(), base + QStringLiteral("?folderId=archive&position=100"));
            QTRY_COMPARE(page()->currentFolderName(), QStringLiteral("Archive"));
            QTRY_COMPARE(page()->footerText(), QStringLiteral("50 of 200 messages"));
            QTRY_COMPARE(w->await(QStringLiteral("mail-pane-divider"))->property("valueText").toString(),
                         QStringLiteral("50 percent"));
            QVERIFY(w->waitFor(QStringLiteral("backToNewest")));
            QVERIFY(w->open(QStringLiteral("/files?workspace=1002")));
            QTRY_VERIFY(!page());
        }

        // Search and layout, the same way.
        const QString where = QStringLiteral("/emails?workspace=1002&folderId=archive&search=report&layout=single");
        for (int pass = 0; pass < 2; ++pass) {
            QVERIFY(showList(where));
            QCOMPARE(page()->listAddress(),
                     base + QStringLiteral("?folderId=archive&position=0&search=report"));
            QTRY_COMPARE(page()->currentFolderName(), QStringLiteral("Archive"));
            QTRY_COMPARE(w->await(QStringLiteral("mailSearch"))->property("text").toString(),
                         QStringLiteral("report"));
            QTRY_COMPARE(page()->footerText(), QStringLiteral("20 of 20 messages"));
            QVERIFY(page()->singleLayout());
            QVERIFY(!w->find(QStringLiteral("mail-split-view")));
            if (pass == 0) {
                QVERIFY(w->open(QStringLiteral("/files?workspace=1002")));
                QTRY_VERIFY(!page());
            }
        }
        // The layout button goes back to the split view.
        QVERIFY(w->press(QStringLiteral("readingLayoutButton")));
        QVERIFY(w->waitFor(QStringLiteral("mail-split-view")));
        QVERIFY(!w->router().location().contains(QStringLiteral("layout=single")));
        QVERIFY(w->router().location().contains(QStringLiteral("search=report")));
    }

    // The header's buttons in their order: folders (narrow), layout (split), Outbox, compose.
    void headerButtonsInOrder_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<QStringList>("buttons");
        QTest::newRow("split") << 1280
                               << QStringList{"readingLayoutButton", "outboxButton", "composeIconButton"};
        QTest::newRow("wide") << 800 << QStringList{"outboxButton", "composeButton"};
        QTest::newRow("narrow") << 500
                                << QStringList{"manageFoldersButton", "outboxButton", "composeIconButton"};
    }
    void headerButtonsInOrder() {
        QFETCH(int, width);
        QFETCH(QStringList, buttons);
        w->view().resize(width, 800);
        QVERIFY(showList(QStringLiteral("/emails?workspace=1002")));
        qreal left = -1;
        for (const QString& name : buttons) {
            QQuickItem* button = w->await(name);
            QVERIFY(button);
            const qreal x = button->mapToScene(QPointF(0, 0)).x();
            QVERIFY2(x > left, qPrintable(name));
            left = x;
        }
        for (const char* other :
             {"manageFoldersButton", "readingLayoutButton", "composeButton", "composeIconButton"})
            if (!buttons.contains(QLatin1String(other)))
                QVERIFY2(!w->find(QString::fromLatin1(other)), other);
    }

    void layoutsByWidthInBothThemes() {
        QVERIFY(showList(QStringLiteral("/emails?workspace=1002")));
        QTRY_COMPARE(page()->messages()->count(), 50);
        struct Width {
            int width;
            qreal sidebar;
            bool split;
        };
        for (const Width& size : {Width{1280, 220, true}, Width{1000, 220, false}, Width{700, 184, false}}) {
            w->view().resize(size.width, 800);
            QTRY_COMPARE(w->find(QStringLiteral("mailFolderSidebar"))
                             ? w->find(QStringLiteral("mailFolderSidebar"))->width()
                             : 0.0,
                         size.sidebar);
            QTRY_COMPARE(bool(w->find(QStringLiteral("mail-split-view"))), size.split);
            w->bothThemes(QStringLiteral("mail-") + QString::number(size.width));
        }
        w->view().resize(599, 800);
        QVERIFY(w->waitGone(QStringLiteral("mailFolderSidebar")));
        QVERIFY(w->waitFor(QStringLiteral("folderButton")));
        w->shot(QStringLiteral("mail-599-light"));

        // Wide: the reader stands beside the list; the divider moves by keys and writes the split.
        w->view().resize(1280, 800);
        QVERIFY(w->waitFor(QStringLiteral("mail-split-view")));
        QVERIFY(w->waitForText(QStringLiteral("Select a message")));
        QQuickItem* divider = w->await(QStringLiteral("mail-pane-divider"));
        QVERIFY(divider);
        QCOMPARE(divider->property("valueText").toString(), QStringLiteral("34 percent"));
        QVERIFY(w->press(divider));
        QTRY_VERIFY(divider->hasActiveFocus());
        w->key(Qt::Key_Right);
        QTRY_VERIFY(w->router().location().contains(QStringLiteral("split=0.")));
        // Opening a message in the split view keeps it in the address and shows it beside the list.
        QVERIFY(w->press(QStringLiteral("mailRow-inbox-3")));
        QTRY_COMPARE(w->query(QStringLiteral("message")), QStringLiteral("inbox-3"));
        QVERIFY(w->waitGone(QStringLiteral("readerEmpty")));
        QVERIFY(w->waitFor(QStringLiteral("mailReader")));
        QVERIFY(!w->router().location().contains(QStringLiteral("live-message")));

        // Narrower: the address's message opens the "Message" sheet.
        w->view().resize(1000, 800);
        QTRY_VERIFY(w->router().location().contains(QStringLiteral("live-message")));
    }

    // A mail window's address without a message is refused on the page instead of showing nothing.
    void aMailWindowWithoutAMessageIsRefused() {
        QVERIFY(w->open(QStringLiteral("/emails?workspace=1002&mailbox=mb-projects&mailWindow=1")));
        QVERIFY(w->waitForText(QStringLiteral("Invalid mail window")));
        QVERIFY(!w->find(QStringLiteral("mailList")));
        QVERIFY(!w->find(QStringLiteral("mailReader")));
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
        mail().thumbnailBytes = bytes;
        QVERIFY(showList(QStringLiteral("/emails?workspace=1002")));
        QQmlComponent component(w->view().engine());
        component.setData("import CorvaneRidira.Emails\nMailAttachmentThumbnail { width: 34; height: 34 }",
                          QUrl());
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
            QTRY_VERIFY(w->find(QStringLiteral("mailThumbnail")) &&
                        w->find(QStringLiteral("mailThumbnail"))->property("ready").toBool());
    }
};

} // namespace tst_live_emails_ns

CR_TEST_MAIN(tst_live_emails_ns::TestLiveEmails)
#include "tst_live_emails.moc"
