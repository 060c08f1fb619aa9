// The message editor of the composer in the real window: typing, the toolbar and the keyboard
// shortcuts, the link, colour and paragraph sheets, the divider, undo and redo, all read back as the
// delta the composer stores; and the read-only body view of the sent message (pictures only with
// CR_SCREENSHOT_DIR).
#include "app/root_view.h"
#include "kit/feedback.h"
#include "kit/theme/theme_state.h"
#include "kit/widgets/mail_rich_text.h"
#include "live_window.h"
#include "navigation/router.h"
#include "test_support.h"

#include <QAbstractTextDocumentLayout>
#include <QAccessible>
#include <QJsonDocument>
#include <QQuickItem>
#include <QTextBlock>
#include <QtTest>

using namespace cr;

namespace tst_mail_rich_text_window_ns {

QString compact(const QVariantList& delta);
// A delta written by hand, in the key order that the document answers with.
QString norm(const QString& json) { return compact(QJsonDocument::fromJson(json.toUtf8()).toVariant().toList()); }
QString compact(const QVariantList& delta) {
    return QString::fromUtf8(QJsonDocument::fromVariant(delta).toJson(QJsonDocument::Compact));
}

// The message editor of the composer in the real window (the preview pages: the same editor, and
// a sent message's rich body to read back).
class TestMailRichTextWindow : public QObject {
    Q_OBJECT

    std::unique_ptr<crtest::LiveWindow> w;
    QStringList notices;

    MailRichDocument* doc() const {
        QQuickItem* editor = w->find(QStringLiteral("mailRichText"));
        return editor ? editor->property("controller").value<MailRichDocument*>() : nullptr;
    }
    QString delta() const { return compact(doc()->delta()); }
    QQuickItem* top(const QString& name) const {
        const auto items = w->findAll(name);
        return items.isEmpty() ? nullptr : items.last();
    }
    QList<QQuickItem*> named(const QString& name) const { return w->findAll(name); }
    QQuickItem* area() const { return top(QStringLiteral("mailRichTextArea")); }
    QQuickItem* tool(const char* label) const { return top(QStringLiteral("tool-") + QLatin1String(label)); }
    bool click(QQuickItem* item) { return w->press(item); }
    void type(const QString& text) { w->keyClicks(text); }
    // The selection from start to end, made with the keyboard from the start of the document.
    bool select(int start, int end) {
        w->key(Qt::Key_Home, Qt::ControlModifier);
        for (int i = 0; i < start; ++i)
            w->key(Qt::Key_Right);
        for (int i = start; i < end; ++i)
            w->key(Qt::Key_Right, Qt::ShiftModifier);
        return crtest::waitUntil(
            [&] { return doc()->selectionStart() == start && doc()->selectionEnd() == end; },
            QStringLiteral("the selection %1..%2").arg(start).arg(end));
    }
    bool fill(QQuickItem* field, const QString& text) { return w->typeInto(field, text); }
    bool openComposer() {
        return w->open(QStringLiteral("/emails")) && w->press(QStringLiteral("Compose email")) &&
               crtest::waitUntil([&] { return area() && doc(); }, QStringLiteral("the editor")) &&
               click(area()) &&
               crtest::waitUntil([&] { return area()->hasActiveFocus(); },
                                 QStringLiteral("the editor's focus"));
    }

private Q_SLOTS:
    void init() {
        crtest::WindowOptions options;
        options.live = false;
        options.size = QSize(1440, 900);
        w = std::make_unique<crtest::LiveWindow>(std::move(options));
        QVERIFY(w->ok());
        notices.clear();
        FeedbackQueue* queue = &w->scope().read(feedbackProvider);
        connect(queue, &FeedbackQueue::currentChanged, this, [this, queue] {
            if (!queue->current().isEmpty())
                notices << queue->current();
        });
        QVERIFY(openComposer());
    }

    void cleanup() { w.reset(); }

