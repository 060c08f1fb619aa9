#pragma once

// The account pages of the local service: profile edits, the e-mail change with a proof code, the
// profile photo, signed-in devices, notifications and connected sign-in accounts.

#include "dev_service.h"

#include <map>

namespace devservice {

struct AccountPagesArea {
    static constexpr const char* key = "account-pages";

    // The proof code every e-mail change challenge expects.
    QString emailCode = QStringLiteral("246810");
    Json sessions;      // array of {id, label, userAgent, lastActiveAt, current}
    Json notifications; // array of {id, title, message, body, read}
    Json accounts;      // array of {provider, email, displayName}
    struct Challenge {
        QString email;
        bool used = false;
    };
    std::map<QString, Challenge> challenges;
    int nextChallenge = 1;
    Json avatars = Json::array(); // the upload bodies received, content dropped, with "bytes"
    QList<QByteArray> avatarContents; // the decoded photos, in the same order

    AccountPagesArea();
};

AccountPagesArea& accountPagesArea(DevService& service);

} // namespace devservice
