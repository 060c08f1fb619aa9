// The message editor in a real window under the sheet host: typing, the toolbar and the keyboard
// shortcuts, the link, colour and paragraph sheets, the divider, undo and redo, all read back as the
// delta the composer stores; and the read-only body view. Screenshots go to /tmp/cr-rich-text-*.png.
#include "app/root_view.h"
#include "kit/widgets/mail_rich_text.h"
#include "kit/theme/system_appearance_io.h"
#include "kit/theme/theme_state.h"
#include "kit/widgets/app_bottom_sheet.h"
#include "navigation/overlay_link_host.h"
#include "navigation/overlay_links.h"
#include "test_support.h"

#include <QAbstractTextDocumentLayout>
#include <QAccessible>
#include <QJsonDocument>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTextBlock>
#include <QTextLayout>
#include <QtTest>

using namespace cr;

namespace tst_mail_rich_text_window_ns {

class TestRouter : public OverlayLocation {
    Q_OBJECT
    Q_PROPERTY(QString location READ current NOTIFY changed)
public:
    explicit TestRouter(QString start) : current_(std::move(start)) {}
    QString current() const override { return current_; }
    void go(const QString& location) override {
        current_ = location;
        Q_EMIT changed();
    }

private:
    QString current_;
};

class StillDesktop : public SystemAppearance {
public:
    bool prefersDark() const override { return false; }
    bool reducedMotion() const override { return true; }
};


QString compact(const QVariantList& delta);
// A delta written by hand, in the key order that the document answers with.
QString norm(const QString& json) { return compact(QJsonDocument::fromJson(json.toUtf8()).toVariant().toList()); }
QString compact(const QVariantList& delta) {
    return QString::fromUtf8(QJsonDocument::fromVariant(delta).toJson(QJsonDocument::Compact));
}


class TestMailRichTextWindow : public QObject {
    Q_OBJECT

    StillDesktop desktop;
    std::unique_ptr<ThemeState> theme;
    std::unique_ptr<TestRouter> router;
    std::unique_ptr<QQuickView> view;
    QQuickItem* root = nullptr;

    MailRichDocument* doc() const { return root->property("doc").value<MailRichDocument*>(); }
    QString delta() const { return compact(doc()->delta()); }
    QList<QQuickItem*> named(const QString& name) const {
        QList<QQuickItem*> out;
        std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
            if (item->objectName() == name && item->isVisible())
                out << item;
            for (auto* child : item->childItems())
                walk(child);
        };
        walk(root);
        return out;
    }
    QQuickItem* top(const QString& name) const {
        const auto items = named(name);
        return items.isEmpty() ? nullptr : items.last();
    }
    QQuickItem* area() const { return top(QStringLiteral("mailRichTextArea")); }
    QQuickItem* tool(const char* label) const { return top(QStringLiteral("tool-") + QLatin1String(label)); }
    void click(QQuickItem* item) {
        QVERIFY(item);
        QTest::mouseClick(view.get(), Qt::LeftButton, {}, item->mapToScene({item->width() / 2, item->height() / 2}).toPoint());
    }
    void type(const QString& text) {
        for (const QChar c : text)
            QTest::keyClick(view.get(), c.toLatin1());
    }
    void select(int start, int end) {
        QVERIFY(QMetaObject::invokeMethod(area(), "select", Q_ARG(int, start), Q_ARG(int, end)));
        QTRY_COMPARE(doc()->selectionEnd(), end);
    }
    void fill(QQuickItem* field, const QString& text) {
        QVERIFY(field);
        field->setProperty("text", text);
    }
    void shot(const QString& name) {
        QImage image = view->grabWindow();
        QVERIFY(!image.isNull());
        image.save(QStringLiteral("/tmp/cr-rich-text-%1.png").arg(name));
    }

private Q_SLOTS:
    void initTestCase() {
        AppBottomSheetApi().setAnimationsDisabled(true);
    }

    void init() {
        router = std::make_unique<TestRouter>(QStringLiteral("/emails?workspace=w"));
        overlaylinks::forRouter(router.get());
        theme = std::make_unique<ThemeState>(&desktop);
        theme->setChoice(ThemeState::light);
        view = std::make_unique<QQuickView>();
        RootView::prepareEngine(view->engine());
        theme->attach(view->engine());
        view->setInitialProperties({{"router", QVariant::fromValue<QObject*>(router.get())}});
        view->setResizeMode(QQuickView::SizeRootObjectToView);
        view->setSource(QUrl::fromLocalFile(QStringLiteral(CR_SOURCE_DIR "/tests/features/emails/RichTextScene.qml")));
        for (const auto& e : view->errors())
            qWarning() << e.toString();
        QCOMPARE(view->status(), QQuickView::Ready);
        root = view->rootObject();
        view->resize(900, 720);
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
    }

