// The cart sheet in the real window of the live app against the local service, opened from the
// rail's "Your cart": items of two workspaces priced for the current one, storage destinations,
// remove and the move to the current workspace, the payment states with double presses, and the
// billing details form. With CR_SCREENSHOT_DIR set, pictures of the sheet and its payment states in
// both themes go there.
#include "account_window.h"
#include "area_cart.h"
#include "core/preferences.h"
#include "features/account/cart_state.h"

#include <QQuickItem>
#include <QtTest>

using namespace cr;
using namespace accountwindow;

namespace tst_cart_views_ns {

const QString itemApps = QStringLiteral("a1111111-1111-4111-8111-111111111111");
const QString itemMail = QStringLiteral("a2222222-2222-4222-8222-222222222222");
const QString itemSpace = QStringLiteral("a3333333-3333-4333-8333-333333333333");
const QString itemDomain = QStringLiteral("a4444444-4444-4444-8444-444444444444");
const QString itemOther = QStringLiteral("a5555555-5555-4555-8555-555555555555");

Json cartItem(const QString& id, qint64 workspace, const char* product) {
    return Json{{"id", id.toStdString()}, {"workspaceId", workspace}, {"product", Json::parse(product)}};
}

class TestCartViews : public QObject {
    Q_OBJECT
    RecordingBrowser browser;
    std::unique_ptr<crtest::LiveWindow> w;

    devservice::CartArea& area() { return devservice::cartArea(w->service()); }
    devservice::CommerceArea& shop() { return commerce(*w); }
    QQuickItem* cartView() { return top(*w, QStringLiteral("nativeCart")); }
    // The cart's state, read to check what it holds.
    NativeCartState* cart() {
        QQuickItem* c = cartView();
        return c ? c->property("cartState").value<NativeCartState*>() : nullptr;
    }
    QStringList shownTexts(const QString& name) { return texts(*w, name); }
    // The card of one item, by its title.
    QQuickItem* card(const QString& title) {
        for (QQuickItem* c : w->findAll(QStringLiteral("cartItem")))
            for (QQuickItem* t : w->findAll(QStringLiteral("cartItemTitle"), c))
                if (t->property("text").toString() == title)
                    return c;
        return nullptr;
    }
    QQuickItem* inCard(const QString& title, const QString& name) {
        QQuickItem* c = card(title);
        return c ? w->find(name, c) : nullptr;
    }
    void acceptAll() {
        // Each check rebuilds the list, so every box is looked up afresh.
        const int n = w->count(QStringLiteral("cartDocument"));
        for (int i = 0; i < n; ++i) {
            QVERIFY(tap(*w, w->findAll(QStringLiteral("cartDocument")).value(i)));
            QTRY_VERIFY(w->findAll(QStringLiteral("cartDocument")).value(i)->property("checked").toBool());
        }
        QVERIFY(tap(*w, QStringLiteral("cartAgree")));
        QTRY_VERIFY(cart()->termsAgreed());
    }
    // The cart as a user opens it: the rail's cart button, over the settings page.
    void openCart() {
        QVERIFY(w->open(QStringLiteral("/account/settings?workspace=1001")));
        QVERIFY(tap(*w, QStringLiteral("global-cart-button")));
        QTRY_VERIFY(cart());
        QTRY_VERIFY(!cart()->loading());
        QTRY_VERIFY(w->router().location().contains(QStringLiteral("native-cart")));
    }

private Q_SLOTS:
    void init() {
        Preferences::shared().remove(QStringLiteral("cv.commerce.pending.v1.u-1001.1001"));
        browser.opened.clear();
        browser.opens = true;
        crtest::WindowOptions options;
        options.size = QSize(1280, 1000);
        w = openWindow(browser, std::move(options));
        QVERIFY(w->ok());
        w->service().clearLog();
    }
    void cleanup() { w.reset(); }

