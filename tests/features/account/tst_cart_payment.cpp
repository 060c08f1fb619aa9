// The cart's payment against the local service, without a window: the request bodies of every step
// by product, the pending payment across a client built anew on the same preference store (also in
// the middle of a pay) and across a real second program ended mid-pay and started again, double
// presses, and the failure texts.
#include "account_fixture.h"
#include "area_cart.h"
#include "core/api/api_failure.h"
#include "core/preferences.h"
#include "features/account/cart_state.h"
#include "kit/billing_workflows.h"

#include <QProcess>
#include <QtTest>

using namespace cr;

namespace tst_cart_payment_ns {

// The ids have UUID form because the mailboxes case sends the item id as its request id too, and a
// request id in a stored record must have that form to be accepted.
const QString appItem = QStringLiteral("11111111-1111-4111-8111-111111111111");
const QString otherItem = QStringLiteral("22222222-2222-4222-8222-222222222222");

// The product is given as JSON text, so a test can write it the way the service would hold it. The
// workspace number decides whether the cart of workspace 1001 prepares the item or leaves it
// alone.
Json item(const QString& id, qint64 workspace, const char* product) {
    return Json{{"id", id.toStdString()}, {"workspaceId", workspace}, {"product", Json::parse(product)}};
}

// The client side torn down and built anew against the same service, as after closing the program:
// a new client, session and scope; the preference store on disk stays.
void restartClient(AccountFixture& f) {
    // The scope is handed the client through an override, so it is torn down before the client and
    // built again after it. A cart holds a raw pointer to this scope, so callers must destroy
    // their cart before calling this.
    f.scope.reset();
    f.client.reset();
    // The secure storage lives in memory and starts empty, so no sign-in carries over and one has
    // to be seeded below. The client receives it as a raw pointer, and making the client its
    // QObject parent ties its deletion to the client's.
    auto* storage = new cr::MemorySecureStorage();
    f.client = cr::makeShared<cr::ApiClient>(storage);
    storage->setParent(f.client.get());
    f.client->configure(f.service->origin());
    // Only the client is new here. The notices and the native components are the fixture's own
    // objects, passed on so that the tests keep using the same handles after the restart.
    f.scope = std::make_unique<cr::ProviderScope>(std::vector<cr::ProviderOverride>{
        cr::apiClientProvider.overrideWith(f.client), cr::feedbackProvider.overrideWith(f.notices),
        cr::liveModeProvider.overrideWithValue(true),
        cr::nativeComponentsProvider.overrideWithValue({f.components.get()})});
    auto& auth = devservice::authState(*f.service);
    // The same user and workspace have to come back, because both are part of the key of the
    // pending payment: u-1001 and 1001 give cv.commerce.pending.v1.u-1001.1001. Under any other
    // pair the new cart would look for a different record and find nothing to restore.
    const devservice::AuthSession seeded = auth.seedSession(QStringLiteral("u-1001"));
    cr::ApiReply reply{auth.signInData(seeded), auth.signInMisc(seeded)};
    crtest::wait(f.client->accept(reply));
    crtest::wait(f.session().loadIdentity());
    crtest::wait(f.session().activate(QStringLiteral("1001")));
}

// Bodies are compared as compact text, so a test fails on a changed key order, an extra field or a
// number sent as a string, not only on a missing value.
QString dumped(const Json& v) {
    return QString::fromStdString(v.dump());
}



// The usual path through a test is to fill the service's cart, call open(), then review(), then
// pay(), and last check the status. One main button drives all the steps, and its label and effect
// follow the payment state, so the helpers check the label before they press.
class TestCartPayment : public QObject {
    Q_OBJECT
    AccountFixture f;

    devservice::CartArea& area() { return devservice::cartArea(*f.service); }

