// The commerce and billing calls against the local service: the request body, the cart's read and
// whole-list write with its refusals, and the checkout hand-over that opens only checked links.
#include "account_fixture.h"
#include "core/api/api_failure.h"
#include "features/account/native_commerce.h"
#include "kit/billing_workflows.h"

#include <QUuid>
#include <QtTest>

using namespace cr;

// AccountFixture brings up the local service, a client scope and a recording browser around each
// test and each table row. The calls are coroutines, which crtest::wait() runs to their end. The
// tests then check both sides: what the call gave, and what the service or the browser recorded.
class TestCommerceService : public QObject {
    Q_OBJECT
    AccountFixture f;

    // Runs the task to its end and gives the message of the ApiFailure it threw, or an empty text
    // when it succeeded. Any other exception passes through and fails the test.
    static QString failureOf(QCoro::Task<void>&& task) {
        try {
            crtest::wait(std::move(task));
        } catch (const ApiFailure& e) {
            return e.message();
        }
        return {};
    }

private Q_SLOTS:
    void init() { f.start(); }
    void cleanup() { f.stop(); }

    void callBodyKeepsItsOrder() {
        Json input = Json{{"service", "database-slots"}, {"quantity", 1}};
        const Json quote = crtest::wait(commerceCall(*f.scope, QStringLiteral("addon-catalogue"), input, 1001));
        // INR 299.00 stands for 29900 minor units at two decimals.
        QCOMPARE(commercePrice(quote, QStringLiteral("subtotalMinor")), "INR 299.00");
        crtest::wait(commerceCall(*f.scope, QStringLiteral("configuration")));
        const auto bodies = f.commerceBodies();
        QCOMPARE(bodies.size(), 2);
        // The bodies are compared as text, so the order of the keys counts. Without a workspace
        // number the key is left out, while an omitted input is still sent as an empty object.
        QCOMPARE(QString::fromStdString(bodies[0].dump()),
                 R"({"operation":"addon-catalogue","input":{"service":"database-slots","quantity":1},"workspaceId":1001})");
        QCOMPARE(QString::fromStdString(bodies[1].dump()), R"({"operation":"configuration","input":{}})");
        // A failure of the client reaches the caller as it stands.
        Json unknown = Json{{"service", "nothing"}};
        // commerceCall() gives a Json, but failureOf() takes a task without a result, so the
        // lambda awaits the call and drops its value. The lambda object holds the captures and
        // must outlive its coroutine; it does, because failureOf() waits within the same
        // expression.
        QCOMPARE(failureOf([&]() -> QCoro::Task<void> {
                     co_await commerceCall(*f.scope, QStringLiteral("addon-catalogue"), unknown, 1001);
                 }()),
                 failureTextForStatus(404));
    }

    void addingAppendsToTheWholeCart() {
        // The cart starts with an item of another workspace and two entries that are not objects,
        // to show what a whole-list write keeps and what it drops.
        f.commerce().cartItems = Json::parse(R"([{"id":"old","workspaceId":1002,"product":{"service":"hosting"}}, 7, "x"])");
        f.commerce().cartWishlist = Json::parse(R"([{"id":"w1"}])");
        Json product = Json{{"service", "email"}, {"quantity", 3}, {"termMonths", 12}};
        crtest::wait(addCommerceItem(*f.scope, product));
        const Json& items = f.commerce().cartItems;
        QCOMPARE(items.size(), size_t(2)); // the entries that are not objects are gone
        // The write replaces the complete list, so the other workspace's item survives only
        // because it was read and sent back.
        QVERIFY(items[0]["id"] == "old");
        QVERIFY(items[1]["workspaceId"] == 1001);
        QVERIFY(items[1]["product"] == product);
        // The client makes up the id of a new item. QUuid::fromString() gives a null id for text
        // that is no UUID, so this checks the form as well as the presence.
        QVERIFY(!QUuid::fromString(QString::fromStdString(items[1]["id"].get<std::string>())).isNull());
        QVERIFY(f.commerce().cartWishlist == Json::parse(R"([{"id":"w1"}])"));
        const auto bodies = f.commerceBodies();
        QCOMPARE(bodies.size(), 2);
        QVERIFY(bodies[0]["operation"] == "cart-read");
        QVERIFY(bodies[1]["operation"] == "cart-write");
        QVERIFY(bodies[1]["input"]["action"] == "replace");
        // The version comes from the read just before. Each addition therefore has to read the
        // cart again, as the version of an earlier read no longer fits after a write.
        QVERIFY(bodies[1]["input"]["version"] == "v1");
        // The write covers items of several workspaces, so the workspace stands in each item and
        // not in the body.
        QVERIFY(!bodies[1].contains("workspaceId"));
        // A second addition carries the new version.
        crtest::wait(addCommerceItem(*f.scope, product));
        QCOMPARE(f.commerce().cartItems.size(), size_t(3));
    }

    void addingRefusals() {
        // No workspace: nothing is sent.
        crtest::wait(f.session().logout(false));
        Json product = Json{{"service", "hosting"}};
        QCOMPARE(failureOf(addCommerceItem(*f.scope, product)), commercetext::chooseWorkspace);
        // Not even the cart's read may go out: the check for a workspace comes before the first
        // request.
        QVERIFY(f.commerceBodies().isEmpty());
    }

