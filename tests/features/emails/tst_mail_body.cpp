// Hostile mail bodies rendered by the reader's body view, every remote reference pointing at the
// local service: neither the view's document nor the service sees a request, and no script,
// handler or dangerous link survives. An ordinary newsletter keeps its table layout and its
// emphasis while its colours give way to the theme.
#include "features/emails/mail_body_threads.h"
#include "features/emails/mail_body_view.h"
#include "test_support.h"

#include <QPainter>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextFrame>
#include <QTextTable>
#include <QThreadPool>
#include <QtTest>

using namespace cr;

namespace {
const QColor textColor(0xff111827);
const QColor linkColor(0xff31a4ff);

// Draws the whole document the way the reader does, one screen at a time.
void drawAll(MailBodyView& view) {
    QImage image(int(view.width()), int(view.height()), QImage::Format_ARGB32_Premultiplied);
    const qreal total = view.documentHeight();
    for (qreal y = 0; y < total && y < 40000; y += view.height()) {
        view.setViewportY(y);
        QPainter painter(&image);
        view.paint(&painter);
    }
}
} // namespace

class TestMailBody : public QObject {
    Q_OBJECT
    std::unique_ptr<devservice::DevService> service;

    void render(MailBodyView& view, const QString& html) {
        view.setWidth(640);
        view.setHeight(720);
        view.setTextColor(textColor);
        view.setLinkColor(linkColor);
        view.setHtml(html);
        QVERIFY(view.loading());
        // Prepared on a worker; a long body under the sanitizers takes a while.
        QTRY_VERIFY_WITH_TIMEOUT(!view.loading(), 240000);
        drawAll(view);
        QCoreApplication::processEvents();
    }

private Q_SLOTS:
    void initTestCase() { service = crtest::startService(); }
    void cleanupTestCase() { service.reset(); }

    void hostileBodiesFetchNothing_data() {
        QTest::addColumn<QString>("html");
        QTest::addColumn<int>("blocked");
        QTest::newRow("script") << "<p>Hi</p><script>fetch('%1/s')</script><noscript><img src='%1/n'></noscript>" << 0;
        QTest::newRow("event handlers")
            << "<body onload=\"fetch('%1/l')\"><p onclick=\"x()\" onmouseover='y(\"%1/o\")'>Hi</p></body>" << 0;
        QTest::newRow("image and srcset") << "<img src='%1/pixel.gif'><img srcset='%1/a.png 2x'>" << 2;
        QTest::newRow("picture and source")
            << "<picture><source srcset='%1/p.webp'><img src='%1/p.png'></picture>" << 1;
        QTest::newRow("background attributes")
            << "<body background='%1/b.png'><table background='%1/t.png'><tr><td background='%1/td.png' "
               "bgcolor='#fff'>x</td></tr></table></body>"
            << 0;
        QTest::newRow("object and embed") << "<object data='%1/o.swf'></object><embed src='%1/e.swf'>" << 2;
        QTest::newRow("frames and media")
            << "<iframe src='%1/f'></iframe><video src='%1/v.mp4' poster='%1/p.jpg'></video><audio src='%1/a.mp3'></audio>"
            << 3;
        QTest::newRow("image button") << "<input type='image' src='%1/i.png'>" << 1;
        QTest::newRow("svg image and use")
            << "<svg><image href='%1/s.png'/><use href='%1/u.svg#a'/></svg><p>after</p>" << 1;
        QTest::newRow("link element") << "<link rel='stylesheet' href='%1/s.css'><p>x</p>" << 0;
        QTest::newRow("style element and import")
            << "<style>@import url(%1/i.css); @import '%1/j.css'; p{background:url(%1/b.png)}</style><p>x</p>" << 0;
        QTest::newRow("css url in style attributes")
            << "<div style=\"background-image:url(%1/d.png);list-style-image:url('%1/l.png');border-image:url(%1/b.png) "
               "30;cursor:url(%1/c.cur),auto;content:url(%1/c.png)\">x</div><p style='font-family:\"a\";margin:u\\72l(%1/m)'>y</p>"
            << 0;
        QTest::newRow("image-set") << "<div style=\"background: image-set('%1/x.png' 1x)\">x</div>" << 0;
        QTest::newRow("meta refresh and base")
            << "<meta http-equiv='refresh' content='0;url=%1/r'><base href='%1/'><a href='y'>y</a>" << 0;
        QTest::newRow("javascript and data links")
            << "<a href=\"javascript:fetch('%1/j')\">a</a> <a href='data:text/html;base64,PHNjcmlwdD4='>b</a> "
               "<a href=' JaVaScRiPt:alert(1)'>c</a>"
            << 0;
        QTest::newRow("form")
            << "<form action='%1/post' method='post'><input name='q' value='v'><button formaction='%1/b'>Send</button>"
               "<select><option>o</option></select><textarea>t</textarea></form>"
            << 0;
        QString deep;
        for (int i = 0; i < 400; ++i)
            deep += "<table><tr><td>";
        deep += "deep<img src='%1/deep.png'>";
        for (int i = 0; i < 400; ++i)
            deep += "</td></tr></table>";
        QTest::newRow("deeply nested tables") << deep << 1;
        QString large;
        large.reserve(5300000);
        int images = 0;
        while (large.size() < 5 * 1024 * 1024) {
            large += "<p style='background:url(%1/bg.png)'>A long newsletter line that goes on <b>and on</b>. "
                     "<img src='%1/t.png'></p>";
            ++images;
        }
        QTest::newRow("5 MB body") << large << images;
    }
    void hostileBodiesFetchNothing() {
        QFETCH(QString, html);
        QFETCH(int, blocked);
        const QString origin = service->origin();
        service->clearLog();
        const QString body = QString(html).replace(QStringLiteral("%1"), origin);

        MailBodyView view;
        render(view, body);
        QCOMPARE(view.resourceRequests(), 0);
        QCOMPARE(view.blockedMedia(), blocked);
        QVERIFY(view.documentHeight() > 0);
        QCOMPARE(service->requestLog().size(), 0);

        // Nothing that names the service, runs or links anywhere but the web is left.
        const QString clean = view.sanitizedHtml();
        QVERIFY(!clean.isEmpty());
        QVERIFY(!clean.contains(origin));
        QVERIFY(!clean.contains(QRegularExpression("<(script|style|link|meta|base|form|input|iframe|img|object|embed|svg)\\b",
                                                   QRegularExpression::CaseInsensitiveOption)));
        QVERIFY(!clean.contains(QRegularExpression("\\son[a-z]+\\s*=", QRegularExpression::CaseInsensitiveOption)));
        QVERIFY(!clean.contains(QRegularExpression("javascript|data:|url\\(|image-set|@import", QRegularExpression::CaseInsensitiveOption)));
        QVERIFY(!view.plainText().contains("fetch"));
    }