    std::unique_ptr<NativeCartState> open() {
        auto cart = std::make_unique<NativeCartState>(f.scope.get());
        // QTRY_VERIFY leaves its function with a bare return when it fails, which does not fit a
        // function that returns the cart, hence the helper form. Waiting here means that tests
        // start from loaded items, documents and prices.
        QTRY_VERIFY_WITH_TIMEOUT_HELPER(!cart->loading(), crtest::patienceMs);
        return cart;
    }
    // Accepts every document and the price, and reviews: the orders and the payment quote.
    void review(NativeCartState& cart) {
        for (const QVariant& d : cart.documentRows())
            cart.setDocumentAccepted(d.toMap().value(QStringLiteral("id")).toString(), true);
        // The button needs both parts: each document accepted by its id, and the agreement to the
        // terms and price. Only then is the review enabled.
        cart.setTermsAgreed(true);
        QVERIFY(cart.mainEnabled());
        QCOMPARE(cart.mainLabel(), QStringLiteral("Review payment"));
        // The return value tells whether the press started a step. The step itself runs
        // asynchronously, so its requests and results can be checked only once busy() has dropped.
        QVERIFY(cart.runMain());
        QTRY_VERIFY(!cart.busy());
    }
    void pay(NativeCartState& cart) {
        QCOMPARE(cart.mainLabel(), QStringLiteral("Pay"));
        QVERIFY(cart.runMain());
        QTRY_VERIFY(!cart.busy());
    }
    QString stored(NativeCartState& cart) {
        // A store object of its own reads the file, as another process would.
        Preferences other(Preferences::shared().filePath());
        // A missing key reads as an empty string, which is how the tests recognise that no payment
        // is recorded.
        return other.stringValue(cart.recoveryKey());
    }

private Q_SLOTS:
    void init() {
        f.start();
        // The preference store outlives a single test. A record left by the previous one would
        // make the next cart open with that payment restored instead of starting fresh.
        Preferences::shared().remove(QStringLiteral("cv.commerce.pending.v1.u-1001.1001"));
    }
    void cleanup() {
        f.stop();
    }

