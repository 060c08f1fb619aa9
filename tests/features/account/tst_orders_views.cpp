// The orders view and the workspace package checkout in a real window against the local service:
// orders newest first with older pages on demand, receipts saved through the save dialog (a failed
// write keeps the file that was there), and a package quoted with a coupon, bought with the legal
// documents accepted, paid through the checked browser checkout and set up as a new workspace.
// With CR_SCREENSHOT_DIR set, pictures of the orders list and the package checkout go there.
#include "account_fixture.h"
#include "area_orders.h"
#include "features/account/native_invoices.h"
#include "features/account/workspace_checkout.h"
#include "kit/api_form.h"
#include "kit/billing_workflows.h"
#include "kit/kit_engine.h"
#include "kit/theme/theme_state.h"
#include "kit/widgets/app_bottom_sheet.h"
#include "navigation/app_context.h"
#include "navigation/router.h"
#include "navigation/view_links.h"

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/resource.h>

using namespace cr;

namespace cr::qml {
void register_cr_feature_account();
}

namespace tst_orders_views_ns {

// The save dialog: answers what the test queued, and records what it was asked.
class AnsweringDialogs : public FileSelector {
public:
    QList<std::optional<QString>> answers;
    QStringList suggested;
    QCoro::Task<std::optional<QString>> pickFolder(QString) override { co_return std::nullopt; }
    QCoro::Task<QStringList> openFiles(QString, QList<FileFilter>, bool) override { co_return QStringList(); }
    QCoro::Task<std::optional<QString>> saveLocation(QString, QString name) override {
        suggested << name;
        co_return answers.isEmpty() ? std::nullopt : answers.takeFirst();
    }
};

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
void writeAll(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}
QString dumped(const Json& v) {
    return QString::fromStdString(nlohmann::json::parse(v.dump()).dump());
}



class TestOrdersViews : public QObject {
    Q_OBJECT
    AccountFixture f;
    AnsweringDialogs dialogs;
    std::unique_ptr<AppContext> context;
    std::unique_ptr<ThemeState> theme;
    std::unique_ptr<QQuickView> view;
    QQuickItem* root = nullptr;

    devservice::OrdersArea& orders() { return devservice::ordersArea(*f.service); }
    Router& router() { return f.scope->read(routerProvider); }

