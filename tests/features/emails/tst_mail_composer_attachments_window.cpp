// The composer's attachment section in a window against the local service: Attach files through
// the picker, the cards in their strip, the limit message read out to assistive tools, and sharing
// a card as a private link through the dialog, which ends the body with the link.
#include "app/root_view.h"
#include "area_auth.h"
#include "area_mail_files.h"
#include "area_session.h"
#include "core/api/api_client.h"
#include "core/native/native_components.h"
#include "core/session/secure_storage_factory.h"
#include "core/session/session_controller.h"
#include "core/startup_providers.h"
#include "features/emails/mail_composer_attachments.h"
#include "kit/widgets/mail_rich_text.h"
#include "kit/theme/system_appearance_io.h"
#include "kit/theme/theme_state.h"
#include "navigation/app_context.h"
#include "test_support.h"

#include <QAccessible>
#include <QDir>
#include <QFile>
#include <QQuickItem>
#include <QQuickView>
#include <QtTest>

using namespace cr;

namespace tst_mail_composer_attachments_window_ns {

class Picker : public FileSelector {
    Q_OBJECT
public:
    QStringList next;
    QCoro::Task<std::optional<QString>> pickFolder(QString) override { co_return std::nullopt; }
    QCoro::Task<QStringList> openFiles(QString, QList<FileFilter>, bool) override { co_return next; }
    QCoro::Task<std::optional<QString>> saveLocation(QString, QString) override { co_return std::nullopt; }
};

class StillDesktop : public SystemAppearance {
public:
    bool prefersDark() const override { return false; }
    bool reducedMotion() const override { return true; }
};

QQuickItem* findIn(QQuickItem* item, const QString& name) {
    if (!item || !item->isVisible())
        return nullptr;
    if (item->objectName() == name)
        return item;
    const auto children = item->childItems();
    for (auto it = children.rbegin(); it != children.rend(); ++it)
        if (QQuickItem* found = findIn(*it, name))
            return found;
    return nullptr;
}

int countIn(QQuickItem* item, const QString& name) {
    if (!item || !item->isVisible())
        return 0;
    int n = item->objectName() == name ? 1 : 0;
    for (QQuickItem* c : item->childItems())
        n += countIn(c, name);
    return n;
}


class TestMailComposerAttachmentsWindow : public QObject {
    Q_OBJECT

    std::unique_ptr<devservice::DevService> service;
    std::shared_ptr<ApiClient> client;
    Picker picker;
    NativeComponents components;
    std::unique_ptr<ProviderScope> scope;
    std::unique_ptr<AppContext> context;
    StillDesktop desktop;
    std::unique_ptr<ThemeState> theme;
    std::unique_ptr<QQuickView> view;
    QTemporaryDir files;

    MailComposerAttachments* list() const { return view->rootObject()->property("list").value<MailComposerAttachments*>(); }
    MailRichDocument* doc() const { return view->rootObject()->property("doc").value<MailRichDocument*>(); }
    QQuickItem* find(const QString& name) const { return findIn(view->contentItem(), name); }
    void press(QQuickItem* item) {
        QVERIFY(item);
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(item);
        QVERIFY(a && a->actionInterface());
        a->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    }
    void click(QQuickItem* item) {
        QVERIFY(item);
        QTest::mouseClick(view.get(), Qt::LeftButton, {}, item->mapToScene({item->width() / 2, item->height() / 2}).toPoint());
    }
    QString file(const QString& name, const QByteArray& bytes) {
        const QString path = QDir(files.path()).filePath(name);
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        return path;
    }

private Q_SLOTS:
    void init() {
        service = crtest::startService();
        for (auto& m : service->state<devservice::SessionArea>(devservice::SessionArea::key).mailboxes["1002"])
            m["privateFileLinksEnabled"] = true;
        auto* storage = new MemorySecureStorage();
        client = makeShared<ApiClient>(storage);
        storage->setParent(client.get());
        components = NativeComponents();
        components.registerComponent(component::fileSelector, &picker);
        scope = std::make_unique<ProviderScope>(std::vector<ProviderOverride>{
            apiClientProvider.overrideWith(client), liveModeProvider.overrideWithValue(true),
            nativeComponentsProvider.overrideWithValue({&components})});
        qputenv("CORVANE_RIDIRA_SERVICE_ORIGIN", service->origin().toUtf8());
        SessionController& session = scope->read(sessionProvider);
        crtest::wait(session.initialize());
        auto& auth = devservice::authState(*service);
        const auto signedIn = auth.seedSession(QStringLiteral("u-1001"));
        crtest::wait(session.accept(ApiReply{auth.signInData(signedIn), auth.signInMisc(signedIn)}));
        QTRY_COMPARE(session.state().mailbox, QStringLiteral("mb-projects"));

        context = std::make_unique<AppContext>(scope.get());
        theme = std::make_unique<ThemeState>(&desktop);
        theme->setChoice(ThemeState::light);
        view = std::make_unique<QQuickView>();
        RootView::prepareEngine(view->engine());
        context->attach(view->engine());
        theme->attach(view->engine());
        view->setResizeMode(QQuickView::SizeRootObjectToView);
        view->setSource(QUrl::fromLocalFile(QStringLiteral(CR_SOURCE_DIR "/tests/features/emails/ComposerAttachmentsScene.qml")));
        for (const auto& e : view->errors())
            qWarning() << e.toString();
        QCOMPARE(view->status(), QQuickView::Ready);
        view->resize(900, 640);
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
    }

