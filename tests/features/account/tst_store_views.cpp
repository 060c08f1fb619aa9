// The store and the billing views in the real window of the live app against the local service: the
// four sections with live prices, additions to the account cart, a subscription change and a
// storage allocation that end at a checked checkout link in the (recorded) browser, and hostile links
// that open nothing. With CR_SCREENSHOT_DIR set, pictures of the store and the billing views in both
// themes go there.
#include "account_window.h"
#include "core/api/api_failure.h"
#include "core/session/session_controller.h"
#include "core/url_form.h"
#include "kit/billing_workflows.h"

#include <QQuickItem>
#include <QtTest>

using namespace cr;
using namespace accountwindow;

namespace tst_store_views_ns {

// Products pass through QML, which keeps no key order.
bool sameMap(const Json& a, const Json& b) {
    // Parsing the dumped text as nlohmann::json sorts the keys of each object, so
    // {"service":"email","quantity":3} equals the same pairs in the other order. Array order and
    // the values themselves still count.
    return nlohmann::json::parse(a.dump()) == nlohmann::json::parse(b.dump());
}

// The space of the seed whose billing the space's Billing tab shows.
const QString space = QStringLiteral("sp_assets");

// QtTest calls init() before and cleanup() after each test slot, so a test starts with a fresh
// window and service state. The tests seed that state through shop() or spaceBilling(), drive the
// window, then read back what the service recorded.
class TestStoreViews : public QObject {
    Q_OBJECT
    RecordingBrowser browser;
    // Declared after browser, so it is destroyed first: the window opened in init() records its
    // links in that browser.
    std::unique_ptr<crtest::LiveWindow> w;

    // Hands out the service's live state by reference: what a test writes here shapes the next
    // reply, and what the app sent can be read from it. It is looked up through w at each call
    // because billingWithoutAWorkspace() replaces the window.
    devservice::CommerceArea& shop() { return commerce(*w); }
    Json& spaceBilling() { return devservice::storageState(w->service()).space(space).billing; }
    QQuickItem* store() { return w->find(QStringLiteral("nativeStore")); }
    // A control of the store itself (the shell has controls of the same names).
    bool pressInStore(const QString& name, crtest::Where where = crtest::Where::current()) {
        // The wait's condition fills target as it looks, so after a successful wait target is not
        // null. Nothing is searched until the store itself exists. The caller's place goes on to
        // both the wait and the tap, so a failure can name the test line instead of this helper.
        QQuickItem* target = nullptr;
        if (!crtest::waitUntil([&] { return store() && (target = w->find(name, store())); },
                               QStringLiteral("%1 in the store").arg(name), crtest::patienceMs, where))
            return false;
        return tap(*w, target, where);
    }

private Q_SLOTS:
    // The browser outlives the single window, so links recorded by the test before must go, or the
    // counts of opened links below would start too high. The service log is cleared only after the
    // window has opened, which keeps its start-up requests out of the tests' request counts.
    void init() {
        browser.opened.clear();
        browser.opens = true;
        w = openWindow(browser);
        QVERIFY(w->ok());
        w->service().clearLog();
    }
    void cleanup() { w.reset(); }

