// The mail HTML parser's bounds: real mails, however sloppy, are parsed whole; nesting that would
// make the parser work for minutes is cut where its work passes the budget (stray end tags do not
// hide it, markup in comments and scripts does not count); a tree hundreds of thousands deep is
// freed without recursion; a cancel ends a parse under way; and the tree's original texts (the
// names of elements the parser does not know) stay readable for the tree's life.
#include "kit/widgets/mail_html_tree.h"
#include "test_support.h"

#include <QtTest>

#include <atomic>
#include <limits>

namespace tst_mail_html_tree_ns {

using namespace cr::mail;

// Levels along the last children, from the document down.
int depthOf(GumboNode* node) {
    int depth = 0;
    while (node) {
        const GumboVector* children = node->type == GUMBO_NODE_DOCUMENT  ? &node->v.document.children
                                      : node->type == GUMBO_NODE_ELEMENT ? &node->v.element.children
                                                                         : nullptr;
        if (!children || children->length == 0)
            break;
        node = static_cast<GumboNode*>(children->data[children->length - 1]);
        ++depth;
    }
    return depth;
}

class TestMailHtmlTree : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void wholeOrCut_data() {
        QTest::addColumn<QString>("html");
        QTest::addColumn<bool>("cut");
        QString paragraphs, items, cells, anchors, closedDeep, sloppyNews;
        for (int i = 0; i < 20000; ++i) {
            paragraphs += "<p>line " + QString::number(i);
            items += "<li>item";
            anchors += "<a href='https://x.example/'>Sign in ";
        }
        for (int i = 0; i < 5000; ++i)
            cells += "<tr><td>a<td>b<td><font size=2>c";
        closedDeep = QString("<div><span>").repeated(3000) + "x" + QString("</span></div>").repeated(3000);
        for (int i = 0; i < 3000; ++i)
            sloppyNews +=
                "<table><tr><td><p><b>Offer</b><br><center>see <a href=x>this</a></center></td></tr></table>";
        QTest::newRow("unclosed paragraphs") << paragraphs << false;
        QTest::newRow("unclosed list items") << "<ul>" + items + "</ul>" << false;
        QTest::newRow("unclosed cells and rows") << "<table>" + cells + "</table>" << false;
        QTest::newRow("unclosed anchors") << anchors << false;
        QTest::newRow("6,000 deep, closed") << closedDeep << false;
        QTest::newRow("a long newsletter") << sloppyNews << false;
        QTest::newRow("markup in a comment")
            << "<!-- " + QString("<div>").repeated(100000) + " --!> <p>after</p>" << false;
        QTest::newRow("markup in a script")
            << "<script>" + QString("<div>").repeated(100000) + "</script>x" << false;
        QTest::newRow("markup in a quoted attribute")
            << "<p title=\"" + QString("<div>").repeated(100000) + "\">x</p>" << false;
        QTest::newRow("nested blocks") << QString("<div><blockquote>").repeated(20000) << true;
        QTest::newRow("nested formatting") << QString("<b><i><u><em><strong><font>").repeated(10000) << true;
        QTest::newRow("stray end tags do not close")
            << QString("<div></x></p></span>").repeated(20000) << true;
        QTest::newRow("self-closing html elements still open") << QString("<div/>").repeated(20000) << true;
    }
    void wholeOrCut() {
        QFETCH(QString, html);
        QFETCH(bool, cut);
        QCOMPARE(mailHtmlDepthCut(html) >= 0, cut);
        const MailHtmlTree tree(html);
        QVERIFY(tree.document());
        QCOMPARE(tree.cut(), cut);
    }

    // Where it is cut, it is cut before the tag that passes the budget, and what came before stays.
    void cutKeepsTheStart() {
        const QString html = "<p>first</p>" + QString("<div>").repeated(50000) + "last";
        const qsizetype at = mailHtmlDepthCut(html);
        QVERIFY(at > 12);
        QVERIFY(at < html.size());
        QCOMPARE(html.mid(at, 5), QString("<div>"));
    }

    // Hundreds of thousands of levels (nesting the parser takes in linear time, let through whole
    // here) are freed without overflowing the stack.
    void deepTreeFreed() {
        const QString html = QString("<span>").repeated(300000) + "x";
        QVERIFY(mailHtmlDepthCut(html) >= 0);
        const MailHtmlTree whole(html, nullptr, std::numeric_limits<qint64>::max());
        QVERIFY(whole.document());
        QVERIFY(!whole.cut());
        QVERIFY(depthOf(whole.document()) > 300000);
    }

    // Outlook's paragraphs and other elements the parser does not know are named from the source text.
    void unknownElementsKeepTheirNames() {
        QStringList names;
        {
            const MailHtmlTree tree(QStringLiteral("<p>Hi<o:p></o:p></p><picture><img src=x></picture><x-card>y</x-card>"));
            QVERIFY(tree.document());
            QList<GumboNode*> stack{tree.document()};
            while (!stack.isEmpty()) {
                GumboNode* node = stack.takeLast();
                const GumboVector& children =
                    node->type == GUMBO_NODE_DOCUMENT ? node->v.document.children : node->v.element.children;
                if (node->type == GUMBO_NODE_ELEMENT && node->v.element.tag == GUMBO_TAG_UNKNOWN) {
                    GumboStringPiece piece = node->v.element.original_tag;
                    QVERIFY(piece.data && piece.length >= 2 && piece.data[0] == '<');
                    gumbo_tag_from_original_text(&piece);
                    names << QString::fromUtf8(piece.data, qsizetype(piece.length));
                }
                for (unsigned i = children.length; i-- > 0;) {
                    auto* child = static_cast<GumboNode*>(children.data[i]);
                    if (child->type == GUMBO_NODE_ELEMENT)
                        stack << child;
                }
            }
        }
        QCOMPARE(names, QStringList({"o:p", "picture", "x-card"}));
    }

    void cancelEndsTheParse() {
        std::atomic<bool> cancel{true};
        const MailHtmlTree tree(QString("<p>paragraph</p>").repeated(200000), &cancel);
        QVERIFY(tree.cancelled());
        QVERIFY(!tree.document());
        std::atomic<bool> running{false};
        const MailHtmlTree done(QStringLiteral("<p>x</p>"), &running);
        QVERIFY(!done.cancelled());
        QVERIFY(done.document());
    }
};

} // namespace tst_mail_html_tree_ns

CR_TEST_MAIN(tst_mail_html_tree_ns::TestMailHtmlTree)
#include "tst_mail_html_tree.moc"
