#pragma once

// The contacts the local service keeps per mailbox: listed with the mailbox's folder listing and
// changed with the "contact.save" and "contact.delete" commands.

#include "dev_service.h"

#include <QHash>
#include <QSet>
#include <QString>

namespace devservice {

struct MailContactsArea {
    static constexpr const char* key = "mail-contacts";

    // Contacts ({id, name, email}) by "<workspace>/<mailbox>", in the order they were added.
    QHash<QString, Json> contacts;
    int nextId = 1;
    // Commands of these actions fail with 422 (fault switch for the tests).
    QSet<QString> failing;

    Json list(const QString& workspace, const QString& mailbox) const;
};

MailContactsArea& mailContactsArea(DevService& service);
// Runs a contact command on the mailbox; false when the body is not one.
bool answerMailContactCommand(DevService& service, const Request& request, const Json& body,
                              const std::shared_ptr<Responder>& responder);

} // namespace devservice