    void storeSectionsPricesAndCart() {
        QVERIFY(w->open(QStringLiteral("/account/store?workspace=1001")));
        // Hosting: the subscription on top, then five add-ons priced in their own currencies.
        QTRY_COMPARE(w->count(QStringLiteral("planCard")), 3);
        // The number of prices is awaited first, so the exact comparison that follows does not
        // meet a half-filled list.
        QTRY_COMPARE(texts(*w, QStringLiteral("addonPrice")).size(), 5);
        // The decimals follow the currency: two for INR and USD, none for JPY, three for KWD. The
        // last price checks that amounts stay exact: near 9000000000000001 a double moves in whole
        // steps and would lose the .23.
        QCOMPARE(
            texts(*w, QStringLiteral("addonPrice")),
            (QStringList{"INR 499.00", "USD 12.99", "JPY 1800", "KWD 12.345", "INR 9000000000000001.23"}));
        QVERIFY(w->textShown(QStringLiteral("Initial term; renews on your billing schedule.")));
        w->bothThemes(QStringLiteral("account-store-hosting"));

        QVERIFY(tap(*w, w->findAll(QStringLiteral("addonAdd")).value(0)));
        QTRY_COMPARE(shop().cartItems.size(), size_t(1));
        QVERIFY(sameMap(shop().cartItems[0]["product"],
                        Json::parse(R"({"service":"application-slots","quantity":1})")));
        QVERIFY(shop().cartItems[0]["workspaceId"] == 1001);
        QVERIFY(waitSaid(*w, QStringLiteral("Added to your account cart.")));
        // The button has to be usable again before the test leaves this section, so the addition
        // is over by then.
        QTRY_VERIFY(w->findAll(QStringLiteral("addonAdd")).value(0)->isEnabled());

        // Email: the quantity field decides the button; the term list comes from the configuration.
        QVERIFY(pressInStore(QStringLiteral("Email")));
        QQuickItem* quantity = w->await(QStringLiteral("mailboxQuantity"));
        QVERIFY(quantity);
        QQuickItem* add = w->find(QStringLiteral("mailboxesAdd"));
        // The accepted range is 1 to 100, tried at both ends and just outside them, along with
        // empty text and a word. The order matters at the end: "3" stays in the field and is the
        // quantity the cart must receive below.
        for (const auto& [text, enabled] : std::vector<std::pair<QString, bool>>{{"0", false},
                                                                                 {"", false},
                                                                                 {"two", false},
                                                                                 {"101", false},
                                                                                 {"100", true},
                                                                                 {"1", true},
                                                                                 {"3", true}}) {
            QVERIFY(w->typeInto(quantity, text));
            QTRY_COMPARE(add->isEnabled(), enabled);
        }
        QVERIFY(tap(*w, add));
        QTRY_COMPARE(shop().cartItems.size(), size_t(2));
        // Nobody picked a term here; the 12 months are what the section chose by itself.
        QVERIFY(sameMap(shop().cartItems[1]["product"],
                        Json::parse(R"({"service":"email","quantity":3,"termMonths":12})")));

        // Mailbox add-ons: a kind, an eligible mailbox and a pack; another kind forgets the mailbox.
        QVERIFY(w->waitFor(QStringLiteral("mailAddons")));
        // The choices are read from the object behind the view. Its catalogue has to be there
        // before the mailboxes are counted, or the list could still be empty.
        QObject* addons = w->find(QStringLiteral("mailAddons"))->property("addons").value<QObject*>();
        QTRY_VERIFY(addons->property("hasCatalogue").toBool());
        QCOMPARE(addons->property("boxes").toList().size(),
                 2); // the one with storage already active is left out
        QVERIFY(!w->find(QStringLiteral("mailAddonAdd"))->isEnabled());
        QVERIFY(pick(*w, dropDown(*w, QStringLiteral("Mailbox")), QStringLiteral("mb-hello")));
        QVERIFY(pick(*w, dropDown(*w, QStringLiteral("Additional storage")), 50));
        QTRY_COMPARE(addons->property("mailbox").toString(), QStringLiteral("mb-hello"));
        QTRY_COMPARE(addons->property("pack").toInt(), 50);
        QTRY_VERIFY(w->find(QStringLiteral("mailAddonAdd"))->isEnabled());
        w->bothThemes(QStringLiteral("account-store-email"));
        QVERIFY(pressInStore(QStringLiteral("Extra sending allowance")));
        // The two kinds offer different mailboxes, two for storage and one for sending, so a
        // choice carried over might not be on offer for the new kind. With the mailbox forgotten
        // the add button goes off again, although it was on a moment ago.
        QTRY_COMPARE(addons->property("mailbox").toString(), QString());
        QVERIFY(!w->find(QStringLiteral("mailAddonAdd"))->isEnabled());
        QCOMPARE(addons->property("boxes").toList().size(), 1); // only the paid one
        QVERIFY(w->textShown(QStringLiteral("5000 recipient deliveries / INR 299.00")));
        QVERIFY(pick(*w, dropDown(*w, QStringLiteral("Mailbox")), QStringLiteral("mb-hello")));
        // For this kind the mailbox alone is enough to turn the button on; no pack is picked, and
        // the product goes out with quantity 1.
        QTRY_VERIFY(w->find(QStringLiteral("mailAddonAdd"))->isEnabled());
        QVERIFY(tap(*w, QStringLiteral("mailAddonAdd")));
        QTRY_COMPARE(shop().cartItems.size(), size_t(3));
        QVERIFY(sameMap(
            shop().cartItems[2]["product"],
            Json::parse(
                R"({"service":"mail-addon","kind":"sending","mailboxId":"mb-hello","quantity":1,"termMonths":1})")));

        // Databases and storage.
        QVERIFY(pressInStore(QStringLiteral("Databases")));
        // The hosting add-ons use the same item name, so this retries until their five prices have
        // given way to the two of this section.
        QTRY_COMPARE(texts(*w, QStringLiteral("addonPrice")), (QStringList{"INR 299.00", "EUR 7.50"}));
        QVERIFY(pressInStore(QStringLiteral("Storage")));
        QTRY_COMPARE(w->count(QStringLiteral("lifetimeAdd")), 2);
        QVERIFY(w->textShown(QStringLiteral("1000 GB / lifetime")));
        QVERIFY(w->textShown(QStringLiteral("INR 39999.00")));
        w->bothThemes(QStringLiteral("account-store-storage"));
        // The second button belongs to the 1000 GB offer, as the capacity in the product below
        // confirms.
        QVERIFY(tap(*w, w->findAll(QStringLiteral("lifetimeAdd")).value(1)));
        QTRY_COMPARE(shop().cartItems.size(), size_t(4));
        QVERIFY(sameMap(
            shop().cartItems[3]["product"],
            Json::parse(
                R"({"service":"storage","capacityGb":1000,"termMonths":12,"billingMode":"lifetime"})")));
    }

