// The "Outbox" sheet of the mail page: opened from the page's button, it lists this mailbox's
// pending sends (an unreadable one is kept and reported, one without a subject is "Untitled"),
// checks one on request and lists again, and refuses once the mailbox changed underneath it.
#include "area_mail_send.h"
#include "area_session.h"
#include "core/api/api_client.h"
#include "core/session/secure_storage_factory.h"
#include "core/session/session_controller.h"
#include "features/emails/mail_outbox.h"
#include "kit/feedback.h"
#include "kit/theme/theme_state.h"
#include "live_window.h"
#include "navigation/router.h"
#include "test_support.h"

#include <QQuickItem>
#include <QtTest>

using namespace cr;

namespace tst_mail_outbox_sheet_ns {

class TestMailOutboxSheet : public QObject {
    Q_OBJECT

    std::unique_ptr<crtest::LiveWindow> w;
    QStringList notices;

    LiveSession session() { return w->session().state(); }
    MailScope mailScope() { return MailScope::of(*w->client().credentials(), session()); }
    MailOutboxState* sheet() {
        QQuickItem* s = w->find(QStringLiteral("mailOutbox"));
        return s ? s->property("outboxState").value<MailOutboxState*>() : nullptr;
    }
    QString put(const QString& subject, const QString& createdAt, bool withSubject = true) {
        const QString key = newIdempotencyKey();
        MailSendBody b;
        b.compose.to = {"ravi@halvex.example"};
        b.compose.subject = subject;
        b.compose.hasSubject = withSubject;
        b.compose.key = key;
        MailOutboxRecord r = MailOutboxRecord::composed(b, {}, mailScope());
        r.createdAt = createdAt;
        w->storage().entries.insert(outboxRecordKey(mailScope().outboxPrefix(), key), r.encode());
        return key;
    }
    QStringList titles() {
        QStringList out;
        for (const auto& row : sheet()->items())
            out << row.toMap().value("title").toString() + " | " + row.toMap().value("subtitle").toString();
        return out;
    }
    bool openSheet() {
        return w->open(QStringLiteral("/emails?workspace=1002")) &&
               w->press(QStringLiteral("outboxButton")) &&
               crtest::waitUntil([&] { return sheet() && sheet()->loaded(); }, QStringLiteral("the outbox"));
    }

private Q_SLOTS:
    void init() {
        crtest::WindowOptions options;
        // A second mailbox to switch to.
        options.prepare = [](devservice::DevService& service) {
            service.state<devservice::SessionArea>(devservice::SessionArea::key)
                .mailboxes[QStringLiteral("1002")]
                .push_back({{"id", "mb-billing"}, {"address", "billing@clients.example"}});
        };
        w = std::make_unique<crtest::LiveWindow>(std::move(options));
        QVERIFY(w->ok());
        QTRY_COMPARE(session().mailbox, QStringLiteral("mb-projects"));
        notices.clear();
        FeedbackQueue* queue = &w->scope().read(feedbackProvider);
        connect(queue, &FeedbackQueue::currentChanged, this, [this, queue] {
            if (!queue->current().isEmpty())
                notices << queue->current();
        });
    }
    void cleanup() { w.reset(); }