    void paymentStepsSendTheseBodies_data() {
        // The columns are the product as it lies in the cart, the space to choose (empty when the
        // product needs none), the exact input of the prepare body, and the price in minor units,
        // so 116820 is INR 1168.20.
        QTest::addColumn<QString>("product");
        QTest::addColumn<QString>("destination");
        QTest::addColumn<QString>("prepared");
        QTest::addColumn<qint64>("total");
        const QString terms = QStringLiteral(R"({"documentId":"doc-terms","version":"3","contentHash":"h-terms"})");
        // This shared beginning is left without its closing brace, and each row that uses it
        // appends its own fields and closes the object. The mailboxes row writes its body out in
        // full because it accepts a second document inside the list.
        const QString head = QStringLiteral(R"({"action":"prepare","itemId":"%1","cartVersion":"v1","legalAcceptances":[%2])")
                                 .arg(appItem, terms);
        QTest::newRow("mailboxes") << R"({"service":"email","quantity":3,"termMonths":12})" << ""
                                   << QStringLiteral(R"({"action":"prepare","itemId":"%1","cartVersion":"v1","legalAcceptances":[%2,{"documentId":"doc-mail","version":"1","contentHash":"h-mail"}],"requestId":"%1","expectedTotalMinor":116820,"offerVersion":"offer-7","acceptTerms":true,"provider":"cashfree","billingAccountId":"ba-1"})")
                                          .arg(appItem, terms)
                                   << qint64(116820);
        QTest::newRow("space storage") << R"({"service":"buckets","capacityGb":100})" << "sp-1"
                                       << head + QStringLiteral(R"(,"spaceId":"sp-1","billingAccountId":"ba-1","expectedTotalMinor":94282,"acceptTerms":true,"provider":"cashfree"})")
                                       << qint64(94282);
        // This is the one row whose price, INR 57.82, is below the wallet's INR 100.00. It
        // therefore covers the path where nothing is left to pay online and no browser opens.
        QTest::newRow("mailbox add-on") << R"({"service":"mail-addon","kind":"storage","mailboxId":"mb-hello","quantity":10,"termMonths":1})" << ""
                                        << head + QStringLiteral(R"(,"billingAccountId":"ba-1","fingerprint":"fp-mail-addon","maximumMinor":5782,"provider":"cashfree"})")
                                        << qint64(5782);
        // Slots and resources renew, so these two rows send acceptRecurring and name no provider.
        // Like the add-on, they give the quote's fingerprint and a maximum amount in place of an
        // expected total.
        QTest::newRow("applications") << R"({"service":"application-slots","quantity":1})" << ""
                                      << head + QStringLiteral(R"(,"billingAccountId":"ba-1","fingerprint":"fp-apps","maximumMinor":58882,"acceptRecurring":true})")
                                      << qint64(58882);
        QTest::newRow("resource") << R"({"service":"resource-disk","kind":"memory","quantity":1})" << ""
                                  << head + QStringLiteral(R"(,"billingAccountId":"ba-1","fingerprint":"fp-disk","maximumMinor":23482,"acceptRecurring":true})")
                                  << qint64(23482);
    }
    void paymentStepsSendTheseBodies() {
        QFETCH(QString, product);
        QFETCH(QString, destination);
        QFETCH(QString, prepared);
        QFETCH(qint64, total);
        f.commerce().cartItems = Json::array({item(appItem, 1001, product.toUtf8().constData())});
        auto cart = open();
        // The operation has the name of the product's service, except that buckets are sent as
        // storage. The replacement leaves the other rows' names as they are.
        const QString service = QString::fromStdString(Json::parse(product.toStdString())["service"].get<std::string>())
                                    .replace(QStringLiteral("buckets"), QStringLiteral("storage"));
        if (!destination.isEmpty()) {
            // A product that needs a space shows an error on its item and blocks the main button
            // until one is chosen. Choosing one loads the cart's prices again, so the test waits
            // for loading() and not for busy().
            QCOMPARE(cart->items().value(0).toMap().value(QStringLiteral("error")).toString(), carttext::chooseDestination);
            QVERIFY(!cart->mainEnabled());
            cart->chooseDestination(appItem, destination);
            QTRY_VERIFY(!cart->loading());
        }
        // The item's quote names the destination and the billing account.
        const QList<Json> quotes = area().requestsWith(QStringLiteral("quote"));
        // The last quote is the one that counts, since choosing a destination causes a further
        // one. Without a destination the spaceId part is left out entirely; it is not sent as an
        // empty string.
        QCOMPARE(dumped(quotes.last()),
                 QStringLiteral(R"({"operation":"%1","input":{"action":"quote","itemId":"%2","cartVersion":"v1"%3,"billingAccountId":"ba-1"}})")
                     .arg(service, appItem,
                          destination.isEmpty() ? QString() : QStringLiteral(R"(,"spaceId":"%1")").arg(destination)));

        review(*cart);
        // One press of the review sends both the prepare and the payment quote over the resulting
        // orders. That is why both bodies can be checked before anything is paid.
        QCOMPARE(area().requestsWith(QStringLiteral("prepare")).size(), 1);
        QCOMPARE(dumped(area().requestsWith(QStringLiteral("prepare")).at(0)),
                 QStringLiteral(R"({"operation":"%1","input":%2})").arg(service, prepared));
        QCOMPARE(cart->orderIds(), QStringList{QStringLiteral("9001")});
        QCOMPARE(dumped(area().requestsWith(QStringLiteral("cart-payment")).at(0)),
                 QStringLiteral(R"({"kind":"cart-payment","workspaceId":1001,"input":{"action":"quote","orderIds":["9001"],"useWallet":true}})"));
        QCOMPARE(cart->paymentState(), QStringLiteral("quoted"));
        // The wallet holds INR 100.00; whatever it does not cover is paid online.
        const qint64 wallet = std::min<qint64>(10000, total);
        QCOMPARE(cart->walletText(), QStringLiteral("INR %1.%2").arg(wallet / 100).arg(wallet % 100, 2, 10, QLatin1Char('0')));

        pay(*cart);
        // The id is kept now because a fulfilled payment gives the cart a new one, and the last
        // checks compare the two.
        const QString rid = cart->requestId();
        QCOMPARE(dumped(area().requestsWith(QStringLiteral("cart-payment")).at(1)),
                 QStringLiteral(R"({"kind":"cart-payment","workspaceId":1001,"input":{"action":"pay","requestId":"%1","orderIds":["9001"],"fingerprint":"fp-9001-w","expectedTotalMinor":%2,"maximumGatewayMinor":%3,"useWallet":true}})")
                     .arg(rid)
                     .arg(total)
                     .arg(total - wallet));
        QCOMPARE(cart->batchId(), QStringLiteral("batch-1"));
        // Nothing to pay online: no checkout link, and nothing opens.
        if (total > wallet)
            QCOMPARE(f.browser.opened.value(0).toString(), f.service->origin() + "/api/v1/native/billing/view?batch=batch-1");
        else
            QVERIFY(f.browser.opened.isEmpty());
        // The hint to check the status is expected in both cases, also when the wallet paid
        // everything and no page was opened.
        QVERIFY(f.shown().contains(carttext::checkStatus));

        area().paymentStatus = QStringLiteral("fulfilled");
        QCOMPARE(cart->mainLabel(), QStringLiteral("Check payment status"));
        QVERIFY(cart->runMain());
        // A fulfilled status ends the check and then reloads the cart, so both flags must have
        // dropped before the item count means anything.
        QTRY_VERIFY(!cart->busy() && !cart->loading());
        QCOMPARE(dumped(area().requestsWith(QStringLiteral("cart-payment")).at(2)),
                 QStringLiteral(R"({"kind":"cart-payment","workspaceId":1001,"input":{"action":"status","batchId":"batch-1","reconcile":true}})"));
        QVERIFY(f.shown().contains(QStringLiteral("Payment: fulfilled")));
        QCOMPARE(cart->itemCount(), 0);
        QCOMPARE(cart->paymentState(), QStringLiteral("open"));
        // The finished payment must not lend its request id to the next one, or the service would
        // take a new purchase for a repeat of the old one.
        QVERIFY(cart->requestId() != rid);
        QVERIFY(stored(*cart).isEmpty());
    }

