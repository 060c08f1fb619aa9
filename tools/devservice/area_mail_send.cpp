// Sending mail: send status, sends, draft saves and their switches.
#include "area_mail_send.h"

#include "area_session.h"

namespace devservice {

namespace {

// Plays the server side of sending mail: it accepts posts once per idempotency key, stores drafts
// and reports a key's status. A post is counted first, then may be caught by a queued switch that
// fails, drops or holds it, and otherwise has its recipients checked and is accepted. Outcomes are
// kept by key together with the mailbox they belong to, and the status route reads the same
// tables, so a client that lost its answer can ask what became of the message. Held responders
// stay in the area until releaseHung lets them go.
QString mailboxPath(const Request& request) {
    return request.params.value(QStringLiteral("ws")) + u'/' + request.params.value(QStringLiteral("mb"));
}

// Takes the first switch of a list, counting it down.
std::optional<MailSendArea::PendingSwitch> take(QList<MailSendArea::PendingSwitch>& list) {
    // The entry is copied before it is counted down and leaves the list once the count reaches
    // zero. With remaining 2 it serves two calls; with 0 it still serves one.
    if (list.isEmpty())
        return std::nullopt;
    auto first = list.first();
    if (--list.first().remaining <= 0)
        list.removeFirst();
    return first;
}

QString sendKeyOf(const Json& body) {
    // A missing compose object and a key that is not a string both give an empty key, which
    // answerMailSend refuses with 422.
    if (!body.is_object() || !body.contains("compose") || !body["compose"].is_object())
        return {};
    const Json& key = body["compose"].value("key", Json());
    return key.is_string() ? QString::fromStdString(key.get<std::string>()) : QString();
}

// All three fields must be arrays, even if empty, and one address in any of them is enough: empty
// to and cc with one bcc entry passes. The caller must pass an object, as value() throws
// otherwise.
bool recipientsValid(const Json& compose) {
    int count = 0;
    for (const char* field : {"to", "cc", "bcc"}) {
        const Json& list = compose.value(field, Json());
        if (!list.is_array())
            return false;
        for (const auto& a : list) {
            if (!a.is_string() || a.get<std::string>().find('@') == std::string::npos)
                return false;
            ++count;
        }
    }
    return count > 0;
}

} // namespace

MailSendArea& mailSendArea(DevService& service) {
    return service.state<MailSendArea>(MailSendArea::key);
}

void MailSendArea::releaseHung(int status) {
    // Works on a copy with the list already cleared, so a request held while these are being
    // answered joins the new list and not this loop. The copy also keeps the responders alive
    // until they are answered.
    const auto held = hung;
    hung.clear();
    for (const auto& r : held) {
        // Held status checks have no entry here, so they leave openPosts alone. The count is
        // lowered before the erase, which makes the iterator invalid.
        if (const auto it = hungPostKeys.find(r.get()); it != hungPostKeys.end()) {
            --openPosts[it.value()];
            hungPostKeys.erase(it);
        }
        if (status == 0)
            r->drop();
        else
            r->fail(status, QStringLiteral("The request timed out."));
    }
}

// Sets what the status route reports for a key, with or without a post. A later post of that key
// to the same mailbox gets this status back and is not added to sent.
void MailSendArea::setOutcome(const QString& workspace, const QString& mailbox, const QString& key,
                              const QString& status) {
    outcomes[key] = status;
    mailboxOf[key] = workspace + u'/' + mailbox;
}

void MailSendArea::reset() {
    // Held requests have to be let go first, because the assignment below replaces the list that
    // holds them.
    releaseHung();
    *this = MailSendArea();
}

// Returns false for actions other than the two handled here. True means the responder has been
// answered, dropped or put on hold, so the caller must not answer again.
bool answerMailSend(DevService& service, const Request& request, const Json& body,
                    const std::shared_ptr<Responder>& responder) {
    const std::string action = body.is_object() ? body.value("action", std::string()) : std::string();
    if (action != "message.send" && action != "draft.save")
        return false;
    auto& area = mailSendArea(service);
    const QString key = sendKeyOf(body);
    if (key.isEmpty()) {
        responder->fail(422, QStringLiteral("The request has no idempotency key."));
        return true;
    }

    if (action == "draft.save") {
        area.draftSaves.append(body);
        std::string id;
        // A save with a draftId replaces the body under that id, while draftSaves keeps each save.
        // Without one the id comes from the number of drafts: with 2 stored, the new one is
        // "draft-3".
        if (body.contains("draftId") && body["draftId"].is_string())
            id = body["draftId"].get<std::string>();
        else
            id = "draft-" + std::to_string(area.drafts.size() + 1);
        area.drafts[QString::fromStdString(id)] = body;
        responder->envelope(Json{{"draftId", id}});
        return true;
    }

    // Counted before the switches apply, so posts that are then failed, dropped or held are
    // included.
    ++area.sendPosts[key];
    const QString mailbox = mailboxPath(request);
    // Posts count as open just while they are held, so this records a post that arrives while
    // another with the same key is still waiting.
    if (area.openPosts.value(key) > 0)
        ++area.overlappingPosts[key];
    // Has to precede act(), or the post that gets the message accepted would count itself as a
    // repeat.
    if (area.acceptedCount.value(key) > 0)
        ++area.postsAfterAccepted[key];
    // The responder is captured by reference, so this may run only before the function returns.
    // The open count it raises stays up until releaseHung.
    const auto hold = [&area, &responder, key] {
        area.hung.append(responder);
        area.hungPostKeys.insert(responder.get(), key);
        ++area.openPosts[key];
    };
    // Accepts the message once per key; a repeated post of a submitted key changes nothing.
    auto act = [&area, body, key, mailbox]() -> QString {
        // Both key and mailbox must match. A key known from another mailbox is accepted as new,
        // and its outcome then belongs to this mailbox.
        if (area.outcomes.contains(key) && area.mailboxOf.value(key) == mailbox)
            return area.outcomes.value(key);
        area.outcomes[key] = QStringLiteral("submitted");
        area.mailboxOf[key] = mailbox;
        area.sent.append(body);
        ++area.acceptedCount[key];
        return QStringLiteral("submitted");
    };

    // Switches at the front that are bound to another message's key are discarded, so they cannot
    // hit this post.
    while (!area.postSwitches.isEmpty() && !area.postSwitches.first().key.isEmpty() &&
           area.postSwitches.first().key != key)
        area.postSwitches.removeFirst();
    // Binds the switch to the first key it meets, before take() counts it down. With remaining 3,
    // a post of A is dropped; if B comes next, the loop above removes the 2 that are left and B is
    // not dropped by them.
    if (!area.postSwitches.isEmpty() && area.postSwitches.first().kind == MailSendArea::Switch::ActThenDrop)
        area.postSwitches.first().key = key;
    if (const auto sw = take(area.postSwitches)) {
        switch (sw->kind) {
        case MailSendArea::Switch::ActThenDrop:
            act();
            responder->drop();
            return true;
        case MailSendArea::Switch::Fail:
            responder->fail(sw->status, sw->status == 429 ? QStringLiteral("Too many requests.")
                                                          : QStringLiteral("The message could not be sent."));
            return true;
        // The message is not accepted while held, so a repeat of the post can still be the one
        // that gets it accepted.
        case MailSendArea::Switch::Hang:
            hold();
            return true;
        // The message is accepted before the hold, so a status check can already report it while
        // the post waits for its answer.
        case MailSendArea::Switch::ActThenHang:
            act();
            hold();
            return true;
        // Unlike ActThenDrop, nothing is recorded, so a key without an earlier outcome stays
        // "not_found".
        case MailSendArea::Switch::Drop:
            responder->drop();
            return true;
        }
    }
    if (!body["compose"].is_object() || !recipientsValid(body["compose"])) {
        responder->fail(422, QStringLiteral("Add at least one valid recipient."));
        return true;
    }
    const QString status = act();
    Json data = Json::object();
    // With omitPostStatus the envelope carries an empty object, although the message has been
    // accepted.
    if (!area.omitPostStatus)
        data["status"] = status.toStdString();
    responder->envelope(data);
    return true;
}

} // namespace devservice

