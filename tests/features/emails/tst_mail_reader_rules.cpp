// The reader's text rules as tables: what a body hides, how its colours give way to the theme,
// which links open, the verification code and action links, and the attachment helpers.
#include "features/emails/mail_attachments.h"
#include "features/emails/mail_body_view.h"
#include "features/emails/mail_highlights.h"
#include "kit/widgets/mail_body_html.h"
#include "test_support.h"

#include <QtTest>

#include <tuple>

using namespace cr;
using namespace cr::mail;

// Runs the mail reader's text rules against small inputs and compares exact results. Qt Test runs
// a slot once for each row that the slot of the same name ending in _data adds, and QFETCH reads
// the row's columns by name and type, so both halves must change together. The early tables call
// one function on one string. The later ones pass whole HTML bodies through the combined search,
// and highlightsCard follows a card and a body view through a sequence of states in which every
// step starts from the one before.
class TestMailReaderRules : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void hiddenElements_data() {
        QTest::addColumn<QString>("attribute");
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("hidden");
        // The attribute hides by being present, as in HTML, so even the value "false" gives a
        // hidden element.
        QTest::newRow("hidden, any value") << "hidden" << "false" << true;
        // Property names and values match in any case, with blanks around the colon, and a
        // trailing !important doesn't get in the way.
        QTest::newRow("display none, capitals, important") << "style" << "color:red; DISPLAY : NONE !Important" << true;
        QTest::newRow("visibility collapse") << "style" << "visibility:collapse" << true;
        QTest::newRow("mso-hide all") << "style" << "mso-hide:all" << true;
        // Opacity is judged as a number: "0.0" hides as zero would, while 0.5 stays visible.
        QTest::newRow("opacity 0.0") << "style" << "opacity:0.0" << true;
        QTest::newRow("opacity 0.5") << "style" << "opacity:0.5" << false;
        // QString's number conversion returns 0 on failure, so the success flag matters: without
        // it, "none" would count as fully transparent.
        QTest::newRow("opacity not a number") << "style" << "opacity:none" << false;
        QTest::newRow("declaration without colon") << "style" << "display none" << false;
        QTest::newRow("preheader beside another class") << "class" << "wrap preheader" << true;
        QTest::newRow("preview-text") << "class" << "preview-text" << true;
        // Class names are compared as whole words. A prefix match on "preheader" would hide this
        // element too.
        QTest::newRow("preheaders is another class") << "class" << "preheaders" << false;
    }
    void hiddenElements() {
        QFETCH(QString, attribute);
        QFETCH(QString, value);
        QFETCH(bool, hidden);
        QCOMPARE(mailElementIsHidden({{attribute, value}}), hidden);
    }

    void themeStylesReplaceMailColours() {
        const MailBodyColors colors{QColor(0xff111827), QColor(0xff31a4ff)};
        HtmlAttributes font{{"color", "#ff0000"}, {"bgcolor", "white"}, {"size", "3"}};
        // The call does two things: it returns the declarations to apply and edits the attributes
        // in place. The mail's color and bgcolor leave the map, and size, which is no colour,
        // stays.
        const auto decls = mailBodyStyles(colors, "font", font);
        QCOMPARE(decls, (StyleDeclarations{{"color", "#111827"}, {"background-color", "transparent"}}));
        // The style key is present with an empty value although the input had no style, so a
        // comparison must allow for it.
        QCOMPARE(font, (HtmlAttributes{{"size", "3"}, {"style", ""}}));

        // Colour declarations inside a style are dropped too, in any case and including the
        // background shorthand with its image. The font weight survives without a trailing
        // semicolon.
        HtmlAttributes span{{"style", "font-weight:bold; Color: red;background:#fff url(x)"}};
        mailBodyStyles(colors, "span", span);
        QCOMPARE(span.value("style"), QString("font-weight:bold"));
        HtmlAttributes link;
        // A link takes the second of the two colours, and its declaration comes first in the
        // returned list.
        QCOMPARE(mailBodyStyles(colors, "a", link).first().second, QString("#31a4ff"));
    }

    void linkTargets_data() {
        QTest::addColumn<QString>("href");
        QTest::addColumn<bool>("opens");
        QTest::newRow("https") << "https://example.com/a?b=1" << true;
        QTest::newRow("http, capital scheme") << "HTTP://example.com" << true;
        QTest::newRow("mailto") << "mailto:someone@example.com" << true;
        // Text before the @ can pass for the host to a reader, so an address with user information
        // is refused even over https.
        QTest::newRow("user information") << "https://user@evil.example/" << false;
        QTest::newRow("user and password") << "https://a:b@evil.example/" << false;
        QTest::newRow("javascript") << "javascript:alert(1)" << false;
        QTest::newRow("data") << "data:text/html,<script>x</script>" << false;
        QTest::newRow("relative") << "/settings" << false;
        QTest::newRow("file") << "file:///etc/passwd" << false;
    }
    void linkTargets() {
        QFETCH(QString, href);
        QFETCH(bool, opens);
        // The comparison covers only whether a target exists, not the address that comes back.
        QCOMPARE(mailLinkTarget(href).has_value(), opens);
    }

    void verificationCode_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("code");
        QTest::newRow("six digits") << "Your verification code is 482913." << "482913";
        // A run of nine digits is refused as a whole; its first digits must not be cut out and
        // offered as a code.
        QTest::newRow("nine digits") << "Your verification code is 482913771." << "";
        QTest::newRow("three digits") << "Your verification code is 482." << "";
        QTest::newRow("sign-in, later keyword") << "Order 12 shipped. Sign-in code: 7781" << "7781";
        // Four digits are enough in the sign-in row, so here it is the missing keyword that
        // rejects 1400.
        QTest::newRow("no keyword") << "Meet at 1400 tomorrow" << "";
        // With the blanks on both sides, 163 characters lie between the keyword and the digits,
        // which is past the limit of 160.
        QTest::newRow("gap longer than 160") << "code " + QString(161, 'x') + " 123456" << "";
    }
    void verificationCode() {
        QFETCH(QString, text);
        QFETCH(QString, code);
        // A missing result becomes an empty string here, so an empty code column means that no
        // code was found.
        QCOMPARE(mailCode(text).value_or(QString()), code);
    }

    void actionLinks_data() {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QStringList>("links");
        const QString signIn = "<a href=\"https://login.example.com/s?a=1&amp;b=2\">Sign in</a>";
        QTest::newRow("sign in over https") << signIn << QStringList{"https://login.example.com/s?a=1&b=2"};
        // Repeated addresses are merged, so the same button at the top and bottom of a mail gives
        // one link.
        QTest::newRow("same anchor twice") << signIn + signIn << QStringList{"https://login.example.com/s?a=1&b=2"};
        // The text "Go" says nothing about signing in, so these anchors qualify by the word verify
        // in their address. Of x0 to x4, the first three are kept in document order.
        QString five;
        for (int i = 0; i < 5; ++i)
            five += QString("<a href='https://x%1.example/verify'>Go</a>").arg(i);
        QTest::newRow("five give three")
            << five << QStringList{"https://x0.example/verify", "https://x1.example/verify", "https://x2.example/verify"};
        // The text would qualify, but an action link needs https, which is stricter than
        // mailLinkTarget, where plain http opens.
        QTest::newRow("plain http") << "<a href=\"http://login.example.com\">Sign in</a>" << QStringList{};
        QTest::newRow("user information") << "<a href=\"https://me@login.example.com\">Log in</a>" << QStringList{};
        QTest::newRow("address says reset")
            << "<a class=\"b\" href=\"https://example.com/reset-password?t=1\">Click <b>here</b></a>"
            << QStringList{"https://example.com/reset-password?t=1"};
        QTest::newRow("unrelated") << "<a href=\"https://shop.example/sale\">Sale</a>" << QStringList{};
    }
    void actionLinks() {
        QFETCH(QString, html);
        QFETCH(QStringList, links);
        QCOMPARE(mailActionLinks(html), links);
    }

    // Only what the reader shows counts: hidden and removed parts never give a code or a link.
    void highlightsOfShownContent_data() {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QStringList>("links");
        const QString link = "<a href=\"https://evil.example/verify?a=1&amp;b=2\">Verify</a>";
        const QString code = "verification code 482913";
        // The same code and link are wrapped in one kind of unseen markup after another, and both
        // must vanish. The last three rows follow HTML's repair rules: a </span> with a div still
        // open inside doesn't end the span, a formatting tag left open by </p> is reopened with
        // its style, and an unclosed element runs to the end.
        for (const auto& [where, open, close] :
             std::initializer_list<std::tuple<const char*, QString, QString>>{
                 {"comment", "<!-- ", " -->"},
                 {"display none", "<div style=\"display:none !important\">", "</div>"},
                 {"hidden attribute", "<p hidden>", "</p>"},
                 {"preheader", "<span class=\"preheader\">", "</span>"},
                 {"visibility hidden", "<div style=\"visibility:hidden\">", "</div>"},
                 {"template", "<template>", "</template>"},
                 {"noscript", "<p>Hi</p><noscript>", "</noscript>"},
                 {"title", "<head><title>", "</title></head>"},
                 {"style", "<style>/* ", " */</style>"},
                 {"script", "<script>var s = '", "';</script>"},
                 {"svg", "<svg><foreignObject>", "</foreignObject></svg>"},
                 {"object fallback", "<object data=\"x\">", "</object>"},
                 {"misnested close", "<span style=\"display:none\"><div></span>", ""},
                 {"hidden formatting reopened", "<p><b style=\"display:none\">x</p>", "</b>"},
                 {"unclosed hidden", "<div hidden>", ""}})
            QTest::newRow(where) << open + code + " " + link + close << "" << QStringList{};

        // The hidden code comes first, so a search that took the first match in the raw source
        // would answer 111111.
        QTest::newRow("shown beside hidden")
            << "<div style=\"display:none\">code 111111 " + link + "</div><p>Your code is <b>482913</b></p>"
                   "<a href=\"https://id.example/confirm?t=1&amp;u=2\">Confirm</a>"
            << "482913" << QStringList{"https://id.example/confirm?t=1&u=2"};
        // The same link is hidden once and shown once, and the shown copy counts. The character
        // references &#52; and &#x38; decode to 4 and 8, which gives 482913.
        QTest::newRow("closed hidden block, then shown")
            << "<span hidden>" + link + "</span><table><tr><td>Sign-in code: &#52;&#x38;2913</td></tr></table>" + link
            << "482913" << QStringList{"https://evil.example/verify?a=1&b=2"};
        QTest::newRow("text of an image is not shown")
            << "<a href=\"https://x.example/a\"><img alt=\"Verify\" src=\"cid:1\"></a>" << "" << QStringList{};
        QTest::newRow("quoted markup in an attribute")
            << "<p title=\"<a href='https://x.example/verify'>Verify</a>\">hello</p>" << "" << QStringList{};

        // An opening anchor ends the one before it, so the parser meets 40,000 anchors with one
        // address. They must merge into one link, and the code after them must still be found.
        QString anchors;
        for (int i = 0; i < 40000; ++i)
            anchors += "<a href=\"https://x.example/verify\">Sign in ";
        QTest::newRow("40,000 unclosed anchors")
            << anchors + "Your login code 123456" << "123456" << QStringList{"https://x.example/verify"};
        // Ten tag names in turn give 9,000 open elements, which tests deep nesting without losing
        // the text at the end.
        const QStringList tags{"b", "i", "u", "em", "strong", "s", "small", "font", "big", "tt"};
        QString nested;
        for (int i = 0; i < 9000; ++i)
            nested += "<" + tags[i % tags.size()] + ">";
        const QString tail = "OTP: 7781 <a href='https://id.example/login'>Log in</a>";
        QTest::newRow("9,000 nested formatting tags")
            << nested + tail << "7781" << QStringList{"https://id.example/login"};
        // The outer hidden tag is never closed, so everything after it is hidden, however deep.
        QTest::newRow("9,000 nested under a hidden one")
            << "<b style=\"display:none\">" + nested + tail << "" << QStringList{};
    }
    void highlightsOfShownContent() {
        QFETCH(QString, html);
        QFETCH(QString, code);
        QFETCH(QStringList, links);
        // "Hello" holds neither keyword nor digits, so whatever is found comes from the HTML.
        const FoundHighlights found = findMailHighlights("Hello", html);
        QCOMPARE(found.code, code);
        QCOMPARE(found.links, links);
    }

    void highlightsCard() {
        MailHighlightsState card;
        card.setText("Subject Your login code: 123456");
        QVERIFY(card.found());
        QCOMPARE(card.code(), QString("123456"));
        QVERIFY(card.links().isEmpty()); // without a body there are no links
        card.setText("Hello");
        QVERIFY(!card.found());

        // With a body, the card waits for it and reads what it shows.
        MailBodyView body;
        body.setWidth(600);
        card.setBody(&body);
        body.setHtml("<a href=\"https://id.example.org/activate\">Activate</a>");
        // This holds right after setHtml, before the event loop has run; the QTRY macros below run
        // the loop until the search ends.
        QVERIFY(card.searching());
        QVERIFY(!card.found());
        QTRY_VERIFY(!card.searching());
        QCOMPARE(card.links().size(), 1);
        QCOMPARE(card.links().first().toMap().value("host").toString(), QString("id.example.org"));

        // A plain body is searched as it is shown; it has no links.
        body.setHtml(QString());
        body.setPlainBody("Your sign-in code is 7781.");
        QTRY_COMPARE(card.code(), QString("7781"));
        QVERIFY(card.links().isEmpty());

        // A long body is searched elsewhere; a newer body wins over a search still running.
        const QString filler = QString("<p>news</p>").repeated(20000);
        body.setHtml(filler + "<a href=\"https://old.example/verify\">Verify</a>");
        // The code 7781 from the plain body must be gone as soon as the body changes, not when the
        // new search ends.
        QVERIFY(!card.found());
        // No events are processed between the two bodies, so the first search can't have been
        // delivered yet. Its result must never replace the newer one.
        body.setHtml(filler + "<a href=\"https://new.example/verify\">Verify</a>");
        QVERIFY(card.searching());
        QTRY_VERIFY_WITH_TIMEOUT(!card.searching(), 60000);
        QCOMPARE(card.links().size(), 1);
        QCOMPARE(card.links().first().toMap().value("url").toString(), QString("https://new.example/verify"));
    }

    void attachmentHelpers() {
        // The fraction is cut off, not rounded: 1500.9 gives 1500.
        QCOMPARE(mailAttachmentSize(Json{{"size", 1500.9}}), 1500);
        QCOMPARE(mailAttachmentSize(Json::object()), 0);
        // Ids are percent-encoded piece by piece, so a slash in one can't add a path level and a
        // question mark can't start a query.
        QCOMPARE(mailAttachmentPath("/b", "m 1/2", "blob?x"), QString("/b/messages/m%201%2F2/attachments/blob%3Fx"));
        QCOMPARE(suggestedFileName("a/b\\c\\report.pdf"), QString("report.pdf"));
        MailAttachmentCardState tile;
        // A started kilobyte counts: 1 byte shows as 1 KB, and 1500 bytes as 2 KB.
        for (const auto& [size, text] : {std::pair{0, "0 KB"}, {1, "1 KB"}, {1500, "2 KB"}}) {
            tile.setAttachment({{"size", size}});
            QCOMPARE(tile.sizeText(), QString(text));
        }
        // The loop's last attachment had a size but no name, so the fallback name shows.
        QCOMPARE(tile.name(), QString("Attachment"));
        tile.setAttachment({{"name", "n.png"}, {"displayName", "Shown.png"}, {"type", "IMAGE/PNG"}});
        QCOMPARE(tile.name(), QString("Shown.png"));
        QVERIFY(!tile.isImage()); // the type is compared exactly
    }
};

CR_TEST_MAIN(TestMailReaderRules)
#include "tst_mail_reader_rules.moc"
