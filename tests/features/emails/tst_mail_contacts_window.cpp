// The navigation's mail controls in the real window against the local service: the contacts sheet
// (listing of the address's folder, add through the form, remove, the failure texts) and the
// mailbox selector (the session, the stored choice and the address follow it).
#include "area_mail_contacts.h"
#include "area_session.h"
#include "core/api/api_failure.h"
#include "core/api/api_query.h"
#include "core/preferences.h"
#include "core/session/session_controller.h"
#include "core/startup_providers.h"
#include "kit/api_form.h"
#include "kit/feedback.h"
#include "live_window.h"
#include "navigation/router.h"
#include "test_clock.h"
#include "test_support.h"

#include <QAccessible>
#include <QQuickItem>
#include <QUrl>
#include <QtTest>

using namespace cr;

namespace tst_mail_contacts_window_ns {
// The service path of the seeded workspace and mailbox. Request checks and injected failures both
// go by it, so it must change together with the ids in init.
const QString base = QStringLiteral("/api/v1/native/mail/workspaces/1002/mailboxes/mb-projects");

class TestMailContactsWindow : public QObject {
    Q_OBJECT

    std::shared_ptr<TestClock> clock;
    std::unique_ptr<crtest::LiveWindow> w;
    // Short messages replace one another on screen, so each one is collected here as it appears,
    // and a test can still find it after it has gone.
    QStringList notices;

    devservice::DevService& service() { return w->service(); }
    SessionController& session() { return w->session(); }
    // A reference to the service's own state, so a test can change what the service refuses
    // between two presses.
    devservice::MailContactsArea& contacts() { return devservice::mailContactsArea(service()); }
    // Passing within narrows the search to one row or form, which is needed where a name can occur
    // more than once, such as the remove button in each contact row.
    QQuickItem* find(const QString& name, QQuickItem* within = nullptr) const {
        return w->find(name, within);
    }
    // What the short-message queue showed, and what waits in it.
    QStringList shownNotices() const { return notices + w->scope().read(feedbackProvider).waiting(); }
    // Bodies of the POST requests to the mailbox path, parsed. Listings go to the same path as GET
    // and are left out, so an empty result means that nothing was sent to be changed.
    QList<devservice::Json> posts() const {
        QList<devservice::Json> out;
        for (const auto& r : w->service().requestsTo(base))
            if (r.method == "POST")
                out << devservice::Json::parse(r.body.toStdString());
        return out;
    }
    QStringList contactRows() const {
        QStringList out;
        for (int i = 0;; ++i) {
            // Rows are named by index from 0, and the first missing index ends the list. Without
            // row 0 the result is empty, which is how the tests see that a sheet has no contacts.
            QQuickItem* row = find(QStringLiteral("mailContact-") + QString::number(i));
            if (!row)
                return out;
            out << row->property("modelData").toMap().value("email").toString();
        }
    }
    // Types into the field of the open form labelled label.
    bool fill(const QString& label, const QString& text) {
        // Waits for the form, then looks for the label inside it only, so the same text elsewhere
        // on the page is not taken. False if the form or the field is missing.
        QQuickItem* form = w->await(QStringLiteral("apiForm"));
        QQuickItem* field = form ? find(label, form) : nullptr;
        return field && w->typeInto(field, text);
    }

private Q_SLOTS:
    void init() {
        clock = std::make_shared<TestClock>();
        crtest::WindowOptions options;
        options.size = QSize(1280, 860);
        // The app's clock is replaced by one that moves only when a test advances it, so retry
        // delays pass without real waiting.
        options.overrides.push_back(clockProvider.overrideWith(clock));
        // Two mailboxes, so that there is one to switch to, and one contact under the key made of
        // workspace and mailbox. Its id is a number, which the removal test relies on.
        options.prepare = [](devservice::DevService& service) {
            auto& sessions = service.state<devservice::SessionArea>(devservice::SessionArea::key);
            sessions.mailboxes[QStringLiteral("1002")] = devservice::Json::parse(
                R"([{"id":"mb-projects","address":"projects@clients.example"},{"id":"mb-billing","address":"billing@clients.example"}])");
            devservice::mailContactsArea(service).contacts[QStringLiteral("1002/mb-projects")] =
                devservice::Json::parse(R"([{"id":7,"name":"Ada Quill","email":"ada@clients.example"}])");
        };
        w = std::make_unique<crtest::LiveWindow>(std::move(options));
        QVERIFY(w->ok());
        // Waits for the session to settle on the first mailbox, whose contacts are the seeded
        // ones.
        QTRY_COMPARE(session().state().mailbox, QStringLiteral("mb-projects"));
        // Qt Test runs all test functions on one object, so without this a "Saved." from an
        // earlier test could satisfy a later check.
        notices.clear();
        FeedbackQueue* queue = &w->scope().read(feedbackProvider);
        connect(queue, &FeedbackQueue::currentChanged, this, [this, queue] {
            // An empty current message means that nothing is shown now, so it is not recorded.
            if (!queue->current().isEmpty())
                notices << queue->current();
        });
    }

