#pragma once

// Buying a new workspace package: package prices, the purchase of a priced quote with the current
// legal documents accepted, and the set-up body of a paid checkout. Payment goes through the kit's
// checked browser checkout; the open checkout lives in the address under "checkout".

#include "core/api/api_client.h"
#include "core/providers.h"

#include <QJSValue>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQmlParserStatus>
#include <QStringList>

#include <vector>

namespace cr {

inline const QString checkoutsPath = QStringLiteral("/api/v1/checkouts");

namespace checkouttext {
inline const QString accountChanged = QStringLiteral("Account changed. Reopen checkout.");
inline const QString acceptEach = QStringLiteral("Review and accept each required policy.");
} // namespace checkouttext

// A checkout id as the address keeps it: exactly six decimal digits.
bool isCheckoutId(const QString& text);
// "<currency> <amountMinor / 100> / <intervalCount> <billingInterval>"; the amount may be a number or
// a text holding one, and is formatted from integers.
QString packagePriceText(const Json& price);
// The document's id (else its documentId) as text.
QString legalDocumentId(const Json& document);
// {quoteToken, startTrial, legalAcceptances} for the quote and documents, in the documents' order.
Json purchaseBody(const Json& quote, const std::vector<Json>& documents, bool startTrial);
// The set-up form's values reshaped: the billing fields into billingProfile (country code in capitals),
// the personal fields into profile for a first workspace, the organisation name into organisation.
Json checkoutSetupBody(const Json& values, bool firstWorkspace);

class WorkspaceCheckoutTools : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
public:
    explicit WorkspaceCheckoutTools(QObject* parent = nullptr) : QObject(parent) {}
    void classBegin() override;
    void componentComplete() override {}

    Q_INVOKABLE bool isCheckoutId(const QString& text) const { return cr::isCheckoutId(text); }
    Q_INVOKABLE QString priceText(const QJSValue& price) const;
    Q_INVOKABLE QString documentId(const QJSValue& document) const;
    // The quote without its token, for the order summary.
    Q_INVOKABLE QJSValue summary(const QJSValue& quote) const;
    // The rows of a reply (under key when given), objects only.
    Q_INVOKABLE QJSValue records(const QJSValue& data, const QString& key = QString()) const;
    Q_INVOKABLE QJSValue setupBody(const QJSValue& values, bool firstWorkspace) const;
    // After a set-up: the account's workspaces again, so the new one is listed.
    Q_INVOKABLE void reloadIdentity();

private:
    QPointer<ProviderScope> scope_;
};

// The confirmation sheet's state: which documents are accepted, the trial switch, one purchase at a
// time, and the account it was opened for.
class WorkspacePurchaseState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(QJSValue quote READ quote WRITE setQuote NOTIFY quoteChanged)
    Q_PROPERTY(QJSValue documents READ documents WRITE setDocuments NOTIFY changed)
    Q_PROPERTY(QStringList accepted READ accepted NOTIFY changed)
    Q_PROPERTY(bool trialOffered READ trialOffered NOTIFY quoteChanged)
    Q_PROPERTY(bool startTrial READ startTrial WRITE setStartTrial NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
public:
    explicit WorkspacePurchaseState(QObject* parent = nullptr) : QObject(parent) {}
    void classBegin() override;
    void componentComplete() override {}

    QJSValue quote() const { return quoteJs_; }
    void setQuote(const QJSValue& quote);
    QJSValue documents() const { return documentsJs_; }
    void setDocuments(const QJSValue& documents);
    QStringList accepted() const { return accepted_; }
    bool trialOffered() const;
    bool startTrial() const { return startTrial_; }
    void setStartTrial(bool on);
    bool busy() const { return busy_; }
    QString errorText() const { return error_; }

    Q_INVOKABLE void toggle(const QString& documentId);
    Q_INVOKABLE void confirm();

Q_SIGNALS:
    void quoteChanged();
    void changed();
    // The checkout was created: the sheet closes with the reply's data.
    void purchased(const QJSValue& data);

private:
    QCoro::Task<void> purchasing();

    QPointer<ProviderScope> scope_;
    qint64 generation_ = -1;
    QJSValue quoteJs_;
    Json quote_ = Json::object();
    QJSValue documentsJs_;
    std::vector<Json> documents_;
    QStringList accepted_;
    bool startTrial_ = false;
    bool busy_ = false;
    QString error_;
};

} // namespace cr
