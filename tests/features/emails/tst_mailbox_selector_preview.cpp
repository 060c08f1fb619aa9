// The mailbox button in preview mode, in the real window: the rail's icon form on wide windows and
// the page's outlined "Mailbox" on narrow ones switch the view state's mailbox over the sample
// mailboxes, the address follows, a restored address reopens the picker, and no request leaves
// the process.
#include "app/root_view.h"
#include "core/api/api_client.h"
#include "core/startup_providers.h"
#include "core/view_state/view_state_store.h"
#include "kit/theme/theme_state.h"
#include "kit/widgets/app_bottom_sheet.h"
#include "navigation/router.h"
#include "test_support.h"

#include <QAccessible>
#include <QDir>
#include <QQuickItem>
#include <QQuickView>
#include <QUrlQuery>
#include <QtTest>

using namespace cr;

namespace tst_mailbox_selector_preview_ns {

const QString firstBox = QStringLiteral("hello@halvex.example");
const QString secondBox = QStringLiteral("support@halvex.example");

QQuickItem* findShown(QQuickItem* item, const QString& name) {
    if (!item || !item->isVisible())
        return nullptr;
    if (item->objectName() == name)
        return item;
    for (QQuickItem* child : item->childItems())
        if (QQuickItem* found = findShown(child, name))
            return found;
    return nullptr;
}

class TestMailboxSelectorPreview : public QObject {
    Q_OBJECT

    std::unique_ptr<devservice::DevService> service;
    std::unique_ptr<ProviderScope> scope;
    std::unique_ptr<RootView> root;
    std::unique_ptr<QQuickView> view;

    Router& router() { return scope->read(routerProvider); }
    ViewStateStore& store() { return scope->read(viewStateProvider); }
    QQuickItem* find(const QString& name) const { return findShown(view->contentItem(), name); }
    QString query(const QString& key) const {
        return QUrlQuery(QUrl(scope->read(routerProvider).location()).query()).queryItemValue(key, QUrl::FullyDecoded);
    }
    void press(QQuickItem* item, const QString& name) {
        QVERIFY(item);
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(item);
        QVERIFY(a && a->actionInterface());
        QCOMPARE(a->text(QAccessible::Name), name);
        a->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    }
    void bothThemes(const QString& name) {
        const QString dir = qEnvironmentVariable("CR_SCREENSHOT_DIR");
        if (dir.isEmpty())
            return;
        QDir().mkpath(dir);
        for (const QString& theme : {QStringLiteral("light"), QStringLiteral("dark")}) {
            root->theme()->setChoice(theme);
            QTRY_COMPARE(root->theme()->dark(), theme == QLatin1String("dark"));
            QTest::qWait(400); // the theme's fade
            view->grabWindow().save(dir + QLatin1Char('/') + name + QLatin1Char('-') + theme + QStringLiteral(".png"));
        }
        root->theme()->setChoice(QStringLiteral("light"));
    }

private Q_SLOTS:
    void initTestCase() { AppBottomSheetApi().setAnimationsDisabled(true); }

    void init() {
        service = crtest::startService();
        scope = std::make_unique<ProviderScope>(
            std::vector<ProviderOverride>{liveModeProvider.overrideWithValue(false)});
        scope->read(apiClientProvider).configure(service->origin());
        store().login(QStringLiteral("+919876543210"));
        root = std::make_unique<RootView>(*scope, nullptr);
        view = std::make_unique<QQuickView>();
        QVERIFY(root->load(view.get()));
    }

    void cleanup() {
        view.reset();
        root.reset();
        scope.reset();
        // Preview mode asks the service nothing.
        QCOMPARE(service->requestLog().size(), 0);
        service.reset();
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
        view->resize(width, 860);
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        router().go(QStringLiteral("/emails?folder=Inbox&message=m2"));
        QTRY_VERIFY(find(QStringLiteral("mailboxSelector")));
        QQuickItem* button = find(QStringLiteral("mailboxSelector"));
        QCOMPARE(button->property("tooltip").toString(), width > 600 ? name : QString());
        QVERIFY(!find(QStringLiteral("railContacts")));
        bothThemes(QStringLiteral("preview-mailbox-") + QString::number(width));

        press(button, name);
        QTRY_VERIFY(find(QStringLiteral("option:") + secondBox));
        QVERIFY(find(QStringLiteral("option:") + firstBox));
        QTRY_VERIFY(query("panels").contains(QLatin1String("mailboxes")));
        if (width > 600)
            bothThemes(QStringLiteral("preview-mailbox-picker"));
        QQuickItem* option = find(QStringLiteral("option:") + secondBox);
        QTest::mouseClick(view.get(), Qt::LeftButton, {},
                          option->mapToScene(QPointF(option->width() / 2, option->height() / 2)).toPoint());
        QTRY_COMPARE(store().state().mailbox, secondBox);
        QTRY_COMPARE(query("mailbox"), secondBox);
        QVERIFY(query("message").isEmpty());
        QCOMPARE(query("folder"), QStringLiteral("Inbox"));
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
        view->resize(width, 860);
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        router().go(QStringLiteral("/emails?panels=") +
                    QString::fromUtf8(QUrl::toPercentEncoding(QStringLiteral(R"([{"id":"mailboxes"}])"))));
        QTRY_VERIFY(find(QStringLiteral("option:") + secondBox));
    }
};

} // namespace tst_mailbox_selector_preview_ns

CR_TEST_MAIN(tst_mailbox_selector_preview_ns::TestMailboxSelectorPreview)
#include "tst_mailbox_selector_preview.moc"