    void everyToolAndShortcut() {
        QVERIFY(area());
        QCOMPARE(named(QStringLiteral("mailRichToolbar")).size(), 1);
        int tools = 0;
        for (const char* label : {"Paragraph style", "Font size", "Text alignment", "Text color", "Bold", "Italic",
                                  "Underline", "Strikethrough", "Bulleted list", "Numbered list", "Quote", "Code",
                                  "Code block", "Insert link", "Divider", "Clear formatting", "Undo", "Redo"}) {
            QQuickItem* t = tool(label);
            QVERIFY2(t, label);
            QAccessibleInterface* a = QAccessible::queryAccessibleInterface(t);
            QVERIFY2(a && a->text(QAccessible::Name) == QLatin1String(label), label);
            ++tools;
        }
        QCOMPARE(tools, 18);
        // A fresh document has no history.
        QVERIFY(!tool("Undo")->isEnabled());
        QVERIFY(!tool("Redo")->isEnabled());

        type("Hello world");
        QTRY_COMPARE(delta(), norm("[{\"insert\":\"Hello world\\n\"}]"));
        QTRY_VERIFY(tool("Undo")->isEnabled());

        // Bold from the toolbar, shown selected, pressed again removes it.
        QVERIFY(select(6, 11));
        QVERIFY(click(tool("Bold")));
        QTRY_COMPARE(delta(), norm("[{\"insert\":\"Hello \"},{\"attributes\":{\"bold\":true},\"insert\":\"world\"},{\"insert\":\"\\n\"}]"));
        QTRY_VERIFY(tool("Bold")->property("selected").toBool());
        QVERIFY(area()->hasActiveFocus());
        QVERIFY(click(tool("Bold")));
        QTRY_COMPARE(delta(), norm("[{\"insert\":\"Hello world\\n\"}]"));
        QTRY_VERIFY(!tool("Bold")->property("selected").toBool());
        // Assistive tools press the same buttons.
        QAccessibleInterface* bold = QAccessible::queryAccessibleInterface(tool("Bold"));
        QVERIFY(bold && bold->actionInterface());
        bold->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QTRY_VERIFY(tool("Bold")->property("selected").toBool());
        QVERIFY(click(tool("Bold")));
        QTRY_COMPARE(delta(), norm("[{\"insert\":\"Hello world\\n\"}]"));

        // Keys: Ctrl+B on a selection, Ctrl+I at the caret for what is typed next.
        QVERIFY(select(0, 5));
        w->key(Qt::Key_B, Qt::ControlModifier);
        QTRY_COMPARE(delta(), norm("[{\"attributes\":{\"bold\":true},\"insert\":\"Hello\"},{\"insert\":\" world\\n\"}]"));
        w->key(Qt::Key_End);
        w->key(Qt::Key_I, Qt::ControlModifier);
        QTRY_VERIFY(tool("Italic")->property("selected").toBool());
        type("!?");
        QTRY_COMPARE(delta(), norm("[{\"attributes\":{\"bold\":true},\"insert\":\"Hello\"},{\"insert\":\" world\"},"
                                      "{\"attributes\":{\"italic\":true},\"insert\":\"!?\"},{\"insert\":\"\\n\"}]"));

        // Undo takes the typing back, redo brings it again.
        const QString typed = delta();
        QVERIFY(click(tool("Undo")));
        QTRY_VERIFY(delta() != typed);
        QTRY_VERIFY(tool("Redo")->isEnabled());
        while (delta() != typed && tool("Redo")->isEnabled())
            w->key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        QTRY_COMPARE(delta(), typed);

        // A link through the sheet: a bad address is refused in the field, a good one stored trimmed.
        QVERIFY(select(6, 11));
        QVERIFY(click(tool("Insert link")));
        QTRY_VERIFY(top("mailLinkEditor"));
        QTRY_VERIFY(top("applyLink"));
        QVERIFY(fill(top("linkAddress"), QStringLiteral("mailto:bob")));
        QVERIFY(click(top("applyLink")));
        QTRY_COMPARE(top("linkAddress")->property("message").toString(), QString("Enter a valid https, http or mailto link."));
        QVERIFY(fill(top("linkAddress"), QStringLiteral("  https://example.com/x  ")));
        w->shot(QStringLiteral("rich-text-link-sheet"));
        QVERIFY(click(top("applyLink")));
        QTRY_VERIFY(!top("mailLinkEditor"));
        QTRY_COMPARE(delta(), norm("[{\"attributes\":{\"bold\":true},\"insert\":\"Hello\"},{\"insert\":\" \"},"
                                      "{\"attributes\":{\"link\":\"https://example.com/x\"},\"insert\":\"world\"},"
                                      "{\"attributes\":{\"italic\":true},\"insert\":\"!?\"},{\"insert\":\"\\n\"}]"));
        // The sheet starts from the link of the selection; dismissing it changes nothing.
        QVERIFY(select(7, 9));
        const QString linked = delta();
        // The press right after the last sheet closed may still find its action running: press until
        // it opens (a press while it is open is ignored).
        const auto opened = [&] {
            if (!top("linkAddress"))
                click(tool("Insert link"));
            return top("linkAddress") != nullptr;
        };
        QTRY_VERIFY(opened());
        QTRY_COMPARE(top("linkAddress")->property("text").toString(), QString("https://example.com/x"));
        w->key(Qt::Key_Escape);
        QTRY_VERIFY(!top("mailLinkEditor"));
        QCOMPARE(delta(), linked);

        // Colour from a swatch.
        QVERIFY(select(0, 5));
        QVERIFY(click(tool("Text color")));
        QTRY_VERIFY(top("swatch-dc2626"));
        QCOMPARE(top("hexColor")->property("text").toString(), QString("#2563eb"));
        w->shot(QStringLiteral("rich-text-color-sheet"));
        QVERIFY(click(top("swatch-dc2626")));
        QTRY_VERIFY(!top("mailTextColorPicker"));
        QTRY_VERIFY(delta().startsWith("[{\"attributes\":{\"bold\":true,\"color\":\"#dc2626\"},\"insert\":\"Hello\"}"));

        // Lines: a heading from the picker, then a list that switches kind at once.
        QVERIFY(click(tool("Paragraph style")));
        QTRY_VERIFY(top("option:Heading 2"));
        QVERIFY(click(top("option:Heading 2")));
        QTRY_VERIFY(delta().endsWith("{\"attributes\":{\"header\":2},\"insert\":\"\\n\"}]"));
        QVERIFY(click(tool("Bulleted list")));
        QTRY_VERIFY(delta().endsWith("{\"attributes\":{\"header\":2,\"list\":\"bullet\"},\"insert\":\"\\n\"}]"));
        QTRY_VERIFY(tool("Bulleted list")->property("selected").toBool());
        QVERIFY(click(tool("Numbered list")));
        QTRY_VERIFY(delta().endsWith("{\"attributes\":{\"header\":2,\"list\":\"ordered\"},\"insert\":\"\\n\"}]"));
        QTRY_VERIFY(!tool("Bulleted list")->property("selected").toBool());
        QVERIFY(click(tool("Clear formatting")));
        QTRY_VERIFY(delta().endsWith("{\"insert\":\"\\n\"}]"));
        QVERIFY(area()->hasActiveFocus());

        // A divider replaces the selected characters and leaves the caret after it.
        w->key(Qt::Key_End);
        w->key(Qt::Key_I, Qt::ControlModifier); // no more italic from here
        type(" Bye");
        const int end = doc()->selectionEnd();
        QVERIFY(select(end - 3, end));
        QVERIFY(click(tool("Divider")));
        QTRY_VERIFY(delta().endsWith("{\"insert\":\" \\n\"},{\"insert\":{\"divider\":\"\"}},{\"insert\":\"\\n\"}]"));
        type("Sig");
        QTRY_VERIFY(delta().endsWith("{\"insert\":{\"divider\":\"\"}},{\"insert\":\"Sig\\n\"}]"));

        // Every tool once more for the pictures: a quote, code and a code block.
        w->key(Qt::Key_Return);
        QVERIFY(click(tool("Quote")));
        type("Quoted line");
        w->key(Qt::Key_Return);
        QVERIFY(click(tool("Quote")));
        QVERIFY(click(tool("Code block")));
        type("int answer = 42;");
        w->key(Qt::Key_Return);
        QVERIFY(click(tool("Code block")));
        QVERIFY(click(tool("Code")));
        type("inline");
        QVERIFY(click(tool("Code")));
        type(" and ");
        QVERIFY(click(tool("Underline")));
        QVERIFY(click(tool("Strikethrough")));
        type("struck");
        QTRY_VERIFY(delta().contains("{\"attributes\":{\"strike\":true,\"underline\":true},\"insert\":\"struck\"}"));
        QTRY_VERIFY(delta().contains("{\"attributes\":{\"code-block\":true},\"insert\":\"\\n\"}"));
        QTRY_VERIFY(delta().contains("{\"attributes\":{\"blockquote\":true},\"insert\":\"\\n\"}"));
        QTRY_VERIFY(delta().contains("{\"attributes\":{\"code\":true},\"insert\":\"inline\"}"));
        w->shot(QStringLiteral("rich-text-light"));
        w->root().theme()->setChoice(QStringLiteral("dark"));
        QTRY_VERIFY(doc()->dark());
        QTRY_VERIFY(delta().contains("{\"attributes\":{\"code\":true},\"insert\":\"inline\"}"));
        w->shot(QStringLiteral("rich-text-dark"));

        // Sent, the same document comes back in the read-only view of the message.
        const QString written = delta();
        QVERIFY(w->type(QStringLiteral("composerTo"), QStringLiteral("ann@halvex.example")));
        QVERIFY(w->type(QStringLiteral("composerSubject"), QStringLiteral("Every tool once")));
        QVERIFY(w->press(QStringLiteral("composerSend")));
        QVERIFY(w->waitGone(QStringLiteral("previewComposer")));
        QVERIFY(w->press(QStringLiteral("folder:Sent")));
        QVERIFY(w->press(QStringLiteral("Every tool once")));
        QQuickItem* shown = w->await(QStringLiteral("mailRichBodyText"));
        QVERIFY(shown);
        MailRichDocument* bodyDoc = nullptr;
        for (QQuickItem* up = shown; up && !bodyDoc; up = up->parentItem())
            bodyDoc = up->property("document").value<MailRichDocument*>();
        QVERIFY(bodyDoc);
        QTRY_COMPARE(compact(bodyDoc->delta()), written);
        QVERIFY(bodyDoc->readOnly());
        // The body draws the quote bar and the code panel as the editor does.
        QTRY_COMPARE(named(QStringLiteral("mailRichCodePanel")).size(), 1);
        QTRY_COMPARE(named(QStringLiteral("mailRichQuoteBar")).size(), 1);
        QTRY_VERIFY(named(QStringLiteral("mailRichCodePanel")).last()->height() > 16);
        w->bothThemes(QStringLiteral("rich-text-with-body"));
    }

