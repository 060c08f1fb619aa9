#pragma once
// A storage space's Policy tab: the policy as the server reports it and the one form that changes
// it, started from the effective values.
#include <QJSValue>
#include <QObject>
#include <QQmlEngine>
#include <QString>

#include <nlohmann/json.hpp>

namespace cr::ridira::storage {

// The "Edit storage policy" form over the policy reply.
nlohmann::ordered_json policyForm(const QString& space, const nlohmann::ordered_json& reply);

} // namespace cr::ridira::storage

namespace cr {

class StoragePolicyRules : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;
    Q_INVOKABLE QJSValue policyForm(const QString& space, const QJSValue& reply) const;
};

} // namespace cr