    void itemsArePricedAndEdited() {
        shop().cartItems = Json::array(
            {cartItem(itemApps, 1001, R"({"service":"application-slots","quantity":1})"),
             cartItem(itemMail, 1001, R"({"service":"email","quantity":3,"termMonths":12})"),
             cartItem(itemSpace, 1001, R"({"service":"buckets","capacityGb":100})"),
             cartItem(itemDomain, 1001, R"({"service":"domains","domain":"halvex.example"})"),
             cartItem(itemOther, 1002, R"({"service":"database-slots","quantity":1})"), Json("not an item")});
        openCart();
        QCOMPARE(shownTexts(QStringLiteral("cartHeading")),
                 QStringList{QStringLiteral("Your cart / 5 items")});
        QCOMPARE(shownTexts(QStringLiteral("cartItemTitle")),
                 (QStringList{"1 extra applications", "3 mailboxes / 12 months", "buckets / 100",
                              "halvex.example", "1 extra databases"}));
        // Only the current workspace's priced items have prices; the others say why not.
        QCOMPARE(shownTexts(QStringLiteral("cartItemPrice")), (QStringList{"INR 499.00", "INR 990.00"}));
        QCOMPARE(shownTexts(QStringLiteral("cartItemError")),
                 (QStringList{carttext::chooseDestination,
                              "Use the existing domains checkout to finish this selection."}));
        QCOMPARE(w->count(QStringLiteral("cartItemAssign")), 1);
        QVERIFY(w->count(QStringLiteral("cartItemAssign"), card(QStringLiteral("1 extra databases"))) == 1);
        QCOMPARE(shownTexts(QStringLiteral("cartBillingAccount")),
                 QStringList{QStringLiteral("Halvex Vazaz billing")});
        QCOMPARE(shownTexts(QStringLiteral("cartAmount")).mid(0, 3),
                 (QStringList{"INR 1489.00", "INR 268.02", "INR 1757.02"}));
        QVERIFY(!top(*w, QStringLiteral("cartMain"))->isEnabled());
        QCOMPARE(top(*w, QStringLiteral("cartMain"))->property("text").toString(),
                 QStringLiteral("Review payment"));
        w->bothThemes(QStringLiteral("cart-items"));

        // A space item offers only spaces; choosing one prices it with that space.
        QQuickItem* destination =
            inCard(QStringLiteral("buckets / 100"), QStringLiteral("cartItemDestination"));
        QVERIFY(destination);
        QVariantList entries = destination->property("entries").toList();
        QCOMPARE(entries.size(), 2);
        QCOMPARE(entries[1].toMap().value(QStringLiteral("text")).toString(),
                 QStringLiteral("Archive space"));
        QVERIFY(pick(*w, destination, entries[1].toMap().value(QStringLiteral("value"))));
        QTRY_COMPARE(shownTexts(QStringLiteral("cartItemPrice")).size(), 3);
        QTRY_VERIFY(!cart()->loading());
        QCOMPARE(
            QString::fromStdString(area().requestsWith(QStringLiteral("quote")).last()["input"].dump()),
            QStringLiteral(
                R"({"action":"quote","itemId":"%1","cartVersion":"v1","spaceId":"sp-2","billingAccountId":"ba-1"})")
                .arg(itemSpace));

        // Remove the domain: the whole list is written back without it (and without the stray entry).
        QVERIFY(tap(*w, inCard(QStringLiteral("halvex.example"), QStringLiteral("cartItemRemove"))));
        QTRY_COMPARE(shownTexts(QStringLiteral("cartHeading")),
                     QStringList{QStringLiteral("Your cart / 4 items")});
        QCOMPARE(shop().cartItems.size(), size_t(4));
        for (const auto& it : shop().cartItems)
            QVERIFY(it.value("id", Json()) != itemDomain.toStdString());
        QTRY_VERIFY(shownTexts(QStringLiteral("cartItemError")).isEmpty());
        QTRY_VERIFY(!cart()->busy() && !cart()->loading());

        // The other workspace's item moves here and is priced.
        QVERIFY(tap(*w, QStringLiteral("cartItemAssign")));
        QTRY_COMPARE(shownTexts(QStringLiteral("cartItemPrice")).size(), 4);
        QVERIFY(shop().cartItems[3]["workspaceId"] == 1001);
        QVERIFY(w->findAll(QStringLiteral("cartItemAssign")).isEmpty());
        QCOMPARE(shop().cartWrites, 2);
        // Every edit put the order back into review.
        QVERIFY(!cart()->termsAgreed());
        acceptAll();
        QTRY_VERIFY(top(*w, QStringLiteral("cartMain"))->isEnabled());
    }