    // Ctrl+K opens the link sheet for the selection, as the toolbar's tool does.
    void linkSheetFromTheKeyboard() {
        type("see docs");
        QTRY_COMPARE(delta(), norm("[{\"insert\":\"see docs\\n\"}]"));
        QVERIFY(select(4, 8));
        w->key(Qt::Key_K, Qt::ControlModifier);
        QTRY_VERIFY(top("linkAddress"));
        QCOMPARE(delta(), norm("[{\"insert\":\"see docs\\n\"}]")); // the key deleted nothing
        QVERIFY(fill(top("linkAddress"), QStringLiteral("https://example.com/docs")));
        QVERIFY(click(top("applyLink")));
        QTRY_VERIFY(!top("mailLinkEditor"));
        QTRY_COMPARE(delta(), norm("[{\"insert\":\"see \"},{\"attributes\":{\"link\":\"https://example.com/docs\"},"
                                   "\"insert\":\"docs\"},{\"insert\":\"\\n\"}]"));
    }

    // A quote and a code block are each one bar or panel over their run of lines, with the run's
    // 8 px above and below; Enter on the last line moves that spacing to the new line and undo
    // gives the old one back. Both themes.
    void quoteAndCodeBlocks() {
        const QString loaded = norm(
            R"([{"insert":"Before\nQuoted one"},{"attributes":{"blockquote":true},"insert":"\n"},{"insert":"Quoted two"},)"
            R"({"attributes":{"blockquote":true},"insert":"\n"},{"insert":"int a = 1;"},{"attributes":{"code-block":true},"insert":"\n"},)"
            R"({"insert":"return a;"},{"attributes":{"code-block":true},"insert":"\n"},{"insert":"After\n"}])");
        // Typed line by line with the quote and code block tools.
        type("Before\nQuoted one");
        QVERIFY(click(tool("Quote")));
        type("\nQuoted two\n");
        QVERIFY(click(tool("Quote")));
        QVERIFY(click(tool("Code block")));
        type("int a = 1;\nreturn a;\n");
        QVERIFY(click(tool("Code block")));
        type("After");
        QTRY_COMPARE(delta(), loaded);
        QTextDocument& d = doc()->document();
        const auto margins = [&] {
            QStringList out;
            for (QTextBlock b = d.begin(); b.isValid(); b = b.next())
                out << QStringLiteral("%1/%2").arg(b.blockFormat().topMargin()).arg(b.blockFormat().bottomMargin());
            return out.join(QLatin1Char(' '));
        };
        QCOMPARE(margins(), QString("0/0 8/0 0/8 8/0 0/8 0/0"));
        QTRY_COMPARE(named(QStringLiteral("mailRichQuoteBar")).size(), 1);
        QTRY_COMPARE(named(QStringLiteral("mailRichCodePanel")).size(), 1);
        QQuickItem* bar = top(QStringLiteral("mailRichQuoteBar"));
        QQuickItem* panel = top(QStringLiteral("mailRichCodePanel"));
        QCOMPARE(bar->width(), 3.0);
        QCOMPARE(bar->property("color").value<QColor>(), mailStyles(false).quoteBar);
        QCOMPARE(panel->property("color").value<QColor>(), mailStyles(false).codeBackground);
        QCOMPARE(panel->property("radius").toReal(), 8.0);
        // The panel spans both code lines and the 8 px around them; the bar both quoted lines.
        const auto* layout = d.documentLayout();
        const qreal pad = area()->property("topPadding").toReal();
        QTRY_COMPARE(panel->y(), pad + layout->blockBoundingRect(d.findBlockByNumber(3)).top() - 8);
        QCOMPARE(panel->y() + panel->height(), pad + layout->blockBoundingRect(d.findBlockByNumber(4)).bottom() + 8);
        QCOMPARE(bar->y(), pad + layout->blockBoundingRect(d.findBlockByNumber(1)).top() - 8);
        QCOMPARE(bar->y() + bar->height(), pad + layout->blockBoundingRect(d.findBlockByNumber(2)).bottom() + 8);
        const qreal panelHeight = panel->height();

        QVERIFY(click(area()));
        QTRY_VERIFY(area()->hasActiveFocus());
        const QTextBlock last = d.findBlockByNumber(4);
        QVERIFY(select(last.position() + last.length() - 1, last.position() + last.length() - 1));
        w->key(Qt::Key_Return);
        type("x");
        QTRY_COMPARE(delta(), norm(
            R"([{"insert":"Before\nQuoted one"},{"attributes":{"blockquote":true},"insert":"\n"},{"insert":"Quoted two"},)"
            R"({"attributes":{"blockquote":true},"insert":"\n"},{"insert":"int a = 1;"},{"attributes":{"code-block":true},"insert":"\n"},)"
            R"({"insert":"return a;"},{"attributes":{"code-block":true},"insert":"\n"},{"insert":"x"},)"
            R"({"attributes":{"code-block":true},"insert":"\n"},{"insert":"After\n"}])"));
        const QString grown = margins();
        QCOMPARE(grown, QString("0/0 8/0 0/8 8/0 0/0 0/8 0/0"));
        QTRY_COMPARE(named(QStringLiteral("mailRichCodePanel")).size(), 1);
        QTRY_VERIFY(top(QStringLiteral("mailRichCodePanel"))->height() > panelHeight);
        w->shot(QStringLiteral("rich-text-blocks-light"));

        while (delta() != loaded && tool("Undo")->isEnabled())
            QVERIFY(click(tool("Undo")));
        QCOMPARE(delta(), loaded);
        QCOMPARE(margins(), QString("0/0 8/0 0/8 8/0 0/8 0/0"));
        QVERIFY(tool("Redo")->isEnabled());
        while (tool("Redo")->isEnabled())
            QVERIFY(click(tool("Redo")));
        QCOMPARE(margins(), grown);

        w->root().theme()->setChoice(QStringLiteral("dark"));
        QTRY_VERIFY(doc()->dark());
        QTRY_COMPARE(top(QStringLiteral("mailRichCodePanel"))->property("color").value<QColor>(), mailStyles(true).codeBackground);
        QCOMPARE(top(QStringLiteral("mailRichQuoteBar"))->property("color").value<QColor>(), mailStyles(true).quoteBar);
        QCOMPARE(margins(), grown);
        w->shot(QStringLiteral("rich-text-blocks-dark"));
    }