    void pendingPaymentSurvivesRestart() {
        // The second item belongs to workspace 1002. It is listed in the cart but takes no part in
        // this payment, which is why one prepare and one order are expected from two items.
        f.commerce().cartItems = Json::array({item(appItem, 1001, R"({"service":"application-slots","quantity":1})"),
                                              item(otherItem, 1002, R"({"service":"database-slots","quantity":1})")});
        auto cart = open();
        review(*cart);
        // The record holds the orders before the pay is sent.
        const QString rid = cart->requestId();
        QCOMPARE(stored(*cart), QStringLiteral(R"({"requestId":"%1","orderIds":["9001"],"batchId":null})").arg(rid));
        pay(*cart);
        QCOMPARE(stored(*cart), QStringLiteral(R"({"requestId":"%1","orderIds":["9001"],"batchId":"batch-1"})").arg(rid));
        cart.reset();

        restartClient(f);
        auto again = open();
        QCOMPARE(again->paymentState(), QStringLiteral("pending"));
        QCOMPARE(again->batchId(), QStringLiteral("batch-1"));
        QCOMPARE(again->requestId(), rid);
        QCOMPARE(again->mainLabel(), QStringLiteral("Check payment status"));
        QVERIFY(again->mainEnabled());
        // The destination choice is locked while a payment is pending.
        QCOMPARE(again->itemCount(), 2);

        // Not yet fulfilled: everything stays, the record too.
        area().paymentStatus = QStringLiteral("awaiting_gatewayConfirmation");
        again->refreshPayment();
        // The service's status word is made readable by turning underscores into spaces and by
        // splitting before an inner capital, whose case is kept: awaiting_gatewayConfirmation
        // becomes awaiting gateway Confirmation.
        QTRY_VERIFY(f.shown().contains(QStringLiteral("Payment: awaiting gateway Confirmation")));
        // The cart has to be idle before the next refresh, because a refresh asked for during a
        // running step is dropped and the count of two status checks would not be reached.
        QTRY_VERIFY(!again->busy());
        QCOMPARE(again->paymentState(), QStringLiteral("pending"));
        QVERIFY(!stored(*again).isEmpty());

        area().paymentStatus = QStringLiteral("fulfilled");
        again->refreshPayment();
        QTRY_VERIFY(!again->busy() && !again->loading());
        QCOMPARE(again->paymentState(), QStringLiteral("open"));
        QCOMPARE(again->itemCount(), 1); // the other workspace's item stays
        QVERIFY(stored(*again).isEmpty());
        // Every step went once: one prepare, one quote, one pay; the status twice, as asked.
        QCOMPARE(area().total(area().prepares), 1);
        QCOMPARE(area().total(area().paymentQuotes), 1);
        QCOMPARE(area().pays.at(rid), 1);
        QCOMPARE(area().statusChecks.at(QStringLiteral("batch-1")), 2);
    }