    // A link naming the cart reopens it over a page of another area: it is a sheet of the shell.
    void cartLinkReopensTheCart() {
        shop().cartItems =
            Json::array({cartItem(itemApps, 1001, R"({"service":"application-slots","quantity":1})")});
        QVERIFY(
            w->open(QStringLiteral("/files?workspace=1001&panels=%5B%7B%22id%22%3A%22native-cart%22%7D%5D")));
        QTRY_VERIFY(cart());
        QTRY_VERIFY(!cart()->loading());
        QTRY_COMPARE(shownTexts(QStringLiteral("cartHeading")),
                     QStringList{QStringLiteral("Your cart / 1 item")});
        QCOMPARE(w->router().path(), QStringLiteral("/files"));
    }

    void paymentStatesWithDoublePresses() {
        shop().cartItems =
            Json::array({cartItem(itemApps, 1001, R"({"service":"application-slots","quantity":1})"),
                         cartItem(itemMail, 1001, R"({"service":"email","quantity":1,"termMonths":12})")});
        openCart();
        QCOMPARE(shownTexts(QStringLiteral("cartDocument")),
                 (QStringList{"I accept Purchase terms", "I accept Mail service terms"}));
        acceptAll();
        QQuickItem* main = top(*w, QStringLiteral("cartMain"));
        QTRY_VERIFY(main->isEnabled());
        // Two presses in a row: one review.
        QVERIFY(pressTwice(*w, main));
        QTRY_COMPARE(main->property("text").toString(), QStringLiteral("Pay"));
        QCOMPARE(area().prepares.at(itemApps), 1);
        QCOMPARE(area().prepares.at(itemMail), 1);
        QCOMPARE(area().total(area().paymentQuotes), 1);
        QCOMPARE(top(*w, QStringLiteral("cartFromWallet"))->property("amount").toString(),
                 QStringLiteral("INR 100.00"));
        QCOMPARE(top(*w, QStringLiteral("cartOnline"))->property("amount").toString(),
                 QStringLiteral("INR 1657.02"));
        QVERIFY(!top(*w, QStringLiteral("cartWallet"))->isEnabled());
        QVERIFY(!top(*w, QStringLiteral("cartBillingDetails"))->isEnabled());
        w->bothThemes(QStringLiteral("cart-quoted"));

        QVERIFY(pressTwice(*w, main));
        QTRY_COMPARE(main->property("text").toString(), QStringLiteral("Check payment status"));
        QTRY_VERIFY(!cart()->busy());
        QCOMPARE(area().pays.at(cart()->requestId()), 1);
        QCOMPARE(browser.opened.size(), 1);
        QVERIFY(waitSaid(*w, carttext::checkStatus));
        QVERIFY(area().statusChecks.empty());
        w->bothThemes(QStringLiteral("cart-pending"));

        // Still pending on the service: the words of its status, nothing else changes.
        QVERIFY(pressTwice(*w, top(*w, QStringLiteral("cartCheckStatus"))));
        QVERIFY(waitSaid(*w, QStringLiteral("Payment: pending")));
        QTRY_VERIFY(!cart()->busy());
        QCOMPARE(area().statusChecks.at(QStringLiteral("batch-1")), 1);
        QCOMPARE(main->property("text").toString(), QStringLiteral("Check payment status"));

        area().paymentStatus = QStringLiteral("fulfilled");
        QVERIFY(tap(*w, main));
        QVERIFY(waitSaid(*w, QStringLiteral("Payment: fulfilled")));
        QTRY_COMPARE(shownTexts(QStringLiteral("cartHeading")),
                     QStringList{QStringLiteral("Your cart / 0 items")});
        QTRY_VERIFY(w->count(QStringLiteral("emptyState"), cartView()) == 1);
        QVERIFY(!top(*w, QStringLiteral("orderSummary")));
        w->bothThemes(QStringLiteral("cart-empty"));
    }

