// The "Outbox" sheet of the mail page: opened from the page's button, it lists this mailbox's
// pending sends (an unreadable one is kept and reported), checks one on request and lists again.
#include "app/root_view.h"
#include "area_auth.h"
#include "area_mail_send.h"
#include "area_session.h"
#include "core/api/api_client.h"
#include "core/session/secure_storage_factory.h"
#include "core/session/session_controller.h"
#include "features/emails/mail_outbox.h"
#include "kit/feedback.h"
#include "kit/theme/theme_state.h"
#include "kit/widgets/app_bottom_sheet.h"
#include "navigation/router.h"
#include "test_support.h"

#include <QQuickItem>
#include <QQuickView>
#include <QtTest>

using namespace cr;

namespace tst_mail_outbox_sheet_ns {
QQuickItem* findIn(QQuickItem* item, const QString& name) {
    if (!item)
        return nullptr;
    if (item->objectName() == name && item->isVisible())
        return item;
    for (QQuickItem* c : item->childItems())
        if (QQuickItem* found = findIn(c, name))
            return found;
    return nullptr;
}

class TestMailOutboxSheet : public QObject {
    Q_OBJECT

    std::unique_ptr<devservice::DevService> service;
    MemorySecureStorage* store = nullptr;
    std::shared_ptr<ApiClient> client;
    std::shared_ptr<FeedbackQueue> notices;
    std::unique_ptr<ProviderScope> scope;
    std::unique_ptr<RootView> root;
    std::unique_ptr<QQuickView> view;

