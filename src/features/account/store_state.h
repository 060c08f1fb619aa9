#pragma once

// The QML side of the store and the billing views: the session's workspace and generation, money
// and product texts, the checkout hand-over, and the states of the store, its priced add-on cards and
// its mailbox add-ons. Every load notes the client's generation and the workspace before it waits and
// drops its result when either moved or the view has gone.

#include "core/api/api_client.h"
#include "core/providers.h"

#include <QJSValue>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQmlParserStatus>
#include <QVariantList>

namespace cr {

class SessionController;

// Shared by the account views: the session mirror and the stateless helpers.
class AccountCommerce : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(QString workspace READ workspace NOTIFY sessionChanged)
    Q_PROPERTY(qint64 generation READ generation NOTIFY sessionChanged)
public:
    explicit AccountCommerce(QObject* parent = nullptr) : QObject(parent) {}
    void classBegin() override;
    void componentComplete() override {}

    QString workspace() const;
    qint64 generation() const;

    Q_INVOKABLE QString price(const QJSValue& money, const QString& key) const;
    Q_INVOKABLE QString money(const QJSValue& amountMinor) const;
    Q_INVOKABLE QString label(const QJSValue& product) const;
    Q_INVOKABLE QString resourceLabel(const QString& kind) const;
    // One path segment, percent-encoded.
    Q_INVOKABLE QString segment(const QString& text) const;
    Q_INVOKABLE bool decimal(const QString& text) const;
    Q_INVOKABLE QString bytes(const QJSValue& value) const;
    Q_INVOKABLE QString date(const QJSValue& value) const;
    // The choice of a billing form, in the kit's input form.
    Q_INVOKABLE QVariantMap providerField(const QJSValue& reply, bool required = true) const;
    // After a billing form: checks and opens the checkout link and shows the outcome while context
    // is still there. Returns the notice, empty when nothing was needed.
    Q_INVOKABLE QString handOver(QObject* context, const QJSValue& data);
    // Drops the cached read of one path so that it loads again.
    Q_INVOKABLE void refresh(const QString& path);
    Q_INVOKABLE void notice(const QString& text);

Q_SIGNALS:
    void sessionChanged();

private:
    QPointer<ProviderScope> scope_;
    QPointer<SessionController> session_;
};

class NativeStoreState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(bool hasConfiguration READ hasConfiguration NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(int quantity READ quantity NOTIFY changed)
    Q_PROPERTY(int billingPeriod READ billingPeriod WRITE setBillingPeriod NOTIFY changed)
    Q_PROPERTY(QString section READ section WRITE setSection NOTIFY changed)
    // [{months, text}] of the mail terms.
    Q_PROPERTY(QVariantList mailTerms READ mailTerms NOTIFY changed)
    Q_PROPERTY(bool mailAddEnabled READ mailAddEnabled NOTIFY changed)
    // [{title, subtitle}] of the lifetime storage plans.
    Q_PROPERTY(QVariantList storagePlans READ storagePlans NOTIFY changed)
    Q_PROPERTY(bool storageAddEnabled READ storageAddEnabled NOTIFY changed)
public:
    explicit NativeStoreState(QObject* parent = nullptr) : QObject(parent) {}
    NativeStoreState(ProviderScope* scope, QObject* parent = nullptr);
    void classBegin() override;
    void componentComplete() override { load(); }

    bool hasConfiguration() const { return configuration_.has_value(); }
    const Json& configuration() const;
    QString errorText() const { return error_; }
    bool busy() const { return busy_; }
    int quantity() const { return quantity_; }
    int billingPeriod() const { return period_; }
    void setBillingPeriod(int months);
    QString section() const { return section_; }
    void setSection(const QString& section);
    QVariantList mailTerms() const;
    bool mailAddEnabled() const;
    QVariantList storagePlans() const;
    bool storageAddEnabled() const;

    // The text of the mailboxes field; anything but a whole number counts as 0.
    Q_INVOKABLE void setQuantityText(const QString& text);
    Q_INVOKABLE void load();
    // One addition at a time; false when ignored because one runs.
    Q_INVOKABLE bool add(const QJSValue& product);
    bool addJson(Json product);
    Q_INVOKABLE bool addMailboxes();
    Q_INVOKABLE bool addLifetimePlan(int index);

    QCoro::Task<void> loading();

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<void> adding(Json product);

    QPointer<ProviderScope> scope_;
    std::optional<Json> configuration_;
    QString error_;
    bool busy_ = false;
    int quantity_ = 1;
    int period_ = 12;
    QString section_ = QStringLiteral("Hosting");
};

// One priced add-on of the store: its quote for the current workspace.
class AddonQuoteState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(QJSValue product READ product WRITE setProduct NOTIFY changed)
    Q_PROPERTY(bool hasQuote READ hasQuote NOTIFY changed)
    Q_PROPERTY(QString priceText READ priceText NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
public:
    explicit AddonQuoteState(QObject* parent = nullptr) : QObject(parent) {}
    void classBegin() override;
    void componentComplete() override;

    QJSValue product() const { return productJs_; }
    void setProduct(const QJSValue& product);
    const Json& productJson() const { return product_; }
    bool hasQuote() const { return quote_.has_value(); }
    QString priceText() const;
    QString errorText() const { return error_; }

    Q_INVOKABLE void retry();

Q_SIGNALS:
    void changed();

private:
    void follow();
    QCoro::Task<void> loading(QString workspace);

    QPointer<ProviderScope> scope_;
    QJSValue productJs_;
    Json product_ = Json::object();
    std::optional<Json> quote_;
    QString error_;
    QString workspace_;
    bool complete_ = false;
};

class MailAddonsState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(bool hasCatalogue READ hasCatalogue NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(QString kind READ kind WRITE setKind NOTIFY changed)
    Q_PROPERTY(QString mailbox READ mailbox WRITE setMailbox NOTIFY changed)
    Q_PROPERTY(int pack READ pack WRITE setPack NOTIFY changed)
    // [{id, address}] of the mailboxes that the kind applies to.
    Q_PROPERTY(QVariantList boxes READ boxes NOTIFY changed)
    // [{gb, text}] of the storage packs.
    Q_PROPERTY(QVariantList packs READ packs NOTIFY changed)
    Q_PROPERTY(QString sendingLine READ sendingLine NOTIFY changed)
    Q_PROPERTY(bool ready READ ready NOTIFY changed)
public:
    explicit MailAddonsState(QObject* parent = nullptr) : QObject(parent) {}
    void classBegin() override;
    void componentComplete() override { load(); }

    bool hasCatalogue() const { return catalogue_.has_value(); }
    QString errorText() const { return error_; }
    QString kind() const { return kind_; }
    void setKind(const QString& kind);
    QString mailbox() const { return mailbox_; }
    void setMailbox(const QString& id);
    int pack() const { return pack_; }
    void setPack(int gb);
    QVariantList boxes() const;
    QVariantList packs() const;
    QString sendingLine() const;
    // Enabled catalogue, a chosen mailbox and, for storage, a chosen pack.
    bool ready() const;
    // The mail-addon product of the current choice.
    Q_INVOKABLE QJSValue product() const;
    Json productJson() const;
    Q_INVOKABLE void load();

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<void> loading();

    QPointer<ProviderScope> scope_;
    std::optional<Json> catalogue_;
    QString error_;
    QString kind_ = QStringLiteral("storage");
    QString mailbox_;
    int pack_ = -1;
};

} // namespace cr