    void cleanup() {
        view.reset();
        theme.reset();
        router.reset();
        QCoreApplication::processEvents();
    }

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

        click(area());
        QTRY_VERIFY(area()->hasActiveFocus());
        type("Hello world");
        QTRY_COMPARE(delta(), norm("[{\"insert\":\"Hello world\\n\"}]"));
        QTRY_VERIFY(tool("Undo")->isEnabled());

        // Bold from the toolbar, shown selected, pressed again removes it.
        select(6, 11);
        click(tool("Bold"));
        QTRY_COMPARE(delta(), norm("[{\"insert\":\"Hello \"},{\"attributes\":{\"bold\":true},\"insert\":\"world\"},{\"insert\":\"\\n\"}]"));
        QTRY_VERIFY(tool("Bold")->property("selected").toBool());
        QVERIFY(area()->hasActiveFocus());
        click(tool("Bold"));
        QTRY_COMPARE(delta(), norm("[{\"insert\":\"Hello world\\n\"}]"));
        QTRY_VERIFY(!tool("Bold")->property("selected").toBool());
        // Assistive tools press the same buttons.
        QAccessibleInterface* bold = QAccessible::queryAccessibleInterface(tool("Bold"));
        QVERIFY(bold && bold->actionInterface());
        bold->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QTRY_VERIFY(tool("Bold")->property("selected").toBool());
        click(tool("Bold"));
        QTRY_COMPARE(delta(), norm("[{\"insert\":\"Hello world\\n\"}]"));

        // Keys: Ctrl+B on a selection, Ctrl+I at the caret for what is typed next.
        select(0, 5);
        QTest::keyClick(view.get(), Qt::Key_B, Qt::ControlModifier);
        QTRY_COMPARE(delta(), norm("[{\"attributes\":{\"bold\":true},\"insert\":\"Hello\"},{\"insert\":\" world\\n\"}]"));
        QTest::keyClick(view.get(), Qt::Key_End);
        QTest::keyClick(view.get(), Qt::Key_I, Qt::ControlModifier);
        QTRY_VERIFY(tool("Italic")->property("selected").toBool());
        type("!?");
        QTRY_COMPARE(delta(), norm("[{\"attributes\":{\"bold\":true},\"insert\":\"Hello\"},{\"insert\":\" world\"},"
                                      "{\"attributes\":{\"italic\":true},\"insert\":\"!?\"},{\"insert\":\"\\n\"}]"));

