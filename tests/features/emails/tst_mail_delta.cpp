// Body documents as tables: each one survives the editor's document and the e-mail HTML unchanged,
// received HTML keeps only the vocabulary (nothing remote, scripted or hidden), bad stored documents
// are refused, and the two sheets' input checks.
#include "kit/widgets/mail_delta.h"
#include "kit/widgets/mail_rich_text.h"
#include "test_support.h"

#include <QJsonDocument>
#include <QtTest>

using namespace cr;
using namespace cr::mail;

namespace {
// Reads a table's JSON into the list form that stored documents have. Broken JSON stops the run,
// because it would otherwise become an empty list and let a row test something else than it shows.
QVariantList deltaJson(const QString& text) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        qFatal("bad test JSON: %s", qPrintable(text));
    return doc.toVariant().toList();
}
// Compact JSON is the form for comparing. QJsonObject keeps its keys sorted, so the order in which
// attributes were set makes no difference, and a mismatch prints readably.
QString text(const Delta& d) {
    return QString::fromUtf8(QJsonDocument::fromVariant(deltaToVariant(d)).toJson(QJsonDocument::Compact));
}
} // namespace

class TestMailDelta : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A colour attribute is six hex digits after "#", to the last character.
    void colours_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("valid");
        QTest::newRow("lower case") << "#dc2626" << true;
        QTest::newRow("upper case") << "#DC2626" << true;
        // In many pattern dialects "$" also matches just before a last line feed, so this row
        // demands a match of the whole string.
        QTest::newRow("final line feed") << "#dc2626\n" << false;
        QTest::newRow("five digits") << "#dc262" << false;
        QTest::newRow("a name") << "red" << false;
        QTest::newRow("no hash") << "dc2626" << false;
    }
    void colours() {
        QFETCH(QString, value);
        QFETCH(bool, valid);
        QCOMPARE(validColor(value), valid);
    }

    void plainBodies_data() {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("expected");
        // The pair counts as one line break, and the document ends with a line feed of its own.
        QTest::newRow("carriage return and line feed") << "one\r\ntwo" << R"([{"insert":"one\ntwo\n"}])";
        // Even an empty body is one line, so a document is never without its closing line feed.
        QTest::newRow("empty") << "" << R"([{"insert":"\n"}])";
        // The closing line feed is added whatever the text ends with: "x\n" becomes the line "x"
        // and an empty line after it.
        QTest::newRow("already ends with a line feed") << "x\n" << R"([{"insert":"x\n\n"}])";
    }
    void plainBodies() {
        QFETCH(QString, body);
        QFETCH(QString, expected);
        QCOMPARE(text(plainDelta(body)), expected);
        // With no stored operations the document is built from the plain body; the last argument
        // makes it read-only.
        const auto doc = mailDocument(body, nullptr, true);
        QVERIFY(doc->readOnly());
        QCOMPARE(text(doc->deltaValue()), expected);
        // Filling the document is not an editing step, so there is nothing to undo back to.
        QVERIFY(!doc->canUndo());
    }

    void roundTrips_data() {
        QTest::addColumn<QString>("delta");
        // The last coloured run carries several attributes at once and a link with "&", which HTML
        // has to escape and read back. "#DC2626" must keep its upper case.
        QTest::newRow("every inline attribute")
            << R"([{"insert":"b","attributes":{"bold":true}},{"insert":" "},{"insert":"i","attributes":{"italic":true}},)"
               R"({"insert":"u","attributes":{"underline":true}},{"insert":"s","attributes":{"strike":true}},)"
               R"({"insert":"c","attributes":{"code":true}},{"insert":"big","attributes":{"size":"32"}},)"
               R"({"insert":"red","attributes":{"color":"#DC2626"}},)"
               R"({"insert":"all","attributes":{"bold":true,"color":"#2563eb","italic":true,"link":"https://example.com/a?b=1&c=2","size":"12"}},)"
               R"({"insert":"\n"}])";
        // Line attributes belong to the line feed that ends the line and not to its text: "Title"
        // is plain, and the "\n" after it carries header 1.
        QTest::newRow("headers and alignments")
            << R"([{"insert":"Title"},{"insert":"\n","attributes":{"header":1}},{"insert":"Sub"},)"
               R"({"insert":"\n","attributes":{"align":"center","header":2}},{"insert":"Small"},{"insert":"\n","attributes":{"header":3}},)"
               R"({"insert":"l"},{"insert":"\n","attributes":{"align":"left"}},{"insert":"r"},{"insert":"\n","attributes":{"align":"right"}},)"
               R"({"insert":"j"},{"insert":"\n","attributes":{"align":"justify"}}])";
        // Of the two line feeds after "b" the first ends that item and the second is an empty
        // item. The ordered list follows at once and must not merge with the bullets.
        QTest::newRow("lists, one after another and empty items")
            << R"([{"insert":"a"},{"insert":"\n","attributes":{"list":"bullet"}},{"insert":"b"},{"insert":"\n\n","attributes":{"list":"bullet"}},)"
               R"({"insert":"one"},{"insert":"\n","attributes":{"list":"ordered"}},)"
               R"({"insert":"two"},{"insert":"\n","attributes":{"list":"ordered"}},{"insert":"after\n"}])";
        // The code block has three lines: an empty one, the statement, and another empty one from
        // the second line feed. The "<" in it has to survive as text in HTML.
        QTest::newRow("quote with a heading, code block with empty lines")
            << R"([{"insert":"Q"},{"insert":"\n","attributes":{"blockquote":true,"header":2}},{"insert":"said"},)"
               R"({"insert":"\n","attributes":{"blockquote":true}},{"insert":"\n","attributes":{"code-block":true}},)"
               R"({"insert":"int a = 1 < 2;"},{"insert":"\n\n","attributes":{"code-block":true}},{"insert":"end\n"}])";
        // A divider is an embed without a line feed of its own. Two in a row must stay two, and
        // the document still closes with a line.
        QTest::newRow("dividers at the start, between and at the end")
            << R"([{"insert":{"divider":""}},{"insert":"mid\n"},{"insert":{"divider":""}},{"insert":{"divider":""}},{"insert":"\n"}])";
        QTest::newRow("empty lines, emoji, right-to-left")
            << R"([{"insert":"\n\nשלום עולם 👋🏽 مرحبا\n\n"}])";
        // One visible emoji can be several code points, and many take two UTF-16 units: "😀x" is
        // three units long. A run cut at a wrong offset would break the character.
        QTest::newRow("emoji under attributes, joined and flag sequences")
            << R"([{"insert":"👨‍👩‍👧","attributes":{"bold":true}},{"insert":"🇮🇱","attributes":{"link":"https://example.com/f"}},)"
               R"({"insert":"😀x","attributes":{"color":"#16a34a","italic":true}},{"insert":"1️⃣ "},)"
               R"({"insert":"🧑🏽‍💻","attributes":{"code":true}},{"insert":"\n","attributes":{"header":2}},)"
               R"({"insert":"🎉"},{"insert":"\n","attributes":{"list":"bullet"}}])";
        // The text is kept in reading order whatever its direction, so runs and their attributes
        // must not be reordered for display.
        QTest::newRow("right-to-left lines with attributes and mixed directions")
            << R"([{"insert":"שלום","attributes":{"bold":true}},{"insert":" עולם"},{"insert":"\n","attributes":{"align":"right","header":1}},)"
               R"({"insert":"مرحبا ","attributes":{"italic":true}},{"insert":"Corvane 2.0","attributes":{"link":"https://example.com/"}},)"
               R"({"insert":" بالعالم"},{"insert":"\n","attributes":{"list":"ordered"}},{"insert":"ציטוט"},)"
               R"({"insert":"\n","attributes":{"blockquote":true}},{"insert":"x = 1; שלום"},{"insert":"\n","attributes":{"code-block":true}}])";
        QTest::newRow("mail link") << R"([{"insert":"write","attributes":{"link":"mailto:ana@example.com"}},{"insert":"\n"}])";
    }
    void roundTrips() {
        QFETCH(QString, delta);
        const Delta d = deltaFromVariant(deltaJson(delta));
        // Comparing with the unnormalised form proves the row itself; otherwise a difference below
        // could come from the table and not from the conversion.
        QCOMPARE(text(normalizedDelta(d)), text(d)); // the table is written normalised

        QTextDocument doc;
        writeDelta(doc, d);
        QCOMPARE(text(readDelta(doc)), text(d));
        writeDelta(doc, d); // over a document that holds it already
        QCOMPARE(text(readDelta(doc)), text(d));

        const QString html = deltaToMailHtml(d);
        // The HTML has to carry everything the document holds, because reading it back must give
        // the same operations.
        QCOMPARE(text(fromMailHtml(html)), text(d));
        // Writing the document read back gives the same HTML to the letter, so repeated saving
        // does not make a message drift.
        QCOMPARE(deltaToMailHtml(fromMailHtml(html)), html);
    }

    void receivedHtml_data() {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("expected");
        // The title, the style rules and the script bodies must not turn up as text; the handlers
        // go and their elements' text stays.
        QTest::newRow("scripts, styles, head and handlers")
            << "<html><head><title>T</title><style>p{color:red}</style><script>alert(1)</script></head>"
               "<body onload=\"x()\"><p onclick=\"y()\">Hi</p><script>steal()</script></body></html>"
            << R"([{"insert":"Hi\n"}])";
        // The image leaves nothing behind, so A and B join. The text inside the frame goes with
        // it, while the paragraph with a background keeps its own text.
        QTest::newRow("remote media and frames")
            << "<p>A<img src=\"https://t.example/p.gif\">B</p><iframe src=\"https://e.example\">x</iframe>"
               "<video src=v><source src=s></video><svg><image href=\"https://e.example/i\"/></svg>"
               "<p style=\"background:url(https://t.example/bg)\">C</p>"
            << R"([{"insert":"AB\nC\n"}])";
        // Three ways of hiding: an inline style, the class "preheader" and the hidden attribute.
        // The text goes too, so a reader is not shown what the sender had hidden.
        QTest::newRow("hidden parts") << "<div style=\"display:none\">secret</div><span class=\"preheader\">pre</span>"
                                         "<p hidden>h</p><p>shown</p>"
                                      << R"([{"insert":"shown\n"}])";
        // Only the link is dropped, not its words. User information before the host is refused,
        // and spaces around an accepted address are trimmed.
        QTest::newRow("links that may not open stay text")
            << "<a href=\"javascript:alert(1)\">js</a> <a href=\"https://user:pw@example.com\">ui</a> "
               "<a href=\"data:text/html,x\">d</a> <a href=\" https://ok.example/p \">ok</a>"
            << R"([{"insert":"js ui d "},{"insert":"ok","attributes":{"link":"https://ok.example/p"}},{"insert":"\n"}])";
        // Weight 700 becomes bold, and rgb(220, 38, 38) becomes #dc2626, as 220 is dc and 38 is
        // 26. The short #abc doubles each digit. A size of 13px and the colour name red give no
        // attribute.
        QTest::newRow("styles become attributes, the rest goes")
            << "<p style=\"text-align:CENTER;position:fixed\"><span style=\"font-weight:700;color:rgb(220, 38, 38);"
               "font-size:18px;font-family:x\">a</span><font color=\"#abc\">b</font>"
               "<span style=\"font-size:13px;color:red;text-decoration:underline line-through\">c</span></p>"
            << R"([{"insert":"a","attributes":{"bold":true,"color":"#dc2626","size":"18"}},)"
               R"({"insert":"b","attributes":{"color":"#aabbcc"}},{"insert":"c","attributes":{"strike":true,"underline":true}},)"
               R"({"insert":"\n","attributes":{"align":"center"}}])";
        // The inner item becomes a line of its own right after its parent, with its own list kind,
        // and "c" goes on in the outer list. Since h5 is deeper than the third level, it becomes
        // header 3.
        QTest::newRow("nested lists are flattened, deep headings are the third")
            << "<ul><li>a<ol><li>b</li></ol></li><li>c</li></ul><h5>h</h5>"
            << R"([{"insert":"a"},{"insert":"\n","attributes":{"list":"bullet"}},{"insert":"b"},)"
               R"({"insert":"\n","attributes":{"list":"ordered"}},{"insert":"c"},{"insert":"\n","attributes":{"list":"bullet"}},)"
               R"({"insert":"h"},{"insert":"\n","attributes":{"header":3}}])";
        // Runs of white space shrink to one space and vanish at the line's start. The last break
        // before the closing div adds no empty line, and cells of one row are joined by a space.
        QTest::newRow("white space, breaks and table cells")
            << "<div>  one \n  two<br>three<br></div><table><tr><td>x</td><td>y</td></tr></table>"
            << R"([{"insert":"one two\nthree\nx y\n"}])";
        // An empty paragraph is still a line. Tags left open apply up to the end of the input, so
        // "x" is both bold and italic.
        QTest::newRow("empty and broken markup") << "<p></p><b>unclosed<i>x" << R"([{"insert":"\n"},{"insert":"unclosed","attributes":{"bold":true}},{"insert":"x","attributes":{"bold":true,"italic":true}},{"insert":"\n"}])";
        QTest::newRow("nothing") << "" << R"([{"insert":"\n"}])";
    }
    void receivedHtml() {
        QFETCH(QString, html);
        QFETCH(QString, expected);
        // The expected text takes the same way through deltaFromVariant, so a row whose expected
        // document is not valid throws instead of being compared.
        QCOMPARE(text(fromMailHtml(html)), text(deltaFromVariant(deltaJson(expected))));
    }

    void hostileNestingAndSize() {
        // Two tags repeated 5000 times make 10000 open elements around one letter, a depth that
        // must neither overflow the stack nor lose the text.
        const QString deep = QString("<div><b>").repeated(5000) + "x" + QString("</b></div>").repeated(5000);
        QCOMPARE(deltaToPlainText(fromMailHtml(deep)), QString("x"));
        // Past the parser's budget for nesting, the rest is left out and what came before stays.
        const QString deeper =
            QString("<div><b>").repeated(40000) + "x" + QString("</b></div>").repeated(40000);
        // 80000 open elements are past the budget, so "x" is lost, but the paragraph before them
        // is complete.
        QCOMPARE(deltaToPlainText(fromMailHtml("<p>first</p>" + deeper)), QString("first"));
        // What goes out never carries a link that could not be opened, whatever the stored draft says.
        const Delta stored = deltaFromVariant(deltaJson(
            R"J([{"insert":"x","attributes":{"link":"javascript:alert(1)","color":"red;background:url(x)","size":"9999"}},{"insert":"<b>\n"}])J"));
        // Loading does not refuse these attribute values, yet neither link, colour nor size
        // reaches the HTML, and the inserted "<b>" is escaped as text. The J in the raw string is
        // needed because the text itself contains a bracket followed by a quote.
        QCOMPARE(deltaToMailHtml(stored), QString("<p>x&lt;b&gt;</p>"));
    }

    void storedDocumentsThatAreRefused_data() {
        QTest::addColumn<QString>("delta");
        // A document consists of inserts only; retain belongs to a change made to another
        // document.
        QTest::newRow("retain") << R"([{"retain":3}])";
        QTest::newRow("not an object") << R"(["text"])";
        // The divider is the embed that the other tables use; an image is refused rather than
        // dropped, as the stored document is not understood as a whole.
        QTest::newRow("unknown embed") << R"([{"insert":{"image":"https://x"}}])";
        QTest::newRow("number") << R"([{"insert":5}])";
        QTest::newRow("attributes a list") << R"([{"insert":"a","attributes":[1]}])";
    }
    void storedDocumentsThatAreRefused() {
        QFETCH(QString, delta);
        const QVariantList ops = deltaJson(delta);
        // Both ways in throw: the conversion itself, and building a document from the stored
        // operations.
        QVERIFY_THROWS_EXCEPTION(InvalidDelta, deltaFromVariant(ops));
        QVERIFY_THROWS_EXCEPTION(InvalidDelta, mailDocument(QString(), &ops));
        // Through QML the document keeps what it had.
        const auto doc = mailDocument(QStringLiteral("kept"), nullptr);
        // The spy must be in place before setDelta, or the signal would be missed.
        QSignalSpy rejected(doc.get(), &MailRichDocument::rejected);
        // Here no exception comes out: the refusal is told by one rejected signal, and the text
        // from before stays.
        doc->setDelta(ops);
        QCOMPARE(rejected.size(), 1);
        QCOMPARE(doc->plainText(), QString("kept"));
    }

    void plainText() {
        const Delta d = deltaFromVariant(deltaJson(R"([{"insert":"a","attributes":{"bold":true}},{"insert":"\n"},{"insert":{"divider":""}},{"insert":"b\n"}])"));
        // The divider becomes a line of three hyphens, the bold is lost, and the document's
        // closing line feed is left off.
        QCOMPARE(deltaToPlainText(d), QString("a\n---\nb"));
    }

    void linkInput_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<bool>("valid");
        QTest::newRow("https") << "https://example.com/x" << true;
        // Spaces around a typed link are tolerated, as they easily come along when pasting.
        QTest::newRow("spaces around") << "  http://example.com  " << true;
        QTest::newRow("mailto") << "mailto:ana@example.com" << true;
        QTest::newRow("mailto without at sign") << "mailto:ana" << false;
        QTest::newRow("user information") << "https://ana@example.com" << false;
        QTest::newRow("other scheme") << "ftp://example.com" << false;
        // The scheme alone is not enough: with three slashes the host is empty and "/path" is only
        // a path.
        QTest::newRow("no host") << "https:///path" << false;
        QTest::newRow("not a link") << "example" << false;
        QTest::newRow("empty") << "" << false;
    }
    void linkInput() {
        QFETCH(QString, input);
        QFETCH(bool, valid);
        // The check answers with the message to show, and an empty string means that the input is
        // accepted.
        QCOMPARE(linkInputError(input), valid ? QString() : QString("Enter a valid https, http or mailto link."));
    }

    void colorInput_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<bool>("valid");
        QTest::newRow("lower") << "#2563eb" << true;
        QTest::newRow("upper") << "#2563EB" << true;
        // The short form is refused as input, although received HTML may use it and gets it
        // expanded.
        QTest::newRow("three digits") << "#abc" << false;
        QTest::newRow("no hash") << "2563eb" << false;
        // Unlike a link, a colour is not trimmed: the "#" has to be the first character.
        QTest::newRow("leading space") << " #2563eb" << false;
    }
    void colorInput() {
        QFETCH(QString, input);
        QFETCH(bool, valid);
        QCOMPARE(colorInputValid(input), valid);
    }
};

CR_TEST_MAIN(TestMailDelta)
#include "tst_mail_delta.moc"
