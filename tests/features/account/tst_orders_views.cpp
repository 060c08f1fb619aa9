// The orders view and the workspace package checkout in a real window against the local service:
// orders newest first with older pages on demand, receipts saved through the save dialog (a failed
// write keeps the file that was there), and a package quoted with a coupon, bought with the legal
// documents accepted, paid through the checked browser checkout and set up as a new workspace.
// With CR_SCREENSHOT_DIR set, pictures of the orders list and the package checkout go there.
#include "account_window.h"
#include "area_orders.h"
#include "core/api/api_failure.h"
#include "features/account/native_invoices.h"
#include "features/account/workspace_checkout.h"
#include "kit/billing_workflows.h"
#include "navigation/view_links.h"

#include <QQuickItem>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/resource.h>

using namespace cr;
using namespace accountwindow;

namespace tst_orders_views_ns {

// The save dialog: answers what the test queued, and records what it was asked.
class AnsweringDialogs : public FileSelector {
public:
    // Used up from the front, one per save dialog. A queued nullopt stands for a cancelled dialog,
    // and an empty queue is answered the same way.
    QList<std::optional<QString>> answers;
    QStringList suggested;
    QCoro::Task<std::optional<QString>> pickFolder(QString) override { co_return std::nullopt; }
    QCoro::Task<QStringList> openFiles(QString, QList<FileFilter>, bool) override { co_return QStringList(); }
    // The name is recorded before the answer is given, so the length of suggested counts the
    // dialogs asked for, cancelled ones included.
    QCoro::Task<std::optional<QString>> saveLocation(QString, QString name) override {
        suggested << name;
        co_return answers.isEmpty() ? std::nullopt : answers.takeFirst();
    }
};

// Gives empty bytes when the file cannot be opened, so a missing file and an empty one look alike
// to the caller.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
void writeAll(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}
// Parses the text again into nlohmann::json, which sorts object keys, so bodies can be compared
// whatever order they were built in. Expected literals compared with this result must therefore
// have sorted keys; the order of arrays still counts.
QString dumped(const Json& v) {
    return QString::fromStdString(nlohmann::json::parse(v.dump()).dump());
}

// Each test and each data row gets its own window and service from init, while the browser and the
// dialogs are members shared by them all and are reset between runs.
class TestOrdersViews : public QObject {
    Q_OBJECT
    RecordingBrowser browser;
    AnsweringDialogs dialogs;
    // Declared after browser and dialogs, which the window is handed by reference and by pointer,
    // so that it is destroyed before them.
    std::unique_ptr<crtest::LiveWindow> w;

    // Belongs to the service of the current window. What a test changes here lasts no longer than
    // that window, so expected orders, quotes and failures are set up again in each test.
    devservice::OrdersArea& orders() { return devservice::ordersArea(w->service()); }
    Router& router() { return w->router(); }
    QStringList shown(const QString& name, const char* property = "text") {
        return texts(*w, name, property);
    }
    // The state object behind the open purchase sheet, or null when no sheet is shown. Fetch it
    // again for each new sheet.
    QObject* purchaseState() {
        QQuickItem* sheet = top(*w, QStringLiteral("workspacePurchase"));
        return sheet ? sheet->property("purchase").value<QObject*>() : nullptr;
    }
    // A key missing from the address reads as a null string, so comparing with QString() checks
    // that it is gone.
    QString address(const QString& key) { return ViewLinks::value(router(), key).value_or(QString()); }

private Q_SLOTS:
    // Runs before each test and each data row. The dialogs are registered before any page is
    // opened, so that saving a receipt reaches the queue above, and the log is cleared last so
    // that it starts empty for the test.
    void init() {
        browser.opened.clear();
        browser.opens = true;
        w = openWindow(browser);
        QVERIFY(w->ok());
        w->components().registerComponent(component::fileSelector, &dialogs);
        w->service().clearLog();
    }
    // Runs after a failed test too, so answers left in the queue cannot be handed to the next one.
    void cleanup() {
        w.reset();
        dialogs.answers.clear();
        dialogs.suggested.clear();
    }

