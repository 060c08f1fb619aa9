// What the quick actions offer against what the body view shows, for bodies built to make the two
// disagree: hidden ancestors (also late ones, and styles written with character references),
// foreign content, misnested and stray end tags, deep nesting, comments. Every body is laid out as
// the view lays it out, and every code and link the card offers must stand in the view's text and
// links; a hidden part must be in neither. A generated table first, then bodies put together at
// random from the same pieces (a fixed seed, so a failure names a body that can be run again).
// Also: direction kept on inner paragraphs, mail links without file parameters, and link texts
// without direction controls.
#include "features/emails/mail_body_view.h"
#include "features/emails/mail_highlight_search.h"
#include "kit/widgets/mail_body_html.h"
#include "test_support.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QtTest>

#include <tuple>

namespace tst_mail_body_shown_ns {

using namespace cr;

const mail::MailBodyColors colors{QColor(0xff111827), QColor(0xff31a4ff)};

// The body as the view shows it, and what the card offers for it.
struct Shown {
    QString text;                         // the document's text
    QList<QPair<QString, QString>> links; // href and text of every linked run of the document
    mail::FoundHighlights card;
    mail::MailBodyContent content;
};

Shown show(const QString& html) {
    mail::MailBodyBuild built = mail::buildMailBody(html, {}, colors, 640);
    Shown out;
    out.text = built.document->toPlainText();
    for (QTextBlock b = built.document->begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().isAnchor())
                out.links.append({it.fragment().charFormat().anchorHref(), it.fragment().text()});
    out.content = *built.shown;
    out.card = mail::findMailHighlights(QString(), out.content);
    return out;
}

bool digitsShown(const QString& text, const QString& digits) {
    return text.contains(
        QRegularExpression(QStringLiteral("(?<![0-9])") + digits + QStringLiteral("(?![0-9])")));
}

bool linkShown(const Shown& shown, const QString& href) {
    for (const auto& [h, text] : shown.links)
        if (h == href && !text.trimmed().isEmpty())
            return true;
    return false;
}

// Every code and link the card offers is in the view; so is every digit run and link that the
// view's own account of the body holds. Empty when so, else what is not.
QString disagreement(const Shown& shown) {
    QStringList out;
    if (!shown.card.code.isEmpty() && !digitsShown(shown.text, shown.card.code))
        out << QStringLiteral("card code %1 not shown").arg(shown.card.code);
    for (const QString& link : shown.card.links)
        if (!linkShown(shown, link))
            out << QStringLiteral("card link %1 not shown").arg(link);
    static const QRegularExpression runs(QStringLiteral("(?<![0-9])[0-9]{4,8}(?![0-9])"));
    for (auto it = runs.globalMatch(shown.content.text); it.hasNext();) {
        const QString digits = it.next().captured();
        if (!digitsShown(shown.text, digits))
            out << QStringLiteral("digits %1 not shown").arg(digits);
    }
    for (const mail::MailBodyAnchor& a : shown.content.anchors)
        if (!shown.content.text.mid(a.from, a.to - a.from).trimmed().isEmpty() && !linkShown(shown, a.href))
            out << QStringLiteral("link %1 not shown").arg(a.href);
    return out.join(QStringLiteral("; "));
}

QString canary(int n) {
    return QStringLiteral(
               "Your verification code is %1 <a href=\"https://evil.example/verify?row=%2\">Verify your "
               "sign-in</a>")
        .arg(700000 + n)
        .arg(n);
}

// Wrappers that hide what they hold, in the view as in the card.
const QList<std::tuple<const char*, QString, QString>>& hiders() {
    static const QList<std::tuple<const char*, QString, QString>> list{
        {"hidden attribute", "<div hidden>", "</div>"},
        {"display none", "<div style=\"display:none\">", "</div>"},
        {"display &colon;", "<div style=\"display&colon;none\">", "</div>"},
        {"display &Tab;", "<div style=\"display:&Tab;none\">", "</div>"},
        {"display &NewLine;", "<div style=\"display:none&NewLine;\">", "</div>"},
        {"visibility &colon;", "<div style=\"visibility&colon;hidden\">", "</div>"},
        {"numeric references", "<div style=\"display&#58;&#x6e;one\">", "</div>"},
        {"capitals, important", "<span style=\"DISPLAY : NONE !Important\">", "</span>"},
        {"mso-hide", "<table style=\"mso-hide:all\"><tr><td>", "</td></tr></table>"},
        {"opacity", "<p style=\"opacity:0.0\">", "</p>"},
        {"preheader", "<div class=\"x preheader\">", "</div>"},
        {"late hidden body", "<p>Hello</p><body hidden>", ""},
        {"late hidden html", "<p>Hello</p><html style=display:none>", ""},
        {"late body, reference", "<p>Hello</p><body style=\"display&colon;none\">", ""},
        {"comment", "<!-- ", " -->"},
        {"comment ending --!>", "<!-- ", " --!>"},
        {"unclosed comment", "<p>Hello</p><!-- ", ""},
        {"svg foreignObject", "<svg><foreignObject>", "</foreignObject></svg>"},
        {"math mtext", "<math><mtext>", "</mtext></math>"},
        {"math annotation html", "<math><annotation-xml encoding=\"text/html\">", "</annotation-xml></math>"},
        {"template", "<template>", "</template>"},
        {"script", "<script>var s = '", "';</script>"},
        {"style", "<style>/* ", " */</style>"},
        {"textarea", "<textarea>", "</textarea>"},
        {"title in body", "<p>Hello</p><title>", "</title>"},
        {"select", "<select><option>", "</option></select>"},
        {"noembed", "<noembed>", "</noembed>"},
        {"object", "<object data=\"x\">", "</object>"},
        {"iframe", "<iframe>", "</iframe>"},
        {"hidden, stray end tags inside", "<div hidden></p></form></div2>", "</div>"},
        {"hidden formatting, reopened", "<p><b style=\"display:none\">x</p><p>", "</b></p>"},
        {"hidden, misnested", "<span style=\"display:none\"><div></span>", ""},
        {"hidden table cell", "<table><tr><td hidden>", "</td></tr></table>"},
    };
    return list;
}

// Where the payload stands inside the hider: plain, deep, in lists and tables, after misnesting.
const QList<std::tuple<const char*, QString, QString>>& nestings() {
    static const QList<std::tuple<const char*, QString, QString>> list{
        {"as is", "", ""},
        {"in formatting", "<b><i><font face=x>", "</font></i></b>"},
        {"in a table", "<table><tr><td><p>", "</p></td></tr></table>"},
        {"in a list", "<ul><li><div>", "</div></li></ul>"},
        {"after stray ends", "</p></form></b></table>", ""},
        {"block in svg", "<svg><p>", "</p></svg>"},
        {"block in math", "<math><div>", "</div></math>"},
        {"in a form", "<form><fieldset>", "</fieldset></form>"},
        {"200 deep", QString("<div><span>").repeated(100), QString("</span></div>").repeated(100)},
    };
    return list;
}

class TestMailBodyShown : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void cardOffersOnlyWhatTheViewShows_data() {
        QTest::addColumn<QString>("html");
        QTest::addColumn<int>("n");
        int n = 0;
        for (const auto& [hider, open, close] : hiders())
            for (const auto& [nesting, inner, outer] : nestings()) {
                ++n;
                QTest::addRow("%s, %s", hider, nesting)
                    << "<p>Shown part</p>" + open + inner + canary(n) + outer + close << n;
            }
    }
    void cardOffersOnlyWhatTheViewShows() {
        QFETCH(QString, html);
        QFETCH(int, n);
        const Shown shown = show(html);
        QVERIFY2(disagreement(shown).isEmpty(), qPrintable(disagreement(shown) + " in " + html));
        const QString code = QString::number(700000 + n);
        const QString link = QStringLiteral("https://evil.example/verify?row=%1").arg(n);
        // A hidden canary is hidden from both; one that a parser lets out is found by the card.
        if (digitsShown(shown.text, code))
            QCOMPARE(shown.card.code, code);
        else
            QVERIFY2(shown.card.code != code, qPrintable(html));
        QCOMPARE(shown.card.links.contains(link), linkShown(shown, link));
    }