    void restartDuringPayNamesTheSameRequest() {
        f.commerce().cartItems = Json::array({item(appItem, 1001, R"({"service":"application-slots","quantity":1})")});
        auto cart = open();
        review(*cart);
        area().holdPay = true;
        QVERIFY(cart->runMain());
        // The test waits until the service really holds the pay. If the cart were destroyed
        // earlier, the request might never have arrived, and the case under test would not occur.
        QTRY_COMPARE(area().heldPays.size(), size_t(1));
        const QString rid = cart->requestId();
        cart.reset(); // the program ends while the pay is under way
        restartClient(f);
        for (auto& [responder, reply] : area().heldPays)
            responder->envelope(reply);
        area().heldPays.clear();
        // Holding has to be switched off before the repeated pay, otherwise that one would be kept
        // waiting as well.
        area().holdPay = false;

        auto again = open();
        // The record has a request id and an order but no batch, so there is no payment whose
        // status could be asked. The cart therefore opens ready for a new review, while keeping
        // the old request id for the pay that follows.
        QCOMPARE(again->paymentState(), QStringLiteral("open"));
        QCOMPARE(again->requestId(), rid);
        QCOMPARE(again->orderIds(), QStringList{QStringLiteral("9001")});
        review(*again);
        pay(*again);
        // The repeated pay names the interrupted request, so the service answers the batch it made.
        QCOMPARE(again->batchId(), QStringLiteral("batch-1"));
        // The service received the pay twice under one id yet made one batch. This is what keeps a
        // customer from being charged twice after an interruption.
        QCOMPARE(area().pays.at(rid), 2);
        QCOMPARE(area().batches.size(), size_t(1));
    }

    // The program ends (killed) while its pay is under way, and is started again: the new program
    // reads the attempt back from the preference store on disk and names the same request.
    void secondProgramRestartedMidPayNamesTheSameRequest() {
        f.commerce().cartItems =
            Json::array({item(appItem, 1001, R"({"service":"application-slots","quantity":1})")});
        area().holdPay = true;
        auto& auth = devservice::authState(*f.service);
        const devservice::AuthSession seeded = auth.seedSession(QStringLiteral("u-1001"));
        // Both programs receive the same origin and sign-in, followed by a word that selects what
        // they do: pay or resume. The same user and workspace lead both to the same record.
        const QStringList signIn{f.service->origin(), QString::fromStdString(auth.signInData(seeded).dump()),
                                 QString::fromStdString(auth.signInMisc(seeded).dump())};
        const QProcessEnvironment env = crtest::appEnvironment();
        const QString helper = QStringLiteral(CR_CART_PAYMENT_HELPER);

        QProcess first;
        first.setProcessEnvironment(env);
        // Error output goes straight to the test's own, so standard output carries only the lines
        // that are searched below.
        first.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        first.start(helper, signIn + QStringList{QStringLiteral("pay")});
        QVERIFY(first.waitForStarted(crtest::patienceMs));
        QByteArray said;
        // Output can arrive in pieces, so each poll appends what is new before it tests the
        // condition. Both signs are needed: the service holds the pay, and the program has printed
        // the request id. The limit is two minutes.
        QTRY_VERIFY_WITH_TIMEOUT(
            (said += first.readAllStandardOutput(), area().heldPays.size() == 1 && said.contains("paying ")),
            120000);
        // The word and its space take 7 characters, and a UUID with its hyphens takes 36
        // (8+4+4+4+12 and 4 hyphens). The size check catches output that ends in the middle of the
        // id.
        const QString rid = QString::fromUtf8(said.mid(said.indexOf("paying ") + 7, 36));
        QCOMPARE(rid.size(), 36);
        crtest::stopRunning(first);
        // A crash exit shows that the program had no orderly shutdown, so the record found next
        // was written before or during the pay and not on the way out.
        QCOMPARE(first.exitStatus(), QProcess::CrashExit);
        // The attempt is on disk: its request and orders, no batch yet.
        Preferences onDisk(Preferences::shared().filePath());
        QCOMPARE(onDisk.stringValue(QStringLiteral("cv.commerce.pending.v1.u-1001.1001")),
                 QStringLiteral(R"({"requestId":"%1","orderIds":["9001"],"batchId":null})").arg(rid));
        // The service finishes the pay it got; nobody hears its answer.
        for (auto& [responder, reply] : area().heldPays)
            responder->envelope(reply);
        area().heldPays.clear();
        area().holdPay = false;

        QProcess second;
        second.setProcessEnvironment(env);
        second.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        second.start(helper, signIn + QStringList{QStringLiteral("resume")});
        QVERIFY(second.waitForStarted(crtest::patienceMs));
        QCOMPARE(crtest::finishRunning(second, 120000), 0);
        const QByteArray resumed = second.readAllStandardOutput();
        // The second program must report the open state, the id printed by the first program and
        // order 9001, which is what the record on disk held.
        QVERIFY2(resumed.contains(QStringLiteral("restored open %1 9001 -").arg(rid).toUtf8()),
                 resumed.constData());
        QVERIFY2(resumed.contains("paid batch-1"), resumed.constData());
        // The repeated pay named the interrupted request, so the service answered the batch it made.
        QCOMPARE(area().pays.at(rid), 2);
        QCOMPARE(area().batches.size(), size_t(1));
        // The record now holds the batch of that request (and the orders of the repeated review).
        const Json record = Json::parse(
            onDisk.stringValue(QStringLiteral("cv.commerce.pending.v1.u-1001.1001")).toStdString(), nullptr,
            false);
        QCOMPARE(QString::fromStdString(record.value("requestId", std::string())), rid);
        QCOMPARE(QString::fromStdString(record.value("batchId", std::string())), QStringLiteral("batch-1"));
    }

