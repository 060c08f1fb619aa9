#pragma once

// Sending mail on the local service: one outcome per idempotency key (GET <mailbox>/send-status/<key>
// answers "not_found", "not_submitted" or "submitted"), the "message.send" and "draft.save" commands
// on the mailbox, switches that make the next sends misbehave, and a count of every request per key.

#include "dev_service.h"

#include <QHash>
#include <QList>
#include <QString>

#include <memory>

namespace devservice {

struct MailSendArea {
    static constexpr const char* key = "mail-send";

    enum class Switch {
        ActThenDrop, // accept the message, then close the connection without a reply
        Fail,        // answer with the switch's status (500, 429, ...) and accept nothing
        Hang,        // keep the request open without an answer (until releaseHung)
        Drop,        // close the connection without acting
        ActThenHang, // accept the message, then keep the request open without an answer
    };
    struct PendingSwitch {
        Switch kind = Switch::Fail;
        int status = 500;
        int remaining = 1;
        // An act-then-drop switch covers only resends of the key it first met.
        QString key;
    };

    // The outcome per key: "submitted" or "not_submitted" (or any text a test sets, e.g. "processing");
    // an unknown key answers "not_found".
    QHash<QString, QString> outcomes;
    // The mailbox ("<ws>/<mb>") each known key belongs to; a key asked under another mailbox is unknown.
    QHash<QString, QString> mailboxOf;
    // Messages accepted for sending, in order (the send bodies as posted).
    QList<Json> sent;
    // Draft saves received, in order, and the drafts kept by id.
    QList<Json> draftSaves;
    QHash<QString, Json> drafts;
    // Requests per key: posts of "message.send" (also those dropped or failed), status checks.
    QHash<QString, int> sendPosts;
    QHash<QString, int> statusChecks;
    // How many times each key was accepted (a second post of a submitted key is not a new message).
    QHash<QString, int> acceptedCount;
    // Switches for the next "message.send" posts and the next status checks, first first.
    QList<PendingSwitch> postSwitches;
    QList<PendingSwitch> statusSwitches;
    // Posts answer without a "status" member while set.
    bool omitPostStatus = false;
    // Hung requests, kept so their connections stay open.
    QList<std::shared_ptr<Responder>> hung;
    // Posts of "message.send" still without an answer (hung), per key; posts that arrived while
    // another post of their key was still open; posts of a key that was already accepted.
    QHash<QString, int> openPosts;
    QHash<QString, int> overlappingPosts;
    QHash<QString, int> postsAfterAccepted;
    QHash<const Responder*, QString> hungPostKeys;

    // Qt's client may resend a request whose connection closed before any reply (up to twice): the
    // drop covers resends of the same key (count 3), and a post of another key ends it.
    void actThenDropNext(int count = 3) { postSwitches.append({Switch::ActThenDrop, 0, count, {}}); }
    void failPostsNext(int status, int count = 1) { postSwitches.append({Switch::Fail, status, count, {}}); }
    void hangPostsNext(int count = 1) { postSwitches.append({Switch::Hang, 0, count, {}}); }
    void actThenHangNext() { postSwitches.append({Switch::ActThenHang, 0, 1, {}}); }
    void failStatusNext(int status, int count = 1) { statusSwitches.append({Switch::Fail, status, count, {}}); }
    void dropStatusNext(int count = 3) { statusSwitches.append({Switch::Drop, 0, count, {}}); }
    void hangStatusNext(int count = 1) { statusSwitches.append({Switch::Hang, 0, count, {}}); }
    // Ends every hung request: status 0 closes the connection, any other answers with that status.
    void releaseHung(int status = 0);

    // The outcome a status check of key answers, for any mailbox.
    QString statusOf(const QString& key) const { return outcomes.value(key, QStringLiteral("not_found")); }
    // Sets the outcome of key in a mailbox (e.g. "not_submitted", or an unknown text).
    void setOutcome(const QString& workspace, const QString& mailbox, const QString& key, const QString& status);
    void reset();
};

MailSendArea& mailSendArea(DevService& service);

// Answers POST <mailbox> with action "message.send" or "draft.save"; false for other actions. The
// caller has checked the token and the mailbox.
bool answerMailSend(DevService& service, const Request& request, const Json& body,
                    const std::shared_ptr<Responder>& responder);

} // namespace devservice
