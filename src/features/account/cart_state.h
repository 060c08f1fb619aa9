#pragma once

// The account-wide cart: every item of every workspace, the current workspace's items priced, item
// edits, storage destinations, the billing account and its form, and the payment of the priced items
// (prepare, quote, pay through the checked browser checkout, status). The view is fixed to the account
// and workspace it was opened for; a payment in progress is kept in the preference store so that a
// restart finds it again, and busy keeps every payment step to one at a time.

#include "core/api/api_client.h"
#include "core/providers.h"

#include <QCoroTask>
#include <QHash>
#include <QJSValue>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQmlParserStatus>
#include <QSet>
#include <QVariantList>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace cr {

class Preferences;

namespace carttext {
inline const QString scopeChanged = QStringLiteral("Your account or workspace changed. Reopen the cart.");
inline const QString chooseDestination = QStringLiteral("Choose where to add this storage.");
inline const QString lifetimeMix =
    QStringLiteral("Lifetime storage has a separate refund policy. Finish it separately from recurring add-ons.");
inline const QString noBillingAccount = QStringLiteral("Add your billing details in CV Billing before purchasing.");
inline const QString needsReview = QStringLiteral("The order needs a billing review before payment.");
inline const QString linkUnverified = QStringLiteral("The checkout link could not be verified.");
inline const QString couldNotOpen = QStringLiteral("Checkout could not open. Check the pending order before retrying.");
inline const QString checkStatus = QStringLiteral("Check verified payment status after completing checkout.");
inline const QString refreshActivation = QStringLiteral("Refresh the cart to check verified activation.");
inline const QString recoveryPrefix = QStringLiteral("cv.commerce.pending.v1.");
} // namespace carttext

class NativeCartState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QString pageError READ pageError NOTIFY changed)
    Q_PROPERTY(QString heading READ heading NOTIFY changed)
    Q_PROPERTY(int itemCount READ itemCount NOTIFY changed)
    // [{id, title, icon, price, otherWorkspace, storage, destinations: [{value, text}], destination, error}]
    Q_PROPERTY(QVariantList items READ items NOTIFY itemsChanged)
    // [{value, text}] of the billing accounts.
    Q_PROPERTY(QVariantList accounts READ accounts NOTIFY accountsChanged)
    Q_PROPERTY(QString billingAccountId READ billingAccountId NOTIFY changed)
    Q_PROPERTY(QString billingButtonText READ billingButtonText NOTIFY changed)
    Q_PROPERTY(bool lifetimeMix READ lifetimeMix NOTIFY changed)
    Q_PROPERTY(QString summaryError READ summaryError NOTIFY changed)
    Q_PROPERTY(QString subtotalText READ subtotalText NOTIFY changed)
    Q_PROPERTY(QString taxText READ taxText NOTIFY changed)
    Q_PROPERTY(QString totalText READ totalText NOTIFY changed)
    Q_PROPERTY(QString walletText READ walletText NOTIFY changed)
    Q_PROPERTY(QString gatewayText READ gatewayText NOTIFY changed)
    // [{id, title, slug, accepted}]
    Q_PROPERTY(QVariantList documents READ documentRows NOTIFY documentsChanged)
    Q_PROPERTY(bool termsAgreed READ termsAgreed WRITE setTermsAgreed NOTIFY changed)
    Q_PROPERTY(bool useWallet READ useWallet WRITE setUseWallet NOTIFY changed)
    Q_PROPERTY(bool quoted READ quoted NOTIFY changed)
    Q_PROPERTY(QString batchId READ batchId NOTIFY changed)
    // "open", "quoted" or "pending".
    Q_PROPERTY(QString paymentState READ paymentState NOTIFY changed)
    Q_PROPERTY(QString mainLabel READ mainLabel NOTIFY changed)
    Q_PROPERTY(bool mainEnabled READ mainEnabled NOTIFY changed)
    Q_PROPERTY(QString requestId READ requestId NOTIFY changed)
