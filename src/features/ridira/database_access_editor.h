#pragma once
// A database's Access tab: the grants that give its users access, the users that can still be
// granted, and the forms that create, grant, change and revoke access and act on a user. The grant
// forms pass their body through databaseGrantBody before anything is sent.
#include <QJSValue>
#include <QObject>
#include <QQmlEngine>
#include <QString>

#include <nlohmann/json.hpp>

namespace cr::ridira::access {

using Json = nlohmann::ordered_json;

inline const QString badPrivileges = QStringLiteral("Choose valid custom privileges: select, insert, update, delete.");
inline const QString tableNeedsSchema = QStringLiteral("A table scope requires a schema.");
// The transform name the form buttons carry.
inline const QString grantTransform = QStringLiteral("database-grant");

// The body to send for a grant form's body; throws ApiFailure (status 0) when the rules refuse it.
Json databaseGrantBody(const Json& body);

// [[id, username]] of the reply's available users, in list order; a repeated id keeps its first place
// and takes the later name.
Json userChoices(const Json& reply);
Json grantsOf(const Json& reply);

// Form descriptions (as the resource catalog writes them: label, path, method, fields, defaults,
// impact, transform) of the tab.
Json createUserForm(const QString& base);
// Null when there is no user to grant.
Json grantExistingForm(const QString& base, const Json& reply);
// The edit form starts from the grant as it is: its level and, for custom access, its privileges and
// scope, so saving it unchanged never narrows or widens the grant.
Json editGrantForm(const QString& base, const Json& grant);
Json revokeGrantForm(const QString& base, const Json& grant);
// rotate, suspend, restore and delete of the grant's database user, in that order.
Json userActionForms(const QString& base, const Json& grant);

} // namespace cr::ridira::access

namespace cr {

class DatabaseAccess : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;
    // {create, grantExisting (or null), grants: [{record, id, userId, edit, revoke, actions}]}
    Q_INVOKABLE QJSValue view(const QString& base, const QJSValue& reply) const;
};

} // namespace cr
