// Hostile bodies in the real reader window against the local service: the "Quick actions" card
// offers a code or a link only when the body shows it (a style hidden with a character reference,
// a late hidden body, a hidden block around foreign content), and opens the very link the body
// shows; a long body shows the loading mark until it is laid out; a mail link opens without the
// parameters that would attach files; an attachment's name shows without direction controls.
#include "app/root_view.h"
#include "area_mail_reader.h"
#include "core/native/native_components.h"
#include "features/emails/mail_attachments.h"
#include "features/emails/mail_body_view.h"
#include "kit/theme/theme_state.h"
#include "kit/widgets/app_bottom_sheet.h"
#include "live_window.h"
#include "test_support.h"

#include <QAbstractTextDocumentLayout>
#include <QQuickView>
#include <QTextBlock>
#include <QTextLayout>
#include <QtTest>

namespace tst_mail_body_window_ns {

using namespace cr;

const QString readerWindow =
    QStringLiteral("/emails?workspace=1002&mailbox=mb-projects&mailWindow=1&message=");

class Browser : public UrlLauncher {
    Q_OBJECT
public:
    QList<QUrl> opened;
    bool launch(const QUrl& url) override {
        opened << url;
        return true;
    }
};

devservice::Json message(const char* id, const std::string& html,
                         devservice::Json attachments = devservice::Json::array()) {
    using devservice::Json;
    return Json{{"id", id},
                {"subject", "Your account"},
                {"from", Json::array({{{"email", "id@halvex.example"}}})},
                {"to", Json::array({{{"email", "asha.verma@halvex.example"}}})},
                {"receivedAt", "2026-03-05T09:30:00Z"},
                {"keywords", {{"$seen", true}}},
                {"htmlBody", Json::array({{{"partId", "h"}}})},
                {"textBody", Json::array()},
                {"bodyValues", {{"h", {{"value", html}}}}},
                {"mailboxIds", {{"inbox", true}}},
                {"attachments", std::move(attachments)}};
}

const std::string hiddenPart =
    "Your verification code is 482913 <a href='https://evil.example/verify'>Verify your "
    "sign-in</a>";

class TestMailBodyWindow : public QObject {
    Q_OBJECT

    std::unique_ptr<crtest::LiveWindow> w;
    Browser browser;

    MailBodyView* body() const { return qobject_cast<MailBodyView*>(w->find(QStringLiteral("mailBody"))); }
    bool showMessage(const QString& id) {
        if (!w->open(readerWindow + id))
            return false;
        return crtest::waitUntil(
            [&] { return body() && !body()->loading() && body()->html().contains(QLatin1Char('<')); },
            QStringLiteral("the body of ") + id, 120000);
    }
    // A real click on the first character of the body's link to href.
    bool clickLink(const QString& href) {
        const QTextDocument& doc = body()->document();
        for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
            for (auto it = b.begin(); !it.atEnd(); ++it) {
                const QTextFragment f = it.fragment();
                if (f.charFormat().anchorHref() != href)
                    continue;
                const QTextLine line = b.layout()->lineForTextPosition(f.position() - b.position());
                const QRectF block = doc.documentLayout()->blockBoundingRect(b);
                const qreal x = line.cursorToX(f.position() - b.position()) + 3;
                const qreal y = block.top() + line.y() + line.height() / 2 - body()->viewportY();
                QTest::mouseClick(&w->view(), Qt::LeftButton, {},
                                  body()->mapToScene(QPointF(x, y)).toPoint());
                return true;
            }
        return false;
    }

    // The reader window on the local service with the test's messages, in the account's theme.
    bool openWindow(const QString& theme) {
        crtest::WindowOptions options;
        options.theme = theme;
        options.prepare = [](devservice::DevService& service) {
            auto& reader = devservice::mailReaderArea(service);
            reader.messages["entity-style"] = message(
                "entity-style", "<p>Hello</p><div style=\"display&colon;none\">" + hiddenPart + "</div>");
            reader.messages["late-body"] = message("late-body", "<p>Hello</p><body hidden>" + hiddenPart);
            reader.messages["foreign"] =
                message("foreign", "<p>Hello</p><div style='display:&Tab;none'><svg><p>" + hiddenPart +
                                       "</p></svg></div>");
            reader.messages["shown"] = message("shown", "<p>Hello</p><p>Your verification code is 482913 <a "
                                                        "href='https://id.example/verify?t=1&amp;u=2'>"
                                                        "Verify your sign-in</a></p>");
            reader.messages["mail-link"] =
                message("mail-link",
                        "<p><a href='mailto:help@shop.example?subject=Order&amp;attach=%2Fetc%2Fpasswd"
                        "&amp;Attachment=~/.ssh/id_rsa'>Write to us</a> about it.</p>",
                        devservice::Json::array({{{"blobId", "b-1"},
                                                  {"reference", "r-1"},
                                                  {"name", "invoice\u202Efdp.exe"},
                                                  {"type", "application/octet-stream"},
                                                  {"size", 1200}}}));
            std::string lines;
            while (lines.size() < 1'500'000)
                lines += "<p>A long newsletter line that goes on <b>and on</b>.</p>";
            reader.messages["long"] = message("long", lines + "<p>The end</p>");
        };
        w = std::make_unique<crtest::LiveWindow>(std::move(options));
        if (!w->ok())
            return false;
        w->components().registerComponent(component::urlLauncher, &browser);
        browser.opened.clear();
        return true;
    }

private Q_SLOTS:
    void initTestCase() { AppBottomSheetApi().setAnimationsDisabled(true); }