    // The seven orders arrive in pages of 3, 3 and 1. Each step checks the rows on screen together
    // with the input the service received, so a view that shows the right rows after asking
    // wrongly still fails.
    void ordersNewestFirstOlderPagesOnDemand() {
        QVERIFY(w->open(QStringLiteral("/account/invoices?workspace=1001")));
        // Waits, since the page arrives asynchronously. Once the cards are there, the comparisons
        // that follow can read the same page without waiting.
        QTRY_COMPARE(shown(QStringLiteral("orderCard"), "title"),
                     (QStringList{"Hosting plan renewal", "3 mailboxes / 12 months", "Hosting storage"}));
        QCOMPARE(shown(QStringLiteral("orderLine")),
                 (QStringList{"#ORD-107 / paid", "#ORD-106 / payment pending", "#ORD-105 / paid Out"}));
        QCOMPARE(shown(QStringLiteral("orderAmount")),
                 (QStringList{"INR 588.82", "INR 990.00", "USD 12.99"}));
        // No paid line while unpaid; one receipt button per payment.
        QCOMPARE(shown(QStringLiteral("orderPaid")), (QStringList{"Paid 10 Dec 2026", "Paid 28 Nov 2026"}));
        // Two paid orders give three buttons, so one of them was paid in two payments.
        QCOMPARE(w->count(QStringLiteral("saveReceipt")), 3);
        QCOMPARE(dumped(orders().invoiceInputs.at(0)), QStringLiteral("{}"));
        w->bothThemes(QStringLiteral("account-orders"));

        // Older pages are appended below, each asked for with the cursor of the page before.
        QVERIFY(tap(*w, QStringLiteral("olderOrders")));
        QTRY_COMPARE(w->count(QStringLiteral("orderCard")), 6);
        // The cursor is the number of the last order shown, 105 from ORD-105, and the service
        // answers with older ones. After the next three the cursor is 102.
        QCOMPARE(dumped(orders().invoiceInputs.at(1)), QStringLiteral(R"({"before":105})"));
        // Skips the three cards of the first page to look at the added ones alone.
        QCOMPARE(shown(QStringLiteral("orderCard"), "title").mid(3),
                 (QStringList{"1 extra databases", "Order", "Launch kit / halvex.example"}));
        QVERIFY(tap(*w, QStringLiteral("olderOrders")));
        QTRY_COMPARE(w->count(QStringLiteral("orderCard")), 7);
        QCOMPARE(dumped(orders().invoiceInputs.at(2)), QStringLiteral(R"({"before":102})"));
        QTRY_VERIFY(!top(*w, QStringLiteral("olderOrders"))); // the last page names no older one

        // Refresh starts again from the newest page alone.
        QVERIFY(tap(*w, QStringLiteral("invoicesRefresh")));
        QTRY_COMPARE(w->count(QStringLiteral("orderCard")), 3);
        QCOMPARE(dumped(orders().invoiceInputs.at(3)), QStringLiteral("{}"));
        QVERIFY(top(*w, QStringLiteral("olderOrders")));

        // A failed page keeps the rows shown and says why.
        w->service().failNext(QStringLiteral("/api/v1/native/commerce"), 500);
        QVERIFY(tap(*w, QStringLiteral("olderOrders")));
        QTRY_VERIFY(top(*w, QStringLiteral("invoicesError")));
        QCOMPARE(w->count(QStringLiteral("orderCard")), 3);
        QVERIFY(top(*w, QStringLiteral("olderOrders"))->isEnabled());

        // Another workspace: its own orders only, and its empty list says so.
        QVERIFY(switchWorkspace(*w, QStringLiteral("1002")));
        QTRY_COMPARE(shown(QStringLiteral("orderCard"), "title"), (QStringList{"Client projects hosting"}));
        QVERIFY(!top(*w, QStringLiteral("invoicesError")));
        // Emptied before switching back, so the empty text can appear only if the view asks the
        // service again and does not show the rows it had for this workspace.
        orders().orders[QStringLiteral("1001")] = Json::array();
        QVERIFY(switchWorkspace(*w, QStringLiteral("1001")));
        QTRY_VERIFY(w->textShown(QStringLiteral("No orders yet.")));
        QVERIFY(!top(*w, QStringLiteral("orderCard")));

        // Signed out: the window leaves the orders for the sign-in page and asks for no orders.
        crtest::wait(w->session().logout(false));
        // Counted after the sign-out has finished and before the page change is awaited, so a
        // request sent while the orders page closes would raise the number compared at the end.
        const qsizetype asked = w->service().requestsTo(QStringLiteral("/api/v1/native/commerce")).size();
        QTRY_COMPARE(router().path(), QStringLiteral("/login"));
        QVERIFY(w->waitGone(QStringLiteral("invoicesRefresh")));
        QVERIFY(!top(*w, QStringLiteral("orderCard")));
        QCOMPARE(w->service().requestsTo(QStringLiteral("/api/v1/native/commerce")).size(), asked);
    }

