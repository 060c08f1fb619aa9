// The composer in the real window: opened from the page's compose button and from the reader's
// Reply and Forward, the recipient field's chips and typing, the sheet's link, a second composer of
// the same reply in another process (two messages, each with its own text), and (with
// CR_SCREENSHOT_DIR set) pictures of a new message, a reply and a forward in both themes.
#include "area_mail_reader.h"
#include "area_mail_send.h"
#include "core/api/api_client.h"
#include "core/session/secure_storage_factory.h"
#include "core/session/session_controller.h"
#include "features/emails/live_composer.h"
#include "features/emails/mail_outbox_claim_io.h"
#include "features/emails/mail_outbox_records.h"
#include "features/emails/mail_recipient_field.h"
#include "kit/feedback.h"
#include "live_window.h"
#include "navigation/router.h"
#include "test_support.h"

#include <QProcess>
#include <QQuickItem>
#include <QUuid>
#include <QtTest>

using namespace cr;

namespace tst_live_composer_window_ns {
const QString page = QStringLiteral("/emails?workspace=1002&mailbox=mb-projects");

void seedComposerMessages(devservice::DevService& service) {
    using devservice::Json;
    auto& r = devservice::mailReaderArea(service);
    r.messages["ms-1"] = Json{
        {"id", "ms-1"},
        {"subject", "Quarterly figures"},
        {"from", Json::array({{{"name", "Priya Nair"}, {"email", "priya@halvex.example"}}})},
        {"to", Json::array({{{"email", "asha.verma@halvex.example"}}})},
        {"receivedAt", "2026-03-05T09:30:00Z"},
        {"keywords", {{"$seen", true}}},
        {"htmlBody", Json::array({{{"partId", "h"}}})},
        {"bodyValues",
         {{"h",
           {{"value", "<p>Hi Asha,</p><p>The <b>figures</b> for the quarter are attached.</p>"
                      "<ul><li>Revenue up 12%</li><li>Costs flat</li></ul><p>Priya</p>"}}}}},
        {"mailboxIds", {{"inbox", true}}},
        {"attachments",
         Json::array(
             {{{"blobId", "fig"}, {"name", "figures.pdf"}, {"type", "application/pdf"}, {"size", 48000}}})}};
}

class TestLiveComposerWindow : public QObject {
    Q_OBJECT

    std::unique_ptr<crtest::LiveWindow> w;

    LiveComposerState* composer() const {
        QQuickItem* c = w->find(QStringLiteral("liveComposer"));
        return c ? c->property("composerState").value<LiveComposerState*>() : nullptr;
    }
    bool composerReady() {
        return crtest::waitUntil([&] { return composer() && !composer()->restoring(); },
                                 QStringLiteral("the composer"));
    }
    bool openFromReader(const QString& id, const QString& button) {
        return w->open(page + QStringLiteral("&message=") + id) && w->press(button) && composerReady();
    }
    void start(crtest::WindowOptions options) {
        options.prepare = [](devservice::DevService& service) { seedComposerMessages(service); };
        w = std::make_unique<crtest::LiveWindow>(std::move(options));
        QVERIFY(w->ok());
        QTRY_COMPARE(w->session().state().mailbox, QStringLiteral("mb-projects"));
    }
    static QString sentText(const devservice::Json& body) {
        return QString::fromStdString(body["compose"].value("text", std::string()));
    }

private Q_SLOTS:
    void init() {
        if (QString::fromLatin1(QTest::currentTestFunction()) !=
            QLatin1String("twoComposersOfOneReplySendTwoMessages"))
            start({});
    }
    void cleanup() { w.reset(); }

    // The compose button opens "Compose email"; chips come from typing, a comma and Enter, and an
    // address that is not accepted stays typed with the field's error.
    void newMessage() {
        QVERIFY(w->open(page));
        QVERIFY(w->press(QStringLiteral("Compose email")));
        QVERIFY(composerReady());
        QTRY_VERIFY(w->router().location().contains(QStringLiteral("live-compose")));
        QQuickItem* to = w->await(QStringLiteral("composerTo"));
        QVERIFY(to);
        QQuickItem* input = w->find(QStringLiteral("recipientInput"), to);
        QVERIFY(w->typeInto(input, QStringLiteral("ann@halvex.example,")));
        QTRY_COMPARE(composer()->to(), QStringLiteral("ann@halvex.example,"));
        QCOMPARE(input->property("text").toString(), QString());
        QVERIFY(w->typeInto(input, QStringLiteral("bob"), false));
        w->key(Qt::Key_Return);
        QTRY_COMPARE(composer()->to(), QStringLiteral("ann@halvex.example,bob"));
        auto* field = to->property("fieldState").value<MailRecipientFieldState*>();
        QCOMPARE(field->chips(), QStringList{QStringLiteral("ann@halvex.example")});
        QCOMPARE(field->errorText(), QStringLiteral("Enter a valid email address."));
        QCOMPARE(input->property("text").toString(), QStringLiteral("bob"));
        // The chip's remove button writes the owner text without it.
        QVERIFY(w->press(QStringLiteral("Remove ann@halvex.example")));
        QTRY_COMPARE(composer()->to(), QStringLiteral("bob"));
        QVERIFY(w->typeInto(input, QStringLiteral("ann@halvex.example,leo@halvex.example,")));
        QTRY_COMPARE(field->chips().size(), 2);
        QVERIFY(w->type(QStringLiteral("composerSubject"), QStringLiteral("Launch checklist")));
        QTRY_COMPARE(composer()->subject(), QStringLiteral("Launch checklist"));
        QVERIFY(w->type(QStringLiteral("mailRichTextArea"),
                        QStringLiteral("Hi both,\n\nThe checklist for Thursday is below.")));
        QTRY_VERIFY(
            composer()->document()->plainText().contains(QLatin1String("The checklist for Thursday")));
        QTRY_VERIFY(w->find(QStringLiteral("composerSend"))->isEnabled());
        w->bothThemes(QStringLiteral("composer-new"));
    }