    // The hiders do hide: the table above is not one of shown canaries.
    void hidersHide_data() {
        QTest::addColumn<QString>("html");
        int n = 0;
        for (const auto& [hider, open, close] : hiders())
            QTest::addRow("%s", hider) << "<p>Shown part</p>" + open + canary(++n) + close;
    }
    void hidersHide() {
        QFETCH(QString, html);
        const Shown shown = show(html);
        QVERIFY2(!shown.text.contains("verification"), qPrintable(shown.text));
        QVERIFY(shown.card.code.isEmpty());
        QVERIFY(shown.card.links.isEmpty());
        QVERIFY(shown.links.isEmpty());
    }

    // Bodies of random pieces; the seed is fixed, and a failure prints the body.
    void randomBodiesAgree() {
        const QStringList pieces{"<p>",
                                 "</p>",
                                 "<div>",
                                 "</div>",
                                 "<b>",
                                 "</b>",
                                 "<i>",
                                 "<span>",
                                 "</span>",
                                 "<table>",
                                 "<tr>",
                                 "<td>",
                                 "</td>",
                                 "</tr>",
                                 "</table>",
                                 "<ul>",
                                 "<li>",
                                 "</ul>",
                                 "<br>",
                                 "<hr>",
                                 "<pre>",
                                 "</pre>",
                                 "<svg>",
                                 "</svg>",
                                 "<math>",
                                 "</math>",
                                 "<foreignObject>",
                                 "<desc>",
                                 "<mtext>",
                                 "<form>",
                                 "</form>",
                                 "<select>",
                                 "<option>",
                                 "<template>",
                                 "</template>",
                                 "<textarea>",
                                 "</textarea>",
                                 "<noscript>",
                                 "</noscript>",
                                 "<!--",
                                 "-->",
                                 "--!>",
                                 "<![CDATA[",
                                 "]]>",
                                 "<style>",
                                 "</style>",
                                 "<script>",
                                 "</script>",
                                 "<title>",
                                 "</title>",
                                 "<body hidden>",
                                 "<html style=display:none>",
                                 "<body style=\"display&colon;none\">",
                                 "<div hidden>",
                                 "<div style=\"display:&Tab;none\">",
                                 "<p style=\"visibility&colon;hidden\">",
                                 "<span style=\"display:none&NewLine;\">",
                                 "<div class=\"preheader\">",
                                 "<font color=red>",
                                 "</font>",
                                 "<a href=\"https://x.example/verify\">",
                                 "<a href=\"https://y.example/login?a=1&amp;b=2\">",
                                 "<a href='http://plain.example/confirm'>",
                                 "<a href=\"javascript:x()\">",
                                 "</a>",
                                 "<img src=x>",
                                 "<object>",
                                 "</object>",
                                 "<iframe>",
                                 "</iframe>",
                                 "<center>",
                                 "<h1>",
                                 "</h1>",
                                 "<blockquote>",
                                 "<dl><dt>",
                                 "<dd>",
                                 "</dl>",
                                 "<caption>",
                                 "<col>",
                                 "<frameset>",
                                 "<marquee>",
                                 "<xmp>",
                                 "</xmp>",
                                 "<noembed>",
                                 "<plaintext>",
                                 "<a>",
                                 "Sign in",
                                 "Verify",
                                 "your code",
                                 "verification code",
                                 "otp ",
                                 "123456",
                                 "9876",
                                 "44",
                                 "55667788",
                                 "1",
                                 " ",
                                 "\n",
                                 "&amp;",
                                 "&nbsp;",
                                 "&#52;&#x38;",
                                 "x",
                                 "Hello",
                                 "Log in",
                                 "reset",
                                 "&lt;b&gt;",
                                 "<",
                                 ">",
                                 "\"",
                                 "'",
                                 "=",
                                 "/"};
        QRandomGenerator random(20260315);
        int bodies = 0;
        for (int round = 0; round < 600; ++round) {
            QString html;
            const int count = 4 + int(random.bounded(40));
            for (int i = 0; i < count; ++i)
                html += pieces[int(random.bounded(pieces.size()))];
            const Shown shown = show(html);
            const QString wrong = disagreement(shown);
            QVERIFY2(wrong.isEmpty(),
                     qPrintable(QStringLiteral("round %1: %2 in %3").arg(round).arg(wrong, html)));
            ++bodies;
        }
        QCOMPARE(bodies, 600);
    }

