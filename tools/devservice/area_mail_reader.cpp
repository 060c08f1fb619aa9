// Messages for the reader and the commands that change one message.
#include "area_mail_reader.h"

#include "area_mail.h"

namespace devservice {

namespace {

// Answers reads of a single message and of attachment bytes, and folds message commands into the
// service's state. A read takes the seeded message under that id or else builds one from the
// generated list. Commands leave the message itself alone: they store keywords in the mail area
// and folders in the reader area, and answerMailMessage lays both over its copy on the next read.
// The answer functions return false without using the responder when the request is not theirs.
QString mailReaderTextOf(const Json& v) {
    return v.is_string() ? QString::fromStdString(v.get<std::string>()) : QString();
}

// "inbox-12" is message 12 of the generated inbox.
Json generated(const MailArea& mail, const QString& id) {
    // The last dash splits the id, so a folder name may hold dashes itself: "my-box-3" is folder
    // "my-box", index 3.
    const int dash = id.lastIndexOf(QLatin1Char('-'));
    bool ok = false;
    const int index = dash > 0 ? id.mid(dash + 1).toInt(&ok) : -1;
    const QString folder = dash > 0 ? id.left(dash) : QString();
    // The null returned here is not an object, which answerMailMessage turns into a 404.
    if (!ok || index < 0 || index >= mail.counts.value(folder))
        return nullptr;
    // The index is moved past the messages added to the folder: with 2 added, "inbox-12" is read
    // at position 14.
    Json m = mail.message(folder, index + int(mail.added.value(folder).size()));
    const std::string preview = m.value("preview", std::string());
    // The part id has to match the key in bodyValues below, which is where the text itself is.
    m["textBody"] = Json::array({{{"partId", "1"}}});
    m["htmlBody"] = Json::array();
    m["bodyValues"] = {{"1", {{"value", "Hello,\n\n" + preview + "\n\nBest regards"}}}};
    m["mailboxIds"] = {{folder.toStdString(), true}};
    m["attachments"] = Json::array();
    return m;
}

} // namespace

MailReaderArea& mailReaderArea(DevService& service) {
    return service.state<MailReaderArea>(MailReaderArea::key);
}

bool answerMailMessage(DevService& service, const Request& request, const std::shared_ptr<Responder>& responder) {
    const QString id = request.queryValue(QStringLiteral("messageId"));
    if (id.isEmpty())
        return false;
    auto& reader = mailReaderArea(service);
    auto& mail = devservice::mailArea(service);
    Json message = reader.messages.contains(id) ? reader.messages.value(id) : generated(mail, id);
    if (!message.is_object()) {
        responder->fail(404, QStringLiteral("Message not found."));
        return true;
    }
    // Keywords and folders set by a command replace those of the message whole; they are not
    // merged.
    if (mail.keywords.contains(id))
        message["keywords"] = mail.keywords.value(id);
    if (reader.mailboxIds.contains(id))
        message["mailboxIds"] = reader.mailboxIds.value(id);
    Json conversation = reader.conversations.value(id);
    // Without a seeded conversation the message stands as a conversation of one, with null for a
    // missing subject or preview.
    if (!conversation.is_array())
        conversation = Json::array({{{"id", id.toStdString()},
                                     {"subject", message.value("subject", Json())},
                                     {"preview", message.value("preview", Json())}}});
    Json data = Json::object();
    data["message"] = message;
    data["conversation"] = conversation;
    data["folders"] = mail.folders();
    responder->envelope(data);
    return true;
}

bool answerMailBlob(DevService& service, const Request& request, const std::shared_ptr<Responder>& responder) {
    auto& reader = mailReaderArea(service);
    const QString blob = request.params.value(QStringLiteral("blob"));
    if (!reader.blobs.contains(blob))
        return false;
    // In pieces, so that a test can cut the connection half way.
    const QByteArray bytes = reader.blobs.value(blob);
    // The full size is announced before the first piece, so 150000 bytes go out as 65536, 65536
    // and 18928. An empty blob gets no piece, just the begin and the end.
    responder->begin(200, {{"Content-Type", "application/octet-stream"}}, bytes.size());
    for (qsizetype at = 0; at < bytes.size(); at += 65536)
        responder->write(bytes.mid(at, 65536));
    responder->end();
    return true;
}

// A message update as the reader's own messages see it: read state, star and the folders that hold
// it. The mailbox's command route calls it; true when the message is one the reader seeded.
bool recordMailReaderUpdate(DevService& service, const Json& body) {
    // The object check has to come first, since value() throws on any other kind of Json.
    if (!body.is_object() || !body.value("messageId", Json()).is_string())
        return false;
    auto& reader = devservice::mailReaderArea(service);
    auto& mail = devservice::mailArea(service);
    reader.commands.append(body);
    const QString id = devservice::mailReaderTextOf(body["messageId"]);
    // Starts from the keywords left by an earlier command, then from the seeded ones; null means
    // that neither exists.
    Json keywords = mail.keywords.contains(id) ? mail.keywords.value(id)
                    : reader.messages.contains(id) ? reader.messages.value(id).value("keywords", Json::object())
                                                   : Json();
    if (!keywords.is_object()) {
        // A generated message: its keywords as the list shows them.
        const int dash = id.lastIndexOf(QLatin1Char('-'));
        bool ok = false;
        const int index = dash > 0 ? id.mid(dash + 1).toInt(&ok) : -1;
        keywords = ok ? mail.message(id.left(dash), index + int(mail.added.value(id.left(dash)).size()))
                            .value("keywords", Json::object())
                      : Json::object();
    }
    // A missing or non-boolean field leaves the keyword as it was. Clearing removes the key
    // instead of storing false.
    if (body.contains("seen") && body["seen"].is_boolean()) {
        if (body["seen"].get<bool>())
            keywords["$seen"] = true;
        else
            keywords.erase("$seen");
    }
    if (body.contains("flagged") && body["flagged"].is_boolean()) {
        if (body["flagged"].get<bool>())
            keywords["$flagged"] = true;
        else
            keywords.erase("$flagged");
    }
    mail.keywords.insert(id, keywords);
    if (body.contains("folderId") && body["folderId"].is_string())
        reader.mailboxIds.insert(id, Json{{body["folderId"].get<std::string>(), true}});
    // Runs after folderId, so folderIds wins when a command carries both. An empty list leaves the
    // message in no folder.
    if (body.contains("folderIds") && body["folderIds"].is_array()) {
        Json ids = Json::object();
        for (const auto& f : body["folderIds"])
            if (f.is_string())
                ids[f.get<std::string>()] = true;
        reader.mailboxIds.insert(id, ids);
    }
    // The state above is stored for other ids too; the result just tells whether the message was
    // seeded.
    return reader.messages.contains(id);
}

} // namespace devservice