    // The product is meant for the workspace that was active when the call began. The hook changes
    // the workspace as soon as the cart's read reaches the service, so the call resumes under 1002
    // and has to stop before its write.
    void workspaceSwitchBetweenReadAndWriteWritesNothing() {
        bool switched = false;
        QObject::connect(f.service.get(), &devservice::DevService::requestReceived, f.scope.get(),
                         [&](const QString&, const QString& path) {
                             // Only the first commerce request, the read, triggers the switch. The
                             // flag also proves afterwards that the hook ran at all.
                             if (path == commercePath && !switched) {
                                 switched = true;
                                 f.session().activate(QStringLiteral("1002"));
                             }
                         });
        Json product = Json{{"service", "hosting"}};
        QCOMPARE(failureOf(addCommerceItem(*f.scope, product)), commercetext::accountChanged);
        QVERIFY(switched);
        QCOMPARE(f.commerce().cartWrites, 0);
    }

    void handOverOpensOnlyCheckedLinks_data() {
        QTest::addColumn<QString>("link"); // "<origin>" stands for the service's origin
        QTest::addColumn<bool>("opens");
        QTest::addColumn<bool>("needsPayment");
        QTest::addColumn<QString>("notice");
        // An empty link leaves the service to supply its own checkout address, which is the one
        // expected to open.
        QTest::newRow("service link") << "" << true << true << billingtext::completeInBrowser;
        QTest::newRow("query kept") << "<origin>/api/v1/native/billing/view?order=1&x=%2F" << true << true
                                    << billingtext::completeInBrowser;
        // When nothing has to be paid there is neither a browser window nor a notice.
        QTest::newRow("no payment") << "" << false << false << "";
        QTest::newRow("other host") << "https://checkout.evil.example/api/v1/native/billing/view" << false << true
                                    << billingtext::invalidDestination;
        // The loopback address is only the user info here; the host is the name after the @.
        QTest::newRow("user info") << "http://127.0.0.1@evil.example/api/v1/native/billing/view" << false << true
                                   << billingtext::invalidDestination;
        QTest::newRow("trailing slash") << "<origin>/api/v1/native/billing/view/" << false << true
                                        << billingtext::invalidDestination;
        // No web origin at all: no checkout link of any site, and the user is told no more.
        QTest::newRow("other scheme")
            << "ftp://127.0.0.1/api/v1/native/billing/view" << false << true << failure::genericAction;
        QTest::newRow("no host") << "https:///api/v1/native/billing/view" << false << true
                                 << failure::genericAction;
        QTest::newRow("no scheme") << "/api/v1/native/billing/view" << false << true
                                   << failure::genericAction;
    }
    void handOverOpensOnlyCheckedLinks() {
        QFETCH(QString, link);
        QFETCH(bool, opens);
        QFETCH(bool, needsPayment);
        QFETCH(QString, notice);
        f.commerce().needsPayment = needsPayment;
        // Qt Test builds the table before init() starts the service, so its origin is not known
        // there. The placeholder is filled in here, once the service is running.
        f.commerce().checkoutUrl = QString(link).replace(QStringLiteral("<origin>"), f.service->origin());
        ApiReply reply = crtest::wait(f.client->request(
            QStringLiteral("POST"), billingPath,
            RequestOptions{.body = Json{{"kind", "storage-payment"}, {"spaceId", "sp-1"}, {"orderId", 7}, {"input", {{"provider", "cashfree"}}}}}));
        // An absent notice counts as an empty text, as in the table's row without payment. A
        // successful hand-over does give a notice, telling the user to go on in the browser.
        QCOMPARE(checkoutHandOver(*f.scope, reply.data).value_or(QString()), notice);
        QCOMPARE(f.browser.opened.size(), opens ? 1 : 0);
        if (opens) {
            QCOMPARE(f.browser.opened[0].path(), checkoutViewPath);
            QCOMPARE(f.browser.opened[0].host(), "127.0.0.1");
        }
        f.browser.opened.clear();
    }

    // The recording browser notes the attempt even when it is set to fail, so one entry is
    // expected together with the message that it could not be opened.
    void browserThatDoesNotStartIsReported() {
        f.browser.opens = false;
        const Json data = Json{{"browserCheckoutUrl", (f.service->origin() + checkoutViewPath).toStdString()}};
        QCOMPARE(checkoutHandOver(*f.scope, data).value_or(QString()), billingtext::couldNotOpen);
        QCOMPARE(f.browser.opened.size(), 1);
        f.browser.opens = true;
        // A link that is no text is refused without opening anything.
        QCOMPARE(checkoutHandOver(*f.scope, Json{{"browserCheckoutUrl", 5}}).value_or(QString()),
                 failure::genericAction);
        // Still the one entry from before, so the numeric link never reached the browser.
        QCOMPARE(f.browser.opened.size(), 1);
    }
};

CR_TEST_MAIN(TestCommerceService)
#include "tst_commerce_service.moc"