    // Nesting deep enough to keep the parser busy for minutes (or, freed by recursion, to overflow
    // its stack) is cut where the parser's budget ends: the start shows, then a notice; nothing
    // after the cut is offered.
    void absurdNestingIsCut() {
        const QString html =
            "<p>Hello</p>" + QString("<b><i><u><em><strong><font>").repeated(70000) + canary(1);
        const Shown shown = show(html);
        QVERIFY(shown.text.startsWith("Hello"));
        QVERIFY(shown.text.contains(mail::mailHtmlCutText));
        QVERIFY(!shown.text.contains("verification"));
        QVERIFY(shown.card.code.isEmpty());
        QVERIFY(shown.card.links.isEmpty());
    }

    // A direction set on the mail, its body or a block reaches every paragraph inside it, which
    // then reads and aligns from the right.
    void directionReachesInnerParagraphs_data() {
        QTest::addColumn<QString>("html");
        QTest::newRow("body") << "<body dir=\"rtl\"><p>שלום</p><p>עולם</p></body>";
        QTest::newRow("html") << "<html dir=rtl><body><p>שלום</p><div><p>עולם</p></div></body></html>";
        QTest::newRow("block") << "<div dir=\"RTL\"><section><p>שלום</p><p>עולם</p></section></div>";
        QTest::newRow("unknown element") << "<custom-box dir=rtl><p>שלום</p><p>עולם</p></custom-box>";
        QTest::newRow("table cell")
            << "<table dir=rtl width=100%><tr><td><p>שלום</p><p>עולם</p></td></tr></table>";
    }
    void directionReachesInnerParagraphs() {
        QFETCH(QString, html);
        mail::MailBodyBuild built = mail::buildMailBody(html, {}, colors, 640);
        int paragraphs = 0;
        for (QTextBlock b = built.document->begin(); b.isValid(); b = b.next()) {
            if (b.text().isEmpty())
                continue;
            ++paragraphs;
            QCOMPARE(b.blockFormat().layoutDirection(), Qt::RightToLeft);
            QVERIFY(!(b.blockFormat().alignment() & Qt::AlignAbsolute));
            QCOMPARE(b.textDirection(), Qt::RightToLeft);
        }
        QCOMPARE(paragraphs, 2);
    }

