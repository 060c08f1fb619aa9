/*
 * Defines how mail drafts and outbox records are named and written as JSON, and checks them
 * strictly when they are read back. A MailScope gives the key prefixes, MailCompose sits inside
 * MailSendBody, and that body is held by both an outbox record and a draft with a send pending.
 * The toJson and fromJson pairs mirror each other, with a wrong shape reported as MailRecordError.
 * The idempotency key ties the parts together: it is in the message, ends the record's storage key
 * and must equal the key of a draft that waits for the send.
 */
#include "features/emails/mail_outbox_records.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QUuid>

namespace cr {

namespace {

const QString outboxHead = QStringLiteral("mail-outbox.");
const QString draftHead = QStringLiteral("mail-draft.");

// Being noreturn, it lets callers use a value right after the check. The tryDecode functions catch
// exactly this error type.
[[noreturn]] void bad(const char* what) {
    throw MailRecordError(what);
}

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

std::string s(const QString& text) {
    return text.toStdString();
}

// Returns a reference into object, so the result must not outlive it. A member that is null counts
// as present and is left to the caller's type check.
const Json& need(const Json& object, const char* key, const char* what) {
    const auto it = object.find(key);
    if (it == object.end())
        bad(what);
    return *it;
}

// An empty text passes; only an absent member or another type fails.
QString needText(const Json& object, const char* key, const char* what) {
    const Json& v = need(object, key, what);
    if (!v.is_string())
        bad(what);
    return q(v.get<std::string>());
}

// A member that may be absent; when present it must be a text.
std::optional<QString> optionalText(const Json& object, const char* key, const char* what) {
    // A null is not taken as absent here: it fails as something other than a text.
    const auto it = object.find(key);
    if (it == object.end())
        return std::nullopt;
    if (!it->is_string())
        bad(what);
    return q(it->get<std::string>());
}

// The list must be present but may be empty; order and duplicates are kept.
QStringList addressList(const Json& object, const char* key) {
    const Json& v = need(object, key, "A recipient list is missing.");
    if (!v.is_array())
        bad("A recipient list is not a list.");
    QStringList out;
    for (const auto& a : v) {
        if (!a.is_string())
            bad("A recipient is not a text.");
        out << q(a.get<std::string>());
    }
    return out;
}

Json textArray(const QStringList& list) {
    Json out = Json::array();
    for (const auto& t : list)
        out.push_back(s(t));
    return out;
}

} // namespace

// Produces the lower-case, brace-free form that isIdempotencyKey accepts.
QString newIdempotencyKey() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
}

