// The navigation's mail controls in the real window against the local service: the contacts sheet
// (listing of the address's folder, add through the form, remove, the failure texts) and the
// mailbox selector (the session, the stored choice and the address follow it).
#include "app/root_view.h"
#include "area_auth.h"
#include "area_mail_contacts.h"
#include "area_session.h"
#include "core/api/api_client.h"
#include "core/session/secure_storage_factory.h"
#include "core/session/session_controller.h"
#include "core/startup_providers.h"
#include "kit/api_form.h"
#include "kit/feedback.h"
#include "kit/theme/theme_state.h"
#include "kit/widgets/app_bottom_sheet.h"
#include "navigation/router.h"
#include "test_support.h"

#include <QAccessible>
#include <QDir>
#include <QQuickItem>
#include <QQuickView>
#include <QUrlQuery>
#include <QtTest>

using namespace cr;

namespace tst_mail_contacts_window_ns {
const QString base = QStringLiteral("/api/v1/native/mail/workspaces/1002/mailboxes/mb-projects");

QQuickItem* findIn(QQuickItem* item, const QString& name) {
    if (!item || !item->isVisible())
        return nullptr;
    if (item->objectName() == name)
        return item;
    for (QQuickItem* child : item->childItems())
        if (QQuickItem* found = findIn(child, name))
            return found;
    return nullptr;
}

class TestMailContactsWindow : public QObject {
    Q_OBJECT

    std::unique_ptr<devservice::DevService> service;
    std::shared_ptr<ApiClient> client;
    std::shared_ptr<FeedbackQueue> notices;
    std::unique_ptr<ProviderScope> scope;
    std::unique_ptr<RootView> root;
    std::unique_ptr<QQuickView> view;

    Router& router() { return scope->read(routerProvider); }
    SessionController& session() { return scope->read(sessionProvider); }
    devservice::MailContactsArea& contacts() { return devservice::mailContactsArea(*service); }
    QQuickItem* find(const QString& name) const { return findIn(view->contentItem(), name); }
    QStringList shownNotices() const { return QStringList{notices->current()} + notices->waiting(); }
    QString query(const QString& key) const {
        return QUrlQuery(QUrl(scope->read(routerProvider).location()).query()).queryItemValue(key);
    }
    // Pressed as assistive tools press it, by its accessible name.
    void press(QQuickItem* item, const QString& name) {
        QVERIFY(item);
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(item);
        QVERIFY(a && a->actionInterface());
        QCOMPARE(a->text(QAccessible::Name), name);
        a->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    }
    QList<devservice::Json> posts() const {
        QList<devservice::Json> out;
        for (const auto& r : service->requestsTo(base))
            if (r.method == "POST")
                out << devservice::Json::parse(r.body.toStdString());
        return out;
    }
    QStringList contactRows() const {
        QStringList out;
        for (int i = 0;; ++i) {
            QQuickItem* row = find(QStringLiteral("mailContact-") + QString::number(i));
            if (!row)
                return out;
            out << row->property("modelData").toMap().value("email").toString();
        }
    }
    void bothThemes(const QString& name) {
        const QString dir = qEnvironmentVariable("CR_SCREENSHOT_DIR");
        if (dir.isEmpty())
            return;
        QDir().mkpath(dir);
        for (const QString& theme : {QStringLiteral("light"), QStringLiteral("dark")}) {
            root->theme()->setChoice(theme);
            QTRY_COMPARE(root->theme()->dark(), theme == QLatin1String("dark"));
            QTest::qWait(400); // the theme's fade
            view->grabWindow().save(dir + QLatin1Char('/') + name + QLatin1Char('-') + theme + QStringLiteral(".png"));
        }
        root->theme()->setChoice(QStringLiteral("light"));
    }

private Q_SLOTS:
    void initTestCase() { AppBottomSheetApi().setAnimationsDisabled(true); }

