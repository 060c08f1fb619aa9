// The store and the billing views in a real window against the local service: the four sections
// with live prices, additions to the account cart, a subscription change and a storage allocation
// that end at a checked checkout link in the (recorded) browser, and hostile links that open nothing.
// With CR_SCREENSHOT_DIR set, pictures of the store and the billing views in both themes go there.
#include "account_fixture.h"
#include "kit/billing_workflows.h"
#include "features/account/native_commerce.h"
#include "kit/api_form.h"
#include "kit/kit_engine.h"
#include "kit/theme/theme_state.h"
#include "kit/widgets/app_bottom_sheet.h"
#include "navigation/app_context.h"

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QtTest>

using namespace cr;

namespace cr::qml {
void register_cr_feature_account();
}

namespace {
// Products pass through QML, which keeps no key order.
bool sameMap(const Json& a, const Json& b) {
    return nlohmann::json::parse(a.dump()) == nlohmann::json::parse(b.dump());
}
} // namespace

class TestStoreViews : public QObject {
    Q_OBJECT
    AccountFixture f;
    std::unique_ptr<AppContext> context;
    std::unique_ptr<ThemeState> theme;
    std::unique_ptr<QQuickView> view;
    QQuickItem* root = nullptr;

    QList<QQuickItem*> named(const char* name) const {
        QList<QQuickItem*> out;
        std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
            if (!item->isVisible())
                return;
            if (item->objectName() == QLatin1String(name))
                out << item;
            for (auto* child : item->childItems())
                walk(child);
        };
        walk(view->contentItem());
        return out;
    }
    QQuickItem* top(const char* name) const {
        const auto items = named(name);
        return items.isEmpty() ? nullptr : items.last();
    }
    // A shown control whose text (or accessible name) is this.
    QQuickItem* control(const QString& text) const {
        QQuickItem* found = nullptr;
        std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
            if (!item->isVisible())
                return;
            if (item->inherits("QQuickAbstractButton") &&
                (item->property("text").toString() == text || item->property("tooltip").toString() == text))
                found = item;
            for (auto* child : item->childItems())
                walk(child);
        };
        walk(view->contentItem());
        return found;
    }
    QStringList texts(const char* name) const {
        QStringList out;
        for (auto* item : named(name))
            out << item->property("text").toString();
        return out;
    }
    bool showsText(const QString& text) const {
        bool found = false;
        std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
            if (!item->isVisible())
                return;
            if (item->inherits("QQuickText") && item->property("text").toString() == text)
                found = true;
            for (auto* child : item->childItems())
                walk(child);
        };
        walk(view->contentItem());
        return found;
    }
    void click(QQuickItem* item) {
        QVERIFY(item);
        QVERIFY(item->isEnabled());
        // Scroll the page so that the control is inside the window, then press it.
        for (QQuickItem* p = item->parentItem(); p; p = p->parentItem())
            if (p->inherits("QQuickFlickable")) {
                auto* contentItem = p->property("contentItem").value<QQuickItem*>();
                const QPointF at = item->mapToItem(contentItem, QPointF(0, 0));
                const qreal maxY = std::max<qreal>(0, p->property("contentHeight").toReal() - p->height());
                p->setProperty("contentY", std::clamp<qreal>(at.y() - 100, 0, maxY));
                break;
            }
        QTest::qWait(1);
        QTest::mouseClick(view.get(), Qt::LeftButton, {},
                          item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
    }
    ApiFormState* openForm() {
        QQuickItem* panel = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT_HELPER((panel = top("apiForm")), 30000);
        return panel->property("form").value<ApiFormState*>();
    }
    void shot(const QString& name) {
        const QString dir = qEnvironmentVariable("CR_SCREENSHOT_DIR");
        if (dir.isEmpty())
            return;
        for (const QString& choice : {QStringLiteral("light"), QStringLiteral("dark")}) {
            theme->setChoice(choice);
            QTest::qWait(900); // the theme change fades in
            QImage image = view->grabWindow();
            QVERIFY(image.save(dir + QStringLiteral("/account-%1-%2.png").arg(name, choice)));
        }
        theme->setChoice(QStringLiteral("light"));
    }
    void show(const QString& which) {
        root->setProperty("view", which);
    }

private Q_SLOTS:
    void initTestCase() {
        AppBottomSheetApi().setAnimationsDisabled(true);
        qml::register_cr_feature_account();
    }

    void init() {
        f.start();
        context = std::make_unique<AppContext>(f.scope.get());
        theme = std::make_unique<ThemeState>(nullptr);
        view = std::make_unique<QQuickView>();
        prepareKitEngine(view->engine());
        context->attach(view->engine());
        theme->attach(view->engine());
        view->setResizeMode(QQuickView::SizeRootObjectToView);
        view->setInitialProperties({{"view", QStringLiteral("none")}});
        view->setSource(QUrl::fromLocalFile(QStringLiteral(ACCOUNT_SCENE)));
        for (const auto& e : view->errors())
            qWarning() << e.toString();
        QCOMPARE(view->status(), QQuickView::Ready);
        root = view->rootObject();
        view->resize(1200, 1000);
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

    void storeSectionsPricesAndCart() {
        show(QStringLiteral("store"));
        // Hosting: the subscription on top, then five add-ons priced in their own currencies.
        QTRY_COMPARE(named("planCard").size(), 3);
        QTRY_COMPARE(texts("addonPrice").size(), 5);
        QCOMPARE(texts("addonPrice"), (QStringList{"INR 499.00", "USD 12.99", "JPY 1800", "KWD 12.345",
                                                   "INR 9000000000000001.23"}));
        QVERIFY(showsText(QStringLiteral("Initial term; renews on your billing schedule.")));
        shot(QStringLiteral("store-hosting"));

        click(named("addonAdd").value(0));
        QTRY_COMPARE(f.commerce().cartItems.size(), size_t(1));
        QVERIFY(sameMap(f.commerce().cartItems[0]["product"], Json::parse(R"({"service":"application-slots","quantity":1})")));
        QVERIFY(f.commerce().cartItems[0]["workspaceId"] == 1001);
        QTRY_VERIFY(f.shown().contains(QStringLiteral("Added to your account cart.")));
        QTRY_VERIFY(named("addonAdd").value(0)->isEnabled());

        // Email: the quantity field decides the button; the term list comes from the configuration.
        click(control(QStringLiteral("Email")));
        QQuickItem* quantity = nullptr;
        QTRY_VERIFY((quantity = top("mailboxQuantity")));
        QQuickItem* add = top("mailboxesAdd");
        for (const auto& [text, enabled] : std::vector<std::pair<QString, bool>>{
                 {"0", false}, {"", false}, {"two", false}, {"101", false}, {"100", true}, {"1", true}, {"3", true}}) {
            quantity->setProperty("text", text);
            QTRY_COMPARE(add->isEnabled(), enabled);
        }
        click(add);
        QTRY_COMPARE(f.commerce().cartItems.size(), size_t(2));
        QVERIFY(sameMap(f.commerce().cartItems[1]["product"], Json::parse(R"({"service":"email","quantity":3,"termMonths":12})")));

        // Mailbox add-ons: a kind, an eligible mailbox and a pack; another kind forgets the mailbox.
        QTRY_VERIFY(top("mailAddons"));
        QObject* addons = top("mailAddons")->property("addons").value<QObject*>();
        QTRY_VERIFY(addons->property("hasCatalogue").toBool());
        QCOMPARE(addons->property("boxes").toList().size(), 2); // the one with storage already active is left out
        QVERIFY(!top("mailAddonAdd")->isEnabled());
        addons->setProperty("mailbox", QStringLiteral("mb-hello"));
        addons->setProperty("pack", 50);
        QTRY_VERIFY(top("mailAddonAdd")->isEnabled());
        shot(QStringLiteral("store-email"));
        click(control(QStringLiteral("Extra sending allowance")));
        QTRY_COMPARE(addons->property("mailbox").toString(), QString());
        QVERIFY(!top("mailAddonAdd")->isEnabled());
        QCOMPARE(addons->property("boxes").toList().size(), 1); // only the paid one
        QVERIFY(showsText(QStringLiteral("5000 recipient deliveries / INR 299.00")));
        addons->setProperty("mailbox", QStringLiteral("mb-hello"));
        QTRY_VERIFY(top("mailAddonAdd")->isEnabled());
        click(top("mailAddonAdd"));
        QTRY_COMPARE(f.commerce().cartItems.size(), size_t(3));
        QVERIFY(sameMap(f.commerce().cartItems[2]["product"], Json::parse(R"({"service":"mail-addon","kind":"sending","mailboxId":"mb-hello","quantity":1,"termMonths":1})")));

        // Databases and storage.
        click(control(QStringLiteral("Databases")));
        QTRY_COMPARE(texts("addonPrice"), (QStringList{"INR 299.00", "EUR 7.50"}));
        click(control(QStringLiteral("Storage")));
        QTRY_COMPARE(named("lifetimeAdd").size(), 2);
        QVERIFY(showsText(QStringLiteral("1000 GB / lifetime")));
        QVERIFY(showsText(QStringLiteral("INR 39999.00")));
        shot(QStringLiteral("store-storage"));
        click(named("lifetimeAdd").value(1));
        QTRY_COMPARE(f.commerce().cartItems.size(), size_t(4));
        QVERIFY(sameMap(f.commerce().cartItems[3]["product"], Json::parse(R"({"service":"storage","capacityGb":1000,"termMonths":12,"billingMode":"lifetime"})")));
    }

    void storeFailuresAndPricesItCannotShow() {
        f.commerce().configuration = Json::object();
        f.commerce().quotes[QStringLiteral("resource-disk/memory")] =
            Json::parse(R"({"currency":"KWD","exponent":4,"subtotalMinor":12345})");
        f.commerce().quotes.erase(QStringLiteral("resource-disk/shared-cpu"));
        f.commerce().failConfiguration = 1;
        show(QStringLiteral("store"));
        QTRY_VERIFY(top("storeError"));
        QTRY_VERIFY(showsText(QStringLiteral("Price unavailable")));
        QTRY_VERIFY(showsText(failureTextForStatus(404)));
        QVERIFY(control(QStringLiteral("Retry availability")));
        // Without mail terms or plans the buttons stay off.
        click(control(QStringLiteral("Email")));
        QTRY_VERIFY(top("mailboxesAdd"));
        QVERIFY(!top("mailboxesAdd")->isEnabled());
        click(control(QStringLiteral("Retry Store")));
        QTRY_VERIFY(!top("storeError"));
        QVERIFY(!top("mailboxesAdd")->isEnabled());
    }

    void subscriptionChangeReachesCheckedCheckout() {
        f.commerce().subscriptionSeed["plans"].push_back(Json{{"priceId", "price_plain"}});
        show(QStringLiteral("billing"));
        QTRY_COMPARE(named("planCard").size(), 4);
        QStringList titles;
        for (auto* card : named("planCard"))
            titles << card->property("title").toString();
        QCOMPARE(titles, (QStringList{"Starter", "Growth", "Scale", "Hosting plan"}));
        QVERIFY(!showsText(QStringLiteral("Pending change")));
        shot(QStringLiteral("billing"));

        // The second card's own button.
        QQuickItem* select = nullptr;
        std::function<void(QQuickItem*)> find = [&](QQuickItem* item) {
            if (item->inherits("QQuickAbstractButton") && item->property("text").toString() == "Select plan")
                select = item;
            for (auto* c : item->childItems())
                find(c);
        };
        find(named("planCard").value(1));
        click(select);
        ApiFormState* form = openForm();
        QVERIFY(form);
        QCOMPARE(form->text(QStringLiteral("priceId")), QStringLiteral("price_growth_m"));
        QCOMPARE(form->text(QStringLiteral("provider")), QStringLiteral("cashfree"));
        form->setText(QStringLiteral("acceptedRemediationWarning"), QStringLiteral("true"));
        click(top("apiFormConfirm"));
        QTRY_COMPARE(f.browser.opened.size(), 1);
        QCOMPARE(QString::fromStdString(f.commerce().billingRequests.at(0).dump()),
                 R"({"kind":"subscription-change","workspaceId":1001,"input":{"priceId":"price_growth_m","acceptedRemediationWarning":true,"provider":"cashfree"}})");
        QCOMPARE(f.browser.opened[0].toString(), f.service->origin() + "/api/v1/native/billing/view?order=7001");
        QTRY_VERIFY(f.shown().contains(billingtext::completeInBrowser));

        // The form made the view load again: the pending change and its payment.
        QTRY_VERIFY(showsText(QStringLiteral("Pending change")));
        shot(QStringLiteral("billing-pending"));
        click(control(QStringLiteral("Complete payment")));
        form = openForm();
        click(top("apiFormConfirm"));
        QTRY_COMPARE(f.commerce().billingRequests.size(), 2);
        QCOMPARE(QString::fromStdString(f.commerce().billingRequests.at(1).dump()),
                 R"({"kind":"subscription-payment","workspaceId":1001,"changeId":"chg-7001","input":{"provider":"cashfree"}})");
        QTRY_COMPARE(f.browser.opened.size(), 2);

        // A hostile link from the service is never opened.
        f.commerce().checkoutUrl = QStringLiteral("https://checkout.evil.example/api/v1/native/billing/view");
        QTRY_VERIFY(!top("apiForm"));
        click(control(QStringLiteral("Complete payment")));
        form = openForm();
        click(top("apiFormConfirm"));
        QTRY_VERIFY(f.shown().contains(billingtext::invalidDestination));
        QCOMPARE(f.browser.opened.size(), 2);

        // Cancelling the pending change is a plain delete of its id.
        QTRY_VERIFY(!top("apiForm"));
        click(control(QStringLiteral("Cancel pending change")));
        form = openForm();
        click(top("apiFormConfirm"));
        QTRY_VERIFY(!showsText(QStringLiteral("Pending change")));
        QCOMPARE(f.service->requestsTo(QStringLiteral("/api/v1/workspaces/1001/subscription/changes/chg-7001")).size(), 1);

        // Without a workspace: only the line, and nothing is asked.
        crtest::wait(f.session().logout(false));
        QTRY_VERIFY(top("billingNoWorkspace"));
        QVERIFY(!top("planCard"));
    }

    void storageBillingChangesAllocation() {
        f.spaceBilling(QStringLiteral("sp-1")) = Json::parse(R"({
            "usage": {"storedBytes": 53687091200, "remainingBytes": 53687091200, "downloadedBytesThisMonth": 1536},
            "allocations": [{"storageClass": "general", "allocatedBytes": 107374182400, "currency": "INR",
                             "monthlyAmountMinor": 49900, "termEndsAt": "2027-03-31"},
                            {"storageClass": "media", "allocatedBytes": 53687091200, "currency": "KWD", "exponent": 9,
                             "monthlyAmountMinor": 1, "termEndsAt": "2027-01-31", "cancelAtPeriodEnd": true}],
            "canManage": true,
            "pendingChanges": [{"billingOrderPublicId": "6001"}, {"status": "Pending"}, {"billingOrderPublicId": "6x"}],
            "paymentProviders": ["cashfree"]})");
        show(QStringLiteral("storage"));
        QTRY_VERIFY(control(QStringLiteral("Pay order 6001")));
        QVERIFY(!control(QStringLiteral("Pay order 6x")));
        QCOMPARE(named("allocationCard").size(), 2);
        QVERIFY(showsText(QStringLiteral("50.0 GB")));
        QVERIFY(showsText(QStringLiteral("₹499.00 / month")));
        QVERIFY(showsText(QStringLiteral("Price unavailable / month")));
        QVERIFY(showsText(QStringLiteral("Current term ends 31 Mar 2027")));
        shot(QStringLiteral("storage-billing"));

        click(control(QStringLiteral("Change allocation")));
        ApiFormState* form = openForm();
        QCOMPARE(form->text(QStringLiteral("storageClass")), QStringLiteral("general"));
        form->setText(QStringLiteral("allocatedGb"), QStringLiteral("200"));
        click(top("apiFormConfirm"));
        QTRY_COMPARE(f.browser.opened.size(), 1);
        QCOMPARE(QString::fromStdString(f.commerce().billingRequests.at(0).dump()),
                 R"({"kind":"storage-allocation","spaceId":"sp-1","input":{"allocatedGb":200,"storageClass":"general","provider":"cashfree"}})");

        // The new order is listed once the view has loaded again; paying it sends its id as a number.
        QTRY_VERIFY(control(QStringLiteral("Pay order 7001")));
        click(control(QStringLiteral("Pay order 7001")));
        form = openForm();
        click(top("apiFormConfirm"));
        QTRY_COMPARE(f.commerce().billingRequests.size(), 2);
        QCOMPARE(QString::fromStdString(f.commerce().billingRequests.at(1).dump()),
                 R"({"kind":"storage-payment","spaceId":"sp-1","orderId":7001,"input":{"provider":"cashfree"}})");
        QTRY_COMPARE(f.browser.opened.size(), 2);

        // Without canManage only the refresh is offered.
        f.spaceBilling(QStringLiteral("sp-1"))["canManage"] = false;
        QTRY_VERIFY(!top("apiForm"));
        click(control(QStringLiteral("Refresh billing")));
        QTRY_VERIFY(!control(QStringLiteral("Change allocation")));
        QVERIFY(!control(QStringLiteral("Storage renewal")));
        QVERIFY(!control(QStringLiteral("Pay order 6001")));
        QVERIFY(control(QStringLiteral("Refresh billing")));
    }
};

CR_TEST_MAIN(TestStoreViews)
#include "tst_store_views.moc"
