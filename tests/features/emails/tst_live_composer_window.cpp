// The composer in the real window: opened from the page's compose button and from the reader's
// Reply and Forward, the recipient field's chips and typing, the sheet's link, and (with
// CR_SCREENSHOT_DIR set) pictures of a new message, a reply and a forward in both themes.
#include "app/root_view.h"
#include "area_auth.h"
#include "area_mail_reader.h"
#include "area_session.h"
#include "core/api/api_client.h"
#include "core/session/secure_storage_factory.h"
#include "core/session/session_controller.h"
#include "core/session/session_credentials.h"
#include "core/startup_providers.h"
#include "features/emails/live_composer.h"
#include "features/emails/mail_recipient_field.h"
#include "kit/feedback.h"
#include "kit/theme/theme_state.h"
#include "kit/widgets/app_bottom_sheet.h"
#include "navigation/router.h"
#include "test_support.h"

#include <QDir>
#include <QQuickItem>
#include <QQuickView>
#include <QtTest>

using namespace cr;

namespace tst_live_composer_window_ns {
const QString page = QStringLiteral("/emails?workspace=1002&mailbox=mb-projects");

QQuickItem* findIn(QQuickItem* item, const QString& name) {
    if (!item || !item->isVisible())
        return nullptr;
    if (item->objectName() == name)
        return item;
    const auto children = item->childItems();
    for (auto it = children.rbegin(); it != children.rend(); ++it)
        if (QQuickItem* found = findIn(*it, name))
            return found;
    return nullptr;
}

class TestLiveComposerWindow : public QObject {
    Q_OBJECT

    std::unique_ptr<devservice::DevService> service;
    std::shared_ptr<ApiClient> client;
    std::shared_ptr<FeedbackQueue> notices;
    MemorySecureStorage* store = nullptr;
    std::unique_ptr<ProviderScope> scope;
    std::unique_ptr<RootView> root;
    std::unique_ptr<QQuickView> view;