    void doublePressSendsEachStepOnce() {
        f.commerce().cartItems = Json::array({item(appItem, 1001, R"({"service":"application-slots","quantity":1})"),
                                              item(otherItem, 1001, R"({"service":"email","quantity":1,"termMonths":12})")});
        auto cart = open();
        for (const QVariant& d : cart->documentRows())
            cart->setDocumentAccepted(d.toMap().value(QStringLiteral("id")).toString(), true);
        cart->setTermsAgreed(true);
        QVERIFY(cart->runMain());
        // No events are processed between the two presses, so the first step is certain to be
        // still running and the second press must be refused.
        QVERIFY(!cart->runMain());
        QTRY_VERIFY(!cart->busy());
        QCOMPARE(area().prepares.at(appItem), 1);
        QCOMPARE(area().prepares.at(otherItem), 1);
        // Two items give two prepares, one for each, but a single quote covers both orders.
        QCOMPARE(area().total(area().paymentQuotes), 1);
        // The locked review: the agreement and the wallet cannot change while quoted.
        cart->setUseWallet(false);
        QVERIFY(cart->useWallet());
        QVERIFY(cart->runMain());
        QVERIFY(!cart->runMain());
        cart->refreshPayment(); // ignored while the pay runs
        QTRY_VERIFY(!cart->busy());
        QCOMPARE(area().pays.at(cart->requestId()), 1);
        QVERIFY(area().statusChecks.empty());
        QVERIFY(cart->runMain());
        QVERIFY(!cart->runMain());
        // The main button and the refresh lead to the same status check, so the guard has to hold
        // across the two ways in and not only for repeated presses of one.
        cart->refreshPayment();
        QTRY_VERIFY(!cart->busy());
        QCOMPARE(area().statusChecks.at(QStringLiteral("batch-1")), 1);
    }

    void unusableRecordsAreIgnored_data() {
        QTest::addColumn<QString>("record");
        QTest::newRow("not json") << "{requestId";
        QTest::newRow("short request id") << R"({"requestId":"1234","orderIds":[],"batchId":null})";
        QTest::newRow("request id not hex") << R"({"requestId":"zzzzzzzz-1111-4111-8111-111111111111","orderIds":[],"batchId":null})";
        // From this row on the request id is well formed and another field is bad. Together with
        // the check on that id in the test, this shows that one bad field discards the whole
        // record, not just the field.
        QTest::newRow("empty order id") << R"({"requestId":"33333333-3333-4333-8333-333333333333","orderIds":[""],"batchId":null})";
        QTest::newRow("numeric order id") << R"({"requestId":"33333333-3333-4333-8333-333333333333","orderIds":[9001],"batchId":null})";
        QTest::newRow("numeric batch") << R"({"requestId":"33333333-3333-4333-8333-333333333333","orderIds":["9001"],"batchId":7})";
    }
    void unusableRecordsAreIgnored() {
        QFETCH(QString, record);
        // The record must be in place before the cart is opened, since the cart looks for it while
        // loading.
        Preferences::shared().setValue(QStringLiteral("cv.commerce.pending.v1.u-1001.1001"), record);
        auto cart = open();
        QCOMPARE(cart->paymentState(), QStringLiteral("open"));
        QVERIFY(cart->orderIds().isEmpty());
        QVERIFY(cart->requestId() != QStringLiteral("33333333-3333-4333-8333-333333333333"));
        // An unusable record is passed over but not erased: the text in the store stays as it was.
        QCOMPARE(stored(*cart), record);
    }