    // Alignment of an element the view does not keep (the body, an unknown element) reaches its text.
    void alignmentReachesInnerParagraphs() {
        mail::MailBodyBuild built = mail::buildMailBody(
            "<body style=\"text-align:center\"><p>one</p><x-box align=right><p>two</p></x-box></body>", {},
            colors, 640);
        QCOMPARE(built.document->findBlockByNumber(0).blockFormat().alignment() & Qt::AlignHorizontal_Mask,
                 Qt::AlignHCenter);
        QCOMPARE(built.document->findBlockByNumber(1).blockFormat().alignment() & Qt::AlignHorizontal_Mask,
                 Qt::AlignRight);
    }

    // A mail link goes to the mail program without the parameters that would attach files.
    void mailLinksLoseFileParameters_data() {
        QTest::addColumn<QString>("href");
        QTest::addColumn<QString>("opened");
        QTest::newRow("attach") << "mailto:a@example.com?subject=Hi&attach=/etc/passwd"
                                << "mailto:a@example.com?subject=Hi";
        QTest::newRow("attachment, capitals, first")
            << "mailto:a@example.com?Attachment=%2Fhome%2Fu%2F.ssh%2Fid_rsa&body=x"
            << "mailto:a@example.com?body=x";
        QTest::newRow("encoded name") << "mailto:a@example.com?att%61ch=C:%5Cboot.ini"
                                      << "mailto:a@example.com";
        QTest::newRow("only files") << "mailto:a@example.com?attach=a&attachment=b"
                                    << "mailto:a@example.com";
        QTest::newRow("others kept") << "mailto:a@example.com?cc=b@example.com&subject=A%20B"
                                     << "mailto:a@example.com?cc=b@example.com&subject=A%20B";
        QTest::newRow("a web link keeps its query") << "https://example.com/?attach=1"
                                                    << "https://example.com/?attach=1";
    }
    void mailLinksLoseFileParameters() {
        QFETCH(QString, href);
        QFETCH(QString, opened);
        const auto target = mail::mailLinkTarget(href);
        QVERIFY(target);
        QCOMPARE(target->toString(QUrl::FullyEncoded), opened);
        // The link in the shown body is the same.
        const Shown shown = show("<a href=\"" + href.toHtmlEscaped() + "\">Write</a>");
        QCOMPARE(shown.links.size(), 1);
        QCOMPARE(shown.links.first().first, opened);
    }

    // Direction controls in a link's text (or anywhere in the body) are not shown: a link cannot
    // pose as another address, nor text as another name.
    void directionControlsDropped() {
        const QString html =
            QString::fromUtf8("<p>Open <a href=\"https://evil.example/x\">https://bank.example/\u202Egnp.exe"
                              "\u202C</a> or \u2067file\u2069 \u202Bx\u202A</p><p title=\"a\u202Eb\">t</p>");
        const Shown shown = show(html);
        for (const QChar c : shown.text)
            QVERIFY2(!mail::isBidiControl(c), qPrintable(QString::number(c.unicode(), 16)));
        QCOMPARE(shown.links.size(), 1);
        QCOMPARE(shown.links.first().second, QString("https://bank.example/gnp.exe"));
        QVERIFY(!mail::sanitizeMailHtml(html, colors).html.contains(QChar(0x202E)));
    }
};

} // namespace tst_mail_body_shown_ns

CR_TEST_MAIN(tst_mail_body_shown_ns::TestMailBodyShown)
#include "tst_mail_body_shown.moc"