// Accepts lower-case version 4 UUIDs: the third group starts with 4, the fourth with 8, 9, a or b.
// The form has no dots, which lets outboxKeyUnder tell a bare key from one with more scope parts
// before it.
bool isIdempotencyKey(const QString& text) {
    static const QRegularExpression form(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
    return form.match(text).hasMatch();
}

QString mailRecordTimestamp(const QDateTime& at) {
    // Converting first makes records from different time zones comparable: 12:00 at UTC+2 is
    // written as 10:00:00.000Z.
    return at.toUTC().toString(Qt::ISODateWithMs);
}

QString mailRecordNow() {
    return mailRecordTimestamp(QDateTime::currentDateTimeUtc());
}

// The hex digest has no dots, unlike a server address, so it stays one part of a storage key. The
// text is hashed as given, so two spellings of one server give two origins.
QString mailOriginDigest(const QString& server) {
    return QString::fromLatin1(QCryptographicHash::hash(server.toUtf8(), QCryptographicHash::Sha256).toHex());
}

MailScope MailScope::of(const SessionCredentials& credentials, const LiveSession& session) {
    return MailScope{mailOriginDigest(credentials.server), credentials.userId, session.workspace, session.mailbox};
}

// The closing dot keeps mailbox "a" from matching mailbox "ab". The parts are not escaped, though:
// workspace "x.y" with mailbox "z" and workspace "x" with mailbox "y.z" spell the same prefix, so
// a match must be confirmed against the scope stored in the record.
QString MailScope::outboxPrefix() const {
    return outboxHead + origin + u'.' + userId + u'.' + workspace + u'.' + mailbox + u'.';
}

QString MailScope::draftPrefix() const {
    return draftHead + origin + u'.' + userId + u'.' + workspace + u'.' + mailbox + u'.';
}

// Keeps the four parts separate, which settles what the joined prefix leaves ambiguous.
Json MailScope::toJson() const {
    Json out = Json::object();
    out["origin"] = s(origin);
    out["userId"] = s(userId);
    out["workspace"] = s(workspace);
    out["mailbox"] = s(mailbox);
    return out;
}

MailScope MailScope::fromJson(const Json& value) {
    if (!value.is_object())
        bad("The record's scope is not an object.");
    const char* what = "The record's scope is incomplete.";
    return MailScope{needText(value, "origin", what), needText(value, "userId", what),
                     needText(value, "workspace", what), needText(value, "mailbox", what)};
}

QString outboxPrefix(const SessionCredentials& credentials, const LiveSession& session) {
    return MailScope::of(credentials, session).outboxPrefix();
}

// Swaps only the head, so "mail-outbox.o.u.w.m." becomes "mail-draft.o.u.w.m.". Any other prefix
// gives an empty text, which callers must test before using it with startsWith.
QString draftScopeOf(const QString& prefix) {
    if (!prefix.startsWith(outboxHead))
        return {};
    return draftHead + prefix.mid(outboxHead.size());
}

// Without a source the key ends in "new." and the mode, so new messages of one mode in one scope
// share a single draft key.
QString mailDraftKey(const MailScope& scope, const QString& sourceId, const QString& mode) {
    return scope.draftPrefix() + (sourceId.isEmpty() ? QStringLiteral("new") : sourceId) + u'.' + mode;
}

QString outboxRecordKey(const QString& prefix, const QString& idempotencyKey) {
    return prefix + idempotencyKey;
}

// Returns the idempotency key when it is all that follows the prefix, otherwise nothing. The
// prefix must end in a dot, or the last scope part could be cut in the middle.
std::optional<QString> outboxKeyUnder(const QString& storageKey, const QString& prefix) {
    if (!prefix.startsWith(outboxHead) || !prefix.endsWith(u'.') || !storageKey.startsWith(prefix))
        return std::nullopt;
    const QString rest = storageKey.mid(prefix.size());
    if (!isIdempotencyKey(rest))
        return std::nullopt;
    return rest;
}

Json MailCompose::toJson(bool withKey) const {
    Json out = Json::object();
    out["to"] = textArray(to);
    out["cc"] = textArray(cc);
    out["bcc"] = textArray(bcc);
    // An absent subject stays apart from an empty one, so a stored message is written back with
    // the same members it was read with.
    if (hasSubject)
        out["subject"] = s(subject);
    out["text"] = s(text);
    out["html"] = s(html);
    out["attachments"] = attachments;
    // messageId is kept as JSON because it may be a text or an integer, and must go back out as
    // the type it came in.
    if (replyTo)
        out["replyTo"] = Json{{"mailboxId", s(replyTo->mailboxId)}, {"messageId", replyTo->messageId}};
    if (withKey)
        out["key"] = s(key);
    return out;
}

// Builds the message completely or throws, so no half-read one gets out. Members not named here
// are dropped.
MailCompose MailCompose::fromJson(const Json& value) {
    if (!value.is_object())
        bad("The message is not an object.");
    MailCompose c;
    c.to = addressList(value, "to");
    c.cc = addressList(value, "cc");
    c.bcc = addressList(value, "bcc");
    const std::optional<QString> subject = optionalText(value, "subject", "The subject is not a text.");
    c.hasSubject = subject.has_value();
    c.subject = subject.value_or(QString());
    c.text = needText(value, "text", "The text is missing.");
    c.html = needText(value, "html", "The HTML body is missing.");
    const Json& attachments = need(value, "attachments", "The attachment list is missing.");
    if (!attachments.is_array())
        bad("The attachment list is not a list.");
    for (const auto& a : attachments)
        if (!a.is_object())
            bad("An attachment is not an object.");
    c.attachments = attachments;
    if (const auto it = value.find("replyTo"); it != value.end()) {
        if (!it->is_object())
            bad("The reply reference is not an object.");
        const Json& id = need(*it, "messageId", "The reply reference is incomplete.");
        if (!id.is_string() && !id.is_number_integer())
            bad("The reply reference is incomplete.");
        c.replyTo = MailReplyTo{needText(*it, "mailboxId", "The reply reference is incomplete."), id};
    }
    c.key = needText(value, "key", "The idempotency key is missing.");
    // This key ends the record's storage key and is put in the status request's path, so a text of
    // any other form is refused.
    if (!isIdempotencyKey(c.key))
        bad("The idempotency key is not valid.");
    return c;
}

// Describes the content alone, as JSON text: the key is left out, so the same message under a new
// key has the same fingerprint. Maps passed in replace the message's own attachments.
QString MailCompose::fingerprint(const std::optional<Json>& attachmentMaps) const {
    Json out = toJson(false);
    Json reduced = Json::array();
    for (const auto& a : attachmentMaps ? *attachmentMaps : attachments) {
        // Only these five members count, so a change to any other member of an attachment does not
        // alter the fingerprint. An entry that is not an object becomes an empty one and still
        // counts in the list.
        Json r = Json::object();
        if (a.is_object())
            for (const char* k : {"name", "displayName", "type", "size", "blobId"})
                if (const auto it = a.find(k); it != a.end())
                    r[k] = *it;
        reduced.push_back(r);
    }
    out["attachments"] = reduced;
    return q(out.dump());
}

Json MailSendBody::toJson() const {
    Json out = Json::object();
    out["action"] = s(action);
    out["compose"] = compose.toJson();
    // Left out when there is none, while MailDeviceDraft writes null; both readers accept either
    // form.
    if (draftId)
        out["draftId"] = s(*draftId);
    return out;
}

MailSendBody MailSendBody::fromJson(const Json& value) {
    if (!value.is_object())
        bad("The send request is not an object.");
    MailSendBody b;
    b.action = needText(value, "action", "The send request has no action.");
    // Both actions are valid for a request as such; records and pending sends narrow this to
    // sendAction themselves.
    if (b.action != sendAction && b.action != draftAction)
        bad("The send request has an unknown action.");
    b.compose = MailCompose::fromJson(need(value, "compose", "The send request has no message."));
    if (const auto it = value.find("draftId"); it != value.end() && !it->is_null()) {
        if (!it->is_string())
            bad("The draft id is not a text.");
        b.draftId = q(it->get<std::string>());
    }
    return b;
}

// Each recipient field is one text here, not a list as in MailCompose. Values that are not set are
// written as null.
Json MailDeviceDraft::toJson() const {
    Json out = Json::object();
    out["to"] = s(to);
    out["cc"] = s(cc);
    out["bcc"] = s(bcc);
    out["subject"] = s(subject);
    out["delta"] = delta;
    out["key"] = s(key);
    out["fingerprint"] = s(fingerprint);
    out["pendingSend"] = pendingSend ? pendingSend->toJson() : Json(nullptr);
    out["draftId"] = draftId ? Json(s(*draftId)) : Json(nullptr);
    out["attachments"] = attachments;
    out["acceptMissingFiles"] = acceptMissingFiles;
    out["convertedSources"] = textArray(convertedSources);
    return out;
}

QString MailDeviceDraft::encode() const {
    return q(toJson().dump());
}

MailDeviceDraft MailDeviceDraft::fromJson(const Json& value) {
    if (!value.is_object())
        bad("The draft is not an object.");
    const char* missing = "The draft is incomplete.";
    MailDeviceDraft d;
    d.to = needText(value, "to", missing);
    d.cc = needText(value, "cc", missing);
    d.bcc = needText(value, "bcc", missing);
    d.subject = needText(value, "subject", missing);
    const Json& delta = need(value, "delta", missing);
    if (!delta.is_array())
        bad("The draft's body is not a list.");
    d.delta = delta;
    d.key = needText(value, "key", missing);
    // May be absent and is then empty, the same state that unlock leaves.
    d.fingerprint = optionalText(value, "fingerprint", "The draft's fingerprint is not a text.").value_or(QString());
    if (const auto it = value.find("pendingSend"); it != value.end() && !it->is_null()) {
        d.pendingSend = MailSendBody::fromJson(*it);
        // A pending send must be a real send under the draft's own key, because
        // reconcileOutboxItem finds the draft of a record by that key. A draft that breaks this is
        // refused as a whole.
        if (d.pendingSend->action != MailSendBody::sendAction || d.pendingSend->key() != d.key)
            bad("The draft's pending send does not match its key.");
    }
    if (const auto it = value.find("draftId"); it != value.end() && !it->is_null()) {
        if (!it->is_string())
            bad("The draft id is not a text.");
        d.draftId = q(it->get<std::string>());
    }
    const Json& attachments = need(value, "attachments", missing);
    if (!attachments.is_array())
        bad("The draft's attachments are not a list.");
    for (const auto& a : attachments)
        if (!a.is_object())
            bad("An attachment is not an object.");
    d.attachments = attachments;
    // When this flag or the list below is absent, the member keeps its default.
    if (const auto it = value.find("acceptMissingFiles"); it != value.end()) {
        if (!it->is_boolean())
            bad("The draft's missing-files choice is not a flag.");
        d.acceptMissingFiles = it->get<bool>();
    }
    if (const auto it = value.find("convertedSources"); it != value.end()) {
        if (!it->is_array())
            bad("The draft's converted files are not a list.");
        for (const auto& id : *it) {
            if (!id.is_string())
                bad("A converted file id is not a text.");
            d.convertedSources << q(id.get<std::string>());
        }
    }
    return d;
}

MailDeviceDraft MailDeviceDraft::decode(const QString& text) {
    // Parsing runs without exceptions and gives a discarded value on bad input, so the failure
    // becomes a MailRecordError that tryDecode can catch.
    const Json value = Json::parse(text.toStdString(), nullptr, false);
    if (value.is_discarded())
        bad("The draft is not valid JSON.");
    return fromJson(value);
}

// Returns nothing for a draft that does not decode and puts the reason in error, if given. On
// success error is left untouched.
std::optional<MailDeviceDraft> MailDeviceDraft::tryDecode(const QString& text, QString* error) {
    try {
        return decode(text);
    } catch (const MailRecordError& e) {
        if (error)
            *error = QString::fromUtf8(e.what());
        return std::nullopt;
    }
}

// Makes the draft sendable again. The new key is needed because the service keeps one outcome per
// key, so another send under the old key would meet the earlier answer. Key and pending send
// change together, which keeps the rule that fromJson checks.
void MailDeviceDraft::unlock() {
    pendingSend.reset();
    key = newIdempotencyKey();
    fingerprint.clear();
}

// storageKey is not set here; until the caller fills it in, belongsTo is false. The retry fields
// stay absent.
MailOutboxRecord MailOutboxRecord::composed(MailSendBody body, QString cacheKey, MailScope scope) {
    MailOutboxRecord r;
    r.body = std::move(body);
    r.cacheKey = std::move(cacheKey);
    r.createdAt = mailRecordNow();
    r.scope = std::move(scope);
    return r;
}

// storageKey is not part of the JSON, as it is the place the text is stored under; decode gets it
// back from its caller. The optional fields are written only when set, so absent ones read back as
// absent.
Json MailOutboxRecord::toJson() const {
    Json out = Json::object();
    out["body"] = body.toJson();
    if (cacheKey)
        out["cacheKey"] = s(*cacheKey);
    out["createdAt"] = s(createdAt);
    out["scope"] = scope.toJson();
    if (attempts)
        out["attempts"] = *attempts;
    if (needsReview)
        out["needsReview"] = *needsReview;
    if (retryAfter)
        out["retryAfter"] = s(*retryAfter);
    if (lastError)
        out["lastError"] = s(*lastError);
    return out;
}

QString MailOutboxRecord::encode() const {
    return q(toJson().dump());
}

MailOutboxRecord MailOutboxRecord::fromJson(const Json& value) {
    if (!value.is_object())
        bad("The outbox record is not an object.");
    MailOutboxRecord r;
    r.body = MailSendBody::fromJson(need(value, "body", "The outbox record has no request."));
    // A body that saves a draft is well formed but has no place in the outbox.
    if (r.body.action != MailSendBody::sendAction)
        bad("The outbox record is not a send.");
    r.cacheKey = optionalText(value, "cacheKey", "The outbox record's draft key is not a text.");
    r.createdAt = needText(value, "createdAt", "The outbox record has no time.");
    r.scope = MailScope::fromJson(need(value, "scope", "The outbox record has no scope."));
    if (const auto it = value.find("attempts"); it != value.end()) {
        // The range is tested on the 64-bit value before narrowing: 4294967297 would turn into 1
        // as a 32-bit int. Both 0 and maxAttempts are accepted.
        if (!it->is_number_integer() || it->get<qint64>() < 0 || it->get<qint64>() > maxAttempts)
            bad("The outbox record's attempt count is not valid.");
        r.attempts = int(it->get<qint64>());
    }
    if (const auto it = value.find("needsReview"); it != value.end()) {
        if (!it->is_boolean())
            bad("The outbox record's review mark is not a flag.");
        r.needsReview = it->get<bool>();
    }
    r.retryAfter = optionalText(value, "retryAfter", "The outbox record's retry time is not a text.");
    r.lastError = optionalText(value, "lastError", "The outbox record's last error is not a text.");
    return r;
}

// Only the text is checked. Whether storageKey fits the key and scope inside is left to belongsTo
// or to the caller.
MailOutboxRecord MailOutboxRecord::decode(const QString& text, const QString& storageKey) {
    const Json value = Json::parse(text.toStdString(), nullptr, false);
    if (value.is_discarded())
        bad("The outbox record is not valid JSON.");
    MailOutboxRecord r = fromJson(value);
    r.storageKey = storageKey;
    return r;
}

std::optional<MailOutboxRecord> MailOutboxRecord::tryDecode(const QString& text, const QString& storageKey,
                                                           QString* error) {
    try {
        // Lets a listing go on past a damaged entry: readOutbox counts it and leaves it stored.
        return decode(text, storageKey);
    } catch (const MailRecordError& e) {
        if (error)
            *error = QString::fromUtf8(e.what());
        return std::nullopt;
    }
}

bool MailOutboxRecord::belongsTo(const MailScope& callerScope) const {
    const QString prefix = callerScope.outboxPrefix();
    // Both tests are needed: two scopes can spell one prefix, and a record can lie under a key
    // other than its own. A storageKey outside the prefix gives no key, which never equals the
    // body's.
    return scope == callerScope && outboxKeyUnder(storageKey, prefix) == body.key();
}

} // namespace cr
