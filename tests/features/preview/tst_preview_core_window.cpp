// The preview sign-in, mail page, composer and file manager in a real window with live mode off. The
// service origin points at a local server that fails every request and counts them: driving every
// page must leave the count at zero. Screenshots of each page in both themes.
#include "app/root_view.h"
#include "core/api/api_client.h"
#include "core/api/api_failure.h"
#include "core/startup_providers.h"
#include "core/view_state/view_state_store.h"
#include "kit/theme/theme_state.h"
#include "navigation/router.h"
#include "test_support.h"

#include <QDir>
#include <QQmlContext>
#include <QQmlExpression>
#include <QQuickItem>
#include <QQuickView>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrlQuery>

#include <algorithm>

using namespace cr;

namespace tst_preview_core_window_ns {

// Answers every connection with a failure and counts the requests it was sent.
class CountingService : public QObject {
public:
    CountingService() {
        server.listen(QHostAddress::LocalHost, 0);
        connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = server.nextPendingConnection()) {
                ++connections;
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    const QByteArray data = socket->readAll();
                    if (data.contains("HTTP/1.1"))
                        ++requests;
                    socket->write("HTTP/1.1 500 Internal Server Error\r\nContent-Type: application/json\r\n"
                                  "Content-Length: 16\r\nConnection: close\r\n\r\n{\"status\":false}");
                    socket->disconnectFromHost();
                });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    QString origin() const { return QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort()); }
    int total() const { return connections + requests; }
    QTcpServer server;
    int connections = 0;
    int requests = 0;
};

const QString shotDir = QStringLiteral("/work/shots/h-preview-core");

} // namespace tst_preview_core_window_ns

class TestPreviewCoreWindow : public QObject {
    Q_OBJECT

    std::unique_ptr<tst_preview_core_window_ns::CountingService> service;
    std::unique_ptr<ProviderScope> scope;
    std::unique_ptr<RootView> root;
    std::unique_ptr<QQuickView> view;

    static QQuickItem* findIn(QQuickItem* item, const QString& name) {
        if (!item)
            return nullptr;
        if (item->objectName() == name && item->isVisible())
            return item;
        for (QQuickItem* child : item->childItems())
            if (QQuickItem* found = findIn(child, name))
                return found;
        return nullptr;
    }
    static bool textShown(QQuickItem* item, const QString& text) {
        if (!item || !item->isVisible())
            return false;
        if (item->property("text").toString() == text)
            return true;
        for (QQuickItem* child : item->childItems())
            if (textShown(child, text))
                return true;
        return false;
    }
    QQuickItem* find(const QString& name) const { return findIn(view->contentItem(), name); }
    // Pressed through the accessible action, as assistive tools and a tap both would.
    void press(const QString& name) {
        QQuickItem* item = nullptr;
        QTRY_VERIFY2((item = find(name)), qPrintable(name));
        const QPointF c = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        if (QRectF(0, 0, view->width(), view->height()).contains(c)) {
            QTest::mouseClick(view.get(), Qt::LeftButton, {}, c.toPoint());
            return;
        }
        // Scrolled out of sight or still sliding in: the button's own press, as assistive tools do.
        if (item->inherits("QQuickCheckBox"))
            QMetaObject::invokeMethod(item, "toggle");
        else
            QMetaObject::invokeMethod(item, "clicked");
    }
    void type(const QString& name, const QString& text) {
        QQuickItem* item = nullptr;
        QTRY_VERIFY2((item = find(name)), qPrintable(name));
        item->setProperty("text", text);
    }
    // Typed into the field as a user would, so that its edit handlers run.
    void typeKeys(const QString& name, const QString& text) {
        QQuickItem* item = nullptr;
        QTRY_VERIFY2((item = find(name)), qPrintable(name));
        auto* input = item->property("inputItem").value<QQuickItem*>();
        QVERIFY(input);
        input->forceActiveFocus();
        QTRY_VERIFY(input->hasActiveFocus());
        for (const QChar c : text)
            QTest::keyClick(view.get(), c.toLatin1());
    }
    QVariant call(const QString& pageName, const QString& script) {
        QQuickItem* page = find(pageName);
        if (!page)
            return {};
        QQmlExpression e(qmlContext(page), page, script);
        const QVariant v = e.evaluate();
        if (e.hasError())
            qWarning() << e.error().toString();
        return v;
    }
    Router& router() { return scope->read(routerProvider); }
    ViewStateStore& store() { return scope->read(viewStateProvider); }
    const WorkspaceData& data() { return store().state().current(); }
    const MailItem* mail(const QString& id) {
        for (const MailItem& m : data().mails)
            if (m.id == id)
                return &m;
        return nullptr;
    }
    void shot(const QString& name) {
        QCoreApplication::processEvents();
        // Let sheets finish sliding in before the picture.
        QTest::qWait(400);
        QDir().mkpath(tst_preview_core_window_ns::shotDir);
        for (const char* theme : {"light", "dark"}) {
            root->theme()->setChoice(QString::fromLatin1(theme));
            QTest::qWait(250);
            view->grabWindow().save(tst_preview_core_window_ns::shotDir + QLatin1Char('/') + name + QLatin1Char('-') + QLatin1String(theme) +
                                    QStringLiteral(".png"));
        }
        root->theme()->setChoice(QStringLiteral("light"));
    }
    void go(const QString& location) {
        router().go(location);
        QTRY_VERIFY(router().location().startsWith(location.section(QLatin1Char('?'), 0, 0)));
    }
    void signIn() {
        store().login(QStringLiteral("+919876543210"));
    }
    // The address's query is form-encoded: "+" stands for a blank.
    bool inAddress(const QString& key, const QString& value) {
        const QString query = router().location().section(QLatin1Char('?'), 1);
        for (const QString& pair : query.split(QLatin1Char('&'))) {
            QString k = pair.section(QLatin1Char('='), 0, 0), v = pair.section(QLatin1Char('='), 1);
            k.replace(QLatin1Char('+'), QLatin1Char(' '));
            v.replace(QLatin1Char('+'), QLatin1Char(' '));
            if (QUrl::fromPercentEncoding(k.toUtf8()) == key)
                return QUrl::fromPercentEncoding(v.toUtf8()) == value;
        }
        return false;
    }

private Q_SLOTS:
    void initTestCase() {
        service = std::make_unique<tst_preview_core_window_ns::CountingService>();
        qputenv("CORVANE_RIDIRA_SERVICE_ORIGIN", service->origin().toUtf8());
    }