    void storeFailuresAndPricesItCannotShow() {
        // Everything is seeded before the page opens, because opening it is what asks for the
        // data. One quote has an exponent of 4 for KWD, which the hosting list shows with three
        // decimals, another quote is missing, and the configuration fails at first and is then an
        // empty object.
        shop().configuration = Json::object();
        shop().quotes[QStringLiteral("resource-disk/memory")] =
            Json::parse(R"({"currency":"KWD","exponent":4,"subtotalMinor":12345})");
        shop().quotes.erase(QStringLiteral("resource-disk/shared-cpu"));
        shop().failConfiguration = 1;
        QVERIFY(w->open(QStringLiteral("/account/store?workspace=1001")));
        QVERIFY(w->waitFor(QStringLiteral("storeError")));
        QVERIFY(w->waitForText(QStringLiteral("Price unavailable")));
        QVERIFY(w->waitForText(failureTextForStatus(404)));
        QVERIFY(w->find(QStringLiteral("Retry availability")));
        // Without mail terms or plans the buttons stay off.
        QVERIFY(pressInStore(QStringLiteral("Email")));
        QVERIFY(w->waitFor(QStringLiteral("mailboxesAdd")));
        QVERIFY(!w->find(QStringLiteral("mailboxesAdd"))->isEnabled());
        QVERIFY(tap(*w, QStringLiteral("Retry Store")));
        QVERIFY(w->waitGone(QStringLiteral("storeError")));
        // The retry did succeed, so the error is gone, but the configuration it brought is empty.
        // The button must depend on the terms being there, not merely on the absence of an error.
        QVERIFY(!w->find(QStringLiteral("mailboxesAdd"))->isEnabled());
    }

