// The local service as the run command starts it (its own program, a loopback port, a data folder)
// and the root view against it, walked as a user walks it: sign in with the phone number and the
// code that the service prints, send a mail, back up and restore a folder, upload and download a
// file, add to the cart and open billing, open a resource's details. Then the service and the
// client start again: the session resumes and everything done is still there.
//
// The root view runs in this process (crtest::LiveWindow) rather than as the real program: the
// program's probe can only press accessible controls, while this walk types the phone number, the
// code and the mail through key events and answers the file dialogs; what it talks to is the real
// service program, as the run command starts it. The client's restart is a new root view on the
// same secure store and application folder; the in-app backup scheduler stays idle, so that no
// pass of it races "Back up" or outlives the first view inside this one process.

#include "core/api/api_client.h"
#include "core/backup/backup_providers.h"
#include "core/native/native_components.h"
#include "core/session/secure_storage_factory.h"
#include "core/session/session_controller.h"
#include "core/url_form.h"
#include "live_window.h"
#include "navigation/router.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

namespace tst_run_command_walk_ns {

using namespace cr;

// The desktop's dialogs: each pick takes the next queued answer (none: cancelled).
class QueuedPicks : public FileSelector {
    Q_OBJECT
public:
    QList<QString> folders;
    QList<QStringList> files;
    QCoro::Task<std::optional<QString>> pickFolder(QString) override {
        co_return folders.isEmpty() ? std::nullopt : std::optional<QString>(folders.takeFirst());
    }
    QCoro::Task<QStringList> openFiles(QString, QList<FileFilter>, bool) override {
        co_return files.isEmpty() ? QStringList() : files.takeFirst();
    }
    QCoro::Task<std::optional<QString>> saveLocation(QString, QString) override { co_return std::nullopt; }
};

// The service program as scripts/run.sh starts it, and what it printed.
struct ServiceProgram {
    QProcess process;
    QByteArray out;
    QString origin;
    QString phone;
    QString code;

    bool start(quint16 port, const QString& data) {
        out.clear();
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QStringLiteral(DEVSERVICE_PROGRAM),
                      {QStringLiteral("--port"), QString::number(port), QStringLiteral("--data"), data});
        if (!process.waitForStarted(10000))
            return false;
        const bool up = crtest::waitQuietly(
            [&] {
                out += process.readAllStandardOutput();
                return out.contains("Development sign-in code: ") && out.endsWith('\n');
            },
            20000);
        if (!up)
            return false;
        const QString text = QString::fromUtf8(out);
        origin = QRegularExpression(QStringLiteral("listening on (\\S+)")).match(text).captured(1);
        phone = QRegularExpression(QStringLiteral("Development phone number: \\+91 (\\d+)"))
                    .match(text)
                    .captured(1);
        code = QRegularExpression(QStringLiteral("Development sign-in code: (\\d+)")).match(text).captured(1);
        return !origin.isEmpty() && !phone.isEmpty() && !code.isEmpty();
    }
    // As the run command ends it: a plain kill.
    void stop() {
        process.terminate();
        process.waitForFinished(10000);
    }
    ~ServiceProgram() { crtest::stopRunning(process); }
};

quint16 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

QString writeLocal(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(bytes);
    return path;
}