    void replyAndForward() {
        QVERIFY(openFromReader(QStringLiteral("ms-1"), QStringLiteral("Reply")));
        LiveComposerState* reply = composer();
        QCOMPARE(reply->mode(), QStringLiteral("Reply"));
        QCOMPARE(reply->to(), QStringLiteral("priya@halvex.example,"));
        QCOMPARE(reply->subject(), QStringLiteral("Re: Quarterly figures"));
        QVERIFY(w->waitFor(QStringLiteral("Remove priya@halvex.example")));
        w->bothThemes(QStringLiteral("composer-reply"));
        QVERIFY(w->press(QStringLiteral("closePanelButton")));
        QTRY_VERIFY(!composer());

        QVERIFY(openFromReader(QStringLiteral("ms-1"), QStringLiteral("Forward")));
        LiveComposerState* forward = composer();
        QCOMPARE(forward->subject(), QStringLiteral("Fwd: Quarterly figures"));
        QCOMPARE(forward->to(), QString());
        QCOMPARE(int(forward->attachments().size()), 1);
        w->bothThemes(QStringLiteral("composer-forward"));
    }

    // A reply whose draft another composer holds (here: the test) opens as a copy of its own and
    // says so above its fields.
    void aSecondComposerSaysSo() {
        const MailScope scope = MailScope::of(*w->client().credentials(), w->session().state());
        std::optional<OutboxClaim> other =
            OutboxClaim::tryTake(mailDraftKey(scope, QStringLiteral("ms-1"), QStringLiteral("Reply")));
        QVERIFY(other);
        QVERIFY(openFromReader(QStringLiteral("ms-1"), QStringLiteral("Reply")));
        QVERIFY(!composer()->ownsDraft());
        QVERIFY(w->waitForText(LiveComposerState::secondCopyText));
        QVERIFY(w->find(QStringLiteral("composerSend"))->isEnabled() || !composer()->canSend());
        w->bothThemes(QStringLiteral("composer-second-copy"));
    }

    // Reply in the main window, and Reply to the same message in a mail window (a process of its
    // own on the same secure store), each with its own text: the second composer gets a send of its
    // own, and the service takes two messages, one with each text.
    void twoComposersOfOneReplySendTwoMessages() {
        qputenv("CORVANE_RIDIRA_TEST_SECRET_SCOPE",
                (QStringLiteral("two-composers-") + QUuid::createUuid().toString(QUuid::Id128)).toUtf8());
        crtest::WindowOptions options;
        options.platformStore = true;
        start(std::move(options));
        QVERIFY(openFromReader(QStringLiteral("ms-1"), QStringLiteral("Reply")));
        QVERIFY(composer()->ownsDraft());
        const QString mine = QStringLiteral("Sent from the main window.");
        QVERIFY(w->type(QStringLiteral("mailRichTextArea"), mine));
        // The draft, with its key, is on the device for the other process to find.
        const QString draftKey = composer()->cacheKey();
        QTRY_VERIFY_WITH_TIMEOUT(
            crtest::wait(w->secureStore().read(draftKey)).value_or(QString()).contains(mine), 30000);

        const QString theirs = QStringLiteral("Sent from the mail window.");
        QProcess other;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("CR_SECOND_COMPOSER"), QStringLiteral("1"));
        other.setProcessEnvironment(env);
        other.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        other.start(QStringLiteral(CR_MAIL_SEND_HELPER),
                    {QStringLiteral("send"), QStringLiteral("ms-1"), theirs});
        QVERIFY(crtest::waitUntil([&] { return other.state() == QProcess::NotRunning; },
                                  QStringLiteral("the mail window's send"), 180000));
        const QByteArray said = other.readAllStandardOutput();
        QVERIFY2(said.contains("sent\n"), said.constData());

        QVERIFY(w->press(QStringLiteral("composerSend")));
        QTRY_VERIFY_WITH_TIMEOUT(!composer(), 30000);
        auto& send = devservice::mailSendArea(w->service());
        QStringList texts;
        for (const auto& body : send.sent)
            texts << sentText(body);
        QVERIFY2(texts.filter(theirs).size() == 1 && texts.filter(mine).size() == 1,
                 qPrintable(texts.join(" | ")));
        QCOMPARE(send.sent.size(), 2);
        QVERIFY(send.sent[0]["compose"]["key"] != send.sent[1]["compose"]["key"]);
        // The mail window's composer knew it was the second one.
        QVERIFY2(said.contains("second copy"), said.constData());
        w.reset();
        qunsetenv("CORVANE_RIDIRA_TEST_SECRET_SCOPE");
    }
};

} // namespace tst_live_composer_window_ns

CR_TEST_MAIN(tst_live_composer_window_ns::TestLiveComposerWindow)
#include "tst_live_composer_window.moc"
