// The device identity in the secure store and the bodies of the inspect and enroll requests.

#include "core/backup/backup_device_io.h"
#include "core/backup/backup_errors.h"
#include "core/session/secure_storage_factory.h"
#include "support/test_support.h"

#include <QRegularExpression>
#include <QUuid>

using namespace cr;

namespace {

// Records what would go to the service and answers with a fixed reply's data.
struct FakeService {
    QString path;
    OrderedJson body;
    OrderedJson reply;
    int calls = 0;
    BackupDeviceTransport transport() {
        return [this](QString p, OrderedJson b) -> QCoro::Task<OrderedJson> {
            path = p;
            body = std::move(b);
            ++calls;
            co_return reply;
        };
    }
};

QString text(const OrderedJson& value) {
    return value.is_string() ? QString::fromStdString(value.get<std::string>())
                             : QString::fromStdString(value.dump());
}

QStringList keysOf(const OrderedJson& json) {
    QStringList keys;
    for (const auto& item : json.items())
        keys << QString::fromStdString(item.key());
    return keys;
}

} // namespace

class TestBackupDevice : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void identityIsMadeOnceAndKept() {
        MemorySecureStorage storage;
        BackupDevice device(&storage);
        const BackupDeviceIdentity first = crtest::wait(device.identity());
        QVERIFY(QRegularExpression("^[0-9a-f]{64}$").match(first.proof).hasMatch());
        const QUuid id(first.installationId);
        QCOMPARE(first.installationId.size(), 36);
        QCOMPARE(id.version(), QUuid::Random);
        QCOMPARE(id.variant(), QUuid::DCE);
        const QString stored = storage.entries.value(BackupDevice::storageKey);
        QCOMPARE(stored, QString::fromStdString(first.toJson().dump()));
        QCOMPARE(keysOf(OrderedJson::parse(stored.toStdString())), QStringList({"installationId", "proof"}));

        // Another device object, as another screen or process makes it, reads the same identity.
        BackupDevice again(&storage);
        QCOMPARE(crtest::wait(again.identity()), first);
        QCOMPARE(crtest::wait(again.proof()), first.proof);
        // A fresh installation gets a different one.
        MemorySecureStorage other;
        QVERIFY(crtest::wait(BackupDevice(&other).identity()).proof != first.proof);
    }

    void unreadableEntryFailsAndStays_data() {
        QTest::addColumn<QString>("stored");
        QTest::newRow("not JSON") << "{installationId";
        QTest::newRow("a list") << R"(["a","b"])";
        QTest::newRow("a number inside") << R"({"installationId":"x","proof":7})";
        QTest::newRow("no proof") << R"({"installationId":"x"})";
    }

    void unreadableEntryFailsAndStays() {
        QFETCH(QString, stored);
        MemorySecureStorage storage;
        storage.entries.insert(BackupDevice::storageKey, stored);
        BackupDevice device(&storage);
        FakeService service;
        QVERIFY_THROWS_EXCEPTION(BackupTypeError, crtest::wait(device.identity()));
        QVERIFY_THROWS_EXCEPTION(BackupTypeError, crtest::wait(device.inspect(service.transport())));
        QCOMPARE(service.calls, 0);
        QCOMPARE(storage.entries.value(BackupDevice::storageKey), stored);
    }

    void inspect_data() {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("expected"); // "none", "type error" or the binding
        QTest::newRow("not bound") << "null"
                                   << "none";
        QTest::newRow("bound") << R"({"workspacePublicId":"1009","workspaceName":"Acme"})"
                               << R"({"workspacePublicId":"1009","workspaceName":"Acme"})";
        QTest::newRow("not an object") << R"("bound")"
                                       << "type error";
    }

    void inspect() {
        QFETCH(QString, reply);
        QFETCH(QString, expected);
        MemorySecureStorage storage;
        BackupDevice device(&storage);
        FakeService service;
        service.reply = OrderedJson::parse(reply.toStdString());
        if (expected == QLatin1String("type error")) {
            QVERIFY_THROWS_EXCEPTION(BackupTypeError, crtest::wait(device.inspect(service.transport())));
            return;
        }
        const std::optional<OrderedJson> binding = crtest::wait(device.inspect(service.transport()));
        if (expected == QLatin1String("none"))
            QVERIFY(!binding);
        else
            QCOMPARE(QString::fromStdString(binding->dump()), expected);
        const BackupDeviceIdentity identity = crtest::wait(device.identity());
        QCOMPARE(service.path, QStringLiteral("/api/v1/native/backup-devices"));
        QCOMPARE(keysOf(service.body), QStringList({"installationId", "proof", "operation"}));
        QCOMPARE(text(service.body["installationId"]), identity.installationId);
        QCOMPARE(text(service.body["proof"]), identity.proof);
        QCOMPARE(text(service.body["operation"]), QString("inspect"));
    }

    void enroll() {
        MemorySecureStorage storage;
        BackupDevice device(&storage);
        FakeService service;
        service.reply = OrderedJson::parse(R"({"id":"dev-1","spaceId":"sp-3"})");
        const OrderedJson enrollment =
            crtest::wait(device.enroll(service.transport(), QStringLiteral("sp-3")));
        QCOMPARE(text(enrollment["id"]), QString("dev-1"));
        QCOMPARE(keysOf(service.body),
                 QStringList({"installationId", "proof", "operation", "spaceId", "platform", "name"}));
        QCOMPARE(text(service.body["operation"]), QString("enroll"));
        QCOMPARE(text(service.body["spaceId"]), QString("sp-3"));
#ifdef Q_OS_WIN
        QCOMPARE(text(service.body["platform"]), QString("windows"));
#else
        QCOMPARE(text(service.body["platform"]), QString("linux"));
#endif
        QCOMPARE(text(service.body["name"]), BackupDevice::deviceName());
        QCOMPARE(storage.entries.size(), 1); // made once, on first use

        service.reply = nullptr;
        QVERIFY_THROWS_EXCEPTION(BackupTypeError, crtest::wait(device.enroll(service.transport(), "sp-3")));
        service.reply = OrderedJson::array();
        QVERIFY_THROWS_EXCEPTION(BackupTypeError, crtest::wait(device.enroll(service.transport(), "sp-3")));
    }

    void requestFailuresReachTheCaller() {
        MemorySecureStorage storage;
        BackupDevice device(&storage);
        const BackupDeviceTransport failing = [](QString, OrderedJson) -> QCoro::Task<OrderedJson> {
            throw BackupRefusal(QStringLiteral("You do not have permission to perform this action."), 403);
            co_return OrderedJson();
        };
        try {
            crtest::wait(device.enroll(failing, QStringLiteral("sp")));
            QFAIL("enrolled");
        } catch (const BackupRefusal& r) {
            QCOMPARE(r.status(), 403);
            QCOMPARE(r.message(), QStringLiteral("You do not have permission to perform this action."));
        }
    }

    void deviceName_data() {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << "studio-pc"
                               << "studio-pc";
        QTest::newRow("empty") << ""
                               << "My windows device";
        QTest::newRow("200 characters") << QString(200, QLatin1Char('h')) << QString(120, QLatin1Char('h'));
        QTest::newRow("exactly 120") << QString(120, QLatin1Char('x')) << QString(120, QLatin1Char('x'));
    }

    void deviceName() {
        QFETCH(QString, host);
        QFETCH(QString, expected);
        QCOMPARE(BackupDevice::deviceName(host), expected);
    }
};

CR_TEST_MAIN(TestBackupDevice)
#include "tst_backup_device.moc"
