#pragma once

// The QML helpers of the billing views that more than one area shows (a storage space's billing):
// money and size texts, path segments, the payment-provider choice and the checkout hand-over.

#include "core/providers.h"

#include <QJSValue>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQmlParserStatus>
#include <QVariantMap>

namespace cr {

class BillingTools : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
public:
    explicit BillingTools(QObject* parent = nullptr) : QObject(parent) {}
    void classBegin() override;
    void componentComplete() override {}

    Q_INVOKABLE QString price(const QJSValue& money, const QString& key) const;
    // One path segment, percent-encoded.
    Q_INVOKABLE QString segment(const QString& text) const;
    // A plain decimal id that a QML number holds exactly.
    Q_INVOKABLE bool decimal(const QString& text) const;
    Q_INVOKABLE QString bytes(const QJSValue& value) const;
    Q_INVOKABLE QString date(const QJSValue& value) const;
    // The choice of a billing form, in the kit's input form.
    Q_INVOKABLE QVariantMap providerField(const QJSValue& reply, bool required = true) const;
    // After a billing form: checks and opens the checkout link and shows the outcome. Returns the
    // notice, empty when nothing was needed.
    Q_INVOKABLE QString handOver(QObject* context, const QJSValue& data);
    // Drops the cached read of one path so that it loads again.
    Q_INVOKABLE void refresh(const QString& path);

private:
    QPointer<ProviderScope> scope_;
};

} // namespace cr