    Router& router() { return scope->read(routerProvider); }
    QQuickItem* find(const QString& name, QQuickItem* in = nullptr) const {
        return findIn(in ? in : view->contentItem(), name);
    }
    LiveComposerState* composer() const {
        QQuickItem* c = find(QStringLiteral("liveComposer"));
        return c ? c->property("composerState").value<LiveComposerState*>() : nullptr;
    }
    QQuickItem* tooltipButton(const QString& tooltip) const {
        std::function<QQuickItem*(QQuickItem*)> walk = [&](QQuickItem* item) -> QQuickItem* {
            if (!item->isVisible())
                return nullptr;
            if (item->property("tooltip").toString() == tooltip)
                return item;
            for (QQuickItem* c : item->childItems())
                if (QQuickItem* f = walk(c))
                    return f;
            return nullptr;
        };
        return walk(view->contentItem());
    }
    void click(QQuickItem* item) {
        QVERIFY(item);
        QTest::mouseClick(view.get(), Qt::LeftButton, {},
                          item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
    }
    void typeText(const QString& text) {
        for (const QChar c : text)
            QTest::keyClick(view.get(), c.toLatin1());
    }
    void shot(const QString& name) {
        const QString dir = qEnvironmentVariable("CR_SCREENSHOT_DIR");
        if (dir.isEmpty())
            return;
        QTest::mouseMove(view.get(), QPoint(view->width() - 5, view->height() - 5)); // no tooltip in the picture
        QTest::qWait(1200); // let the theme's fade end before the grab
        QDir().mkpath(dir);
        view->grabWindow().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
    }
    void shots(const QString& name) {
        if (qEnvironmentVariableIsEmpty("CR_SCREENSHOT_DIR"))
            return;
        shot(name + QStringLiteral("-light"));
        root->theme()->setChoice(QStringLiteral("dark"));
        QTRY_VERIFY(root->theme()->dark());
        shot(name + QStringLiteral("-dark"));
        root->theme()->setChoice(QStringLiteral("light"));
        QTRY_VERIFY(!root->theme()->dark());
    }
    LiveComposerState* openFromReader(const QString& id, const QString& button) {
        router().go(page + QStringLiteral("&message=") + id);
        QTRY_VERIFY_WITH_TIMEOUT_HELPER(tooltipButton(button) && tooltipButton(button)->isEnabled(), 30000);
        QTest::mouseClick(view.get(), Qt::LeftButton, {},
                          tooltipButton(button)->mapToScene(QPointF(10, 10)).toPoint());
        QTRY_VERIFY_WITH_TIMEOUT_HELPER(composer() && !composer()->restoring(), 30000);
        return composer();
    }

    void seed() {
        using devservice::Json;
        auto& r = devservice::mailReaderArea(*service);
        r.messages["ms-1"] = Json{
            {"id", "ms-1"}, {"subject", "Quarterly figures"},
            {"from", Json::array({{{"name", "Priya Nair"}, {"email", "priya@halvex.example"}}})},
            {"to", Json::array({{{"email", "asha.verma@halvex.example"}}})},
            {"receivedAt", "2026-03-05T09:30:00Z"}, {"keywords", {{"$seen", true}}},
            {"htmlBody", Json::array({{{"partId", "h"}}})},
            {"bodyValues", {{"h", {{"value", "<p>Hi Asha,</p><p>The <b>figures</b> for the quarter are attached.</p>"
                                             "<ul><li>Revenue up 12%</li><li>Costs flat</li></ul><p>Priya</p>"}}}}},
            {"mailboxIds", {{"inbox", true}}},
            {"attachments", Json::array({{{"blobId", "fig"}, {"name", "figures.pdf"}, {"type", "application/pdf"}, {"size", 48000}}})}};
    }

private Q_SLOTS:
    void initTestCase() { AppBottomSheetApi().setAnimationsDisabled(true); }

    void init() {
        service = crtest::startService();
        service->state<devservice::SessionArea>(devservice::SessionArea::key).preferences =
            devservice::Json::parse(R"({"preferences":{"theme":"light"}})");
        seed();
        store = new MemorySecureStorage();
        client = makeShared<ApiClient>(store);
        store->setParent(client.get());
        notices = makeShared<FeedbackQueue>([](std::chrono::milliseconds, std::function<void()>) {});
        scope = std::make_unique<ProviderScope>(std::vector<ProviderOverride>{
            apiClientProvider.overrideWith(client), liveModeProvider.overrideWithValue(true),
            feedbackProvider.overrideWith(notices),
            secureStorageProvider.overrideWithValue(SecureStorageHandle{store})});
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
    }

    // The compose button opens "Compose email"; chips come from typing, a comma and Enter, and an
    // address that is not accepted stays typed with the field's error.
    void newMessage() {
        router().go(page);
        QTRY_VERIFY(tooltipButton(QStringLiteral("Compose email")));
        click(tooltipButton(QStringLiteral("Compose email")));
        QTRY_VERIFY(composer() && !composer()->restoring());
        QTRY_VERIFY(router().location().contains(QStringLiteral("live-compose")));
        QQuickItem* to = find(QStringLiteral("composerTo"));
        QVERIFY(to);
        QQuickItem* input = find(QStringLiteral("recipientInput"), to);
        click(input);
        QTRY_VERIFY(input->hasActiveFocus());
        typeText(QStringLiteral("ann@halvex.example,"));
        QTRY_COMPARE(composer()->to(), QStringLiteral("ann@halvex.example,"));
        QCOMPARE(input->property("text").toString(), QString());
        typeText(QStringLiteral("bob"));
        QTest::keyClick(view.get(), Qt::Key_Return);
        QTRY_COMPARE(composer()->to(), QStringLiteral("ann@halvex.example,bob"));
        auto* field = to->property("fieldState").value<MailRecipientFieldState*>();
        QCOMPARE(field->chips(), QStringList{QStringLiteral("ann@halvex.example")});
        QCOMPARE(field->errorText(), QStringLiteral("Enter a valid email address."));
        QCOMPARE(input->property("text").toString(), QStringLiteral("bob"));
        // The chip's remove button writes the owner text without it.
        QTRY_VERIFY(tooltipButton(QStringLiteral("Remove ann@halvex.example")));
        click(tooltipButton(QStringLiteral("Remove ann@halvex.example")));
        QTRY_COMPARE(composer()->to(), QStringLiteral("bob"));
        composer()->setTo(QStringLiteral("ann@halvex.example, leo@halvex.example,"));
        QTRY_COMPARE(field->chips().size(), 2);
        composer()->setSubject(QStringLiteral("Launch checklist"));
        composer()->document()->loadText(QStringLiteral("Hi both,\n\nThe checklist for Thursday is below."));
        QVERIFY(find(QStringLiteral("composerSend"))->isEnabled());
        QTRY_VERIFY2(find(QStringLiteral("mailRichTextArea"))->property("text").toString().contains(QLatin1String("checklist")),
                     qPrintable(find(QStringLiteral("mailRichTextArea"))->property("text").toString() + QLatin1Char('|') + composer()->document()->plainText()));
        shots(QStringLiteral("composer-new"));
    }

    void replyAndForward() {
        LiveComposerState* reply = openFromReader(QStringLiteral("ms-1"), QStringLiteral("Reply"));
        QVERIFY(reply);
        QCOMPARE(reply->mode(), QStringLiteral("Reply"));
        QCOMPARE(reply->to(), QStringLiteral("priya@halvex.example,"));
        QCOMPARE(reply->subject(), QStringLiteral("Re: Quarterly figures"));
        QTRY_VERIFY(tooltipButton(QStringLiteral("Remove priya@halvex.example")));
        shots(QStringLiteral("composer-reply"));
        QQuickItem* close = find(QStringLiteral("closePanelButton"));
        click(close);
        QTRY_VERIFY(!composer());

        LiveComposerState* forward = openFromReader(QStringLiteral("ms-1"), QStringLiteral("Forward"));
        QVERIFY(forward);
        QCOMPARE(forward->subject(), QStringLiteral("Fwd: Quarterly figures"));
        QCOMPARE(forward->to(), QString());
        QCOMPARE(int(forward->attachments().size()), 1);
        shots(QStringLiteral("composer-forward"));
    }
};

} // namespace tst_live_composer_window_ns

CR_TEST_MAIN(tst_live_composer_window_ns::TestLiveComposerWindow)
#include "tst_live_composer_window.moc"