QByteArray readLocal(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class TestRunCommandWalk : public QObject {
    Q_OBJECT

    QueuedPicks picks;
    MemorySecureStorage keychain;

    crtest::WindowOptions windowOn(const QString& origin) {
        crtest::WindowOptions o;
        o.signIn = false;
        o.origin = origin;
        o.storage = &keychain;
        o.overrides.push_back(backupSchedulerProvider.overrideWithFactory(
            [](ProviderRef& ref) { return makeShared<BackupScheduler>(ref.scope()); }));
        // Tall enough that the store's add-ons stand in the window.
        o.size = QSize(1360, 1400);
        return o;
    }
    static QQuickItem* rowButton(crtest::LiveWindow& w, const QString& name) {
        for (QQuickItem* r : w.findAll(QStringLiteral("collectionRow")))
            if (name.isEmpty() || r->property("name").toString() == name)
                return w.find(r->property("name").toString(), r);
        return nullptr;
    }
    // Presses the control named name inside the card named card, looked up afresh once the window
    // drew what it shows (the cards are made again whenever the plans reload).
    static bool pressIn(crtest::LiveWindow& w, const QString& name, const QString& card) {
        QQuickItem* target = nullptr;
        if (!crtest::waitUntil(
                [&] {
                    QQuickItem* within = w.find(card);
                    target = within ? w.find(name, within) : nullptr;
                    return target && target->isEnabled();
                },
                name + QStringLiteral(" in ") + card))
            return false;
        if (!w.waitForFrame())
            return false;
        QQuickItem* within = w.find(card);
        target = within ? w.find(name, within) : nullptr;
        return target && w.press(target);
    }
    static bool at(crtest::LiveWindow& w, const QString& path) {
        return crtest::waitUntil([&] { return w.router().path() == path; },
                                 QStringLiteral("the page ") + path);
    }
    // The key of the mail that the service accepted, from the service's own record of the send.
    static QString sentKey(const QString& data) {
        QFile journal(QDir(data).filePath(QStringLiteral("journal/requests.jsonl")));
        if (!journal.open(QIODevice::ReadOnly))
            return {};
        QString key;
        for (const QByteArray& line : journal.readAll().split('\n')) {
            const auto entry = nlohmann::ordered_json::parse(line.toStdString(), nullptr, false);
            if (!entry.is_object() || !entry.contains("body"))
                continue;
            const QByteArray body =
                QByteArray::fromBase64(QByteArray::fromStdString(entry["body"].get<std::string>()));
            const auto sent = nlohmann::ordered_json::parse(body.toStdString(), nullptr, false);
            if (sent.is_object() && sent.value("action", std::string()) == "message.send" &&
                sent.contains("compose"))
                key = QString::fromStdString(sent["compose"].value("key", std::string()));
        }
        return key;
    }
    // What the service keeps of a mail send: asked as the client asks it.
    static QString sendStatus(crtest::LiveWindow& w, const QString& key) {
        try {
            const ApiReply reply = crtest::wait(w.client().request(
                QStringLiteral("GET"),
                QStringLiteral("/api/v1/native/mail/workspaces/1002/mailboxes/mb-projects/send-status/") +
                    key));
            return QString::fromStdString(reply.data.value("status", std::string()));
        } catch (const std::exception& e) {
            return QString::fromUtf8(e.what());
        }
    }

private Q_SLOTS:
    void everyAreaOnceThenARestart() {
        QTemporaryDir data;
        QTemporaryDir local;
        QVERIFY(data.isValid() && local.isValid());
        const quint16 port = freePort();
        auto service = std::make_unique<ServiceProgram>();
        QVERIFY2(service->start(port, data.path()), service->out.constData());

        const QString source = local.filePath(QStringLiteral("Notes"));
        writeLocal(QDir(source).filePath(QStringLiteral("todo.txt")), "call the bank\n");
        writeLocal(QDir(source).filePath(QStringLiteral("trip/plan.md")), "# Trip\n");
        const QByteArray upload = "figures for the board\n";
        const QString uploadPath = writeLocal(local.filePath(QStringLiteral("board-figures.txt")), upload);
        QString sendKey;
        {
            crtest::LiveWindow w(windowOn(service->origin));
            QVERIFY(w.ok());
            w.components().registerComponent(component::fileSelector, &picks);

            // Sign in with what the service printed.
            QVERIFY(at(w, QStringLiteral("/login")));
            QVERIFY(w.type(QStringLiteral("phoneField"), service->phone));
            QVERIFY(w.pressAccessible(QStringLiteral("WhatsApp OTP")));
            QVERIFY(w.type(QStringLiteral("codeField"), service->code));
            QVERIFY(w.press(QStringLiteral("verifyButton")));
            QVERIFY(at(w, QStringLiteral("/emails")));
            QVERIFY(crtest::waitUntil(
                [&] { return w.query(QStringLiteral("workspace")) == QLatin1String("1002"); },
                QStringLiteral("the default workspace")));

            // Mail: a new message, sent.
            QVERIFY(w.pressAccessible(QStringLiteral("Compose email")));
            QQuickItem* to = w.await(QStringLiteral("composerTo"));
            QVERIFY(to);
            QVERIFY(w.typeInto(w.find(QStringLiteral("recipientInput"), to),
                               QStringLiteral("ann@halvex.example,")));
            QVERIFY(w.type(QStringLiteral("composerSubject"), QStringLiteral("Board figures")));
            QVERIFY(w.press(QStringLiteral("composerSend")));
            QVERIFY(w.waitGone(QStringLiteral("composerSend")));
            sendKey = sentKey(data.path());
            QVERIFY(!sendKey.isEmpty());
            QCOMPARE(sendStatus(w, sendKey), QStringLiteral("submitted"));

            // Backups: add the folder, back it up, restore it into an empty one.
            QVERIFY(w.open(QStringLiteral("/backups")));
            picks.folders = {source};
            QVERIFY(w.press(QStringLiteral("addFolder")));
            QVERIFY(w.waitFor(QStringLiteral("backupPlanForm")));
            QVERIFY(w.type(QStringLiteral("formName"), QStringLiteral("Notes")));
            QVERIFY(w.press(QStringLiteral("formSave")));
            QVERIFY(w.await(QStringLiteral("planCard-Notes")));
            QVERIFY(pressIn(w, QStringLiteral("planBackUp"), QStringLiteral("planCard-Notes")));
            QVERIFY(crtest::waitUntil(
                [&] {
                    return w.textShown(QStringLiteral("Backed up"), w.find(QStringLiteral("planCard-Notes")));
                },
                QStringLiteral("the folder backed up")));
            const QString restored = local.filePath(QStringLiteral("restored"));
            QDir().mkpath(restored);
            picks.folders = {restored};
            QVERIFY(pressIn(w, QStringLiteral("planRestore"), QStringLiteral("planCard-Notes")));
            QVERIFY(w.press(QStringLiteral("snapshot-0")));
            QVERIFY(w.waitForText(QStringLiteral("Restore completed and verified.")));
            QCOMPARE(readLocal(QDir(restored).filePath(QStringLiteral("todo.txt"))),
                     QByteArray("call the bank\n"));
            QCOMPARE(readLocal(QDir(restored).filePath(QStringLiteral("trip/plan.md"))),
                     QByteArray("# Trip\n"));
            QVERIFY(w.press(QStringLiteral("closePanelButton")));

            // Files: open the workspace's file manager, upload, download.
            QVERIFY(w.open(QStringLiteral("/files")));
            QVERIFY(crtest::waitUntil([&] { return rowButton(w, QString()) != nullptr; },
                                      QStringLiteral("the file managers")));
            QVERIFY(w.press(rowButton(w, QString())));
            QVERIFY(w.waitFor(QStringLiteral("uploadFiles")));
            picks.files = {{uploadPath}};
            QVERIFY(w.press(QStringLiteral("uploadFiles")));
            QVERIFY(crtest::waitUntil(
                [&] { return rowButton(w, QStringLiteral("board-figures.txt")) != nullptr; },
                QStringLiteral("the uploaded file")));
            // The list reloads after the upload and makes its rows again: the row shown then.
            QVERIFY(w.pressFound([&] { return rowButton(w, QStringLiteral("board-figures.txt")); },
                                 QStringLiteral("the row of board-figures.txt")));
            const QString downloads = local.filePath(QStringLiteral("downloads"));
            QDir().mkpath(downloads);
            picks.folders = {downloads};
            QVERIFY(w.press(QStringLiteral("downloadFile")));
            QVERIFY(crtest::waitUntil(
                [&] {
                    return readLocal(QDir(downloads).filePath(QStringLiteral("board-figures.txt"))) == upload;
                },
                QStringLiteral("the downloaded file")));
            QVERIFY(w.press(QStringLiteral("closePanelButton")));

            // Store and cart, then billing.
            QVERIFY(w.open(QStringLiteral("/account/store")));
            // The first add-on whose price has come, as a user waits for its button.
            QQuickItem* add = nullptr;
            QVERIFY(crtest::waitUntil(
                [&] {
                    for (QQuickItem* button : w.findAll(QStringLiteral("addonAdd"))) {
                        const QString why = w.whyNotPressable(button);
                        // One in the page's scrolled part: the press scrolls to it.
                        if (why.isEmpty() || why.startsWith(QLatin1String("is scrolled out"))) {
                            add = button;
                            return true;
                        }
                        // Down the store to it, as a user scrolls.
                        if (why.contains(QLatin1String("outside")) && button->isEnabled()) {
                            w.scroll(w.find(QStringLiteral("liveAccountPage")), -2);
                            return false;
                        }
                    }
                    return false;
                },
                QStringLiteral("an add-on to add")));

            QVERIFY(w.waitForFrame());
            QVERIFY(w.press(add));
            QVERIFY(w.waitForText(QStringLiteral("Added to your account cart.")));
            QVERIFY(w.press(QStringLiteral("Your cart")));
            QVERIFY(w.waitFor(QStringLiteral("cartItem")));
            QVERIFY(w.press(w.find(QStringLiteral("closeSheetButton")) ? QStringLiteral("closeSheetButton")
                                                                        : QStringLiteral("closePanelButton")));
            QVERIFY(w.open(QStringLiteral("/account/billing")));
            QVERIFY(w.waitFor(QStringLiteral("planCard")));

            // A resource's details.
            QVERIFY(w.open(QStringLiteral("/ridira/apps")));
            QVERIFY(crtest::waitUntil([&] { return rowButton(w, QString()) != nullptr; },
                                      QStringLiteral("the applications")));
            QVERIFY(w.press(rowButton(w, QString())));
            QVERIFY(crtest::waitUntil(
                [&] { return w.router().location().contains(QStringLiteral("live-resource")); },
                QStringLiteral("the resource's details")));

            // Nothing waits in the outbox: the send was confirmed.
            for (auto it = keychain.entries.cbegin(); it != keychain.entries.cend(); ++it)
                QVERIFY2(!it.key().startsWith(QLatin1String("mail-outbox.")), qPrintable(it.key()));
        }

        // The run command again: the service resumes from its data folder, the client from its store.
        service->stop();
        service = std::make_unique<ServiceProgram>();
        QVERIFY2(service->start(port, data.path()), service->out.constData());
        QVERIFY2(service->out.contains("Resumed "), service->out.constData());
        {
            crtest::LiveWindow w(windowOn(service->origin));
            QVERIFY(w.ok());
            w.components().registerComponent(component::fileSelector, &picks);
            // Signed in on the remembered workspace, never on the sign-in page.
            QVERIFY(crtest::waitUntil(
                [&] {
                    return w.router().path() == QLatin1String("/emails") ||
                           w.router().path() == QLatin1String("/login");
                },
                QStringLiteral("the first page")));
            QCOMPARE(w.router().path(), QStringLiteral("/emails"));
            QVERIFY(crtest::waitUntil(
                [&] { return w.query(QStringLiteral("workspace")) == QLatin1String("1002"); },
                QStringLiteral("the remembered workspace")));

            // The service still knows the mail as sent.
            QCOMPARE(sendStatus(w, sendKey), QStringLiteral("submitted"));

            QVERIFY(w.open(QStringLiteral("/backups")));
            QVERIFY(w.await(QStringLiteral("planCard-Notes")));
            // The snapshot is still there to restore from.
            const QString again = local.filePath(QStringLiteral("restored-again"));
            QDir().mkpath(again);
            picks.folders = {again};
            QVERIFY(pressIn(w, QStringLiteral("planRestore"), QStringLiteral("planCard-Notes")));
            QVERIFY(w.press(QStringLiteral("snapshot-0")));
            QVERIFY(w.waitForText(QStringLiteral("Restore completed and verified.")));
            QCOMPARE(readLocal(QDir(again).filePath(QStringLiteral("todo.txt"))),
                     QByteArray("call the bank\n"));
            QVERIFY(w.press(QStringLiteral("closePanelButton")));

            QVERIFY(w.open(QStringLiteral("/files")));
            QVERIFY(crtest::waitUntil([&] { return rowButton(w, QString()) != nullptr; },
                                      QStringLiteral("the file managers")));
            QVERIFY(w.press(rowButton(w, QString())));
            QVERIFY(crtest::waitUntil(
                [&] { return rowButton(w, QStringLiteral("board-figures.txt")) != nullptr; },
                QStringLiteral("the uploaded file after the restart")));

            QVERIFY(w.press(QStringLiteral("Your cart")));
            QVERIFY(w.waitFor(QStringLiteral("cartItem")));
        }
        service->stop();
    }
};

} // namespace tst_run_command_walk_ns

CR_TEST_MAIN(tst_run_command_walk_ns::TestRunCommandWalk)
#include "tst_run_command_walk.moc"