    // The window goes before this class gives up its share of the clock.
    void cleanup() {
        w.reset();
        clock.reset();
    }

    void contactsSheet() {
        // The search is in the address on purpose: the listing checked below must not carry it.
        QVERIFY(w->open(QStringLiteral("/emails?workspace=1002&folderId=inbox&search=x")));
        QVERIFY(w->waitFor(QStringLiteral("railContacts")));
        // Only requests made after this point may count for the listing check.
        service().clearLog();
        QVERIFY(w->pressAccessible(QStringLiteral("Contacts")));
        QTRY_COMPARE(contactRows(), QStringList{QStringLiteral("ada@clients.example")});
        // The listing of the address's folder, from its start and without the search.
        bool listed = false;
        // The raw query is compared as a whole, so a listing that also sent search=x would not
        // match. Other requests may stand in the log, and one exact match is enough.
        for (const auto& r : service().requestsTo(base))
            listed =
                listed || (r.method == "GET" && r.rawQuery == QLatin1String("folderId=inbox&position=0"));
        QVERIFY(listed);
        // An open sheet is noted in the address under panels.
        QTRY_VERIFY(w->query("panels").contains(QLatin1String("mail-contacts")));
        w->bothThemes(QStringLiteral("mail-contacts"));

        // Add: blanks are refused by the form; the sent texts are trimmed.
        QVERIFY(w->press(QStringLiteral("addMailContact")));
        QVERIFY(w->waitFor(QStringLiteral("apiForm")));
        // The form's state is read once and used after the first confirm, where the form must
        // still be open with its message.
        auto* form = find(QStringLiteral("apiForm"))->property("form").value<ApiFormState*>();
        QVERIFY(form);
        // Three spaces count as no name, so the form has to refuse them just like an empty field.
        QVERIFY(fill(QStringLiteral("Name"), QStringLiteral("   ")));
        QVERIFY(fill(QStringLiteral("Email address"), QStringLiteral(" bo@clients.example ")));
        QVERIFY(w->press(QStringLiteral("apiFormConfirm")));
        QTRY_COMPARE(form->message(QStringLiteral("name")), QStringLiteral("Enter name."));
        // The refusal happens in the form itself, before any request.
        QVERIFY(posts().isEmpty());
        // Only the name is typed again. The address still holds its spaces from before, so the
        // body below shows both values trimmed.
        QVERIFY(fill(QStringLiteral("Name"), QStringLiteral(" Bo Reyes ")));
        QVERIFY(w->press(QStringLiteral("apiFormConfirm")));
        QTRY_COMPARE(contactRows(), (QStringList{QStringLiteral("ada@clients.example"),
                                                 QStringLiteral("bo@clients.example")}));
        // The whole body is compared, so an extra or missing key fails as well as a wrong value.
        QCOMPARE(posts().last(),
                 (devservice::Json{
                     {"action", "contact.save"}, {"name", "Bo Reyes"}, {"email", "bo@clients.example"}}));
        // The message may be on screen, already gone or still waiting behind another one;
        // shownNotices covers all three.
        QTRY_VERIFY(shownNotices().contains(QStringLiteral("Saved.")));
    }

    // Remove: the id as the server gave it; a refused one shows the failure's text and keeps the row.
    void removeContact() {
        QVERIFY(w->open(QStringLiteral("/emails?workspace=1002&folderId=inbox")));
        QVERIFY(w->pressAccessible(QStringLiteral("Contacts")));
        QTRY_COMPARE(contactRows(), QStringList{QStringLiteral("ada@clients.example")});
        // From here the service refuses this action until failing is cleared, so the first press
        // fails and the second goes through.
        contacts().failing.insert(QStringLiteral("contact.delete"));
        QVERIFY(
            w->press(find(QStringLiteral("removeMailContact"), w->await(QStringLiteral("mailContact-0")))));
        // On a timeout the messages seen so far are printed, which tells a wrong text from no
        // text.
        QTRY_VERIFY2(shownNotices().contains(QStringLiteral("Check the entered details and try again.")),
                     qPrintable(shownNotices().join(" | ")));
        QCOMPARE(contactRows().size(), 1);
        contacts().failing.clear();
        // Row and button are looked up anew, so nothing depends on the first items still existing
        // after the refused removal.
        QVERIFY(
            w->press(find(QStringLiteral("removeMailContact"), w->await(QStringLiteral("mailContact-0")))));
        QTRY_COMPARE(contactRows(), QStringList());
        // The id has to go back as the number 7 and not as the text "7".
        QVERIFY(posts().last()["contactId"].is_number());
        QCOMPARE(posts().last()["contactId"].get<double>(), 7.0);
        QTRY_VERIFY(shownNotices().contains(QStringLiteral("Action accepted.")));
    }

