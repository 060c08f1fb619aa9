// The cart sheet in a real window against the local service: items of two workspaces priced for the
// current one, storage destinations, remove and the move to the current workspace, the payment states
// with double presses, and the billing details form. With CR_SCREENSHOT_DIR set, pictures of the
// sheet and its payment states in both themes go there.
#include "account_fixture.h"
#include "area_cart.h"
#include "core/preferences.h"
#include "features/account/cart_state.h"
#include "kit/api_form.h"
#include "kit/kit_engine.h"
#include "kit/theme/theme_state.h"
#include "kit/widgets/app_bottom_sheet.h"
#include "navigation/app_context.h"

#include <QDir>
#include <QFileInfo>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QtTest>
#include <QtQuickTest/quicktest.h>

using namespace cr;

namespace cr::qml {
void register_cr_feature_account();
}

namespace tst_cart_views_ns {

const QString itemApps = QStringLiteral("a1111111-1111-4111-8111-111111111111");
const QString itemMail = QStringLiteral("a2222222-2222-4222-8222-222222222222");
const QString itemSpace = QStringLiteral("a3333333-3333-4333-8333-333333333333");
const QString itemDomain = QStringLiteral("a4444444-4444-4444-8444-444444444444");
const QString itemOther = QStringLiteral("a5555555-5555-4555-8555-555555555555");

Json cartItem(const QString& id, qint64 workspace, const char* product) {
    return Json{{"id", id.toStdString()}, {"workspaceId", workspace}, {"product", Json::parse(product)}};
}

QString sceneFile() {
    return QFileInfo(QStringLiteral(ACCOUNT_SCENE)).dir().filePath(QStringLiteral("CartScene.qml"));
}



class TestCartViews : public QObject {
    Q_OBJECT
    AccountFixture f;
    std::unique_ptr<AppContext> context;
    std::unique_ptr<ThemeState> theme;
    std::unique_ptr<QQuickView> view;
    QQuickItem* root = nullptr;

    devservice::CartArea& area() { return devservice::cartArea(*f.service); }