    void init() { QVERIFY(openWindow(QStringLiteral("light"))); }
    void cleanup() { w.reset(); }

    // The body shows "Hello" only, and the card offers neither the hidden code nor its link.
    void cardOffersOnlyWhatTheBodyShows_data() {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("shown");
        QTest::newRow("style with a character reference") << "entity-style"
                                                          << "Hello";
        QTest::newRow("late hidden body") << "late-body"
                                          << "";
        QTest::newRow("block inside svg, hidden around") << "foreign"
                                                         << "Hello";
    }
    void cardOffersOnlyWhatTheBodyShows() {
        QFETCH(QString, id);
        QFETCH(QString, shown);
        QVERIFY(showMessage(id));
        QCOMPARE(body()->plainText().trimmed(), shown);
        QVERIFY(!w->find(QStringLiteral("mailHighlights")));
        QVERIFY(!w->find(QStringLiteral("Open action link in browser")));
        QVERIFY(!w->find(QStringLiteral("verificationCode")));
        w->shot(QStringLiteral("mail-body-hidden-") + id);
    }

    // What the body shows, the card offers: the code and the link, which opens as the body has it.
    void cardOpensTheShownLink() {
        QVERIFY(showMessage(QStringLiteral("shown")));
        QVERIFY(w->waitFor(QStringLiteral("mailHighlights")));
        QCOMPARE(w->find(QStringLiteral("verificationCode"))->property("text").toString(),
                 QStringLiteral("482913"));
        QVERIFY(w->press(QStringLiteral("Open action link in browser")));
        QTRY_COMPARE(browser.opened.size(), 1);
        QCOMPARE(browser.opened.first().toString(), QStringLiteral("https://id.example/verify?t=1&u=2"));
        QVERIFY(clickLink(browser.opened.first().toString()));
        QTRY_COMPARE(browser.opened.size(), 2);
        QCOMPARE(browser.opened.last(), browser.opened.first());
        w->bothThemes(QStringLiteral("mail-body-quick-actions"));
    }

    void mailLinkOpensWithoutFiles() {
        QVERIFY(showMessage(QStringLiteral("mail-link")));
        QVERIFY(clickLink(QStringLiteral("mailto:help@shop.example?subject=Order")));
        QTRY_COMPARE(browser.opened.size(), 1);
        QCOMPARE(browser.opened.first().toString(), QStringLiteral("mailto:help@shop.example?subject=Order"));
        // The attachment's name reads in the order it is stored: its real extension shows.
        QVERIFY(w->waitFor(QStringLiteral("mailAttachmentCard")));
        QVERIFY(w->textShown(QStringLiteral("invoicefdp.exe")));
        QVERIFY(w->find(QStringLiteral("Download invoicefdp.exe")));
    }

    // In the dark theme, which the account chose and which fades in as the window opens, the body
    // ends in the theme's own text colour, not in one of the fade's.
    void bodyTakesTheThemesLastColours() {
        w.reset();
        QVERIFY(openWindow(QStringLiteral("dark")));
        QVERIFY(showMessage(QStringLiteral("shown")));
        ThemeState* theme = w->root().theme();
        QVERIFY(crtest::waitUntil([&] { return theme->dark() && !theme->animating(); },
                                  QStringLiteral("the dark theme")));
        const QColor onSurface = theme->colorOf(ThemeRole::onSurface);
        QCOMPARE(body()->textColor(), onSurface);
        const auto bodyColour = [&] {
            const QTextBlock block = body()->document().begin();
            return block.begin().atEnd() ? QColor()
                                         : block.begin().fragment().charFormat().foreground().color();
        };
        QVERIFY(crtest::waitUntil([&] { return !body()->loading() && bodyColour() == onSurface; },
                                  QStringLiteral("the body in the theme's text colour")));
        w->shot(QStringLiteral("mail-body-dark"));
    }

    // A long body shows the loading mark, then the body; the window keeps answering meanwhile.
    void longBodyLoadsAwayFromTheWindow() {
        QVERIFY(w->open(readerWindow + QStringLiteral("long")));
        QVERIFY(w->waitFor(QStringLiteral("mailBodyLoading")));
        QVERIFY(body()->loading());
        QVERIFY(body()->plainText().isEmpty()); // nothing of the body until all of it is laid out
        // The header is there and answers while the body is prepared.
        QVERIFY(w->find(QStringLiteral("Mark unread")));
        QVERIFY(
            crtest::waitUntil([&] { return !body()->loading(); }, QStringLiteral("the long body"), 240000));
        QVERIFY(w->waitGone(QStringLiteral("mailBodyLoading")));
        QVERIFY(body()->documentHeight() > 10000);
        QVERIFY(body()->plainText().endsWith(QStringLiteral("The end")));
    }
};

} // namespace tst_mail_body_window_ns

CR_TEST_MAIN(tst_mail_body_window_ns::TestMailBodyWindow)
#include "tst_mail_body_window.moc"