    void init() {
        scope = std::make_unique<ProviderScope>(
            std::vector<ProviderOverride>{liveModeProvider.overrideWithValue(false)});
        ApiClient& client = scope->read(apiClientProvider);
        client.configure(service->origin());
        // The counter is where the client would go: one plain request reaches it.
        bool failed = false;
        try {
            RequestOptions options;
            options.authenticated = false;
            crtest::wait(client.request(QStringLiteral("GET"), QStringLiteral("/api/v1/health"), options));
        } catch (const ApiFailure&) {
            failed = true;
        }
        QVERIFY(failed);
        QVERIFY(service->total() > 0);
        service->connections = service->requests = 0;

        root = std::make_unique<RootView>(*scope, nullptr);
        view = std::make_unique<QQuickView>();
        view->resize(1280, 800);
        QVERIFY(root->load(view.get()));
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
    }

    void cleanup() {
        // Nothing left the process on any page.
        QCoreApplication::processEvents();
        QCOMPARE(service->total(), 0);
        view.reset();
        root.reset();
        scope.reset();
    }

    void signInWithThePreviewCode() {
        router().go(QStringLiteral("/files?manager=Team%20files"));
        QTRY_COMPARE(router().path(), QStringLiteral("/login"));
        QTRY_VERIFY(find(QStringLiteral("authPage")));
        QTRY_VERIFY(find(QStringLiteral("phoneField")));
        shot(QStringLiteral("login-phone"));
        // A short number is refused on the field and changes nothing.
        type(QStringLiteral("phoneField"), QStringLiteral("98765"));
        press(QStringLiteral("smsButton"));
        QTRY_COMPARE(find(QStringLiteral("phoneField"))->property("message").toString(),
                     QStringLiteral("Enter a 10 digit phone number"));
        QVERIFY(!router().location().contains(QStringLiteral("step=")));
        type(QStringLiteral("phoneField"), QStringLiteral("9876543210"));
        press(QStringLiteral("smsButton"));
        QTRY_VERIFY(inAddress(QStringLiteral("step"), QStringLiteral("verify")));
        QTRY_VERIFY(textShown(view->contentItem(), QStringLiteral("SMS verification for +91 9876543210")));
        shot(QStringLiteral("login-code"));
        type(QStringLiteral("codeField"), QStringLiteral("123456"));
        press(QStringLiteral("verifyButton"));
        QTRY_COMPARE(find(QStringLiteral("codeField"))->property("message").toString(),
                     QStringLiteral("Use preview code 570829"));
        QVERIFY(!store().state().signedIn);
        type(QStringLiteral("codeField"), QStringLiteral("570829"));
        press(QStringLiteral("verifyButton"));
        // The safe next location, its query kept.
        QTRY_COMPARE(router().path(), QStringLiteral("/files"));
        QVERIFY2(inAddress(QStringLiteral("manager"), QStringLiteral("Team files")), qPrintable(router().location()));
        QVERIFY(store().state().signedIn);
        QCOMPARE(store().state().phone, QStringLiteral("+919876543210"));
    }