    void billingDetailsFormCreatesTheAccount() {
        area().billingAccounts[QStringLiteral("1001")] = Json::array();
        shop().cartItems =
            Json::array({cartItem(itemApps, 1001, R"({"service":"application-slots","quantity":1})")});
        openCart();
        QVERIFY(top(*w, QStringLiteral("cartNoBillingAccount")));
        QCOMPARE(top(*w, QStringLiteral("cartBillingDetails"))->property("text").toString(),
                 QStringLiteral("Add billing details"));
        acceptAll();
        QVERIFY(!top(*w, QStringLiteral("cartMain"))->isEnabled());

        QVERIFY(tap(*w, top(*w, QStringLiteral("cartBillingDetails"))));
        ApiFormState* form = awaitForm(*w);
        QVERIFY(form);
        QCOMPARE(form->text(QStringLiteral("displayName")), QStringLiteral("Asha Rao"));
        QCOMPARE(form->text(QStringLiteral("country")), QStringLiteral("in"));
        // The cart stays open beneath its form.
        QVERIFY(cartView());
        w->bothThemes(QStringLiteral("cart-billing-form"));
        QVERIFY(fill(*w, QStringLiteral("city"), QStringLiteral("Mysuru")));
        QVERIFY(confirm(*w));
        QVERIFY(formClosed(*w));
        QCOMPARE(area().accountCreates.size(), size_t(1));
        const QString rid = area().accountCreates.begin()->first;
        QCOMPARE(
            QString::fromStdString(area().requestsWith(QStringLiteral("billing-account")).value(0).dump()),
            QStringLiteral(
                R"({"operation":"billing-account","workspaceId":1001,"input":{"action":"create","requestId":"%1","clientId":null,"label":"Asha Rao","notes":"","isDefault":true,"identity":{"displayName":"Asha Rao","legalName":null,"email":"asha@halvex.example","phone":"+91 98450 00000","taxId":null,"taxCountry":null,"address":{"line1":"12 Lake Road","city":"Mysuru","region":"Karnataka","postcode":"560001","country":"IN"}}}})")
                .arg(rid));
        // The new account is the default and is chosen by the reload.
        QTRY_COMPARE(cart()->billingAccountId(), QStringLiteral("ba-") + rid);
        QTRY_COMPARE(top(*w, QStringLiteral("cartBillingDetails"))->property("text").toString(),
                     QStringLiteral("Billing details"));
        QVERIFY(!top(*w, QStringLiteral("cartNoBillingAccount")));

        // A workspace switch while the form is open (a link to the other workspace) drops the form
        // with the cart of the old workspace: nothing is sent, and the cart shows the new one.
        QVERIFY(tap(*w, top(*w, QStringLiteral("cartBillingDetails"))));
        QVERIFY(awaitForm(*w));
        QPointer<NativeCartState> before = cart();
        QVERIFY(switchWorkspace(*w, QStringLiteral("1002")));
        QVERIFY(formClosed(*w));
        QTRY_VERIFY(cart() && cart() != before);
        QTRY_VERIFY(!cart()->loading());
        QCOMPARE(area().requestsWith(QStringLiteral("billing-account")).size(), 1);
    }
};

} // namespace tst_cart_views_ns

CR_TEST_MAIN(tst_cart_views_ns::TestCartViews)
#include "tst_cart_views.moc"
