/*
 * Checks which links the gate lets through, what location each becomes, and how the listener turns
 * accepted links into router moves. One table of links and expected locations is run through the
 * gate twice per row, as text and as a parsed QUrl. The listener tests push links into a
 * LinkStream that stands in for the incoming one and read the result off the router. They override
 * the stream and the router environment when the ProviderScope is built, before the router is read
 * or the listener attached.
 */
#include "navigation/app_link_codec.h"
#include "navigation/external_link_listener.h"
#include "navigation/router.h"
#include "core/startup_providers.h"
#include "router_fixture.h"
#include "test_support.h"

using namespace cr;

namespace {

// Each path becomes five accepted rows in gate_data, which also pins the size of this list.
const QStringList allowedPaths{"/splash",
                               "/login",
                               "/emails",
                               "/files",
                               "/backups",
                               "/ridira/apps",
                               "/ridira/dbs",
                               "/ridira/spaces",
                               "/ridira/domains",
                               "/account/profile",
                               "/account/settings",
                               "/account/notifications",
                               "/account/help",
                               "/account/sessions",
                               "/account/connections",
                               "/account/imports",
                               "/account/billing",
                               "/account/workspaces",
                               "/account/store",
                               "/account/cart",
                               "/account/invoices"};

// An allowed link padded by a query value to exactly length characters.
QString linkOfLength(qsizetype length) {
    // The head is 31 characters, so a length of 100 adds 69 letters. Lengths under 31 cannot be
    // met.
    const QString head = QStringLiteral("corvanedeploy://app/emails?pad=");
    return head + QString(length - head.size(), QLatin1Char('a'));
}

} // namespace

// Qt Test calls gate once per row of gate_data, pairing the two by the _data suffix.
class TestAppLinks : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void gate_data();
    void gate();
    void listenerOpensAcceptedLinks();
    void listenerStopsWithItsView();
};

void TestAppLinks::gate_data() {
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("expected"); // empty: refused

    // A failed compare returns before a row is added, so a new path needs this number raised too.
    QCOMPARE(allowedPaths.size(), 21);
    for (const auto& path : allowedPaths) {
        QTest::addRow("bare %s", qPrintable(path)) << path << path;
        QTest::addRow("custom %s", qPrintable(path)) << "corvanedeploy://app" + path << path;
        QTest::addRow("custom app-prefixed %s", qPrintable(path)) << "corvanedeploy://app/app" + path << path;
        QTest::addRow("web %s", qPrintable(path)) << "https://corvaneridira.com" + path << path;
        QTest::addRow("web app-prefixed %s", qPrintable(path))
            << "https://www.corvaneridira.com/app" + path << path;
    }

    auto accept = [](const char* name, const QString& link, const QString& expected) {
        QTest::newRow(name) << link << expected;
    };
    // The null QString is the refusal mark that gate() compares with has_value().
    auto refuse = [](const char* name, const QString& link) { QTest::newRow(name) << link << QString(); };

    accept("next dropped, other keys kept", "corvanedeploy://app/emails?workspace=w&next=/files",
           "/emails?workspace=w");
    accept("only next: no query part", "/files?next=%2Femails", "/files");
    // Decoding and encoding again turns %20 into + and %7E into ~, while the order b, a, c stays.
    accept("query order kept and re-encoded", "/emails?b=2&a=x%20y&c=%7E", "/emails?b=2&a=x+y&c=~");
    accept("scheme and host compared in lower case", "CorvaneDeploy://APP/files", "/files");
    accept("web host in any case", "https://WWW.CorvaneRidira.COM/app/ridira/dbs", "/ridira/dbs");
    accept("port, user and fragment dropped", "https://u:p@corvaneridira.com:8443/files?x=1#frag",
           "/files?x=1");
    accept("bare cart unchanged", "/account/cart", "/account/cart");
    accept("bare app-prefixed", "/app/emails", "/emails");
    accept("fragment dropped", "/files#x", "/files");
    // Index 27 of the link is the first character after the question mark, so the expected text is
    // built from the same padded query.
    accept("exactly the largest link", linkOfLength(AppLinkCodec::maxLinkLength),
           urlform::formatLocation(QStringLiteral("/emails"),
                                   urlform::parseQuery(linkOfLength(AppLinkCodec::maxLinkLength).mid(27))));

    refuse("one character too long", linkOfLength(AppLinkCodec::maxLinkLength + 1));
    refuse("other web host", "https://example.com/emails");
    // Apart from letter case, the bare web host and its www form are the accepted ones; hosts that
    // merely contain the name are refused.
    refuse("subdomain of the web host", "https://mail.corvaneridira.com/emails");
    refuse("web host as a prefix", "https://corvaneridira.com.example/emails");
    refuse("plain http", "http://corvaneridira.com/emails");
    refuse("custom scheme, other host", "corvanedeploy://other/emails");
    refuse("custom scheme, auth host", "corvanedeploy://auth/callback?code=c");
    // Scheme and host are judged as a pair: a host that is fine under https is refused here.
    refuse("web host under the custom scheme", "corvanedeploy://corvaneridira.com/emails");
    refuse("other scheme", "ftp://corvaneridira.com/emails");
    refuse("trailing slash", "/emails/");
    refuse("case of the path", "/Emails");
    refuse("path outside the list", "/ridira/logs");
    refuse("app alone", "/app");
    // One prefix is stripped, which leaves /app/emails, and that is not in the list.
    refuse("app prefix only once", "/app/app/emails");
    refuse("root", "/");
    refuse("deeper account path", "/account/cart/x");
    refuse("empty", "");
}

