#pragma once
// Access of the local service: credentials revealed behind a one-time code (the code is fixed and
// known to tests through this state; nothing is sent anywhere), a database's users and grants, a
// storage space's access keys and shares, its storage policy. Every write body is kept as received.
#include "dev_service.h"

#include <map>
#include <set>
#include <vector>

namespace devservice {

struct AccessWrite {
    QByteArray method;
    QString path;
    Json body;
};

struct AccessArea {
    static constexpr const char* key = "access";
    // The one code every reveal accepts.
    QString otpCode = QStringLiteral("246810");
    // Open challenges: id to {kind, resourceId}.
    std::map<QString, Json> challenges;
    // Revealed credentials by "<kind>/<resource id>"; made on first use when not set by a test.
    std::map<QString, Json> credentials;
    // By database id: {availableUsers, grants}.
    std::map<QString, Json> databases;
    // By space id: the access keys (never their secrets) and the policy.
    std::map<QString, Json> keys;
    std::map<QString, Json> policies;
    // Spaces whose shares were seeded (they live in the storage area's space).
    std::set<QString> sharesSeeded;
    // Every write and reveal step, in arrival order.
    std::vector<AccessWrite> writes;
    qint64 nextId = 700;

    // The credentials a reveal of kind and id gives.
    Json& credentialsOf(const QString& kind, const QString& id);
    // A storage key's secret (what its reveal and its creation give).
    static QString keySecret(const QString& keyId);
    Json& database(const QString& id);
    Json& keysOf(const QString& space);
    Json& policyOf(const QString& space);
    // Bodies sent to one path, in order.
    std::vector<Json> bodiesTo(const QString& path) const;
};

AccessArea& accessArea(DevService& service);

} // namespace devservice