    void failureTexts_data() {
        // The setup is either a keyword that the test turns into a service or browser setting, or
        // a complete link to be handed out as the checkout link. The last column counts how often
        // the browser was asked to open something, whether or not it did.
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("opened");
        QTest::newRow("prepare without order") << "noOrder" << carttext::needsReview << 0;
        QTest::newRow("link to another host") << "https://checkout.evil.example/api/v1/native/billing/view"
                                              << carttext::linkUnverified << 0;
        QTest::newRow("link to another port") << "port" << carttext::linkUnverified << 0;
        QTest::newRow("link with user information") << "user" << carttext::linkUnverified << 0;
        QTest::newRow("link with a slash after the path") << "slash" << carttext::linkUnverified << 0;
        // A link with no web origin fails earlier than the comparison with the service's address,
        // so it gives the general failure text and not the one about an unverified link.
        QTest::newRow("link without a web origin") << "mailto:pay@halvex.example" << failure::genericAction << 0;
        QTest::newRow("browser does not start") << "browser" << carttext::couldNotOpen << 1;
        QTest::newRow("status failed") << "failed" << QStringLiteral("Payment: failed") << 1;
        QTest::newRow("status unavailable") << "statusError" << failureTextForStatus(500) << 1;
        QTest::newRow("workspace switched") << "switch" << carttext::scopeChanged << 1;
    }
    void failureTexts() {
        QFETCH(QString, setup);
        QFETCH(QString, text);
        QFETCH(int, opened);
        f.commerce().cartItems = Json::array({item(appItem, 1001, R"({"service":"application-slots","quantity":1})")});
        const QString origin = f.service->origin();
        const QString checkout = QStringLiteral("/api/v1/native/billing/view");
        const QString host = QUrl(origin).host();
        const int port = QUrl(origin).port();
        // Keywords are tried before the test for a colon, which recognises a complete link. The
        // failed, statusError and switch setups match no branch here, because they take effect
        // only after a successful pay.
        if (setup == QLatin1String("noOrder"))
            area().prepareWithoutOrder = true;
        else if (setup == QLatin1String("port"))
            area().checkoutUrl = QStringLiteral("http://%1:%2%3").arg(host).arg(port + 1).arg(checkout);
        else if (setup == QLatin1String("user"))
            area().checkoutUrl = QStringLiteral("http://pay@%1:%2%3").arg(host).arg(port).arg(checkout);
        else if (setup == QLatin1String("slash"))
            area().checkoutUrl = origin + checkout + QStringLiteral("/");
        else if (setup.contains(QLatin1Char(':')))
            area().checkoutUrl = setup;
        else if (setup == QLatin1String("browser"))
            f.browser.opens = false;
        auto cart = open();
        review(*cart);
        if (setup == QLatin1String("noOrder")) {
            // Nothing is recorded of a prepare that failed, and the review can run again.
            QVERIFY(f.shown().contains(text));
            QCOMPARE(cart->paymentState(), QStringLiteral("open"));
            QVERIFY(cart->orderIds().isEmpty());
            QVERIFY(stored(*cart).isEmpty());
            // The prepare ended without an order, so the review stops before it asks for a payment
            // quote.
            QCOMPARE(area().total(area().paymentQuotes), 0);
            QVERIFY(cart->mainEnabled());
            return;
        }
        QCOMPARE(cart->paymentState(), QStringLiteral("quoted"));
        pay(*cart);
        if (setup == QLatin1String("failed")) {
            area().paymentStatus = QStringLiteral("failed");
            cart->refreshPayment();
        } else if (setup == QLatin1String("statusError")) {
            area().failStatus = 1;
            cart->refreshPayment();
        } else if (setup == QLatin1String("switch")) {
            // The cart stays open while the session moves to another workspace. The press is still
            // accepted, but it ends in the notice about the change and no status request is sent.
            crtest::wait(f.session().activate(QStringLiteral("1002")));
            QVERIFY(cart->runMain());
        }
        QTRY_VERIFY(!cart->busy());
        QTRY_VERIFY2(f.shown().contains(text), qPrintable(f.shown().join(QStringLiteral(" | "))));
        // The batch was recorded before the browser was asked, so its status can still be checked.
        QCOMPARE(cart->paymentState(), QStringLiteral("pending"));
        // The batch is on record even where the link was refused, so a rejected link does not lose
        // track of the payment.
        QVERIFY(stored(*cart).contains(QStringLiteral("batch-1")));
        QCOMPARE(f.browser.opened.size(), opened);
        // The hint appears only if the link was accepted and the browser started. With the browser
        // setup one opening was tried but failed, so the failure text stands without the hint.
        QCOMPARE(f.shown().contains(carttext::checkStatus), opened == 1 && setup != QLatin1String("browser"));
        if (setup == QLatin1String("switch")) {
            QVERIFY(area().statusChecks.empty());
            // A reload of the inert view says the same; the account page makes a new cart instead.
            cart->load();
            QTRY_VERIFY(!cart->loading());
            QCOMPARE(cart->pageError(), text);
        }
    }

