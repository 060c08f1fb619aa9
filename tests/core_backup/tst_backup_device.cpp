// The device identity in the secure store, and inspect and enroll through the real client against
// the local service.

#include "area_auth.h"
#include "area_backup_devices.h"
#include "core/api/api_client.h"
#include "core/backup/backup_device_io.h"
#include "core/backup/backup_errors.h"
#include "core/session/secure_storage_factory.h"
#include "support/test_support.h"

#include <QRegularExpression>
#include <QUuid>

using namespace cr;

namespace {

// A string gives its plain content and any other value its JSON dump, so a field that is missing
// or of another type shows up as text such as "null" in a failed comparison instead of throwing.
QString text(const OrderedJson& value) {
    return value.is_string() ? QString::fromStdString(value.get<std::string>())
                             : QString::fromStdString(value.dump());
}

// The keys come back in the order the object iterates them, so comparing the result with a list
// checks order as well as presence.
QStringList keysOf(const OrderedJson& json) {
    QStringList keys;
    for (const auto& item : json.items())
        keys << QString::fromStdString(item.key());
    return keys;
}

} // namespace

// Every test starts with a fresh service and a client already signed in as user-1, both built by
// init(). The device identity lives in a storage local to each test, separate from the session
// store, so a test decides for itself which installation it is.
class TestBackupDevice : public QObject {
    Q_OBJECT

    std::unique_ptr<devservice::DevService> service;
    // The client is given a raw pointer to this store. Declaring the store first means it is
    // destroyed after the client.
    std::unique_ptr<MemorySecureStorage> sessionStore;
    std::unique_ptr<ApiClient> client;

    // The last body sent to the device endpoint.
    OrderedJson lastBody() const {
        const auto logged = service->requestsTo(BackupDevice::servicePath);
        // With no request logged yet this gives a null value, as there would be no text to parse.
        return logged.isEmpty() ? OrderedJson() : OrderedJson::parse(logged.last().body.toStdString());
    }

private Q_SLOTS:
    void init() {
        service = crtest::startService();
        sessionStore = std::make_unique<MemorySecureStorage>();
        client = std::make_unique<ApiClient>(sessionStore.get());
        client->configure(service->origin());
        devservice::AuthState& auth = devservice::authState(*service);
        // The session is created directly in the service's state, and the client gets the matching
        // sign-in reply. Both sides then agree on user-1 without a sign-in request going through.
        const devservice::AuthSession seed = auth.seedSession(QStringLiteral("user-1"));
        crtest::wait(client->accept(ApiReply{auth.signInData(seed), auth.signInMisc(seed)}));
    }

    void cleanup() {
        // The client is closed and destroyed while the service still exists, so it is never left
        // holding a connection to a service that is gone.
        client->close();
        client.reset();
        service.reset();
    }

    void identityIsMadeOnceAndKept() {
        MemorySecureStorage storage;
        BackupDevice device(&storage);
        const BackupDeviceIdentity first = crtest::wait(device.identity());
        // \z matches only at the very end, whereas $ would also accept a newline after the 64
        // digits.
        QVERIFY(QRegularExpression("^[0-9a-f]{64}\\z").match(first.proof).hasMatch());
        const QUuid id(first.installationId);
        // 32 hex digits and 4 hyphens make 36 characters; the form with braces would have 38.
        QCOMPARE(first.installationId.size(), 36);
        QCOMPARE(id.version(), QUuid::Random);
        QCOMPARE(id.variant(), QUuid::DCE);
        const QString stored = storage.entries.value(BackupDevice::storageKey);
        // The entry has to be exactly the dump of toJson(), because later tests write entries in
        // that form and expect them to be read back.
        QCOMPARE(stored, QString::fromStdString(first.toJson().dump()));
        QCOMPARE(keysOf(OrderedJson::parse(stored.toStdString())), QStringList({"installationId", "proof"}));

        // Another device object, as another screen or process makes it, reads the same identity.
        BackupDevice again(&storage);
        // The second object shares nothing with the first but the storage, so an equal identity
        // can only have come from the stored entry.
        QCOMPARE(crtest::wait(again.identity()), first);
        QCOMPARE(crtest::wait(again.proof()), first.proof);
        // A fresh installation gets a different one.
        MemorySecureStorage other;
        // The temporary device lives until the end of the full expression, so it still exists
        // while wait() runs its task.
        QVERIFY(crtest::wait(BackupDevice(&other).identity()).proof != first.proof);
    }

