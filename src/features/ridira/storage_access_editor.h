#pragma once
// A storage space's Access keys and Shares tabs: the list of either, the key creation form, each
// record's revoke form and reveal target. A new key's secret is shown once in its own sheet and kept
// nowhere else.
#include <QJSValue>
#include <QObject>
#include <QQmlEngine>
#include <QString>

#include <nlohmann/json.hpp>

namespace cr::ridira::storage {

using Json = nlohmann::ordered_json;

inline const QString keysTab = QStringLiteral("Access keys");
inline const QString newKeyTitle = QStringLiteral("Save your new access key");
inline const QString newKeyNote =
    QStringLiteral("Store this secret securely. This value is shown only after creation or verification.");

bool keysMode(const QString& tab);
QString listPath(const QString& space, const QString& tab);
Json createKeyForm(const QString& space);
// The records of a list reply, each with its id as text.
Json recordsOf(const Json& reply);
Json revokeForm(const QString& space, const QString& tab, const QString& id);
QString keyRevealPath(const QString& space, const QString& id);
// The two lines of the new key's sheet.
QStringList newKeyLines(const Json& created);

} // namespace cr::ridira::storage

namespace cr {

class StorageAccessRules : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;
    Q_INVOKABLE bool keysMode(const QString& tab) const { return ridira::storage::keysMode(tab); }
    Q_INVOKABLE QString listPath(const QString& space, const QString& tab) const;
    Q_INVOKABLE QJSValue createKeyForm(const QString& space) const;
    // [{record, id, revoke, revealPath}]
    Q_INVOKABLE QJSValue cards(const QString& space, const QString& tab, const QJSValue& reply) const;
    Q_INVOKABLE QStringList newKeyLines(const QJSValue& created) const;

private:
    QJSValue js(const ridira::storage::Json& value) const;
};

} // namespace cr
