#pragma once

// One message of the local service as the reader asks for it (bodies, attachments, conversation and
// folders), the attachments' bytes, and the message commands (read state, star, folders).

#include "dev_service.h"

#include <QHash>
#include <QList>
#include <QString>

namespace devservice {

struct MailReaderArea {
    static constexpr const char* key = "mail-reader";

    // Whole messages by id, as the tests seed them; others are the generated list messages.
    QHash<QString, Json> messages;
    // Conversations by message id (lists of {id, subject, preview}).
    QHash<QString, Json> conversations;
    // Attachment bytes by blob id.
    QHash<QString, QByteArray> blobs;
    // Folders that hold a message, by message id, after a command moved it.
    QHash<QString, Json> mailboxIds;
    // The commands received, in order.
    QList<Json> commands;
};

MailReaderArea& mailReaderArea(DevService& service);
// The answer of GET <mailbox>?messageId=..; false when the request is not one.
bool answerMailMessage(DevService& service, const Request& request, const std::shared_ptr<Responder>& responder);
// The bytes of a seeded attachment; false when the blob is not one of them.
bool recordMailReaderUpdate(DevService& service, const Json& body);

bool answerMailBlob(DevService& service, const Request& request, const std::shared_ptr<Responder>& responder);

} // namespace devservice