    // A link in a draft opened again: clicking it opens nothing, and the loaded draft is no step to
    // undo.
    void linkOpensNothing() {
        type("open me");
        QVERIFY(select(0, 7));
        w->key(Qt::Key_K, Qt::ControlModifier);
        QVERIFY(fill(w->await(QStringLiteral("linkAddress")), QStringLiteral("https://example.com")));
        QVERIFY(click(top("applyLink")));
        QTRY_COMPARE(delta(), norm("[{\"attributes\":{\"link\":\"https://example.com\"},\"insert\":\"open "
                                   "me\"},{\"insert\":\"\\n\"}]"));
        QVERIFY(w->type(QStringLiteral("composerSubject"), QStringLiteral("Link inside")));
        QVERIFY(w->press(QStringLiteral("composerSaveDraft")));
        QVERIFY(w->waitGone(QStringLiteral("previewComposer")));
        QVERIFY(w->press(QStringLiteral("folder:Drafts")));
        QVERIFY(w->press(QStringLiteral("Link inside")));
        QTRY_VERIFY(area() && area()->property("length").toInt() == 7);
        QVERIFY(!tool("Undo")->isEnabled());
        QTest::mouseClick(&w->view(), Qt::LeftButton, {}, area()->mapToScene({16 + 10, 16 + 8}).toPoint());
        QTRY_VERIFY(notices.contains(QStringLiteral("Link preview only")));
        QVERIFY(!tool("Undo")->isEnabled());
    }
};

} // namespace tst_mail_rich_text_window_ns

CR_TEST_MAIN(tst_mail_rich_text_window_ns::TestMailRichTextWindow)
#include "tst_mail_rich_text_window.moc"