public:
    explicit NativeCartState(QObject* parent = nullptr);
    // For C++ callers and tests: loads at once.
    NativeCartState(ProviderScope* scope, QObject* parent = nullptr);
    ~NativeCartState() override;
    void classBegin() override;
    void componentComplete() override { load(); }

    bool loading() const { return loading_; }
    bool busy() const { return busy_; }
    QString pageError() const { return pageError_; }
    QString heading() const;
    int itemCount() const;
    // The lists change only when their rows do, so the views' rows are not rebuilt on every change.
    QVariantList items() const { return itemRows_; }
    QVariantList accounts() const { return accountRows_; }
    QString billingAccountId() const { return billingAccountId_.value_or(QString()); }
    QString billingButtonText() const;
    bool lifetimeMix() const;
    QString summaryError() const;
    QString subtotalText() const;
    QString taxText() const;
    QString totalText() const;
    QString walletText() const;
    QString gatewayText() const;
    QVariantList documentRows() const { return documentRows_; }
    bool termsAgreed() const { return termsAgreed_; }
    void setTermsAgreed(bool agreed);
    bool useWallet() const { return useWallet_; }
    void setUseWallet(bool use);
    bool quoted() const { return paymentQuote_.has_value(); }
    QString batchId() const { return batchId_.value_or(QString()); }
    QString paymentState() const;
    QString mainLabel() const;
    bool mainEnabled() const;
    QString requestId() const { return requestId_; }
    QStringList orderIds() const { return orderIds_; }
    const std::optional<Json>& cart() const { return cart_; }

    // The view is still there, and the account and workspace are those it was opened for.
    bool scopeActive();
    // The preference key of the pending payment.
    QString recoveryKey();

    Q_INVOKABLE void load();
    Q_INVOKABLE void remove(const QString& itemId);
    Q_INVOKABLE void assignWorkspace(const QString& itemId);
    Q_INVOKABLE void chooseDestination(const QString& itemId, const QString& destinationId);
    Q_INVOKABLE void chooseBillingAccount(const QString& accountId);
    Q_INVOKABLE void setDocumentAccepted(const QString& documentId, bool accepted);
    // The main button: review, pay, or check the status; false when it does nothing now.
    Q_INVOKABLE bool runMain();
    Q_INVOKABLE void refreshPayment();
    // The billing details form: its fields (a new request id each time it opens), the body of a
    // submit ({body} or {error}), and its end.
    Q_INVOKABLE QVariantList billingFields();
    Q_INVOKABLE QJSValue billingBody(const QJSValue& values);
    Q_INVOKABLE void billingClosed();
    Q_INVOKABLE void readTerms(const QString& slug);

    QCoro::Task<void> reloading();
    QCoro::Task<void> refreshing();

Q_SIGNALS:
    void changed();
    void itemsChanged();
    void accountsChanged();
    void documentsChanged();

private:
    struct Quote {
        QString itemId;
        Json quote;
    };

    void fixScope();
    void ensureScope();
    QString currentWorkspace() const;
    std::vector<Json> cartItems() const;
    std::vector<Json> currentItems() const;
    const Json* quoteOf(const QString& itemId) const;
    std::vector<Json> documents() const;
    bool readyForReview() const;
    bool allAccepted() const;
    // The money map shown and the summary failure, from the payment quote or the item quotes.
    std::pair<Json, QString> moneyMap() const;
    QString amountText(const char* key) const;
    void setBusy(bool busy);
    void followLists();
    void watchSession();
    QVariantList makeItems() const;
    QVariantList makeAccounts() const;
    QVariantList makeDocuments() const;
    void notify(const QString& text);

    QCoro::Task<void> writeCart(Json items);
    QCoro::Task<void> removing(QString itemId);
    QCoro::Task<void> assigning(QString itemId);
    QCoro::Task<void> preparing();
    QCoro::Task<void> paying();
    QCoro::Task<void> payLifetime(Json item, Json quote);
    QCoro::Task<Json> payment(Json input);
    void openPayment(const Json& reply);
    void rememberPayment();
    void restorePayment();
    Preferences& preferences() const;

    QPointer<ProviderScope> scope_;
    std::optional<Json> cart_;
    std::optional<Json> paymentQuote_;
    std::vector<Quote> quotes_;
    QHash<QString, QString> itemErrors_;
    std::vector<Json> billingAccounts_;
    std::vector<Json> storageDestinations_;
    QHash<QString, QString> destinations_;
    std::optional<QString> billingAccountId_;
    QString pageError_;
    std::optional<QString> batchId_;
    bool loading_ = true;
    bool busy_ = false;
    bool useWallet_ = true;
    bool termsAgreed_ = false;
    QSet<QString> acceptedDocuments_;
    QString requestId_;
    QStringList orderIds_;
    std::weak_ptr<ApiClient> scopedApi_;
    qint64 scopedEpoch_ = -1;
    QString scopedWorkspace_;
    QString scopedUser_;
    bool scoped_ = false;
    Json suggestedIdentity_ = Json::object();
    QString billingRequestId_;
    // Only the latest load applies its results: an older one finishing later would mix carts.
    int loadTicket_ = 0;
    QVariantList itemRows_;
    QVariantList accountRows_;
    QVariantList documentRows_;
};

} // namespace cr
