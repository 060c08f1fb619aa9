// The secure store on a real Secret Service (run under a private D-Bus session with an unlocked
// keyring); skipped where none is reachable.

#include "api_test_support.h"
#include "core/session/libsecret_storage_io.h"

using namespace cr;

// Checks LibsecretStorage against a running Secret Service, first by itself and then underneath
// ApiClient. One store, made in initTestCase, serves both tests, so each removes the entries it
// wrote. The first works through write, read, prefix listing and removal; the second lets a client
// accept a session, reads the raw entry back, restores it in another client and clears it.
class LibsecretStorageTest : public QObject {
    Q_OBJECT

    std::unique_ptr<LibsecretStorage> store;

private Q_SLOTS:
    void initTestCase() {
        // A scope of its own, so a developer's real entries are never touched.
        store = std::make_unique<LibsecretStorage>(
            QStringLiteral("corvane-ridira-test-%1").arg(QCoreApplication::applicationPid()));
        try {
            // A key that was never written reads as an empty optional, so an exception here comes
            // from the service and not from the missing entry. A skip in initTestCase skips the
            // tests as well.
            crtest::wait(store->read(QStringLiteral("probe")), 15000);
        } catch (const std::exception& e) {
            QSKIP(qPrintable(QStringLiteral("no Secret Service reachable: ") + QString::fromUtf8(e.what())));
        }
    }

    void storeReadListDelete() {
        // Key b goes in before key a, so the sorted list expected below cannot come from the order
        // of writing.
        crtest::wait(store->write(QStringLiteral("mail-draft.b"), QStringLiteral("second")));
        crtest::wait(store->write(QStringLiteral("mail-draft.a"), QStringLiteral("first")));
        crtest::wait(store->write(QStringLiteral("mail-outbox.a"), QStringLiteral("other")));
        crtest::wait(store->write(QStringLiteral("mail-draft.a"), QStringLiteral("first, replaced")));
        QCOMPARE(crtest::wait(store->read(QStringLiteral("mail-draft.a"))),
                 std::optional<QString>(QStringLiteral("first, replaced")));
        QCOMPARE(crtest::wait(store->read(QStringLiteral("missing"))), std::optional<QString>());
        const auto drafts = crtest::wait(store->readAll(QStringLiteral("mail-draft.")));
        QCOMPARE(drafts, (QList<QPair<QString, QString>>{
                             {QStringLiteral("mail-draft.a"), QStringLiteral("first, replaced")},
                             {QStringLiteral("mail-draft.b"), QStringLiteral("second")}}));
        crtest::wait(store->remove(QStringLiteral("mail-draft.a")));
        QCOMPARE(crtest::wait(store->read(QStringLiteral("mail-draft.a"))), std::optional<QString>());
        // Three keys were written and one removed, so the shared prefix still finds two,
        // mail-draft.b and mail-outbox.a.
        QCOMPARE(crtest::wait(store->readAll(QStringLiteral("mail-"))).size(), 2);
        crtest::wait(store->remove(QStringLiteral("mail-draft.b")));
        crtest::wait(store->remove(QStringLiteral("mail-outbox.a")));
        QVERIFY(crtest::wait(store->readAll(QString())).isEmpty());
    }

    void sessionEntry() {
        auto service = crtest::startService();
        ApiClient client(store.get());
        client.configure(service->origin());
        auto& auth = devservice::authState(*service);
        const auto seed = auth.seedSession(QStringLiteral("user-7"));
        crtest::wait(client.accept(ApiReply{auth.signInData(seed), auth.signInMisc(seed)}));
        const auto text = crtest::wait(store->read(QStringLiteral("corvanedeploy.session.v1")));
        QVERIFY(text);
        // The comparison is on the exact text, so a renamed field or another field order fails
        // here too.
        QCOMPARE(*text,
                 QStringLiteral(
                     R"({"server":"%1","access":"%2","refresh":"%3","userId":"user-7","sessionId":"%4"})")
                     .arg(service->origin(), seed.accessToken, seed.refreshToken, seed.sessionId));
        // This client never accepted a sign-in, so its credentials can only come from the stored
        // entry.
        ApiClient second(store.get());
        QVERIFY(crtest::wait(second.restore(service->origin())));
        QCOMPARE(second.credentials()->userId, QStringLiteral("user-7"));
        crtest::wait(client.clear());
        QCOMPARE(crtest::wait(store->read(QStringLiteral("corvanedeploy.session.v1"))),
                 std::optional<QString>());
    }
};

CR_TEST_MAIN(LibsecretStorageTest)
#include "tst_libsecret_storage.moc"