    // The receipt buttons are addressed by their place on screen: 0 is pay_1071, 1 is pay_1051 and
    // 2 is pay_1052. The steps share one target file and one growing list of notices, so their
    // order matters.
    void receiptSavedAndFailedWriteKeepsFile() {
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("receipt.html"));
        orders().receipts[QStringLiteral("pay_1071")] =
            "<!doctype html><title>Receipt pay_1071</title><p>Paid</p>";
        QVERIFY(w->open(QStringLiteral("/account/invoices?workspace=1001")));
        QTRY_COMPARE(w->count(QStringLiteral("saveReceipt")), 3);

        // Saved where the user chose, under the suggested name.
        dialogs.answers << target;
        QVERIFY(tap(*w, w->findAll(QStringLiteral("saveReceipt")).value(0)));
        // The notice comes at the end of the download, the dialog and the write, so waiting for it
        // makes the file ready to read.
        QTRY_VERIFY(noticesSoFar(*w).contains(invoicetext::receiptSaved));
        QCOMPARE(dialogs.suggested, QStringList{"CV-payment-pay_1071.html"});
        QCOMPARE(readAll(target), orders().receipts[QStringLiteral("pay_1071")]);

        // Cancelled: nothing written, nothing said.
        const qsizetype said = noticesSoFar(*w).size();
        dialogs.answers << std::nullopt;
        QVERIFY(tap(*w, w->findAll(QStringLiteral("saveReceipt")).value(1)));
        // A cancelled save gives no notice to wait for, so the second recorded dialog is the sign
        // that the request got that far.
        QTRY_COMPARE(dialogs.suggested.size(), 2);
        QCOMPARE(dialogs.suggested.last(), QStringLiteral("CV-payment-pay_1051.html"));
        QCOMPARE(readAll(target), orders().receipts[QStringLiteral("pay_1071")]);
        QCOMPARE(noticesSoFar(*w).size(), said);

        // A write that fails part-way (the file size limit) leaves the old file whole and says so.
        const QByteArray old(600, 'o');
        writeAll(target, old);
        orders().receipts[QStringLiteral("pay_1052")] = QByteArray(4000, 'n');
        dialogs.answers << target;
        // Going over the file size limit raises SIGXFSZ, which by default ends the process. With
        // the signal ignored the write returns an error instead, and that is the case under test.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit saved{};
        getrlimit(RLIMIT_FSIZE, &saved);
        rlimit small = saved;
        // Only the soft limit is lowered. The hard limit stays as it was, so the process may raise
        // the soft one again afterwards.
        small.rlim_cur = 1024;
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
        QVERIFY(tap(*w, w->findAll(QStringLiteral("saveReceipt")).value(2)));
        // The limit has to hold until the write has been tried, and the new notice marks that
        // point; it is lifted before the remaining checks.
        QTRY_COMPARE(noticesSoFar(*w).size(), said + 1);
        setrlimit(RLIMIT_FSIZE, &saved);
        QCOMPARE(noticesSoFar(*w), (QStringList{invoicetext::receiptSaved, failure::genericAction}));
        QCOMPARE(dialogs.suggested.last(), QStringLiteral("CV-payment-pay_1052.html"));
        QCOMPARE(readAll(target), old);
        // The listing shows that the failed write left no partial or temporary file beside the old
        // receipt.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"receipt.html"});

        // A download that fails asks no dialog.
        w->service().failNext(QStringLiteral("/api/v1/workspaces/1001/payments/pay_1071/receipt"), 404);
        QVERIFY(tap(*w, w->findAll(QStringLiteral("saveReceipt")).value(0)));
        QTRY_COMPARE(noticesSoFar(*w).size(), said + 2);
        QCOMPARE(dialogs.suggested.size(), 3);
        QCOMPARE(readAll(target), old);
    }