    void registrationNeedsThePolicy() {
        router().go(QStringLiteral("/login?flow=register&step=register"));
        QTRY_VERIFY(find(QStringLiteral("createAccountButton")));
        QVERIFY(!find(QStringLiteral("createAccountButton"))->isEnabled());
        press(QStringLiteral("policyButton"));
        QTRY_VERIFY(find(QStringLiteral("policySheet")));
        shot(QStringLiteral("login-policy"));
        QVERIFY(!find(QStringLiteral("policyAccept"))->isEnabled());
        press(QStringLiteral("policyReviewed"));
        QTRY_VERIFY(find(QStringLiteral("policyAccept"))->isEnabled());
        press(QStringLiteral("policyAccept"));
        QTRY_VERIFY(find(QStringLiteral("createAccountButton")) && find(QStringLiteral("createAccountButton"))->isEnabled());
        type(QStringLiteral("nameField"), QStringLiteral("Meera Das"));
        type(QStringLiteral("emailField"), QStringLiteral("meera@halvex.example"));
        shot(QStringLiteral("login-details"));
        press(QStringLiteral("createAccountButton"));
        QTRY_COMPARE(router().path(), QStringLiteral("/emails"));
        // Opened by a link to the details step: the sample phone number.
        QCOMPARE(store().state().phone, QStringLiteral("+919876543210"));
        QCOMPARE(store().state().name, QStringLiteral("Meera Das"));
        QCOMPARE(store().state().email, QStringLiteral("meera@halvex.example"));
    }

    void readStarArchiveAndSend() {
        signIn();
        go(QStringLiteral("/emails"));
        QTRY_VERIFY(find(QStringLiteral("mailRow:m1")));
        shot(QStringLiteral("emails-list"));
        press(QStringLiteral("mailRow:m1"));
        QTRY_VERIFY(inAddress(QStringLiteral("message"), QStringLiteral("m1")));
        QTRY_VERIFY(!mail(QStringLiteral("m1"))->unread);
        QTRY_VERIFY(find(QStringLiteral("previewMailReader")));
        shot(QStringLiteral("emails-reader"));
        press(QStringLiteral("readerStar"));
        QTRY_VERIFY(mail(QStringLiteral("m1"))->starred);
        press(QStringLiteral("readerArchive"));
        QTRY_COMPARE(mail(QStringLiteral("m1"))->folder, QStringLiteral("Archive"));
        QTRY_VERIFY(!router().location().contains(QStringLiteral("message=")));
        // Starred lists it from the archive.
        press(QStringLiteral("folder:Starred"));
        QTRY_VERIFY(find(QStringLiteral("mailRow:m1")));
        QVERIFY(find(QStringLiteral("mailRow:m2")));

        // Compose and send.
        press(QStringLiteral("composeButton"));
        QTRY_VERIFY(find(QStringLiteral("previewComposer")));
        QTRY_VERIFY(find(QStringLiteral("composerSend")));
        type(QStringLiteral("composerTo"), QStringLiteral("team@halvex.example"));
        shot(QStringLiteral("emails-composer"));
        press(QStringLiteral("composerSend"));
        QTRY_COMPARE(find(QStringLiteral("composerSubject"))->property("message").toString(),
                     QStringLiteral("Subject is required"));
        QCOMPARE(data().mails.size(), 8);
        type(QStringLiteral("composerSubject"), QStringLiteral("Launch notes"));
        press(QStringLiteral("composerSend"));
        QTRY_COMPARE(data().mails.size(), 9);
        const MailItem& sent = data().mails.last();
        QCOMPARE(sent.id, QStringLiteral("local-20"));
        QCOMPARE(sent.folder, QStringLiteral("Sent"));
        QCOMPARE(sent.subject, QStringLiteral("Launch notes"));
        QCOMPARE(sent.to, QStringLiteral("team@halvex.example"));
        QTRY_VERIFY(!find(QStringLiteral("previewComposer")));
    }