    // Each row breaks at a later step: text that does not parse, JSON that is not an object, a
    // field of the wrong type, and a field that is absent.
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
        QVERIFY_THROWS_EXCEPTION(BackupTypeError, crtest::wait(device.identity()));
        QVERIFY_THROWS_EXCEPTION(BackupTypeError, crtest::wait(device.inspect(*client)));
        // Inspect has to fail while reading the entry, before anything is sent.
        QVERIFY(service->requestsTo(BackupDevice::servicePath).isEmpty());
        // The bad entry must not be replaced by a new identity. A new proof would make this a
        // different installation to the service, and the old entry would be lost.
        QCOMPARE(storage.entries.value(BackupDevice::storageKey), stored);
    }

    void inspectAndEnroll() {
        MemorySecureStorage storage;
        BackupDevice device(&storage);
        // Not enrolled yet: the service knows no binding.
        QVERIFY(!crtest::wait(device.inspect(*client)));
        // Inspect has already run on an empty storage, so this reads back the identity which that
        // call created and sent.
        const BackupDeviceIdentity identity = crtest::wait(device.identity());
        OrderedJson body = lastBody();
        QCOMPARE(keysOf(body), QStringList({"installationId", "proof", "operation"}));
        QCOMPARE(text(body["installationId"]), identity.installationId);
        QCOMPARE(text(body["proof"]), identity.proof);
        QCOMPARE(text(body["operation"]), QString("inspect"));
        QCOMPARE(service->requestsTo(BackupDevice::servicePath).last().method, QByteArray("POST"));

        const OrderedJson enrollment = crtest::wait(device.enroll(*client, QStringLiteral("space-1")));
        QCOMPARE(text(enrollment["id"]), QString("device-1"));
        body = lastBody();
        // Enroll sends the three inspect fields first and then adds the space and the description
        // of the device.
        QCOMPARE(keysOf(body),
                 QStringList({"installationId", "proof", "operation", "spaceId", "platform", "name"}));
        QCOMPARE(text(body["operation"]), QString("enroll"));
        QCOMPARE(text(body["spaceId"]), QString("space-1"));
#ifdef Q_OS_WIN
        QCOMPARE(text(body["platform"]), QString("windows"));
#else
        QCOMPARE(text(body["platform"]), QString("linux"));
#endif
        QCOMPARE(text(body["name"]), BackupDevice::deviceName());
        QCOMPARE(storage.entries.size(), 1); // made once, on first use

        // The same call that gave an empty optional before enrolling now gives the binding.
        const std::optional<OrderedJson> binding = crtest::wait(device.inspect(*client));
        QVERIFY(binding);
        QCOMPARE(text((*binding)["workspacePublicId"]), QString("1001"));
        QCOMPARE(text((*binding)["workspaceName"]), QString("Halvex Vazaz"));
    }

    void serviceFailuresReachTheCaller() {
        MemorySecureStorage storage;
        BackupDevice device(&storage);
        try {
            crtest::wait(device.enroll(*client, QStringLiteral("no-such-space")));
            // Reached only if no exception was thrown; QFAIL records the failure and leaves the
            // test function.
            QFAIL("enrolled");
        } catch (const ApiFailure& f) {
            QCOMPARE(f.status(), 404);
            QCOMPARE(f.message(), QStringLiteral("This item is no longer available. Refresh and try again."));
        }
        // Another installation claiming this one's id without its proof is refused.
        crtest::wait(device.enroll(*client, QStringLiteral("space-1")));
        MemorySecureStorage impostor;
        // The copy keeps the installation id and gets another proof of the same length, so the
        // entry still reads as a valid identity and the refusal has to come from the service.
        BackupDeviceIdentity stolen = crtest::wait(device.identity());
        stolen.proof = QString(64, QLatin1Char('0'));
        impostor.entries.insert(BackupDevice::storageKey, QString::fromStdString(stolen.toJson().dump()));
        try {
            crtest::wait(BackupDevice(&impostor).inspect(*client));
            QFAIL("inspected");
        } catch (const ApiFailure& f) {
            QCOMPARE(f.status(), 403);
        }
    }

    void repliesOfTheWrongShape() {
        // A service that answers something else than an object is a type error, not a binding.
        MemorySecureStorage storage;
        BackupDevice device(&storage);
        // The override stays in place for the rest of the test, so inspect and enroll both receive
        // a list where they expect an object.
        devservice::backupDevicesState(*service).replyData = devservice::Json::array();
        QVERIFY_THROWS_EXCEPTION(BackupTypeError, crtest::wait(device.inspect(*client)));
        QVERIFY_THROWS_EXCEPTION(BackupTypeError,
                                 crtest::wait(device.enroll(*client, QStringLiteral("space-1"))));
    }

    void deviceName_data() {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << "studio-pc"
                               << "studio-pc";
#ifdef Q_OS_WIN
        QTest::newRow("empty") << ""
                               << "My windows device";
#else
        QTest::newRow("empty") << ""
                               << "My linux device";
#endif
        // A host name of 200 characters is cut to 120, and the next row checks that one of exactly
        // 120 passes unchanged.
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
