// The program's file dialogs: opening files and choosing where to save through the desktop portal
// (a stand-in portal on a private session bus), Qt Quick's own dialogs inside the window when no
// portal answers, and an upload and an attachment chosen through them in the real window.

#include "area_mail_send.h"
#include "area_storage.h"
#include "host_components_io.h"
#include "app/root_view.h"
#include "kit/theme/app_theme.h"
#include "kit/theme/theme_state.h"
#include "live_window.h"
#include "test_support.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTimer>
#include <QtTest>

Q_DECLARE_METATYPE(cr::FileFilter)

namespace tst_file_dialogs_ns {

using namespace cr;

// Answers OpenFile and SaveFile as the portal does: a request object path at once, the user's
// answer a moment later as the Response signal of that request.
class StandInChooser : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.FileChooser")
public:
    explicit StandInChooser(QDBusConnection bus) : bus_(bus) {}
    uint response = 0;
    QStringList uris;
    QString lastMethod;
    QString lastTitle;
    QVariantMap lastOptions;
    // The filters of the last call as (name, patterns).
    QList<QPair<QString, QStringList>> lastFilters;
    int calls = 0;

public Q_SLOTS:
    QDBusObjectPath OpenFile(const QString&, const QString& title, const QVariantMap& options,
                             const QDBusMessage& message) {
        return answer(QStringLiteral("OpenFile"), title, options, message);
    }
    QDBusObjectPath SaveFile(const QString&, const QString& title, const QVariantMap& options,
                             const QDBusMessage& message) {
        return answer(QStringLiteral("SaveFile"), title, options, message);
    }

private:
    QDBusObjectPath answer(const QString& method, const QString& title, const QVariantMap& options,
                           const QDBusMessage& message) {
        ++calls;
        lastMethod = method;
        lastTitle = title;
        lastOptions = options;
        lastFilters.clear();
        if (options.contains(QStringLiteral("filters"))) {
            const QDBusArgument arg = options.value(QStringLiteral("filters")).value<QDBusArgument>();
            arg.beginArray();
            while (!arg.atEnd()) {
                QString name;
                QStringList patterns;
                arg.beginStructure();
                arg >> name;
                arg.beginArray();
                while (!arg.atEnd()) {
                    uint kind = 0;
                    QString pattern;
                    arg.beginStructure();
                    arg >> kind >> pattern;
                    arg.endStructure();
                    patterns << QStringLiteral("%1:%2").arg(kind).arg(pattern);
                }
                arg.endArray();
                arg.endStructure();
                lastFilters.append({name, patterns});
            }
            arg.endArray();
        }
        QString sender = message.service().mid(1);
        sender.replace(QLatin1Char('.'), QLatin1Char('_'));
        const QString handle = QStringLiteral("/org/freedesktop/portal/desktop/request/") + sender + "/" +
                               options.value(QStringLiteral("handle_token")).toString();
        const uint r = response;
        const QStringList u = uris;
        QTimer::singleShot(20, this, [this, handle, r, u] {
            QDBusMessage signal = QDBusMessage::createSignal(handle, "org.freedesktop.portal.Request",
                                                             QStringLiteral("Response"));
            QVariantMap results;
            results.insert(QStringLiteral("uris"), u);
            signal << r << results;
            bus_.send(signal);
        });
        return QDBusObjectPath(handle);
    }

    QDBusConnection bus_;
};

QString writeLocal(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(path));
    f.write(bytes);
    return path;
}

