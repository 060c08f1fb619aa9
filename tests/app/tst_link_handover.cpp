#include "core/url_form.h"
#include "test_support.h"

#include <QDir>
#include <QProcess>

// Two real programs: the running interface takes the link that a second start hands over and opens
// its route.
class TestLinkHandover : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void secondStartOpensTheCartLink();
};

namespace {

// Locations that the running program printed so far.
QStringList locations(QProcess& p, QByteArray& buffer) {
    buffer += p.readAllStandardOutput();
    QStringList out;
    for (const QByteArray& line : buffer.split('\n'))
        if (line.startsWith("probe: location "))
            out << QString::fromUtf8(line.mid(16));
    return out;
}

} // namespace

void TestLinkHandover::secondStartOpensTheCartLink() {
    QTemporaryDir runtime(crtest::isolatedRoot() + QStringLiteral("/handover-XXXXXX"));
    QVERIFY(runtime.isValid());
    QFile::setPermissions(runtime.path(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcessEnvironment env = crtest::appEnvironment(runtime.path());
    env.insert(QStringLiteral("CORVANE_RIDIRA_TEST_PROBE"), QStringLiteral("1"));

    QProcess primary;
    primary.setProcessEnvironment(env);
    primary.start(crtest::appBinary(), {});
    QVERIFY(primary.waitForStarted(crtest::patienceMs));
    auto stop = qScopeGuard([&primary] {
        primary.kill();
        primary.waitForFinished(5000);
    });

    QByteArray out;
    // Up and past the splash page: the session is known and the program listens for links.
    QTRY_VERIFY_WITH_TIMEOUT(locations(primary, out).size() >= 2, 20000);
    const QStringList before = locations(primary, out);
    QCOMPARE(before.first(), QStringLiteral("/splash"));

    const auto second = crtest::runApp({QStringLiteral("corvanedeploy://app/account/cart")}, env);
    QVERIFY(second.finished);
    QCOMPARE(second.exitCode, 0);

    QTRY_VERIFY_WITH_TIMEOUT(locations(primary, out).size() > before.size(), 20000);
    const QString shown = locations(primary, out).last();
    const QString cart = QStringLiteral(R"([{"id":"native-cart"}])");

    // No session is stored in this fresh home, so the sign-in gate holds the store with the cart
    // sheet as the location to open after sign-in.
    const auto location = cr::urlform::parseLocation(shown);
    QCOMPARE(location.path, QStringLiteral("/login"));
    const auto next =
        cr::urlform::parseLocation(cr::urlform::queryValue(location.query, "next").value_or(""));
    QCOMPARE(next.path, QStringLiteral("/account/store"));
    QCOMPARE(cr::urlform::queryValue(next.query, "panels"), std::optional<QString>(cart));
    QVERIFY(primary.state() == QProcess::Running);
}

CR_TEST_MAIN(TestLinkHandover)
#include "tst_link_handover.moc"