void TestAppLinks::gate() {
    QFETCH(QString, link);
    QFETCH(QString, expected);
    const auto fromText = AppLinkCodec::location(link);
    const auto fromUrl = AppLinkCodec::location(QUrl(link));
    QCOMPARE(fromText.value_or(QString()), expected);
    // value_or hides the difference between a refusal and an accepted but empty location; this
    // line tells them apart.
    QCOMPARE(fromText.has_value(), !expected.isEmpty());
    // The listener receives parsed links; both forms of the gate agree.
    QCOMPARE(fromUrl, fromText);
}

void TestAppLinks::listenerOpensAcceptedLinks() {
    crtest::FakeStore store{true, QStringLiteral("w1"), true};
    auto links = makeShared<LinkStream>();
    // Handed over before the view exists: kept for the first listener.
    links->push(QUrl(QStringLiteral("corvanedeploy://app/account/cart")));
    // Overriding the provider leaves the test holding the stream it pushes into.
    ProviderScope scope({incomingLinksProvider.overrideWith(links),
                         routerEnvironmentProvider.overrideWithValue(store.environment())});
    Router& router = scope.read(routerProvider);

    ExternalLinkListener listener;
    listener.listen(scope);
    // The cart has no page of its own here: it opens the store with the panel list
    // [{"id":"native-cart"}], and the store's w1 is added as the workspace.
    QTRY_COMPARE(
        router.location(),
        QStringLiteral("/account/store?panels=%5B%7B%22id%22%3A%22native-cart%22%7D%5D&workspace=w1"));

    // Refused links, sign-in answers among them, never move the router.
    for (const char* refused : {"corvanedeploy://auth/callback?code=c&state=s", "https://example.com/emails",
                                "/ridira/logs", "corvanedeploy://app/emails/"})
        links->push(QUrl(QString::fromLatin1(refused)));
    // Gives queued deliveries their chance to run; without it the unchanged path would prove
    // nothing.
    QCoreApplication::processEvents();
    QCOMPARE(router.path(), QStringLiteral("/account/store"));

    links->push(QUrl(QStringLiteral("https://corvaneridira.com/app/ridira/dbs?next=/login")));
    QTRY_COMPARE(router.location(), QStringLiteral("/ridira/dbs?workspace=w1"));
}

void TestAppLinks::listenerStopsWithItsView() {
    crtest::FakeStore store{true, QStringLiteral("w1"), true};
    auto links = makeShared<LinkStream>();
    ProviderScope scope({incomingLinksProvider.overrideWith(links),
                         routerEnvironmentProvider.overrideWithValue(store.environment())});
    Router& router = scope.read(routerProvider);
    {
        // The inner block ends the listener's life while stream, scope and router live on.
        ExternalLinkListener listener;
        listener.listen(scope);
        links->push(QUrl(QStringLiteral("/files")));
        QTRY_COMPARE(router.location(), QStringLiteral("/files?workspace=w1"));
    }
    // A live listener would follow this link, as /emails is allowed, so an unchanged location
    // shows that it has stopped.
    links->push(QUrl(QStringLiteral("/emails")));
    QCoreApplication::processEvents();
    QCOMPARE(router.location(), QStringLiteral("/files?workspace=w1"));
}

CR_TEST_MAIN(TestAppLinks)
#include "tst_app_links.moc"