    // A listing that cannot be had shows the failure's own text in place of the sheet's content.
    void failedListingShowsItsText() {
        QVERIFY(w->open(QStringLiteral("/emails?workspace=1002&folderId=sent")));
        QVERIFY(w->waitFor(QStringLiteral("railContacts")));
        // Failures begin only once the page is up, so opening it is not hit. The sheet's first
        // request and its retries all get 503 until clearFaults.
        service().failNext(base, 503, 1000);
        QVERIFY(w->pressAccessible(QStringLiteral("Contacts")));
        // The cache's retries fail too; after the last one the sheet shows the failure.
        for (int retry = 0; retry < query::maxRetries; ++retry) {
            const qint64 wait = query::retryDelay(retry).count();
            // The clock may advance only after the retry is waiting on it. Advanced too early, the
            // time would pass before the wait began, and the retry would never come due.
            QTRY_VERIFY(clock->waiting(wait) > 0);
            clock->advance(wait);
        }
        QVERIFY(w->waitFor(QStringLiteral("mailContactsFailure")));
        // The expected text comes from the same status lookup by code, so a change of wording
        // needs no change here.
        QTRY_COMPARE(find(QStringLiteral("mailContactsFailure"))->property("text").toString(),
                     failureTextForStatus(503));
        // The failure takes the place of the whole content, so there is no button for adding
        // either.
        QVERIFY(!find(QStringLiteral("addMailContact")));
        service().clearFaults();
    }

    // What a mail window shows on its link: that message alone under the plain "Email" bar.
    void mailWindowShowsItsMessage() {
        QVERIFY(w->open(
            QStringLiteral("/emails?workspace=1002&mailbox=mb-projects&message=inbox-3&mailWindow=1")));
        QVERIFY(w->waitFor(QStringLiteral("mailWindowBar")));
        QQuickItem* reader = w->await(QStringLiteral("mailReader"));
        QVERIFY(reader);
        // Read as a plain QObject by property name, so this test does not need the reader's own
        // type.
        QObject* state = reader->property("readerState").value<QObject*>();
        QVERIFY(state);
        QTRY_COMPARE(state->property("shownId").toString(), QStringLiteral("inbox-3"));
        // Bar and reader already stand, so the absence of the list, the contacts button and the
        // selector can be checked at once.
        QVERIFY(!find(QStringLiteral("mailList")));
        QVERIFY(!find(QStringLiteral("railContacts")));
        QVERIFY(!find(QStringLiteral("mailboxSelector")));
        w->bothThemes(QStringLiteral("mail-window"));
    }

    // The narrow page's own buttons: the contacts sheet and the mailbox picker, both kept in the
    // address; and the page's own restore of either from the address, at either width.
    void narrowPageButtons() {
        // The width is set before the address is opened, so the page comes up in its narrow form.
        w->view().resize(420, 860);
        QVERIFY(w->open(QStringLiteral("/emails?workspace=1002&folderId=inbox")));
        QVERIFY(w->waitFor(QStringLiteral("contactsButton")));
        QVERIFY(!find(QStringLiteral("railContacts")));
        QVERIFY(find(QStringLiteral("mailboxButton")));
        w->bothThemes(QStringLiteral("mail-narrow-buttons"));
        QVERIFY(w->press(QStringLiteral("contactsButton")));
        QTRY_COMPARE(contactRows(), QStringList{QStringLiteral("ada@clients.example")});
        QTRY_VERIFY(w->query("panels").contains(QLatin1String("mail-contacts")));
        // No second press while the sheet is open: it covers the page for the pointer, and
        // assistive tools reach only the sheet.
        QVERIFY(!w->whyNotPressable(find(QStringLiteral("contactsButton"))).isEmpty());
        // A std::function because the lambda calls itself. An invisible node ends its branch,
        // since what lies below it is not reached either, and the depth limit of 200 stops a tree
        // that leads back to itself.
        std::function<bool(QAccessibleInterface*, int)> reaches = [&](QAccessibleInterface* node, int depth) {
            if (!node || !node->isValid() || depth > 200 || node->state().invisible)
                return false;
            if (node->text(QAccessible::Name) == QLatin1String("Contacts"))
                return true;
            for (int i = 0; i < node->childCount(); ++i)
                if (reaches(node->child(i), depth + 1))
                    return true;
            return false;
        };
        // Starts at the window and passes only if no visible node is named exactly "Contacts", so
        // the open sheet may not expose that name itself.
        QVERIFY(!reaches(QAccessible::queryAccessibleInterface(&w->view()), 0));
        // One entry for the open sheet, not a second one for the same id.
        QCOMPARE(w->query("panels").count(QLatin1String("mail-contacts")), 1);
        // The same address without panels closes the sheet, which frees the page for the next
        // button.
        QVERIFY(w->open(QStringLiteral("/emails?workspace=1002&folderId=inbox")));
        QVERIFY(w->waitGone(QStringLiteral("mailContact-0")));

        QVERIFY(w->press(QStringLiteral("mailboxButton")));
        QVERIFY(w->waitFor(QStringLiteral("option:mb-billing")));
        QTRY_VERIFY(w->query("panels").contains(QLatin1String("mailboxes")));
    }