    void init() {
        service = crtest::startService();
        auto& sessions = service->state<devservice::SessionArea>(devservice::SessionArea::key);
        sessions.preferences = devservice::Json::parse(R"({"preferences":{"theme":"light"}})");
        sessions.mailboxes[QStringLiteral("1002")] = devservice::Json::parse(
            R"([{"id":"mb-projects","address":"projects@clients.example"},{"id":"mb-billing","address":"billing@clients.example"}])");
        contacts().contacts[QStringLiteral("1002/mb-projects")] =
            devservice::Json::parse(R"([{"id":7,"name":"Ada Quill","email":"ada@clients.example"}])");
        auto* storage = new MemorySecureStorage();
        client = makeShared<ApiClient>(storage);
        storage->setParent(client.get());
        notices = makeShared<FeedbackQueue>([](std::chrono::milliseconds, std::function<void()>) {});
        scope = std::make_unique<ProviderScope>(std::vector<ProviderOverride>{
            apiClientProvider.overrideWith(client), liveModeProvider.overrideWithValue(true),
            feedbackProvider.overrideWith(notices)});
        qputenv("CORVANE_RIDIRA_SERVICE_ORIGIN", service->origin().toUtf8());
        crtest::wait(session().initialize());
        auto& auth = devservice::authState(*service);
        const auto signedIn = auth.seedSession(QStringLiteral("u-1001"));
        crtest::wait(session().accept(ApiReply{auth.signInData(signedIn), auth.signInMisc(signedIn)}));
        QTRY_COMPARE(session().state().mailbox, QStringLiteral("mb-projects"));
        root = std::make_unique<RootView>(*scope, nullptr);
        view = std::make_unique<QQuickView>();
        view->resize(1280, 860);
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
        qunsetenv("CORVANE_RIDIRA_SERVICE_ORIGIN");
    }

    void contactsSheet() {
        router().go(QStringLiteral("/emails?workspace=1002&folderId=inbox&search=x"));
        QTRY_VERIFY(find(QStringLiteral("railContacts")));
        service->clearLog();
        press(find(QStringLiteral("railContacts")), QStringLiteral("Contacts"));
        QTRY_COMPARE(contactRows(), QStringList{QStringLiteral("ada@clients.example")});
        // The listing of the address's folder, from its start and without the search.
        bool listed = false;
        for (const auto& r : service->requestsTo(base))
            listed = listed || (r.method == "GET" && r.rawQuery == QLatin1String("folderId=inbox&position=0"));
        QVERIFY(listed);
        QTRY_VERIFY(query("panels").contains(QLatin1String("mail-contacts")));
        bothThemes(QStringLiteral("mail-contacts"));

        // Add: blanks are refused by the form; the sent texts are trimmed.
        press(find(QStringLiteral("addMailContact")), QStringLiteral("Add mail contact"));
        QTRY_VERIFY(find(QStringLiteral("apiForm")));
        auto* form = find(QStringLiteral("apiForm"))->property("form").value<ApiFormState*>();
        QVERIFY(form);
        form->setText(QStringLiteral("name"), QStringLiteral("   "));
        form->setText(QStringLiteral("email"), QStringLiteral(" bo@clients.example "));
        form->confirm();
        QTRY_COMPARE(form->message(QStringLiteral("name")), QStringLiteral("Enter name."));
        QVERIFY(posts().isEmpty());
        form->setText(QStringLiteral("name"), QStringLiteral(" Bo Reyes "));
        form->confirm();
        QTRY_COMPARE(contactRows(), (QStringList{QStringLiteral("ada@clients.example"), QStringLiteral("bo@clients.example")}));
        QCOMPARE(posts().last(), (devservice::Json{{"action", "contact.save"}, {"name", "Bo Reyes"}, {"email", "bo@clients.example"}}));
        QTRY_VERIFY(shownNotices().contains(QStringLiteral("Saved.")));

        // Remove: the id as the server gave it; a refused one shows the failure's text and keeps the row.
        contacts().failing.insert(QStringLiteral("contact.delete"));
        press(findIn(find(QStringLiteral("mailContact-0")), QStringLiteral("removeMailContact")), QStringLiteral("Remove contact"));
        QTRY_VERIFY2(shownNotices().contains(QStringLiteral("Check the entered details and try again.")),
                     qPrintable(shownNotices().join(" | ")));
        QCOMPARE(contactRows().size(), 2);
        contacts().failing.clear();
        press(findIn(find(QStringLiteral("mailContact-0")), QStringLiteral("removeMailContact")), QStringLiteral("Remove contact"));
        QTRY_COMPARE(contactRows(), QStringList{QStringLiteral("bo@clients.example")});
        QVERIFY(posts().last()["contactId"].is_number());
        QCOMPARE(posts().last()["contactId"].get<double>(), 7.0);
        QTRY_VERIFY(shownNotices().contains(QStringLiteral("Action accepted.")));
    }

    // What a mail window shows on its link: that message alone under the plain "Email" bar.
    void mailWindowShowsItsMessage() {
        router().go(QStringLiteral("/emails?workspace=1002&mailbox=mb-projects&message=inbox-3&mailWindow=1"));
        QTRY_VERIFY(find(QStringLiteral("mailWindowBar")));
        QTRY_VERIFY(find(QStringLiteral("mailReader")));
        QObject* reader = find(QStringLiteral("mailReader"))->property("readerState").value<QObject*>();
        QVERIFY(reader);
        QTRY_COMPARE(reader->property("shownId").toString(), QStringLiteral("inbox-3"));
        QVERIFY(!find(QStringLiteral("mailList")));
        QVERIFY(!find(QStringLiteral("railContacts")));
        QVERIFY(!find(QStringLiteral("mailboxSelector")));
        bothThemes(QStringLiteral("mail-window"));
    }