    QList<QQuickItem*> named(const char* name, QQuickItem* within = nullptr) const {
        QList<QQuickItem*> out;
        std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
            if (!item->isVisible())
                return;
            if (item->objectName() == QLatin1String(name))
                out << item;
            for (auto* child : item->childItems())
                walk(child);
        };
        walk(within ? within : view->contentItem());
        return out;
    }
    QQuickItem* top(const char* name) const {
        const auto items = named(name);
        return items.isEmpty() ? nullptr : items.last();
    }
    QQuickItem* control(const QString& text) const {
        QQuickItem* found = nullptr;
        std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
            if (!item->isVisible())
                return;
            if (item->inherits("QQuickAbstractButton") && item->property("text").toString() == text)
                found = item;
            for (auto* child : item->childItems())
                walk(child);
        };
        walk(view->contentItem());
        return found;
    }
    QStringList texts(const char* name, const char* property = "text") const {
        QStringList out;
        for (auto* item : named(name))
            out << item->property(property).toString();
        return out;
    }
    bool showsText(const QString& text) const {
        bool found = false;
        std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
            if (!item->isVisible())
                return;
            if ((item->inherits("QQuickText") || item->inherits("QQuickTextEdit")) &&
                item->property("text").toString() == text)
                found = true;
            for (auto* child : item->childItems())
                walk(child);
        };
        walk(view->contentItem());
        return found;
    }
    void click(QQuickItem* item) {
        QVERIFY(item);
        QTRY_VERIFY(item->isEnabled());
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
    ApiFormState* openForm(const QString& title) {
        QQuickItem* panel = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT_HELPER((panel = top("apiForm")), 30000);
        Q_UNUSED(title);
        return panel->property("form").value<ApiFormState*>();
    }
    QObject* purchaseState() const {
        QQuickItem* sheet = top("workspacePurchase");
        return sheet ? sheet->property("purchase").value<QObject*>() : nullptr;
    }
    void shot(const QString& name) {
        const QString dir = qEnvironmentVariable("CR_SCREENSHOT_DIR");
        if (dir.isEmpty())
            return;
        for (const QString& choice : {QStringLiteral("light"), QStringLiteral("dark")}) {
            theme->setChoice(choice);
            QTest::qWait(900); // the theme change fades in
            QVERIFY(view->grabWindow().save(dir + QStringLiteral("/account-%1-%2.png").arg(name, choice)));
        }
        theme->setChoice(QStringLiteral("light"));
    }
    void go(const QString& location) {
        crtest::wait(router().navigate(location));
    }
    QString address(const QString& key) {
        return ViewLinks::value(router(), key).value_or(QString());
    }

private Q_SLOTS:
    void initTestCase() {
        AppBottomSheetApi().setAnimationsDisabled(true);
        qml::register_cr_feature_account();
    }

    void init() {
        f.start();
        f.components->registerComponent(component::fileSelector, &dialogs);
        context = std::make_unique<AppContext>(f.scope.get());
        theme = std::make_unique<ThemeState>(nullptr);
        view = std::make_unique<QQuickView>();
        prepareKitEngine(view->engine());
        context->attach(view->engine());
        theme->attach(view->engine());
        view->setResizeMode(QQuickView::SizeRootObjectToView);
        view->setSource(QUrl::fromLocalFile(QFileInfo(QStringLiteral(ACCOUNT_SCENE)).dir().filePath("OrdersScene.qml")));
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
        dialogs.answers.clear();
        dialogs.suggested.clear();
        f.stop();
    }

    void ordersNewestFirstOlderPagesOnDemand() {
        root->setProperty("view", QStringLiteral("invoices"));
        QTRY_COMPARE(texts("orderCard", "title"),
                     (QStringList{"Hosting plan renewal", "3 mailboxes / 12 months", "Hosting storage"}));
        QCOMPARE(texts("orderLine"), (QStringList{"#ORD-107 / paid", "#ORD-106 / payment pending", "#ORD-105 / paid Out"}));
        QCOMPARE(texts("orderAmount"), (QStringList{"INR 588.82", "INR 990.00", "USD 12.99"}));
        // No paid line while unpaid; one receipt button per payment.
        QCOMPARE(texts("orderPaid"), (QStringList{"Paid 10 Dec 2026", "Paid 28 Nov 2026"}));
        QCOMPARE(named("saveReceipt").size(), 3);
        QCOMPARE(dumped(orders().invoiceInputs.at(0)), QStringLiteral("{}"));
        shot(QStringLiteral("orders"));

        // Older pages are appended below, each asked for with the cursor of the page before.
        click(top("olderOrders"));
        QTRY_COMPARE(named("orderCard").size(), 6);
        QCOMPARE(dumped(orders().invoiceInputs.at(1)), QStringLiteral(R"({"before":105})"));
        QCOMPARE(texts("orderCard", "title").mid(3), (QStringList{"1 extra databases", "Order", "Launch kit / halvex.example"}));
        click(top("olderOrders"));
        QTRY_COMPARE(named("orderCard").size(), 7);
        QCOMPARE(dumped(orders().invoiceInputs.at(2)), QStringLiteral(R"({"before":102})"));
        QTRY_VERIFY(!top("olderOrders")); // the last page names no older one

        // Refresh starts again from the newest page alone.
        click(top("invoicesRefresh"));
        QTRY_COMPARE(named("orderCard").size(), 3);
        QCOMPARE(dumped(orders().invoiceInputs.at(3)), QStringLiteral("{}"));
        QVERIFY(top("olderOrders"));

        // A failed page keeps the rows shown and says why.
        f.service->failNext(QStringLiteral("/api/v1/native/commerce"), 500);
        click(top("olderOrders"));
        QTRY_VERIFY(top("invoicesError"));
        QCOMPARE(named("orderCard").size(), 3);
        QVERIFY(top("olderOrders")->isEnabled());

        // Another workspace: its own orders only, and its empty list says so.
        crtest::wait(f.session().activate(QStringLiteral("1002")));
        QTRY_COMPARE(texts("orderCard", "title"), (QStringList{"Client projects hosting"}));
        QVERIFY(!top("invoicesError"));
        orders().orders[QStringLiteral("1001")] = Json::array();
        crtest::wait(f.session().activate(QStringLiteral("1001")));
        QTRY_VERIFY(showsText(QStringLiteral("No orders yet.")));
        QVERIFY(!top("orderCard"));

        // Signed out: nothing to load, and nothing to refresh.
        crtest::wait(f.session().logout(false));
        QTRY_VERIFY(top("invoicesProgress"));
        QVERIFY(!top("invoicesRefresh")->isEnabled());
    }

    void receiptSavedAndFailedWriteKeepsFile() {
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("receipt.html"));
        orders().receipts[QStringLiteral("pay_1071")] = "<!doctype html><title>Receipt pay_1071</title><p>Paid</p>";
        root->setProperty("view", QStringLiteral("invoices"));
        QTRY_COMPARE(named("saveReceipt").size(), 3);

        // Saved where the user chose, under the suggested name.
        dialogs.answers << target;
        click(named("saveReceipt").value(0));
        QTRY_VERIFY(f.shown().contains(invoicetext::receiptSaved));
        QCOMPARE(dialogs.suggested, QStringList{"CV-payment-pay_1071.html"});
        QCOMPARE(readAll(target), orders().receipts[QStringLiteral("pay_1071")]);

        // Cancelled: nothing written, nothing said.
        const qsizetype said = f.shown().size();
        dialogs.answers << std::nullopt;
        click(named("saveReceipt").value(1));
        QTRY_COMPARE(dialogs.suggested.size(), 2);
        QCOMPARE(dialogs.suggested.last(), QStringLiteral("CV-payment-pay_1051.html"));
        QCOMPARE(readAll(target), orders().receipts[QStringLiteral("pay_1071")]);
        QCOMPARE(f.shown().size(), said);

        // A write that fails part-way (the file size limit) leaves the old file whole and says so.
        const QByteArray old(600, 'o');
        writeAll(target, old);
        orders().receipts[QStringLiteral("pay_1052")] = QByteArray(4000, 'n');
        dialogs.answers << target;
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit saved{};
        getrlimit(RLIMIT_FSIZE, &saved);
        rlimit small = saved;
        small.rlim_cur = 1024;
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
        click(named("saveReceipt").value(2));
        QTRY_COMPARE(f.shown().size(), said + 1);
        setrlimit(RLIMIT_FSIZE, &saved);
        QCOMPARE(f.shown(), (QStringList{invoicetext::receiptSaved, failure::genericAction}));
        QCOMPARE(dialogs.suggested.last(), QStringLiteral("CV-payment-pay_1052.html"));
        QCOMPARE(readAll(target), old);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"receipt.html"});

        // A download that fails asks no dialog.
        f.service->failNext(QStringLiteral("/api/v1/workspaces/1001/payments/pay_1071/receipt"), 404);
        click(named("saveReceipt").value(0));
        QTRY_COMPARE(f.shown().size(), said + 2);
        QCOMPARE(dialogs.suggested.size(), 3);
        QCOMPARE(readAll(target), old);
    }

    void packageBoughtPaidAndConfigured_data() {
        QTest::addColumn<bool>("firstWorkspace");
        QTest::addColumn<bool>("trial");
        QTest::newRow("organisation, paid in the browser") << false << false;
        QTest::newRow("first workspace on a trial") << true << true;
    }
    void packageBoughtPaidAndConfigured() {
        QFETCH(bool, firstWorkspace);
        QFETCH(bool, trial);
        orders().firstWorkspace = firstWorkspace;
        go(QStringLiteral("/account/workspaces?workspace=1001"));
        root->setProperty("view", QStringLiteral("workspaces"));
        QTRY_COMPARE(named("packageCard").size(), 3);
        QCOMPARE(texts("packagePrice"), (QStringList{"INR 499.00 / 1 month", "INR 4990.00 / 1 year",
                                                     "INR 1499.00 / 3 month", "USD 1299.00 / 1 year"}));
        if (!trial)
            shot(QStringLiteral("packages"));

        // The quote: a refused coupon stays in the form with its text; an accepted one prices the quote.
        click(named("packagePrice").value(0));
        ApiFormState* form = openForm(QStringLiteral("Review package quote"));
        QVERIFY(form);
        QCOMPARE(form->path(), QStringLiteral("/api/v1/public/checkout-quotes"));
        if (!trial) {
            form->setText(QStringLiteral("couponCode"), QStringLiteral("SPRING99"));
            click(top("apiFormConfirm"));
            QTRY_COMPARE(form->errorText(), failureTextForStatus(422));
            QVERIFY(top("apiForm"));
            form->setText(QStringLiteral("couponCode"), QStringLiteral("LAUNCH20"));
        }
        click(top("apiFormConfirm"));
        QTRY_VERIFY(top("workspacePurchase"));
        const int quotes = int(orders().quoteRequests.size());
        QCOMPARE(dumped(orders().quoteRequests.last()),
                 trial ? QStringLiteral(R"({"priceId":"price_solo_m"})")
                       : QStringLiteral(R"({"couponCode":"LAUNCH20","priceId":"price_solo_m"})"));
        QTRY_COMPARE(named("policyAccept").size(), 2);
        if (!trial)
            QVERIFY(showsText(QStringLiteral("Coupon LAUNCH20: 20% off the first term")));
        QVERIFY(!showsText(QString::fromStdString(orders().quotes.begin()->first))); // the token is never shown
        QVERIFY(top("startTrial")); // the quote offers a trial

        // Every document must be accepted before anything is sent.
        QObject* purchase = purchaseState();
        QVERIFY(purchase);
        click(named("policyAccept").value(0));
        QTRY_COMPARE(purchase->property("accepted").toStringList(), QStringList{"terms-of-service"});
        click(top("purchaseConfirm"));
        QTRY_VERIFY(showsText(checkouttext::acceptEach));
        QVERIFY(orders().purchaseRequests.isEmpty());
        click(named("policyAccept").value(1));
        QTRY_COMPARE(purchase->property("accepted").toStringList().size(), 2);
        if (trial)
            click(top("startTrial"));
        QTRY_COMPARE(purchase->property("startTrial").toBool(), trial);
        if (!trial)
            shot(QStringLiteral("package-purchase"));
        click(top("purchaseConfirm"));
        QTRY_VERIFY(!top("workspacePurchase"));
        QCOMPARE(orders().purchaseRequests.size(), 1);
        const QString token = QString::fromStdString(orders().purchaseRequests[0]["quoteToken"].get<std::string>());
        QVERIFY(token.startsWith(QStringLiteral("qt-%1-").arg(quotes)));
        QCOMPARE(dumped(orders().purchaseRequests[0]),
                 dumped(Json::parse(QStringLiteral(R"({"quoteToken":"%1","startTrial":%2,"legalAcceptances":[
                     {"documentId":"terms-of-service","version":"2026-11","contentHash":"sha256:7d1e0c"},
                     {"documentId":"privacy-notice","version":"4","contentHash":"sha256:41aa9b"}]})")
                                        .arg(token, trial ? "true" : "false")
                                        .toStdString())));

        // The new checkout is in the address and on screen.
        QTRY_COMPARE(address(QStringLiteral("checkout")), QStringLiteral("480001"));
        QTRY_VERIFY(top("checkoutSetup"));
        if (!trial) {
            QTRY_VERIFY(top("completePayment"));
            QVERIFY(!top("configureWorkspace"));
            click(top("completePayment"));
            form = openForm(QStringLiteral("Pay for workspace"));
            QCOMPARE(form->text(QStringLiteral("provider")), QStringLiteral("cashfree"));
            QCOMPARE(form->text(QStringLiteral("customerName")), QStringLiteral("Asha Rao"));
            QCOMPARE(form->text(QStringLiteral("customerEmail")), QStringLiteral("asha@halvex.example"));
            click(top("apiFormConfirm"));
            QTRY_COMPARE(f.browser.opened.size(), 1);
            QCOMPARE(dumped(f.commerce().billingRequests.last()),
                     QStringLiteral(R"({"checkoutId":480001,"input":{"customerEmail":"asha@halvex.example","customerName":"Asha Rao","provider":"cashfree"},"kind":"checkout"})"));
            QVERIFY(f.browser.opened[0].toString().startsWith(f.service->origin() + checkoutViewPath + "?"));
            QTRY_VERIFY(f.shown().contains(billingtext::completeInBrowser));
            QTRY_VERIFY(!top("apiForm"));
            QTRY_VERIFY(top("completePayment")); // still offered while the payment is pending
            shot(QStringLiteral("package-checkout"));

            // The service verifies the payment; the user asks for the status.
            orders().setStatus(480001, QStringLiteral("workspace_setup_pending"));
            click(top("refreshCheckout"));
        }
        QTRY_VERIFY(top("configureWorkspace"));
        QVERIFY(!top("completePayment"));

        // The set-up: billing details into billingProfile, the profile only for a first workspace.
        click(top("configureWorkspace"));
        form = openForm(QStringLiteral("Configure workspace"));
        QCOMPARE(form->text(QStringLiteral("type")), QStringLiteral("personal"));
        QCOMPARE(form->text(QStringLiteral("billingTimezone")), QStringLiteral("Asia/Kolkata"));
        QCOMPARE(form->text(QStringLiteral("displayName")), QStringLiteral("Asha Rao"));
        form->setText(QStringLiteral("name"), QStringLiteral("Halvex Labs"));
        if (!firstWorkspace)
            form->setText(QStringLiteral("type"), QStringLiteral("organisation"));
        else
            QCOMPARE(form->text(QStringLiteral("personalEmail")), QStringLiteral("asha@halvex.example"));
        form->setText(QStringLiteral("addressLine1"), QStringLiteral("12 Lake Road"));
        form->setText(QStringLiteral("city"), QStringLiteral("Pune"));
        form->setText(QStringLiteral("region"), QStringLiteral("Maharashtra"));
        form->setText(QStringLiteral("postalCode"), QStringLiteral("411001"));
        form->setText(QStringLiteral("countryCode"), QStringLiteral("in"));
        click(top("apiFormConfirm"));
        QTRY_VERIFY(!top("apiForm"));
        QCOMPARE(orders().setupRequests.size(), 1);
        const QString billing =
            R"("billingProfile":{"addressLine1":"12 Lake Road","city":"Pune","contactEmail":"asha@halvex.example","countryCode":"IN","displayName":"Asha Rao","postalCode":"411001","region":"Maharashtra"})";
        QCOMPARE(dumped(orders().setupRequests[0]),
                 firstWorkspace
                     ? QStringLiteral(R"({%1,"billingTimezone":"Asia/Kolkata","name":"Halvex Labs","profile":{"displayName":"Asha Rao","email":"asha@halvex.example"},"type":"personal"})").arg(billing)
                     : QStringLiteral(R"({%1,"billingTimezone":"Asia/Kolkata","name":"Halvex Labs","organisation":{"displayName":null},"type":"organisation"})").arg(billing));

        // The new workspace is the account's, and the checkout offers nothing more.
        QTRY_VERIFY(f.session().state().workspaces.dump().find("Halvex Labs") != std::string::npos);
        QTRY_VERIFY(!top("configureWorkspace"));
        QVERIFY(!top("completePayment"));

        click(top("backToPackages"));
        QTRY_COMPARE(address(QStringLiteral("checkout")), QString());
        QTRY_COMPARE(named("checkoutRow").size(), 1);
    }

    void checkoutFromAddress_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("opens");
        QTest::newRow("six digits") << "480007" << true;
        QTest::newRow("five digits") << "48000" << false;
        QTest::newRow("seven digits") << "4800071" << false;
        QTest::newRow("letters") << "abcdef" << false;
    }
    void checkoutFromAddress() {
        QFETCH(QString, key);
        QFETCH(bool, opens);
        orders().checkouts[480007] = Json::parse(R"({"checkoutId":480007,"packageName":"Studio","package":"Studio",
            "status":"payment_failed","checkoutStatus":"open","isFirstWorkspace":false,"profileDefaults":{}})");
        go(QStringLiteral("/account/workspaces?workspace=1001&checkout=") + key);
        root->setProperty("view", QStringLiteral("workspaces"));
        if (opens) {
            QTRY_VERIFY(top("completePayment")); // a failed payment is offered again
            QVERIFY(!top("packageCard"));
            click(top("completePayment"));
            ApiFormState* form = openForm(QStringLiteral("Pay for workspace"));
            QCOMPARE(form->text(QStringLiteral("customerName")), QString());
        } else {
            QTRY_COMPARE(named("packageCard").size(), 3);
            QTRY_COMPARE(texts("checkoutRow", "title"), QStringList{"Studio"});
            QCOMPARE(texts("checkoutRow", "subtitle"), QStringList{"open · payment_failed"});
            QVERIFY(!top("checkoutSetup"));
            // Choosing a row puts its checkout in the address.
            click(top("checkoutRow"));
            QTRY_COMPARE(address(QStringLiteral("checkout")), QStringLiteral("480007"));
            QTRY_VERIFY(top("checkoutSetup"));
        }
    }
};

} // namespace tst_orders_views_ns

CR_TEST_MAIN(tst_orders_views_ns::TestOrdersViews)
#include "tst_orders_views.moc"
