// The mailbox button in preview mode, in the real window: the rail's icon form on wide windows and
// the page's outlined "Mailbox" on narrow ones switch the view state's mailbox over the sample
// mailboxes, the address follows, a restored address reopens the picker, and no request leaves
// the process.
#include "core/view_state/view_state_store.h"
#include "live_window.h"
#include "navigation/router.h"
#include "test_support.h"

#include <QQuickItem>
#include <QUrl>
#include <QtTest>

using namespace cr;

namespace tst_mailbox_selector_preview_ns {

const QString firstBox = QStringLiteral("hello@halvex.example");
const QString secondBox = QStringLiteral("support@halvex.example");

class TestMailboxSelectorPreview : public QObject {
    Q_OBJECT

    std::unique_ptr<crtest::LiveWindow> w;

    ViewStateStore& store() { return w->scope().read(viewStateProvider); }
    QQuickItem* find(const QString& name) const { return w->find(name); }
    void start(int width) {
        crtest::WindowOptions options;
        options.live = false;
        options.size = QSize(width, 860);
        w = std::make_unique<crtest::LiveWindow>(std::move(options));
        QVERIFY(w->ok());
        w->service().clearLog();
    }

private Q_SLOTS:
    void cleanup() {
        // Preview mode asks the service nothing.
        if (w)
            QCOMPARE(w->service().requestLog().size(), 0);
        w.reset();
    }

    // Wide: the rail's icon button, its tooltip the view state's mailbox. Narrow: the page's own
    // outlined button without a tooltip.
    void switchesTheSampleMailbox_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("name");
        QTest::newRow("wide, rail") << 1280 << QStringLiteral("Mailbox: ") + firstBox;
        QTest::newRow("narrow, page") << 420 << QStringLiteral("Mailbox");
    }
    void switchesTheSampleMailbox() {
        QFETCH(int, width);
        QFETCH(QString, name);
        start(width);
        QVERIFY(w->open(QStringLiteral("/emails?folder=Inbox&message=m2")));
        QQuickItem* button = w->await(QStringLiteral("mailboxSelector"));
        QVERIFY(button);
        QCOMPARE(button->property("tooltip").toString(), width > 600 ? name : QString());
        QVERIFY(!find(QStringLiteral("railContacts")));
        w->bothThemes(QStringLiteral("preview-mailbox-") + QString::number(width));

        QVERIFY(w->pressAccessible(name));
        QVERIFY(w->waitFor(QStringLiteral("option:") + secondBox));
        QVERIFY(find(QStringLiteral("option:") + firstBox));
        QTRY_VERIFY(w->query("panels").contains(QLatin1String("mailboxes")));
        if (width > 600)
            w->bothThemes(QStringLiteral("preview-mailbox-picker"));
        QVERIFY(w->press(QStringLiteral("option:") + secondBox));
        QTRY_COMPARE(store().state().mailbox, secondBox);
        QTRY_COMPARE(w->query("mailbox"), secondBox);
        QVERIFY(w->query("message").isEmpty());
        QCOMPARE(w->query("folder"), QStringLiteral("Inbox"));
        if (width > 600)
            QTRY_COMPARE(find(QStringLiteral("mailboxSelector"))->property("tooltip").toString(),
                         QStringLiteral("Mailbox: ") + secondBox);
    }

    void addressReopensThePicker_data() {
        QTest::addColumn<int>("width");
        QTest::newRow("wide") << 1280;
        QTest::newRow("narrow") << 420;
    }
    void addressReopensThePicker() {
        QFETCH(int, width);
        start(width);
        QVERIFY(w->open(QStringLiteral("/emails?panels=") + QString::fromUtf8(QUrl::toPercentEncoding(
                                                                QStringLiteral(R"([{"id":"mailboxes"}])")))));
        QVERIFY(w->waitFor(QStringLiteral("option:") + secondBox));
    }
};

} // namespace tst_mailbox_selector_preview_ns

CR_TEST_MAIN(tst_mailbox_selector_preview_ns::TestMailboxSelectorPreview)
#include "tst_mailbox_selector_preview.moc"