    void subscriptionChangeReachesCheckedCheckout() {
        // This plan has a price id and nothing else. It must still get a card, the fourth, under
        // the general title "Hosting plan".
        shop().subscriptionSeed["plans"].push_back(Json{{"priceId", "price_plain"}});
        QVERIFY(w->open(QStringLiteral("/account/billing?workspace=1001")));
        QTRY_COMPARE(w->count(QStringLiteral("planCard")), 4);
        QStringList titles;
        for (auto* card : w->findAll(QStringLiteral("planCard")))
            titles << card->property("title").toString();
        QCOMPARE(titles, (QStringList{"Starter", "Growth", "Scale", "Hosting plan"}));
        QVERIFY(!w->textShown(QStringLiteral("Pending change")));
        w->bothThemes(QStringLiteral("account-billing"));

        // The second card's own button.
        QVERIFY(tap(*w, QStringLiteral("Select plan Growth")));
        ApiFormState* form = awaitForm(*w);
        QVERIFY(form);
        // The form arrives already filled from the card that was pressed, with a payment provider
        // chosen.
        QCOMPARE(form->text(QStringLiteral("priceId")), QStringLiteral("price_growth_m"));
        QCOMPARE(form->text(QStringLiteral("provider")), QStringLiteral("cashfree"));
        QVERIFY(flip(*w, QStringLiteral("acceptedRemediationWarning")));
        QTRY_COMPARE(form->text(QStringLiteral("acceptedRemediationWarning")), QStringLiteral("true"));
        QVERIFY(confirm(*w));
        QTRY_COMPARE(browser.opened.size(), 1);
        // This compares the exact text, so unlike sameMap() it also fixes the order of the keys.
        // The form held the accepted warning as the text "true"; the request must carry a JSON
        // boolean.
        QCOMPARE(
            QString::fromStdString(shop().billingRequests.at(0).dump()),
            R"({"kind":"subscription-change","workspaceId":1001,"input":{"priceId":"price_growth_m","acceptedRemediationWarning":true,"provider":"cashfree"}})");
        // The link that does open lies on the service's own origin.
        QCOMPARE(browser.opened[0].toString(),
                 w->service().origin() + "/api/v1/native/billing/view?order=7001");
        QVERIFY(waitSaid(*w, billingtext::completeInBrowser));

        // The form made the view load again: the pending change and its payment.
        QVERIFY(w->waitForText(QStringLiteral("Pending change")));
        w->bothThemes(QStringLiteral("account-billing-pending"));
        QVERIFY(tap(*w, QStringLiteral("Complete payment")));
        QVERIFY(awaitForm(*w));
        QVERIFY(confirm(*w));
        QTRY_COMPARE(shop().billingRequests.size(), 2);
        QCOMPARE(
            QString::fromStdString(shop().billingRequests.at(1).dump()),
            R"({"kind":"subscription-payment","workspaceId":1001,"changeId":"chg-7001","input":{"provider":"cashfree"}})");
        QTRY_COMPARE(browser.opened.size(), 2);

        // A hostile link from the service is never opened.
        shop().checkoutUrl = QStringLiteral("https://checkout.evil.example/api/v1/native/billing/view");
        // The form just confirmed has to be gone before the next one is asked for, so that
        // awaitForm() does not meet the old one.
        QVERIFY(formClosed(*w));
        QVERIFY(tap(*w, QStringLiteral("Complete payment")));
        QVERIFY(awaitForm(*w));
        QVERIFY(confirm(*w));
        // The notice is awaited before the count is checked. The count is already 2 at this point,
        // so checking it at once would pass before the reply had been handled.
        QVERIFY(waitSaid(*w, billingtext::invalidDestination));
        QCOMPARE(browser.opened.size(), 2);

        // A link with no web origin at all is no checkout link of any site: the action failed, and
        // the notice says no more.
        shop().checkoutUrl = QStringLiteral("mailto:billing@halvex.example");
        QVERIFY(formClosed(*w));
        // The notice about the invalid destination from the step above is already in the list.
        // Only notices after this position are examined, otherwise the check that it does not
        // appear again would fail.
        const qsizetype noticesBefore = noticesSoFar(*w).size();
        QVERIFY(tap(*w, QStringLiteral("Complete payment")));
        QVERIFY(awaitForm(*w));
        QVERIFY(confirm(*w));
        QTRY_VERIFY(noticesSoFar(*w).mid(noticesBefore).contains(failure::genericAction));
        QVERIFY(!noticesSoFar(*w).mid(noticesBefore).contains(billingtext::invalidDestination));
        QCOMPARE(browser.opened.size(), 2);
        shop().checkoutUrl.clear();

        // Cancelling the pending change is a plain delete of its id.
        QVERIFY(formClosed(*w));
        QVERIFY(tap(*w, QStringLiteral("Cancel pending change")));
        QVERIFY(awaitForm(*w));
        QVERIFY(confirm(*w));
        QTRY_VERIFY(!w->textShown(QStringLiteral("Pending change")));
        QCOMPARE(w->service()
                     .requestsTo(QStringLiteral("/api/v1/workspaces/1001/subscription/changes/chg-7001"))
                     .size(),
                 1);
    }