    void narrowReaderOpensAsASheet() {
        signIn();
        view->resize(599, 800);
        go(QStringLiteral("/emails?message=m2"));
        QTRY_VERIFY(router().location().contains(QStringLiteral("mail-preview-m2")));
        QTRY_VERIFY(find(QStringLiteral("readerDelete")));
        shot(QStringLiteral("emails-narrow-reader"));
        press(QStringLiteral("readerDelete"));
        QTRY_VERIFY(find(QStringLiteral("confirmAccept")));
        press(QStringLiteral("confirmAccept"));
        QTRY_COMPARE(mail(QStringLiteral("m2"))->folder, QStringLiteral("Trash"));
        QTRY_VERIFY(!router().location().contains(QStringLiteral("message=")));
        QTRY_VERIFY(find(QStringLiteral("folderPickerButton")));
        shot(QStringLiteral("emails-narrow-list"));
    }

    void draftOpensTheComposerAndKeepsItsId() {
        signIn();
        go(QStringLiteral("/emails?folder=Drafts"));
        QTRY_VERIFY(find(QStringLiteral("mailRow:m8")));
        press(QStringLiteral("mailRow:m8"));
        QTRY_VERIFY(find(QStringLiteral("previewComposer")));
        QTRY_COMPARE(find(QStringLiteral("composerSubject"))->property("text").toString(),
                     QStringLiteral("Draft: quarterly update"));
        press(QStringLiteral("composerSaveDraft"));
        QTRY_VERIFY(!find(QStringLiteral("previewComposer")));
        QCOMPARE(data().mails.size(), 8);
        QCOMPARE(data().mails.last().id, QStringLiteral("m8"));
        QCOMPARE(data().mails.last().folder, QStringLiteral("Drafts"));
    }

    void browseAndEditTheSampleFiles() {
        signIn();
        go(QStringLiteral("/files"));
        QTRY_VERIFY(find(QStringLiteral("manager:Team files")));
        shot(QStringLiteral("files-overview"));
        press(QStringLiteral("manager:Team files"));
        QTRY_VERIFY(inAddress(QStringLiteral("manager"), QStringLiteral("Team files")));
        QTRY_VERIFY(find(QStringLiteral("file:Brand assets")));
        shot(QStringLiteral("files-list"));
        press(QStringLiteral("viewSwitch"));
        QTRY_VERIFY(inAddress(QStringLiteral("view"), QStringLiteral("grid")));
        shot(QStringLiteral("files-grid"));
        press(QStringLiteral("file:Brand assets"));
        QTRY_VERIFY(inAddress(QStringLiteral("folder"), QStringLiteral("Team files-f1")));
        QTRY_VERIFY(find(QStringLiteral("file:Homepage.png")));
        press(QStringLiteral("newFolder"));
        QTRY_VERIFY(find(QStringLiteral("recordForm")));
        typeKeys(QStringLiteral("recordField"), QStringLiteral("Logos"));
        shot(QStringLiteral("files-new-folder"));
        press(QStringLiteral("recordFormSubmit"));
        QTRY_VERIFY(std::any_of(data().files.begin(), data().files.end(), [](const FileItem& f) {
            return f.name == QLatin1String("Logos") && f.parent == QLatin1String("Team files-f1") && f.isFolder;
        }));
        QTRY_VERIFY(find(QStringLiteral("file:Logos")));
        // Once the form's panel has gone, the page takes the press again.
        QTRY_VERIFY(!find(QStringLiteral("recordForm")) && !router().location().contains(QStringLiteral("panels=")));
        press(QStringLiteral("filesBack"));
        QTRY_VERIFY(!router().location().contains(QStringLiteral("folder=")));
        // An unknown manager.
        go(QStringLiteral("/files?manager=Elsewhere"));
        QTRY_VERIFY(find(QStringLiteral("folderUnavailable")));
        shot(QStringLiteral("files-unavailable"));
        press(QStringLiteral("openFileManagers"));
        QTRY_VERIFY(find(QStringLiteral("manager:Team files")));
    }
};

CR_TEST_MAIN(TestPreviewCoreWindow)
#include "tst_preview_core_window.moc"