    void listsChecksAndLoadsAgain() {
        auto& send = devservice::mailSendArea(w->service());
        const QString first = put("Quarterly numbers", "2026-03-05T10:00:00.000Z");
        const QString second = put("", "yesterday");
        const QString third = put("", "2026-03-05T11:00:00.000Z", false);
        const QString unreadable = mailScope().outboxPrefix() + newIdempotencyKey();
        w->storage().entries.insert(unreadable, "{not json");
        QVERIFY(openSheet());
        QCOMPARE(titles().size(), 3);
        QVERIFY(titles().contains(" | Date unavailable"));
        QVERIFY(titles().filter("Quarterly numbers | ").size() == 1);
        QVERIFY(!titles().contains("Quarterly numbers | Date unavailable"));
        // Only a record without a subject is "Untitled"; an empty subject stays empty.
        QCOMPARE(titles().filter("Untitled | ").size(), 1);
        QVERIFY(w->waitForText(QStringLiteral("Untitled")));
        QCOMPARE(sheet()->error(), outbox::unreadable);
        QVERIFY(w->waitFor("outboxError"));
        w->bothThemes("outbox");

        // The server already has the first one: checking it sends nothing and removes the record.
        send.setOutcome(session().workspace, session().mailbox, first, "submitted");
        const int row = titles().indexOf(titles().filter("Quarterly numbers").first());
        QVERIFY(w->press(QStringLiteral("outboxRetry-%1").arg(row)));
        QTRY_VERIFY(notices.contains(outbox::accepted) ||
                    w->scope().read(feedbackProvider).waiting().contains(outbox::accepted));
        QTRY_COMPARE(titles().size(), 2);
        QCOMPARE(sheet()->error(), outbox::unreadable); // the list was read again, the bad entry too
        QVERIFY(!w->storage().entries.contains(mailScope().outboxPrefix() + first));
        QCOMPARE(send.sendPosts.value(first), 0);

        // A failing check shows its message and leaves the record as it was.
        const QString prefix = mailScope().outboxPrefix();
        w->storage().entries.remove(prefix + third);
        QVERIFY(w->press("outboxRefresh"));
        QTRY_COMPARE(titles().size(), 1);
        const QString before = w->storage().entries.value(prefix + second);
        send.failStatusNext(500);
        QVERIFY(w->press("outboxRetry-0"));
        QTRY_VERIFY(!sheet()->busy() && !sheet()->error().isEmpty());
        QCOMPARE(w->storage().entries.value(prefix + second), before);
        QCOMPARE(titles().size(), 1);

        // Settled elsewhere (the composer, another process): Refresh shows the empty outbox; the
        // unreadable entry stays on the device.
        w->storage().entries.remove(prefix + second);
        QVERIFY(w->press("outboxRefresh"));
        QVERIFY(w->waitFor("outboxEmpty"));
        QVERIFY(w->storage().entries.contains(unreadable));
    }

    void sameLookInDark() {
        put("Quarterly numbers", "2026-03-05T10:00:00.000Z");
        w->root().theme()->setChoice("dark");
        QVERIFY(openSheet());
        QTRY_COMPARE(titles().size(), 1);
        w->shot("outbox-dark");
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
        w->root().theme()->setChoice(theme);
        QVERIFY(openSheet());
        QTRY_COMPARE(titles().size(), 1);
        std::optional<OutboxClaim> settler = OutboxClaim::tryTake(storageKey);
        QVERIFY(settler);
        QVERIFY(w->press("outboxRetry-0"));
        QTRY_VERIFY(sheet()->busy());
        w->shot("outbox-waiting-" + theme);
        w->storage().entries.remove(storageKey);
        settler->release();
        QTRY_VERIFY(!sheet()->busy());
        QVERIFY(w->waitFor("outboxEmpty"));
        QCOMPARE(sheet()->error(), QString());
        QVERIFY(!notices.contains(outbox::accepted));
        QVERIFY(!w->scope().read(feedbackProvider).waiting().contains(outbox::accepted));
        QCOMPARE(devservice::mailSendArea(w->service()).statusChecks.value(key), 0);
    }

    // Another mailbox chosen while the outbox is shown: the address changes, so the sheet closes;
    // and an outbox of the old mailbox that is still around refuses to check or list anything.
    void switchingMailboxMakesTheSheetRefuse() {
        const QString key = put("Quarterly numbers", "2026-03-05T10:00:00.000Z");
        QVERIFY(openSheet());
        QTRY_COMPARE(titles().size(), 1);
        MailOutboxState kept;
        kept.setScope(&w->scope());
        kept.start();
        QTRY_VERIFY(kept.loaded());
        QCOMPARE(kept.items().size(), 1);

        QVERIFY(w->open(QStringLiteral("/emails?workspace=1002&mailbox=mb-billing")));
        QTRY_COMPARE(session().mailbox, QStringLiteral("mb-billing"));
        QVERIFY(w->waitGone(QStringLiteral("mailOutbox")));

        kept.reconcile(kept.items().first().toMap().value("storageKey").toString());
        QTRY_COMPARE(kept.error(), outbox::sheetScopeChanged);
        QTRY_VERIFY(!kept.busy());
        kept.refresh();
        QTRY_VERIFY(!kept.busy());
        QCOMPARE(kept.error(), outbox::sheetScopeChanged);
        QCOMPARE(kept.items().size(), 1);
        QCOMPARE(devservice::mailSendArea(w->service()).statusChecks.value(key), 0);
        QVERIFY(w->storage().entries.contains(
            mailScope().outboxPrefix().replace("mb-billing", "mb-projects") + key));
    }
};

} // namespace tst_mail_outbox_sheet_ns

CR_TEST_MAIN(tst_mail_outbox_sheet_ns::TestMailOutboxSheet)
#include "tst_mail_outbox_sheet.moc"