    // The narrow page's own buttons: the contacts sheet and the mailbox picker, both kept in the
    // address; and the page's own restore of either from the address, at either width.
    void narrowPageButtons() {
        view->resize(420, 860);
        router().go(QStringLiteral("/emails?workspace=1002&folderId=inbox"));
        QTRY_VERIFY(find(QStringLiteral("contactsButton")));
        QVERIFY(!find(QStringLiteral("railContacts")));
        QVERIFY(find(QStringLiteral("mailboxButton")));
        bothThemes(QStringLiteral("mail-narrow-buttons"));
        press(find(QStringLiteral("contactsButton")), QStringLiteral("Contacts"));
        QTRY_COMPARE(contactRows(), QStringList{QStringLiteral("ada@clients.example")});
        QTRY_VERIFY(query("panels").contains(QLatin1String("mail-contacts")));
        // A second press while the sheet is open does nothing.
        press(find(QStringLiteral("contactsButton")), QStringLiteral("Contacts"));
        QTest::qWait(0);
        QCOMPARE(query("panels").count(QLatin1String("mail-contacts")), 1);
        router().go(QStringLiteral("/emails?workspace=1002&folderId=inbox"));
        QTRY_VERIFY(!find(QStringLiteral("mailContact-0")));

        press(find(QStringLiteral("mailboxButton")), QStringLiteral("Mailbox"));
        QTRY_VERIFY(find(QStringLiteral("option:mb-billing")));
        QTRY_VERIFY(query("panels").contains(QLatin1String("mailboxes")));
    }

    void addressReopensTheSheets_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("panel");
        QTest::addColumn<QString>("shown");
        for (const int width : {420, 1280}) {
            const QByteArray w = QByteArray::number(width);
            QTest::newRow(w + " contacts") << width << QStringLiteral("mail-contacts") << QStringLiteral("mailContact-0");
            QTest::newRow(w + " mailboxes") << width << QStringLiteral("mailboxes") << QStringLiteral("option:mb-billing");
        }
    }
    void addressReopensTheSheets() {
        QFETCH(int, width);
        QFETCH(QString, panel);
        QFETCH(QString, shown);
        view->resize(width, 860);
        QTRY_COMPARE(view->width(), width);
        router().go(QStringLiteral("/emails?workspace=1002&folderId=inbox&panels=") +
                    QString::fromUtf8(QUrl::toPercentEncoding(QStringLiteral(R"([{"id":"%1"}])").arg(panel))));
        QTRY_VERIFY2(find(shown), qPrintable(router().location()));
        QVERIFY(query("panels").contains(panel));
    }

    void mailboxSelector() {
        router().go(QStringLiteral("/emails?workspace=1002&folderId=inbox&position=50&search=x&message=inbox-2"));
        QTRY_VERIFY(find(QStringLiteral("mailboxSelector")));
        QTRY_COMPARE(find(QStringLiteral("mailboxSelector"))->property("tooltip").toString(),
                     QStringLiteral("Mailbox: projects@clients.example"));
        press(find(QStringLiteral("mailboxSelector")), QStringLiteral("Mailbox: projects@clients.example"));
        QTRY_VERIFY(find(QStringLiteral("option:mb-billing")));
        QVERIFY(find(QStringLiteral("option:mb-projects")));
        QQuickItem* option = find(QStringLiteral("option:mb-billing"));
        QTest::mouseClick(view.get(), Qt::LeftButton, {},
                          option->mapToScene(QPointF(option->width() / 2, option->height() / 2)).toPoint());
        QTRY_COMPARE(session().state().mailbox, QStringLiteral("mb-billing"));
        QTRY_COMPARE(query("mailbox"), QStringLiteral("mb-billing"));
        QCOMPARE(query("search"), QStringLiteral("x"));
        const QUrlQuery q(QUrl(router().location()).query());
        for (const char* gone : {"folderId", "folder", "position", "message"})
            QVERIFY2(!q.hasQueryItem(QLatin1String(gone)), gone);
        QTRY_COMPARE(find(QStringLiteral("mailboxSelector"))->property("tooltip").toString(),
                     QStringLiteral("Mailbox: billing@clients.example"));

        // The choice is kept per user and workspace: activating the workspace again starts in it.
        crtest::wait(session().activate(QStringLiteral("1002")));
        QCOMPARE(session().state().mailbox, QStringLiteral("mb-billing"));
    }
};

} // namespace tst_mail_contacts_window_ns

CR_TEST_MAIN(tst_mail_contacts_window_ns::TestMailContactsWindow)
#include "tst_mail_contacts_window.moc"