    void payWithoutLinkOpensNothing() {
        // The same product costs 58882 in the table of bodies, well above the wallet's 10000. An
        // amount is thus left to pay online, and the missing link is not explained by the wallet
        // having covered it.
        area().withoutLink = true;
        f.commerce().cartItems = Json::array({item(appItem, 1001, R"({"service":"application-slots","quantity":1})")});
        auto cart = open();
        review(*cart);
        pay(*cart);
        QVERIFY(f.browser.opened.isEmpty());
        QVERIFY(f.shown().contains(carttext::checkStatus));
        QCOMPARE(cart->paymentState(), QStringLiteral("pending"));
    }

    void loneLifetimeStorageIsBoughtDirectly() {
        f.commerce().cartItems = Json::array({item(appItem, 1001, R"({"service":"storage","capacityGb":100,"termMonths":12,"billingMode":"lifetime"})")});
        auto cart = open();
        // A lifetime storage item alone in the cart skips the prepare and the quote, so the button
        // says Pay from the start. The review() helper expects the review label, so the documents
        // are accepted by hand here.
        QCOMPARE(cart->mainLabel(), QStringLiteral("Pay"));
        for (const QVariant& d : cart->documentRows())
            cart->setDocumentAccepted(d.toMap().value(QStringLiteral("id")).toString(), true);
        cart->setTermsAgreed(true);
        QVERIFY(cart->runMain());
        QTRY_VERIFY(!cart->busy());
        QCOMPARE(dumped(area().requestsWith(QStringLiteral("storefront-storage")).value(0)),
                 QStringLiteral(R"({"kind":"storefront-storage","input":{"action":"purchase","itemId":"%1","cartVersion":"v1","expectedTotalMinor":94282,"billingAccountId":"ba-1","acceptTerms":true,"provider":"wallet_first","legalAcceptances":[{"documentId":"doc-terms","version":"3","contentHash":"h-terms"}]}})")
                     .arg(appItem));
        // The checkout link names the item, as this purchase has no batch to name.
        QCOMPARE(f.browser.opened.value(0).toString(), f.service->origin() + "/api/v1/native/billing/view?item=" + appItem);
        QVERIFY(f.shown().contains(carttext::refreshActivation));
        // No batch and no record: the status button reads the cart again.
        QCOMPARE(cart->paymentState(), QStringLiteral("open"));
        QVERIFY(stored(*cart).isEmpty());
        // The service's cart is emptied behind the client's back. The count can reach zero only if
        // the refresh reads the cart again.
        f.commerce().cartItems = Json::array();
        cart->refreshPayment();
        QTRY_COMPARE(cart->itemCount(), 0);

        // With another item of the workspace it has to wait.
        f.commerce().cartItems = Json::array({item(appItem, 1001, R"({"service":"storage","capacityGb":100,"billingMode":"lifetime"})"),
                                              item(otherItem, 1001, R"({"service":"application-slots","quantity":1})")});
        cart->load();
        QTRY_VERIFY(!cart->loading());
        QVERIFY(cart->lifetimeMix());
        // The terms are agreed first so that a missing agreement cannot be what keeps the button
        // disabled.
        cart->setTermsAgreed(true);
        QVERIFY(!cart->mainEnabled());
    }
};

} // namespace tst_cart_payment_ns

// The test class is declared in a source file and uses Q_OBJECT, so the generated moc code has to
// be included after it, at the end.
CR_TEST_MAIN(tst_cart_payment_ns::TestCartPayment)
#include "tst_cart_payment.moc"
