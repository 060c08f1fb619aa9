// Mailbox contacts: the list rides on the folder listing; the commands add and remove one.
#include "area_mail_contacts.h"

namespace devservice {

namespace {

// Must give the same key as MailContactsArea::list() builds, or saved contacts would not show up
// in the listing.
QString mailboxKey(const Request& request) {
    return request.params.value(QStringLiteral("ws")) + QLatin1Char('/') + request.params.value(QStringLiteral("mb"));
}

// A missing value and one that is not a text both give an empty string, which contact.save then
// refuses.
QString trimmedText(const Json& body, const char* key) {
    const auto it = body.find(key);
    return it != body.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()).trimmed() : QString();
}

} // namespace

Json MailContactsArea::list(const QString& workspace, const QString& mailbox) const {
    // A mailbox without contacts gives an empty array instead of null, and looking it up creates
    // no entry.
    return contacts.value(workspace + QLatin1Char('/') + mailbox, Json::array());
}

MailContactsArea& mailContactsArea(DevService& service) {
    return service.state<MailContactsArea>(MailContactsArea::key);
}

// True means the request has been answered, also when the answer is a failure. False leaves the
// responder untouched, so the caller can try its next command.
bool answerMailContactCommand(DevService& service, const Request& request, const Json& body,
                              const std::shared_ptr<Responder>& responder) {
    const std::string action = body.value("action", std::string());
    if (action != "contact.save" && action != "contact.delete")
        return false;
    auto& area = mailContactsArea(service);
    if (area.failing.contains(QString::fromStdString(action))) {
        responder->fail(422, QStringLiteral("Contacts are unavailable right now."));
        return true;
    }
    // The first command on a mailbox creates a null entry here, which is turned into an array
    // before it is used.
    Json& list = area.contacts[mailboxKey(request)];
    if (!list.is_array())
        list = Json::array();
    if (action == "contact.save") {
        const QString name = trimmedText(body, "name");
        const QString email = trimmedText(body, "email");
        // Checked before an id is taken, so a refused contact uses up no number.
        if (name.isEmpty() || email.isEmpty() || name.size() > 200 || email.size() > 320) {
            responder->fail(422, QStringLiteral("Enter a name and an email address."));
            return true;
        }
        // Ids are numbers, as the real service gives them.
        const int id = area.nextId++;
        list.push_back(Json{{"id", id}, {"name", name.toStdString()}, {"email", email.toStdString()}});
        responder->envelope(Json{{"contactId", id}});
        return true;
    }
    const auto wanted = body.find("contactId");
    if (wanted == body.end()) {
        responder->fail(422, QStringLiteral("Contact missing."));
        return true;
    }
    for (auto it = list.begin(); it != list.end(); ++it) {
        // Compared exactly: a number stays a number.
        if ((*it)["id"] == *wanted) {
            // Erasing makes the iterator invalid, so the loop must be left right after it.
            list.erase(it);
            responder->envelope(nullptr);
            return true;
        }
    }
    responder->fail(404, QStringLiteral("Contact not found."));
    return true;
}

} // namespace devservice
