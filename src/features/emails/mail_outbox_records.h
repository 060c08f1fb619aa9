#pragma once

// The two device records of sending mail, both kept in the secure store that every process of the
// user shares: the composer's device draft ("mail-draft.<scope>.<source>.<mode>") and the outbox
// record of a send whose outcome is not yet confirmed ("mail-outbox.<scope>.<key>").
//
// Decoding checks the whole record before it returns anything: a record that does not match its
// format throws MailRecordError and nothing of it is used.

#include "core/session/live_session.h"
#include "core/session/session_credentials.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>
#include <stdexcept>

namespace cr {

using Json = nlohmann::ordered_json;

class MailRecordError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A random UUID v4, lower case with hyphens.
QString newIdempotencyKey();
// Exactly the text form above (lower case, version 4, RFC variant).
bool isIdempotencyKey(const QString& text);
// ISO-8601 in UTC with milliseconds and a final "Z".
QString mailRecordTimestamp(const QDateTime& at);
QString mailRecordNow();

// Whose records these are: the signed-in origin (as a SHA-256 digest), user, workspace and mailbox.
// The ids go into keys as they are, so two scopes may spell the same key prefix (workspace "a.b"
// with mailbox "c" and workspace "a" with mailbox "b.c"); the records therefore also keep their scope
// and readers compare it.
struct MailScope {
    QString origin; // 64 lower-case hex digits
    QString userId;
    QString workspace;
    QString mailbox;

    static MailScope of(const SessionCredentials& credentials, const LiveSession& session);
    // "mail-outbox.<origin>.<user>.<workspace>.<mailbox>." (ends with the dot)
    QString outboxPrefix() const;
    // The same with "mail-draft." in front.
    QString draftPrefix() const;

    Json toJson() const; // {"origin","userId","workspace","mailbox"}
    static MailScope fromJson(const Json& value); // throws MailRecordError

    bool operator==(const MailScope&) const = default;
};

// The lower-case hex SHA-256 of the UTF-8 bytes of a server origin.
QString mailOriginDigest(const QString& server);
QString outboxPrefix(const SessionCredentials& credentials, const LiveSession& session);
// The draft prefix of an outbox prefix ("mail-outbox." replaced by "mail-draft."); empty when the
// text is not an outbox prefix.
QString draftScopeOf(const QString& outboxPrefix);
// The draft key of a composer: sourceId empty means "new"; mode is "New", "Reply", "Forward" or
// "Edit draft" as it is.
QString mailDraftKey(const MailScope& scope, const QString& sourceId, const QString& mode);
// The outbox record key of a pending send.
QString outboxRecordKey(const QString& prefix, const QString& idempotencyKey);
// The idempotency key of a storage key under prefix: only when the whole rest of the key is one
// idempotency key (so the prefix of mailbox "m" never picks up a record of mailbox "m.x").
std::optional<QString> outboxKeyUnder(const QString& storageKey, const QString& prefix);

struct MailReplyTo {
    QString mailboxId;
    Json messageId; // the source message's id as the server gave it (text or number)
    bool operator==(const MailReplyTo&) const = default;
};

// The "compose" object of a send body.
struct MailCompose {
    QStringList to;
    QStringList cc;
    QStringList bcc;
    QString subject;
    // A stored request may come without a subject; it is posted as it came (and listed "Untitled").
    bool hasSubject = true;
    QString text;
    QString html;
    Json attachments = Json::array(); // attachment payloads (objects)
    std::optional<MailReplyTo> replyTo;
    QString key;

    // to, cc, bcc, subject, text, html, attachments, [replyTo], key; withKey false leaves the key out.
    Json toJson(bool withKey = true) const;
    static MailCompose fromJson(const Json& value); // throws MailRecordError
    // The JSON text of the object without key, with attachments reduced to those of name,
    // displayName, type, size and blobId they have. attachmentMaps: the composer's own maps
    // (which carry blobId); none uses the payloads.
    QString fingerprint(const std::optional<Json>& attachmentMaps = std::nullopt) const;

    bool operator==(const MailCompose&) const = default;
};

// The request body of "message.send" and "draft.save", posted as it stands.
struct MailSendBody {
    static inline const QString sendAction = QStringLiteral("message.send");
    static inline const QString draftAction = QStringLiteral("draft.save");

    QString action = sendAction;
    MailCompose compose;
    std::optional<QString> draftId;

    QString key() const { return compose.key; }
    Json toJson() const; // action, compose, [draftId]
    static MailSendBody fromJson(const Json& value); // throws MailRecordError

    bool operator==(const MailSendBody&) const = default;
};

// The composer's device draft, under its draft key.
struct MailDeviceDraft {
    QString to;
    QString cc;
    QString bcc;
    QString subject;
    Json delta = Json::array();
    QString key;
    QString fingerprint;
    std::optional<MailSendBody> pendingSend;
    std::optional<QString> draftId;
    Json attachments = Json::array();
    bool acceptMissingFiles = false;
    QStringList convertedSources;

    Json toJson() const;
    QString encode() const;
    // to, cc, bcc, subject and key must be texts and delta and attachments arrays; the other members
    // may be missing. A pending send must be a whole send body whose key is the draft's key.
    static MailDeviceDraft fromJson(const Json& value); // throws MailRecordError
    static MailDeviceDraft decode(const QString& text); // throws MailRecordError
    static std::optional<MailDeviceDraft> tryDecode(const QString& text, QString* error = nullptr);

    // Releases a pending send for editing: no pending send, a new key, no fingerprint.
    void unlock();
};

// A pending send on the device, under outboxRecordKey(scope prefix, body key).
struct MailOutboxRecord {
    static constexpr int maxAttempts = 10;

    MailSendBody body;
    std::optional<QString> cacheKey;
    QString createdAt;
    MailScope scope;
    // Written by the background retrier.
    std::optional<int> attempts;
    std::optional<bool> needsReview;
    std::optional<QString> retryAfter;
    std::optional<QString> lastError;
    // The key it was read under; never stored.
    QString storageKey;

    // What the composer writes (body, cacheKey, createdAt now, scope); it replaces the whole record.
    static MailOutboxRecord composed(MailSendBody body, QString cacheKey, MailScope scope);

    QString key() const { return body.key(); }
    // body, cacheKey, createdAt, scope, then the retrier's members that are set.
    Json toJson() const;
    QString encode() const;
    // body must be a whole "message.send" body with an idempotency key; createdAt a text; the
    // retrier's members, when present, of their types (attempts 0..10).
    static MailOutboxRecord fromJson(const Json& value); // throws MailRecordError
    static MailOutboxRecord decode(const QString& text, const QString& storageKey = {}); // throws
    static std::optional<MailOutboxRecord> tryDecode(const QString& text, const QString& storageKey = {},
                                                     QString* error = nullptr);
    // Whether this record may be acted on in the caller's scope: it was read under the scope's
    // prefix followed by exactly its own key, and its stored scope is the caller's.
    bool belongsTo(const MailScope& callerScope) const;
};

} // namespace cr