QByteArray readLocal(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

crtest::WindowOptions onWorkspace1001() {
    crtest::WindowOptions o;
    o.workspace = QStringLiteral("1001");
    return o;
}

class TestFileDialogs : public QObject {
    Q_OBJECT

    QProcess bus;
    std::unique_ptr<QDBusConnection> portalBus;
    std::unique_ptr<StandInChooser> chooser;

    // The stand-in portal comes and goes: without it no portal answers.
    void portalUp() {
        QVERIFY(portalBus->registerObject("/org/freedesktop/portal/desktop", chooser.get(),
                                          QDBusConnection::ExportAllSlots));
        QVERIFY(portalBus->registerService("org.freedesktop.portal.Desktop"));
    }
    void portalDown() {
        portalBus->unregisterService("org.freedesktop.portal.Desktop");
        portalBus->unregisterObject("/org/freedesktop/portal/desktop");
    }

    // The seeded file manager of workspace 1001, opened in the window.
    static bool openFileManager(crtest::LiveWindow& w) {
        return w.open(QStringLiteral("/files?workspace=1001&space=501")) &&
               w.waitFor(QStringLiteral("uploadFiles"));
    }
    static const devservice::StoredObject* storedAt(crtest::LiveWindow& w, const QString& path) {
        for (const auto& o : devservice::storageState(w.service()).space(QStringLiteral("501")).objects)
            if (o.objectPath == path && !o.recycled)
                return &o;
        return nullptr;
    }

private Q_SLOTS:
    void initTestCase() {
        // A private session bus for this test alone, before anything of the process uses one.
        bus.start(QStringLiteral("dbus-daemon"), {"--session", "--nofork", "--print-address=1"});
        QVERIFY(bus.waitForStarted());
        QTRY_VERIFY(bus.canReadLine());
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus.readLine().trimmed());
        QVERIFY(QDBusConnection::sessionBus().isConnected());
        // The portal lives on a connection of its own, as it would in its own process.
        portalBus = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(
            QString::fromLocal8Bit(qgetenv("DBUS_SESSION_BUS_ADDRESS")), QStringLiteral("portal")));
        QVERIFY(portalBus->isConnected());
        chooser = std::make_unique<StandInChooser>(*portalBus);
    }

    void cleanupTestCase() {
        portalDown();
        chooser.reset();
        portalBus.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("portal"));
        bus.kill();
        bus.waitForFinished();
    }

    void init() { portalUp(); }
    void cleanup() { portalDown(); }

    // OpenFile with "multiple" and the caller's filters; the answer's file URIs become local paths.
    void portalOpensFiles_data() {
        QTest::addColumn<bool>("multiple");
        QTest::addColumn<QList<FileFilter>>("filters");
        QTest::addColumn<uint>("response");
        QTest::addColumn<QStringList>("uris");
        QTest::addColumn<QStringList>("paths");
        QTest::addColumn<QStringList>("sentFilters");
        QTest::newRow("several, no filter")
            << true << QList<FileFilter>() << 0u
            << QStringList{"file:///home/me/My%20Files/a.txt", "file:///home/me/b%C3%A9.pdf"}
            << QStringList{"/home/me/My Files/a.txt", "/home/me/bé.pdf"} << QStringList();
        QTest::newRow("one, with filters")
            << false << QList<FileFilter>{{"Images", {"*.png", "*.jpg"}}, {"Text", {"*.txt"}}} << 0u
            << QStringList{"file:///tmp/p.png"} << QStringList{"/tmp/p.png"}
            << QStringList{"Images=0:*.png,0:*.jpg", "Text=0:*.txt"};
        QTest::newRow("cancelled") << true << QList<FileFilter>() << 1u << QStringList() << QStringList()
                                   << QStringList();
    }
    void portalOpensFiles() {
        QFETCH(bool, multiple);
        QFETCH(QList<FileFilter>, filters);
        QFETCH(uint, response);
        QFETCH(QStringList, uris);
        QFETCH(QStringList, paths);
        QFETCH(QStringList, sentFilters);
        host::PortalFileSelector selector;
        chooser->response = response;
        chooser->uris = uris;
        QCOMPARE(crtest::wait(selector.openFiles(QString(), filters, multiple)), paths);
        QCOMPARE(chooser->lastMethod, QStringLiteral("OpenFile"));
        QCOMPARE(chooser->lastOptions.value("multiple").toBool(), multiple);
        QVERIFY(!chooser->lastOptions.value("directory").toBool());
        QVERIFY(chooser->lastOptions.value("modal").toBool());
        QStringList got;
        for (const auto& [name, patterns] : chooser->lastFilters)
            got << name + QLatin1Char('=') + patterns.join(QLatin1Char(','));
        QCOMPARE(got, sentFilters);
        QCOMPARE(chooser->lastOptions.contains("filters"), !filters.isEmpty());
    }

    // SaveFile with the suggested name; the chosen place, or none when cancelled.
    void portalSavesWithTheSuggestedName() {
        host::PortalFileSelector selector;
        chooser->response = 0;
        chooser->uris = {QStringLiteral("file:///home/me/Downloads/CV-payment-7.html")};
        QCOMPARE(crtest::wait(selector.saveLocation(QStringLiteral("Save receipt"),
                                                    QStringLiteral("CV-payment-7.html"))),
                 std::optional<QString>(QStringLiteral("/home/me/Downloads/CV-payment-7.html")));
        QCOMPARE(chooser->lastMethod, QStringLiteral("SaveFile"));
        QCOMPARE(chooser->lastTitle, QStringLiteral("Save receipt"));
        QCOMPARE(chooser->lastOptions.value("current_name").toString(), QStringLiteral("CV-payment-7.html"));

        chooser->response = 1;
        chooser->uris = {};
        QCOMPARE(crtest::wait(selector.saveLocation(QString(), QStringLiteral("x.txt"))),
                 std::optional<QString>());
        // A place that is not on this computer is refused, not handed on as a path.
        chooser->response = 0;
        chooser->uris = {QStringLiteral("https://elsewhere.example/x.txt")};
        QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                                 crtest::wait(selector.saveLocation(QString(), QStringLiteral("x.txt"))));
        chooser->response = 2;
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, crtest::wait(selector.openFiles(QString(), {}, true)));
    }

    // No portal and no window to fall back to: a message, never an empty choice.
    void withoutAPortalOrWindow() {
        portalDown();
        host::PortalFileSelector selector;
        try {
            crtest::wait(selector.openFiles(QString(), {}, true));
            QFAIL("chosen");
        } catch (const std::runtime_error& e) {
            QVERIFY2(QString::fromUtf8(e.what()).startsWith("The file dialog is not available"), e.what());
        }
        QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                                 crtest::wait(selector.saveLocation(QString(), QStringLiteral("a"))));
        portalUp();
    }

    // Without a portal, Qt Quick's own dialogs open inside the window: "Upload" takes the file
    // pressed in it, "Download" the folder it shows, and the save dialog proposes the name.
    void fallbackDialogsInTheWindow() {
        portalDown();
        crtest::LiveWindow w(onWorkspace1001());
        QVERIFY(w.ok());
        host::QuickFileDialogs dialogs(&w.view());
        host::PortalFileSelector selector(&dialogs);
        w.components().registerComponent(component::fileSelector, &selector);
        QPointer<QObject> shown;
        connect(&dialogs, &host::QuickFileDialogs::opened, this, [&shown](QObject* d) { shown = d; });

        const QString home = QDir::homePath();
        const QByteArray bytes = "picked in the window's own dialog\n";
        writeLocal(QDir(home).filePath(QStringLiteral("fallback-notes.txt")), bytes);
        QVERIFY(openFileManager(w));
        QVERIFY(w.press(QStringLiteral("uploadFiles")));
        QTRY_VERIFY(shown);
        QCOMPARE(QUrl(shown->property("currentFolder").toUrl()).toLocalFile(), home);
        QVERIFY(w.waitForText(QStringLiteral("fallback-notes.txt")));
        w.bothThemes(QStringLiteral("file-dialog-fallback"));
        QVERIFY(w.press(QStringLiteral("fallback-notes.txt")));
        QVERIFY(w.press(QStringLiteral("Open")));
        QTRY_VERIFY(storedAt(w, QStringLiteral("fallback-notes.txt")));
        QCOMPARE(readLocal(storedAt(w, QStringLiteral("fallback-notes.txt"))->current().file), bytes);

        // Download: the folder dialog opens on the home folder, which is chosen as it stands.
        QVERIFY(w.waitFor(QStringLiteral("fallback-notes.txt")));
        QVERIFY(w.press(QStringLiteral("fallback-notes.txt")));
        QVERIFY(w.waitFor(QStringLiteral("downloadFile")));
        const QString target = QDir(home).filePath(QStringLiteral("saved"));
        QDir().mkpath(target);
        shown = nullptr;
        QVERIFY(w.press(QStringLiteral("downloadFile")));
        QTRY_VERIFY(shown);
        QVERIFY(w.press(QStringLiteral("saved")));
        QVERIFY(w.press(QStringLiteral("Open")));
        const QString saved = QDir(target).filePath(QStringLiteral("fallback-notes.txt"));
        QTRY_COMPARE(readLocal(saved), bytes);
        // The notice says where the file went.
        QVERIFY(w.waitForText(QStringLiteral("File downloaded. Saved as ") + saved + QLatin1Char('.')));

        // Save: the suggested name stands in the name field; Cancel saves nothing. In the dark theme
        // the dialog takes the dark colours.
        if (crtest::LiveWindow::screenshotsWanted()) {
            w.root().theme()->setChoice(QStringLiteral("dark"));
            const QColor dark = AppTheme::create(Brightness::Dark).color(ThemeRole::pageBackground);
            QTRY_COMPARE(w.root().theme()->colorOf(ThemeRole::pageBackground), dark);
        }
        shown = nullptr;
        auto asking = selector.saveLocation(QStringLiteral("Save attachment"), QStringLiteral("minutes.pdf"));
        QTRY_VERIFY(shown);
        QVERIFY(w.waitForText(QStringLiteral("minutes.pdf")));
        w.shot(QStringLiteral("save-dialog-fallback"));
        QVERIFY(w.press(QStringLiteral("Cancel")));
        QCOMPARE(crtest::wait(std::move(asking)), std::optional<QString>());
    }

    // Through the portal in the real window: an upload into the file manager, and files attached
    // to a mail that is then sent with them.
    void uploadAndAttachThroughThePortal() {
        crtest::LiveWindow w(onWorkspace1001());
        QVERIFY(w.ok());
        host::PortalFileSelector selector;
        w.components().registerComponent(component::fileSelector, &selector);
        QTemporaryDir local;
        const QByteArray report = "quarterly report\n";
        const QString reportPath = writeLocal(local.filePath(QStringLiteral("report q2.txt")), report);
        chooser->response = 0;
        chooser->uris = {QUrl::fromLocalFile(reportPath).toString()};

        QVERIFY(openFileManager(w));
        const int before = chooser->calls;
        QVERIFY(w.press(QStringLiteral("uploadFiles")));
        QTRY_VERIFY(storedAt(w, QStringLiteral("report q2.txt")));
        QCOMPARE(chooser->calls, before + 1);
        QVERIFY(chooser->lastOptions.value("multiple").toBool());
        QCOMPARE(readLocal(storedAt(w, QStringLiteral("report q2.txt"))->current().file), report);
        QVERIFY(w.waitFor(QStringLiteral("report q2.txt")));

        // The composer's "Attach files" takes what the portal answers.
        const QString agenda =
            writeLocal(local.filePath(QStringLiteral("agenda.txt")), "1. figures\n2. plans\n");
        chooser->uris = {QUrl::fromLocalFile(agenda).toString()};
        QVERIFY(w.open(QStringLiteral("/emails?workspace=1001")));
        QVERIFY(w.pressAccessible(QStringLiteral("Compose email")));
        QVERIFY(w.waitFor(QStringLiteral("composerAttach")));
        QVERIFY(w.press(QStringLiteral("composerAttach")));
        QVERIFY(w.waitForText(QStringLiteral("agenda.txt")));
        QQuickItem* to = w.await(QStringLiteral("composerTo"));
        QVERIFY(to);
        QVERIFY(
            w.typeInto(w.find(QStringLiteral("recipientInput"), to), QStringLiteral("ann@halvex.example,")));
        QVERIFY(w.type(QStringLiteral("composerSubject"), QStringLiteral("Agenda")));
        QVERIFY(w.press(QStringLiteral("composerSend")));
        auto& sent = w.service().state<devservice::MailSendArea>(devservice::MailSendArea::key).sent;
        QVERIFY(crtest::waitUntil([&] { return !sent.isEmpty(); }, QStringLiteral("the mail was sent")));
        const std::string body = sent.last().dump();
        QVERIFY2(body.find("agenda.txt") != std::string::npos, body.c_str());
    }
};

} // namespace tst_file_dialogs_ns

CR_TEST_MAIN(tst_file_dialogs_ns::TestFileDialogs)
#include "tst_file_dialogs.moc"