    void cleanup() {
        view.reset();
        theme.reset();
        context.reset();
        scope.reset();
        client.reset();
        QTest::qWait(20);
        service.reset();
        qunsetenv("CORVANE_RIDIRA_SERVICE_ORIGIN");
    }

    void attachLimitAndShare() {
        QVERIFY(list());
        doc()->loadText(QStringLiteral("Hi"));
        picker.next = {file(QStringLiteral("a.txt"), "alpha"), file(QStringLiteral("b.txt"), "bravo!")};
        press(find(QStringLiteral("attachFiles")));
        QTRY_COMPARE(countIn(view->contentItem(), QStringLiteral("mailAttachmentCard")), 2);
        QCOMPARE(find(QStringLiteral("mailComposerAttachmentStrip"))->height(), 158.0);
        QVERIFY(!find(QStringLiteral("attachmentLimit")));

        // A list over the count limit shows the message as an alert with its text as name.
        devservice::Json many = list()->attachmentsJson();
        for (int i = 0; i < 100; ++i)
            many.push_back({{"name", "f"}, {"size", 1}, {"reference", "r" + std::to_string(i)}});
        list()->setAttachments(many);
        QTRY_VERIFY(find(QStringLiteral("attachmentLimit")));
        QAccessibleInterface* alert = QAccessible::queryAccessibleInterface(find(QStringLiteral("attachmentLimit")));
        QCOMPARE(alert->role(), QAccessible::AlertMessage);
        QCOMPARE(alert->text(QAccessible::Name),
                 QStringLiteral("This message has 102 attachments. Remove at least 2 to meet the 100-file limit."));
        QTRY_VERIFY(!find(QStringLiteral("attachFiles"))->isEnabled());
        many.erase(many.begin() + 2, many.end());
        list()->setAttachments(many);
        QTRY_VERIFY(!find(QStringLiteral("attachmentLimit")));

        // Share the first card: the preview's share action opens the dialog; upload and insert.
        QQuickItem* strip = find(QStringLiteral("mailComposerAttachmentStrip"));
        QVERIFY(strip);
        QVERIFY(QMetaObject::invokeMethod(list(), "share", Q_ARG(int, 0)));
        QTRY_VERIFY2(find(QStringLiteral("fileLinkName")), qPrintable(list()->error()));
        QTRY_VERIFY(find(QStringLiteral("fileLinkUpload")));
        if (!qEnvironmentVariableIsEmpty("CORVANE_RIDIRA_SHOTS"))
            view->grabWindow().save(qEnvironmentVariable("CORVANE_RIDIRA_SHOTS") + QStringLiteral("/composer-file-link.png"));
        press(find(QStringLiteral("fileLinkUpload")));
        QTRY_VERIFY(!find(QStringLiteral("fileLinkName")));
        QTRY_COMPARE(list()->count(), 1);
        QCOMPARE(doc()->plainText(), QStringLiteral("Hi\nDownload a.txt"));
        QCOMPARE(doc()->linkAt(3), devservice::mailFileLinkUrl(QStringLiteral("file-up-1")));
        QCOMPARE(list()->error(), QString());
    }
};

} // namespace tst_mail_composer_attachments_window_ns

CR_TEST_MAIN(tst_mail_composer_attachments_window_ns::TestMailComposerAttachmentsWindow)

#include "tst_mail_composer_attachments_window.moc"