    // The two rows take different ways to the same set-up step: one uses a coupon and pays in the
    // browser, the other starts a trial and skips payment.
    void packageBoughtPaidAndConfigured_data() {
        QTest::addColumn<bool>("firstWorkspace");
        QTest::addColumn<bool>("trial");
        QTest::newRow("organisation, paid in the browser") << false << false;
        QTest::newRow("first workspace on a trial") << true << true;
    }
    void packageBoughtPaidAndConfigured() {
        QFETCH(bool, firstWorkspace);
        QFETCH(bool, trial);
        // Set before the page is opened, so that everything it loads already reflects this choice.
        orders().firstWorkspace = firstWorkspace;
        QVERIFY(w->open(QStringLiteral("/account/workspaces?workspace=1001")));
        QTRY_COMPARE(w->count(QStringLiteral("packageCard")), 3);
        // Three cards carry four prices, as one package is sold for two terms. Entry 0, INR 499.00
        // for a month, is the one chosen below and goes out as price_solo_m.
        QCOMPARE(shown(QStringLiteral("packagePrice")),
                 (QStringList{"INR 499.00 / 1 month", "INR 4990.00 / 1 year", "INR 1499.00 / 3 month",
                              "USD 1299.00 / 1 year"}));
        if (!trial)
            w->bothThemes(QStringLiteral("account-packages"));

        // The quote: a refused coupon stays in the form with its text; an accepted one prices the quote.
        QVERIFY(tap(*w, w->findAll(QStringLiteral("packagePrice")).value(0)));
        ApiFormState* form = awaitForm(*w);
        QVERIFY(form);
        QCOMPARE(form->path(), QStringLiteral("/api/v1/public/checkout-quotes"));
        if (!trial) {
            QVERIFY(fill(*w, QStringLiteral("couponCode"), QStringLiteral("SPRING99")));
            QVERIFY(confirm(*w));
            // The refusal has to leave the same form open, because the code is corrected in place
            // and the form confirmed again.
            QTRY_COMPARE(form->errorText(), failureTextForStatus(422));
            QVERIFY(top(*w, QStringLiteral("apiForm")));
            QVERIFY(fill(*w, QStringLiteral("couponCode"), QStringLiteral("LAUNCH20")));
        }
        // Both rows send their accepted quote here. The trial row left the coupon empty, and its
        // body must then have no couponCode key.
        QVERIFY(confirm(*w));
        QTRY_VERIFY(top(*w, QStringLiteral("workspacePurchase")));
        // Taken now to recognise the quote that is bought later, since the service numbers its
        // tokens by the quote requests it has received.
        const int quotes = int(orders().quoteRequests.size());
        QCOMPARE(dumped(orders().quoteRequests.last()),
                 trial ? QStringLiteral(R"({"priceId":"price_solo_m"})")
                       : QStringLiteral(R"({"couponCode":"LAUNCH20","priceId":"price_solo_m"})"));
        QTRY_COMPARE(w->count(QStringLiteral("policyAccept")), 2);
        if (!trial)
            QVERIFY(w->textShown(QStringLiteral("Coupon LAUNCH20: 20% off the first term")));
        QVERIFY(!w->textShown(
            QString::fromStdString(orders().quotes.begin()->first))); // the token is never shown
        QVERIFY(top(*w, QStringLiteral("startTrial")));               // the quote offers a trial

        // Every document must be accepted before anything is sent.
        QObject* purchase = purchaseState();
        QVERIFY(purchase);
        QVERIFY(tap(*w, w->findAll(QStringLiteral("policyAccept")).value(0)));
        QTRY_COMPARE(purchase->property("accepted").toStringList(), QStringList{"terms-of-service"});
        // Only one of the two documents is accepted at this point, so confirming must show the
        // text and leave the list of purchase requests empty.
        QVERIFY(tap(*w, QStringLiteral("purchaseConfirm")));
        QTRY_VERIFY(w->textShown(checkouttext::acceptEach));
        QVERIFY(orders().purchaseRequests.isEmpty());
        QVERIFY(tap(*w, w->findAll(QStringLiteral("policyAccept")).value(1)));
        QTRY_COMPARE(purchase->property("accepted").toStringList().size(), 2);
        if (trial)
            QVERIFY(tap(*w, QStringLiteral("startTrial")));
        // Checked in both rows: without a tap on the trial switch the purchase must stay an
        // ordinary one, even though the quote offers a trial.
        QTRY_COMPARE(purchase->property("startTrial").toBool(), trial);
        if (!trial)
            w->bothThemes(QStringLiteral("account-package-purchase"));
        QVERIFY(tap(*w, QStringLiteral("purchaseConfirm")));
        QTRY_VERIFY(!top(*w, QStringLiteral("workspacePurchase")));
        QCOMPARE(orders().purchaseRequests.size(), 1);
        const QString token =
            QString::fromStdString(orders().purchaseRequests[0]["quoteToken"].get<std::string>());
        // The purchase has to use the latest quote: if two quotes were requested, the token must
        // start with "qt-2-", and one from an earlier quote would not match.
        QVERIFY(token.startsWith(QStringLiteral("qt-%1-").arg(quotes)));
        // The token is copied from the request because the service makes it up; the rest is fixed.
        // Each acceptance names the document together with its version and content hash, so it is
        // tied to the text the user was shown. Both sides go through dumped, which leaves the
        // order of the acceptances significant.
        QCOMPARE(dumped(orders().purchaseRequests[0]),
                 dumped(Json::parse(QStringLiteral(R"({"quoteToken":"%1","startTrial":%2,"legalAcceptances":[
                     {"documentId":"terms-of-service","version":"2026-11","contentHash":"sha256:7d1e0c"},
                     {"documentId":"privacy-notice","version":"4","contentHash":"sha256:41aa9b"}]})")
                                        .arg(token, trial ? "true" : "false")
                                        .toStdString())));

        // The new checkout is in the address and on screen.
        QTRY_COMPARE(address(QStringLiteral("checkout")), QStringLiteral("480001"));
        QTRY_VERIFY(top(*w, QStringLiteral("checkoutSetup")));
        if (!trial) {
            QTRY_VERIFY(top(*w, QStringLiteral("completePayment")));
            QVERIFY(!top(*w, QStringLiteral("configureWorkspace")));
            QVERIFY(tap(*w, QStringLiteral("completePayment")));
            form = awaitForm(*w);
            // Provider, name and email are filled in before the user types anything, and
            // confirming sends them as they stand.
            QCOMPARE(form->text(QStringLiteral("provider")), QStringLiteral("cashfree"));
            QCOMPARE(form->text(QStringLiteral("customerName")), QStringLiteral("Asha Rao"));
            QCOMPARE(form->text(QStringLiteral("customerEmail")), QStringLiteral("asha@halvex.example"));
            QVERIFY(confirm(*w));
            QTRY_COMPARE(browser.opened.size(), 1);
            QCOMPARE(
                dumped(commerce(*w).billingRequests.last()),
                QStringLiteral(
                    R"({"checkoutId":480001,"input":{"customerEmail":"asha@halvex.example","customerName":"Asha Rao","provider":"cashfree"},"kind":"checkout"})"));
            // The address opened is on the service's own origin, at the checkout view path with a
            // query, so the browser does not go straight to the payment provider.
            QVERIFY(browser.opened[0].toString().startsWith(w->service().origin() + checkoutViewPath + "?"));
            QTRY_VERIFY(noticesSoFar(*w).contains(billingtext::completeInBrowser));
            QTRY_VERIFY(!top(*w, QStringLiteral("apiForm")));
            QTRY_VERIFY(
                top(*w, QStringLiteral("completePayment"))); // still offered while the payment is pending
            w->bothThemes(QStringLiteral("account-package-checkout"));

            // The service verifies the payment; the user asks for the status.
            orders().setStatus(480001, QStringLiteral("workspace_setup_pending"));
            QVERIFY(tap(*w, QStringLiteral("refreshCheckout")));
        }
        // Both rows meet here: the trial arrives without paying, the other after the payment was
        // confirmed. Payment and set-up are not offered together.
        QTRY_VERIFY(top(*w, QStringLiteral("configureWorkspace")));
        QVERIFY(!top(*w, QStringLiteral("completePayment")));

        // The set-up: billing details into billingProfile, the profile only for a first workspace.
        QVERIFY(tap(*w, QStringLiteral("configureWorkspace")));
        form = awaitForm(*w);
        QCOMPARE(form->text(QStringLiteral("type")), QStringLiteral("personal"));
        QCOMPARE(form->text(QStringLiteral("billingTimezone")), QStringLiteral("Asia/Kolkata"));
        QCOMPARE(form->text(QStringLiteral("displayName")), QStringLiteral("Asha Rao"));
        QVERIFY(fill(*w, QStringLiteral("name"), QStringLiteral("Halvex Labs")));
        // An organisation is chosen in the first row; the first workspace keeps the personal type
        // from the form and has an email field of its own.
        if (!firstWorkspace)
            QVERIFY(choose(*w, QStringLiteral("type"), QStringLiteral("organisation")));
        else
            QCOMPARE(form->text(QStringLiteral("personalEmail")), QStringLiteral("asha@halvex.example"));
        QVERIFY(fill(*w, QStringLiteral("addressLine1"), QStringLiteral("12 Lake Road")));
        QVERIFY(fill(*w, QStringLiteral("city"), QStringLiteral("Pune")));
        QVERIFY(fill(*w, QStringLiteral("region"), QStringLiteral("Maharashtra")));
        QVERIFY(fill(*w, QStringLiteral("postalCode"), QStringLiteral("411001")));
        // Typed in lower case on purpose: the body below must carry "IN".
        QVERIFY(fill(*w, QStringLiteral("countryCode"), QStringLiteral("in")));
        QVERIFY(confirm(*w));
        QTRY_VERIFY(!top(*w, QStringLiteral("apiForm")));
        QCOMPARE(orders().setupRequests.size(), 1);
        // The name and contact email were not typed, so they come from the form's defaults. The
        // fragment is written with its keys sorted, as it ends up in a text compared with dumped
        // output.
        const QString billing =
            R"("billingProfile":{"addressLine1":"12 Lake Road","city":"Pune","contactEmail":"asha@halvex.example","countryCode":"IN","displayName":"Asha Rao","postalCode":"411001","region":"Maharashtra"})";
        QCOMPARE(
            dumped(orders().setupRequests[0]),
            firstWorkspace
                ? QStringLiteral(
                      R"({%1,"billingTimezone":"Asia/Kolkata","name":"Halvex Labs","profile":{"displayName":"Asha Rao","email":"asha@halvex.example"},"type":"personal"})")
                      .arg(billing)
                : QStringLiteral(
                      R"({%1,"billingTimezone":"Asia/Kolkata","name":"Halvex Labs","organisation":{"displayName":null},"type":"organisation"})")
                      .arg(billing));

        // The new workspace is the account's, and the checkout offers nothing more.
        QTRY_VERIFY(w->session().state().workspaces.dump().find("Halvex Labs") != std::string::npos);
        QTRY_VERIFY(!top(*w, QStringLiteral("configureWorkspace")));
        QVERIFY(!top(*w, QStringLiteral("completePayment")));

        // Going back takes the checkout key out of the address, and the finished checkout is still
        // listed as a row.
        QVERIFY(tap(*w, QStringLiteral("backToPackages")));
        QTRY_COMPARE(address(QStringLiteral("checkout")), QString());
        QTRY_COMPARE(w->count(QStringLiteral("checkoutRow")), 1);
    }

    // Only a key of exactly six digits opens a checkout. Other keys are ignored, and the ordinary
    // package page is shown.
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
        // Added before the page opens in each row, so the one checkout is either opened straight
        // from the address or found in the list. Its profileDefaults is empty on purpose, for the
        // check on the payment form below.
        orders().checkouts[480007] =
            Json::parse(R"({"checkoutId":480007,"packageName":"Studio","package":"Studio",
            "status":"payment_failed","checkoutStatus":"open","isFirstWorkspace":false,"profileDefaults":{}})");
        QVERIFY(w->open(QStringLiteral("/account/workspaces?workspace=1001&checkout=") + key));
        if (opens) {
            QTRY_VERIFY(top(*w, QStringLiteral("completePayment"))); // a failed payment is offered again
            QVERIFY(!top(*w, QStringLiteral("packageCard")));
            QVERIFY(tap(*w, QStringLiteral("completePayment")));
            ApiFormState* form = awaitForm(*w);
            // With no profile defaults the name starts out empty, unlike in the purchase test,
            // where it was filled in.
            QCOMPARE(form->text(QStringLiteral("customerName")), QString());
        } else {
            QTRY_COMPARE(w->count(QStringLiteral("packageCard")), 3);
            QTRY_COMPARE(shown(QStringLiteral("checkoutRow"), "title"), QStringList{"Studio"});
            // The subtitle joins checkoutStatus and status, in that order.
            QCOMPARE(shown(QStringLiteral("checkoutRow"), "subtitle"), QStringList{"open · payment_failed"});
            QVERIFY(!top(*w, QStringLiteral("checkoutSetup")));
            // Choosing a row puts its checkout in the address.
            QVERIFY(tap(*w, QStringLiteral("checkoutRow")));
            QTRY_COMPARE(address(QStringLiteral("checkout")), QStringLiteral("480007"));
            QTRY_VERIFY(top(*w, QStringLiteral("checkoutSetup")));
        }
    }
};

} // namespace tst_orders_views_ns

CR_TEST_MAIN(tst_orders_views_ns::TestOrdersViews)
#include "tst_orders_views.moc"