    // Without the sanitiser the same document would ask for the picture: the count above means it.
    void documentCountsWhatItIsAskedFor() {
        SafeMailDocument raw;
        raw.setHtml("<img src='" + service->origin() + "/pixel.gif'><table background='x.png'><tr><td>x</td></tr></table>");
        raw.setTextWidth(400);
        QImage image(400, 400, QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&image);
        raw.drawContents(&painter);
        QVERIFY(raw.resourceRequests() > 0);
        QCOMPARE(service->requestLog().size(), 0);
    }

    // A newer body ends the work on an older one: the older is never shown, the newer is, and the
    // view says it is loading until then, showing nothing of either meanwhile.
    void newerBodyWins() {
        MailBodyView view;
        view.setWidth(640);
        view.setHeight(720);
        QStringList texts;
        connect(&view, &MailBodyView::shownContentChanged, &view, [&] {
            if (auto content = view.shownContent())
                texts << content->text.left(40);
        });
        view.setHtml(QString("<p>older body line</p>").repeated(60000));
        QVERIFY(view.loading());
        QCoreApplication::processEvents(); // its build starts
        view.setHtml("<p>newer body</p>");
        QVERIFY(view.loading());
        QVERIFY(view.plainText().isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(!view.loading(), 120000);
        QCOMPARE(view.plainText(), QString("newer body"));
        QCOMPARE(texts, QStringList{"newer body"});

        // A plain body is shown when there is no HTML; the older body never came back meanwhile.
        view.setPlainBody("the plain part");
        QCOMPARE(view.plainText(), QString("newer body")); // unused while there is HTML
        view.setHtml(QString());
        QTRY_COMPARE(view.plainText(), QString("the plain part"));
        QVERIFY(!view.loading());
        QCOMPARE(texts, (QStringList{"newer body", "the plain part"}));
    }

    // A theme's fade sets a colour a frame: a build for one colour that ends just as the next
    // colour comes is not shown, nor is its HTML laid out again for the next; the body ends in the
    // last colours.
    void lastColoursWin_data() {
        QTest::addColumn<bool>("link");
        QTest::newRow("text") << false;
        QTest::newRow("link") << true;
    }
    void lastColoursWin() {
        QFETCH(bool, link);
        MailBodyView view;
        view.setWidth(640);
        view.setHeight(720);
        view.setTextColor(textColor);
        view.setLinkColor(linkColor);
        view.setHtml("<p><a href=\"https://x.example/\">Sign in</a> or not</p>");
        QTRY_VERIFY_WITH_TIMEOUT(!view.loading(), 60000);
        const auto shownColour = [&] {
            const QTextBlock block = view.document().begin();
            for (auto it = block.begin(); !it.atEnd(); ++it)
                if (it.fragment().charFormat().isAnchor() == link)
                    return it.fragment().charFormat().foreground().color();
            return QColor();
        };
        const auto setColour = [&](const QColor& c) { link ? view.setLinkColor(c) : view.setTextColor(c); };
        const QColor halfway(0xff7f7f7f);
        const QColor last(0xffeceae2);
        setColour(halfway);
        QCoreApplication::processEvents();                    // its build starts
        QVERIFY(mail::mailBodyThreads()->waitForDone(60000)); // and ends, not yet heard of here
        setColour(last);
        QTRY_COMPARE_WITH_TIMEOUT(shownColour(), last, 60000);
        QVERIFY(!view.loading());
    }

    void newsletterKeepsLayout() {
        const QString html = "<html><head><style>.x{color:red}</style></head>\n"
            "            <body bgcolor=\"#ffffff\" text=\"#333333\" style=\"background:#ffffff\">\n"
            "            <div class=\"preheader\" style=\"display:none\">Preview text nobody should see</div>\n"
            "            <table width=\"600\" align=\"center\" cellpadding=\"8\" style=\"background-color:#f4f4f4;color:#222\">\n"
            "              <tr><td colspan=\"2\"><h1 style=\"color:#ff6600;font-size:28px\">Spring sale</h1></td></tr>\n"
            "              <tr><td width=\"50%\"><font color=\"#ff0000\"><b>Bold offer</b></font></td>\n"
            "                  <td width=\"50%\" style=\"color:#00ff00;font-weight:bold;font-style:italic\">Second column</td></tr>\n"
            "              <tr><td><a href=\"https://shop.example/spring\" style=\"color:#ff00ff\">Shop now</a></td>\n"
            "                  <td><img src=\"https://cdn.example/hero.png\" alt=\"hero\"></td></tr>\n"
            "            </table></body></html>";
        MailBodyView view;
        render(view, html);
        QCOMPARE(view.resourceRequests(), 0);
        QVERIFY(!view.plainText().contains("Preview text"));
        QVERIFY(view.plainText().contains("[Remote media blocked]"));

        // The table stands with its rows and columns and follows the pane's width.
        QTextTable* table = nullptr;
        for (QTextFrame* frame : view.document().rootFrame()->childFrames())
            if ((table = qobject_cast<QTextTable*>(frame)))
                break;
        QVERIFY(table);
        QCOMPARE(table->rows(), 3);
        QCOMPARE(table->columns(), 2);
        QCOMPARE(table->format().width().type(), QTextLength::PercentageLength);
        QVERIFY(!table->format().hasProperty(QTextFormat::BackgroundBrush) ||
                table->format().background().color().alpha() == 0);

        // Emphasis stays; every colour is the theme's, links in the link colour.
        bool sawBold = false, sawItalic = false, sawLink = false;
        for (QTextBlock block = view.document().begin(); block.isValid(); block = block.next())
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                const QTextCharFormat f = it.fragment().charFormat();
                const QString text = it.fragment().text();
                if (text.trimmed().isEmpty())
                    continue;
                if (f.isAnchor()) {
                    sawLink = true;
                    QCOMPARE(f.foreground().color(), linkColor);
                    QCOMPARE(f.anchorHref(), QString("https://shop.example/spring"));
                } else if (f.hasProperty(QTextFormat::ForegroundBrush)) {
                    QCOMPARE(f.foreground().color(), textColor);
                }
                QVERIFY(!f.hasProperty(QTextFormat::BackgroundBrush) || f.background().color().alpha() == 0);
                sawBold = sawBold || (text.contains("Bold offer") && f.fontWeight() >= QFont::Bold);
                sawItalic = sawItalic || (text.contains("Second column") && f.fontItalic() && f.fontWeight() >= QFont::Bold);
            }
        QVERIFY(sawBold);
        QVERIFY(sawItalic);
        QVERIFY(sawLink);
        QCOMPARE(view.linkAt(-1, -1), QString());
    }
};

CR_TEST_MAIN(TestMailBody)
#include "tst_mail_body.moc"