    QList<QQuickItem*> named(const char* name, QQuickItem* from = nullptr) const {
        QList<QQuickItem*> out;
        std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
            if (!item->isVisible())
                return;
            if (item->objectName() == QLatin1String(name))
                out << item;
            for (auto* child : item->childItems())
                walk(child);
        };
        walk(from ? from : view->contentItem());
        return out;
    }
    QQuickItem* top(const char* name) const {
        const auto items = named(name);
        return items.isEmpty() ? nullptr : items.last();
    }
    QStringList texts(const char* name) const {
        QStringList out;
        for (auto* item : named(name))
            out << item->property("text").toString();
        return out;
    }
    NativeCartState* cart() const {
        QQuickItem* c = top("nativeCart");
        return c ? c->property("cartState").value<NativeCartState*>() : nullptr;
    }
    // The card of one item, by its title.
    QQuickItem* card(const QString& title) const {
        for (QQuickItem* c : named("cartItem"))
            for (QQuickItem* t : named("cartItemTitle", c))
                if (t->property("text").toString() == title)
                    return c;
        return nullptr;
    }
    void press(QQuickItem* item) {
        // Scroll the sheet so that the control is inside the window, then press it.
        for (QQuickItem* p = item->parentItem(); p; p = p->parentItem())
            if (p->inherits("QQuickFlickable")) {
                auto* contentItem = p->property("contentItem").value<QQuickItem*>();
                const QPointF at = item->mapToItem(contentItem, QPointF(0, 0));
                const qreal maxY = std::max<qreal>(0, p->property("contentHeight").toReal() - p->height());
                p->setProperty("contentY", std::clamp<qreal>(at.y() - 100, 0, maxY));
                break;
            }
        // Positions are settled at the window's next polish: a column moved by the last change
        // (a checked box rebuilds the list) still has its old geometry until then.
        QVERIFY(QQuickTest::qWaitForPolish(view.get()));
        QTest::mouseClick(view.get(), Qt::LeftButton, {},
                          item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
    }
    void click(QQuickItem* item) {
        QPointer<QQuickItem> guard(item);
        QVERIFY(guard);
        QTRY_VERIFY(guard && guard->isEnabled());
        press(guard);
    }
    void acceptAll() {
        // Each check rebuilds the list, so every box is looked up afresh.
        const int n = int(named("cartDocument").size());
        for (int i = 0; i < n; ++i) {
            click(named("cartDocument").value(i));
            QTRY_VERIFY(named("cartDocument").value(i)->property("checked").toBool());
        }
        click(top("cartAgree"));
        QTRY_VERIFY(cart()->termsAgreed());
    }
    void shot(const QString& name) {
        const QString dir = qEnvironmentVariable("CR_SCREENSHOT_DIR");
        if (dir.isEmpty())
            return;
        for (const QString& choice : {QStringLiteral("light"), QStringLiteral("dark")}) {
            theme->setChoice(choice);
            QTest::qWait(900); // the theme change fades in
            QImage image = view->grabWindow();
            QVERIFY(image.save(dir + QStringLiteral("/cart-%1-%2.png").arg(name, choice)));
        }
        theme->setChoice(QStringLiteral("light"));
    }
    void openCart() {
        QMetaObject::invokeMethod(root, "openCart");
        QTRY_VERIFY(cart());
        QTRY_VERIFY(!cart()->loading());
    }

private Q_SLOTS:
    void initTestCase() {
        AppBottomSheetApi().setAnimationsDisabled(true);
        qml::register_cr_feature_account();
    }

    void init() {
        f.start();
        Preferences::shared().remove(QStringLiteral("cv.commerce.pending.v1.u-1001.1001"));
        context = std::make_unique<AppContext>(f.scope.get());
        theme = std::make_unique<ThemeState>(nullptr);
        view = std::make_unique<QQuickView>();
        prepareKitEngine(view->engine());
        context->attach(view->engine());
        theme->attach(view->engine());
        view->setResizeMode(QQuickView::SizeRootObjectToView);
        view->setSource(QUrl::fromLocalFile(sceneFile()));
        for (const auto& e : view->errors())
            qWarning() << e.toString();
        QCOMPARE(view->status(), QQuickView::Ready);
        root = view->rootObject();
        view->resize(1280, 1000);
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
    }
    void cleanup() {
        view.reset();
        theme.reset();
        context.reset();
        QTest::qWait(20);
        f.stop();
    }

    void itemsArePricedAndEdited() {
        f.commerce().cartItems = Json::array(
            {cartItem(itemApps, 1001, R"({"service":"application-slots","quantity":1})"),
             cartItem(itemMail, 1001, R"({"service":"email","quantity":3,"termMonths":12})"),
             cartItem(itemSpace, 1001, R"({"service":"buckets","capacityGb":100})"),
             cartItem(itemDomain, 1001, R"({"service":"domains","domain":"halvex.example"})"),
             cartItem(itemOther, 1002, R"({"service":"database-slots","quantity":1})"), Json("not an item")});
        openCart();
        QCOMPARE(texts("cartHeading"), QStringList{QStringLiteral("Your cart / 5 items")});
        QCOMPARE(texts("cartItemTitle"), (QStringList{"1 extra applications", "3 mailboxes / 12 months", "buckets / 100",
                                                      "halvex.example", "1 extra databases"}));
        // Only the current workspace's priced items have prices; the others say why not.
        QCOMPARE(texts("cartItemPrice"), (QStringList{"INR 499.00", "INR 990.00"}));
        QCOMPARE(texts("cartItemError"), (QStringList{carttext::chooseDestination,
                                                      "Use the existing domains checkout to finish this selection."}));
        QCOMPARE(named("cartItemAssign").size(), 1);
        QVERIFY(named("cartItemAssign", card("1 extra databases")).size() == 1);
        QCOMPARE(texts("cartBillingAccount"), QStringList{QStringLiteral("Halvex Vazaz billing")});
        QCOMPARE(texts("cartAmount").mid(0, 3), (QStringList{"INR 1489.00", "INR 268.02", "INR 1757.02"}));
        QVERIFY(!top("cartMain")->isEnabled());
        QCOMPARE(top("cartMain")->property("text").toString(), QStringLiteral("Review payment"));
        shot(QStringLiteral("items"));

        // A space item offers only spaces; choosing one prices it with that space.
        QQuickItem* destination = named("cartItemDestination", card("buckets / 100")).value(0);
        QVERIFY(destination);
        QVariantList entries = destination->property("entries").toList();
        QCOMPARE(entries.size(), 2);
        QCOMPARE(entries[1].toMap().value(QStringLiteral("text")).toString(), QStringLiteral("Archive space"));
        QQuickItem* box = named("dropDown", destination).value(0);
        QMetaObject::invokeMethod(box, "activated", Q_ARG(int, 1));
        QTRY_COMPARE(texts("cartItemPrice").size(), 3);
        QTRY_VERIFY(!cart()->loading());
        QCOMPARE(QString::fromStdString(area().requestsWith(QStringLiteral("quote")).last()["input"].dump()),
                 QStringLiteral(R"({"action":"quote","itemId":"%1","cartVersion":"v1","spaceId":"sp-2","billingAccountId":"ba-1"})")
                     .arg(itemSpace));

        // Remove the domain: the whole list is written back without it (and without the stray entry).
        click(named("cartItemRemove", card("halvex.example")).value(0));
        QTRY_COMPARE(texts("cartHeading"), QStringList{QStringLiteral("Your cart / 4 items")});
        QCOMPARE(f.commerce().cartItems.size(), size_t(4));
        for (const auto& it : f.commerce().cartItems)
            QVERIFY(it.value("id", Json()) != itemDomain.toStdString());
        QTRY_VERIFY(texts("cartItemError").isEmpty());
        QTRY_VERIFY(!cart()->busy() && !cart()->loading());

        // The other workspace's item moves here and is priced.
        click(named("cartItemAssign").value(0));
        QTRY_COMPARE(texts("cartItemPrice").size(), 4);
        QVERIFY(f.commerce().cartItems[3]["workspaceId"] == 1001);
        QVERIFY(named("cartItemAssign").isEmpty());
        QCOMPARE(f.commerce().cartWrites, 2);
        // Every edit put the order back into review.
        QVERIFY(!cart()->termsAgreed());
        acceptAll();
        QTRY_VERIFY(top("cartMain")->isEnabled());
    }

    void paymentStatesWithDoublePresses() {
        f.commerce().cartItems = Json::array({cartItem(itemApps, 1001, R"({"service":"application-slots","quantity":1})"),
                                              cartItem(itemMail, 1001, R"({"service":"email","quantity":1,"termMonths":12})")});
        openCart();
        QCOMPARE(texts("cartDocument"), (QStringList{"I accept Purchase terms", "I accept Mail service terms"}));
        acceptAll();
        QQuickItem* main = top("cartMain");
        QTRY_VERIFY(main->isEnabled());
        // Two presses in a row: one review.
        press(main);
        press(main);
        QTRY_COMPARE(main->property("text").toString(), QStringLiteral("Pay"));
        QCOMPARE(area().prepares.at(itemApps), 1);
        QCOMPARE(area().prepares.at(itemMail), 1);
        QCOMPARE(area().total(area().paymentQuotes), 1);
        QCOMPARE(top("cartFromWallet")->property("amount").toString(), QStringLiteral("INR 100.00"));
        QCOMPARE(top("cartOnline")->property("amount").toString(), QStringLiteral("INR 1657.02"));
        QVERIFY(!top("cartWallet")->isEnabled());
        QVERIFY(!top("cartBillingDetails")->isEnabled());
        shot(QStringLiteral("quoted"));

        QTRY_VERIFY(main->isEnabled());
        press(main);
        press(main);
        QTRY_COMPARE(main->property("text").toString(), QStringLiteral("Check payment status"));
        QTRY_VERIFY(!cart()->busy());
        QCOMPARE(area().pays.at(cart()->requestId()), 1);
        QCOMPARE(f.browser.opened.size(), 1);
        QTRY_VERIFY(f.shown().contains(carttext::checkStatus));
        QVERIFY(area().statusChecks.empty());
        shot(QStringLiteral("pending"));

        // Still pending on the service: the words of its status, nothing else changes.
        press(top("cartCheckStatus"));
        press(top("cartCheckStatus"));
        QTRY_VERIFY(f.shown().contains(QStringLiteral("Payment: pending")));
        QTRY_VERIFY(!cart()->busy());
        QCOMPARE(area().statusChecks.at(QStringLiteral("batch-1")), 1);
        QCOMPARE(main->property("text").toString(), QStringLiteral("Check payment status"));

        area().paymentStatus = QStringLiteral("fulfilled");
        click(main);
        QTRY_VERIFY(f.shown().contains(QStringLiteral("Payment: fulfilled")));
        QTRY_COMPARE(texts("cartHeading"), QStringList{QStringLiteral("Your cart / 0 items")});
        QTRY_VERIFY(named("emptyState").size() == 1);
        QVERIFY(!top("orderSummary"));
        shot(QStringLiteral("empty"));
    }

    void billingDetailsFormCreatesTheAccount() {
        area().billingAccounts[QStringLiteral("1001")] = Json::array();
        f.commerce().cartItems = Json::array({cartItem(itemApps, 1001, R"({"service":"application-slots","quantity":1})")});
        openCart();
        QVERIFY(top("cartNoBillingAccount"));
        QCOMPARE(top("cartBillingDetails")->property("text").toString(), QStringLiteral("Add billing details"));
        acceptAll();
        QVERIFY(!top("cartMain")->isEnabled());

        click(top("cartBillingDetails"));
        QQuickItem* panel = nullptr;
        QTRY_VERIFY((panel = top("apiForm")));
        auto* form = panel->property("form").value<ApiFormState*>();
        QCOMPARE(form->text(QStringLiteral("displayName")), QStringLiteral("Asha Rao"));
        QCOMPARE(form->text(QStringLiteral("country")), QStringLiteral("in"));
        // The cart stays open beneath its form.
        QVERIFY(top("nativeCart"));
        shot(QStringLiteral("billing-form"));
        form->setText(QStringLiteral("city"), QStringLiteral("Mysuru"));
        click(top("apiFormConfirm"));
        QTRY_VERIFY(!top("apiForm"));
        QCOMPARE(area().accountCreates.size(), size_t(1));
        const QString rid = area().accountCreates.begin()->first;
        QCOMPARE(QString::fromStdString(area().requestsWith(QStringLiteral("billing-account")).value(0).dump()),
                 QStringLiteral(R"({"operation":"billing-account","workspaceId":1001,"input":{"action":"create","requestId":"%1","clientId":null,"label":"Asha Rao","notes":"","isDefault":true,"identity":{"displayName":"Asha Rao","legalName":null,"email":"asha@halvex.example","phone":"+91 98450 00000","taxId":null,"taxCountry":null,"address":{"line1":"12 Lake Road","city":"Mysuru","region":"Karnataka","postcode":"560001","country":"IN"}}}})")
                     .arg(rid));
        // The new account is the default and is chosen by the reload.
        QTRY_COMPARE(cart()->billingAccountId(), QStringLiteral("ba-") + rid);
        QTRY_COMPARE(top("cartBillingDetails")->property("text").toString(), QStringLiteral("Billing details"));
        QVERIFY(!top("cartNoBillingAccount"));

        // After a workspace switch the form refuses inside itself and sends nothing.
        click(top("cartBillingDetails"));
        QTRY_VERIFY((panel = top("apiForm")));
        form = panel->property("form").value<ApiFormState*>();
        crtest::wait(f.session().activate(QStringLiteral("1002")));
        click(top("apiFormConfirm"));
        QTRY_COMPARE(form->errorText(), carttext::scopeChanged);
        QCOMPARE(area().requestsWith(QStringLiteral("billing-account")).size(), 1);
    }
};

} // namespace tst_cart_views_ns

CR_TEST_MAIN(tst_cart_views_ns::TestCartViews)
#include "tst_cart_views.moc"