    // Without a workspace: only the line, and nothing is asked.
    void billingWithoutAWorkspace() {
        // The window from init() already has workspaces, so it is replaced by one whose service is
        // emptied through prepare. Its log needs clearing again, since init() cleared that of the
        // other service.
        w.reset();
        crtest::WindowOptions options;
        options.prepare = [](devservice::DevService& service) {
            service.state<devservice::SessionArea>(devservice::SessionArea::key).workspaces = Json::array();
        };
        w = std::make_unique<crtest::LiveWindow>(std::move(options));
        QVERIFY(w->ok());
        w->service().clearLog();
        QVERIFY(w->open(QStringLiteral("/account/billing")));
        // Waiting for this line first gives the checks for absence a meaning: the page has settled
        // by then, and still there is no plan card and no billing request.
        QVERIFY(w->waitFor(QStringLiteral("billingNoWorkspace")));
        QVERIFY(!w->find(QStringLiteral("planCard")));
        QVERIFY(shop().billingRequests.isEmpty());
        QVERIFY(w->service().requestsTo(QStringLiteral("/api/v1/native/billing")).isEmpty());
    }

    void storageBillingChangesAllocation() {
        // The sizes are in bytes with 1024 to the step: 53687091200 is 50 × 1024³ and shows as
        // 50.0 GB. 49900 minor units of INR show as ₹499.00, while the KWD amount with exponent 9
        // shows as unavailable. Of the three pending changes only "6001" can be paid: one has no
        // order id and "6x" is not a number.
        spaceBilling() = Json::parse(R"({
            "usage": {"storedBytes": 53687091200, "remainingBytes": 53687091200, "downloadedBytesThisMonth": 1536},
            "allocations": [{"storageClass": "general", "allocatedBytes": 107374182400, "currency": "INR",
                             "monthlyAmountMinor": 49900, "termEndsAt": "2027-03-31"},
                            {"storageClass": "media", "allocatedBytes": 53687091200, "currency": "KWD", "exponent": 9,
                             "monthlyAmountMinor": 1, "termEndsAt": "2027-01-31", "cancelAtPeriodEnd": true}],
            "canManage": true,
            "pendingChanges": [{"billingOrderPublicId": "6001"}, {"status": "Pending"}, {"billingOrderPublicId": "6x"}],
            "paymentProviders": ["cashfree"]})");
        // The space's own sheet on its Billing tab, as a link opens it.
        const QString sheet = urlform::encodeComponent(
            QStringLiteral(R"([{"id":"live-resource","args":{"record":"%1"}}])").arg(space));
        // The panel list is JSON, so it is percent-encoded before it becomes a query value. Both
        // values go in with one arg call, which leaves sequences such as %22 in the encoded text
        // alone.
        QVERIFY(w->open(QStringLiteral("/ridira/spaces?workspace=1001&record=%1&tab=Billing&panels=%2")
                            .arg(space, sheet)));
        QVERIFY(w->waitFor(QStringLiteral("Pay order 6001")));
        // The button for 6001 comes from the same list, so once it is there the missing one for
        // "6x" is a decision and not a matter of loading.
        QVERIFY(!w->find(QStringLiteral("Pay order 6x")));
        QTRY_COMPARE(w->count(QStringLiteral("allocationCard")), 2);
        QTRY_VERIFY(w->textShown(QStringLiteral("50.0 GB")));
        QTRY_VERIFY(w->textShown(QStringLiteral("₹499.00 / month")));
        QTRY_VERIFY(w->textShown(QStringLiteral("Price unavailable / month")));
        QTRY_VERIFY(w->textShown(QStringLiteral("Current term ends 31 Mar 2027")));
        w->bothThemes(QStringLiteral("account-storage-billing"));