    QQuickItem* find(const QString& name) const { return findIn(view->contentItem(), name); }
    LiveSession session() { return scope->read(sessionProvider).state(); }
    MailScope mailScope() { return MailScope::of(*client->credentials(), session()); }
    MailOutboxState* sheet() {
        QQuickItem* s = find("mailOutbox");
        return s ? s->property("outboxState").value<MailOutboxState*>() : nullptr;
    }
    void click(QQuickItem* item) {
        QVERIFY(item);
        QTest::mouseClick(view.get(), Qt::LeftButton, {},
                          item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
    }
    QString put(const QString& subject, const QString& createdAt) {
        const QString key = newIdempotencyKey();
        MailSendBody b;
        b.compose.to = {"ravi@halvex.example"};
        b.compose.subject = subject;
        b.compose.key = key;
        MailOutboxRecord r = MailOutboxRecord::composed(b, {}, mailScope());
        r.createdAt = createdAt;
        store->entries.insert(outboxRecordKey(mailScope().outboxPrefix(), key), r.encode());
        return key;
    }
    QStringList titles() {
        QStringList out;
        for (const auto& row : sheet()->items())
            out << row.toMap().value("title").toString() + " | " + row.toMap().value("subtitle").toString();
        return out;
    }
    void shot(const QString& name) {
        const QString dir = qEnvironmentVariable("CORVANE_RIDIRA_SHOTS");
        if (dir.isEmpty())
            return;
        QTest::qWait(300); // screenshots only: let fonts settle
        view->grabWindow().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
    }
    void openSheet() {
        scope->read(routerProvider).go("/emails");
        QTRY_VERIFY(find("outboxButton"));
        click(find("outboxButton"));
        QTRY_VERIFY(sheet() && sheet()->loaded());
    }

private Q_SLOTS:
    void initTestCase() { AppBottomSheetApi().setAnimationsDisabled(true); }

    void init() {
        service = crtest::startService();
        // A second mailbox to switch to.
        service->state<devservice::SessionArea>(devservice::SessionArea::key)
            .mailboxes[QStringLiteral("1002")]
            .push_back({{"id", "mb-billing"}, {"address", "billing@clients.example"}});
        store = new MemorySecureStorage();
        client = makeShared<ApiClient>(store);
        store->setParent(client.get());
        notices = makeShared<FeedbackQueue>([](std::chrono::milliseconds, std::function<void()>) {});
        scope = std::make_unique<ProviderScope>(std::vector<ProviderOverride>{
            apiClientProvider.overrideWith(client), liveModeProvider.overrideWithValue(true),
            feedbackProvider.overrideWith(notices)});
        qputenv("CORVANE_RIDIRA_SERVICE_ORIGIN", service->origin().toUtf8());
        SessionController& controller = scope->read(sessionProvider);
        crtest::wait(controller.initialize());
        auto& auth = devservice::authState(*service);
        const auto signedIn = auth.seedSession(QStringLiteral("u-1001"));
        crtest::wait(controller.accept(ApiReply{auth.signInData(signedIn), auth.signInMisc(signedIn)}));
        QTRY_VERIFY(!controller.state().mailbox.isEmpty());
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
        service.reset();
        qunsetenv("CORVANE_RIDIRA_SERVICE_ORIGIN");
    }

    void listsChecksAndLoadsAgain() {
        auto& send = devservice::mailSendArea(*service);
        const QString first = put("Quarterly numbers", "2026-03-05T10:00:00.000Z");
        const QString second = put("", "yesterday");
        const QString unreadable = mailScope().outboxPrefix() + newIdempotencyKey();
        store->entries.insert(unreadable, "{not json");
        ThemeState::ofEngine(view->engine())->setChoice("light");
        openSheet();
        QCOMPARE(titles().size(), 2);
        QVERIFY(titles().contains(" | Date unavailable"));
        QVERIFY(titles().filter("Quarterly numbers | ").size() == 1);
        QVERIFY(!titles().contains("Quarterly numbers | Date unavailable"));
        QCOMPARE(sheet()->error(), outbox::unreadable);
        QVERIFY(find("outboxError"));
        shot("outbox-light");

        // The server already has the first one: checking it sends nothing and removes the record.
        send.setOutcome(session().workspace, session().mailbox, first, "submitted");
        const int row = titles().indexOf(titles().filter("Quarterly numbers").first());
        click(find(QStringLiteral("outboxRetry-%1").arg(row)));
        QTRY_VERIFY(notices->current() == outbox::accepted || notices->waiting().contains(outbox::accepted));
        QTRY_COMPARE(titles().size(), 1);
        QCOMPARE(sheet()->error(), outbox::unreadable); // the list was read again, the bad entry too
        QVERIFY(!store->entries.contains(mailScope().outboxPrefix() + first));
        QCOMPARE(send.sendPosts.value(first), 0);

        // A failing check shows its message and leaves the record as it was.
        const QString before = store->entries.value(mailScope().outboxPrefix() + second);
        send.failStatusNext(500);
        click(find("outboxRetry-0"));
        QTRY_VERIFY(!sheet()->busy() && !sheet()->error().isEmpty());
        QCOMPARE(store->entries.value(mailScope().outboxPrefix() + second), before);
        QCOMPARE(titles().size(), 1);

        // Settled elsewhere (the composer, another process): Refresh shows the empty outbox; the
        // unreadable entry stays on the device.
        store->entries.remove(mailScope().outboxPrefix() + second);
        click(find("outboxRefresh"));
        QTRY_VERIFY(find("outboxEmpty"));
        QVERIFY(store->entries.contains(unreadable));
    }

    void sameLookInDark() {
        put("Quarterly numbers", "2026-03-05T10:00:00.000Z");
        ThemeState::ofEngine(view->engine())->setChoice("dark");
        openSheet();
        QTRY_COMPARE(titles().size(), 1);
        shot("outbox-dark");
    }

    // A check of a record that a composer (of this or another process) is settling waits for it;
    // once settled there the row just goes, with no notice and no request of its own.
    void checkWaitsForTheRecordsSettler_data() {
        QTest::addColumn<QString>("theme");
        QTest::newRow("light") << "light";
        QTest::newRow("dark") << "dark";
    }
    void checkWaitsForTheRecordsSettler() {
        QFETCH(QString, theme);
        const QString key = put("Quarterly numbers", "2026-03-05T10:00:00.000Z");
        const QString storageKey = mailScope().outboxPrefix() + key;
        ThemeState::ofEngine(view->engine())->setChoice(theme);
        openSheet();
        QTRY_COMPARE(titles().size(), 1);
        std::optional<OutboxClaim> settler = OutboxClaim::tryTake(storageKey);
        QVERIFY(settler);
        click(find("outboxRetry-0"));
        QTRY_VERIFY(sheet()->busy());
        shot("outbox-waiting-" + theme);
        store->entries.remove(storageKey);
        settler->release();
        QTRY_VERIFY(!sheet()->busy());
        QTRY_VERIFY(find("outboxEmpty"));
        QCOMPARE(sheet()->error(), QString());
        QVERIFY(notices->current() != outbox::accepted && !notices->waiting().contains(outbox::accepted));
        QCOMPARE(devservice::mailSendArea(*service).statusChecks.value(key), 0);
    }

    void switchingMailboxMakesTheSheetRefuse() {
        const QString key = put("Quarterly numbers", "2026-03-05T10:00:00.000Z");
        openSheet();
        QTRY_COMPARE(titles().size(), 1);
        const LiveSession s = session();
        QString other;
        for (const auto& m : s.mailboxes)
            if (QString::fromStdString(m.value("id", std::string())) != s.mailbox)
                other = QString::fromStdString(m.value("id", std::string()));
        if (other.isEmpty())
            QSKIP("the seeded workspace has one mailbox");
        scope->read(sessionProvider).selectMailbox(other);
        QTRY_COMPARE(session().mailbox, other);
        if (!sheet())
            return; // the page closed the sheet with the mailbox change: nothing can act on it
        sheet()->reconcile(sheet()->items().first().toMap().value("storageKey").toString());
        QTRY_COMPARE(sheet()->error(), outbox::sheetScopeChanged);
        QCOMPARE(devservice::mailSendArea(*service).statusChecks.value(key), 0);
    }
};

} // namespace tst_mail_outbox_sheet_ns

CR_TEST_MAIN(tst_mail_outbox_sheet_ns::TestMailOutboxSheet)
#include "tst_mail_outbox_sheet.moc"