        // Undo takes the typing back, redo brings it again.
        const QString typed = delta();
        click(tool("Undo"));
        QTRY_VERIFY(delta() != typed);
        QTRY_VERIFY(tool("Redo")->isEnabled());
        while (delta() != typed && tool("Redo")->isEnabled())
            QTest::keyClick(view.get(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        QTRY_COMPARE(delta(), typed);

        // A link through the sheet: a bad address is refused in the field, a good one stored trimmed.
        select(6, 11);
        click(tool("Insert link"));
        QTRY_VERIFY(top("mailLinkEditor"));
        QTRY_VERIFY(top("applyLink"));
        fill(top("linkAddress"), QStringLiteral("mailto:bob"));
        click(top("applyLink"));
        QTRY_COMPARE(top("linkAddress")->property("message").toString(), QString("Enter a valid https, http or mailto link."));
        fill(top("linkAddress"), QStringLiteral("  https://example.com/x  "));
        shot(QStringLiteral("link-sheet"));
        click(top("applyLink"));
        QTRY_VERIFY(!top("mailLinkEditor"));
        QTRY_COMPARE(delta(), norm("[{\"attributes\":{\"bold\":true},\"insert\":\"Hello\"},{\"insert\":\" \"},"
                                      "{\"attributes\":{\"link\":\"https://example.com/x\"},\"insert\":\"world\"},"
                                      "{\"attributes\":{\"italic\":true},\"insert\":\"!?\"},{\"insert\":\"\\n\"}]"));
        // The sheet starts from the link of the selection; dismissing it changes nothing.
        select(7, 9);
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
        QTest::keyClick(view.get(), Qt::Key_Escape);
        QTRY_VERIFY(!top("mailLinkEditor"));
        QCOMPARE(delta(), linked);

        // Colour from a swatch.
        select(0, 5);
        click(tool("Text color"));
        QTRY_VERIFY(top("swatch-dc2626"));
        QCOMPARE(top("hexColor")->property("text").toString(), QString("#2563eb"));
        shot(QStringLiteral("color-sheet"));
        click(top("swatch-dc2626"));
        QTRY_VERIFY(!top("mailTextColorPicker"));
        QTRY_VERIFY(delta().startsWith("[{\"attributes\":{\"bold\":true,\"color\":\"#dc2626\"},\"insert\":\"Hello\"}"));

        // Lines: a heading from the picker, then a list that switches kind at once.
        click(tool("Paragraph style"));
        QTRY_VERIFY(top("option:Heading 2"));
        click(top("option:Heading 2"));
        QTRY_VERIFY(delta().endsWith("{\"attributes\":{\"header\":2},\"insert\":\"\\n\"}]"));
        click(tool("Bulleted list"));
        QTRY_VERIFY(delta().endsWith("{\"attributes\":{\"header\":2,\"list\":\"bullet\"},\"insert\":\"\\n\"}]"));
        QTRY_VERIFY(tool("Bulleted list")->property("selected").toBool());
        click(tool("Numbered list"));
        QTRY_VERIFY(delta().endsWith("{\"attributes\":{\"header\":2,\"list\":\"ordered\"},\"insert\":\"\\n\"}]"));
        QTRY_VERIFY(!tool("Bulleted list")->property("selected").toBool());
        click(tool("Clear formatting"));
        QTRY_VERIFY(delta().endsWith("{\"insert\":\"\\n\"}]"));
        QVERIFY(area()->hasActiveFocus());

        // A divider replaces the selected characters and leaves the caret after it.
        QTest::keyClick(view.get(), Qt::Key_End);
        QTest::keyClick(view.get(), Qt::Key_I, Qt::ControlModifier); // no more italic from here
        type(" Bye");
        const int end = doc()->selectionEnd();
        select(end - 3, end);
        click(tool("Divider"));
        QTRY_VERIFY(delta().endsWith("{\"insert\":\" \\n\"},{\"insert\":{\"divider\":\"\"}},{\"insert\":\"\\n\"}]"));
        type("Sig");
        QTRY_VERIFY(delta().endsWith("{\"insert\":{\"divider\":\"\"}},{\"insert\":\"Sig\\n\"}]"));

        // Every tool once more for the pictures: a quote, code and a code block.
        QTest::keyClick(view.get(), Qt::Key_Return);
        click(tool("Quote"));
        type("Quoted line");
        QTest::keyClick(view.get(), Qt::Key_Return);
        click(tool("Quote"));
        click(tool("Code block"));
        type("int answer = 42;");
        QTest::keyClick(view.get(), Qt::Key_Return);
        click(tool("Code block"));
        click(tool("Code"));
        type("inline");
        click(tool("Code"));
        type(" and ");
        click(tool("Underline"));
        click(tool("Strikethrough"));
        type("struck");
        QTRY_VERIFY(delta().contains("{\"attributes\":{\"strike\":true,\"underline\":true},\"insert\":\"struck\"}"));
        QTRY_VERIFY(delta().contains("{\"attributes\":{\"code-block\":true},\"insert\":\"\\n\"}"));
        QTRY_VERIFY(delta().contains("{\"attributes\":{\"blockquote\":true},\"insert\":\"\\n\"}"));
        QTRY_VERIFY(delta().contains("{\"attributes\":{\"code\":true},\"insert\":\"inline\"}"));
        shot(QStringLiteral("light"));
        theme->setChoice(ThemeState::darkChoice);
        QTRY_VERIFY(doc()->dark());
        QTRY_VERIFY(delta().contains("{\"attributes\":{\"code\":true},\"insert\":\"inline\"}"));
        shot(QStringLiteral("dark"));

        // The same document in the read-only view; its link opens nothing.
        root->setProperty("bodyDelta", doc()->delta());
        QTRY_VERIFY(top("body"));
        auto* bodyDoc = top("body")->property("document").value<MailRichDocument*>();
        QVERIFY(bodyDoc);
        QTRY_COMPARE(compact(bodyDoc->delta()), delta());
        QVERIFY(bodyDoc->readOnly());
        // The body draws the quote bar and the code panel as the editor does.
        QTRY_COMPARE(named(QStringLiteral("mailRichCodePanel")).size(), 2);
        QTRY_COMPARE(named(QStringLiteral("mailRichQuoteBar")).size(), 2);
        QTRY_VERIFY(named(QStringLiteral("mailRichCodePanel")).last()->height() > 16);
        shot(QStringLiteral("dark-with-body"));
    }

    // Ctrl+K opens the link sheet for the selection, as the toolbar's tool does.
    void linkSheetFromTheKeyboard() {
        click(area());
        QTRY_VERIFY(area()->hasActiveFocus());
        type("see docs");
        QTRY_COMPARE(delta(), norm("[{\"insert\":\"see docs\\n\"}]"));
        select(4, 8);
        QTest::keyClick(view.get(), Qt::Key_K, Qt::ControlModifier);
        QTRY_VERIFY(top("linkAddress"));
        QCOMPARE(delta(), norm("[{\"insert\":\"see docs\\n\"}]")); // the key deleted nothing
        fill(top("linkAddress"), QStringLiteral("https://example.com/docs"));
        click(top("applyLink"));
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
        doc()->setDelta(QJsonDocument::fromJson(loaded.toUtf8()).toVariant().toList());
        QCOMPARE(delta(), loaded);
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

        click(area());
        QTRY_VERIFY(area()->hasActiveFocus());
        const QTextBlock last = d.findBlockByNumber(4);
        select(last.position() + last.length() - 1, last.position() + last.length() - 1);
        QTest::keyClick(view.get(), Qt::Key_Return);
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
        shot(QStringLiteral("blocks-light"));

        while (delta() != loaded && tool("Undo")->isEnabled())
            click(tool("Undo"));
        QCOMPARE(delta(), loaded);
        QCOMPARE(margins(), QString("0/0 8/0 0/8 8/0 0/8 0/0"));
        QVERIFY(tool("Redo")->isEnabled());
        while (tool("Redo")->isEnabled())
            click(tool("Redo"));
        QCOMPARE(margins(), grown);

        theme->setChoice(ThemeState::darkChoice);
        QTRY_VERIFY(doc()->dark());
        QTRY_COMPARE(top(QStringLiteral("mailRichCodePanel"))->property("color").value<QColor>(), mailStyles(true).codeBackground);
        QCOMPARE(top(QStringLiteral("mailRichQuoteBar"))->property("color").value<QColor>(), mailStyles(true).quoteBar);
        QCOMPARE(margins(), grown);
        shot(QStringLiteral("blocks-dark"));
    }

    // A theme switch recolours links, quotes and code where they are drawn, and keeps the text, the
    // selection and the history: what was typed before it is undone after it.
    void themeSwitchKeepsHistory() {
        const QString loaded = norm(
            R"([{"attributes":{"link":"https://example.com"},"insert":"site"},{"insert":" and "},)"
            R"({"attributes":{"code":true},"insert":"code"},{"insert":"\nQuoted"},{"attributes":{"blockquote":true},"insert":"\n"}])");
        doc()->setDelta(QJsonDocument::fromJson(loaded.toUtf8()).toVariant().toList());
        QCOMPARE(delta(), loaded);
        QTextDocument& d = doc()->document();
        // The colour laid over the first character of a block.
        const auto overlay = [&](int blockNumber) {
            const QTextBlock b = d.findBlockByNumber(blockNumber);
            for (const QTextLayout::FormatRange& r : b.layout()->formats())
                if (r.start == 0 && r.format.hasProperty(QTextFormat::ForegroundBrush))
                    return r.format.foreground().color();
            return QColor();
        };
        QTRY_COMPARE(overlay(0), mailStyles(false).link);
        QCOMPARE(overlay(1), mailStyles(false).quoteText);

        click(area());
        QTRY_VERIFY(area()->hasActiveFocus());
        select(4, 4);
        type("s");
        QTRY_VERIFY(delta() != loaded);
        const QString typed = delta();
        QTRY_VERIFY(tool("Undo")->isEnabled());

        theme->setChoice(ThemeState::darkChoice);
        QTRY_VERIFY(doc()->dark());
        QTRY_COMPARE(overlay(0), mailStyles(true).link);
        QCOMPARE(overlay(1), mailStyles(true).quoteText);
        QCOMPARE(delta(), typed);
        QCOMPARE(doc()->selectionStart(), 5);
        QVERIFY(tool("Undo")->isEnabled());
        click(tool("Undo"));
        QTRY_COMPARE(delta(), loaded);
        theme->setChoice(ThemeState::light);
        QTRY_VERIFY(!doc()->dark());
        QTRY_COMPARE(overlay(0), mailStyles(false).link);
        QVERIFY(tool("Redo")->isEnabled());
    }

    void linkOpensNothing() {
        const QVariantList link = QJsonDocument::fromJson(
            "[{\"attributes\":{\"link\":\"https://example.com\"},\"insert\":\"open me\"},{\"insert\":\"\\n\"}]").toVariant().toList();
        doc()->setDelta(link);
        QTRY_COMPARE(area()->property("length").toInt(), 7);
        QTest::mouseClick(view.get(), Qt::LeftButton, {}, area()->mapToScene({16 + 10, 16 + 8}).toPoint());
        QTRY_COMPARE(root->property("notice").toString(), QString("Link preview only"));
        QVERIFY(!tool("Undo")->isEnabled()); // loading a document is not a step to undo
    }
};

} // namespace tst_mail_rich_text_window_ns

CR_TEST_MAIN(tst_mail_rich_text_window_ns::TestMailRichTextWindow)
#include "tst_mail_rich_text_window.moc"