        QVERIFY(tap(*w, QStringLiteral("Change allocation")));
        ApiFormState* form = awaitForm(*w);
        QVERIFY(form);
        // The form starts on the first allocation's class. The 200 typed below is text in the
        // field and must reach the service as a number.
        QCOMPARE(form->text(QStringLiteral("storageClass")), QStringLiteral("general"));
        QVERIFY(fill(*w, QStringLiteral("allocatedGb"), QStringLiteral("200")));
        QVERIFY(confirm(*w));
        QTRY_COMPARE(browser.opened.size(), 1);
        QCOMPARE(
            QString::fromStdString(shop().billingRequests.at(0).dump()),
            QStringLiteral(
                R"({"kind":"storage-allocation","spaceId":"%1","input":{"allocatedGb":200,"storageClass":"general","provider":"cashfree"}})")
                .arg(space));

        // The new order is listed once the view has loaded again; paying it sends its id as a number.
        QVERIFY(w->waitFor(QStringLiteral("Pay order 7001")));
        QVERIFY(tap(*w, QStringLiteral("Pay order 7001")));
        QVERIFY(awaitForm(*w));
        QVERIFY(confirm(*w));
        QTRY_COMPARE(shop().billingRequests.size(), 2);
        QCOMPARE(
            QString::fromStdString(shop().billingRequests.at(1).dump()),
            QStringLiteral(
                R"({"kind":"storage-payment","spaceId":"%1","orderId":7001,"input":{"provider":"cashfree"}})")
                .arg(space));
        QTRY_COMPARE(browser.opened.size(), 2);

        // Without canManage only the refresh is offered.
        spaceBilling()["canManage"] = false;
        QVERIFY(formClosed(*w));
        QVERIFY(tap(*w, QStringLiteral("Refresh billing")));
        // The wait is for the reloaded view; after it the other controls can be checked once.
        // Order 6001 is still pending in the seed, so its button goes because of the missing right
        // alone.
        QTRY_VERIFY(!w->find(QStringLiteral("Change allocation")));
        QVERIFY(!w->find(QStringLiteral("Storage renewal")));
        QVERIFY(!w->find(QStringLiteral("Pay order 6001")));
        QVERIFY(w->find(QStringLiteral("Refresh billing")));
    }
};

} // namespace tst_store_views_ns

// The class with Q_OBJECT is defined in a .cpp, so the file moc generates for it has to be
// included here. QtTest finds the test slots through that meta-object.
CR_TEST_MAIN(tst_store_views_ns::TestStoreViews)
#include "tst_store_views.moc"
