// Folder picking through the desktop portal, against a stand-in portal on a private session bus.

#include "host_components_io.h"
#include "support/test_support.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QProcess>
#include <QTimer>

using namespace cr;

namespace {

// Answers OpenFile as the portal does: a request object path at once, the user's answer later as
// the Response signal of that request.
class FakeFileChooser : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.FileChooser")
public:
    explicit FakeFileChooser(QDBusConnection bus) : bus_(bus) {}
    // Read when the delayed answer goes out, not when the call arrives: 0 stands for a choice, 1
    // for a cancel by the user, 2 for any other end.
    uint response = 0;
    QStringList uris;
    QVariantMap lastOptions;
    QString lastTitle;

public Q_SLOTS:
    // Qt fills in the trailing QDBusMessage itself; it is not an argument on the wire, and it is
    // the way to learn who called.
    QDBusObjectPath OpenFile(const QString&, const QString& title, const QVariantMap& options,
                             const QDBusMessage& message) {
        lastTitle = title;
        lastOptions = options;
        // The request path is built from the caller's unique bus name, without the colon and with
        // dots made underscores: ":1.42" gives "1_42". A client can thus work out the path and
        // subscribe before it calls.
        QString sender = message.service().mid(1);
        sender.replace(QLatin1Char('.'), QLatin1Char('_'));
        const QString handle = QStringLiteral("/org/freedesktop/portal/desktop/request/") + sender + "/" +
                               options.value(QStringLiteral("handle_token")).toString();
        // The delay lets the slot return the handle before the signal follows. With this as
        // context, the timer is dropped if the chooser is destroyed first.
        QTimer::singleShot(20, this, [this, handle] {
            QDBusMessage signal = QDBusMessage::createSignal(handle, "org.freedesktop.portal.Request",
                                                             QStringLiteral("Response"));
            QVariantMap results;
            results.insert(QStringLiteral("uris"), uris);
            signal << response << results;
            bus_.send(signal);
        });
        return QDBusObjectPath(handle);
    }

private:
    QDBusConnection bus_;
};

} // namespace

class TestPortalFolderPicker : public QObject {
    Q_OBJECT

    QProcess bus;
    // A member, so that the exported object outlives the test function that registers it.
    std::unique_ptr<FakeFileChooser> chooser;

private Q_SLOTS:
    void initTestCase() {
        // A private session bus for this test alone.
        bus.start(QStringLiteral("dbus-daemon"), {"--session", "--nofork", "--print-address=1"});
        QVERIFY(bus.waitForStarted());
        QTRY_VERIFY(bus.canReadLine());
        // Must precede the first sessionBus() call, because Qt opens that connection once and
        // keeps it for the process.
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus.readLine().trimmed());
        QVERIFY(QDBusConnection::sessionBus().isConnected());
    }

    void cleanupTestCase() {
        bus.kill();
        bus.waitForFinished();
    }

    // Has to stay ahead of chosenAndCancelled, which takes the portal's bus name; Qt Test runs the
    // slots in the order of declaration.
    void withoutAPortal() {
        host::PortalFileSelector selector;
        try {
            crtest::wait(selector.pickFolder(QString()));
            QFAIL("picked");
        } catch (const std::runtime_error& e) {
            QVERIFY2(QString::fromUtf8(e.what()).startsWith("The folder picker is not available"), e.what());
        }
    }

    void chosenAndCancelled() {
        // The portal lives on a connection of its own, as it would in its own process.
        QDBusConnection portal = QDBusConnection::connectToBus(
            QString::fromLocal8Bit(qgetenv("DBUS_SESSION_BUS_ADDRESS")), "portal");
        QVERIFY(portal.isConnected());
        chooser = std::make_unique<FakeFileChooser>(portal);
        // The object is exported before the name is taken, so whoever sees the name also finds the
        // object.
        QVERIFY(portal.registerObject("/org/freedesktop/portal/desktop", chooser.get(),
                                      QDBusConnection::ExportAllSlots));
        QVERIFY(portal.registerService("org.freedesktop.portal.Desktop"));

        host::PortalFileSelector selector;
        chooser->response = 0;
        chooser->uris = {QStringLiteral("file:///home/me/My%20Photos")};
        // The answer is a percent-encoded file URL, while the picker gives a local path:
        // "My%20Photos" becomes "My Photos".
        QCOMPARE(crtest::wait(selector.pickFolder(QString())), std::optional<QString>("/home/me/My Photos"));
        QCOMPARE(chooser->lastOptions.value("directory").toBool(), true);
        QVERIFY(!chooser->lastOptions.contains("accept_label"));
        // The empty start folder passed above must leave the option out, not send an empty one.
        QVERIFY(!chooser->lastOptions.contains("current_folder"));

        chooser->response = 1;
        chooser->uris = {};
        // A cancel is an ordinary result, an empty optional; the other failure below throws.
        QCOMPARE(crtest::wait(selector.pickFolder(QString())), std::optional<QString>());

        chooser->response = 2;
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, crtest::wait(selector.pickFolder(QString())));
    }
};

CR_TEST_MAIN(TestPortalFolderPicker)
#include "tst_portal_folder_picker.moc"