    void addressReopensTheSheets_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("panel");
        QTest::addColumn<QString>("shown");
        // Two widths with two panels give four rows, each with an item that exists only when its
        // sheet is open.
        for (const int width : {420, 1280}) {
            const QByteArray size = QByteArray::number(width);
            QTest::newRow(size + " contacts")
                << width << QStringLiteral("mail-contacts") << QStringLiteral("mailContact-0");
            QTest::newRow(size + " mailboxes")
                << width << QStringLiteral("mailboxes") << QStringLiteral("option:mb-billing");
        }
    }
    void addressReopensTheSheets() {
        QFETCH(int, width);
        QFETCH(QString, panel);
        QFETCH(QString, shown);
        w->view().resize(width, 860);
        // The resize has to be in effect before the address opens, or the page could come up in
        // the form of the old width.
        QTRY_COMPARE(w->view().width(), width);
        // The panels value is a JSON list and its brackets and quotes must be encoded in a query:
        // [{"id":"mailboxes"}] becomes %5B%7B%22id%22%3A%22mailboxes%22%7D%5D.
        QVERIFY(w->open(
            QStringLiteral("/emails?workspace=1002&folderId=inbox&panels=") +
            QString::fromUtf8(QUrl::toPercentEncoding(QStringLiteral(R"([{"id":"%1"}])").arg(panel)))));
        // If the sheet does not come, the address that the router ended on is printed.
        QVERIFY2(w->waitFor(shown), qPrintable(w->router().location()));
        QVERIFY(w->query("panels").contains(panel));
    }

    void mailboxSelector() {
        // The address starts with a folder, a position, a search and a message, so the checks
        // below can tell what a change of mailbox keeps and what it drops.
        QVERIFY(w->open(
            QStringLiteral("/emails?workspace=1002&folderId=inbox&position=50&search=x&message=inbox-2")));
        QVERIFY(w->waitFor(QStringLiteral("mailboxSelector")));
        QTRY_COMPARE(find(QStringLiteral("mailboxSelector"))->property("tooltip").toString(),
                     QStringLiteral("Mailbox: projects@clients.example"));
        QVERIFY(w->pressAccessible(QStringLiteral("Mailbox: projects@clients.example")));
        QVERIFY(w->waitFor(QStringLiteral("option:mb-billing")));
        // The current mailbox is offered too, not only the others.
        QVERIFY(find(QStringLiteral("option:mb-projects")));
        QVERIFY(w->press(QStringLiteral("option:mb-billing")));
        QTRY_COMPARE(session().state().mailbox, QStringLiteral("mb-billing"));
        QTRY_COMPARE(w->query("mailbox"), QStringLiteral("mb-billing"));
        // The search still makes sense in another mailbox and stays in the address.
        QCOMPARE(w->query("search"), QStringLiteral("x"));
        // These name a place inside the old mailbox, so they must go. "folder" was not in the
        // opened address and may not appear either.
        for (const char* gone : {"folderId", "folder", "position", "message"})
            QVERIFY2(w->query(QLatin1String(gone)).isEmpty(), gone);
        QTRY_COMPARE(find(QStringLiteral("mailboxSelector"))->property("tooltip").toString(),
                     QStringLiteral("Mailbox: billing@clients.example"));

        // The choice is kept per user and workspace, where activating the workspace again reads it.
        QTRY_COMPARE(Preferences::shared().stringValue(
                         SessionController::mailboxKey(QStringLiteral("u-1001"), QStringLiteral("1002"))),
                     QStringLiteral("mb-billing"));
    }
};

} // namespace tst_mail_contacts_window_ns

CR_TEST_MAIN(tst_mail_contacts_window_ns::TestMailContactsWindow)
#include "tst_mail_contacts_window.moc"