DEVSERVICE_AREA(mailSendArea) {
    using devservice::Json;
    using devservice::Request;
    auto& session = service.state<devservice::SessionArea>(devservice::SessionArea::key);
    service.route("GET", QStringLiteral("/api/v1/native/mail/workspaces/:ws/mailboxes/:mb/send-status/:key"),
                  [&service, &session](const Request& request, auto responder) {
                      // Sign-in and mailbox are checked before statusChecks is raised, so refused
                      // requests neither count nor use up a switch.
                      if (!session.authorized(request)) {
                          responder->fail(401, QStringLiteral("Sign in to continue."));
                          return;
                      }
                      const auto mailboxes = session.mailboxes.find(request.params.value(QStringLiteral("ws")));
                      bool mailboxKnown = false;
                      // An unknown workspace has no mailboxes to search and ends in the same 404
                      // as an unknown mailbox.
                      if (mailboxes != session.mailboxes.end())
                          for (const auto& m : mailboxes->second)
                              mailboxKnown = mailboxKnown || QString::fromStdString(m.value("id", std::string())) ==
                                                                 request.params.value(QStringLiteral("mb"));
                      if (!mailboxKnown) {
                          responder->fail(404, QStringLiteral("Mailbox not found."));
                          return;
                      }
                      auto& area = devservice::mailSendArea(service);
                      const QString key = request.params.value(QStringLiteral("key"));
                      ++area.statusChecks[key];
                      if (const auto sw = devservice::take(area.statusSwitches)) {
                          switch (sw->kind) {
                          case devservice::MailSendArea::Switch::Fail:
                              responder->fail(sw->status, QStringLiteral("Status unavailable."));
                              return;
                          case devservice::MailSendArea::Switch::Hang:
                              // Held without an entry in hungPostKeys, since a status check is not
                              // an open post.
                              area.hung.append(responder);
                              return;
                          // A status check has nothing to act on, so these three kinds all just
                          // drop the connection.
                          case devservice::MailSendArea::Switch::ActThenDrop:
                          case devservice::MailSendArea::Switch::ActThenHang:
                          case devservice::MailSendArea::Switch::Drop:
                              responder->drop();
                              return;
                          }
                      }
                      // A key that was sent from another mailbox is reported as "not_found" here.
                      const bool known = area.outcomes.contains(key) &&
                                         area.mailboxOf.value(key) == devservice::mailboxPath(request);
                      responder->envelope(
                          Json{{"status", known ? area.outcomes.value(key).toStdString() : std::string("not_found")}});
                  });
}
