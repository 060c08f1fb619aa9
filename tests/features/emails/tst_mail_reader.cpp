// The reader in the real window against the local service: the automatic mark as read (once per
// first display), read state, star, archive and the folder picker, the mail window link, the
// attachment tiles (picture, preview, the size limit, saving over a file and an interrupted
// download), and a hostile body shown without a request leaving the process.
#include "app/root_view.h"
#include "area_auth.h"
#include "area_mail_reader.h"
#include "area_session.h"
#include "core/api/api_client.h"
#include "core/native/native_components.h"
#include "core/session/secure_storage_factory.h"
#include "core/session/session_controller.h"
#include "core/startup_providers.h"
#include "features/emails/live_mail_reader.h"
#include "features/emails/mail_attachments.h"
#include "features/emails/mail_body_view.h"
#include "kit/feedback.h"
#include "kit/theme/theme_state.h"
#include "kit/widgets/app_bottom_sheet.h"
#include "navigation/router.h"
#include "test_support.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QQuickItem>
#include <QQuickView>
#include <QtTest>

using namespace cr;

namespace tst_mail_reader_ns {
const QString base = QStringLiteral("/api/v1/native/mail/workspaces/1002/mailboxes/mb-projects");
const QString window = QStringLiteral("/emails?workspace=1002&mailbox=mb-projects&mailWindow=1&message=");

class SaveDialog : public FileSelector {
    Q_OBJECT
public:
    QList<std::optional<QString>> answers;
    QStringList suggested;
    QCoro::Task<std::optional<QString>> pickFolder(QString) override { co_return std::nullopt; }
    QCoro::Task<QStringList> openFiles(QString, QList<FileFilter>, bool) override { co_return {}; }
    QCoro::Task<std::optional<QString>> saveLocation(QString, QString name) override {
        suggested << name;
        co_return answers.isEmpty() ? std::nullopt : answers.takeFirst();
    }
};

class Browser : public UrlLauncher {
    Q_OBJECT
public:
    QList<QUrl> opened;
    bool launch(const QUrl& url) override {
        opened << url;
        return true;
    }
};

QByteArray pngBytes() {
    QImage image(120, 80, QImage::Format_RGB32);
    image.fill(QColor(0x2563eb));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

devservice::Json attachment(const char* blob, const char* name, const char* type, qint64 size) {
    return {{"blobId", blob}, {"reference", std::string("ref-") + blob}, {"name", name}, {"type", type}, {"size", size}};
}

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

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

class TestMailReader : public QObject {
    Q_OBJECT

    std::unique_ptr<devservice::DevService> service;
    std::shared_ptr<ApiClient> client;
    std::shared_ptr<FeedbackQueue> notices;
    SaveDialog dialog;
    Browser browser;
    NativeComponents components;
    std::unique_ptr<ProviderScope> scope;
    std::unique_ptr<RootView> root;
    std::unique_ptr<QQuickView> view;
    QByteArray text = QByteArray("Line one\nLine two\n").repeated(40);
    QByteArray cut = QByteArray(300000, 'x');

    devservice::MailReaderArea& reader() { return devservice::mailReaderArea(*service); }
    Router& router() { return scope->read(routerProvider); }
    QQuickItem* find(const QString& name) const { return findIn(view->contentItem(), name); }
    LiveMailReaderState* state() const {
        QQuickItem* r = find(QStringLiteral("mailReader"));
        return r ? r->property("readerState").value<LiveMailReaderState*>() : nullptr;
    }
    QList<MailAttachmentCardState*> tiles() const {
        QList<MailAttachmentCardState*> out;
        QQuickItem* flow = find(QStringLiteral("mailAttachments"));
        for (QQuickItem* c : flow ? flow->childItems() : QList<QQuickItem*>())
            if (c->objectName() == QLatin1String("mailAttachmentCard"))
                out << c->property("cardState").value<MailAttachmentCardState*>();
        return out;
    }
    QStringList shownNotices() const { return QStringList{notices->current()} + notices->waiting(); }
    int commands(const QString& id, const char* key, const devservice::Json& value) {
        int n = 0;
        for (const auto& c : reader().commands)
            n += c.value("messageId", devservice::Json()) == devservice::Json(id.toStdString()) && c.contains(key) &&
                         c[key] == value
                     ? 1
                     : 0;
        return n;
    }
    void click(QQuickItem* item) {
        QVERIFY(item);
        QTest::mouseClick(view.get(), Qt::LeftButton, {}, item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
    }
    QQuickItem* button(const QString& tooltip) const {
        std::function<QQuickItem*(QQuickItem*)> walk = [&](QQuickItem* item) -> QQuickItem* {
            if (!item->isVisible())
                return nullptr;
            if (item->property("tooltip").toString() == tooltip)
                return item;
            for (QQuickItem* c : item->childItems())
                if (QQuickItem* f = walk(c))
                    return f;
            return nullptr;
        };
        return walk(view->contentItem());
    }
    void open(const QString& address) {
        const QString id = address.section(QStringLiteral("message="), 1).section(QLatin1Char('&'), 0, 0);
        router().go(address);
        QTRY_VERIFY(state() && state()->shownId() == id);
        QTRY_COMPARE(state()->status(), QStringLiteral("data"));
    }
    void shot(const QString& name) {
        const QString dir = qEnvironmentVariable("CORVANE_RIDIRA_SHOTS");
        if (dir.isEmpty())
            return;
        QTest::qWait(300); // screenshots only: let pictures and fonts settle
        view->grabWindow().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
    }

    void seed() {
        using devservice::Json;
        const QString o = service->origin();
        auto& r = reader();
        r.blobs["rb-img"] = pngBytes();
        r.blobs["rb-txt"] = text;
        r.blobs["rb-cut"] = cut;
        const std::string html =
            "<div class='preheader' style='display:none'>hidden preview</div>"
            "<table width='600' style='background:#ffffff'><tr><td><h2 style='color:#000'>Confirm your sign-in</h2>"
            "<p>Your verification code is <b>482913</b>. It expires in 10 minutes.</p>"
            "<p><a href='https://login.example.com/confirm?t=1&amp;u=2'>Confirm sign-in</a></p>"
            "<p><img src='" + o.toStdString() + "/track.gif'></p></td></tr></table>";
        r.messages["rich-1"] = Json{
            {"id", "rich-1"}, {"subject", "Confirm your sign-in"},
            {"from", Json::array({{{"name", "Halvex ID"}, {"email", "id@halvex.example"}}})},
            {"to", Json::array({{{"email", "asha.verma@halvex.example"}}})},
            {"receivedAt", "2026-03-05T09:30:00Z"}, {"keywords", Json::object()},
            {"htmlBody", Json::array({{{"partId", "h"}}})}, {"textBody", Json::array()},
            {"bodyValues", {{"h", {{"value", html}}}}}, {"mailboxIds", {{"inbox", true}}},
            {"attachments", Json::array({attachment("rb-img", "photos/launch.png", "image/png", pngBytes().size()),
                                         attachment("rb-txt", "notes.txt", "text/plain", text.size()),
                                         attachment("rb-big", "huge.zip", "application/zip", 10000001),
                                         attachment("rb-cut", "folder\\report.pdf", "application/pdf", cut.size())})},
            {"attachmentsUnavailable", true}};
        r.conversations["rich-1"] = Json::array({{{"id", "rich-1"}, {"subject", "Confirm your sign-in"}, {"preview", "Code"}},
                                                 {{"id", "rich-2"}, {"subject", "Welcome"}, {"preview", "Hello"}}});
        r.messages["rich-2"] = Json{{"id", "rich-2"},
                                    {"subject", "Welcome"},
                                    {"keywords", {{"$seen", true}}},
                                    {"textBody", Json::array({{{"partId", "t"}}})},
                                    {"bodyValues", {{"t", {{"value", "Welcome aboard."}}}}}};
        r.messages["draft-1"] = Json{{"id", "draft-1"}, {"subject", "Unfinished"}, {"keywords", {{"$draft", true}}}};
        r.messages["news-1"] = Json{
            {"id", "news-1"}, {"subject", "Spring collection"},
            {"from", Json::array({{{"name", "Shop"}, {"email", "news@shop.example"}}})},
            {"to", Json::array({{{"email", "asha.verma@halvex.example"}}})},
            {"receivedAt", "2026-03-04T08:00:00Z"}, {"keywords", {{"$seen", true}}},
            {"htmlBody", Json::array({{{"partId", "h"}}})},
            {"bodyValues",
             {{"h",
               {{"value",
                 "<body bgcolor='#ffffff' style='background:#fff'><table width='640' cellpadding='12' style='background:#f3efe6'>"
                 "<tr><td colspan='2'><h1 style='color:#c2410c;font-size:30px'>Spring collection</h1>"
                 "<p style='color:#444'>Fresh arrivals for the new season, picked for you.</p></td></tr>"
                 "<tr><td width='50%'><img src='" + o.toStdString() + "/a.jpg'><h3>Linen shirts</h3>"
                 "<p><font color='#999'>From 29 EUR</font> &middot; <b>new colours</b></p></td>"
                 "<td width='50%' style='background-image:url(" + o.toStdString() + "/b.jpg)'><h3>Canvas bags</h3>"
                 "<p><i>Hand-made</i>, <b>three sizes</b></p></td></tr>"
                 "<tr><td colspan='2' align='center'><a href='https://shop.example/spring' style='color:#fff;"
                 "background:#c2410c;padding:10px'>Shop the collection</a><p style='font-size:11px'>"
                 "You get this mail because you subscribed. <a href='https://shop.example/u'>Unsubscribe</a></p>"
                 "</td></tr></table></body>"}}}}},
            {"mailboxIds", {{"inbox", true}}}};
    }

private Q_SLOTS:
    void initTestCase() { AppBottomSheetApi().setAnimationsDisabled(true); }

    void init() {
        service = crtest::startService();
        service->state<devservice::SessionArea>(devservice::SessionArea::key).preferences =
            devservice::Json::parse(R"({"preferences":{"theme":"light"}})");
        seed();
        auto* storage = new MemorySecureStorage();
        client = makeShared<ApiClient>(storage);
        storage->setParent(client.get());
        notices = makeShared<FeedbackQueue>([](std::chrono::milliseconds, std::function<void()>) {});
        components = NativeComponents();
        components.registerComponent(component::fileSelector, &dialog);
        components.registerComponent(component::urlLauncher, &browser);
        scope = std::make_unique<ProviderScope>(std::vector<ProviderOverride>{
            apiClientProvider.overrideWith(client), liveModeProvider.overrideWithValue(true),
            feedbackProvider.overrideWith(notices), nativeComponentsProvider.overrideWithValue({&components})});
        qputenv("CORVANE_RIDIRA_SERVICE_ORIGIN", service->origin().toUtf8());
        SessionController& session = scope->read(sessionProvider);
        crtest::wait(session.initialize());
        auto& auth = devservice::authState(*service);
        const auto signedIn = auth.seedSession(QStringLiteral("u-1001"));
        crtest::wait(session.accept(ApiReply{auth.signInData(signedIn), auth.signInMisc(signedIn)}));
        QTRY_COMPARE(session.state().mailbox, QStringLiteral("mb-projects"));
        root = std::make_unique<RootView>(*scope, nullptr);
        view = std::make_unique<QQuickView>();
        view->resize(1280, 800);
        QVERIFY(root->load(view.get()));
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
    }

    void cleanup() {
        view.reset();
        root.reset();
        scope.reset();
        client.reset();
        QTest::qWait(20);
        service.reset();
        dialog.answers.clear();
        dialog.suggested.clear();
        browser.opened.clear();
        qunsetenv("CORVANE_RIDIRA_SERVICE_ORIGIN");
        qunsetenv("CORVANE_RIDIRA_TEST_MAIL_WINDOW_LOG");
    }

    void markedReadOnceAndQuickActions() {
        open(window + "rich-1");
        QVERIFY(!find("openWindowButton")); // a mail window opens no further window
        QTRY_COMPARE(commands("rich-1", "seen", true), 1);
        QTRY_VERIFY(!state()->busy());
        QVERIFY(!state()->unread());
        QVERIFY(!shownNotices().contains(LiveMailReaderState::markedReadText)); // automatic: no notice

        click(button("Mark unread"));
        QTRY_COMPARE(commands("rich-1", "seen", false), 1);
        QTRY_VERIFY(shownNotices().contains(LiveMailReaderState::markedUnreadText));
        QTRY_VERIFY(state()->unread());

        // Another message of the conversation and back: the same reader marks nothing again.
        QCOMPARE(state()->conversation().size(), 2);
        state()->showConversationMessage("rich-2");
        QTRY_COMPARE(state()->shownId(), QStringLiteral("rich-2"));
        QVERIFY(state()->conversation().size() == 2 || state()->conversation().isEmpty());
        state()->showConversationMessage("rich-1");
        QTRY_COMPARE(state()->shownId(), QStringLiteral("rich-1"));
        state()->showConversationMessage("draft-1");
        QTRY_COMPARE(state()->shownId(), QStringLiteral("draft-1"));
        QTRY_VERIFY(button("Edit draft"));
        QCoreApplication::processEvents();
        QCOMPARE(commands("rich-1", "seen", true), 1);
        QCOMPARE(commands("rich-2", "seen", true), 0);
        QCOMPARE(commands("draft-1", "seen", true), 0);
        state()->showConversationMessage("rich-1");
        QTRY_COMPARE(state()->shownId(), QStringLiteral("rich-1"));

        click(button("Star"));
        QTRY_COMPARE(commands("rich-1", "flagged", true), 1);
        QTRY_VERIFY(shownNotices().contains(LiveMailReaderState::updatedText));
        QTRY_VERIFY(!state()->busy());
        click(button("Archive"));
        QTRY_COMPARE(commands("rich-1", "folderId", "archive"), 1);
        QTRY_COMPARE(state()->messageFolderIds(), QStringList{"archive"});

        // The folder picker starts with the folders that hold the message.
        QTRY_VERIFY(!state()->busy());
        click(button("Message folders"));
        QTRY_VERIFY(find("pickerApply"));
        QTRY_VERIFY(find("option:lbl-acme") && find("option:lbl-acme")->y() > 0);
        QVERIFY(router().location().contains("panels="));
        click(find("option:lbl-acme"));
        QTRY_COMPARE(find("pickerApply")->property("text").toString(), QStringLiteral("Apply (2)"));
        click(find("pickerApply"));
        QTRY_COMPARE(commands("rich-1", "folderIds", devservice::Json::array({"archive", "lbl-acme"})), 1);
        QTRY_COMPARE(state()->messageFolderIds(), (QStringList{"archive", "lbl-acme"}));
    }

    void wideReaderAndMailWindowLink() {
        QTemporaryDir dir;
        const QString log = dir.filePath("windows.txt");
        qputenv("CORVANE_RIDIRA_TEST_MAIL_WINDOW_LOG", log.toUtf8());
        open("/emails?workspace=1002&mailbox=mb-projects&message=news-1");
        QVERIFY(find("mailList"));
        click(button("Open message in new window"));
        QTRY_COMPARE(readAll(log), QByteArray("--mail-window\n/emails?workspace=1002&mailbox=mb-projects&message=news-1&mailWindow=1\n"));
    }

    void attachmentTiles() {
        open(window + "rich-1");
        QTRY_COMPARE(tiles().size(), 4);
        QVERIFY(find("mailAttachments"));
        QVERIFY(state()->attachmentsUnavailable());
        auto* image = tiles()[0];
        auto* notes = tiles()[1];
        auto* huge = tiles()[2];
        auto* report = tiles()[3];
        QTRY_VERIFY(image->hasThumbnail());
        QVERIFY(image->thumbnail().width() <= 300 && image->thumbnail().height() <= 200);
        QCOMPARE(notes->loads(), 0); // only pictures load by themselves
        QCOMPARE(huge->sizeText(), QStringLiteral("10001 KB"));

        // Over the limit: refused with its text before any request.
        service->clearLog();
        huge->download();
        QTRY_VERIFY(shownNotices().contains(mail::attachmentTooLargeText));
        QCOMPARE(service->requestsTo(base + "/messages/rich-1/attachments/rb-big").size(), 0);
        QVERIFY(dialog.suggested.isEmpty());

        // The preview shows a text file's text.
        notes->openPreview();
        QTRY_COMPARE(notes->previewStatus(), QStringLiteral("text"));
        QCOMPARE(notes->previewText(), QString::fromUtf8(text));

        // Saving over a chosen file replaces it whole.
        QTemporaryDir out;
        const QString target = out.filePath("notes.txt");
        QFile old(target);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("the user's own file");
        old.close();
        dialog.answers << target;
        notes->downloadPreview();
        QTRY_COMPARE(readAll(target), text);
        QCOMPARE(dialog.suggested, QStringList{"notes.txt"});
        QCOMPARE(QDir(out.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"notes.txt"});

        // A download cut half way leaves the chosen file as it was and no other file.
        const QString kept = out.filePath("report.pdf");
        QFile mine(kept);
        QVERIFY(mine.open(QIODevice::WriteOnly));
        mine.write("keep me");
        mine.close();
        devservice::Fault fault;
        fault.kind = devservice::Fault::Kind::DropMidBody;
        fault.pathPrefix = base + "/messages/rich-1/attachments/rb-cut";
        fault.remaining = 3;
        service->addFault(fault);
        dialog.answers << kept;
        const int before = int(shownNotices().size());
        report->download();
        QTRY_VERIFY(shownNotices().size() > before);
        QTRY_VERIFY(!report->busy());
        QCOMPARE(dialog.suggested.size(), 1); // never asked where to save
        QCOMPARE(readAll(kept), QByteArray("keep me"));
        QCOMPARE(QDir(out.path()).entryList(QDir::Files | QDir::Hidden), (QStringList{"notes.txt", "report.pdf"}));

        // Once the bytes come whole, the suggested name drops the folder part.
        service->clearFaults();
        report->download();
        QTRY_COMPARE(readAll(kept), cut);
        QCOMPARE(dialog.suggested.last(), QStringLiteral("report.pdf"));
    }

    void hostileBodyAndHighlights() {
        service->clearLog();
        open(window + "rich-1");
        QTRY_VERIFY(find("mailBody"));
        auto* body = qobject_cast<MailBodyView*>(find("mailBody"));
        QTRY_VERIFY(body->documentHeight() > 0);
        QTRY_COMPARE(body->html(), state()->html());
        QTRY_VERIFY2(body->blockedMedia() == 1, qPrintable(body->plainText() + " | " + body->html()));
        QVERIFY(!body->plainText().contains("hidden preview"));
        QCOMPARE(body->resourceRequests(), 0);
        for (const auto& r : service->requestLog())
            QVERIFY2(r.path.startsWith("/api/v1/"), qPrintable(r.path));

        // The quick actions: the code and the one confirming link.
        QTRY_VERIFY(find("mailHighlights"));
        QCOMPARE(find("verificationCode")->property("text").toString(), QStringLiteral("482913"));
        click(button("Open action link in browser"));
        QTRY_COMPARE(browser.opened.size(), 1);
        QCOMPARE(browser.opened.first().toString(), QStringLiteral("https://login.example.com/confirm?t=1&u=2"));
        click(button("Copy code"));
        QTRY_VERIFY(shownNotices().contains("Copied"));

        // A click on a body link opens it outside; a script link would open nothing.
        QVERIFY(body->openLink("https://login.example.com/confirm?t=1&u=2"));
        QVERIFY(!body->openLink("javascript:alert(1)"));
        QCOMPARE(browser.opened.size(), 2);
    }

    void screenshots() {
        if (qEnvironmentVariableIsEmpty("CORVANE_RIDIRA_SHOTS"))
            QSKIP("screenshots only on request");
        for (const QString& theme : {QStringLiteral("light"), QStringLiteral("dark")}) {
            root->theme()->setChoice(theme);
            open("/emails?workspace=1002&mailbox=mb-projects&message=inbox-1");
            shot("reader-plain-" + theme);
            open("/emails?workspace=1002&mailbox=mb-projects&message=news-1");
            shot("reader-newsletter-" + theme);
            open(window + "rich-1");
            QTRY_VERIFY(!tiles().isEmpty() && tiles()[0]->hasThumbnail());
            shot("reader-highlights-" + theme);
        }
    }
};

} // namespace tst_mail_reader_ns

CR_TEST_MAIN(tst_mail_reader_ns::TestMailReader)
#include "tst_mail_reader.moc"
